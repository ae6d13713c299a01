// The channel scan screen in the screen harness: the walks over band ranges
// and prefectures with the completions played in by the test, the found list,
// the bars, the stop keys and the result page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_areacode.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_scan.h"
#include "framework/ui/browser/scan_progress.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_freq.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"
#include "tuner/channel_plan/channel_plan.h"
#include "tests/framework/ui/browser/setting_file.h"

namespace {

using kvo::test::SentCommand;
using namespace kvo::test::keys;

using kvo::test::file_word;

std::vector<SentCommand> only(const std::vector<SentCommand>& all, int32_t code) {
  std::vector<SentCommand> out;
  for (const auto& c : all)
    if (c.code == code) out.push_back(c);
  return out;
}

class ChannelScan : public ::testing::Test {
 protected:
  void TearDown() override { SetCountry(0); }
  bool start() {
    if (!h_.start(255, 255)) {
      if (h_.error().find("X display") != std::string::npos)
        skip_ = h_.error();
      else
        ADD_FAILURE() << h_.error();
      return false;
    }
    KVO_ISDBT_Setting_SetLanguage(0);
    KVO_ISDBT_Setting_SetChDBIndex(0);
    KVO_ISDBT_Setting_SetHomeFullsegIndex(4);
    KVO_ISDBT_Setting_SetHomeOnesegIndex(3);
    KVO_ISDBT_Setting_Write();
    return true;
  }
  // Opens 261 as entered from `prev` and lets it build and send its first requests.
  void enter(int32_t prev) {
    kvo_gui_set_key_block(0);
    kvo_gui_screen_set_current(261, prev);
    h_.turn();
  }
  // Plays the service's completion of the current channel.
  void complete() {
    h_.post(KVO_GUI_EVENT_PVL_SEARCHINGSINGLEDONE);
    h_.turn();
  }
  // Completions until the result page (at most `limit`).
  void complete_all(int limit = 200) {
    for (int i = 0; i < limit && kvo::ui::scan_view().phase == 1 && h_.screen() == 261; ++i) {
      complete();
      while (kvo_gui_event_queue_count(kvo_gui_event_queue_get()) > 0) h_.turn();
    }
  }
  // Leaves the result page for the player without running the player.
  void leave() {
    h_.post(kReturn);
    h_.turn();
  }
  kvo::test::ScreenHarness h_;
  std::string skip_;
};

#define SCAN_START()                             \
  do {                                           \
    if (!start()) {                              \
      if (!skip_.empty()) GTEST_SKIP() << skip_; \
      return;                                    \
    }                                            \
  } while (0)

// Every walk: where it comes from, what it asks for, in which order.
TEST_F(ChannelScan, WalksRequestEveryChannelOnceWithTheClearFlagFirst) {
  SCAN_START();
  struct Case {
    const char* what;
    int32_t country, prev, scan_type, area;
    int32_t region;
    std::vector<int32_t> indexes;
  };
  auto range = [](int32_t from, int32_t to) {
    std::vector<int32_t> v;
    for (int32_t i = from; i <= to; ++i) v.push_back(i);
    return v;
  };
  auto join = [](std::vector<std::vector<int32_t>> parts) {
    std::vector<int32_t> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  const std::vector<Case> cases = {
      {"UHF from the scan menu", 0, 268, 0, 13, 23, range(12, 61)},
      {"VHF and UHF", 0, 268, 1, 13, 23, range(0, 61)},
      {"every band", 0, 268, 2, 13, 23, range(0, 112)},
      {"UHF from the player", 0, 258, 0, 13, 23, range(12, 61)},
      {"Brazil's UHF", 1, 258, 0, 13, 23, range(7, 62)},
      {"Chiba from the area-code setting", 0, 276, 0, 17, 27,
       join({range(12, 25), range(28, 44), {47}, range(49, 51)})},
      {"Tokyo from the current area code", 0, 277, 2, 13, 23, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetCountry(c.country);
    KVO_ISDBT_Setting_SetScanType(c.scan_type);
    KVO_ISDBT_Setting_SetAreaIndex(c.area);
    h_.commands(0);
    enter(c.prev);
    complete_all();
    const auto got = h_.commands();
    const auto regions = only(got, 174);
    ASSERT_FALSE(regions.empty());
    EXPECT_EQ(regions.front().words.at(0), c.region);
    const auto scans = only(got, 145);
    std::vector<int32_t> want = c.indexes;
    if (want.empty()) {  // Tokyo: its 38 channels
      for (int32_t i = 0; i < GetTotalChannelInfobyAreaCode(13); ++i)
        want.push_back(GetChannelInfobyAreaCode(13, i));
      EXPECT_EQ(want.size(), 38u);
    }
    ASSERT_EQ(scans.size(), want.size());
    for (size_t i = 0; i < scans.size(); ++i) {
      EXPECT_EQ(scans[i].words.at(0), want[i]) << "request " << i;
      EXPECT_EQ(scans[i].words.at(1), 0) << "request " << i;
      EXPECT_EQ(scans[i].words.at(2), i == 0 ? 1 : 0) << "request " << i;
    }
    const auto v = kvo::ui::scan_view();
    EXPECT_EQ(v.title, "Scan Completed");
    EXPECT_EQ(v.percent, "100%");
    EXPECT_TRUE(v.ok_shown);
    EXPECT_FALSE(v.cancel_shown);
    EXPECT_FALSE(v.guard_running);
    EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 6);
    EXPECT_EQ(h_.screen(), 261) << "the result page stays";
    leave();
    EXPECT_EQ(h_.screen(), 258);
  }
}

TEST_F(ChannelScan, CompletionForgetsThePositionsOfTheDatabaseInUse) {
  SCAN_START();
  for (int32_t db : {0, 1}) {
    SCOPED_TRACE(db);
    KVO_ISDBT_Setting_SetChDBIndex(db);
    KVO_ISDBT_Setting_SetHomeFullsegIndex(4);
    KVO_ISDBT_Setting_SetHomeOnesegIndex(3);
    KVO_ISDBT_Setting_SetAutoFullsegIndex(6);
    KVO_ISDBT_Setting_SetAutoOnesegIndex(5);
    KVO_ISDBT_Setting_SetScanType(0);
    KVO_ISDBT_Setting_Write();
    KVO_UI_ISDBT_Set_ThreeDigitNo(11);
    enter(268);
    complete_all();
    EXPECT_EQ(file_word(4 + 0x14), db == 0 ? 0 : 4);
    EXPECT_EQ(file_word(4 + 0x18), db == 0 ? 0 : 3);
    EXPECT_EQ(file_word(4 + 0x1C), db == 1 ? 0 : 6);
    EXPECT_EQ(file_word(4 + 0x20), db == 1 ? 0 : 5);
    EXPECT_EQ(KVO_UI_ISDBT_Get_ThreeDigitNo(), -1);
    leave();
  }
}

TEST_F(ChannelScan, FoundListCountsAndBars) {
  SCAN_START();
  KVO_ISDBT_Setting_SetScanType(0);
  enter(268);
  ASSERT_EQ(kvo::ui::scan_view().channel_count, 50);
  EXPECT_EQ(kvo::ui::scan_view().channel, "13");
  EXPECT_EQ(kvo::ui::scan_view().frequency,
            kvo::ui::scan_frequency_text(kvo_isdbt_freq_get_channel_frequency(12)));
  KVO_UI_ISDBT_Set_FoundService(0, 3, 13, 1, 0x0418, 31, "Full");
  KVO_UI_ISDBT_Set_FoundService(1, 3, 13, 192, 0x0598, 631, "One");
  KVO_UI_ISDBT_Set_FoundService(2, 3, 13, 5, 0x0420, 35, "Data");
  KVO_UI_ISDBT_Set_FoundService(3, 3, 13, 1, 0x0428, 32, "");
  KVO_UI_ISDBT_Set_FoundServiceCount(4);
  KVO_UI_ISDBT_Set_SearchFullSegCount(2);
  KVO_UI_ISDBT_Set_SearchOneSegCount(1);
  h_.post(KVO_GUI_EVENT_PVL_SEARCHPROGRESS);
  h_.turn();
  const auto rows = kvo::ui::scan_found_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].marker, "[F]");
  EXPECT_EQ(rows[0].number, "031");
  EXPECT_EQ(rows[0].name, "Full");
  EXPECT_EQ(rows[0].service_no, kvo::ui::scan_service_number(0x0418));
  EXPECT_EQ(rows[1].marker, "[1]");
  EXPECT_EQ(rows[1].number, "631");
  EXPECT_EQ(rows[1].type, 192);
  auto v = kvo::ui::scan_view();
  EXPECT_EQ(v.fullseg, "002");
  EXPECT_EQ(v.oneseg, "001");
  EXPECT_EQ(v.percent, "  0%");
  // Halfway: the first 78 columns of the bar come from the full picture.
  for (int i = 0; i < 25; ++i) complete();
  v = kvo::ui::scan_view();
  EXPECT_EQ(v.percent, " 50%");
  EXPECT_EQ(v.channel, "38");
  kvo::ui::ScanBarPixels full, empty;
  ASSERT_TRUE(kvo::ui::scan_bar_load("/kvo_gtk/share/img/isdbt_signal_progressbar_02.png", full));
  ASSERT_TRUE(kvo::ui::scan_bar_load("/kvo_gtk/share/img/isdbt_signal_progressbar_01.png", empty));
  const auto bar = kvo::ui::scan_progress_pixels();
  ASSERT_EQ(bar.size(), kvo::ui::kScanBarBytes);
  for (int y : {1, 9}) {
    for (int x = 1; x < 156; ++x) {
      const size_t at =
          static_cast<size_t>(y) * kvo::ui::kScanBarStride + static_cast<size_t>(x) * 4;
      const auto& want = x < 78 ? full : empty;
      ASSERT_EQ(std::memcmp(bar.data() + at, want.bytes + at, 4), 0)
          << "column " << x << " row " << y;
    }
  }
  // The signal with its percent.
  KVO_UI_ISDBT_Set_SearchProgress(10);
  KVO_UI_ISDBT_GetStateBlock()->signal_strength = 7;
  h_.post(KVO_GUI_EVENT_PVL_SIGNALSTATUS);
  h_.turn();
  EXPECT_EQ(kvo::ui::scan_view().signal_percent, "  7%");
  KVO_UI_ISDBT_GetStateBlock()->signal_strength = 0;
}

