// The player screen in the screen harness: first start and re-entry command
// sequences, the display area, the banner and what follows it, overlays.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "avout/output/kvo_display_output.h"
#include "client/kvo_ui_state.h"
#include "common/kvo_memory.h"
#include "framework/ui/browser/display_area.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_player.h"
#include "framework/ui/browser/player_internal.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "platform/devices/display/display.h"
#include "platform/platform_root.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"

namespace {

namespace pl = kvo::ui::player;
using Words = std::vector<int32_t>;

// Runs the player screen turn by turn in the harness and compares complete command sequences,
// display requests and the player's record. The first turn builds the window, and the start of
// play follows once a service event or the start time-out has been posted. The previous screen
// given to start() and the UI state choose between a first start and a re-entry. Time-outs are
// mostly tested by calling their actions directly, which saves the wait. Tests that build the
// player more than once destroy the window, clear the key block and call init before the next
// round.
struct Cmd {
  int32_t code;
  Words words;  // leading words compared
};

// Unlike a fixture that starts playing, start() leaves the first turn to the test. Settings and
// notifications placed between the two are therefore in force when the window is built.
class Player : public ::testing::Test {
 protected:
  void start(int32_t prev = 255) {
    if (!h_.start(258, prev)) {
      if (h_.error().find("X display") != std::string::npos) GTEST_SKIP() << h_.error();
      FAIL() << h_.error();
    }
  }
  // The commands sent, compared with the expected ones (leading words only).
  void expect_commands(const std::vector<Cmd>& want, const std::string& what) {
    const auto got = h_.commands(300);
    std::string all;
    for (const auto& c : got) all += kvo::test::describe(c) + "; ";
    ASSERT_EQ(got.size(), want.size()) << what << ": " << all;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].code, want[i].code) << what << " #" << i << ": " << all;
      ASSERT_GE(got[i].words.size(), want[i].words.size()) << all;
      EXPECT_EQ(Words(got[i].words.begin(),
                      got[i].words.begin() + static_cast<long>(want[i].words.size())),
                want[i].words)
          << what << " #" << i << ": " << all;
    }
  }
  static std::string text(GtkWidget* label) {
    gdk_threads_enter();
    std::string t = label ? gtk_label_get_text(GTK_LABEL(label)) : "<none>";
    gdk_threads_leave();
    return t;
  }
  kvo::test::ScreenHarness h_;
};

// What the first draw sends after creation has sent its own 159. Code 166 comes twice, first with
// the stored mute and then with 0 to unmute; 164 carries the default volume.
const std::vector<Cmd> kFirstStart = {
    {154, {0}}, {166, {0}},  {161, {2}}, {170, {}},  {177, {0}},  {159, {0}},
    {156, {1}}, {174, {23}}, {150, {0}}, {166, {0}}, {164, {50}},
};

TEST_F(Player, FirstStartSequenceAndDisplayArea) {
  start(255);
  h_.turn();  // creation
  expect_commands({{159, {0}}}, "creation");
  EXPECT_EQ(kvo_gui_vidirizoz_player_get_substate(), 2);
  h_.turn();  // nothing before the service is alive or 3 s passed
  EXPECT_TRUE(h_.commands(100).empty());
  h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
  h_.turn();
  expect_commands(kFirstStart, "first draw");
  EXPECT_EQ(kvo_gui_vidirizoz_player_get_substate(), 3);
  EXPECT_EQ(kvo_gui_get_key_block(), 0);
  // The display area from the stored 94 % and position on the present output.
  int w = 0, h = 0;
  KVO_ExtendDisplay_GetResolution(&w, &h);
  const int type = kvo::ui::display_output_type(KVO_ExtendDisplay_GetOutputMode());
  int32_t pw = 0, ph = 0;
  KVO_UI_ISDBT_Get_PreviousOutputSize(&pw, &ph);
  EXPECT_EQ(pw, w);
  EXPECT_EQ(ph, h);
  std::ifstream log(kvo::platform::path("/standin/display/requests.log"));
  std::string line, resize;
  // rfind with position 0 is a prefix test. Each match replaces the one before, so the last resize
  // request is the one compared.
  while (std::getline(log, line))
    if (line.rfind("fb0 68 ", 0) == 0) resize = line;
  std::ostringstream want;
  want << "fb0 68 " << type << " " << KVO_ISDBT_Setting_GetDisplayPosX() << " "
       << KVO_ISDBT_Setting_GetDisplayPosY() << " " << kvo::ui::display_reduction(w, 94) << " "
       << kvo::ui::display_reduction(h, 94);
  EXPECT_EQ(resize.substr(0, want.str().size()), want.str()) << "last resize request: " << resize;
  // The settings keep their defaults.
  EXPECT_EQ(KVO_ISDBT_Setting_GetMute(), 0);
  EXPECT_EQ(KVO_ISDBT_Setting_GetVolume(), 50);
}

