// Fuzz harness of the AAC decoder: the first byte picks framing and output
// options, the rest is the stream, decoded through the operation function.
#include "codecs/codec_api.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The decoder's state (close to 300 KB) is kept from one input to the next:
// a fresh one was mapped and faulted in page by page on every create, which
// took a quarter of the time. While free it stays poisoned, so a use after
// close is still reported.
struct KeptBlock {
  void* p = nullptr;
  size_t n = 0;
  bool in_use = false;
};
KeptBlock g_kept;
constexpr size_t kKeepFrom = 64 * 1024;

void* f_alloc(size_t n) {
  if (n >= kKeepFrom && !g_kept.in_use && (!g_kept.p || g_kept.n == n)) {
    if (!g_kept.p) {
      g_kept.p = std::malloc(n);
      g_kept.n = n;
      if (!g_kept.p) return nullptr;
    }
    ASAN_UNPOISON_MEMORY_REGION(g_kept.p, n);
    g_kept.in_use = true;
    return g_kept.p;
  }
  return std::malloc(n);
}
void f_free(void* p) {
  if (p && p == g_kept.p) {
    g_kept.in_use = false;
    ASAN_POISON_MEMORY_REGION(g_kept.p, g_kept.n);
    return;
  }
  std::free(p);
}
void* f_cpy(void* d, const void* s, size_t n) { return std::memcpy(d, s, n); }
void* f_set(void* d, int v, size_t n) { return std::memset(d, v, n); }
void* f_realloc(void* p, size_t n) {
  if (!p || p != g_kept.p) return std::realloc(p, n);
  void* q = std::malloc(n);
  if (q) {
    std::memcpy(q, p, std::min(n, g_kept.n));
    f_free(p);
  }
  return q;
}
void* f_move(void* d, const void* s, size_t n) { return std::memmove(d, s, n); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t opt = data[0];
  ++data;
  --size;
  vqk_adec_stream_rec st{};
  vqk_adec_pcm_rec pcm{};
  vqk_adec_init_rec init{};
  st.sample_rate = (opt & 0x40) ? 22050 : 48000;
  st.channels = (opt >> 4) & 3;
  pcm.bits_per_sample = (opt & 0x08) ? 24 : 16;
  pcm.interleave = (opt & 0x80) ? 0 : 1;
  for (int i = 0; i < 7; ++i) pcm.routing[i] = i + 1;
  // One output area for every input: clearing half a megabyte per run would
  // cost more than the decoding.
  static std::vector<int32_t> planes(8 * 2048 * 8);
  for (int i = 0; i < 8; ++i) pcm.buffers[i] = planes.data() + static_cast<size_t>(i) * 2048 * 8;
  init.stream = &st;
  init.pcm = &pcm;
  init.mem = {f_alloc, f_free, f_cpy, f_set, f_realloc, f_move};
  init.framing = opt & 3;
  init.limit_to_two = (opt >> 2) & 1;
  init.mono_to_stereo = (opt >> 5) & 1;
  init.channel_skip_mask = (opt & 0x20) ? static_cast<int32_t>(0xFFFFFE78u) : 0;
  // Low rates run the SBR stage: the up-sample flag makes it run on every
  // frame, with or without SBR data.
  init.upsample = (opt & 0x10) ? 1 : 0;
  init.sbr_only_with_upsample = (opt & 0x02) ? 1 : 0;
  // Dynamic range control on, with cut, boost, a target level and the DVB
  // compression value.
  if (opt & 0x04) {
    init.drc_enable = 1;
    init.drc_cut = 127;
    init.drc_boost = 64;
    init.drc_target_level = 96;
    init.drc_dvb_compression = 1;
  }
  if (init.framing == 0 && size >= 2) {
    // Raw access units: the next two bytes are an AudioSpecificConfig.
    init.config = data;
    init.config_len = 2;
    data += 2;
    size -= 2;
  }
  void* h = nullptr;
  if (aacdec_api(VQK_ADEC_OP_CREATE, &h, &init, nullptr) != 0) return 0;
  st.data = data;
  st.bytes = static_cast<int32_t>(size);
  int calls = 0;
  while (st.bytes > 0 && calls++ < 4096) {
    const uint8_t* before = st.data;
    int32_t before_bytes = st.bytes;
    int32_t r = aacdec_api(VQK_ADEC_OP_DECODE, &h, &st, &pcm);
    if (st.bytes < 0 || st.bytes > before_bytes || st.data < before) std::abort();
    if (r == 0 && (pcm.samples_per_channel > 2048 || pcm.channels > 8)) std::abort();
    if (st.data == before) {
      ++st.data;
      --st.bytes;
    }
    if (calls == 3) aacdec_api(VQK_ADEC_OP_FLUSH, &h, nullptr, nullptr);
  }
  aacdec_api(VQK_ADEC_OP_CLOSE, &h, nullptr, nullptr);
  return 0;
}
