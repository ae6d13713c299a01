// The decorrelation's all-pass chain, band by band (portable) and four bands
// at a time (AVX2). Every step is a Q15 product rounded to nearest and
// saturated to 32 bits, computed in 64 bits: the vector form splits the even
// and odd words of a vector into two 64-bit product vectors, and folds the
// additions around a product into the same rounding (x + floor(p / 2^15) is
// floor((x 2^15 + p) / 2^15)), which keeps every result exact.
#include "codecs/aac/ps_avx2.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/aac/ps_tables.h"
#include "codecs/codec_simd.h"

#if KVO_CODEC_HAVE_AVX2_CLONE
#include <immintrin.h>
#endif

namespace kvo::aac {

namespace {

constexpr int32_t kLinkDecay[3] = {21346, 18505,
                                   16041};  // 0.65143906, 0.56471812, 0.48954166 (Q15)
constexpr int64_t kHalf15 = 1 << 14;

inline int32_t sat32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

inline PsCx cmul15(PsCx a, PsCx16 w) {
    return {
        sat32((static_cast<int64_t>(a.re) * w.re - static_cast<int64_t>(a.im) * w.im + kHalf15) >>
              15),
        sat32((static_cast<int64_t>(a.re) * w.im + static_cast<int64_t>(a.im) * w.re + kHalf15) >>
              15)};
}

// Decay of link m in band j: the hybrid bands keep the full decay, the QMF
// subbands from 3 up take a slope falling by 0x666 per subband.
inline int32_t link_gain(int m, int j) {
    const int32_t slope = j < 10 ? 32767 : std::max(0, 32767 - 0x666 * (j - 10));
    return (kLinkDecay[m] * slope) >> 15;
}

// Band j through the fractional delay and the three links, times its gain.
inline void allpass_band(PsCx* frac, PsCx* const* lines, const PsCx* in, const int32_t* gain,
                         PsCx* out, int j) {
    PsCx x = cmul15(frac[j], psPhiFract[j]);
    frac[j] = in[j];
    for (int m = 0; m < 3; ++m) {
        const int32_t ag = link_gain(m, j);
        const PsCx w = cmul15(lines[m][j], psQFract[j][m]);
        const PsCx v = {sat32(x.re + ((static_cast<int64_t>(w.re) * ag + kHalf15) >> 15)),
                        sat32(x.im + ((static_cast<int64_t>(w.im) * ag + kHalf15) >> 15))};
        const PsCx y = {sat32(w.re - ((static_cast<int64_t>(v.re) * ag + kHalf15) >> 15)),
                        sat32(w.im - ((static_cast<int64_t>(v.im) * ag + kHalf15) >> 15))};
        lines[m][j] = v;
        x = y;
    }
    out[j] = {sat32((static_cast<int64_t>(x.re) * gain[j] + kHalf15) >> 15),
              sat32((static_cast<int64_t>(x.im) * gain[j] + kHalf15) >> 15)};
}

}  // namespace

void aacdec_ps_allpass_portable(PsState* ps, const PsCx* in, const int32_t* gain, PsCx* out,
                                int first, int count) {
    PsCx* lines[3] = {ps->link0[ps->link_pos[0]], ps->link1[ps->link_pos[1]],
                      ps->link2[ps->link_pos[2]]};
    for (int j = first; j < first + count; ++j)
        allpass_band(ps->frac_delay[ps->pos2], lines, in, gain, out, j);
}

// Value i of a delay line: out = line times gain, then the line takes in.
inline void delay_scale_one(PsCx* line, const int32_t* in, int32_t* out, int i, int32_t gain) {
    out[2 * i] = sat32((static_cast<int64_t>(line[i].re) * gain + kHalf15) >> 15);
    out[2 * i + 1] = sat32((static_cast<int64_t>(line[i].im) * gain + kHalf15) >> 15);
    line[i] = {in[2 * i], in[2 * i + 1]};
}

void aacdec_ps_delay_scale_portable(PsCx* line, const int32_t* in, int32_t* out, int n,
                                    int32_t gain) {
    for (int i = 0; i < n; ++i) delay_scale_one(line, in, out, i, gain);
}

namespace {

constexpr int64_t kHalf30 = int64_t{1} << 29;

// Subband (or hybrid band) k: l = round(h11 s + h21 d), r = round(h12 s + h22 d),
// saturated (s, d, l and r may be the same rows).
inline void mix_subband(const int64_t* h, const int32_t* s, const int32_t* d, int32_t* l,
                        int32_t* r, int k) {
    const int32_t sr = s[2 * k], si = s[2 * k + 1], dr = d[2 * k], di = d[2 * k + 1];
    l[2 * k] = sat32((h[0] * sr + h[2] * dr + kHalf30) >> 30);
    l[2 * k + 1] = sat32((h[0] * si + h[2] * di + kHalf30) >> 30);
    r[2 * k] = sat32((h[1] * sr + h[3] * dr + kHalf30) >> 30);
    r[2 * k + 1] = sat32((h[1] * si + h[3] * di + kHalf30) >> 30);
}

}  // namespace

void aacdec_ps_mix_hybrid_portable(const int64_t (*h)[4], const PsCx* s, const PsCx* d, PsCx* L,
                                   PsCx* R) {
    for (int j = 0; j < 10; ++j) {
        int32_t l[2], r[2];
        const int32_t sv[2] = {s[j].re, s[j].im}, dv[2] = {d[j].re, d[j].im};
        mix_subband(h[j], sv, dv, l, r, 0);
        L[j] = {l[0], l[1]};
        R[j] = {r[0], r[1]};
    }
}

void aacdec_ps_mix_qmf_portable(const int64_t (*h)[4], int32_t* row, int32_t* right, int n_used) {
    for (int g = 10; g < kPsGroups; ++g) {
        const int k1 = std::min(kPsGroupBorders[g - 9], n_used);
        for (int k = kPsGroupBorders[g - 10]; k < k1; ++k)
            mix_subband(h[g], row, right, row, right, k);
    }
}

#if KVO_CODEC_HAVE_AVX2_CLONE

namespace {

// Per band, in the word layout of four interleaved complex values: the
// rotations as (c, c), (-s, s) and (s, s) pairs, the link decays as (g, g);
// zero past the last band (a block's unused lanes).
struct AllpassTables {
    alignas(32) int32_t phi_c[2 * kPsDecorr + 4], phi_s[2 * kPsDecorr + 4],
        phi_so[2 * kPsDecorr + 4];
    alignas(32) int32_t q_c[3][2 * kPsDecorr + 4], q_s[3][2 * kPsDecorr + 4],
        q_so[3][2 * kPsDecorr + 4];
    alignas(32) int32_t ag[3][2 * kPsDecorr + 4];
    AllpassTables() : phi_c{}, phi_s{}, phi_so{}, q_c{}, q_s{}, q_so{}, ag{} {
        for (int j = 0; j < kPsDecorr; ++j) {
            phi_c[2 * j] = phi_c[2 * j + 1] = psPhiFract[j].re;
            phi_s[2 * j] = -psPhiFract[j].im;
            phi_s[2 * j + 1] = phi_so[2 * j] = phi_so[2 * j + 1] = psPhiFract[j].im;
            for (int m = 0; m < 3; ++m) {
                q_c[m][2 * j] = q_c[m][2 * j + 1] = psQFract[j][m].re;
                q_s[m][2 * j] = -psQFract[j][m].im;
                q_s[m][2 * j + 1] = q_so[m][2 * j] = q_so[m][2 * j + 1] = psQFract[j][m].im;
                ag[m][2 * j] = ag[m][2 * j + 1] = link_gain(m, j);
            }
        }
    }
};
const AllpassTables kAllpass;

// Eight 64-bit values: the products (or sums) of the even and of the odd
// words of two vectors.
struct Wide {
    __m256i e, o;
};

KVO_CODEC_TARGET_AVX2 inline __m256i load8(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
KVO_CODEC_TARGET_AVX2 inline void store8(void* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}
KVO_CODEC_TARGET_AVX2 inline Wide mul(__m256i a, __m256i b) {
    return {_mm256_mul_epi32(a, b),
            _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32))};
}
KVO_CODEC_TARGET_AVX2 inline Wide add(Wide a, Wide b) {
    return {_mm256_add_epi64(a.e, b.e), _mm256_add_epi64(a.o, b.o)};
}
KVO_CODEC_TARGET_AVX2 inline Wide sub(Wide a, Wide b) {
    return {_mm256_sub_epi64(a.e, b.e), _mm256_sub_epi64(a.o, b.o)};
}
// floor((v + bias) / 2^15) saturated to 32 bits. The sum is clamped to the
// range whose quotient fits first; the quotient's 32 bits are then bits
// 15..46 of the sum, which logical shifts pick.
KVO_CODEC_TARGET_AVX2 inline __m256i narrow15(Wide v, int64_t bias) {
    const __m256i b = _mm256_set1_epi64x(bias);
    const __m256i hi = _mm256_set1_epi64x((int64_t{1} << 46) - 1);
    const __m256i lo = _mm256_set1_epi64x(-(int64_t{1} << 46));
    auto clamp = [&](__m256i x) KVO_CODEC_TARGET_AVX2 {
        x = _mm256_add_epi64(x, b);
        x = _mm256_blendv_epi8(x, hi, _mm256_cmpgt_epi64(x, hi));
        return _mm256_blendv_epi8(x, lo, _mm256_cmpgt_epi64(lo, x));
    };
    return _mm256_blend_epi32(_mm256_srli_epi64(clamp(v.e), 15), _mm256_slli_epi64(clamp(v.o), 17),
                              0xAA);
}
// narrow15 without the clamps, for sums whose quotient fits 32 bits:
// t = v + bias + 2^46 lies in [0, 2^47) exactly when v + bias lies in
// [-2^46, 2^46), the range the clamps leave alone; then t / 2^15 is the
// quotient plus 2^31, so the quotient's 32 bits are t's bits 15..46 with the
// top one flipped. Every t is ORed into *over: its bits 47..63 stay clear
// while no value needed a clamp. (t is taken mod 2^64, and for any 64-bit v
// it lies in [0, 2^47) for exactly those v, so a wrap cannot hide a clamp.)
KVO_CODEC_TARGET_AVX2 inline __m256i narrow15_unclamped(Wide v, int64_t bias, __m256i* over) {
    const __m256i b = _mm256_set1_epi64x(bias + (int64_t{1} << 46));
    const __m256i te = _mm256_add_epi64(v.e, b), to = _mm256_add_epi64(v.o, b);
    *over = _mm256_or_si256(*over, _mm256_or_si256(te, to));
    const __m256i q =
        _mm256_blend_epi32(_mm256_srli_epi64(te, 15), _mm256_slli_epi64(to, 17), 0xAA);
    return _mm256_xor_si256(q, _mm256_set1_epi32(INT32_MIN));
}

// A block of four bands of the all-pass chain: what it reads and what it
// writes (the delay lines' new values and the output).
struct AllpassIn {
    __m256i frac, line[3];
    __m256i gain;  // (g, g) per band
};
struct AllpassOut {
    __m256i line[3], out;
};

// The block with every step saturated as the portable chain does. The
// unclamped form returns false when any step's value needed a clamp (then the
// clamped form runs the block again from the same inputs).
template <bool kUnclamped>
KVO_CODEC_TARGET_AVX2 inline bool allpass4(const AllpassIn& in, int w, AllpassOut* res) {
    const __m256i one15 = _mm256_set1_epi32(1 << 15);
    __m256i over = _mm256_setzero_si256();
    auto narrow = [&](Wide v, int64_t bias) KVO_CODEC_TARGET_AVX2 {
        return kUnclamped ? narrow15_unclamped(v, bias, &over) : narrow15(v, bias);
    };
    auto cmul = [&](__m256i a, __m256i c, __m256i s) KVO_CODEC_TARGET_AVX2 {
        return narrow(add(mul(a, c), mul(_mm256_shuffle_epi32(a, 0xB1), s)), kHalf15);
    };
    __m256i x = cmul(in.frac, load8(kAllpass.phi_c + w), load8(kAllpass.phi_s + w));
    for (int m = 0; m < 3; ++m) {
        const __m256i ag = load8(kAllpass.ag[m] + w);
        const __m256i wv = cmul(in.line[m], load8(kAllpass.q_c[m] + w), load8(kAllpass.q_s[m] + w));
        // v = x + round(w ag), y = w - round(v ag), both saturated.
        res->line[m] = narrow(add(mul(x, one15), mul(wv, ag)), kHalf15);
        x = narrow(sub(mul(wv, one15), mul(res->line[m], ag)), 32767 - kHalf15);
    }
    res->out = narrow(mul(x, in.gain), kHalf15);
    return !kUnclamped || _mm256_testz_si256(over, _mm256_set1_epi64x(~((int64_t{1} << 47) - 1)));
}

// The block when its delay-line values lie in [-2^27, 2^27) and its gains in
// [-2^15, 2^15): a rotation (|c| + |s| < 1.42) and the decays (< 0.66) then
// keep every value of the chain under 10 2^27 + 8 < 2^31, so no step
// saturates; each one is the rounded product alone (floor((p + 2^14) / 2^15),
// the 32 bits its logical shifts give), with the additions around it in 32
// bits: v = x + round(w ag), y = w - round(v ag). Even and odd words reach the
// multiplies without shifts: a (c, c) or (g, g) pair serves both, and the
// rotation's odd products take a's even words times (s, s).
KVO_CODEC_TARGET_AVX2 inline __m256i round15(__m256i pe, __m256i po) {
    const __m256i b = _mm256_set1_epi64x(kHalf15);
    return _mm256_blend_epi32(_mm256_srli_epi64(_mm256_add_epi64(pe, b), 15),
                              _mm256_slli_epi64(_mm256_add_epi64(po, b), 17), 0xAA);
}
KVO_CODEC_TARGET_AVX2 inline __m256i scale15(__m256i a, __m256i g) {
    return round15(_mm256_mul_epi32(a, g), _mm256_mul_epi32(_mm256_srli_epi64(a, 32), g));
}
KVO_CODEC_TARGET_AVX2 inline __m256i rotate15(__m256i a, const int32_t* c, const int32_t* s,
                                              const int32_t* so) {
    const __m256i sw = _mm256_shuffle_epi32(a, 0xB1), cv = load8(c);
    return round15(_mm256_add_epi64(_mm256_mul_epi32(a, cv), _mm256_mul_epi32(sw, load8(s))),
                   _mm256_add_epi64(_mm256_mul_epi32(sw, cv), _mm256_mul_epi32(a, load8(so))));
}
KVO_CODEC_TARGET_AVX2 inline bool allpass4_in_range(const AllpassIn& in) {
    const __m256i b27 = _mm256_set1_epi32(1 << 27);
    __m256i t = _mm256_or_si256(_mm256_add_epi32(in.frac, b27), _mm256_add_epi32(in.line[0], b27));
    t = _mm256_or_si256(
        t, _mm256_or_si256(_mm256_add_epi32(in.line[1], b27), _mm256_add_epi32(in.line[2], b27)));
    const __m256i tg = _mm256_add_epi32(in.gain, _mm256_set1_epi32(1 << 15));
    return _mm256_testz_si256(t, _mm256_set1_epi32(~((1 << 28) - 1))) &&
           _mm256_testz_si256(tg, _mm256_set1_epi32(~((1 << 16) - 1)));
}
KVO_CODEC_TARGET_AVX2 inline void allpass4_quiet(const AllpassIn& in, int w, AllpassOut* res) {
    __m256i x = rotate15(in.frac, kAllpass.phi_c + w, kAllpass.phi_s + w, kAllpass.phi_so + w);
    for (int m = 0; m < 3; ++m) {
        const __m256i ag = load8(kAllpass.ag[m] + w);
        const __m256i wv =
            rotate15(in.line[m], kAllpass.q_c[m] + w, kAllpass.q_s[m] + w, kAllpass.q_so[m] + w);
        res->line[m] = _mm256_add_epi32(x, scale15(wv, ag));
        x = _mm256_sub_epi32(wv, scale15(res->line[m], ag));
    }
    res->out = scale15(x, in.gain);
}

// Four gains as (g, g) per band.
KVO_CODEC_TARGET_AVX2 inline __m256i gain_pairs(__m128i g) {
    const __m256i g64 = _mm256_cvtepu32_epi64(g);
    return _mm256_or_si256(g64, _mm256_slli_epi64(g64, 32));
}

// The saturating forms, out of line: the quiet form stays in the caller's
// loop, where the processor overlaps one block's chain with the next.
KVO_CODEC_TARGET_AVX2 __attribute__((noinline)) void allpass4_loud(const AllpassIn& in, int w,
                                                                   AllpassOut* res) {
    if (!allpass4<true>(in, w, res)) allpass4<false>(in, w, res);
}

KVO_CODEC_TARGET_AVX2 inline __attribute__((always_inline)) void allpass4_any(const AllpassIn& in,
                                                                              int w,
                                                                              AllpassOut* res) {
    if (allpass4_in_range(in))
        allpass4_quiet(in, w, res);
    else
        allpass4_loud(in, w, res);
}

}  // namespace

