// MPEG audio Layer III decoder: frame layer (search, format lock, side
// information, main-data reservoir, granule loop and output).
#include "codecs/mpa/mp3_decoder.h"

#include <algorithm>
#include <cstring>

#include "codecs/mpa/mpa_tables.h"

namespace kvo::mpa {
namespace {

// Turns an MPEG audio Layer III byte stream into PCM, one frame per successful call. decode()
// alternates between hunting for a header and, once synced is set, waiting for that header's
// payload; this state lives in the object, so a frame may arrive over several calls. A complete
// payload is split into side information and main data. The main data goes into a ring addressed
// by absolute counters, because a frame's granules may start in bytes delivered by earlier frames.
constexpr int32_t kRates[3][3] = {
    {22050, 24000, 16000}, {44100, 48000, 32000}, {11025, 12000, 8000}};

// Bytes of the frame after the 4 header bytes for a bit-rate index.
int32_t payload_for(const Mp3Header& h, int bitrate_index) {
    // At 128 kbit/s, 44100 Hz and 1152 samples, bits is 3343; taking off the 32 header bits and
    // dividing by 8 gives 413 bytes, or 414 with padding.
    const int32_t kbps = kBitrateL3[h.version == 1 ? 1 : 0][bitrate_index];
    const int64_t bits = int64_t(kbps) * 1000 * h.samples / h.sample_rate;
    return int32_t((bits - 32 + 8 * h.padding) / 8);
}

int32_t side_info_size(const Mp3Header& h) {
    if (h.version == 1) return h.channels == 1 ? 17 : 32;
    return h.channels == 1 ? 9 : 17;
}

}  // namespace

// Reads four bytes at p, so the caller must have them. On false, h may be partly filled. Bit-rate
// index 0 (free format) is accepted, and frame_payload then has to find the length.
bool mp3_parse_header(const uint8_t* p, Mp3Header& h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int ver = (p[1] >> 3) & 3;
    if (ver == 1) return false;                // reserved version: not a header
    if (((p[1] >> 1) & 3) != 1) return false;  // not Layer III
    h.version = ver == 3 ? 1 : (ver == 2 ? 0 : 2);
    h.crc = (p[1] & 1) ? 0 : 1;
    h.bitrate_index = p[2] >> 4;
    h.sf_index = (p[2] >> 2) & 3;
    if (h.bitrate_index == 15 || h.sf_index == 3) return false;
    h.padding = (p[2] >> 1) & 1;
    h.mode = p[3] >> 6;
    h.mode_ext = (p[3] >> 4) & 3;
    h.channels = h.mode == 3 ? 1 : 2;
    h.sample_rate = kRates[h.version][h.sf_index];
    h.samples = h.version == 1 ? 1152 : 576;
    // Row 0 to 8 of the band tables: 8000 Hz is version 2, index 2, hence 8.
    h.sfi = h.version * 3 + h.sf_index;
    return true;
}

void Mp3Decoder::reset() {
    const int32_t cs = capacity_samples, cc = capacity_channels;
    const int32_t er = est_rate, ec = est_channels, mc = match_count;
    // Clearing everything drops the sync state, reservoir, overlap and synthesis history together.
    // The saved format and match count go back in afterwards, so the format lock still holds.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    capacity_samples = cs;
    capacity_channels = cc;
    est_rate = er;
    est_channels = ec;
    match_count = mc;
}

// Finds the next acceptable header. 0: found at `skip`; 1: none yet, `skip`
// bytes may be dropped.
int32_t Mp3Decoder::find_header(const uint8_t* data, int32_t avail, int32_t& skip, Mp3Header& h) {
    for (int32_t i = 0; i + 1 < avail; ++i) {
        if (data[i] != 0xFF || (data[i + 1] & 0xE0) != 0xE0) continue;
        // A sync with fewer than four bytes behind it cannot be judged yet, so it is kept for the
        // next call.
        if (i + 4 > avail) {
            skip = i;
            return 1;
        }
        if (!mp3_parse_header(data + i, h)) continue;
        // Bit rate and stereo mode may vary between frames; rate and channel count alone define
        // the format. A new format starts at count 0, so three further matching headers lock it.
        const bool same = h.sample_rate == est_rate && h.channels == est_channels;
        if (same) {
            match_count = std::min(match_count + 1, 1024);
        } else if (match_count > 2) {
            // A locked format changes only when the candidate is confirmed by a
            // header of the same format right behind its frame.
            if (h.bitrate_index == 0) continue;
            // A free-format candidate never gets this far, as its header does not tell where the
            // next one lies.
            const int32_t next = i + 4 + payload_for(h, h.bitrate_index);
            if (next + 4 > avail) {
                skip = i;
                return 1;
            }
            Mp3Header n{};
            if (!mp3_parse_header(data + next, n) || n.sample_rate != h.sample_rate ||
                n.channels != h.channels)
                continue;
            est_rate = h.sample_rate;
            est_channels = h.channels;
            match_count = 0;
        } else {
            est_rate = h.sample_rate;
            est_channels = h.channels;
            match_count = 0;
        }
        skip = i;
        return 0;
    }
    // Keep a trailing byte that may start a sync.
    skip = (avail > 0 && data[avail - 1] == 0xFF) ? avail - 1 : std::max(avail, 0);
    return 1;
}

// Payload of the current header; free format measures the distance to the
// next free-format header once and caches it. 0: known; 1: more bytes needed.
int32_t Mp3Decoder::frame_payload(const uint8_t* data, int32_t avail, int32_t& pay) {
    if (hdr.bitrate_index != 0) {
        // Forgets the measured length, so a later free-format stretch is measured afresh.
        free_len = 0;
        pay = payload_for(hdr, hdr.bitrate_index);
        return 0;
    }
    if (free_len > 0) {
        pay = free_len + hdr.padding;
        return 0;
    }
    // The search covers distances up to twice the payload of the highest bit-rate index, plus four
    // bytes to parse a header there. Nothing is measured until the whole window is available.
    const int32_t window = 2 * payload_for(hdr, 14) + 4;
    if (avail < window) return 1;
    const int32_t first = side_info_size(hdr) + (hdr.crc ? 2 : 0);
    for (int32_t i = first; i + 4 <= window; ++i) {
        if (data[i] != 0xFF) continue;
        Mp3Header n{};
        if (mp3_parse_header(data + i, n) && n.bitrate_index == 0 && n.version == hdr.version &&
            n.sf_index == hdr.sf_index) {
            // Stored without padding, since each frame adds its own: a header found at 600 behind
            // a padded frame stores 599.
            free_len = i - hdr.padding;
            pay = i;
            return 0;
        }
    }
    // No second header found: this guess serves the current frame alone and is not cached, so the
    // next free-format frame measures again.
    pay = payload_for(hdr, 14);
    return 0;
}

int32_t Mp3Decoder::read_side_info(const uint8_t* p, int32_t len) {
    const int32_t si = side_info_size(hdr);
    if (len < si) return 8;
    // Side information is read with a small MSB-first reader over the payload.
    int32_t pos = 0;
    // Each call advances the shared pos, so the calls below must stay in bitstream order.
    auto bits = [&](int n) {
        uint32_t v = 0;
        for (int k = 0; k < n; ++k, ++pos) v = (v << 1) | ((p[pos >> 3] >> (7 - (pos & 7))) & 1);
        return int32_t(v);
    };
    const int nch = hdr.channels;
    const bool mpeg1 = hdr.version == 1;
    main_data_begin = bits(mpeg1 ? 9 : 8);
    bits(mpeg1 ? (nch == 1 ? 5 : 3) : (nch == 1 ? 1 : 2));
    if (mpeg1)
        for (int ch = 0; ch < nch; ++ch) scfsi[ch] = bits(4);
    const int ngr = mpeg1 ? 2 : 1;
    for (int gr = 0; gr < ngr; ++gr) {
        for (int ch = 0; ch < nch; ++ch) {
            Mp3GranuleInfo& g = gi[gr][ch];
            // Clears the fields that this granule's branch does not read, such as mixed,
            // subblock_gain or the MPEG-2 preflag.
            g = Mp3GranuleInfo{};
            g.part2_3_length = bits(12);
            g.big_values = bits(9);
            g.global_gain = bits(8);
            g.scalefac_compress = bits(mpeg1 ? 4 : 9);
            g.window_switching = bits(1);
            if (g.window_switching) {
                g.block_type = bits(2);
                g.mixed = bits(1);
                g.table_select[0] = bits(5);
                g.table_select[1] = bits(5);
                for (int w = 0; w < 3; ++w) g.subblock_gain[w] = bits(3);
                if (g.block_type == 0) return 6;
                g.region0_count = (g.block_type == 2 && !g.mixed) ? 8 : 7;
                // Makes the two counts sum to 20, so for long windows region 1 ends at band edge
                // 22 and the third region, which has no table here, stays empty.
                g.region1_count = 20 - g.region0_count;
            } else {
                for (int r = 0; r < 3; ++r) g.table_select[r] = bits(5);
                g.region0_count = bits(4);
                g.region1_count = bits(3);
            }
            if (mpeg1) g.preflag = bits(1);
            g.scalefac_scale = bits(1);
            g.count1table = bits(1);
        }
    }
    return 0;
}

void Mp3Decoder::append_main_data(const uint8_t* p, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        // The mask needs kRing to be a power of two.
        const size_t i = size_t(wr_bytes) & (kRing - 1);
        ring[i] = p[k];
        // Repeats the first eight bytes behind the ring, so the 8-byte load in ring_bits may start
        // at its last byte.
        if (i < 8) ring[kRing + i] = p[k];
        ++wr_bytes;
    }
    // Bytes the ring has overwritten are gone.
    if (wr_bytes > uint64_t(kRing) && rd_bits < (wr_bytes - kRing) * 8)
        rd_bits = (wr_bytes - kRing) * 8;
}

