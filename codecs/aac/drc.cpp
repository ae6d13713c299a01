// AAC dynamic range control: dynamic_range_info of fill elements and the DVB
// compression value of ancillary data, per-channel states with expiry, band
// gains (target level, cut/boost, compression value), applied to the
// spectrum or in the QMF domain by the SBR stage. Gains are linear Q20 values
// (up to 66 dB: a compression value reaches +48 dB).
#include "codecs/aac/drc.h"

#include "codecs/aac/aac_decoder.h"

#include <algorithm>
#include <cstring>

namespace kvo::aac {

namespace {

// Decodes gain data carried in an AAC stream and scales the audio with it. While a frame is being
// read, aacdec_drc_scan_payload stores reader copies; aacdec_drc_parse_frame then turns them into
// per-channel states, and aacdec_drc_apply derives gains from a state. Without SBR the gains
// multiply the spectrum at once; with SBR they go into the payload's DrcHandover, which
// aacdec_drc_apply_qmf_slot uses slot by slot. aacdec_drc_next_frame has to run between a frame's
// slots and the next hand-over, because early slots still use the previous gains.
constexpr int kQ = 20;
constexpr int32_t kOne = 1 << kQ;

inline int32_t sat32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// 2^x, x in Q24, as a linear Q20 value (saturated).
int32_t pow2_q24(int64_t x) {
    // The arithmetic shift floors negative exponents too, which keeps f non-negative. For x =
    // -0.5, n is -1 and f is 0.5, so the result is 1.4142 / 2, or about 0.7071.
    int64_t n = x >> 24;              // floor
    const int64_t f = x - (n << 24);  // [0, 2^24)
    // 2^f = 1 + f ln2 + ... : the five-term series with Q15 coefficients.
    static constexpr int64_t kC[5] = {22713, 7872, 1819, 315, 44};
    int64_t term = int64_t{1} << 24, sum = int64_t{1} << 24;
    for (int k = 0; k < 5; ++k) {
        term = (term * f) >> 24;
        sum += (term * kC[k]) >> 15;
    }
    // sum is 2^f in Q24; to Q20 and shift by n.
    int64_t v = sum >> 4;
    if (n >= 0) {
        // v is below 2^21 here, so a shift of up to 30 stays inside 64 bits; saturation to 32 bits
        // already starts at n = 11.
        if (n > 30) return INT32_MAX;
        v <<= n;
    } else {
        if (n < -40) return 0;
        v >>= -n;
    }
    return sat32(v);
}

// The reader is passed by value, so the caller's position does not move. *info is written only on
// success, which lets the caller reuse the same slot after a rejected payload.
bool read_info(BitReader r, int kind, DrcInfo* info) {
    DrcInfo d{};
    d.prog_ref_level = 255;
    d.pce_tag = 255;
    // The defaults describe one band over the whole spectrum: top 255 means (255 + 1) * 4 = 1024
    // lines.
    d.bands = 1;
    d.tops[0] = 255;
    d.kind = kind;
    if (kind == 1) {
        if (r.read(1)) {
            d.pce_tag = static_cast<int32_t>(r.read(4));
            r.skip(4);
        }
        if (r.read(1)) {
            int n = 0;
            // Flags come in groups of seven, each followed by a continuation bit, up to eight
            // groups. Flags past channel 31 are still read to keep the position right, but the
            // mask has no bit for them.
            do {
                for (int i = 0; i < 7; ++i, ++n)
                    if (r.read(1) && n < 32) d.exclude_mask |= 1u << n;
            } while (r.read(1) && n < 56);
        }
        if (r.read(1)) {
            // The 4-bit count plus one gives 1..16 bands, exactly what the arrays of kDrcMaxBands
            // entries hold.
            d.bands = static_cast<int32_t>(r.read(4)) + 1;
            d.scheme = static_cast<int32_t>(r.read(4));
            for (int i = 0; i < d.bands; ++i) d.tops[i] = static_cast<int16_t>(r.read(8));
        }
        if (r.read(1)) {
            d.prog_ref_level = static_cast<int32_t>(r.read(7));
            r.skip(1);
        }
        for (int i = 0; i < d.bands; ++i) d.band_byte[i] = static_cast<uint8_t>(r.read(8));
    } else {
        if (r.read(8) != 0xBC) return false;
        if (r.read(2) != 3) return false;  // mpeg_audio_type
        r.skip(4);                         // dolby_surround_mode, drc_presentation_mode
        if (r.read(5) != 0) return false;
        const bool downmix = r.read(1);
        if (r.read(1) != 0) return false;
        const bool compression = r.read(1);
        const bool coarse = r.read(1);
        const bool fine = r.read(1);
        if (downmix) r.skip(8);
        if (!compression) return false;
        if (r.read(7) != 0) return false;
        const bool on = r.read(1);
        const int value = static_cast<int>(r.read(8));
        if (!on && value) return false;
        // With compression off, 128 is stored: X = 8 and Y = 0 give 2^0, so the gain ends up just
        // under unity (1048479 in Q20).
        d.band_byte[0] = static_cast<uint8_t>(on ? value : 128);
        if (coarse) r.skip(16);
        if (fine) r.skip(16);
    }
    // A truncated payload is rejected as a whole, so no partly read values reach the channel
    // states.
    if (r.overrun()) return false;
    *info = d;
    return true;
}

// Back to one full-width band with kind 0, for which aacdec_drc_band_gains returns the
// target-level gain alone.
void reset_channel(DrcChannel& c) {
    c = DrcChannel{};
    c.bands = 1;
    c.tops[0] = 255;
}

// The SBR payload record that covers channel ch, or null.
SbrPayload* payload_of(State* s, int ch) {
    for (int i = 0; i < s->sbr_count; ++i) {
        // A record matches on its first channel; a kind 6 record of a kCPE element also matches
        // the channel after it.
        SbrPayload& p = s->sbr[i];
        if (p.first_channel == ch ||
            (p.kind == 6 && p.element_id == kCPE && p.first_channel + 1 == ch))
            return &p;
    }
    return nullptr;
}

}  // namespace

int32_t aacdec_drc_settings(State* s, int32_t enable, int32_t cut, int32_t boost, int32_t target,
                            int32_t dvb) {
    DrcState& d = s->drc;
    // Any value but 1 switches processing off. Cut, boost and the other settings stay stored for a
    // later enable.
    if (enable != 1) {
        s->drc_enable = 0;
        d.active = 0;
        return 0;
    }
    s->drc_enable = 1;
    int32_t rc = 0;
    // The factor maps 0..127 to Q30: 127 * 8454660 = 1073741820, just below 2^30. A value out of
    // range leaves the old setting in place and makes the result -1, while the remaining arguments
    // still take effect.
    if (cut >= 0 && cut <= 127)
        d.cut = cut * 8454660;
    else
        rc = -1;
    if (boost >= 0 && boost <= 127)
        d.boost = boost * 8454660;
    else
        rc = -1;
    if (target >= -127 && target <= 127) {
        // A negative target within range turns level adjustment off. Otherwise the program level
        // starts equal to the target, so that gain is unity until a payload brings its own level.
        d.target_enabled = target >= 0;
        if (target >= 0) {
            d.target_level = target;
            d.prog_ref_level = target;
        }
    } else {
        rc = -1;
    }
    if (dvb == 0 || dvb == 1)
        d.dvb = dvb;
    else
        rc = -1;
    d.active = d.boost > 0 || d.cut > 0 || d.dvb || d.target_enabled;
    return rc;
}

// Stores a copy of the reader for aacdec_drc_parse_frame instead of decoding at once, since the
// tag and the exclusion masks are judged there against the whole frame.
int32_t aacdec_drc_scan_payload(DrcState* d, BitReader r, int kind) {
    const int64_t start = r.position();
    if (kind == 2) {
        if (r.show(8) != 0xBC) return 8;
        BitReader copy = r;
        DrcInfo info;
        read_info(copy, 2, &info);
        // Only the first ancillary payload of a frame is kept.
        if (d->anc_count == 0) {
            d->anc = r;
            d->anc_count = 1;
        }
        return static_cast<int32_t>(copy.position() - start);
    }
    // Taken before the walk, so decoding later starts at the first bit of the payload.
    BitReader saved = r;
    // Walk the syntax for its length.
    if (r.read(1)) r.skip(8);
    if (r.read(1)) {
        int n = 0;
        // This loop has to consume the same bits as the exclusion loop in read_info, or the
        // returned length would be wrong.
        do {
            r.skip(7);
            n += 7;
        } while (r.read(1) && n < 56);
    }
    int bands = 1;
    if (r.read(1)) {
        bands = static_cast<int>(r.read(4)) + 1;
        r.skip(4 + 8 * bands);
    }
    if (r.read(1)) r.skip(8);
    // One gain byte per band ends the payload: with all four flags zero the length is 4 + 8 = 12
    // bits.
    r.skip(8 * bands);
    // Beyond three fill payloads the rest are measured but not stored.
    if (d->fill_count < 3) d->fill[d->fill_count++] = saved;
    return static_cast<int32_t>(r.position() - start);
}

void aacdec_drc_handover_reset(DrcHandover* h) {
    // Runs once per record: the flag must be zero at first, and later calls keep the running gains
    // so that fades continue across frames.
    if (h->initialised) return;
    *h = DrcHandover{};
    h->initialised = 1;
    for (auto& g : h->last) g = kOne;
    h->bands = h->prev_bands = 1;
    h->tops[0] = h->prev_tops[0] = 255;
    h->gain[0] = h->prev_gain[0] = kOne;
}

// Works in two passes, so a conflict between payloads is found before any channel state or program
// level has changed.
int32_t aacdec_drc_parse_frame(State* s) {
    DrcState& d = s->drc;
    DrcInfo infos[4];
    int n = 0;
    for (int i = 0; i < d.fill_count; ++i)
        if (read_info(d.fill[i], 1, &infos[n])) ++n;
    if (d.anc_count && read_info(d.anc, 2, &infos[n])) ++n;
    // Cleared before any early return, so the next frame cannot decode these readers again.
    d.fill_count = d.anc_count = 0;
    const int channels = std::min(s->frame_channels, kMaxChannels);
    // Without a program config element the tag is -1, which no 4-bit payload tag can match.
    const int32_t pce_tag = s->have_pce ? s->last_pce.element_instance_tag : -1;
    bool applies[4] = {};
    uint32_t claimed = 0;
    for (int i = 0; i < n; ++i) {
        const DrcInfo& r = infos[i];
        if (r.pce_tag != 255 && r.pce_tag != pce_tag) continue;
        // Skips a payload that excludes all channels present; with zero channels this skips
        // everything.
        if (__builtin_popcount(r.exclude_mask & ((1u << channels) - 1)) >= channels) continue;
        applies[i] = true;
        if (r.kind == 1) {
            // For stereo, masks 01 and 10 claim channels 1 and 0 and can coexist; two payloads
            // with mask 00 collide.
            const uint32_t mine = ~r.exclude_mask & ((1u << channels) - 1);
            if (claimed & mine) return -1;  // two fill payloads for one channel: update dropped
            claimed |= mine;
        }
    }
    for (int i = 0; i < n; ++i) {
        if (!applies[i]) continue;
        const DrcInfo& r = infos[i];
        // The ancillary entry is last in infos, so with dvb set it overwrites a fill payload's
        // state for the same channels.
        if (r.kind == 2 && !d.dvb) continue;
        if (r.prog_ref_level != 255) d.prog_ref_level = r.prog_ref_level;
        for (int c = 0; c < channels; ++c) {
            if ((r.exclude_mask >> c) & 1u) continue;
            DrcChannel& ch = d.ch[c];
            // Restarts the expiry count: the state serves 50 calls of aacdec_drc_apply and is
            // reset on the 51st unless renewed.
            ch.frames = 0;
            ch.bands = r.bands;
            std::memcpy(ch.tops, r.tops, sizeof ch.tops);
            ch.scheme = r.scheme;
            std::memcpy(ch.band_byte, r.band_byte, sizeof ch.band_byte);
            ch.kind = r.kind;
        }
    }
    return 0;
}

int32_t aacdec_drc_band_gains(const DrcState* d, const DrcChannel& c, int32_t* gains) {
    // Target level: 2^(-(target - program level) / 24).
    int64_t target = kOne;
    // Levels count in steps of 1/24 octave of amplitude, about 0.25 dB. Target 80 with program
    // level 56 gives 2^-1, or 524288 in Q20.
    if (d->target_enabled)
        target =
            pow2_q24(-((static_cast<int64_t>(d->target_level) - d->prog_ref_level) << 24) / 24);
    const int bands = std::clamp(c.bands, 1, kDrcMaxBands);
    for (int b = 0; b < bands; ++b) {
        int64_t g = kOne;
        const int byte = c.band_byte[b];
        if (c.kind == 2 && d->dvb) {
            // The byte 127 leaves unity gain. Otherwise the high nibble X sets the 6 dB steps and
            // the low nibble Y the fine ones: X = 0, Y = 0 is about 2^8.
            if (byte != 127) {
                // 2^(8 - X) c^Y x 0.99990, c = -0.4014 dB.
                const int x = byte >> 4, y = byte & 15;
                int64_t m = int64_t{1} << 30;  // Q30
                for (int k = 0; k < y; ++k) m = (m * 2050500434) >> 31;
                m = (m * 0x7FFCFB6B) >> 31;
                const int sh = 8 - x;
                int64_t v = m >> (30 - kQ);
                v = sh >= 0 ? v << sh : v >> -sh;
                g = v;
            }
        } else if (c.kind == 1 && (byte & 0x7F)) {
            const int64_t ctl = byte & 0x7F;
            const int64_t factor = (byte & 0x80) ? d->cut : d->boost;  // Q30
            // Dividing by 24 and dropping six bits turns Q30 into a Q24 exponent. A control value
            // of 24 at full boost gives just under 1.0, hence a gain of about 2; with the sign bit
            // and full cut, about 0.5.
            int64_t x = (ctl * factor) / 24 >> 6;                      // Q24 exponent
            g = pow2_q24((byte & 0x80) ? -x : x);
        }
        gains[b] = sat32((g * target) >> kQ);
    }
    return bands;
}

void aacdec_drc_apply(State* s, int ch) {
    DrcState& d = s->drc;
    if (ch < 0 || ch >= kMaxChannels) return;
    DrcChannel& c = d.ch[ch];
    // Counted even while processing is inactive, so old gains cannot return after a later enable.
    if (++c.frames > kDrcExpiry) reset_channel(c);
    SbrPayload* p = s->sbr_count > 0 ? payload_of(s, ch) : nullptr;
    if (!d.active) {
        // Withdraws the hand-over, after which the QMF stage leaves its rows unchanged.
        if (p) p->drc.present = 0;
        return;
    }
    const int L = s->frame_length;
    // Limits a copy so the stored state keeps its original top. For 960 lines, 255 becomes 239,
    // and (239 + 1) * 4 = 960.
    DrcChannel lim = c;
    if (lim.tops[0] > L / 4 - 1) lim.tops[0] = static_cast<int16_t>(L / 4 - 1);
    int32_t gains[kDrcMaxBands];
    const int bands = aacdec_drc_band_gains(&d, lim, gains);
    bool neutral = true;
    for (int b = 0; b < bands; ++b) neutral &= gains[b] == kOne;
    if (s->sbr_count > 0) {
        // Neutral gains are skipped only if nothing was handed over before; otherwise they must be
        // passed on so the earlier gains can fade back to unity.
        if (!p || (neutral && !p->drc.present)) return;
        DrcHandover& h = p->drc;
        h.present = 1;
        h.bands = bands;
        std::memcpy(h.tops, lim.tops, sizeof h.tops);
        std::memcpy(h.gain, gains, sizeof(int32_t) * static_cast<size_t>(bands));
        h.scheme = lim.scheme;
        h.window_sequence = s->ch[ch].ics.window_sequence;
        return;
    }
    int32_t* x = s->spectrum[ch];
    int start = 0;
    for (int b = 0; b < bands; ++b) {
        // The last band runs to the end of the frame whatever its top says. A top below the
        // previous one gives an empty band, and start never moves back.
        const int end = b == bands - 1 ? L : std::clamp((lim.tops[b] + 1) * 4, 0, L);
        for (int i = start; i < end; ++i)
            x[i] = sat32((static_cast<int64_t>(x[i]) * gains[b]) >> kQ);
        start = std::max(start, end);
    }
}

void aacdec_drc_apply_qmf_slot(DrcHandover* h, int32_t* row, int slot, int n) {
    if (!h || !h->present) return;
    // Shifts the slot so gains change at slot 10: with n = 32, slot 10 gives s = 16 and u = 0 of
    // the new set, while slot 0 gives u = 22 of the previous set. The last slot, 31, ends at u =
    // 21, so u runs on across frames.
    const int s = slot - 10 + n - n / 2;
    const bool prev = s < n / 2;
    const int u = prev ? s + n / 2 : s - n / 2;
    const int bands = prev ? h->prev_bands : h->bands;
    const int16_t* tops = prev ? h->prev_tops : h->tops;
    const int32_t* gain = prev ? h->prev_gain : h->gain;
    const int scheme = prev ? h->prev_scheme : h->scheme;
    const int wseq = prev ? h->prev_window_sequence : h->window_sequence;
    static constexpr int kOff32[8] = {0, 0, 4, 8, 12, 16, 20, 24};
    static constexpr int kOff30[8] = {0, 0, 4, 8, 12, 16, 19, 22};
    // Weight of the new gain, Q15.
    int32_t w;
    // Eight-short frames take the new gain at once, scheme 0 fades linearly (u = 16 of 32 gives
    // 16384), and other schemes jump at a tabled offset; scheme 2 keeps the old gain for u below
    // 4.
    if (wseq == kEightShort)
        w = 32768;
    else if (scheme == 0)
        w = (u * 32768) / n;
    else {
        const int idx = scheme < 0 ? 0 : (scheme > 7 ? 7 : scheme);
        const int offset = n == 30 ? kOff30[idx] : kOff32[idx];
        w = u < offset ? 0 : 32768;
    }
    int k0 = 0;
    for (int b = 0; b < bands && b < kDrcMaxBands; ++b) {
        // Converts spectral lines to QMF subbands: top 255 with n = 32 gives 1024 / 32 = 32. The
        // last band always reaches 64 so that the subbands above the core are scaled too.
        int k1 = b == bands - 1 ? 64 : ((tops[b] + 1) * 4) / (n == 30 ? 30 : 32);
        k1 = std::clamp(k1, k0, 64);
        for (int k = k0; k < k1; ++k) {
            const int64_t g = h->last[k] + ((static_cast<int64_t>(gain[b]) - h->last[k]) * w >> 15);
            row[2 * k] = sat32((static_cast<int64_t>(row[2 * k]) * g) >> kQ);
            row[2 * k + 1] = sat32((static_cast<int64_t>(row[2 * k + 1]) * g) >> kQ);
            // The starting gain moves on only when the transition is complete; changing it earlier
            // would bend the linear fade.
            if (u == n - 1 || w == 32768) h->last[k] = gain[b];
        }
        k0 = k1;
    }
}

// Call after the frame's last slot: its gains are still needed for the first ten slots of the next
// frame.
void aacdec_drc_next_frame(DrcHandover* h) {
    if (!h || !h->present) return;
    h->prev_bands = h->bands;
    std::memcpy(h->prev_tops, h->tops, sizeof h->tops);
    std::memcpy(h->prev_gain, h->gain, sizeof h->gain);
    h->prev_scheme = h->scheme;
    h->prev_window_sequence = h->window_sequence;
}

}  // namespace kvo::aac
