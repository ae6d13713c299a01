// Layer III long-block inverse MDCT in AVX2 across subbands. The steps are
// those of the portable form (18-point DCT-IV through two 9-point DCT-IIs,
// then the window), with each subband in one 64-bit lane: products are exact
// 32x32 -> 64-bit ones, every shifted result fits 32 bits for inputs under
// kImdctVectorLimit, so the low word of a lane carries the value and the
// high word is ignored until the products read only the low one.
#include "codecs/mpa/mp3_imdct.h"

#include "codecs/codec_simd.h"
#include "codecs/mpa/mpa_tables.h"

#if KVO_CODEC_HAVE_AVX2_CLONE
#include <immintrin.h>
#endif

namespace kvo::mpa {

#if KVO_CODEC_HAVE_AVX2_CLONE
namespace {

#define KVO_V KVO_CODEC_TARGET_AVX2 __attribute__((always_inline)) inline

// Exact 64-bit product of the low words.
KVO_V __m256i mul(__m256i a, int32_t c) { return _mm256_mul_epi32(a, _mm256_set1_epi32(c)); }

// p >> 24 when the result fits 32 bits: its low word.
KVO_V __m256i shr24(__m256i p) { return _mm256_srli_epi64(p, 24); }

// X[m] = sum_k x[k] cos(pi m (2k+1) / 18), folded around x[4].
KVO_V void dct2_9(const __m256i* x, __m256i* out) {
    __m256i s[4], t[4];
    for (int k = 0; k < 4; ++k) {
        s[k] = _mm256_add_epi32(x[k], x[8 - k]);
        t[k] = _mm256_sub_epi32(x[k], x[8 - k]);
    }
    const __m256i mid = mul(x[4], 1 << 24);
    for (int m = 0; m < 9; ++m) {
        const int32_t* c = kL3Dct9[m];
        const __m256i* v = (m & 1) ? t : s;
        __m256i acc = _mm256_add_epi64(_mm256_add_epi64(mul(v[0], c[0]), mul(v[1], c[1])),
                                       _mm256_add_epi64(mul(v[2], c[2]), mul(v[3], c[3])));
        if (!(m & 1)) acc = (m & 2) ? _mm256_sub_epi64(acc, mid) : _mm256_add_epi64(acc, mid);
        out[m] = shr24(acc);
    }
}

// 18-point DCT-IV of four subbands, then the window: z[i] in the high word of
// each lane.
KVO_V void imdct36(const __m256i* in, const int32_t* win, __m256i* z) {
    __m256i a[9], d[9], e[9], w[9], y[18];
    for (int k = 0; k < 9; ++k) {
        const __m256i lo = shr24(mul(in[k], kL3Dct18Weight[k]));
        const __m256i hi = shr24(mul(in[17 - k], kL3Dct18Weight[17 - k]));
        a[k] = _mm256_add_epi32(lo, hi);
        d[k] = shr24(mul(_mm256_sub_epi32(lo, hi), kL3Dct9Weight[k]));
    }
    dct2_9(a, e);
    dct2_9(d, w);
    __m256i odd = _mm256_srai_epi32(w[0], 1);
    __m256i prev = _mm256_srai_epi32(e[0], 1);
    y[0] = prev;
    for (int m = 1; m < 18; ++m) {
        __m256i W;
        if (m & 1) {
            if (m > 1) odd = _mm256_sub_epi32(w[m >> 1], odd);
            W = odd;
        } else {
            W = e[m >> 1];
        }
        prev = _mm256_sub_epi32(W, prev);
        y[m] = prev;
    }
    // (y * win) >> 33: the high word of the product shifted by one.
    for (int i = 0; i < 9; ++i) z[i] = _mm256_srai_epi32(mul(y[i + 9], win[i]), 1);
    for (int i = 9; i < 27; ++i) z[i] = _mm256_srai_epi32(mul(y[26 - i], -win[i]), 1);
    for (int i = 27; i < 36; ++i) z[i] = _mm256_srai_epi32(mul(y[i - 27], -win[i]), 1);
}

// out[k] = {x[k], x[18 + k], ..., x[7 * 18 + k]} for k < 8.
KVO_V void transpose8(const int32_t* x, __m256i* out) {
    __m256i r[8], t[8];
    for (int s = 0; s < 8; ++s)
        r[s] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 18 * s));
    for (int s = 0; s < 8; s += 2) {
        t[s] = _mm256_unpacklo_epi32(r[s], r[s + 1]);      // 0a 1a 0b 1b | 0e 1e 0f 1f
        t[s + 1] = _mm256_unpackhi_epi32(r[s], r[s + 1]);  // 0c 1c 0d 1d | 0g 1g 0h 1h
    }
    for (int s = 0; s < 8; s += 4) {
        for (int h = 0; h < 2; ++h) {
            r[s + h] = _mm256_unpacklo_epi64(t[s + h], t[s + 2 + h]);      // a (c) | e (g)
            r[s + 2 + h] = _mm256_unpackhi_epi64(t[s + h], t[s + 2 + h]);  // b (d) | f (h)
        }
    }
    // r[0]: line 0 | 4 of rows 0-3, r[4]: the same of rows 4-7; r[2]: 1 | 5,
    // r[1]: 2 | 6, r[3]: 3 | 7.
    const int line_of[4] = {0, 2, 1, 3};
    for (int j = 0; j < 4; ++j) {
        out[line_of[j]] = _mm256_permute2x128_si256(r[j], r[4 + j], 0x20);
        out[line_of[j] + 4] = _mm256_permute2x128_si256(r[j], r[4 + j], 0x31);
    }
}

