// The demux manager's flows: start and end, the section decoder thread, stop
// of play, the channel and handover scans and the table handlers.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "captions/bits/bitparser.h"
#include "common/kvo_memory.h"
#include "common/kvo_worker.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "service/managers/kvo_demux_manager.h"
#include "service/managers/kvo_demux_manager_internal.h"
#include "service/managers/kvo_tuner_manager.h"
#include "si/parental_rating.h"
#include "si/si_helpers.h"
#include "si/db/channel_db.h"
#include "si/db/epg_db.h"
#include "si/handlers/si_handlers.h"
#include "si/si_state.h"
#include "si/table_dispatcher.h"

using namespace kvo_demux;

namespace {

// The queue depth matches the 1000 nodes that open_section_queue asks for when the queue is set up
// without the decoder thread.
constexpr int kQueueNodes = 1000;
// A scan waits at most 24 steps of 250 ms, 6 s in all, unless the channel scan raises its limit
// for a channel with many services.
constexpr int kScanWaits = 24;
constexpr uint32_t kWaitStepMs = 250;

KvoWorker g_decoder;  // the section decoder thread

// The section path is ready once the decoder thread has opened the stores
// and takes sections: a scan or set before then would run blind.
struct SectionPath {
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
} g_path;

void set_section_path_ready(bool ready) {
  {
    // Written under the mutex so that a waiter which has just tested the flag and is about to
    // sleep cannot miss the change.
    std::lock_guard<std::mutex> lock(g_path.mutex);
    g_path.ready = ready;
  }
  g_path.changed.notify_all();
}
// Held across the component calls as well as the stored value, so two callers cannot leave the
// demux, audio and video out of step with g_parental.
std::mutex g_parental_mutex;
int g_parental = 0;
std::atomic<int> g_last_waits{0};
// Cleared by the scan before its gate opens, set by the scan handler on the decoder thread and
// read when the scan judges its result.
std::atomic<bool> g_scan_pat_found{false};  // the channel scan's PAT came

// The warning last reported, kept so that an unchanged one is not sent twice. The defaults mean
// nothing is remembered; active tells whether a warning is still standing, and can be false while
// the values are kept.
struct Ews {
  int service_id = -1;
  int start_end = -1;
  int level = -1;
  int area = 0xFFFF;
  bool active = false;
} g_ews;

// Releases the section before the entry that points to it. Null is accepted, so a dequeue result
// can be passed in directly.
void free_entry(DemuxSectionEntry* e) {
  if (e == nullptr) return;
  kvo_demux_free_buffer(e->section);
  KVO_free(e);
}

// Callers pass an array on their own stack, so a hook has to copy the six words if it needs them
// after it returns.
void send_ews(const int32_t words[6]) {
  const kvo_manager_hooks h = hooks();
  if (h.ews_message_update != nullptr) h.ews_message_update(words);
}

// The sections queued so far, counted: the decoder sleeps while the count
// stays what it was when it last found the queue empty, until a stop.
std::mutex g_queued_mutex;
std::condition_variable g_queued;
uint64_t g_queued_count = 0;

uint64_t queued_count() {
  std::lock_guard<std::mutex> lock(g_queued_mutex);
  return g_queued_count;
}

// The stop condition is not guarded by this mutex. Taking it once, with nothing done inside, makes
// sure the decoder is either already asleep or has yet to test its condition; without that, the
// notify could fall between the test and the sleep and be lost.
void wake_decoder() {
  { std::lock_guard<std::mutex> lock(g_queued_mutex); }
  g_queued.notify_all();
}

// The thread body: opens the stores, announces the section path as ready, then takes one section
// per turn, has it parsed and passes the table id to the handler of the current state. With the
// gate closed or the overflow latch set it empties the queue instead. Everything opened here is
// closed here, on the same thread.
void* section_decoder(void*) {
  OpenDB_Table();
  OpenDB_EPG_Table();
  // The process layer's start may have chosen the current channel store
  // before it was open: chosen again now that it is.
  if (ISDBT_GetDB_Handle() == nullptr) SetDB_Basic_Handle();
  bitparser* bp = nullptr;
  bitparser_create(&bp);
  printf("[%s] TID(%d) \n", "kvo_demux_section_decoder", static_cast<int>(syscall(SYS_gettid)));
  set_section_path_ready(true);
  const int capacity = kvo_pvl_queue_get_max_count(&g_section_queue);
  bool full = false;
  while (g_decoder.running()) {
    // Read before the queue is counted, since a section is queued first and counted second. If
    // seen is 7, the queue looks empty and a section then arrives, the count becomes 8 and the
    // wait below returns at once.
    const uint64_t seen = queued_count();
    const int n = kvo_pvl_queue_get_count(&g_section_queue);
    // Full and consumed are logged on the change alone, not on every turn the queue stays full.
    if (n == capacity) {
      if (!full) printf("[%s] Q full(%d/%d)\n", "kvo_demux_section_decoder", n, n);
      full = true;
    } else if (full) {
      printf("[%s] Q consumed(%d->%d)\n", "kvo_demux_section_decoder", capacity, n);
      full = false;
    }
    if (n == 0) {
      std::unique_lock<std::mutex> lock(g_queued_mutex);
      // Also ends on a stop, after which the loop condition is tested again.
      g_queued.wait(lock, [seen] { return g_queued_count != seen || !g_decoder.running(); });
      continue;
    }
    // Held to the end of the turn, through dequeue, parsing and handler. Whoever else takes this
    // lock therefore finds no table half processed. Handlers take it again on the same thread,
    // which needs a recursive mutex.
    KvoSectionLock lock;
    if (g_gate && !g_latch) {
      auto* e = static_cast<DemuxSectionEntry*>(kvo_pvl_dequeue(&g_section_queue));
      if (e == nullptr) continue;
      // A section queued before the last closing of the gate is the old
      // channel's: dropped.
      if (e->generation == g_generation.load()) {
        const int table = ISDBT_TSPARSE_ProcessTable(bp, e->section, e->request_id);
        // A negative result names no table, so no handler runs for it.
        if (table >= 0) {
          // The state is read after parsing; play is the default branch.
          switch (g_state.load()) {
            case KVO_DEMUX_STATE_SCAN: kvo_demux_scan_handler(table, e->request_id); break;
            case KVO_DEMUX_STATE_HANDOVER: kvo_demux_handover_handler(table, e->request_id); break;
            default: kvo_demux_play_handler(table, e->request_id); break;
          }
        }
      }
      // Reached for handled, unparsed and outdated sections alike, as the decoder owns the entry
      // once it is dequeued.
      free_entry(e);
    } else {
      // Drops the number counted at the top of the turn. Sections queued since then stay for the
      // next turn.
      for (int i = 0; i < n; ++i)
        free_entry(static_cast<DemuxSectionEntry*>(kvo_pvl_dequeue(&g_section_queue)));
      // Cleared after the drain, so new sections are accepted again when there is room. After an
      // overflow at 1000 entries, those 1000 go first and queueing then resumes.
      g_latch = 0;
    }
  }
  // Withdrawn before the stores close, so a caller that asks from now on is not told the path is
  // ready.
  set_section_path_ready(false);
  bitparser_destroy(bp);
  CloseDB_EPG_Table();
  CloseDB_Table();
  return nullptr;
}

// The scan's done step: flag and wake the waiter.
void done_when_no_request_left() {
  // Handlers must free their own request and add the follow-up ones before calling this. A PAT
  // that frees 1000 and opens 2000 leaves a count of one and the scan goes on; in the other order
  // the scan could end early.
  if (kvo_manager_demux_count_requests() == 0) kvo_manager_demux_signal_scan_done();
}

// Also usable for an id that holds no slot: the removal then finds nothing and changes nothing.
void stop_and_free(int32_t request) {
  KVO_PvL_DEMUX_StopSectionFilter(0, request);
  kvo_manager_demux_remove_request(request);
}

// The gate closed once no handler is running.
void close_gate() {
  KvoSectionLock lock;
  kvo_manager_demux_set_section_gate(0);
}

void reset_scan_wait() {
  // Clears signals left from an earlier scan, which would otherwise end the first wait of the new
  // one at once.
  if (g_scan_wait_ready) kvo_pvl_sem_reset(&g_scan_wait);
}

// Ends the back scan once no table is pending and the channel and service entries of every
// collected id are complete. It is called after each relevant table in play, and returns without
// effect until the last piece has arrived.
void completion_check() {
  BackScan& b = g_backscan;
  if (!b.active || b.count <= 0 || b.pending != 0) return;
  int channel = 0, value = 0, country = 0;
  kvo_manager_demux_get_scan_info(&channel, &value, &country);
  for (int i = 0; i < b.count; ++i) {
    // The first id that is not done ends the check; a later table brings the next attempt.
    if (KVOISDBT_ChannelDB_CheckDoneUpdateInfo(1, channel, country, b.ids[i]) != 0 ||
        KVOISDBT_ServiceDB_CheckDoneUpdateInfo(1, channel, country, b.ids[i]) != 0)
      return;
  }
  printf("[KVODEMUX_PLAY] !!!!! Done PLAY BACK SCAN !!!!! ");
  // Stored in a second pass, so nothing is written while one of the ids is still incomplete.
  for (int i = 0; i < b.count; ++i) {
    UpdateDB_Service_SQL(channel, country, b.ids[i]);
    UpdateDB_Channel_SQL(channel, country, b.ids[i]);
  }
  // Cleared before the hook is called, so later tables neither store the services again nor repeat
  // the update.
  b.active = false;
  const kvo_manager_hooks h = hooks();
  if (h.update_set != nullptr) h.update_set();
}

}  // namespace

