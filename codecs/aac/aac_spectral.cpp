// Individual channel stream: ics_info, section data, scale factors, pulse, TNS
// and gain control data, Huffman-coded spectral data; inverse quantisation.
#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/aac_dequant_avx2.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kvo::aac {

namespace {

// Canonical decoding: first is the smallest code of the current length and index the position of
// its value. With counts 1, 1, 2 and bits 110, length 1 fails (1 - 0 is not below 1), length 2
// fails (3 - 2 is not below 1), and length 3 has first = 6, so values[offset + 2] is taken. After
// a failed length code is at least first + count, so code - first cannot wrap. Returns the length,
// which the caller must skip, or 0 with *out untouched.
template <typename T>
int huff_walk(const T* values, const HuffInfo& info, uint32_t bits32, uint32_t* out) {
    uint32_t first = 0;
    int32_t index = info.offset;
    for (int len = 1; len <= info.max_len; ++len) {
        uint32_t code = bits32 >> (32 - len);
        // The counts are stored as int8_t; going through uint8_t keeps a count of 128 or more
        // positive.
        uint32_t count = static_cast<uint8_t>(info.count[len - 1]);
        if (code - first < count) {
            *out = static_cast<uint32_t>(values[index + static_cast<int32_t>(code - first)]);
            return len;
        }
        index += static_cast<int32_t>(count);
        first = (first + count) << 1;
    }
    return 0;
}

// Two-level lookup of the spectral codebooks, built once from the constant
// tables. The next 8 bits index the first level: a code of at most 8 bits
// gives its entry there (length << 16 | value); a longer one gives kLink and
// the start of a second-level block, indexed by the codebook's next
// (longest length - 8) bits, whose entries hold the whole code's length and
// value. 0 marks bits that begin no code.
struct SpectralLookup {
    static constexpr uint32_t kLink = 0x80000000u;
    uint32_t entry[11][256];
    int second_bits[11];
    std::vector<uint32_t> second[11];
    SpectralLookup() {
        for (int cb = 0; cb < 11; ++cb) {
            const HuffInfo& info = QZ_huffTabSpecInfo[cb];
            const int sb = std::max(0, info.max_len - 8);
            second_bits[cb] = sb;
            for (uint32_t b = 0; b < 256; ++b) {
                uint32_t v = 0;
                int len = huff_walk(QZ_huffTabSpec, info, b << 24, &v);
                // The 24 bits below b are zeros here, so a match longer than 8 bits depends on
                // bits the first level has not seen. Such a prefix must go to the second level.
                if (len > 0 && len <= 8) {
                    entry[cb][b] = static_cast<uint32_t>(len) << 16 | v;
                    continue;
                }
                // With no code longer than 8 bits, a failed walk is final. Leaving 0 here also
                // means kLink is not set when second_bits is 0, which spectral_code needs because
                // it shifts by 32 - second_bits.
                if (sb == 0) {
                    entry[cb][b] = 0;
                    continue;
                }
                // The size before the pushes is the start of this prefix's block, so the loop
                // below must append exactly 1 << sb entries, including zeros for invalid codes.
                // Skipping one would shift the lookups behind it.
                entry[cb][b] = kLink | static_cast<uint32_t>(second[cb].size());
                for (uint32_t x = 0; x < (1u << sb); ++x) {
                    v = 0;
                    len = huff_walk(QZ_huffTabSpec, info, b << 24 | x << (24 - sb), &v);
                    second[cb].push_back(len > 0 ? static_cast<uint32_t>(len) << 16 | v : 0);
                }
            }
        }
    }
};

const SpectralLookup& spectral_lookup() {
    static const SpectralLookup table;
    return table;
}

// Sign-extends the low bits of v and drops whatever lies above them, so callers need not mask
// packed fields first. With bits = 3, a field 101 gives -3 and 010 gives 2. bits must be 1 to 32.
inline int32_t sext(uint32_t v, int bits) {
    return static_cast<int32_t>(v << (32 - bits)) >> (32 - bits);
}

// The same first-level lookup for the scale factor codebook.
struct ScaleFactorLookup {
    uint32_t entry[256];  // length << 16 | value (16 bits), 0 for longer codes
    ScaleFactorLookup() {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t v = 0;
            const int len = huff_walk(QZ_huffTabScaleFact, QZ_huffTabScaleFactInfo, b << 24, &v);
            // The value table is signed, so a value of -1 arrives as 0xFFFFFFFF; without the mask
            // it would overwrite the length in the upper half. read_sf_diff restores the sign with
            // its int16_t cast.
            entry[b] =
                (len > 0 && len <= 8) ? (static_cast<uint32_t>(len) << 16 | (v & 0xFFFF)) : 0;
        }
    }
};

