// The video decoder's own stream readers on arbitrary bytes: the start-code
// search (both codecs, from every kind of position) and the MPEG-2 sequence
// display extension.
#include <cstdint>
#include <vector>

#include "avout/video/omx_videodec_component.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Copied, so that a read past the end is caught.
  std::vector<uint8_t> bytes(data + 1, data + size);
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  const uint32_t start = n ? data[0] % (n + 1) : 0;
  for (int codec : {kVdecTypeH264, kVdecTypeMpeg2}) {
    uint32_t at = 0;
    uint32_t position = start;
    for (int k = 0; k < 64; ++k) {
      int kind =
          vdec_find_start_code(bytes.data(), n, position, codec, (data[0] & 1) != 0, true, &at);
      if (kind == 0 || at >= n || at < position) break;
      position = at + 4;
    }
  }
  uint32_t h = 0, v = 0;
  vdec_parse_mpeg2_display_ext(bytes.data(), n, &h, &v);
  if (h >= (1u << 14) || v >= (1u << 14)) __builtin_trap();
  return 0;
}
