// The picture manifest against the sizes the screens give their pictures,
// and the pictures kvo-uiassets draws from it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/platform_root.h"

namespace {

// A width and height in pixels. The defaulted comparison is memberwise, so both numbers must match
// exactly. There is no stream operator for the type, which is why the checks below print w and h
// themselves.
struct Size {
  int w = 0, h = 0;
  bool operator==(const Size&) const = default;
};

// One manifest line without its path. The kind decides how the drawing test reads the file: "raw"
// as bare bytes, anything else, including an empty kind, through gdk-pixbuf.
struct Entry {
  Size size;
  std::string kind;
};

// Reads the manifest line by line into a map keyed by the bare file name, since the screens' list
// names pictures without directories. Two lines ending in the same name share one key and the
// later one wins. A manifest that cannot be opened gives an empty map, which the size test reports
// at its first lookup.
std::map<std::string, Entry> manifest() {
  std::map<std::string, Entry> out;
  std::ifstream in(KVO_SOURCE_DIR "/framework/ui/ui-pictures.manifest");
  for (std::string line; std::getline(in, line);) {
    // A comment may follow an entry on the same line, so the cut comes before the split into
    // words. A line that is blank or all comment then yields no path and is skipped.
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string path;
    Entry e;
    if (!(words >> path)) continue;
    // A line with a path but no numbers is still listed, as 0 by 0 with an empty kind. No row
    // below has that size, so the size test fails on it.
    words >> e.size.w >> e.size.h >> e.kind;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    // With one, "a/b/key_img.png" becomes "key_img.png".
    out[path.substr(path.rfind('/') + 1)] = e;
  }
  return out;
}

// Each picture with the size its screens show it at; where items of several
// sizes share one file, the others follow (the item scales a larger picture
// down and centres a smaller one).
struct Row {
  std::string name;
  Size size;
  // Further item sizes that share the file. They are not compared with the manifest, only checked
  // for a fit that needs no mixed scaling.
  std::vector<Size> also;
};

// Builds the expected list: single pictures written out, then the numbered and paired families by
// loop. The size test compares it with the manifest in both directions, so a picture added to or
// dropped from the manifest needs the same change here.
std::vector<Row> screen_sizes() {
  std::vector<Row> rows = {
      {"isdbt_radio_n.png", {22, 22}, {{22, 54}}},  // receiving screen's rows are 54 high
      {"isdbt_radio_f.png", {22, 22}, {{22, 54}}},
      {"isdbt_main_setting_sub_bg_01.png", {532, 263}, {}},
      {"isdbt_main_setting_sub_bg_02.png", {532, 218}, {}},
      {"isdbt_main_setting_sub_bg_03.png", {532, 310}, {{532, 263}, {532, 218}, {532, 252}}},
      {"isdbt_main_setting_sub_bg_05.png", {532, 310}, {}},
      {"isdbt_main_setting_sub_bg_07.png", {532, 263}, {}},
      {"isdbt_main_setting_sub_bg_08.png", {532, 346}, {}},
      {"isdbt_main_setting_sub_bg_11.png", {532, 310}, {{532, 160}}},
      {"isdbt_main_setting_sub_bg_12.png", {532, 190}, {}},
      {"isdbt_main_setting_sub_bg_13.png", {532, 159}, {}},
      {"isdbt_main_setting_sub_bg_14.png", {532, 160}, {}},
      {"isdbt_main_setting_sub_bg_16.png", {532, 346}, {}},
      {"isdbt_main_setting_sub_bg_17.png", {55, 28}, {}},
      {"isdbt_main_setting_sub_bg_18.png", {800, 480}, {}},
      {"isdbt_main_setting_sub_bg_20.png", {608, 348}, {}},
      {"isdbt_main_setting_sub_bg_21.png", {112, 28}, {}},
      {"isdbt_main_setting_sub_01_icon.png", {50, 50}, {{50, 82}}},
      {"isdbt_main_setting_sub_02_icon.png", {50, 50}, {}},
      {"isdbt_main_setting_sub_03_icon.png", {50, 80}, {}},
      {"isdbt_main_setting_sub_04_icon.png", {50, 50}, {}},
      {"isdbt_main_setting_sub_05_icon.png", {50, 135}, {}},
      {"isdbt_main_setting_sub_06_icon.png", {50, 50}, {}},
      {"isdbt_main_setting_sub_07_icon.png", {50, 50}, {}},
      {"isdbt_main_setting_sub_tab_n.png", {258, 45}, {}},
      {"isdbt_main_setting_sub_tab_f.png", {258, 45}, {}},
      {"isdbt_popup_no_signal.png", {532, 263}, {}},
      {"isdbt_popup_no_channel.png", {532, 263}, {}},
      {"key_img.png", {72, 48}, {}},
      {"isdbt_player_titlebar.png", {800, 100}, {}},
      {"isdbt_player_title_minibar.png", {200, 100}, {}},
      {"isdbt_player_title_ewsbar.png", {200, 150}, {}},
      {"isdbt_player_title_ewsbar_title.png", {200, 50}, {}},
      {"isdbt_player_handover_title.png", {532, 263}, {}},
      {"isdbt_player_normtpopup.png", {300, 50}, {}},
      {"isdbt_player_volume_on.png", {50, 40}, {}},
      {"isdbt_player_volume_off.png", {50, 40}, {}},
      {"isdbt_home.png", {40, 40}, {}},
      {"isdbt_car.png", {40, 40}, {}},
      {"isdbt_chinfo_titlebar.png", {800, 150}, {}},
      {"ISDBT_chinfo_chicon.png", {72, 40}, {}},
      {"isdbt_chinfo_progressbar_01.png", {560, 18}, {}},
      {"isdbt_chinfo_progressbar_02.png", {560, 18}, {}},
      {"isdbt_signal_progressbar_01.png", {157, 18}, {}},
      {"isdbt_signal_progressbar_02.png", {157, 18}, {}},
      {"isdbt_epg_sub_icon.png", {50, 50}, {}},
      {"isdbt_scan_ani_01.png", {128, 123}, {}},
      {"isdbt_scan_ani_02.png", {128, 123}, {}},
      {"isdbt_scan_ani_03.png", {128, 123}, {}},
      // Not named by any screen: the fallback pictures of the widget layer.
      {"isdbt_menu_button_n.png", {200, 60}, {}},
      {"isdbt_menu_button_f.png", {200, 60}, {}},
      {"isdbt_bg_menu.png", {800, 480}, {}},
      {"isdbt_logo_blank.raw", {72, 36}, {}},
  };
  for (const char* n : {"isdbt_auto_fullseg", "isdbt_auto_oneseg", "isdbt_fullseg_only",
                        "isdbt_oneseg_only", "isdbt_video_sd", "isdbt_video_hd", "isdbt_audio_m",
                        "isdbt_audio_s", "isdbt_audio_d", "isdbt_caption_off", "isdbt_caption_on"})
    rows.push_back({std::string(n) + ".png", {40, 40}, {}});
  for (int i = 0; i <= 5; ++i)
    rows.push_back({"isdbt_signal_" + std::to_string(i) + ".png", {44, 36}, {}});
  // The number is padded to two digits, giving isdbt_number_01.png to isdbt_number_12.png; the
  // signal pictures above have a single digit without padding.
  for (int i = 1; i <= 12; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "isdbt_number_%02d.png", i);
    rows.push_back({name, {40, 40}, {}});
  }
  for (const char* n :
       {"isdbt_epg_date_01", "isdbt_epg_date_02", "isdbt_epg_ch_01", "isdbt_epg_ch_02"})
    for (const char* s : {"_n.png", "_f.png"}) rows.push_back({std::string(n) + s, {34, 34}, {}});
  // Seven entries in two states give 14 pictures at 145 by 140, and the six-item menu adds 12
  // larger ones, because entry 2 has none there.
  for (int i = 1; i <= 7; ++i)
    for (const char* s : {"_n", "_f"}) {
      char name[48];
      std::snprintf(name, sizeof name, "isdbt_main_setting_%02d%s.png", i, s);
      rows.push_back({name, {145, 140}, {}});
      // The skip stands after the first push, so entry 2 still gets its two ordinary pictures and
      // loses only the "_six" ones.
      if (i == 2) continue;  // the six-item menu has no full-seg/one-seg entry
      std::snprintf(name, sizeof name, "isdbt_main_setting_%02d%s_six.png", i, s);
      rows.push_back({name, {165, 159}, {}});
    }
  return rows;
}

