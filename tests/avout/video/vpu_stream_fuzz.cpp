// What the decoder stand-in reads from a stream on its own, without the device
// and libavcodec behind it: the first byte picks the codec (bit 0: MPEG-2); the
// rest is read for its sequence header, split into access units, and each
// unit's picture and header prefix read.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/devices/vpu/vpu_stream.h"

namespace vpu = kvo::platform::vpu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto codec = (data[0] & 1) ? vpu::Codec::kMpeg2 : vpu::Codec::kH264;
  // Copied, so that a read past the end is caught.
  std::vector<uint8_t> stream(data + 1, data + size);
  vpu::SequenceHeader seq;
  vpu::parse_sequence_header(codec, stream, &seq);
  const std::vector<size_t> starts = vpu::find_unit_starts(codec, stream);
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    if (starts[k] > end || end > stream.size())
      std::abort();  // units are ordered and inside the stream
    std::span<const uint8_t> unit(stream.data() + starts[k], end - starts[k]);
    vpu::parse_picture(codec, unit, &seq);
    vpu::unit_has_slices(codec, unit);
    if (vpu::header_prefix_length(codec, unit) > unit.size()) std::abort();
  }
  return 0;
}
