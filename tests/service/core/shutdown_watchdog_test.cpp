// The watchdog of the program's end: armed by the exit, it ends a process
// whose orderly end does not finish in time with a line naming the late step;
// without an exit it never acts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "service/core/shutdown_watchdog.h"

namespace {

[[noreturn]] void end_that_hangs() {
  dup2(2, 1);
  kvo_shutdown_watchdog_start();
  kvo_shutdown_watchdog_arm();
  kvo_shutdown_watchdog_step("a step that never returns");
  for (;;) pause();
}

[[noreturn]] void end_in_time() {
  kvo_shutdown_watchdog_start();
  kvo_shutdown_watchdog_arm();
  usleep(kShutdownLimitMs * 1000 / 4);
  _exit(0);
}

[[noreturn]] void no_exit_asked() {
  kvo_shutdown_watchdog_start();
  usleep(kShutdownLimitMs * 1000 * 2);
  _exit(0);
}

TEST(ShutdownWatchdog, EndsALateEndWithALineNamingTheStep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_that_hangs(), ::testing::ExitedWithCode(1),
              "\\[kvo_shutdown_watchdog\\] a step that never returns did not return within 800 ms: "
              "the process ends now");
}

TEST(ShutdownWatchdog, LeavesAnEndInTimeAndARunWithoutExitAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_in_time(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(no_exit_asked(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
