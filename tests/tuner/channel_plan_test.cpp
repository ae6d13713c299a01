/*
 * Checks the channel plan, whose selection is one state shared by the whole program: a country
 * picks a table, a frequency range narrows it, and the per-channel calls read or change the
 * result. Expected values are written out by hand instead of being computed, so a change to a
 * table has to be repeated here. The order of calls matters throughout, since selecting a country
 * drops the range, flags and user values set before it. Some tests look into ChannelPlanGetState()
 * where the public getters would refuse an index.
 */
#include "tuner/channel_plan/channel_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Resets the shared plan before and after each test, so that none depends on a selection left by
// another and "nothing selected" can be tested at all.
class ChannelPlan : public ::testing::Test {
 protected:
  void SetUp() override { ChannelPlanReset(); }
  void TearDown() override { ChannelPlanReset(); }
};

// Turns the null label of a rejected index into visible text; building a std::string from a null
// pointer is undefined.
std::string label(uint32_t index) {
  const char* l = GetChannelLabel(index);
  return l ? l : "<none>";
}

struct PlanCase {
  int32_t country;
  uint32_t index;
  const char* label;
  int32_t frequency;
};

// Both ends of every run of each country's table, and the irregular steps.
TEST_F(ChannelPlan, EveryBandEdgeMapsToItsCentreFrequency) {
  // Frequencies are in kHz. Within a run the step is 6000: index 12 to 61 is 49 steps, 473143 +
  // 294000 = 767143. The irregular places are listed from both sides, such as "7" to "8" with 4000
  // and "C21" to "C22" with 8000.
  const PlanCase cases[] = {
      {0, 0, "1", 93143},      {0, 2, "3", 105143},    {0, 3, "4", 173143},
      {0, 6, "7", 191143},     {0, 7, "8", 195143},    {0, 11, "12", 219143},
      {0, 12, "13", 473143},   {0, 61, "62", 767143},  {0, 62, "C13", 111143},
      {0, 70, "C21", 159143},  {0, 71, "C22", 167143}, {0, 72, "C23", 225143},
      {0, 112, "C63", 465143}, {1, 0, "7", 177143},    {1, 6, "13", 213143},
      {1, 7, "14", 473143},    {1, 62, "69", 803143},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.country) + "/" + std::to_string(c.index));
    SelectCountry(c.country);
    EXPECT_EQ(label(c.index), c.label);
    EXPECT_EQ(GetChannelFrequency(c.index), c.frequency);
    EXPECT_EQ(GetChannelBandwidth(c.index), 6000);
  }
}

TEST_F(ChannelPlan, StaticTablesHaveUniformSpacingAndHeaders) {
  struct Header {
    int32_t table;
    const char* name;
    int32_t last;
    int32_t count;
  } headers[] = {{0, "japan_v", 112, 113}, {1, "Brazil_v", 62, 63}};
  for (const auto& h : headers) {
    const CountryChannelTable* t = ChannelPlanCountryTable(h.table);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, h.name);
    EXPECT_EQ(t->country_code, h.table);
    EXPECT_EQ(t->bandwidth, 6000);
    EXPECT_EQ(t->first_index, 0);
    EXPECT_EQ(t->last_index, h.last);
    EXPECT_EQ(t->entry_count, h.count);
    // Walks all slots, not just the used ones: those past the last index must be blank, with
    // frequency 0 and an empty label.
    for (int i = 0; i < KVO_CHANNEL_PLAN_MAX_ENTRIES; ++i) {
      const ChannelEntry& e = t->entries[i];
      if (i > h.last) {
        EXPECT_EQ(e.frequency, 0) << i;
        EXPECT_EQ(e.label[0], '\0') << i;
        continue;
      }
      // Each frequency is a whole number of MHz plus 143 kHz, for example 93143 = 93000 + 143.
      EXPECT_EQ((e.frequency - 143) % 1000, 0) << i;
      EXPECT_EQ(e.alt_frequency, 0);
      EXPECT_EQ(e.user_value, 0);
      EXPECT_EQ(e.alt_bandwidth, 6000);
      EXPECT_EQ(e.use_alternative, 0);
    }
  }
  EXPECT_EQ(ChannelPlanCountryTable(2), nullptr);
}

