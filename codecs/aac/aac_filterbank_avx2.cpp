// AVX2 forms of the filterbank kernels, and the portable forms they stand in
// for where the portable ones are plain loops.
#include "codecs/aac/aac_filterbank_avx2.h"

#include "codecs/codec_simd.h"

#include <cstddef>
#include <vector>

#if KVO_CODEC_HAVE_AVX2_CLONE
#include <immintrin.h>
#endif

namespace kvo::aac {

namespace {

inline int32_t sat32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}
inline int32_t mulq_tw(int32_t x, int32_t t) {
    const int64_t v = (static_cast<int64_t>(x) * t) >> 15;
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}
inline int32_t mulw(int32_t x, int32_t w) {
    if (x == INT32_MIN && w == INT32_MIN) return INT32_MAX;
    return static_cast<int32_t>((static_cast<int64_t>(x) * w) >> 31);
}
inline void rotate1(int32_t re, int32_t im, TwiddleQ15 t, int32_t* out) {
    out[0] = sat32(static_cast<int64_t>(mulq_tw(re, t.c)) - mulq_tw(im, t.s));
    out[1] = sat32(static_cast<int64_t>(mulq_tw(re, t.s)) + mulq_tw(im, t.c));
}

}  // namespace

bool aacdec_avx2_usable() { return codec_simd::avx2_usable(); }

void aacdec_rotate_portable(int32_t* z, const TwiddleQ15* tw, int n) {
    for (int k = 0; k < n; ++k) rotate1(z[2 * k], z[2 * k + 1], tw[k], z + 2 * k);
}

void aacdec_pre_rotate_portable(const int32_t* in, int32_t* out, const TwiddleQ15* rot, int q,
                                int h) {
    for (int k = 0; k < q; ++k) rotate1(in[h - 1 - 2 * k], in[2 * k], rot[k], out + 2 * k);
}

namespace {

// One step m of the unfolding: the four quarters' pairs at 2m.
inline void unfold_step(const int32_t* z, int32_t* out, int Q, int E, int m) {
    auto neg = [](int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); };
    out[2 * m] = z[2 * (E + m) + 1];
    out[2 * m + 1] = neg(z[2 * (E - 1 - m)]);
    out[Q + 2 * m] = z[2 * m];
    out[Q + 2 * m + 1] = neg(z[2 * (Q - 1 - m) + 1]);
    out[2 * Q + 2 * m] = z[2 * (E + m)];
    out[2 * Q + 2 * m + 1] = neg(z[2 * (E - 1 - m) + 1]);
    out[3 * Q + 2 * m] = neg(z[2 * m + 1]);
    out[3 * Q + 2 * m + 1] = z[2 * (Q - 1 - m)];
}

}  // namespace

void aacdec_imdct_unfold_portable(const int32_t* z, int32_t* out, int Q) {
    const int E = Q / 2;
    for (int m = 0; m < E; ++m) unfold_step(z, out, Q, E, m);
}

void aacdec_window_only_long_portable(int L, const int32_t* y, int32_t* out, int32_t* ov,
                                      const int32_t* wp, const int32_t* wc) {
    for (int n = 0; n < L; ++n) {
        out[n] = static_cast<int32_t>(static_cast<uint32_t>(mulw(y[n], wp[n])) +
                                      static_cast<uint32_t>(ov[n]));
        ov[n] = mulw(y[L + n], wc[L - 1 - n]);
    }
}

#if KVO_CODEC_HAVE_AVX2_CLONE

