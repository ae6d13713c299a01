// The player's keys and service events that need no channel database, in the
// screen harness: volume and mute, remote numbers on an empty list, the
// bad-signal count and its notices, the station search and its deferred keys.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <string>
#include <vector>

#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_player.h"
#include "framework/ui/browser/player_internal.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_popup.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"
#include "tests/framework/ui/browser/setting_file.h"

namespace {

namespace pl = kvo::ui::player;
using Words = std::vector<int32_t>;

using kvo::test::file_word;

// Drives a playing player with keys, notifications and GUI events, then checks the commands sent
// to the service, the setting file and the player's own record. A notification takes two steps
// here: kvo_ipc_ui_dispatch hands over its payload, and a posted event followed by a turn makes
// the screen act on it. Reading the commands also uses them up, so each check covers what happened
// since the one before. Labels are read between gdk_threads_enter and gdk_threads_leave.
class PlayerKeys : public ::testing::Test {
 protected:
  // The player shown and playing (entered from the main menu, UI state 2).
  void start(int32_t volume = 50) {
    if (!h_.start(258, 265)) {
      if (h_.error().find("X display") != std::string::npos) GTEST_SKIP() << h_.error();
      FAIL() << h_.error();
    }
    KVO_ISDBT_Setting_SetLanguage(0);
    KVO_ISDBT_Setting_SetVolume(volume);
    KVO_UI_ISDBT_Set_State(2);
    h_.turn();
    h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
    h_.turn();
    ASSERT_EQ(kvo_gui_vidirizoz_player_get_substate(), 3);
    // Uses up the commands of the start, so that the first sent() of a test sees just what its own
    // keys caused.
    h_.commands(200);
  }
  // The code and first word of every command sent.
  std::vector<Words> sent() {
    std::vector<Words> out;
    for (const auto& c : h_.commands(200))
      out.push_back({c.code, c.words.empty() ? 0 : c.words[0]});
    return out;
  }
  // The payload is valid flag, level and strength: signal(30) sends {1, 4, 30} and signal(0) sends
  // {0, 0, 0}, which counts as a bad report.
  void signal(int32_t strength) {
    int32_t payload[3] = {strength > 0 ? 1 : 0, strength > 0 ? 4 : 0, strength};
    kvo_ipc_ui_dispatch(125, payload, 3, sizeof payload);
    h_.post(KVO_GUI_EVENT_PVL_SIGNALSTATUS);
    h_.turn();
  }
  kvo::test::ScreenHarness h_;
};

// A key moves the volume by 5 and is refused as a whole when the step would pass an end. From 95
// the step lands on 100 and is sent; from 96 it would give 101, so nothing is sent and 96 stays.
// In the same way 3 is not cut to 0.
TEST_F(PlayerKeys, VolumeSteps) {
  const struct {
    int32_t start;
    std::vector<int32_t> keys;
    std::vector<Words> want;
    int32_t stored;
  } rows[] = {
      {50, {0xff53, 0xff53}, {{164, 55}, {164, 60}}, 60},
      {95, {'='}, {{164, 100}}, 100},
      {96, {0xff53}, {}, 96},
      {3, {0xff51}, {}, 3},
      {10, {'-', 0xff51}, {{164, 5}, {164, 0}}, 0},
  };
  start();
  for (const auto& r : rows) {
    // The record and the settings each hold a volume. Both are set, otherwise a row could start
    // from the value the row before it ended on.
    pl::rec().volume = r.start;
    KVO_ISDBT_Setting_SetVolume(r.start);
    for (int32_t k : r.keys) h_.key(k);
    EXPECT_EQ(sent(), r.want) << "from " << r.start;
    EXPECT_EQ(KVO_ISDBT_Setting_GetVolume(), r.stored);
    // The file is compared just for rows whose keys changed the volume. A refused key is not
    // expected to write it, so it may still hold an earlier row's value.
    if (!r.want.empty()) {
      EXPECT_EQ(file_word(40), r.stored) << "from " << r.start;
    }
    gdk_threads_enter();
    const std::string shown = gtk_label_get_text(GTK_LABEL(pl::banner().volume_value[0].label));
    gdk_threads_leave();
    EXPECT_EQ(shown, std::to_string(r.stored));
  }
}

// Muting shows "0" but keeps the volume. The next volume key therefore unmutes first and then
// steps from the kept 50 to 55, not from the 0 on the label.
TEST_F(PlayerKeys, MuteAndAVolumeKeyWhileMuted) {
  start();
  h_.key(' ');
  EXPECT_EQ(sent(), (std::vector<Words>{{166, 1}}));
  EXPECT_EQ(file_word(44), 1);
  gdk_threads_enter();
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(pl::banner().volume_value[0].label)), "0");
  gdk_threads_leave();
  h_.key(0xff53);
  EXPECT_EQ(sent(), (std::vector<Words>{{166, 0}, {164, 55}}));
  EXPECT_EQ(file_word(44), 0);
  EXPECT_EQ(file_word(40), 55);
}

