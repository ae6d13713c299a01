// The channel banner left alone closes to the player after 16 s.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_chinfo.h"
#include "tests/support/ui/screen_harness.h"

namespace {

// Opens the banner over screen 258, sends it no key and measures in real time how long it takes to
// give way to that screen.
TEST(ChannelBannerClose, LeftAloneItClosesAfterSixteenSeconds) {
  kvo::test::ScreenHarness h;
  if (!h.start(259, 258)) {
    if (h.error().find("X display") != std::string::npos) GTEST_SKIP() << h.error();
    FAIL() << h.error();
  }
  KVO_UI_ISDBT_Set_State(2);
  h.turn();
  const auto drawn = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.run_until([&h] { return h.screen() == 258; }, 19000));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - drawn)
                      .count();
  // Timing starts after the turn that ran the screen, so part of the 16 s may already have passed.
  EXPECT_GE(ms, 15500);
  EXPECT_EQ(kvo::ui::chinfo_frame().fixed(), nullptr);
}

}  // namespace
