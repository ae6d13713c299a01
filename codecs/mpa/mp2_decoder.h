// MPEG-1 / MPEG-2 (lower sampling rates) audio Layer II decoder core: frame
// search, header and allocation checks, requantisation and synthesis, with an
// optional strict mode for DAB audio frames and their scale-factor CRC.
// Plain data: it lives in memory from the caller's allocator and needs no
// constructor; call reset() before the first frame.
#pragma once

#include <cstdint>

#include "codecs/mpa/mpa_synth.h"

namespace kvo::mpa {

// Results of Mp2Decoder::decode.
enum Mp2Status : int32_t {
    kMp2Decoded = 0,
    kMp2Concealed = 12,  // decoded with scale-factor CRC concealment
    kMp2NeedMore = -4,   // no complete frame yet; nothing consumed
    kMp2Skip = -5,       // no sync / unusable frame; `consumed` bytes dropped
    kMp2Refused = -7,    // frame refused by the checks; zeros written, state reset
};

// The parsed 32-bit header, field by field.
struct Mp2Header {
    uint8_t id, layer, protection, bitrate_index, sf_index, padding, priv, mode, mode_ext,
        copyright, original, emphasis;
};

struct Mp2Output {
    int16_t* ch[2];    // channel 1 and channel 2 (null: not written)
    int stride;        // samples between two outputs of one channel
    bool interleaved;  // ch[0] is one interleaved buffer (ch[1], stride unused)
};

struct Mp2FrameInfo {
    int32_t consumed;  // bytes to drop from the input
    int32_t channels;  // 1 or 2
    int32_t sample_rate;
};

struct Mp2Decoder {
    static constexpr int kFrameCopy = 1800;

    int32_t strict;  // 0 normal; non-zero strict DAB mode

    // Per frame.
    Mp2Header hdr;
    Mp2Header saved;
    int32_t saved_valid;
    int32_t channels, bound, sblimit, payload, header_size;
    const uint8_t* nbal;
    const uint8_t (*alloc_tab)[16];
    uint8_t allocation[2][32];
    // The frame's allocated subbands in reading order, for its 12 granules.
    struct SampleRead {
        int16_t values;        // first of the class's tabled values, or -1
        uint8_t sb, ch0, ch1;  // subband; channels it goes to (both for a shared one)
        uint8_t cls, nb,
            levels;  // class, bits per field, levels of a grouped triple (0: not grouped)
    };
    SampleRead reads[64];
    int32_t read_count;
    uint8_t scfsi[2][32];
    int32_t scalefactor[2][3][32];  // channel, part, subband
    int32_t sample[2][32][3];

    // Bit reader over the frame copy.
    uint8_t copy[kFrameCopy + 8];
    int32_t bitpos, bitlimit;

    // Scale-factor CRC (strict mode).
    int32_t sfcrc_available;
    uint8_t sfcrc_bytes[4];
    int32_t group_valid[4];
    int32_t backup[2][3][32];
    int32_t crc_errors;

    SynthChannel synth[2];

    void reset();
    // Finds and decodes one frame from data[0..avail).
    int32_t decode(const uint8_t* data, int32_t avail, const Mp2Output& out, Mp2FrameInfo& info);

private:
    int32_t find_frame(const uint8_t* data, int32_t avail, int32_t& consumed);
    void read_scalefactors();
    void plan_reads();
    // The three blocks of one granule: channel c's block k at out[18 c + k]
    // (the places of subbands without samples are not written).
    void requantise_granule(int gr_global, int32_t (*out)[32]);
    void zero_output(int16_t* const* ch, int stride) const;
};

// Sample rate in Hz for an MPEG ID bit and sampling-frequency index (0: invalid).
int32_t mp2_sample_rate(int id, int sf_index);

}  // namespace kvo::mpa