TEST_F(PlayerKeys, RemoteNumberOnAnEmptyListShowsTheNotice) {
  start();
  ASSERT_EQ(KVO_UI_ISDBT_Get_CurrentChannelCount(), 0);
  h_.key('9');
  EXPECT_EQ(pl::rec().notice_shown, 1);
  EXPECT_EQ(kvo_gui_get_key_block(), 1) << "keys dropped while the notice is up";
  EXPECT_TRUE(sent().empty());
  // The notice's 2 s time-out releases the keys.
  EXPECT_TRUE(h_.run_until([] { return kvo_gui_get_key_block() == 0; }, 3000));
  EXPECT_EQ(pl::rec().notice_shown, 0);
}

// The notice's state reads 0 for none, 1 for wanted but held back, and 2 for up. The count lives
// on through the whole test, so the order of the blocks below matters.
TEST_F(PlayerKeys, BadSignalCountAndTheNoSignalNotice) {
  start();
  // Twenty bad reports show nothing, the 21st the notice.
  for (int i = 0; i < 20; ++i) signal(0);
  EXPECT_EQ(pl::g_nosignal_state, 0);
  EXPECT_EQ(kvo_gui_popup_shown(), 0);
  signal(0);
  EXPECT_EQ(pl::g_nosignal_state, 2);
  // The fifth good report closes it.
  for (int i = 0; i < 4; ++i) {
    signal(30);
    EXPECT_EQ(pl::g_nosignal_state, 2) << "good report " << i + 1;
  }
  signal(30);
  EXPECT_EQ(pl::g_nosignal_state, 0);
  // Alternating good and bad never shows it.
  for (int i = 0; i < 60; ++i) signal(i % 2 ? 30 : 0);
  EXPECT_EQ(pl::g_nosignal_state, 0);
  // During a station search it stays away.
  int32_t search[2] = {1, 11};
  kvo_ipc_ui_dispatch(134, search, 3, sizeof search);
  for (int i = 0; i < 25; ++i) signal(0);
  EXPECT_EQ(pl::g_nosignal_state, 0);
  // A first word of 0 in notification 134 ends the search that the 1 above began.
  int32_t done[2] = {0, 0};
  kvo_ipc_ui_dispatch(134, done, 3, sizeof done);
  // NO CHANNEL in front: the no-signal notice only becomes wanted.
  pl::g_nochannel_state = 2;
  // This report comes on top of the 25 bad ones sent during the search, so it does not show that a
  // single bad report is enough.
  signal(0);
  EXPECT_EQ(pl::g_nosignal_state, 1);
}

TEST_F(PlayerKeys, StationSearchOverlayAndDeferredKeys) {
  start();
  KVO_ISDBT_Setting_SetField38(0);  // station search on
  pl::rec().station_search = 0;
  int32_t search[2] = {1, 11};
  kvo_ipc_ui_dispatch(134, search, 3, sizeof search);
  h_.post(KVO_GUI_EVENT_PVL_HANDOVERMESSAGE);
  h_.turn();
  EXPECT_EQ(pl::rec().handover_shown, 1);
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 8);
  // F8 is ignored during a search.
  h_.key(0xffc5);
  EXPECT_TRUE(sent().empty());
  // F4 stops the search and opens the main menu after the stop (or 2 s).
  h_.key(0xffc1);
  EXPECT_EQ(sent(), (std::vector<Words>{{151, 0}}));
  EXPECT_EQ(kvo_gui_vidirizoz_player_get_substate(), 5);
  // Up to this event the player waits in substate 5 with the key's action pending. Only afterwards
  // are the two leave commands expected and screen 265 in front.
  h_.post(KVO_GUI_EVENT_PVL_STOPHANDOVERDONE);
  h_.turn();
  EXPECT_EQ(h_.screen(), 265);
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 0);
  EXPECT_EQ(sent(), (std::vector<Words>{{177, 1}, {153, 0}}));
}

TEST_F(PlayerKeys, StationSearchOffShowsNoOverlay) {
  start();
  int32_t search[2] = {1, 11};
  kvo_ipc_ui_dispatch(134, search, 3, sizeof search);
  h_.post(KVO_GUI_EVENT_PVL_HANDOVERMESSAGE);
  h_.turn();
  EXPECT_EQ(pl::rec().handover_shown, 0);
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 2);
}

