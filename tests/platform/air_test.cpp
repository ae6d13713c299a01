#include "platform/air/air.h"

#include <gtest/gtest.h>

#include "tests/support/platform_root.h"

namespace {

namespace air = kvo::platform::air;

TEST(Air, BroadcastFilesAreFoundByFrequency) {
  EXPECT_FALSE(air::has_broadcast(473143));
  kvo::test::write_file("/sim/air/473143.ts", std::string(188 * 4, '\x47'));
  EXPECT_TRUE(air::has_broadcast(473143));
  EXPECT_EQ(air::broadcast_path(473143), kvo::test::root() + "/sim/air/473143.ts");
  kvo::test::write_file("/sim/air/479143.ts", "short");
  EXPECT_FALSE(air::has_broadcast(479143)) << "less than one packet is no broadcast";
}

TEST(Air, ProfileStepsHoldUntilTheNext) {
  std::string error;
  air::SignalProfile p = air::parse_profile(
      "# a fading signal\n"
      "0   -50 28.0 0 0\n"
      "20  lost\n"
      "10  -80  9.5 2e-3 0.01   # weak\n"
      "bogus line\n"
      "30\n",
      &error);
  ASSERT_EQ(p.steps.size(), 3u);
  EXPECT_DOUBLE_EQ(p.at(5).strength_dbm, -50);
  EXPECT_DOUBLE_EQ(p.at(10).cn_db, 9.5);
  EXPECT_DOUBLE_EQ(p.at(15).ber, 2e-3);
  EXPECT_TRUE(p.at(25).lost);
  EXPECT_TRUE(p.at(1e6).lost);
  EXPECT_NE(error.find("line 5"), std::string::npos);
  EXPECT_NE(error.find("line 6"), std::string::npos);
}

TEST(Air, NoProfileMeansSteadyGoodSignal) {
  air::SignalProfile p = air::load_profile(473143);
  EXPECT_TRUE(p.steps.empty());
  EXPECT_FALSE(p.at(100).lost);
  EXPECT_GT(p.at(0).cn_db, 20);
}

TEST(Air, TuneBumpsTheGeneration) {
  uint64_t g = air::tune_generation();
  air::tune(521143);
  EXPECT_EQ(air::tuned_frequency(), 521143);
  EXPECT_EQ(air::tune_generation(), g + 1);
  EXPECT_LT(air::seconds_since_tune(), 5.0);
  air::tune(0);
  EXPECT_EQ(air::tuned_frequency(), 0);
}

}  // namespace
