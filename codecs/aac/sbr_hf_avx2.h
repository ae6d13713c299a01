// Covariances of the SBR high-band generation's linear prediction, portable
// and AVX2 (the latter chosen once by the processor; both give the same words).
#pragma once

#include <cstdint>

namespace kvo::aac {

// Over the 40 rows of one QMF subband, x(t) = xr[t] + i xi[t] with
// |xr|, |xi| <= 2^28: phi_ij = sum over t of x(t + 2 - i) conj x(t + 2 - j),
// t = 0 .. 37 (r01, r02 complex; r11, r22 real; r12 complex).
struct SbrCovariance {
    int64_t r01r, r01i, r02r, r02i, r11, r12r, r12i, r22;
};

// Subband p (< 64) of the 40 rows X[r] taken out for the prediction:
// xr[r] = X[r][2p] >> sh, xi[r] = X[r][2p + 1] >> sh, with sh the least shift
// >= 0 that brings the largest magnitude (|-2^31| taken as 2^31 - 1) within
// 28 bits. Returns sh, or -1 (xr, xi unspecified) when every value is zero.
int aacdec_sbr_prediction_column_portable(const int32_t (*X)[128], int p, int32_t* xr, int32_t* xi);
int aacdec_sbr_prediction_column_avx2(const int32_t (*X)[128], int p, int32_t* xr, int32_t* xi);

void aacdec_sbr_covariance_portable(const int32_t* xr, const int32_t* xi, SbrCovariance* c);
void aacdec_sbr_covariance_avx2(const int32_t* xr, const int32_t* xi, SbrCovariance* c);
void aacdec_sbr_covariance(const int32_t* xr, const int32_t* xi, SbrCovariance* c);

// The four subbands p .. p + 3 (p + 3 < 64) of the 40 rows at once: for each
// j < 4, sh[j] and cov[j] as aacdec_sbr_prediction_column_portable then
// aacdec_sbr_covariance_portable give them for subband p + j (cov[j]
// unspecified where sh[j] is -1). The AVX2 form holds one subband in each
// 64-bit lane and reads every row once, with no column taken out.
void aacdec_sbr_covariance4_portable(const int32_t (*X)[128], int p, int* sh, SbrCovariance* cov);
void aacdec_sbr_covariance4_avx2(const int32_t (*X)[128], int p, int* sh, SbrCovariance* cov);

// One patch of the high band: for x < n and rows r0 <= r < r1, subband
// k0 + x of row r from subband p0 + x of rows r, r - 1 and r - 2:
// X[r][k] = sat(X[r][p] + (c0 X[r-1][p] + c1 X[r-2][p]) >> 28), complex, with
// coef[4 x .. 4 x + 3] = (c0 re, c0 im, c1 re, c1 im) in Q28 (all zero copies
// the subband). Subbands x are done in order, each over all rows.
void aacdec_sbr_hf_patch_portable(int32_t (*X)[128], int k0, int p0, int n, const int32_t* coef,
                                  int r0, int r1);
// The same with four subbands per step, for a patch whose source and target
// subbands do not overlap (then the order does not matter).
void aacdec_sbr_hf_patch_avx2(int32_t (*X)[128], int k0, int p0, int n, const int32_t* coef, int r0,
                              int r1);

// Energy of subbands k0 .. k0 + n - 1 over rows r0 .. r1 - 1: for each,
// the sum of ((re >> 3)^2 + (im >> 3)^2) >> post_shift over the rows.
void aacdec_sbr_energies_portable(const int32_t (*X)[128], int r0, int r1, int k0, int n,
                                  int post_shift, uint64_t* sums);
void aacdec_sbr_energies_avx2(const int32_t (*X)[128], int r0, int r1, int k0, int n,
                              int post_shift, uint64_t* sums);

// One slot's row of the high band, subbands kx .. kx + M - 1: each times its
// gain (Q20), plus its sinusoid at the slot's phase or, when noise is on and
// it has no sinusoid, its noise level times the next noise-table entry (the
// noise index steps once per subband, wrapping at 512); saturated to 32 bits.
void aacdec_sbr_apply_gains_portable(int32_t* row, int kx, int M, const int32_t* gains,
                                     const int32_t* noises, const int32_t* sines, bool noise_on,
                                     int32_t* noise_index, int phase_index);
// The same with four subbands per step (a step with a sinusoid in it takes the
// portable form).
void aacdec_sbr_apply_gains_avx2(int32_t* row, int kx, int M, const int32_t* gains,
                                 const int32_t* noises, const int32_t* sines, bool noise_on,
                                 int32_t* noise_index, int phase_index);

// Rows row .. row + rows - 1 of the high band with the same gains, noise
// levels and sinusoids (the vector kernel where the processor has it); the
// phase index steps once per row.
void aacdec_sbr_apply_gains_fast(int32_t (*X)[128], int row, int rows, int kx, int M,
                                 const int32_t* gains, const int32_t* noises, const int32_t* sines,
                                 bool noise_on, int32_t* noise_index, int32_t* phase_index);

}  // namespace kvo::aac
