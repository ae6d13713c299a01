// Helpers shared by the parser's modules.
#pragma once

#include <cstdint>

#include "captions/bits/bitparser.h"
#include "captions/parser/ccpars.h"

namespace kvo::captions {

void track_group_type(int type, bool management, uint8_t new_type);

// Points the reader at [data, data + size) with a clear error flag.
inline void point(bitparser* bp, const uint8_t* data, int size) {
  bitparser_init(bp, data, static_cast<uint16_t>(size < 0 ? 0 : (size > 0xFFFF ? 0xFFFF : size)));
  bp->error = 0;
}

inline uint32_t read(bitparser* bp, int n) { return kvo::si::bits(bp, n); }

// Bytes consumed since `start` (the reader is byte-aligned between fields).
inline int consumed(const bitparser* bp, const uint8_t* start) {
  return static_cast<int>(bp->cur - start);
}

bool one_seg(int isdbt_type);

}  // namespace kvo::captions
