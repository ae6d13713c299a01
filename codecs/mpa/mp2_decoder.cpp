// MPEG audio Layer II decoder core.
#include "codecs/mpa/mp2_decoder.h"

#include <cstring>

#include "codecs/mpa/mp2_scale.h"
#include "codecs/mpa/mpa_tables.h"
#include "common/kvo_crc.h"

namespace kvo::mpa {
namespace {

constexpr int kLayer2 = 2;  // layer field '10'

Mp2Header parse_header(const uint8_t* p) {
    Mp2Header h{};
    h.id = (p[1] >> 3) & 1;
    h.layer = (p[1] >> 1) & 3;
    h.protection = p[1] & 1;
    h.bitrate_index = p[2] >> 4;
    h.sf_index = (p[2] >> 2) & 3;
    h.padding = (p[2] >> 1) & 1;
    h.priv = p[2] & 1;
    h.mode = p[3] >> 6;
    h.mode_ext = (p[3] >> 4) & 3;
    h.copyright = (p[3] >> 3) & 1;
    h.original = (p[3] >> 2) & 1;
    h.emphasis = p[3] & 3;
    return h;
}

// CRC-16 (polynomial 0x8005, MSB first) over `n` bits starting at bit `start`.
uint32_t crc16_bits(uint32_t crc, const uint8_t* buf, int start, int n) {
    if (n <= 0) return crc;
    size_t bytes = (static_cast<size_t>(start) + static_cast<size_t>(n) + 7) / 8;
    return kvo::crc::crc16_bitspan(static_cast<uint16_t>(crc), {buf, bytes},
                                   static_cast<size_t>(start), static_cast<size_t>(n));
}

// CRC-8 (x^8 + x^4 + x^3 + x^2 + 1, MSB first) of `n` bits of `v`.
uint32_t crc8_bits(uint32_t crc, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        uint32_t bit = (v >> i) & 1;
        uint32_t top = (crc >> 7) & 1;
        crc = (crc << 1) & 0xFF;
        if (top ^ bit) crc ^= 0x1D;
    }
    return crc;
}

// Allocation table for an MPEG ID, sampling index and per-channel bit rate.
void choose_table(int id, int sf, int per_channel, const uint8_t*& nbal,
                  const uint8_t (*&alloc)[16], int& sblimit) {
    if (id == 0) {
        nbal = t_nbalMPG2;
        alloc = t_allocMPG2;
        sblimit = 30;
    } else if ((sf == 1 && per_channel > 55) || (per_channel >= 56 && per_channel <= 80)) {
        nbal = t_nbal1;
        alloc = t_alloc1;
        sblimit = 27;
    } else if (sf == 1 || per_channel <= 95) {
        nbal = t_nbal3;
        alloc = t_alloc3;
        sblimit = (sf != 2 && per_channel <= 48) ? 8 : 12;
    } else {
        nbal = t_nbal1;
        alloc = t_alloc1;
        sblimit = 30;
    }
}

// The three codes of a grouped triple, the first in the lowest digit.
template <uint32_t N>
inline void split_group(uint32_t c, uint32_t* code) {
    code[0] = c % N;
    c /= N;
    code[1] = c % N;
    code[2] = c / N;
}

inline void split_group_any(uint32_t c, uint32_t n, uint32_t* code) {
    code[0] = c % n;
    c /= n;
    code[1] = c % n;
    code[2] = c / n;
}

// The dequantised value (Q25) of a code of a class, before the scale factor.
inline int32_t code_value(int cls, uint32_t code) {
    const int64_t step = t_nlevels2[cls] >> 1, offset = t_d[cls] >> 1, scale = t_c[cls];
    return int32_t(((step * code + offset) * scale) >> 19);
}

// code_value of every code the classes of up to 8 bits per sample can read,
// bad streams' out-of-range codes included (a grouped class's last code goes
// up to 12), so the common classes take a lookup in place of two multiplies.
constexpr int kTabledClasses = 10;  // classes 1 .. 9
struct CodeValues {
    int16_t first[kTabledClasses];
    int32_t v[3 * 16 + 8 + 16 + 32 + 64 + 128 + 256];
    CodeValues() {
        int at = 0;
        for (int cls = 1; cls < kTabledClasses; ++cls) {
            first[cls] = int16_t(at);
            const int codes = t_grouping[cls] ? 16 : 1 << t_bpc[cls];
            for (int code = 0; code < codes; ++code) v[at++] = code_value(cls, uint32_t(code));
        }
    }
};
const CodeValues kCodeValues;

// Scale-factor CRC groups: the last subband of each group.
constexpr int kGroupEnd[5] = {3, 7, 15, 26, 29};
constexpr int kGroupFirst[4] = {0, 4, 8, 16};

// A bit reader over the frame copy, held in registers by the loops that
// use it (stores to int32 arrays could otherwise change the decoder's own
// position, which would be read back from memory after each one). Fields
// past the end of the payload read as zeros: the copy holds zeros there,
// and a position past it reads from its end. Eight bytes from any position
// give the up to 32 bits behind it; the shift in two steps makes a field of
// no bits 0.
struct BitCursor {
    const uint8_t* data;
    int pos, limit;
    uint32_t read(int n) {
        const int at = pos < limit ? pos : limit;
        pos += n;
        uint64_t w;
        std::memcpy(&w, data + (at >> 3), sizeof w);
        w = __builtin_bswap64(w) << (at & 7);
        return uint32_t((w >> 1) >> (63 - n));
    }
};

}  // namespace

