// Start-code parsers of ES slots: cut MPEG-2 video, H.264 and AC-3 into access
// units (frames), built in place in the slot's ring at its write position.
//
// Start codes are found with a shift register of the last bytes seen, so that a
// code split across packets is still found; the scan itself jumps from one
// 0x01 byte to the next.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "pipeline/demux/mpeg_demux.h"

struct TSDEMUXStreamParser {
  int32_t enabled = 0;
  int32_t stream_type = 0;
  uint32_t shift = 0xFFFFFFFF;  // the last 4 bytes seen, oldest highest
  bool started = false;         // the first unit boundary of interest has been seen
  bool open = false;            // a unit is being built at the slot's write position
  bool has_picture = false;     // MPEG-2: the unit holds its picture start code
  bool has_slice = false;       // H.264: the unit holds a slice
  bool idr = false;
  bool last_idr = false;
  int32_t prev_nal = -1;
  uint32_t shift_before = 0xFFFFFFFF;  // the shift register before the current chunk
  int32_t pending_slice = 0;  // H.264: NAL header byte of a slice whose first byte is awaited
  int64_t unit_pts = 0;
  // AC-3
  uint32_t frame_size = 0;
  uint32_t frame_ms = 0;
  uint32_t frame_count = 0;
  int64_t pes_pts = 0;
};