// An HDMI output configured at 1280x720: the first start's resize request is
// exactly {3, 24, 0, 77, 45} (output type 3, the stored position, 94 % of the size).
TEST_F(Player, FirstStartResizesForA1280x720Output) {
  start(255);
  // The output is configured before the first turn, so the request made by the first draw is
  // already for 1280x720.
  kvo::platform::display::Settings s = kvo::platform::display::load_settings();
  s.output_mode = 1;
  s.hdmi_hotplug = 1;
  kvo::platform::display::save_settings(s);
  kvo_display_extend_device_get_dispoutput_mode_init();
  ASSERT_EQ(KVO_ExtendDisplay_SelectOutput(1, kvo_gui_resolution_index_to_mode(5)), 0);
  int w = 0, h = 0;
  KVO_ExtendDisplay_GetResolution(&w, &h);
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(h, 720);
  // Drops the requests logged while the output was set up; the count of one below then covers the
  // player's alone.
  kvo::platform::display::clear_request_log();
  h_.turn();
  h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
  h_.turn();
  ASSERT_EQ(kvo_gui_vidirizoz_player_get_substate(), 3);
  std::vector<std::vector<uint32_t>> resizes;
  for (const auto& r : kvo::platform::display::request_log())
    if (r.node == "fb0" && r.request == 0x44) resizes.push_back(r.words);
  ASSERT_EQ(resizes.size(), 1u);
  ASSERT_GE(resizes[0].size(), 5u);
  EXPECT_EQ(std::vector<uint32_t>(resizes[0].begin(), resizes[0].begin() + 5),
            (std::vector<uint32_t>{3, 24, 0, 77, 45}));
  int32_t pw = 0, ph = 0;
  KVO_UI_ISDBT_Get_PreviousOutputSize(&pw, &ph);
  EXPECT_EQ(pw, 1280);
  EXPECT_EQ(ph, 720);
}

TEST_F(Player, StoredMuteIsClearedAtFirstStart) {
  start(255);
  // The mute is written to the file before the first turn, so the start finds it there as if left
  // by an earlier run.
  KVO_ISDBT_Setting_SetMute(1);
  ASSERT_EQ(KVO_ISDBT_Setting_Write(), 0);
  h_.turn();
  h_.commands(100);
  h_.post(KVO_GUI_EVENT_WAIT_TIMEOUT);  // the start time-out
  h_.turn();
  const auto got = h_.commands(300);
  // Positions 1 and 9 are those of the two 166 commands in kFirstStart, which has eleven entries;
  // the 159 of creation was used up above.
  ASSERT_GE(got.size(), 11u);
  EXPECT_EQ(got[1].code, 166);
  EXPECT_EQ(got[1].words[0], 1) << "the stored mute first";
  EXPECT_EQ(got[9].code, 166);
  EXPECT_EQ(got[9].words[0], 0) << "then unmuted";
  // Without reading the file again the check would pass on the value in memory, even if the
  // cleared mute had not been written.
  KVO_ISDBT_Setting_Init();  // read the file back
  EXPECT_EQ(KVO_ISDBT_Setting_GetMute(), 0);
}