int32_t mp2_sample_rate(int id, int sf_index) {
    static constexpr int32_t kRates[12] = {11025, 12000, 8000,  0,     22050, 24000,
                                           16000, 0,     44100, 48000, 32000, 0};
    if (id < 0 || id > 1 || sf_index < 0 || sf_index > 3) return 0;
    return kRates[(id + 1) * 4 + sf_index];
}

void Mp2Decoder::reset() {
    const int32_t keep_strict = strict;
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    strict = keep_strict;
}

int32_t Mp2Decoder::find_frame(const uint8_t* data, int32_t avail, int32_t& consumed) {
    consumed = 0;
    if (avail < 4) return kMp2NeedMore;
    for (int32_t i = 0; i <= avail - 4; ++i) {
        if (data[i] != 0xFF || (data[i + 1] & 0xF0) != 0xF0) continue;
        const Mp2Header h = parse_header(data + i);
        // A rejected sync resumes at the next byte, so that a real header right
        // behind a stray 0xFF is still found.
        if (h.layer != kLayer2 || h.bitrate_index == 15 || h.sf_index == 3) continue;

        const int32_t hs = h.protection ? 4 : 6;
        if (i + 4 >= avail - 4 || i + hs > avail) return kMp2NeedMore;
        const int32_t start = i + hs;
        const int32_t br = t_bitrate_2[h.id][h.bitrate_index];
        const int32_t len = ((sampling_frequency[h.sf_index] * br) >> (h.id ? 18 : 17)) & 0x7FFF;
        const int32_t pay = len + h.padding - hs;
        if (pay <= 0 || len <= 0) {
            consumed = start;
            return kMp2Skip;
        }
        if (pay > kFrameCopy) {  // cannot happen with the rate tables; kept as a guard
            consumed = start;
            return kMp2Skip;
        }
        if (start + pay > avail) return kMp2NeedMore;

        std::memcpy(copy, data + start, pay);
        std::memset(copy + pay, 0, 8);  // all that the bit reader reads past the payload
        bitpos = 0;
        bitlimit = pay * 8;
        hdr = h;
        payload = pay;
        header_size = hs;

        channels = h.mode == 3 ? 1 : 2;
        bound = h.mode == 1 ? (h.mode_ext + 1) * 4 : 32;
        const int per_channel = h.mode == 3 ? br : br / 2;
        choose_table(h.id, h.sf_index, per_channel, nbal, alloc_tab, sblimit);
        if (bound == 32) bound = sblimit;
        if (bound > sblimit) {
            consumed = start;
            return kMp2Skip;
        }

        std::memset(allocation, 0, sizeof(allocation));
        std::memset(scfsi, 0, sizeof(scfsi));
        BitCursor in{copy, 0, bitlimit};
        const int nch = channels;
        for (int sb = 0; sb < bound; ++sb)
            for (int ch = 0; ch < nch; ++ch) allocation[ch][sb] = uint8_t(in.read(nbal[sb]));
        for (int sb = bound; sb < sblimit; ++sb) {
            uint8_t v = uint8_t(in.read(nbal[sb]));
            allocation[0][sb] = allocation[1][sb] = v;
        }
        for (int sb = 0; sb < sblimit; ++sb)
            for (int ch = 0; ch < nch; ++ch)
                if (allocation[ch][sb]) scfsi[ch][sb] = uint8_t(in.read(2));
        bitpos = in.pos;

        if (!h.protection) {
            uint32_t crc = crc16_bits(0xFFFF, data + i, 16, 16);
            crc = crc16_bits(crc, copy, 0, bitpos < bitlimit ? bitpos : bitlimit);
            const uint32_t received = (uint32_t(data[i + 4]) << 8) | data[i + 5];
            if (crc != received) {
                consumed = start + pay;
                return kMp2Skip;
            }
        }
        consumed = start;
        return kMp2Decoded;
    }
    consumed = avail - 3;
    return kMp2Skip;
}

