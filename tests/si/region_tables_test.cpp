// Region names, area presets, the preset list and the Brazilian tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "si/brazil_tables.h"
#include "si/region_tables.h"

namespace {

// The language and the option are global state, so they are set to 1 and 0 both before and after
// each test. The preset list is not cleared here; tests that read it fill it by region first.
class SiPresets : public ::testing::Test {
 protected:
  void SetUp() override {
    ISDBT_Set_RegionNameLanguage(1);
    ISDBT_Set_PresetOption(0);
  }
  void TearDown() override {
    ISDBT_Set_RegionNameLanguage(1);
    ISDBT_Set_PresetOption(0);
  }
};

TEST(SiRegionNames, LookUpTable) {
  struct Case {
    int language;
    int id;
    // An empty string differs from null: it stands for an id that has a row but no text in that
    // language.
    const char* want;  // null: none
  };
  const Case cases[] = {
      {0, 21, "Tokyo"},         {0, 5, "Hokkaido area"},
      {0, 182, "NHK G, Tokyo"}, {0, 184, ""},  // broadcaster without an English name
      {0, 0, nullptr},          {0, 435, nullptr},
      {0, -1, nullptr},         {1, 21, "\x45\x6C\x35\x7E"},  // 東京 in JIS X 0208 pairs
      {1, 100, nullptr},                                      // ids 61..181 carry no names
      {1, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.language) + "/" + std::to_string(c.id));
    // The language stays set after the loop. The last row uses 1, and the checks that follow
    // depend on that.
    ASSERT_EQ(ISDBT_Set_RegionNameLanguage(c.language), 1);
    const char* got = ISDBT_Get_RegionName(c.id);
    if (!c.want) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.want);
    }
  }
  // A refused language returns 0 and leaves the current one in force.
  EXPECT_EQ(ISDBT_Set_RegionNameLanguage(2), 0);
  EXPECT_EQ(ISDBT_Get_RegionNameLanguage(), 1);
  // A hiragana name switches to the hiragana set once.
  const char* sakura = ISDBT_Get_RegionName(278);
  ASSERT_NE(sakura, nullptr);
  EXPECT_EQ(std::string(sakura).substr(0, 3), "\x1B\x7D\xB5");
  // Every id 1..60 and 182..434 has a Japanese name; the table is in id order.
  for (int id = 0; id < kRegionNameCount; ++id) {
    // Fatal, since looking up a name by index is right only if row and id agree.
    ASSERT_EQ(g_RegionNameTable[id].id, id);
    bool named = (id >= 1 && id <= 60) || id >= 182;
    EXPECT_EQ(g_RegionNameTable[id].japanese != nullptr, named) << id;
  }
}

TEST(SiRegionNames, GroupTransportStreamIds) {
  for (int g = 0; g < kBroadcasterGroupCount; ++g) {
    const auto& grp = g_BroadcasterGroupTable[g];
    EXPECT_EQ(grp.group_key, g);
    for (int e = 0; e < grp.count; ++e) {
      const auto& st = grp.entries[e];
      // Each group has a block of 16 ids, counted down from 0x7FF0. Group 1 starts at 0x7FE0;
      // group 23 starts at 0x7FF0 - 0x170 = 0x7E80, so its entry 7 is 0x7E87.
      uint16_t want = static_cast<uint16_t>(0x7FF0 - 16 * g + st.entry_id);
      // Two stations of group 55 are the exception: they count from 0x7880 instead of the group's
      // usual 0x7C80.
      if (g == 55 && (st.remote_key == 9 || st.remote_key == 10))
        want = static_cast<uint16_t>(0x7880 + st.entry_id);
      EXPECT_EQ(st.transport_stream_id, want) << g << "/" << e;
    }
  }
  // These groups have no stations and share name id 1.
  for (int g : {0, 7, 8, 9, 63}) {
    EXPECT_EQ(g_BroadcasterGroupTable[g].count, 0);
    EXPECT_EQ(g_BroadcasterGroupTable[g].name_id, 1);
  }
}

TEST_F(SiPresets, AreaPresetGetters) {
  // The area getters take an index that is the region code minus 10, so code 23 is index 13. Its
  // eight channels are 0 to 7; channel 8 and the area indexes 53 and -1 give -1.
  EXPECT_EQ(ISDBT_Get_PresetAreaChannelCount(23 - 10), 8);
  EXPECT_EQ(ISDBT_Get_PresetAreaChannelNumber(7, 23 - 10), 7);
  EXPECT_EQ(ISDBT_Get_PresetAreaChannelNumber(8, 23 - 10), -1);
  EXPECT_EQ(ISDBT_Get_PresetAreaChannelCount(53), -1);
  EXPECT_EQ(ISDBT_Get_PresetAreaChannelNumber(0, 53), -1);
  EXPECT_EQ(ISDBT_Get_PresetAreaChannelNumber(0, -1), -1);
  // Name ids start at 8 for area 0. Area 13 therefore has name id 21, which is Tokyo in the region
  // names.
  for (int a = 0; a < kAreaPresetCount; ++a) EXPECT_EQ(g_AreaPresetTable[a].name_id, a + 8) << a;
}

