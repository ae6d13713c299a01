// Broadcast text conversion: tables, single characters, strings.
#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captions/text/arib_tables.h"
#include "captions/text/ccpars_conv.h"
#include "captions/text/halfwidth.h"

using kvo::captions::kAdditionalSymbolTable;
using kvo::captions::kJisTable;

namespace {

// Collects digits in pairs and skips every other character, so spaces are for the reader only. A
// space doesn't end a pair, and a single digit left at the end is dropped.
std::vector<std::uint8_t> hex(const char* s) {
  std::vector<std::uint8_t> out;
  int hi = -1;
  for (; *s; ++s) {
    int v;
    if (*s >= '0' && *s <= '9')
      v = *s - '0';
    else if (*s >= 'a' && *s <= 'f')
      v = *s - 'a' + 10;
    else if (*s >= 'A' && *s <= 'F')
      v = *s - 'A' + 10;
    else
      continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

// Returns just the n converted elements. The input must not contain a zero byte, as the converter
// is given only a C string.
std::u16string ucs(const std::vector<std::uint8_t>& arib, int country) {
  std::string text(arib.begin(), arib.end());
  std::uint16_t out[256];
  const int n = subtitle_conv_string(text.c_str(), out, country);
  return std::u16string(out, out + n);
}

// Yields the intermediate EUC form, before it is turned into UCS-2. The 512 bytes are the most the
// conversion writes.
std::vector<std::uint8_t> euc(const std::vector<std::uint8_t>& arib, int country) {
  std::uint8_t out[512];
  const int n = CCPARS_Conv_ARIB_String(arib.data(), out, static_cast<int>(arib.size()), country);
  return std::vector<std::uint8_t>(out, out + n);
}

TEST(JisTable, EqualsTheCLibraryEucJpMappingOnEveryCell) {
  // Big-endian UCS-2 is asked for by name, so the bytes can be joined the same way on any host.
  iconv_t cd = iconv_open("UCS-2BE", "EUC-JP");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  int compared = 0;
  for (unsigned row = 0x21; row <= 0x74; ++row) {
    for (unsigned cell = 0x21; cell <= 0x7E; ++cell) {
      // Rows have 94 cells, both counted from 0x21: 0x3021 is 15 * 94 + 0 = 1410.
      const std::size_t idx = (row - 0x21) * 94 + (cell - 0x21);
      if (idx >= kvo::captions::kJisTableSize) continue;
      // These cells are filled by the broadcast sets and not by JIS X 0208. They are left out of
      // the comparison, but iconv must have nothing there, so that no real cell is excused by
      // mistake.
      const bool extra = (row == 0x24 && cell >= 0x77) || (row == 0x25 && cell >= 0x77) ||
                         row == 0x29 || row == 0x2A;
      char in[2] = {static_cast<char>(row | 0x80), static_cast<char>(cell | 0x80)};
      unsigned char outb[8];
      char* ip = in;
      char* op = reinterpret_cast<char*>(outb);
      std::size_t il = 2, ol = sizeof outb;
      // Puts the descriptor back in its initial state, so that a failed cell can't affect the next
      // one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
      // A cell counts as empty unless iconv took both bytes and wrote exactly two, leaving 6 of
      // the 8. Empty cells are 0 in our table too, so gaps are compared like characters.
      const std::uint16_t want = (r == static_cast<std::size_t>(-1) || il != 0 || ol != 6)
                                     ? 0
                                     : static_cast<std::uint16_t>(outb[0] << 8 | outb[1]);
      if (extra) {
        ASSERT_EQ(want, 0) << "EUC-JP fills an extra cell " << std::hex << row << cell;
        continue;
      }
      ASSERT_EQ(kJisTable[idx], want) << std::hex << "cell " << row << cell;
      ++compared;
    }
  }
  iconv_close(cd);
  // 84 rows of 94 cells, less the 204 extra ones, leave at most 7692. The bound fails if a short
  // table made the loop skip many of them.
  EXPECT_GT(compared, 7000);
}

TEST(JisTable, ExtraSetsAndNamedCells) {
  struct Case {
    unsigned code;
    std::uint16_t want;
  };
  // The first six cells are those where mappings in common use disagree, such as U+301C against
  // U+FF5E for 0x2141. A want of 0 marks an empty cell.
  const Case cases[] = {
      {0x2141, 0x301C}, {0x2142, 0x2016}, {0x215D, 0x2212}, {0x2171, 0x00A2}, {0x2172, 0x00A3},
      {0x224C, 0x00AC}, {0x2477, 0x309D}, {0x247E, 0x30FB}, {0x2577, 0x30FD}, {0x2579, 0x30FC},
      {0x2921, 0x00A1}, {0x2924, 0x20AC}, {0x293E, 0x0178}, {0x297E, 0x00FE}, {0x2A21, 0x266A},
      {0x2A22, 0x0000}, {0x2A30, 0x00A4}, {0x2A37, 0x00BE}, {0x2A40, 0x2026}, {0x2A4B, 0x215E},
      {0x2A4C, 0x0000}, {0x3021, 0x4E9C}, {0x7426, 0x7199},
  };
  for (const Case& c : cases) {
    const std::size_t idx = ((c.code >> 8) - 0x21) * 94 + ((c.code & 0xFF) - 0x21);
    EXPECT_EQ(kJisTable[idx], c.want) << std::hex << c.code;
  }
}

TEST(AdditionalSymbols, ExamplesAndPrivateUseNumbering) {
  struct Case {
    unsigned code;
    std::uint32_t want;
  };
  const Case cases[] = {{0x7521, 0xE080}, {0x7523, 0x4EFD}, {0x7C2B, 0x33A1}, {0x7D30, 0xE2CC},
                        {0x7D50, 0x00BD}, {0x7D6A, 0x2663}, {0x7E21, 0x2160}, {0x7E7E, 0xE3A6}};
  for (const Case& c : cases) {
    const std::uint8_t code[2] = {static_cast<std::uint8_t>(c.code >> 8),
                                  static_cast<std::uint8_t>(c.code)};
    std::uint32_t v = 0;
    EXPECT_EQ(CCPARS_Kanji_To_UCS2(code, &v), 1) << std::hex << c.code;
    EXPECT_EQ(v, c.want) << std::hex << c.code;
  }
  // Private-use values run in code order from U+E080, low byte 0x80-0xFF.
  std::uint32_t expected = 0xE080;
  int nonzero = 0, private_use = 0;
  for (unsigned i = 0; i < kvo::captions::kAdditionalSymbolTableSize; ++i) {
    const unsigned row = 0x75 + i / 94;
    const std::uint16_t v = kAdditionalSymbolTable[i];
    // These three rows have no symbols and must be all zero; every other cell must be filled.
    if (row >= 0x77 && row <= 0x79) {
      EXPECT_EQ(v, 0) << i;
      continue;
    }
    EXPECT_NE(v, 0) << i;
    ++nonzero;
    if (v >= 0xE000 && v < 0xF900) {
      ++private_use;
      ASSERT_EQ(v, expected) << "cell index " << i;
      // Past a low byte of 0xFF the numbering jumps to 0x80 of the next page: 0xE0FF + 0x81 =
      // 0xE180.
      expected = (expected & 0xFF) == 0xFF ? expected + 0x81 : expected + 1;
    }
  }
  // 658 is seven full rows of 94, so this also fixes the size of the table at ten rows with the
  // three empty ones.
  EXPECT_EQ(nonzero, 658);
  EXPECT_EQ(private_use, 423);
  // 423 values fill three pages of 128 and 39 places of a fourth, so the next would be 0xE380 + 39
  // = 0xE3A7.
  EXPECT_EQ(expected, 0xE3A7u);
  // Real code points are unique: none repeats a JIS X 0208 cell (rows
  // 0x21-0x28 and 0x30-0x74) or another symbol, so each cell converts back.
  std::vector<bool> used(0x10000, false);
  for (std::size_t i = 0; i < kvo::captions::kJisTableSize; ++i) {
    const unsigned row = 0x21 + static_cast<unsigned>(i / 94);
    if (row < 0x29 || row >= 0x30) used[kJisTable[i]] = true;
  }
  used[0] = false;
  for (unsigned i = 0; i < kvo::captions::kAdditionalSymbolTableSize; ++i) {
    const std::uint16_t v = kAdditionalSymbolTable[i];
    if (v == 0 || (v >= 0xE000 && v < 0xF900)) continue;
    EXPECT_FALSE(used[v]) << std::hex << v;
    // Marking each symbol as it passes catches two symbols with the same code point, not just a
    // clash with a JIS cell.
    used[v] = true;
  }
}

// The lookups return 1 for a character, -1 for a valid position with none, and 0 for a byte
// outside 0x21-0x7E. Bit 7 is ignored, so GL and GR bytes give the same result.
TEST(CharacterLookups, ResultsAndRefusals) {
  struct Case {
    const char* what;
    int (*fn)(std::uint8_t, std::uint32_t*);
    std::uint8_t byte;
    int ret;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"latin ext 0x21", CCPARS_LatinExt_To_UCS2, 0x21, 1, 0x00A1},
      {"latin ext with bit 7", CCPARS_LatinExt_To_UCS2, 0xA1, 1, 0x00A1},
      {"hiragana empty", CCPARS_Hiragana_To_UCS2, 0x74, -1, 0},
      {"hiragana extra", CCPARS_Hiragana_To_UCS2, 0x77, 1, 0x309D},
      {"katakana extra", CCPARS_Katakana_To_UCS2, 0x78, 1, 0x30FE},
      {"katakana out of range", CCPARS_Katakana_To_UCS2, 0x20, 0, 0},
      {"latin special note", CCPARS_LatinSpecial_To_UCS2, 0x21, 1, 0x266A},
      {"latin special empty", CCPARS_LatinSpecial_To_UCS2, 0x22, -1, 0},
      {"latin special 0x7F", CCPARS_LatinSpecial_To_UCS2, 0x7F, 0, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t v = 0;
    EXPECT_EQ(c.fn(c.byte, &v), c.ret) << c.what;
    EXPECT_EQ(v, c.value) << c.what;
  }
  struct Kanji {
    std::uint8_t a, b;
    int ret;
    std::uint32_t value;
  };
  // Rows 0x29 and 0x2A have values in kJisTable, yet the kanji lookup refuses them with -1,
  // because they belong to the one-byte Latin sets. 0x7427 lies just after the last kanji, and
  // 0x222F is a gap within a used row.
  const Kanji kanji[] = {{0x29, 0x21, -1, 0},     {0x2A, 0x21, -1, 0}, {0x77, 0x21, -1, 0},
                         {0x74, 0x27, -1, 0},     {0x20, 0x21, 0, 0},  {0x21, 0x7F, 0, 0},
                         {0xB0, 0xA1, 1, 0x4E9C}, {0x22, 0x2F, -1, 0}};
  for (const Kanji& k : kanji) {
    const std::uint8_t code[2] = {k.a, k.b};
    std::uint32_t v = 0;
    EXPECT_EQ(CCPARS_Kanji_To_UCS2(code, &v), k.ret) << std::hex << int(k.a) << int(k.b);
    EXPECT_EQ(v, k.value);
  }
  const std::uint16_t ns[] = {0x2D21, 0x3221, 0x7E22};
  for (std::uint16_t c : ns) EXPECT_EQ(CCPARS_Is_NonSpacing(&c), 1);
  const std::uint16_t plain = 0x2121;
  EXPECT_EQ(CCPARS_Is_NonSpacing(&plain), 0);
  // A null pointer counts as an ordinary, spacing character.
  EXPECT_EQ(CCPARS_Is_NonSpacing(nullptr), 0);
}

TEST(Encoders, BytesWrittenPerSet) {
  struct Case {
    int set;
    std::uint8_t src[2];
    std::vector<std::uint8_t> want;
  };
  // Set 0 keeps two bytes and sets bit 7 on both; set 1 clears it, so 0xC1 becomes 0x41. Sets 2 to
  // 4 have one-byte codes and get a row byte in front, A4, A5 or A9, which makes them two-byte EUC
  // characters. Other set numbers write nothing.
  const Case cases[] = {{0, {0x30, 0x21}, {0xB0, 0xA1}},
                        {1, {0xC1, 0}, {0x41}},
                        {2, {0x22, 0}, {0xA4, 0xA2}},
                        {3, {0x22, 0}, {0xA5, 0xA2}},
                        {4, {0x21, 0}, {0xA9, 0xA1}},
                        {5, {0x21, 0}, {}},
                        {-1, {0x21, 0}, {}}};
  for (const Case& c : cases) {
    std::uint8_t out[2] = {};
    const int n = CCPARS_Encode_Char(out, c.src, c.set);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + n), c.want) << "set " << c.set;
  }
}

TEST(EucForm, SingleCharacters) {
  struct Case {
    const char* bytes;
    std::uint16_t ucs;
    int used;
    std::uint16_t code;
  };
  // The used column counts the bytes taken after the first, so a caller steps by used + 1. Codes
  // hold the first byte in the low half: b0 a1 becomes 0xA1B0. The last case shows that a second
  // byte without bit 7 still finds its kanji, while the code keeps the byte as it came.
  const Case cases[] = {
      {"41", 0x0041, 0, 0x0041},       {"8e b1", 0xFF71, 1, 0xFFFE}, {"8e 41", 0x00FF, 1, 0xFFFE},
      {"8f a1 a1", 0x0000, 2, 0xFFFF}, {"b0 a1", 0x4E9C, 1, 0xA1B0}, {"f5 a3", 0x4EFD, 1, 0xA3F5},
      {"a9 a1", 0x00A1, 1, 0xA1A9},    {"aa a1", 0x0000, 1, 0xA1AA}, {"a4 f7", 0x309D, 1, 0xF7A4},
      {"f4 a7", 0x0000, 1, 0xA7F4},    {"b0 21", 0x4E9C, 1, 0x21B0},
  };
  for (const Case& c : cases) {
    const auto b = hex(c.bytes);
    // The element index is 1 in the first call, so the filler in out[0] shows that nothing before
    // that element is touched.
    std::uint16_t out[2] = {0x1234, 0x1234};
    EXPECT_EQ(CCPARS_EUC_To_UCS2(b.data(), static_cast<int>(b.size()), 0, out, 1), c.used)
        << c.bytes;
    EXPECT_EQ(out[1], c.ucs) << c.bytes;
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(CCPARS_EUC_To_Code(b.data(), static_cast<int>(b.size()), 0, out, 0), c.used)
        << c.bytes;
    EXPECT_EQ(out[0], c.code) << c.bytes;
  }
  // An additional symbol with a bad second byte leaves the element alone.
  const auto bad = hex("f5 41");
  std::uint16_t el = 0x5555;
  EXPECT_EQ(CCPARS_EUC_To_UCS2(bad.data(), 2, 0, &el, 0), 1);
  EXPECT_EQ(el, 0x5555);
  // A character cut short by the end of the string reads nothing past it.
  const auto cut = hex("41 b0");
  el = 0x5555;
  EXPECT_EQ(CCPARS_EUC_To_UCS2(cut.data(), 2, 1, &el, 0), 0);
  EXPECT_EQ(el, 0);
  const auto cut3 = hex("8f a1");
  // Returns 1 and not 2, as only one byte follows 8f; the caller's position then lands exactly on
  // the end.
  EXPECT_EQ(CCPARS_EUC_To_UCS2(cut3.data(), 2, 0, &el, 0), 1);

  struct Two {
    std::uint8_t a, b;
    int avail;
    int ret;
    std::uint32_t v;
  };
  // This lookup is stricter than CCPARS_EUC_To_UCS2: it refuses a first byte without bit 7, and
  // returns -1 when fewer than two bytes are available. v keeps its 0 on each refusal.
  const Two two[] = {{0xB0, 0xA1, 2, 1, 0x4E9C},
                     {0xF5, 0xA1, 2, 1, 0xE080},
                     {0xB0, 0xA1, 1, -1, 0},
                     {0x30, 0xA1, 2, -1, 0},
                     {0xA2, 0xAF, 2, -1, 0}};
  for (const Two& t : two) {
    const std::uint8_t code[2] = {t.a, t.b};
    std::uint32_t v = 0;
    EXPECT_EQ(CCPARS_EUC2_To_UCS2(code, &v, t.avail), t.ret);
    EXPECT_EQ(v, t.v);
  }
}

TEST(EucForm, StringsSkipMiddleSizeMarksAndStopAt256) {
  const auto s = hex("89 41 b0 a1 0a 8e b1");
  std::uint16_t out[256];
  // The fill makes the zero checked in out[4] proof that the string was closed by the call.
  std::memset(out, 0xAA, sizeof out);
  ASSERT_EQ(CCPARS_Conv_UCS2_String(s.data(), static_cast<int>(s.size()), out), 4);
  EXPECT_EQ(std::u16string(out, out + 4), (std::u16string{0x41, 0x4E9C, 0x0A, 0xFF71}));
  EXPECT_EQ(out[4], 0);
  ASSERT_EQ(CCPARS_Conv_Code_String(s.data(), static_cast<int>(s.size()), out), 4);
  EXPECT_EQ(out[1], 0xA1B0);
  std::vector<std::uint8_t> many(600, 0x42);
  // All 256 elements hold text here, which leaves no room for a closing zero, so a caller has to
  // go by the returned count.
  EXPECT_EQ(CCPARS_Conv_UCS2_String(many.data(), static_cast<int>(many.size()), out), 256);
}

// Each case starts from the initial state of its country. For 8 that is kanji in G0, alphanumeric
// in G1, hiragana in G2, which GR selects, and katakana in G3. For 0, G0 is alphanumeric and G2 is
// the Latin extension.
TEST(AribString, ConversionCases) {
  struct Case {
    const char* what;
    const char* in;
    int country;
    std::u16string want;
  };
  // Controls must be skipped with their parameters or these would turn into text. In the colour
  // case 90 takes one byte, 48, but two when the first is 20, so that 41 is no letter; 9b runs up
  // to its final byte 53. What remains is 41 42 43. Input that breaks off or can't be understood
  // ends the conversion and keeps what came before.
  const Case cases[] = {
      {"LS1 then A", "0e 41", 8, u"A"},
      {"kanji in G0", "30 21 30 22", 8, u"亜唖"},
      {"hiragana in GR", "a2 a4", 8, u"あい"},
      {"SS3 katakana", "1d 4b 1d 65", 8, u"ニュ"},
      {"SS2 hiragana", "19 22", 8, u"あ"},
      {"GR = G3 katakana", "1b 7c a2", 8, u"ア"},
      {"LS2 hiragana in GL", "1b 6e 22 24", 8, u"あい"},
      {"LS3 katakana in GL", "1b 6f 22", 8, u"ア"},
      {"GR = G1 alphanumeric", "1b 7e c1 c2", 8, u"AB"},
      {"CR is a new line", "0e 41 0d 42", 8, u"A\nB"},
      {"full-width letters stay full-width", "23 41 23 42", 8, u"ＡＢ"},
      {"middle size: full-width letters become ASCII", "89 23 41 21 21 23 31", 8, u"A 1"},
      {"middle size: katakana become half-width", "89 1d 4b 1d 2c", 8, u"ﾆｶﾞ"},
      {"middle size: kanji kept", "89 30 21", 8, u"亜"},
      {"middle size then normal", "89 0e 41 8a 42 20", 8, u"AB "},
      {"middle-size space", "89 20 8a 20", 8, u"  "},
      {"G0 designated alphanumeric steps one byte", "1b 28 4a 41 42 43", 8, u"ABC"},
      {"G0 designated katakana steps one byte", "1b 28 31 22 24", 8, u"アイ"},
      {"G1 designated kanji steps two bytes", "1b 24 29 42 0e 30 21", 8, u"亜"},
      {"colour and parameters skipped", "90 48 0e 41 90 20 41 42 9b 31 3b 32 53 43", 8, u"ABC"},
      {"unknown escape ends", "0e 41 1b 40 42", 8, u"A"},
      {"designation cut short ends", "0e 41 1b 24 29", 8, u"A"},
      {"kanji cut short ends", "30 21 30", 8, u"亜"},
      {"non-Japanese alphanumeric", "41", 0, u"A"},
      {"non-Japanese Latin extension", "41 e9", 0, u"Aé"},
      {"non-Japanese LS2 Latin in GL", "1b 6e 69", 0, u"é"},
  };
  for (const Case& c : cases) EXPECT_EQ(ucs(hex(c.in), c.country), c.want) << c.what;
  // Additional symbols after a designation of their set into G0.
  EXPECT_EQ(ucs(hex("1b 24 3b 7a 5a 7e 21"), 8),
            (std::u16string{static_cast<char16_t>(kAdditionalSymbolTable[5 * 94 + 0x39]), u'Ⅰ'}));
}

// 89 marks middle size in this form. Non-Japanese text starts with it even when the input has no
// size control, while Japanese text is normal size until told otherwise. A middle-size 21 21
// shrinks to the one byte 20, and a Latin extension character takes row A9.
TEST(AribString, IntermediateForm) {
  EXPECT_EQ(euc(hex("0e 41"), 8), hex("41"));
  EXPECT_EQ(euc(hex("41"), 0), hex("89 41"));
  EXPECT_EQ(euc(hex("20"), 0), hex("89 20"));
  EXPECT_EQ(euc(hex("89 21 21"), 8), hex("89 20"));
  EXPECT_EQ(euc(hex("0d"), 8), hex("0a"));
  EXPECT_EQ(euc(hex("1b 28 4b 41"), 8), hex("a9 c1"));
}

TEST(AribString, OutputLimits) {
  // 300 kanji need 600 bytes of the intermediate form: it stops at 512 bytes
  // (256 characters) on a character boundary.
  std::vector<std::uint8_t> kanji;
  for (int i = 0; i < 300; ++i) {
    kanji.push_back(0x30);
    kanji.push_back(0x21);
  }
  EXPECT_EQ(euc(kanji, 8).size(), 512u);
  EXPECT_EQ(ucs(kanji, 8), std::u16string(256, u'亜'));
  // 511 ASCII bytes and then a kanji: the kanji does not fit and is not cut.
  std::vector<std::uint8_t> mixed = {0x0E};
  // The shift bytes 0e and 0f leave no output of their own, so one byte of the 512 is free when
  // the two-byte kanji arrives.
  mixed.insert(mixed.end(), 511, 0x41);
  mixed.insert(mixed.end(), {0x0F, 0x30, 0x21});
  const auto form = euc(mixed, 8);
  ASSERT_EQ(form.size(), 511u);
  EXPECT_EQ(form.back(), 0x41);

  std::uint16_t out[256];
  // Filled beforehand so that zeros at both ends show the buffer was cleared even though there was
  // no text.
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(subtitle_conv_string("", out, 8), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[255], 0);
  EXPECT_EQ(subtitle_conv_string(nullptr, out, 8), 0);
  // The literal is split because a hex escape takes every hex digit that follows: "\x0eA" in one
  // piece would be the single byte 0xEA. A null output buffer gives 0 even with text to convert.
  EXPECT_EQ(subtitle_conv_string("\x0e"
                                 "A",
                                 nullptr, 8),
            0);
  // Filled again, as the earlier call with empty text left zeros that would hide a missing clear.
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(subtitle_conv_string("\x0e"
                                 "AB",
                                 out, 8),
            2);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[255], 0);
}