// The screens freed while the scan window stands with its bars (a program or a
// case ending mid-scan): the window goes first, so no later redraw of the main
// window reads the bars' freed work buffers (the address sanitizer's build sees
// such a read).
TEST_F(ChannelScan, FreeingTheScreensTakesTheStandingWindowDownFirst) {
  SCAN_START();
  KVO_ISDBT_Setting_SetScanType(0);
  enter(268);
  for (int i = 0; i < 5; ++i) complete();
  KVO_UI_ISDBT_GetStateBlock()->signal_strength = 40;
  h_.post(KVO_GUI_EVENT_PVL_SIGNALSTATUS);
  h_.turn();
  KVO_UI_ISDBT_GetStateBlock()->signal_strength = 0;
  ASSERT_EQ(kvo::ui::scan_view().window_built, 1);
  ASSERT_FALSE(kvo::ui::scan_progress_pixels().empty());
  ASSERT_NE(kvo_gui_get_screen_fixed(), nullptr);

  kvo_gui_screen_free_all();
  EXPECT_EQ(kvo_gui_get_screen_fixed(), nullptr);
  gdk_threads_enter();
  GtkWidget* main = kvo_gui_get_main_window();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(main)), nullptr);
  if (main->window) {
    gdk_window_invalidate_rect(main->window, nullptr, TRUE);
    gdk_window_process_updates(main->window, TRUE);
  }
  gdk_threads_leave();
  // The harness's own end frees them again: nothing is left to free twice.
  kvo_gui_screen_init_all();
}

