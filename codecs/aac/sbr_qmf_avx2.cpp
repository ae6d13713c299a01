// Window sums of the SBR QMF banks: floor(2 x w / 2^32) products (saturating
// only for (-1) x (-1)), summed with wrap-around.
#include "codecs/aac/sbr_qmf_avx2.h"

#include <cstring>

#include "codecs/aac/sbr_tables.h"
#include "codecs/codec_simd.h"

#if KVO_CODEC_HAVE_AVX2_CLONE
#include <immintrin.h>
#endif

namespace kvo::aac {

namespace {

inline int32_t mulhi2(int32_t a, int32_t b) {
    int64_t p = (static_cast<int64_t>(a) * b) >> 31;
    return p > INT32_MAX ? INT32_MAX : static_cast<int32_t>(p);
}
inline int32_t wadd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wsub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace

void aacdec_qmf_analysis_window_portable(const int32_t* x, int top, const int32_t* w, int32_t* u) {
    for (int m = 0; m < 64; ++m) {
        int32_t acc = 0;
        for (int j = 0; j < 5; ++j) {
            int i = top - m - 64 * j;
            if (i < 0) i += 320;
            acc = wadd(acc, mulhi2(x[i], w[m + 64 * j]));
        }
        u[m] = acc;
    }
}

void aacdec_qmf_synthesis_window_portable(const int32_t* const* a, const int32_t* const* b,
                                          const int32_t* w, int32_t* out) {
    for (int n = 0; n < 64; ++n) {
        int32_t acc = 0;
        for (int j = 0; j < 5; ++j) {
            acc = wadd(acc, mulhi2(a[j][n], w[128 * j + n]));
            acc = wadd(acc, mulhi2(b[j][n], w[128 * j + 64 + n]));
        }
        out[n] = acc;
    }
}

void aacdec_qmf_rotate_portable(const int32_t* z, const QmfRot* rot, int32_t* out, int n) {
    for (int k = 0; k < n; ++k) {
        // Each product fits in 63 bits; their sum or difference wraps in 64
        // (only at -2^31 in both value and coefficient), as the vector form's.
        const int64_t re = z[2 * k], im = z[2 * k + 1];
        const int64_t r = static_cast<int64_t>(static_cast<uint64_t>(re * rot[k].c) -
                                               static_cast<uint64_t>(im * rot[k].s));
        const int64_t i = static_cast<int64_t>(static_cast<uint64_t>(re * rot[k].s) +
                                               static_cast<uint64_t>(im * rot[k].c));
        out[2 * k] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(r >> 31)));
        out[2 * k + 1] =
            static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(i >> 31)));
    }
}

void aacdec_qmf_fold_portable(const int32_t* x, int32_t* out, int shift, bool negate) {
    for (int n = 0; n < 32; ++n) {
        out[2 * n] = x[2 * n] >> shift;
        const int32_t m = x[63 - 2 * n];
        out[2 * n + 1] = negate ? static_cast<int32_t>(0u - static_cast<uint32_t>(m)) : m >> shift;
    }
}

void aacdec_qmf_split_portable(const int32_t* f, int kx, int32_t* e, int32_t* o) {
    // The halves floored in 32 bits: each value halved, plus the carry or
    // less the borrow of the low bits.
    for (int k = 0; k < kx; ++k) {
        const int32_t zr = f[2 * k], zi = wsub(0, f[2 * k + 1]);
        const int32_t wr = f[2 * (31 - k)], wi = f[2 * (31 - k) + 1];  // conj Z[31-k]
        e[2 * k] = wadd(wadd(zr >> 1, wr >> 1), zr & wr & 1);
        e[2 * k + 1] = wadd(wadd(zi >> 1, wi >> 1), zi & wi & 1);
        const int32_t dr = wsub(wsub(zr >> 1, wr >> 1), ~zr & wr & 1);
        const int32_t di = wsub(wsub(zi >> 1, wi >> 1), ~zi & wi & 1);
        // -i (dr + i di) = di - i dr
        o[2 * k] = di;
        o[2 * k + 1] = wsub(0, dr);
    }
}

void aacdec_qmf_zero_words_portable(int32_t* p, int n) {
    if (n > 0) std::memset(p, 0, static_cast<size_t>(n) * sizeof(int32_t));
}

void aacdec_qmf_synthesis_split_portable(const int32_t* row, int bands, int32_t* re, int32_t* imr) {
    for (int k = 0; k < bands; ++k) {
        re[k] = row[2 * k];
        imr[63 - k] = row[2 * k + 1];
    }
    for (int k = bands < 0 ? 0 : bands; k < 64; ++k) {
        re[k] = 0;
        imr[63 - k] = 0;
    }
}

void aacdec_qmf_synthesis_combine_portable(const int32_t* c, const int32_t* s, int32_t* blk) {
    // The 33-bit sum and difference shifted by 3, in 32 bits: the two values
    // shifted, plus the carry (or less the borrow) of their low three bits.
    for (int n = 0; n < 64; ++n) {
        const int32_t sn = n & 1 ? wsub(0, s[n]) : s[n];  // DST-IV[n] = (-1)^n DCT-IV(reversed)[n]
        const int32_t sh = sn >> 3, ch = c[n] >> 3, sl = sn & 7, cl = c[n] & 7;
        blk[n] = wsub(wsub(sh, ch), sl < cl ? 1 : 0);
        blk[127 - n] = wadd(wadd(ch, sh), (sl + cl) >> 3);
    }
}

void aacdec_qmf_analysis_row_portable(const int32_t* e, const int32_t* o, int kx, int32_t* row) {
    int32_t t[64];
    aacdec_qmf_rotate_portable(o, QZ_qmfAnaOdd, t, kx);
    for (int j = 0; j < 2 * kx; ++j)
        t[j] = wadd(wadd(e[j] >> 2, t[j] >> 2), ((e[j] & 3) + (t[j] & 3)) >> 2);
    aacdec_qmf_rotate_portable(t, QZ_qmfAnaPost, row, kx);
    for (int j = 0; j < 2 * kx; ++j) row[j] >>= 2;
}

