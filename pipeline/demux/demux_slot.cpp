// Slots (filters) of the demultiplexer: creation, accessors and the content
// handlers that assemble sections, PES packets and elementary-stream units.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pipeline/demux/demux_context.h"
#include "pipeline/demux/mpeg_demux.h"

namespace {

// Turns the payload pieces pushed into a slot into complete units and hands them to the slot's
// callback. MpegDemuxSlot_pushData is the entry: it picks one assembler by content type, and each
// assembler gathers bytes in the slot's buffer until a length is reached or a new unit start
// closes the previous unit. The slot itself holds all progress between calls (expected, received,
// fill, write_pos), so the pieces of one PID must arrive in order and not concurrently. A slot is
// created disabled, configured, enabled and then fed; several setters refuse an enabled slot. The
// no-op callback below lets delivery call through the pointer without a null test.
int null_callback(MpegDemuxSlot*, uint8_t*, int32_t, uint32_t, int64_t, int32_t, void*) {
  return 0;
}

bool invalid(const MpegDemuxSlot* slot, const char* function, int line) {
  if (slot) return false;
  std::printf("[SWDEMUXER] [%s:%d] Invalid Handle(%p)\n", function, line,
              static_cast<const void*>(slot));
  return true;
}

// Returns from the function that uses it, so it fits only functions returning an int error code.
// As a macro it makes __func__ and __LINE__ name the caller in the log.
#define KVO_CHECK_SLOT(slot)                                                    \
  do {                                                                          \
    if (invalid(slot, __func__, __LINE__)) return MPEGDEMUX_ERR_INVALID_HANDLE; \
  } while (0)

void preset_reserve(MpegDemuxSlot* slot) {
  // The reserve may be larger than the buffer, so the fill is cut to the smaller of the two.
  if (slot->base && slot->reserve)
    std::memset(slot->base, 0xFF, std::min(slot->reserve, slot->size));
}

// Zero in expected is the idle state: section_continuation then ignores its input until the next
// unit start.
void clear_section_state(MpegDemuxSlot* slot) {
  slot->expected = 0;
  slot->received = 0;
  slot->matched = 0;
}

// Whether the bytes present reach every byte the filter compares.
bool filter_covered(const MpegDemuxSectionFilter& f, size_t present) {
  if (f.length <= 0) return true;
  // Filter byte 0 looks at section byte 0, and byte k at k + 2, so the last of L filter bytes sits
  // at index L + 1. A length of 3 compares section bytes 0, 3 and 4 and needs 5 bytes present.
  if (f.length == 1) return present >= 1;
  return present >= static_cast<size_t>(f.length) + 2;
}

// Runs the callback synchronously on memory that later pushes overwrite, so a receiver that needs
// the bytes longer must copy them or keep the write position away from them. The callback's result
// is ignored, and the unit is counted only after the callback returns.
void deliver(MpegDemuxSlot* slot, uint8_t* data, uint32_t length, int64_t pts, int32_t flag) {
  slot->callback(slot, data, static_cast<int32_t>(length), 0, pts, flag, slot->user_data);
  ++slot->units_delivered;
}

// Delivers a whole section copied to the start of the slot's buffer.
int finish_section(MpegDemuxSlot* slot, uint32_t n, int64_t pts) {
  // The checksum runs over the section with its own CRC field included, so an intact section
  // leaves a remainder of 0.
  if (slot->crc_check && MpegDemux_crc32(slot->base, n) != 0) {
    std::printf("[SWDEMUXER] crc error\n");
    return MPEGDEMUX_ERR_CRC;
  }
  deliver(slot, slot->base, n, pts, 1);
  return MPEGDEMUX_OK;
}

// Expects data to begin exactly at a table_id. One payload can hold several sections back to back,
// followed by 0xFF stuffing, and the last one may be cut off by the packet end. A section still
// being assembled from earlier packets is discarded.
int section_unit_start(MpegDemuxSlot* slot, const uint8_t* data, uint32_t length, int64_t pts) {
  ++slot->units_started;
  clear_section_state(slot);
  int result = MPEGDEMUX_OK;
  uint32_t pos = 0;
  while (pos < length && data[pos] != 0xFF) {
    const uint8_t* section = data + pos;
    uint32_t remaining = length - pos;
    if (remaining < 3) {
      // Not even the section_length is here yet: keep the bytes, the length
      // comes with the next packet.
      if (!MpegDemux_sectionMatches(slot->filter, section, remaining)) return result;
      std::memcpy(slot->base, section, remaining);
      // At most 2 bytes are stored here; -1 tells section_continuation to finish the header before
      // it computes a length.
      slot->expected = -1;
      slot->received = static_cast<int32_t>(remaining);
      // A match on too few bytes is only provisional. With matched at 0 the continuation compares
      // again once more bytes are there.
      slot->matched = filter_covered(slot->filter, remaining) ? 1 : 0;
      return result;
    }
    // The low 4 bits of byte 1 and all of byte 2 form the 12-bit length, which does not count the
    // 3 header bytes. Bytes 0xB0 0x0D give 13, so the section is 16 bytes long.
    uint32_t n = ((uint32_t{section[1]} & 0x0F) << 8 | section[2]) + 3;
    if (n <= remaining) {
      // Without repeat the slot is one-shot. The count is read again for each section, so a second
      // match in the same payload is not delivered either.
      bool wanted = slot->repeat || slot->units_delivered == 0;
      // The checksum comes before the filter, so a damaged section reports an error even when the
      // filter would have rejected it.
      if (slot->crc_check && MpegDemux_crc32(section, n) != 0) {
        std::printf("[SWDEMUXER] crc error\n");
        result = MPEGDEMUX_ERR_CRC;  // the sections after it in this packet are still looked at
      } else if (wanted && MpegDemux_sectionMatches(slot->filter, section, n)) {
        std::memcpy(slot->base, section, n);
        deliver(slot, slot->base, n, pts, 1);
      }
      // Rejected sections are stepped over as well; n is at least 3, so the loop always advances.
      pos += n;
      continue;
    }
    // The section goes on in the following packets.
    if (MpegDemux_sectionMatches(slot->filter, section, remaining) && n <= slot->size) {
      // When the filter rejects the section or it exceeds the buffer, the state stays idle and its
      // remaining packets are ignored.
      std::memcpy(slot->base, section, remaining);
      slot->expected = static_cast<int32_t>(n);
      slot->received = static_cast<int32_t>(remaining);
      slot->matched = filter_covered(slot->filter, remaining) ? 1 : 0;
    }
    return result;
  }
  return result;
}

int section_continuation(MpegDemuxSlot* slot, const uint8_t* data, uint32_t length, int64_t pts) {
  if (slot->expected == 0) return MPEGDEMUX_OK;
  uint32_t used = 0;
  if (slot->expected < 0) {
    // Complete the 3 header bytes first, then the length is known.
    uint32_t take = std::min<uint32_t>(length, 3 - static_cast<uint32_t>(slot->received));
    std::memcpy(slot->base + slot->received, data, take);
    slot->received += static_cast<int32_t>(take);
    used = take;
    if (slot->received < 3) return MPEGDEMUX_OK;
    uint32_t n = ((uint32_t{slot->base[1]} & 0x0F) << 8 | slot->base[2]) + 3;
    // The length is known only now, so the fit in the buffer is tested here; it bounds the copies
    // that follow.
    if (n > slot->size) {
      clear_section_state(slot);
      return MPEGDEMUX_OK;
    }
    slot->expected = static_cast<int32_t>(n);
  }
  uint32_t missing = static_cast<uint32_t>(slot->expected - slot->received);
  // Never copies past the announced end, so received cannot exceed expected.
  uint32_t take = std::min(length - used, missing);
  std::memcpy(slot->base + slot->received, data + used, take);
  slot->received += static_cast<int32_t>(take);
  used += take;
  // Repeats the comparison from the section start until every filter byte has been seen. A section
  // shorter than the filter can complete with matched still 0; it is delivered if the bytes it has
  // agree.
  if (!slot->matched) {
    if (!MpegDemux_sectionMatches(slot->filter, slot->base, static_cast<size_t>(slot->received))) {
      std::printf("[SWDEMUXER] Section mismatch..\n");
      clear_section_state(slot);
      return MPEGDEMUX_OK;
    }
    if (filter_covered(slot->filter, static_cast<size_t>(slot->received))) slot->matched = 1;
  }
  if (slot->received < slot->expected) return MPEGDEMUX_OK;

  int result = MPEGDEMUX_OK;
  uint32_t n = static_cast<uint32_t>(slot->expected);
  if (slot->repeat || slot->units_delivered == 0) result = finish_section(slot, n, pts);
  // Delivery or rejection both end in the idle state, so a following section needs a packet with a
  // unit start.
  clear_section_state(slot);
  if (used < length && data[used] != 0xFF) {
    // Bytes that are not stuffing behind the announced end of the section.
    std::printf("[SWDEMUXER] overflowed section size(%d,%d)\n", static_cast<int>(length),
                static_cast<int>(missing));
    // The complete section has been handled by now; a CRC error takes precedence over the overflow
    // code.
    return result ? result : MPEGDEMUX_ERR_SECTION_OVERFLOW;
  }
  return result;
}

// A PES packet is not delivered when its last byte arrives but when the next unit start shows that
// it is over.
int pes_push(MpegDemuxSlot* slot, const uint8_t* data, uint32_t length, int32_t unit_start) {
  if (unit_start) {
    if (slot->fill > 0) {
      // An announced length of 0 means unbounded, so whatever was gathered counts as whole.
      // Otherwise the count must be exact: with 106 bytes expected, a unit of 104 is dropped.
      if (slot->pes_expected == 0 || static_cast<int32_t>(slot->fill) == slot->pes_expected) {
        deliver(slot, slot->base, slot->fill, slot->pts, 1);
      } else {
        std::printf("[SWDEMUXER] processEs :%d drop es packet(w:%d, c:%d)\n", __LINE__,
                    static_cast<int>(slot->fill), slot->pes_expected);
      }
    }
    ++slot->units_started;
    MpegDemuxPesHeader header;
    // Must follow the delivery above, which still needs the old unit's pts. An unparsable header
    // gives 0.
    slot->pts = MpegDemux_parsePesHeader(data, length, &header) ? header.pts : 0;
    slot->pes_expected = length >= 6 ? ((int32_t{data[4]} << 8) | data[5]) : 0;
    // The length field counts only the bytes after itself, while fill also counts the 6 before:
    // 100 announced means 106 stored.
    if (slot->pes_expected) slot->pes_expected += 6;
    slot->fill = 0;
  }
  if (length == 0) return MPEGDEMUX_OK;
  // A packet that outgrows the buffer leaves in pieces: the bytes held go out with flag 0 and
  // filling restarts at the base. A single push larger than the whole buffer is refused.
  if (slot->fill + length > slot->size) {
    if (slot->fill) deliver(slot, slot->base, slot->fill, slot->pts, 0);
    slot->fill = 0;
    if (length > slot->size) return MPEGDEMUX_ERR_OUTOFMEMORY;
  }
  std::memcpy(slot->base + slot->fill, data, length);
  slot->fill += length;
  return MPEGDEMUX_OK;
}

int es_push(MpegDemuxSlot* slot, const uint8_t* data, uint32_t length, int64_t pts,
            int32_t unit_start) {
  // The parser gets the bytes first. Only its answer that it has no parser for this audio type
  // lets them fall through to the plain assembly below.
  if (slot->parser && TSDEMUXSTParser_IsAvailable(slot)) {
    int r = TSDEMUXSTParser_ProcessData(slot, data, length, pts, unit_start);
    if (r != MPEGDEMUX_ERR_NO_AUDIO_PARSER) return r;
  }
  if (unit_start) {
    // Bounded units are normally delivered as soon as they are full, so this closes a unit of
    // unknown length. An incomplete bounded unit is discarded.
    if (slot->fill > 0 && slot->es_active &&
        (slot->es_announced == 0 || static_cast<int32_t>(slot->fill) == slot->es_announced)) {
      MpegDemuxSlot_deliverEs(slot, slot->fill, slot->pts);
    }
    slot->pts = pts;
    slot->fill = 0;
    slot->es_active = 1;
    // The ES length of the new PES header must already be in pes_expected when its first payload
    // is pushed.
    slot->es_announced = slot->pes_expected;
  }
  if (!slot->es_active || length == 0) return MPEGDEMUX_OK;

  uint32_t capacity = MpegDemuxSlot_unitCapacity(slot);
  if (slot->fill + length > capacity) {
    if (slot->reserve > 0) {
      // Writing on would reach data a decoder may still be reading.
      std::printf("[SWDEMUXER] ES unit larger than the reserve(%u) pid(0x%x): dropped\n",
                  slot->reserve, static_cast<unsigned>(slot->pid));
      slot->fill = 0;
      // Makes the rest of this unit be ignored until the next unit start, so no unit with a hole
      // is delivered.
      slot->es_active = 0;
      return MPEGDEMUX_ERR_OUTOFMEMORY;
    }
    // Without a reserve, an oversized unit is passed on in pieces that share one pts.
    if (slot->fill) MpegDemuxSlot_deliverEs(slot, slot->fill, slot->pts);
    slot->fill = 0;
    // A callback that calls MpegDemuxSlot_checkEsWrite moves write_pos, so the room is measured
    // again.
    capacity = MpegDemuxSlot_unitCapacity(slot);
    if (length > capacity) {
      slot->es_active = 0;
      return MPEGDEMUX_ERR_OUTOFMEMORY;
    }
  }
  if (slot->es_announced > 0) {
    // Cuts off bytes behind the announced end: with 1000 announced and 950 held, a push of 184
    // stores 50.
    length = std::min(length, static_cast<uint32_t>(slot->es_announced) - slot->fill);
  }
  std::memcpy(slot->write_pos + slot->fill, data, length);
  slot->fill += length;
  // A known length allows delivery at once instead of waiting for the next unit start.
  if (slot->es_announced > 0 && static_cast<int32_t>(slot->fill) == slot->es_announced) {
    MpegDemuxSlot_deliverEs(slot, slot->fill, slot->pts);
    slot->fill = 0;
    slot->discontinuity = 0;
    slot->es_announced = 0;
    slot->es_active = 0;  // bytes past the announced length are not a unit
  }
  return MPEGDEMUX_OK;
}

// Batches packets and delivers them together at a unit start or when the next one would not fit.
// With a 1000-byte buffer and 188-byte pushes, five fit (940) and the sixth triggers the delivery.
int ts_packet_push(MpegDemuxSlot* slot, const uint8_t* data, uint32_t length, int32_t unit_start) {
  if ((unit_start && slot->fill) || slot->fill + length > slot->size) {
    if (slot->fill) deliver(slot, slot->base, slot->fill, slot->pts, 1);
    slot->fill = 0;
  }
  if (length > slot->size) return MPEGDEMUX_ERR_OUTOFMEMORY;
  std::memcpy(slot->base + slot->fill, data, length);
  slot->fill += length;
  return MPEGDEMUX_OK;
}

}  // namespace

