#include "avout/audio/adec_glue.h"

#include <cstring>

#include "codecs/latm/latm.h"

namespace {

constexpr int32_t kInitialInput = 0x18000;  // 98304 bytes
constexpr uint32_t kFailureLimit = 1000;
// Samples per channel of the longest frame a codec delivers (AAC with SBR).
constexpr int32_t kLongestFrame = 2048;

int32_t buffered(const vqk_adec_decoder_rec* g) {
  return g->stream.bytes < 0 ? 0 : g->stream.bytes;
}

// Moves the buffered bytes to the buffer start.
void compact(vqk_adec_decoder_rec* g) {
  const int32_t n = buffered(g);
  if (n > 0 && g->stream.data != g->input) std::memmove(g->input, g->stream.data, n);
  g->stream.data = g->input;
  g->stream.bytes = n;
}

// Appends new bytes, growing the buffer when they do not fit.
int32_t append(vqk_adec_caller_rec* c, vqk_adec_decoder_rec* g, const uint8_t* data,
               int32_t bytes) {
  compact(g);
  const int32_t have = buffered(g);
  if (have + bytes > g->input_size) {
    auto* bigger = static_cast<uint8_t*>(c->mem->alloc(static_cast<size_t>(have + bytes)));
    if (!bigger) return VQK_ADEC_GLUE_NO_MEMORY;
    if (have > 0) std::memcpy(bigger, g->input, have);
    c->mem->free(g->input);
    g->input = bigger;
    g->input_size = have + bytes;
  }
  std::memcpy(g->input + have, data, bytes);
  g->stream.data = g->input;
  g->stream.bytes = have + bytes;
  return 0;
}

// Without the framing parser the AAC codec reads ADTS itself. The glue keeps
// it on frame boundaries: bytes before the next sync word are dropped, and a
// frame cut by the end of the buffer waits for the rest (decoded cut, it would
// be a broken frame and the bytes after it lost). True while no whole frame is
// at the buffer's head.
bool adts_frame_incomplete(vqk_adec_decoder_rec* g) {
  if (g->init.framing != 1) return false;
  int32_t n = buffered(g);
  const uint8_t* p = g->stream.data;
  int32_t skip = 0;
  while (skip + 1 < n && !(p[skip] == 0xFF && (p[skip + 1] & 0xF6) == 0xF0)) ++skip;
  if (skip > 0 && skip + 1 >= n && p[n - 1] != 0xFF) skip = n;  // no sync at all
  g->stream.data += skip;
  g->stream.bytes = n - skip;
  n -= skip;
  p = g->stream.data;
  if (n < 7) return true;
  const int32_t length = ((p[3] & 0x03) << 11) | (p[4] << 3) | (p[5] >> 5);
  if (length < 7) {  // not a frame header after all: step past its sync
    g->stream.data += 1;
    g->stream.bytes = n - 1;
    return adts_frame_incomplete(g);
  }
  return length > n;
}

// Bytes one frame may need at the PCM destination.
int32_t frame_bytes(const vqk_adec_decoder_rec* g) {
  int32_t channels = g->pcm.channels;
  if (channels < 2) channels = 2;
  if (channels > 8) channels = 8;
  return kLongestFrame * channels * (g->pcm.bits_per_sample == 24 ? 4 : 2);
}

// The codec behind the framing parser takes the stream's rate and channels
// from its open. A decoder that joined a stream between two configurations
// opened on defaults; once the parser has read the stream's own (or the
// stream changes it) the codec opens again with it, dropping what it buffered.
int32_t follow_stream_config(vqk_adec_caller_rec* c, vqk_adec_decoder_rec* g,
                             const kvo::latm::latm_parser* parser) {
  const int32_t rate = parser->sample_rate;
  const int32_t channels = parser->channel_config ? parser->channel_config : parser->pce_channels;
  if (rate <= 0 || channels <= 0 || (rate == g->opened_rate && channels == g->opened_channels))
    return 0;
  if (c->handle) g->codec(VQK_ADEC_OP_CLOSE, &c->handle, nullptr, nullptr);
  c->handle = nullptr;
  g->stream.data = g->input;
  g->stream.bytes = 0;
  g->stream.sample_rate = rate;
  g->stream.channels = channels;
  g->opened_rate = rate;
  g->opened_channels = channels;
  const int32_t r = g->codec(VQK_ADEC_OP_CREATE, &c->handle, &g->init, nullptr);
  if (r < 0) {
    g->codec(VQK_ADEC_OP_CLOSE, &c->handle, nullptr, nullptr);
    c->handle = nullptr;
  }
  return r < 0 ? r : 0;
}

int32_t decode(vqk_adec_caller_rec* c, vqk_adec_input_desc* d, int32_t codec_index,
               int32_t discontinuity, vqk_adec_decoder_rec* g, bool ex) {
  d->samples = 0;
  if (c->mode == VQK_ADEC_MODE_IDLE) return 0;
  if (c->mode == VQK_ADEC_MODE_DUMP) {
    if (c->dump && d->data && d->bytes > 0)
      fwrite(d->data, 1, static_cast<size_t>(d->bytes), c->dump);
    return 0;
  }
  if (c->mode != VQK_ADEC_MODE_ALL_FRAMES && c->mode != VQK_ADEC_MODE_ONE_FRAME) return -1;
  if (!g->codec || !g->input) return -1;
  if (d->bytes > 0 && d->data && g->parser && codec_index == VQK_ADEC_CODEC_AAC) {
    auto* parser = static_cast<kvo::latm::latm_parser*>(g->parser);
    if (discontinuity && !ex) kvo::latm::latm_reset(parser);
    const uint8_t* units = nullptr;
    int32_t length = 0;
    const int32_t rc = kvo::latm::latm_get_frame(parser, d->data, d->bytes, &units, &length, 0);
    if (rc < 0) return rc;
    if (length <= 0) {
      d->bytes = buffered(g);
      return VQK_ADEC_GLUE_NEED_MORE;  // no whole access unit yet: the codec is not touched
    }
    const int32_t reopened = follow_stream_config(c, g, parser);
    if (reopened < 0) return reopened;
    d->data = units;
    d->bytes = length;
  }
  if (d->bytes > 0 && d->data) {
    if (discontinuity) {
      g->stream.bytes = 0;
      g->codec(VQK_ADEC_OP_FLUSH, &c->handle, nullptr, nullptr);
    }
    const int32_t rc = append(c, g, d->data, d->bytes);
    if (rc != 0) return rc;
  }
  if (buffered(g) <= g->min_bytes) {
    compact(g);
    d->bytes = buffered(g);
    return VQK_ADEC_GLUE_NEED_MORE;
  }
  int32_t r = 0;
  bool decoded_last = false;
  const bool one_frame = c->mode == VQK_ADEC_MODE_ONE_FRAME && !ex;
  while (buffered(g) > g->min_bytes) {
    const int32_t channels = g->pcm.channels > 0 ? g->pcm.channels : 2;
    const int32_t bytes_per_sample = g->pcm.bits_per_sample == 24 ? 4 : 2;
    const int32_t offset = d->samples * channels * bytes_per_sample;
    // Never a frame past the caller's PCM capacity; without one, one frame.
    if (c->pcm_capacity > 0 ? offset + frame_bytes(g) > c->pcm_capacity : offset > 0) break;
    if (codec_index == VQK_ADEC_CODEC_AAC && adts_frame_incomplete(g)) {
      compact(g);
      d->bytes = buffered(g);
      if (ex) return decoded_last ? VQK_ADEC_GLUE_FRAME : VQK_ADEC_GLUE_NEED_MORE;
      return VQK_ADEC_GLUE_NEED_MORE;
    }
    g->pcm.buffers[0] = c->pcm_dest + offset;
    r = g->codec(VQK_ADEC_OP_DECODE, &c->handle, &g->stream, &g->pcm);
    if (r < 0 && r != VQK_ADEC_OK_WITH_CONDITION) {
      decoded_last = false;
      if (++g->failures > kFailureLimit) return r;
      if (r == VQK_ADEC_ERR_NEED_MORE_L2 || r == VQK_ADEC_ERR_NEED_MORE_L3) {
        compact(g);
        d->bytes = buffered(g);
        return VQK_ADEC_GLUE_NEED_MORE;
      }
      if (r == VQK_ADEC_ERR_SKIPPED_L3) continue;
      g->stream.bytes = 0;
      return r;
    }
    g->failures = 0;
    decoded_last = true;
    d->samples += g->pcm.samples_per_channel;
    if (one_frame && g->pcm.samples_per_channel > 0) {
      if (c->dump)
        fwrite(g->pcm.buffers[0], static_cast<size_t>(2 * channels),
               static_cast<size_t>(g->pcm.samples_per_channel), c->dump);
      if (buffered(g) <= g->min_bytes) compact(g);
      d->bytes = buffered(g);
      return VQK_ADEC_GLUE_FRAME;
    }
  }
  compact(g);
  d->bytes = buffered(g);
  if (ex) return decoded_last ? VQK_ADEC_GLUE_FRAME : VQK_ADEC_GLUE_NO_FRAME;
  return r == VQK_ADEC_OK_WITH_CONDITION ? VQK_ADEC_GLUE_FRAME : r;
}

}  // namespace

