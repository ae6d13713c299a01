// The all-pass part of the parametric-stereo decorrelation, portable and
// AVX2 (the latter chosen once by the processor; both give the same words).
#pragma once

#include "codecs/aac/ps.h"

namespace kvo::aac {

// Bands first .. first + count - 1 of the kPsDecorr bands of one slot (the
// hybrid bands 0..9, then QMF subbands 3..22 as bands 10..29): in[j] through
// the fractional delay and the three all-pass links of band j, times gain[j]
// (Q15), into out[j]; the arrays are indexed by band, other bands untouched.
// The delay lines are read at and written to the state's current ring
// positions, which the caller advances.
void aacdec_ps_allpass_portable(PsState* ps, const PsCx* in, const int32_t* gain, PsCx* out,
                                int first = 0, int count = kPsDecorr);
void aacdec_ps_allpass_avx2(PsState* ps, const PsCx* in, const int32_t* gain, PsCx* out,
                            int first = 0, int count = kPsDecorr);
void aacdec_ps_allpass(PsState* ps, const PsCx* in, const int32_t* gain, PsCx* out, int first = 0,
                       int count = kPsDecorr);

// The 8-band filter of subband 0 (aacdec_ps_hybrid_filter8) with the eight
// bands' 13-tap sums four bands at a time.
void aacdec_ps_hybrid_filter8_avx2(const PsCx* delay, PsCx* q);

// A delay line of n complex values: out = line times gain (Q15, rounded,
// saturated), then the line takes in (words interleaved re, im).
void aacdec_ps_delay_scale_portable(PsCx* line, const int32_t* in, int32_t* out, int n,
                                    int32_t gain);
void aacdec_ps_delay_scale_avx2(PsCx* line, const int32_t* in, int32_t* out, int n, int32_t gain);

// aacdec_ps_transient_gains four bands at a time (the divisions one by one).
void aacdec_ps_transient_gains_avx2(PsState* ps, const int64_t* power);

// aacdec_ps_qmf_power four subbands at a time.
void aacdec_ps_qmf_power_avx2(const int32_t* row, int64_t* power, int n_used);

// Mixing of the hybrid bands (groups 0..9, band j in group j): with (h11, h12,
// h21, h22) the running values of its group (Q30), L = round(h11 s + h21 d),
// R = round(h12 s + h22 d), saturated.
void aacdec_ps_mix_hybrid_portable(const int64_t (*h)[4], const PsCx* s, const PsCx* d, PsCx* L,
                                   PsCx* R);
void aacdec_ps_mix_hybrid_avx2(const int64_t (*h)[4], const PsCx* s, const PsCx* d, PsCx* L,
                               PsCx* R);
void aacdec_ps_mix_hybrid(const int64_t (*h)[4], const PsCx* s, const PsCx* d, PsCx* L, PsCx* R);

// Mixing of the QMF groups (10 and up) in place: for each subband k from 3 up
// to n_used, with (h11, h12, h21, h22) the running values of its group (Q30),
// row = round(h11 row + h21 right), right = round(h12 row + h22 right),
// saturated.
void aacdec_ps_mix_qmf_portable(const int64_t (*h)[4], int32_t* row, int32_t* right, int n_used);
void aacdec_ps_mix_qmf_avx2(const int64_t (*h)[4], int32_t* row, int32_t* right, int n_used);
void aacdec_ps_mix_qmf(const int64_t (*h)[4], int32_t* row, int32_t* right, int n_used);

}  // namespace kvo::aac
