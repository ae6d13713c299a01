// SI helpers: MJD dates, local time offset, EPG event list, genre names,
// character width, parental rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "si/char_width.h"
#include "si/parental_rating.h"
#include "si/si_helpers.h"
#include "si/si_state.h"

namespace {

// Checks the SI helpers, mostly by running tables of inputs and expected results through one
// function each. The event list, the descriptor store and the access control state are
// process-wide, so tests that use them reset or free them around their checks. The parental rule
// tests join two of these: a rating goes into the descriptor store, the check compares it with the
// user level, and a recording handler shows the lock decision.
TEST(SiHelpers, MjdToDateTable) {
  struct Case {
    uint16_t mjd;
    int y, m, d, wd;
  };
  // Weekdays run from 1 for Monday to 7 for Sunday. The rows cover the leap day of 2000 with the
  // day after it, and the step from 2022 to 2023.
  const Case cases[] = {
      {45218, 1982, 9, 6, 1},   {55197, 2010, 1, 1, 5},   {58944, 2020, 4, 5, 7},
      {51603, 2000, 2, 29, 2},  {51604, 2000, 3, 1, 3},   {15079, 1900, 3, 1, 4},
      {60675, 2024, 12, 31, 2}, {59944, 2022, 12, 31, 6}, {59945, 2023, 1, 1, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mjd);
    ISDBT_DATE d{};
    ISDBT_ConvertMJD(&d, c.mjd);
    EXPECT_EQ(d.year, c.y);
    EXPECT_EQ(d.month, c.m);
    EXPECT_EQ(d.day, c.d);
    EXPECT_EQ(d.weekday, c.wd);
  }
}

// Polarity 1 means behind UTC and 0 ahead. Hours are BCD and the minutes of the offset are fixed
// at 0. Nothing limits the number of entries, so callers must stay within the entries array.
ISDBT_TOT_INFO tot_with(
    std::initializer_list<std::pair<uint8_t, std::pair<uint8_t, uint8_t>>> entries) {
  // entries: region id -> (polarity, offset hours BCD)
  ISDBT_TOT_INFO t{};
  for (const auto& e : entries) {
    auto& x = t.entries[t.count++];
    std::memcpy(x.country_code, "BRA", 3);
    x.country_region_id = e.first;
    x.local_time_offset_polarity = e.second.first;
    x.local_time_offset[0] = e.second.second;
    x.local_time_offset[1] = 0x00;
  }
  return t;
}

TEST(SiHelpers, LocalTimeOffsetTable) {
  struct Case {
    const char* name;
    ISDBT_TOT_INFO tot;
    uint8_t region;
    uint8_t hour, minute;
    int result;
    uint8_t want_hour, want_minute;
    int want_day;  // 0: date untouched
  };
  // Worked through: 20:30 plus 9 hours is 29:30, so 05:30 on the 6th; 02:00 minus 3 hours is 23:00
  // on the 4th. Region 9 falls back to the region 0 entry, so 12 minus 4 gives 8. A failed lookup
  // returns 0 and leaves the clock as it was.
  const Case cases[] = {
      {"+09:00 at 20:30 crosses midnight", tot_with({{1, {0, 0x09}}}), 1, 20, 30, 1, 5, 30, 6},
      {"-03:00 at 02:00 goes back a day", tot_with({{1, {1, 0x03}}}), 1, 2, 0, 1, 23, 0, 4},
      {"-03:00 at 03:00 stays on the day", tot_with({{1, {1, 0x03}}}), 1, 3, 0, 1, 0, 0, 0},
      {"region picked among several", tot_with({{1, {1, 0x02}}, {3, {1, 0x03}}}), 3, 12, 0, 1, 9, 0,
       0},
      {"region ids above 7 look up 0", tot_with({{0, {1, 0x04}}, {3, {1, 0x03}}}), 9, 12, 0, 1, 8,
       0, 0},
      {"region not found", tot_with({{1, {1, 0x02}}, {3, {1, 0x03}}}), 5, 12, 0, 0, 12, 0, 0},
      {"region 0 is ambiguous", tot_with({{1, {1, 0x03}}}), 0, 12, 0, 0, 12, 0, 0},
      {"no entries", tot_with({}), 1, 12, 0, 0, 12, 0, 0},
  };
  const uint16_t mjd = 58944;  // 2020-04-05
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ISDBT_DATE date{};
    // h and m are converted in place. The offset outputs start at 9 so that clearing them to 0 on
    // failure is visible.
    uint8_t h = c.hour, m = c.minute, pol = 9, oh = 9, om = 9;
    EXPECT_EQ(
        ISDBT_TOT_GetLocalTimeOffsetClock(&c.tot, mjd, &date, &h, &m, &pol, &oh, &om, c.region),
        c.result);
    EXPECT_EQ(h, c.want_hour);
    EXPECT_EQ(m, c.want_minute);
    EXPECT_EQ(date.day, c.want_day);
    if (!c.result) {
      EXPECT_EQ(pol + oh + om, 0) << "out values cleared";
    }
  }
  uint8_t h = 1, m = 0;
  EXPECT_EQ(ISDBT_TOT_GetLocalTimeOffsetClock(nullptr, mjd, nullptr, &h, &m, nullptr, nullptr,
                                              nullptr, 1),
            0);
}