KVO_CODEC_TARGET_AVX2 void aacdec_ps_allpass_avx2(PsState* ps, const PsCx* in, const int32_t* gain,
                                                  PsCx* out, int first, int count) {
    if (!codec_simd::avx2_usable())
        return aacdec_ps_allpass_portable(ps, in, gain, out, first, count);
    PsCx* frac = ps->frac_delay[ps->pos2];
    PsCx* lines[3] = {ps->link0[ps->link_pos[0]], ps->link1[ps->link_pos[1]],
                      ps->link2[ps->link_pos[2]]};
    // Four bands at a time, then a last pair with masked loads and stores; a
    // single band left over takes the portable step.
    const int end = first + count;
    AllpassIn a;
    AllpassOut r;
    int j = first;
    for (; j + 4 <= end; j += 4) {
        a.frac = load8(frac + j);
        for (int m = 0; m < 3; ++m) a.line[m] = load8(lines[m] + j);
        a.gain = gain_pairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gain + j)));
        allpass4_any(a, 2 * j, &r);
        store8(frac + j, load8(in + j));
        for (int m = 0; m < 3; ++m) store8(lines[m] + j, r.line[m]);
        store8(out + j, r.out);
    }
    if (end - j >= 2) {
        const __m256i m2 = _mm256_setr_epi32(-1, -1, -1, -1, 0, 0, 0, 0);
        auto load2 = [&](const PsCx* p)
                         KVO_CODEC_TARGET_AVX2 { return _mm256_maskload_epi32(&p[j].re, m2); };
        a.frac = load2(frac);
        for (int m = 0; m < 3; ++m) a.line[m] = load2(lines[m]);
        a.gain = gain_pairs(_mm_maskload_epi32(gain + j, _mm_setr_epi32(-1, -1, 0, 0)));
        allpass4_any(a, 2 * j, &r);
        _mm256_maskstore_epi32(&frac[j].re, m2, load2(in));
        for (int m = 0; m < 3; ++m) _mm256_maskstore_epi32(&lines[m][j].re, m2, r.line[m]);
        _mm256_maskstore_epi32(&out[j].re, m2, r.out);
        j += 2;
    }
    if (j < end) aacdec_ps_allpass_portable(ps, in, gain, out, j, end - j);
}

