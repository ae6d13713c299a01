// Covariances of the high-band generation: the sums over t = 0 .. 37 of
// x(t+1) conj x(t), x(t+2) conj x(t) and |x(t)|^2, and from them the sums
// over t = 1 .. 38 (one term off, one term on). The AVX2 form takes four t
// per step with the 32 x 32 -> 64 multiply; every sum is exact in 64 bits
// (|x| <= 2^28), so the order of the additions does not matter.
#include "codecs/aac/sbr_hf_avx2.h"
#include "codecs/aac/sbr_tables.h"

#include "codecs/codec_simd.h"

#include <algorithm>
#include <cstdlib>

#if KVO_CODEC_HAVE_AVX2_CLONE
#include <immintrin.h>
#endif

namespace kvo::aac {

namespace {

// The terms of t = a .. b - 1 added to the sums over t = 0 .. 37.
inline void add_terms(const int32_t* xr, const int32_t* xi, int a, int b, SbrCovariance* c) {
    for (int t = a; t < b; ++t) {
        const int64_t r0 = xr[t], i0 = xi[t], r1 = xr[t + 1], i1 = xi[t + 1], r2 = xr[t + 2],
                      i2 = xi[t + 2];
        c->r12r += r1 * r0 + i1 * i0;
        c->r12i += i1 * r0 - r1 * i0;
        c->r22 += r0 * r0 + i0 * i0;
        c->r02r += r2 * r0 + i2 * i0;
        c->r02i += i2 * r0 - r2 * i0;
    }
}

// The sums over t = 1 .. 38 from those over t = 0 .. 37.
inline void shifted_sums(const int32_t* xr, const int32_t* xi, SbrCovariance* c) {
    auto term = [&](int t, int64_t* re, int64_t* im, int64_t* pw) {
        const int64_t r0 = xr[t], i0 = xi[t], r1 = xr[t + 1], i1 = xi[t + 1];
        *re = r1 * r0 + i1 * i0;
        *im = i1 * r0 - r1 * i0;
        *pw = r0 * r0 + i0 * i0;
    };
    int64_t re0, im0, pw0, re38, im38, pw38;
    term(0, &re0, &im0, &pw0);
    term(38, &re38, &im38, &pw38);
    c->r01r = c->r12r - re0 + re38;
    c->r01i = c->r12i - im0 + im38;
    c->r11 = c->r22 - pw0 + pw38;
}

}  // namespace

namespace {

// |v|, with -2^31 taken as 2^31 - 1.
inline uint32_t magnitude(int32_t v) {
    return static_cast<uint32_t>(std::abs(std::max(v, -INT32_MAX)));
}

// The shift that brings a magnitude of the given bits within 28 bits (the
// bit length of the OR of magnitudes is that of the largest one).
inline int column_shift(uint32_t bits) {
    return bits ? std::max(0, 32 - __builtin_clz(bits) - 28) : -1;
}

}  // namespace

int aacdec_sbr_prediction_column_portable(const int32_t (*X)[128], int p, int32_t* xr,
                                          int32_t* xi) {
    uint32_t bits = 0;
    for (int r = 0; r < 40; ++r) {
        xr[r] = X[r][2 * p];
        xi[r] = X[r][2 * p + 1];
        bits |= magnitude(xr[r]) | magnitude(xi[r]);
    }
    const int sh = column_shift(bits);
    for (int r = 0; r < 40 && sh > 0; ++r) {
        xr[r] >>= sh;
        xi[r] >>= sh;
    }
    return sh;
}

void aacdec_sbr_covariance_portable(const int32_t* xr, const int32_t* xi, SbrCovariance* c) {
    *c = {};
    add_terms(xr, xi, 0, 38, c);
    shifted_sums(xr, xi, c);
}

void aacdec_sbr_covariance4_portable(const int32_t (*X)[128], int p, int* sh, SbrCovariance* cov) {
    for (int j = 0; j < 4; ++j) {
        int32_t xr[40], xi[40];
        sh[j] = aacdec_sbr_prediction_column_portable(X, p + j, xr, xi);
        if (sh[j] >= 0) aacdec_sbr_covariance_portable(xr, xi, &cov[j]);
    }
}

namespace {

inline int32_t sat32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

inline void patch_subband(int32_t (*X)[128], int k, int p, const int32_t* c, int r0, int r1) {
    const int64_t c0r = c[0], c0i = c[1], c1r = c[2], c1i = c[3];
    for (int r = r0; r < r1; ++r) {
        const int64_t x1r = X[r - 1][2 * p], x1i = X[r - 1][2 * p + 1];
        const int64_t x2r = X[r - 2][2 * p], x2i = X[r - 2][2 * p + 1];
        const int64_t re = c0r * x1r - c0i * x1i + c1r * x2r - c1i * x2i;
        const int64_t im = c0r * x1i + c0i * x1r + c1r * x2i + c1i * x2r;
        X[r][2 * k] = sat32(X[r][2 * p] + (re >> 28));
        X[r][2 * k + 1] = sat32(X[r][2 * p + 1] + (im >> 28));
    }
}

}  // namespace

void aacdec_sbr_hf_patch_portable(int32_t (*X)[128], int k0, int p0, int n, const int32_t* coef,
                                  int r0, int r1) {
    for (int x = 0; x < n; ++x) patch_subband(X, k0 + x, p0 + x, coef + 4 * x, r0, r1);
}

void aacdec_sbr_energies_portable(const int32_t (*X)[128], int r0, int r1, int k0, int n,
                                  int post_shift, uint64_t* sums) {
    for (int m = 0; m < n; ++m) {
        const int k = k0 + m;
        uint64_t sum = 0;
        for (int r = r0; r < r1; ++r) {
            const int64_t re = X[r][2 * k] >> 3, im = X[r][2 * k + 1] >> 3;
            sum += static_cast<uint64_t>(re * re + im * im) >> post_shift;
        }
        sums[m] = sum;
    }
}

#if KVO_CODEC_HAVE_AVX2_CLONE

namespace {

KVO_CODEC_TARGET_AVX2 inline __m256i load4(const int32_t* p) {
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
KVO_CODEC_TARGET_AVX2 inline int64_t hsum(__m256i v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
}

}  // namespace

// Eight rows per step: their (re, im) pairs loaded as 64-bit words, two rows
// to a 128-bit half, then the real and imaginary parts gathered apart.
KVO_CODEC_TARGET_AVX2 int aacdec_sbr_prediction_column_avx2(const int32_t (*X)[128], int p,
                                                            int32_t* xr, int32_t* xi) {
    if (!codec_simd::avx2_usable()) return aacdec_sbr_prediction_column_portable(X, p, xr, xi);
    const __m256i parts = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);  // re of four rows, then im
    const __m256i floor = _mm256_set1_epi32(-INT32_MAX);
    auto pair = [&](int r) KVO_CODEC_TARGET_AVX2 {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(X[r] + 2 * p));
    };
    auto four = [&](int r) KVO_CODEC_TARGET_AVX2 {
        const __m128i lo = _mm_unpacklo_epi64(pair(r), pair(r + 1));
        const __m128i hi = _mm_unpacklo_epi64(pair(r + 2), pair(r + 3));
        return _mm256_permutevar8x32_epi32(
            _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), parts);
    };
    __m256i re[5], im[5];
    __m256i bits = _mm256_setzero_si256();
    for (int q = 0; q < 5; ++q) {
        const __m256i a = four(8 * q), b = four(8 * q + 4);
        re[q] = _mm256_permute2x128_si256(a, b, 0x20);
        im[q] = _mm256_permute2x128_si256(a, b, 0x31);
        bits = _mm256_or_si256(bits, _mm256_abs_epi32(_mm256_max_epi32(re[q], floor)));
        bits = _mm256_or_si256(bits, _mm256_abs_epi32(_mm256_max_epi32(im[q], floor)));
    }
    __m128i b4 = _mm_or_si128(_mm256_castsi256_si128(bits), _mm256_extracti128_si256(bits, 1));
    b4 = _mm_or_si128(b4, _mm_shuffle_epi32(b4, 0x4E));
    b4 = _mm_or_si128(b4, _mm_shuffle_epi32(b4, 0xB1));
    const int sh = column_shift(static_cast<uint32_t>(_mm_cvtsi128_si32(b4)));
    if (sh < 0) return sh;
    const __m128i count = _mm_cvtsi32_si128(sh);
    for (int q = 0; q < 5; ++q) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(xr + 8 * q), _mm256_sra_epi32(re[q], count));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(xi + 8 * q), _mm256_sra_epi32(im[q], count));
    }
    return sh;
}