namespace {

// Four complex values (interleaved 32-bit words) turned by four twiddles:
// each Q15 product floored and capped at 2^31 - 1, the two combined with
// saturation, as in the scalar code.
KVO_CODEC_TARGET_AVX2 inline __m128i rotate2(__m256d z, __m256d t) {
    // t = (s0, c0, s1, c1) scaled by 2^-15.
    const __m256d c = _mm256_permute_pd(t, 0xF);  // c0 c0 c1 c1
    const __m256d s = _mm256_permute_pd(t, 0x0);  // s0 s0 s1 s1
    const __m256d top = _mm256_set1_pd(2147483647.0);
    const __m256d bottom = _mm256_set1_pd(-2147483648.0);
    __m256d p1 = _mm256_floor_pd(_mm256_mul_pd(z, c));                          // re c, im c
    __m256d p2 = _mm256_floor_pd(_mm256_mul_pd(_mm256_permute_pd(z, 0x5), s));  // im s, re s
    p1 = _mm256_min_pd(p1, top);
    p2 = _mm256_min_pd(p2, top);
    __m256d r = _mm256_addsub_pd(p1, p2);  // re c - im s, im c + re s
    r = _mm256_max_pd(_mm256_min_pd(r, top), bottom);
    return _mm256_cvttpd_epi32(r);
}

KVO_CODEC_TARGET_AVX2 inline __m256i rotate4(__m256i z, const TwiddleQ15* tw) {
    const __m256d scale = _mm256_set1_pd(1.0 / 32768.0);
    const __m256i t = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tw)));
    const __m256d tlo = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(t)), scale);
    const __m256d thi = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(t, 1)), scale);
    const __m128i lo = rotate2(_mm256_cvtepi32_pd(_mm256_castsi256_si128(z)), tlo);
    const __m128i hi = rotate2(_mm256_cvtepi32_pd(_mm256_extracti128_si256(z, 1)), thi);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// The decoder's twiddle tables as the doubles the rotation works with, made
// once: per pair of twiddles k, k + 1 (k even), c_k c_k c_k+1 c_k+1 then
// s_k s_k s_k+1 s_k+1, scaled by 2^-15 (exact), in place of converting the
// Q15 words on every use. A table holding a -1.0 word (-32768) is left out:
// only then can a product reach 2^31 and need its cap, which the rotation of
// these doubles leaves out.
class TwiddleDoubles {
public:
    TwiddleDoubles() {
        add(eaac_MdctTab_2048, 512);
        add(eaac_MdctTab_256, 64);
        add(eaac_MdctTab_1920, 480);
        add(eaac_MdctTab_240, 60);
        add(eaac_CfftTab_512, 508);
        add(eaac_CfftTab_480, 475);
        add(eaac_CfftTab_128, 124);
        add(eaac_CfftTab_64, 60);
        add(eaac_CfftTab_60, 55);
    }
    // The doubles of twiddle tw onwards, or null for a twiddle outside the
    // tables (or at an odd position in one).
    const double* find(const TwiddleQ15* tw) const {
        const auto at = reinterpret_cast<uintptr_t>(tw);
        for (const Table& t : tables_) {
            const auto base = reinterpret_cast<uintptr_t>(t.base);
            if (at < base || at >= base + t.n * sizeof(TwiddleQ15)) continue;
            const size_t k = (at - base) / sizeof(TwiddleQ15);
            return k % 2 ? nullptr : t.d.data() + 4 * k;
        }
        return nullptr;
    }

private:
    struct Table {
        const TwiddleQ15* base;
        size_t n;
        std::vector<double> d;
    };
    void add(const TwiddleQ15* t, size_t n) {
        for (size_t k = 0; k < n; ++k)
            if (t[k].c == INT16_MIN || t[k].s == INT16_MIN) return;
        std::vector<double> d(4 * (n + 1));
        for (size_t k = 0; k < n; ++k) {
            const size_t pair = 8 * (k / 2), lane = 2 * (k % 2);
            d[pair + lane] = d[pair + lane + 1] = t[k].c / 32768.0;
            d[pair + 4 + lane] = d[pair + 4 + lane + 1] = t[k].s / 32768.0;
        }
        tables_[count_++] = {t, n, std::move(d)};
    }
    Table tables_[9] = {};
    int count_ = 0;
};
const TwiddleDoubles kTwiddleDoubles;