const ScaleFactorLookup kScaleFactorLookup;

// Reads one signed scale factor difference. A zero table entry means a code longer than 8 bits or
// no code, and the full walk tells them apart. *ok is cleared on failure and not set on success,
// so a caller can initialise it once and test it after several reads. A failed read consumes
// nothing.
int32_t read_sf_diff(BitReader& r, bool* ok) {
    const uint32_t bits = r.peek32();
    if (const uint32_t e = kScaleFactorLookup.entry[bits >> 24]) {
        r.skip(e >> 16);
        return static_cast<int16_t>(e & 0xFFFF);
    }
    uint32_t v = 0;
    int len = huff_walk(QZ_huffTabScaleFact, QZ_huffTabScaleFactInfo, bits, &v);
    if (!len) {
        *ok = false;
        return 0;
    }
    r.skip(len);
    return static_cast<int16_t>(v);
}

// When data_present reads as 0, lag, coef and long_used keep their previous contents, so users
// must test data_present first. Flags exist in the stream for at most 40 bands; the rest of
// long_used is cleared.
void read_ltp(BitReader& r, LtpInfo* ltp, int32_t max_sfb) {
    ltp->data_present = static_cast<uint8_t>(r.read(1));
    if (!ltp->data_present) return;
    ltp->lag = static_cast<uint16_t>(r.read(11));
    ltp->coef = static_cast<uint8_t>(r.read(3));
    int n = std::min<int32_t>(max_sfb, 40);
    for (int i = 0; i < 40; ++i) ltp->long_used[i] = i < n ? static_cast<uint8_t>(r.read(1)) : 0;
}

}  // namespace

int huffman_decode(const uint16_t* values, const HuffInfo& info, uint32_t bits32, uint32_t* out) {
    return huff_walk(values, info, bits32, out);
}

// Band b covers lines off[b] to off[b + 1] - 1, and num_swb is the number of bands. The long edges
// for 960-line frames come from the same table as for 1024 and differ just in the band count, so
// callers clamp edges to their window length. sampling_index is used unchecked and must be 0 to
// 11.
const int16_t* band_table(const State* s, bool short_window, int32_t* num_swb) {
    int idx = s->sampling_index;
    if (short_window) {
        if (s->frame_length == 960) {
            *num_swb = sfBandTotalShort120[idx];
            return QZ_sfBandTabShort960 + QZ_sfBandTabShort960Offset[idx];
        }
        *num_swb = QZ_sfBandTotalShort[idx];
        return QZ_sfBandTabShort + QZ_sfBandTabShortOffset[idx];
    }
    *num_swb = s->frame_length == 960 ? sfBandTotalLong960[idx] : QZ_sfBandTotalLong[idx];
    return QZ_sfBandTabLong + QZ_sfBandTabLongOffset[idx];
}