void aacdec_qmf_synthesis_fold_in_portable(const int32_t* row, int bands, int32_t* tr,
                                           int32_t* ti) {
    int32_t re[64], imr[64];
    aacdec_qmf_synthesis_split_portable(row, bands, re, imr);
    aacdec_qmf_fold_portable(re, tr, 1, false);
    aacdec_qmf_fold_portable(imr, ti, 1, false);
}

void aacdec_qmf_synthesis_combine_folded_portable(const int32_t* tc, const int32_t* ts,
                                                  int32_t* blk) {
    int32_t c[64], s[64];
    aacdec_qmf_fold_portable(tc, c, 0, true);
    aacdec_qmf_fold_portable(ts, s, 0, true);
    aacdec_qmf_synthesis_combine_portable(c, s, blk);
}

void aacdec_qmf_synthesis_block_portable(const int32_t* row, int bands, int32_t* blk) {
    int32_t tr[64], ti[64];
    aacdec_qmf_synthesis_fold_in_portable(row, bands, tr, ti);
    aacdec_qmf_fft32_turned_portable(tr, tr, false, QZ_qmfSynPre, QZ_qmfSynPost);
    aacdec_qmf_fft32_turned_portable(ti, ti, false, QZ_qmfSynPre, QZ_qmfSynPost);
    aacdec_qmf_synthesis_combine_folded_portable(tr, ti, blk);
}

int aacdec_qmf_bitrev32(int i) {
    int r = 0;
    for (int b = 0; b < 5; ++b) r |= ((i >> b) & 1) << (4 - b);
    return r;
}

void aacdec_qmf_fft32_turned_portable(const int32_t* in, int32_t* out, bool conj, const QmfRot* pre,
                                      const QmfRot* post) {
    int32_t z[64];
    for (int k = 0; k < 32; ++k) {
        z[2 * k] = in[2 * k];
        z[2 * k + 1] = conj ? wsub(0, in[2 * k + 1]) : in[2 * k + 1];
    }
    aacdec_qmf_rotate_portable(z, pre, z, 32);
    aacdec_qmf_fft32_portable(z);
    if (post) aacdec_qmf_rotate_portable(z, post, z, 32);
    std::memcpy(out, z, sizeof z);
}

namespace {

// Doubled words into t->e at the given positions (pos[k] = source word of
// e[k]), and each even word's odd neighbour into o; false when a word does
// not double within 32 bits.
bool prepare_window2(const int32_t* w, int n, const int* pos, QmfWindow2* t) {
    for (int k = 0; k < n; ++k) {
        const int32_t v = w[pos[k]];
        if (v < -(int32_t{1} << 30) || v >= (int32_t{1} << 30)) return false;
        t->e[k] = 2 * v;
    }
    for (int k = 0; k < n; k += 2) t->o[k] = t->o[k + 1] = t->e[k + 1];
    return true;
}

}  // namespace

bool aacdec_qmf_window2_analysis(const int32_t* w, QmfWindow2* t) {
    int pos[320];
    for (int k = 0; k < 320; ++k) pos[k] = (k & ~7) + 7 - (k & 7);
    return prepare_window2(w, 320, pos, t);
}

bool aacdec_qmf_window2_synthesis(const int32_t* w, QmfWindow2* t) {
    int pos[640];
    for (int k = 0; k < 640; ++k) pos[k] = k;
    return prepare_window2(w, 640, pos, t);
}

#if KVO_CODEC_HAVE_AVX2_CLONE

namespace {

KVO_CODEC_TARGET_AVX2 inline __m256i load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight mulhi2 products: the even and odd lanes through the 32 x 32 -> 64
// multiply, bits 31 .. 62 of each product kept.
KVO_CODEC_TARGET_AVX2 inline __m256i mulhi2_8(__m256i x, __m256i w) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, w), 31);
    const __m256i odd =
        _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(w, 32)), 1);
    const __m256i r = _mm256_blend_epi32(even, odd, 0xAA);
    const __m256i min = _mm256_set1_epi32(INT32_MIN);
    const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi32(x, min), _mm256_cmpeq_epi32(w, min));
    return _mm256_blendv_epi8(r, _mm256_set1_epi32(INT32_MAX), both);
}

// The same for a window word w != -2^31: then |x w| <= 2^31 (2^31 - 1) < 2^62,
// floor(x w / 2^31) lies in [-2^31, 2^31) and no product saturates. The odd
// words are moved down by a shuffle (the multiply reads the low word of each
// 64-bit lane), which leaves the shift units to the products.
KVO_CODEC_TARGET_AVX2 inline __m256i mulhi2_8_unsat(__m256i x, __m256i w) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, w), 31);
    const __m256i odd = _mm256_slli_epi64(
        _mm256_mul_epi32(_mm256_shuffle_epi32(x, 0xF5), _mm256_shuffle_epi32(w, 0xF5)), 1);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// Four complex values (interleaved) times four Q31 rotations (c, s pairs):
// (re c - im s) >> 31 and (re s + im c) >> 31, low words, as the scalar code.
// The multiply reads the low word of each 64-bit lane: im and s are moved
// down by shuffles, which leaves the shift units to the products.
KVO_CODEC_TARGET_AVX2 inline __m256i rotate4(__m256i z, __m256i cs, __m256i s) {
    const __m256i zi = _mm256_shuffle_epi32(z, 0xF5);
    const __m256i r = _mm256_sub_epi64(_mm256_mul_epi32(z, cs), _mm256_mul_epi32(zi, s));
    const __m256i i = _mm256_add_epi64(_mm256_mul_epi32(z, s), _mm256_mul_epi32(zi, cs));
    return _mm256_blend_epi32(_mm256_srli_epi64(r, 31), _mm256_slli_epi64(i, 1), 0xAA);
}
KVO_CODEC_TARGET_AVX2 inline __m256i rotate4(__m256i z, __m256i cs) {
    return rotate4(z, cs, _mm256_shuffle_epi32(cs, 0xF5));
}

