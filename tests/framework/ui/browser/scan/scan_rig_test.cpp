// The channel scan on the rig: the user interface beside kvo-fakesvc --auto,
// which answers every single-channel scan with a progress and a completion;
// keys typed with xdotool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/ui/browser/kvo_gui_vidirizoz_areacode.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/framework/ui/browser/scan/scan_rig.h"
#include "tests/framework/ui/browser/setting_file.h"

namespace {

using kvo::test::RigCommand;
using kvo::test::ScanRig;

using kvo::test::file_word;

// A settings file for the user interface to start from.
void store_settings(int32_t area) {
  KVO_ISDBT_Setting_Init();
  KVO_ISDBT_Setting_SetAreaIndex(area);
  KVO_ISDBT_Setting_SetLanguage(0);
  KVO_ISDBT_Setting_SetChDBIndex(0);
  KVO_ISDBT_Setting_SetHomeFullsegIndex(4);
  KVO_ISDBT_Setting_SetHomeOnesegIndex(3);
  KVO_ISDBT_Setting_Write();
}

std::vector<int32_t> range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// The single-channel scans asked for, in order: the plan indexes, the first
// with the clear flag.
void expect_scans(const std::vector<RigCommand>& scans, const std::vector<int32_t>& want) {
  ASSERT_EQ(scans.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_GE(scans[i].words.size(), 3u);
    EXPECT_EQ(scans[i].words[0], want[i]) << "request " << i;
    EXPECT_EQ(scans[i].words[1], 0) << "request " << i;
    EXPECT_EQ(scans[i].words[2], i == 0 ? 1 : 0) << "request " << i;
  }
}

// What came after the first `skip` commands.
std::vector<RigCommand> after(const std::vector<RigCommand>& all, size_t skip) {
  return std::vector<RigCommand>(all.begin() + static_cast<long>(std::min(skip, all.size())),
                                 all.end());
}

TEST(ScanRig, AutomaticScanFromTheScanMenu) {
  store_settings(13);
  ScanRig rig;
  RIG_START(rig, (std::vector<std::string>{"--auto", "--seconds", "40"}),
            (std::vector<std::string>{"/tools/kvo-uiscreen", "--start", "268", "--prev", "265"}));
  ASSERT_TRUE(ScanRig::wait([&] { return rig.ui_says("first screen 268"); }, 10000))
      << rig.ui_log();
  const size_t before = rig.commands().size();
  rig.key("Return");  // "Automatic Scan"
  ASSERT_TRUE(ScanRig::wait([&] { return rig.ui_says("Scan Completed"); }, 15000))
      << rig.svc_log() << rig.ui_log();
  const auto got = after(rig.commands(), before);
  ASSERT_GE(got.size(), 52u) << rig.svc_log();
  EXPECT_EQ(got[0].code, 159);
  EXPECT_EQ(got[0].words.at(0), 0);
  EXPECT_EQ(got[1].code, 174);
  EXPECT_EQ(got[1].words.at(0), 23) << "Tokyo's region";
  std::vector<RigCommand> scans;
  for (auto& c : got)
    if (c.code == 145) scans.push_back(c);
  expect_scans(scans, range(12, 61));
  // The positions of the database in use are forgotten in the file.
  EXPECT_TRUE(
      ScanRig::wait([] { return file_word(4 + 0x14) == 0 && file_word(4 + 0x18) == 0; }, 2000))
      << file_word(4 + 0x14) << " " << file_word(4 + 0x18);
}

TEST(ScanRig, AreaScanOfTheChosenPrefecture) {
  store_settings(13);
  ScanRig rig;
  RIG_START(rig, (std::vector<std::string>{"--auto", "--seconds", "40"}),
            (std::vector<std::string>{"/tools/kvo-uiscreen", "--start", "276", "--prev", "268"}));
  ASSERT_TRUE(ScanRig::wait([&] { return rig.ui_says("first screen 276"); }, 10000))
      << rig.ui_log();
  const size_t before = rig.commands().size();
  for (int i = 0; i < 5; ++i) rig.key("Down");  // Tokyo to Chiba
  rig.key("Return");
  ASSERT_TRUE(ScanRig::wait([&] { return rig.ui_says("Scan Completed"); }, 15000))
      << rig.svc_log() << rig.ui_log();
  EXPECT_EQ(file_word(4 + 0x48), 17) << "Chiba stored";
  const auto got = after(rig.commands(), before);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].code, 174);
  EXPECT_EQ(got[0].words.at(0), 27) << "Chiba's region";
  std::vector<RigCommand> scans;
  for (auto& c : got)
    if (c.code == 145) scans.push_back(c);
  std::vector<int32_t> want = range(12, 25);
  for (auto part : {range(28, 44), std::vector<int32_t>{47}, range(49, 51)})
    want.insert(want.end(), part.begin(), part.end());
  expect_scans(scans, want);
}

TEST(ScanRig, CurrentAreaScansTheStoredPrefecture) {
  store_settings(13);
  ScanRig rig;
  RIG_START(rig, (std::vector<std::string>{"--auto", "--seconds", "40"}),
            (std::vector<std::string>{"/tools/kvo-uiscreen", "--start", "277", "--prev", "268"}));
  ASSERT_TRUE(ScanRig::wait([&] { return rig.ui_says("first screen 277"); }, 10000))
      << rig.ui_log();
  rig.key("Return");
  ASSERT_TRUE(ScanRig::wait([&] { return rig.ui_says("Scan Completed"); }, 15000))
      << rig.svc_log() << rig.ui_log();
  std::vector<int32_t> want;
  for (int32_t i = 0; i < GetTotalChannelInfobyAreaCode(13); ++i)
    want.push_back(GetChannelInfobyAreaCode(13, i));
  EXPECT_EQ(want.size(), 38u);
  expect_scans(rig.commands(145), want);
  // Return on the result page: the player.
  rig.key("Return");
  EXPECT_TRUE(
      ScanRig::wait([&] { return rig.ui_says("kvo_gui_vidirizoz_player_event_process"); }, 5000))
      << rig.ui_log();
}

// The country of the service's reply 170 at the player's start: F2 scans
// Brazil's UHF channels, 7 to 62.
TEST(ScanRig, BrazilianBandFromThePlayer) {
  store_settings(13);
  ScanRig rig;
  RIG_START(rig, (std::vector<std::string>{"--auto", "--country", "1", "--seconds", "40"}),
            (std::vector<std::string>{"/bin/vistrel"}));
  // The player's first start, with the country asked for (170) on the way.
  ASSERT_TRUE(ScanRig::wait([&] { return rig.commands().size() >= 12; }, 20000)) << rig.svc_log();
  ASSERT_FALSE(rig.commands(170).empty());
  rig.key("F2");
  ASSERT_TRUE(ScanRig::wait([&] { return rig.ui_says("Scan Completed"); }, 15000))
      << rig.svc_log() << rig.ui_log();
  expect_scans(rig.commands(145), range(7, 62));
}

}  // namespace
