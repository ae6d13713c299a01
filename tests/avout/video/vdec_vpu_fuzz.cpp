// Arbitrary decoder input through the device layer and the stand-in: the
// first byte picks the codec (bit 0: MPEG-2), the stream mode (bit 1: pieces
// of 1000 bytes instead of access units); the rest is the stream, decoded,
// every shown picture released. libavcodec behind the stand-in sets the pace:
// a decoder context per input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "avout/video/vdec_vpu.h"
#include "platform/devices/vpu/vpu_device.h"
#include "platform/devices/vpu/vpu_stream.h"
#include "platform/platform_root.h"

namespace {

using namespace kvo::vpu;
namespace vpu = kvo::platform::vpu;

bool setup() {
  char dir[] = "/tmp/kvo-vdec-fuzz-XXXXXX";
  if (!::mkdtemp(dir)) return false;
  kvo::platform::set_root(dir);
  vpu::install();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = setup();
  if (!ready || size < 1) return 0;
  bool mpeg2 = data[0] & 1, pieces = data[0] & 2;
  std::vector<uint8_t> stream(data + 1, data + size);
  auto codec = mpeg2 ? vpu::Codec::kMpeg2 : vpu::Codec::kH264;

  // The units the layer is given in access-unit mode (what the stand-in reads
  // of them on its own is fuzzed, faster, by avout_vpu_stream_fuzz).
  std::vector<size_t> starts = vpu::find_unit_starts(codec, stream);

  vpu_dec_handle* h = vpu_dec_handle_new();
  vdec_init_t init{};
  init.codec_format = mpeg2 ? kFormatMpeg2 : kFormatH264;
  init.stream_mode = pieces ? 1 : 0;
  int reset = 0;
  if (vdec_vpu(VDEC_INIT, h->instance, &init, &reset, h) == 0) {
    vdec_input_t in{};
    in.bitstream_virtual = stream.data();
    in.length = static_cast<uint32_t>(stream.size());
    vdec_output_t out{};
    if (vdec_vpu(VDEC_DEC_SEQ_HEADER, h->instance, &in, &out, h) == 0) {
      int32_t free_count = vpu_dec_get_frame_count(h);
      auto decode = [&](const uint8_t* p, size_t n) {
        in = vdec_input_t{};
        in.bitstream_virtual = const_cast<uint8_t*>(p);
        in.length = static_cast<uint32_t>(n);
        out = vdec_output_t{};
        if (vdec_vpu(VDEC_DECODE, h->instance, &in, &out, h) != 0) return false;
        if (vdec_out(out, kOutOutputStatus) == 1) {
          // The shown picture is readable where the layer says it is.
          volatile uint8_t sink = out.display_virtual[0][0] ^ out.display_virtual[2][0];
          (void)sink;
          uint32_t index = static_cast<uint32_t>(vdec_out(out, kOutDisplayIndex));
          vdec_vpu(VDEC_BUF_FLAG_CLEAR, h->instance, &index, &free_count, h);
        }
        return true;
      };
      std::vector<std::pair<size_t, size_t>> units;
      if (pieces) {
        for (size_t at = 0; at < stream.size(); at += 1000)
          units.emplace_back(at, std::min<size_t>(1000, stream.size() - at));
      } else {
        for (size_t k = 0; k < starts.size(); ++k)
          units.emplace_back(starts[k],
                             (k + 1 < starts.size() ? starts[k + 1] : stream.size()) - starts[k]);
      }
      bool ok = true;
      for (size_t k = 0; k < units.size() && k < 48 && ok; ++k)
        ok = decode(stream.data() + units[k].first, units[k].second);
      for (int k = 0; k < 8 && ok; ++k)
        ok = decode(nullptr, 0) && vdec_out(out, kOutOutputStatus) == 1;
    }
    vdec_vpu(VDEC_CLOSE, h->instance, nullptr, nullptr, h);
  }
  vpu_dec_handle_free(h);
  if (vpu::allocated_bytes() != 0) std::abort();  // every buffer goes back with its descriptor
  // The stand-in logs every request for the tests that read it; here nothing
  // reads it, and a log growing across inputs would make every input look
  // like a leak to the fuzzer (which then re-runs it under the leak checker).
  vpu::clear_request_log();
  return 0;
}