// The high words of the 64-bit products of rotate4: (re c - im s) >> 32 and
// (re s + im c) >> 32.
KVO_CODEC_TARGET_AVX2 inline __m256i rotate4_high(__m256i z, __m256i cs, __m256i s) {
    const __m256i zi = _mm256_shuffle_epi32(z, 0xF5);
    const __m256i r = _mm256_sub_epi64(_mm256_mul_epi32(z, cs), _mm256_mul_epi32(zi, s));
    const __m256i i = _mm256_add_epi64(_mm256_mul_epi32(z, s), _mm256_mul_epi32(zi, cs));
    return _mm256_blend_epi32(_mm256_shuffle_epi32(r, 0xF5), i, 0xAA);
}

inline void rotate1(int32_t re, int32_t im, const QmfRot& w, int32_t* ore, int32_t* oim) {
    const int64_t r = static_cast<int64_t>(re) * w.c - static_cast<int64_t>(im) * w.s;
    const int64_t i = static_cast<int64_t>(re) * w.s + static_cast<int64_t>(im) * w.c;
    *ore = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(r >> 31)));
    *oim = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(i >> 31)));
}

// The twiddles of the stages with 8 and 16 butterflies per group, in order
// of use, and every rotation table of the FFT's turns a second time with its
// s in both words (the multiply's second operand, with no shuffle).
struct StageTwiddles {
    QmfRot t8[8], t16[16];
    QmfRot t8s[8], t16s[16], t4s, t12s;
    QmfRot syn_pre_s[32], syn_post_s[32], ana_pre_s[32];
    static QmfRot both_s(QmfRot r) { return {r.s, r.s}; }
    StageTwiddles() {
        for (int j = 0; j < 8; ++j) t8s[j] = both_s(t8[j] = QZ_qmfFftTwiddle[2 * j]);
        for (int j = 0; j < 16; ++j) t16s[j] = both_s(t16[j] = QZ_qmfFftTwiddle[j]);
        t4s = both_s(QZ_qmfFftTwiddle[4]);
        t12s = both_s(QZ_qmfFftTwiddle[12]);
        for (int k = 0; k < 32; ++k) {
            syn_pre_s[k] = both_s(QZ_qmfSynPre[k]);
            syn_post_s[k] = both_s(QZ_qmfSynPost[k]);
            ana_pre_s[k] = both_s(QZ_qmfAnaPre[k]);
        }
    }
};
const StageTwiddles kStageTwiddles;

KVO_CODEC_TARGET_AVX2 inline __m256i load_rot(const QmfRot* r) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
}
// Four values turned by rot[0 .. 3]; rot_s holds the same rotations with s
// in both words, or is null (then moved by a shuffle).
KVO_CODEC_TARGET_AVX2 inline __m256i turn4(__m256i z, const QmfRot* rot, const QmfRot* rot_s) {
    const __m256i cs = load_rot(rot);
    return rotate4(z, cs, rot_s ? load_rot(rot_s) : _mm256_shuffle_epi32(cs, 0xF5));
}

KVO_CODEC_TARGET_AVX2 void rotate_avx2(const int32_t* z, const QmfRot* rot, int32_t* out, int n) {
    int k = 0;
    for (; k + 4 <= n; k += 4)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + 2 * k),
            rotate4(load8(z + 2 * k), load8(reinterpret_cast<const int32_t*>(rot + k))));
    aacdec_qmf_rotate_portable(z + 2 * k, rot + k, out + 2 * k, n - k);
}

}  // namespace

// Four n per step: the even words of x[2n ..], the odd words of x[56 - 2n ..]
// taken backwards.
KVO_CODEC_TARGET_AVX2 void aacdec_qmf_fold_avx2(const int32_t* x, int32_t* out, int shift,
                                                bool negate) {
    if (!codec_simd::avx2_usable()) return aacdec_qmf_fold_portable(x, out, shift, negate);
    const __m256i mirror = _mm256_setr_epi32(7, 7, 5, 5, 3, 3, 1, 1);
    const __m128i sh = _mm_cvtsi32_si128(shift);
    for (int n = 0; n < 32; n += 4) {
        const __m256i a = _mm256_sra_epi32(load8(x + 2 * n), sh);
        __m256i b = _mm256_permutevar8x32_epi32(load8(x + 56 - 2 * n), mirror);
        b = negate ? _mm256_sub_epi32(_mm256_setzero_si256(), b) : _mm256_sra_epi32(b, sh);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * n),
                            _mm256_blend_epi32(a, b, 0xAA));
    }
}

KVO_CODEC_TARGET_AVX2 void aacdec_qmf_split_avx2(const int32_t* f, int kx, int32_t* e, int32_t* o) {
    if (!codec_simd::avx2_usable()) return aacdec_qmf_split_portable(f, kx, e, o);
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
    const __m256i reverse = _mm256_setr_epi32(6, 7, 4, 5, 2, 3, 0, 1);
    int k = 0;
    for (; k + 4 <= kx; k += 4) {
        const __m256i fz = load8(f + 2 * k);
        const __m256i z = _mm256_blend_epi32(fz, _mm256_sub_epi32(zero, fz), 0xAA);
        const __m256i w = _mm256_permutevar8x32_epi32(load8(f + 2 * (28 - k)), reverse);
        const __m256i zh = _mm256_srai_epi32(z, 1), wh = _mm256_srai_epi32(w, 1);
        const __m256i ev = _mm256_add_epi32(_mm256_add_epi32(zh, wh),
                                            _mm256_and_si256(_mm256_and_si256(z, w), one));
        const __m256i d = _mm256_sub_epi32(_mm256_sub_epi32(zh, wh),
                                           _mm256_and_si256(_mm256_andnot_si256(z, w), one));
        const __m256i ds = _mm256_shuffle_epi32(d, 0xB1);  // (di, dr)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + 2 * k), ev);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 2 * k),
                            _mm256_blend_epi32(ds, _mm256_sub_epi32(zero, ds), 0xAA));
    }
    for (; k < kx; ++k) {
        int32_t ee[2], oo[2];
        int32_t ff[64];
        // One subband through the portable steps: its two words and their mirror.
        ff[0] = f[2 * k];
        ff[1] = f[2 * k + 1];
        ff[62] = f[2 * (31 - k)];
        ff[63] = f[2 * (31 - k) + 1];
        aacdec_qmf_split_portable(ff, 1, ee, oo);
        e[2 * k] = ee[0];
        e[2 * k + 1] = ee[1];
        o[2 * k] = oo[0];
        o[2 * k + 1] = oo[1];
    }
}

