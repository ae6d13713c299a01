// Window sums of the SBR QMF banks, portable and AVX2 (the latter chosen once
// by the processor; both give the same words).
#pragma once

#include <cstdint>

#include "codecs/aac/sbr_tables.h"

namespace kvo::aac {

// Analysis: u[m] = sum over j < 5 of mulhi2(h[m + 64 j], w[m + 64 j]), m < 64,
// with h the 320 history values newest first, read from the input ring x:
// h[n] = x[(top - n) mod 320], top = 32 b + 31 for a ring position b < 10.
void aacdec_qmf_analysis_window_portable(const int32_t* x, int top, const int32_t* w, int32_t* u);
void aacdec_qmf_analysis_window_avx2(const int32_t* x, int top, const int32_t* w, int32_t* u);
// Synthesis: out[n] = sum over j < 5 of mulhi2(a_j[n], w[128 j + n]) +
// mulhi2(b_j[n], w[128 j + 64 + n]), n < 64.
void aacdec_qmf_synthesis_window_portable(const int32_t* const* a, const int32_t* const* b,
                                          const int32_t* w, int32_t* out);
void aacdec_qmf_synthesis_window_avx2(const int32_t* const* a, const int32_t* const* b,
                                      const int32_t* w, int32_t* out);
// The same two sums for a window with no word -2^31 (as both tables): no
// product can saturate, and the AVX2 forms leave out the test for it.
void aacdec_qmf_analysis_window_unsat_avx2(const int32_t* x, int top, const int32_t* w, int32_t* u);
void aacdec_qmf_synthesis_window_unsat_avx2(const int32_t* const* a, const int32_t* const* b,
                                            const int32_t* w, int32_t* out);
// A window of words in [-2^30, 2^30) (as both tables) prepared for the AVX2
// sums: with the words doubled, mulhi2(x, w) is the high word of x (2 w),
// exact, so the products need no shift and add up in their high words.
// `e` holds the doubled words where the multiply reads the even ones, `o`
// the odd ones moved down into the low words. The analysis window's runs of
// eight are reversed (the history is read newest first).
struct QmfWindow2 {
    alignas(32) int32_t e[640];
    alignas(32) int32_t o[640];
};
// False (t unspecified) when a word lies outside [-2^30, 2^30).
bool aacdec_qmf_window2_analysis(const int32_t* w, QmfWindow2* t);   // 320 words
bool aacdec_qmf_window2_synthesis(const int32_t* w, QmfWindow2* t);  // 640 words
// The analysis and synthesis sums above with a window so prepared; the same
// words as the portable forms with the window itself.
void aacdec_qmf_analysis_window2_avx2(const int32_t* x, int top, const QmfWindow2& t, int32_t* u);
// The analysis window sums and the turned FFT of their conjugates in one
// (the FFT's forward turns QZ_qmfAnaPre, none after): f as
// aacdec_qmf_analysis_window_portable then aacdec_qmf_fft32_turned_portable.
void aacdec_qmf_analysis_window_fft_avx2(const int32_t* x, int top, const QmfWindow2& t,
                                         int32_t* f);
void aacdec_qmf_synthesis_window2_avx2(const int32_t* const* a, const int32_t* const* b,
                                       const QmfWindow2& t, int32_t* out);

// The 32-point FFT of the QMF banks (aacdec_qmf_fft32) with its last three
// stages in AVX2; false (buf untouched) when the processor lacks it.
bool aacdec_qmf_fft32_avx2(int32_t* buf);
void aacdec_qmf_fft32_portable(int32_t* buf);
// The 32-point FFT between two turns, from in to out (in place allowed): each
// input value conjugated first when conj is set (the negation wrapping) and
// turned by its rotation, the 32 outputs then turned by post (none when post
// is null); value k takes pre[k]. Equal to the conjugate,
// aacdec_qmf_rotate_portable, aacdec_qmf_fft32_portable and
// aacdec_qmf_rotate_portable in turn; the AVX2 form keeps the values in its
// registers between them (false, out untouched, without AVX2).
void aacdec_qmf_fft32_turned_portable(const int32_t* in, int32_t* out, bool conj, const QmfRot* pre,
                                      const QmfRot* post);
bool aacdec_qmf_fft32_turned_avx2(const int32_t* in, int32_t* out, bool conj, const QmfRot* pre,
                                  const QmfRot* post);
// Bit reversal of the FFT's 32 indices (its own inverse).
int aacdec_qmf_bitrev32(int i);
// n complex values (interleaved) turned by n Q31 rotations (c, s):
// out = ((re c - im s) >> 31, (re s + im c) >> 31), low words; in place allowed.
void aacdec_qmf_rotate_portable(const int32_t* z, const QmfRot* rot, int32_t* out, int n);
void aacdec_qmf_rotate(const int32_t* z, const QmfRot* rot, int32_t* out, int n);
// The analysis' conjugate and turn: out = the rotation of (re, -im) (the
// negation wrapping), n complex values; in place allowed. The AVX2 form keeps
// the conjugate in its registers.
void aacdec_qmf_conj_rotate_portable(const int32_t* z, const QmfRot* rot, int32_t* out, int n);
void aacdec_qmf_conj_rotate_avx2(const int32_t* z, const QmfRot* rot, int32_t* out, int n);

// The folding of 64 words around the DCT-IV's FFT: out[2n] = x[2n] >> shift,
// out[2n + 1] = x[63 - 2n] >> shift (negated, wrapping, when negate is set;
// then shift is 0), n < 32. out and x are different arrays.
void aacdec_qmf_fold_portable(const int32_t* x, int32_t* out, int shift, bool negate);
void aacdec_qmf_fold_avx2(const int32_t* x, int32_t* out, int shift, bool negate);

// The analysis FFT's outputs f (32 complex) split for subbands k < kx <= 32:
// with Z[k] = conj f[k] and W = conj Z[31 - k], e[k] = floor((Z + W) / 2) and
// o[k] = -i floor((Z - W) / 2), each part floored on its own (wrapping).
void aacdec_qmf_split_portable(const int32_t* f, int kx, int32_t* e, int32_t* o);
void aacdec_qmf_split_avx2(const int32_t* f, int kx, int32_t* e, int32_t* o);

// n words from p set to zero (0 <= n): the AVX2 form by whole-vector stores,
// the last one overlapping the one before it (the string store a memset of
// a few hundred bytes becomes takes longer to start than these take).
void aacdec_qmf_zero_words_portable(int32_t* p, int n);
void aacdec_qmf_zero_words_avx2(int32_t* p, int n);

// The analysis row from the split halves, subbands k < kx <= 32: t = o turned
// by QZ_qmfAnaOdd; t = floor((e + t) / 4) (the sum of the two quarters and
// the carry of their low bits, wrapping); row = (t turned by QZ_qmfAnaPost) >> 2.
// row[2 kx .. 127] are left as they are.
void aacdec_qmf_analysis_row_portable(const int32_t* e, const int32_t* o, int kx, int32_t* row);
void aacdec_qmf_analysis_row_avx2(const int32_t* e, const int32_t* o, int kx, int32_t* row);

// The synthesis row split for its two transforms: re[k] = row[2k] and
// imr[63 - k] = row[2k + 1] for k < bands (0 <= bands <= 64; only the row's
// first 2 bands words are read), zero for the other k. The AVX2 form stores
// whole 32-byte runs, as the folding reads them (a 32-byte load of values
// still on their way from two 16-byte stores waits for both to land).
void aacdec_qmf_synthesis_split_portable(const int32_t* row, int bands, int32_t* re, int32_t* imr);
void aacdec_qmf_synthesis_split_avx2(const int32_t* row, int bands, int32_t* re, int32_t* imr);
// The synthesis' new ring block from the DCT-IV c and the DCT-IV s of the
// reversed imaginary parts (both 1/16 of scale): with S the DST-IV (s with the
// odd words negated, wrapping), blk[n] = (S - c) / 8 and blk[127 - n] =
// (c + S) / 8, floored in 33 bits and wrapped to 32, n < 64. The AVX2 form
// stores the runs of eight the window sums then load.
void aacdec_qmf_synthesis_combine_portable(const int32_t* c, const int32_t* s, int32_t* blk);
void aacdec_qmf_synthesis_combine_avx2(const int32_t* c, const int32_t* s, int32_t* blk);

// The two transforms' FFT inputs straight from the row: the split, then each
// half folded with shift 1 (aacdec_qmf_fold_portable of re into tr, of imr
// into ti). The row holds 128 words; those past 2 bands are not used.
void aacdec_qmf_synthesis_fold_in_portable(const int32_t* row, int bands, int32_t* tr, int32_t* ti);
void aacdec_qmf_synthesis_fold_in_avx2(const int32_t* row, int bands, int32_t* tr, int32_t* ti);
// The new ring block from the two FFT outputs: each folded back (negated,
// aacdec_qmf_fold_portable with negate set) into c and s, then combined.
void aacdec_qmf_synthesis_combine_folded_portable(const int32_t* tc, const int32_t* ts,
                                                  int32_t* blk);
void aacdec_qmf_synthesis_combine_folded_avx2(const int32_t* tc, const int32_t* ts, int32_t* blk);
// The synthesis' new ring block from its row in one: the folding from the
// row, the two turned FFTs (QZ_qmfSynPre, QZ_qmfSynPost) and the combination.
void aacdec_qmf_synthesis_block_portable(const int32_t* row, int bands, int32_t* blk);
void aacdec_qmf_synthesis_block_avx2(const int32_t* row, int bands, int32_t* blk);

}  // namespace kvo::aac