namespace {

// The filter's taps per band block (bands 0..3, 4..7) as (c, c), (-s, s) and
// (s, s).
struct Hybrid8Tables {
    alignas(32) int32_t c[13][2][8], s[13][2][8], so[13][2][8];
    Hybrid8Tables() : c{}, s{}, so{} {
        for (int blk = 0; blk < 2; ++blk)
            for (int n = 0; n < 13; ++n)
                for (int i = 0; i < 4; ++i) {
                    const PsCx16 h = psHybrid8[4 * blk + i][n];
                    c[n][blk][2 * i] = c[n][blk][2 * i + 1] = h.re;
                    s[n][blk][2 * i] = -h.im;
                    s[n][blk][2 * i + 1] = so[n][blk][2 * i] = so[n][blk][2 * i + 1] = h.im;
                }
    }
};
const Hybrid8Tables kHybrid8;

}  // namespace

// The 13 products of a band summed exactly in 64 bits (each below 2^47), so
// their order does not matter; then rounded and saturated once. Each input
// value is broadcast once for both blocks, as (re, im) and (im, re) pairs
// whose even words the multiplies take: re c - im s for the even sums,
// im c + re s for the odd ones.
KVO_CODEC_TARGET_AVX2 void aacdec_ps_hybrid_filter8_avx2(const PsCx* delay, PsCx* q) {
    if (!codec_simd::avx2_usable()) return aacdec_ps_hybrid_filter8(delay, q);
    Wide acc[2] = {{_mm256_setzero_si256(), _mm256_setzero_si256()},
                   {_mm256_setzero_si256(), _mm256_setzero_si256()}};
    for (int n = 0; n < 13; ++n) {
        int64_t x;
        std::memcpy(&x, &delay[12 - n], sizeof x);
        const __m256i xv = _mm256_set1_epi64x(x);
        const __m256i xs = _mm256_shuffle_epi32(xv, 0xB1);
        for (int blk = 0; blk < 2; ++blk) {
            const __m256i c = load8(kHybrid8.c[n][blk]);
            acc[blk].e = _mm256_add_epi64(
                acc[blk].e, _mm256_add_epi64(_mm256_mul_epi32(xv, c),
                                             _mm256_mul_epi32(xs, load8(kHybrid8.s[n][blk]))));
            acc[blk].o = _mm256_add_epi64(
                acc[blk].o, _mm256_add_epi64(_mm256_mul_epi32(xs, c),
                                             _mm256_mul_epi32(xv, load8(kHybrid8.so[n][blk]))));
        }
    }
    store8(q, narrow15(acc[0], kHalf15));
    store8(q + 4, narrow15(acc[1], kHalf15));
}

