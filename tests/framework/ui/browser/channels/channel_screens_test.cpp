// Screens over channel databases written by the service's own writers: the
// automatic full-seg/one-seg switch of the main menu, and the player's channel
// up and down with the same-programme rule.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "avout/output/kvo_display_output.h"
#include "client/db/kvo_ui_db.h"
#include "framework/ui/browser/display_area.h"
#include "framework/ui/browser/player_internal.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_player.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_receiving.h"
#include "framework/ui/browser/screen_access.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/framework/ui/browser/player_db_fixture.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"
#include "tests/framework/ui/browser/setting_file.h"

namespace {

using Words = std::vector<int32_t>;

using kvo::test::write_service;

using kvo::test::file_word;

// Fixture that fills the HOME database and brings up one screen; a test then feeds it events or
// keys and reads the commands sent to the service. The tests call turn() after posting an event,
// so that it is handled before they check.
class ChannelScreens : public ::testing::Test {
 protected:
  // Writes the services (HOME database), then brings the screens up.
  void start(int32_t screen, int32_t prev, const std::function<void()>& write) {
    // A fatal assertion inside the helper returns from the helper alone, so the failure is looked
    // up here before the screens start on an unfinished database.
    kvo::test::write_home_database(write);
    if (HasFatalFailure()) return;
    if (!h_.start(screen, prev)) {
      if (h_.error().find("X display") != std::string::npos) GTEST_SKIP() << h_.error();
      FAIL() << h_.error();
    }
    KVO_UI_ISDBT_Set_ChannelDBIndex(0);
    KVO_UI_ISDBT_Set_CurrentListType(0);
    KVO_UI_ISDBT_Update_ChannelCount(0);
  }
  // Takes the commands gathered since the last call. Calls whose result is dropped clear what
  // earlier steps sent, so the next comparison sees one step.
  std::vector<kvo::test::SentCommand> sent(int wait = 200) { return h_.commands(wait); }
  // Limits n to the words present, so a short command gives a failed comparison instead of a read
  // past its end.
  static Words head(const kvo::test::SentCommand& c, size_t n) {
    return Words(c.words.begin(), c.words.begin() + static_cast<long>(std::min(n, c.words.size())));
  }
  kvo::test::ScreenHarness h_;
};

// The three-digit number is the remote id times ten, plus the low three bits of the service id,
// plus one: 4 * 10 + 1 + 1 = 42 for 0x0401. One-seg numbers add 600, so 0x0588, with low bits 0,
// is 641.
void remote4(bool with_oneseg) {
  write_service(27, 0x0401, 1, 4, "Four");                          // 042
  if (with_oneseg) write_service(27, 0x0588, 192, 4, "Four 1seg");  // 641
  dbtest::flush(27);
}

// The decision arrives in two steps: the dispatch of 132 brings the value (0 for one-seg, 1 for
// full-seg) and the posted event makes the menu act on it. The tune (50) blocks the keys until
// SETDONE, after which 149 is sent and they are free.
TEST_F(ChannelScreens, MainMenuFollowsTheDualChannelDecision) {
  start(265, 258, [] { remote4(true); });
  h_.turn();
  KVO_UI_ISDBT_Set_State(2);
  KVO_UI_ISDBT_Set_RemoteID(4);
  KVO_UI_ISDBT_Set_ChannelNumber(27);
  KVO_UI_ISDBT_Set_ThreeDigitNo(42);
  KVO_UI_ISDBT_Set_FullSegListIndex(0);
  ASSERT_GT(KVO_UI_ISDBT_Get_CurrentChannelCount(), 0);
  int32_t to_oneseg[1] = {0};
  kvo_ipc_ui_dispatch(132, to_oneseg, 3, sizeof to_oneseg);
  h_.post(NOTIFY_CHANGE_DUAL_CHANNEL);
  h_.turn();
  auto got = sent();
  ASSERT_EQ(kvo::test::codes(got), (Words{50, 153, 161}));
  EXPECT_EQ(head(got[0], 2), (Words{27, 0x0588}));
  EXPECT_EQ(head(got[1], 1), (Words{0}));
  EXPECT_EQ(KVO_UI_ISDBT_Get_CurrentListType(), 1);
  EXPECT_EQ(kvo::ui::mainmenu_frame().substate(), 3);
  EXPECT_EQ(kvo_gui_get_key_block(), 1) << "keys dropped until the set is done";
  EXPECT_EQ(file_word(4 + 0x18), 0) << "HOME one-seg index: 641's position";
  h_.post(KVO_GUI_EVENT_PVL_SETDONE);
  h_.turn();
  got = sent();
  ASSERT_EQ(kvo::test::codes(got), (Words{149}));
  EXPECT_EQ(head(got[0], 4), (Words{0, 27, 0x0588, 1}));
  EXPECT_EQ(kvo_gui_get_key_block(), 0);
  // Back to full-seg with no stored position: for number 42 (of remote 4) the
  // numbers tried are 42, then 41; 042 is found.
  KVO_UI_ISDBT_Set_FullSegListIndex(-1);
  KVO_UI_ISDBT_Set_ThreeDigitNo(42);
  int32_t to_full[1] = {1};
  kvo_ipc_ui_dispatch(132, to_full, 3, sizeof to_full);
  h_.post(NOTIFY_CHANGE_DUAL_CHANNEL);
  h_.turn();
  got = sent();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].code, 50);
  EXPECT_EQ(head(got[0], 2), (Words{27, 0x0401}));
  EXPECT_EQ(KVO_UI_ISDBT_Get_CurrentListType(), 0);
}

