// The simulated air's "clock first-tune" profile line: a handover search that
// re-tunes a failing channel must not find it good again.
#include <gtest/gtest.h>

#include "platform/air/air.h"

namespace air = kvo::platform::air;

TEST(AirClock, FirstTuneLineIsReadAndUnknownClocksReported) {
  std::string error;
  air::SignalProfile p = air::parse_profile("clock first-tune\n0 -45 30 0 0\n8 lost\n", &error);
  EXPECT_TRUE(p.clock_first_tune);
  ASSERT_EQ(p.steps.size(), 2u);
  EXPECT_TRUE(p.steps[1].lost);
  EXPECT_EQ(error, "");
  p = air::parse_profile("clock sometimes\n0 lost\n", &error);
  EXPECT_FALSE(p.clock_first_tune);
  EXPECT_EQ(p.steps.size(), 1u);
  EXPECT_NE(error.find("line 1: unknown clock"), std::string::npos);
}

TEST(AirClock, ARetuneKeepsTheFirstTuneTime) {
  air::SignalProfile from_first;
  from_first.clock_first_tune = true;
  const air::SignalProfile per_tune;
  air::tune(557142);
  air::tune(593142);
  air::tune(557142);
  // Read the per-tune time first: the first tune lies before the last one.
  const double since_last = air::profile_seconds(per_tune);
  const double since_first = air::profile_seconds(from_first);
  EXPECT_GT(since_first, since_last);
  air::tune(0);
}
