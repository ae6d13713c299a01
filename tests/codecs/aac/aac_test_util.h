// Helpers of the AAC tests: a decoder driven through the codec interface, a bit
// writer for hand-made streams, and fixtures encoded by the reference tools.
#pragma once

#include "codecs/aac/aac_decoder.h"
#include "codecs/codec_api.h"
#include "codecs/output_channels.h"
#include "tools/pcmcmp/wav_read.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kvo::aac::test {

using kvo::codecs::output_channels;

inline vqk_adec_mem_ops std_mem() {
  return {[](size_t n) -> void* { return std::malloc(n); },
          [](void* p) { std::free(p); },
          [](void* d, const void* s, size_t n) -> void* { return std::memcpy(d, s, n); },
          [](void* d, int v, size_t n) -> void* { return std::memset(d, v, n); },
          [](void* p, size_t n) -> void* { return std::realloc(p, n); },
          [](void* d, const void* s, size_t n) -> void* { return std::memmove(d, s, n); }};
}

// A decoder state in a block of its own, closed when it goes out of scope.
struct StateBlock {
  vqk_adec_mem_ops mem = std_mem();
  std::unique_ptr<uint8_t[]> block{new uint8_t[aacdec_state_size()]};
  State* s = aacdec_create(block.get(), &mem);
  ~StateBlock() { aacdec_close(s); }
};

struct DecodeResult {
  std::vector<int16_t> pcm;  // interleaved
  int channels = 0;
  int rate = 0;
  int frames = 0;
  int errors = 0;
  std::vector<int32_t> codes;  // result of every decode call
  int sbr_kx = 0;              // first SBR subband of channel 0 at the end
};

struct DecoderOptions {
  int framing = 3;  // detect
  int limit2 = 0;
  int mono_to_stereo = 0;
  int32_t skip_mask = 0;
  int upsample = 0;
  int sbr_only_upsample = 0;
  int rate = 0;
  int channels = 0;
  std::vector<uint8_t> asc;
};

// Decodes a whole stream through the operation function into 16-bit PCM in WAV
// channel order: planar output routed front left, front right, centre, LFE,
// surrounds to outputs 1..6, interleaved here by the channel type (with the
// limit-to-two flag the codec writes interleaved stereo itself).
inline DecodeResult decode_stream(const std::vector<uint8_t>& data, const DecoderOptions& o = {}) {
  DecodeResult out;
  vqk_adec_stream_rec st{};
  vqk_adec_pcm_rec pcm{};
  vqk_adec_init_rec init{};
  st.sample_rate = o.rate;
  st.channels = o.channels;
  pcm.bits_per_sample = 16;
  pcm.interleave = o.limit2 ? 1 : 0;
  pcm.routing[VQK_POS_FRONT_LEFT] = 1;
  pcm.routing[VQK_POS_FRONT_RIGHT] = 2;
  pcm.routing[VQK_POS_FRONT_CENTRE] = 3;
  pcm.routing[VQK_POS_LFE] = 4;
  pcm.routing[VQK_POS_LEFT_SURROUND] = 5;
  pcm.routing[VQK_POS_RIGHT_SURROUND] = 6;
  init.config = o.asc.empty() ? nullptr : o.asc.data();
  init.config_len = static_cast<int32_t>(o.asc.size());
  init.stream = &st;
  init.pcm = &pcm;
  init.limit_to_two = o.limit2;
  init.mono_to_stereo = o.mono_to_stereo;
  init.channel_skip_mask = o.skip_mask;
  init.upsample = o.upsample;
  init.sbr_only_with_upsample = o.sbr_only_upsample;
  init.mem = std_mem();
  init.framing = o.framing;
  std::vector<std::vector<int16_t>> planes(8, std::vector<int16_t>(2048 * 8));
  for (int i = 0; i < 8; ++i) pcm.buffers[i] = planes[i].data();
  void* h = nullptr;
  if (aacdec_api(VQK_ADEC_OP_CREATE, &h, &init, nullptr) != 0) return out;
  st.data = data.data();
  st.bytes = static_cast<int32_t>(data.size());
  while (st.bytes > 0) {
    const uint8_t* before = st.data;
    int32_t r = aacdec_api(VQK_ADEC_OP_DECODE, &h, &st, &pcm);
    out.codes.push_back(r);
    if (r == 0) {
      ++out.frames;
      out.rate = pcm.sample_rate;
      size_t n = static_cast<size_t>(pcm.samples_per_channel);
      if (pcm.interleave) {
        out.channels = pcm.channels;
        out.pcm.insert(out.pcm.end(), planes[0].begin(), planes[0].begin() + n * pcm.channels);
      } else {
        std::vector<int> outs = output_channels(pcm.channel_type, pcm.channels);
        out.channels = static_cast<int>(outs.size());
        for (size_t i = 0; i < n; ++i)
          for (int c : outs) out.pcm.push_back(planes[c - 1][i]);
      }
    } else {
      ++out.errors;
    }
    if (st.data == before) {
      ++st.data;
      --st.bytes;
    }
  }
  if (const State* s = *static_cast<State**>(h); s && s->sbr_state)
    out.sbr_kx = s->sbr_state->tables[0].kx;
  aacdec_api(VQK_ADEC_OP_CLOSE, &h, nullptr, nullptr);
  return out;
}

inline pcmcmp::Wav to_wav(const DecodeResult& d) {
  pcmcmp::Wav w;
  w.rate = d.rate;
  w.channels = d.channels;
  w.bits = 16;
  w.samples.assign(d.pcm.begin(), d.pcm.end());
  return w;
}

class BitWriter {
 public:
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bit_ % 8 == 0) bytes_.push_back(0);
      if ((v >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bit_ % 8));
      ++bit_;
    }
  }
  void align() {
    while (bit_ % 8) put(0, 1);
  }
  size_t bits() const { return bit_; }
  std::vector<uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bit_ = 0;
};

// Runs a command without a shell; true when it exits with 0.
bool run_tool(const std::vector<std::string>& argv);
bool have_tool(const std::string& name);
std::vector<uint8_t> read_bytes(const std::string& path);

}  // namespace kvo::aac::test

namespace kvo::aac::test {
// Runs a command without a shell and returns its standard output ("" on failure
// to start); *status receives the exit status.
std::string run_capture(const std::vector<std::string>& argv, int* status);
}  // namespace kvo::aac::test