void Mp2Decoder::read_scalefactors() {
    const bool check = sfcrc_available != 0;
    uint32_t crc = 0;
    int group = 0;
    const int last_group_end = hdr.id ? 26 : 29;
    BitCursor in{copy, bitpos, bitlimit};
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            int32_t* s0 = &scalefactor[ch][0][sb];
            int32_t* s1 = &scalefactor[ch][1][sb];
            int32_t* s2 = &scalefactor[ch][2][sb];
            if (!allocation[ch][sb]) {
                *s0 = *s1 = *s2 = 0;
                continue;
            }
            uint32_t idx[3];
            int n = 0;
            idx[n++] = in.read(6);
            switch (scfsi[ch][sb]) {
                case 0:
                    idx[n++] = in.read(6);
                    idx[n++] = in.read(6);
                    *s0 = t_scalefactor[idx[0]];
                    *s1 = t_scalefactor[idx[1]];
                    *s2 = t_scalefactor[idx[2]];
                    break;
                case 1:
                    idx[n++] = in.read(6);
                    *s0 = *s1 = t_scalefactor[idx[0]];
                    *s2 = t_scalefactor[idx[1]];
                    break;
                case 2: *s0 = *s1 = *s2 = t_scalefactor[idx[0]]; break;
                default:
                    idx[n++] = in.read(6);
                    *s0 = t_scalefactor[idx[0]];
                    *s1 = *s2 = t_scalefactor[idx[1]];
                    break;
            }
            if (check)
                for (int k = 0; k < n; ++k) crc = crc8_bits(crc, idx[k] >> 3, 3);
        }
        if (!check || group > 3) continue;
        const bool end = sb == kGroupEnd[group] || (group == 3 && sb == last_group_end);
        if (!end) continue;
        const int first = kGroupFirst[group];
        const size_t bytes = sizeof(int32_t) * (sb - first + 1);
        if (crc == sfcrc_bytes[group]) {
            for (int ch = 0; ch < 2; ++ch)
                for (int part = 0; part < 3; ++part)
                    std::memcpy(&backup[ch][part][first], &scalefactor[ch][part][first], bytes);
            group_valid[group] = 1;
        } else {
            for (int ch = 0; ch < 2; ++ch) {
                for (int part = 0; part < 3; ++part) {
                    if (group_valid[group])
                        std::memcpy(&scalefactor[ch][part][first], &backup[ch][part][first], bytes);
                    else
                        std::memset(&scalefactor[ch][part][first], 0, bytes);
                }
            }
            group_valid[group] = 0;
            ++crc_errors;
        }
        crc = 0;
        ++group;
    }
    bitpos = in.pos;
}

void Mp2Decoder::plan_reads() {
    read_count = 0;
    for (int sb = 0; sb < sblimit; ++sb) {
        const int nch = sb < bound ? channels : 1;
        for (int ch = 0; ch < nch; ++ch) {
            const int cls = alloc_tab[sb][allocation[ch][sb]];
            if (cls == 0) continue;
            SampleRead& r = reads[read_count++];
            r.values = cls < kTabledClasses ? kCodeValues.first[cls] : int16_t(-1);
            r.sb = uint8_t(sb);
            r.ch0 = uint8_t(ch);
            r.ch1 = uint8_t(sb < bound ? ch : 1);
            r.cls = uint8_t(cls);
            r.nb = t_bpc[cls];
            r.levels = t_grouping[cls];
        }
    }
}

