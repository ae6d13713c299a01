// The video decoder's own stream readers on arbitrary bytes: the start-code
// search (both codecs, from every kind of position), the MPEG-2 sequence
// display extension, and what the decoder makes of a sequence's values (frame
// rate and interval, aspect class, picture type label).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "avout/video/omx_videodec_component.h"

namespace {

uint32_t word_at(const std::vector<uint8_t>& b, size_t at) {
  uint32_t w = 0;
  if (at < b.size()) std::memcpy(&w, b.data() + at, std::min<size_t>(4, b.size() - at));
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Copied, so that a read past the end is caught.
  std::vector<uint8_t> bytes(data + 1, data + size);
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  const uint32_t start = n ? data[0] % (n + 1) : 0;
  for (int codec : {kVdecTypeH264, kVdecTypeMpeg2}) {
    // Sequence headers and pictures, apart and together, as the decoder asks.
    for (int want = 1; want <= 3; ++want) {
      uint32_t at = 0;
      uint32_t position = start;
      for (int k = 0; k < 64; ++k) {
        int kind = vdec_find_start_code(bytes.data(), n, position, codec, (want & 1) != 0,
                                        (want & 2) != 0, &at);
        if (kind == 0 || at >= n || at < position) break;
        position = at + 4;
      }
    }
    // Values as a sequence header gives them to the decoder.
    const uint32_t a = word_at(bytes, 0), b = word_at(bytes, 4), c = word_at(bytes, 8);
    uint32_t rate = 0, interval = 0;
    vdec_frame_interval(codec, a, b, c & 3, &rate, &interval);
    const int aspect = vdec_aspect_class(codec, a & 0xF, b & 0xFFFF, c & 0xFFFF);
    if (aspect < 0 || aspect > 2) __builtin_trap();
    if (!vdec_picture_type_label(codec, data[0] & 7)) __builtin_trap();
  }
  uint32_t h = 0, v = 0;
  vdec_parse_mpeg2_display_ext(bytes.data(), n, &h, &v);
  if (h >= (1u << 14) || v >= (1u << 14)) __builtin_trap();
  return 0;
}
