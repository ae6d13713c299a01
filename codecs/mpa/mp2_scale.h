// Layer II scale-factor multiply over whole blocks of 32 subbands.
#pragma once

#include <cstdint>

namespace kvo::mpa {

// blocks[b][sb] = (blocks[b][sb] * sf[sb]) >> 23 for `count` blocks, the
// 64-bit product's shifted low 32 bits kept: Q25 dequantised values times
// the scale factors give Q24 subband samples.
void mp2_scale_blocks(int32_t (*blocks)[32], int count, const int32_t* sf);
// The same, built for the baseline processor, and for AVX2 (false when the
// processor lacks it); both give the same words for any inputs.
void mp2_scale_blocks_portable(int32_t (*blocks)[32], int count, const int32_t* sf);
bool mp2_scale_blocks_avx2(int32_t (*blocks)[32], int count, const int32_t* sf);

}  // namespace kvo::mpa
