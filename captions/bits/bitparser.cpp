/*
 * Walks a byte buffer bit by bit, keeping the whole position in the caller's bitparser: cur and
 * remaining move together a byte at a time, while bit_pos counts inside the current byte.
 * bitparser_init points the reader at a buffer before fields are read. Wider reads are put
 * together from single-bit and whole-byte reads, and each step forward goes through
 * bitparser_next_byte, which watches both the buffer's end and the optional byte budget.
 */
#include "captions/bits/bitparser.h"

#include "common/kvo_memory.h"

namespace {

// The byte under the reader, or 0 once the buffer has been passed.
inline uint8_t current(const bitparser* bp) { return bp->remaining ? *bp->cur : 0; }

// Reads n (0..8) single bits, shifting each in from the right.
uint8_t read_small(bitparser* bp, int n) {
  uint8_t v = 0;
  for (int i = 0; i < n; ++i) v = static_cast<uint8_t>((v << 1) | bitparser_read_bit(bp));
  return v;
}

// Reads 8 bits, taking the whole byte when aligned.
uint8_t read_byte(bitparser* bp) {
  if (bp->bit_pos == 0) {
    uint8_t v = current(bp);
    bitparser_next_byte(bp);
    return v;
  }
  return read_small(bp, 8);
}

}  // namespace

int bitparser_create(bitparser** out) {
  if (!out) return -1;
  auto* bp = static_cast<bitparser*>(KVO_malloc(sizeof(bitparser)));
  if (!bp) return -3;
  *bp = bitparser{};
  *out = bp;
  return 0;
}

int bitparser_destroy(bitparser* bp) {
  if (!bp) return -1;
  KVO_free(bp);
  return 0;
}

int bitparser_init(bitparser* bp, const uint8_t* buffer, uint16_t byte_count) {
  if (!bp) return -1;
  bp->cur = bp->start = buffer;
  bp->remaining = buffer ? byte_count : 0;
  bp->bit_pos = 0;
  bp->budget_enabled = 0;
  return 0;
}

int bitparser_next_byte(bitparser* bp) {
  if (!bp) return -1;
  // At the end nothing moves, so remaining cannot wrap below 0 and cur goes no further.
  if (bp->remaining == 0) {
    bp->error = 1;
    return -4;
  }
  --bp->remaining;
  ++bp->cur;
  if (bp->budget_enabled) {
    // The budget counts advances: with a budget of 2, the third advance takes it to -1 and sets
    // error. The step still happens and 0 is returned, so only the flag tells.
    --bp->budget;
    if (bp->budget < 0) bp->error = 1;
  }
  return 0;
}

int bitparser_prev_byte(bitparser* bp) {
  if (!bp) return -1;
  if (bp->cur > bp->start) {  // never step in front of the buffer
    --bp->cur;
    ++bp->remaining;
  }
  return 0;
}

uint8_t bitparser_read_bit(bitparser* bp) {
  if (!bp) return 255;
  uint8_t bit = (current(bp) >> (7 - bp->bit_pos)) & 1u;
  if (bp->remaining == 0) bp->error = 1;
  if (++bp->bit_pos == 8) {
    bitparser_next_byte(bp);
    bp->bit_pos = 0;
  }
  return bit;
}

int bitparser_read_bits_raw(bitparser* bp, int n) {
  if (!bp) return -1;
  if (n <= 0) return 0;
  if (n == 1) {
    bp->bit_value = bitparser_read_bit(bp);
    bp->result8 = bp->bit_value;
  } else if (n <= 8) {
    bp->result8 = n == 8 ? read_byte(bp) : read_small(bp, n);
  } else if (n <= 16) {
    // The odd bits come first, then whole bytes. Twelve bits from an aligned AB CD (hex) give hi =
    // 0xA, then 0xBC across the byte boundary, so result16 is 0xABC.
    uint8_t hi = n == 16 ? read_byte(bp) : read_small(bp, n - 8);
    bp->result8 = hi;
    bp->result16 = static_cast<uint16_t>((hi << 8) | read_byte(bp));
  } else if (n <= 24) {
    uint32_t hi = n == 24 ? read_byte(bp) : read_small(bp, n - 16);
    uint32_t v = hi << 16;
    v |= static_cast<uint32_t>(read_byte(bp)) << 8;
    v |= read_byte(bp);
    bp->result32 = v;
  } else {
    // Widths above 32 are read as 32; for 25 to 32 the top part has 1 to 8 bits.
    int top = n > 32 ? 8 : n - 24;
    uint32_t hi = top == 8 ? read_byte(bp) : read_small(bp, top);
    uint32_t v = hi << 24;
    v |= static_cast<uint32_t>(read_byte(bp)) << 16;
    v |= static_cast<uint32_t>(read_byte(bp)) << 8;
    v |= read_byte(bp);
    bp->result32 = v;
  }
  return 0;
}

int bitparser_read_bits(bitparser* bp, int n) {
  if (!bp) return -1;
  // The raw read leaves its value in the field that fits the width; copying it up lets callers
  // take result32 whatever n was.
  bitparser_read_bits_raw(bp, n);
  if (n <= 0) return 0;
  if (n <= 8)
    bp->result32 = bp->result8;
  else if (n <= 16)
    bp->result32 = bp->result16;
  return 0;
}

uint8_t si_ascii_to_lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
uint8_t si_ascii_to_upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