TEST(PictureManifest, SizesAreTheScreensSizes) {
  const auto listed = manifest();
  std::set<std::string> seen;
  for (const Row& r : screen_sizes()) {
    SCOPED_TRACE(r.name);
    seen.insert(r.name);
    const auto it = listed.find(r.name);
    // This must be an ASSERT: the iterator is dereferenced on the next line. The first missing
    // picture therefore ends the test, while wrong sizes are all reported.
    ASSERT_NE(it, listed.end()) << "not in the manifest";
    EXPECT_EQ(it->second.size, r.size) << it->second.size.w << "x" << it->second.size.h;
    for (const Size& other : r.also) {
      // Both sides must shrink or both must fit; equal sides count for either. A 22x22 picture in
      // a 22x54 item is centred, a 532x310 one in a 532x263 item is scaled down, and one that is
      // wider but shorter than its item fails.
      const bool scaled_down = r.size.w >= other.w && r.size.h >= other.h;
      const bool centred = r.size.w <= other.w && r.size.h <= other.h;
      EXPECT_TRUE(scaled_down || centred) << other.w << "x" << other.h;
    }
  }
  // The reverse direction: each manifest entry must have had a row above.
  for (const auto& [name, entry] : listed)
    EXPECT_TRUE(seen.count(name)) << name << ": a picture no screen shows";
}

