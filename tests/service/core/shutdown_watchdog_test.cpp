// The watchdog of the program's end: armed by the exit, it ends a process
// whose orderly end does not begin or finish in time with a line naming the
// late step (after its forced-end hook); without an exit, or once disarmed, it
// never acts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "service/core/shutdown_watchdog.h"

namespace {

void forced_end_hook() { std::printf("the forced end's hook ran\n"); }

[[noreturn]] void end_that_hangs() {
  dup2(2, 1);
  kvo_shutdown_watchdog_on_forced_end(forced_end_hook);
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

// Three steps of 3/4 of a step's bound each: longer than one bound in all,
// every step returning in time.
[[noreturn]] void slow_steps_in_time() {
  kvo_shutdown_watchdog_start();
  kvo_shutdown_watchdog_arm();
  for (const char* step : {"first", "second", "third"}) {
    kvo_shutdown_watchdog_step(step);
    usleep(kShutdownLimitMs * 1000 * 3 / 4);
  }
  _exit(0);
}

// Steps that return but never end the program: the whole end's bound.
[[noreturn]] void steps_without_end() {
  dup2(2, 1);
  kvo_shutdown_watchdog_start();
  kvo_shutdown_watchdog_arm();
  for (;;) {
    kvo_shutdown_watchdog_step("a step among many");
    usleep(kShutdownLimitMs * 1000 / 4);
  }
}

// Asked for (a signal) while a command runs that never returns: the end
// never begins.
[[noreturn]] void end_that_never_begins() {
  dup2(2, 1);
  kvo_shutdown_watchdog_start();
  kvo_shutdown_watchdog_arm();
  for (;;) pause();
}

// The command that was running returns after more than a step's bound: the
// end begins in time, and its steps have their own bounds from then on.
[[noreturn]] void end_that_begins_late() {
  kvo_shutdown_watchdog_start();
  kvo_shutdown_watchdog_arm();
  usleep(kShutdownLimitMs * 1000 * 3 / 2);
  kvo_shutdown_watchdog_step("the first step");
  usleep(kShutdownLimitMs * 1000 / 4);
  _exit(0);
}

// Disarmed after the closing banner: what follows is not watched.
[[noreturn]] void disarmed_end() {
  kvo_shutdown_watchdog_start();
  kvo_shutdown_watchdog_arm();
  kvo_shutdown_watchdog_step("the last step");
  kvo_shutdown_watchdog_disarm();
  usleep(kShutdownLimitMs * 1000 * 2);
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
              "\\[kvo_shutdown_watchdog\\] a step that never returns did not return within " +
                  std::to_string(kShutdownLimitMs) +
                  " ms: the process ends now\n.*the forced end's hook ran");
  EXPECT_EXIT(end_that_never_begins(), ::testing::ExitedWithCode(1),
              "the end did not begin within " + std::to_string(kShutdownTotalLimitMs) + " ms");
}

TEST(ShutdownWatchdog, CountsFromTheEndsFirstStepAndStopsAtTheDisarm) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_that_begins_late(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(disarmed_end(), ::testing::ExitedWithCode(0), "");
}

TEST(ShutdownWatchdog, LeavesAnEndInTimeAndARunWithoutExitAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_in_time(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(no_exit_asked(), ::testing::ExitedWithCode(0), "");
}

TEST(ShutdownWatchdog, EachStepHasItsOwnBoundWithinTheWholeEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(slow_steps_in_time(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(steps_without_end(), ::testing::ExitedWithCode(1),
              "the end did not finish within " + std::to_string(kShutdownTotalLimitMs) +
                  " ms \\(at a step among many\\)");
}

}  // namespace