TEST_F(ChannelPlan, NothingSelectedReadsZero) {
  EXPECT_EQ(GetRangeLastChannel(), 0);
  EXPECT_EQ(GetChannelFrequency(0), 0);
  EXPECT_EQ(GetChannelBandwidth(0), 0);
  // With nothing selected the last index is 0, so index 0 passes the range check and reads an
  // empty label, while index 1 is past the end and gets null.
  EXPECT_STREQ(GetChannelLabel(0), "");
  EXPECT_EQ(GetChannelLabel(1), nullptr);
}

TEST_F(ChannelPlan, JapanWithoutRangeCoversWholeTable) {
  SelectCountry(0);
  EXPECT_EQ(GetRangeFirstChannel(), 0);
  EXPECT_EQ(GetRangeLastChannel(), 112);
  EXPECT_EQ(GetRangeCount(), 4);
  EXPECT_EQ(GetChannelFrequency(12), 473143);
  EXPECT_EQ(label(112), "C63");
  // Slots past the table's last index are rejected by the range check.
  EXPECT_EQ(GetChannelFrequency(113), 0);
  EXPECT_EQ(GetChannelLabel(113), nullptr);
  EXPECT_EQ(GetChannelFrequency(126), 0);
  // The cast makes this 0xFFFFFFFF, the same index as on the next line: a negative index is just a
  // very large one and is rejected as such.
  EXPECT_EQ(GetChannelFrequency(static_cast<uint32_t>(-1)), 0);
  EXPECT_EQ(GetChannelFrequency(0xFFFFFFFFu), 0);
}

struct RangeCase {
  int32_t country;
  int32_t range;
  int32_t first, last, count;
};

TEST_F(ChannelPlan, RangeSelectionLimitsPerChannelAccess) {
  // Both bounds are inclusive, so the count is last - first + 1: Japan's range 1 has 61 - 12 + 1 =
  // 50 entries.
  const RangeCase cases[] = {
      {0, 0, 0, 11, 12},   {0, 1, 12, 61, 50}, {0, 2, 62, 71, 10},
      {0, 3, 72, 112, 41}, {1, 0, 0, 6, 7},    {1, 1, 7, 62, 56},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.country) + "/" + std::to_string(c.range));
    // Selecting the country again widens the plan to the whole table before each range is applied.
    SelectCountry(c.country);
    SetFrequencyRange(c.range);
    EXPECT_EQ(GetRangeFirstChannel(), c.first);
    EXPECT_EQ(GetRangeLastChannel(), c.last);
    EXPECT_EQ(ChannelPlanGetState()->working.entry_count, c.count);
    EXPECT_NE(GetChannelFrequency(static_cast<uint32_t>(c.last)), 0);
    // The upper bound is the range's own, not the table's: index 12 holds a frequency in Japan's
    // table but reads 0 under range 0.
    EXPECT_EQ(GetChannelFrequency(static_cast<uint32_t>(c.last + 1)), 0);
    // Below the range's first index is still accepted.
    EXPECT_NE(GetChannelFrequency(0), 0);
    // The static table's bounds do not move.
    EXPECT_EQ(GetFirstChannelIndex(), 0);
    EXPECT_EQ(GetLastChannelIndex(), c.country == 0 ? 112 : 62);
  }
}

TEST_F(ChannelPlan, JapanVhfRangeEndsAtChannel12) {
  SelectCountry(0);
  SetFrequencyRange(0);
  EXPECT_EQ(GetChannelFrequency(11), 219143);
  EXPECT_EQ(GetChannelFrequency(12), 0);
  EXPECT_EQ(GetLastChannelIndex(), 112);
}