KVO_CODEC_TARGET_AVX2 void aacdec_ps_delay_scale_avx2(PsCx* line, const int32_t* in, int32_t* out,
                                                      int n, int32_t gain) {
    if (!codec_simd::avx2_usable()) return aacdec_ps_delay_scale_portable(line, in, out, n, gain);
    const __m256i g = _mm256_set1_epi32(gain);
    int i = 0;
    if (gain > -32768 && gain < 32768) {
        // |line gain| <= 2^31 (2^15 - 1): the rounded product fits 32 bits.
        for (; i + 4 <= n; i += 4) {
            store8(out + 2 * i, scale15(load8(line + i), g));
            store8(line + i, load8(in + 2 * i));
        }
    }
    for (; i + 4 <= n; i += 4) {
        store8(out + 2 * i, narrow15(mul(load8(line + i), g), kHalf15));
        store8(line + i, load8(in + 2 * i));
    }
    // The rest here, not by a tail call to the portable form: the compiler
    // leaves the upper halves of the vector registers dirty across such a
    // jump, and the portable form's legacy SSE code and the next 256-bit code
    // after it then each wait for the processor to save and restore them.
    for (; i < n; ++i) delay_scale_one(line, in, out, i, gain);
}

namespace {

// floor((v + 2^29) / 2^30) saturated to 32 bits, as narrow15.
KVO_CODEC_TARGET_AVX2 inline __m256i narrow30(Wide v) {
    const __m256i b = _mm256_set1_epi64x(kHalf30);
    const __m256i hi = _mm256_set1_epi64x((int64_t{INT32_MAX} << 30) + ((int64_t{1} << 30) - 1));
    const __m256i lo = _mm256_set1_epi64x(int64_t{INT32_MIN} * (int64_t{1} << 30));
    auto clamp = [&](__m256i x) KVO_CODEC_TARGET_AVX2 {
        x = _mm256_add_epi64(x, b);
        x = _mm256_blendv_epi8(x, hi, _mm256_cmpgt_epi64(x, hi));
        return _mm256_blendv_epi8(x, lo, _mm256_cmpgt_epi64(lo, x));
    };
    return _mm256_blend_epi32(_mm256_srli_epi64(clamp(v.e), 30), _mm256_slli_epi64(clamp(v.o), 2),
                              0xAA);
}

// narrow30 without the clamps, as narrow15_unclamped: t = v + 2^29 + 2^61
// lies in [0, 2^62) exactly when the quotient fits 32 bits, and every t is
// ORed into *over, whose bits 62 and 63 then show whether any needed a clamp.
KVO_CODEC_TARGET_AVX2 inline __m256i narrow30_unclamped(Wide v, __m256i* over) {
    const __m256i b = _mm256_set1_epi64x(kHalf30 + (int64_t{1} << 61));
    const __m256i te = _mm256_add_epi64(v.e, b), to = _mm256_add_epi64(v.o, b);
    *over = _mm256_or_si256(*over, _mm256_or_si256(te, to));
    const __m256i q = _mm256_blend_epi32(_mm256_srli_epi64(te, 30), _mm256_slli_epi64(to, 2), 0xAA);
    return _mm256_xor_si256(q, _mm256_set1_epi32(INT32_MIN));
}

// The four running values of four groups, one vector per coefficient: lane i
// holds the 64-bit value of group g[i], whose low word is the 32-bit value
// the even and the odd words' multiplies both take.
struct MixCoefs {
    __m256i h11, h12, h21, h22;
};

KVO_CODEC_TARGET_AVX2 inline MixCoefs mix_coefs(const int64_t (*h)[4], const int8_t* g) {
    const __m256i r0 = load8(h[g[0]]), r1 = load8(h[g[1]]), r2 = load8(h[g[2]]),
                  r3 = load8(h[g[3]]);
    const __m256i t0 = _mm256_unpacklo_epi64(r0, r1), t1 = _mm256_unpackhi_epi64(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi64(r2, r3), t3 = _mm256_unpackhi_epi64(r2, r3);
    return {_mm256_permute2x128_si256(t0, t2, 0x20), _mm256_permute2x128_si256(t1, t3, 0x20),
            _mm256_permute2x128_si256(t0, t2, 0x31), _mm256_permute2x128_si256(t1, t3, 0x31)};
}

// True when every running value of groups g0..g1-1 fits 32 bits.
KVO_CODEC_TARGET_AVX2 inline bool coefs_fit32(const int64_t (*h)[4], int g0, int g1) {
    const __m256i b = _mm256_set1_epi64x(int64_t{1} << 31);
    __m256i acc = _mm256_setzero_si256();
    for (int g = g0; g < g1; ++g) acc = _mm256_or_si256(acc, _mm256_add_epi64(load8(h[g]), b));
    return _mm256_testz_si256(acc, _mm256_set1_epi64x(~int64_t{0xFFFFFFFF}));
}

// Four bands (eight words) of s and d mixed into l and r. The unclamped form
// writes nothing and returns false when any value needed a clamp.
template <bool kUnclamped>
KVO_CODEC_TARGET_AVX2 inline bool mix4(const MixCoefs& c, __m256i sv, __m256i dv, __m256i* l,
                                       __m256i* r) {
    const __m256i so = _mm256_srli_epi64(sv, 32), dd = _mm256_srli_epi64(dv, 32);
    const Wide lw{_mm256_add_epi64(_mm256_mul_epi32(sv, c.h11), _mm256_mul_epi32(dv, c.h21)),
                  _mm256_add_epi64(_mm256_mul_epi32(so, c.h11), _mm256_mul_epi32(dd, c.h21))};
    const Wide rw{_mm256_add_epi64(_mm256_mul_epi32(sv, c.h12), _mm256_mul_epi32(dv, c.h22)),
                  _mm256_add_epi64(_mm256_mul_epi32(so, c.h12), _mm256_mul_epi32(dd, c.h22))};
    if constexpr (kUnclamped) {
        __m256i over = _mm256_setzero_si256();
        const __m256i lo = narrow30_unclamped(lw, &over), ro = narrow30_unclamped(rw, &over);
        if (!_mm256_testz_si256(over, _mm256_set1_epi64x(int64_t{-1} << 62))) return false;
        *l = lo;
        *r = ro;
    } else {
        *l = narrow30(lw);
        *r = narrow30(rw);
    }
    return true;
}

KVO_CODEC_TARGET_AVX2 inline void mix4_any(const MixCoefs& c, __m256i sv, __m256i dv, __m256i* l,
                                           __m256i* r) {
    if (!mix4<true>(c, sv, dv, l, r)) mix4<false>(c, sv, dv, l, r);
}

// Group of each QMF subband from 3, in blocks of four (lanes past subband 63
// repeat the last group; they are neither read nor written).
constexpr auto kSubbandGroup = [] {
    std::array<int8_t, 64> g{};
    for (int k = 3; k < 67; ++k) {
        int grp = 21;
        for (int i = 0; i < 12; ++i)
            if (k >= kPsGroupBorders[i] && k < kPsGroupBorders[i + 1]) grp = 10 + i;
        g[k - 3] = static_cast<int8_t>(grp);
    }
    return g;
}();
constexpr int8_t kHybridGroup[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9};

// Word mask of the first `bands` complex values of a block of four.
KVO_CODEC_TARGET_AVX2 inline __m256i band_mask(int bands) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(bands), _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
}

}  // namespace

