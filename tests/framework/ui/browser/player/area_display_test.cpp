// Area tables and the display-area arithmetic (no display needed).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/ui/browser/display_area.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_areacode.h"
#include "framework/ui/kvo_gui_freq.h"
#include "tuner/channel_plan/channel_plan.h"

namespace {

// Expands "13-16, 18-26, 52" into the channel numbers.
std::vector<int32_t> expand(const std::string& ranges) {
  // A part without a dash is taken as a range of one, and stoi skips the space after each comma.
  // "13-16, 52" therefore gives 13, 14, 15, 16, 52, in the order written, which matters because
  // the lists are compared element by element.
  std::vector<int32_t> out;
  std::stringstream in(ranges);
  std::string part;
  while (std::getline(in, part, ',')) {
    const auto dash = part.find('-');
    const int a = std::stoi(part.substr(0, dash));
    const int b = dash == std::string::npos ? a : std::stoi(part.substr(dash + 1));
    for (int c = a; c <= b; ++c) out.push_back(c);
  }
  return out;
}

// The row's position in kRows is the prefecture index the functions take. The count repeats what
// the ranges already say, so a slip in either one shows up as a mismatch between the two.
struct PrefectureRow {
  // Not in row order: Aichi, row 23, has area 4 between neighbours of area 3, so the area can't be
  // worked out from the row.
  int32_t wide_area;
  const char* en;
  // Row plus 10 for rows 0 to 52; row 53, TokyoCity, repeats Tokyo's 23, so an id doesn't name one
  // row.
  int32_t region_id;
  int32_t count;
  const char* ranges;
};

// Every prefecture row: wide area, name, region id and channel list as ranges.
const PrefectureRow kRows[54] = {
    {0, "Sapporo", 10, 37, "13-16, 18-26, 28-34, 36-52"},
    {0, "Hakodate", 11, 36, "13-21, 23-25, 28-50, 52"},
    {0, "Asahikawa", 12, 38, "13-32, 34-36, 38-52"},
    {0, "Obihiro", 13, 30, "13-17, 19-26, 28, 30, 35, 37-49, 51"},
    {0, "Kushiro", 14, 38, "13-37, 39-50, 52"},
    {0, "Kitami", 15, 33, "13-25, 28-34, 37, 39-49, 51"},
    {0, "Muroran", 16, 39, "13-28, 30-52"},
    {1, "Miyagi", 17, 40, "13-52"},
    {1, "Akita", 18, 40, "13-52"},
    {1, "Yamagata", 19, 37, "13-29, 31-35, 37-50, 52"},
    {1, "Iwate", 20, 40, "13-52"},
    {1, "Fukushima", 21, 40, "13-52"},
    {1, "Aomori", 22, 39, "13-36, 38-52"},
    {2, "Tokyo", 23, 38, "13-45, 47-48, 50-52"},
    {2, "Kanagawa", 24, 38, "13-26, 28-50, 52"},
    {2, "Gunma", 25, 37, "13-47, 49, 51"},
    {2, "Ibaraki", 26, 31, "13-26, 31, 33-44, 46-47, 49, 52"},
    {2, "Chiba", 27, 35, "13-26, 29-45, 48, 50-52"},
    {2, "Tochigi", 28, 39, "13-26, 28-52"},
    {2, "Saitama", 29, 30, "13, 15, 17-26, 30-34, 36, 39-45, 48-52"},
    {3, "Nagano", 30, 39, "13-41, 43-52"},
    {3, "Niigata", 31, 37, "13-20, 22-28, 30-34, 36-52"},
    {3, "Yamanashi", 32, 36, "13-15, 17, 19, 21-49, 51-52"},
    {4, "Aichi", 33, 33, "13-24, 26-27, 29, 31-32, 34, 36-46, 48-51"},
    {3, "Ishikawa", 34, 38, "13-49, 52"},
    {4, "Shizuoka", 35, 40, "13-52"},
    {3, "Fukui", 36, 31, "19-22, 24, 26-51"},
    {3, "Toyama", 37, 21, "18, 20-22, 24, 27-30, 36-40, 42, 46-51"},
    {4, "Mie", 38, 29, "13-19, 21-24, 27-33, 35, 37, 39, 41, 43-45, 47-48, 50, 52"},
    {4, "Gifu", 39, 26, "13-19, 21-22, 24, 29-34, 36-40, 42, 44, 46-47, 50"},
    {5, "Osaka", 40, 29, "13-18, 21, 24, 27-29, 33, 36-52"},
    {5, "Kyoto", 41, 29, "13-17, 19, 21-23, 25, 27-31, 33, 35-40, 42-43, 45, 47, 49-50, 52"},
    {5, "Hyogo", 42, 38, "13-40, 42-44, 46-52"},
    {5, "Wakayama", 43, 36, "13-17, 19-44, 46-49, 51"},
    {5, "Nara", 44, 32, "13-17, 19-22, 25-33, 35-42, 44, 46-47, 49-50, 52"},
    {5, "Shiga", 45, 30, "13-17, 19-21, 26-32, 35-41, 43-45, 47-50, 52"},
    {6, "Hiroshima", 46, 40, "13-52"},
    {6, "Okayama", 47, 37, "13-22, 24, 26-34, 36-52"},
    {6, "Shimane", 48, 40, "13-52"},
    {6, "Tottori", 49, 32, "13-33, 36-40, 42, 44, 46, 50-52"},
    {6, "Yamaguchi", 50, 39, "13-27, 29-52"},
    {7, "Ehime", 51, 38, "13-41, 43-45, 47-52"},
    {7, "Kagawa", 52, 33, "13-22, 24-34, 36-39, 41, 43-47, 49, 51"},
    {7, "Tokushima", 53, 19, "14, 22, 26-29, 31-37, 39-40, 42, 44, 46, 48"},
    {7, "Kouchi", 54, 37, "13, 15-50"},
    {8, "Fukuoka", 55, 40, "13-52"},
    {8, "Kumamoto", 56, 39, "13-51"},
    {8, "Nagasaki", 57, 40, "13-52"},
    {8, "Kagoshima", 58, 40, "13-52"},
    {8, "Miyasaki", 59, 38, "13-41, 43-47, 49-52"},
    {8, "Oita", 60, 39, "13-26, 28-52"},
    {8, "Saga", 61, 29, "14-15, 17-18, 20-21, 23-30, 32-33, 35-40, 43-44, 46-48, 51-52"},
    {8, "Okinawa", 62, 37, "13-27, 30-51"},
    {2, "TokyoCity", 23, 9, "20-28"},
};

TEST(AreaTables, EveryPrefectureRow) {
  // The channel count function prints a line when called; the output is held back so that the last
  // check can search it.
  testing::internal::CaptureStdout();
  for (int32_t row = 0; row < 54; ++row) {
    const PrefectureRow& r = kRows[row];
    const AreaPrefectureEntry* e = kvo_gui_vidirizoz_areacode_prefecture(row);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->row, row);
    EXPECT_EQ(e->wide_area, r.wide_area) << r.en;
    EXPECT_STREQ(kvo_gui_vidirizoz_areacode_get_prefecture_name(0, row), r.en);
    EXPECT_EQ(kvo_gui_vidirizoz_areacode_get_region_id(row), r.region_id) << r.en;
    // The grid places the row in its wide area.
    int32_t area = -1, slot = -1;
    // Row to area and slot and back again must return the same row, which ties the two lookups
    // together.
    kvo_gui_vidirizoz_areacode_get_area_slot(row, &area, &slot);
    EXPECT_EQ(area, r.wide_area);
    EXPECT_EQ(kvo_gui_vidirizoz_areacode_get_prefecture_index(area, slot), row) << r.en;
    // The channel list.
    const std::vector<int32_t> channels = expand(r.ranges);
    // Checks the expected table against itself before the code is compared with it: Sapporo's
    // ranges hold 4 + 9 + 7 + 17 = 37 channels.
    ASSERT_EQ(static_cast<int32_t>(channels.size()), r.count) << r.en;
    EXPECT_EQ(GetTotalChannelInfobyAreaCode(static_cast<uint32_t>(row)), r.count) << r.en;
    const AreaChannelList* list = kvo_gui_vidirizoz_areacode_channel_list(row);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->name, r.en);
    EXPECT_EQ(std::vector<int32_t>(list->channels, list->channels + list->count), channels) << r.en;
  }
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("GetTotalChannelInfobyAreaCode 230 >>>53 TokyoCity\n"), std::string::npos);
}