// out[0] = {x[0], x[18], ..., x[7 * 18]}, out[1] the same of x[1].
KVO_V void last_two(const int32_t* x, __m256i* out) {
    __m128i q[8];
    for (int s = 0; s < 8; ++s)
        q[s] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + 18 * s));
    // Rows 0, 1 | 4, 5 and rows 2, 3 | 6, 7, the two lines of each row side by side.
    const __m256 a = _mm256_castsi256_ps(_mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_unpacklo_epi64(q[0], q[1])), _mm_unpacklo_epi64(q[4], q[5]), 1));
    const __m256 b = _mm256_castsi256_ps(_mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_unpacklo_epi64(q[2], q[3])), _mm_unpacklo_epi64(q[6], q[7]), 1));
    out[0] = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88));
    out[1] = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD));
}

KVO_CODEC_TARGET_AVX2 bool imdct36_x8(const int32_t* x, const int32_t* win, int32_t (*ov)[32],
                                      int32_t (*tb)[32], int s0) {
    // in[k]: line k of the eight subbands, by two 8x8 transposes and the
    // pairs of lines 16 and 17.
    __m256i in[18];
    transpose8(x, in);
    transpose8(x + 8, in + 8);
    last_two(x + 16, in + 16);
    __m256i lo = _mm256_setzero_si256(), hi = lo, any = lo;
    for (int k = 0; k < 18; ++k) {
        lo = _mm256_min_epi32(lo, in[k]);
        hi = _mm256_max_epi32(hi, in[k]);
        any = _mm256_or_si256(any, in[k]);
    }
    // In range: every line in (-kImdctVectorLimit, kImdctVectorLimit).
    const __m256i out_of_range =
        _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(1 - kImdctVectorLimit), lo),
                        _mm256_cmpgt_epi32(hi, _mm256_set1_epi32(kImdctVectorLimit - 1)));
    if (!_mm256_testz_si256(out_of_range, out_of_range)) return false;
    // Odd subbands negate their odd time samples.
    const __m256i flip = _mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1);
    if (_mm256_testz_si256(any, any)) {
        for (int t = 0; t < 18; ++t) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&ov[t][s0]));
            if (t & 1) v = _mm256_sub_epi32(_mm256_xor_si256(v, flip), flip);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(&tb[t][s0]), v);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(&ov[t][s0]), _mm256_setzero_si256());
        }
        return true;
    }
    __m256i ze[36], zo[36];
    imdct36(in, win, ze);
    for (int k = 0; k < 18; ++k) in[k] = _mm256_srli_epi64(in[k], 32);
    imdct36(in, win, zo);
    for (int t = 0; t < 18; ++t) {
        // Both halves are below 2^29 in magnitude: their sum needs no clamp.
        const __m256i z = _mm256_blend_epi32(_mm256_srli_epi64(ze[t], 32), zo[t], 0xAA);
        __m256i v =
            _mm256_add_epi32(z, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&ov[t][s0])));
        if (t & 1) v = _mm256_sub_epi32(_mm256_xor_si256(v, flip), flip);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&tb[t][s0]), v);
        const __m256i n = _mm256_blend_epi32(_mm256_srli_epi64(ze[t + 18], 32), zo[t + 18], 0xAA);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&ov[t][s0]), n);
    }
    return true;
}

#undef KVO_V

}  // namespace
#endif

bool mp3_imdct36_x8_avx2(const int32_t* x, const int32_t* win, int32_t (*ov)[32], int32_t (*tb)[32],
                         int s0) {
#if KVO_CODEC_HAVE_AVX2_CLONE
    if (!codec_simd::avx2_usable()) return false;
    return imdct36_x8(x, win, ov, tb, s0);
#else
    (void)x, (void)win, (void)ov, (void)tb, (void)s0;
    return false;
#endif
}

}  // namespace kvo::mpa
