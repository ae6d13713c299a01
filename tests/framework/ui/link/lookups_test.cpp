// The user interface's channel-plan lookups on both plans.
#include <gtest/gtest.h>

#include <string>

#include "framework/ui/kvo_gui_freq.h"
#include "tuner/channel_plan/channel_plan.h"

namespace {

class Lookups : public ::testing::Test {
 protected:
  // The country choice outlives a single call, so it is reset before and after each test to keep
  // one test's plan out of the next.
  void SetUp() override { ChannelPlanReset(); }
  void TearDown() override { ChannelPlanReset(); }
};

TEST_F(Lookups, BandRanges) {
  struct Row {
    // The seeds go in through the same pointers that bring the range back. With flags 0 or 16 no
    // channel is selected, and the seeds 112 and 0 come back unchanged with a total of 0.
    int32_t country, flags, seed_min, seed_max;
    int32_t min, max, total;
  };
  // Each flag bit selects a run of channels and the runs add up: on country 0, flags 15 give 12 +
  // 50 + 10 + 41 = 113. The range can only widen from its seeds. Seeds 5 and 100 therefore survive
  // flags 2, whose channels are 12 to 61, while the total stays 50.
  const Row rows[] = {
      {0, 2, 112, 0, 12, 61, 50}, {0, 3, 112, 0, 0, 61, 62},   {0, 15, 112, 0, 0, 112, 113},
      {0, 0, 112, 0, 112, 0, 0},  {0, 8, 112, 0, 72, 112, 41}, {0, 4, 112, 0, 62, 71, 10},
      {0, 16, 112, 0, 112, 0, 0}, {0, 2, 5, 100, 5, 100, 50},  {0, -1, 112, 0, 0, 112, 113},
      {1, 1, 62, 0, 0, 6, 7},     {1, 2, 62, 0, 7, 62, 56},    {1, 3, 62, 0, 0, 62, 63},
      {1, 12, 62, 0, 62, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "country " << r.country << " flags " << r.flags);
    ChannelPlanReset();
    if (r.country != 0) SetCountry(r.country);
    int32_t min = r.seed_min, max = r.seed_max;
    EXPECT_EQ(kvo_isdbt_freq_get_band_range(r.flags, &min, &max), r.total);
    EXPECT_EQ(min, r.min);
    EXPECT_EQ(max, r.max);
  }
  // The seeds the channel scan uses.
  ChannelPlanReset();
  // The seeds are crossed on purpose, last index as minimum and first as maximum, so that the
  // first selected channel replaces both.
  int32_t min = GetLastChannelIndex(), max = GetFirstChannelIndex();
  EXPECT_EQ(kvo_isdbt_freq_get_band_range(2, &min, &max), 50);
  EXPECT_EQ(min, 12);
  EXPECT_EQ(max, 61);
}

TEST_F(Lookups, NamesAndFrequencies) {
  struct Row {
    int32_t country, index;
    const char* name;  // null: outside the plan
    // Zero means that the row gives no exact value; the table's entry is then still required to be
    // above zero. The two exact values are 49 channels of 6000 kHz apart: 473143 + 294000 =
    // 767143.
    int32_t khz;
  };
  const Row rows[] = {
      {0, 0, "1", 0},     {0, 12, "13", 473143}, {0, 61, "62", 767143}, {0, 62, "C13", 0},
      {0, 112, "C63", 0}, {0, 113, nullptr, 0},  {0, -1, nullptr, 0},   {0, 1 << 30, nullptr, 0},
      {1, 0, "7", 0},     {1, 62, "69", 0},      {1, 63, nullptr, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "country " << r.country << " index " << r.index);
    ChannelPlanReset();
    if (r.country != 0) SetCountry(r.country);
    const char* name = kvo_isdbt_freq_get_channel_name(r.index);
    if (r.name) {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, r.name);
      // Indexing the table directly is allowed here because the row has a name, which puts its
      // index inside the plan.
      const int32_t khz = ChannelPlanCountryTable(r.country)->entries[r.index].frequency;
      EXPECT_GT(khz, 0);
      EXPECT_EQ(kvo_isdbt_freq_get_channel_frequency(r.index), khz);
      if (r.khz) {
        EXPECT_EQ(khz, r.khz);
      }
    } else {
      EXPECT_EQ(name, nullptr);
      EXPECT_EQ(kvo_isdbt_freq_get_channel_frequency(r.index), 0);
    }
  }
}

TEST_F(Lookups, FindByNumber) {
  struct Row {
    // Index 0 stands both for a match on the first entry and for no match: on country 0, number 1
    // is found there, while 63 matches nothing and gives the same 0.
    int32_t country, number, index;
  };
  const Row rows[] = {
      {0, 13, 12},    {0, 62, 61}, {0, 63, 0}, {0, 0, 0},   {0, 1, 0}, {0, 2, 1},  {0, -13, 0},
      {0, 123456, 0}, {1, 7, 0},   {1, 14, 7}, {1, 69, 62}, {1, 6, 0}, {2, 13, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "country " << r.country << " number " << r.number);
    EXPECT_EQ(kvo_isdbt_freq_find_channel_by_number(r.country, r.number), r.index);
  }
  // Cable channel labels never equal a decimal number.
  for (int32_t n = 13; n <= 63; ++n) {
    const int32_t i = kvo_isdbt_freq_find_channel_by_number(0, n);
    if (i) {
      // Index 62 is "C13", the first cable entry. Number 13 must give index 12 and not 62, and a
      // number without a match gives 0, which the condition above passes over.
      EXPECT_LT(i, 62) << n;
    }
  }
}

}  // namespace