TEST(AreaTables, GridNamesAndCodes) {
  // Every grid cell is a row of its wide area or -1 after the filled slots.
  for (int32_t a = 0; a < 9; ++a) {
    // Set at the first -1 of an area; a row found after that means a gap in the grid and fails.
    bool ended = false;
    for (int32_t s = 0; s < 9; ++s) {
      const int32_t row = kvo_gui_vidirizoz_areacode_get_prefecture_index(a, s);
      EXPECT_EQ(kvo_gui_vidirizoz_areacode_get_prefecture_index2(a, s), row);
      if (row == -1) {
        ended = true;
        continue;
      }
      EXPECT_FALSE(ended) << "area " << a << " slot " << s;
      EXPECT_EQ(kRows[row].wide_area, a);
    }
  }
  // Each value is one less than the number of kRows rows in that area: area 0 has 7 rows and gives
  // 6, area 2 has 8 with TokyoCity and gives 7. It is the last filled slot, so a loop over the
  // slots must include it.
  const int32_t counts[9] = {6, 5, 7, 5, 3, 5, 4, 3, 7};
  for (int32_t a = 0; a < 9; ++a)
    EXPECT_EQ(kvo_gui_vidirizoz_areacode_get_prefecture_count(a), counts[a]) << a;
  // TokyoCity: wide area 2, slot 1, Tokyo's region id.
  int32_t area = 0, slot = 0;
  kvo_gui_vidirizoz_areacode_get_area_slot(53, &area, &slot);
  EXPECT_EQ(area, 2);
  EXPECT_EQ(slot, 1);
  // Row 14 is Kanagawa. Row 0, Sapporo, lies in area 0 and so is absent from area 2, yet the
  // answer 0 is also a filled slot there: the result alone doesn't tell a caller whether the row
  // was found.
  EXPECT_EQ(kvo_gui_vidirizoz_areacode_get_slot_of_prefecture(2, 14), 2);
  EXPECT_EQ(kvo_gui_vidirizoz_areacode_get_slot_of_prefecture(2, 0), 0)
      << "absent rows give slot 0";
  EXPECT_STREQ(kvo_gui_vidirizoz_areacode_get_widearea_name(1, 8), "九州/沖縄");
  EXPECT_STREQ(kvo_gui_vidirizoz_areacode_get_widearea_name(0, 8), "Kyuushu/Okinawa");
  EXPECT_STREQ(kvo_gui_vidirizoz_areacode_get_prefecture_name(1, 13), "東京");
  EXPECT_STREQ(kvo_gui_vidirizoz_areacode_get_areacode_name(0, 0xAAC), "Tokyo");
  EXPECT_STREQ(kvo_gui_vidirizoz_areacode_get_areacode_name(1, 0xAAC), "東京");
  EXPECT_STREQ(kvo_gui_vidirizoz_areacode_get_areacode_name(0, 0), "Entire Area");
  EXPECT_STREQ(kvo_gui_vidirizoz_areacode_get_areacode_name(1, 0x123), "全地域");
  EXPECT_STREQ(kvo_gui_vidirizoz_areacode_get_areacode_name(0, 0x959), "Saga");
  // Out of range: -1, "" or entry 0, never a read past a table.
  EXPECT_EQ(kvo_gui_vidirizoz_areacode_get_prefecture_index(9, 0), -1);
  EXPECT_EQ(kvo_gui_vidirizoz_areacode_get_prefecture_index(0, 9), -1);
  EXPECT_EQ(kvo_gui_vidirizoz_areacode_get_prefecture_index(-1, 0), -1);
  EXPECT_STREQ(kvo_gui_vidirizoz_areacode_get_widearea_name(0, 9), "");
  EXPECT_STREQ(kvo_gui_vidirizoz_areacode_get_prefecture_name(0, 54), "");
  EXPECT_EQ(kvo_gui_vidirizoz_areacode_get_prefecture_count(-3), 0);
  // 10 is Sapporo's id, so an index out of range can't be told from row 0 by the result.
  EXPECT_EQ(kvo_gui_vidirizoz_areacode_get_region_id(99), 10);
  EXPECT_EQ(GetTotalChannelInfobyAreaCode(54), 0);
  EXPECT_EQ(GetTotalChannelInfobyAreaCode(0xFFFFFFFFu), 0);
  // TokyoCity has nine channels, 20 to 28, so index 9 is the first one past its list.
  EXPECT_EQ(GetChannelInfobyAreaCode(53, 9), 0);
  EXPECT_EQ(GetChannelInfobyAreaCode(53, -1), 0);
  EXPECT_EQ(GetChannelInfobyAreaCode(54, 0), 0);
}

