// The channel banner's arithmetic and title scroll: no display needed.
#include <gtest/gtest.h>
#include <glib.h>

#include <string>

#include "framework/ui/browser/kvo_gui_vidirizoz_chinfo.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_chlist.h"

namespace {

using kvo::ui::chinfo_end_time;
using kvo::ui::chinfo_percent;

TEST(BannerTimes, PercentAndEndTime) {
  const struct {
    int32_t sh, sm, dh, dm, h, m, percent;
    const char* end;
  } cases[] = {
      {10, 0, 1, 0, 10, 30, 50, "11:00"},
      {10, 30, 0, 30, 10, 10, 100,
       "11:00"},  // not begun yet within its start hour: the wrap, a full bar
      {10, 30, 0, 30, 10, 29, 100, "11:00"},
      {10, 30, 0, 30, 9, 50, 100, "11:00"},  // an earlier hour counts as the day before: full
      {23, 50, 0, 20, 0, 5, 75, "00:10"},    // began before midnight
      {23, 40, 0, 30, 23, 55, 50, "00:10"},
      {10, 0, 255, 0, 10, 30, 0, "--:--"},  // duration not given
      {10, 0, 0, 0, 10, 30, 0, "10:00"},    // duration 0:00: no division
      {10, 0, 0, 30, 11, 0, 100, "10:30"},  // over
      {10, 0, 1, 0, 10, 0, 0, "11:00"},
      {9, 45, 0, 30, 10, 0, 50, "10:15"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chinfo_percent(c.sh, c.sm, c.dh, c.dm, c.h, c.m), c.percent)
        << c.sh << ":" << c.sm << "+" << c.dh << ":" << c.dm << " at " << c.h << ":" << c.m;
    EXPECT_EQ(chinfo_end_time(c.sh, c.sm, c.dh, c.dm), c.end);
  }
  EXPECT_EQ(kvo::ui::chinfo_bar_columns(50), 280);
  EXPECT_EQ(kvo::ui::chinfo_bar_columns(100), 560);
  EXPECT_EQ(kvo::ui::chinfo_bar_columns(0), 0);
}

// Names of 1- to 4-byte characters: every shown text is valid UTF-8, each
// step drops one whole character, and the cycle shows the whole name again.
TEST(BannerTitleScroll, StepsWholeCharacters) {
  for (const std::string ch : {"a", "\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80"}) {
    std::string name;
    while (name.size() <= kvo::ui::TitleScroll::kScrollOver) name += ch;
    kvo::ui::TitleScroll s;
    s.start(name);
    bool keep = true;
    EXPECT_EQ(s.step(&keep), name) << "first the whole name";
    EXPECT_FALSE(keep);
    s.start(name);  // after the delay
    size_t prev = name.size();
    int steps = 0;
    for (;;) {
      const std::string shown = s.step(&keep);
      ASSERT_TRUE(g_utf8_validate(shown.c_str(), -1, nullptr))
          << "character of " << ch.size() << " bytes";
      if (shown == name) {
        // A last character of 4 bytes never leaves 3 or fewer: the cycle
        // starts over from the whole name after showing it alone.
        EXPECT_EQ(ch.size(), 4u);
        EXPECT_EQ(prev, 4u);
        prev = 0;
        break;
      }
      ASSERT_EQ(prev - shown.size(), ch.size()) << "one character a step";
      ASSERT_EQ(name.compare(name.size() - shown.size(), shown.size(), shown), 0);
      prev = shown.size();
      ++steps;
      if (!keep) break;
      ASSERT_LT(steps, 100);
    }
    EXPECT_LE(prev, 3u);
    if (prev > 0) {
      EXPECT_TRUE(s.restart) << "the next cycle shows the whole name first";
      s.start(name);
      EXPECT_EQ(s.step(&keep), name);
    }
  }
}

TEST(BannerTitleScroll, ValidPrefixOfCutText) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xE3\x81\x82";
  EXPECT_EQ(kvo::ui::utf8_valid_prefix(name.data(), 299).size(), 297u);
  EXPECT_EQ(kvo::ui::utf8_valid_prefix(name.data(), 300).size(), 300u);
  EXPECT_EQ(kvo::ui::utf8_valid_prefix("abc\xFF"
                                       "def",
                                       7),
            "abc");
  EXPECT_EQ(kvo::ui::utf8_valid_prefix(nullptr, 5), "");
}

}  // namespace
