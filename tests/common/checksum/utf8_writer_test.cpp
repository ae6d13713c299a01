/*
 * Checks the UTF-8 encoder at both ends of each encoded length, and its bounded form on a buffer
 * with too little room.
 */
#include "common/kvo_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Writer, EachLengthClassAndItsBoundaries) {
  struct Case {
    uint32_t cp;
    std::string utf8;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x3042, "\xE3\x81\x82"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    // The leading "x" shows that the text already there is kept.
    std::string s = "x";
    kvo::text::append_utf8(s, c.cp);
    EXPECT_EQ(s, "x" + c.utf8) << std::hex << c.cp;
  }
}

TEST(Utf8Writer, BoundedWriteLeavesTheBufferAloneWhenTheCharacterDoesNotFit) {
  char out[8] = {'.', '.', '.', '.', '.', '.', '.', '.'};
  EXPECT_EQ(kvo::text::utf8_write(0x3042, out, 0, 3), 3u);
  EXPECT_EQ(std::string(out, 3), "\xE3\x81\x82");
  // Writing at offset 3 of a 5-byte limit leaves two bytes. The call returns 0 and writes no
  // partial character, so the next one can use the same offset.
  EXPECT_EQ(kvo::text::utf8_write(0x3042, out, 3, 5), 0u) << "three bytes do not fit in two";
  EXPECT_EQ(std::string(out + 3, 5), ".....");
  EXPECT_EQ(kvo::text::utf8_write(0xE9, out, 3, 5), 2u);
  EXPECT_EQ(std::string(out + 3, 2), "\xC3\xA9");
}

}  // namespace