// Parses into a local copy and stores it to *ics on success, so a syntax error leaves the previous
// window layout intact. The data_present flags of ltp and ltp2 are cleared before that and do
// change on failure. Either pointer may be null.
int32_t aacdec_parse_ics_info(BitReader& r, IcsInfo* ics, int32_t rate_index, int32_t profile,
                              int32_t frame_length, LtpInfo* ltp, LtpInfo* ltp2) {
    IcsInfo i{};
    i.reserved_bit = static_cast<uint8_t>(r.read(1));
    i.window_sequence = static_cast<uint8_t>(r.read(2));
    i.window_shape = static_cast<uint8_t>(r.read(1));
    if (ltp) ltp->data_present = 0;
    if (ltp2) ltp2->data_present = 0;
    if (i.window_sequence == kEightShort) {
        i.max_sfb = static_cast<uint8_t>(r.read(4));
        i.scale_factor_grouping = static_cast<uint8_t>(r.read(7));
        int32_t num_swb =
            frame_length == 960 ? sfBandTotalShort120[rate_index] : QZ_sfBandTotalShort[rate_index];
        // This limit, and its twin for long windows, keeps later loops over max_sfb inside the
        // band table, where they read off[b + 1].
        if (i.max_sfb > num_swb) return kErrSyntax;
        i.num_window_groups = 1;
        i.window_group_length[0] = 1;
        // Bit 6 belongs to window 1 and bit 0 to window 7; a set bit joins the window to the
        // current group and a clear one opens a new group. Grouping 1011000 gives lengths 2, 3, 1,
        // 1, 1. The lengths add up to 8, which the window loops rely on.
        for (int b = 6; b >= 0; --b) {
            if ((i.scale_factor_grouping >> b) & 1) {
                ++i.window_group_length[i.num_window_groups - 1];
            } else {
                i.window_group_length[i.num_window_groups++] = 1;
            }
        }
    } else {
        i.max_sfb = static_cast<uint8_t>(r.read(6));
        i.predictor_data_present = static_cast<uint8_t>(r.read(1));
        int32_t num_swb =
            frame_length == 960 ? sfBandTotalLong960[rate_index] : QZ_sfBandTotalLong[rate_index];
        if (i.max_sfb > num_swb) return kErrSyntax;
        i.num_window_groups = 1;
        i.window_group_length[0] = 1;
        if (i.predictor_data_present) {
            if (profile == kLTP) {
                // The LTP fields must be consumed even when the caller passes no place for them,
                // or the following fields would be read from the wrong bit.
                LtpInfo dummy{};
                read_ltp(r, ltp ? ltp : &dummy, i.max_sfb);
                // An 11-bit lag is at most 2047, so this cannot trigger for 1024-line frames
                // (limit 2048) but does for 960-line frames above 1920.
                if (ltp && ltp->data_present && ltp->lag > 2 * frame_length) return kErrSyntax;
                if (ltp2) {
                    read_ltp(r, ltp2, i.max_sfb);
                    if (ltp2->data_present && ltp2->lag > 2 * frame_length) return kErrSyntax;
                }
            } else {
                i.predictor_reset = static_cast<uint8_t>(r.read(1));
                if (i.predictor_reset) i.predictor_reset_group = static_cast<uint8_t>(r.read(5));
                // Flags are sent for the bands that both max_sfb and the rate's prediction limit
                // allow. Higher bands keep the 0 from the value-initialised copy.
                int n = std::min<int32_t>(i.max_sfb, QZ_predSFBMax[rate_index]);
                for (int b = 0; b < n; ++b) i.prediction_used[b] = static_cast<uint8_t>(r.read(1));
            }
        }
    }
    *ics = i;
    return kOk;
}

