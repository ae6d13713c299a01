// Polyphase synthesis filter bank shared by the Layer II and Layer III decoders:
// a 32-point matrixing (fast fixed-point factorisation) into a ring of 16 history
// slots per channel, then a 16-tap window per output sample.
#pragma once

#include <cstdint>

namespace kvo::mpa {

// History of one channel. X is the 32-point DCT-II of a block; output sample
// j (and 32 - j) reads X[16+j] of the blocks of even age and X[16-j] of those
// of odd age. An age is even when the slot has the parity of the newest
// block's, so view v[q][j] holds, for each slot s, X[16+j] when s has parity q
// and X[16-j] otherwise: the 16 ages read as one contiguous run of view
// v[pos & 1][j] from slot pos. Each slot is written twice (s and s+16).
// The values are 32-bit integers held as doubles: a window product has at
// most 48 significant bits and a 16-tap sum at most 52, so the sums are exact
// and vector units without 64-bit integer multiplies can form them.
struct SynthChannel {
    double v[2][17][32];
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
// The same, built for the baseline processor, and for AVX2 (false when the
// processor lacks it); both give the same samples and history.
void synth_block_portable(SynthChannel& ch, const int32_t* subbands, int16_t* out, int stride);
bool synth_block_avx2(SynthChannel& ch, const int32_t* subbands, int16_t* out, int stride);

// The window sums of synth_block over the history run h (row j at h + 32 j,
// j = 0 .. 16): s0[j] for output j, s1[j] for output 32 - j, before the shift
// by 16. The portable form, and the AVX2 form (false when the processor lacks
// it); both give the same words.
void synth_window_sums_portable(const double* h, double* s0, double* s1);
bool synth_window_sums_avx2(const double* h, double* s0, double* s1);

inline void synth_reset(SynthChannel& ch) {
    for (auto& q : ch.v)
        for (auto& r : q)
            for (auto& x : r) x = 0;
    ch.pos = 0;
}

}  // namespace kvo::mpa
