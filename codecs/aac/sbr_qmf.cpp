// Complex QMF filterbanks of the SBR tool: 32-band analysis and 64-band
// synthesis, both built on one fixed-point 32-point FFT.
//
// Analysis: the windowed 64 values u[m] give X[k] = sum 2 u[m] e^(i pi (k+1/2)(2m-1/2)/64);
// that is e^(-i pi (2k+1)/256) times an odd-frequency DFT of the real u, which
// one 32-point FFT of (u[2m] + i u[2m+1]) e^(i pi m/32) yields with a split of
// its outputs k and 31-k.
// Synthesis: v[n] = (1/64) Re sum X[k] e^(i pi (k+1/2)(2n-255)/128) is
// -C[n] + S[n] (n < 64) and C[127-n] + S[127-n] (n >= 64), with C the 64-point
// DCT-IV of the real parts and S the DST-IV of the imaginary parts; each
// transform is one 32-point FFT between two rotations.
#include "codecs/aac/sbr.h"

#include <cstring>

#include "codecs/aac/sbr_qmf_avx2.h"
#include "codecs/codec_simd.h"

namespace kvo::aac {

namespace {

// floor(2ab / 2^32), saturating only for (-1) x (-1).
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
inline int32_t w32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// (re + i im) * (c + i s), Q31 rotation, one rounding.
inline void rotate(int32_t re, int32_t im, const QmfRot& w, int32_t* ore, int32_t* oim) {
    int64_t r = static_cast<int64_t>(re) * w.c - static_cast<int64_t>(im) * w.s;
    int64_t i = static_cast<int64_t>(re) * w.s + static_cast<int64_t>(im) * w.c;
    *ore = w32(r >> 31);
    *oim = w32(i >> 31);
}

constexpr uint8_t kBitRev32[32] = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30,
                                   1, 17, 9, 25, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31};

// The two window tables with their words doubled, for the AVX2 sums.
struct PreparedWindows {
    QmfWindow2 ana, syn;
    bool ok;
    PreparedWindows()
        : ok(aacdec_qmf_window2_analysis(QZ_qmfWindowAnalysis, &ana) &&
             aacdec_qmf_window2_synthesis(QZ_qmfWindowSynthesis, &syn)) {}
};
const PreparedWindows kWindows;

// The FFT between its two turns: the AVX2 form keeps the values in registers.
void fft32_turned(const int32_t* in, int32_t* out, bool conj, const QmfRot* pre,
                  const QmfRot* post) {
    if (!aacdec_qmf_fft32_turned_avx2(in, out, conj, pre, post))
        aacdec_qmf_fft32_turned_portable(in, out, conj, pre, post);
}

}  // namespace

void aacdec_qmf_fft32(int32_t* buf) {
    if (!aacdec_qmf_fft32_avx2(buf)) aacdec_qmf_fft32_portable(buf);
}

void aacdec_qmf_fft32_portable(int32_t* buf) {
    int32_t a[64];
    for (int i = 0; i < 32; ++i) {
        a[2 * i] = buf[2 * kBitRev32[i]];
        a[2 * i + 1] = buf[2 * kBitRev32[i] + 1];
    }
    // Radix-2 stages; the first three halve their inputs, giving the 1/8.
    for (int stage = 0, half = 1; half < 32; ++stage, half <<= 1) {
        const int shift = stage < 3 ? 1 : 0;
        const int tstep = 16 / half;
        for (int base = 0; base < 32; base += 2 * half) {
            for (int j = 0; j < half; ++j) {
                int32_t* p = a + 2 * (base + j);
                int32_t* q = a + 2 * (base + j + half);
                int32_t pr = p[0] >> shift, pi = p[1] >> shift;
                int32_t qr, qi;
                if (j == 0) {
                    qr = q[0] >> shift;
                    qi = q[1] >> shift;
                } else {
                    rotate(q[0] >> shift, q[1] >> shift, QZ_qmfFftTwiddle[j * tstep], &qr, &qi);
                }
                p[0] = wadd(pr, qr);
                p[1] = wadd(pi, qi);
                q[0] = wsub(pr, qr);
                q[1] = wsub(pi, qi);
            }
        }
    }
    std::memcpy(buf, a, sizeof a);
}

void aacdec_qmf_conj_rotate_portable(const int32_t* z, const QmfRot* rot, int32_t* out, int n) {
    int32_t c[64];
    for (int m = 0; m < n && m < 32; ++m) {
        c[2 * m] = z[2 * m];
        c[2 * m + 1] = wsub(0, z[2 * m + 1]);
    }
    aacdec_qmf_rotate_portable(c, rot, out, n < 32 ? n : 32);
}

