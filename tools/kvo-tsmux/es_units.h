// Splits raw elementary streams into access units for kvo-tsmux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvo::tools {

struct Unit {
  size_t offset = 0;
  size_t length = 0;
  bool key = false;          // random-access unit (IDR, I picture)
  uint32_t samples = 0;      // audio: PCM samples in the unit
  uint32_t sample_rate = 0;  // audio
};

// H.264 Annex B byte stream: one unit per access unit. has_aud tells whether
// the stream carries its own access-unit delimiters.
std::vector<Unit> split_h264(const std::vector<uint8_t>& es, bool* has_aud);
// MPEG-2 video: one unit per picture, headers before it included.
std::vector<Unit> split_mpeg2(const std::vector<uint8_t>& es);
// Whether a buffer is a video elementary stream of that kind: it begins with a
// start code (after zero bytes) and carries a sequence parameter set (H.264)
// or a sequence header (MPEG-2). Otherwise `why` says what is missing.
bool is_video_es(const std::vector<uint8_t>& es, bool h264, std::string* why);
// AAC in ADTS frames; stops at the first damaged header.
std::vector<Unit> split_adts(const std::vector<uint8_t>& es, std::string* error);

}  // namespace kvo::tools
