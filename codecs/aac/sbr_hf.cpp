// SBR high band of one channel: generation from the low band (patches with
// second-order inverse filtering), adjustment to the transmitted envelope
// (energy estimation, limiter, boost, smoothing, noise floor and sinusoids)
// and the synthesis at twice the core rate.
//
// Energies and gains are block-floating values (a 31-bit mantissa with an
// exponent); signals stay in the 32-bit scale of the QMF rows. Subband
// samples carry 32 times the standard's scale, so energies carry 1024 times
// the standard's.
#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/sbr.h"
#include "codecs/aac/sbr_hf_avx2.h"
#include "codecs/codec_simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The block-floating arithmetic below shifts by variable counts throughout;
// the two functions that spend most of their time in it are built twice, the
// second copy with the one-instruction shifts of BMI2, and the copy the
// processor can run is picked when the program loads (the same source, so the
// same words either way). Not in thread-sanitizer builds: the loader runs the
// copy-picking resolver before the sanitizer's runtime is up, and the
// instrumented resolver then crashes the program at its start.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KVO_SBR_BMI2_CLONE __attribute__((target_clones("default", "bmi2")))
#else
#define KVO_SBR_BMI2_CLONE
#endif

namespace kvo::aac {

namespace {

// ---- block-floating arithmetic: m * 2^e, |m| in [2^30, 2^31) or m = 0 ----
// No member initialisers: Fl{} is zero, and the adjustment's arrays are
// written before they are read without a clearing of their own.
struct Fl {
    int64_t m;
    int32_t e;
};

inline Fl fl(int64_t m, int32_t e) {
    if (m == 0) return {0, 0};
    const uint64_t a = m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
    const int sh = 33 - __builtin_clzll(a);  // position of the top bit + 1, less 31
    // Both ways computed and one picked (no branch on the data): shifted down
    // when above 31 bits, up (exactly, staying below 2^31) when below.
    const int64_t down = m >> (sh > 0 ? sh : 0);
    const int64_t up = static_cast<int64_t>(static_cast<uint64_t>(m) << (sh < 0 ? -sh : 0));
    return {sh > 0 ? down : up, e + sh};
}
// fl() of an m whose magnitude is at least 2^30, as the products, quotients
// and roots of normalised values are (|m| of a non-zero value lies in
// [2^30, 2^31]): the shift is never to the left (a smaller m would be left
// as it is).
inline Fl fl_down(int64_t m, int32_t e) {
    const uint64_t a = m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
    int sh = 33 - __builtin_clzll(a | 1);
    sh = sh > 0 ? sh : 0;
    return {m >> sh, e + sh};
}
// |a.m b.m| in [2^60, 2^62]: the product >> 30 lies in [2^30, 2^32].
inline Fl fl_mul(Fl a, Fl b) {
    if (!a.m || !b.m) return {};
    return fl_down((a.m * b.m) >> 30, a.e + b.e + 30);
}
// |a.m| 2^31 / |b.m| in [2^30, 2^32].
inline Fl fl_div(Fl a, Fl b) {
    if (!a.m || !b.m) return {};
    return fl_down((a.m * (int64_t{1} << 31)) / b.m, a.e - b.e - 31);
}
inline Fl fl_add(Fl a, Fl b) {
    if (!a.m) return b;
    if (!b.m) return a;
    if (a.e < b.e) std::swap(a, b);
    int d = a.e - b.e;
    int64_t bm = d > 62 ? 0 : (b.m >> d);
    return fl(a.m + bm, a.e);
}
inline Fl fl_neg(Fl a) { return {-a.m, a.e}; }
inline Fl fl_sub(Fl a, Fl b) { return fl_add(a, fl_neg(b)); }
inline bool fl_gt(Fl a, Fl b) { return fl_sub(a, b).m > 0; }
inline bool fl_pos(Fl a) { return a.m > 0; }
inline bool same(Fl a, Fl b) { return a.m == b.m && a.e == b.e; }

uint64_t isqrt64(uint64_t v) { return sbr_isqrt64(v); }

// Square root of a non-negative value.
Fl fl_sqrt(Fl a) {
    if (a.m <= 0) return {};
    uint64_t m = static_cast<uint64_t>(a.m);
    int32_t e = a.e;
    if (e & 1) {
        m <<= 1;
        e -= 1;
    }
    // m in [2^30, 2^32): the root of m 2^30 lies in [2^30, 2^31].
    return fl_down(static_cast<int64_t>(isqrt64(m << 30)), (e - 30) / 2);
}

// a * 2^q as a saturated int32.
int32_t fl_int(Fl a, int q) {
    if (!a.m) return 0;
    int sh = a.e + q;
    if (sh >= 32) return a.m > 0 ? INT32_MAX : INT32_MIN;
    int64_t v = sh >= 0 ? a.m << sh : (sh <= -63 ? 0 : a.m >> -sh);
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

inline int32_t sat32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

struct Cx {
    Fl re, im;
};
inline Cx cx_mul(Cx a, Cx b) {
    return {fl_sub(fl_mul(a.re, b.re), fl_mul(a.im, b.im)),
            fl_add(fl_mul(a.re, b.im), fl_mul(a.im, b.re))};
}
inline Cx cx_conj(Cx a) { return {a.re, fl_neg(a.im)}; }
inline Fl cx_norm(Cx a) { return fl_add(fl_mul(a.re, a.re), fl_mul(a.im, a.im)); }

const Fl kSixteen = fl(16, 0);

// ---- HF generation ----

struct Alphas {
    int32_t a0r, a0i, a1r, a1i;  // alpha in Q28
    bool zero;
};

// The coefficients from the covariances of one subband (sh < 0: all zero).
KVO_SBR_BMI2_CLONE Alphas prediction(const SbrCovariance& cov, int sh) {
    Alphas a{0, 0, 0, 0, true};
    if (sh < 0) return a;
    const int64_t r01r = cov.r01r, r01i = cov.r01i, r11 = cov.r11, r12r = cov.r12r, r12i = cov.r12i,
                  r22 = cov.r22, r02r = cov.r02r, r02i = cov.r02i;
    Cx p01{fl(r01r, 0), fl(r01i, 0)}, p12{fl(r12r, 0), fl(r12i, 0)}, p02{fl(r02r, 0), fl(r02i, 0)};
    Fl p11 = fl(r11, 0), p22 = fl(r22, 0);
    // d = phi11 phi22 - |phi12|^2 (1 - 1e-6)
    Fl d = fl_sub(fl_mul(p11, p22), fl_mul(cx_norm(p12), fl(0x7ffff79c, -31)));
    Cx a1{};
    if (fl_pos(d)) {
        Cx num = cx_mul(p01, p12);
        num.re = fl_sub(num.re, fl_mul(p02.re, p11));
        num.im = fl_sub(num.im, fl_mul(p02.im, p11));
        a1 = {fl_div(num.re, d), fl_div(num.im, d)};
    }
    Cx a0{};
    if (p11.m) {
        Cx t = cx_mul(a1, cx_conj(p12));
        a0 = {fl_neg(fl_div(fl_add(p01.re, t.re), p11)), fl_neg(fl_div(fl_add(p01.im, t.im), p11))};
    }
    if (!fl_gt(kSixteen, cx_norm(a0)) || !fl_gt(kSixteen, cx_norm(a1))) return a;
    a = {fl_int(a0.re, 28), fl_int(a0.im, 28), fl_int(a1.re, 28), fl_int(a1.im, 28), false};
    return a;
}

// The coefficients of each source subband, made when first asked for. The
// covariances of the subbands below kx, which no patch writes, are taken
// four at a time; a subband at or above kx (a patch may have written it
// already) is read on its own when asked for.
class Predictions {
public:
    Predictions(const int32_t (*X)[128], int kx) : X_(X), kx_(kx) {}

    const Alphas& at(int p) {
        if (!have_[p]) {
            if (p < kx_) {
                const int g = p & ~3;
                if (!have_cov_[g >> 2]) {
                    if (codec_simd::avx2_usable())
                        aacdec_sbr_covariance4_avx2(X_, g, sh_ + g, cov_ + g);
                    else
                        aacdec_sbr_covariance4_portable(X_, g, sh_ + g, cov_ + g);
                    have_cov_[g >> 2] = true;
                }
                alphas_[p] = prediction(cov_[p], sh_[p]);
            } else {
                int32_t xr[kQmfRows], xi[kQmfRows];
                const int sh = codec_simd::avx2_usable()
                                   ? aacdec_sbr_prediction_column_avx2(X_, p, xr, xi)
                                   : aacdec_sbr_prediction_column_portable(X_, p, xr, xi);
                SbrCovariance cov{};
                if (sh >= 0) aacdec_sbr_covariance(xr, xi, &cov);
                alphas_[p] = prediction(cov, sh);
            }
            have_[p] = true;
        }
        return alphas_[p];
    }

private:
    const int32_t (*X_)[128];
    int kx_;
    Alphas alphas_[32];
    bool have_[32] = {};
    SbrCovariance cov_[32];
    int sh_[32];
    bool have_cov_[8] = {};
};

}  // namespace

void aacdec_sbr_hf_generate(SbrState* sbr, const SbrGrid& g, const SbrFreqTables& t,
                            SbrChannel& ch) {
    for (int i = 0; i < t.n_noise; ++i) {
        int64_t w = newBWTab[ch.invf_prev[i] & 3][ch.invf[i] & 3];
        int64_t p = ch.chirp[i];
        int64_t f = w < p ? (3 * w + p) >> 2 : (29 * w + 3 * p) >> 5;
        if (f < 0x2000000) f = 0;
        if (f > 0x7f800000) f = 0x7f800000;
        ch.chirp[i] = static_cast<int32_t>(f);
        ch.invf_prev[i] = ch.invf[i];
    }
    auto& X = sbr->X;
    const int r0 = g.borders[0] + 2;
    const int r1 = g.borders[g.n_env] + 2;
    Predictions predictions(X, t.kx);
    int k = t.kx;
    for (int pt = 0; pt < t.n_patches; ++pt) {
        // Coefficients bw alpha0 and bw^2 alpha1 (Q28) of each subband of the
        // patch; zero where the subband is copied (no chirp, or no usable
        // prediction), which the filter turns into a copy.
        const int k0 = k, p0 = t.patch_start[pt];
        const int n = t.patch_subbands[pt];
        int32_t coef[4 * 64];
        bool valid = n <= 64;
        for (int x = 0; x < n && valid; ++x, ++k) {
            const int p = p0 + x;
            int32_t* c = coef + 4 * x;
            c[0] = c[1] = c[2] = c[3] = 0;
            if (k >= 64 || p < 0 || p >= 32) {
                valid = false;
                continue;
            }
            int nb = 0;
            while (nb + 1 < t.n_noise && k >= t.noise[nb + 1]) ++nb;
            const int64_t bw = ch.chirp[nb];
            if (bw == 0) continue;
            const Alphas& a = predictions.at(p);
            if (a.zero) continue;
            const int64_t bw2 = (bw * bw) >> 31;
            c[0] = static_cast<int32_t>((a.a0r * bw) >> 31);
            c[1] = static_cast<int32_t>((a.a0i * bw) >> 31);
            c[2] = static_cast<int32_t>((a.a1r * bw2) >> 31);
            c[3] = static_cast<int32_t>((a.a1i * bw2) >> 31);
        }
        if (valid && (p0 + n <= k0 || k0 + n <= p0)) {
            if (codec_simd::avx2_usable())
                aacdec_sbr_hf_patch_avx2(X, k0, p0, n, coef, r0, r1);
            else
                aacdec_sbr_hf_patch_portable(X, k0, p0, n, coef, r0, r1);
            continue;
        }
        // Subbands outside the rows' range are skipped, the rest done in
        // order, one at a time.
        for (int x = 0; x < n; ++x) {
            const int kk = k0 + x, p = p0 + x;
            if (kk >= 64 || p < 0 || p >= 32) continue;
            int nb = 0;
            while (nb + 1 < t.n_noise && kk >= t.noise[nb + 1]) ++nb;
            const int64_t bw = ch.chirp[nb];
            int32_t c[4] = {};
            if (bw != 0) {
                const Alphas& a = predictions.at(p);
                if (!a.zero) {
                    const int64_t bw2 = (bw * bw) >> 31;
                    c[0] = static_cast<int32_t>((a.a0r * bw) >> 31);
                    c[1] = static_cast<int32_t>((a.a0i * bw) >> 31);
                    c[2] = static_cast<int32_t>((a.a1r * bw2) >> 31);
                    c[3] = static_cast<int32_t>((a.a1i * bw2) >> 31);
                }
            }
            aacdec_sbr_hf_patch_portable(X, kk, p, 1, c, r0, r1);
        }
        k = k0 + n;
    }
}

// ---- HF adjustment ----

namespace {

int transient_envelope(const SbrGrid& g) {
    switch (g.frame_class) {
        case kFixVar:
        case kVarVar: return g.pointer > 0 ? g.n_env + 1 - g.pointer : -1;
        case kVarFix: return g.pointer > 1 ? g.pointer - 1 : -1;
        default: return -1;
    }
}

struct Adjust {
    Fl e_orig[kSbrMaxBands];
    Fl e_curr[kSbrMaxBands];
    Fl q_m[kSbrMaxBands];
    Fl s_m[kSbrMaxBands];
    Fl gain[kSbrMaxBands];
    uint8_t sine[kSbrMaxBands];  // sinusoid at this subband
    uint8_t band_sine[kSbrMaxBands];
    int32_t g_amp[kSbrMaxBands];  // Q20: gains up to 66 dB (a weak source subband may need that)
    int32_t q_amp[kSbrMaxBands];
    int32_t s_amp[kSbrMaxBands];
};

}  // namespace

void aacdec_sbr_apply_gains_portable(int32_t* row, int kx, int M, const int32_t* gains,
                                     const int32_t* noises, const int32_t* sines, bool noise_on,
                                     int32_t* noise_index, int phase_index) {
    for (int m = 0; m < M; ++m) {
        const int32_t gq = gains[m], qq = noises[m];
        const int k = kx + m;
        int64_t re = (static_cast<int64_t>(row[2 * k]) * gq) >> 20;
        int64_t im = (static_cast<int64_t>(row[2 * k + 1]) * gq) >> 20;
        *noise_index = (*noise_index + 1) & 511;
        if (sines[m]) {
            const int32_t s = sines[m];
            const int32_t si = (k & 1) ? -s : s;
            switch (phase_index) {
                case 0: re += s; break;
                case 1: im += si; break;
                case 2: re -= s; break;
                default: im -= si; break;
            }
        } else if (noise_on) {
            const int32_t v = QZ_noiseTab[*noise_index];
            re += (static_cast<int64_t>(qq) * (v >> 16)) >> 15;
            im += (static_cast<int64_t>(qq) * static_cast<int16_t>(v & 0xFFFF)) >> 15;
        }
        row[2 * k] = sat32(re);
        row[2 * k + 1] = sat32(im);
    }
}

void aacdec_sbr_apply_gains_fast(int32_t (*X)[128], int row, int rows, int kx, int M,
                                 const int32_t* gains, const int32_t* noises, const int32_t* sines,
                                 bool noise_on, int32_t* noise_index, int32_t* phase_index) {
    auto apply =
        codec_simd::avx2_usable() ? aacdec_sbr_apply_gains_avx2 : aacdec_sbr_apply_gains_portable;
    for (int r = row; r < row + rows; ++r) {
        apply(X[r], kx, M, gains, noises, sines, noise_on, noise_index, *phase_index);
        *phase_index = (*phase_index + 1) & 3;
    }
}

namespace {

// The envelope from slot b to e. Its first slots (five with smoothing, one
// without) go through the gain and noise rings: with smoothing a slot uses
// the weighted last five entries, else the current values. From then on the
// ring holds this envelope's values only, so every further slot takes the
// same gains and noise levels: they are formed once and the slots run through
// aacdec_sbr_apply_gains_fast.
void aacdec_sbr_apply_gains(SbrState* sbr, const SbrFreqTables& t, SbrChannel& ch, const Adjust& a,
                            int b, int e, bool smooth, bool noise_on) {
    auto& X = sbr->X;
    const int M = t.M, kx = t.kx;
    if (ch.reset == 1) {
        for (int j = 0; j < 5; ++j) {
            std::memcpy(ch.gain_ring[j], a.g_amp, sizeof a.g_amp);
            std::memcpy(ch.noise_ring[j], a.q_amp, sizeof a.q_amp);
        }
        ch.noise_index = 0;
        ch.reset = 2;  // the ring is primed; cleared after the frame
    }
    int32_t gains[kSbrMaxBands], noises[kSbrMaxBands];
    auto smoothed = [&] {
        for (int m = 0; m < M; ++m) {
            int64_t gs = 0, qs = 0;
            for (int j = 0; j < 5; ++j) {
                int idx = ch.ring_pos - j;
                if (idx < 0) idx += 5;
                gs += static_cast<int64_t>(ch.gain_ring[idx][m]) * QZ_sbrSmoothTab[j];
                qs += static_cast<int64_t>(ch.noise_ring[idx][m]) * QZ_sbrSmoothTab[j];
            }
            gains[m] = static_cast<int32_t>(gs >> 15);
            noises[m] = static_cast<int32_t>(qs >> 15);
        }
    };
    int slot = b;
    for (; slot < e && slot - b < 5; ++slot) {
        ch.ring_pos = ch.ring_pos >= 4 ? 0 : ch.ring_pos + 1;
        std::memcpy(ch.gain_ring[ch.ring_pos], a.g_amp, sizeof a.g_amp);
        std::memcpy(ch.noise_ring[ch.ring_pos], a.q_amp, sizeof a.q_amp);
        const int32_t* gq = a.g_amp;
        const int32_t* qq = a.q_amp;
        if (smooth) {
            smoothed();
            gq = gains;
            qq = noises;
        }
        aacdec_sbr_apply_gains_fast(X, slot + 2, 1, kx, M, gq, qq, a.s_amp, noise_on,
                                    &ch.noise_index, &ch.phase_index);
    }
    if (slot < e) {
        // Five equal entries: each further slot only moves the ring's position.
        ch.ring_pos = (ch.ring_pos + (e - slot)) % 5;
        const int32_t* gq = a.g_amp;
        const int32_t* qq = a.q_amp;
        if (smooth) {
            smoothed();
            gq = gains;
            qq = noises;
        }
        aacdec_sbr_apply_gains_fast(X, slot + 2, e - slot, kx, M, gq, qq, a.s_amp, noise_on,
                                    &ch.noise_index, &ch.phase_index);
    }
}

// Current energy of each subband over the envelope's rows b + 2 .. e + 1:
// per subband with frequency interpolation, else per band of `f` (averaged
// over the band's width).
void aacdec_sbr_estimate_envelope(const int32_t (*X)[128], bool interpolate, int b, int e,
                                  const uint8_t* f, int nbands, int kx, int M, Fl* e_curr) {
    const int rows = e - b;
    const Fl inv_rows = fl(QZ_sbrInvIntTab[rows > 0 && rows <= 64 ? rows : 1], -31);
    auto energies =
        codec_simd::avx2_usable() ? aacdec_sbr_energies_avx2 : aacdec_sbr_energies_portable;
    uint64_t sums[64];
    if (interpolate) {
        energies(X, b + 2, e + 2, kx, M, 0, sums);
        for (int m = 0; m < M; ++m)
            e_curr[m] = fl_mul(fl(static_cast<int64_t>(sums[m] >> 1), 7), inv_rows);
    } else {
        for (int i = 0; i < nbands; ++i) {
            const int w = f[i + 1] - f[i];
            uint64_t sum = 0;
            for (int k = f[i]; k < f[i + 1]; k += 64) {
                const int c = std::min(64, f[i + 1] - k);
                energies(X, b + 2, e + 2, k, c, 4, sums);
                for (int j = 0; j < c; ++j) sum += sums[j];
            }
            Fl avg = fl_mul(fl_mul(fl(static_cast<int64_t>(sum >> 1), 11), inv_rows),
                            fl(QZ_sbrInvIntTab[w > 0 && w <= 64 ? w : 1], -31));
            for (int k = f[i]; k < f[i + 1]; ++k) e_curr[k - kx] = avg;
        }
    }
}

// Boost of limiter band m0 .. m1 (transmitted sum over the denominator,
// at most 2.511886) applied to its gains, noise and sinusoid levels, which
// become the amplitudes the gain application uses.
void aacdec_sbr_apply_boost(Adjust& a, int m0, int m1, Fl transmitted, Fl den) {
    Fl boost = fl_div(transmitted, den);
    const Fl boost_max = fl(0x2830afd3, -28);
    if (fl_gt(boost, boost_max)) boost = boost_max;
    for (int m = m0; m < m1; ++m) {
        // Neighbours held at the limit (or in one band without frequency
        // interpolation) share their gain; neighbours in one band and noise
        // band share their noise level (unless the limiter scaled one): the
        // amplitude is then taken over.
        if (m > m0 && same(a.gain[m], a.gain[m - 1]))
            a.g_amp[m] = a.g_amp[m - 1];
        else
            a.g_amp[m] = fl_int(fl_sqrt(fl_mul(a.gain[m], boost)), 20);
        if (m > m0 && same(a.q_m[m], a.q_m[m - 1]))
            a.q_amp[m] = a.q_amp[m - 1];
        else
            a.q_amp[m] = fl_int(fl_sqrt(fl_mul(a.q_m[m], boost)), 0);
        a.s_amp[m] = fl_int(fl_sqrt(fl_mul(a.s_m[m], boost)), 0);
    }
}

}  // namespace

KVO_SBR_BMI2_CLONE void aacdec_sbr_hf_adjust(SbrState* sbr, const SbrHeader& h, const SbrGrid& g,
                                             const SbrFreqTables& t, SbrChannel& ch,
                                             const SbrDequant& dq) {
    auto& X = sbr->X;
    const int M = t.M, kx = t.kx;
    const int la = transient_envelope(g);
    const int32_t lim_gain = QZ_sbrLimGainTab[h.limiter_gains & 3];
    Adjust a;
    uint8_t sine_last[64] = {};
    // The noise band of each subband.
    uint8_t nb_of[64];
    for (int m = 0; m < M; ++m) {
        int nb = 0;
        while (nb + 1 < t.n_noise && kx + m >= t.noise[nb + 1]) ++nb;
        nb_of[m] = static_cast<uint8_t>(nb);
    }
    for (int l = 0; l < g.n_env; ++l) {
        const int b = g.borders[l], e = g.borders[l + 1];
        const bool res = g.freq_res[l] != 0;
        const uint8_t* f = res ? t.high : t.low;
        const int nbands = res ? t.n_high : t.n_low;
        const bool transient = l == la || (l == 0 && ch.prev_transient == 0);
        const int nf = (g.n_noise == 2 && b >= g.noise_borders[1]) ? 1 : 0;

        // Transmitted energies and noise floors per subband; sinusoids.
        std::memset(a.sine, 0, sizeof a.sine);
        std::memset(a.band_sine, 0, sizeof a.band_sine);
        for (int i = 0; i < nbands; ++i) {
            Fl eo = fl(dq.env[l][i], dq.env_exp[l] - 29 + 10);
            for (int k = f[i]; k < f[i + 1]; ++k) a.e_orig[k - kx] = eo;
        }
        if (ch.add_harmonic_flag) {
            for (int i = 0; i < t.n_high; ++i) {
                if (!ch.add_harmonic[i]) continue;
                const int mid = ((t.high[i] + t.high[i + 1]) >> 1) - kx;
                if (l >= la || ch.sine_prev[mid + kx]) a.sine[mid] = 1;
            }
        }
        for (int i = 0; i < nbands; ++i) {
            bool any = false;
            for (int k = f[i]; k < f[i + 1]; ++k) any |= a.sine[k - kx] != 0;
            if (any)
                for (int k = f[i]; k < f[i + 1]; ++k) a.band_sine[k - kx] = 1;
        }
        if (l == g.n_env - 1)
            for (int m = 0; m < M; ++m) sine_last[kx + m] = a.sine[m];

        // Estimated energies.
        aacdec_sbr_estimate_envelope(X, h.interpol_freq != 0, b, e, f, nbands, kx, M, a.e_curr);

        // Gains per limiter band.
        const Fl one = fl(1, 0);
        // The noise floor and 1 + it per noise band.
        Fl qo_band[kSbrMaxNoiseBands], q1_band[kSbrMaxNoiseBands];
        for (int nb = 0; nb < t.n_noise; ++nb) {
            qo_band[nb] = fl(dq.noise[nf][nb], -24);
            q1_band[nb] = fl_add(one, qo_band[nb]);
        }
        // eo qo, its noise level and its sinusoid level are the same for the
        // subbands of one envelope band within one noise band: kept from the
        // last subband while its eo and noise band last.
        Fl last_eo{};
        int last_nb = -1;
        Fl eoqo{}, qm{}, sm{};
        bool have_sm = false;
        for (int lb = 0; lb < t.n_lim; ++lb) {
            const int m0 = t.lim[lb], m1 = t.lim[lb + 1];
            Fl so{}, sc{};
            for (int m = m0; m < m1; ++m) {
                so = fl_add(so, a.e_orig[m]);
                sc = fl_add(sc, a.e_curr[m]);
            }
            Fl gmax{};
            bool unlimited = lim_gain == INT32_MIN;
            if (!unlimited) gmax = fl_mul(fl(lim_gain, -30), fl_div(so, fl_add(sc, one)));
            Fl den = one;
            for (int m = m0; m < m1; ++m) {
                const int nb = nb_of[m];
                const Fl qo = qo_band[nb];
                const Fl q1 = q1_band[nb];
                const Fl eo = a.e_orig[m];
                const Fl ec1 = fl_add(a.e_curr[m], one);
                if (nb != last_nb || !same(eo, last_eo)) {
                    last_nb = nb;
                    last_eo = eo;
                    eoqo = fl_mul(eo, qo);
                    qm = fl_div(eoqo, q1);
                    have_sm = false;
                }
                a.q_m[m] = qm;
                if (a.sine[m]) {
                    if (!have_sm) {
                        sm = fl_div(eo, q1);
                        have_sm = true;
                    }
                    a.s_m[m] = sm;
                } else {
                    a.s_m[m] = Fl{};
                }
                Fl gn;
                if (a.band_sine[m])
                    gn = fl_div(eoqo, fl_mul(ec1, q1));
                else if (transient)
                    gn = fl_div(eo, ec1);
                else
                    gn = fl_div(eo, fl_mul(ec1, q1));
                if (!unlimited && fl_gt(gn, gmax)) {
                    if (gn.m) a.q_m[m] = fl_mul(a.q_m[m], fl_div(gmax, gn));
                    gn = gmax;
                }
                a.gain[m] = gn;
                den = fl_add(den, fl_mul(a.e_curr[m], gn));
                den = fl_add(den, a.s_m[m]);
                if (!a.sine[m] && !transient) den = fl_add(den, a.q_m[m]);
            }
            aacdec_sbr_apply_boost(a, m0, m1, so, den);
        }
        const bool smooth = h.smoothing_mode == 0 && !transient;
        aacdec_sbr_apply_gains(sbr, t, ch, a, b, e, smooth, !transient);
    }
    std::memcpy(ch.sine_prev, sine_last, sizeof sine_last);
    ch.add_harmonic_flag_prev = ch.add_harmonic_flag;
    ch.prev_transient = static_cast<int8_t>(la == g.n_env ? 0 : -1);
}

bool aacdec_sbr_hf_available() { return true; }

int32_t aacdec_sbr_channel(State* s, int c, int a, int index, DrcHandover* drc,
                           DrcHandover* right_drc) {
    SbrState* sbr = s->sbr_state;
    SbrChannel& ch = sbr->ch[c];
    const SbrFreqTables& t = sbr->tables[a];
    const SbrHeader& h = sbr->header[a];
    const SbrGrid& g = sbr->grid[c];
    int32_t* buf = s->spectrum[c];
    const int n = s->frame_length == 960 ? 30 : 32;
    if (t.kx + t.M > 64 || t.kx > 32) return kSbrErrSynthesis;

    std::memcpy(sbr->X[0], ch.hist, sizeof ch.hist);
    aacdec_qmf_analysis(buf, ch.ana, sbr->X[8], &ch.ana_pos, t.kx, n);

    // kx grew: the subbands between the old and the new kx of the history rows
    // hold the previous frame's high band; the generation sees zeros there and
    // the rows before the first envelope keep their old values.
    const int tE0 = g.borders[0];
    const bool grew = t.kx_prev > 0 && t.kx > t.kx_prev;
    int32_t saved[8][64];
    if (grew) {
        for (int r = 0; r <= tE0 + 1 && r < 8; ++r)
            for (int k = t.kx_prev; k < t.kx; ++k) {
                saved[r][2 * (k - t.kx_prev)] = sbr->X[r][2 * k];
                saved[r][2 * (k - t.kx_prev) + 1] = sbr->X[r][2 * k + 1];
                sbr->X[r][2 * k] = 0;
                sbr->X[r][2 * k + 1] = 0;
            }
    }
    aacdec_sbr_hf_generate(sbr, g, t, ch);
    if (grew) {
        for (int r = 2; r <= tE0 + 1 && r < 8; ++r)
            for (int k = t.kx_prev; k < t.kx; ++k) {
                sbr->X[r][2 * k] = saved[r][2 * (k - t.kx_prev)];
                sbr->X[r][2 * k + 1] = saved[r][2 * (k - t.kx_prev) + 1];
            }
    }
    aacdec_sbr_hf_adjust(sbr, h, g, t, ch, sbr->dq[index]);

    const int bands = t.kx + t.M;
    // History for the next frame, taken before parametric stereo rewrites rows
    // n and n + 1 in place: the next frame's generation reads their low band.
    aacdec_qmf_copy_rows(&ch.hist[0][0], sbr->X[n], 8 * 128);
    if (s->ps_present && index == 0 && c + 1 < kSbrChannels && s->ps) {
        // Parametric stereo: the left channel stays in the row, the right one is
        // synthesised through the following channel's delay line into its buffer.
        PsState* ps = s->ps;
        SbrChannel& rch = sbr->ch[c + 1];
        int32_t* rbuf = s->spectrum[c + 1];
        int32_t* right = sbr->scratch;
        for (int l = 0; l < n; ++l) {
            if (ps->next_env < ps->env_count && l == ps->env_borders[ps->next_env]) {
                aacdec_ps_setup_mixing(ps, ps->next_env, bands);
                ++ps->next_env;
            }
            aacdec_ps_process_slot(ps, sbr->X[l + 2], sbr->X[l + 8], right);
            aacdec_drc_apply_qmf_slot(right_drc, right, l, n);
            aacdec_qmf_synthesis(right, rch.syn, &rch.syn_pos, bands, rbuf + 64 * l);
            aacdec_drc_apply_qmf_slot(drc, sbr->X[l + 2], l, n);
            aacdec_qmf_synthesis(sbr->X[l + 2], ch.syn, &ch.syn_pos, bands, buf + 64 * l);
        }
        s->sbr_done[c + 1] = 1;
    } else {
        for (int l = 0; l < n; ++l) {
            aacdec_drc_apply_qmf_slot(drc, sbr->X[l + 2], l, n);
            aacdec_qmf_synthesis(sbr->X[l + 2], ch.syn, &ch.syn_pos, bands, buf + 64 * l);
        }
    }
    ch.reset = 0;
    s->sbr_done[c] = 1;
    return 0;
}

uint64_t sbr_isqrt64(uint64_t v) {
    // The hardware square root of the nearest double, then corrected to the
    // exact floor (the estimate is off by at most a few units).
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    if (r > 0xFFFFFFFFu) r = 0xFFFFFFFFu;
    while (r * r > v) --r;
    while (r < 0xFFFFFFFFu && (r + 1) * (r + 1) <= v) ++r;
    return r;
}

}  // namespace kvo::aac