int32_t Mp3Decoder::decode_frame(const uint8_t* p, int32_t len, const Mp3Output& out,
                                 int32_t& samples) {
    samples = 0;
    const int32_t crc = hdr.crc ? 2 : 0;
    if (len < crc) return 8;
    int32_t st = read_side_info(p + crc, len - crc);
    if (st) return st;
    const int32_t off = crc + side_info_size(hdr);
    const uint8_t* main = p + off;
    int32_t mlen = len - off;

    // Reservoir: the frame's granules start main_data_begin bytes back.
    rd_bits = (rd_bits + 7) & ~uint64_t(7);
    if (rd_bits > wr_bytes * 8) rd_bits = wr_bytes * 8;
    const uint64_t unread = wr_bytes - rd_bits / 8;
    if (unread < uint64_t(main_data_begin)) {
        // The history is too short to decode this frame, but its main data is still stored because
        // following frames may point back into it.
        append_main_data(main, mlen);
        if (unread_bytes() > uint64_t(kKeep)) rd_bits = (wr_bytes - kKeep) * 8;
        return 9;
    }
    // Skips leftover bytes of earlier frames: with 300 unread and main_data_begin 120, reading
    // moves on by 180.
    rd_bits = (wr_bytes - uint64_t(main_data_begin)) * 8;
    // Keeps history plus new data within the ring; otherwise appending would overwrite the bytes
    // rd_bits now points at.
    mlen = std::min(mlen, kRing - 8 - main_data_begin);
    append_main_data(main, mlen);

    const int stride = out.interleaved ? hdr.channels : out.stride;
    const int ngr = hdr.version == 1 ? 2 : 1;
    for (int gr = 0; gr < ngr; ++gr) {
        // Decodes both channels before any filtering, since joint stereo combines their spectra.
        // Granules must run in order because hybrid carries its overlap from one to the next.
        decode_granule(gr);
        for (int ch = 0; ch < hdr.channels; ++ch) {
            hybrid(gr, ch);
            synth_blocks(synth[ch], tbuf[ch], 18,
                         out.ch[ch] ? out.ch[ch] + gr * 576 * stride : nullptr, stride);
        }
    }
    // 512 bytes are enough, as the 9-bit main_data_begin reaches back at most 511.
    if (unread_bytes() > uint64_t(kKeep)) rd_bits = (wr_bytes - kKeep) * 8;
    samples = hdr.samples;
    return 0;
}