// XORs each section byte with the filter value: bits set in mask must be equal, bits set in mode
// must all differ, and bits in neither are ignored. Value 0x42 with mask 0xFE and mode 0x01
// accepts only 0x43. A bit set in both can never match.
bool MpegDemux_sectionMatches(const MpegDemuxSectionFilter& f, const uint8_t* section,
                              size_t present) {
  int32_t length = std::min<int32_t>(f.length, kSectionFilterBytes);
  for (int32_t k = 0; k < length; ++k) {
    // Skips section bytes 1 and 2, which carry the length.
    size_t at = k == 0 ? 0 : static_cast<size_t>(k) + 2;
    // Absent bytes count as agreeing, so true on a partial section means only that nothing
    // contradicts the filter yet.
    if (at >= present) break;
    uint8_t d = f.value[k] ^ section[at];
    if ((d & f.mask[k]) != 0) return false;
    if ((d & f.mode[k]) != f.mode[k]) return false;
  }
  return true;
}

bool MpegDemux_parsePesHeader(const uint8_t* p, size_t length, MpegDemuxPesHeader* out) {
  // A PES packet starts with the prefix 00 00 01, then the stream id and a 16-bit length.
  if (length < 6 || p[0] != 0 || p[1] != 0 || p[2] != 1) return false;
  MpegDemuxPesHeader h;
  h.stream_id = p[3];
  h.packet_length = (int32_t{p[4]} << 8) | p[5];
  switch (h.stream_id) {
    // These stream ids have no optional header, so the data follows the 6 fixed bytes directly.
    case 0xBC:
    case 0xBF:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF8:
    case 0xFF:
      h.data_offset = 6;
      h.es_length = h.packet_length;
      break;
    case 0xBE:  // padding: no data
      h.data_offset = static_cast<uint32_t>(length);
      h.es_length = 0;
      break;
    default: {
      // Byte 8 gives the size of the optional fields that follow the 9 fixed bytes.
      if (length < 9) return false;
      uint32_t header_length = p[8];
      if (9 + header_length > length) return false;  // the header must be in this payload
      h.scrambling = (p[6] >> 4) & 3;
      h.pts_flags = p[7] >> 6;
      // The 33-bit time is spread over 5 bytes as 3, 15 and 15 bits, each group followed by a
      // marker bit that the masks and shifts drop. Bytes 21 00 05 BF 21 give 65536 + 24448 + 16 =
      // 90000, one second at 90 kHz.
      auto timestamp = [](const uint8_t* t) {
        return (int64_t{t[0] & 0x0E} << 29) | (int64_t{t[1]} << 22) | (int64_t{t[2] & 0xFE} << 14) |
               (int64_t{t[3]} << 7) | (int64_t{t[4]} >> 1);
      };
      // Each timestamp takes 5 bytes, so the declared header size must hold 5 for a PTS alone and
      // 10 for PTS and DTS. Without either, pts stays 0 and only pts_flags tells that from a real
      // 0.
      if (h.pts_flags == 2) {
        if (header_length < 5) return false;
        h.pts = timestamp(p + 9);
      } else if (h.pts_flags == 3) {
        if (header_length < 10) return false;
        h.pts = timestamp(p + 9);
        h.dts = timestamp(p + 14);
      }
      h.data_offset = 9 + header_length;
      if (h.packet_length != 0) {
        // The packet length also covers 3 fixed bytes and the optional fields. A length of 100
        // with 5 optional bytes leaves 92, starting at offset 14. A negative result means the
        // lengths contradict each other.
        h.es_length = h.packet_length - static_cast<int32_t>(header_length + 3);
        if (h.es_length < 0) return false;
      }
      break;
    }
  }
  *out = h;
  return true;
}