extern "C" {

int32_t vqk_adec_init(vqk_adec_caller_rec* c, const vqk_adec_open_params* p, int32_t codec_index,
                      int32_t codec_kind, vqk_adec_decoder_rec* g) {
  if (!c || !p || !g || !c->mem) return -1;
  if (codec_index < 0 || codec_index >= VQK_ADEC_CODEC_COUNT) return -1;
  g->codec = vqk_adec_codec_table[codec_index];
  if (!g->codec) return -1;
  g->stream.sample_rate = p->sample_rate;
  g->stream.channels = p->channels;
  g->pcm.bits_per_sample = p->bits_per_sample ? p->bits_per_sample : 16;
  g->pcm.interleave = 1;
  g->pcm.routing[VQK_POS_FRONT_LEFT] = 1;
  g->pcm.routing[VQK_POS_FRONT_RIGHT] = 2;
  g->init.config = p->config;
  g->init.config_len = p->config_len;
  g->init.stream = &g->stream;
  g->init.pcm = &g->pcm;
  g->init.mem.alloc = c->mem->alloc;
  g->init.mem.free = c->mem->free;
  g->init.mem.memcpy = c->mem->memcpy;
  g->init.mem.memset = c->mem->memset;
  g->init.mem.realloc = c->mem->realloc;
  g->init.mem.memmove = c->mem->memmove;
  g->failures = 0;
  g->min_bytes = 0;
  g->ex_word = 1;
  g->opened_rate = 0;
  g->opened_channels = 0;
  if (!g->input) {
    g->input = static_cast<uint8_t*>(c->mem->alloc(kInitialInput));
    if (!g->input) return -1;
    g->input_size = kInitialInput;
  }
  g->stream.data = g->input;
  g->stream.bytes = 0;
  auto drop_input = [&] {
    c->mem->free(g->input);
    g->input = nullptr;
    g->input_size = 0;
  };
  if (codec_index == VQK_ADEC_CODEC_MP3 || codec_index == VQK_ADEC_CODEC_MP2) {
    g->min_bytes = 32;
  } else if (codec_index == VQK_ADEC_CODEC_AAC) {
    g->init.limit_to_two = 1;
    if (p->framing == 1) {
      // ADTS: the codec reads the headers itself and the glue keeps it on
      // frame boundaries (the configuration bytes the component gathered are
      // frames, not a codec configuration).
      g->init.framing = 1;
      g->init.config = nullptr;
      g->init.config_len = 0;
    } else if (p->framing == 2) {
      // LATM/LOAS: the framing parser hands the codec whole raw access units,
      // and the codec opens without configuration.
      int32_t* rate = &g->stream.sample_rate;
      int32_t* channels = &g->stream.channels;
      auto* parser = kvo::latm::latm_create(p->config_len > 0 ? p->config : nullptr, p->config_len,
                                            rate, channels, c->mem, kvo::latm::kLoas);
      if (!parser && p->config_len > 0 && p->sample_rate != 0) {
        // The configuration bytes held no whole frame header: the first access
        // units will tell.
        g->stream.sample_rate = p->sample_rate;
        g->stream.channels = p->channels;
        parser = kvo::latm::latm_create(nullptr, 0, nullptr, nullptr, c->mem, kvo::latm::kLoas);
      }
      if (!parser || (p->config_len <= 0 && p->sample_rate == 0)) {
        if (parser) kvo::latm::latm_destroy(parser);
        drop_input();
        return -1;
      }
      g->parser = parser;
      g->opened_rate = g->stream.sample_rate;
      g->opened_channels = g->stream.channels;
      g->init.framing = 0;
      g->init.config = nullptr;
      g->init.config_len = 0;
    }
    // HE-AAC plays whole: SBR runs (not only for resampling) and parametric
    // stereo is kept, with up-sampling and mono-to-stereo on.
    g->init.upsample = 1;
    g->init.mono_to_stereo = 1;
    g->init.channel_skip_mask = static_cast<int32_t>(0xFFFFFE78);
    g->init.sbr_only_with_upsample = 0;
    g->min_bytes = 4;
    if (codec_kind == 7 && p->output_rate == 2 * p->sample_rate) {
      g->init.object_type = 5;
    } else if (codec_kind == 8 && p->min_bytes_override != 0) {
      g->min_bytes = p->min_bytes_override;
    } else if (codec_kind == 2) {
      g->min_bytes = 0;
    }
  }
  if (c->mode != VQK_ADEC_MODE_ALL_FRAMES && c->mode != VQK_ADEC_MODE_ONE_FRAME) return 0;
  const int32_t r = g->codec(VQK_ADEC_OP_CREATE, &c->handle, &g->init, nullptr);
  if (r < 0) {
    g->codec(VQK_ADEC_OP_CLOSE, &c->handle, nullptr, nullptr);
    c->handle = nullptr;
  }
  return r;
}

int32_t vqk_adec_decode(vqk_adec_caller_rec* c, vqk_adec_input_desc* d, int32_t codec_index,
                        int32_t discontinuity, vqk_adec_decoder_rec* g) {
  if (!c || !d || !g) return -1;
  return decode(c, d, codec_index, discontinuity, g, false);
}

int32_t vqk_adec_decode_ex(vqk_adec_caller_rec* c, vqk_adec_input_desc* d, int32_t codec_index,
                           int32_t discontinuity, vqk_adec_decoder_rec* g) {
  if (!c || !d || !g) return -1;
  return decode(c, d, codec_index, discontinuity, g, true);
}

int32_t vqk_adec_close(vqk_adec_caller_rec* c, vqk_adec_decoder_rec* g) {
  if (!c || !g) return 0;
  int32_t r = 0;
  if (g->parser) kvo::latm::latm_destroy(static_cast<kvo::latm::latm_parser*>(g->parser));
  g->parser = nullptr;
  if ((c->mode == VQK_ADEC_MODE_ALL_FRAMES || c->mode == VQK_ADEC_MODE_ONE_FRAME) && c->handle &&
      g->codec) {
    r = g->codec(VQK_ADEC_OP_CLOSE, &c->handle, nullptr, nullptr);
    c->handle = nullptr;
  }
  if (g->input && c->mem) c->mem->free(g->input);
  g->input = nullptr;
  g->input_size = 0;
  return r;
}

}  // extern "C"
