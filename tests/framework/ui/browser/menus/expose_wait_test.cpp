// A window that is never drawn: creation goes on after 2 s with a log line.
#include <gtest/gtest.h>

#include <chrono>

#include "framework/ui/browser/screen_access.h"
#include "tests/support/ui/screen_harness.h"

namespace {

// Starts the main menu screen with no main loop running, so that no expose event is handled, and
// checks that a single turn waits about two seconds, logs the wait and still builds the screen.
TEST(ExposeWait, CreationGoesOnAfterTwoSecondsWithoutExpose) {
  kvo::test::ScreenHarness h;
  if (!h.start(265, 258, /*main_loop=*/false)) {
    if (h.error().find("X display") != std::string::npos) GTEST_SKIP() << h.error();
    FAIL() << h.error();
  }
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  h.turn();
  const auto waited = std::chrono::steady_clock::now() - start;
  const std::string log = testing::internal::GetCapturedStdout();
  // The lower bound allows 50 ms of slack under the logged 2000 ms; the upper one fails a wait
  // made twice.
  EXPECT_GE(waited, std::chrono::milliseconds(1950));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
  EXPECT_NE(
      log.find("[kvo_gui_vidirizoz_mainmenu_draw_window] the window was not drawn within 2000 ms"),
      std::string::npos)
      << log;
  EXPECT_NE(kvo::ui::mainmenu_frame().fixed(), nullptr);
  EXPECT_EQ(h.screen(), 265);
}

}  // namespace
