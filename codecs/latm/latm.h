// LATM/LOAS demultiplexer: turns a LOAS, bare LATM or ADTS byte stream into
// raw AAC access units for the AAC decoder. One program with one layer; all
// memory through the caller's operations.
#pragma once

#include "codecs/codec_api.h"

#include <cstddef>
#include <cstdint>

namespace kvo::latm {

enum Mode : int32_t { kLoas = 0, kLatmInBand = 1, kLatmOutOfBand = 2, kAdts = 3 };

// MSB-first bit reader over a byte range; reads past the end give zero bits.
struct latm_bits {
    const uint8_t* start;
    int64_t size_bits;
    int64_t pos;         // bits from start
    int64_t start_bits;  // start bit offset
    int32_t eod;
};

latm_bits* latm_bits_create(const vqk_adec_mem_ops* mem);
void latm_bits_destroy(latm_bits* b, const vqk_adec_mem_ops* mem);
int32_t latm_bits_init(latm_bits* b, const uint8_t* data, int64_t bytes, int32_t bit_offset);
uint32_t latm_bits_read(latm_bits* b, int n);
uint32_t latm_bits_peek(const latm_bits* b, int n);
void latm_bits_skip(latm_bits* b, int64_t n);
void latm_bits_align(latm_bits* b);
int64_t latm_bits_position(const latm_bits* b);
int64_t latm_bits_left(const latm_bits* b);
int32_t latm_bits_eod(const latm_bits* b);
void latm_bits_clear(latm_bits* b);

inline constexpr int kMaxPrograms = 16;
inline constexpr int kMaxLayers = 8;
inline constexpr int32_t kMaxPayload = 8192;

struct latm_frame_info {
    int32_t frame_bytes;
    int32_t payload_offset;
    const uint8_t* payload;
    int32_t payload_bytes;
    int32_t payload_bit_offset;
    int32_t protection_absent;
    int32_t sample_rate;
    int32_t channel_config;
};

struct latm_parser {
    // Input accumulator.
    uint8_t* in;
    int32_t in_read;
    int32_t in_end;
    int32_t in_capacity;
    int32_t in_available;
    // Output buffer.
    uint8_t* out;
    int32_t out_write;
    int32_t out_capacity;
    int32_t out_space;
    int32_t grow_request;

    int32_t mode;
    int32_t detect_pending;
    int32_t frame_start_found;
    int32_t header_parsed;
    int32_t access_units;
    int32_t good_units;
    int32_t restart;
    int32_t mux_config_present;

    int32_t sample_rate, saved_rate;
    int32_t object_type;
    int32_t sampling_index;
    int32_t channel_config, saved_channels;
    int32_t mux_length_bytes;
    int32_t frame_length_flag;

    int32_t all_same_framing;
    int32_t mux_version;
    int32_t mux_version_a;
    int32_t other_data_present;
    int64_t other_data_bits;
    int32_t num_program;
    int32_t num_layer[kMaxPrograms];
    int32_t num_subframes;
    int32_t num_chunk;
    int32_t config_seen;

    int32_t explicit_sbr_count;
    int32_t strict;

    int32_t frame_length_type[kMaxPrograms * kMaxLayers];
    int32_t frame_length[kMaxPrograms * kMaxLayers];
    int32_t slot_bytes[kMaxPrograms * kMaxLayers];
    int32_t stream_object_type[kMaxPrograms * kMaxLayers];
    int32_t stream_id[kMaxPrograms][kMaxLayers];
    int32_t num_streams;

    int64_t header_bits;
    int64_t payload_bits;
    int32_t frames_parsed;
    int32_t pce_channels;

    latm_frame_info frame;
    latm_bits* bits;
    int32_t detect_bytes;

    uint8_t asc[2];
    int32_t config_changed;
    int32_t last_object_type, last_channel_config, last_frame_length_flag, last_sampling_index;

    vqk_adec_mem_ops mem;

    // Lengths of the access units the last call delivered (the last entry
    // takes the rest when there are more).
    int32_t unit_count;
    int32_t unit_len[64];
};

// Creates a parser in the given mode. With configuration bytes, the stream's
// rate and channel configuration are learnt from them (a StreamMuxConfig in
// mode 2, an AudioMuxElement in mode 1, the stream's first bytes otherwise).
latm_parser* latm_create(const uint8_t* config, int32_t config_len, int32_t* sample_rate,
                         int32_t* channels, const vqk_adec_mem_ops* mem, int32_t mode);
// Appends bytes and returns the payload bytes of the access units completed
// (back to back in *units), 0 when none is complete, or -2 on a failed
// allocation.
int32_t latm_get_frame(latm_parser* p, const uint8_t* data, int32_t count, const uint8_t** units,
                       int32_t* length, int32_t probe);
void latm_reset(latm_parser* p);
void latm_destroy(latm_parser* p);

int32_t latm_parse_audio_mux_element(latm_parser* p, latm_bits* b);
int32_t latm_parse_stream_mux_config(latm_parser* p, latm_bits* b);
int32_t latm_parse_audio_specific_config(latm_parser* p, latm_bits* b, int64_t known_bits,
                                         int stream);
uint32_t latm_get_value(latm_bits* b);
int32_t latm_check_config(latm_parser* p);
void latm_make_asc(latm_parser* p, const uint8_t** bytes, int32_t* length);

}  // namespace kvo::latm
