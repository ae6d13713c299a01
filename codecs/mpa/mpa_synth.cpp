// Polyphase synthesis: matrixing and windowing.
#include "codecs/mpa/mpa_synth.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "codecs/codec_simd.h"
#include "codecs/mpa/mpa_tables.h"

#if KVO_CODEC_HAVE_AVX2_CLONE
#include <immintrin.h>
#endif

namespace kvo::mpa {
namespace {

// (v * 2cos) with the constant's 24 significant bits: Q31 constant >> 8 is Q23,
// so doubling the product means shifting by 22.
inline int64_t mul2c(int64_t v, int32_t c) { return (v * (c >> 8)) >> 22; }

// DCT-II of size N by the even/odd split: the even outputs are the DCT-II of the
// folded sums, the odd outputs a DCT-IV of the folded differences, computed as a
// DCT-II of the differences weighted by 2cos((2k+1) pi / 4n) and unrolled by
// y[m] = W[m] - y[m-1].
template <int N>
struct Dct2 {
    __attribute__((always_inline)) static inline void run(const int64_t* in, int64_t* out) {
        constexpr int n = N / 2;
        const int32_t* c = kDct32Cos + (32 - 2 * n);
        int64_t a[n], d[n], e[n], w[n];
        for (int k = 0; k < n; ++k) {
            a[k] = in[k] + in[N - 1 - k];
            d[k] = mul2c(in[k] - in[N - 1 - k], c[k]);
        }
        Dct2<n>::run(a, e);
        Dct2<n>::run(d, w);
        int64_t y = w[0] >> 1;
        out[0] = e[0];
        out[1] = y;
        for (int m = 1; m < n; ++m) {
            y = w[m] - y;
            out[2 * m] = e[m];
            out[2 * m + 1] = y;
        }
    }
};

template <>
struct Dct2<1> {
    __attribute__((always_inline)) static inline void run(const int64_t* in, int64_t* out) {
        out[0] = in[0];
    }
};

inline int32_t sat32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Stores the new block in the slot before the newest: the values outputs
// 0 .. 31 read from it, in the view where it is of even age and in the other.
__attribute__((always_inline)) inline void push_block(SynthChannel& ch, const int32_t* x) {
    const int p = (ch.pos - 1) & 15;
    ch.pos = p;
    double* own = synth_view(ch, p & 1) + 32 * p;     // X[16+r]
    double* other = synth_view(ch, ~p & 1) + 32 * p;  // X[16-r]
    for (int n = 0; n < 16; ++n) {
        own[n] = double(x[16 + n]);
        other[n] = double(x[(16 - n) & 31]);
    }
    own[16] = 0.0;
    other[16] = double(x[0]);
    for (int n = 17; n < 32; ++n) {
        own[n] = double(x[48 - n]);
        other[n] = double(x[n - 16]);
    }
}

// The window as doubles, by age: w[i][n] weighs age i of output n.
struct WindowD {
    alignas(32) double w[16][32];
    WindowD() {
        for (int n = 0; n < 32; ++n)
            for (int i = 0; i < 16; ++i) w[i][n] = kSynthWindow[n][i];
    }
};
const WindowD kWindowD;

typedef double V4d __attribute__((vector_size(32)));

// Sums over the 16 ages of every output sample: sums[n] = sum of v * w, Q24
// history times Q16 window. Every partial sum is an integer below 2^53, so
// the double sums are exact in any order.
__attribute__((always_inline)) inline void window_sums_body(const double* h, int pos,
                                                            double* sums) {
    V4d acc[8];
    for (V4d& a : acc) a = V4d{0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        const double* row = h + 32 * ((pos + i) & 15);
        const double* w = kWindowD.w[i];
        for (int k = 0; k < 8; ++k) {
            V4d v, c;
            std::memcpy(&v, row + 4 * k, sizeof v);
            std::memcpy(&c, w + 4 * k, sizeof c);
            acc[k] += v * c;
        }
    }
    std::memcpy(sums, acc, sizeof acc);
}

#if KVO_CODEC_HAVE_AVX2_CLONE
#define KVO_MPA_TARGET_VEC __attribute__((target("avx2,fma")))

// push_block with whole-vector stores, which the window sums' loads of the
// new rows can then take straight from the store buffer.
KVO_MPA_TARGET_VEC __attribute__((always_inline)) inline void push_block_avx2(SynthChannel& ch,
                                                                              const int32_t* x) {
    const int p = (ch.pos - 1) & 15;
    ch.pos = p;
    double* own = synth_view(ch, p & 1) + 32 * p;     // X[16+r]
    double* other = synth_view(ch, ~p & 1) + 32 * p;  // X[16-r]
    // The words in the quads the matrixing stored them in (loads across two
    // of its stores would wait for both), the odd-offset quads spliced.
    __m128i q[8];
    for (int j = 0; j < 8; ++j) q[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 4 * j));
    const auto rev = [](__m128i v) KVO_MPA_TARGET_VEC { return _mm_shuffle_epi32(v, 0x1B); };
    const auto at1 = [&q](int j) KVO_MPA_TARGET_VEC {  // x[4j+1 .. 4j+4]
        return _mm_alignr_epi8(q[j + 1], q[j], 4);
    };
    for (int k = 0; k < 4; ++k) {
        _mm256_store_pd(own + 4 * k, _mm256_cvtepi32_pd(q[4 + k]));           // x[16+n]
        _mm256_store_pd(other + 4 * k, _mm256_cvtepi32_pd(rev(at1(3 - k))));  // x[16-n]
        _mm256_store_pd(other + 16 + 4 * k, _mm256_cvtepi32_pd(q[k]));        // x[n-16]
    }
    // own[n] = x[48 - n] above 16, own[16] = 0: x[29 .. 31] and a zero, reversed.
    _mm256_store_pd(own + 16, _mm256_cvtepi32_pd(rev(_mm_srli_si128(q[7], 4))));
    for (int k = 1; k < 4; ++k)
        _mm256_store_pd(own + 16 + 4 * k, _mm256_cvtepi32_pd(rev(at1(7 - k))));
}

// The vector form also takes fused multiply-adds: each product and each
// partial sum is exact, so rounding once or twice gives the same sum.
bool vec_usable() {
    static const bool ok = codec_simd::avx2_usable() && __builtin_cpu_supports("fma");
    return ok;
}

KVO_MPA_TARGET_VEC void window_sums_avx2(const double* h, int pos, double* sums) {
    // Eight named accumulators: the compiler keeps an array of them in memory.
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (int i = 0; i < 16; ++i) {
        const double* r = h + 32 * ((pos + i) & 15);
        const double* w = kWindowD.w[i];
        a0 = _mm256_fmadd_pd(_mm256_loadu_pd(r), _mm256_load_pd(w), a0);
        a1 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 4), _mm256_load_pd(w + 4), a1);
        a2 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 8), _mm256_load_pd(w + 8), a2);
        a3 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 12), _mm256_load_pd(w + 12), a3);
        a4 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 16), _mm256_load_pd(w + 16), a4);
        a5 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 20), _mm256_load_pd(w + 20), a5);
        a6 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 24), _mm256_load_pd(w + 24), a6);
        a7 = _mm256_fmadd_pd(_mm256_loadu_pd(r + 28), _mm256_load_pd(w + 28), a7);
    }
    _mm256_storeu_pd(sums, a0);
    _mm256_storeu_pd(sums + 4, a1);
    _mm256_storeu_pd(sums + 8, a2);
    _mm256_storeu_pd(sums + 12, a3);
    _mm256_storeu_pd(sums + 16, a4);
    _mm256_storeu_pd(sums + 20, a5);
    _mm256_storeu_pd(sums + 24, a6);
    _mm256_storeu_pd(sums + 28, a7);
}
#else
#define KVO_MPA_TARGET_VEC

