// Spectral tools: mid/side and intensity stereo, noise substitution, temporal
// noise shaping, Main-profile prediction and long-term prediction.
#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/aac_dequant_avx2.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kvo::aac {

namespace {

inline int32_t sat32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}
// Keeps the low 32 bits, so 2^31 becomes INT32_MIN, where sat32 would give INT32_MAX. The filter
// and long-term prediction sums use this one.
inline int32_t wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
// Product with a Q31 window value. INT32_MIN squared is 2^62, and shifted down it would be 2^31,
// one more than an int32_t holds, hence the special case.
inline int32_t mulw(int32_t x, int32_t w) {
    if (x == INT32_MIN && w == INT32_MIN) return INT32_MAX;
    return static_cast<int32_t>((static_cast<int64_t>(x) * w) >> 31);
}

bool ms_bit(const State* s, int g, int b) { return s->ms_used[g][b] != 0; }

bool correlated(const State* s, int g, int b) {
    return s->ms_mask_present == 2 || (s->ms_mask_present == 1 && ms_bit(s, g, b));
}

}  // namespace

// Works in place on two adjacent channels, with the left channel's window layout for both. Mask
// values 0 and 3 mean no mid/side, but intensity bands of the right channel are still built. It
// needs dequantised spectra and the is_used flag from aacdec_dequantize.
int32_t aacdec_stereo(State* s, int first_ch) {
    Channel& L = s->ch[first_ch];
    Channel& R = s->ch[first_ch + 1];
    if (!s->common_window) return kOk;
    if ((s->ms_mask_present == 0 || s->ms_mask_present == 3) && !R.is_used) return kOk;
    const IcsInfo& ics = L.ics;
    bool is_short = ics.window_sequence == kEightShort;
    int32_t num_swb = 0;
    const int16_t* off = band_table(s, is_short, &num_swb);
    int32_t wlen = is_short ? s->frame_length / 8 : s->frame_length;
    int32_t* l = s->spectrum[first_ch];
    int32_t* r = s->spectrum[first_ch + 1];
    int win = 0;
    for (int g = 0; g < ics.num_window_groups; ++g) {
        for (int w = 0; w < ics.window_group_length[g]; ++w, ++win) {
            int32_t* lw = l + win * wlen;
            int32_t* rw = r + win * wlen;
            for (int b = 0; b < ics.max_sfb; ++b) {
                int idx = g * ics.max_sfb + b;
                int start = off[b], end = std::min<int>(off[b + 1], wlen);
                if (start > wlen || off[b + 1] > (is_short ? wlen : 1024)) return -1;
                int cbr = R.sect_cb[idx];
                if (cbr == 14 || cbr == 15) {
                    // The right band is derived from the left, so a later aacdec_predict must not
                    // add a prediction to it. The bound of 41 limits the index into
                    // prediction_used.
                    if (b < 41) {
                        L.ics.prediction_used[b] = 0;
                        R.ics.prediction_used[b] = 0;
                    }
                    // Codebook 15 copies in phase and 14 inverted. A set mid/side bit flips the
                    // sign, but only in per-band mode 1; mode 2 does not.
                    int sign = cbr == 15 ? 1 : -1;
                    if (s->ms_mask_present == 1 && ms_bit(s, g, b)) sign = -sign;
                    int32_t p = R.sf[idx];
                    int32_t e = p >> 2, rem = p & 3;
                    // The factor is 2^(-p/4), built from a quarter-power mantissa in Q30 and a
                    // shift. For p = 5: e = 1, rem = 1, mantissa 2^(3/4), shift = 32, so 2^(3/4) *
                    // 2^30 / 2^32 = 2^(-5/4).
                    int32_t mant = QZ_pow2QuarterQ30[(4 - rem) & 3];
                    int32_t shift = 30 + e + (rem ? 1 : 0);
                    for (int k = start; k < end; ++k) {
                        int64_t v = static_cast<int64_t>(lw[k]) * mant * sign;
                        int32_t out;
                        if (shift >= 0) {
                            out = sat32(shift >= 63 ? (v < 0 ? -1 : 0) : (v >> shift));
                        } else {
                            int32_t ls = std::min(-shift, 30);
                            // A strongly negative position turns the shift into a left shift. The
                            // range is compared before multiplying, because the 64-bit product
                            // itself could overflow.
                            out = sat32(
                                v > (INT64_MAX >> ls)
                                    ? INT64_MAX
                                    : (v < (INT64_MIN >> ls) ? INT64_MIN : v * (int64_t{1} << ls)));
                        }
                        rw[k] = out;
                    }
                    continue;
                }
                // Mid/side needs coded lines in both channels; noise and intensity bands are left
                // alone even when their mask bit is set.
                if (cbr == 13 || L.sect_cb[idx] >= 13) continue;
                if (s->ms_mask_present == 2 || (s->ms_mask_present == 1 && ms_bit(s, g, b))) {
                    if (end > start) aacdec_ms_lines(lw + start, rw + start, end - start);
                }
            }
        }
    }
    return kOk;
}