TEST_F(ChannelScreens, NoOneSegPartnerStoresPositionZero) {
  start(265, 258, [] { remote4(false); });
  h_.turn();
  KVO_UI_ISDBT_Set_State(2);
  KVO_UI_ISDBT_Set_RemoteID(4);
  KVO_UI_ISDBT_Set_ChannelNumber(27);
  KVO_UI_ISDBT_Set_ThreeDigitNo(42);
  // A stored 5 makes the later 0 in the file proof of a write, not a leftover default.
  KVO_ISDBT_Setting_SetHomeOnesegIndex(5);
  int32_t to_oneseg[1] = {0};
  kvo_ipc_ui_dispatch(132, to_oneseg, 3, sizeof to_oneseg);
  h_.post(NOTIFY_CHANGE_DUAL_CHANNEL);
  h_.turn();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(file_word(4 + 0x18), 0);
  // Substate 2 and free keys show that no tune was begun; a switch that finds its partner goes to
  // substate 3 and blocks the keys.
  EXPECT_EQ(kvo::ui::mainmenu_frame().substate(), 2);
  EXPECT_EQ(kvo_gui_get_key_block(), 0);
}

// List rows 0 to 4 are 011, 012, 013, 021 and 031, although the channels run down from 27 to 13.
// The three services on channel 27 share remote id 1 and count as one programme for the skip rule.
void five_services() {
  write_service(27, 0x0400, 1, 1, "A1");  // 011
  write_service(27, 0x0401, 1, 1, "A2");  // 012, same programme
  write_service(27, 0x0402, 1, 1, "A3");  // 013, same programme
  dbtest::flush(27);
  write_service(21, 0x0800, 1, 2, "B");  // 021
  dbtest::flush(21);
  write_service(13, 0x0C00, 1, 3, "C");  // 031
  dbtest::flush(13);
}

// The player on row `row`, playing, keys free.
void play_row(kvo::test::ScreenHarness& h, int32_t row) {
  KVO_UI_ISDBT_Set_FullSegListIndex(row);
  KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(row, 0, 0);
  KVO_UI_ISDBT_Set_State(2);
  h.commands(100);
}

