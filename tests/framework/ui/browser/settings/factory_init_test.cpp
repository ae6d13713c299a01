// Factory initialisation (288) in the screen harness: from the player's 'l'
// key through OK, the stop, the reset and the deletion to the player's first
// start; CANCEL; a stop-done before OK.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_player.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_set_init_confirm.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"

namespace {

using Codes = std::vector<int32_t>;

class FactoryInit : public ::testing::Test {
 protected:
  void start(int32_t first, int32_t prev) {
    kvo::test::write_file("/proc/cmdline", "console=ttyS0 [KE_VER:3.0.8-kvo+] [LK_VER:LK1.2.4]\n");
    if (!h_.start(first, prev)) {
      if (h_.error().find("X display") != std::string::npos) GTEST_SKIP() << h_.error();
      FAIL() << h_.error();
    }
  }
  Codes codes(int wait = 200) { return kvo::test::codes(h_.commands(wait)); }
  kvo::test::ScreenHarness h_;
};

TEST_F(FactoryInit, FromThePlayerThroughTheResetToTheFirstStart) {
  start(258, 265);
  // A changed setting that the reset must undo.
  KVO_ISDBT_Setting_SetVolume(80);
  KVO_ISDBT_Setting_SetLanguage(0);
  ASSERT_EQ(KVO_ISDBT_Setting_Write(), 0);
  KVO_UI_ISDBT_Set_State(2);
  h_.turn();
  h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
  h_.turn();
  h_.commands(100);
  h_.key('l');
  ASSERT_EQ(h_.screen(), 288);
  h_.commands(100);
  h_.turn();  // builds 288
  auto buttons = kvo::ui::set_init_confirm_items();
  EXPECT_EQ(kvo_gui_txt_get_focus_index(buttons.data(), 2), 1) << "CANCEL focused";
  h_.key(0xff53);  // Right: OK
  h_.key(0xff0d);
  EXPECT_EQ(codes(), (Codes{7}));
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 3);
  h_.post(KVO_GUI_EVENT_PVL_STOPPLAYDONE);
  h_.turn();
  EXPECT_EQ(codes(), (Codes{159, 156, 164, 175}));
  EXPECT_EQ(kvo::ui::set_init_confirm_substate(), 4);
  // The settings file holds the defaults, versions from /proc/cmdline.
  KVO_ISDBT_Setting_Init();
  EXPECT_EQ(KVO_ISDBT_Setting_GetVolume(), 50);
  EXPECT_EQ(KVO_ISDBT_Setting_GetLanguage(), 1);
  EXPECT_EQ(KVO_ISDBT_Setting_GetAreaIndex(), 13);
  EXPECT_NE(std::string(KVO_ISDBT_Setting_GetKernelVersion()).find("3.0.8-kvo+"),
            std::string::npos);
  // Keys are ignored until the deletion is reported.
  h_.key(0xff1b);
  EXPECT_EQ(h_.screen(), 288);
  h_.post(KVO_GUI_EVENT_PVL_DELETEALLDBDONE);
  h_.turn();
  EXPECT_EQ(h_.screen(), 258);
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 0);
  // The player repeats the first-start set-up.
  h_.turn();
  h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
  h_.turn();
  const Codes got = codes();
  ASSERT_GE(got.size(), 12u);
  EXPECT_EQ(Codes(got.begin(), got.begin() + 12),
            (Codes{159, 154, 166, 161, 170, 177, 159, 156, 174, 150, 166, 164}));
}

TEST_F(FactoryInit, CancelAndAnEarlyStopDone) {
  start(288, 280);
  h_.turn();
  h_.post(KVO_GUI_EVENT_PVL_STOPPLAYDONE);  // before OK: nothing
  h_.turn();
  EXPECT_TRUE(codes(100).empty());
  EXPECT_EQ(kvo::ui::set_init_confirm_substate(), 2);
  h_.key(0xff0d);  // Return on CANCEL
  EXPECT_EQ(h_.screen(), 280);
}

TEST_F(FactoryInit, DeletionTimeOutOpensThePlayer) {
  start(288, 280);
  h_.turn();
  h_.key(0xff51);  // Left: OK (wraps)
  h_.key(0xff0d);
  h_.post(KVO_GUI_EVENT_PVL_STOPPLAYDONE);
  h_.turn();
  EXPECT_TRUE(h_.run_until([&] { return h_.screen() == 258; }, 7000))
      << "the 5 s deletion time-out";
}

}  // namespace
