// Polyphase synthesis: matrixing and windowing.
#include "codecs/mpa/mpa_synth.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "codecs/codec_simd.h"
#include "codecs/mpa/mpa_tables.h"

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

inline int16_t sat16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Stores the new block in the slot before the newest.
inline void push_block(SynthChannel& ch, const int32_t* x) {
    const int p = (ch.pos - 1) & 15;
    ch.pos = p;
    double* own = &ch.v[p & 1][0][0];     // X[16+m] at this slot
    double* other = &ch.v[~p & 1][0][0];  // X[16-m] at this slot
    for (int m = 0; m < 17; ++m) {
        const double hi = m < 16 ? double(x[16 + m]) : 0.0;
        const double lo = double(x[(16 - m) & 31]);
        own[32 * m + p] = own[32 * m + p + 16] = hi;
        other[32 * m + p] = other[32 * m + p + 16] = lo;
    }
}

// The window as doubles, in the order of kSynthWindow.
struct WindowD {
    double w[32][16];
    WindowD() {
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 16; ++i) w[j][i] = kSynthWindow[j][i];
    }
};
const WindowD kWindowD;

typedef double V4d __attribute__((vector_size(32)));

// Sums over the 16 ages of output samples j and 32 - j (j = 0 .. 16), which
// read the same history run h[j] (row j of the history view, from the newest
// slot): s0[j] and s1[j] = sum of v * w, Q24 history times Q16 window. Every
// partial sum is an integer below 2^53, so the double sums are exact in any
// order.
__attribute__((always_inline)) inline void window_sums_body(const double* h, double* s0,
                                                            double* s1) {
    for (int j = 0; j <= 16; ++j, h += 32) {
        const double* w0 = kWindowD.w[j];
        const double* w1 = kWindowD.w[(32 - j) & 31];
        V4d x0 = {0, 0, 0, 0}, x1 = {0, 0, 0, 0};
        for (int i = 0; i < 16; i += 4) {
            V4d v, a, b;
            std::memcpy(&v, h + i, sizeof v);
            std::memcpy(&a, w0 + i, sizeof a);
            std::memcpy(&b, w1 + i, sizeof b);
            x0 += v * a;
            x1 += v * b;
        }
        s0[j] = (x0[0] + x0[1]) + (x0[2] + x0[3]);
        s1[j] = (x1[0] + x1[1]) + (x1[2] + x1[3]);
    }
}

KVO_CODEC_TARGET_AVX2 void window_sums_avx2(const double* h, double* s0, double* s1) {
    window_sums_body(h, s0, s1);
}

}  // namespace

void synth_window_sums_portable(const double* h, double* s0, double* s1) {
    window_sums_body(h, s0, s1);
}

bool synth_window_sums_avx2(const double* h, double* s0, double* s1) {
    if (!codec_simd::avx2_usable()) return false;
    window_sums_avx2(h, s0, s1);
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

// The matrixing and windowing of one block; built twice, for the baseline
// processor and for AVX2 (the compiler's own vector forms of the same
// integer code).
__attribute__((always_inline)) inline void synth_block_body(SynthChannel& ch,
                                                            const int32_t* subbands, int16_t* out,
                                                            int stride, bool avx2) {
    int32_t x[32];
    // Inputs beyond 16.0 only come from broken streams.
    dct32_body(subbands, 0, 1 << 28, x);
    push_block(ch, x);
    // Q24 sums, rounded half up to 16 bits. Output 0 pairs with nothing (its
    // partner would be 32), output 16 with itself.
    double s0[17], s1[17];
    if (avx2)
        window_sums_avx2(ch.v[ch.pos & 1][0] + ch.pos, s0, s1);
    else
        synth_window_sums_portable(ch.v[ch.pos & 1][0] + ch.pos, s0, s1);
    auto put = [&](int j, double sum) {
        const int64_t s = int64_t(sum) >> 16;
        out[j * stride] = sat16((s >> 9) + ((s >> 8) & 1));
    };
    for (int j = 0; j <= 16; ++j) put(j, s0[j]);
    for (int j = 1; j < 16; ++j) put(32 - j, s1[j]);
}

KVO_CODEC_TARGET_AVX2 void synth_block_avx2_impl(SynthChannel& ch, const int32_t* subbands,
                                                 int16_t* out, int stride) {
    synth_block_body(ch, subbands, out, stride, true);
}

}  // namespace

void dct32(const int32_t* in, int shift, int32_t limit, int32_t* out) {
    dct32_body(in, shift, limit, out);
}

void synth_block_portable(SynthChannel& ch, const int32_t* subbands, int16_t* out, int stride) {
    synth_block_body(ch, subbands, out, stride, false);
}

bool synth_block_avx2(SynthChannel& ch, const int32_t* subbands, int16_t* out, int stride) {
    if (!codec_simd::avx2_usable()) return false;
    synth_block_avx2_impl(ch, subbands, out, stride);
    return true;
}

void synth_block(SynthChannel& ch, const int32_t* subbands, int16_t* out, int stride) {
    if (!synth_block_avx2(ch, subbands, out, stride))
        synth_block_portable(ch, subbands, out, stride);
}

}  // namespace kvo::mpa