// The groups' running values fit 32 bits while they move between two targets
// (the increments are truncated towards zero); the products are then those
// of the 32 x 32 -> 64 multiply. Any value outside takes the portable path.
// Each block of four bands takes its groups' values by a 4 x 4 transpose and
// runs without the clamps unless one of its sums needs one.
KVO_CODEC_TARGET_AVX2 void aacdec_ps_mix_hybrid_avx2(const int64_t (*h)[4], const PsCx* s,
                                                     const PsCx* d, PsCx* L, PsCx* R) {
    if (!codec_simd::avx2_usable()) return aacdec_ps_mix_hybrid_portable(h, s, d, L, R);
    if (!coefs_fit32(h, 0, 10)) {
        _mm256_zeroupper();  // the compiler leaves it out of the jump to the portable form
        return aacdec_ps_mix_hybrid_portable(h, s, d, L, R);
    }
    __m256i l, r;
    for (int j = 0; j < 8; j += 4) {
        mix4_any(mix_coefs(h, kHybridGroup + j), load8(s + j), load8(d + j), &l, &r);
        store8(L + j, l);
        store8(R + j, r);
    }
    const __m256i m = band_mask(2);
    mix4_any(mix_coefs(h, kHybridGroup + 8), _mm256_maskload_epi32(&s[8].re, m),
             _mm256_maskload_epi32(&d[8].re, m), &l, &r);
    _mm256_maskstore_epi32(&L[8].re, m, l);
    _mm256_maskstore_epi32(&R[8].re, m, r);
}