void kvo_demux::section_queued() {
  {
    // The decoder's wait tests the count under this mutex, so raising it here cannot slip between
    // its test and its sleep. Call this after the entry is in the queue.
    std::lock_guard<std::mutex> lock(g_queued_mutex);
    ++g_queued_count;
  }
  g_queued.notify_all();
}

// ---------------------------------------------------------------------------
// Start and end
// ---------------------------------------------------------------------------
int kvo_manager_demux_init() {
  KVO_PvL_Init(1);
  KVO_PvL_DEMUX_RegisterEventCallback(kvo_demux_event);
  ISDBT_TSPARSE_Init();
  ISDBT_TSPARSE_ResetDescInfo();
  g_ews = Ews{};
  // A free slot is -1, while the static table starts as zeros. Without this reset every slot would
  // look taken by request 0.
  kvo_manager_demux_reset_requests();
  // Before the thread starts, because the decoder reads the queue's capacity once at its
  // beginning.
  kvo_pvl_queue_init(&g_section_queue, kQueueNodes);
  g_queue_ready = true;
  g_latch = 0;
  if (g_decoder.start(section_decoder, "kvo_demux_section_decoder", 29, nullptr) != 0)
    printf("In %s CAN NOT make Section decoder !!!!\n", "kvo_manager_demux_init");
  // Registers both ends of the section buffers: the component gets them from
  // kvo_demux_alloc_buffer and hands them over to the notify callback, which then owns them.
  KVO_PvL_DEMUX_RegisterSectionCallback(0, kvo_demux_section_notify, kvo_demux_alloc_buffer);
  const kvo_manager_hooks h = hooks();
  if (h.subtitle_init != nullptr) h.subtitle_init();
  kvo_manager_demux_clear_1seg_services();
  if (kvo_pvl_sem_init(&g_scan_wait, 0) != 0)
    printf("In %s, gpDemuxScanWait allocate fail\n", "kvo_manager_demux_init");
  else
    g_scan_wait_ready = true;
  return 0;
}

