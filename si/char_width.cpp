/*
 * Three C entry points share one in-place loop, convert, and differ only in the per-character map
 * they pass it, so each mapped value must fit the two bytes of the unit it replaces.
 */
#include "si/char_width.h"

namespace {

template <typename F>
uint8_t* convert(uint8_t* text, size_t length, F map) {
  if (!text) return text;
  // Testing i + 1 leaves an odd last byte untouched and makes length 0 a no-op.
  for (size_t i = 0; i + 1 < length; i += 2) {
    uint8_t lo = text[i], hi = text[i + 1];
    if (hi != 0 || lo > 0x7E) continue;
    uint16_t u = map(lo);
    text[i] = static_cast<uint8_t>(u & 0xFF);
    text[i + 1] = static_cast<uint8_t>(u >> 8);
  }
  return text;
}

}  // namespace

extern "C" uint8_t* ISDBT_Conv_HalfToFullWidth(uint8_t* text, size_t length) {
  return convert(text, length, [](uint8_t c) -> uint16_t {
    if (c == 0x5C) return 0xFFE5;
    if (c == 0x7E) return 0xFFE3;
    if (c < 0x20) return c;        // control codes have no full-width form
    if (c == 0x20) return 0x3000;  // the ideographic space (U+FF00 is unassigned)
    return static_cast<uint16_t>(0xFF00 + (c - 0x20));
  });
}

extern "C" uint8_t* ISDBT_Conv_LettersToPrivate(uint8_t* text, size_t length) {
  return convert(text, length, [](uint8_t c) -> uint16_t {
    // The mask keeps the negative difference in the low byte: 'A' gives 0xFBDC and 'd' 0xFBFF, so
    // 'e' carries straight on at 0xFC00.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'd'))
      return static_cast<uint16_t>(0xFB00 + ((c - 0x65) & 0xFF));
    if (c >= 'e' && c <= 'z') return static_cast<uint16_t>(0xFC00 + (c - 0x65));
    if (c == 0x5C) return 0x00A5;
    if (c == 0x7E) return 0x00AF;
    return c;
  });
}

extern "C" uint8_t* ISDBT_Conv_YenOverline(uint8_t* text, size_t length) {
  return convert(text, length, [](uint8_t c) -> uint16_t {
    if (c == 0x5C) return 0x00A5;
    if (c == 0x7E) return 0x00AF;
    return c;
  });
}