KVO_CODEC_TARGET_AVX2 void aacdec_ps_mix_qmf_avx2(const int64_t (*h)[4], int32_t* row,
                                                  int32_t* right, int n_used) {
    if (!codec_simd::avx2_usable()) return aacdec_ps_mix_qmf_portable(h, row, right, n_used);
    if (!coefs_fit32(h, 10, kPsGroups)) {
        _mm256_zeroupper();  // the compiler leaves it out of the jump to the portable form
        return aacdec_ps_mix_qmf_portable(h, row, right, n_used);
    }
    const int n = std::min(n_used, 64) - 3;  // subbands mixed, from 3
    __m256i l, r;
    int b = 0;
    for (; b + 4 <= n; b += 4) {
        int32_t* pr = row + 2 * (3 + b);
        int32_t* pd = right + 2 * (3 + b);
        mix4_any(mix_coefs(h, kSubbandGroup.data() + b), load8(pr), load8(pd), &l, &r);
        store8(pr, l);
        store8(pd, r);
    }
    if (b < n) {
        int32_t* pr = row + 2 * (3 + b);
        int32_t* pd = right + 2 * (3 + b);
        const __m256i m = band_mask(n - b);
        mix4_any(mix_coefs(h, kSubbandGroup.data() + b), _mm256_maskload_epi32(pr, m),
                 _mm256_maskload_epi32(pd, m), &l, &r);
        _mm256_maskstore_epi32(pr, m, l);
        _mm256_maskstore_epi32(pd, m, r);
    }
}

