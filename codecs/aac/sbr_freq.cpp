// SBR frequency band tables: master, high and low resolution, noise and
// limiter tables and the patches, derived in fixed point from the header.
// The derivation works on a scratch copy; the caller commits it only when it
// is complete.
#include "codecs/aac/sbr.h"

#include <algorithm>

namespace kvo::aac {

namespace {

// Derives the band tables in dependency order, so the steps cannot be swapped: the master table
// comes from the header and rate index, the high table is its tail from xover_band, the low table
// thins out the high one, and the noise table samples the low one. The patches then walk the
// master table, and the limiter table merges low borders with patch borders. Borders are absolute
// QMF subband numbers, except the limiter's, which count from kx. A failing step returns -1 and
// leaves the output untouched.
constexpr int32_t kWarp[2] = {0x40000000, 0x313b13b1};  // 1 and 1/1.3, Q30
constexpr int32_t kSeries[4] = {0x20000000, 0x15555555, 0x10000000, 0x0ccccccd};  // 1/2 .. 1/5, Q30
constexpr int32_t kLn2 = 0x58b90bfc;                                              // Q31
// Limiter bands per octave times 100. Entry 0 is not reached, since limiter_table returns early
// for limiter_bands 0.
constexpr int32_t kLimPerOctave[4] = {0, 120, 200, 300};

// Base-2 logarithm of a subband number in Q28; numbers outside the table give 0.
inline int32_t L(int k) { return (k >= 0 && k <= 64) ? QZ_log2Tab[k] : 0; }
inline int32_t hi(int64_t a, int64_t b) { return static_cast<int32_t>((a * b) >> 32); }

void sort_bytes(int32_t* v, int n) {
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (v[j] < v[i]) std::swap(v[i], v[j]);
}

// Widths of count bands from a to b on a logarithmic scale, sorted ascending.
bool log_widths(int a, int b, int count, int32_t* widths) {
    if (count <= 0 || count > 48) return false;
    // x = ln(b / a) / count in Q28.
    int64_t lnq = (static_cast<int64_t>(hi(L(b), kLn2)) - hi(L(a), kLn2)) * 2;
    int64_t x = lnq / count;
    // r = e^x in Q24 by its series.
    int64_t term = x >> 4;  // Q24
    int64_t r = (int64_t{1} << 24) + term;
    // Adds x^2/2! up to x^5/5!: each pass multiplies the last term by x and by the next
    // reciprocal, 1/2 to 1/5.
    for (int i = 0; i < 4; ++i) {
        term = (term * x) >> 28;
        term = (term * kSeries[i]) >> 30;
        r += term;
    }
    int64_t g = static_cast<int64_t>(a) << 24;
    int32_t prev = a;
    for (int i = 0; i < count; ++i) {
        // Q24 times Q24 is Q48; the two shifts bring it back to Q24, dropping the low eight bits.
        g = ((g * r) >> 32) << 8;
        // Borders are rounded, not widths, so the widths add up to the last border minus a. From
        // 16 to 32 in 8 bands the borders are 17, 19, 21, 23, 25, 27, 29, 32.
        int32_t k = static_cast<int32_t>((g + 0x800000) >> 24);
        widths[i] = k - prev;
        prev = k;
    }
    sort_bytes(widths, count);
    return true;
}

int32_t master_table(const SbrHeader& h, int k0, int k2, uint8_t* master, int32_t* n_master) {
    int32_t widths[100];
    int n = 0;
    if (h.freq_scale == 0) {
        int dk, count;
        if (h.alter_scale == 0) {
            dk = 1;
            count = (k2 - k0) & ~1;
        } else {
            dk = 2;
            count = 2 * ((k2 - k0 + 2) >> 2);
        }
        if (count <= 0 || count > 48) return -1;
        for (int i = 0; i < count; ++i) widths[i] = dk;
        // The even band count may miss the span by -2 to 1 subbands. A surplus widens bands from
        // the top and a deficit narrows them from the bottom, so widths stay ascending: span 15
        // with dk 2 gives 8 bands, the first of width 1.
        int diff = (k2 - k0) - count * dk;
        int k = diff > 0 ? count - 1 : 0;
        while (diff != 0) {
            if (diff > 0) {
                ++widths[k--];
                --diff;
            } else {
                --widths[k++];
                ++diff;
            }
            if (k < 0 || k >= count) break;
        }
        n = count;
    } else {
        const int B = 7 - h.freq_scale;  // half bands per octave: 6, 5, 4
        // Above a ratio of 2.2449 the range is split at twice k0, and only the upper part can be
        // warped. With k0 = 10, k2 = 23 splits and 22 does not.
        const bool two = static_cast<int64_t>(k2) * 10000 > static_cast<int64_t>(k0) * 22449;
        const int k1 = two ? 2 * k0 : k2;
        int count0 = 2 * static_cast<int>(
                             (static_cast<int64_t>(B) * ((L(k1) - L(k0)) >> 3) + (1 << 24)) >> 25);
        if (!log_widths(k0, k1, count0, widths)) return -1;
        n = count0;
        if (two) {
            int64_t t = static_cast<int64_t>(B) * ((L(k2) - L(k1)) >> 3);
            t = (t * kWarp[h.alter_scale ? 1 : 0]) >> 32;
            int count1 = 2 * static_cast<int>((t * 4 + (1 << 24)) >> 25);
            int32_t* w1 = widths + count0;
            if (count0 + count1 > 100 || !log_widths(k1, k2, count1, w1)) return -1;
            int32_t max0 = widths[count0 - 1];
            // Bands above the split should not be narrower than the widest below it. The narrowest
            // grows at the expense of the widest, by at most half their difference so they do not
            // cross: widths 2 to 7 against 6 become 4 and 5.
            if (w1[0] < max0) {
                int32_t change = std::min((w1[count1 - 1] - w1[0]) >> 1, max0 - w1[0]);
                w1[0] += change;
                w1[count1 - 1] -= change;
                sort_bytes(w1, count1);
            }
            n += count1;
        }
    }
    if (n > 48 || n <= 0) return -1;
    int acc = k0;
    master[0] = static_cast<uint8_t>(k0);
    for (int i = 0; i < n; ++i) {
        // Rounding can put two borders on one subband: 12 bands from 10 to 20 start with 11, 11.
        // Such a table is refused, so borders strictly increase.
        if (widths[i] <= 0) return -1;
        acc += widths[i];
        if (acc > 64) return -1;
        master[i + 1] = static_cast<uint8_t>(acc);
    }
    *n_master = n;
    return 0;
}

int32_t patches(SbrFreqTables& t, int32_t rate_index, int k0) {
    const int goal = QZ_goalSBTab[rate_index];
    const int kx = t.kx, M = t.M;
    int k;
    if (goal < kx + M) {
        k = 0;
        // Stops at the first border at or above goal; the last master border is kx + M, so the
        // loop ends.
        for (int i = 0; t.master[i] < goal; ++i) k = i + 1;
    } else {
        k = t.n_master;
    }
    int msb = k0, usb = kx, np = 0, sb = 0;
    int rounds = 0;
    do {
        int j = k + 1;
        int odd;
        do {
            --j;
            if (j < 0) return -1;
            sb = t.master[j];
            // The copy distance is sb - k0 + odd, which this parity makes even. With k0 = kx = 10
            // and sb = 17, odd is 1, the patch has 7 subbands from 2, and the distance is 8. The
            // loop bound also keeps the source start at 1 or higher.
            odd = (sb - 2 + k0) & 1;
        } while (sb > k0 - 1 + msb - odd);
        int n = std::max(sb - usb, 0);
        if (np >= kSbrMaxPatches && n > 0) return -1;
        if (n > 0) {
            t.patch_subbands[np] = static_cast<uint8_t>(n);
            t.patch_start[np] = static_cast<uint8_t>(k0 - odd - n);
            usb = sb;
            msb = sb;
            ++np;
        } else {
            // No progress this round: raising the bound's base to kx lets the next search reach
            // further.
            msb = kx;
        }
        if (t.master[k] - sb < 3) k = t.n_master;
        // Ends a search whose choices repeat without reaching kx + M.
        if (++rounds > 1000) return -1;
    } while (sb != kx + M);
    if (np > 1 && t.patch_subbands[np - 1] < 3) --np;
    if (np == 0) return -1;
    t.n_patches = static_cast<uint8_t>(np);
    return 0;
}

int32_t limiter_table(SbrFreqTables& t, const SbrHeader& h) {
    const int kx = t.kx;
    if (h.limiter_bands == 0) {
        t.lim[0] = 0;
        t.lim[1] = static_cast<uint8_t>(t.M);
        t.n_lim = 1;
        return 0;
    }
    int32_t borders[8];
    const int P = t.n_patches;
    borders[0] = kx;
    for (int i = 1; i < P; ++i) borders[i] = borders[i - 1] + t.patch_subbands[i - 1];
    // Set from the low table, not summed, so the top border holds even when patches() dropped a
    // narrow last patch.
    borders[P] = t.low[t.n_low];
    int32_t f[64];
    int n = 0;
    for (int i = 0; i <= t.n_low; ++i) f[n++] = t.low[i];
    for (int i = 1; i < P; ++i) f[n++] = borders[i];
    sort_bytes(f, n);
    auto is_border = [&](int v) {
        for (int i = 0; i <= P; ++i)
            if (borders[i] == v) return true;
        return false;
    };
    const int64_t per = kLimPerOctave[h.limiter_bands];
    int k = 1;
    while (k < n) {
        int64_t oct = static_cast<int64_t>((L(f[k]) - L(f[k - 1])) >> 9) * per;
        // The threshold is 0.49 bands, times 100 in Q19. At 2 bands per octave, 20 to 24 (0.53)
        // stays and 20 to 23 (0.40) loses a border.
        if (oct > 0x187ffff) {
            ++k;
            continue;
        }
        int remove;
        if (f[k] == f[k - 1]) {
            remove = k;
        } else if (is_border(f[k])) {
            // Two distinct patch borders both stay, however close; otherwise the patch border
            // outlives its neighbour. Both ends of the range are patch borders, so they survive.
            if (is_border(f[k - 1])) {
                ++k;
                continue;
            }
            remove = k - 1;
        } else {
            remove = k;
        }
        for (int i = remove; i + 1 < n; ++i) f[i] = f[i + 1];
        --n;
    }
    if (n - 1 > kSbrMaxLimBands || n < 2) return -1;
    for (int i = 0; i < n; ++i) {
        int v = f[i] - kx;
        if (v < 0 || v > 64) return -1;
        t.lim[i] = static_cast<uint8_t>(v);
    }
    t.n_lim = n - 1;
    return 0;
}

}  // namespace

int32_t aacdec_sbr_calc_freq_tables(const SbrHeader& h, int32_t rate_index, SbrFreqTables* out) {
    if (rate_index < 0 || rate_index > 8 || h.start_freq > 15 || h.stop_freq > 15) return -1;
    SbrFreqTables t{};
    // The final assignment replaces the whole struct, so the previous frame's range is carried
    // over first.
    t.kx_prev = out->kx_prev;
    t.M_prev = out->M_prev;
    const int k0 = QZ_k0Tab[rate_index][h.start_freq];
    int k2;
    if (h.stop_freq == 14)
        k2 = 2 * k0;
    else if (h.stop_freq == 15)
        k2 = 3 * k0;
    else
        k2 = QZ_k2Tab[rate_index][h.stop_freq];
    k2 = std::min(k2, 64);
    const int span = k2 - k0;
    if (span < 1 || span > 48) return -1;
    if (rate_index <= 3 && span > 32) return -1;
    if (rate_index == 4 && span > 35) return -1;
    if (master_table(h, k0, k2, t.master, &t.n_master)) return -1;

    if (h.xover_band >= t.n_master) return -1;
    t.n_high = t.n_master - h.xover_band;
    for (int i = 0; i <= t.n_high; ++i) t.high[i] = t.master[i + h.xover_band];
    t.kx = t.high[0];
    t.M = t.high[t.n_high] - t.kx;
    if (t.kx > 32 || t.M < 1 || t.M > 48 || t.kx + t.M > 64 || t.n_high > kSbrMaxBands) return -1;

    t.n_low = t.n_high - t.n_high / 2;
    if (t.n_low > kSbrMaxLowBands) return -1;
    t.low[0] = t.high[0];
    // With an odd n_high the first low band is a single high band: 5 high bands give high borders
    // 0, 1, 3, 5, and 4 give 0, 2, 4.
    for (int i = 1; i <= t.n_low; ++i) t.low[i] = t.high[2 * i - (t.n_high & 1)];

    // noise_bands per octave between kx and k2, rounded, at least one: 2 per octave from 16 to 48
    // gives 3.17, so 3.
    int64_t nq = (static_cast<int64_t>(h.noise_bands) * ((L(k2) - L(t.kx)) >> 2) + (1 << 25)) >> 26;
    if (nq <= 0) nq = 1;
    if (nq > kSbrMaxNoiseBands) return -1;
    t.n_noise = static_cast<int32_t>(nq);
    int idx = 0;
    t.noise[0] = t.low[0];
    for (int j = 1; j <= t.n_noise; ++j) {
        // Shares the remaining low bands among the remaining noise bands, ending exactly at n_low:
        // 8 over 3 gives indices 2, 5, 8.
        idx = idx + (t.n_low - idx) / (t.n_noise + 1 - j);
        t.noise[j] = t.low[idx];
    }

    if (patches(t, rate_index, k0)) return -1;
    if (limiter_table(t, h)) return -1;
    *out = t;
    return 0;
}

}  // namespace kvo::aac
