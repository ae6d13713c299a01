// MPEG-1/2/2.5 audio frame headers (layers I, II, III) for probing files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvo::si::meta {

struct MpaHeader {
  int version;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int layer;    // 1, 2 or 3
  int bitrate_kbps;
  int sample_rate;
  int padding;
  int mode;          // 3 mono
  int frame_length;  // bytes, header included
  int samples_per_frame;
};

// Parses four bytes; false when they are no valid frame header.
bool parse_mpa_header(const uint8_t* p, MpaHeader* out);
// Version, layer, sampling rate and channel mode agree.
bool mpa_headers_agree(const MpaHeader& a, const MpaHeader& b);

}  // namespace kvo::si::meta
