// Layer III Huffman code tables flattened to one lookup of the next
// kMp3HuffFlatBits bits of the stream.
#pragma once

#include <cstdint>

namespace kvo::mpa {

constexpr int kMp3HuffFlatBits = 10;

// Entry fields.
constexpr uint32_t kMp3HuffFound = 0x80000000u;    // the code has at most kMp3HuffFlatBits bits
constexpr uint32_t kMp3HuffFifteen = 0x20000000u;  // a value is 15 (escapes with linbits)
inline int mp3_huff_code_bits(uint32_t e) { return int((e >> 24) & 0x1F); }
inline int mp3_huff_all_bits(uint32_t e) { return int((e >> 16) & 0xFF); }  // code and sign bits
inline uint32_t mp3_huff_value(uint32_t e, int k) { return k == 0 ? (e >> 8) & 0xFF : e & 0xFF; }

// The flat table of a big-values table (2^kMp3HuffFlatBits entries indexed by
// the next bits of the stream; null for the tables without codes). An entry
// holds the found flag, the fifteen flag, the code's length in bits 24-28,
// its length with the sign bits of its non-zero values in bits 16-23 and the
// two values in bits 8-15 and 0-7; 0 where the code is longer and the tree
// is walked.
const uint32_t* mp3_huff_flat(int table_select);

}  // namespace kvo::mpa
