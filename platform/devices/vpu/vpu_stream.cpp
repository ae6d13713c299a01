/*
 * Finds and reads the few header fields of MPEG-2 and H.264 streams needed to cut a stream into
 * pictures and describe them, without decoding any picture data. One scanner over 00 00 01 start
 * codes drives the parsers and splitters through callbacks that return false to stop. Header
 * fields are then read through a bit reader whose overrun flag is tested after a run of reads, not
 * after each one. The public functions choose the codec's variant and keep nothing between calls,
 * so an H.264 slice can be read fully only with a sequence header from its own unit or from the
 * caller.
 */
#include "platform/devices/vpu/vpu_stream.h"

#include <algorithm>

namespace kvo::platform::vpu {
namespace {

// Bits of a header, most significant first; reads past the end give zeros and
// set `overrun`. H.264 headers are read from their RBSP (emulation-prevention
// bytes removed), MPEG-2 headers straight.
class Bits {
 public:
  explicit Bits(std::span<const uint8_t> data) : data_(data) {}

  // Takes up to 32 bits, the width of the result; u(0) gives 0 and reads nothing.
  uint32_t u(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  uint32_t bit() {
    if (pos_ >= data_.size() * 8) {
      overrun = true;
      return 0;
    }
    uint32_t b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return b;
  }
  // Exp-Golomb codes; more than 31 leading zeros is a broken header.
  uint32_t ue() {
    // The zeros before the first 1 tell how many bits follow it. For 00101, two zeros give (1 <<
    // 2) - 1 = 3, the last two bits add 1, and the value is 4. With the limit of 31 zeros the sum
    // still fits 32 bits.
    int zeros = 0;
    while (bit() == 0) {
      if (overrun || ++zeros > 31) {
        overrun = true;
        return 0;
      }
    }
    if (zeros == 0) return 0;
    return ((1u << zeros) - 1) + u(zeros);
  }
  // Maps the unsigned codes 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2: odd codes are positive, even ones
  // negative or zero.
  int32_t se() {
    uint32_t k = ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  // Moves without looking at the end of the data; the next bit read past the end is what sets
  // `overrun`.
  void skip(int n) { pos_ += static_cast<size_t>(n); }

  bool overrun = false;

 private:
  // A view only: the vector from rbsp() must outlive the reader made over it.
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// Removes emulation-prevention bytes (00 00 03) of a NAL unit's payload.
std::vector<uint8_t> rbsp(std::span<const uint8_t> nal, size_t limit = 256) {
  // `limit` counts bytes written, not read, so a long slice costs no more than its header needs.
  std::vector<uint8_t> out;
  out.reserve(std::min(nal.size(), limit));
  int zeros = 0;
  for (size_t i = 0; i < nal.size() && out.size() < limit; ++i) {
    uint8_t b = nal[i];
    // 00 00 03 01 comes out as 00 00 01. The count starts again after the dropped byte, so zeros
    // behind it form a new run.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

// Start codes 00 00 01 in the data: the offset of the byte after them.
template <typename F>
void for_each_start_code(std::span<const uint8_t> data, F&& f) {
  size_t n = data.size();
  // Written as a sum because n - 3 would wrap around for data shorter than three bytes. A start
  // code may be the last thing in the data, so callbacks must test their offset against the size
  // before reading the byte there.
  for (size_t i = 0; i + 3 <= n; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (!f(i, i + 3)) return;
      i += 2;
    }
  }
}

// The payload of the unit starting at `p` (after the start code) up to the
// next start code.
std::span<const uint8_t> payload_at(std::span<const uint8_t> data, size_t p) {
  // `p` may equal the data size, which gives an empty payload. The leading zero of a following
  // four-byte start code stays at the end of this payload.
  size_t end = data.size();
  for (size_t i = p; i + 3 <= data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      end = i;
      break;
    }
  }
  return data.subspan(p, end - p);
}

// ---- MPEG-2 ----

constexpr uint8_t kMpegPicture = 0x00;
constexpr uint8_t kMpegSequence = 0xB3;
constexpr uint8_t kMpegExtension = 0xB5;
constexpr uint8_t kMpegGop = 0xB8;

// Indexed by the four-bit rate code, hence 16 rows; a code without a rate gives 0/0.
const uint32_t kMpegFrameRates[16][2] = {
    {0, 0},  {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001},
    {60, 1}, {0, 0},        {0, 0},  {0, 0},  {0, 0},        {0, 0},  {0, 0},  {0, 0}};

// `out` is written only when a sequence header was found. The values are gathered in `h` first,
// since the extension that completes them comes in a later unit.
bool parse_mpeg2_sequence(std::span<const uint8_t> data, SequenceHeader* out) {
  bool found = false;
  bool done = false;
  SequenceHeader h;
  uint32_t rate_code = 0;
  for_each_start_code(data, [&](size_t, size_t p) {
    if (p >= data.size()) return false;
    uint8_t code = data[p];
    auto body = payload_at(data, p + 1);
    if (code == kMpegSequence && !found) {
      Bits b(body);
      h.width = b.u(12);
      h.height = b.u(12);
      h.aspect_code = b.u(4);
      rate_code = b.u(4);
      b.skip(18 + 1 + 10 + 1);
      if (b.overrun) return false;
      found = true;
      h.frame_rate_num = kMpegFrameRates[rate_code][0];
      h.frame_rate_div = kMpegFrameRates[rate_code][1];
      h.low_delay = false;
      h.interlaced = false;  // MPEG-1: progressive
      h.ref_frames = 2;
      return true;
    }
    // Several extensions share this start code and the top four bits of the body tell them apart;
    // 1 is the sequence extension. It counts only after its sequence header, whose values it
    // widens.
    if (code == kMpegExtension && found && !body.empty() && (body[0] >> 4) == 1) {
      Bits b(body);
      b.skip(4);
      uint32_t profile_level = b.u(8);
      bool progressive_sequence = b.u(1);
      b.skip(2);  // chroma_format
      uint32_t h_ext = b.u(2), v_ext = b.u(2);
      b.skip(12 + 1 + 8);
      bool low_delay = b.u(1);
      uint32_t n = b.u(2), d = b.u(5);
      if (b.overrun) return false;
      h.profile = (profile_level >> 4) & 7;
      h.level = profile_level & 15;
      // The header holds the low 12 bits of each size and the extension two more on top: a coded
      // width of 904 with h_ext 1 gives 904 + 4096 = 5000.
      h.width |= h_ext << 12;
      h.height |= v_ext << 12;
      h.interlaced = !progressive_sequence;
      h.low_delay = low_delay;
      // The extension scales the rate by (n + 1) / (d + 1): 30000/1001 with n = 1 and d = 0
      // becomes 60000/1001. An unknown rate stays 0/0.
      if (h.frame_rate_div) {
        h.frame_rate_num *= n + 1;
        h.frame_rate_div *= d + 1;
      }
      done = true;
      return false;
    }
    if (found && (code == kMpegPicture || code == kMpegGop)) return false;  // MPEG-1: no extension
    return true;
  });
  if (!found) return false;
  (void)done;
  // A B picture is decoded after the later reference it predicts from, so one picture waits for
  // display unless the stream declares low delay.
  h.reorder_depth = h.low_delay ? 0 : 1;
  *out = h;
  return true;
}

// Describes the first picture of the unit. The coding extension follows the picture header, so
// fields set from it keep their defaults when it is absent.
PictureHeader parse_mpeg2_picture(std::span<const uint8_t> unit) {
  PictureHeader pic;
  bool in_picture = false;
  for_each_start_code(unit, [&](size_t, size_t p) {
    if (p >= unit.size()) return false;
    uint8_t code = unit[p];
    auto body = payload_at(unit, p + 1);
    if (code == kMpegSequence && !in_picture) {
      Bits b(body);
      b.skip(24);
      pic.aspect_code = b.u(4);
      pic.frame_rate_code = b.u(4);
    } else if (code == kMpegPicture) {
      if (pic.found) return false;  // a second picture belongs to the next unit
      Bits b(body);
      b.skip(10);
      uint32_t type = b.u(3);
      pic.found = true;
      in_picture = true;
      // Turns the coded types 1, 2, 3 (I, P, B) into 0, 1, 2; other codes count as I. A B picture
      // is the one type not marked as a reference.
      pic.type = type == 1 ? 0 : type == 2 ? 1 : type == 3 ? 2 : 0;
      pic.reference = type != 3;
    } else if (code == kMpegExtension && in_picture && !body.empty() && (body[0] >> 4) == 8) {
      Bits b(body);
      b.skip(4 + 16 + 2);
      // 1 is a top field, 2 a bottom field and 3 a whole frame; the unassigned 0 is taken as a
      // frame.
      pic.structure = static_cast<int>(b.u(2));
      if (pic.structure == 0) pic.structure = 3;
      pic.top_field_first = b.u(1);
      b.skip(5);
      pic.repeat_first_field = b.u(1);
      b.skip(1);
      pic.progressive_frame = b.u(1);
    } else if (code >= 0x01 && code <= 0xAF && in_picture) {
      // The slice start code is itself the macroblock row, counted from 1, so the highest one seen
      // is the last row present; 0x1E means 30 rows.
      pic.last_slice_row = std::max<uint32_t>(pic.last_slice_row, code);
    }
    return true;
  });
  return pic;
}

// ---- H.264 ----

bool is_high_profile(uint32_t profile) {
  // For these profiles the sequence parameter set carries chroma format, bit depths and scaling
  // lists before the frame number size. A wrong answer here would make every later field read from
  // the wrong bits.
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: return true;
    default: return false;
  }
}

// The values are not kept, but they must be followed, because a `next` of 0 ends the coded deltas
// early. A first delta of -8 gives (8 - 8 + 256) % 256 = 0, and no more bits are read for the
// list.
void skip_scaling_list(Bits& b, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !b.overrun; ++j) {
    if (next != 0) {
      int delta = b.se();
      // delta_scale lies in -128..127; anything else is a broken header.
      if (delta < -128 || delta > 127) {
        b.overrun = true;
        return;
      }
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

void skip_hrd(Bits& b) {
  // The count is checked before the loop so that a broken header cannot ask for a long run of
  // entries.
  uint32_t count = b.ue() + 1;
  if (count > 32) {
    b.overrun = true;
    return;
  }
  b.skip(8);
  for (uint32_t i = 0; i < count && !b.overrun; ++i) {
    b.ue();
    b.ue();
    b.skip(1);
  }
  b.skip(20);
}

// Fields are read in stream order, and even unused ones must be stepped over, as their length
// decides where the next one begins. `out` stays untouched when the result is false.
bool parse_sps(std::span<const uint8_t> nal_payload, SequenceHeader* out) {
  std::vector<uint8_t> r = rbsp(nal_payload, 1024);
  Bits b(r);
  SequenceHeader h;
  h.profile = b.u(8);
  b.skip(8);
  h.level = b.u(8);
  b.ue();  // seq_parameter_set_id
  // 4:2:0, which holds for profiles that do not code a chroma format.
  uint32_t chroma_format = 1;
  if (is_high_profile(h.profile)) {
    chroma_format = b.ue();
    if (chroma_format == 3) h.separate_colour_plane = b.u(1);
    b.ue();  // bit_depth_luma_minus8
    b.ue();  // bit_depth_chroma_minus8
    b.skip(1);
    if (b.u(1)) {
      // The first six lists have 16 entries, the rest 64; only 4:4:4 has the four extra large
      // ones.
      int lists = chroma_format != 3 ? 8 : 12;
      for (int i = 0; i < lists && !b.overrun; ++i)
        if (b.u(1)) skip_scaling_list(b, i < 6 ? 16 : 64);
    }
  }
  // The width in bits of frame_num in slice headers; parse_h264_picture needs it to find the field
  // flags behind that number.
  h.log2_max_frame_num = b.ue() + 4;
  uint32_t poc_type = b.ue();
  if (poc_type == 0) {
    b.ue();
  } else if (poc_type == 1) {
    b.skip(1);
    b.se();
    b.se();
    uint32_t cycle = b.ue();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle && !b.overrun; ++i) b.se();
  }
  h.ref_frames = b.ue();
  b.skip(1);
  uint32_t mb_w = b.ue() + 1, map_h = b.ue() + 1;
  h.frame_mbs_only = b.u(1);
  if (!h.frame_mbs_only) b.skip(1);  // mb_adaptive_frame_field
  b.skip(1);                         // direct_8x8_inference
  // Checked before the sizes are computed, so the products below stay small: 512 macroblocks are
  // 8192 pixels. From here on an overrun no longer refuses the header by itself.
  if (b.overrun || mb_w > 512 || map_h > 512 || h.log2_max_frame_num > 16) return false;
  h.width = mb_w * 16;
  // When fields are allowed, the coded height counts rows of macroblock pairs: 34 gives 34 * 16 *
  // 2 = 1088 rows.
  h.height = map_h * 16 * (h.frame_mbs_only ? 1 : 2);
  h.interlaced = !h.frame_mbs_only;
  if (b.u(1)) {
    uint32_t unit_x = chroma_format == 0 || h.separate_colour_plane ? 1 : 2;
    // Crop values are coded in chroma-sized steps, doubled vertically when fields are allowed. A
    // 4:2:0 interlaced stream of 1088 rows with a bottom crop of 2 loses 2 * 4 = 8 rows and shows
    // 1080.
    uint32_t unit_y = (chroma_format == 1 ? 2 : 1) * (h.frame_mbs_only ? 1 : 2);
    if (chroma_format == 0 || h.separate_colour_plane) unit_y = h.frame_mbs_only ? 1 : 2;
    h.crop_left = b.ue() * unit_x;
    h.crop_right = b.ue() * unit_x;
    h.crop_top = b.ue() * unit_y;
    h.crop_bottom = b.ue() * unit_y;
    if (h.crop_left + h.crop_right >= h.width || h.crop_top + h.crop_bottom >= h.height)
      return false;
  }
  bool reorder_known = false;
  if (b.u(1)) {  // VUI
    if (b.u(1)) {
      h.aspect_code = b.u(8);
      // 255 means that an explicit ratio of two 16-bit numbers follows; it is passed over and the
      // code stays 255.
      if (h.aspect_code == 255) b.skip(32);
    }
    if (b.u(1)) b.skip(1);  // overscan
    if (b.u(1)) {           // video signal type
      b.skip(4);
      if (b.u(1)) b.skip(24);
    }
    if (b.u(1)) {  // chroma location
      b.ue();
      b.ue();
    }
    if (b.u(1)) {  // timing
      uint32_t units = b.u(32), scale = b.u(32);
      b.skip(1);
      h.frame_rate_num = scale;
      h.frame_rate_div = units;
    }
    bool nal_hrd = b.u(1);
    if (nal_hrd) skip_hrd(b);
    bool vcl_hrd = b.u(1);
    if (vcl_hrd) skip_hrd(b);
    // This flag is present only when at least one of the two HRD blocks was.
    if (nal_hrd || vcl_hrd) b.skip(1);
    b.skip(1);     // pic_struct_present
    if (b.u(1)) {  // bitstream restriction
      b.skip(1);
      b.ue();
      b.ue();
      b.ue();
      b.ue();
      uint32_t reorder = b.ue();
      uint32_t dpb = b.ue();
      // Values from a header that ran out, or a depth above 16, are not used; the depth is then
      // derived below.
      if (!b.overrun && reorder <= 16) {
        h.reorder_depth = reorder;
        reorder_known = true;
        h.ref_frames = std::max(h.ref_frames, std::min<uint32_t>(dpb, 16));
      }
    }
  }
  if (!reorder_known) {
    // Without a stated depth: none for the profiles without B slices, else
    // as many as the stream has reference frames.
    h.reorder_depth = h.profile == 66 ? 0 : std::min<uint32_t>(h.ref_frames, 16);
  }
  if (h.ref_frames > 16) h.ref_frames = 16;
  h.low_delay = h.reorder_depth == 0;
  *out = h;
  return true;
}

PictureHeader parse_h264_picture(std::span<const uint8_t> unit, const SequenceHeader* seq) {
  PictureHeader pic;
  // Declared outside the callback because `s` may point to it when a later slice is read. A
  // parameter set inside the unit takes precedence over the caller's; one that fails to parse
  // leaves `s` as it was.
  SequenceHeader local;
  const SequenceHeader* s = seq;
  for_each_start_code(unit, [&](size_t, size_t p) {
    if (p >= unit.size()) return false;
    uint8_t header = unit[p];
    int type = header & 0x1F;
    auto body = payload_at(unit, p + 1);
    if (type == 7) {
      if (parse_sps(body, &local)) s = &local;
      return true;
    }
    if (type != 1 && type != 5) return true;
    std::vector<uint8_t> r = rbsp(body, 64);
    Bits b(r);
    b.ue();  // first_mb_in_slice
    uint32_t slice_type = b.ue() % 5;
    b.ue();  // pic_parameter_set_id
    pic.found = true;
    pic.reference = (header >> 5) != 0;
    pic.type = type == 5 ? 0 : slice_type == 2 || slice_type == 4 ? 0 : slice_type == 1 ? 2 : 1;
    // Without a sequence header the width of frame_num is unknown, so it and the fields behind it
    // keep their defaults.
    if (s) {
      if (s->separate_colour_plane) b.skip(2);
      pic.frame_num = b.u(static_cast<int>(s->log2_max_frame_num));
      if (!s->frame_mbs_only && b.u(1)) {
        // Same numbering as for MPEG-2: 1 top field, 2 bottom field.
        pic.structure = b.u(1) ? 2 : 1;
        pic.top_field_first = pic.structure == 1;
      }
      pic.progressive_frame = s->frame_mbs_only;
      pic.aspect_code = s->aspect_code;
    }
    // The first slice speaks for the whole picture.
    return false;
  });
  return pic;
}

// Whether a slice NAL begins a new picture: first_mb_in_slice is 0 exactly
// when the first bit of the slice header is 1.
bool slice_starts_picture(std::span<const uint8_t> data, size_t payload) {
  return payload < data.size() && (data[payload] & 0x80) != 0;
}

std::vector<size_t> h264_unit_starts(std::span<const uint8_t> data) {
  std::vector<size_t> starts;
  bool have_unit = false;     // a unit has begun
  bool unit_has_vcl = false;  // and holds slices
  for_each_start_code(data, [&](size_t sc, size_t p) {
    if (p >= data.size()) return false;
    int type = data[p] & 0x1F;
    // The zero of a four-byte start code belongs to the unit it opens, not to the end of the one
    // before.
    size_t begin = sc > 0 && data[sc - 1] == 0 ? sc - 1 : sc;
    bool vcl = type == 1 || type == 5;
    bool prefix = type == 9 || type == 7 || type == 8 || type == 6 || (type >= 14 && type <= 18);
    // Parameter sets and similar units open a unit only once the current one holds slices, so they
    // stay with the picture they precede. SPS, PPS, slice, slice gives two starts if the second
    // slice begins a picture: the SPS and that slice.
    if ((prefix && (!have_unit || unit_has_vcl)) ||
        (vcl && (!have_unit || (unit_has_vcl && slice_starts_picture(data, p + 1))))) {
      starts.push_back(begin);
      have_unit = true;
      unit_has_vcl = false;
    }
    if (vcl) unit_has_vcl = true;
    return true;
  });
  return starts;
}

std::vector<size_t> mpeg2_unit_starts(std::span<const uint8_t> data) {
  std::vector<size_t> starts;
  bool have_unit = false;
  bool unit_has_slices = false;
  bool unit_has_picture = false;
  for_each_start_code(data, [&](size_t sc, size_t p) {
    if (p >= data.size()) return false;
    uint8_t code = data[p];
    bool opener = code == kMpegSequence || code == kMpegGop || code == kMpegPicture;
    if (opener) {
      // A picture header opens a unit unless a sequence or GOP header just did.
      if (!have_unit || unit_has_slices || (code == kMpegPicture && unit_has_picture)) {
        // Sequence, GOP, picture, slices, picture gives two starts: the sequence header and the
        // second picture.
        starts.push_back(sc);
        have_unit = true;
        unit_has_slices = false;
        unit_has_picture = false;
      }
      if (code == kMpegPicture) unit_has_picture = true;
    } else if (code >= 0x01 && code <= 0xAF) {
      // Slices ahead of the first header belong to no unit and are passed over.
      if (have_unit) unit_has_slices = true;
    }
    return true;
  });
  return starts;
}

}  // namespace

bool parse_sequence_header(Codec codec, std::span<const uint8_t> data, SequenceHeader* out) {
  if (codec == Codec::kMpeg2) return parse_mpeg2_sequence(data, out);
  bool ok = false;
  // The first sequence parameter set decides the result, even when it fails to parse and another
  // follows.
  for_each_start_code(data, [&](size_t, size_t p) {
    if (p >= data.size()) return false;
    if ((data[p] & 0x1F) == 7) {
      ok = parse_sps(payload_at(data, p + 1), out);
      return false;
    }
    return true;
  });
  return ok;
}

PictureHeader parse_picture(Codec codec, std::span<const uint8_t> unit, const SequenceHeader* seq) {
  return codec == Codec::kMpeg2 ? parse_mpeg2_picture(unit) : parse_h264_picture(unit, seq);
}

std::vector<size_t> find_unit_starts(Codec codec, std::span<const uint8_t> data) {
  return codec == Codec::kMpeg2 ? mpeg2_unit_starts(data) : h264_unit_starts(data);
}

bool unit_has_slices(Codec codec, std::span<const uint8_t> unit) {
  bool found = false;
  for_each_start_code(unit, [&](size_t, size_t p) {
    if (p >= unit.size()) return false;
    uint8_t c = unit[p];
    found =
        codec == Codec::kMpeg2 ? (c >= 0x01 && c <= 0xAF) : ((c & 0x1F) == 1 || (c & 0x1F) == 5);
    return !found;
  });
  return found;
}

size_t header_prefix_length(Codec codec, std::span<const uint8_t> unit) {
  // Stays the whole unit when it holds no picture.
  size_t length = unit.size();
  for_each_start_code(unit, [&](size_t sc, size_t p) {
    if (p >= unit.size()) return false;
    uint8_t c = unit[p];
    bool picture =
        codec == Codec::kMpeg2 ? c == kMpegPicture : ((c & 0x1F) == 1 || (c & 0x1F) == 5);
    if (!picture) return true;
    // Cuts where the H.264 splitter would, with the extra zero on the picture's side: for 00 00 00
    // 01 beginning at offset 40, `sc` is 41 and the length is 40.
    length = codec == Codec::kH264 && sc > 0 && unit[sc - 1] == 0 ? sc - 1 : sc;
    return false;
  });
  return length;
}

}  // namespace kvo::platform::vpu