TEST_F(ChannelScan, StopKeys) {
  SCAN_START();
  KVO_ISDBT_Setting_SetScanType(0);
  KVO_ISDBT_Setting_SetAreaIndex(13);
  // A back key stops; the next completion ends the scan and leaves to where
  // the scan was entered from.
  struct Case {
    int32_t prev, key, back;
  };
  for (const Case& c : {Case{268, kEscape, 268}, Case{277, 'm', 268}, Case{276, kF4, 276},
                        Case{258, kEscape, 258}}) {
    SCOPED_TRACE(c.prev);
    enter(c.prev);
    complete();
    h_.commands(0);
    h_.post(c.key);
    h_.turn();
    const auto sent = h_.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 144);
    EXPECT_EQ(kvo::ui::scan_view().title, "Scan Stopping");
    EXPECT_EQ(kvo_gui_get_key_block(), 1);
    testing::internal::CaptureStdout();
    complete();
    h_.turn();  // the scan end
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Scan Stop Done"), std::string::npos) << log;
    EXPECT_EQ(h_.screen(), c.back);
    EXPECT_TRUE(only(h_.commands(100), 145).empty()) << "no channel after the stop";
    EXPECT_EQ(kvo_gui_get_key_block(), 0);
  }
  // Return stops and stays on the result page; Return there goes to the player.
  enter(268);
  h_.commands(0);
  h_.post(kReturn);
  h_.turn();
  EXPECT_EQ(only(h_.commands(), 144).size(), 1u);
  complete();
  h_.turn();
  auto v = kvo::ui::scan_view();
  EXPECT_EQ(v.title, "Scan Stop Done");
  EXPECT_TRUE(v.ok_shown);
  EXPECT_EQ(h_.screen(), 261);
  // A late completion on the result page changes nothing.
  complete();
  EXPECT_EQ(h_.screen(), 261);
  EXPECT_TRUE(only(h_.commands(100), 145).empty());
  leave();
  EXPECT_EQ(h_.screen(), 258);
}

}  // namespace