KVO_CODEC_TARGET_AVX2 void aacdec_qmf_zero_words_avx2(int32_t* p, int n) {
    if (!codec_simd::avx2_usable() || n < 8) return aacdec_qmf_zero_words_portable(p, n);
    const __m256i zero = _mm256_setzero_si256();
    for (int k = 0; k + 8 < n; k += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + n - 8), zero);
}

// Four subbands per step in registers; the last kx mod 4 by the portable steps.
KVO_CODEC_TARGET_AVX2 void aacdec_qmf_analysis_row_avx2(const int32_t* e, const int32_t* o, int kx,
                                                        int32_t* row) {
    if (!codec_simd::avx2_usable() || kx < 0 || kx > 32)
        return aacdec_qmf_analysis_row_portable(e, o, kx, row);
    const __m256i three = _mm256_set1_epi32(3);
    int k = 0;
    for (; k + 4 <= kx; k += 4) {
        const __m256i ev = load8(e + 2 * k);
        const __m256i t =
            rotate4(load8(o + 2 * k), load8(reinterpret_cast<const int32_t*>(QZ_qmfAnaOdd + k)));
        const __m256i low = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_and_si256(ev, three), _mm256_and_si256(t, three)), 2);
        const __m256i sum = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_srai_epi32(ev, 2), _mm256_srai_epi32(t, 2)), low);
        const __m256i r = rotate4(sum, load8(reinterpret_cast<const int32_t*>(QZ_qmfAnaPost + k)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 2 * k), _mm256_srai_epi32(r, 2));
    }
    if (k < kx) {
        // The rotations are per subband: the rest starts at subband k of each table.
        int32_t t[8];
        rotate_avx2(o + 2 * k, QZ_qmfAnaOdd + k, t, kx - k);
        for (int j = 0; j < 2 * (kx - k); ++j) {
            const int32_t a = e[2 * k + j];
            t[j] = wadd(wadd(a >> 2, t[j] >> 2), ((a & 3) + (t[j] & 3)) >> 2);
        }
        rotate_avx2(t, QZ_qmfAnaPost + k, row + 2 * k, kx - k);
        for (int j = 2 * k; j < 2 * kx; ++j) row[j] >>= 2;
    }
}

void aacdec_qmf_rotate(const int32_t* z, const QmfRot* rot, int32_t* out, int n) {
    if (codec_simd::avx2_usable())
        rotate_avx2(z, rot, out, n);
    else
        aacdec_qmf_rotate_portable(z, rot, out, n);
}

KVO_CODEC_TARGET_AVX2 void aacdec_qmf_conj_rotate_avx2(const int32_t* z, const QmfRot* rot,
                                                       int32_t* out, int n) {
    if (!codec_simd::avx2_usable() || n > 32)
        return aacdec_qmf_conj_rotate_portable(z, rot, out, n);
    const __m256i zero = _mm256_setzero_si256();
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256i v = load8(z + 2 * k);
        const __m256i c = _mm256_blend_epi32(v, _mm256_sub_epi32(zero, v), 0xAA);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * k),
                            rotate4(c, load8(reinterpret_cast<const int32_t*>(rot + k))));
    }
    if (k < n) aacdec_qmf_conj_rotate_portable(z + 2 * k, rot + k, out + 2 * k, n - k);
}

