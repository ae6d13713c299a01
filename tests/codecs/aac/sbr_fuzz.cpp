// Fuzz harness of the SBR element entry: the first byte picks the element
// layout, rate and frame length; the rest is cut into up to three payloads
// (a length byte before each), handed to the entry for several frames.
#include "codecs/aac/aac_decoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void* f_alloc(size_t n) { return std::malloc(n); }
void f_free(void* p) { std::free(p); }
void* f_cpy(void* d, const void* s, size_t n) { return std::memcpy(d, s, n); }
void* f_set(void* d, int v, size_t n) { return std::memset(d, v, n); }
void* f_realloc(void* p, size_t n) { return std::realloc(p, n); }
void* f_move(void* d, const void* s, size_t n) { return std::memmove(d, s, n); }

const vqk_adec_mem_ops kMem = {f_alloc, f_free, f_cpy, f_set, f_realloc, f_move};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvo::aac;
  if (size < 2) return 0;
  const uint8_t opt = data[0];
  ++data;
  --size;
  // One state for every input (aacdec_create clears it): a fresh one was
  // mapped and faulted in on every input.
  static std::vector<uint8_t> block(aacdec_state_size());
  State* s = aacdec_create(block.data(), &kMem);
  if (!s) return 0;
  static const int32_t kRates[4] = {24000, 22050, 16000, 11025};
  s->sample_rate = kRates[opt & 3];
  s->frame_length = (opt & 4) ? 960 : 1024;
  s->upsample = (opt >> 3) & 1;
  s->sbr_only_with_upsample = (opt >> 4) & 1;
  const bool pair = (opt >> 5) & 1;
  if (aacdec_sbr_start(s) != 0) return 0;

  // Elements: SCE or CPE first, then an optional LFE marker.
  std::vector<SbrPayload> list;
  int first = 0;
  for (int e = 0; e < 3 && size > 0; ++e) {
    size_t len = data[0];
    ++data;
    --size;
    if (len > size) len = size;
    if (len > static_cast<size_t>(kSbrPayloadBytes)) len = kSbrPayloadBytes;
    SbrPayload p{};
    p.kind = 6;
    p.element_id = (e == 0 && pair) ? kCPE : kSCE;
    p.ext_type = (opt & 0x40) ? 14 : 13;
    p.bytes = static_cast<int32_t>(len);
    p.first_channel = first;
    std::memcpy(p.payload, data, len);
    data += len;
    size -= len;
    first += p.element_id == kCPE ? 2 : 1;
    list.push_back(p);
  }
  if (opt & 0x80) {
    SbrPayload m{};
    m.kind = 3;
    m.element_id = kSCE;
    m.first_channel = first++;
    list.push_back(m);
  }
  for (int frame = 0; frame < 3; ++frame) {
    s->frame_channels = first;
    s->sbr_count = 0;
    s->ps_frame = 0;
    s->ps_present = 0;
    for (const SbrPayload& p : list)
      if (s->sbr_count < kMaxSbrPayloads) s->sbr[s->sbr_count++] = p;
    for (int c = 0; c < kMaxChannels; ++c)
      for (int i = 0; i < 1024; ++i)
        s->spectrum[c][i] = static_cast<int32_t>((i * 7919 + c * 131) % 65536 - 32768) << 12;
    aacdec_decode_sbr_ps_element(s);
  }
  aacdec_close(s);
  return 0;
}
