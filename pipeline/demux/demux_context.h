// The engine's own state, shared by the files of the engine (not an interface).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "pipeline/demux/mpeg_demux.h"

namespace kvo::demux {

struct SlotDescriptor {
  int32_t index = 0;
  int32_t free = 1;
  MpegDemuxSlot* slot = nullptr;
  SlotDescriptor* next = nullptr;
};

// One PID in use (free when pid is -1).
struct PidEntry {
  int32_t pid = -1;
  int32_t kind = MPEGDEMUX_CONTENT_SECTION;
  SlotDescriptor* slots = nullptr;
  int32_t slot_count = 0;
  int32_t pes_in_progress = 0;
  int32_t last_cc = -1;
  int32_t discontinuity = 0;
  int32_t scramble_state = -1;
  uint32_t scramble_history = 1;
  int32_t cc_error_pending = 0;
  int64_t es_expected = 0;
  int64_t es_received = 0;
  int64_t pts = 0;
  int32_t last_scrambling_control = 0;
  uint32_t packets = 0;
  uint32_t cc_errors = 0;
};

struct SoftwareClock {
  std::mutex mutex;
  int64_t base_pcr = 0;   // 0 = no base
  int64_t base_wall = 0;  // 0 = not yet taken
  int64_t value = 0;
  int64_t offset = 0;
  int paused = 0;
};

struct Context {
  std::atomic<int> reset_request{0};
  std::atomic<int> flush_request{0};
  int32_t pcr_pid = -1;
  std::atomic<int> rebase{1};
  std::atomic<int> have_pcr{0};
  std::atomic<int64_t> last_pcr{-1};
  SoftwareClock clock;
  PidEntry entries[kPidEntryCount];
  uint8_t pid_to_entry[kMaxPid + 1];  // entry index, or kNoEntry
  uint32_t options = 6;
  std::mutex table_mutex;
  SlotDescriptor descriptors[kSlotDescriptorCount];
  void* init_argument = nullptr;
  uint64_t packets_pushed = 0;
  int drop_discontinuity = 0;
  // When a packet last carried discontinuity_indicator (now_ms(); 0 never).
  std::atomic<int64_t> signalled_ms{0};
  MpegDemuxPidCallback pid_added = nullptr;
  MpegDemuxPidCallback pid_removed = nullptr;
  MpegDemuxScrambleCallback scramble_changed = nullptr;
};

constexpr uint8_t kNoEntry = 0xFF;

// The one engine instance (null before init and after release).
Context* context();

// Clears a PID entry's continuity, scrambling and PES state.
void reset_entry_state(PidEntry& entry);

// The PID entry of a PID, or null.
PidEntry* find_entry(Context& ctx, int32_t pid);

// Wall-clock milliseconds (monotonic).
int64_t now_ms();

}  // namespace kvo::demux