// Fills the noise bands of one channel. In a pair the first channel must be processed before the
// second, because correlated bands reuse the noise the first call left in the second spectrum.
// pns_state runs on across bands and calls, so changing the call order changes the output.
void aacdec_pns(State* s, int ch, int first_ch, bool second_of_pair) {
    Channel& c = s->ch[ch];
    if (!c.pns_used) return;
    const IcsInfo& ics = c.ics;
    bool is_short = ics.window_sequence == kEightShort;
    int32_t num_swb = 0;
    const int16_t* off = band_table(s, is_short, &num_swb);
    int32_t wlen = is_short ? s->frame_length / 8 : s->frame_length;
    bool pair = s->common_window && (ch == first_ch || second_of_pair) && s->cur_element == kCPE;
    Channel* other = nullptr;
    if (pair) other = second_of_pair ? &s->ch[first_ch] : &s->ch[first_ch + 1];
    int32_t* x = s->spectrum[ch];
    int win = 0;
    for (int g = 0; g < ics.num_window_groups; ++g) {
        for (int w = 0; w < ics.window_group_length[g]; ++w, ++win) {
            int32_t* xw = x + win * wlen;
            for (int b = 0; b < ics.max_sfb; ++b) {
                int idx = g * ics.max_sfb + b;
                if (c.sect_cb[idx] != 13) continue;
                // A noise band has no coded residual, so prediction and long-term prediction are
                // switched off for it. The two limits differ because they guard different arrays.
                if (b < 41) c.ics.prediction_used[b] = 0;
                if (b < 40) c.ltp.long_used[b] = 0;
                int start = std::min<int>(off[b], wlen), end = std::min<int>(off[b + 1], wlen);
                if (end <= start) continue;
                // For a correlated band the second channel already holds the first one's random
                // values and merely scales them by its own energy. Otherwise new values overwrite
                // them.
                bool keep_copy =
                    second_of_pair && other && other->sect_cb[idx] == 13 && correlated(s, g, b);
                if (!keep_copy) {
                    for (int k = start; k < end; ++k) {
                        s->pns_state = s->pns_state * 1664525u + 1013904223u;
                        xw[k] = static_cast<int32_t>(s->pns_state) >> 16;
                    }
                    // The copy is made before the gain is applied, so the second channel gets the
                    // raw values. Moving it below the scaling would pass on already scaled lines.
                    if (!second_of_pair && other && other->sect_cb[idx] == 13) {
                        int32_t* yw = s->spectrum[first_ch + 1] + win * wlen;
                        for (int k = start; k < end; ++k) yw[k] = xw[k];
                    }
                }
                int64_t h = 0;
                // h is the energy divided by 256, so dividing by sqrt(h) leaves a factor of 16,
                // the long-window scale. For short windows the extra 12 in e adds 2^(12/4) = 8,
                // which gives 128.
                for (int k = start; k < end; ++k) h += (static_cast<int64_t>(xw[k]) * xw[k]) >> 8;
                if (h == 0) continue;
                // Band energy 2^(nrg/2) at the spectrum scale (x16 long, x128 short windows).
                int32_t e = c.sf[idx] + (is_short ? 12 : 0);
                double gain =
                    std::ldexp(1.0, 0) * std::pow(2.0, e / 4.0) / std::sqrt(static_cast<double>(h));
                for (int k = start; k < end; ++k) {
                    double v = xw[k] * gain;
                    // Clamping comes before the cast, since converting an out-of-range double to
                    // int32_t is undefined.
                    xw[k] = v >= 2147483647.0
                                ? INT32_MAX
                                : (v <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v));
                }
            }
        }
    }
}