TEST(Halfwidth, Forms) {
  struct Case {
    std::uint16_t in;
    int ret;
    std::uint16_t a, b;
  };
  // A voiced katakana becomes two characters, the base and its mark: U+30AC gives U+FF76 and
  // U+FF9E. With a single result b stays 0. Hiragana, kanji and the small wa U+30EE have no
  // half-width form and return 0.
  const Case cases[] = {
      {0xFF21, 1, 0x41, 0},        {0x3000, 1, 0x20, 0},        {0x30AC, 1, 0xFF76, 0xFF9E},
      {0x30D1, 1, 0xFF8A, 0xFF9F}, {0x30F4, 1, 0xFF73, 0xFF9E}, {0x30FC, 1, 0xFF70, 0},
      {0x3042, 0, 0, 0},           {0x4E9C, 0, 0, 0},           {0x30EE, 0, 0, 0}};
  for (const Case& c : cases) {
    std::uint16_t a = 0, b = 0;
    EXPECT_EQ(kvo_ucs2_to_halfwidth(c.in, &a, &b), c.ret) << std::hex << c.in;
    EXPECT_EQ(a, c.a) << std::hex << c.in;
    EXPECT_EQ(b, c.b) << std::hex << c.in;
  }
}

TEST(Clut, BuiltFromTheFixedColours) {
  // Format 4 packs the top four bits of alpha, red, green and blue, in that order from the high
  // end. An opaque red of 170 is thus 0xFA00.
  ASSERT_EQ(CCPARS_Palette_Init(4), 0);
  EXPECT_EQ(CCPARS_CLUT[8], 0x0000);
  EXPECT_EQ(CCPARS_CLUT[7], 0xFFFF);
  EXPECT_EQ(CCPARS_CLUT[65], 0x8000);
  EXPECT_EQ(CCPARS_CLUT[1], 0xFF00);
  EXPECT_EQ(CCPARS_CLUT[9], 0xFA00);
  EXPECT_EQ(CCPARS_CLUT[16], 0xF005);
  EXPECT_EQ(CCPARS_CLUT[64], 0xFFFA);
  EXPECT_EQ(CCPARS_CLUT[127], 0x8FF5);  // entry 63, (255, 255, 85), at alpha 128
  // Format 1 swaps red and blue: entry 1, red, moves from 0xFF00 to 0xF00F.
  ASSERT_EQ(CCPARS_Palette_Init(1), 0);
  EXPECT_EQ(CCPARS_CLUT[1], 0xF00F);
  EXPECT_EQ(CCPARS_CLUT[4], 0xFF00);
  // CCPARS_CLUT is global, so format 4 is put back for whatever reads it next.
  CCPARS_Palette_Init(4);

  // The source: every level combination appears exactly once at alpha 255
  // (black included), entries 65-127 repeat 0-7, 9-15, 16-63 at alpha 128.
  int seen[64] = {};
  for (int i = 0; i < 128; ++i) {
    const auto* c = CCPARS_clut_source[i];
    // Entry 8 is the fully transparent one. It is left out of the count, which leaves 0-7 and 9-64
    // as the 64 opaque entries.
    if (i == 8) {
      EXPECT_EQ(c[3], 0u);
      continue;
    }
    for (int k = 0; k < 3; ++k) ASSERT_EQ(c[k] % 85, 0u) << i;
    if (c[3] == 255) seen[(c[0] / 85) * 16 + (c[1] / 85) * 4 + c[2] / 85]++;
  }
  for (int i = 0; i < 64; ++i) EXPECT_EQ(seen[i], 1) << i;
  int src = 0;
  for (int i = 65; i < 128; ++i, ++src) {
    // The transparent entry has no half-transparent twin, so from entry 73 on the source is 64
    // places back and not 65.
    if (src == 8) ++src;
    EXPECT_EQ(CCPARS_clut_source[i][3], 128u);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(CCPARS_clut_source[i][k], CCPARS_clut_source[src][k]) << i;
  }
  // From 16 to 64 the colours rise strictly when read as one 24-bit number with red on top; the
  // entries before 16 are not in that order.
  for (int i = 17; i <= 64; ++i) {
    const auto* a = CCPARS_clut_source[i - 1];
    const auto* b = CCPARS_clut_source[i];
    EXPECT_LT((a[0] << 16) | (a[1] << 8) | a[2], (b[0] << 16) | (b[1] << 8) | b[2]) << i;
  }
}

}  // namespace
