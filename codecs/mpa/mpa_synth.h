// Polyphase synthesis filter bank shared by the Layer II and Layer III decoders:
// a 32-point matrixing (fast fixed-point factorisation) into a ring of 16 history
// slots per channel, then a 16-tap window per output sample.
#pragma once

#include <cstdint>

namespace kvo::mpa {

// History of one channel. X is the 32-point DCT-II of a block; output sample
// n reads, for each of the 16 ages, X[16+r] of the blocks of even age and
// X[16-r] of those of odd age, where r = n for n <= 16 and 32 - n above
// (X[32] reads as 0). An age is even when the slot has the parity of the
// newest block's, so view q (synth_view) holds in row s at n what output n reads
// from it when the newest block's slot has parity q: the 32 outputs' values of
// one age are one contiguous row, and the window sums run across the outputs.
// The values are 32-bit integers held as doubles: a window product has at
// most 48 significant bits and a 16-tap sum at most 52, so the sums are exact
// and vector units without 64-bit integer multiplies can form them.
// The decoders live in memory from the caller's allocator, so the struct is
// not over-aligned; the views start at the first 64-byte boundary inside
// store instead (synth_view), which keeps every row's vector loads within
// cache lines. A copy at an address of another alignment reads as a
// different history: move a decoder by resetting it.
struct SynthChannel {
    double store[2 * 16 * 32 + 8];
    int32_t pos;  // slot of the newest block, 0..15
};

// View q: 16 rows (slots) of 32 values, 64-byte aligned.
inline double* synth_view(SynthChannel& ch, int q) {
    const uintptr_t a = (reinterpret_cast<uintptr_t>(ch.store) + 63) & ~uintptr_t(63);
    return reinterpret_cast<double*>(a) + 16 * 32 * q;
}

// 32-point DCT-II, X[m] = sum_k in[k] cos(m (2k+1) pi / 64). Inputs are limited
// to +-limit, scaled by 2^shift; outputs saturate to the 32-bit range.
void dct32(const int32_t* in, int shift, int32_t limit, int32_t* out);

// Blocks of 32 subband samples in Q24 (1.0 = 2^24; block b at subbands[b]) to
// 32 PCM samples each, written with the given stride, block b's from
// out + 32 b stride (out null: the history moves on, the samples are dropped):
// the window D in Q16, each product (v * d) >> 16, and the sum rounded half up
// to 16 bits and saturated. A subband sample of 1.0 gives full scale.
void synth_blocks(SynthChannel& ch, const int32_t (*subbands)[32], int count, int16_t* out,
                  int stride);
// The same, built for the baseline processor, and for AVX2 with fused
// multiply-adds (false when the processor lacks either; it matrixes four
// blocks at a time); both give the same samples and history.
void synth_blocks_portable(SynthChannel& ch, const int32_t (*subbands)[32], int count, int16_t* out,
                           int stride);
bool synth_blocks_avx2(SynthChannel& ch, const int32_t (*subbands)[32], int count, int16_t* out,
                       int stride);

// The window sums of synth_blocks over the history view h (16 slots of 32
// values, the newest at slot pos): sums[n] for output n, before the shift by
// 16. The portable form, and the AVX2 form with fused multiply-adds (false
// when the processor lacks either); both give the same words.
void synth_window_sums_portable(const double* h, int pos, double* sums);
bool synth_window_sums_avx2(const double* h, int pos, double* sums);

inline void synth_reset(SynthChannel& ch) {
    for (double& x : ch.store) x = 0;
    ch.pos = 0;
}

}  // namespace kvo::mpa