// rotate2 with the twiddles' doubles read from d (c pair, then s pair), none
// of them -1.0: |z c| < 2^31, so no product needs the cap at 2^31 - 1.
KVO_CODEC_TARGET_AVX2 inline __m128i rotate2d(__m256d z, const double* d) {
    const __m256d c = _mm256_loadu_pd(d), s = _mm256_loadu_pd(d + 4);
    const __m256d top = _mm256_set1_pd(2147483647.0);
    const __m256d p1 = _mm256_floor_pd(_mm256_mul_pd(z, c));                          // re c, im c
    const __m256d p2 = _mm256_floor_pd(_mm256_mul_pd(_mm256_permute_pd(z, 0x5), s));  // im s, re s
    // re c - im s, im c + re s, whole numbers: capped above; below -2^31 the
    // conversion's out-of-range word is -2^31 itself.
    const __m256d r = _mm256_min_pd(_mm256_addsub_pd(p1, p2), top);
    return _mm256_cvttpd_epi32(r);
}

// rotate4 with four twiddles' doubles from d (null: the Q15 words of tw).
KVO_CODEC_TARGET_AVX2 inline __m256i rotate4(__m256i z, const TwiddleQ15* tw, const double* d) {
    if (!d) return rotate4(z, tw);
    const __m128i lo = rotate2d(_mm256_cvtepi32_pd(_mm256_castsi256_si128(z)), d);
    const __m128i hi = rotate2d(_mm256_cvtepi32_pd(_mm256_extracti128_si256(z, 1)), d + 8);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

KVO_CODEC_TARGET_AVX2 inline __m256i load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KVO_CODEC_TARGET_AVX2 inline void store8(int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Q31 products of the even lanes and of the odd lanes: (x w) >> 31, low word.
KVO_CODEC_TARGET_AVX2 inline __m256i mulw8(__m256i x, __m256i w) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, w), 31);
    const __m256i odd =
        _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(w, 32)), 1);
    __m256i r = _mm256_blend_epi32(even, odd, 0xAA);
    // -1 times -1 saturates.
    const __m256i min = _mm256_set1_epi32(INT32_MIN);
    const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi32(x, min), _mm256_cmpeq_epi32(w, min));
    return _mm256_blendv_epi8(r, _mm256_set1_epi32(INT32_MAX), both);
}

}  // namespace

KVO_CODEC_TARGET_AVX2 void aacdec_fft_radix2_stage_avx2(int m, int g, const int32_t* x, int32_t* y,
                                                        const TwiddleQ15* tw) {
    const int mg = m * g;
    const double* d = kTwiddleDoubles.find(tw);
    for (int p = 0; p < g; ++p) {
        const int32_t* in = x + 2 * 2 * m * p;
        int32_t* out = y + 2 * m * p;
        for (int k = 0; k < m; k += 4) {
            const __m256i a0 = load8(in + 2 * k), a1 = load8(in + 2 * (m + k));
            store8(out + 2 * k, _mm256_add_epi32(a0, a1));
            store8(out + 2 * (mg + k),
                   rotate4(_mm256_sub_epi32(a0, a1), tw + k, d ? d + 4 * k : nullptr));
        }
    }
}

KVO_CODEC_TARGET_AVX2 void aacdec_fft_radix4_stage_avx2(int m, int g, const int32_t* x, int32_t* y,
                                                        const TwiddleQ15* tw) {
    const int mg = m * g;
    const double* d = kTwiddleDoubles.find(tw);
    auto at = [d](int k) { return d ? d + 4 * k : nullptr; };
    for (int p = 0; p < g; ++p) {
        const int32_t* in = x + 2 * 4 * m * p;
        int32_t* out = y + 2 * m * p;
        for (int k = 0; k < m; k += 4) {
            const __m256i a0 = load8(in + 2 * k), a1 = load8(in + 2 * (m + k));
            const __m256i a2 = load8(in + 2 * (2 * m + k)), a3 = load8(in + 2 * (3 * m + k));
            const __m256i s02 = _mm256_add_epi32(a0, a2), d02 = _mm256_sub_epi32(a0, a2);
            const __m256i s13 = _mm256_add_epi32(a1, a3), d13 = _mm256_sub_epi32(a1, a3);
            // d13 with real and imaginary parts swapped: d02 -+ that gives
            // d02 + j d13 (real: minus, imaginary: plus) and d02 - j d13.
            const __m256i sw = _mm256_shuffle_epi32(d13, 0xB1);
            const __m256i minus = _mm256_sub_epi32(d02, sw), plus = _mm256_add_epi32(d02, sw);
            const __m256i y1 = _mm256_blend_epi32(minus, plus, 0xAA);
            const __m256i y3 = _mm256_blend_epi32(plus, minus, 0xAA);
            store8(out + 2 * k, _mm256_add_epi32(s02, s13));
            store8(out + 2 * (mg + k), rotate4(y1, tw + k, at(k)));
            store8(out + 2 * (2 * mg + k),
                   rotate4(_mm256_sub_epi32(s02, s13), tw + m + k, at(m + k)));
            store8(out + 2 * (3 * mg + k), rotate4(y3, tw + 2 * m + k, at(2 * m + k)));
        }
    }
}