TEST_F(ChannelScreens, PlayerChannelUpAndDown) {
  start(258, 265, five_services);
  // State 2 is set before the first turn so that the screen opens as already playing; from state 0
  // it tunes the stored channel by itself, as StartPlayRestoresTheStoredChannel shows.
  KVO_UI_ISDBT_Set_State(2);
  h_.turn();
  h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
  h_.turn();
  ASSERT_EQ(KVO_UI_ISDBT_Get_CurrentChannelCount(), 5);
  // 0xff52 is Up and 0xff54 is Down. Skipping downwards lands on the first row of a programme, not
  // on its last: from row 3 the result is row 0, not row 2.
  const struct {
    int32_t from_row;
    int32_t key;
    int32_t option;
    int32_t channel, service_id, row;
  } rows[] = {
      {3, 0xff52, 0, 13, 0x0C00, 4},  // Up from 021: 031
      {4, 0xff52, 0, 27, 0x0400, 0},  // Up from 031: 011
      {0, 0xff52, 0, 21, 0x0800, 3},  // Up from 011 skips 012 and 013
      {0, 0xff54, 0, 13, 0x0C00, 4},  // Down from row 0 wraps to the last row
      {3, 0xff54, 0, 27, 0x0400, 0},  // Down from 021 skips 013 and 012 to 011
      {0, 0xff52, 1, 27, 0x0401, 1},  // every row with -notskipsameprog 1
      {1, 0xff52, 1, 27, 0x0402, 2},
  };
  for (const auto& r : rows) {
    kvo_gui_options_t o = *kvo_gui_get_options();
    o.notskipsameprog = r.option;
    kvo_gui_set_options(&o);
    play_row(h_, r.from_row);
    kvo_gui_set_key_block(0);
    h_.key(r.key);
    const auto got = sent();
    ASSERT_FALSE(got.empty()) << "from row " << r.from_row;
    EXPECT_EQ(got[0].code, 50);
    EXPECT_EQ(head(got[0], 2), (Words{r.channel, r.service_id}))
        << "from row " << r.from_row << " key " << std::hex << r.key;
    EXPECT_EQ(KVO_UI_ISDBT_Get_FullSegListIndex(), r.row);
    EXPECT_EQ(file_word(4 + 0x14), r.row) << "HOME full-seg index follows";
    EXPECT_EQ(kvo_gui_vidirizoz_player_get_substate(), 4) << "tune wait";
    // The tune has to end before the next row is tried: SETDONE brings substate 4 back to 3, and
    // the commands that follow it are dropped.
    h_.post(KVO_GUI_EVENT_PVL_SETDONE);
    h_.turn();
    EXPECT_EQ(kvo_gui_vidirizoz_player_get_substate(), 3);
    sent(50);
  }
}

TEST_F(ChannelScreens, RemoteNumbers) {
  start(258, 265, five_services);
  KVO_UI_ISDBT_Set_State(2);
  h_.turn();
  h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
  h_.turn();
  play_row(h_, 0);
  // Key 3 picks remote id 3, which is 031 on channel 13. Key 9 below has no service, so nothing is
  // sent, yet the keys are left blocked.
  h_.key('3');
  auto got = sent();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(head(got[0], 2), (Words{13, 0x0C00}));
  h_.post(KVO_GUI_EVENT_PVL_SETDONE);
  h_.turn();
  sent(50);
  h_.key('9');
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(kvo_gui_get_key_block(), 1);
}

// Start of play from the stored HOME full-seg index, then the tune wait.
TEST_F(ChannelScreens, StartPlayRestoresTheStoredChannel) {
  start(258, 265, five_services);
  // Row 3 is 021. State 0 below leaves the start of play to the screen, which takes its row from
  // this index.
  KVO_ISDBT_Setting_SetHomeFullsegIndex(3);
  KVO_ISDBT_Setting_SetField0C(0);  // superimpose in language 1
  KVO_UI_ISDBT_Set_State(0);
  h_.turn();
  h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
  h_.turn();
  auto got = sent();
  // Creation (159), first draw (four), then play: 50 for 021 and the caption set-up.
  ASSERT_EQ(kvo::test::codes(got), (Words{159, 154, 166, 161, 177, 50, 154, 155, 153, 161}));
  EXPECT_EQ(head(got[5], 2), (Words{21, 0x0800}));
  EXPECT_EQ(head(got[6], 1), (Words{0}));
  EXPECT_EQ(head(got[7], 1), (Words{1}));
  EXPECT_EQ(head(got[8], 1), (Words{1}));
  EXPECT_EQ(head(got[9], 1), (Words{2}));
  EXPECT_EQ(kvo_gui_vidirizoz_player_get_substate(), 4);
  h_.post(KVO_GUI_EVENT_PVL_SETDONE);
  h_.turn();
  got = sent();
  ASSERT_EQ(kvo::test::codes(got), (Words{149}));
  EXPECT_EQ(head(got[0], 4), (Words{0, 21, 0x0800, 1}));
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 2);
  // The channel database changes while playing: in memory only, nothing tuned.
  int32_t on_air[1] = {1};
  kvo_ipc_ui_dispatch(138, on_air, 3, sizeof on_air);
  h_.post(KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY);
  h_.turn();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelDBIndex(), 1);
  EXPECT_EQ(KVO_ISDBT_Setting_GetChDBIndex(), 1);
  EXPECT_EQ(file_word(4 + 0x30), 0) << "not written to the file";
}