bool vec_usable() { return false; }

inline void push_block_avx2(SynthChannel& ch, const int32_t* x) { push_block(ch, x); }

void window_sums_avx2(const double* h, int pos, double* sums) { window_sums_body(h, pos, sums); }
#endif

}  // namespace

void synth_window_sums_portable(const double* h, int pos, double* sums) {
    window_sums_body(h, pos, sums);
}

bool synth_window_sums_avx2(const double* h, int pos, double* sums) {
    if (!vec_usable()) return false;
    window_sums_avx2(h, pos, sums);
    return true;
}

namespace {

__attribute__((always_inline)) inline void dct32_body(const int32_t* in, int shift, int32_t limit,
                                                      int32_t* out) {
    int64_t x[32], y[32];
    for (int k = 0; k < 32; ++k) {
        x[k] = static_cast<int64_t>(std::clamp(in[k], -limit, limit)) << shift;
    }
    Dct2<32>::run(x, y);
    for (int k = 0; k < 32; ++k) out[k] = sat32(y[k]);
}

// The samples of the window sums: with t = floor(sum / 2^24), which the
// exact sum scaled by a power of two gives without rounding, the sample is
// t / 2 rounded half up and saturated to 16 bits.
inline void round_sums(const double* sums, int16_t* pcm) {
    for (int n = 0; n < 32; ++n) {
        const int32_t t = int32_t(__builtin_floor(sums[n] * 0x1p-24));
        pcm[n] = int16_t(std::clamp((t >> 1) + (t & 1), -32768, 32767));
    }
}

#if KVO_CODEC_HAVE_AVX2_CLONE
KVO_MPA_TARGET_VEC inline void round_sums_avx2(const double* sums, int16_t* pcm) {
    const __m256d scale = _mm256_set1_pd(0x1p-24);
    const __m128i one = _mm_set1_epi32(1);
    for (int n = 0; n < 32; n += 8) {
        const __m128i t0 =
            _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_mul_pd(_mm256_load_pd(sums + n), scale)));
        const __m128i t1 = _mm256_cvttpd_epi32(
            _mm256_floor_pd(_mm256_mul_pd(_mm256_load_pd(sums + n + 4), scale)));
        const __m128i r0 = _mm_add_epi32(_mm_srai_epi32(t0, 1), _mm_and_si128(t0, one));
        const __m128i r1 = _mm_add_epi32(_mm_srai_epi32(t1, 1), _mm_and_si128(t1, one));
        _mm_store_si128(reinterpret_cast<__m128i*>(pcm + n), _mm_packs_epi32(r0, r1));
    }
}

