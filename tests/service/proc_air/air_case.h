// What the script-driven cases of this folder share: the sample air linked
// into the case's platform root and the tuner's code images written, then one
// case of a scenario script run with pelmora in a namespace of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/service/support/service_script.h"
#include "tools/kvo-fwgen/fwgen.h"

namespace kvo::test {

// Runs case `name` of `script` (relative to the source tree) and prints what it
// said. The case is skipped when the sample air cannot be built, or when the
// script says "SKIP: <why>" (a namespace it needs cannot be made here).
inline void run_air_case(const char* script, const char* name) {
  if (!link_sample_air()) GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  std::string error;
  ASSERT_TRUE(kvo::fwgen::write_images(&error)) << error;
  int status = -1;
  const std::string out = run_service_script(script, name, &status);
  std::printf("%s", out.c_str());
  const auto skip = out.find("SKIP: ");
  if (skip != std::string::npos) GTEST_SKIP() << out.substr(skip, out.find('\n', skip) - skip);
  EXPECT_EQ(status, 0);
}

}  // namespace kvo::test
