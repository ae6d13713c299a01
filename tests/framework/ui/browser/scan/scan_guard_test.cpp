// The 20 s guard of a single-channel scan in real time, with a service that
// never finishes a channel (kvo-fakesvc --auto --silent 145).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/framework/ui/browser/scan/scan_rig.h"

namespace {

using kvo::test::ScanRig;
using Clock = std::chrono::steady_clock;

// The channel scan moves on to the next channel 20 s after the request.
TEST(ScanGuard, ChannelScanMovesOnAfterTwentySeconds) {
  KVO_ISDBT_Setting_Init();
  KVO_ISDBT_Setting_Write();
  ScanRig rig;
  RIG_START(rig, (std::vector<std::string>{"--auto", "--silent", "145", "--seconds", "40"}),
            (std::vector<std::string>{"/tools/kvo-uiscreen", "--start", "261", "--prev", "268"}));
  ASSERT_TRUE(ScanRig::wait([&] { return rig.commands(145).size() >= 2; }, 26000))
      << rig.svc_log() << rig.ui_log();
  const auto scans = rig.commands(145);
  EXPECT_EQ(scans[0].words.at(0), 12);
  EXPECT_EQ(scans[1].words.at(0), 13);
  EXPECT_EQ(scans[1].words.at(2), 0);
  const long gap = scans[1].ms - scans[0].ms;
  EXPECT_GE(gap, 19900);
  EXPECT_LE(gap, 21500);
  EXPECT_TRUE(rig.ui_says("[kvo_gui_vidirizoz_scan_guard_timer_action] channel 12"));
}

// The manual scan's channel counts as done 20 s after the request, so that
// the user can leave: 'f' on the player (HOME in use) opens it, Escape is
// refused while the channel is scanned and accepted after the guard.
TEST(ScanGuard, ManualScanCanBeLeftAfterTwentySeconds) {
  KVO_ISDBT_Setting_Init();
  KVO_ISDBT_Setting_SetChDBIndex(0);
  KVO_ISDBT_Setting_Write();
  ScanRig rig;
  RIG_START(rig, (std::vector<std::string>{"--auto", "--silent", "145", "--seconds", "45"}),
            (std::vector<std::string>{"/bin/vistrel"}));
  ASSERT_TRUE(ScanRig::wait([&] { return rig.commands().size() >= 12; }, 20000)) << rig.svc_log();
  const size_t stops = rig.commands(7).size();
  rig.key("f");
  ASSERT_TRUE(ScanRig::wait([&] { return rig.commands(7).size() > stops; }, 5000))
      << "playback stopped" << rig.svc_log();
  ASSERT_TRUE(ScanRig::wait([&] { return rig.ui_says("kvo_gui_vidirizoz_manual_scan"); }, 5000))
      << rig.ui_log();
  rig.key("Return");
  ASSERT_TRUE(ScanRig::wait([&] { return rig.commands(145).size() == 1; }, 5000))
      << rig.svc_log() << rig.ui_log();
  const auto asked = Clock::now();
  const auto scan = rig.commands(145)[0];
  EXPECT_EQ(scan.words.at(0), 0);
  EXPECT_EQ(scan.words.at(2), 1);
  rig.key("Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(rig.ui_says("[kvo_gui_vidirizoz_manual_scan_destroy_window] left"))
      << "left while scanning";
  ASSERT_TRUE(ScanRig::wait(
      [&] { return rig.ui_says("kvo_gui_vidirizoz_manual_scan_guard_timer_action"); }, 25000))
      << rig.ui_log();
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
  EXPECT_GE(waited, 19500);
  EXPECT_LE(waited, 22000);
  rig.key("Escape");
  EXPECT_TRUE(ScanRig::wait(
      [&] { return rig.ui_says("[kvo_gui_vidirizoz_manual_scan_destroy_window] left"); }, 5000))
      << rig.ui_log();
}

}  // namespace