// The samples of a block into an interleaved pair of channels: every other
// word of out, the words between kept as they are, eight samples per step.
// The step of samples 24 .. 31 reads and writes one word past sample 31;
// without more (the block is the last one of the buffer, `more` false) it is
// left to the caller. Returns the first sample left to write.
KVO_MPA_TARGET_VEC inline int put_pairs_avx2(const int16_t* pcm, int16_t* out, bool more) {
    const int end = more ? 32 : 24;
    for (int n = 0; n < end; n += 8) {
        const __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(pcm + n));
        const __m256i w = _mm256_cvtepu16_epi32(p);
        __m256i* o = reinterpret_cast<__m256i*>(out + 2 * n);
        _mm256_storeu_si256(o, _mm256_blend_epi16(_mm256_loadu_si256(o), w, 0x55));
    }
    return end;
}
#else
inline void round_sums_avx2(const double* sums, int16_t* pcm) { round_sums(sums, pcm); }
inline int put_pairs_avx2(const int16_t*, int16_t*, bool) { return 0; }
#endif

// The windowing of the block just pushed, into out (null: the samples are
// dropped); `more`: another block's samples follow in out.
__attribute__((always_inline)) inline void window_block(SynthChannel& ch, int16_t* out, int stride,
                                                        bool avx2, bool more) {
    // Q24 sums, rounded half up to 16 bits.
    alignas(32) double sums[32];
    if (avx2)
        window_sums_avx2(synth_view(ch, ch.pos & 1), ch.pos, sums);
    else
        synth_window_sums_portable(synth_view(ch, ch.pos & 1), ch.pos, sums);
    if (!out) return;
    alignas(32) int16_t pcm[32];
    int n = 0;
    if (avx2) {
        round_sums_avx2(sums, pcm);
        if (stride == 2) n = put_pairs_avx2(pcm, out, more);
    } else {
        round_sums(sums, pcm);
    }
    if (stride == 1)
        std::memcpy(out, pcm, sizeof pcm);
    else
        for (; n < 32; ++n) out[n * stride] = pcm[n];
}

