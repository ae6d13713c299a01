// Helpers shared by the section and descriptor parsers (not an interface).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "captions/bits/bitparser.h"
#include "si/si_tables.h"

namespace kvo::si::detail {

// One past the last byte the reader may touch.
inline const uint8_t* end_of(const bitparser* bp) { return bp->cur + bp->remaining; }

// Moves the reader to byte p (clamped to the buffer), at bit 0.
inline void seek(bitparser* bp, const uint8_t* p) {
  const uint8_t* end = end_of(bp);
  p = std::clamp(p, bp->start, end);
  if (bp->budget_enabled) {  // skipping spends the descriptor budget like reading
    int spent = static_cast<int>(p - bp->cur);
    int b = bp->budget - spent;
    bp->budget = static_cast<int16_t>(std::clamp(b, -32768, 32767));
    if (bp->budget < 0) bp->error = 1;
  }
  bp->remaining = static_cast<uint16_t>(end - p);
  bp->cur = p;
  bp->bit_pos = 0;
}

// A loop length from the section, cut to what the reader still holds.
inline int clamp_len(const bitparser* bp, int len) {
  return std::clamp(len, 0, static_cast<int>(bp->remaining));
}

// Copies up to n bytes from the reader into dst (capacity cap, NUL kept);
// all n bytes are passed over. Returns the number of bytes kept.
inline int read_text(bitparser* bp, char* dst, int cap, int n) {
  n = clamp_len(bp, n);
  int keep = std::min(n, cap - 1);
  std::memcpy(dst, bp->cur, static_cast<size_t>(keep));
  dst[keep] = '\0';
  seek(bp, bp->cur + n);
  return keep;
}

// Copies up to n raw bytes (capacity cap); all n are passed over.
inline int read_bytes(bitparser* bp, uint8_t* dst, int cap, int n) {
  n = clamp_len(bp, n);
  int keep = std::min(n, cap);
  std::memcpy(dst, bp->cur, static_cast<size_t>(keep));
  seek(bp, bp->cur + n);
  return keep;
}

// A three-letter code, letters folded by fold (or kept when null).
inline void read_code(bitparser* bp, char code[4], uint8_t (*fold)(uint8_t)) {
  for (int i = 0; i < 3; ++i) {
    uint8_t c = static_cast<uint8_t>(bits(bp, 8));
    code[i] = static_cast<char>(fold ? fold(c) : c);
  }
  code[3] = '\0';
}

inline uint8_t bcd(uint8_t b) { return static_cast<uint8_t>((b >> 4) * 10 + (b & 0x0F)); }

// Skips n bytes (cut at the buffer end), byte aligned.
inline void skip(bitparser* bp, int n) { seek(bp, bp->cur + clamp_len(bp, n)); }

// Bytes of the current descriptor's budget still unread.
inline int budget_left(const bitparser* bp) { return std::max<int>(bp->budget, 0); }

}  // namespace kvo::si::detail