namespace {

// One butterfly of two vectors (four pairs), q not turned: (p + q, p - q).
KVO_CODEC_TARGET_AVX2 inline void butterfly(__m256i& p, __m256i& q) {
    const __m256i d = _mm256_sub_epi32(p, q);
    p = _mm256_add_epi32(p, q);
    q = d;
}

// q turned by QZ_qmfFftTwiddle[8] = (0, -1): the product is exact, (im, -re)
// with the negation wrapping, as the multiply gives it.
KVO_CODEC_TARGET_AVX2 inline __m256i turn_minus_i(__m256i q) {
    const __m256i swapped = _mm256_shuffle_epi32(q, 0xB1);
    return _mm256_blend_epi32(swapped, _mm256_sub_epi32(_mm256_setzero_si256(), swapped), 0xAA);
}

KVO_CODEC_TARGET_AVX2 inline __m256i broadcast_rot(const QmfRot& r) {
    int64_t w;
    std::memcpy(&w, &r, sizeof w);
    return _mm256_set1_epi64x(w);
}

// Four 64-bit lanes of four vectors transposed: lane k of v[j] goes to lane j
// of v[k].
KVO_CODEC_TARGET_AVX2 inline void transpose4(__m256i& v0, __m256i& v1, __m256i& v2, __m256i& v3) {
    const __m256i t0 = _mm256_unpacklo_epi64(v0, v1), t1 = _mm256_unpackhi_epi64(v0, v1);
    const __m256i t2 = _mm256_unpacklo_epi64(v2, v3), t3 = _mm256_unpackhi_epi64(v2, v3);
    v0 = _mm256_permute2x128_si256(t0, t2, 0x20);
    v1 = _mm256_permute2x128_si256(t1, t3, 0x20);
    v2 = _mm256_permute2x128_si256(t0, t2, 0x31);
    v3 = _mm256_permute2x128_si256(t1, t3, 0x31);
}

// The radix-2 FFT of aacdec_qmf_fft32_portable, butterfly for butterfly, in
// registers. With the bit-reversed values a[i], the first three stages pair
// i with i + 1, i + 2 and i + 4: held as vector v, lane l = a[v + 8 rev2(l)],
// which is the input's own vector rev3(v) (no reordering), each stage pairs
// whole vectors with one twiddle per pair (j = v mod half): none for j = 0,
// a shuffle for (0, -1), a rotation only for the two others of the third
// stage. Two 4 x 4 transposes then give vector w = a[4 w .. 4 w + 3] for the
// stages pairing i with i + 8 and i + 16.
//
// `in(w)` gives the input's vector w (values 4 w .. 4 w + 3).
//
// kHalfRange: every input word lies in [-2^30, 2^30) and no rotation of
// `pre` has both words -2^31. Then each turned product lies in
// [-2^62, 2^62), the rotation's 32-bit words (bits 31 .. 62) hold it whole,
// and halving them gives the high words of the products: those are taken
// straight, with no shifts.
// pre_s and post_s: the same turns with s in both words, or null.
template <bool kHalfRange = false, class In>
KVO_CODEC_TARGET_AVX2 inline void fft32_core(In in, int32_t* buf, bool conj, const QmfRot* pre,
                                             const QmfRot* post, const QmfRot* pre_s = nullptr,
                                             const QmfRot* post_s = nullptr) {
    constexpr int kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const __m256i zero = _mm256_setzero_si256();
    __m256i v[8];
    for (int j = 0; j < 8; ++j) {
        const int w = kRev3[j];
        __m256i g = in(w);
        if (conj) g = _mm256_blend_epi32(g, _mm256_sub_epi32(zero, g), 0xAA);
        if (kHalfRange && pre) {
            const __m256i cs = load_rot(pre + 4 * w);
            v[j] = rotate4_high(g, cs,
                                pre_s ? load_rot(pre_s + 4 * w) : _mm256_shuffle_epi32(cs, 0xF5));
            continue;
        }
        if (pre) g = turn4(g, pre + 4 * w, pre_s ? pre_s + 4 * w : nullptr);
        v[j] = _mm256_srai_epi32(g, 1);
    }
    // Pairs i, i + 1: twiddle j = 0 only.
    for (int j = 0; j < 8; j += 2) butterfly(v[j], v[j + 1]);
    for (auto& x : v) x = _mm256_srai_epi32(x, 1);
    // Pairs i, i + 2: j = 0, then (0, -1).
    for (int j = 0; j < 8; j += 4) {
        butterfly(v[j], v[j + 2]);
        v[j + 3] = turn_minus_i(v[j + 3]);
        butterfly(v[j + 1], v[j + 3]);
    }
    for (auto& x : v) x = _mm256_srai_epi32(x, 1);
    // Pairs i, i + 4: j = 0, 1, 2, 3 take twiddles 0, 4, 8 = (0, -1) and 12.
    v[5] = rotate4(v[5], broadcast_rot(QZ_qmfFftTwiddle[4]), broadcast_rot(kStageTwiddles.t4s));
    v[6] = turn_minus_i(v[6]);
    v[7] = rotate4(v[7], broadcast_rot(QZ_qmfFftTwiddle[12]), broadcast_rot(kStageTwiddles.t12s));
    for (int j = 0; j < 4; ++j) butterfly(v[j], v[j + 4]);
    // Lane l of v[0 .. 3] holds a[v + 8 rev2(l)]: after the transpose v[k]
    // holds a[8 rev2(k) .. + 3], the vector 2 rev2(k); likewise v[4 .. 7]
    // give the vectors 2 rev2(k) + 1.
    transpose4(v[0], v[1], v[2], v[3]);
    transpose4(v[4], v[5], v[6], v[7]);
    __m256i s[8] = {v[0], v[4], v[2], v[6], v[1], v[5], v[3], v[7]};
    // Pairs i, i + 8 (groups of 16): twiddles 2 j, the first unturned.
    for (int g = 0; g < 8; g += 4) {
        for (int h = 0; h < 2; ++h) {
            const __m256i turned =
                turn4(s[g + h + 2], kStageTwiddles.t8 + 4 * h, kStageTwiddles.t8s + 4 * h);
            s[g + h + 2] = h == 0 ? _mm256_blend_epi32(turned, s[g + h + 2], 0x03) : turned;
            butterfly(s[g + h], s[g + h + 2]);
        }
    }
    // Pairs i, i + 16: twiddles j, the first unturned; then the outputs turned.
    for (int h = 0; h < 4; ++h) {
        const __m256i turned =
            turn4(s[h + 4], kStageTwiddles.t16 + 4 * h, kStageTwiddles.t16s + 4 * h);
        __m256i lo = s[h], hi = h == 0 ? _mm256_blend_epi32(turned, s[h + 4], 0x03) : turned;
        butterfly(lo, hi);
        if (post) {
            lo = turn4(lo, post + 4 * h, post_s ? post_s + 4 * h : nullptr);
            hi = turn4(hi, post + 4 * h + 16, post_s ? post_s + 4 * h + 16 : nullptr);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(buf + 8 * h), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(buf + 8 * h + 32), hi);
    }
}

KVO_CODEC_TARGET_AVX2 inline void fft32_avx2(const int32_t* in, int32_t* buf, bool conj,
                                             const QmfRot* pre, const QmfRot* post) {
    fft32_core([in](int w) KVO_CODEC_TARGET_AVX2 { return load8(in + 8 * w); }, buf, conj, pre,
               post);
}

}  // namespace

KVO_CODEC_TARGET_AVX2 bool aacdec_qmf_fft32_avx2(int32_t* buf) {
    if (!codec_simd::avx2_usable()) return false;
    fft32_avx2(buf, buf, false, nullptr, nullptr);
    return true;
}

KVO_CODEC_TARGET_AVX2 bool aacdec_qmf_fft32_turned_avx2(const int32_t* in, int32_t* out, bool conj,
                                                        const QmfRot* pre, const QmfRot* post) {
    if (!codec_simd::avx2_usable()) return false;
    if (conj)
        fft32_avx2(in, out, true, pre, post);
    else
        fft32_avx2(in, out, false, pre, post);
    return true;
}

namespace {

// Eight history values newest first are eight ring words read backwards:
// with top = 31 mod 32 and m a multiple of 8, the lowest of them never wraps.
template <bool kUnsat>
KVO_CODEC_TARGET_AVX2 inline void analysis_window(const int32_t* x, int top, const int32_t* w,
                                                  int32_t* u) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int m = 0; m < 64; m += 8) {
        __m256i acc = _mm256_setzero_si256();
        for (int j = 0; j < 5; ++j) {
            int i = top - m - 64 * j;
            if (i < 0) i += 320;
            const __m256i h = _mm256_permutevar8x32_epi32(load8(x + i - 7), reverse);
            const __m256i c = load8(w + m + 64 * j);
            acc = _mm256_add_epi32(acc, kUnsat ? mulhi2_8_unsat(h, c) : mulhi2_8(h, c));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + m), acc);
    }
}