// Inputs beyond 16.0 only come from broken streams.
constexpr int32_t kSubbandLimit = 1 << 28;

#if KVO_CODEC_HAVE_AVX2_CLONE
// Inputs within +-kExactLimit keep every word that the matrixing multiplies
// below 2^30 (at most 71.71 times the largest input, reached with alternating
// signs), so each product with a 24-bit constant is below 2^53: the steps of
// Dct2 then run exactly in doubles, four blocks side by side, the shifts as
// floors of exact scalings. Larger inputs take the 64-bit integer steps.
constexpr int32_t kExactLimit = 14000000;

// The constants of mul2c as doubles scaled by 2^-22, made once: exact, and so
// is the one product with each (the product with the 24-bit constant fits in
// 53 bits, and the scaling moves only its exponent). Built from the integer
// table at start-up, they are broadcast from memory where the integer ones
// were shifted and converted on every call.
struct DctCosD {
    double c[31];
    DctCosD() {
        for (int k = 0; k < 31; ++k) c[k] = double(kDct32Cos[k] >> 8) * 0x1p-22;
    }
};
const DctCosD kDctCosD;

KVO_MPA_TARGET_VEC __attribute__((always_inline)) inline __m256d mul2c_d(__m256d v,
                                                                         const double* c) {
    return _mm256_floor_pd(_mm256_mul_pd(v, _mm256_broadcast_sd(c)));
}

template <int N>
struct Dct2D {
    KVO_MPA_TARGET_VEC __attribute__((always_inline)) static inline void run(const __m256d* in,
                                                                             __m256d* out) {
        constexpr int n = N / 2;
        const double* c = kDctCosD.c + (32 - 2 * n);
        __m256d a[n], d[n], e[n], w[n];
        for (int k = 0; k < n; ++k) {
            a[k] = _mm256_add_pd(in[k], in[N - 1 - k]);
            d[k] = mul2c_d(_mm256_sub_pd(in[k], in[N - 1 - k]), c + k);
        }
        Dct2D<n>::run(a, e);
        Dct2D<n>::run(d, w);
        __m256d y = _mm256_floor_pd(_mm256_mul_pd(w[0], _mm256_set1_pd(0.5)));
        out[0] = e[0];
        out[1] = y;
        for (int m = 1; m < n; ++m) {
            y = _mm256_sub_pd(w[m], y);
            out[2 * m] = e[m];
            out[2 * m + 1] = y;
        }
    }
};

template <>
struct Dct2D<1> {
    KVO_MPA_TARGET_VEC __attribute__((always_inline)) static inline void run(const __m256d* in,
                                                                             __m256d* out) {
        out[0] = in[0];
    }
};

// 4 x 4 transpose of 32-bit words.
KVO_MPA_TARGET_VEC __attribute__((always_inline)) inline void transpose4(__m128i& r0, __m128i& r1,
                                                                         __m128i& r2, __m128i& r3) {
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t2);
    r1 = _mm_unpackhi_epi64(t0, t2);
    r2 = _mm_unpacklo_epi64(t1, t3);
    r3 = _mm_unpackhi_epi64(t1, t3);
}