namespace {

// The byte `back` places before data[i] (back 1..3), from the data or the shift register.
inline uint8_t before(uint32_t shift, const uint8_t* data, size_t i, size_t back) {
  if (i >= back) return data[i - back];
  return static_cast<uint8_t>(shift >> (8 * (back - i - 1)));
}

// Index of the next code byte (the byte after 00 00 01) in data[0, length), or length.
size_t find_code(uint32_t shift, const uint8_t* data, size_t length) {
  size_t i = 0;
  for (; i < length && i < 3; ++i) {
    if (before(shift, data, i, 1) == 1 && before(shift, data, i, 2) == 0 &&
        before(shift, data, i, 3) == 0)
      return i;
  }
  // From here a code byte at i has its three prefix bytes inside the data.
  while (i < length) {
    const void* hit = std::memchr(data + i - 1, 1, length - i);
    if (!hit) return length;
    size_t one = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    if (data[one - 1] == 0 && data[one - 2] == 0) return one + 1;
    i = one + 2;
  }
  return length;
}

uint32_t shift_in(uint32_t shift, const uint8_t* data, size_t length) {
  if (length >= 4) {
    return (uint32_t{data[length - 4]} << 24) | (uint32_t{data[length - 3]} << 16) |
           (uint32_t{data[length - 2]} << 8) | data[length - 1];
  }
  for (size_t i = 0; i < length; ++i) shift = (shift << 8) | data[i];
  return shift;
}

void close_unit(MpegDemuxSlot* slot, TSDEMUXStreamParser& p) {
  p.open = false;
  p.has_picture = p.has_slice = p.idr = false;
  slot->fill = 0;
}

void too_large(MpegDemuxSlot* slot, TSDEMUXStreamParser& p) {
  std::printf("[SWDEMUXER] access unit larger than %u bytes dropped, pid(0x%x)\n",
              MpegDemuxSlot_unitCapacity(slot), static_cast<unsigned>(slot->pid));
  close_unit(slot, p);
}

// Appends bytes to the open unit; a unit that would outgrow its room is dropped.
void append(MpegDemuxSlot* slot, TSDEMUXStreamParser& p, const uint8_t* data, size_t length) {
  if (!p.open || length == 0) return;
  if (slot->fill + length >= MpegDemuxSlot_unitCapacity(slot)) {
    too_large(slot, p);
    return;
  }
  std::memcpy(slot->write_pos + slot->fill, data, length);
  slot->fill += static_cast<uint32_t>(length);
}

// Opens a unit at the write position with the given start code bytes.
void open_unit(MpegDemuxSlot* slot, TSDEMUXStreamParser& p, const uint8_t* code, uint32_t length) {
  close_unit(slot, p);
  if (length >= MpegDemuxSlot_unitCapacity(slot)) return;
  std::memcpy(slot->write_pos, code, length);
  slot->fill = length;
  p.open = true;
  p.unit_pts = slot->pts;
}

// Ends the unit after its first `length` bytes (delivering them or not); the
// bytes behind them become the start of the next unit at the (possibly moved)
// write position.
void cut_unit(MpegDemuxSlot* slot, TSDEMUXStreamParser& p, uint32_t length, bool deliver) {
  uint8_t* old = slot->write_pos;
  uint32_t tail = slot->fill - length;
  if (deliver) {
    p.last_idr = p.idr;
    MpegDemuxSlot_deliverEs(slot, length, p.unit_pts);
  }
  p.has_picture = p.has_slice = p.idr = false;
  p.unit_pts = slot->pts;
  if (tail >= MpegDemuxSlot_unitCapacity(slot)) {
    close_unit(slot, p);
    return;
  }
  std::memmove(slot->write_pos, old + length, tail);
  slot->fill = tail;
}

void mpeg2_code(MpegDemuxSlot* slot, TSDEMUXStreamParser& p, uint8_t code) {
  if (code != 0xB3 && code != 0xB8 && code != 0x00) return;
  if (!p.started) {
    if (code != 0xB3) return;
    p.started = true;
  }
  if (!p.open || slot->fill < 4) {
    const uint8_t bytes[4] = {0, 0, 1, code};
    open_unit(slot, p, bytes, 4);
  } else if (p.has_picture) {
    cut_unit(slot, p, slot->fill - 4, true);
  }
  if (code == 0x00 && p.open) {
    p.has_picture = true;
    p.unit_pts = slot->pts;
  }
}

// Length of the start code that ends the open unit: 4 bytes (00 00 01 and
// the NAL header), or 5 with the zero_byte of a 4-byte start code, which
// belongs to the NAL unit that follows.
uint32_t h264_code_length(const MpegDemuxSlot* slot, uint32_t extra) {
  uint32_t n = 4 + extra;
  return slot->fill > n && slot->write_pos[slot->fill - n - 1] == 0 ? n + 1 : n;
}

void h264_code(MpegDemuxSlot* slot, TSDEMUXStreamParser& p, uint8_t code, bool zero_byte) {
  int32_t type = code & 0x1F;
  int32_t prev = p.prev_nal;
  p.prev_nal = type;
  if (type == 9 || (type == 7 && prev != 9)) {
    p.started = true;
    if (!p.open || slot->fill < 4) {
      const uint8_t bytes[5] = {0, 0, 0, 1, code};
      open_unit(slot, p, zero_byte ? bytes : bytes + 1, zero_byte ? 5 : 4);
    } else {
      // With a slice the unit is whole; without one it restarts here.
      cut_unit(slot, p, slot->fill - h264_code_length(slot, 0), p.has_slice);
    }
    return;
  }
  if ((type == 5 || type == 1) && p.started) p.pending_slice = code;
}

void h264_slice_byte(MpegDemuxSlot* slot, TSDEMUXStreamParser& p, uint8_t code, uint8_t first) {
  bool first_mb_zero = (first & 0x80) != 0;
  if (!p.open || slot->fill < 5) {
    if (!first_mb_zero) return;
    const uint8_t bytes[5] = {0, 0, 1, code, first};
    open_unit(slot, p, bytes, 5);
  } else if (first_mb_zero && p.has_slice) {
    cut_unit(slot, p, slot->fill - h264_code_length(slot, 1), true);
  }
  if (!p.open) return;
  p.has_slice = true;
  if ((code & 0x1F) == 5) p.idr = true;
}

void video_process(MpegDemuxSlot* slot, TSDEMUXStreamParser& p, const uint8_t* data,
                   size_t length) {
  const bool h264 = p.stream_type == kStreamTypeH264;
  size_t pos = 0;
  while (pos < length) {
    if (p.pending_slice) {
      uint8_t code = static_cast<uint8_t>(p.pending_slice);
      p.pending_slice = 0;
      append(slot, p, data + pos, 1);
      p.shift = shift_in(p.shift, data + pos, 1);
      h264_slice_byte(slot, p, code, data[pos]);
      ++pos;
      continue;
    }
    const uint8_t* d = data + pos;
    size_t n = length - pos;
    p.shift_before = p.shift;
    size_t code_at = find_code(p.shift, d, n);
    size_t take = code_at < n ? code_at + 1 : n;
    append(slot, p, d, take);
    p.shift = shift_in(p.shift, d, take);
    pos += take;
    if (code_at < n) {
      if (h264) {
        // The shift register now ends with 00 00 01 code; a zero before them
        // is the zero_byte of a 4-byte start code.
        bool zero_byte =
            code_at >= 4 ? d[code_at - 4] == 0 : before(p.shift_before, d, code_at, 4) == 0;
        h264_code(slot, p, d[code_at], zero_byte);
      } else {
        mpeg2_code(slot, p, d[code_at]);
      }
    }
  }
}

// AC-3 sync frame size in bytes from its header bytes 4 and 5, or 0 when invalid.
uint32_t ac3_frame_size(const uint8_t* h, uint32_t* kbps_out) {
  static const uint16_t kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                     192, 224, 256, 320, 384, 448, 512, 576, 640};
  uint32_t fscod = h[4] >> 6;
  uint32_t frmsizecod = h[4] & 0x3F;
  uint32_t bsid = h[5] >> 3;
  if (fscod > 2 || frmsizecod > 37 || bsid >= 9) return 0;
  uint32_t kbps = kKbps[frmsizecod >> 1];
  uint32_t words;
  switch (fscod) {
    case 0: words = 2 * kbps; break;                                           // 48 kHz
    case 1: words = kbps * 1536000u / 44100u / 16u + (frmsizecod & 1); break;  // 44.1 kHz
    default: words = 3 * kbps; break;                                          // 32 kHz
  }
  if (kbps_out) *kbps_out = kbps;
  return words * 2;
}