TEST_F(ChannelScreens, EmptyDatabasesShowNoChannel) {
  // The empty writer adds no services, so the start of play finds nothing to tune and the
  // no-channel state becomes 2.
  start(258, 265, [] {});
  KVO_UI_ISDBT_Set_State(0);
  h_.turn();
  h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
  h_.turn();
  EXPECT_EQ(kvo::ui::player::g_nochannel_state, 2);
  sent(50);
  // F7 to an empty AUTO database: stop, then NO CHANNEL after the stop.
  KVO_ISDBT_Setting_SetAutoFullsegIndex(4);
  // Non-zero indexes beforehand make the zeros read from the file below proof that F7 resets both
  // AUTO positions.
  KVO_ISDBT_Setting_SetAutoOnesegIndex(2);
  h_.key(0xffc4);
  EXPECT_EQ(kvo::test::codes(sent()), (Words{159, 7}));
  // Substate 6 lasts while the stop is under way; after STOPPLAYDONE the player is back in 3, with
  // UI state 4.
  EXPECT_EQ(kvo_gui_vidirizoz_player_get_substate(), 6);
  EXPECT_EQ(file_word(4 + 0x1C), 0);
  EXPECT_EQ(file_word(4 + 0x20), 0);
  h_.post(KVO_GUI_EVENT_PVL_STOPPLAYDONE);
  h_.turn();
  EXPECT_EQ(kvo_gui_vidirizoz_player_get_substate(), 3);
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 4);
  EXPECT_EQ(kvo::ui::player::g_nochannel_state, 2);
}

TEST_F(ChannelScreens, OneSegOnlyWithoutPartnerStopsPlay) {
  start(258, 265, five_services);
  KVO_UI_ISDBT_Set_State(2);
  h_.turn();
  h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
  h_.turn();
  play_row(h_, 3);  // 021, no one-seg partner
  kvo_gui_set_key_block(0);
  h_.key('k');
  // 021 has no one-seg service to move to, so 'k' sends 156 and then the stop (7) instead of a
  // tune. State 3 and the missing-partner flag record the outcome.
  EXPECT_EQ(kvo::test::codes(sent()), (Words{156, 7}));
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 3);
  EXPECT_EQ(KVO_UI_ISDBT_Get_SegPartnerMissing(), 1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_RemoteID(), 2) << "'k' keeps remote id and channel";
  EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelNumber(), 21);
  EXPECT_EQ(file_word(4 + 0x2C), 2);
  // F8 from full-seg only to one-seg clears them.
  KVO_ISDBT_Setting_SetSegMode(1);
  // The player's record holds the segment mode apart from the settings, so both are put to 1
  // before F8 is pressed.
  kvo::ui::player::rec().seg_mode = 1;
  KVO_UI_ISDBT_Set_CurrentListType(0);
  play_row(h_, 3);
  kvo_gui_set_key_block(0);
  h_.key(0xffc5);
  EXPECT_EQ(kvo::test::codes(sent()), (Words{156, 7}));
  EXPECT_EQ(KVO_UI_ISDBT_Get_RemoteID(), 0);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelNumber(), 0);
}

TEST_F(ChannelScreens, OutputResetCarriesThePositionToTheNewSize) {
  start(258, 265, five_services);
  KVO_UI_ISDBT_Set_State(2);
  h_.turn();
  h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
  h_.turn();
  sent(50);
  KVO_ISDBT_Setting_SetDisplayPosX(24);
  KVO_ISDBT_Setting_SetDisplayPosY(10);
  // The position 24, 10 is taken as belonging to 1920x1080, and 'o' rescales it to the size the
  // output has now.
  KVO_UI_ISDBT_Set_PreviousOutputSize(1920, 1080);
  h_.key('o');
  const auto got = sent();
  ASSERT_EQ(kvo::test::codes(got), (Words{183, 183}));
  int w = 0, h = 0;
  // The new size is read from the output and the expected position worked out from it, so the test
  // is not tied to one resolution.
  KVO_ExtendDisplay_GetResolution(&w, &h);
  const int32_t dw = kvo::ui::display_reduction(w, 94), dh = kvo::ui::display_reduction(h, 94);
  EXPECT_EQ(file_word(4 + 0x25C), kvo::ui::display_rescale_position(24, w, 1920, dw, 24));
  EXPECT_EQ(file_word(4 + 0x260), kvo::ui::display_rescale_position(10, h, 1080, dh, 0));
  EXPECT_EQ(KVO_ISDBT_Setting_GetResolutionIndex(), 0);
  EXPECT_EQ(kvo_gui_get_key_block(), 0);
}