KVO_CODEC_TARGET_AVX2 void aacdec_sbr_covariance_avx2(const int32_t* xr, const int32_t* xi,
                                                      SbrCovariance* c) {
    if (!codec_simd::avx2_usable()) return aacdec_sbr_covariance_portable(xr, xi, c);
    __m256i r12r = _mm256_setzero_si256(), r12i = r12r, r22 = r12r, r02r = r12r, r02i = r12r;
    constexpr int kVec = 36;  // t = 0 .. 35 four at a time, 36 and 37 after
    for (int t = 0; t < kVec; t += 4) {
        const __m256i r0 = load4(xr + t), i0 = load4(xi + t);
        const __m256i r1 = load4(xr + t + 1), i1 = load4(xi + t + 1);
        const __m256i r2 = load4(xr + t + 2), i2 = load4(xi + t + 2);
        r12r = _mm256_add_epi64(
            r12r, _mm256_add_epi64(_mm256_mul_epi32(r1, r0), _mm256_mul_epi32(i1, i0)));
        r12i = _mm256_add_epi64(
            r12i, _mm256_sub_epi64(_mm256_mul_epi32(i1, r0), _mm256_mul_epi32(r1, i0)));
        r22 = _mm256_add_epi64(
            r22, _mm256_add_epi64(_mm256_mul_epi32(r0, r0), _mm256_mul_epi32(i0, i0)));
        r02r = _mm256_add_epi64(
            r02r, _mm256_add_epi64(_mm256_mul_epi32(r2, r0), _mm256_mul_epi32(i2, i0)));
        r02i = _mm256_add_epi64(
            r02i, _mm256_sub_epi64(_mm256_mul_epi32(i2, r0), _mm256_mul_epi32(r2, i0)));
    }
    *c = {};
    c->r12r = hsum(r12r);
    c->r12i = hsum(r12i);
    c->r22 = hsum(r22);
    c->r02r = hsum(r02r);
    c->r02i = hsum(r02i);
    add_terms(xr, xi, kVec, 38, c);
    shifted_sums(xr, xi, c);
}