// Finds a sync word at or after `from` in the unit held (whose size matches
// `want` when that is not 0); returns its offset or -1.
long ac3_find_sync(const MpegDemuxSlot* slot, uint32_t from, uint32_t want) {
  const uint8_t* b = slot->write_pos;
  for (uint32_t i = from; i + 1 < slot->fill; ++i) {
    if (b[i] != 0x0B || b[i + 1] != 0x77) continue;
    if (i + 6 > slot->fill) return static_cast<long>(i);  // header not complete yet
    uint32_t size = ac3_frame_size(b + i, nullptr);
    if (size != 0 && (want == 0 || size == want)) return static_cast<long>(i);
  }
  return -1;
}

void ac3_process(MpegDemuxSlot* slot, TSDEMUXStreamParser& p, const uint8_t* data, size_t length) {
  p.open = true;
  uint32_t capacity = MpegDemuxSlot_unitCapacity(slot);
  while (length > 0) {
    size_t take = std::min<size_t>(length, capacity > slot->fill ? capacity - slot->fill : 0);
    if (take == 0) {
      too_large(slot, p);
      p.frame_size = 0;
      if (capacity == 0) return;
      continue;
    }
    std::memcpy(slot->write_pos + slot->fill, data, take);
    slot->fill += static_cast<uint32_t>(take);
    data += take;
    length -= take;
    for (;;) {
      long sync = ac3_find_sync(slot, 0, p.frame_size);
      if (sync < 0) {
        // Keep a last byte that may be the first half of a sync word.
        uint32_t keep = slot->fill && slot->write_pos[slot->fill - 1] == 0x0B ? 1 : 0;
        std::memmove(slot->write_pos, slot->write_pos + slot->fill - keep, keep);
        slot->fill = keep;
        break;
      }
      if (sync > 0) {
        std::memmove(slot->write_pos, slot->write_pos + sync,
                     slot->fill - static_cast<uint32_t>(sync));
        slot->fill -= static_cast<uint32_t>(sync);
      }
      if (slot->fill < 6) break;
      uint32_t kbps = 0;
      uint32_t size = ac3_frame_size(slot->write_pos, &kbps);
      if (slot->fill < size) break;
      p.frame_size = size;
      p.frame_ms = size / (kbps * 1000 / 8000);
      p.unit_pts = p.pes_pts + int64_t{p.frame_count} * p.frame_ms * 90;
      ++p.frame_count;
      cut_unit(slot, p, size, true);
      p.open = true;
    }
    capacity = MpegDemuxSlot_unitCapacity(slot);
  }
}

}  // namespace