namespace {

// LPC coefficients (Q20) from the transmitted indices of one filter.
int tns_lpc(const TnsInfo& t, int w, const TnsFilter& f, int order, int64_t* a) {
    const int32_t* tab = t.coef_res[w] ? QZ_tnsCoefTab4 : QZ_tnsCoefTab3;
    int64_t tmp[32];
    for (int m = 1; m <= order; ++m) {
        int32_t k = tab[static_cast<uint8_t>(t.coef[f.coef_start + m - 1]) & 15];
        for (int i = 1; i < m; ++i) {
            // Q31 x Q20: the coefficients of a high-order filter outgrow
            // 32 bits, so the product is taken at 128 bits.
            const __int128 prod = static_cast<__int128>(k) * a[m - i];
            // k is Q31, so k * a should be shifted by 31; it is taken as twice the product shifted
            // by 32.
            tmp[i] = a[i] - 2 * static_cast<int64_t>(prod >> 32);
        }
        for (int i = 1; i < m; ++i) a[i] = tmp[i];
        a[m] = k >> 11;
    }
    return order;
}

// Runs the filters of one channel over spec; analysis (moving average) when
// analysis is set, else synthesis (all-pole).
void tns_apply(const State* s, const Channel& c, int32_t* spec, bool analysis) {
    const TnsInfo& t = c.tns;
    const IcsInfo& ics = c.ics;
    bool is_short = ics.window_sequence == kEightShort;
    int32_t num_swb = 0;
    const int16_t* off = band_table(s, is_short, &num_swb);
    int32_t wlen = is_short ? s->frame_length / 8 : s->frame_length;
    int windows = is_short ? 8 : 1;
    int prof = s->profile == kMain ? 0 : 1;
    int32_t limit_bands =
        is_short ? QZ_tnsMaxBandsShort[QZ_tnsMaxBandsShortOffset[prof] + s->sampling_index]
                 : QZ_tnsMaxBandsLong[QZ_tnsMaxBandsLongOffset[prof] + s->sampling_index];
    int32_t max_order = is_short ? QZ_tnsMaxOrderShort[prof] : QZ_tnsMaxOrderLong[prof];
    int32_t max_bands = std::min<int32_t>(limit_bands, ics.max_sfb);
    for (int w = 0; w < windows; ++w) {
        int32_t* x = spec + w * wlen;
        // Filters are laid out from the top band downwards. With num_swb = 49 and a first length
        // of 20, the first filter covers bands 29 to 48 and the next one ends at band 28. top must
        // move even when a filter is skipped, or those after it would land on the wrong bands.
        int top = num_swb;
        for (int fi = 0; fi < t.n_filt[w]; ++fi) {
            const TnsFilter& f = t.filt[w][fi];
            int bottom = std::max(top - f.length, 0);
            // An order above the limit is cut, which leaves the remaining coefficients unused. The
            // next filter is unaffected, as it has its own coef_start.
            int order = std::min<int>(f.order, max_order);
            int start = std::min<int>(off[std::min(bottom, max_bands)], wlen);
            int end = std::min<int>(off[std::min(top, max_bands)], wlen);
            top = bottom;
            if (order <= 0 || end <= start) continue;
            int64_t a[32] = {};
            tns_lpc(t, w, f, order, a);
            int n = end - start;
            // direction selects whether the filter runs upwards from the lowest line or downwards
            // from the highest.
            int inc = f.direction ? -1 : 1;
            int pos = f.direction ? end - 1 : start;
            // The sums wrap at 64 bits (a damaged stream's filter can overflow
            // them); the products are taken unsigned, where wrapping is defined.
            if (!analysis) {
                int32_t hist[32] = {};  // hist[i-1] = y[n-i]
                for (int i = 0; i < n; ++i, pos += inc) {
                    uint64_t acc = 0;
                    for (int j = 1; j <= order; ++j)
                        acc += static_cast<uint64_t>(a[j]) *
                               static_cast<uint64_t>(static_cast<int64_t>(hist[j - 1]));
                    // The coefficients are Q20, so the sum is shifted back by 20 before it meets
                    // the sample. The history holds outputs here and inputs in the analysis
                    // branch, which is what makes the two filters inverses apart from rounding.
                    int32_t y =
                        wrap32(static_cast<int64_t>(x[pos]) + (static_cast<int64_t>(acc) >> 20));
                    for (int j = order - 1; j > 0; --j) hist[j] = hist[j - 1];
                    hist[0] = y;
                    x[pos] = y;
                }
            } else {
                int32_t hist[32] = {};  // previous inputs
                for (int i = 0; i < n; ++i, pos += inc) {
                    uint64_t acc = 0;
                    for (int j = 1; j <= order; ++j)
                        acc += static_cast<uint64_t>(a[j]) *
                               static_cast<uint64_t>(static_cast<int64_t>(hist[j - 1]));
                    int32_t in = x[pos];
                    x[pos] = wrap32(static_cast<int64_t>(in) - (static_cast<int64_t>(acc) >> 20));
                    for (int j = order - 1; j > 0; --j) hist[j] = hist[j - 1];
                    hist[0] = in;
                }
            }
        }
    }
}

}  // namespace