// Lane j (64 bits) holds subband p + j: re in its low word, im in its high
// word, the row's own layout. Each row is shifted by its lane's count and
// taken twice, as it is (re in the low words) and with its words swapped
// (im in the low words), for the 32 x 32 -> 64 multiply. With A(t) = x(t+1)
// conj x(t), P(t) = |x(t)|^2 and B(t) = x(t+2) conj x(t), the sums over
// t = 1 .. 37 are shared: r12 adds A(0), r01 adds A(38), and likewise r22
// and r11 with P.
KVO_CODEC_TARGET_AVX2 void aacdec_sbr_covariance4_avx2(const int32_t (*X)[128], int p, int* sh,
                                                       SbrCovariance* cov) {
    if (!codec_simd::avx2_usable() || p < 0 || p + 4 > 64)
        return aacdec_sbr_covariance4_portable(X, p, sh, cov);
    auto row = [&](int r) KVO_CODEC_TARGET_AVX2 {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(X[r] + 2 * p));
    };
    const __m256i floor = _mm256_set1_epi32(-INT32_MAX);
    __m256i bits = _mm256_setzero_si256();
    for (int r = 0; r < 40; ++r)
        bits = _mm256_or_si256(bits, _mm256_abs_epi32(_mm256_max_epi32(row(r), floor)));
    alignas(32) uint32_t b[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(b), bits);
    for (int j = 0; j < 4; ++j) sh[j] = column_shift(b[2 * j] | b[2 * j + 1]);
    const __m256i count = _mm256_setr_epi32(
        std::max(sh[0], 0), std::max(sh[0], 0), std::max(sh[1], 0), std::max(sh[1], 0),
        std::max(sh[2], 0), std::max(sh[2], 0), std::max(sh[3], 0), std::max(sh[3], 0));
    struct Row {
        __m256i v, s;  // (re, im) and (im, re) in each lane
    };
    auto take = [&](int r) KVO_CODEC_TARGET_AVX2 {
        const __m256i v = _mm256_srav_epi32(row(r), count);
        return Row{v, _mm256_shuffle_epi32(v, 0xB1)};
    };
    // x(t + d) conj x(t): re = re' re + im' im, im = im' re - re' im.
    auto cross = [](Row a, Row x, __m256i& re, __m256i& im) KVO_CODEC_TARGET_AVX2 {
        re = _mm256_add_epi64(
            re, _mm256_add_epi64(_mm256_mul_epi32(a.v, x.v), _mm256_mul_epi32(a.s, x.s)));
        im = _mm256_add_epi64(
            im, _mm256_sub_epi64(_mm256_mul_epi32(a.s, x.v), _mm256_mul_epi32(a.v, x.s)));
    };
    auto power = [](Row x, __m256i& pw) KVO_CODEC_TARGET_AVX2 {
        pw = _mm256_add_epi64(
            pw, _mm256_add_epi64(_mm256_mul_epi32(x.v, x.v), _mm256_mul_epi32(x.s, x.s)));
    };
    const __m256i zero = _mm256_setzero_si256();
    __m256i ar = zero, ai = zero, pw = zero, br = zero, bi = zero;
    __m256i a0r = zero, a0i = zero, p0 = zero, a38r = zero, a38i = zero, p38 = zero;
    Row x0 = take(0), x1 = take(1), x2 = take(2);
    cross(x1, x0, a0r, a0i);
    power(x0, p0);
    cross(x2, x0, br, bi);
    for (int t = 1; t < 38; ++t) {
        x0 = x1;
        x1 = x2;
        x2 = take(t + 2);
        cross(x1, x0, ar, ai);
        power(x0, pw);
        cross(x2, x0, br, bi);
    }
    cross(x2, x1, a38r, a38i);  // t = 38: x(39) conj x(38)
    power(x1, p38);
    alignas(32) int64_t v[8][4];
    auto put = [&](int i, __m256i x) KVO_CODEC_TARGET_AVX2 {
        _mm256_store_si256(reinterpret_cast<__m256i*>(v[i]), x);
    };
    put(0, _mm256_add_epi64(ar, a0r));
    put(1, _mm256_add_epi64(ai, a0i));
    put(2, _mm256_add_epi64(ar, a38r));
    put(3, _mm256_add_epi64(ai, a38i));
    put(4, _mm256_add_epi64(pw, p0));
    put(5, _mm256_add_epi64(pw, p38));
    put(6, br);
    put(7, bi);
    for (int j = 0; j < 4; ++j) {
        SbrCovariance& c = cov[j];
        c.r12r = v[0][j];
        c.r12i = v[1][j];
        c.r01r = v[2][j];
        c.r01i = v[3][j];
        c.r22 = v[4][j];
        c.r11 = v[5][j];
        c.r02r = v[6][j];
        c.r02i = v[7][j];
    }
}