TEST_F(SiPresets, FillForTokyoAndSapporo) {
  ASSERT_EQ(ISDBT_Set_CurPresetChannelListByRegion(23), 1);
  EXPECT_EQ(ISDBT_Get_PresetCount(), 8);
  const uint8_t keys[] = {1, 2, 4, 5, 6, 7, 8, 9};
  const uint8_t channels[] = {14, 13, 12, 11, 9, 10, 8, 7};
  for (int s = 0; s < 8; ++s) {
    EXPECT_EQ(ISDBT_Get_PresetRemoconKey(0, s), keys[s]) << s;
    EXPECT_EQ(ISDBT_Get_PresetChannelIndex(0, s), channels[s]) << s;
    // The first seven slots come from the wide-area group 1 and the last from Tokyo's own group
    // 23. The two bank region keys checked below are these same groups, in that order.
    EXPECT_EQ(ISDBT_Get_PresetGroupKey(0, s), s < 7 ? 1 : 23) << s;
  }
  EXPECT_EQ(ISDBT_Get_PresetTStreamID(0, 0), 0x7FE0);
  EXPECT_EQ(ISDBT_Get_PresetTStreamID(0, 7), 0x7FF0 - 16 * 23 + 7);
  EXPECT_EQ(ISDBT_Get_PresetBankRegionKey(0, 0), 1);
  EXPECT_EQ(ISDBT_Get_PresetBankRegionKey(0, 1), 23);
  // Japanese names from the region table, the English one is empty for most.
  EXPECT_STREQ(ISDBT_Get_PresetName(0, 7), ISDBT_Get_RegionName(296));
  ISDBT_Set_RegionNameLanguage(0);
  // Filled again after the language switch, so that the names are taken in English.
  ISDBT_Set_CurPresetChannelListByRegion(23);
  EXPECT_STREQ(ISDBT_Get_PresetName(0, 0), "NHK G, Tokyo");
  const char* n = ISDBT_Get_PresetName(0, 2);
  ASSERT_NE(n, nullptr);
  // Compares all 31 bytes, so leftovers from the earlier Japanese name behind a leading zero would
  // be found too.
  EXPECT_EQ(std::memcmp(n, std::string(31, '\0').data(), 31), 0) << "all-zero name";

  ASSERT_EQ(ISDBT_Set_CurPresetChannelListByRegion(10), 1);
  EXPECT_EQ(ISDBT_Get_PresetCount(), 7);
  // Sapporo has no wide-area group, so the first key holds the marker for none and its own key
  // still comes second.
  EXPECT_EQ(ISDBT_Get_PresetBankRegionKey(0, 0), kPresetNoKey);
  EXPECT_EQ(ISDBT_Get_PresetBankRegionKey(0, 1), 10);
}

TEST_F(SiPresets, RefusedAreasInvalidSlotsAndOption) {
  ASSERT_EQ(ISDBT_Set_CurPresetChannelListByRegion(40), 1);
  int before = ISDBT_Get_PresetCount();
  // A refused code must not clear or partly refill the list, so the count is compared with the one
  // from region 40.
  for (int code : {9, 63, 227, 277, -1}) {
    EXPECT_EQ(ISDBT_Set_CurPresetChannelListByRegion(code), 0) << code;
    EXPECT_EQ(ISDBT_Get_PresetCount(), before) << "the list is left as it was";
  }
  // Slots run from 0 to 23 and the first argument must be 0. Out-of-range reads return a value
  // that fits the getter: the empty-channel marker, null or 0.
  EXPECT_EQ(ISDBT_Get_PresetChannelIndex(0, 24), kPresetEmptyChannel);
  EXPECT_EQ(ISDBT_Get_PresetChannelIndex(1, 0), kPresetEmptyChannel);
  EXPECT_EQ(ISDBT_Get_PresetName(0, 30), nullptr);
  EXPECT_EQ(ISDBT_Get_PresetRemoconKey(0, 24), 0);
  EXPECT_EQ(ISDBT_Get_PresetTStreamID(1, 0), 0);
  EXPECT_EQ(ISDBT_Set_PresetChannelListByAreaIndex(1, 0), 0);
  EXPECT_EQ(ISDBT_Reset_PresetChannelList(1), 0);

  // Sapporo slot 0 has channel index 6: read back 5 with the option; 0 stays 0.
  ISDBT_Set_PresetOption(1);
  // The list is filled again under the new option. TearDown sets the option back to 0 for the
  // tests that follow.
  ISDBT_Set_CurPresetChannelListByRegion(10);
  EXPECT_EQ(ISDBT_Get_PresetChannelIndex(0, 0), 5);
  EXPECT_EQ(ISDBT_Get_PresetChannelIndex(0, 1), 0);
}

