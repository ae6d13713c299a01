// Layer III long-block inverse MDCT in AVX2, eight subbands at a time.
#pragma once

#include <cstdint>

namespace kvo::mpa {

// Inputs below this magnitude keep every intermediate word of the long-block
// inverse MDCT inside 32 bits (the largest reaches about 28 times the input
// plus the rounding of its steps), so 32x32-bit products give the same words
// as the 64-bit arithmetic of the portable form.
constexpr int32_t kImdctVectorLimit = 1 << 26;

// Inverse MDCT, window and overlap-add of the eight long-block subbands s0..s0+7
// (s0 a multiple of 8; `x` their 8 x 18 lines, subband-major), all on the
// window `win`: writes tb[t][s0..s0+7] (odd subbands' odd samples negated) and
// the new overlap ov[t][s0..s0+7]. Returns false and writes nothing when a
// line lies outside (-kImdctVectorLimit, kImdctVectorLimit) or the processor
// has no AVX2; the caller then takes the portable path for these subbands.
bool mp3_imdct36_x8_avx2(const int32_t* x, const int32_t* win, int32_t (*ov)[32], int32_t (*tb)[32],
                         int s0);

}  // namespace kvo::mpa
