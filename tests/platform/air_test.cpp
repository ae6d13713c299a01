/*
 * Exercises broadcast lookup by frequency, the parsing of signal profiles and the state kept by
 * tuning. The profile cases feed text to parse_profile and then query the result at chosen times,
 * so a rejected line shows up both in the count of steps or windows and in the error text. Tuning
 * state outlives a call, so the last case compares against a generation it reads first and ends on
 * frequency 0.
 */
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
  // The comment line counts in the numbering, so the bogus line is 5 and the bare 30 is 6. Steps
  // apply in time order: 15 falls under the step at 10, and 25 under the lost step at 20, though
  // 20 was written first.
  ASSERT_EQ(p.steps.size(), 3u);
  EXPECT_DOUBLE_EQ(p.at(5).strength_dbm, -50);
  EXPECT_DOUBLE_EQ(p.at(10).cn_db, 9.5);
  EXPECT_DOUBLE_EQ(p.at(15).ber, 2e-3);
  EXPECT_TRUE(p.at(25).lost);
  EXPECT_TRUE(p.at(1e6).lost);
  EXPECT_NE(error.find("line 5"), std::string::npos);
  EXPECT_NE(error.find("line 6"), std::string::npos);
}

TEST(Air, StrengthThatRepeatsTheTimeIsReadFromItsOwnField) {
  air::SignalProfile p = air::parse_profile("5 5 20 0.5 0.25\n-60 -60 12 0 0\n");
  ASSERT_EQ(p.steps.size(), 2u);
  EXPECT_DOUBLE_EQ(p.at(-60).strength_dbm, -60);
  EXPECT_DOUBLE_EQ(p.at(5).strength_dbm, 5);
  EXPECT_DOUBLE_EQ(p.at(5).cn_db, 20);
  EXPECT_DOUBLE_EQ(p.at(5).ber, 0.5);
  EXPECT_DOUBLE_EQ(p.at(5).per, 0.25);
}

// A long profile written backwards: one sort, and every lookup finds its step.
TEST(Air, LongProfileInAnyOrderIsSortedOnce) {
  std::string text;
  const int n = 200000;
  for (int i = n - 1; i >= 0; --i) {
    text +=
        std::to_string(i) + (i % 7 == 0 ? " lost\n" : " -" + std::to_string(i % 90) + " 20 0 0\n");
  }
  air::SignalProfile p = air::parse_profile(text);
  ASSERT_EQ(p.steps.size(), static_cast<size_t>(n));
  // The added 0.5 lands between two steps, so the earlier one must hold. For 12345 the remainder
  // by 7 is 4, hence not lost, and the strength is -(12345 % 90) = -15.
  for (int i : {0, 1, 6, 7, 12345, n / 2, n - 1}) {
    air::SignalStep s = p.at(i + 0.5);
    EXPECT_EQ(s.lost, i % 7 == 0) << i;
    if (!s.lost) {
      EXPECT_DOUBLE_EQ(s.strength_dbm, -(i % 90)) << i;
    }
  }
  // Step 0 is itself lost, so this shows that a time before the first step does not borrow from
  // it.
  EXPECT_FALSE(p.at(-1).lost);
}

TEST(Air, EmergencyWindowsKeepToTheBroadcastsLoop) {
  std::string error;
  air::SignalProfile p = air::parse_profile(
      "0 -50 28 0 0\n"
      "emergency 6 12 loop 20\n"
      "emergency 34 35\n"
      "emergency 5\n"
      "emergency 9 4\n"
      "emergency 1 2 loop 0\n"
      "emergency 1 2 every 3\n",
      &error);
  ASSERT_EQ(p.steps.size(), 1u);
  // A window includes its start and excludes its end: 6 is on, 12 is off. With loop 20, 26.5 and
  // 46.5 both fold to 6.5 and are on. The window from 34 to 35 has no loop, so 34.5 is on but 54.5
  // is off.
  ASSERT_EQ(p.emergency.size(), 2u);
  const struct {
    double at;
    bool on;
  } cases[] = {{0, false},   {5.99, false}, {6, true},     {11.9, true},  {12, false}, {25, false},
               {26.5, true}, {34.5, true},  {35.5, false}, {54.5, false}, {46.5, true}};
  for (const auto& c : cases) EXPECT_EQ(p.emergency_at(c.at), c.on) << c.at;
  for (int line : {4, 5, 6, 7})
    EXPECT_NE(error.find("line " + std::to_string(line)), std::string::npos) << line;
  EXPECT_FALSE(air::parse_profile("0 -50 28 0 0\n").emergency_at(3));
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