// Full-seg/one-seg change (267) on a service with and without a one-seg partner.
TEST_F(ChannelScreens, SegmentChangeScreen) {
  start(267, 280, [] {
    remote4(true);
    write_service(21, 0x0800, 1, 2, "B");  // 021, no partner
    dbtest::flush(21);
  });
  KVO_UI_ISDBT_Set_State(2);
  KVO_UI_ISDBT_Set_FullSegListIndex(1);
  KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(1, 0, 0);  // 042 (remote 4 after remote 2)
  KVO_UI_ISDBT_Set_State(2);
  ASSERT_EQ(KVO_UI_ISDBT_Get_ThreeDigitNo(), 42);
  h_.commands(100);
  h_.turn();  // opening
  EXPECT_EQ(kvo::test::codes(sent()), (Words{156}));
  auto items = kvo::ui::segchange_items();
  // The menu is changed from outside the GTK main loop, so the GDK lock is held around the focus
  // change. Item 2 is 1-seg, 3 is OK and 4 is CANCEL.
  auto focus_on = [&](int32_t i) {
    gdk_threads_enter();
    kvo_gui_menu_set_focus_index(items.data(), 5, i);
    gdk_threads_leave();
  };
  // 1-seg with a partner: 50 for 641.
  focus_on(2);
  h_.key(0xff0d);
  auto got = sent();
  ASSERT_EQ(kvo::test::codes(got), (Words{156, 50, 153, 161}));
  EXPECT_EQ(head(got[0], 1), (Words{0}));
  EXPECT_EQ(head(got[1], 2), (Words{27, 0x0588}));
  h_.post(KVO_GUI_EVENT_PVL_SETDONE);
  h_.turn();
  sent(50);
  // CANCEL: back to the full-seg version, then to 280 after the set is done.
  kvo_gui_set_key_block(0);
  focus_on(4);
  h_.key(0xff0d);
  got = sent();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].code, 50);
  EXPECT_EQ(head(got[0], 2), (Words{27, 0x0401}));
  // The screen stays on 267 while the full-seg tune is pending and goes to 280 in the turn that
  // handles SETDONE.
  EXPECT_EQ(h_.screen(), 267);
  h_.post(KVO_GUI_EVENT_PVL_SETDONE);
  h_.turn();
  EXPECT_EQ(h_.screen(), 280);
}

TEST_F(ChannelScreens, SegmentChangeWithoutPartnerStopsAndOkStoresOneSeg) {
  start(267, 280, [] {
    write_service(21, 0x0800, 1, 2, "B");  // 021, no partner
    dbtest::flush(21);
  });
  KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(0, 0, 0);
  KVO_UI_ISDBT_Set_State(2);
  h_.commands(100);
  h_.turn();
  EXPECT_EQ(head(sent()[0], 1), (Words{1})) << "opening with AUTO stored: 156 [1]";
  auto items = kvo::ui::segchange_items();
  gdk_threads_enter();
  kvo_gui_menu_set_focus_index(items.data(), 5, 2);
  gdk_threads_leave();
  h_.key(0xff0d);
  auto got = sent();
  // The same choice as in SegmentChangeScreen, but with no partner to tune: the stop (7) takes the
  // place of 50.
  ASSERT_EQ(kvo::test::codes(got), (Words{156, 7}));
  EXPECT_EQ(head(got[0], 1), (Words{0}));
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 3);
  gdk_threads_enter();
  kvo_gui_menu_set_focus_index(items.data(), 5, 3);
  gdk_threads_leave();
  h_.key(0xff0d);
  // 48 is 4 + 0x2C, the segment mode word, and 2 is one-seg only. OK stores it even though play
  // has stopped, and the number, branch id and service id are cleared.
  EXPECT_EQ(file_word(48), 2);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ThreeDigitNo(), -1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_BranchID(), 0);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ServiceID(), 0);
  h_.turn();
  EXPECT_EQ(h_.screen(), 280);
}

}  // namespace