// Eight products of the doubled window: the results in the high words of
// the even (e) and odd (o) sums, which add up in 32 bits there.
KVO_CODEC_TARGET_AVX2 inline void mul_add2(__m256i x, const int32_t* we, const int32_t* wo,
                                           __m256i& e, __m256i& o) {
    e = _mm256_add_epi32(e, _mm256_mul_epi32(x, load8(we)));
    o = _mm256_add_epi32(o, _mm256_mul_epi32(_mm256_shuffle_epi32(x, 0xF5), load8(wo)));
}
// The even results moved down into the even words beside the odd ones.
KVO_CODEC_TARGET_AVX2 inline __m256i join2(__m256i e, __m256i o) {
    return _mm256_blend_epi32(_mm256_shuffle_epi32(e, 0xF5), o, 0xAA);
}

template <bool kUnsat>
KVO_CODEC_TARGET_AVX2 inline void synthesis_window(const int32_t* const* a, const int32_t* const* b,
                                                   const int32_t* w, int32_t* out) {
    for (int n = 0; n < 64; n += 8) {
        __m256i acc = _mm256_setzero_si256();
        for (int j = 0; j < 5; ++j) {
            const __m256i x0 = load8(a[j] + n), w0 = load8(w + 128 * j + n);
            const __m256i x1 = load8(b[j] + n), w1 = load8(w + 128 * j + 64 + n);
            acc = _mm256_add_epi32(acc, kUnsat ? mulhi2_8_unsat(x0, w0) : mulhi2_8(x0, w0));
            acc = _mm256_add_epi32(acc, kUnsat ? mulhi2_8_unsat(x1, w1) : mulhi2_8(x1, w1));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), acc);
    }
}

}  // namespace

// The history runs in ring order (oldest first) against the reversed runs of
// the window; each run of eight sums turned round once at the end.
namespace {

KVO_CODEC_TARGET_AVX2 inline __m256i analysis_window2_8(const int32_t* x, int top,
                                                        const QmfWindow2& t, int m) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    __m256i e = _mm256_setzero_si256(), o = e;
    for (int j = 0; j < 5; ++j) {
        int i = top - m - 64 * j;
        if (i < 0) i += 320;
        mul_add2(load8(x + i - 7), t.e + m + 64 * j, t.o + m + 64 * j, e, o);
    }
    return _mm256_permutevar8x32_epi32(join2(e, o), reverse);
}

}  // namespace

KVO_CODEC_TARGET_AVX2 void aacdec_qmf_analysis_window2_avx2(const int32_t* x, int top,
                                                            const QmfWindow2& t, int32_t* u) {
    for (int m = 0; m < 64; m += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + m), analysis_window2_8(x, top, t, m));
}

KVO_CODEC_TARGET_AVX2 void aacdec_qmf_analysis_window_fft_avx2(const int32_t* x, int top,
                                                               const QmfWindow2& t, int32_t* f) {
    __m256i u[8];
    for (int w = 0; w < 8; ++w) u[w] = analysis_window2_8(x, top, t, 8 * w);
    fft32_core([&u](int w) KVO_CODEC_TARGET_AVX2 { return u[w]; }, f, true, QZ_qmfAnaPre, nullptr,
               kStageTwiddles.ana_pre_s);
}

KVO_CODEC_TARGET_AVX2 void aacdec_qmf_synthesis_window2_avx2(const int32_t* const* a,
                                                             const int32_t* const* b,
                                                             const QmfWindow2& t, int32_t* out) {
    for (int n = 0; n < 64; n += 8) {
        __m256i e = _mm256_setzero_si256(), o = e;
        for (int j = 0; j < 5; ++j) {
            const int k = 128 * j + n;
            mul_add2(load8(a[j] + n), t.e + k, t.o + k, e, o);
            mul_add2(load8(b[j] + n), t.e + k + 64, t.o + k + 64, e, o);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), join2(e, o));
    }
}

KVO_CODEC_TARGET_AVX2 void aacdec_qmf_analysis_window_avx2(const int32_t* x, int top,
                                                           const int32_t* w, int32_t* u) {
    analysis_window<false>(x, top, w, u);
}

KVO_CODEC_TARGET_AVX2 void aacdec_qmf_analysis_window_unsat_avx2(const int32_t* x, int top,
                                                                 const int32_t* w, int32_t* u) {
    analysis_window<true>(x, top, w, u);
}

KVO_CODEC_TARGET_AVX2 void aacdec_qmf_synthesis_window_avx2(const int32_t* const* a,
                                                            const int32_t* const* b,
                                                            const int32_t* w, int32_t* out) {
    synthesis_window<false>(a, b, w, out);
}

KVO_CODEC_TARGET_AVX2 void aacdec_qmf_synthesis_window_unsat_avx2(const int32_t* const* a,
                                                                  const int32_t* const* b,
                                                                  const int32_t* w, int32_t* out) {
    synthesis_window<true>(a, b, w, out);
}

// Eight subbands per step: the even words of two loads gathered into re, the
// odd words into imr backwards; eight zero subbands are one store each, and
// a step that is part bands, part zeros is done word by word.
KVO_CODEC_TARGET_AVX2 void aacdec_qmf_synthesis_split_avx2(const int32_t* row, int bands,
                                                           int32_t* re, int32_t* imr) {
    if (!codec_simd::avx2_usable() || bands < 0 || bands > 64)
        return aacdec_qmf_synthesis_split_portable(row, bands, re, imr);
    const __m256i parts = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);  // evens, then odds
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int k = 0; k < 64; k += 8) {
        __m256i r, i;
        if (k + 8 <= bands) {
            const __m256i a = _mm256_permutevar8x32_epi32(load8(row + 2 * k), parts);
            const __m256i b = _mm256_permutevar8x32_epi32(load8(row + 2 * k + 8), parts);
            r = _mm256_permute2x128_si256(a, b, 0x20);
            i = _mm256_permutevar8x32_epi32(_mm256_permute2x128_si256(a, b, 0x31), reverse);
        } else if (k >= bands) {
            r = i = _mm256_setzero_si256();
        } else {
            alignas(32) int32_t rw[8] = {}, iw[8] = {};
            for (int j = 0; j < bands - k; ++j) {
                rw[j] = row[2 * (k + j)];
                iw[7 - j] = row[2 * (k + j) + 1];
            }
            r = _mm256_load_si256(reinterpret_cast<const __m256i*>(rw));
            i = _mm256_load_si256(reinterpret_cast<const __m256i*>(iw));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(re + k), r);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(imr + 56 - k), i);
    }
}

