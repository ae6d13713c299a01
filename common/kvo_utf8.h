// The one writer of UTF-8 from UCS-2 units and code points, shared by the
// text converters and the tools that print broadcast text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvo::text {

// Writes the UTF-8 form of `cp` to out[0..3]; returns the bytes written
// (1 below U+0080, 2 below U+0800, 3 below U+10000, 4 above).
constexpr size_t utf8_encode(uint32_t cp, char out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Appends the UTF-8 form of `cp` to `s`.
inline void append_utf8(std::string& s, uint32_t cp) {
  char b[4] = {};
  s.append(b, utf8_encode(cp, b));
}

// Writes the UTF-8 form of `cp` at out[at] when it fits before `limit`;
// returns the bytes written, 0 (nothing written) when it does not fit.
inline size_t utf8_write(uint32_t cp, char* out, size_t at, size_t limit) {
  char b[4] = {};
  size_t n = utf8_encode(cp, b);
  if (at + n > limit) return 0;
  for (size_t i = 0; i < n; ++i) out[at + i] = b[i];
  return n;
}

}  // namespace kvo::text
