// pelmora under a few limits on its user's threads, on the sample air with a
// stored list: each run fails its start-up by itself within 5 s, or runs and
// answers a set of channel 27 by playing or with 120 = 0 and a line naming
// the thread that did not start (thread_limits.py --set).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/air/air.h"
#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/support/run_command.h"

namespace {

// 14 and 16: start-ups that fail (the decoders' way to Idle among them);
// 24 and 26: start-ups that run, sets that lose the video decoder's device
// thread or the TS interface's; 27: a set that loses only a caption thread
// and plays; 32: a set that plays with every thread.
constexpr const char* kLimits = "14 16 24 26 27 32";

TEST(ThreadLimitSet, EveryRunFailsItsStartOrAnswersTheSet) {
  if (!kvo::test::link_sample_air()) GTEST_SKIP() << "the sample air could not be built";
  int status = -1;
  const std::string out = kvo::test::run_command(
      std::string("python3 ") + KVO_SOURCE_DIR + "/tests/service/core/thread_limits.py " +
          KVO_BINARY_DIR + " --set " + kvo::platform::air::dir() + " " + kLimits + " 2>&1",
      &status);
  std::printf("%s", out.c_str());
  const auto skip = out.find("SKIP: ");
  if (skip != std::string::npos) GTEST_SKIP() << out.substr(skip, out.find('\n', skip) - skip);
  EXPECT_EQ(status, 0);
}

}  // namespace
