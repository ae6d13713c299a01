// Full-width to half-width forms (ASCII and half-width katakana).
#include "captions/text/halfwidth.h"

#include <cstddef>

#include "captions/text/arib_tables.h"

namespace {

// Half-width katakana (U+FF61 + n) for the full-width katakana U+30A1 to
// U+30F4, with the sound mark: 0 none, 1 voiced, 2 semi-voiced. 0xFF: none.
struct Kana {
  std::uint8_t base;  // offset from U+FF61, 0xFF when there is no half-width form
  // Selects a separate second character, because the half-width set has no single code for a
  // voiced kana.
  std::uint8_t mark;
};

// Cannot clash with a real offset, since the largest one in the table is 0x3C.
constexpr std::uint8_t kNone = 0xFF;
// Offsets from U+FF61: small a-o 0x06-0x0A, a-o 0x10-0x14, ka 0x15 ...
constexpr Kana kKatakana[] = {
    {0x06, 0},  {0x10, 0}, {0x07, 0},  {0x11, 0},  {0x08, 0}, {0x12, 0},
    {0x09, 0},  {0x13, 0},  // ァアィイゥウェエ
    {0x0A, 0},  {0x14, 0},  // ォオ
    {0x15, 0},  {0x15, 1}, {0x16, 0},  {0x16, 1},  {0x17, 0}, {0x17, 1},
    {0x18, 0},  {0x18, 1},  // カガキギクグケゲ
    {0x19, 0},  {0x19, 1},  // コゴ
    {0x1A, 0},  {0x1A, 1}, {0x1B, 0},  {0x1B, 1},  {0x1C, 0}, {0x1C, 1},
    {0x1D, 0},  {0x1D, 1},  // サザシジスズセゼ
    {0x1E, 0},  {0x1E, 1},  // ソゾ
    {0x1F, 0},  {0x1F, 1}, {0x20, 0},  {0x20, 1},  {0x0E, 0}, {0x21, 0},
    {0x21, 1},  {0x22, 0},                                     // タダチヂッツヅテ
    {0x22, 1},  {0x23, 0}, {0x23, 1},                          // デトド
    {0x24, 0},  {0x25, 0}, {0x26, 0},  {0x27, 0},  {0x28, 0},  // ナニヌネノ
    {0x29, 0},  {0x29, 1}, {0x29, 2},  {0x2A, 0},  {0x2A, 1}, {0x2A, 2},
    {0x2B, 0},  {0x2B, 1},  // ハバパヒビピフブ
    {0x2B, 2},  {0x2C, 0}, {0x2C, 1},  {0x2C, 2},  {0x2D, 0}, {0x2D, 1},
    {0x2D, 2},                                                            // プヘベペホボポ
    {0x2E, 0},  {0x2F, 0}, {0x30, 0},  {0x31, 0},  {0x32, 0},             // マミムメモ
    {0x0B, 0},  {0x33, 0}, {0x0C, 0},  {0x34, 0},  {0x0D, 0}, {0x35, 0},  // ャヤュユョヨ
    {0x36, 0},  {0x37, 0}, {0x38, 0},  {0x39, 0},  {0x3A, 0},             // ラリルレロ
    {kNone, 0}, {0x3B, 0}, {kNone, 0}, {kNone, 0}, {0x05, 0}, {0x3C, 0},
    {0x12, 1},  // ヮワヰヱヲンヴ
};
// The table is indexed directly by ch - 0x30A1, so it needs exactly 84 entries. A dropped entry
// would shift the later kana and is caught here.
static_assert(sizeof(kKatakana) / sizeof(kKatakana[0]) == 0x30F4 - 0x30A1 + 1);

}  // namespace

extern "C" int kvo_ucs2_to_halfwidth(std::uint16_t ch, std::uint16_t* first,
                                     std::uint16_t* second) {
  std::uint16_t a = 0, b = 0;
  if (ch >= 0xFF01 && ch <= 0xFF5E) {
    // The full-width block runs parallel to ASCII: U+FF21 - 0xFEE0 = 0x41, the letter A. The
    // ideographic space lies outside that block and needs its own branch.
    a = static_cast<std::uint16_t>(ch - 0xFEE0);
  } else if (ch == 0x3000) {
    a = 0x20;
  } else if (ch == 0x2212) {
    a = '-';
  } else if (ch >= 0x30A1 && ch <= 0x30F4) {
    // U+30AC (ガ) has index 11, giving {0x15, 1}: U+FF76 followed by the mark U+FF9E.
    const Kana k = kKatakana[ch - 0x30A1];
    // Leaves before the outputs are written, so on a 0 return the caller's variables keep their
    // old values.
    if (k.base == kNone) return 0;
    a = static_cast<std::uint16_t>(0xFF61 + k.base);
    if (k.mark) b = k.mark == 1 ? 0xFF9E : 0xFF9F;
  } else {
    switch (ch) {
      case 0x3002: a = 0xFF61; break;  // 。
      case 0x300C: a = 0xFF62; break;  // 「
      case 0x300D: a = 0xFF63; break;  // 」
      case 0x3001: a = 0xFF64; break;  // 、
      case 0x30FB: a = 0xFF65; break;  // ・
      case 0x30FC: a = 0xFF70; break;  // ー
      // A sound mark standing alone is the character itself, so it goes into first and second
      // stays 0.
      case 0x309B: a = 0xFF9E; break;  // ゛
      case 0x309C: a = 0xFF9F; break;  // ゜
      default: return 0;
    }
  }
  // Either pointer may be null. Otherwise second is written even without a mark, which clears any
  // older value.
  if (first) *first = a;
  if (second) *second = b;
  return 1;
}

extern "C" int kvo_jis_to_halfwidth_euc(std::uint8_t row, std::uint8_t cell, std::uint8_t out[4]) {
  // Dropping bit 7 lets the caller pass either the plain code (0x25, 0x2C) or its EUC-style form
  // (0xA5, 0xAC).
  row &= 0x7F;
  cell &= 0x7F;
  if (row < 0x21 || row > 0x7E || cell < 0x21 || cell > 0x7E || !out) return 0;
  // Each row has 94 cells, so (0x25, 0x2C) gives 4 * 94 + 11 = 387. The size test below must come
  // before the table read, because the last rows in range lie beyond the table.
  const std::size_t idx = (row - 0x21u) * 94u + (cell - 0x21u);
  if (idx >= kvo::captions::kJisTableSize || row == 0x29 || row == 0x2A) return 0;
  std::uint16_t first = 0, second = 0;
  if (!kvo_ucs2_to_halfwidth(kvo::captions::kJisTable[idx], &first, &second)) return 0;
  // The conversion yields either ASCII from 0x20 to 0x7E or a value from U+FF61 up, so this one
  // test separates the two forms.
  if (first < 0x80) {
    out[0] = 0x89;
    out[1] = static_cast<std::uint8_t>(first);
    return 2;
  }
  out[0] = 0x8E;
  // Maps U+FF61-U+FF9F onto 0xA1-0xDF. For ガ the four bytes are 0x8E 0xB6 0x8E 0xDE. No terminator
  // is added; the returned count is the only length.
  out[1] = static_cast<std::uint8_t>(first - 0xFF61 + 0xA1);
  if (!second) return 2;
  out[2] = 0x8E;
  out[3] = static_cast<std::uint8_t>(second - 0xFF61 + 0xA1);
  return 4;
}