// Returns true at once if the path is ready already, or false when limit_ms passes first. The
// predicate keeps a stray wake-up from counting as ready.
bool kvo_manager_demux_wait_section_path(int limit_ms) {
  std::unique_lock<std::mutex> lock(g_path.mutex);
  return g_path.changed.wait_for(lock, std::chrono::milliseconds(limit_ms),
                                 [] { return g_path.ready; });
}

int kvo_manager_demux_deinit() {
  // Waits 10 s in 5 ms steps, then says so and waits on: the queue and the
  // section data are freed only once the thread has ended.
  g_decoder.stop(5, 10000, "[%s] the section decoder did not end\n", "kvo_manager_demux_deinit",
                 wake_decoder);
  const kvo_manager_hooks h = hooks();
  if (h.subtitle_deinit != nullptr) h.subtitle_deinit();
  // The gate closes before the component goes down, so a section still coming in is freed by the
  // callback and not queued.
  g_gate = 0;
  KVO_PvL_DeInit();  // no more sections from the demux
  // With the decoder thread gone, the sections left over are freed here. The flag keeps a queue
  // that was not set up from being touched.
  if (g_queue_ready) {
    while (kvo_pvl_queue_get_count(&g_section_queue) > 0)
      free_entry(static_cast<DemuxSectionEntry*>(kvo_pvl_dequeue(&g_section_queue)));
    kvo_pvl_queue_deinit(&g_section_queue);
    g_queue_ready = false;
  }
  if (g_scan_wait_ready) {
    kvo_pvl_sem_deinit(&g_scan_wait);
    g_scan_wait_ready = false;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Parental lock and emergency warnings
// ---------------------------------------------------------------------------
int kvo_manager_demux_set_parental_lock(int on) {
  std::lock_guard<std::mutex> lock(g_parental_mutex);
  if ((g_parental == 0) != (on == 0)) {
    KVO_PvL_DEMUX_SetParentalLock(0, on);
    KVO_PvL_AUDIO_SetParentalLock(on);
    KVO_PvL_VIDEO_SetParentalLock(on);
  }
  g_parental = on;
  return 0;
}

int kvo_manager_demux_get_parental_lock() {
  std::lock_guard<std::mutex> lock(g_parental_mutex);
  return g_parental;
}

// Compares the head of the warning list with the one last sent and reports a difference. The words
// carry the receiver's own area code second and the warning's area third, a different layout from
// kvo_manager_demux_ews_service_update.
int kvo_demux_ews_update() {
  KvoSectionLock lock;
  const ISDBT_EWS_NODE* e = ISDBT_EWS_GetList();
  if (e != nullptr) {
    // The service id takes no part in the comparison: the same warning under another service is
    // not sent again.
    if (e->start_end_flag == g_ews.start_end && e->signal_level == g_ews.level &&
        e->area_code == g_ews.area)
      return 0;
    g_ews.service_id = e->service_id;
    g_ews.start_end = e->start_end_flag;
    g_ews.level = e->signal_level;
    g_ews.area = e->area_code;
    g_ews.active = true;
    const int32_t words[6] = {
        1, ISDBT_TSPARSE_GetAreaCode(), e->area_code, e->start_end_flag, e->signal_level, 0};
    send_ews(words);
  } else if (g_ews.active) {
    // The list is empty but a warning stands: zeros are sent once, and the reset makes the next
    // call with an empty list do nothing.
    g_ews = Ews{};
    const int32_t zeros[6] = {};
    send_ews(zeros);
  }
  return 0;
}

// Sends the all-zero message and marks the warning as ended. If the same node is seen afterwards,
// kvo_demux_ews_update finds flag, level and area equal and stays silent.
int kvo_demux_ews_flag_off() {
  KvoSectionLock lock;
  if (!g_ews.active) return 0;
  // The values stay remembered: a section of the ended window that comes
  // late does not raise the same warning again.
  g_ews.active = false;
  const int32_t zeros[6] = {};
  send_ews(zeros);
  return 0;
}

int kvo_demux_ews_flag_on() {
  KvoSectionLock lock;
  // A warning the flag ended is raised again by its next section.
  if (!g_ews.active) g_ews = Ews{};
  return 0;
}

// Start 0 sends zeros and leaves the remembered warning alone. Otherwise the first node that
// matches both the current service and the receiver's area is sent; without a match nothing is.
int kvo_manager_demux_ews_service_update(int start) {
  if (start == 0) {
    const int32_t zeros[6] = {};
    send_ews(zeros);
    return 0;
  }
  const int service = kvo_manager_demux_get_current_serviceid();
  KvoSectionLock lock;
  const int area = ISDBT_TSPARSE_GetAreaCode();
  for (const ISDBT_EWS_NODE* e = ISDBT_EWS_GetList(); e != nullptr; e = e->next) {
    if (e->service_id == service && e->area_code == area) {
      const int32_t words[6] = {1, e->service_id, e->start_end_flag, e->signal_level, e->area_code,
                                0};
      send_ews(words);
      break;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Stop of play
// ---------------------------------------------------------------------------
int kvo_manager_demux_stop(int flush_demux, int audio_main, int video_main, int audio_sub,
                           int video_sub, int wait_sinks) {
  // Taken before the gate closes: waits for the section in hand, and no
  // handler runs on the old channel's data until the stop is done.
  KvoSectionLock lock;
  // Closing also raises the generation, so sections already queued are dropped even if play opens
  // the gate again before the decoder gets to them.
  kvo_manager_demux_set_section_gate(0);
  kvo_demux_stop_nit();
  kvo_demux_stop_cdt();
  kvo_demux_stop_nit();
  kvo_demux_stop_eit();
  kvo_demux_stop_tot();
  kvo_demux_stop_bit();
  kvo_demux_stop_sdt();
  kvo_demux_stop_pmt();
  // Has to precede the reset below, since it reads from g_backscan how many requests were opened.
  kvo_demux_stop_backscan_pmts();
  g_backscan = BackScan{};
  if (g_ews.active) {
    g_ews = Ews{};
    const int32_t zeros[6] = {};
    send_ews(zeros);
  }
  const kvo_manager_hooks h = hooks();
  if (h.subtitle_stop != nullptr) h.subtitle_stop();
  // Bits 0x04 and 0x08 are main and sub video, 0x10 and 0x20 main and sub audio. Stopping main
  // audio and main video gives 0x10 + 0x04 + 0x01 = 0x15; all five arguments set give 0x3BF.
  int32_t flags = 0;
  if (flush_demux) flags |= 0x80;
  if (audio_main) flags |= 0x10;
  if (video_main) flags |= 0x04;
  if (audio_sub) flags |= 0x20;
  if (video_sub) flags |= 0x08;
  // The PCR of a side, 0x01 for main and 0x02 for sub, is stopped only together with both its
  // audio and video, because a stream that goes on still needs its clock.
  if (audio_main && video_main) flags |= 0x01;
  if (audio_sub && video_sub) flags |= 0x02;
  if (video_main && video_sub) flags |= 0x100;
  if (audio_main && audio_sub) flags |= 0x200;
  KVO_PvL_DEMUX_StopAVPID(0, flags, wait_sinks);
  ISDBT_EPG_FreeGlobalEventList();
  kvo_manager_demux_clear_1seg_services();
  // A full stop also closes whatever is still in the request table; a partial one leaves it alone.
  if (flush_demux && audio_main && video_main && audio_sub && video_sub)
    kvo_demux_stop_all_requests();
  // List 1 is the one the back scan checks in play. The scans clear and count list 0.
  KVOISDBT_ChannelDB_Clear(1);
  KVOISDBT_ServiceDB_Clear(1);
  return 0;
}

// ---------------------------------------------------------------------------
// Scans
// ---------------------------------------------------------------------------
int kvo_demux_last_scan_waits() { return g_last_waits; }

// Four waits for every two services, rounded up, and no less than the given limit. With a limit of
// 24, 12 services need 24 and change nothing, while 13 give 7 * 4 = 28 waits, or 7 s.
int kvo_demux_scan_wait_limit(int limit, int services) {
  const int wanted = ((services + 1) / 2) * 4;
  return wanted > limit ? wanted : limit;
}

// Opens the NIT filter, lets the scan handler on the decoder thread chain the further requests,
// and waits here until it signals done, the limit is reached or the tuner scan is stopped. Mode 0
// checks for an overlapping channel before storing, mode 2 stores without the check, and other
// modes store nothing. The return value is 0 only with a transport stream id and at least one
// service.
int kvo_demux_channel_scan(int mode, int channel, int country) {
  bool input = true;
  {
    // The old channel's tables and lists go under the section lock.
    KvoSectionLock lock;
    kvo_manager_demux_set_state(KVO_DEMUX_STATE_SCAN);
    input = kvo_manager_demux_set_tsif_packet_count(1) == 0;
    kvo_manager_demux_set_tsif_read_packet(1);
    kvo_manager_demux_clear_lists(0);
    kvo_manager_demux_clear_1seg_services();
    ISDBT_TSPARSE_ResetDescInfo();
    g_scan_pat_found = false;
  }
  int result = 0;
  // Has its own result, so the caller can tell a missing input from a channel without services.
  if (!input) {
    printf("[DEMUX] Scan: the TS input of channel(%d) does not start \n", channel);
    result = KVO_DEMUX_SCAN_NO_INPUT;
  } else if ((kvo_manager_demux_is_fullseg() || kvo_manager_demux_is_1seg()) &&
             kvo_demux_open_first_filter(0x40, 0x0010, 5000) != 0) {
    result = -1;
  } else {
    kvo_manager_demux_set_section_gate(1);
    kvo_manager_demux_set_scan_done(0);
    reset_scan_wait();
    printf("[DEMUX] Scan Wait Max count(%d) \n", kScanWaits);
    int limit = kScanWaits, waits = 0;
    // The channel's strength is the mean of the readings taken: a scan that
    // ends after its first wait compares with the others on one reading, not
    // on half of it.
    int64_t strength_sum = 0;
    bool extended = false;
    while (kvo_manager_demux_get_scan_done() == 0 && giTunerScanStop == 0) {
      // A signal ends the wait early, so 24 waits are an upper bound of 6 s and not a fixed
      // duration.
      if (g_scan_wait_ready) kvo_pvl_sem_down_timewait(&g_scan_wait, kWaitStepMs);
      ++waits;
      strength_sum += kvo_tuner_get_signal_strength();
      // The limit is raised once at most, at the first turn on which services are known. The waits
      // already spent count against the new limit.
      if (!extended) {
        const int n = KVOISDBT_ServiceDB_GetPMTCount(0, channel);
        if (n > 0) {
          extended = true;
          const int wanted = kvo_demux_scan_wait_limit(limit, n);
          if (wanted != limit) {
            printf("[DEMUX] Scan Max Wait count(%d) Current(%d) \n", wanted, waits);
            limit = wanted;
          }
        }
      }
      if (waits >= limit) break;
    }
    g_last_waits = waits;
    // With no wait taken, as when the stop flag was set beforehand, this avoids dividing by zero.
    // Readings of 40, 50 and 60 give 150 / 3 = 50.
    const int strength = waits > 0 ? static_cast<int>(strength_sum / waits) : 0;
    if (giTunerScanStop != 0) {
      result = -1;
    } else {
      {
        // A service whose PAT entry or PMT never came has no PIDs to play:
        // it is not stored, nor does it stand for the transport stream
        // against another channel that carries it whole. Without the PAT
        // (asked for with full-seg) nothing of the channel is.
        KvoSectionLock lock;
        const bool no_pat = kvo_manager_demux_is_fullseg() && !g_scan_pat_found;
        if (no_pat) printf("[DEMUX] Scan: no PAT on channel(%d) \n", channel);
        DropDB_Channel_Incomplete(channel, country, no_pat ? 1 : 0);
      }
      // Stays 0 if the lookup stores nothing, and 0 is treated below as no transport stream found.
      uint32_t tsid = 0, nid = 0;
      GetDB_Channel_TStreamID(channel, country, &tsid);
      GetDB_Channel_NetworkID(channel, country, &nid);
      const int services = KVOISDBT_ServiceDB_GetPMTCount(0, channel);
      printf("[DEMUX] Scan Done count(%d) status(%d) found_ch(%d) strength(%d) TSID(%u) \n", waits,
             kvo_manager_demux_get_scan_done(), services, strength, tsid);
      result = tsid > 0 && services > 0 ? 0 : -1;
      if (tsid > 0) {
        // On an overlap this channel is deleted instead of updated. The result was settled above
        // and does not change.
        if (mode == 0 && kvo_db_check_channel_overlapped_ByTStreamID(
                             channel, static_cast<int>(tsid), strength)) {
          kvo_db_delete_channel(channel, static_cast<int>(nid));
        } else if (mode == 0 || mode == 2) {
          UpdateDB_Channel_BerAVG(channel, country, strength);
          UpdateDB_Service_SQL(channel, country, -1);
          UpdateDB_Channel_SQL(channel, country, -1);
        }
      }
    }
  }
  // Every outcome passes through here, a failed start included. The filters stop first, then the
  // gate closes under the section lock, then all stream flags are stopped, -1 having every bit
  // set.
  kvo_demux_stop_all_requests();
  close_gate();
  KVO_PvL_DEMUX_StopAVPID(0, -1, 1);
  return result;
}

// Follows the channel scan's pattern, but its handler asks for the NIT and BIT alone and nothing
// is stored at the end. Running out of waits still gives 0; a failed start or a stopped tuner scan
// gives -1.
int kvo_demux_handover_scan() {
  bool input = true;
  {
    // The old channel's tables and lists go under the section lock.
    KvoSectionLock lock;
    kvo_manager_demux_set_state(KVO_DEMUX_STATE_HANDOVER);
    input = kvo_manager_demux_set_tsif_packet_count(1) == 0;
    kvo_manager_demux_set_tsif_read_packet(1);
    kvo_manager_demux_clear_lists(0);
    kvo_manager_demux_clear_1seg_services();
    ISDBT_TSPARSE_ResetDescInfo();
  }
  int result = 0;
  // Without the stream no table can come: no wait for one.
  if (!input || kvo_demux_open_first_filter(0x40, 0x0010, 5000) != 0) {
    result = -1;
  } else {
    kvo_manager_demux_set_section_gate(1);
    kvo_manager_demux_set_scan_done(0);
    reset_scan_wait();
    printf("[DEMUX] Handover Scan Max Wait count(%d) \n", kScanWaits);
    for (int i = 0;
         i < kScanWaits && kvo_manager_demux_get_scan_done() == 0 && giTunerScanStop == 0; ++i)
      if (g_scan_wait_ready) kvo_pvl_sem_down_timewait(&g_scan_wait, kWaitStepMs);
    result = giTunerScanStop != 0 ? -1 : 0;
  }
  kvo_demux_stop_all_requests();
  close_gate();
  KVO_PvL_DEMUX_StopAVPID(0, -1, 1);
  return result;
}

// ---------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------
int kvo_demux_section_decoder_update_pmt_in_scan(int request) {
  if (request < 13000 || request > 13007 || !kvo_manager_demux_is_1seg() ||
      kvo_manager_demux_get_1seg_count() == 0)
    return 0;
  if (gi1SEG_scan_FoundablePMTCount > 0) --gi1SEG_scan_FoundablePMTCount;
  // Undoes the numbering of kvo_demux_load_1seg_pmts: 13000 - 4864 = 8136, which is 0x1FC8, and
  // 13007 gives 0x1FCF.
  const int pid = request - 4864;
  const int service = kvo_manager_demux_get_current_serviceid();
  printf("[%s] PMT_PID(%d) ServiceID(%d) \n", "kvo_demux_section_decoder_update_pmt_in_scan", pid,
         service);
  UpdateDB_Channel_PMTPID(service, pid);
  UpdateDB_Service_PMTPID(service, pid);
  return 0;
}

int kvo_demux_section_decoder_update_pmt() {
  const kvo_manager_hooks h = hooks();
  if (h.check_pcr_change != nullptr) h.check_pcr_change();
  int audio_count = 0;
  // 8191 (0x1FFF) is the PID of null packets, so it can stand for no stream. Entries the parser
  // does not fill keep it.
  uint16_t audio_pids[4] = {8191, 8191, 8191, 8191};
  uint8_t audio_types[4] = {};
  uint16_t video_pid = 8191, caption = 0xFFFF, superimpose = 0xFFFF;
  uint8_t video_type = 0;
  ISDBT_TSPARSE_GetPMTStreamInfo(&audio_count, audio_pids, audio_types, &video_pid, &video_type,
                                 &caption, &superimpose);
  // Needs both audio and video: a PMT with just one of them does not reach the hook. The PCR hook
  // above has run in either case.
  if (audio_count > 0 && video_pid != 8191 && h.pmt_changed != nullptr)
    h.pmt_changed(audio_count, audio_pids, audio_types, video_pid, video_type, caption,
                  superimpose);
  return 0;
}

// Drives the scan as a chain: the NIT opens the PAT or one-seg PMTs plus BIT and SDT, and the PAT
// opens the PMTs. Each table frees its own request, and the scan is done when the table of
// requests is empty.
int kvo_demux_scan_handler(int table_id, int request) {
  switch (table_id) {
    case 0x00:
      printf("[KVODEMUX_SCAN] Found PAT\n");
      g_scan_pat_found = true;
      stop_and_free(request);
      kvo_demux_load_pmts();
      done_when_no_request_left();
      break;
    case 0x02:
      printf("[KVODEMUX_SCAN] Found PMT(%d) \n", request);
      // Comes before the check on the countdown further down, which depends on the value it
      // lowers.
      kvo_demux_section_decoder_update_pmt_in_scan(request);
      stop_and_free(request);
      if (kvo_manager_demux_count_requests() == 0) {
        kvo_manager_demux_signal_scan_done();
      } else if (kvo_manager_demux_is_1seg() && gi1SEG_scan_FoundablePMTCount == 0) {
        // All eight one-seg PIDs were opened, though the NIT may name fewer services. With two
        // services the second PMT brings the count to 0, and the other six filters are given up.
        // BIT or SDT requests still open keep the scan going.
        for (int k = 0; k < 8; ++k) stop_and_free(13000 + k);
        done_when_no_request_left();
      }
      break;
    case 0x40:
      printf("[KVODEMUX_SCAN] Found NIT\n");
      stop_and_free(request);
      if (kvo_manager_demux_is_fullseg()) kvo_demux_request_pat(0);
      if (kvo_manager_demux_is_1seg()) kvo_demux_load_1seg_pmts();
      kvo_demux_request_bit_scan();
      kvo_demux_request_sdt();
      // Comes after the follow-up requests are in the table, so the NIT's own removal cannot end
      // the scan.
      done_when_no_request_left();
      break;
    case 0x42:
    case 0xC4:
      printf(table_id == 0x42 ? "[KVODEMUX_SCAN] Found SDT\n" : "[KVODEMUX_SCAN] Found BIT\n");
      stop_and_free(request);
      done_when_no_request_left();
      break;
    default: break;
  }
  return 0;
}

// The short chain for a handover: the NIT asks for the BIT, and the BIT leaves no request. Other
// tables are ignored.
int kvo_demux_handover_handler(int table_id, int request) {
  if (table_id == 0x40) {
    printf("[KVODEMUX_HANDOVER] Found NIT\n");
    stop_and_free(request);
    kvo_demux_request_bit_scan();
    done_when_no_request_left();
  } else if (table_id == 0xC4) {
    printf("[KVODEMUX_HANDOVER] Found BIT\n");
    stop_and_free(request);
    done_when_no_request_left();
  }
  return 0;
}

// Keeps play up to date from each table and, during a back scan, ticks that table off in pending:
// NIT 0x01, PAT 0x02, PMT 0x04, BIT 0x08, SDT 0x10. The section lock is held when the decoder
// thread calls it, which covers g_backscan.
int kvo_demux_play_handler(int table_id, int request) {
  uint16_t pcr = 0, program = 0;
  ISDBT_TSPARSE_GetPCRPIDServiceID(&pcr, &program);
  BackScan& b = g_backscan;
  switch (table_id) {
    case 0x00:
      printf("[KVODEMUX_PLAY] Found PAT(%d,%d) \n", request, program);
      // Opens the PMT filters and collects the service ids before the check runs, as the check
      // gives up while the count is 0.
      kvo_demux_load_pmts_backscan();
      if (b.active) {
        b.pending &= ~0x02u;
        completion_check();
      }
      break;
    case 0x02: {
      printf("[KVODEMUX_PLAY] Found PMT(%d,%d) \n", request, program);
      // Requests from 14000 belong to the back scan; the PMT of the played service comes as 2000
      // or 2001.
      const bool backscan_request = request >= 14000 && request <= 14999;
      // The first back-scan PMT clears the bit for all of them. Whether the rest have arrived is
      // left to the per-service checks in completion_check.
      if (b.active && backscan_request) b.pending &= ~0x04u;
      // Warnings are updated from the played service's PMT alone, not from those of other
      // services.
      if (!backscan_request) kvo_demux_ews_update();
      kvo_demux_section_decoder_update_pmt();
      completion_check();
      break;
    }
    case 0x40:
      printf("[KVODEMUX_PLAY] Found NIT(%d,%d) \n", request, program);
      kvo_demux_request_pat(1);
      kvo_demux_request_sdt();
      if (b.active) b.pending &= ~0x01u;
      completion_check();
      break;
    case 0x42:
      printf("[KVODEMUX_PLAY] Found SDT(%d,%d) \n", request, program);
      // One SDT is enough in play: its filter closes here, while the NIT and PAT filters stay
      // open.
      stop_and_free(3000);
      if (b.active) b.pending &= ~0x10u;
      if (kvo_manager_demux_is_parental_rating() && ISDBT_AccessCtrl_IsRated() == 0) {
        const kvo_manager_hooks h = hooks();
        if (h.set_parental_lock != nullptr) h.set_parental_lock(0);
      }
      completion_check();
      break;
    case 0x4E: {
      printf("[KVODEMUX_PLAY] Found EIT_PF(%d,%d) \n", request, program);
      // The rating is checked first, so the status hook that follows runs after the new programme
      // has been judged.
      if (kvo_manager_demux_is_parental_rating()) ISDBT_AccessCtrl_CheckParentalRating(request);
      const kvo_manager_hooks h = hooks();
      if (h.parental_status_update != nullptr) h.parental_status_update();
      if (h.set_parental_found != nullptr) h.set_parental_found();
      break;
    }
    case 0xC4:
      printf("[KVODEMUX_PLAY] Found BIT(%d,%d) \n", request, program);
      stop_and_free(11000);
      if (b.active) b.pending &= ~0x08u;
      completion_check();
      break;
    default: break;
  }
  return 0;
}
