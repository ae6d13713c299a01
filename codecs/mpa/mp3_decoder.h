// MPEG-1 / MPEG-2 / MPEG-2.5 audio Layer III decoder core: frame search with a
// format lock, side information, the main-data reservoir, the granule signal
// path and the polyphase synthesis. Plain data: it lives in memory from the
// caller's allocator; call reset() (and set the output capacity) before use.
#pragma once

#include <cstdint>
#include <cstring>

#include "codecs/mpa/mpa_synth.h"

namespace kvo::mpa {

// Results of Mp3Decoder::decode.
enum Mp3Result : int32_t {
    kMp3Decoded = 0,     // one frame written (1152 or 576 samples per channel)
    kMp3NeedMore = -13,  // keep the bytes left, append more and call again
    kMp3Skipped = -14,   // the bytes examined held no decodable frame
    kMp3Capacity = -3,   // the output cannot hold the frame's channels
};

struct Mp3Header {
    int32_t version;  // 1 MPEG-1, 0 MPEG-2, 2 MPEG-2.5
    int32_t crc;      // 1 when a CRC word follows the header
    int32_t bitrate_index, sf_index, padding, mode, mode_ext;
    int32_t channels, sample_rate, samples, sfi;
};

struct Mp3GranuleInfo {
    int32_t part2_3_length, big_values, scalefac_compress, global_gain;
    int32_t window_switching, block_type, mixed;
    int32_t table_select[3], subblock_gain[3];
    int32_t region0_count, region1_count;
    int32_t preflag, scalefac_scale, count1table;
};

struct Mp3Output {
    int16_t* ch[2];    // decoded channel 1 and 2 (null: decoded, not written)
    int stride;        // samples between two outputs of one channel
    bool interleaved;  // the stride is the frame's channel count
};

struct Mp3FrameInfo {
    int32_t consumed;  // bytes to drop from the input
    int32_t channels;
    int32_t sample_rate;
    int32_t samples;  // samples per channel written by this call (0 if none)
};

struct Mp3Decoder {
    static constexpr int kRing = 2048;
    static constexpr int kKeep = 512;  // main-data bytes kept between frames

    // Output capacity in samples per channel and channels (set by the owner).
    int32_t capacity_samples;
    int32_t capacity_channels;

    // Established format and format lock.
    int32_t est_rate, est_channels, match_count;

    // Frame layer.
    int32_t synced;  // a header was consumed; its payload is awaited
    Mp3Header hdr;
    int32_t payload;   // bytes of the frame after the 4 header bytes
    int32_t free_len;  // cached free-format main-data length (0: unknown)

    // Main-data reservoir: a ring, mirrored for 4 bytes past its end so that a
    // 32-bit load never wraps. Counters are absolute.
    uint8_t ring[kRing + 8];
    uint64_t wr_bytes;
    uint64_t rd_bits;

    // Side information of the current frame.
    int32_t main_data_begin;
    int32_t scfsi[2];
    Mp3GranuleInfo gi[2][2];

    // Signal path.
    uint8_t scalefac[2][40];
    uint8_t is_illegal[40];  // intensity position that means "no intensity"
    int32_t nonzero[2];      // decoded values per channel
    int32_t xr[2][576];
    int32_t overlap[2][18][32];  // time-major, as tbuf
    int32_t tbuf[2][18][32];     // hybrid output, time-major
    SynthChannel synth[2];

    void reset();  // keeps the established format and the capacity
    int32_t decode(const uint8_t* data, int32_t avail, const Mp3Output& out, Mp3FrameInfo& info);

    // Internals, public for the tests of the signal path.
    int32_t find_header(const uint8_t* data, int32_t avail, int32_t& skip, Mp3Header& h);
    int32_t frame_payload(const uint8_t* data, int32_t avail, int32_t& pay);
    int32_t decode_frame(const uint8_t* p, int32_t len, const Mp3Output& out, int32_t& samples);
    int32_t read_side_info(const uint8_t* p, int32_t len);
    void append_main_data(const uint8_t* p, int32_t n);
    void decode_granule(int gr);
    void read_scalefactors(int gr, int ch);
    int32_t huffman(int gr, int ch, uint64_t end_bit);
    void requantise(int gr, int ch);
    void stereo(int gr);
    void hybrid(int gr, int ch);
    // The hybrid filter bank built for the baseline processor, and for AVX2
    // (false when the processor lacks it); both give the same words.
    void hybrid_portable(int gr, int ch);
    bool hybrid_avx2(int gr, int ch);
    void hybrid_avx2_impl(int gr, int ch);
    void hybrid_body(int gr, int ch, bool vec);

    // The next n bits (0..32) of the main data, most significant first.
    uint32_t peek(int n) const {
        if (n <= 0) return 0;
        return uint32_t(ring_bits(rd_bits) >> (64 - n));
    }
    // The main data from bit position `pos` at the top of a word: 64 - pos % 8
    // bits of it (the ring is mirrored past its end).
    uint64_t ring_bits(uint64_t pos) const {
        const size_t i = size_t(pos >> 3) & (kRing - 1);
        uint64_t w;
        std::memcpy(&w, ring + i, sizeof w);
        return __builtin_bswap64(w) << (pos & 7);
    }
    void skip(int n) { rd_bits += uint32_t(n); }
    uint32_t get(int n) {
        uint32_t v = peek(n);
        rd_bits += uint32_t(n);
        return v;
    }
    uint64_t unread_bytes() const { return wr_bytes - ((rd_bits + 7) >> 3); }
};

// Parses a Layer III header at p (4 bytes); false for a sync that is not one.
bool mp3_parse_header(const uint8_t* p, Mp3Header& h);

}  // namespace kvo::mpa
