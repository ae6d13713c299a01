// Test support: runs one of the service's Python scenario scripts the way the
// script-driven cases do: in a network namespace of its own (kvo-netns) with
// the case's platform root, the build folder and the root as its first two
// arguments, its standard error with its output.
#pragma once

#include <string>

#include "tests/support/platform_root.h"
#include "tests/support/run_command.h"

namespace kvo::test {

// `script` is relative to the source tree; `args` follow the build and root.
inline std::string run_service_script(const std::string& script, const std::string& args,
                                      int* status) {
  const std::string build = KVO_BINARY_DIR;
  std::string command = build + "/tools/kvo-netns --root " + root() + " -- python3 " +
                        KVO_SOURCE_DIR + "/" + script + " " + build + " " + root();
  if (!args.empty()) command += " " + args;
  return run_command(command + " 2>&1", status);
}

}  // namespace kvo::test
