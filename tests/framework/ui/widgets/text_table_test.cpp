/*
 * Checks the UI string table behind get_isdbt_text_data(language, row), where language 0 is
 * English and 1 is Japanese. The included English list decides which rows exist, and
 * repeated_rows() decides which of those share one string in both languages. The main test
 * compares the listed strings exactly, then walks the whole table and puts a row in one of three
 * groups: unlisted, repeated or translated. Two smaller tests pin single rows and the result for
 * indexes outside the table.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "framework/ui/kvo_ui_text.h"

namespace {

struct RowText {
  int row;
  const char* text;
};

#include "tests/framework/ui/widgets/english_rows.inc"

// Exact Japanese strings for a selection of rows. A translated row missing from here is still
// checked, but just for being valid UTF-8, not empty and different from the English.
const RowText kJapaneseShown[] = {{2, "チャンネルが見つかりません"},
                                  {3, "信号が弱いまたはありません"},
                                  {16, "受信設定"},
                                  {17, "受信 優先権"},
                                  {18, "検索"},
                                  {19, "リスト"},
                                  {20, "信号切り替え"},
                                  {21, "情 報"},
                                  {22, "設定"},
                                  {26, "決定"},
                                  {27, "戻る"},
                                  {29, "自動"},
                                  {36, "ホーム"},
                                  {37, "お出かけ"},
                                  {66, "言語設定"},
                                  {67, "英語"},
                                  {68, "日本語"},
                                  {101, "Fullセグ１セグ切り替え"}};

// Rows whose Japanese text is the English one.
std::set<int> repeated_rows() {
  std::set<int> rows;
  // Both ends are inclusive: {4, 15} adds twelve rows and {68, 68} adds one. Row 68 counts as
  // repeated because the English table also names that language in Japanese script.
  const int ranges[][2] = {{0, 1},     {4, 15},    {24, 25},   {30, 31},   {40, 41},   {63, 65},
                           {68, 68},   {77, 79},   {81, 89},   {104, 105}, {108, 108}, {110, 118},
                           {121, 122}, {150, 150}, {152, 158}, {160, 171}, {176, 195}};
  for (auto& r : ranges)
    for (int i = r[0]; i <= r[1]; ++i) rows.insert(i);
  return rows;
}

// Walks the string one character at a time: the lead byte gives the number of continuation bytes,
// then their top two bits must be 10. An empty string passes, so callers test for emptiness
// separately.
bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    // n is the number of bytes after the lead byte: 0x41 gives 0, 0xE6 gives 2 because 0xE6 >> 4
    // is 14, and a stray continuation byte such as 0x80 gives -1.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // The last continuation byte, at i + n, must lie inside the string. A three-byte lead at index
    // 0 of a two-byte string gives 2 >= 2 and is rejected. For n == 0 the limit is raised by one,
    // so it cannot reject a plain ASCII byte.
    if (n < 0 || i + n >= s.size() + (n == 0 ? 1 : 0)) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

TEST(UiTextTable, EveryRowOfBothLanguages) {
  const std::set<int> repeated = repeated_rows();
  std::set<int> listed;
  for (const RowText& r : kEnglishRows) {
    listed.insert(r.row);
    EXPECT_STREQ(get_isdbt_text_data(0, r.row), r.text) << "English row " << r.row;
  }
  // The set drops duplicates, so this counts distinct row numbers, not entries in the list.
  EXPECT_EQ(listed.size(), 187u);
  for (const RowText& r : kJapaneseShown)
    EXPECT_STREQ(get_isdbt_text_data(1, r.row), r.text) << "row " << r.row;
  for (int row = 0; row < KVO_UI_TEXT_ROWS; ++row) {
    // Building std::string from the result needs a non-null pointer, so blank rows must come back
    // as "" and not as null.
    const std::string en = get_isdbt_text_data(0, row), ja = get_isdbt_text_data(1, row);
    if (!listed.count(row)) {
      EXPECT_EQ(en, "") << "unlisted row " << row;
      EXPECT_EQ(ja, "") << "unlisted row " << row;
    } else if (repeated.count(row)) {
      EXPECT_EQ(ja, en) << "row " << row << " repeats English";
    } else {
      EXPECT_TRUE(valid_utf8(ja)) << "row " << row;
      EXPECT_FALSE(ja.empty()) << "row " << row;
      EXPECT_NE(ja, en) << "row " << row << " needs its own Japanese text";
    }
  }
}

TEST(UiTextTable, TellingRows) {
  EXPECT_STREQ(get_isdbt_text_data(0, 26), "OK");
  EXPECT_STREQ(get_isdbt_text_data(1, 26), "決定");
  for (int lang : {0, 1}) {
    EXPECT_STREQ(get_isdbt_text_data(lang, 0), "");
    EXPECT_STREQ(get_isdbt_text_data(lang, 1), "");
  }
  // Rows 17 and 101 read the same in English but differ in Japanese, so merging them by their
  // English text would lose a translation.
  EXPECT_STREQ(get_isdbt_text_data(0, 17), get_isdbt_text_data(0, 101));
  EXPECT_STRNE(get_isdbt_text_data(1, 17), get_isdbt_text_data(1, 101));
  EXPECT_STREQ(get_isdbt_text_data(0, 91), "This setting will be reset after 10 seconds.");
  EXPECT_STREQ(get_isdbt_text_data(0, 100), "This setting will be reset after 1 second.");
  // Rows 4 to 15 run from circled 1 (U+2460) to circled 12 (U+246B); checking both ends catches a
  // shift by one.
  EXPECT_STREQ(get_isdbt_text_data(0, 4), "\u2460");
  EXPECT_STREQ(get_isdbt_text_data(0, 15), "\u246B");
  EXPECT_STREQ(get_isdbt_text_data(1, 170), "\u2190");
}

TEST(UiTextTable, OutsideTheTableIsEmpty) {
  // Covers a bad language with a good row, a row just below and just past the table, a row far
  // outside, and both indexes bad at once.
  struct {
    int lang, row;
  } cases[] = {{2, 26}, {-1, 26}, {0, -1}, {1, 196}, {0, 100000}, {5, -7}};
  for (auto c : cases)
    EXPECT_STREQ(get_isdbt_text_data(c.lang, c.row), "") << c.lang << "/" << c.row;
}

}  // namespace