namespace {

// Fills c.sect_cb with one codebook per band, at g * max_sfb + b; read_scale_factors and the
// spectral and dequantising loops use the same index. The sections of a group must end exactly at
// max_sfb.
int32_t read_section_data(BitReader& r, Channel& c) {
    const IcsInfo& ics = c.ics;
    bool is_short = ics.window_sequence == kEightShort;
    int sect_bits = is_short ? 3 : 5;
    uint32_t esc = (1u << sect_bits) - 1;
    int total = 0;
    for (int g = 0; g < ics.num_window_groups; ++g) {
        int k = 0;
        while (k < ics.max_sfb) {
            // A section of length 0 does not advance k, so this check also ends the loop when a
            // stream holds nothing but such sections.
            if (r.remaining() < 4) return kErrSection;
            uint8_t cb = static_cast<uint8_t>(r.read(4));
            int len = 0;
            uint32_t inc;
            // An increment with its bits all set means that another one follows. In a long window
            // (5 bits, esc = 31) length 40 is sent as 31, 9, and length 31 as 31, 0. Checking
            // inside the loop stops a long run of escapes early.
            do {
                inc = r.read(sect_bits);
                len += static_cast<int>(inc);
                if (r.overrun() || len > ics.max_sfb) return kErrSection;
            } while (inc == esc);
            if (k + len > ics.max_sfb) return kErrSection;
            for (int b = 0; b < len; ++b) {
                // 120 is the largest short-window layout: 8 groups of 15 bands, as max_sfb has 4
                // bits there.
                if (total >= 120) return kErrSection;
                c.sect_cb[g * ics.max_sfb + k + b] = cb;
                ++total;
            }
            k += len;
        }
    }
    return kOk;
}

// Keeps three independent running values, chosen by the band's codebook: spectral gain starting at
// global_gain, intensity position starting at 0, and noise energy. Each difference applies to the
// previous band of the same kind, across group borders too. Codebooks 0 and 12 read no bits.
int32_t read_scale_factors(BitReader& r, Channel& c) {
    const IcsInfo& ics = c.ics;
    int32_t sf = c.global_gain;
    int32_t is_pos = 0;
    int32_t noise = c.global_gain - 346;
    bool first_noise = true;
    bool ok = true;
    for (int g = 0; g < ics.num_window_groups; ++g) {
        for (int b = 0; b < ics.max_sfb; ++b) {
            int idx = g * ics.max_sfb + b;
            uint8_t cb = c.sect_cb[idx];
            if (cb == 0 || cb == 12) {
                c.sf[idx] = 0;
            } else if (cb == 14 || cb == 15) {
                is_pos += read_sf_diff(r, &ok);
                c.sf[idx] = static_cast<int16_t>(is_pos);
            } else if (cb == 13) {
                // The first noise band carries a 9-bit start value instead of a Huffman
                // difference. With global_gain = 180 and 256 read, noise is 180 - 346 + 256 = 90.
                if (first_noise) {
                    noise += static_cast<int32_t>(r.read(9));
                    first_noise = false;
                } else {
                    noise += read_sf_diff(r, &ok);
                }
                c.sf[idx] = static_cast<int16_t>(noise);
            } else {
                sf += read_sf_diff(r, &ok);
                c.sf[idx] = static_cast<int16_t>(sf);
            }
            if (!ok) return kErrSection;
            // Running values stay in a range that the 16-bit store keeps exactly.
            if (sf < -4096 || sf > 4096 || is_pos < -4096 || is_pos > 4096 || noise < -4096 ||
                noise > 4096)
                return kErrSection;
        }
    }
    return kOk;
}

int32_t read_pulse(BitReader& r, Channel& c, int32_t num_swb) {
    PulseInfo& p = c.pulse;
    p.present = static_cast<uint8_t>(r.read(1));
    if (!p.present) return kOk;
    p.number = static_cast<uint8_t>(r.read(2) + 1);
    p.start_sfb = static_cast<uint8_t>(r.read(6));
    for (int i = 0; i < p.number; ++i) {
        p.offset[i] = static_cast<uint8_t>(r.read(5));
        p.amp[i] = static_cast<uint8_t>(r.read(4));
    }
    // aacdec_spectral_huffman_long uses start_sfb as an index into the band table without a
    // further check, so it must be below num_swb.
    if (p.start_sfb >= num_swb) return kErrSpectral;
    return kOk;
}

// The coefficients of the channel's filters share one array, t.coef, and coef_start tells where a
// filter's run begins. A filter of order 0 takes no coefficients, but its length is still stored
// because tns_apply uses it to place the next filter.
int32_t read_tns(BitReader& r, Channel& c) {
    TnsInfo& t = c.tns;
    t.present = static_cast<uint8_t>(r.read(1));
    if (!t.present) return kOk;
    bool is_short = c.ics.window_sequence == kEightShort;
    int windows = is_short ? 8 : 1;
    int used = 0;
    for (int w = 0; w < windows; ++w) {
        t.n_filt[w] = static_cast<uint8_t>(r.read(is_short ? 1 : 2));
        t.coef_res[w] = 0;
        if (!t.n_filt[w]) continue;
        t.coef_res[w] = static_cast<uint8_t>(r.read(1));
        for (int f = 0; f < t.n_filt[w]; ++f) {
            TnsFilter& fl = t.filt[w][f];
            fl.length = static_cast<uint8_t>(r.read(is_short ? 4 : 6));
            fl.order = static_cast<uint8_t>(r.read(is_short ? 3 : 5));
            fl.direction = 0;
            fl.compress = 0;
            fl.coef_start = static_cast<uint8_t>(used);
            if (!fl.order) continue;
            fl.direction = static_cast<uint8_t>(r.read(1));
            fl.compress = static_cast<uint8_t>(r.read(1));
            // A coefficient has 2 to 4 bits. Sign extension makes a compressed one fit the table
            // of its resolution: with coef_res = 1 and compress = 1, the 3 bits 101 become -3,
            // which tns_lpc masks to entry 13 of the 4-bit table.
            int bits = t.coef_res[w] + 3 - fl.compress;
            if (used + fl.order > kMaxTnsCoefs) return kErrSyntax;
            for (int i = 0; i < fl.order; ++i)
                t.coef[used++] = static_cast<int8_t>(sext(r.read(bits), bits));
        }
    }
    return kOk;
}

// The gain control values are not kept, but their exact size has to be skipped because the
// spectral data follows directly. The width of an adjustment depends on the window sequence and
// the window: two adjustments in the first window of a long-start frame take 2 * (4 + 4) = 16
// bits.
void skip_gain_control(BitReader& r, uint8_t window_sequence) {
    uint32_t max_band = r.read(2);
    for (uint32_t bd = 1; bd <= max_band; ++bd) {
        int windows = 1;
        if (window_sequence == kLongStart || window_sequence == kLongStop) windows = 2;
        if (window_sequence == kEightShort) windows = 8;
        for (int wd = 0; wd < windows; ++wd) {
            uint32_t adjust = r.read(3);
            int loc_bits = 2;
            if (window_sequence == kOnlyLong)
                loc_bits = 5;
            else if (window_sequence == kLongStart)
                loc_bits = wd == 0 ? 4 : 2;
            else if (window_sequence == kLongStop)
                loc_bits = wd == 0 ? 4 : 5;
            for (uint32_t a = 0; a < adjust; ++a) r.skip(4 + loc_bits);
        }
    }
}

// Codeword at the head of bits32 through the two-level lookup: its entry,
// length << 16 | value, 0 for no valid code.
inline uint32_t spectral_code(const uint32_t* lut, const uint32_t* second, int second_bits,
                              uint32_t bits32) {
    uint32_t e = lut[bits32 >> 24];
    if (e & SpectralLookup::kLink)
        e = second[(e & ~SpectralLookup::kLink) + ((bits32 << 8) >> (32 - second_bits))];
    return e;
}

// -v when the sign bit at the top of `signs` is set and v is non-zero; the
// sign bits are consumed one per non-zero value.
inline int signed_value(int v, uint32_t& signs) {
    const int32_t nz = -static_cast<int32_t>(v != 0);
    const int32_t neg = -static_cast<int32_t>(signs >> 31) & nz;
    signs <<= (nz & 1);
    return (v ^ neg) - neg;
}

// The bits of a band held in one 64-bit word: each code is taken from the top
// of the word and shifted out, and the word is loaded again only when fewer
// than 32 bits are left in it (so the next code does not wait for a load).
// Bits past the end of the data read as zero, as BitReader's do. The position
// goes back to the reader by sync().
class CachedBits {
public:
    explicit CachedBits(BitReader& r)
        : r_(r), data_(r.data()), size_bytes_(r.size_bits() >> 3), pos_(r.position()) {
        load();
    }
    uint32_t peek32() const { return static_cast<uint32_t>(word_ >> 32); }
    void skip(int n) {
        word_ <<= n;
        pos_ += n;
        used_ += n;
        // The word starts with at least 57 valid bits, since the shift in load() costs up to 7.
        // Reloading once more than 25 are used keeps 32 valid bits for peek32(). A code of up to
        // 20 bits plus 4 sign bits fits in that.
        if (used_ > 25) load();  // 57 bits or more after a load
    }
    // The reader does not see consumed bits until this call, so it must come before any direct
    // read from the reader.
    void sync() { r_.set_position(pos_); }
    // After the reader moved on by itself (sync() first).
    void resume() {
        pos_ = r_.position();
        load();
    }

private:
    void load() {
        const int64_t byte = pos_ >> 3;
        uint64_t w;
        // The 8-byte copy is taken when it lies wholly inside the data; near the end the bytes are
        // gathered singly. pos_ keeps counting past the end, and callers test overrun() on the
        // reader after decoding a band.
        if (byte >= 0 && byte + 8 <= size_bytes_) {
            std::memcpy(&w, data_ + byte, sizeof w);
            w = __builtin_bswap64(w);
        } else {
            w = 0;
            for (int i = 0; i < 8; ++i) {
                const int64_t b = byte + i;
                w = (w << 8) | ((b >= 0 && b < size_bytes_) ? data_[b] : 0u);
            }
        }
        word_ = w << (pos_ & 7);
        used_ = 0;
    }
    BitReader& r_;
    const uint8_t* data_;
    int64_t size_bytes_;
    int64_t pos_;
    uint64_t word_ = 0;
    int used_ = 0;
};

// decode_band through the cached bits; the escape words of codebook 11 are
// read through the reader itself.
int32_t decode_band_bits(CachedBits& r, BitReader& reader, int cb, int32_t* out, int n) {
    const SpectralLookup& table = spectral_lookup();
    const uint32_t* lut = table.entry[cb - 1];
    const uint32_t* second = table.second[cb - 1].data();
    const int second_bits = table.second_bits[cb - 1];
    if (cb <= 4) {
        for (int k = 0; k < n; k += 4) {
            const uint32_t bits = r.peek32();
            const uint32_t e = spectral_code(lut, second, second_bits, bits);
            if (!e) return kErrSpectral;
            const int len = static_cast<int>(e >> 16);
            const uint32_t w = e & 0xFFFF;
            // The table value packs four 3-bit signed fields, with the number of sign bits above
            // them. Fields 1, 0, 2, 0 with nsign = 2 and sign bits 10 decode to -1, 0, 2, 0.
            int v[4] = {sext(w >> 9, 3), sext(w >> 6, 3), sext(w >> 3, 3), sext(w, 3)};
            const int nsign = static_cast<int>((w >> 12) & 7);
            if (nsign) {
                // Unsigned codebooks: a sign bit after the code for each
                // non-zero value, in order.
                uint32_t signs = bits << len;
                for (int& x : v) x = signed_value(x, signs);
            }
            if (k + 4 <= n) {
                out[k] = v[0];
                out[k + 1] = v[1];
                out[k + 2] = v[2];
                out[k + 3] = v[3];
            } else {
                // A band clipped to the window length can end inside a group of four. The surplus
                // values are dropped, though their bits are still consumed.
                for (int j = 0; k + j < n; ++j) out[k + j] = v[j];
            }
            r.skip(len + nsign);
        }
        return kOk;
    }
    for (int k = 0; k < n; k += 2) {
        const uint32_t bits = r.peek32();
        const uint32_t e = spectral_code(lut, second, second_bits, bits);
        if (!e) return kErrSpectral;
        const int len = static_cast<int>(e >> 16);
        const uint32_t w = e & 0xFFFF;
        int v[2];
        int nsign;
        // Codebook 11 needs unsigned 6-bit fields because its escape marker 16 does not fit a
        // signed 5-bit field.
        if (cb < 11) {
            v[0] = sext(w >> 5, 5);
            v[1] = sext(w, 5);
            nsign = static_cast<int>((w >> 10) & 3);
        } else {
            v[0] = static_cast<int>((w >> 6) & 63);
            v[1] = static_cast<int>(w & 63);
            nsign = static_cast<int>((w >> 12) & 3);
        }
        // The skip comes before the escape handling, so that sync() places the reader right behind
        // the sign bits, where the first escape word starts.
        r.skip(len + nsign);
        if (cb == 11 && (v[0] == 16 || v[1] == 16)) {
            // Escapes: the sign bits come before the escape words.
            uint32_t signs = nsign ? bits << len : 0;
            bool neg[2];
            for (int j = 0; j < 2; ++j) {
                neg[j] = v[j] != 0 && (signs >> 31) != 0;
                if (v[j]) signs <<= 1;
            }
            r.sync();
            for (int j = 0; j < 2; ++j) {
                if (v[j] != 16) continue;
                // An escape word is a run of ones, a zero, then nbits bits, where nbits is 4 plus
                // the number of ones. Prefix 110 gives nbits = 6, and with 000101 after it the
                // value is 64 + 5 = 69. The limit of 12 caps the magnitude at 8191, the range
                // dequant_line accepts.
                int nbits = 4;
                while (reader.read(1)) {
                    if (++nbits > 12) return kErrSpectral;  // escape prefix longer than 8 ones
                }
                v[j] = (1 << nbits) + static_cast<int>(reader.read(nbits));
            }
            r.resume();
            for (int j = 0; j < 2; ++j)
                if (neg[j]) v[j] = -v[j];
        } else if (nsign) {
            uint32_t signs = bits << len;
            v[0] = signed_value(v[0], signs);
            v[1] = signed_value(v[1], signs);
        }
        out[k] = v[0];
        if (k + 1 < n) out[k + 1] = v[1];
    }
    return kOk;
}

// Decodes the lines [0, n) of one band of one window with codebook cb into out.
int32_t decode_band(BitReader& reader, int cb, int32_t* out, int n) {
    CachedBits r(reader);
    const int32_t rc = decode_band_bits(r, reader, cb, out, n);
    // Runs on failure as well. Without it the next band would read the same bits again.
    r.sync();
    return rc;
}

}  // namespace