int32_t Mp3Decoder::decode(const uint8_t* data, int32_t avail, const Mp3Output& out,
                           Mp3FrameInfo& info) {
    info = Mp3FrameInfo{};
    int32_t pos = 0;
    int32_t result = kMp3NeedMore;
    if (avail < 0) avail = 0;
    for (;;) {
        if (!synced) {
            int32_t skip = 0;
            Mp3Header h{};
            const int32_t r = find_header(data + pos, avail - pos, skip, h);
            pos += skip;
            if (r) {
                result = kMp3NeedMore;
                break;
            }
            pos += 4;
            hdr = h;
            synced = 1;
            // Marks the length as unknown. frame_payload leaves it untouched when it needs more
            // bytes, so the next call asks again.
            payload = -1;
        }
        if (payload < 0 && frame_payload(data + pos, avail - pos, payload)) {
            result = kMp3NeedMore;
            break;
        }
        if (avail - pos < payload) {
            result = kMp3NeedMore;
            break;
        }
        // Tested before synced is cleared and the payload consumed, so the same frame can be
        // retried once the capacity is raised.
        if (hdr.channels > capacity_channels) {
            result = kMp3Capacity;
            break;
        }
        synced = 0;
        int32_t samples = 0;
        const int32_t st =
            hdr.samples > capacity_samples ? 14 : decode_frame(data + pos, payload, out, samples);
        // Passes the payload whatever the status, so a bad frame cannot stall the loop.
        pos += payload;
        if (st == 0) {
            info.samples = samples;
            result = kMp3Decoded;
            break;
        }
        result = kMp3Skipped;
        if (avail - pos <= 4) break;
    }
    // Counts dropped bytes and any header already taken, so the caller must discard this many even
    // when more input is needed.
    info.consumed = pos;
    info.channels = hdr.channels;
    info.sample_rate = hdr.sample_rate;
    return result;
}

}  // namespace kvo::mpa
