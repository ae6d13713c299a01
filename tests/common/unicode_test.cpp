/*
 * Checks the conversions from big-endian UCS-2 to UTF-8 and from UTF-8 to UCS-2 of either byte
 * order, with the small text helpers beside them. be_units builds the big-endian texts, so a case
 * reads as character codes. Most outputs are filled with 0x55 first, so that a missing terminator
 * or a write past the given size shows as a wrong byte. The round trip chains the two big-endian
 * conversions to reach the codes that the vectors leave out.
 */
#include "common/kvo_unicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/capture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the high byte first, so 0x3042 becomes 0x30, 0x42. No terminator is added: a text that
// needs one lists 0 as its last unit.
Bytes be_units(std::initializer_list<uint16_t> units) {
  Bytes b;
  for (uint16_t u : units) {
    b.push_back(static_cast<unsigned char>(u >> 8));
    b.push_back(static_cast<unsigned char>(u & 0xFF));
  }
  return b;
}

TEST(Unicode, Ucs2ToUtf8Vectors) {
  // The third case sits on the edges of the encoded lengths: 0x7F is the last one-byte code, 0x80
  // to 0x7FF take two bytes, 0x800 to 0xFFFF take three.
  struct Case {
    Bytes in;
    std::string out;
  } cases[] = {
      {be_units({0x0041, 0x00E9, 0x3042, 0}), "\x41\xC3\xA9\xE3\x81\x82"},
      {be_units({0}), ""},
      {be_units({0x007F, 0x0080, 0x07FF, 0x0800, 0xFFFF, 0}),
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    char out[32];
    std::memset(out, 0x55, sizeof out);
    ASSERT_EQ(KVO_UnicodeString2Utf8(c.in.data(), out, sizeof out), out);
    EXPECT_EQ(std::string(out), c.out);
    EXPECT_EQ(out[c.out.size()], '\0');
  }
}

// The output never runs past its size; a character that does not fit with the
// terminator ends the text there.
TEST(Unicode, Ucs2ToUtf8StopsAtTheCapacity) {
  Bytes in = be_units({0x0041, 0x00E9, 0x3042, 0});
  // The whole text needs 1 + 2 + 3 bytes and a terminator, so 7 is the first size that holds it.
  // At size 3 the two bytes of 0x00E9 would fit after 'A' but leave no room for the terminator.
  struct Case {
    size_t size;
    std::string out;
  } cases[] = {{1, ""},          {2, "A"},         {3, "A"},
               {4, "A\xC3\xA9"}, {6, "A\xC3\xA9"}, {7, "A\xC3\xA9\xE3\x81\x82"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char out[16];
    std::memset(out, 0x55, sizeof out);
    KVO_UnicodeString2Utf8(in.data(), out, c.size);
    EXPECT_EQ(std::string(out), c.out);
    for (size_t i = c.size; i < sizeof out; ++i)
      ASSERT_EQ(out[i], 0x55) << "written past the end at " << i;
  }
}

TEST(Unicode, Utf8ToUcs2BigEndianVectors) {
  // Some literals are split because a hex escape takes in the hex digits that follow: "\x80b"
  // would be one escape.
  struct Case {
    const char* in;
    Bytes out;  // terminator included
  } cases[] = {
      {"A", be_units({0x0041, 0})},
      {"\xC3\xA9", be_units({0x00E9, 0})},
      {"\xE3\x81\x82", be_units({0x3042, 0})},
      {"a\x80"
       "b",
       be_units({'a', 'b', 0})},  // stray continuation: one byte
      {"\xBF\xBF"
       "c",
       be_units({'c', 0})},
      {"\xE3\x81", be_units({0})},  // cut short at the end
      {"\xC3"
       "A",
       be_units({'A', 0})},  // lead without continuation
      {"\xF0\x9F\x98\x80"
       "A",
       be_units({0xFFFD, 'A', 0})},  // outside UCS-2
      {"", be_units({0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    unsigned char out[32];
    std::memset(out, 0x55, sizeof out);
    KVO_Utf8ToUnicodeString(c.in, out, sizeof out);
    EXPECT_EQ(Bytes(out, out + c.out.size()), c.out);
  }
}

// The input length is in bytes and the result counts units without the terminator. Two units and
// the end take 2 * 2 + 2 = 6 bytes; a seventh byte is half a unit and adds nothing.
TEST(Unicode, Utf8ToUcs2LittleEndian) {
  struct Case {
    std::string in;
    size_t out_size;
    int units;
    Bytes out;  // terminator included
  } cases[] = {
      {"\xEF\xBB\xBF"
       "A\xC3\xA9",
       32,
       2,
       {0x41, 0, 0xE9, 0, 0, 0}},  // BOM skipped
      {"\xE3\x81\x82", 32, 1, {0x42, 0x30, 0, 0}},
      {"\x80\x80\x80"
       "Z",
       32,
       1,
       {'Z', 0, 0, 0}},                        // each stray byte advances by one
      {"ABCD", 6, 2, {'A', 0, 'B', 0, 0, 0}},  // room for two units and the end
      {"ABCD", 7, 2, {'A', 0, 'B', 0, 0, 0}},
      {"", 8, 0, {0, 0}},
      {"\xEF\xBB\xBF", 8, 0, {0, 0}},
      {"\x80", 8, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " size " + std::to_string(c.out_size));
    unsigned char out[40];
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(KVO_Utf8ToUnicodeLE(reinterpret_cast<const unsigned char*>(c.in.data()), out,
                                  static_cast<int>(c.in.size()), c.out_size),
              c.units);
    EXPECT_EQ(Bytes(out, out + c.out.size()), c.out);
    for (size_t i = c.out_size; i < sizeof out; ++i)
      ASSERT_EQ(out[i], 0x55) << "written past the end at " << i;
  }
  // Only the given count of bytes is read, even without a terminator.
  const unsigned char no_end[] = {'x', 0xE3, 0x81, 0x82};
  unsigned char out[8];
  // Length 2 ends after the lead byte 0xE3, so just 'x' counts. Reading on would complete 0x3042
  // and return 2.
  EXPECT_EQ(KVO_Utf8ToUnicodeLE(no_end, out, 2, sizeof out), 1);
}

// Every UCS-2 character comes back unchanged through UTF-8.
TEST(Unicode, EveryUnitRoundTrips) {
  // Starts at 1 because 0 is the terminator. The counter is 32 bits wide: a uint16_t would wrap
  // from 0xFFFF to 0 and the loop would not end.
  for (uint32_t u = 1; u <= 0xFFFF; ++u) {
    Bytes in = be_units({static_cast<uint16_t>(u), 0});
    char utf8[8];
    KVO_UnicodeString2Utf8(in.data(), utf8, sizeof utf8);
    unsigned char back[8];
    KVO_Utf8ToUnicodeString(utf8, back, sizeof back);
    ASSERT_EQ(Bytes(back, back + 4), in) << std::hex << u;
  }
}

// The length is in bytes without the terminator: 200 units give 400, which kept in 8 bits would be
// 144.
TEST(Unicode, LengthsAreNotCutTo8Bits) {
  std::vector<unsigned char> text(200 * 2 + 2, 0);
  for (size_t i = 0; i < 200; ++i) text[2 * i + 1] = 'a';
  EXPECT_EQ(KVO_UnicodeStrLen(text.data()), 400u);
  EXPECT_EQ(KVO_UnicodeStrLen(nullptr), 0u);

  // 300 units convert whole.
  std::vector<unsigned char> long_text(300 * 2 + 2, 0);
  for (size_t i = 0; i < 300; ++i) long_text[2 * i + 1] = 'b';
  char out[512];
  KVO_UnicodeString2Utf8(long_text.data(), out, sizeof out);
  EXPECT_EQ(std::strlen(out), 300u);
}

TEST(Unicode, TextHelpers) {
  char out[8];
  std::memset(out, 0x55, sizeof out);
  // Size 6 holds five characters and the terminator, so "yZ9" is dropped and out[6] keeps its
  // fill.
  EXPECT_STREQ(KVO_StrToUpper("abc-xyZ9", out, 6), "ABC-X");
  EXPECT_EQ(out[6], 0x55);
  EXPECT_EQ(KVO_StrLen("four"), 4u);

  const unsigned char bom[] = {0xEF, 0xBB, 0xBF, 'a'};
  int len = 4;
  EXPECT_EQ(KVO_Utf8SkipBOM(bom, &len), bom + 3);
  EXPECT_EQ(len, 1);
  len = 2;  // too short to hold a BOM
  EXPECT_EQ(KVO_Utf8SkipBOM(bom, &len), bom);
  EXPECT_EQ(len, 2);

  // Starts before the next calls because they print; take() then compares their text as one
  // string, in call order.
  kvo::test::StdoutCapture capture;
  EXPECT_EQ(KVO_UnicodeString2Utf8(nullptr, out, sizeof out), nullptr);
  Bytes hi = be_units({'h', 0x00E9, 0});
  KVO_UnicodePrintf(hi.data());
  EXPECT_EQ(capture.take(),
            "__256__ KVO_UnicodeString2Utf8 :::: NULL return\nunicode printf:h\xC3\xA9:\n");
}

}  // namespace
