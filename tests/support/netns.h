// Test support: run the current test case in network and IPC namespaces of its
// own (loopback up), so that cases binding the transport's fixed ports and its
// shared-memory key run side by side. A namespace that cannot be made fails
// the case; it is not skipped.
//
//   TEST(..) { ASSERT_TRUE(kvo::test::enter_private_network()); ... }
//
// Call it before the case starts any thread. Scripts and runs use the
// `kvo-netns` tool, which does the same for a command.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tools/kvo-netns/private_netns.h"

namespace kvo::test {

inline ::testing::AssertionResult enter_private_network() {
  const std::string error = kvo::netns::enter_private_namespaces();
  if (error.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no private network/IPC namespace: " << error;
}

}  // namespace kvo::test
