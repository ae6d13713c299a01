// Polyphase synthesis: matrixing and windowing.
#include "codecs/mpa/mpa_synth.h"

#include <algorithm>
#include <cstring>
#include <utility>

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
    static void run(const int64_t* in, int64_t* out) {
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
    static void run(const int64_t* in, int64_t* out) { out[0] = in[0]; }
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
    double* own = &ch.v[p & 1][0][0];        // X[16+m] at this slot
    double* other = &ch.v[~p & 1][0][0];     // X[16-m] at this slot
    for (int m = 0; m < 17; ++m) {
        const double hi = m < 16 ? double(x[16 + m]) : 0.0;
        const double lo = double(x[(16 - m) & 31]);
        own[32 * m + p] = own[32 * m + p + 16] = hi;
        other[32 * m + p] = other[32 * m + p + 16] = lo;
    }
}

typedef double V2d __attribute__((vector_size(16)));

inline V2d load2(const double* p) {
    V2d v;
    std::memcpy(&v, p, sizeof v);
    return v;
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

// Sums over the 16 ages of output samples j and 32 - j, which read the same
// history run: (sum of v * w) >> 16 each (Q24 history, Q16 window). Every
// partial sum is an integer below 2^53, so the double sums are exact.
inline void window_pair(const SynthChannel& ch, int j, int64_t& s0, int64_t& s1) {
    const double* h = ch.v[ch.pos & 1][j] + ch.pos;
    const double* w0 = kWindowD.w[j];
    const double* w1 = kWindowD.w[(32 - j) & 31];
    V2d x0 = {0, 0}, x1 = {0, 0};
    for (int i = 0; i < 16; i += 2) {
        const V2d v = load2(h + i);
        x0 += v * load2(w0 + i);
        x1 += v * load2(w1 + i);
    }
    s0 = int64_t(x0[0] + x0[1]) >> 16;
    s1 = int64_t(x1[0] + x1[1]) >> 16;
}

}  // namespace

void dct32(const int32_t* in, int shift, int32_t limit, int32_t* out) {
    int64_t x[32], y[32];
    for (int k = 0; k < 32; ++k) {
        x[k] = static_cast<int64_t>(std::clamp(in[k], -limit, limit)) << shift;
    }
    Dct2<32>::run(x, y);
    for (int k = 0; k < 32; ++k) out[k] = sat32(y[k]);
}

void synth_block(SynthChannel& ch, const int32_t* subbands, int16_t* out, int stride) {
    int32_t x[32];
    // Inputs beyond 16.0 only come from broken streams.
    dct32(subbands, 0, 1 << 28, x);
    push_block(ch, x);
    // Q24 sums, rounded half up to 16 bits. Output 0 pairs with nothing (its
    // partner would be 32), output 16 with itself.
    auto put = [&](int j, int64_t s) { out[j * stride] = sat16((s >> 9) + ((s >> 8) & 1)); };
    for (int j = 0; j <= 16; ++j) {
        int64_t s0, s1;
        window_pair(ch, j, s0, s1);
        put(j, s0);
        if (j != 0 && j != 16) put(32 - j, s1);
    }
}

}  // namespace kvo::mpa