// The drawn pictures: written at the manifest's size, and pictures, not
// blocks of one colour.
TEST(PictureManifest, DrawnPicturesHaveTheirSizesAndContent) {
  const std::string root = kvo::test::root();
  // The tool takes the output root and the manifest. Only its standard output is discarded, so
  // error messages still show up in the test's log.
  const std::string cmd = std::string(KVO_BINARY_DIR) + "/tools/kvo-uiassets " + root +
                          " " KVO_SOURCE_DIR "/framework/ui/ui-pictures.manifest >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const auto& [name, entry] : manifest()) {
    SCOPED_TRACE(name);
    const std::string file = root + "/kvo_gtk/share/img/" + name;
    std::set<uint32_t> colours;
    if (entry.kind == "raw") {
      std::ifstream in(file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A raw file must be exactly four bytes a pixel with nothing around them: 72 by 36 makes
      // 10368 bytes. The cast comes first so that the product is computed as size_t.
      ASSERT_EQ(bytes.size(), static_cast<size_t>(entry.size.w) * entry.size.h * 4);
      // The fourth byte of each pixel is left out, so pixels that differ only there count as one
      // colour.
      for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        colours.insert(static_cast<uint8_t>(bytes[i]) << 16 |
                       static_cast<uint8_t>(bytes[i + 1]) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]));
    } else {
      GdkPixbuf* pb = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
      ASSERT_NE(pb, nullptr);
      EXPECT_EQ((Size{gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb)}), entry.size);
      const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
      const guchar* px = gdk_pixbuf_get_pixels(pb);
      for (int y = 0; y < gdk_pixbuf_get_height(pb); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(pb); ++x) {
          // Rows are stepped by the stride, not by width times channels, because gdk-pixbuf may
          // pad the end of a row.
          const guchar* p = px + y * stride + x * n;
          // Here alpha is part of the colour, and a picture without an alpha channel counts as
          // opaque (255).
          colours.insert(p[0] << 24 | p[1] << 16 | p[2] << 8 | (n == 4 ? p[3] : 255));
        }
      // The pixbuf belongs to the test and is released in each round; the ASSERT that can leave
      // early does so only when there is none.
      g_object_unref(pb);
    }
    EXPECT_GE(colours.size(), 4u) << "a block of one colour, not a drawing";
  }
}

// The display size and position screen is seen over the picture it adjusts:
// its full-screen background is transparent around the legend's panel.
TEST(PictureManifest, DisplaySizeBackgroundLeavesThePictureVisible) {
  const std::string root = kvo::test::root();
  const std::string cmd = std::string(KVO_BINARY_DIR) + "/tools/kvo-uiassets " + root +
                          " " KVO_SOURCE_DIR "/framework/ui/ui-pictures.manifest >/dev/null";
  // The pictures are drawn again here, so this test can run without the one before it.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(
      (root + "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_18.png").c_str(), nullptr);
  ASSERT_NE(pb, nullptr);
  // The alpha lookup below steps four bytes a pixel and reads the fourth; with three channels it
  // would read colour bytes instead.
  ASSERT_EQ(gdk_pixbuf_get_n_channels(pb), 4);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  auto alpha = [&](int x, int y) { return gdk_pixbuf_get_pixels(pb)[y * stride + x * 4 + 3]; };
  // Sample points inside 800 by 480: six around the panel, near the corners and edges, and two on
  // it. Seen through means an alpha of exactly 0, so a half-transparent panel still counts as
  // visible.
  struct Case {
    int x, y;
    bool seen_through;
  } cases[] = {{5, 5, true},     {60, 240, true},  {400, 40, true},   {400, 440, true},
               {760, 240, true}, {795, 475, true}, {400, 140, false}, {300, 300, false}};
  for (const Case& c : cases) EXPECT_EQ(alpha(c.x, c.y) == 0, c.seen_through) << c.x << "," << c.y;
  g_object_unref(pb);
}

}  // namespace
