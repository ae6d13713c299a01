/*
 * Turns four header bytes into the length and sample count of an MPEG audio frame.
 * parse_mpa_header rejects reserved field values before it indexes the two tables, and writes to
 * out only on success. mpa_headers_agree compares two parsed headers but leaves out bit rate and
 * padding, which may differ between frames of one stream.
 */
#include "si/query/mpeg_audio_header.h"

namespace kvo::si::meta {

namespace {

// kbit/s by [MPEG-1 ? 0 : 1][layer - 1][index].
constexpr int kBitrate[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};

constexpr int kSampleRate[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

}  // namespace

bool parse_mpa_header(const uint8_t* p, MpaHeader* out) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  int version = (p[1] >> 3) & 3;
  int layer_bits = (p[1] >> 1) & 3;
  int bitrate_index = p[2] >> 4;
  int rate_index = (p[2] >> 2) & 3;
  // Index 0 means free format, which gives no rate to compute a length from. Version 1 would
  // select the zero row of kSampleRate and lead to a division by zero below.
  if (version == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 ||
      rate_index == 3)
    return false;
  MpaHeader h{};
  h.version = version;
  h.layer = 4 - layer_bits;
  h.bitrate_kbps = kBitrate[version == 3 ? 0 : 1][h.layer - 1][bitrate_index];
  h.sample_rate = kSampleRate[version][rate_index];
  h.padding = (p[2] >> 1) & 1;
  h.mode = p[3] >> 6;
  long bps = h.bitrate_kbps * 1000L;
  if (h.layer == 1) {
    h.frame_length = static_cast<int>((12 * bps / h.sample_rate + h.padding) * 4);
    h.samples_per_frame = 384;
  } else if (h.layer == 3 && version != 3) {
    h.frame_length = static_cast<int>(72 * bps / h.sample_rate + h.padding);
    h.samples_per_frame = 576;
  } else {
    // For MPEG-1 layer III at 128 kbit/s and 44100 Hz this gives 144 * 128000 / 44100 = 417 bytes,
    // or 418 with padding.
    h.frame_length = static_cast<int>(144 * bps / h.sample_rate + h.padding);
    h.samples_per_frame = 1152;
  }
  *out = h;
  return true;
}

bool mpa_headers_agree(const MpaHeader& a, const MpaHeader& b) {
  return a.version == b.version && a.layer == b.layer && a.sample_rate == b.sample_rate &&
         a.mode == b.mode;
}

}  // namespace kvo::si::meta