// Leaves quantised integers in the spectrum; aacdec_dequantize scales them later. Bands with
// codebook 0 or above 11 have no coded lines and stay at the zeros written first.
int32_t aacdec_spectral_huffman_long(State* s, BitReader& r, int ch, int32_t L) {
    Channel& c = s->ch[ch];
    const IcsInfo& ics = c.ics;
    int32_t* spec = s->spectrum[ch];
    int32_t num_swb = 0;
    const int16_t* off = band_table(s, false, &num_swb);
    for (int i = 0; i < L; ++i) spec[i] = 0;
    for (int b = 0; b < ics.max_sfb; ++b) {
        int cb = c.sect_cb[b];
        int start = std::min<int>(off[b], L), end = std::min<int>(off[b + 1], L);
        if (cb == 0 || cb > 11 || end <= start) continue;
        if (int rc = decode_band(r, cb, spec + start, end - start)) return rc;
        if (r.overrun()) return kErrNoData;
    }
    if (c.pulse.present) {
        int pos = off[c.pulse.start_sfb];
        for (int i = 0; i < c.pulse.number; ++i) {
            pos += c.pulse.offset[i];
            if (pos >= L) return kErrSpectral;
            if (spec[pos] > 0)
                spec[pos] += c.pulse.amp[i];
            else
                spec[pos] -= c.pulse.amp[i];
        }
    }
    return kOk;
}