void Mp2Decoder::requantise_granule(int gr_global, int32_t (*out)[32]) {
    // The dequantised values (Q25) first, each channel's scale factors after,
    // over every subband at once. The places of subbands without samples are
    // left as they are (zero).
    const int nch = channels;
    BitCursor in{copy, bitpos, bitlimit};
    const SampleRead* r = reads;
    for (const SampleRead* end = r + read_count; r < end; ++r) {
        uint32_t code[3];
        const int nb = r->nb;
        switch (r->levels) {  // constant divisors: multiplications
            case 0:
                if (nb <= 8) {
                    // One read of the three codes: the same bits, zeros past the end.
                    const uint32_t c = in.read(3 * nb), m = (1u << nb) - 1;
                    code[0] = c >> (2 * nb);
                    code[1] = (c >> nb) & m;
                    code[2] = c & m;
                } else {
                    code[0] = in.read(nb);
                    code[1] = in.read(nb);
                    code[2] = in.read(nb);
                }
                break;
            case 3: split_group<3>(in.read(nb), code); break;
            case 5: split_group<5>(in.read(nb), code); break;
            case 9: split_group<9>(in.read(nb), code); break;
            default: split_group_any(in.read(nb), r->levels, code); break;
        }
        int32_t y[3];
        if (r->values >= 0) {
            const int32_t* tab = kCodeValues.v + r->values;
            for (int k = 0; k < 3; ++k) y[k] = tab[code[k]];
        } else {
            for (int k = 0; k < 3; ++k) y[k] = code_value(r->cls, code[k]);
        }
        for (int c = r->ch0; c <= r->ch1; ++c)
            for (int k = 0; k < 3; ++k) out[18 * c + k][r->sb] = y[k];
    }
    bitpos = in.pos;
    const int part = gr_global >> 2;
    for (int ch = 0; ch < nch; ++ch) mp2_scale_blocks(out + 18 * ch, 3, scalefactor[ch][part]);
}

void Mp2Decoder::zero_output(int16_t* const* dst, int stride) const {
    for (int ch = 0; ch < channels; ++ch) {
        if (!dst[ch]) continue;
        for (int i = 0; i < 1152; ++i) dst[ch][i * stride] = 0;
    }
}

int32_t Mp2Decoder::decode(const uint8_t* data, int32_t avail, const Mp2Output& out,
                           Mp2FrameInfo& info) {
    int32_t consumed = 0;
    const int32_t found = find_frame(data, avail, consumed);
    info.consumed = consumed;
    if (found != kMp2Decoded) return found;
    info.consumed = consumed + payload;

    // Output planes: interleaved output writes L, R pairs (or mono samples).
    int16_t* dst[2] = {out.ch[0], out.ch[1]};
    int stride = out.stride;
    if (out.interleaved) {
        dst[1] = out.ch[0] ? out.ch[0] + 1 : nullptr;
        stride = channels;
    }

    // Frame checks.
    int32_t status = 0;
    if (hdr.bitrate_index == 0 || hdr.bitrate_index == 15)
        status = 8;
    else if (hdr.layer != kLayer2)
        status = 6;
    else if (strict) {
        if (hdr.protection)
            status = 10;
        else if (hdr.sf_index != 1)
            status = 7;
        else if (hdr.padding || hdr.emphasis)
            status = 10;
        else if (saved_valid && (hdr.id != saved.id || hdr.bitrate_index != saved.bitrate_index))
            status = 10;
    } else if (hdr.sf_index > 2) {
        status = 7;
    }

    if (status == 0) {
        crc_errors = 0;
        read_scalefactors();
        plan_reads();
        // Six granules of three blocks each, per channel, in synthesis order, in
        // each half of the frame. Every granule of the frame writes the same
        // places: the ones it leaves, subbands without samples, are zeroed once.
        int32_t blocks[2][18][32];
        std::memset(blocks, 0, sizeof blocks[0] * channels);
        for (int half = 0; half < 2; ++half) {
            for (int g = 0; g < 6; ++g) requantise_granule(half * 6 + g, &blocks[0][3 * g]);
            for (int ch = 0; ch < channels; ++ch)
                synth_blocks(synth[ch], blocks[ch], 18,
                             dst[ch] ? dst[ch] + half * 576 * stride : nullptr, stride);
        }
        if (crc_errors) status = 12;
    }

    // The scale-factor CRC bytes of the next frame travel at the end of this one.
    sfcrc_available = strict != 0;
    if (payload >= 6) {
        for (int g = 0; g < 4; ++g) sfcrc_bytes[g] = copy[payload - 3 - g];
    }

    info.channels = channels;
    info.sample_rate = mp2_sample_rate(hdr.id, hdr.sf_index);
    if (status == 0 && !saved_valid) {
        saved = hdr;
        saved_valid = 1;
    }
    if (status == 0) return kMp2Decoded;
    if (status == 12) return kMp2Concealed;
    zero_output(dst, stride);
    reset();
    return kMp2Refused;
}

}  // namespace kvo::mpa
