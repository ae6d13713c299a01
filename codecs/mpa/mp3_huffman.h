// Layer III Huffman code tables flattened to one lookup of the next
// kMp3HuffFlatBits bits of the stream.
#pragma once

#include <cstdint>

namespace kvo::mpa {

constexpr int kMp3HuffFlatBits = 10;

// Entry fields.
constexpr uint32_t kMp3HuffFound = 0x80000000u;    // code and signs within kMp3HuffFlatBits bits
constexpr uint32_t kMp3HuffFifteen = 0x20000000u;  // a value is 15 (escapes with linbits)
inline int mp3_huff_all_bits(uint32_t e) { return int((e >> 16) & 0xFF); }  // code and sign bits
// Value k (0, 1) of the pair with its sign: magnitude | 16 when negative.
inline uint32_t mp3_huff_signed(uint32_t e, int k) { return k == 0 ? (e >> 8) & 31 : e & 31; }

// The flat table of a big-values table (2^kMp3HuffFlatBits entries indexed by
// the next bits of the stream; null for the tables without codes). An entry
// holds the found flag, the fifteen flag, the length of the code with the
// sign bits of its non-zero values in bits 16-23 and the two signed values in
// bits 8-12 and 0-4; 0 where the code and its signs are longer and the tree
// is walked.
const uint32_t* mp3_huff_flat(int table_select);

}  // namespace kvo::mpa