int32_t aacdec_spectral_huffman_short(State* s, BitReader& r, int ch, int32_t M) {
    Channel& c = s->ch[ch];
    const IcsInfo& ics = c.ics;
    int32_t* spec = s->spectrum[ch];
    int32_t num_swb = 0;
    const int16_t* off = band_table(s, true, &num_swb);
    for (int i = 0; i < 8 * M; ++i) spec[i] = 0;
    int win = 0;
    for (int g = 0; g < ics.num_window_groups; ++g) {
        for (int b = 0; b < ics.max_sfb; ++b) {
            int cb = c.sect_cb[g * ics.max_sfb + b];
            int start = std::min<int>(off[b], M), end = std::min<int>(off[b + 1], M);
            if (cb == 0 || cb > 11 || end <= start) continue;
            // The windows of a group share codebook and scale factor, and their data for one band
            // comes window after window. Writing at (win + w) * M sorts it, so later stages find
            // every window's M lines together.
            for (int w = 0; w < ics.window_group_length[g]; ++w) {
                if (int rc = decode_band(r, cb, spec + (win + w) * M + start, end - start))
                    return rc;
            }
            if (r.overrun()) return kErrNoData;
        }
        win += ics.window_group_length[g];
    }
    return kOk;
}

int32_t aacdec_decode_section_scalefactors(State* s, BitReader& r, int ch, bool common_window) {
    Channel& c = s->ch[ch];
    c.global_gain = static_cast<uint8_t>(r.read(8));
    if (!common_window) {
        if (aacdec_parse_ics_info(r, &c.ics, s->sampling_index, s->profile, s->frame_length, &c.ltp,
                                  nullptr))
            return kErrSyntax;
    }
    bool is_short = c.ics.window_sequence == kEightShort;
    int32_t num_swb = 0;
    band_table(s, is_short, &num_swb);
    if (int rc = read_section_data(r, c)) return rc;
    if (int rc = read_scale_factors(r, c)) return rc;
    if (int rc = read_pulse(r, c, num_swb)) return rc;
    if (int rc = read_tns(r, c)) return rc;
    c.gain_control_present = static_cast<uint8_t>(r.read(1));
    if (c.gain_control_present) skip_gain_control(r, c.ics.window_sequence);
    // Reads past the end may have produced plausible side information, so the overrun is reported
    // before any spectral decoding is based on it.
    if (r.overrun()) return kErrNoData;
    const int32_t L = s->frame_length;
    int32_t rc = is_short ? aacdec_spectral_huffman_short(s, r, ch, L / 8)
                          : aacdec_spectral_huffman_long(s, r, ch, L);
    if (rc) return rc == kErrNoData ? kErrNoData : kErrSpectral;
    if (r.overrun()) return kErrNoData;
    if (c.tns.present) s->tns_present = 1;
    return kOk;
}