// The event, its name and its text are separate heap blocks. A successful add hands all three to
// the list; a refused event still belongs to the caller.
ISDBT_EPG_EVENT* make_event(uint16_t id) {
  auto* e = static_cast<ISDBT_EPG_EVENT*>(std::calloc(1, sizeof(ISDBT_EPG_EVENT)));
  e->event_id = id;
  e->name = static_cast<char*>(std::calloc(1, 8));
  e->text = static_cast<char*>(std::calloc(1, 8));
  return e;
}

TEST(SiHelpers, EventListAddsFindsAndFreesEveryNode) {
  pEpgList_h* root = ISDBT_EPG_CreateEventList_h();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(ISDBT_EPG_CreateEventList_h(), root) << "one root per process";
  for (uint16_t id = 1; id <= 30; ++id) EXPECT_EQ(ISDBT_EPG_AddEvent(root, make_event(id)), 1);
  ISDBT_EPG_EVENT* dup = make_event(7);
  EXPECT_EQ(ISDBT_EPG_AddEvent(root, dup), 0) << "same event id";
  // The list refused this event, so the test has to free its three blocks itself.
  std::free(dup->name);
  std::free(dup->text);
  std::free(dup);
  EXPECT_EQ(root->event_count, 30);
  EXPECT_EQ(ISDBT_EPG_GetEventCount(root), 30);
  ASSERT_NE(ISDBT_EPG_GetEventByIndex(root, 25), nullptr);
  // Indexes start at 0 and ids at 1, so index 25 holds id 26 and its prev link leads to id 25.
  EXPECT_EQ(ISDBT_EPG_GetEventByIndex(root, 25)->event_id, 26);
  EXPECT_EQ(ISDBT_EPG_GetEventByIndex(root, 25)->prev->event_id, 25);
  // All thirty nodes are released (the leak checker of the sanitizer build
  // sees any that is not).
  EXPECT_EQ(ISDBT_EPG_DeleteAllEvent(root), 0);
  // Deleting all events empties the list but keeps the root, which is used again below.
  EXPECT_EQ(root->event_count, 0);
  EXPECT_EQ(ISDBT_EPG_GetFirstEvent(root), nullptr);
  for (uint16_t id = 1; id <= 15; ++id) ISDBT_EPG_AddEvent(root, make_event(id));
  ISDBT_EPG_FreeLastEvent(root);
  EXPECT_EQ(ISDBT_EPG_GetEventCount(root), 14);
  // This releases the root too, so the local pointer must not be used after it.
  ISDBT_EPG_FreeGlobalEventList();
  EXPECT_EQ(ISDBT_EPG_GetEventList_h(), nullptr);
}

TEST(SiHelpers, GenreAndLanguage) {
  ISDBT_EPG_EVENT e{};
  e.content_nibble_level_1 = 1;
  e.content_nibble_level_2 = 5;
  EXPECT_STREQ(ISDBT_EPG_GetGenreName(&e), "Sports");
  // The comparison is exact, so the odd punctuation is part of the expected table text.
  EXPECT_STREQ(ISDBT_EPG_GetSubGenreName(&e), "Sumo,m combative sports");
  e.content_nibble_level_1 = 2;
  e.content_nibble_level_2 = 4;
  EXPECT_STREQ(ISDBT_EPG_GetSubGenreName(&e), "Shopping,m mail-order business");
  e.content_nibble_level_1 = 12;
  // Level 1 value 12 has a genre name but no sub-genre names, hence the null below.
  EXPECT_STREQ(ISDBT_EPG_GetGenreName(&e), "Reserved");
  EXPECT_EQ(ISDBT_EPG_GetSubGenreName(&e), nullptr);
  e.content_nibble_level_1 = 0;
  e.content_nibble_level_2 = 15;
  EXPECT_STREQ(ISDBT_EPG_GetSubGenreName(&e), "Others");
  e.content_nibble_level_1 = 200;  // out of the table: the last answer
  EXPECT_STREQ(ISDBT_EPG_GetGenreName(&e), "Reserved");
  struct Lang {
    const char* code;
    int want;
  };
  // Codes match in any letter case. "por" and "bra" share code 9, and a language without a code of
  // its own gives 0.
  for (const Lang& l :
       {Lang{"jpn", 8}, Lang{"JPN", 8}, Lang{"por", 9}, Lang{"Bra", 9}, Lang{"eng", 0}}) {
    std::memcpy(e.lang, l.code, 3);
    EXPECT_EQ(ISDBT_EPG_GetLanguageTextCode(&e), l.want) << l.code;
  }
}