namespace {

struct Wide {
    __m256i e, o;
};
KVO_CODEC_TARGET_AVX2 inline Wide mul(__m256i a, __m256i b) {
    return {_mm256_mul_epi32(a, b),
            _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32))};
}
KVO_CODEC_TARGET_AVX2 inline Wide add(Wide a, Wide b) {
    return {_mm256_add_epi64(a.e, b.e), _mm256_add_epi64(a.o, b.o)};
}
// Arithmetic right shift of 64-bit lanes: the logical shift with the sign
// bit's copies put back.
KVO_CODEC_TARGET_AVX2 inline __m256i sra28(__m256i x) {
    const __m256i m = _mm256_set1_epi64x(int64_t{1} << 35);
    return _mm256_sub_epi64(_mm256_xor_si256(_mm256_srli_epi64(x, 28), m), m);
}
KVO_CODEC_TARGET_AVX2 inline __m256i load8a(const int32_t* v) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
}
// Saturated to 32 bits and packed back into the even and odd words. When
// every value fits (x + 2^31 below 2^32 as an unsigned word), the low words
// are taken as they are.
KVO_CODEC_TARGET_AVX2 inline __m256i sat_pack(Wide v) {
    const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 31);
    const __m256i over = _mm256_or_si256(_mm256_srli_epi64(_mm256_add_epi64(v.e, bias), 32),
                                         _mm256_srli_epi64(_mm256_add_epi64(v.o, bias), 32));
    if (_mm256_testz_si256(over, over))
        return _mm256_blend_epi32(v.e, _mm256_slli_epi64(v.o, 32), 0xAA);
    const __m256i hi = _mm256_set1_epi64x(INT32_MAX), lo = _mm256_set1_epi64x(INT32_MIN);
    auto clamp = [&](__m256i x) KVO_CODEC_TARGET_AVX2 {
        x = _mm256_blendv_epi8(x, hi, _mm256_cmpgt_epi64(x, hi));
        return _mm256_blendv_epi8(x, lo, _mm256_cmpgt_epi64(lo, x));
    };
    return _mm256_blend_epi32(clamp(v.e), _mm256_slli_epi64(clamp(v.o), 32), 0xAA);
}

}  // namespace