TEST_F(ChannelPlan, OutOfRangeRangeNumberChangesNothingButLogs) {
  SelectCountry(1);
  testing::internal::CaptureStdout();
  // Brazil has only ranges 0 and 1, so 2 is the first number out of bounds. The log still reports
  // the call and the unchanged bounds.
  SetFrequencyRange(2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(GetRangeFirstChannel(), 0);
  EXPECT_EQ(GetRangeLastChannel(), 62);
  EXPECT_EQ(out,
            "[TUNER]SetFrequencyRange(2)\n"
            "[TUNER]Setting INFO : 2 Contry(Brazil_v)Code(1)BW(6000) min(0) max(62) numbers(63)\n");
  // A negative range number is large unsigned: also ignored.
  SetFrequencyRange(1);
  SetFrequencyRange(-1);
  EXPECT_EQ(GetRangeFirstChannel(), 7);
  EXPECT_EQ(GetRangeLastChannel(), 62);
}

TEST_F(ChannelPlan, AlternativeFrequencyFlagAndUserValues) {
  SelectCountry(0);
  // Any value other than 0 switches the flag on; the 7 is stored as 1.
  SetChannelAltFrequency(5, 7);
  EXPECT_EQ(ChannelPlanGetState()->working.entries[5].use_alternative, 1);
  EXPECT_EQ(GetChannelFrequency(5), 0);  // shipped alternative frequency
  EXPECT_EQ(GetChannelBandwidth(5), 6000);
  SetChannelUserValue(5, 42);
  EXPECT_EQ(GetChannelUserValue(5), 42);
  SetChannelAltFrequency(5, 0);
  EXPECT_EQ(GetChannelFrequency(5), 185143);

  // Out of range: nothing stored.
  SetFrequencyRange(0);
  // Range 0 ends at index 11, so index 50 is refused. The entry is then read from the state
  // directly, because a getter would refuse the index as well and prove nothing.
  SetChannelUserValue(50, 9);
  SetChannelAltFrequency(50, 1);
  EXPECT_EQ(ChannelPlanGetState()->working.entries[50].user_value, 0);
  EXPECT_EQ(ChannelPlanGetState()->working.entries[50].use_alternative, 0);

  // A new selection resets values, flags and the range.
  SetChannelAltFrequency(5, 1);
  SelectCountry(0);
  EXPECT_EQ(GetChannelUserValue(5), 0);
  EXPECT_EQ(GetChannelFrequency(5), 185143);
  EXPECT_EQ(GetRangeLastChannel(), 112);
}

TEST_F(ChannelPlan, ExtraFrequenciesListNothing) {
  for (int country : {0, 1}) {
    SelectCountry(country);
    // Values that the call would not produce: the count must be overwritten with 0, and the list
    // must stay untouched.
    int32_t count = 99;
    int32_t values[4] = {-1, -1, -1, -1};
    EXPECT_EQ(GetExtraFrequencies(&count, values), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(values[0], -1);
  }
}

TEST_F(ChannelPlan, SetCountryLogsAndSetsSelector) {
  testing::internal::CaptureStdout();
  SetCountry(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "countrycode = 1 \n");
  const ChannelPlanState* s = ChannelPlanGetState();
  EXPECT_EQ(s->plan_flag, 1);
  EXPECT_EQ(s->bandwidth_selector, 6000);
  EXPECT_EQ(s->requested_country, 1);
  EXPECT_STREQ(s->working.name, "Brazil_v");
  // Both setters hand back the value they were given.
  EXPECT_EQ(SetChannelPlanFlag(5), 5);
  EXPECT_EQ(SetBandwidthSelector(7), 7);
}

TEST_F(ChannelPlan, UnknownCountryUsesBandwidthSelector) {
  // In the first two rows the country selected before is the opposite of the expected one, so the
  // result must come from the selector: 6 leads to Japan, 7 to Brazil. With 6000 the plan ends on
  // the table that was already selected.
  struct {
    int32_t selector;
    int32_t before;  // -1: nothing selected before
    const char* expected;
  } cases[] = {{6, 1, "japan_v"}, {7, 0, "Brazil_v"}, {0, -1, "japan_v"}, {6000, 1, "Brazil_v"}};
  for (const auto& c : cases) {
    ChannelPlanReset();
    if (c.before >= 0) SelectCountry(c.before);
    SetBandwidthSelector(c.selector);
    SelectCountry(5);
    EXPECT_STREQ(ChannelPlanGetState()->working.name, c.expected) << c.selector;
    // The unknown code itself is recorded, even though another country's table is in use.
    EXPECT_EQ(ChannelPlanGetState()->requested_country, 5);
  }
}

TEST_F(ChannelPlan, FrequencyLookupWalksSelectedRange) {
  SelectCountry(0);
  EXPECT_EQ(FindChannelByFrequency(473143), 12);
  EXPECT_EQ(FindChannelByFrequency(167143), 71);
  // Only an exact match counts; 143 kHz beside channel 13 finds nothing.
  EXPECT_EQ(FindChannelByFrequency(473000), -1);
  SetFrequencyRange(0);
  EXPECT_EQ(FindChannelByFrequency(473143), -1);
  EXPECT_EQ(FindChannelByFrequency(93143), 0);
  SetFrequencyRange(1);
  // The lookup starts at the range's first index, here 12, so index 0 is not found, although
  // GetChannelFrequency still accepts indexes below the range.
  EXPECT_EQ(FindChannelByFrequency(93143), -1);
}

}  // namespace
