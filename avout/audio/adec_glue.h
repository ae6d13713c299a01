// The codec glue between the audio decoder component and the codecs: per
// decoder instance it picks the codec's operation function, keeps a growable
// buffer of not yet decoded bytes, and drives the codec (open, decode one
// frame, flush, close), turning its results into "a frame was decoded",
// "more data is needed" or a failure. No thread, no lock, no logging.
#pragma once

#include <cstdint>
#include <cstdio>

#include "codecs/codec_api.h"

extern "C" {

// Glue modes of the caller's record.
enum : int32_t {
  VQK_ADEC_MODE_IDLE = 0,
  VQK_ADEC_MODE_ALL_FRAMES = 1,
  VQK_ADEC_MODE_ONE_FRAME = 2,
  VQK_ADEC_MODE_DUMP = 3,
};

// Glue results besides the codec's.
enum : int32_t {
  VQK_ADEC_GLUE_FRAME = 0,
  VQK_ADEC_GLUE_NEED_MORE = 1,
  VQK_ADEC_GLUE_NO_FRAME = 2,       // decode_ex: the last decode did not succeed
  VQK_ADEC_GLUE_NO_MEMORY = -4097,  // the input buffer could not grow
};

// The caller's part of an instance that the glue reads.
struct vqk_adec_caller_rec {
  const vqk_adec_mem_ops* mem;  // the component's memory operations
  void* handle;                 // the codec's instance (written at open)
  int32_t mode;                 // glue mode
  uint8_t* pcm_dest;            // where decoded PCM goes (the output buffer)
  int32_t pcm_capacity;         // bytes at pcm_dest; 0: unknown (one frame)
  FILE* dump;                   // mode 3 and PCM dumps; none in the system
};

// Codec open parameters.
struct vqk_adec_open_params {
  int32_t sample_rate;
  int32_t bits_per_sample;
  int32_t channels;
  const uint8_t* config;
  int32_t config_len;
  int32_t framing;             // AAC: 1 ADTS, 2 LATM/LOAS
  int32_t min_bytes_override;  // codec kind 8
  int32_t output_rate;         // codec kind 7
};

// One call's input: new bytes in, bytes still buffered out; samples per
// channel written by the call.
struct vqk_adec_input_desc {
  const uint8_t* data;
  int32_t bytes;
  int32_t samples;
};

// The glue's record of one instance (cleared by the caller before each open).
struct vqk_adec_decoder_rec {
  vqk_adec_codec_fn codec;
  vqk_adec_stream_rec stream;  // its bytes field is the buffered count
  vqk_adec_pcm_rec pcm;
  vqk_adec_init_rec init;
  uint8_t* input;  // the buffer of undecoded bytes
  int32_t input_size;
  int32_t min_bytes;        // a decode is tried while more than this is buffered
  int32_t ex_word;          // 1 after an open
  uint32_t failures;        // consecutive failed decode operations
  void* parser;             // the LATM/LOAS/ADTS framing parser (kvo::latm::latm_parser)
  int32_t opened_rate;      // AAC behind the parser: the core rate and channels the codec
  int32_t opened_channels;  // was opened with
};

// Opens the codec of `codec_index` (0 AAC, 1 Layer III, 5 Layer II). The
// codec's create result, or -1 (empty slot, no buffer, framing not available).
int32_t vqk_adec_init(vqk_adec_caller_rec* caller, const vqk_adec_open_params* params,
                      int32_t codec_index, int32_t codec_kind, vqk_adec_decoder_rec* glue);
// Mode 2 decodes at most one frame per call: 0 a frame, 1 more data needed,
// a negative codec result, -4097 or -1 (bad mode).
int32_t vqk_adec_decode(vqk_adec_caller_rec* caller, vqk_adec_input_desc* desc, int32_t codec_index,
                        int32_t discontinuity, vqk_adec_decoder_rec* glue);
// The second layout: every complete frame that fits the PCM capacity, back to
// back; 2 when the last decode did not succeed.
int32_t vqk_adec_decode_ex(vqk_adec_caller_rec* caller, vqk_adec_input_desc* desc,
                           int32_t codec_index, int32_t discontinuity, vqk_adec_decoder_rec* glue);
int32_t vqk_adec_close(vqk_adec_caller_rec* caller, vqk_adec_decoder_rec* glue);

}  // extern "C"