KVO_CODEC_TARGET_AVX2 void aacdec_sbr_hf_patch_avx2(int32_t (*X)[128], int k0, int p0, int n,
                                                    const int32_t* coef, int r0, int r1) {
    if (!codec_simd::avx2_usable()) return aacdec_sbr_hf_patch_portable(X, k0, p0, n, coef, r0, r1);
    const __m256i one = _mm256_set1_epi32(1);
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        // Per subband of the block, each coefficient in both words.
        alignas(32) int32_t c0r[8], c0i[8], c1r[8], c1i[8];
        for (int i = 0; i < 4; ++i) {
            const int32_t* c = coef + 4 * (x + i);
            c0r[2 * i] = c0r[2 * i + 1] = c[0];
            c0i[2 * i] = c0i[2 * i + 1] = c[1];
            c1r[2 * i] = c1r[2 * i + 1] = c[2];
            c1i[2 * i] = c1i[2 * i + 1] = c[3];
        }
        const __m256i vc0r = load8a(c0r), vc0i = load8a(c0i), vc1r = load8a(c1r),
                      vc1i = load8a(c1i);
        const int p = 2 * (p0 + x), k = 2 * (k0 + x);
        // The multiply reads the low word of each 64-bit lane: a row as it
        // is gives the real parts, its words moved down (s) the imaginary
        // ones. The source rows are not written here (source and target
        // subbands apart), so each is loaded and moved once and kept for the
        // two rows after it.
        auto row = [&](int r) KVO_CODEC_TARGET_AVX2 {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(X[r] + p));
        };
        __m256i x2 = row(r0 - 2), x1 = row(r0 - 1);
        __m256i x2s = _mm256_shuffle_epi32(x2, 0xF5), x1s = _mm256_shuffle_epi32(x1, 0xF5);
        for (int r = r0; r < r1; ++r) {
            const __m256i x0 = row(r), x0s = _mm256_shuffle_epi32(x0, 0xF5);
            // re: c0r re1 + c1r re2 - (c0i im1 + c1i im2);
            // im: c0r im1 + c1r im2 + c0i re1 + c1i re2.
            const __m256i re = _mm256_sub_epi64(
                _mm256_add_epi64(_mm256_mul_epi32(x1, vc0r), _mm256_mul_epi32(x2, vc1r)),
                _mm256_add_epi64(_mm256_mul_epi32(x1s, vc0i), _mm256_mul_epi32(x2s, vc1i)));
            const __m256i im = _mm256_add_epi64(
                _mm256_add_epi64(_mm256_mul_epi32(x1s, vc0r), _mm256_mul_epi32(x2s, vc1r)),
                _mm256_add_epi64(_mm256_mul_epi32(x1, vc0i), _mm256_mul_epi32(x2, vc1i)));
            // The source words widened, plus the filtered terms.
            const Wide sum{_mm256_add_epi64(_mm256_mul_epi32(x0, one), sra28(re)),
                           _mm256_add_epi64(_mm256_mul_epi32(x0s, one), sra28(im))};
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(X[r] + k), sat_pack(sum));
            x2 = x1;
            x2s = x1s;
            x1 = x0;
            x1s = x0s;
        }
    }
    for (; x < n; ++x) patch_subband(X, k0 + x, p0 + x, coef + 4 * x, r0, r1);
}

