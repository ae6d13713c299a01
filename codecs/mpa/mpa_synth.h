// Polyphase synthesis filter bank shared by the Layer II and Layer III decoders:
// a 32-point matrixing (fast fixed-point factorisation) into a ring of 16 history
// slots per channel, then a 16-tap window per output sample.
#pragma once

#include <cstdint>

namespace kvo::mpa {

// History of one channel. Row m of `a` holds X[16+m] and row m of `b` holds
// X[16-m] of each block, where X is the 32-point DCT-II of the block; each slot is
// written twice (s and s+16) so that the 16 ages read as one contiguous run.
struct SynthChannel {
    int32_t a[17][32];
    int32_t b[17][32];
    int32_t pos;  // slot of the newest block, 0..15
};

// 32-point DCT-II, X[m] = sum_k in[k] cos(m (2k+1) pi / 64). Inputs are limited
// to +-limit, scaled by 2^shift; outputs saturate to the 32-bit range.
void dct32(const int32_t* in, int shift, int32_t limit, int32_t* out);

// 32 subband samples in Q24 (1.0 = 2^24) to 32 PCM samples, written with the
// given stride: the window D in Q16, each product (v * d) >> 16, and the sum
// rounded half up to 16 bits and saturated. A subband sample of 1.0 gives full
// scale.
void synth_block(SynthChannel& ch, const int32_t* subbands, int16_t* out, int stride);

inline void synth_reset(SynthChannel& ch) {
    for (auto& r : ch.a) for (auto& v : r) v = 0;
    for (auto& r : ch.b) for (auto& v : r) v = 0;
    ch.pos = 0;
}

}  // namespace kvo::mpa