TEST_F(PlayerKeys, OpeningAScreen) {
  start();
  const struct {
    int32_t key, screen;
  } rows[] = {{0xffc1, 265}, {'d', 272},    {'l', 288}, {'n', 273},
              {0xffc6, 270}, {0xffc0, 269}, {'s', 261}};
  for (const auto& r : rows) {
    // The row before has left the player, so each row enters it again from 265 and brings it back
    // to play before its key.
    kvo_gui_screen_set_current(258, 265);
    KVO_UI_ISDBT_Set_State(2);
    h_.turn();
    h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
    h_.turn();
    h_.commands(100);
    // A block still set from the previous screen would drop the key, and the row would fail for
    // the wrong reason.
    kvo_gui_set_key_block(0);
    h_.key(r.key);
    EXPECT_EQ(h_.screen(), r.screen) << std::hex << r.key;
    EXPECT_EQ(sent(), (std::vector<Words>{{177, 1}, {153, 0}})) << std::hex << r.key;
    EXPECT_EQ(pl::rec().screen, nullptr);
  }
}

TEST_F(PlayerKeys, StationSearchChannelTextAndSpaceStopsTheSearch) {
  start();
  // Only the record's field is changed here, not the setting. With neither changed, as in the test
  // for search off, no overlay comes up.
  pl::rec().station_search = 0;
  int32_t search[2] = {1, 11};
  kvo_ipc_ui_dispatch(134, search, 3, sizeof search);
  h_.post(KVO_GUI_EVENT_PVL_HANDOVERMESSAGE);
  h_.turn();
  ASSERT_EQ(KVO_UI_ISDBT_Get_State(), 8);
  // The progress word is an index into the channel table, not a channel number: index 26 has the
  // name "27".
  int32_t progress[1] = {26};
  kvo_ipc_ui_dispatch(135, progress, 3, sizeof progress);
  h_.post(KVO_GUI_EVENT_PVL_HANDOVERPROGRESS);
  h_.turn();
  gdk_threads_enter();
  const std::string text = gtk_label_get_text(GTK_LABEL(pl::banner().handover.items[1].label));
  gdk_threads_leave();
  EXPECT_EQ(text, std::string("CH ") + KVO_UI_ISDBT_Get_ChannelTableName(26));
  EXPECT_EQ(text, "CH 27");
  // Space mutes, then stops the search and stays on the player.
  sent();
  h_.key(' ');
  EXPECT_EQ(sent(), (std::vector<Words>{{166, 1}, {151, 0}}));
  EXPECT_EQ(kvo_gui_vidirizoz_player_get_substate(), 5);
  // No stop confirmation is posted, so the time-out alone has to finish the wait. The pending
  // action of Space is to play on, hence 177 with 0 instead of the 1 sent on leaving.
  h_.post(KVO_GUI_EVENT_WAIT_TIMEOUT);  // the leave time-out
  h_.turn();
  const auto after = sent();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0], (Words{177, 0}));
  EXPECT_EQ(h_.screen(), 258);
  EXPECT_EQ(kvo_gui_vidirizoz_player_get_substate(), 3);
}

TEST_F(PlayerKeys, SignalLevelOutsideTheIconsKeepsThePicture) {
  start();
  // Samples one byte, the first channel of the pixel at x 20, y 20 with four bytes per pixel, as a
  // cheap mark to tell two pictures apart. Without a picture it gives 0.
  auto picture = [] {
    gdk_threads_enter();
    GdkPixbuf* pb = pl::banner().signal.widget
                        ? gtk_image_get_pixbuf(GTK_IMAGE(pl::banner().signal.widget))
                        : nullptr;
    const guchar first =
        pb ? gdk_pixbuf_get_pixels(pb)[4 * 20 + 20 * gdk_pixbuf_get_rowstride(pb)] : 0;
    gdk_threads_leave();
    return first;
  };
  signal(30);  // valid, level 4
  const guchar level4 = picture();
  int32_t seven[3] = {1, 7, 30};
  kvo_ipc_ui_dispatch(125, seven, 3, sizeof seven);
  h_.post(KVO_GUI_EVENT_PVL_SIGNALSTATUS);
  h_.turn();
  // The level is recorded as drawn even though it has no icon; just the image stays as it was.
  EXPECT_EQ(pl::rec().signal_drawn, 7);
  EXPECT_EQ(picture(), level4) << "level 7 keeps the last picture";
  int32_t two[3] = {1, 2, 30};
  kvo_ipc_ui_dispatch(125, two, 3, sizeof two);
  h_.post(KVO_GUI_EVENT_PVL_SIGNALSTATUS);
  h_.turn();
  EXPECT_NE(picture(), level4) << "level 2 has a picture of its own";
}

}  // namespace