// Entering from 265 in UI state 2 sends a short sequence without the database, resolution and
// volume commands of a first start. Coming from 288 in state 0 has to bring the full first start
// back, beginning with the 159 of creation.
TEST_F(Player, ReentryAndFactoryInitialisation) {
  start(265);
  KVO_UI_ISDBT_Set_State(2);
  h_.turn();
  // Uses up the commands of creation, so that the list below covers just the draw and the start of
  // play.
  h_.commands(100);
  h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
  h_.turn();
  // The first draw sends four commands; the start of play that follows, with
  // the service playing, the caption display (superimpose on by default).
  expect_commands({{154, {0}}, {166, {0}}, {161, {2}}, {177, {0}}, {153, {1}}}, "entered from 265");
  // Leave and come back after a factory initialisation with UI state 0.
  kvo_gui_vidirizoz_player_destroy_window();
  kvo_gui_set_key_block(0);
  kvo_gui_vidirizoz_player_init();
  KVO_UI_ISDBT_Set_State(0);
  kvo_gui_screen_set_current(258, 288);
  h_.turn();
  expect_commands({{159, {0}}}, "creation after 288");
  h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
  h_.turn();
  expect_commands(kFirstStart, "first start after 288");
}

// Each row pairs two unrelated cases to save a round. The volume decides the label's alignment,
// where the three digits of 100 start at the left edge and 55 is centred; the channel-information
// display decides what replaces the banner.
TEST_F(Player, BannerVolumeAlignmentAndWhatFollowsIt) {
  const struct {
    int32_t volume, info_display;
    float xalign;
  } rows[] = {{100, 0, 0.0f}, {55, 1, 0.5f}};
  start(265);
  for (const auto& r : rows) {
    KVO_ISDBT_Setting_SetVolume(r.volume);
    KVO_ISDBT_Setting_SetField3C(r.info_display);
    kvo_gui_screen_set_current(258, 265);
    h_.turn();
    // A reference and not a copy, so the checks after the time-out see the record as it has
    // become.
    pl::Record& rec = pl::rec();
    ASSERT_NE(rec.banner, nullptr);
    EXPECT_EQ(rec.banner_shown, 1);
    EXPECT_EQ(text(pl::banner().volume_value[0].label), std::to_string(r.volume));
    gfloat x = -1, y = -1;
    gdk_threads_enter();
    gtk_misc_get_alignment(GTK_MISC(pl::banner().volume_value[0].label), &x, &y);
    gdk_threads_leave();
    EXPECT_EQ(x, r.xalign) << "volume " << r.volume;
    EXPECT_EQ(y, 0.5f);
    // The banner's time-out: mini bar (display 0) or an empty container (display 1).
    pl::banner_timeout_action();
    EXPECT_EQ(rec.banner, nullptr);
    EXPECT_EQ(rec.banner_shown, 0);
    if (r.info_display == 0) {
      EXPECT_NE(rec.minibar, nullptr);
      EXPECT_EQ(rec.minibar_shown, 1);
      EXPECT_EQ(rec.plain, nullptr);
    } else {
      EXPECT_EQ(rec.minibar, nullptr);
      ASSERT_NE(rec.plain, nullptr);
      gdk_threads_enter();
      // GTK returns a newly made list, which is null for an empty container. Freeing it releases
      // the list alone and not the widgets.
      GList* children = gtk_container_get_children(GTK_CONTAINER(rec.plain));
      EXPECT_EQ(children, nullptr) << "nothing but the overlays";
      g_list_free(children);
      gdk_threads_leave();
    }
    kvo_gui_vidirizoz_player_destroy_window();
    kvo_gui_set_key_block(0);
    kvo_gui_vidirizoz_player_init();
  }
}