namespace {

// Eight words of the folding back: out[2k] = x[2k], out[2k + 1] = -x[63 - 2k]
// (x[63 - 2k] itself when kNegate is false), for out[n .. n + 7] (n a
// multiple of 8).
template <bool kNegate = true>
KVO_CODEC_TARGET_AVX2 inline __m256i fold_back8(const int32_t* x, int n) {
    const __m256i mirror = _mm256_setr_epi32(7, 7, 5, 5, 3, 3, 1, 1);
    const __m256i b = _mm256_permutevar8x32_epi32(load8(x + 56 - n), mirror);
    return _mm256_blend_epi32(load8(x + n),
                              kNegate ? _mm256_sub_epi32(_mm256_setzero_si256(), b) : b, 0xAA);
}

// Eight n of the combination from the DCT-IV c and the DST-IV sv (the odd
// words of s already negated); the floors as in the portable form, the
// borrow (sl < cl) taken as the compare's -1.
KVO_CODEC_TARGET_AVX2 inline void combine8_dst(__m256i cv, __m256i sv, int n, int32_t* blk) {
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i sh = _mm256_srai_epi32(sv, 3), ch = _mm256_srai_epi32(cv, 3);
    const __m256i sl = _mm256_and_si256(sv, seven), cl = _mm256_and_si256(cv, seven);
    const __m256i lo = _mm256_add_epi32(_mm256_sub_epi32(sh, ch), _mm256_cmpgt_epi32(cl, sl));
    const __m256i hi =
        _mm256_add_epi32(_mm256_add_epi32(ch, sh), _mm256_srli_epi32(_mm256_add_epi32(sl, cl), 3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(blk + n), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(blk + 120 - n),
                        _mm256_permutevar8x32_epi32(hi, reverse));
}

// The same from s as it is: its odd words negated here (wrapping).
KVO_CODEC_TARGET_AVX2 inline void combine8(__m256i cv, __m256i sv, int n, int32_t* blk) {
    combine8_dst(cv, _mm256_blend_epi32(sv, _mm256_sub_epi32(_mm256_setzero_si256(), sv), 0xAA), n,
                 blk);
}

}  // namespace

KVO_CODEC_TARGET_AVX2 void aacdec_qmf_synthesis_combine_folded_avx2(const int32_t* tc,
                                                                    const int32_t* ts,
                                                                    int32_t* blk) {
    if (!codec_simd::avx2_usable())
        return aacdec_qmf_synthesis_combine_folded_portable(tc, ts, blk);
    // The odd words of s, negated by the folding back and again as the
    // DST's, are taken as they are.
    for (int n = 0; n < 64; n += 8)
        combine8_dst(fold_back8(tc, n), fold_back8<false>(ts, n), n, blk);
}

// Four n per step (eight words of each input) from the row's words of the
// subbands 2n, 2n + 2, .. (a forward run) and 63 - 2n, 61 - 2n, .. (a
// backward run): tr takes the real words (forward in its even words, backward
// in its odd ones), ti the imaginary words (backward in its even words,
// forward in its odd ones); words of subbands at or past bands are zero.
namespace {

// The folding from the row as eight vectors of each input (vr[w], vi[w] the
// words 8 w .. 8 w + 7).
KVO_CODEC_TARGET_AVX2 inline void fold_in_vectors(const int32_t* row, int bands, __m256i* vr,
                                                  __m256i* vi) {
    // Forward: words 0, 1, 4, 5 of a run of eight (re, im of subbands 2n and
    // 2n + 2); backward: words 7, 6, 3, 2 (im, re of 63 - 2n and 61 - 2n).
    const __m256i fwd = _mm256_setr_epi32(0, 1, 4, 5, 0, 1, 4, 5);
    const __m256i bwd = _mm256_setr_epi32(7, 6, 3, 2, 7, 6, 3, 2);
    const __m256i limit = _mm256_set1_epi32(bands);
    // Subband of each word of tr and ti at n = 0, and their steps per 4 n.
    __m256i sub_r = _mm256_setr_epi32(0, 63, 2, 61, 4, 59, 6, 57);
    __m256i sub_i = _mm256_setr_epi32(63, 0, 61, 2, 59, 4, 57, 6);
    const __m256i step_r = _mm256_setr_epi32(8, -8, 8, -8, 8, -8, 8, -8);
    const __m256i step_i = _mm256_setr_epi32(-8, 8, -8, 8, -8, 8, -8, 8);
    for (int n = 0; n < 32; n += 4) {
        const __m256i f =
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(load8(row + 4 * n), fwd),
                               _mm256_permutevar8x32_epi32(load8(row + 4 * n + 8), fwd), 0xF0);
        const __m256i b =
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(load8(row + 120 - 4 * n), bwd),
                               _mm256_permutevar8x32_epi32(load8(row + 112 - 4 * n), bwd), 0xF0);
        const __m256i r =
            _mm256_and_si256(_mm256_blend_epi32(f, b, 0xAA), _mm256_cmpgt_epi32(limit, sub_r));
        const __m256i i =
            _mm256_and_si256(_mm256_blend_epi32(f, b, 0x55), _mm256_cmpgt_epi32(limit, sub_i));
        vr[n / 4] = _mm256_srai_epi32(r, 1);
        vi[n / 4] = _mm256_srai_epi32(i, 1);
        sub_r = _mm256_add_epi32(sub_r, step_r);
        sub_i = _mm256_add_epi32(sub_i, step_i);
    }
}

}  // namespace