// Packs the units low byte first, lets fn rewrite the buffer in place and unpacks it again. The
// size passed to fn is in bytes, not characters.
std::vector<uint16_t> convert(uint8_t* (*fn)(uint8_t*, size_t), std::vector<uint16_t> units) {
  std::vector<uint8_t> bytes;
  for (uint16_t u : units) {
    bytes.push_back(static_cast<uint8_t>(u));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  fn(bytes.data(), bytes.size());
  std::vector<uint16_t> out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

TEST(SiHelpers, CharacterWidthConversions) {
  using U = std::vector<uint16_t>;
  // Full-width forms lie 0xFEE0 above ASCII: 0x41 becomes 0xFF21. Space is an exception and maps
  // to 0x3000.
  EXPECT_EQ(convert(ISDBT_Conv_HalfToFullWidth, {'A', '1'}), (U{0xFF21, 0xFF11}));
  EXPECT_EQ(convert(ISDBT_Conv_HalfToFullWidth, {'A', ' ', 'B'}), (U{0xFF21, 0x3000, 0xFF22}))
      << "space";
  // Backslash and tilde turn into the yen sign and the overline instead of following the offset.
  // 0x21 and 0x7D are converted by the offset, while 0x7F and a kana are left alone.
  EXPECT_EQ(convert(ISDBT_Conv_HalfToFullWidth, {0x5C, 0x7E, 0x21, 0x7D, 0x3042, 0x7F}),
            (U{0xFFE5, 0xFFE3, 0xFF01, 0xFF5D, 0x3042, 0x7F}));
  EXPECT_EQ(convert(ISDBT_Conv_HalfToFullWidth, {'a', 0}), (U{0xFF41, 0}))
      << "the terminator stays";
  // Upper and lower case share the offset 0xFB9B: 0x41 gives 0xFBDC and 0x61 gives 0xFBFC. The
  // pair 'd' and 'e' checks the carry from 0xFBFF to 0xFC00. Digits are not touched.
  EXPECT_EQ(convert(ISDBT_Conv_LettersToPrivate, {'A', 'Z', 'a', 'd', 'e', 'z', 0x5C, 0x7E, '1'}),
            (U{0xFBDC, 0xFBF5, 0xFBFC, 0xFBFF, 0xFC00, 0xFC15, 0x00A5, 0x00AF, '1'}));
  EXPECT_EQ(convert(ISDBT_Conv_YenOverline, {0x5C, 0x7E, 'A'}), (U{0x00A5, 0x00AF, 'A'}));
  uint8_t odd[3] = {'A', 0, 'B'};  // an odd length leaves the last byte alone
  ISDBT_Conv_HalfToFullWidth(odd, 3);
  EXPECT_EQ(odd[2], 'B');
  EXPECT_EQ(ISDBT_Conv_YenOverline(nullptr, 4), nullptr);
}

int g_lock_value = -1;
int record_lock(int on) {
  g_lock_value = on;
  return 0;
}

TEST(SiParentalRule, LockTable) {
  struct Case {
    const char* name;
    int user_level;
    int source;  // -1: nothing stored
    uint8_t rating;
    int want_lock;
    int want_level;
  };
  // The low nibble of the rating is an age code, and codes 2 to 6 become levels 1 to 5. The lock
  // is set when the user level is not 0 and the programme's level is at least as high: 0x25 has
  // code 5, level 4, which locks against user level 3.
  const Case cases[] = {
      {"14 years against level 3", 3, 0, 0x04, 1, 3},
      {"12 years against level 2 (12 years): equal levels lock", 2, 0, 0x03, 1, 2},
      {"12 years against level 3 (14 years)", 3, 0, 0x03, 0, 2},
      {"10 years against level 3", 3, 0, 0x02, 0, 1},
      {"user level 0 never locks", 0, 0, 0x06, 0, 5},
      {"from the EIT", 1, 4, 0x05, 1, 4},
      {"content nibble does not hide the age", 3, 0, 0x25, 1, 4},
      {"nothing stored unlocks", 5, -1, 0, 0, 0},
      {"18 years against level 5", 5, 0, 0x06, 1, 5},
  };
  ISDBT_AccessCtrl_SetLockHandler(record_lock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ISDBT_TSPARSE_ResetDescInfo();
    ISDBT_AccessCtrl_Reset();
    ISDBT_AccessCtrl_SetAgeRate(c.user_level);
    if (c.source >= 0) {
      ISDBT_DESC_RATING r{static_cast<uint8_t>(c.source), c.rating};
      EXPECT_EQ(ISDBT_TSPARSE_SetDescInfo(kDescParentalRating, &r), 1);
    }
    // With -1 as the start value, a row that expects 0 also proves that the handler was called to
    // unlock.
    g_lock_value = -1;
    ISDBT_AccessCtrl_CheckParentalRating(7);
    EXPECT_EQ(g_lock_value, c.want_lock);
    EXPECT_EQ(ISDBT_AccessCtrl_IsRated(), 1);
    EXPECT_EQ(ISDBT_AccessCtrl_GetCurRate(), c.want_level);
  }
  ISDBT_AccessCtrl_SetLockHandler(nullptr);
  ISDBT_TSPARSE_ResetDescInfo();
}

TEST(SiParentalRule, StoreTakesOnlyAgeCodesTwoToSixAndPrefersThePmt) {
  ISDBT_TSPARSE_ResetDescInfo();
  // 1 and 7 lie just outside the accepted range.
  for (uint8_t bad : {uint8_t{1}, uint8_t{7}, uint8_t{0x00}}) {
    ISDBT_DESC_RATING r{0, bad};
    EXPECT_EQ(ISDBT_TSPARSE_SetDescInfo(kDescParentalRating, &r), 0) << int(bad);
  }
  ISDBT_DESC_RATING eit{4, 0x03};
  EXPECT_EQ(ISDBT_TSPARSE_SetDescInfo(kDescParentalRating, &eit), 1);
  ISDBT_DESC_RATING pmt{0, 0x06};
  EXPECT_EQ(ISDBT_TSPARSE_SetDescInfo(kDescParentalRating, &pmt), 1);
  ISDBT_DESC_RATING got{};
  EXPECT_EQ(ISDBT_TSPARSE_GetDescInfo(kDescParentalRating, &got), 1);
  EXPECT_EQ(got.source, 0);
  EXPECT_EQ(got.rating, 6);
  // Removing the PMT rating brings the EIT one back, so storing the PMT rating did not overwrite
  // it.
  ISDBT_TSPARSE_ResetRatingBySource(0);
  ISDBT_TSPARSE_GetDescInfo(kDescParentalRating, &got);
  EXPECT_EQ(got.source, 4);
  ISDBT_TSPARSE_ResetRatingBySource(4);
  ISDBT_TSPARSE_GetDescInfo(kDescParentalRating, &got);
  // With both sources removed, the store reports no source and rating 255.
  EXPECT_EQ(got.source, kDescSourceNone);
  EXPECT_EQ(got.rating, 255);
}

TEST(SiParentalRule, NamesAndNibbles) {
  // The high nibble of 0x25 is the content code 2 and the low nibble the age code 5.
  EXPECT_EQ(ISDBT_AccessCtrl_GetContentNibble(0x25), 2);
  EXPECT_EQ(ISDBT_AccessCtrl_GetRatingNibble(0x25), 5);
  EXPECT_STREQ(ISDBT_AccessCtrl_GetContentName(2), "Violence");
  EXPECT_STREQ(ISDBT_AccessCtrl_GetContentName(8), "No description");
  EXPECT_STREQ(ISDBT_AccessCtrl_GetRatingName(5), "Block if age < 16");
  // Age codes sit one above levels, so code 5 is level 4. A code outside the range, such as 0x0F,
  // gives level 0.
  EXPECT_EQ(ISDBT_AccessCtrl_GetRatingLevel(5), 4);
  EXPECT_STREQ(ISDBT_AccessCtrl_GetRatingName(1), "No age rating");
  EXPECT_EQ(ISDBT_AccessCtrl_GetRatingLevel(0x0F), 0);
  // 9 is not a valid level, and the stored one then reads 0.
  ISDBT_AccessCtrl_SetAgeRate(9);
  EXPECT_EQ(ISDBT_AccessCtrl_GetAgeRate(), 0);
  EXPECT_STREQ(ISDBT_AccessCtrl_GetAgeRateName(), "No age rating");
  ISDBT_AccessCtrl_SetAgeRate(2);
  // This name is chosen by level, not by age code: level 2 is 12 years, the same as code 3.
  EXPECT_STREQ(ISDBT_AccessCtrl_GetAgeRateName(), "Block if age < 12");
}

}  // namespace
