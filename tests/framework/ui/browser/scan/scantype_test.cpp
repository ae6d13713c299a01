// The scan-type menu: database choice, automatic scan, OK and CANCEL.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_scantype.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"
#include "tests/framework/ui/browser/setting_file.h"

namespace {

using Words = std::vector<int32_t>;
using namespace kvo::test::keys;

using kvo::test::file_word;

// The five items are 0 the scan button, 1 "Home", 2 "Auto", 3 OK and 4 CANCEL; the tests below
// check their key paths against these numbers.
int32_t focus() {
  auto items = kvo::ui::scantype_items();
  return kvo_gui_menu_get_focus_index(items.data(), 5);
}

class ScanMenu : public ::testing::Test {
 protected:
  // Returns false either with skip_ set, when there is no X display, or with a failure already
  // recorded. It cannot use GTEST_SKIP or ASSERT itself, as those return without a value;
  // SCAN_START acts on the result.
  bool start(int32_t prev = 265) {
    if (!h_.start(268, prev)) {
      if (h_.error().find("X display") != std::string::npos)
        skip_ = h_.error();
      else
        ADD_FAILURE() << h_.error();
      return false;
    }
    KVO_ISDBT_Setting_SetChDBIndex(0);
    KVO_ISDBT_Setting_Write();
    KVO_UI_ISDBT_Set_State(2);
    h_.turn();
    // Takes away the commands sent while the screen was entered, so that a test's first command
    // comes from its own keys.
    h_.commands(0);
    return true;
  }
  void enter(int32_t prev = 265) {
    kvo_gui_set_key_block(0);
    kvo_gui_screen_set_current(268, prev);
    h_.turn();
    h_.commands(0);
  }
  // Focus on "Auto" and Return on it.
  void choose_auto() {
    h_.key(kDown);   // 0 -> 1 (Home)
    h_.key(kRight);  // 1 -> 2 (Auto)
    ASSERT_EQ(focus(), 2);
    h_.key(kReturn);
    ASSERT_EQ(kvo::ui::scantype_chosen_db(), 1);
  }
  kvo::test::ScreenHarness h_;
  std::string skip_;
};

// A macro, because GTEST_SKIP and return have to leave the test body itself. The arguments go on
// to start(), so SCAN_START() enters from 265 and SCAN_START(276) from 276.
#define SCAN_START(...)                          \
  do {                                           \
    if (!start(__VA_ARGS__)) {                   \
      if (!skip_.empty()) GTEST_SKIP() << skip_; \
      return;                                    \
    }                                            \
  } while (0)

TEST_F(ScanMenu, AutoThenAutomaticScan) {
  SCAN_START();
  EXPECT_EQ(focus(), 0);
  choose_auto();
  // Up from "Auto" goes to "Home", Up from "Home" to the scan button.
  h_.key(0xff52);
  h_.key(0xff52);
  ASSERT_EQ(focus(), 0);
  h_.key(kReturn);
  EXPECT_EQ(h_.screen(), 261);
  EXPECT_EQ(file_word(4 + 0x30), 1);
  const auto got = h_.commands();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].code, 159);
  EXPECT_EQ(got[0].words.at(0), 1);
}

TEST_F(ScanMenu, CancelGivesTheEntryDatabaseBack) {
  SCAN_START();
  const std::string before = kvo::test::read_file(KVO_SETTING_FILE_PATH);
  choose_auto();
  h_.key(kDown);  // 2 -> 4 (CANCEL)
  ASSERT_EQ(focus(), 4);
  // Return on CANCEL only posts an Escape, so the first turn handles the Return and the second one
  // leaves the screen.
  h_.post(kReturn);
  h_.turn();
  h_.turn();  // the posted Escape
  EXPECT_EQ(h_.screen(), 265);
  const auto got = h_.commands();
  ASSERT_FALSE(got.empty());
  // The last command counts here, not the first: whatever choosing "Auto" sent, the service must
  // end up on database 0 again.
  EXPECT_EQ(got.back().code, 159);
  EXPECT_EQ(got.back().words.at(0), 0);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelDBIndex(), 0);
  EXPECT_EQ(kvo::test::read_file(KVO_SETTING_FILE_PATH), before);
}

TEST_F(ScanMenu, OkWithAnEmptyAutoDatabaseStopsAndKeepsTheChoice) {
  SCAN_START();
  // A position other than 0, so that the 0 checked at the end shows OK resetting it.
  KVO_ISDBT_Setting_SetAutoFullsegIndex(7);
  choose_auto();
  h_.key(kDown);   // 2 -> 4
  h_.key(0xff51);  // 4 -> 3 (OK)
  ASSERT_EQ(focus(), 3);
  h_.key(kReturn);
  EXPECT_EQ(h_.screen(), 265);
  const auto got = h_.commands();
  Words codes = kvo::test::codes(got);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 159);
  // With no service in AUTO there is nothing to tune, so OK sends the stop, command 7, and the
  // state goes from the 2 set in start() to 3.
  EXPECT_NE(std::find(codes.begin(), codes.end(), 7), codes.end()) << "play stopped";
  for (const auto& c : got) {
    if (c.code == 159) {
      EXPECT_EQ(c.words.at(0), 1) << "no way back to the entry database after OK";
    }
  }
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 3);
  EXPECT_EQ(file_word(4 + 0x30), 1);
  EXPECT_EQ(KVO_ISDBT_Setting_GetAutoFullsegIndex(), 0);
}

TEST_F(ScanMenu, FocusFromTheAreaCodeScreenAndBackKeysTouchOnlyTheirRadios) {
  SCAN_START(276);
  // Entered from 276 the focus begins on "Home", whereas entry from 265 puts it on the scan
  // button.
  EXPECT_EQ(focus(), 1);
  // A radio index another screen left behind is not touched here.
  kvo_gui_radio_index = 7;
  // This key leads to 265 even though the menu was entered from 276.
  h_.key('m');
  EXPECT_EQ(h_.screen(), 265);
}

}  // namespace