int TSDEMUXSTParser_SetStreamType(MpegDemuxSlot* slot, int32_t stream_type, int32_t wanted) {
  if (!slot) return MPEGDEMUX_ERR_INVALID_HANDLE;
  bool accepted;
  if (slot->klass == MPEGDEMUX_CLASS_VIDEO) {
    accepted = stream_type == kStreamTypeMpeg1Video || stream_type == kStreamTypeMpeg2Video ||
               stream_type == kStreamTypeH264;
  } else if (slot->klass == MPEGDEMUX_CLASS_AUDIO) {
    accepted = stream_type == kStreamTypeAc3;
  } else {
    return MPEGDEMUX_ERR_CONTENT_TYPE;
  }
  if (!slot->parser) {
    slot->parser = new (std::nothrow) TSDEMUXStreamParser();
    if (!slot->parser) return MPEGDEMUX_ERR_OUTOFMEMORY;
  }
  TSDEMUXSTParser_ResetBuffer(slot);
  slot->parser->stream_type = stream_type;
  slot->parser->enabled = wanted == 1 && accepted;
  return slot->parser->enabled ? 0 : 1;
}

int TSDEMUXSTParser_GetStreamType(const MpegDemuxSlot* slot) {
  return slot && slot->parser ? slot->parser->stream_type : 0;
}

int TSDEMUXSTParser_EnableStreamParser(MpegDemuxSlot* slot) {
  if (!slot || !slot->parser) return MPEGDEMUX_ERR_INVALID_HANDLE;
  slot->parser->enabled = 1;
  return MPEGDEMUX_OK;
}

int TSDEMUXSTParser_DisableStreamParser(MpegDemuxSlot* slot) {
  if (!slot || !slot->parser) return MPEGDEMUX_ERR_INVALID_HANDLE;
  TSDEMUXSTParser_ResetBuffer(slot);
  slot->parser->enabled = 0;
  return MPEGDEMUX_OK;
}

int TSDEMUXSTParser_ResetBuffer(MpegDemuxSlot* slot) {
  if (!slot || !slot->parser) return MPEGDEMUX_ERR_INVALID_HANDLE;
  TSDEMUXStreamParser& p = *slot->parser;
  int32_t type = p.stream_type;
  int32_t enabled = p.enabled;
  p = TSDEMUXStreamParser{};
  p.stream_type = type;
  p.enabled = enabled;
  slot->fill = 0;
  return MPEGDEMUX_OK;
}

bool TSDEMUXSTParser_IsAvailable(const MpegDemuxSlot* slot) {
  return slot && slot->parser && slot->parser->enabled;
}

int TSDEMUXSTParser_ProcessData(MpegDemuxSlot* slot, const uint8_t* data, uint32_t length,
                                int64_t pts, int32_t unit_start) {
  if (!slot || !slot->parser) return MPEGDEMUX_ERR_INVALID_HANDLE;
  TSDEMUXStreamParser& p = *slot->parser;
  const int32_t type = p.stream_type;
  const bool video =
      type == kStreamTypeMpeg1Video || type == kStreamTypeMpeg2Video || type == kStreamTypeH264;
  if (!video && type != kStreamTypeAc3) return MPEGDEMUX_ERR_NO_AUDIO_PARSER;
  if (unit_start) {
    slot->pts = pts;
    if (slot->fill) slot->discontinuity = 0;
    p.pes_pts = pts;
    p.frame_count = 0;
  }
  if (length == 0) return MPEGDEMUX_OK;
  if (video) {
    video_process(slot, p, data, length);
  } else {
    ac3_process(slot, p, data, length);
  }
  return MPEGDEMUX_OK;
}

void TSDEMUXSTParser_Drain(MpegDemuxSlot* slot) {
  if (!slot || !slot->parser || !slot->parser->open) return;
  TSDEMUXStreamParser& p = *slot->parser;
  bool whole = p.stream_type == kStreamTypeH264 ? p.has_slice : p.has_picture;
  if (whole && slot->fill) cut_unit(slot, p, slot->fill, true);
  close_unit(slot, p);
}

void TSDEMUXSTParser_Free(MpegDemuxSlot* slot) {
  if (!slot) return;
  delete slot->parser;
  slot->parser = nullptr;
}

bool TSDEMUXSTParser_LastUnitIsIdr(const MpegDemuxSlot* slot) {
  return slot && slot->parser && slot->parser->last_idr;
}