// Area channels as plan indexes, in the plan of the channel-plan record's country.
TEST(AreaTables, ChannelsOnBothCountriesPlans) {
  testing::internal::CaptureStdout();
  // Puts the record back on the Japanese plan, whatever an earlier test selected; there the index
  // is the channel number less one, so 20 gives 19.
  ChannelPlanReset();
  EXPECT_EQ(GetChannelInfobyAreaCode(53, 0), 19) << "channel 20 of the Japanese plan";
  EXPECT_EQ(GetChannelInfobyAreaCode(0, 0), 12) << "channel 13";
  EXPECT_EQ(GetChannelInfobyAreaCode(7, 39), 51) << "channel 52";
  for (int32_t row = 0; row < 54; ++row) {
    const AreaChannelList* list = kvo_gui_vidirizoz_areacode_channel_list(row);
    for (int32_t i = 0; i < list->count; ++i)
      EXPECT_EQ(GetChannelInfobyAreaCode(static_cast<uint32_t>(row), i),
                kvo_isdbt_freq_find_channel_by_number(0, list->channels[i]));
  }
  // With the Brazilian plan selected the same numbers name its entries.
  SetCountry(1);
  // The area lists don't change with the country, only the plan in which their numbers are looked
  // up.
  EXPECT_EQ(GetChannelInfobyAreaCode(53, 0), kvo_isdbt_freq_find_channel_by_number(1, 20));
  EXPECT_NE(GetChannelInfobyAreaCode(53, 0), 19);
  // The selected country outlives the test, so it is put back for those that follow.
  ChannelPlanReset();
  testing::internal::GetCapturedStdout();
}