TEST_F(Player, OverlaysShownWhenEnteringThePlayer) {
  start(265);
  KVO_ISDBT_Setting_SetLanguage(0);
  // All three notifications arrive before the turn that builds the screen, and no event is posted
  // for them. The overlays can thus come only from state that creation looks up itself.
  int32_t ews[6] = {1, 1, 0, 0xAAC, 1, 1};
  kvo_ipc_ui_dispatch(142, ews, 3, sizeof ews);
  int32_t handover[2] = {1, 11};
  kvo_ipc_ui_dispatch(134, handover, 3, sizeof handover);
  int32_t title[1] = {1};
  kvo_ipc_ui_dispatch(133, title, 3, sizeof title);
  h_.turn();
  pl::Record& rec = pl::rec();
  EXPECT_EQ(rec.ews_bar_shown, 1);
  EXPECT_EQ(rec.ews_title_shown, 1);
  EXPECT_EQ(rec.handover_shown, 1);
  pl::Overlay& bar = pl::banner().ews_bar;
  // Asserted before the items are indexed, so a shorter bar ends the test here.
  ASSERT_EQ(bar.count, 3u);
  EXPECT_EQ(text(bar.items[0].label), "Tokyo");
  EXPECT_EQ(text(bar.items[1].label), "Tidal Wave");
  EXPECT_EQ(text(bar.items[2].label), "Emergency Start");
  EXPECT_EQ(text(pl::banner().ews_title.items[0].label), "EmergencyWarning");
  // The search text cycles once a second (the time-out's action, called here).
  const char* cycle[] = {"Station Searching", "Station Searching.", "Station Searching..",
                         "Station Searching...", "Station Searching"};
  // Five steps cover the full cycle, including the return from three dots to none.
  for (const char* want : cycle) {
    EXPECT_TRUE(pl::animation_timeout_action());
    EXPECT_EQ(text(pl::banner().handover.items[0].label), want);
  }
  // After the banner's time-out the bar stays, now in the mini bar.
  pl::timers().animation.remove();
  pl::banner_timeout_action();
  EXPECT_EQ(rec.ews_bar_shown, 1);
  // The mini bar has overlay objects of its own, separate from the banner's, so the texts have to
  // be drawn again there and not just stay marked as shown.
  pl::Overlay& side = pl::side_ews_bar();
  ASSERT_EQ(side.count, 3u);
  EXPECT_EQ(text(side.items[0].label), "Tokyo");
  EXPECT_EQ(text(side.items[2].label), "Emergency Start");
  EXPECT_TRUE(pl::side_handover().exists());
  EXPECT_TRUE(pl::side_ews_title().exists());
}

// The notice has two ways to go, by its own time-out or together with the banner. Both have to
// clear the key block, or the player would go on dropping keys with no notice on the screen.
TEST_F(Player, NotRegisteredNoticeBlocksKeysUntilItsTimeOut) {
  start(265);
  KVO_ISDBT_Setting_SetLanguage(0);
  h_.turn();
  pl::show_not_registered();
  EXPECT_EQ(pl::rec().notice_shown, 1);
  EXPECT_EQ(kvo_gui_get_key_block(), 1);
  EXPECT_EQ(text(pl::banner().notice.items[0].label), "This number is not registered");
  pl::notice_timeout_action();
  EXPECT_EQ(pl::rec().notice_shown, 0);
  EXPECT_FALSE(pl::banner().notice.exists());
  EXPECT_EQ(kvo_gui_get_key_block(), 0);
  // A banner time-out while the notice is up releases the keys as well.
  pl::show_not_registered();
  pl::banner_timeout_action();
  EXPECT_EQ(kvo_gui_get_key_block(), 0);
}

// Creation, banner time-out and rebuild, ten times: nothing left behind.
TEST_F(Player, CreationTimeOutAndRebuildLeaveNothingBehind) {
  start(265);
  h_.turn();
  pl::banner_timeout_action();
  kvo_gui_vidirizoz_player_destroy_window();
  kvo_gui_set_key_block(0);
  // Counted after one full round, so that blocks allocated once and then kept do not look like a
  // leak.
  const size_t blocks = KVO_mem_outstanding();
  for (int i = 0; i < 10; ++i) {
    kvo_gui_vidirizoz_player_init();
    kvo_gui_screen_set_current(258, 265);
    h_.turn();
    pl::banner_timeout_action();
    // Draws the overlays once more with the banner already gone, so the rebuilt mini bar is part
    // of what the count covers.
    pl::draw_overlays();
    kvo_gui_vidirizoz_player_destroy_window();
    kvo_gui_set_key_block(0);
  }
  // Gives the main loop 100 ms to finish what is still queued before the blocks are counted.
  h_.run_for(100);
  EXPECT_EQ(KVO_mem_outstanding(), blocks);
  gdk_threads_enter();
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(kvo_gui_get_main_window())), nullptr);
  gdk_threads_leave();
  pl::Record& rec = pl::rec();
  EXPECT_EQ(rec.screen, nullptr);
  EXPECT_EQ(rec.banner, nullptr);
  EXPECT_EQ(rec.minibar, nullptr);
  // The widget pointers outlive the window, so each has to be null again; a stale one would point
  // to a destroyed widget at the next build.
  EXPECT_EQ(pl::banner().background.widget, nullptr);
  EXPECT_EQ(pl::banner().texts[0].label, nullptr);
  EXPECT_EQ(pl::minibar().background.widget, nullptr);
}

}  // namespace