// The matrixing of four blocks, one in each lane, when all their inputs lie
// within the exact range (false, nothing written, otherwise): the same
// words as dct32_body gives for each block.
KVO_MPA_TARGET_VEC bool dct32x4_exact(const int32_t (*in)[32], int32_t (*out)[32]) {
    __m256d x[32], y[32];
    const __m128i lim = _mm_set1_epi32(kExactLimit), nlim = _mm_set1_epi32(-kExactLimit);
    __m128i over = _mm_setzero_si128();
    for (int k = 0; k < 32; k += 4) {
        __m128i r[4];
        for (int l = 0; l < 4; ++l) {
            r[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[l] + k));
            over = _mm_or_si128(
                over, _mm_or_si128(_mm_cmpgt_epi32(r[l], lim), _mm_cmpgt_epi32(nlim, r[l])));
        }
        transpose4(r[0], r[1], r[2], r[3]);
        for (int i = 0; i < 4; ++i) x[k + i] = _mm256_cvtepi32_pd(r[i]);
    }
    if (!_mm_testz_si128(over, over)) return false;
    Dct2D<32>::run(x, y);
    const __m256d lo = _mm256_set1_pd(INT32_MIN), hi = _mm256_set1_pd(INT32_MAX);
    for (int k = 0; k < 32; k += 4) {
        __m128i r[4];
        for (int i = 0; i < 4; ++i)
            r[i] = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(y[k + i], lo), hi));
        transpose4(r[0], r[1], r[2], r[3]);
        for (int l = 0; l < 4; ++l) _mm_storeu_si128(reinterpret_cast<__m128i*>(out[l] + k), r[l]);
    }
    return true;
}
#else
inline bool dct32x4_exact(const int32_t (*)[32], int32_t (*)[32]) { return false; }
#endif

KVO_MPA_TARGET_VEC void synth_blocks_avx2_impl(SynthChannel& ch, const int32_t (*subbands)[32],
                                               int count, int16_t* out, int stride) {
    int b = 0;
    for (; b + 4 <= count; b += 4) {
        int32_t x[4][32];
        if (!dct32x4_exact(subbands + b, x))
            for (int l = 0; l < 4; ++l) dct32_body(subbands[b + l], 0, kSubbandLimit, x[l]);
        for (int l = 0; l < 4; ++l) {
            push_block_avx2(ch, x[l]);
            window_block(ch, out ? out + 32 * (b + l) * stride : nullptr, stride, true,
                         b + l + 1 < count);
        }
    }
    for (; b < count; ++b) {
        int32_t x[32];
        dct32_body(subbands[b], 0, kSubbandLimit, x);
        push_block_avx2(ch, x);
        window_block(ch, out ? out + 32 * b * stride : nullptr, stride, true, b + 1 < count);
    }
}

}  // namespace

void dct32(const int32_t* in, int shift, int32_t limit, int32_t* out) {
    dct32_body(in, shift, limit, out);
}

void synth_blocks_portable(SynthChannel& ch, const int32_t (*subbands)[32], int count, int16_t* out,
                           int stride) {
    for (int b = 0; b < count; ++b) {
        int32_t x[32];
        dct32_body(subbands[b], 0, kSubbandLimit, x);
        push_block(ch, x);
        window_block(ch, out ? out + 32 * b * stride : nullptr, stride, false, b + 1 < count);
    }
}

bool synth_blocks_avx2(SynthChannel& ch, const int32_t (*subbands)[32], int count, int16_t* out,
                       int stride) {
    if (!vec_usable()) return false;
    synth_blocks_avx2_impl(ch, subbands, count, out, stride);
    return true;
}

void synth_blocks(SynthChannel& ch, const int32_t (*subbands)[32], int count, int16_t* out,
                  int stride) {
    if (!synth_blocks_avx2(ch, subbands, count, out, stride))
        synth_blocks_portable(ch, subbands, count, out, stride);
}

}  // namespace kvo::mpa
