// State shared by the demux manager's files.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/kvo_queue.h"
#include "common/kvo_sem.h"
#include "service/managers/kvo_demux_manager.h"

struct DemuxSectionEntry {
  int32_t request_id;
  uint8_t* section;
  uint32_t generation;  // the gate's generation when it was queued
};

namespace kvo_demux {

struct BackScan {
  bool active = false;
  uint32_t pending = 0;  // 0x01 NIT, 0x02 PAT, 0x04 PMT, 0x08 BIT, 0x10 SDT
  int count = 0;
  uint16_t ids[16] = {};
  int opened = 0;  // back-scan PMT requests opened (14000 + n)
};

kvo_manager_hooks hooks();

// The section queue without the decoder thread (tests).
void open_section_queue();
void close_section_queue();

extern std::atomic<int> g_state;
extern std::atomic<int> g_gate;
extern std::atomic<int> g_latch;
// Counts the closings of the gate: sections of an older generation belong to
// a channel that was stopped.
extern std::atomic<uint32_t> g_generation;
extern Semaphore g_scan_wait;
extern bool g_scan_wait_ready;
extern RingQueue g_section_queue;
// Wakes the section decoder: a section was queued.
void section_queued();
extern bool g_queue_ready;
extern BackScan g_backscan;
extern std::atomic<int> g_scan_done;

}  // namespace kvo_demux