void aacdec_tns_decode(State* s, int ch) {
    const Channel& c = s->ch[ch];
    if (!c.tns.present) return;
    tns_apply(s, c, s->spectrum[ch], false);
}

// ---------------------------------------------------------------------------
// Main-profile prediction

namespace {

// Predictor state is stored as the upper 16 bits of a float: sign, exponent and 7 mantissa bits.
// 0x3F80 stands for 1.0.
inline float f_from_hi(uint16_t h) {
    uint32_t b = static_cast<uint32_t>(h) << 16;
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
inline uint32_t f_bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
inline float f_of_bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
inline uint16_t hi_trunc(float f) { return static_cast<uint16_t>(f_bits(f) >> 16); }
// Adds half of the dropped part and clears the low 16 bits; a carry out of the mantissa correctly
// raises the exponent. hi_trunc just cuts, and the predictor uses both, so they are not
// interchangeable.
inline float round16(float f) { return f_of_bits((f_bits(f) + 0x8000u) & 0xFFFF0000u); }

struct PredTables {
    float mant[128];
    float expo[128];
    PredTables() {
        for (int m = 0; m < 128; ++m)
            mant[m] = round16(static_cast<float>(0.953125 / (1.0 + m / 128.0)));
        for (int i = 0; i < 127; ++i) expo[i] = std::ldexp(1.0f, -(i + 1));
        expo[127] = 0.0f;
    }
};
const PredTables kPred;

// Approximates 0.953125 / v with one table for the exponent and one for the mantissa. For v = 3.0,
// exponent 128 gives 0.5 and mantissa index 64 gives 0.953125 / 1.5, together about 0.3177.
inline float recip(uint16_t v_hi) {
    uint32_t b = static_cast<uint32_t>(v_hi) << 16;
    int e = static_cast<int>((b >> 23) & 0xFF);
    if (e <= 127 || e == 255) return 0.0f;  // below 2.0 (and not finite): no prediction
    return kPred.expo[(e - 128) & 127] * kPred.mant[(b >> 16) & 0x7F];
}

// Variances start at 1.0, for which recip returns 0, so a reset line predicts nothing until its
// variance has grown to 2.0.
void reset_entry(PredictorEntry& p) {
    p.r0 = p.r1 = p.cor0 = p.cor1 = 0;
    p.var0 = p.var1 = 0x3F80;
}

}  // namespace

void predictor_reset_all(PredictorEntry* p, int n) {
    for (int i = 0; i < n; ++i) reset_entry(p[i]);
}

// Runs a two-stage backward-adaptive predictor per spectral line. The state adapts even when
// prediction is off for a band, so skipping the call for a frame would put it out of step with the
// stream.
int32_t aacdec_predict(State* s, int ch) {
    Channel& c = s->ch[ch];
    int32_t L = s->frame_length;
    // The state is allocated on first use and then kept, with 1024 entries whatever the frame
    // length.
    if (!s->predictor[ch]) {
        if (!s->mem || !s->mem->alloc) return kErrPredictorAlloc;
        void* p = s->mem->alloc(static_cast<size_t>(1024) * sizeof(PredictorEntry));
        if (!p) return kErrPredictorAlloc;
        s->predictor[ch] = static_cast<PredictorEntry*>(p);
        predictor_reset_all(s->predictor[ch], 1024);
    }
    PredictorEntry* st = s->predictor[ch];
    const IcsInfo& ics = c.ics;
    // Short windows have no matching line layout, so the state is restarted and the spectrum left
    // as it is.
    if (ics.window_sequence == kEightShort) {
        predictor_reset_all(st, L);
        return kOk;
    }
    int32_t num_swb = 0;
    const int16_t* off = band_table(s, false, &num_swb);
    int32_t pred_max = QZ_predSFBMax[s->sampling_index];
    int32_t* x = s->spectrum[ch];
    for (int b = 0; b < pred_max; ++b) {
        int bb = std::min(b, num_swb - 1);
        int start = std::min<int>(off[bb], L);
        int end = std::min<int>(off[std::min(b + 1, num_swb)], L);
        if (b >= num_swb) break;
        bool use = ics.predictor_data_present && b < ics.max_sfb && ics.prediction_used[b];
        for (int k = start; k < end; ++k) {
            PredictorEntry& p = st[k];
            float r0 = f_from_hi(p.r0), r1 = f_from_hi(p.r1);
            float cor0 = f_from_hi(p.cor0), cor1 = f_from_hi(p.cor1);
            float var0 = f_from_hi(p.var0), var1 = f_from_hi(p.var1);
            float k1 = cor0 * recip(p.var0);
            float k2 = cor1 * recip(p.var1);
            float pred = round16(k1 * r0 + k2 * r1);
            // Removes the factor of 16 that dequant_line puts on long windows; it is multiplied
            // back in when the predicted line is stored.
            float xv = static_cast<float>(x[k]) / 16.0f;
            if (use) {
                xv += pred;
                float w = xv * 16.0f;
                // 2147483520 is the largest float below 2^31, so anything under the limit converts
                // without overflow.
                x[k] = w >= 2147483520.0f
                           ? INT32_MAX
                           : (w <= -2147483648.0f ? INT32_MIN : static_cast<int32_t>(w));
            }
            // Adaptation works on the reconstructed value, prediction included. The stored state
            // is overwritten last, as the updates need the old r0 and r1.
            float e0 = xv;
            float e1 = e0 - k1 * r0;
            cor1 = 0.90625f * cor1 + r1 * e1;
            var1 = 0.90625f * var1 + 0.5f * (r1 * r1 + e1 * e1);
            cor0 = 0.90625f * cor0 + r0 * e0;
            var0 = 0.90625f * var0 + 0.5f * (r0 * r0 + e0 * e0);
            p.r1 = hi_trunc(0.953125f * (r0 - k1 * e0));
            p.r0 = hi_trunc(0.953125f * e0);
            p.cor0 = hi_trunc(cor0);
            p.cor1 = hi_trunc(cor1);
            p.var0 = hi_trunc(var0);
            p.var1 = hi_trunc(var1);
        }
    }
    // Group g resets lines g - 1, g + 29, g + 59 and so on: group 5 resets 4, 34, 64. It follows
    // the update, so it takes effect with the next frame. Groups 0 and 31 reset nothing.
    if (ics.predictor_reset && ics.predictor_reset_group >= 1 && ics.predictor_reset_group <= 30) {
        for (int k = ics.predictor_reset_group - 1; k < L; k += 30) reset_entry(st[k]);
    }
    for (int b = 0; b < ics.max_sfb; ++b) {
        if (c.sect_cb[b] != 13) continue;
        int start = std::min<int>(off[b], L), end = std::min<int>(off[b + 1], L);
        for (int k = start; k < end; ++k) reset_entry(st[k]);
    }
    return kOk;
}

// ---------------------------------------------------------------------------
// Long-term prediction

void aacdec_ltp_predict(State* s, int ch) {
    Channel& c = s->ch[ch];
    if (ch >= 2 || !c.ltp.data_present || c.ics.window_sequence == kEightShort ||
        s->frame_length != 1024)
        return;
    const int N = 1024;
    int32_t* est = s->scratch;  // 2048 words
    const int16_t* hist = s->ltp_history[ch];
    int32_t coef = QZ_ltpCoef[c.ltp.coef];
    // The history holds 3 * N samples, and a lag counts back from 2 * N, the end of the finished
    // output. For lag 100, base is 1948, so entries up to 1123 are real samples and the rest are
    // zero.
    int base = 2 * N - c.ltp.lag;
    for (int i = 0; i < 2 * N; ++i) {
        int h = base + i;
        est[i] = (h >= 0 && h < 3 * N) ? hist[h] * coef : 0;
    }
    // The first half of the window follows the previous frame's shape and the second half the
    // current one, read backwards.
    const int32_t* wp_long = c.prev_window_shape ? eaac_KbdWinTab_1024 : eaac_SineWinTab_1024;
    const int32_t* wc_long = c.ics.window_shape ? eaac_KbdWinTab_1024 : eaac_SineWinTab_1024;
    const int32_t* wp_short = c.prev_window_shape ? eaac_KbdWinTab_128 : eaac_SineWinTab_128;
    const int32_t* wc_short = c.ics.window_shape ? eaac_KbdWinTab_128 : eaac_SineWinTab_128;
    // F is the flat part on either side of a short slope: 448 + 128 + 448 = 1024.
    const int M = 128, F = 448;
    switch (c.ics.window_sequence) {
        case kOnlyLong:
            for (int i = 0; i < N; ++i) {
                est[i] = mulw(est[i], wp_long[i]);
                est[N + i] = mulw(est[N + i], wc_long[N - 1 - i]);
            }
            break;
        case kLongStart:
            for (int i = 0; i < N; ++i) est[i] = mulw(est[i], wp_long[i]);
            for (int i = 0; i < M; ++i) est[N + F + i] = mulw(est[N + F + i], wc_short[M - 1 - i]);
            for (int i = N + F + M; i < 2 * N; ++i) est[i] = 0;
            break;
        case kLongStop:
            for (int i = 0; i < F; ++i) est[i] = 0;
            for (int i = 0; i < M; ++i) est[F + i] = mulw(est[F + i], wp_short[i]);
            for (int i = 0; i < N; ++i) est[N + i] = mulw(est[N + i], wc_long[N - 1 - i]);
            break;
        default: return;
    }
    int32_t* freq = s->fb_work;  // 2048 words, free until the synthesis of this channel
    aacdec_mdct(est, freq);
    if (c.tns.present) tns_apply(s, c, freq, true);
    int32_t num_swb = 0;
    const int16_t* off = band_table(s, false, &num_swb);
    int32_t* x = s->spectrum[ch];
    int nb = std::min<int>(c.ics.max_sfb, 40);
    for (int b = 0; b < nb; ++b) {
        if (!c.ltp.long_used[b]) continue;
        int end = std::min<int>(off[b + 1], N);
        for (int k = off[b]; k < end; ++k) x[k] = wrap32(static_cast<int64_t>(x[k]) + freq[k]);
    }
}

// Needs the frame's output in spectrum and its second half in overlap, so it belongs after the
// synthesis. The newest finished frame moves to the front, the current output follows, and the
// overlap part comes last.
void aacdec_ltp_update(State* s, int ch) {
    if (ch >= 2 || s->frame_length != 1024) return;
    const int N = 1024;
    int16_t* h = s->ltp_history[ch];
    auto to16 = [](int32_t v) {
        // Rounds to nearest: 24576 is 1.5 steps of 2^14 and gives 2. The 64-bit sum avoids
        // overflow near INT32_MAX before the clamp.
        int64_t r = (static_cast<int64_t>(v) + (1 << 13)) >> 14;
        return static_cast<int16_t>(std::clamp<int64_t>(r, -32768, 32767));
    };
    std::memmove(h, h + N, N * sizeof(int16_t));
    const int32_t* out = s->spectrum[ch];
    const int32_t* ov = s->overlap[ch];
    for (int i = 0; i < N; ++i) {
        h[N + i] = to16(out[i]);
        h[2 * N + i] = to16(ov[i]);
    }
}

}  // namespace kvo::aac