// Four subbands per step, row by row; each square is exact in 64 bits
// (|value >> 3| <= 2^28), so the sums are those of the portable loop.
KVO_CODEC_TARGET_AVX2 void aacdec_sbr_energies_avx2(const int32_t (*X)[128], int r0, int r1, int k0,
                                                    int n, int post_shift, uint64_t* sums) {
    if (!codec_simd::avx2_usable())
        return aacdec_sbr_energies_portable(X, r0, r1, k0, n, post_shift, sums);
    const __m128i shift = _mm_cvtsi32_si128(post_shift);
    int m = 0;
    for (; m + 4 <= n; m += 4) {
        __m256i acc = _mm256_setzero_si256();
        for (int r = r0; r < r1; ++r) {
            const __m256i x = _mm256_srai_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(X[r] + 2 * (k0 + m))), 3);
            const Wide p = mul(x, x);
            acc = _mm256_add_epi64(acc, _mm256_srl_epi64(_mm256_add_epi64(p.e, p.o), shift));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + m), acc);
    }
    aacdec_sbr_energies_portable(X, r0, r1, k0 + m, n - m, post_shift, sums + m);
}

namespace {

// Arithmetic right shift of 64-bit lanes by n (1 .. 62).
KVO_CODEC_TARGET_AVX2 inline __m256i sra64(__m256i x, int n) {
    const __m256i m = _mm256_set1_epi64x(int64_t{1} << (63 - n));
    return _mm256_sub_epi64(_mm256_xor_si256(_mm256_srli_epi64(x, n), m), m);
}

}  // namespace

