// The EPG detail's time ranges, name tables and composed text: no display.
#include <gtest/gtest.h>
#include <glib.h>

#include <string>

#include "framework/ui/browser/kvo_gui_vidirizoz_epglist_detail.h"

namespace {

// Feeds fixed values to the functions that make the EPG detail's text and compares the strings
// they return. Language codes are packed as three letters, the first one highest, so "jpn" is
// 0x6A706E. The table tests check single names and the fallbacks for unknown values; the last test
// joins such parts into one text and changes the same EpgDetail step by step, so its later
// expectations depend on the earlier assignments.
int32_t code(const char* l) { return l[0] << 16 | l[1] << 8 | l[2]; }

// Without a logo in the database (or without an item) the logo item is left
// empty and is not to be placed.
TEST(EpgDetailTables, LogoOfAChannelWithoutOne) {
  kvo_gui_image_item_t item{};
  EXPECT_EQ(kvo_gui_vidirizoz_epglist_detail_set_logo(27, &item), -1);
  EXPECT_EQ(item.image, nullptr);
  EXPECT_EQ(kvo_gui_vidirizoz_epglist_detail_set_logo(27, nullptr), -1);
}

TEST(EpgDetailTables, TimeRanges) {
  const struct {
    int32_t h, m, s, dh, dm, ds;
    const char* want;
  } cases[] = {
      {23, 30, 0, 1, 0, 0, "23:30 ~ 00:30"}, {10, 0, 30, 0, 29, 40, "10:00 ~ 10:30"},
      {10, 0, 0, 0, 0, 0, "10:00 ~"},        {255, 255, 0, 1, 0, 0, "--:-- ~"},
      {9, 45, 0, 0, 30, 0, "09:45 ~ 10:15"}, {12, 0, 0, 99, 99, 99, "12:00 ~ 13:01"},
  };
  // Seconds count before they are dropped: 10:00:30 plus 0:29:40 is 10:30:10, shown as 10:30. Past
  // midnight the end wraps, and a zero duration or an unset start leaves it out.
  for (const auto& c : cases)
    EXPECT_EQ(kvo::ui::epg_time_range(c.h, c.m, c.s, c.dh, c.dm, c.ds), c.want) << c.want;
}

TEST(EpgDetailTables, Names) {
  EXPECT_STREQ(kvo::ui::epg_genre_name(0), "News");
  EXPECT_STREQ(kvo::ui::epg_genre_name(11), "Welfare");
  // The genres end at 11; numbers outside the table give an empty string, not null.
  EXPECT_STREQ(kvo::ui::epg_genre_name(12), "");
  EXPECT_STREQ(kvo::ui::epg_genre_name(-1), "");
  for (int32_t m : {0, 1, 11}) EXPECT_STREQ(kvo::ui::epg_audio_mode_name(m), "mono") << m;
  EXPECT_STREQ(kvo::ui::epg_audio_mode_name(3), "stereo");
  EXPECT_STREQ(kvo::ui::epg_audio_mode_name(10), "multi");
  EXPECT_STREQ(kvo_gui_vidirizoz_epglist_detail_lang_name(code("jpn")), "JPN");
  EXPECT_STREQ(kvo_gui_vidirizoz_epglist_detail_lang_name(code("zho")), "ZHO");
  EXPECT_STREQ(kvo_gui_vidirizoz_epglist_detail_lang_name(code("xyz")), "etc");
  EXPECT_STREQ(kvo_gui_vidirizoz_epglist_detail_video_format_name2(0xB3), "1080i, 16:9");
  EXPECT_STREQ(kvo_gui_vidirizoz_epglist_detail_video_format_name2(0xA4), "480p, >16:9");
  EXPECT_STREQ(kvo_gui_vidirizoz_epglist_detail_video_format_name2(0x05), "");
}

TEST(EpgDetailTables, ComposedText) {
  kvo::ui::EpgDetail d;
  d.name = "News";
  d.text = "Today";
  d.genre = 0;
  d.audio_mode = 3;
  d.lang1 = code("jpn");
  d.lang2 = code("eng");
  d.video = 0xB3;
  EXPECT_EQ(
      kvo::ui::epg_compose_detail(d),
      "[Content]\nNews\nToday\n\nGenre : News\nAudio : stereo, JPN + ENG\nVideo : 1080i, 16:9");
  // Without a second language the " + ENG" part goes. The empty text still keeps its line, and the
  // extended text adds a section of its own.
  d.lang2 = 0;
  d.text.clear();
  d.extended = "More";
  EXPECT_EQ(
      kvo::ui::epg_compose_detail(d),
      "[Content]\nNews\n\n\n[Content2]\nMore\n\nGenre : News\nAudio : stereo, JPN\nVideo : 1080i, 16:9");
  // With no language at all the comma after "stereo" goes too.
  d.lang1 = 0;
  EXPECT_NE(kvo::ui::epg_compose_detail(d).find("Audio : stereo\nVideo"), std::string::npos);
  // Parts at their longest, of three-byte characters: the whole stays within
  // 2559 bytes and valid UTF-8.
  std::string big;
  // 1200 bytes for each part, so the three together exceed the limit and the text has to be cut.
  for (int i = 0; i < 400; ++i) big += "\xE3\x81\x82";
  d.name = big;
  d.text = big;
  d.extended = big;
  const std::string out = kvo::ui::epg_compose_detail(d);
  EXPECT_LE(out.size(), 2559u);
  EXPECT_TRUE(g_utf8_validate(out.c_str(), -1, nullptr));
  EXPECT_EQ(out.find("[Content]\n\xE3\x81\x82"), 0u);
}

}  // namespace