// On success the caller receives a disabled slot without a PID and must release it with
// MpegDemuxSlot_delete. On failure out holds null, provided out itself was given.
int MpegDemuxSlot_create(uint32_t buffer_size, uint32_t reserve, int32_t content, int32_t klass,
                         MpegDemuxDataCallback callback, void* user_data, int32_t repeat,
                         int32_t crc_check, MpegDemuxSlot** out) {
  if (!out) return MPEGDEMUX_ERR_BAD_PARAMETER;
  *out = nullptr;
  if (buffer_size == 0) {
    std::printf("[SWDEMUXER] Bad Parameter(%d)\n", static_cast<int>(buffer_size));
    return MPEGDEMUX_ERR_BAD_PARAMETER;
  }
  auto* buffer = static_cast<uint8_t*>(std::malloc(buffer_size));
  if (!buffer) return MPEGDEMUX_ERR_OUTOFMEMORY;
  auto* slot = new (std::nothrow) MpegDemuxSlot();
  if (!slot) {
    std::free(buffer);
    return MPEGDEMUX_ERR_OUTOFMEMORY;
  }
  slot->base = slot->write_pos = buffer;
  slot->size = buffer_size;
  slot->reserve = reserve;
  slot->content = content;
  slot->klass = klass;
  slot->callback = callback ? callback : null_callback;
  slot->user_data = user_data;
  slot->repeat = repeat;
  slot->crc_check = crc_check;
  preset_reserve(slot);
  *out = slot;
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_delete(MpegDemuxSlot* slot) {
  KVO_CHECK_SLOT(slot);
  if (slot->enabled) {
    int r = MpegDemuxSlot_disable(slot);
    // When disabling fails nothing is freed, and the handle stays valid for the caller.
    if (r != MPEGDEMUX_OK) return r;
  }
  // A handed-in buffer stays with whoever supplied it. The parser is freed before the slot because
  // the call still needs the slot.
  if (!slot->buffer_handed_in) std::free(slot->base);
  TSDEMUXSTParser_Free(slot);
  delete slot;
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_setPid(MpegDemuxSlot* slot, int32_t pid) {
  KVO_CHECK_SLOT(slot);
  if (slot->enabled) {
    std::printf("[SWDEMUXER] Invalid State(enabled: %d)\n", slot->enabled);
    return MPEGDEMUX_ERR_INVALID_STATE;
  }
  if (pid < 0 || pid > kMaxPid) {
    std::printf("[SWDEMUXER] Bad Parameter(pid: 0x%x\n", static_cast<unsigned>(pid));
    return MPEGDEMUX_ERR_BAD_PARAMETER;
  }
  slot->pid = pid;
  clear_section_state(slot);
  // Clearing the delivered count also rearms a one-shot section slot.
  slot->units_started = slot->units_delivered = 0;
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_getPid(const MpegDemuxSlot* slot, int32_t* pid) {
  KVO_CHECK_SLOT(slot);
  if (pid) *pid = slot->pid;
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_getId(const MpegDemuxSlot* slot, int32_t* id) {
  KVO_CHECK_SLOT(slot);
  if (id) *id = slot->id;
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_getType(const MpegDemuxSlot* slot, int32_t* content) {
  KVO_CHECK_SLOT(slot);
  if (content) *content = slot->content;
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_GetBufferSize(const MpegDemuxSlot* slot, uint32_t* size) {
  KVO_CHECK_SLOT(slot);
  if (size) *size = slot->size;
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_setSectionFilter(MpegDemuxSlot* slot, const MpegDemuxSectionFilter* filter) {
  KVO_CHECK_SLOT(slot);
  // The matched flag of a half-assembled section belongs to the filter that set it, so the filter
  // may change only while the slot is disabled.
  if (slot->enabled) return MPEGDEMUX_ERR_INVALID_STATE;
  if (!filter) return MPEGDEMUX_ERR_BAD_PARAMETER;
  slot->filter = *filter;
  // Keeps the length within the 16-byte arrays; a length of 0 accepts every section.
  slot->filter.length = std::clamp<int32_t>(filter->length, 0, kSectionFilterBytes);
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_getSectionFilter(const MpegDemuxSlot* slot, MpegDemuxSectionFilter* filter) {
  KVO_CHECK_SLOT(slot);
  if (filter) *filter = slot->filter;
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_clearSectionFilter(MpegDemuxSlot* slot) {
  KVO_CHECK_SLOT(slot);
  if (slot->enabled) return MPEGDEMUX_ERR_INVALID_STATE;
  slot->filter = MpegDemuxSectionFilter{};
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_setPesStreamId(MpegDemuxSlot* slot, int32_t stream_id) {
  KVO_CHECK_SLOT(slot);
  if (slot->enabled) return MPEGDEMUX_ERR_INVALID_STATE;
  slot->pes_stream_id = stream_id;
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_getPesStreamId(const MpegDemuxSlot* slot, int32_t* stream_id) {
  KVO_CHECK_SLOT(slot);
  if (stream_id) *stream_id = slot->pes_stream_id;
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_clearPesStreamId(MpegDemuxSlot* slot) {
  KVO_CHECK_SLOT(slot);
  if (slot->enabled) return MPEGDEMUX_ERR_INVALID_STATE;
  slot->pes_stream_id = -1;
  return MPEGDEMUX_OK;
}

// Only sets the flag that pushes and setters test; neither PID nor buffer is checked.
int MpegDemuxSlot_setEnable(MpegDemuxSlot* slot) {
  KVO_CHECK_SLOT(slot);
  slot->enabled = 1;
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_setDisable(MpegDemuxSlot* slot) {
  KVO_CHECK_SLOT(slot);
  slot->enabled = 0;
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_setMarker(MpegDemuxSlot* slot) {
  KVO_CHECK_SLOT(slot);
  slot->marker = 1;
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_pushData(MpegDemuxSlot* slot, const uint8_t* data, int32_t length, int64_t pts,
                           int32_t unit_start) {
  KVO_CHECK_SLOT(slot);
  if (!slot->enabled) {
    std::printf("[SWDEMUXER] Invalid State(enabled: %d, pid: 0x%x)\n", slot->enabled,
                static_cast<unsigned>(slot->pid));
    return MPEGDEMUX_ERR_INVALID_STATE;
  }
  // A null pointer is accepted with length 0. Negative lengths must be refused before the unsigned
  // conversion, which would turn them into huge sizes.
  if (length < 0 || (length > 0 && !data)) return MPEGDEMUX_ERR_BAD_PARAMETER;
  auto n = static_cast<uint32_t>(length);
  switch (slot->content) {
    case MPEGDEMUX_CONTENT_SECTION:
      return unit_start ? section_unit_start(slot, data, n, pts)
                        : section_continuation(slot, data, n, pts);
    case MPEGDEMUX_CONTENT_PES: return pes_push(slot, data, n, unit_start);
    case MPEGDEMUX_CONTENT_ES: return es_push(slot, data, n, pts, unit_start);
    case MPEGDEMUX_CONTENT_TS_PACKET: return ts_packet_push(slot, data, n, unit_start);
    default: return MPEGDEMUX_ERR_UNKNOWN_CONTENT;
  }
}

// The supplied buffer must outlive its use by the slot, which never frees it. Any unit in progress
// is lost, since its bytes were in the old buffer.
int MpegDemuxSlot_setBuffer(MpegDemuxSlot* slot, uint8_t* buffer, uint32_t size) {
  KVO_CHECK_SLOT(slot);
  if (!buffer || size == 0) return MPEGDEMUX_ERR_BAD_PARAMETER;
  if (!slot->buffer_handed_in) std::free(slot->base);
  slot->base = slot->write_pos = buffer;
  slot->size = size;
  slot->buffer_handed_in = 1;
  MpegDemuxSlot_resetState(slot);
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_allocBuffer(MpegDemuxSlot* slot, uint32_t size) {
  KVO_CHECK_SLOT(slot);
  if (size == 0) size = slot->size;
  // Allocates before freeing, so a failure leaves the old buffer and the assembly state untouched.
  auto* buffer = static_cast<uint8_t*>(std::malloc(size));
  if (!buffer) return MPEGDEMUX_ERR_OUTOFMEMORY;
  if (!slot->buffer_handed_in) std::free(slot->base);
  slot->base = slot->write_pos = buffer;
  slot->size = size;
  slot->buffer_handed_in = 0;
  MpegDemuxSlot_resetState(slot);
  preset_reserve(slot);
  return MPEGDEMUX_OK;
}

// Keeps write_pos, pts and the unit counters; only the progress of units under assembly is lost.
void MpegDemuxSlot_resetState(MpegDemuxSlot* slot) {
  if (!slot) return;
  clear_section_state(slot);
  slot->fill = 0;
  slot->pes_expected = 0;
  slot->es_announced = 0;
  slot->es_active = 0;
  if (slot->parser) TSDEMUXSTParser_ResetBuffer(slot);
}

void MpegDemuxSlot_resetBuffer(MpegDemuxSlot* slot) {
  if (!slot) return;
  MpegDemuxSlot_resetState(slot);
  slot->write_pos = slot->base;
  preset_reserve(slot);
}

uint32_t MpegDemuxSlot_unitCapacity(const MpegDemuxSlot* slot) {
  if (!slot->base || slot->write_pos < slot->base || slot->write_pos > slot->base + slot->size)
    return 0;
  auto to_end = static_cast<uint32_t>(slot->base + slot->size - slot->write_pos);
  // With a 1000-byte buffer, a reserve of 300 and write_pos at offset 800, the result is 200.
  return slot->reserve ? std::min(slot->reserve, to_end) : to_end;
}

// The flag is cleared after the call, so only the first unit after a discontinuity carries it.
// Resetting fill is left to the caller.
void MpegDemuxSlot_deliverEs(MpegDemuxSlot* slot, uint32_t length, int64_t pts) {
  deliver(slot, slot->write_pos, length, pts, slot->discontinuity);
  slot->discontinuity = 0;
}

// Picks where the next unit goes after one of length bytes at unit_start, keeping more than
// reserve bytes free ahead of it. write_pos moves only on success.
int MpegDemuxSlot_checkEsWrite(MpegDemuxSlot* slot, const uint8_t* read_pos,
                               const uint8_t* unit_start, uint32_t length) {
  if (!slot || slot->content != MPEGDEMUX_CONTENT_ES) {
    std::printf("[SWDEMUXER] This is not ES slot(%p)\n", static_cast<void*>(slot));
    return MPEGDEMUX_ERR_INVALID_HANDLE;
  }
  uint8_t* base = slot->base;
  uint8_t* end = base + slot->size;
  if (unit_start < base || unit_start > end || length > static_cast<uint32_t>(end - unit_start)) {
    return MPEGDEMUX_ERR_BAD_PARAMETER;
  }
  uint8_t* next = const_cast<uint8_t*>(unit_start) + length;
  auto space_at_end = static_cast<uint32_t>(end - next);
  if (!read_pos) {
    if (space_at_end <= slot->reserve) return MPEGDEMUX_ERR_OUTOFMEMORY;
    slot->write_pos = next;
  } else if (next >= read_pos) {
    // Unread data lies between read_pos and next, so free space is the tail and the part before
    // read_pos. With size 1000, reserve 300 and next at 750, the tail of 250 is too small; writing
    // wraps to the base only if read_pos is beyond offset 300.
    if (space_at_end <= slot->reserve) {
      if (read_pos - base <= static_cast<std::ptrdiff_t>(slot->reserve))
        return MPEGDEMUX_ERR_OUTOFMEMORY;
      slot->write_pos = base;
    } else {
      slot->write_pos = next;
    }
  } else {
    // Writing has already wrapped, so the only free space is the gap up to read_pos.
    if (read_pos - next <= static_cast<std::ptrdiff_t>(slot->reserve))
      return MPEGDEMUX_ERR_OUTOFMEMORY;
    slot->write_pos = next;
  }
  return MPEGDEMUX_OK;
}

int MpegDemuxSlot_getEsSpace(const MpegDemuxSlot* slot, const uint8_t* read_pos,
                             const uint8_t* write_pos, uint32_t* space) {
  KVO_CHECK_SLOT(slot);
  if (!space) return MPEGDEMUX_ERR_BAD_PARAMETER;
  // With no read position only the tail counts. If the writer is behind the reader it is the gap
  // between them, otherwise the tail plus the part before the reader: size 1000, read at 200 and
  // write at 700 give 500. Equal positions give the full size. Both positions must lie in the
  // slot's buffer, as they are not checked.
  if (!read_pos) {
    *space = static_cast<uint32_t>(slot->base + slot->size - write_pos);
  } else if (write_pos < read_pos) {
    *space = static_cast<uint32_t>(read_pos - write_pos);
  } else {
    *space =
        static_cast<uint32_t>((read_pos - write_pos) + static_cast<std::ptrdiff_t>(slot->size));
  }
  return MPEGDEMUX_OK;
}
