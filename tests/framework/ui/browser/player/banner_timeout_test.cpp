// The player's banner time-out in real time: 7 s after the banner was built
// the mini bar takes its place (channel-information display 0).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>

#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_player.h"
#include "framework/ui/browser/player_internal.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/support/ui/screen_harness.h"

namespace {

namespace pl = kvo::ui::player;

// Builds the player from screen 265 and follows the hand-over from banner to mini bar on the real
// clock. The state lambda puts the banner in bit 0 and a shown mini bar in bit 1, so the run has
// to go from 1 to exactly 2; a 3, with both up, does not end the wait.
TEST(PlayerBannerTimeOut, MiniBarSevenSecondsAfterTheBanner) {
  kvo::test::ScreenHarness h;
  if (!h.start(258, 265)) {
    if (h.error().find("X display") != std::string::npos) GTEST_SKIP() << h.error();
    FAIL() << h.error();
  }
  KVO_ISDBT_Setting_SetField3C(0);
  KVO_UI_ISDBT_Set_State(2);
  h.turn();
  h.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
  h.turn();
  ASSERT_EQ(kvo_gui_vidirizoz_player_get_substate(), 3);
  auto state = [] {
    gdk_threads_enter();
    const int s =
        (pl::rec().banner ? 1 : 0) | (pl::rec().minibar && pl::rec().minibar_shown ? 2 : 0);
    gdk_threads_leave();
    return s;
  };
  ASSERT_EQ(state(), 1) << "the banner up, no mini bar";
  // The clock is read once the banner already exists, so the span can come out slightly under 7 s.
  const auto built = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.run_until([&] { return state() == 2; }, 9000)) << "state " << state();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - built)
                      .count();
  EXPECT_GE(ms, 6800);
  EXPECT_LE(ms, 8000);
}

}  // namespace