KVO_CODEC_TARGET_AVX2 void aacdec_rotate_avx2(int32_t* z, const TwiddleQ15* tw, int n) {
    const double* d = kTwiddleDoubles.find(tw);
    int k = 0;
    for (; k + 4 <= n; k += 4)
        store8(z + 2 * k, rotate4(load8(z + 2 * k), tw + k, d ? d + 4 * k : nullptr));
    for (; k < n; ++k) rotate1(z[2 * k], z[2 * k + 1], tw[k], z + 2 * k);
}

KVO_CODEC_TARGET_AVX2 void aacdec_pre_rotate_avx2(const int32_t* in, int32_t* out,
                                                  const TwiddleQ15* rot, int q, int h) {
    const __m256i pick_b = _mm256_setr_epi32(7, 7, 5, 5, 3, 3, 1, 1);
    const __m256i pick_a = _mm256_setr_epi32(0, 0, 2, 2, 4, 4, 6, 6);
    const double* d = kTwiddleDoubles.find(rot);
    int k = 0;
    for (; k + 4 <= q; k += 4) {
        // b_k .. b_k+3 are in[h - 1 - 2k], in[h - 3 - 2k], ...: the odd words of
        // the run ending there, backwards; a_k .. are the even words from in[2k].
        const __m256i b = _mm256_permutevar8x32_epi32(load8(in + h - 8 - 2 * k), pick_b);
        const __m256i a = _mm256_permutevar8x32_epi32(load8(in + 2 * k), pick_a);
        store8(out + 2 * k,
               rotate4(_mm256_blend_epi32(b, a, 0xAA), rot + k, d ? d + 4 * k : nullptr));
    }
    for (; k < q; ++k) rotate1(in[h - 1 - 2 * k], in[2 * k], rot[k], out + 2 * k);
}

// Four m per step: z from E + m and from m onwards (a), and the four values
// ending at E - 1 - m and Q - 1 - m taken backwards (b); each output vector
// is a's real or imaginary words in its even words beside b's, negated or
// not, in its odd words.
KVO_CODEC_TARGET_AVX2 void aacdec_imdct_unfold_avx2(const int32_t* z, int32_t* out, int Q) {
    const int E = Q / 2;
    const __m256i reverse = _mm256_setr_epi32(6, 7, 4, 5, 2, 3, 0, 1);  // complex values backwards
    const __m256i zero = _mm256_setzero_si256();
    int m = 0;
    for (; m + 4 <= E; m += 4) {
        const __m256i a_hi = load8(z + 2 * (E + m)), a_lo = load8(z + 2 * m);
        const __m256i b_hi = _mm256_permutevar8x32_epi32(load8(z + 2 * (E - 4 - m)), reverse);
        const __m256i b_lo = _mm256_permutevar8x32_epi32(load8(z + 2 * (Q - 4 - m)), reverse);
        const __m256i nb_hi = _mm256_sub_epi32(zero, b_hi), nb_lo = _mm256_sub_epi32(zero, b_lo);
        // (Re, Im) pairs: Re to the odd word by a shift of the pair left, Im
        // to the even word by a shift right.
        const __m256i a_hi_im = _mm256_srli_epi64(a_hi, 32);
        const __m256i nb_hi_re = _mm256_slli_epi64(nb_hi, 32);
        store8(out + 2 * m, _mm256_blend_epi32(a_hi_im, nb_hi_re, 0xAA));
        store8(out + 2 * Q + 2 * m, _mm256_blend_epi32(a_hi, nb_hi, 0xAA));
        store8(out + Q + 2 * m, _mm256_blend_epi32(a_lo, nb_lo, 0xAA));
        const __m256i na_lo_im = _mm256_srli_epi64(_mm256_sub_epi32(zero, a_lo), 32);
        store8(out + 3 * Q + 2 * m,
               _mm256_blend_epi32(na_lo_im, _mm256_slli_epi64(b_lo, 32), 0xAA));
    }
    for (; m < E; ++m) unfold_step(z, out, Q, E, m);
}

