// What the decoder stand-in reads from a video elementary stream on its own:
// where access units begin, the sequence header (size, frame rate, reordering,
// cropping) and each picture's coding type and structure. Pixels are decoded
// by libavcodec (vpu_engine.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kvo::platform::vpu {

enum class Codec { kH264, kMpeg2 };

struct SequenceHeader {
  uint32_t width = 0, height = 0;  // coded size (H.264: whole macroblocks)
  uint32_t frame_rate_num = 0, frame_rate_div = 0;
  uint32_t aspect_code = 0;
  uint32_t profile = 0, level = 0;
  uint32_t crop_left = 0, crop_top = 0, crop_right = 0, crop_bottom = 0;
  uint32_t ref_frames = 0;
  uint32_t reorder_depth = 0;  // pictures held back for display order
  bool low_delay = false;
  bool interlaced = false;  // MPEG-2: not progressive_sequence; H.264: not frame_mbs_only
  // H.264 fields the slice header needs.
  bool frame_mbs_only = true;
  bool separate_colour_plane = false;
  uint32_t log2_max_frame_num = 4;
};

// Finds the first sequence header (MPEG-2 sequence header with its extension,
// H.264 sequence parameter set) in the bytes; false when there is none or it
// cannot be read.
bool parse_sequence_header(Codec codec, std::span<const uint8_t> data, SequenceHeader* out);

struct PictureHeader {
  bool found = false;  // a picture (MPEG-2 picture header, H.264 slice) is present
  int type = 0;        // 0 I, 1 P, 2 B
  int structure = 3;   // 1 top field, 2 bottom field, 3 frame
  bool top_field_first = true;
  bool repeat_first_field = false;
  bool progressive_frame = true;
  uint32_t frame_num = 0;        // H.264
  bool reference = true;         // H.264 nal_ref_idc != 0; MPEG-2 I and P
  uint32_t last_slice_row = 0;   // MPEG-2: vertical position of the last slice (1-based)
  uint32_t aspect_code = 0;      // from a sequence header inside the unit, else 0
  uint32_t frame_rate_code = 0;  // MPEG-2
};

// Reads the picture of one access unit. `seq` (may be null) gives the H.264
// fields the slice header needs.
PictureHeader parse_picture(Codec codec, std::span<const uint8_t> unit, const SequenceHeader* seq);

// Offsets in `data` where access units begin (a unit ends where the next
// begins). H.264: at an access-unit delimiter, parameter set or SEI after a
// picture's slices, or at a slice with first_mb_in_slice 0 after another
// picture's; a 4-byte start code's leading zero goes with the unit it opens.
// MPEG-2: at the first sequence header, GOP header or picture header after a
// picture's slices. Bytes before the first unit are not a unit.
std::vector<size_t> find_unit_starts(Codec codec, std::span<const uint8_t> data);

// True when the unit holds picture data (slices).
bool unit_has_slices(Codec codec, std::span<const uint8_t> unit);

// Bytes of the unit before its picture (sequence and parameter sets, SEI):
// what a decoder still needs of a picture it skips.
size_t header_prefix_length(Codec codec, std::span<const uint8_t> unit);

}  // namespace kvo::platform::vpu