// Four subbands' powers per vector, those from n on masked to zero. Stereo
// bands 8..17 are summed from the stored powers, bands 18 (subbands 23..34,
// blocks 5..7) and 19 (35..63, blocks 8..15) in vectors. Every sum is exact,
// so its order does not matter.
KVO_CODEC_TARGET_AVX2 void aacdec_ps_qmf_power_avx2(const int32_t* row, int64_t* power,
                                                    int n_used) {
    if (!codec_simd::avx2_usable()) return aacdec_ps_qmf_power(row, power, n_used);
    const int n = std::min(n_used, 64) - 3;  // subbands from 3
    if (n <= 0) return;
    alignas(32) int64_t p[20];
    __m256i acc18 = _mm256_setzero_si256(), acc19 = _mm256_setzero_si256();
    for (int b = 0; b < 16; ++b) {
        const int in_use = std::clamp(n - 4 * b, 0, 4);
        __m256i v =
            _mm256_srai_epi32(_mm256_maskload_epi32(row + 2 * (3 + 4 * b), band_mask(in_use)), 6);
        v = _mm256_add_epi64(_mm256_mul_epi32(v, v),
                             _mm256_mul_epi32(_mm256_srli_epi64(v, 32), _mm256_srli_epi64(v, 32)));
        if (b < 5)
            _mm256_store_si256(reinterpret_cast<__m256i*>(p + 4 * b), v);
        else if (b < 8)
            acc18 = _mm256_add_epi64(acc18, v);
        else
            acc19 = _mm256_add_epi64(acc19, v);
    }
    for (int g = 0; g < 10; ++g) {
        int64_t sum = 0;
        for (int k = kPsGroupBorders[g]; k < kPsGroupBorders[g + 1]; ++k) sum += p[k - 3];
        power[8 + g] += sum;
    }
    alignas(32) int64_t t[2][4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(t[0]), acc18);
    _mm256_store_si256(reinterpret_cast<__m256i*>(t[1]), acc19);
    power[18] += t[0][0] + t[0][1] + t[0][2] + t[0][3];
    power[19] += t[1][0] + t[1][1] + t[1][2] + t[1][3];
}

