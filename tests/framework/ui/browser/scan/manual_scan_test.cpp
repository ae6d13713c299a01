// The manual scan screen in the screen harness: playback stopped first, one
// channel scanned from the chosen row, its result, and the way out.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_manual_scan.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"
#include "tests/framework/ui/browser/list_rows.h"
#include "tests/framework/ui/browser/setting_file.h"

namespace {

using namespace kvo::test::keys;

using kvo::test::file_word;

int32_t cursor_row() {
  gdk_threads_enter();
  GtkTreePath* path = nullptr;
  if (GtkWidget* v = kvo::ui::manual_scan_tree_view())
    gtk_tree_view_get_cursor(GTK_TREE_VIEW(v), &path, nullptr);
  const int32_t row = path ? gtk_tree_path_get_indices(path)[0] : -1;
  if (path) gtk_tree_path_free(path);
  gdk_threads_leave();
  return row;
}

class ManualScan : public ::testing::Test {
 protected:
  bool start() {
    if (!h_.start(260, 258)) {
      if (h_.error().find("X display") != std::string::npos)
        skip_ = h_.error();
      else
        ADD_FAILURE() << h_.error();
      return false;
    }
    KVO_ISDBT_Setting_SetLanguage(0);
    KVO_ISDBT_Setting_SetAreaIndex(13);
    KVO_ISDBT_Setting_SetHomeFullsegIndex(4);
    KVO_ISDBT_Setting_SetHomeOnesegIndex(2);
    KVO_ISDBT_Setting_Write();
    h_.turn();
    return true;
  }
  bool wait_active() {
    return h_.run_until([] {
      GtkWidget* w = kvo_gui_get_main_window();
      gdk_threads_enter();
      const bool active = gtk_window_is_active(GTK_WINDOW(w));
      gdk_threads_leave();
      return active;
    });
  }
  kvo::test::ScreenHarness h_;
  std::string skip_;
};

#define MANUAL_START()                           \
  do {                                           \
    if (!start()) {                              \
      if (!skip_.empty()) GTEST_SKIP() << skip_; \
      return;                                    \
    }                                            \
  } while (0)

TEST_F(ManualScan, OneChannelFromStopToDone) {
  MANUAL_START();
  // Opening stops playback.
  auto sent = h_.commands();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].code, 7);
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 3);
  auto v = kvo::ui::manual_scan_view();
  EXPECT_EQ(v.row_count, 113);
  EXPECT_EQ(v.channel, "CH :");
  // Neither Return nor a back key acts before playback has stopped.
  h_.key(kReturn);
  h_.key(kEscape);
  EXPECT_TRUE(h_.commands(100).empty());
  EXPECT_EQ(h_.screen(), 260);
  // Notification 121.
  h_.post(KVO_GUI_EVENT_PVL_STOPPLAYDONE);
  h_.turn();
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 4);
  ASSERT_TRUE(wait_active()) << "the main window never became active";
  // Up on the first row wraps to the last, Down there back to the first.
  h_.key(kUp);
  EXPECT_EQ(cursor_row(), 112);
  h_.key(kDown);
  EXPECT_EQ(cursor_row(), 0);
  for (int i = 0; i < 3; ++i) h_.key(kDown);
  EXPECT_EQ(cursor_row(), 3);
  h_.key(kReturn);
  sent = h_.commands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, 174);
  EXPECT_EQ(sent[0].words.at(0), 23);
  EXPECT_EQ(sent[1].code, 145);
  EXPECT_EQ(std::vector<int32_t>(sent[1].words.begin(), sent[1].words.begin() + 3),
            (std::vector<int32_t>{3, 0, 1}));
  v = kvo::ui::manual_scan_view();
  EXPECT_EQ(v.channel, "CH : 4");
  EXPECT_EQ(v.status, "Scanning");
  EXPECT_TRUE(v.guard_running);
  // While the channel is scanned the screen cannot be left, nor a second scan started.
  for (int32_t key : {int32_t{'m'}, kEscape, kF4, kReturn}) h_.key(key);
  EXPECT_EQ(h_.screen(), 260);
  EXPECT_TRUE(h_.commands(100).empty());
  // Progress: counts and the first service, or "Scan Fail".
  KVO_UI_ISDBT_Set_FoundService(0, 4, 16, 1, 0x0420, 41, "Four");
  KVO_UI_ISDBT_Set_FoundServiceCount(1);
  KVO_UI_ISDBT_Set_SearchFullSegCount(1);
  KVO_UI_ISDBT_Set_SearchOneSegCount(2);
  h_.post(KVO_GUI_EVENT_PVL_SEARCHPROGRESS);
  h_.turn();
  v = kvo::ui::manual_scan_view();
  EXPECT_EQ(v.status, "Fseg(1) 1seg(2)");
  EXPECT_EQ(v.service, "Four");
  KVO_UI_ISDBT_Set_SearchFullSegCount(0);
  KVO_UI_ISDBT_Set_SearchOneSegCount(0);
  KVO_UI_ISDBT_Set_FoundServiceCount(0);
  h_.post(KVO_GUI_EVENT_PVL_SEARCHPROGRESS);
  h_.turn();
  v = kvo::ui::manual_scan_view();
  EXPECT_EQ(v.status, "Scan Fail");
  EXPECT_EQ(v.service, "");
  // Notification 117: the HOME positions are forgotten and written.
  h_.post(KVO_GUI_EVENT_PVL_SEARCHINGSINGLEDONE);
  h_.turn();
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 6);
  EXPECT_EQ(file_word(4 + 0x14), 0);
  EXPECT_EQ(file_word(4 + 0x18), 0);
  EXPECT_FALSE(kvo::ui::manual_scan_view().guard_running);
  h_.key(kEscape);
  EXPECT_EQ(h_.screen(), 258);
}

