// Audio codec interface: one operation function per codec, selected from the
// codec table by audio codec index, and the plain records the caller owns and
// hands to every call. The codecs own no threads, take no locks, open no files
// and print nothing; all their memory comes from the caller's callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Operation codes (code 2 is not an operation).
enum vqk_adec_op : int32_t {
    VQK_ADEC_OP_CREATE = 0,  // in: vqk_adec_init_rec*
    VQK_ADEC_OP_DECODE = 1,  // in: vqk_adec_stream_rec*, out: vqk_adec_pcm_rec*
    VQK_ADEC_OP_CLOSE = 3,
    VQK_ADEC_OP_FLUSH = 4,
    VQK_ADEC_OP_RECONFIGURE = 5,  // in: configuration bytes, out: byte count as an integer
};

// Result codes seen by the caller.
enum vqk_adec_result : int32_t {
    VQK_ADEC_OK = 0,
    VQK_ADEC_ERR_NO_INSTANCE = -1,   // no instance, or an allocation failed at create
    VQK_ADEC_ERR_CONFIG = -2,        // AAC create: raw configuration unusable
    VQK_ADEC_ERR_UNSUPPORTED = -3,   // unsupported operation / object type / profile / layout
    VQK_ADEC_ERR_NEED_MORE_L2 = -4,  // Layer II: the bytes left do not hold a whole frame
    VQK_ADEC_ERR_NO_SYNC = -5,       // not enough data or no frame sync
    VQK_ADEC_ERR_PCM = -6,           // writing the PCM failed
    VQK_ADEC_ERR_FRAME = -7,         // frame error
    VQK_ADEC_ERR_L3_CONFIG = -11,
    VQK_ADEC_ERR_L3_CLOSE = -12,
    VQK_ADEC_ERR_NEED_MORE_L3 = -13,
    VQK_ADEC_ERR_SKIPPED_L3 = -14,
    VQK_ADEC_OK_WITH_CONDITION = -15,     // Layer II: decoded with a condition; treat as 0
    VQK_ADEC_AAC_INTERNAL_BASE = -57000,  // AAC internal code c is reported as c - 57000
};

// Memory services supplied by the caller.
struct vqk_adec_mem_ops {
    void* (*alloc)(size_t size);
    void (*free)(void* ptr);
    void* (*memcpy)(void* dst, const void* src, size_t n);
    void* (*memset)(void* dst, int value, size_t n);
    void* (*realloc)(void* ptr, size_t size);  // present, never called by the codecs
    void* (*memmove)(void* dst, const void* src, size_t n);
};

struct vqk_adec_stream_rec;
struct vqk_adec_pcm_rec;

// In-record of create.
struct vqk_adec_init_rec {
    const uint8_t* config;        // codec configuration (AAC: AudioSpecificConfig) or null
    int32_t config_len;           // AAC ignores fewer than 2 bytes
    vqk_adec_stream_rec* stream;  // the instance's stream record
    vqk_adec_pcm_rec* pcm;        // the instance's PCM record
    int32_t limit_to_two;         // non-zero: deliver at most two channels
    vqk_adec_mem_ops mem;         // alloc, free, memcpy, memset, realloc, memmove
    int32_t object_type;          // AAC: object type without configuration (0 = LC, 5 = SBR)
    int32_t framing;              // AAC: 0 raw, 1 ADTS, 2 ADIF, other non-zero = detect
    int32_t upsample;             // AAC: double a core rate <= 24000 Hz
    int32_t mono_to_stereo;       // AAC: deliver mono as two identical channels
    int32_t drc_enable;           // AAC dynamic range control settings
    int32_t drc_cut;
    int32_t drc_boost;
    int32_t drc_target_level;
    int32_t drc_dvb_compression;
    int32_t channel_skip_mask;  // AAC: bit n-1 skips layout position n
    int32_t sbr_only_with_upsample;
};

// In-record of decode; the codec advances it.
struct vqk_adec_stream_rec {
    const uint8_t* data;   // next unread byte
    int32_t bytes;         // in: bytes available; out: bytes left
    int32_t sample_rate;   // default read at create
    int32_t channels;      // default read at create; AAC writes back the frame's count
    int32_t frame_length;  // default read at create (AAC raw: 1024 or 960)
    void* codec_private;   // codec-owned (Layer II frame record)
};

// Decoded channel positions for the routing words.
enum vqk_adec_position : int32_t {
    VQK_POS_FRONT_LEFT = 0,
    VQK_POS_FRONT_CENTRE = 1,
    VQK_POS_FRONT_RIGHT = 2,
    VQK_POS_LEFT_SURROUND = 3,
    VQK_POS_RIGHT_SURROUND = 4,
    VQK_POS_OUTSIDE_LEFT = 5,
    VQK_POS_OUTSIDE_RIGHT = 6,
    VQK_POS_LFE = 7,
};

// Out-record of decode; create already fills the format fields.
struct vqk_adec_pcm_rec {
    void* buffers[8];    // planar: one per output channel; interleaved: buffers[0]
    int32_t offsets[8];  // interleaved: byte position of output channel k+1 in a frame
    int32_t routing[8];  // per decoded position: output channel 1..7, or 0
    int32_t sample_rate;
    int32_t channel_type;  // 1, 2, 16 (dual mono), 3..7, 263 (5.1), 9 (7.1), 0
    int32_t interleave;    // set by the caller
    int32_t channels;
    int32_t samples_per_channel;
    int32_t bits_per_sample;  // set by the caller: 16 or 24 (24 in 4-byte containers)
};

// Channel type codes written into vqk_adec_pcm_rec::channel_type.
enum : int32_t {
    VQK_CHTYPE_NONE = 0,
    VQK_CHTYPE_MONO = 1,
    VQK_CHTYPE_STEREO = 2,
    VQK_CHTYPE_DUAL_MONO = 16,
    VQK_CHTYPE_5_1 = 263,
    VQK_CHTYPE_7_1 = 9,
};

typedef int32_t (*vqk_adec_codec_fn)(int32_t op, void** handle, void* in, void* out);

// Audio codec indices.
enum : int32_t {
    VQK_ADEC_CODEC_AAC = 0,
    VQK_ADEC_CODEC_MP3 = 1,
    VQK_ADEC_CODEC_MP2 = 5,
    VQK_ADEC_CODEC_COUNT = 6,
};

// The codec table; an empty slot means the codec is not available.
extern const vqk_adec_codec_fn vqk_adec_codec_table[VQK_ADEC_CODEC_COUNT];

// Operation functions of the codecs.
int32_t aacdec_api(int32_t op, void** handle, void* in, void* out);
int32_t mp3dec_api(int32_t op, void** handle, void* in, void* out);
int32_t mp2dec_api(int32_t op, void** handle, void* in, void* out);

// Layer III restarts (no operation code): the decoder state is reset and the
// caller feeds the stream again from the returned byte position. By time (ms)
// needs the bit rate of a decoded frame; without one the result is -8.
int32_t mp3dec_restart_at_byte(void* handle, int32_t position);
int32_t mp3dec_restart_at_time(void* handle, int32_t ms);

}  // extern "C"