TEST(DisplayArea, Reductions) {
  // At 94 the results are not plain rounding: 6 per cent of 720 is 43.2 but 45 is wanted, and of
  // 1920 it is 115.2 but 117 is wanted. At 85 they are exact, as 15 per cent of 800 is 120.
  const struct {
    int32_t size, percent, reduction;
  } rows[] = {
      {1280, 94, 77}, {720, 94, 45},  {1920, 94, 117}, {1080, 94, 65},  {1280, 100, 0},
      {720, 100, 0},  {800, 85, 120}, {480, 85, 72},   {1920, 85, 288}, {1080, 85, 162},
  };
  for (const auto& r : rows)
    EXPECT_EQ(kvo::ui::display_reduction(r.size, r.percent), r.reduction)
        << r.size << " at " << r.percent;
}

TEST(DisplayArea, OutputTypes) {
  // Types 1 and 4 both give 3, so the mapping can't be reversed.
  const int32_t types[][2] = {{0, 0}, {1, 3}, {2, 1}, {3, 2}, {4, 3}, {5, 4}};
  for (const auto& t : types) EXPECT_EQ(kvo::ui::display_output_type(t[0]), t[1]) << t[0];
}

TEST(DisplayArea, PositionsCarriedToANewOutputSize) {
  using kvo::ui::display_rescale_position;
  // The wanted values fit the position scaled by size / prev, then added to the old position for a
  // larger output or subtracted for a smaller one, and brought to a multiple of 4. 24 to 1920 from
  // 1280 scales to 36 and gives 60; 24 to 1280 from 1920 scales to 16 and gives 8. 100 would reach
  // 250, over the reduction of 117, so it ends at 116.
  const struct {
    int32_t pos, size, prev, reduction, fallback, want;
  } rows[] = {
      {24, 1280, 1920, 77, 24, 8},      // smaller output
      {24, 1920, 1280, 117, 24, 60},    // larger output
      {0, 1920, 1280, 117, 24, 0},      // 0 stays
      {24, 1280, 1280, 77, 24, 24},     // same size
      {-8, 1920, 1280, 117, 24, 24},    // negative X falls back to 24
      {-8, 1080, 720, 65, 0, 0},        // negative Y falls back to 0
      {100, 1920, 1280, 117, 24, 116},  // past the reduction: the reduction, aligned down
      {10, 720, 1080, 45, 0, 4},        // 10 - 7 = 3 rounds up to 4
      {13, 1080, 720, 65, 0, 32},       // 13 + 20 = 33 rounds down to 32
  };
  for (const auto& r : rows) {
    const int32_t got = display_rescale_position(r.pos, r.size, r.prev, r.reduction, r.fallback);
    EXPECT_EQ(got, r.want) << r.pos << " from " << r.prev << " to " << r.size;
  }
}

}  // namespace