// Computes |x|^(4/3) * 2^(sf/4) in fixed point, with the result scaled by 16 for long and 128 for
// short windows and an offset of 100 in sf. For x = 1, sf = 100, long: v = 8192, p = 8192 * 2^30 =
// 2^43, shift = 25 - 64 = -39, giving 16. The short shift of -36 gives 128.
int32_t dequant_line(int32_t x, int32_t sf, bool short_window) {
    uint32_t a = static_cast<uint32_t>(x < 0 ? -x : x) & 8191u;
    uint64_t v;
    if (a <= 1024) {
        v = QZ_pow43Tab[a] >> 4;
    } else {
        // Since (8q)^(4/3) = 16 * q^(4/3), the Q17 entry for q read as Q13 is already the value
        // for 8q. The low 3 bits interpolate towards q + 1, which is at most 1024 and so the
        // table's last entry.
        uint32_t q = a >> 3;
        v = QZ_pow43Tab[q] + ((QZ_pow43Tab[q + 1] - QZ_pow43Tab[q]) >> 3) * (a & 7);
    }
    uint64_t p = v * static_cast<uint64_t>(QZ_pow2QuarterTab[sf & 3]);
    int32_t shift = (sf >> 2) - (short_window ? 61 : 64);
    uint64_t r;
    if (shift < 0) {
        r = shift <= -64 ? 0 : p >> -shift;
    } else {
        // Beyond the 32-bit range the value saturates.
        r = (shift >= 32 || (p >> (31 - shift)) != 0) ? 0x7FFFFFFFu : p << shift;
    }
    if (r > 0x7FFFFFFFu) r = 0x7FFFFFFFu;
    int32_t out = static_cast<int32_t>(r);
    return x < 0 ? -out : out;
}