TEST_F(SiPresets, SlotNavigationWraps) {
  ISDBT_Set_CurPresetChannelListByRegion(32);  // Yamanashi: four stations
  ASSERT_EQ(ISDBT_Get_PresetCount(), 4);
  EXPECT_EQ(ISDBT_Get_PresetFirstSlot(), 0);
  ASSERT_EQ(ISDBT_Set_PresetCurSlot(3), 1);
  // Slots 4 to 23 are empty here, so stepping forward from 3 skips them and returns to 0; stepping
  // back from 0 skips them the other way.
  EXPECT_EQ(ISDBT_Get_PresetNextSlot(), 0) << "from the last filled slot to the first";
  ASSERT_EQ(ISDBT_Set_PresetCurSlot(0), 1);
  EXPECT_EQ(ISDBT_Get_PresetPrevSlot(), 3);
  EXPECT_EQ(ISDBT_Set_PresetCurSlot(24), 0);
  ISDBT_PRESET_SLOT rec{};
  rec.group_key = 30;
  rec.transport_stream_id = 0x1234;
  std::memset(rec.name, 'x', sizeof rec.name);  // not terminated by the caller
  rec.remote_key = 11;
  rec.channel_index = 20;
  EXPECT_EQ(ISDBT_Set_PresetChannel(10, &rec), 1);
  // The name field keeps at most 30 characters. The setter ends the stored copy itself, as the
  // record passed in is all 'x'.
  EXPECT_EQ(std::strlen(ISDBT_Get_PresetName(0, 10)), 30u);
  // Slot 10 lies beyond a gap, so the count is the number of filled slots, 4 + 1, and not the
  // highest slot in use.
  EXPECT_EQ(ISDBT_Get_PresetCount(), 5);
  EXPECT_EQ(ISDBT_Set_PresetChannel(24, &rec), 0);
  EXPECT_EQ(ISDBT_Set_PresetChannel(1, nullptr), 0);
  ISDBT_Reset_CurPresetBank();
  EXPECT_EQ(ISDBT_Get_PresetCount(), 0);
  // With no filled slot the result is 24, one past the last slot, and callers must check for it
  // before using it as an index.
  EXPECT_EQ(ISDBT_Get_PresetFirstSlot(), 24);
}

TEST(SiBrazil, StateRegionIdsAndAreaCodes) {
  struct Case {
    int state, micro, want;
  };
  // States 0 and 28 give 0 here, while the micro-region count below already gives 0 for state 27:
  // that getter takes the zero-based table index.
  const Case cases[] = {{2, 5, 6},   {20, 1, 3}, {13, 4, 2}, {13, 0, 1}, {13, 20, 1},
                        {13, 19, 1}, {0, 1, 0},  {28, 1, 0}, {1, 1, 4},  {24, 3, 5}};
  for (const auto& c : cases)
    EXPECT_EQ(ISDBT_BR_GetStateRegionID(c.state, c.micro), c.want) << c.state << "/" << c.micro;
  // The upper 5 bits of the 12-bit area code are the state and the lower 7 the micro-region: 0x9A5
  // is 19 * 128 + 37. The state part is also the index of São Paulo in the state table.
  EXPECT_EQ(ISDBT_BR_AreaCodeState(0x9A5), 19);
  EXPECT_EQ(ISDBT_BR_AreaCodeMicroRegion(0x9A5), 37);
  EXPECT_EQ(ISDBT_BR_GetMicroRegionCount(16), 66);
  EXPECT_EQ(ISDBT_BR_GetMicroRegionCount(27), 0);
  const ISDBT_BR_STATE* t = ISDBT_BR_GetStateTable();
  EXPECT_STREQ(t[19].name, "S\xE3o Paulo");
  EXPECT_STREQ(t[8].micro_regions[1], "\\itoral Piauiense");
  EXPECT_STREQ(t[11].micro_regions[21], "Jo>o Pessoa");
  EXPECT_EQ(t[2].micro_regions[5], nullptr) << "Amazonas names only five";
  int total = 0;
  for (int i = 0; i < kBrStateCount; ++i) {
    EXPECT_EQ(t[i].count, g_BrMicroRegionCount[i]);
    total += t[i].count;
  }
  // The loop shows that the two tables agree with each other; the fixed total also catches a
  // change made to both.
  EXPECT_EQ(total, 558);
}

}  // namespace
