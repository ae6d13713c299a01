// Fuzz harness: arbitrary input buffers, tagged or not, through the audio
// decoder's decode callback. Input: a control byte (bit 0 tagged, bits 1-2
// decoder index byte, bit 3 discontinuity, bit 4 country word 2), a 16-bit
// offset into the published ring, then the stream bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "avout/audio/omx_audiodec_component.h"
#include "pipeline/demux_component/es_ring.h"
#include "pipeline/graph/pvl_vendor_index.h"
#include "pipeline/omx/omx_core.h"

namespace {

OMX_COMPONENTTYPE* component() {
  static OMX_COMPONENTTYPE* h = [] {
    std::freopen("/dev/null", "w", stdout);
    auto* c = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    omx_audiodec_component_Create(c);
    return c;
  }();
  return h;
}

std::vector<uint8_t> g_ring(8192);
std::vector<uint8_t> g_in(1024), g_out(131072);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  OMX_COMPONENTTYPE* h = component();
  auto* priv = static_cast<omx_audiodec_component_PrivateType*>(h->pComponentPrivate);
  const uint8_t control = data[0];
  const uint32_t offset = data[1] | (data[2] << 8);
  data += 3;
  size -= 3;
  // Each input starts from a re-opened codec of one of the kinds.
  for (uint32_t i = 0; i < 2; ++i) {
    pvl_decoder_start start{
        i, (control & 0x20) ? KVO_PVL_AUDIO_CODEC_MPEG : KVO_PVL_AUDIO_CODEC_AAC_ADTS, 1};
    OMX_SetParameter(h, pvl_index(PVL_INDEX_AUDIO_DECODER_START), &start);
  }
  kvo_es_ring_publish(KVO_ES_KIND_AUDIO, 0, g_ring.data(), static_cast<uint32_t>(g_ring.size()));
  kvo_es_ring_publish(KVO_ES_KIND_AUDIO, 1, g_ring.data(), static_cast<uint32_t>(g_ring.size()));
  OMX_BUFFERHEADERTYPE in{}, out{};
  setHeader(&in, sizeof in);
  setHeader(&out, sizeof out);
  in.pBuffer = g_in.data();
  in.nAllocLen = static_cast<OMX_U32>(g_in.size());
  out.pBuffer = g_out.data();
  out.nAllocLen = static_cast<OMX_U32>(g_out.size());
  const size_t n = size > 4096 ? 4096 : size;
  if (control & 1) {
    std::memcpy(g_ring.data(), data, n > g_ring.size() ? g_ring.size() : n);
    qmrl_write_header(in.pBuffer, offset, (control >> 1) & 3);
    in.nFilledLen = static_cast<OMX_U32>(n);
  } else {
    const size_t m = n > g_in.size() ? g_in.size() : n;
    std::memcpy(in.pBuffer, data, m);
    in.nFilledLen = static_cast<OMX_U32>(m);
  }
  in.nPacketFlags = (control & 8) ? 1 : 0;
  in.nDecodeMode = (control & 0x10) ? OMX_DECODE_MODE_OTHER : OMX_DECODE_MODE_JAPAN;
  // Two buffers: the first opens the codec, the second decodes, frame by frame.
  for (int pass = 0; pass < 2; ++pass) {
    const OMX_U32 filled = in.nFilledLen;
    for (int frames = 0; frames < 64 && in.nFilledLen != 0; ++frames) {
      out.nFilledLen = 0;
      omx_audiodec_component_BufferMgmtCallback(h, &in, &out);
      if (out.nFilledLen > out.nAllocLen) __builtin_trap();
    }
    in.nFilledLen = filled;
  }
  (void)priv;
  return 0;
}
