// The scan menu's OK over a filled AUTO database: the player tunes a row of
// the AUTO list and the chosen database stays in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_scantype.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/si/db/channel_db_fixture.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"
#include "tests/framework/ui/browser/setting_file.h"

namespace {

constexpr int32_t kDown = 0xff54, kRight = 0xff53, kLeft = 0xff51, kReturn = 0xff0d;

using kvo::test::file_word;

// Five full-seg services in the AUTO database, none in HOME.
void auto_services() {
  dbtest::install_hooks();
  ISDBT_TSPARSE_SetTextCountry(0);
  ASSERT_EQ(OpenDB_Table(), 0);
  // Index 1 is the AUTO database; it is selected before the services are added so that they do not
  // land in HOME.
  SetDB_ChannelDBIndex(1);
  SetDB_Basic_Handle();
  for (int i = 0; i < 5; ++i) {
    // The loop gives channels 20 to 24, service ids 0x0400 to 0x1400 in steps of 0x0400, and
    // remote keys 1 to 5, so the channel in a tune command tells which row was picked.
    ISDBT_SI_STATE s = dbtest::si(20 + i, 0x0400 + 0x400 * i, 1, "Auto");
    s.remote_control_key_id = static_cast<uint8_t>(i + 1);
    dbtest::add_service(s);
    dbtest::flush(20 + i);
  }
  CloseDB_Table();
  ISDBT_DB_SetHooks(nullptr);
}

TEST(ScanMenuDatabase, OkTunesTheAutoListAndKeepsIt) {
  auto_services();
  kvo::test::ScreenHarness h;
  if (!h.start(268, 265)) {
    if (h.error().find("X display") != std::string::npos) GTEST_SKIP() << h.error();
    FAIL() << h.error();
  }
  KVO_ISDBT_Setting_SetChDBIndex(0);
  KVO_ISDBT_Setting_SetAutoFullsegIndex(7);  // beyond the five services
  KVO_ISDBT_Setting_Write();
  // The stored setting and the running state both begin at HOME, so the 1 expected at the end can
  // only come from the keys below.
  KVO_UI_ISDBT_Set_ChannelDBIndex(0);
  KVO_UI_ISDBT_Set_CurrentListType(0);
  KVO_UI_ISDBT_Set_State(2);
  h.turn();
  h.commands(0);
  // "Auto", then OK.
  h.key(kDown);
  h.key(kRight);
  h.key(kReturn);
  // Down leads from "Auto" (2) to CANCEL (4) and Left from there to OK (3).
  h.key(kDown);
  h.key(kLeft);
  ASSERT_EQ(kvo_gui_menu_get_focus_index(kvo::ui::scantype_items().data(), 5), 3);
  h.key(kReturn);
  EXPECT_EQ(h.screen(), 265);
  const auto got = h.commands();
  const auto codes = kvo::test::codes(got);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 159);
  // got.size() stands for "no tune seen"; the loop replaces it once, with the position of the
  // first command 50.
  size_t tune = got.size();
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].code == 159) {
      EXPECT_EQ(got[i].words.at(0), 1) << "no way back to HOME after OK";
    }
    if (got[i].code == 50 && tune == got.size()) tune = i;
  }
  ASSERT_LT(tune, got.size()) << "a row of the AUTO list tuned";
  EXPECT_EQ(got[tune].words.at(0), 20)
      << "index 7 is beyond the list: row 0 (remote 1, channel 20)";
  EXPECT_EQ(std::find(codes.begin(), codes.end(), 7), codes.end())
      << "no stop with services to play";
  EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelDBIndex(), 1);
  // Reading the file shows that OK wrote the choice out and did not just change it in memory.
  EXPECT_EQ(file_word(4 + 0x30), 1);
  EXPECT_EQ(file_word(4 + 0x1C), 0) << "the AUTO full-seg position stored as 0";
}

}  // namespace
