/*
 * Finds the frame rate a video stream declares and whether it holds B pictures. mpeg2_video_info
 * reads both from fixed byte positions after a start code. h264_video_info hands parameter sets
 * and slice headers to Bits, because their fields vary in length and can only be reached by
 * reading those before them. The first non-zero rate is kept, while the scan goes on to look for B
 * pictures.
 */
#include "tools/kvo-tsmux/video_info.h"

#include <algorithm>
#include <cstddef>

namespace kvo::tools {
namespace {

// Start codes: the index of the byte after each 00 00 01.
std::vector<size_t> start_codes(const std::vector<uint8_t>& es) {
  std::vector<size_t> out;
  // The strict bound means each stored index names a byte that exists; a start code at the very
  // end is dropped.
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) out.push_back(i + 3);
  return out;
}

// An RBSP reader (emulation prevention bytes removed) with Exp-Golomb codes.
class Bits {
 public:
  Bits(const std::vector<uint8_t>& es, size_t from, size_t to) {
    for (size_t i = from; i < to && i < es.size(); ++i) {
      // Drops the 3 in 00 00 03, so 00 00 03 01 is stored as 00 00 01. The first two bytes are
      // exempt so that the look-back stays inside the unit.
      if (i >= from + 2 && es[i] == 3 && es[i - 1] == 0 && es[i - 2] == 0) continue;
      bytes_.push_back(es[i]);
    }
  }
  bool ok() const { return !over_; }
  // Reads n bits, highest first, with n at most 32. Running out returns 0 and sets over_ for good,
  // so callers can test ok() once at the end.
  uint32_t u(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= bytes_.size() * 8) {
        over_ = true;
        return 0;
      }
      v = v << 1 | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
      ++pos_;
    }
    return v;
  }
  // Counts zeros up to the 1 bit, then reads as many bits again: 00101 gives 3 + 1 = 4. The limit
  // of 32 keeps the shift valid.
  uint32_t ue() {
    int zeros = 0;
    while (u(1) == 0 && !over_ && zeros < 32) ++zeros;
    if (zeros >= 32) {
      over_ = true;
      return 0;
    }
    return (1u << zeros) - 1 + u(zeros);
  }
  // Maps 1, 2, 3, 4 to 1, -1, 2, -2.
  int32_t se() {
    const uint32_t k = ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
  bool over_ = false;
};

void skip_scaling_list(Bits& b, int size) {
  int32_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    // Once next is 0 the list holds no more deltas, so reading on would lose the bit position.
    if (next != 0) next = (last + b.se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

double sps_fps(Bits b) {
  const uint32_t profile = b.u(8);
  b.u(16);  // constraint flags, level
  b.ue();   // seq_parameter_set_id
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
      profile == 83 || profile == 86 || profile == 118 || profile == 128) {
    const uint32_t chroma = b.ue();
    if (chroma == 3) b.u(1);
    b.ue();
    b.ue();
    b.u(1);
    if (b.u(1)) {  // seq_scaling_matrix_present_flag
      // Chroma format 3 has twelve lists instead of eight; the first six hold 16 values, the
      // others 64.
      for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
        if (b.u(1)) skip_scaling_list(b, i < 6 ? 16 : 64);
    }
  }
  b.ue();  // log2_max_frame_num_minus4
  const uint32_t poc = b.ue();
  if (poc == 0) {
    b.ue();
  } else if (poc == 1) {
    b.u(1);
    b.se();
    b.se();
    const uint32_t n = b.ue();
    // The cap keeps a damaged count from looping for long.
    for (uint32_t i = 0; i < n && i < 256; ++i) b.se();
  }
  b.ue();  // max_num_ref_frames
  b.u(1);
  b.ue();
  b.ue();
  if (!b.u(1)) b.u(1);  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
  b.u(1);               // direct_8x8_inference_flag
  if (b.u(1)) {         // frame_cropping_flag
    b.ue();
    b.ue();
    b.ue();
    b.ue();
  }
  if (!b.u(1)) return 0;  // no VUI
  if (b.u(1)) {           // aspect_ratio_info_present_flag
    // 255 announces an explicit ratio of two 16-bit numbers.
    if (b.u(8) == 255) b.u(32);
  }
  if (b.u(1)) b.u(1);  // overscan
  if (b.u(1)) {        // video_signal_type
    b.u(4);
    if (b.u(1)) b.u(24);
  }
  if (b.u(1)) {  // chroma_loc_info
    b.ue();
    b.ue();
  }
  if (!b.u(1)) return 0;  // timing_info_present_flag
  const uint32_t units = b.u(32), scale = b.u(32);
  if (!b.ok() || units == 0) return 0;
  // A tick lasts one field, so a frame takes two: 60000 / (2 x 1001) = 29.97.
  return static_cast<double>(scale) / (2.0 * units);
}

}  // namespace

VideoInfo mpeg2_video_info(const std::vector<uint8_t>& es) {
  static const double kRates[16] = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30,
                                    50, 60000.0 / 1001, 60};
  VideoInfo info;
  for (size_t at : start_codes(es)) {
    if (at + 8 > es.size()) break;
    // Three bytes of picture size come first, then aspect ratio and rate share a byte: 0x34
    // selects entry 4, 29.97. Entries without a rate are 0, so a later header is tried.
    if (es[at] == 0xB3 && info.fps == 0) info.fps = kRates[es[at + 4] & 0x0F];
    if (es[at] == 0x00 && ((es[at + 2] >> 3) & 7) == 3)
      info.b_pictures = true;  // picture_coding_type B
  }
  return info;
}

VideoInfo h264_video_info(const std::vector<uint8_t>& es) {
  VideoInfo info;
  const std::vector<size_t> codes = start_codes(es);
  for (size_t k = 0; k < codes.size(); ++k) {
    const size_t at = codes[k];
    if (at >= es.size()) break;
    // Stored indexes lie three bytes past the start of their code, so this ends the unit before
    // the next 00 00 01.
    const size_t end = k + 1 < codes.size() ? codes[k + 1] - 3 : es.size();
    const int type = es[at] & 0x1F;
    if (type == 7 && info.fps == 0) info.fps = sps_fps(Bits(es, at + 1, end));
    if (type == 1 || type == 5) {
      Bits b(es, at + 1, std::min(end, at + 16));
      b.ue();  // first_mb_in_slice
      const uint32_t slice_type = b.ue();
      // Types 1 and 6 both mean B. A slice cut short is not counted.
      if (b.ok() && slice_type % 5 == 1) info.b_pictures = true;
    }
  }
  return info;
}

}  // namespace kvo::tools
