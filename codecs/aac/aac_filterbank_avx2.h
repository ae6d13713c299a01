// AVX2 forms of the filterbank's hottest kernels (twiddled FFT stages, the
// rotations of the inverse MDCT, the long-window overlap-add). Each gives the
// same words as its portable form: the Q15 products are exact in doubles
// (at most 46 significant bits), floored and saturated like the scalar code,
// and the Q31 products use the 32 x 32 -> 64 multiply.
#pragma once

#include <cstdint>

#include "codecs/aac/aac_tables.h"

namespace kvo::aac {

// True when the AVX2 forms run on this processor.
bool aacdec_avx2_usable();

// The portable kernels and their AVX2 forms (the latter only when usable).
void aacdec_fft_radix2_stage_avx2(int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw);
void aacdec_fft_radix4_stage_avx2(int m, int g, const int32_t* x, int32_t* y, const TwiddleQ15* tw);
// n complex values at z turned in place by the n twiddles of tw, (z)(c + j s).
void aacdec_rotate_avx2(int32_t* z, const TwiddleQ15* tw, int n);
void aacdec_rotate_portable(int32_t* z, const TwiddleQ15* tw, int n);
// The pre-rotation of the inverse MDCT: for k < q, (b + j a)(c_k + j s_k) with
// a = in[2k], b = in[h - 1 - 2k], written to out[2k], out[2k + 1].
void aacdec_pre_rotate_avx2(const int32_t* in, int32_t* out, const TwiddleQ15* rot, int q, int h);
void aacdec_pre_rotate_portable(const int32_t* in, int32_t* out, const TwiddleQ15* rot, int q,
                                int h);
// out[n] = mulw(y[n], wp[n]) + ov[n]; ov[n] = mulw(y[L + n], wc[L - 1 - n]).
void aacdec_window_only_long_avx2(int L, const int32_t* y, int32_t* out, int32_t* ov,
                                  const int32_t* wp, const int32_t* wc);
void aacdec_window_only_long_portable(int L, const int32_t* y, int32_t* out, int32_t* ov,
                                      const int32_t* wp, const int32_t* wc);
// The same for windows holding no -2^31 word (as the decoder's sine and KBD
// windows): no product saturates and the test for it is left out.
void aacdec_window_only_long_unsat_avx2(int L, const int32_t* y, int32_t* out, int32_t* ov,
                                        const int32_t* wp, const int32_t* wc);

// The inverse MDCT's last step: the Q = N / 4 turned FFT outputs z (complex,
// interleaved) laid out as the N = 4 Q output words, E = Q / 2, m < E:
// out[2m] = Im z[E + m], out[2m + 1] = -Re z[E - 1 - m],
// out[Q + 2m] = Re z[m], out[Q + 2m + 1] = -Im z[Q - 1 - m],
// out[2Q + 2m] = Re z[E + m], out[2Q + 2m + 1] = -Im z[E - 1 - m],
// out[3Q + 2m] = -Im z[m], out[3Q + 2m + 1] = Re z[Q - 1 - m]
// (negations wrapping). Q even.
void aacdec_imdct_unfold_portable(const int32_t* z, int32_t* out, int Q);
void aacdec_imdct_unfold_avx2(const int32_t* z, int32_t* out, int Q);

}  // namespace kvo::aac
