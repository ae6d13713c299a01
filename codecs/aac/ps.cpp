// Parametric stereo: parsing of the PS extension of a single-channel SBR
// element, parameter decoding, mixing set-up and the per-slot processing
// (hybrid analysis of the three lowest subbands, transient-aware
// decorrelation, mixing, hybrid synthesis) that turns the mono QMF row into a
// left and a right row. Baseline decoding with 20 stereo bands; phase
// parameters are skipped.
#include "codecs/aac/ps.h"

#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/ps_avx2.h"
#include "codecs/codec_simd.h"

#include <algorithm>
#include <cstring>

namespace kvo::aac {

namespace {

// Rebuilds two channels from one mono QMF row and a few transmitted level and coherence
// parameters. aacdec_ps_parse stores raw deltas, aacdec_ps_decode_params resolves them into
// envelopes with slot borders, and aacdec_ps_setup_mixing prepares gain ramps for one envelope.
// aacdec_ps_process_slot then splits the low subbands, makes a decorrelated copy with transients
// damped, and mixes both signals. All of them share PsState, whose delay lines and previous
// parameters carry over between frames, so slots must be processed in order and envelopes set up
// starting from 0.
constexpr int kParams[3] = {10, 20, 34};
// Envelope counts for frames with fixed borders; a count of 0 repeats the previous parameters.
constexpr int kFixedEnvelopes[4] = {0, 1, 2, 4};
// Stereo band of each mixing group: the 10 hybrid bands, then QMF groups.
constexpr int kGroupToBin[kPsGroups] = {0, 1,  2,  3,  1,  0,  5,  4,  6,  7,  8,
                                        9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
// Stereo band of the decorrelated QMF subbands 3..22.
constexpr int kQmfBand[20] = {8,  9,  10, 11, 12, 13, 14, 14, 15, 15,
                              15, 16, 16, 16, 16, 17, 17, 17, 17, 17};
// Ring lengths of the three link delays, used to wrap link_pos.
constexpr int kLinkDelay[3] = {3, 4, 5};

constexpr int64_t kHalf15 = 1 << 14;

inline int32_t sat32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Walks a packed binary tree in which the high byte of a node is the child for bit 0 and the low
// byte the child for bit 1. The depth limit ends the walk even if the links never reach a leaf.
int tree_decode(BitReader& r, const uint16_t* book, int nodes) {
    int n = 0;
    for (int depth = 0; depth < 32; ++depth) {
        uint16_t node = book[n];
        int child = r.read(1) ? (node & 0xFF) : (node >> 8);
        // Bit 7 marks a leaf, stored with an offset of 64: 0xC0 decodes to 0, 0xC1 to 1 and 0xBF
        // to -1.
        if (child & 0x80) return static_cast<int8_t>(child) + 64;
        if (child >= nodes) return 0;  // a child outside the book: treated as zero
        n = child;
    }
    return 0;
}

// sin and cos of an angle in Q14 radians, Q15.
void sincos(int32_t angle_q14, int32_t* s, int32_t* c) {
    // Table position in steps of pi/1024: angle * 1024 / (pi * 16384).
    int64_t p = (static_cast<int64_t>(angle_q14) * 42722830 + (int64_t{1} << 30)) >> 31;
    auto sin_at = [](int64_t q) {
        // The mask wraps to one turn of 2048 steps and also works for negative angles. Mirroring
        // then reduces the angle to the first quarter, so the table needs only entries 0..512.
        q &= 2047;
        int sign = 1;
        if (q >= 1024) {
            q -= 1024;
            sign = -1;
        }
        if (q > 512) q = 1024 - q;
        return sign * static_cast<int32_t>(trigData[q]);
    };
    *s = sin_at(p);
    *c = sin_at(p + 512);
}

// Clears delay history for subbands from..to-1. Subbands below 3 are left alone because they pass
// through the hybrid bands.
void clear_bands(PsState* ps, int from, int to) {
    for (int k = std::max(from, 3); k < to && k < 64; ++k) {
        if (k < 23) {
            // Columns 0..9 of the all-pass state belong to the hybrid bands, so subband 3 starts
            // at column 10.
            const int j = 10 + k - 3;
            for (auto& row : ps->frac_delay) row[j] = {};
            for (auto& row : ps->link0) row[j] = {};
            for (auto& row : ps->link1) row[j] = {};
            for (auto& row : ps->link2) row[j] = {};
        } else if (k < 35) {
            for (auto& row : ps->delay14) row[k - 23] = {};
        } else {
            ps->delay1[k - 35] = {};
        }
    }
}

}  // namespace

// Rounded up to a multiple of 16 bytes; a size of 33 would give 48.
size_t aacdec_ps_state_size() { return (sizeof(PsState) + 15) & ~size_t{15}; }

void aacdec_ps_reset(PsState* ps) {
    std::memset(ps, 0, sizeof(PsState));
    // The neutral stereo state: the mono signal at unit gain on both channels.
    for (auto& g : ps->h) {
        // The gains are Q14, so 16384 is 1.0. Entries 0 and 1 weight the direct signal, 2 and 3
        // the decorrelated one.
        g[0] = g[1] = 16384;
        g[2] = g[3] = 0;
    }
    for (auto& g : ps->gain) g = 32767;
}

// The state is placed directly behind the SBR state in the same memory block, which must have room
// for both sizes.
int32_t aacdec_ps_init(State* s) {
    auto* base = reinterpret_cast<uint8_t*>(s->sbr_state);
    s->ps = reinterpret_cast<PsState*>(base + aacdec_sbr_state_size());
    aacdec_ps_reset(s->ps);
    return 0;
}

// Returns the number of bits used. Values are kept as raw deltas; valid is set only after a
// complete parse and tells aacdec_ps_decode_params to use them.
int32_t aacdec_ps_parse(State* s, BitReader& r, int64_t bits) {
    PsState* ps = s->ps;
    if (!ps) return -1;
    const int64_t start = r.position();
    // Without this header the enable flags and modes of an earlier frame remain in force.
    if (r.read(1)) {
        ps->iid_enable = static_cast<int32_t>(r.read(1));
        if (ps->iid_enable) {
            int mode = static_cast<int>(r.read(3));
            // Modes 6 and 7 are not supported: the data is marked invalid, so the previous
            // parameters are repeated, and the reader moves to the end of the extension.
            if (mode > 5) {
                ps->valid = 0;
                r.set_position(start + bits);
                return 0;
            }
            // Modes 3..5 repeat the band counts of 0..2 with finer steps: mode 4 means fine steps
            // and 4 % 3 = 1, hence 20 bands.
            ps->iid_fine = mode > 2;
            ps->iid_mode = static_cast<int16_t>(mode % 3);
        }
        ps->icc_enable = static_cast<int32_t>(r.read(1));
        if (ps->icc_enable) {
            int mode = static_cast<int>(r.read(3));
            if (mode > 5) {
                ps->valid = 0;
                r.set_position(start + bits);
                return 0;
            }
            ps->icc_mode = static_cast<int16_t>(mode % 3);
        }
        ps->ext_enable = static_cast<int32_t>(r.read(1));
    }
    ps->frame_class = static_cast<int32_t>(r.read(1));
    const int idx = static_cast<int>(r.read(2));
    ps->n_env = static_cast<int16_t>(ps->frame_class ? idx + 1 : kFixedEnvelopes[idx]);
    if (ps->frame_class)
        for (int e = 0; e < ps->n_env; ++e)
            ps->borders[e + 1] = static_cast<int16_t>(r.read(5) + 1);
    if (ps->iid_enable) {
        const uint16_t* tb = ps->iid_fine ? aBookPsIidFineTimeDecode : aBookPsIidTimeDecode;
        const uint16_t* fb = ps->iid_fine ? aBookPsIidFineFreqDecode : aBookPsIidFreqDecode;
        // The node count has to match the book chosen above, as it bounds the child indices in
        // tree_decode.
        const int nodes = ps->iid_fine ? 60 : 28;
        for (int e = 0; e < ps->n_env; ++e) {
            ps->dt[e] = static_cast<int32_t>(r.read(1));
            for (int b = 0; b < kParams[ps->iid_mode]; ++b)
                ps->iid[e][b] = static_cast<int16_t>(tree_decode(r, ps->dt[e] ? tb : fb, nodes));
        }
    }
    if (ps->icc_enable) {
        for (int e = 0; e < ps->n_env; ++e) {
            // The first five dt entries belong to the level data, so coherence flags start at
            // index 5.
            ps->dt[5 + e] = static_cast<int32_t>(r.read(1));
            for (int b = 0; b < kParams[ps->icc_mode]; ++b)
                ps->icc[e][b] = static_cast<int16_t>(tree_decode(
                    r, ps->dt[5 + e] ? aBookPsIccTimeDecode : aBookPsIccFreqDecode, 14));
        }
    }
    if (ps->ext_enable) {
        int32_t cnt = static_cast<int32_t>(r.read(4));
        // A count of 15 is an escape that adds another byte, so 15 followed by 10 means 25 bytes
        // to skip.
        if (cnt == 15) cnt += static_cast<int32_t>(r.read(8));
        r.skip(static_cast<int64_t>(cnt) * 8);  // phase parameters are not decoded
    }
    const int64_t used = r.position() - start;
    if (used > bits) {
        ps->valid = 0;
        return -1;
    }
    ps->valid = 1;
    return static_cast<int32_t>(used);
}

// Turns deltas into absolute indices, fixes the envelope borders and brings everything to 20
// bands. If level or coherence data is disabled, its values and its stored history become zero.
void aacdec_ps_decode_params(PsState* ps, int32_t slots) {
    int16_t vals_iid[kPsMaxEnv + 1][34] = {};
    int16_t vals_icc[kPsMaxEnv + 1][34] = {};
    int n = ps->valid ? ps->n_env : 0;
    if (n > 0) {
        const int lim = ps->iid_fine ? 15 : 7;
        for (int e = 0; e < n; ++e) {
            if (ps->iid_enable) {
                const int np = kParams[ps->iid_mode];
                // In the 10-band mode each value is written to two neighbouring bands, so later
                // steps and time references see 20 bands.
                const int step = ps->iid_mode == 0 ? 2 : 1;
                // Time deltas refer to the envelope before; for the first one that is the last
                // envelope of the previous frame.
                const int16_t* ref = e == 0 ? ps->prev_iid : vals_iid[e - 1];
                int v = 0;
                for (int b = 0; b < np; ++b) {
                    if (ps->dt[e])
                        v = ref[b * step] + ps->iid[e][b];
                    else
                        v = (b == 0 ? 0 : v) + ps->iid[e][b];
                    // Limited before it is used as the next reference, so damaged data cannot push
                    // the running value out of the index range.
                    v = std::clamp(v, -lim, lim);
                    for (int k = 0; k < step; ++k)
                        vals_iid[e][b * step + k] = static_cast<int16_t>(v);
                }
            }
            if (ps->icc_enable) {
                const int np = kParams[ps->icc_mode];
                const int step = ps->icc_mode == 0 ? 2 : 1;
                const int16_t* ref = e == 0 ? ps->prev_icc : vals_icc[e - 1];
                int v = 0;
                for (int b = 0; b < np; ++b) {
                    if (ps->dt[5 + e])
                        v = ref[b * step] + ps->icc[e][b];
                    else
                        v = (b == 0 ? 0 : v) + ps->icc[e][b];
                    v = std::clamp(v, 0, 7);
                    for (int k = 0; k < step; ++k)
                        vals_icc[e][b * step + k] = static_cast<int16_t>(v);
                }
            }
        }
    } else {
        // No new envelopes: one envelope over the whole frame repeats the last values.
        n = 1;
        if (ps->iid_enable) std::memcpy(vals_iid[0], ps->prev_iid, sizeof ps->prev_iid);
        if (ps->icc_enable) std::memcpy(vals_icc[0], ps->prev_icc, sizeof ps->prev_icc);
    }
    // Saved before the possible extra envelope is added; that one is a copy of the last, so the
    // history is the same.
    std::memcpy(ps->prev_iid, vals_iid[n - 1], sizeof ps->prev_iid);
    std::memcpy(ps->prev_icc, vals_icc[n - 1], sizeof ps->prev_icc);

    // Borders in QMF slots.
    int16_t borders[kPsMaxEnv + 2];
    borders[0] = 0;
    if (ps->valid && ps->frame_class && ps->n_env > 0) {
        for (int e = 1; e <= n; ++e) borders[e] = ps->borders[e];
        // If the last transmitted border stops short of the frame, one more envelope holds its
        // values to the end.
        if (borders[n] < slots) {
            std::memcpy(vals_iid[n], vals_iid[n - 1], sizeof vals_iid[n]);
            std::memcpy(vals_icc[n], vals_icc[n - 1], sizeof vals_icc[n]);
            ++n;
            borders[n] = static_cast<int16_t>(slots);
        }
        // Gives each envelope at least one slot. With 32 slots and three envelopes, a first border
        // of 32 is pulled back to 30, leaving one slot for each of the other two.
        for (int e = 1; e < n; ++e) {
            if (borders[e] > slots - (n - e))
                borders[e] = static_cast<int16_t>(slots - (n - e));
            else if (borders[e] <= borders[e - 1])
                borders[e] = static_cast<int16_t>(borders[e - 1] + 1);
        }
        // Also cuts a final border that lies beyond the frame, such as 32 in a frame of 30 slots.
        borders[n] = static_cast<int16_t>(slots);
    } else {
        // Even split with integer rounding: four envelopes over 30 slots end at 7, 15, 22 and 30.
        for (int e = 0; e <= n; ++e) borders[e] = static_cast<int16_t>(slots * e / n);
    }
    ps->env_count = static_cast<int16_t>(n);
    std::memcpy(ps->env_borders, borders, sizeof borders);

    // Parameters at 20 bands.
    for (int e = 0; e < n; ++e) {
        if (ps->iid_enable && ps->iid_mode == 2) {
            for (int b = 0; b < 20; ++b) {
                // Each of the 20 bands is a weighted average of source bands, with the division
                // truncating toward zero.
                const PsMap& m = psMap34To20[b];
                int sum = 0;
                for (int t = 0; t < m.terms; ++t) sum += m.weight[t] * vals_iid[e][m.src[t]];
                ps->iid20[e][b] = static_cast<int16_t>(sum / m.divisor);
            }
        } else {
            std::memcpy(ps->iid20[e], vals_iid[e], sizeof ps->iid20[e]);
        }
        if (ps->icc_enable && ps->icc_mode == 2) {
            for (int b = 0; b < 20; ++b) {
                const PsMap& m = psMap34To20[b];
                int sum = 0;
                for (int t = 0; t < m.terms; ++t) sum += m.weight[t] * vals_icc[e][m.src[t]];
                ps->icc20[e][b] = static_cast<int16_t>(sum / m.divisor);
            }
        } else {
            std::memcpy(ps->icc20[e], vals_icc[e], sizeof ps->icc20[e]);
        }
    }
    ps->next_env = 0;
    // Marks the data as used, so a frame that brings no new payload repeats these parameters.
    ps->valid = 0;
}

// Sets up linear ramps from the gains reached by the previous envelope to the targets of this one.
// Ramps start from ps->h, so skipping an envelope would change where the next one begins.
void aacdec_ps_setup_mixing(PsState* ps, int env, int32_t n_used) {
    if (env == 0) {
        // Subbands that join the used range may hold old history, which would be heard as a burst;
        // it is cleared first. The first set-up after a reset has n_used 0 and needs no clearing.
        if (ps->n_used && n_used > ps->n_used) clear_bands(ps, ps->n_used, n_used);
        ps->n_used = static_cast<int16_t>(n_used);
    }
    // The minimum of 1 protects the division that computes the increments.
    const int len = std::max(1, ps->env_borders[env + 1] - ps->env_borders[env]);
    const bool fine = ps->iid_fine != 0;
    for (int g = 0; g < kPsGroups; ++g) {
        const int b = kGroupToBin[g];
        const int iid = ps->iid20[env][b];
        const int icc = std::clamp<int>(ps->icc20[env][b], 0, 7);
        int32_t c1, c2;
        if (fine) {
            // The two factors are read at mirrored positions around the table centre; a level
            // index of 0 picks the same entry for both.
            c1 = scaleFactorsFine[std::clamp(15 + iid, 0, 30)];
            c2 = scaleFactorsFine[std::clamp(15 - iid, 0, 30)];
        } else {
            c1 = scaleFactors[std::clamp(7 + iid, 0, 14)];
            c2 = scaleFactors[std::clamp(7 - iid, 0, 14)];
        }
        const int32_t alpha = alphas[icc];
        // beta is alpha times the factor difference, divided by the square root of two (23170 in
        // Q15). Equal factors give beta = 0 and therefore mirrored angles.
        const int32_t beta =
            static_cast<int32_t>(((static_cast<int64_t>(alpha) * (c1 - c2) >> 14) * 23170) >> 15);
        int32_t s1, co1, s2, co2;
        sincos(beta + alpha, &s1, &co1);
        sincos(beta - alpha, &s2, &co2);
        // A factor times a Q15 sine or cosine, rounded and shifted by 15, keeps the scale of the
        // factor.
        auto q14 = [](int32_t c, int32_t t) {
            return static_cast<int16_t>((c * t + (1 << 14)) >> 15);
        };
        const int16_t target[4] = {q14(c2, co1), q14(c1, co2), q14(c2, s1), q14(c1, s2)};
        for (int i = 0; i < 4; ++i) {
            // Sixteen extra fraction bits keep slow ramps accurate. From 16384 to 8192 over 16
            // slots, each step is -512 in Q14. Starting again from the exact h stops rounding
            // errors from adding up over envelopes.
            ps->h_run[g][i] = static_cast<int64_t>(ps->h[g][i]) << 16;
            ps->h_inc[g][i] = ((static_cast<int64_t>(target[i]) - ps->h[g][i]) << 16) / len;
            ps->h[g][i] = target[i];
        }
    }
}

// Ratio power_smooth / denom in Q15, limited to 32767 when the denominator is not larger. For 100
// and 400 the gain is 8192, a quarter.
int32_t aacdec_ps_transient_gain(int64_t power_smooth, int64_t denom) {
    if (!(denom > power_smooth && denom > 0)) return 32767;
    // A 64-bit division whenever the shifted numerator fits (the same
    // quotient, without the 128-bit division's call).
    const int64_t num = power_smooth;
    // Below 2^48 the shift by 15 stays under 2^63.
    return (num >= 0 && num < (int64_t{1} << 48))
               ? static_cast<int32_t>((num << 15) / denom)
               : static_cast<int32_t>((static_cast<__int128>(num) << 15) / denom);
}

// Lowers the decorrelator gain where the power has dropped well below a recent peak, so the tail
// of an attack is not smeared. With steady power the peak equals the power, the difference fades
// out and the gain stays at 32767.
void aacdec_ps_transient_gains(PsState* ps, const int64_t* power) {
    for (int b = 0; b < kPsBands; ++b) {
        constexpr int64_t kDecay16 = kPsPeakDecay16;
        const int64_t decayed =
            (ps->peak[b] >> 16) * kDecay16 + (((ps->peak[b] & 0xFFFF) * kDecay16) >> 16);
        ps->peak[b] = std::max(decayed, power[b]);
        ps->power_smooth[b] += (power[b] - ps->power_smooth[b]) / 4;
        // Uses the peak just updated, which is at least power[b], so the new difference is never
        // negative.
        ps->diff_smooth[b] += (ps->peak[b] - power[b] - ps->diff_smooth[b]) / 4;
        const int64_t denom = ps->diff_smooth[b] + ps->diff_smooth[b] / 2;
        ps->gain[b] = aacdec_ps_transient_gain(ps->power_smooth[b], denom);
    }
}

// Subband 0 through the 8-band filter (13 taps), one output per band.
void aacdec_ps_hybrid_filter8(const PsCx* delay, PsCx* q) {
    for (int k = 0; k < 8; ++k) {
        int64_t re = 0, im = 0;
        for (int n = 0; n < 13; ++n) {
            // Taps run backwards through the history: n = 0 takes the newest sample, at index 12.
            const PsCx x = delay[12 - n];
            const PsCx16 h = psHybrid8[k][n];
            re += static_cast<int64_t>(x.re) * h.re - static_cast<int64_t>(x.im) * h.im;
            im += static_cast<int64_t>(x.re) * h.im + static_cast<int64_t>(x.im) * h.re;
        }
        // Adding half a unit before the shift rounds the Q15 sum to nearest.
        q[k] = {sat32((re + kHalf15) >> 15), sat32((im + kHalf15) >> 15)};
    }
}

// The 8 filter outputs of subband 0 combined into the 6 hybrid bands.
void aacdec_ps_hybrid_combine8(const PsCx* q, PsCx* s) {
    s[0] = q[0];
    s[1] = q[1];
    // Outputs 2 and 5, and 3 and 4, share a hybrid band. The sums are formed in 64 bits and then
    // saturated.
    s[2] = {sat32(int64_t{q[2].re} + q[5].re), sat32(int64_t{q[2].im} + q[5].im)};
    s[3] = {sat32(int64_t{q[3].re} + q[4].re), sat32(int64_t{q[3].im} + q[4].im)};
    s[4] = q[6];
    s[5] = q[7];
}

// Subband 1 or 2 through the 2-band filter: its two hybrid bands.
void aacdec_ps_hybrid_filter2(const PsCx* d, PsCx* out) {
    int64_t sr = 0, si = 0;
    // Just the odd taps are summed here, and the centre tap is handled separately as a shift.
    for (int n = 1; n < 13; n += 2) {
        sr += static_cast<int64_t>(d[n].re) * psHybridProto2[n];
        si += static_cast<int64_t>(d[n].im) * psHybridProto2[n];
    }
    // The centre tap is one half in Q15. Since one output adds the odd sum and the other subtracts
    // it, the two together give back d[6] up to rounding, which is why synthesis can simply add
    // the bands.
    const int64_t zr = int64_t{d[6].re} << 14, zi = int64_t{d[6].im} << 14;
    out[0] = {sat32((zr + sr + kHalf15) >> 15), sat32((zi + si + kHalf15) >> 15)};
    out[1] = {sat32((zr - sr + kHalf15) >> 15), sat32((zi - si + kHalf15) >> 15)};
}

// ahead is the row six slots later than the one being processed: the newest sample enters at index
// 12 and the filter centre is index 6.
void aacdec_ps_hybrid_analysis(PsState* ps, const int32_t* ahead, PsCx* s) {
    for (int sb = 0; sb < 3; ++sb) {
        PsCx* d = ps->hybrid_delay[sb];
        std::memmove(d, d + 1, 12 * sizeof(PsCx));
        d[12] = {ahead[2 * sb], ahead[2 * sb + 1]};
    }
    PsCx q[8];
    if (codec_simd::avx2_usable())
        aacdec_ps_hybrid_filter8_avx2(ps->hybrid_delay[0], q);
    else
        aacdec_ps_hybrid_filter8(ps->hybrid_delay[0], q);
    aacdec_ps_hybrid_combine8(q, s);
    // Subband 1 fills s[6] and s[7], subband 2 fills s[8] and s[9].
    for (int sb = 1; sb < 3; ++sb)
        aacdec_ps_hybrid_filter2(ps->hybrid_delay[sb], &s[6 + 2 * (sb - 1)]);
}

namespace {

// Stereo band of each hybrid band; bands 0 and 5 share stereo band 0, and 1 and 4 share band 1.
constexpr int kHybridBand[10] = {0, 1, 2, 3, 1, 0, 5, 4, 6, 7};

inline int64_t band_power(int32_t re, int32_t im) {
    // Dropping six bits first keeps one power at or below 2^51, so even 64 of them fit in a 64-bit
    // sum.
    const int64_t r = re >> 6, i = im >> 6;
    return r * r + i * i;
}

inline PsCx sum(const PsCx* v, int from, int to) {
    int64_t re = 0, im = 0;
    for (int j = from; j < to; ++j) {
        re += v[j].re;
        im += v[j].im;
    }
    return PsCx{sat32(re), sat32(im)};
}

}  // namespace

// Adds to power, so the caller must zero it first.
void aacdec_ps_hybrid_power(const PsCx* s, int64_t* power) {
    for (int j = 0; j < 10; ++j) power[kHybridBand[j]] += band_power(s[j].re, s[j].im);
}

// Each stereo band's subbands summed in a local and added to the band once.
void aacdec_ps_qmf_power(const int32_t* row, int64_t* power, int n_used) {
    const int n = std::min(n_used, 64);
    // The twelve groups feed stereo bands 8..19 and stop at the used bandwidth; the last group may
    // be cut short.
    for (int b = 0; b < 12 && kPsGroupBorders[b] < n; ++b) {
        const int k1 = std::min(kPsGroupBorders[b + 1], n);
        int64_t sum = 0;
        for (int k = kPsGroupBorders[b]; k < k1; ++k) sum += band_power(row[2 * k], row[2 * k + 1]);
        power[8 + b] += sum;
    }
}

// Brings the row and the look-ahead samples to the same scale. The 64 words are subbands 0..31 as
// re and im pairs, and the six words are subbands 0..2 of the later row.
void aacdec_ps_prepare_rows(int32_t* row, const int32_t* later_row, int32_t* hybrid_in) {
    // Left shifts by 5 that wrap at 32 bits, done on unsigned words.
    auto x32 = [](int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 5); };
    for (int i = 0; i < 64; ++i) row[i] = x32(row[i]);
    for (int i = 0; i < 6; ++i) hybrid_in[i] = x32(later_row[i]);
}

void aacdec_ps_decorrelate_hybrid(PsState* ps, const PsCx* s, PsCx* d) {
    PsCx in[kPsDecorr], out[kPsDecorr];
    int32_t gain[kPsDecorr];
    for (int j = 0; j < 10; ++j) {
        in[j] = s[j];
        gain[j] = ps->gain[kHybridBand[j]];
    }
    aacdec_ps_allpass(ps, in, gain, out, 0, 10);
    for (int j = 0; j < 10; ++j) d[j] = out[j];
}

// Writes the decorrelated signal to right, which serves as working storage until mixing. The
// filters run over all 20 subbands, even unused ones, while outputs from n_used upward are set to
// zero.
void aacdec_ps_decorrelate_qmf(PsState* ps, const int32_t* row, int32_t* right, int n_used) {
    PsCx in[kPsDecorr], out[kPsDecorr];
    int32_t gain[kPsDecorr];
    for (int k = 3; k < 23; ++k) {
        in[10 + k - 3] = {row[2 * k], row[2 * k + 1]};
        gain[10 + k - 3] = ps->gain[kQmfBand[k - 3]];
    }
    aacdec_ps_allpass(ps, in, gain, out, 10, 20);
    for (int k = 3; k < 23; ++k) {
        const PsCx o = k < n_used ? out[10 + k - 3] : PsCx{};
        right[2 * k] = o.re;
        right[2 * k + 1] = o.im;
    }
}

void aacdec_ps_delay_high_bands(PsState* ps, const int32_t* row, int32_t* right, int n_used) {
    // Subbands 23..34 through the 14-slot delay, 35..63 through one slot.
    auto scale =
        codec_simd::avx2_usable() ? aacdec_ps_delay_scale_avx2 : aacdec_ps_delay_scale_portable;
    // Twelve subbands share transient gain 18 and the 29 above them share gain 19.
    scale(ps->delay14[ps->pos14], row + 2 * 23, right + 2 * 23, 12, ps->gain[18]);
    scale(ps->delay1, row + 2 * 35, right + 2 * 35, 29, ps->gain[19]);
    // Starts no lower than 23, since the subbands below were already handled by
    // aacdec_ps_decorrelate_qmf.
    for (int k = std::max(n_used, 23); k < 64; ++k) right[2 * k] = right[2 * k + 1] = 0;
}

// The ramps advance before mixing, so the last slot of an envelope reaches its target, apart from
// the truncated division.
void aacdec_ps_mix(PsState* ps, const PsCx* s, const PsCx* d, PsCx* L, PsCx* R, int32_t* row,
                   int32_t* right, int n_used) {
    for (int g = 0; g < kPsGroups; ++g)
        for (int i = 0; i < 4; ++i) ps->h_run[g][i] += ps->h_inc[g][i];
    aacdec_ps_mix_hybrid(ps->h_run, s, d, L, R);
    aacdec_ps_mix_qmf(ps->h_run, row, right, n_used);
}

// Each low subband is the plain sum of its hybrid bands: six for subband 0, two each for 1 and 2.
// This replaces the start of both rows.
void aacdec_ps_hybrid_synthesis(const PsCx* L, const PsCx* R, int32_t* row, int32_t* right) {
    const PsCx l0 = sum(L, 0, 6), l1 = sum(L, 6, 8), l2 = sum(L, 8, 10);
    const PsCx r0 = sum(R, 0, 6), r1 = sum(R, 6, 8), r2 = sum(R, 8, 10);
    row[0] = l0.re, row[1] = l0.im, row[2] = l1.re, row[3] = l1.im, row[4] = l2.re, row[5] = l2.im;
    right[0] = r0.re, right[1] = r0.im, right[2] = r1.re, right[3] = r1.im, right[4] = r2.re,
    right[5] = r2.im;
}

// row enters as mono and leaves as the left channel. Powers and decorrelation need the mono
// samples, so mixing has to stay behind them.
void aacdec_ps_process_slot(PsState* ps, int32_t* row, const int32_t* ahead, int32_t* right) {
    // Limited to the 64 subbands a row holds, as it bounds the loops below.
    const int n_used = std::clamp<int>(ps->n_used, 0, 64);
    // Hybrid analysis of subbands 0..2 (six slots ahead: the filters' delay).
    PsCx s[10];
    aacdec_ps_hybrid_analysis(ps, ahead, s);
    // Powers of the stereo bands, transient gains.
    int64_t power[kPsBands] = {};
    aacdec_ps_hybrid_power(s, power);
    if (codec_simd::avx2_usable()) {
        aacdec_ps_qmf_power_avx2(row, power, n_used);
        aacdec_ps_transient_gains_avx2(ps, power);
    } else {
        aacdec_ps_qmf_power(row, power, n_used);
        aacdec_ps_transient_gains(ps, power);
    }
    // Decorrelation: hybrid bands, QMF subbands 3..22, delays above.
    PsCx d[10];
    aacdec_ps_decorrelate_hybrid(ps, s, d);
    aacdec_ps_decorrelate_qmf(ps, row, right, n_used);
    aacdec_ps_delay_high_bands(ps, row, right, n_used);
    // Ring positions.
    ps->pos2 ^= 1;
    ps->pos14 = static_cast<int16_t>(ps->pos14 == 13 ? 0 : ps->pos14 + 1);
    for (int m = 0; m < 3; ++m)
        ps->link_pos[m] =
            static_cast<int16_t>(ps->link_pos[m] + 1 == kLinkDelay[m] ? 0 : ps->link_pos[m] + 1);
    // Mixing and hybrid synthesis.
    PsCx L[10], R[10];
    aacdec_ps_mix(ps, s, d, L, R, row, right, n_used);
    aacdec_ps_hybrid_synthesis(L, R, row, right);
}

// Runs once per frame before its slots. A frame of 960 lines has 30 slots, other lengths 32;
// without a PS state the result is -23.
int32_t aacdec_ps_decode(State* s) {
    if (!s->ps) return -23;
    aacdec_ps_decode_params(s->ps, s->frame_length == 960 ? 30 : 32);
    return 0;
}

}  // namespace kvo::aac