KVO_CODEC_TARGET_AVX2 void aacdec_qmf_synthesis_fold_in_avx2(const int32_t* row, int bands,
                                                             int32_t* tr, int32_t* ti) {
    if (!codec_simd::avx2_usable() || bands < 0 || bands > 64)
        return aacdec_qmf_synthesis_fold_in_portable(row, bands, tr, ti);
    __m256i vr[8], vi[8];
    fold_in_vectors(row, bands, vr, vi);
    for (int w = 0; w < 8; ++w) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(tr + 8 * w), vr[w]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ti + 8 * w), vi[w]);
    }
}

KVO_CODEC_TARGET_AVX2 void aacdec_qmf_synthesis_block_avx2(const int32_t* row, int bands,
                                                           int32_t* blk) {
    if (!codec_simd::avx2_usable() || bands < 0 || bands > 64)
        return aacdec_qmf_synthesis_block_portable(row, bands, blk);
    __m256i vr[8], vi[8];
    fold_in_vectors(row, bands, vr, vi);
    alignas(32) int32_t tc[64], ts[64];
    // The folded words are halved rows, in [-2^30, 2^30) (the table's
    // rotations are checked by a test).
    fft32_core<true>([&vr](int w) KVO_CODEC_TARGET_AVX2 { return vr[w]; }, tc, false, QZ_qmfSynPre,
                     QZ_qmfSynPost, kStageTwiddles.syn_pre_s, kStageTwiddles.syn_post_s);
    fft32_core<true>([&vi](int w) KVO_CODEC_TARGET_AVX2 { return vi[w]; }, ts, false, QZ_qmfSynPre,
                     QZ_qmfSynPost, kStageTwiddles.syn_pre_s, kStageTwiddles.syn_post_s);
    // The odd words of s, negated by the folding back and again as the
    // DST's, are taken as they are.
    for (int n = 0; n < 64; n += 8)
        combine8_dst(fold_back8(tc, n), fold_back8<false>(ts, n), n, blk);
}

KVO_CODEC_TARGET_AVX2 void aacdec_qmf_synthesis_combine_avx2(const int32_t* c, const int32_t* s,
                                                             int32_t* blk) {
    if (!codec_simd::avx2_usable()) return aacdec_qmf_synthesis_combine_portable(c, s, blk);
    for (int n = 0; n < 64; n += 8) combine8(load8(c + n), load8(s + n), n, blk);
}

#else

void aacdec_qmf_synthesis_combine_avx2(const int32_t* c, const int32_t* s, int32_t* blk) {
    aacdec_qmf_synthesis_combine_portable(c, s, blk);
}
void aacdec_qmf_zero_words_avx2(int32_t* p, int n) { aacdec_qmf_zero_words_portable(p, n); }
void aacdec_qmf_synthesis_fold_in_avx2(const int32_t* row, int bands, int32_t* tr, int32_t* ti) {
    aacdec_qmf_synthesis_fold_in_portable(row, bands, tr, ti);
}
void aacdec_qmf_synthesis_block_avx2(const int32_t* row, int bands, int32_t* blk) {
    aacdec_qmf_synthesis_block_portable(row, bands, blk);
}
void aacdec_qmf_synthesis_combine_folded_avx2(const int32_t* tc, const int32_t* ts, int32_t* blk) {
    aacdec_qmf_synthesis_combine_folded_portable(tc, ts, blk);
}
void aacdec_qmf_analysis_row_avx2(const int32_t* e, const int32_t* o, int kx, int32_t* row) {
    aacdec_qmf_analysis_row_portable(e, o, kx, row);
}
void aacdec_qmf_synthesis_split_avx2(const int32_t* row, int bands, int32_t* re, int32_t* imr) {
    aacdec_qmf_synthesis_split_portable(row, bands, re, imr);
}
void aacdec_qmf_split_avx2(const int32_t* f, int kx, int32_t* e, int32_t* o) {
    aacdec_qmf_split_portable(f, kx, e, o);
}
void aacdec_qmf_fold_avx2(const int32_t* x, int32_t* out, int shift, bool negate) {
    aacdec_qmf_fold_portable(x, out, shift, negate);
}
void aacdec_qmf_analysis_window_avx2(const int32_t* x, int top, const int32_t* w, int32_t* u) {
    aacdec_qmf_analysis_window_portable(x, top, w, u);
}
bool aacdec_qmf_fft32_avx2(int32_t*) { return false; }
bool aacdec_qmf_fft32_turned_avx2(const int32_t*, int32_t*, bool, const QmfRot*, const QmfRot*) {
    return false;
}
void aacdec_qmf_conj_rotate_avx2(const int32_t* z, const QmfRot* rot, int32_t* out, int n) {
    aacdec_qmf_conj_rotate_portable(z, rot, out, n);
}
void aacdec_qmf_rotate(const int32_t* z, const QmfRot* rot, int32_t* out, int n) {
    aacdec_qmf_rotate_portable(z, rot, out, n);
}
void aacdec_qmf_synthesis_window_avx2(const int32_t* const* a, const int32_t* const* b,
                                      const int32_t* w, int32_t* out) {
    aacdec_qmf_synthesis_window_portable(a, b, w, out);
}
void aacdec_qmf_analysis_window_unsat_avx2(const int32_t* x, int top, const int32_t* w,
                                           int32_t* u) {
    aacdec_qmf_analysis_window_portable(x, top, w, u);
}
void aacdec_qmf_synthesis_window_unsat_avx2(const int32_t* const* a, const int32_t* const* b,
                                            const int32_t* w, int32_t* out) {
    aacdec_qmf_synthesis_window_portable(a, b, w, out);
}
void aacdec_qmf_analysis_window2_avx2(const int32_t*, int, const QmfWindow2&, int32_t*) {}
void aacdec_qmf_analysis_window_fft_avx2(const int32_t*, int, const QmfWindow2&, int32_t*) {}
void aacdec_qmf_synthesis_window2_avx2(const int32_t* const*, const int32_t* const*,
                                       const QmfWindow2&, int32_t*) {}

#endif

}  // namespace kvo::aac