namespace {

// x >> n (arithmetic) and x / 2^n (rounded towards zero) for 64-bit lanes.
KVO_CODEC_TARGET_AVX2 inline __m256i sra64(__m256i x, int n) {
    const __m256i neg = _mm256_cmpgt_epi64(_mm256_setzero_si256(), x);
    return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(neg, 64 - n));
}
KVO_CODEC_TARGET_AVX2 inline __m256i div_pow2(__m256i x, int n) {
    const __m256i neg = _mm256_cmpgt_epi64(_mm256_setzero_si256(), x);
    return sra64(_mm256_add_epi64(x, _mm256_and_si256(neg, _mm256_set1_epi64x((1 << n) - 1))), n);
}
KVO_CODEC_TARGET_AVX2 inline __m256i load4q(const int64_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KVO_CODEC_TARGET_AVX2 inline void store4q(int64_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

}  // namespace

// The peak's decay as in the portable form: (peak >> 16) K, a 64-bit product
// mod 2^64 from the two 32-bit halves, plus ((peak & 0xFFFF) K) >> 16. The
// bands needing a division are picked from the comparison's mask.
KVO_CODEC_TARGET_AVX2 void aacdec_ps_transient_gains_avx2(PsState* ps, const int64_t* power) {
    if (!codec_simd::avx2_usable()) return aacdec_ps_transient_gains(ps, power);
    static_assert(kPsBands % 4 == 0);
    const __m256i k = _mm256_set1_epi64x(kPsPeakDecay16);
    const __m256i low16 = _mm256_set1_epi64x(0xFFFF);
    alignas(32) int64_t denom[kPsBands];
    uint32_t divide = 0;
    for (int b = 0; b < kPsBands; b += 4) {
        const __m256i pw = load4q(power + b), peak = load4q(ps->peak + b);
        const __m256i a = sra64(peak, 16);
        const __m256i decayed = _mm256_add_epi64(
            _mm256_add_epi64(_mm256_mul_epu32(a, k),
                             _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), k), 32)),
            _mm256_srli_epi64(_mm256_mul_epu32(_mm256_and_si256(peak, low16), k), 16));
        const __m256i np = _mm256_blendv_epi8(decayed, pw, _mm256_cmpgt_epi64(pw, decayed));
        store4q(ps->peak + b, np);
        const __m256i smooth = load4q(ps->power_smooth + b);
        const __m256i ns = _mm256_add_epi64(smooth, div_pow2(_mm256_sub_epi64(pw, smooth), 2));
        store4q(ps->power_smooth + b, ns);
        const __m256i diff = load4q(ps->diff_smooth + b);
        const __m256i nd =
            _mm256_add_epi64(diff, div_pow2(_mm256_sub_epi64(_mm256_sub_epi64(np, pw), diff), 2));
        store4q(ps->diff_smooth + b, nd);
        const __m256i den = _mm256_add_epi64(nd, div_pow2(nd, 1));
        store4q(denom + b, den);
        const __m256i need = _mm256_and_si256(_mm256_cmpgt_epi64(den, ns),
                                              _mm256_cmpgt_epi64(den, _mm256_setzero_si256()));
        divide |= static_cast<uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(need))) << b;
    }
    for (int b = 0; b < kPsBands; b += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ps->gain + b), _mm_set1_epi32(32767));
    _mm256_zeroupper();  // the divisions may call the 128-bit division
    for (; divide; divide &= divide - 1) {
        const int b = __builtin_ctz(divide);
        ps->gain[b] = aacdec_ps_transient_gain(ps->power_smooth[b], denom[b]);
    }
}

void aacdec_ps_mix_hybrid(const int64_t (*h)[4], const PsCx* s, const PsCx* d, PsCx* L, PsCx* R) {
    if (codec_simd::avx2_usable())
        aacdec_ps_mix_hybrid_avx2(h, s, d, L, R);
    else
        aacdec_ps_mix_hybrid_portable(h, s, d, L, R);
}

void aacdec_ps_mix_qmf(const int64_t (*h)[4], int32_t* row, int32_t* right, int n_used) {
    if (codec_simd::avx2_usable())
        aacdec_ps_mix_qmf_avx2(h, row, right, n_used);
    else
        aacdec_ps_mix_qmf_portable(h, row, right, n_used);
}

void aacdec_ps_allpass(PsState* ps, const PsCx* in, const int32_t* gain, PsCx* out, int first,
                       int count) {
    if (codec_simd::avx2_usable())
        aacdec_ps_allpass_avx2(ps, in, gain, out, first, count);
    else
        aacdec_ps_allpass_portable(ps, in, gain, out, first, count);
}

#else

void aacdec_ps_mix_qmf_avx2(const int64_t (*h)[4], int32_t* row, int32_t* right, int n_used) {
    aacdec_ps_mix_qmf_portable(h, row, right, n_used);
}
void aacdec_ps_mix_hybrid_avx2(const int64_t (*h)[4], const PsCx* s, const PsCx* d, PsCx* L,
                               PsCx* R) {
    aacdec_ps_mix_hybrid_portable(h, s, d, L, R);
}
void aacdec_ps_qmf_power_avx2(const int32_t* row, int64_t* power, int n_used) {
    aacdec_ps_qmf_power(row, power, n_used);
}
void aacdec_ps_transient_gains_avx2(PsState* ps, const int64_t* power) {
    aacdec_ps_transient_gains(ps, power);
}
void aacdec_ps_mix_hybrid(const int64_t (*h)[4], const PsCx* s, const PsCx* d, PsCx* L, PsCx* R) {
    aacdec_ps_mix_hybrid_portable(h, s, d, L, R);
}
void aacdec_ps_mix_qmf(const int64_t (*h)[4], int32_t* row, int32_t* right, int n_used) {
    aacdec_ps_mix_qmf_portable(h, row, right, n_used);
}
void aacdec_ps_delay_scale_avx2(PsCx* line, const int32_t* in, int32_t* out, int n, int32_t gain) {
    aacdec_ps_delay_scale_portable(line, in, out, n, gain);
}
void aacdec_ps_hybrid_filter8_avx2(const PsCx* delay, PsCx* q) {
    aacdec_ps_hybrid_filter8(delay, q);
}
void aacdec_ps_allpass_avx2(PsState* ps, const PsCx* in, const int32_t* gain, PsCx* out, int first,
                            int count) {
    aacdec_ps_allpass_portable(ps, in, gain, out, first, count);
}
void aacdec_ps_allpass(PsState* ps, const PsCx* in, const int32_t* gain, PsCx* out, int first,
                       int count) {
    aacdec_ps_allpass_portable(ps, in, gain, out, first, count);
}

#endif

}  // namespace kvo::aac