// Four subbands per step: their complex values are the eight words of a
// vector, re in the even words and im in the odd ones; the 64-bit terms are
// taken in the even and odd halves (Wide) as the scalar code takes them.
KVO_CODEC_TARGET_AVX2 void aacdec_sbr_apply_gains_avx2(int32_t* row, int kx, int M,
                                                       const int32_t* gains, const int32_t* noises,
                                                       const int32_t* sines, bool noise_on,
                                                       int32_t* noise_index, int phase_index) {
    if (!codec_simd::avx2_usable())
        return aacdec_sbr_apply_gains_portable(row, kx, M, gains, noises, sines, noise_on,
                                               noise_index, phase_index);
    const __m256i pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i steps = _mm256_setr_epi32(1, 1, 2, 2, 3, 3, 4, 4);
    const __m256i wrap = _mm256_set1_epi32(511);
    int32_t ni = *noise_index;
    // Subbands m .. m + live - 1 (live <= 4) from the entries g, q, sn of
    // their own: a part step (the last one) loads the whole run of the row
    // and stores only its own words.
    auto step = [&](int m, int live, const int32_t* g4, const int32_t* q4,
                    const int32_t* sn) KVO_CODEC_TARGET_AVX2 {
        const __m128i s4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sn));
        if (!_mm_testz_si128(s4, s4)) {
            aacdec_sbr_apply_gains_portable(row, kx + m, live, g4, q4, sn, noise_on, &ni,
                                            phase_index);
            return;
        }
        int32_t* p = row + 2 * (kx + m);
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i g = _mm256_permutevar8x32_epi32(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g4))), pairs);
        Wide v = mul(x, g);  // re * g in the even halves, im * g in the odd ones
        v.e = sra64(v.e, 20);
        v.o = sra64(v.o, 20);
        if (noise_on) {
            // Entries ni + 1 .. ni + 4 (each twice): re part (high half) in
            // the even words, im part (low half) in the odd ones, as 32-bit
            // signed values.
            // Four entries in a row unless the index wraps among them.
            const __m256i t =
                ni + 4 <= 511
                    ? _mm256_permutevar8x32_epi32(
                          _mm256_castsi128_si256(_mm_loadu_si128(
                              reinterpret_cast<const __m128i*>(QZ_noiseTab + ni + 1))),
                          pairs)
                    : _mm256_i32gather_epi32(
                          QZ_noiseTab,
                          _mm256_and_si256(_mm256_add_epi32(_mm256_set1_epi32(ni), steps), wrap),
                          4);
            const __m256i parts = _mm256_blend_epi32(
                _mm256_srai_epi32(t, 16), _mm256_srai_epi32(_mm256_slli_epi32(t, 16), 16), 0xAA);
            const __m256i q = _mm256_permutevar8x32_epi32(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q4))),
                pairs);
            const Wide nz = mul(q, parts);
            v.e = _mm256_add_epi64(v.e, sra64(nz.e, 15));
            v.o = _mm256_add_epi64(v.o, sra64(nz.o, 15));
        }
        ni = (ni + live) & 511;
        if (live == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), sat_pack(v));
        } else {
            const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(2 * live),
                                                    _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
            _mm256_maskstore_epi32(p, mask, sat_pack(v));
        }
    };
    int m = 0;
    for (; m + 4 <= M; m += 4) step(m, 4, gains + m, noises + m, sines + m);
    if (m < M && kx + m + 4 <= 64) {
        // The last part run, its entries padded with zeros.
        int32_t g4[4] = {}, q4[4] = {}, s4[4] = {};
        for (int i = 0; i < M - m; ++i) {
            g4[i] = gains[m + i];
            q4[i] = noises[m + i];
            s4[i] = sines[m + i];
        }
        step(m, M - m, g4, q4, s4);
    } else if (m < M) {
        aacdec_sbr_apply_gains_portable(row, kx + m, M - m, gains + m, noises + m, sines + m,
                                        noise_on, &ni, phase_index);
    }
    *noise_index = ni;
}

void aacdec_sbr_covariance(const int32_t* xr, const int32_t* xi, SbrCovariance* c) {
    if (codec_simd::avx2_usable())
        aacdec_sbr_covariance_avx2(xr, xi, c);
    else
        aacdec_sbr_covariance_portable(xr, xi, c);
}

#else

void aacdec_sbr_energies_avx2(const int32_t (*X)[128], int r0, int r1, int k0, int n,
                              int post_shift, uint64_t* sums) {
    aacdec_sbr_energies_portable(X, r0, r1, k0, n, post_shift, sums);
}
void aacdec_sbr_hf_patch_avx2(int32_t (*X)[128], int k0, int p0, int n, const int32_t* coef, int r0,
                              int r1) {
    aacdec_sbr_hf_patch_portable(X, k0, p0, n, coef, r0, r1);
}
void aacdec_sbr_covariance_avx2(const int32_t* xr, const int32_t* xi, SbrCovariance* c) {
    aacdec_sbr_covariance_portable(xr, xi, c);
}
int aacdec_sbr_prediction_column_avx2(const int32_t (*X)[128], int p, int32_t* xr, int32_t* xi) {
    return aacdec_sbr_prediction_column_portable(X, p, xr, xi);
}
void aacdec_sbr_covariance(const int32_t* xr, const int32_t* xi, SbrCovariance* c) {
    aacdec_sbr_covariance_portable(xr, xi, c);
}
void aacdec_sbr_covariance4_avx2(const int32_t (*X)[128], int p, int* sh, SbrCovariance* cov) {
    aacdec_sbr_covariance4_portable(X, p, sh, cov);
}
void aacdec_sbr_apply_gains_avx2(int32_t* row, int kx, int M, const int32_t* gains,
                                 const int32_t* noises, const int32_t* sines, bool noise_on,
                                 int32_t* noise_index, int phase_index) {
    aacdec_sbr_apply_gains_portable(row, kx, M, gains, noises, sines, noise_on, noise_index,
                                    phase_index);
}

#endif

}  // namespace kvo::aac