void aacdec_qmf_analysis(const int32_t* in, int32_t* x, int32_t* rows, int32_t* pos, int32_t kx,
                         int32_t slots) {
    int b = *pos;
    if (b < 0 || b > 9) b = 0;
    if (kx > 32) kx = 32;
    if (kx < 0) kx = 0;
    const int kx4 = (kx + 3) & ~3;
    int32_t u[64];
    int32_t f[64];
    for (int l = 0; l < slots; ++l) {
        std::memcpy(x + 32 * b, in + 32 * l, 32 * sizeof(int32_t));
        // The history newest first is x[(32 b + 31 - n) mod 320].
        const int top = 32 * b + 31;
        // The window tables hold no -2^31, so no product saturates; their
        // doubled words fit in 32 bits.
        // conj of (u[2m] + i u[2m+1]) e^(i pi m / 32), forward FFT.
        if (codec_simd::avx2_usable() && kWindows.ok) {
            aacdec_qmf_analysis_window_fft_avx2(x, top, kWindows.ana, f);
        } else {
            if (codec_simd::avx2_usable())
                aacdec_qmf_analysis_window_unsat_avx2(x, top, QZ_qmfWindowAnalysis, u);
            else
                aacdec_qmf_analysis_window_portable(x, top, QZ_qmfWindowAnalysis, u);
            fft32_turned(u, f, true, QZ_qmfAnaPre, nullptr);
        }
        int32_t* row = rows + 128 * l;
        // Z[k] = conj F[k]; E = (Z[k] + conj Z[31-k]) / 2; O = -i (Z[k] - conj Z[31-k]) / 2.
        // The AVX2 steps take whole runs of four subbands: the ones past kx
        // are cleared after.
        alignas(32) int32_t e[64], o[64];
        if (codec_simd::avx2_usable()) {
            aacdec_qmf_split_avx2(f, kx4, e, o);
            aacdec_qmf_analysis_row_avx2(e, o, kx4, row);
            aacdec_qmf_zero_words_avx2(row + 2 * kx, 128 - 2 * kx);
        } else {
            aacdec_qmf_split_portable(f, kx, e, o);
            aacdec_qmf_analysis_row_portable(e, o, kx, row);
            aacdec_qmf_zero_words_portable(row + 2 * kx, 128 - 2 * kx);
        }
        b = b == 9 ? 0 : b + 1;
    }
    *pos = b;
}

void aacdec_qmf_synthesis(const int32_t* row, int32_t* v, int32_t* pos, int32_t bands,
                          int32_t* out) {
    int b = *pos;
    if (b < 0 || b > 9) b = 0;
    *pos = b == 9 ? 0 : b + 1;
    if (bands > 64) bands = 64;
    if (bands < 0) bands = 0;
    // The DCT-IV of the real parts and of the imaginary parts reversed, each
    // one FFT between its foldings; v / 2 = (-C + S) / 128 with C, S held as
    // C/16, S/16 (inputs halved, FFT 1/8), S the DST-IV: (-1)^n
    // DCT-IV(reversed)[n].
    int32_t* blk = v + 128 * b;
    if (codec_simd::avx2_usable())
        aacdec_qmf_synthesis_block_avx2(row, bands, blk);
    else
        aacdec_qmf_synthesis_block_portable(row, bands, blk);
    const int32_t* first[5];
    const int32_t* second[5];
    for (int j = 0; j < 5; ++j) {
        int b0 = b - 2 * j;
        if (b0 < 0) b0 += 10;
        int b1 = b0 - 1;
        if (b1 < 0) b1 += 10;
        first[j] = v + 128 * b0;
        second[j] = v + 128 * b1 + 64;
    }
    if (codec_simd::avx2_usable() && kWindows.ok)
        aacdec_qmf_synthesis_window2_avx2(first, second, kWindows.syn, out);
    else if (codec_simd::avx2_usable())  // no -2^31 in the table: no product saturates
        aacdec_qmf_synthesis_window_unsat_avx2(first, second, QZ_qmfWindowSynthesis, out);
    else
        aacdec_qmf_synthesis_window_portable(first, second, QZ_qmfWindowSynthesis, out);
}

void aacdec_qmf_copy_rows(int32_t* dst, const int32_t* src, int32_t words) {
    if (words < 64) words = 64;
    words = (words + 63) / 64 * 64;
    std::memmove(dst, src, static_cast<size_t>(words) * sizeof(int32_t));
}

}  // namespace kvo::aac
