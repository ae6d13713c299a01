// Bit reader: reads a byte buffer as a sequence of bits, most significant bit
// of each byte first. Every SI parser of the service reads through one.
//
// The reader never touches a byte outside the buffer it was pointed at: reads
// past the end yield 0 bits and set the error flag, so callers check the flag
// (or their own length fields) instead of the read results.
#pragma once

#include <cstdint>

struct bitparser {
  uint8_t bit_value;     // last one-bit read
  uint8_t result8;       // last read of 1..8 bits (scratch of wider reads)
  uint16_t result16;     // last read of 9..16 bits
  uint32_t result32;     // last read of any width after bitparser_read_bits
  const uint8_t* cur;    // byte that holds the next bit
  const uint8_t* start;  // first byte of the buffer
  uint8_t bit_pos;       // 0..7, next bit of the current byte (from the MSB)
  uint8_t budget_enabled;
  uint8_t error;       // set when an advance passes the end or the budget
  int16_t budget;      // bytes still allowed while the budget is enabled
  uint16_t remaining;  // bytes not yet passed over, counting the current one
};

int bitparser_create(bitparser** out);
int bitparser_destroy(bitparser* bp);
int bitparser_init(bitparser* bp, const uint8_t* buffer, uint16_t byte_count);
int bitparser_next_byte(bitparser* bp);
int bitparser_prev_byte(bitparser* bp);
uint8_t bitparser_read_bit(bitparser* bp);
int bitparser_read_bits_raw(bitparser* bp, int n);
int bitparser_read_bits(bitparser* bp, int n);

uint8_t si_ascii_to_lower(uint8_t c);
uint8_t si_ascii_to_upper(uint8_t c);

namespace kvo::si {

// Reads n bits (1..32) and returns them; the common way parsers take a field.
inline uint32_t bits(bitparser* bp, int n) {
  bitparser_read_bits(bp, n);
  return bp->result32;
}

// Byte budget helpers used around one descriptor.
inline void budget_on(bitparser* bp, int bytes) {
  bp->budget = static_cast<int16_t>(bytes);
  bp->budget_enabled = 1;
}
inline void budget_off(bitparser* bp) { bp->budget_enabled = 0; }

}  // namespace kvo::si