namespace {

// dequant_line over the n lines of one band: the scale factor's multiplier
// and shift taken once (zero lines give zero).
void dequantize_band(int32_t* x, int n, int32_t sf, bool short_window) {
    const int32_t shift = (sf >> 2) - (short_window ? 61 : 64);
    if (shift >= 0 || shift <= -64) {
        // Zero lines must be skipped: at a shift of 32 or more dequant_line saturates without
        // looking at the value, so a zero would come back as 0x7FFFFFFF.
        for (int k = 0; k < n; ++k)
            if (x[k]) x[k] = dequant_line(x[k], sf, short_window);
        return;
    }
    // Only right shifts of 1 to 63 reach this call; the branch above handles the others.
    aacdec_dequant_lines(x, n, static_cast<uint32_t>(QZ_pow2QuarterTab[sf & 3]), -shift);
}

}  // namespace

void aacdec_dequantize(State* s, int ch) {
    Channel& c = s->ch[ch];
    const IcsInfo& ics = c.ics;
    bool is_short = ics.window_sequence == kEightShort;
    int32_t num_swb = 0;
    const int16_t* off = band_table(s, is_short, &num_swb);
    int32_t wlen = is_short ? s->frame_length / 8 : s->frame_length;
    // Both flags are rebuilt on each call. aacdec_stereo and aacdec_pns use them to decide whether
    // they have work, so this must run before them.
    c.pns_used = 0;
    c.is_used = 0;
    int32_t* spec = s->spectrum[ch];
    int win = 0;
    for (int g = 0; g < ics.num_window_groups; ++g) {
        for (int w = 0; w < ics.window_group_length[g]; ++w, ++win) {
            int32_t* x = spec + win * wlen;
            for (int b = 0; b < ics.max_sfb; ++b) {
                int idx = g * ics.max_sfb + b;
                int cb = c.sect_cb[idx];
                // For codebooks 13 to 15 c.sf holds a noise energy or an intensity position, not a
                // gain, so these bands must not be scaled here.
                if (cb == 13) {
                    c.pns_used = 1;
                    continue;
                }
                if (cb == 14 || cb == 15) {
                    c.is_used = 1;
                    continue;
                }
                if (cb == 12 || cb == 0) continue;
                int start = std::min<int>(off[b], wlen), end = std::min<int>(off[b + 1], wlen);
                dequantize_band(x + start, end - start, c.sf[idx], is_short);
            }
        }
    }
    if (c.pns_used) s->pns_present = 1;
}

}  // namespace kvo::aac