// The channel list shows whole rows only, wherever the cursor takes it, and
// nothing of the picture under the user interface shows between its column
// header and its rows.
TEST_F(ManualScan, ListShowsWholeRowsUnderItsHeader) {
  MANUAL_START();
  h_.post(KVO_GUI_EVENT_PVL_STOPPLAYDONE);
  h_.turn();
  ASSERT_TRUE(wait_active()) << "the main window never became active";
  GtkWidget* view = kvo::ui::manual_scan_tree_view();
  ASSERT_NE(view, nullptr);
  auto see_through = [&] {
    GdkPixbuf* shot = h_.screenshot();
    const std::string lines = kvo::test::list_see_through_lines(shot, view);
    if (shot) g_object_unref(shot);
    return lines;
  };
  ASSERT_TRUE(h_.run_until([&] { return kvo::test::list_rows_cut(view).empty(); }))
      << kvo::test::list_rows_cut(view);
  EXPECT_EQ(see_through(), "");
  // Up from the first row wraps to the last, at the end of the list.
  h_.key(kUp);
  h_.run_for(100);
  EXPECT_EQ(cursor_row(), 112);
  EXPECT_EQ(kvo::test::list_rows_cut(view), "") << "at the last row";
  EXPECT_EQ(see_through(), "") << "at the last row";
  // Down wraps to the first, then row by row past the first page.
  for (int32_t row = 0; row <= 12; ++row) {
    h_.key(kDown);
    h_.run_for(50);
    EXPECT_EQ(cursor_row(), row);
    EXPECT_EQ(kvo::test::list_rows_cut(view), "") << "down to row " << row;
  }
  EXPECT_EQ(see_through(), "") << "scrolled down";
}

// The lock and quality of the channel being scanned, from the service's
// signal notifications; outside a scan its zeros change nothing, so the
// scanned channel's figures stay once its scan is done.
TEST_F(ManualScan, SignalFiguresOfTheScannedChannel) {
  MANUAL_START();
  auto signal = [this](int32_t valid, int32_t level, int32_t strength) {
    int32_t words[3] = {valid, level, strength};
    kvo_ipc_ui_dispatch(125, words, 3, sizeof words);
    h_.post(KVO_GUI_EVENT_PVL_SIGNALSTATUS);
    h_.turn();
    const auto v = kvo::ui::manual_scan_view();
    return v.lock + " / " + v.quality;
  };
  h_.post(KVO_GUI_EVENT_PVL_STOPPLAYDONE);
  h_.turn();
  ASSERT_TRUE(wait_active()) << "the main window never became active";
  h_.commands(100);
  EXPECT_EQ(signal(0, 0, 0), "Lock : / Quality :") << "nothing scanned yet";
  h_.key(kReturn);  // row 0
  ASSERT_EQ(KVO_UI_ISDBT_Get_State(), 5);
  EXPECT_EQ(signal(1, 5, 100), "Lock : 1 / Quality : 100%");
  EXPECT_EQ(signal(1, 3, 62), "Lock : 1 / Quality : 62%");
  h_.post(KVO_GUI_EVENT_PVL_SEARCHINGSINGLEDONE);
  h_.turn();
  ASSERT_EQ(KVO_UI_ISDBT_Get_State(), 6);
  EXPECT_EQ(signal(0, 0, 0), "Lock : 1 / Quality : 62%") << "the scanned channel's figures stay";
  // The next channel has no signal: its scan shows it.
  h_.key(kDown);
  h_.key(kReturn);
  ASSERT_EQ(KVO_UI_ISDBT_Get_State(), 5);
  EXPECT_EQ(signal(0, 0, 0), "Lock : 0 / Quality : 0%");
}

TEST_F(ManualScan, StopGuardStandsInForTheConfirmation) {
  MANUAL_START();
  h_.commands();
  // The guard of the stop (its time-out played in): Return works after it.
  h_.post(KVO_GUI_EVENT_WAIT_TIMEOUT);
  h_.turn();
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 4);
  h_.key(kReturn);
  const auto sent = h_.commands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].code, 145);
  EXPECT_EQ(sent[1].words.at(0), 0);
  // GO_PLAYER leaves once the channel is done.
  h_.post(KVO_GUI_EVENT_PVL_SEARCHINGSINGLEDONE);
  h_.turn();
  h_.post(KVO_GUI_EVENT_GO_PLAYER);
  h_.turn();
  EXPECT_EQ(h_.screen(), 258);
}

}  // namespace
