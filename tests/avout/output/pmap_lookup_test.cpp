/*
 * Looks up named memory regions in pmap text, first in strings handed to kvo_pmap_find_region and
 * then through kvo_pmap_get_region, which reads /proc/pmap. Both answer 1 and fill a base and size
 * pair for a match, and answer 0 for none.
 */
#include <gtest/gtest.h>

#include <string>

#include "avout/output/kvo_pmap.h"
#include "tests/support/platform_root.h"

namespace {

const char* kPmap =
    "base_addr  size       name\n"
    "0x22000000 0x00800000 camera\n"
    "0x22800000 0x00800000 cc_ui\n"
    "0x30000000 0x08000000 vpu\n";

TEST(PmapLookup, Table) {
  struct Case {
    const char* text;
    const char* name;
    int found;
    uint32_t base, size;
  } cases[] = {
      {kPmap, "camera", 1, 0x22000000, 0x00800000},
      {kPmap, "vpu", 1, 0x30000000, 0x08000000},
      {kPmap, "cam", 0, 0, 0},  // whole names only
      {kPmap, "cc_ui_big", 0, 0, 0},
      {kPmap, "base_addr", 0, 0, 0},  // the header line does not parse
      {kPmap, "", 0, 0, 0},
      {"0x10 0x20 a\n0x30 0x40 a\n", "a", 1, 0x10, 0x20},        // the first wins
      {"garbage\n0x10 0x20\nfoo\n0x1 0x2 foo", "foo", 1, 1, 2},  // a name never spans lines
      {"0x10 0x20 name\r\n", "name", 1, 0x10, 0x20},
      {"", "camera", 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The two markers differ from the bases and sizes in the table, so a write on a miss cannot
    // pass unnoticed.
    uint32_t out[2] = {0xdead, 0xbeef};
    EXPECT_EQ(kvo_pmap_find_region(c.text, c.name, out), c.found) << c.text << " / " << c.name;
    if (c.found) {
      EXPECT_EQ(out[0], c.base);
      EXPECT_EQ(out[1], c.size);
    } else {
      EXPECT_EQ(out[0], 0xdeadu) << "out changed on a miss";
      EXPECT_EQ(out[1], 0xbeefu);
    }
  }
}

TEST(PmapLookup, OverlongNamesMatchNothing) {
  // At 200 characters the name is so long that even an exact request for it has to miss.
  std::string longname(200, 'x');
  std::string text = "0x10 0x20 " + longname + "\n";
  uint32_t out[2] = {7, 7};
  EXPECT_EQ(kvo_pmap_find_region(text.c_str(), longname.c_str(), out), 0);
  // The first 63 bytes of a long name in the file do not match a request for them.
  EXPECT_EQ(kvo_pmap_find_region(text.c_str(), longname.substr(0, 63).c_str(), out), 0);
  EXPECT_EQ(out[0], 7u);
}

TEST(PmapLookup, FileIsReadThroughItsFirst2047Bytes) {
  uint32_t out[2] = {};
  EXPECT_EQ(kvo_pmap_get_region("camera", out), 0) << "no file";

  std::string text = "base_addr  size       name\n";
  while (text.size() < 1900) text += "0x00000001 0x00000001 filler\n";
  std::string inside = "0x00000042 0x00000043 near\n";
  text += inside;  // begins before byte 2047
  while (text.size() < 2047) text += "#";
  text.resize(2047);
  // The padding has brought the text to exactly 2047 bytes, so the far entry lies wholly past the
  // limit.
  text += "\n0x00000044 0x00000045 far\n";  // begins beyond
  kvo::test::write_file("/proc/pmap", text);
  ASSERT_LT(text.find("near"), 2047u);
  EXPECT_EQ(kvo_pmap_get_region("near", out), 1);
  EXPECT_EQ(out[0], 0x42u);
  EXPECT_EQ(kvo_pmap_get_region("far", out), 0);
}

}  // namespace
