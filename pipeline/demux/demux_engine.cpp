// The demultiplexer engine: its context, the PID table with slot registration,
// and the packet loop.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/kvo_log_repeat.h"
#include "common/kvo_ts_packet.h"
#include "pipeline/demux/demux_context.h"
#include "pipeline/demux/mpeg_demux.h"

namespace kvo::demux {
namespace {

// Owns the engine. MpegDemux_init fills it and MpegDemux_release destroys it, while the other
// functions borrow a raw pointer through context(), so a release must not overlap a call that
// still uses that pointer.
std::unique_ptr<Context> g_context;

}  // namespace

Context* context() { return g_context.get(); }

int64_t now_ms() {
  using namespace std::chrono;
  // The added 1 keeps the result above 0, because 0 means "not yet taken" in base_wall and "never"
  // in signalled_ms. The steady clock does not jump when the system time is set.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

// Leaves the PID, its kind, its slots and the packet and error counters alone, so a flush does not
// unregister anything. The history restarts at 1, which is neither all zeros nor all ones, so no
// scrambling state is reported until enough new samples have come in.
void reset_entry_state(PidEntry& e) {
  e.last_cc = -1;
  e.discontinuity = 0;
  e.scramble_state = -1;
  e.scramble_history = 1;
  e.cc_error_pending = 0;
  e.pes_in_progress = 0;
  e.es_expected = 0;
  e.es_received = 0;
}

PidEntry* find_entry(Context& ctx, int32_t pid) {
  // pid_to_entry has kMaxPid + 1 elements, so this check also keeps the index in bounds; a free
  // entry's pid of -1 finds nothing.
  if (pid < 0 || pid > kMaxPid) return nullptr;
  uint8_t index = ctx.pid_to_entry[pid];
  return index == kNoEntry ? nullptr : &ctx.entries[index];
}

namespace {

void free_entry(Context& ctx, PidEntry& e) {
  // The map is cleared first, since the assignment below wipes the PID that is needed to index it.
  if (e.pid >= 0 && e.pid <= kMaxPid) ctx.pid_to_entry[e.pid] = kNoEntry;
  e = PidEntry{};
}

// Takes the first free PID entry for a PID, or returns null.
PidEntry* take_entry(Context& ctx, int32_t pid, int32_t kind) {
  // The index is stored in one byte and 0xFF means "no entry", so kPidEntryCount must not exceed
  // 255. The caller has checked the PID's range and that it has no entry yet, otherwise two
  // entries would claim it.
  for (int i = 0; i < kPidEntryCount; ++i) {
    PidEntry& e = ctx.entries[i];
    if (e.pid != -1) continue;
    e = PidEntry{};
    e.pid = pid;
    e.kind = kind;
    ctx.pid_to_entry[pid] = static_cast<uint8_t>(i);
    return &e;
  }
  return nullptr;
}

// Descriptors come from the fixed array in the context, so registering a slot allocates no memory;
// a full array gives null.
SlotDescriptor* take_descriptor(Context& ctx) {
  for (SlotDescriptor& d : ctx.descriptors) {
    if (d.free) {
      d.free = 0;
      d.slot = nullptr;
      d.next = nullptr;
      return &d;
    }
  }
  std::printf("[SWDEMUXER] failed to alloc slot\n");
  return nullptr;
}

void release_descriptor(SlotDescriptor* d) {
  if (!d) {
    std::printf("[SWDEMUXER] slot is NULL!!!!\n");
    return;
  }
  d->free = 1;
  d->slot = nullptr;
  d->next = nullptr;
}

// Links a slot to its PID's entry. The descriptor is taken first and handed back on each later
// error. All slots of a PID must have the same content; section and ES slots may share a PID,
// while a PES or TS packet slot must be the first and only one on its PID.
int register_slot(Context& ctx, MpegDemuxSlot* slot) {
  SlotDescriptor* d = take_descriptor(ctx);
  int error = MPEGDEMUX_OK;
  if (!d) {
    error = MPEGDEMUX_ERR_OUTOFMEMORY;
    std::printf("[SWDEMUXER] failed to register a slot. pid=0x%04X, type=%d, error=%d\n",
                static_cast<unsigned>(slot->pid), slot->content, error);
    return error;
  }
  PidEntry* e = find_entry(ctx, slot->pid);
  if (!e) e = take_entry(ctx, slot->pid, slot->content);
  if (!e) {
    error = MPEGDEMUX_ERR_NO_PID_ENTRY;
  } else {
    // A PID reserved without a slot takes its kind from the first slot registered on it.
    if (e->kind == MPEGDEMUX_KIND_RESERVED) e->kind = slot->content;
    if (e->kind != slot->content) {
      std::printf("[SWDEMUXER] different content type(%d,%d)\n", e->kind, slot->content);
      error = MPEGDEMUX_ERR_CONTENT_TYPE;
    } else if ((slot->content == MPEGDEMUX_CONTENT_PES ||
                slot->content == MPEGDEMUX_CONTENT_TS_PACKET) &&
               e->slot_count > 0) {
      error = MPEGDEMUX_ERR_PID_IN_USE;
    }
  }
  if (error != MPEGDEMUX_OK) {
    std::printf("[SWDEMUXER] failed to register a slot. pid=0x%04X, type=%d, error=%d\n",
                static_cast<unsigned>(slot->pid), slot->content, error);
    release_descriptor(d);
    return error;
  }
  d->slot = slot;
  // New slots go to the head, so the list runs from newest to oldest and the last slot
  // process_packet reaches is the one registered first.
  d->next = e->slots;
  e->slots = d;
  ++e->slot_count;
  if (e->slot_count == 1 && ctx.pid_added) ctx.pid_added(e->pid);
  return MPEGDEMUX_OK;
}

int unregister_slot(Context& ctx, MpegDemuxSlot* slot) {
  PidEntry* e = find_entry(ctx, slot->pid);
  if (!e) {
    std::printf("[SWDEMUXER] Not found pid(0x%x)\n", static_cast<unsigned>(slot->pid));
    return MPEGDEMUX_ERR_BAD_PARAMETER;
  }
  // Walking the address of the link, not the descriptor, lets the head and a middle element be
  // removed in the same way.
  SlotDescriptor** link = &e->slots;
  while (*link && (*link)->slot != slot) link = &(*link)->next;
  if (!*link) {
    std::printf("[SWDEMUXER] unregisterSlot(%d)Not found same slot handle\n", slot->id);
    return MPEGDEMUX_ERR_BAD_PARAMETER;
  }
  SlotDescriptor* d = *link;
  *link = d->next;
  release_descriptor(d);
  --e->slot_count;
  // The last slot takes the entry with it, counters included, even when the PID was first taken by
  // MpegDemux_reservePid. The callback runs while the entry still exists.
  if (e->slot_count == 0) {
    int32_t pid = e->pid;
    if (ctx.pid_removed) ctx.pid_removed(pid);
    free_entry(ctx, *e);
  }
  return MPEGDEMUX_OK;
}

// Debounces the scrambling state: the last 32 samples sit in the bits of scramble_history, and a
// new state is reported only when they all agree. From the starting value 1, it takes 31 scrambled
// samples to reach 0xFFFFFFFF, or 32 clear ones to push the 1 out and reach 0. A single stray
// sample restarts the wait.
void feed_scrambling(Context& ctx, PidEntry& e, bool scrambled) {
  e.scramble_history = (e.scramble_history << 1) | (scrambled ? 1u : 0u);
  int32_t state = scrambled ? 1 : 0;
  if (state != e.scramble_state && (e.scramble_history == 0 || e.scramble_history == 0xFFFFFFFFu)) {
    e.scramble_state = state;
    if (ctx.scramble_changed) ctx.scramble_changed(e.pid, state);
  }
}

// Section and PES slots: the payload of one packet.
int start_handler(PidEntry& e, MpegDemuxSlot* slot, bool unit_start, const uint8_t* payload,
                  int32_t length) {
  if (length <= 0) return MPEGDEMUX_OK;
  // Continuation bytes are useful only when the start of their unit was accepted; until the next
  // start they are dropped without an error.
  if (!unit_start) {
    return e.pes_in_progress ? MpegDemuxSlot_pushData(slot, payload, length, 0, 0) : MPEGDEMUX_OK;
  }
  e.pes_in_progress = 0;
  // The prefix 00 00 01 opens a PES packet; otherwise the first byte is read as the pointer_field
  // of a section. A PAT payload may also begin 00 00, but its third byte has the section syntax
  // bit set and so is not 01.
  bool pes_start = length >= 3 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1;
  const uint8_t* data = payload;
  int32_t left = length;
  if (!pes_start) {
    int32_t pointer = payload[0];
    // With 184 payload bytes a pointer of 184 is refused here. A pointer of 183 passes but leaves
    // no bytes for the new section, and the check on left refuses it further down.
    if (pointer + 1 > length) {
      std::printf("[SWDEMUXER] out of payload(%d)\n", pointer);
      return MPEGDEMUX_ERR_POINTER_FIELD;
    }
    // With 300 bytes expected and 183 received, 117 are missing: a pointer of 100 is an under-run
    // and its bytes are not pushed, while 117 or more completes the section. A negative expected
    // counts as nothing missing, so the bytes are pushed.
    if (pointer > 0 && slot->content == MPEGDEMUX_CONTENT_SECTION && slot->expected != 0) {
      // The bytes before the new section end the one in progress.
      int32_t missing = slot->expected > 0 ? slot->expected - slot->received : 0;
      if (pointer < missing) {
        std::printf("[SWDEMUXER] under-run of previous section (%d)\n", pointer);
      } else {
        int r = MpegDemuxSlot_pushData(slot, payload + 1, pointer, 0, 0);
        if (r != MPEGDEMUX_OK) std::printf("[SWDEMUXER] push error of previous section (%d)\n", r);
      }
    }
    data = payload + 1 + pointer;
    left = length - 1 - pointer;
  }
  bool section_mode = slot->content == MPEGDEMUX_CONTENT_SECTION;
  // True when a section slot got a PES start or a PES slot got none. pes_in_progress is still 0 at
  // this point, so the packets that continue the refused unit are dropped too.
  if (section_mode == pes_start || left <= 0) return MPEGDEMUX_ERR_CONTENT_MISMATCH;
  e.pes_in_progress = 1;
  return MpegDemuxSlot_pushData(slot, data, left, 0, 1);
}

// ES slots: the payload of one packet.
int es_path(Context& ctx, PidEntry& e, MpegDemuxSlot* slot, bool last_slot, bool unit_start,
            const uint8_t* payload, int32_t length) {
  // A gap inside a unit of known size means it can no longer be completed, so the slot gives it
  // up. Units with es_expected 0 and slots with a marker carry on.
  if (e.cc_error_pending && e.pes_in_progress && e.es_expected != 0 && slot->marker == 0) {
    // The entry's unit state is shared by the ES slots of the PID, so only the last slot in the
    // list may change it. An earlier change would make the remaining slots judge this same packet
    // by the state that follows it.
    if (last_slot) {
      e.es_expected = 0;
      e.es_received = 0;
    }
    MpegDemuxSlot_resetState(slot);
    return MPEGDEMUX_ERR_DISCONTINUITY;
  }
  if (!unit_start) {
    if (!e.pes_in_progress || length <= 0) return MPEGDEMUX_OK;
    int r = MpegDemuxSlot_pushData(slot, payload, length, e.pts, 0);
    // Counted by one slot only, so that two slots on the PID do not double the size.
    if (last_slot) e.es_received += length;
    return r;
  }
  // A new start shows the previous unit is over. If its size was known and the byte count differs,
  // what the slot holds is discarded before the new unit begins.
  if (e.pes_in_progress && e.es_expected != 0 && e.es_received != e.es_expected &&
      slot->marker == 0) {
    std::printf("[SWDEMUXER] ES size mismatch(e: %d, r:%d, pid[0x%X])\n",
                static_cast<int>(e.es_expected), static_cast<int>(e.es_received),
                static_cast<unsigned>(e.pid));
    if (last_slot) {
      e.es_expected = 0;
      e.es_received = 0;
    }
    MpegDemuxSlot_resetState(slot);
  }
  MpegDemuxPesHeader h;
  if (length <= 0 || !MpegDemux_parsePesHeader(payload, static_cast<size_t>(length), &h)) {
    // At most ten messages per slot, so that a broken or scrambled stream does not flood the log.
    if (slot->header_errors < 10) {
      ++slot->header_errors;
      std::printf("[SWDEMUXER] PES header error pid(0x%x) payload(%d)\n",
                  static_cast<unsigned>(e.pid), length);
    }
    // The packets that follow belong to the unparsable PES: keep them out of
    // the unit before it.
    if (last_slot) {
      e.pes_in_progress = 0;
      e.es_expected = 0;
      e.es_received = 0;
    }
    MpegDemuxSlot_pushData(slot, nullptr, 0, 0, 1);
    MpegDemuxSlot_resetState(slot);
    return MPEGDEMUX_ERR_PES_HEADER;
  }
  if (last_slot) {
    // Stream id 0xBE is the padding stream, so the packets that continue it are not taken as
    // elementary stream data.
    e.pes_in_progress = h.stream_id != 0xBE;
    e.pts = h.pts;
    e.es_expected = h.es_length;
    e.es_received = 0;
  }
  slot->pes_expected = h.es_length;
  slot->pes_stream_id = h.stream_id;
  slot->pts_flags = h.pts_flags;
  slot->dts = h.dts;
  // Adds a second sample for this packet, from the PES header's own scrambling field, beside the
  // one process_packet took from the transport header.
  if (e.kind == MPEGDEMUX_CONTENT_ES) feed_scrambling(ctx, e, h.scrambling != 0);
  // What remains of the payload after the PES header: 184 bytes with data_offset 14 leave 170.
  auto es_bytes = static_cast<int32_t>(static_cast<uint32_t>(length) - h.data_offset);
  int r = MpegDemuxSlot_pushData(slot, payload + h.data_offset, es_bytes, h.pts, 1);
  // es_received was set to 0 above for this unit, so the first packet's bytes are counted from
  // there.
  if (last_slot) e.es_received += es_bytes;
  return r;
}

// Handles one packet in a fixed order: header, PCR, PID lookup, scrambling and continuity, then
// each slot of the PID. The PCR comes before the lookup so that a PCR PID without an entry still
// drives the clock.
int process_packet(Context& ctx, const uint8_t* p) {
  kvo::ts::PacketHeader h;
  if (!kvo::ts::read_header({p, kvo::ts::kPacketSize}, h)) return MPEGDEMUX_ERR_BAD_PACKET;
  if (h.transport_error) return MPEGDEMUX_ERR_BAD_PACKET;
  const bool unit_start = h.payload_unit_start;
  const int32_t pid = h.pid;
  int32_t scrambling = h.scrambling;
  const int cc = h.continuity_counter;

  const uint8_t* payload = nullptr;
  int32_t payload_length = 0;
  if (h.has_adaptation) {
    const int32_t af_length = h.adaptation_length;
    if (!h.adaptation_ok) {
      std::printf("[SWDEMUXER] (p-b): %d, adaptation_length: %d, 0x%x, 0x%x\n", 4, af_length, p[0],
                  p[1]);
      return MPEGDEMUX_ERR_BAD_PACKET;
    }
    if (h.pcr_short) {
      // PCR_flag: the field needs the flags byte and 6 PCR bytes.
      std::printf("[SWDEMUXER] adaptation field too short for its PCR(%d) pid(0x%x)\n", af_length,
                  static_cast<unsigned>(pid));
      return MPEGDEMUX_ERR_BAD_PACKET;
    }
    if (h.has_pcr && pid == ctx.pcr_pid) {
      // The PCR counts at 27 MHz, so 27000 ticks are one millisecond: 2700000 becomes 100.
      int64_t pcr_ms = h.pcr / 27000;
      MpegDemux_feedPcr(pcr_ms);
      ctx.last_pcr = pcr_ms;
      ctx.have_pcr = 1;
    }
  }
  if (h.has_payload) {
    payload = p + h.payload_offset;
    payload_length = static_cast<int32_t>(h.payload_size());
  }

  uint8_t index = ctx.pid_to_entry[pid];
  if (index == kNoEntry) return MPEGDEMUX_ERR_PID_NOT_FOUND;
  PidEntry& e = ctx.entries[index];
  ++e.packets;
  const bool has_payload = h.has_payload;
  if (e.kind == MPEGDEMUX_CONTENT_ES) feed_scrambling(ctx, e, scrambling != 0);
  // Without payload the scrambling bits say nothing about data, so 1 is stored, which
  // MpegDemux_getScrambleState reports as state 2.
  e.last_scrambling_control = has_payload ? scrambling : 1;

  // A PID that is only reserved has an entry but no slots; its packets are counted and go no
  // further.
  if (!e.slots) return MPEGDEMUX_OK;
  if (!e.slots->slot) {
    std::printf("[SWDEMUXER] Slot is not ready\n");
    return MPEGDEMUX_ERR_SLOT_NOT_READY;
  }
  // A PES start, or a discontinuity the multiplexer signalled (a splice, a
  // restart of the stream): the counter starts afresh from here, and a jump
  // to it is no error. A signalled packet without payload (an adaptation
  // field alone) passes the new count on to the next packet with payload.
  if (h.discontinuity) ctx.signalled_ms = now_ms();
  if (unit_start || h.discontinuity) {
    e.discontinuity = 0;
    e.last_cc = -1;
  }
  // The continuity counter does not advance on packets without payload, so they must leave before
  // the check below.
  if (!has_payload) return MPEGDEMUX_OK;

  // No count to compare with yet, so this packet's count is accepted as the starting point.
  if (e.last_cc < 0) {
    e.last_cc = cc;
  } else if (cc == ((e.last_cc + 1) & 0x0F)) {
    // The counter has four bits, so 15 is followed by 0.
    e.last_cc = cc;
    e.discontinuity = 0;
  } else {
    // After a gap the next count is accepted unseen, but discontinuity stays set until a count
    // follows in order or a unit starts. With counts 5, 9, 10, 11 the error is at 9, the count is
    // taken up again at 10, and 11 clears the flag.
    ++e.cc_errors;
    e.last_cc = -1;
    e.discontinuity = 1;
    e.cc_error_pending = 1;
    if (ctx.drop_discontinuity) {
      e.pes_in_progress = 0;
      e.es_expected = 0;
      e.es_received = 0;
      // Each slot on the PID loses its partial unit, since the missing packet belonged to all of
      // them.
      for (SlotDescriptor* d = e.slots; d; d = d->next) MpegDemuxSlot_resetState(d->slot);
    }
  }
  // In drop mode ES slots get nothing more until the flag clears, so no unit is put together
  // across the gap.
  if (ctx.drop_discontinuity && e.discontinuity && e.kind == MPEGDEMUX_CONTENT_ES) {
    return MPEGDEMUX_ERR_DISCONTINUITY;
  }
  // Bit 0 of the options lets scrambled payload through; the default of 6 does not have it. TS
  // packet slots receive scrambled packets regardless. Continuity and scrambling state have been
  // updated by now, so dropping the payload does not disturb them.
  if (scrambling != 0 && e.kind != MPEGDEMUX_CONTENT_TS_PACKET && !(ctx.options & 1)) {
    return MPEGDEMUX_ERR_SCRAMBLED;
  }

  int result = MPEGDEMUX_OK;
  int32_t last_content = -1;
  // d->next is read after the slot has run, so the slot list must not change while the slots, and
  // the callbacks they make, are being served.
  for (SlotDescriptor* d = e.slots; d; d = d->next) {
    MpegDemuxSlot* slot = d->slot;
    // Set before the push, so the slot already knows of the gap when it receives the bytes that
    // come after it.
    if (e.cc_error_pending) slot->discontinuity = 1;
    int r;
    switch (slot->content) {
      case MPEGDEMUX_CONTENT_SECTION:
      case MPEGDEMUX_CONTENT_PES:
        r = start_handler(e, slot, unit_start, payload, payload_length);
        break;
      case MPEGDEMUX_CONTENT_ES:
        r = es_path(ctx, e, slot, d->next == nullptr, unit_start, payload, payload_length);
        break;
      case MPEGDEMUX_CONTENT_TS_PACKET:
        // These slots get the whole packet, header included, not just its payload.
        r = MpegDemuxSlot_pushData(slot, p, kTsPacketSize, 0, unit_start);
        break;
      default:
        std::printf("[SWDEMUXER] Invalid PID filter pid(0x%x), type(%d) nSlot(%d)\n",
                    static_cast<unsigned>(pid), slot->content, e.slot_count);
        r = MPEGDEMUX_ERR_UNKNOWN_CONTENT;
        break;
    }
    // The first error is kept, and the remaining slots are still served.
    if (result == MPEGDEMUX_OK) result = r;
    last_content = slot->content;
  }
  // Every slot has now been told of the gap, so the next packet does not report it again.
  e.cc_error_pending = 0;
  // On an ES PID the gap outranks the slots' own results, which lets MpegDemux_pushData tell its
  // caller.
  if (e.discontinuity && last_content == MPEGDEMUX_CONTENT_ES) result = MPEGDEMUX_ERR_DISCONTINUITY;
  return result;
}

// Whether a packet plausibly starts at `at`: its sync byte, and the next
// packet's sync byte when the buffer reaches that far.
bool plausible_sync(const uint8_t* data, size_t length, size_t at) {
  if (data[at] != kTsSyncByte) return false;
  size_t next = at + kTsPacketSize;
  return next >= length || data[next] == kTsSyncByte;
}

}  // namespace
}  // namespace kvo::demux

using kvo::demux::Context;
using kvo::demux::PidEntry;

int MpegDemux_init(void* argument) {
  if (kvo::demux::g_context) return MPEGDEMUX_ERR_ALREADY_INITIALISED;
  auto ctx = std::unique_ptr<Context>(new (std::nothrow) Context());
  if (!ctx) {
    std::printf("[SWDEMUXER] Failed to allocate memory\n");
    return MPEGDEMUX_ERR_OUTOFMEMORY;
  }
  // Must come before any lookup: a 0 in this table would point the PID at entry 0.
  std::memset(ctx->pid_to_entry, kvo::demux::kNoEntry, sizeof ctx->pid_to_entry);
  for (int i = 0; i < kSlotDescriptorCount; ++i) ctx->descriptors[i].index = i;
  ctx->init_argument = argument;
  kvo::demux::g_context = std::move(ctx);
  return MPEGDEMUX_OK;
}

int MpegDemux_release() {
  if (!kvo::demux::g_context) return MPEGDEMUX_ERR_NOT_INITIALISED;
  // Frees entries, descriptors and callbacks with the context. The slots belong to their callers
  // and keep their enabled mark until MpegDemuxSlot_disable.
  kvo::demux::g_context.reset();
  return MPEGDEMUX_OK;
}

bool MpegDemux_isInitialised() { return kvo::demux::context() != nullptr; }

int MpegDemux_requestReset() {
  Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  // Only raises a flag; MpegDemux_pushData acts on it at its next packet, by returning to its
  // caller.
  ctx->reset_request = 1;
  return MPEGDEMUX_OK;
}

int MpegDemux_requestFlush() {
  Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  ctx->flush_request = 1;
  return MPEGDEMUX_OK;
}

void* MpegDemux_getInitArgument() {
  Context* ctx = kvo::demux::context();
  return ctx ? ctx->init_argument : nullptr;
}

namespace {
// A stream with many broken sync bytes would print a line for each.
KvoLogRepeat& sync_lost_log() {
  static KvoLogRepeat log("[SWDEMUXER] sync lost");
  return log;
}
}  // namespace

// Walks the buffer packet by packet and finds its way back after lost sync. Trailing bytes short
// of a packet are not kept for the next call: the whole packets are processed, and the call then
// returns a parameter error.
int MpegDemux_pushData(const uint8_t* data, size_t length) {
  Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  if (length == 0) return MPEGDEMUX_OK;
  if (!data) return MPEGDEMUX_ERR_BAD_PARAMETER;
  const bool whole_packets = length % kTsPacketSize == 0;
  if (!whole_packets) std::printf("[SWDEMUXER] length error(%d)\n", static_cast<int>(length));

  int result = MPEGDEMUX_OK;
  bool any_discontinuity = false;
  size_t at = 0;
  while (at + kTsPacketSize <= length) {
    if (data[at] != kTsSyncByte) {
      result = MPEGDEMUX_ERR_BAD_PACKET;
      size_t next = at + kTsPacketSize;
      // A lone bad sync byte costs one packet when the next boundary holds a sync byte or is the
      // end of the buffer. Otherwise the alignment itself is wrong and the search goes byte by
      // byte.
      if (!(next == length || (next < length && data[next] == kTsSyncByte))) {
        // Misaligned: look for the next plausible packet start.
        next = at + 1;
        while (next + kTsPacketSize <= length && !kvo::demux::plausible_sync(data, length, next))
          ++next;
        sync_lost_log().print("[SWDEMUXER] sync lost at %zu, resync at %zu\n", at, next);
        // Fewer bytes than a packet remain, so nothing more can be processed.
        if (next + kTsPacketSize > length) break;
      }
      at = next;
      continue;
    }
    ++ctx->packets_pushed;
    // The exchange consumes the request, so it is reported once. The rest of the buffer, this
    // packet included, is not processed. A reset is reported before a flush, so with both pending
    // the flush waits for the next call.
    if (ctx->reset_request.exchange(0)) return MPEGDEMUX_ERR_RESET_REQUESTED;
    if (ctx->flush_request.exchange(0)) return MPEGDEMUX_ERR_FLUSH_REQUESTED;
    // Each packet overwrites result, so the caller sees the last packet's outcome, except that a
    // discontinuity anywhere in the buffer is remembered and wins.
    result = kvo::demux::process_packet(*ctx, data + at);
    if (result == MPEGDEMUX_ERR_DISCONTINUITY) any_discontinuity = true;
    at += kTsPacketSize;
  }
  if (!whole_packets) return MPEGDEMUX_ERR_BAD_PARAMETER;
  return any_discontinuity ? MPEGDEMUX_ERR_DISCONTINUITY : result;
}

// Delivers what the slots still hold when no more packets will come to push it out.
int MpegDemux_drain() {
  Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  for (PidEntry& e : ctx->entries) {
    if (e.pid < 0) continue;
    for (auto* d = e.slots; d; d = d->next) {
      MpegDemuxSlot* slot = d->slot;
      if (!slot) continue;
      if (slot->content == MPEGDEMUX_CONTENT_ES) {
        if (slot->parser && TSDEMUXSTParser_IsAvailable(slot) &&
            TSDEMUXSTParser_GetStreamType(slot) != kStreamTypeAc3) {
          TSDEMUXSTParser_Drain(slot);
        } else if (slot->es_active && slot->fill > 0 &&
                   (slot->es_announced == 0 ||
                    static_cast<int32_t>(slot->fill) == slot->es_announced)) {
          // Bytes gathered without the parser go out only when the unit's size is unknown or
          // exactly reached. With 1000 announced and 800 held, nothing is delivered and the bytes
          // stay.
          MpegDemuxSlot_deliverEs(slot, slot->fill, slot->pts);
          slot->fill = 0;
          slot->es_active = 0;
        }
      } else if (slot->content == MPEGDEMUX_CONTENT_PES) {
        MpegDemuxSlot_pushData(slot, nullptr, 0, 0, 1);  // delivers a whole PES held
        slot->fill = 0;
      } else if (slot->content == MPEGDEMUX_CONTENT_TS_PACKET && slot->fill) {
        // Hands over the packets gathered so far without waiting for the buffer to fill.
        slot->callback(slot, slot->base, static_cast<int32_t>(slot->fill), 0, 0, 1,
                       slot->user_data);
        slot->fill = 0;
      }
    }
  }
  return MPEGDEMUX_OK;
}

void MpegDemux_setPidCallbacks(MpegDemuxPidCallback added, MpegDemuxPidCallback removed) {
  // The callbacks live in the context, so they must be set after MpegDemux_init, and set again
  // after a release; without a context the call does nothing.
  if (Context* ctx = kvo::demux::context()) {
    ctx->pid_added = added;
    ctx->pid_removed = removed;
  }
}

void MpegDemux_setScrambleCallback(MpegDemuxScrambleCallback callback) {
  if (Context* ctx = kvo::demux::context()) ctx->scramble_changed = callback;
}

void MpegDemux_setDropDiscontinuity(int on) {
  if (Context* ctx = kvo::demux::context()) ctx->drop_discontinuity = on ? 1 : 0;
}

void MpegDemux_setOptions(uint32_t options) {
  if (Context* ctx = kvo::demux::context()) ctx->options = options;
}

uint32_t MpegDemux_getOptions() {
  Context* ctx = kvo::demux::context();
  return ctx ? ctx->options : 0;
}

int MpegDemuxSlot_enable(MpegDemuxSlot* slot) {
  if (!slot) return MPEGDEMUX_ERR_INVALID_HANDLE;
  Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  if (slot->enabled) return MPEGDEMUX_OK;
  if (slot->pid < 0 || slot->pid > kMaxPid) return MPEGDEMUX_ERR_BAD_PARAMETER;
  // The slot is emptied and marked enabled before it is registered, because it can be reached
  // through the PID table from then on. A failed registration takes the mark back.
  MpegDemuxSlot_resetState(slot);
  slot->enabled = 1;
  slot->marker = 0;
  int r = kvo::demux::register_slot(*ctx, slot);
  if (r != MPEGDEMUX_OK) {
    std::printf("[SWDEMUXER] Failed to registerSlot\n");
    slot->enabled = 0;
  }
  return r;
}

int MpegDemuxSlot_disable(MpegDemuxSlot* slot) {
  if (!slot) return MPEGDEMUX_ERR_INVALID_HANDLE;
  if (!slot->enabled) return MPEGDEMUX_OK;
  Context* ctx = kvo::demux::context();
  // When unregistering fails, or the context is gone, the slot is still cleared and marked
  // disabled below, and the error is returned.
  int r = ctx ? kvo::demux::unregister_slot(*ctx, slot) : MPEGDEMUX_ERR_NOT_INITIALISED;
  if (r != MPEGDEMUX_OK) std::printf("[SWDEMUXER] Failed to unregisterSlot\n");
  slot->marker = 0;
  slot->units_started = slot->units_delivered = 0;
  MpegDemuxSlot_resetState(slot);
  slot->enabled = 0;
  return r;
}

int MpegDemux_reservePid(int32_t pid, int32_t* index) {
  Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  if (pid < 0 || pid > kMaxPid || !index) return MPEGDEMUX_ERR_BAD_PARAMETER;
  // A PID that already has an entry, reserved or with slots, just yields its index, without
  // another callback.
  PidEntry* e = kvo::demux::find_entry(*ctx, pid);
  if (!e) {
    e = kvo::demux::take_entry(*ctx, pid, MPEGDEMUX_KIND_RESERVED);
    if (!e) return MPEGDEMUX_ERR_NO_PID_ENTRY;
    if (ctx->pid_added) ctx->pid_added(pid);
  }
  *index = static_cast<int32_t>(e - ctx->entries);
  return MPEGDEMUX_OK;
}

int MpegDemux_releasePid(int32_t index) {
  Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  if (index < 0 || index >= kPidEntryCount) return MPEGDEMUX_ERR_BAD_PARAMETER;
  PidEntry* e = kvo::demux::find_entry(*ctx, ctx->entries[index].pid);
  if (!e) return MPEGDEMUX_ERR_BAD_PARAMETER;
  // With slots still registered the entry stays, and the call succeeds; unregister_slot frees it
  // when the last slot goes.
  if (e->slot_count == 0) {
    if (ctx->pid_removed) ctx->pid_removed(e->pid);
    kvo::demux::free_entry(*ctx, *e);
  }
  return MPEGDEMUX_OK;
}

int MpegDemux_getScrambleState(int32_t index, int32_t* state) {
  Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  if (index < 0 || index >= kPidEntryCount || ctx->entries[index].pid < 0 || !state) {
    return MPEGDEMUX_ERR_BAD_PARAMETER;
  }
  // Maps the last packet's scrambling bits: 0 is clear and gives 1, 2 and 3 are scrambled and give
  // 0. The value 1, also stored for packets without payload, gives 2. An entry that has seen no
  // packet reads as clear.
  switch (ctx->entries[index].last_scrambling_control) {
    case 0: *state = 1; break;
    case 2:
    case 3: *state = 0; break;
    default: *state = 2; break;
  }
  return MPEGDEMUX_OK;
}

int64_t MpegDemux_msSinceSignalledDiscontinuity() {
  Context* ctx = kvo::demux::context();
  // Loaded once, so the test for "never" and the subtraction use the same moment.
  const int64_t at = ctx ? ctx->signalled_ms.load() : 0;
  return at == 0 ? -1 : kvo::demux::now_ms() - at;
}

int MpegDemux_getSlotCounters(const MpegDemuxSlot* slot, uint32_t* packets, uint32_t* cc_errors) {
  Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  if (!slot) return MPEGDEMUX_ERR_INVALID_HANDLE;
  // The counters belong to the PID, so slots sharing it read the same numbers, and they start from
  // 0 again once its last slot has gone.
  PidEntry* e = kvo::demux::find_entry(*ctx, slot->pid);
  if (!e) return MPEGDEMUX_ERR_BAD_PARAMETER;
  if (packets) *packets = e->packets;
  if (cc_errors) *cc_errors = e->cc_errors;
  return MPEGDEMUX_OK;
}

int MpegDemux_flushAll() {
  Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  std::lock_guard<std::mutex> lock(ctx->table_mutex);
  for (PidEntry& e : ctx->entries) {
    if (e.pid < 0) continue;
    kvo::demux::reset_entry_state(e);
    for (auto* d = e.slots; d; d = d->next) MpegDemuxSlot_resetState(d->slot);
  }
  return MPEGDEMUX_OK;
}

int MpegDemux_setPcrPid(int32_t pid) {
  Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  if (pid < 0 || pid > kMaxPid) return MPEGDEMUX_ERR_BAD_PARAMETER;
  // The PCR PID needs no table entry, since process_packet compares each packet's PID with it
  // directly.
  ctx->pcr_pid = pid;
  if (ctx->pid_added) ctx->pid_added(pid);
  return MPEGDEMUX_OK;
}

int MpegDemux_clearPcrPid() {
  Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  // No packet has PID -1, so PCRs stop reaching the clock, which runs on from its last base.
  ctx->pcr_pid = -1;
  return MPEGDEMUX_OK;
}

int MpegDemux_getPcrPid(int32_t* pid) {
  Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  if (pid) *pid = ctx->pcr_pid;
  return MPEGDEMUX_OK;
}