namespace {

// mulw8 for windows without a -2^31 word: no product saturates.
KVO_CODEC_TARGET_AVX2 inline __m256i mulw8_unsat(__m256i x, __m256i w) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, w), 31);
    const __m256i odd = _mm256_slli_epi64(
        _mm256_mul_epi32(_mm256_shuffle_epi32(x, 0xF5), _mm256_shuffle_epi32(w, 0xF5)), 1);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

template <bool kUnsat>
KVO_CODEC_TARGET_AVX2 inline void window_only_long(int L, const int32_t* y, int32_t* out,
                                                   int32_t* ov, const int32_t* wp,
                                                   const int32_t* wc) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int n = 0;
    for (; n + 8 <= L; n += 8) {
        const __m256i o = load8(ov + n);
        const __m256i x = load8(y + n), a = load8(wp + n);
        store8(out + n, _mm256_add_epi32(kUnsat ? mulw8_unsat(x, a) : mulw8(x, a), o));
        const __m256i w = _mm256_permutevar8x32_epi32(load8(wc + L - 8 - n), reverse);
        const __m256i x2 = load8(y + L + n);
        store8(ov + n, kUnsat ? mulw8_unsat(x2, w) : mulw8(x2, w));
    }
    for (; n < L; ++n) {
        out[n] = static_cast<int32_t>(static_cast<uint32_t>(mulw(y[n], wp[n])) +
                                      static_cast<uint32_t>(ov[n]));
        ov[n] = mulw(y[L + n], wc[L - 1 - n]);
    }
}

}  // namespace

KVO_CODEC_TARGET_AVX2 void aacdec_window_only_long_avx2(int L, const int32_t* y, int32_t* out,
                                                        int32_t* ov, const int32_t* wp,
                                                        const int32_t* wc) {
    window_only_long<false>(L, y, out, ov, wp, wc);
}

KVO_CODEC_TARGET_AVX2 void aacdec_window_only_long_unsat_avx2(int L, const int32_t* y, int32_t* out,
                                                              int32_t* ov, const int32_t* wp,
                                                              const int32_t* wc) {
    window_only_long<true>(L, y, out, ov, wp, wc);
}

#else

void aacdec_fft_radix2_stage_avx2(int, int, const int32_t*, int32_t*, const TwiddleQ15*) {}
void aacdec_fft_radix4_stage_avx2(int, int, const int32_t*, int32_t*, const TwiddleQ15*) {}
void aacdec_rotate_avx2(int32_t* z, const TwiddleQ15* tw, int n) {
    aacdec_rotate_portable(z, tw, n);
}
void aacdec_pre_rotate_avx2(const int32_t* in, int32_t* out, const TwiddleQ15* rot, int q, int h) {
    aacdec_pre_rotate_portable(in, out, rot, q, h);
}
void aacdec_window_only_long_avx2(int L, const int32_t* y, int32_t* out, int32_t* ov,
                                  const int32_t* wp, const int32_t* wc) {
    aacdec_window_only_long_portable(L, y, out, ov, wp, wc);
}
void aacdec_window_only_long_unsat_avx2(int L, const int32_t* y, int32_t* out, int32_t* ov,
                                        const int32_t* wp, const int32_t* wc) {
    aacdec_window_only_long_portable(L, y, out, ov, wp, wc);
}
void aacdec_imdct_unfold_avx2(const int32_t* z, int32_t* out, int Q) {
    aacdec_imdct_unfold_portable(z, out, Q);
}

#endif

}  // namespace kvo::aac
