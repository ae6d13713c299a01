// The player's station search over channel databases written by the service's
// writers: the overlay, the channel being tried, and the search result that
// selects the found service through UI state 11.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_player.h"
#include "framework/ui/browser/player_internal.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_gui_service_link.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/framework/ui/browser/player_db_fixture.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"
#include "tests/framework/ui/browser/setting_file.h"

namespace {

namespace pl = kvo::ui::player;
using kvo::test::head;
using kvo::test::Words;

using kvo::test::file_word;

std::string label(const kvo_gui_txt_item_t& item) {
  gdk_threads_enter();
  std::string t = item.label ? gtk_label_get_text(GTK_LABEL(item.label)) : "<none>";
  gdk_threads_leave();
  return t;
}

class StationSearch : public kvo::test::PlayerOverDatabases {
 protected:
  // 011, 012 on channel-plan entry 26 (labelled "27"), 021 on 20: HOME.
  void SetUp() override {
    open(
        [] {
          kvo::test::write_service(26, 0x0400, 1, 1, "A1");
          kvo::test::write_service(26, 0x0401, 1, 1, "A2");
          dbtest::flush(26);
          kvo::test::write_service(20, 0x0800, 1, 2, "B");
          dbtest::flush(20);
        },
        258, 265, 3);
    if (IsSkipped() || HasFatalFailure()) return;
    KVO_ISDBT_Setting_SetLanguage(0);
    KVO_ISDBT_Setting_SetField38(0);  // station search on
    KVO_UI_ISDBT_Set_State(2);
    h_.turn();
    h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
    h_.turn();
    ASSERT_EQ(kvo_gui_vidirizoz_player_get_substate(), 3);
    play_row(2);  // 021
    kvo_gui_set_key_block(0);
    h_.commands(100);
  }
};

// 134 starts the search (overlay, UI state 8); 135 shows the channel tried;
// 136 and 137 select the found service: UI state 11 while it is looked up,
// 1 once it is requested, 2 after 120.
TEST_F(StationSearch, FoundServiceIsSelectedThroughState11) {
  notify(134, {1, 21});
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 8);
  EXPECT_EQ(pl::rec().handover_shown, 1);
  h_.key(0xffc5);  // F8: ignored during a search
  EXPECT_TRUE(h_.commands(100).empty());
  notify(135, {26});
  ASSERT_GE(pl::banner().handover.count, 2u);
  EXPECT_EQ(label(pl::banner().handover.items[1]), "CH 27");
  // The result: 011 found on entry 26, the HOME database.
  notify(136, {26, 11});
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 8) << "136 only stores the values";
  notify(137, {0});
  // UI state 11 while the player looks the service up (the case below stops
  // there), then 1 once the selection is requested.
  const auto got = h_.commands(300);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].code, 50);
  EXPECT_EQ(head(got[0], 2), (Words{26, 0x0400}));
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ThreeDigitNo(), 11);
  EXPECT_EQ(KVO_UI_ISDBT_Get_RemoteID(), 1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_FullSegListIndex(), 0);
  EXPECT_EQ(file_word(4 + 0x14), 0) << "HOME full-seg index of 011";
  EXPECT_EQ(file_word(4 + 0x30), 0) << "HOME database stored";
  EXPECT_EQ(kvo_gui_get_key_block(), 0);
  EXPECT_EQ(kvo_gui_vidirizoz_player_get_substate(), 3);
  notify(120, {0});
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 2);
}

// The search result only counts while a search runs (UI state 8): otherwise
// nothing is selected and the keys are free again.
TEST_F(StationSearch, ResultOutsideASearchSelectsNothing) {
  notify(136, {26, 11});
  notify(137, {0});
  EXPECT_TRUE(h_.commands(200).empty());
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 2);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ThreeDigitNo(), 21);
  EXPECT_EQ(kvo_gui_get_key_block(), 0);
}

// A found number that is not on that channel: the channel stays cleared,
// nothing is tuned, the keys are free.
TEST_F(StationSearch, UnknownFoundServiceLeavesTheChannelCleared) {
  notify(134, {1, 21});
  ASSERT_EQ(KVO_UI_ISDBT_Get_State(), 8);
  notify(136, {26, 31});
  notify(137, {0});
  const auto got = h_.commands(200);
  for (const auto& c : got) EXPECT_NE(c.code, 50) << kvo::test::describe(c);
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 11);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ThreeDigitNo(), -1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelNumber(), 0);
  EXPECT_EQ(kvo_gui_get_key_block(), 0);
}

}  // namespace
