// The demux manager's state, requests, filters, play set-up and callbacks.
#include "service/managers/kvo_demux_manager.h"

#include <atomic>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/kvo_memory.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "service/events/kvo_pvl_event.h"
#include "service/managers/kvo_demux_manager_internal.h"
#include "si/db/channel_db.h"
#include "si/db/db_hooks.h"
#include "si/db/epg_db.h"
#include "si/si_state.h"
#include "si/table_dispatcher.h"

// One-seg PMTs the scan still expects: set by kvo_demux_load_1seg_pmts, lowered for each one
// found, and tested for 0 by the scan handler to end the wait for the others.
int gi1SEG_scan_FoundablePMTCount = 0;

namespace kvo_demux {

// Guards the hook table, which is copied in and out whole.
std::mutex g_hooks_mutex;
kvo_manager_hooks g_hooks = {};
// These values are shared by the component's callback, the decoder thread and the callers'
// threads, and are read without a common lock, hence atomic.
std::atomic<int> g_state{KVO_DEMUX_STATE_PLAY};
std::atomic<uint32_t> g_flags{0};
std::atomic<int> g_gate{0};
// Set when the queue overflows: new sections are refused until the decoder has dropped the queued
// ones and cleared it.
std::atomic<int> g_latch{0};
// Raised on each closing of the gate and stamped on every queued section, which lets the decoder
// recognise sections of an earlier channel.
std::atomic<uint32_t> g_generation{0};
std::mutex g_requests_mutex;
// Each slot holds the id of an open filter request, or -1 when free. The zeros it starts with are
// not free slots, so kvo_manager_demux_reset_requests has to run before the first add.
int32_t g_requests[kKvoDemuxRequestSlots];
std::atomic<int> g_service_id{0};
std::atomic<int> g_scan_channel{0}, g_scan_value{0}, g_scan_country{0};
std::atomic<int> g_eit_pid{0};
std::mutex g_1seg_mutex;
int g_1seg_count = 0;
uint16_t g_1seg_ids[8] = {};
std::atomic<int> g_scan_done{0};
Semaphore g_scan_wait;
// Guards each use of the semaphore: without it signalling and resetting are skipped.
bool g_scan_wait_ready = false;
RingQueue g_section_queue;
bool g_queue_ready = false;
BackScan g_backscan;

namespace {
// Recursive because locked code calls functions that lock again, as when the stop of play calls
// kvo_demux_stop_backscan_pmts.
pthread_mutex_t g_section_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
}  // namespace

// Gives out a copy, so callers run the hooks with the mutex released and a hook may itself come
// back here.
kvo_manager_hooks hooks() {
  std::lock_guard<std::mutex> lock(g_hooks_mutex);
  return g_hooks;
}

// Sets up the queue without starting the decoder thread. A second call while it is open does
// nothing, so queued sections are kept.
void open_section_queue() {
  if (g_queue_ready) return;
  kvo_pvl_queue_init(&g_section_queue, 1000);
  g_queue_ready = true;
  g_latch = 0;
}

void close_section_queue() {
  if (!g_queue_ready) return;
  // Frees each section along with its entry before the queue itself goes; a null dequeue ends the
  // loop even if the count is not yet 0.
  while (kvo_pvl_queue_get_count(&g_section_queue) > 0) {
    auto* e = static_cast<DemuxSectionEntry*>(kvo_pvl_dequeue(&g_section_queue));
    if (e == nullptr) break;
    kvo_demux_free_buffer(e->section);
    KVO_free(e);
  }
  kvo_pvl_queue_deinit(&g_section_queue);
  g_queue_ready = false;
}

}  // namespace kvo_demux

using namespace kvo_demux;

// Copies the caller's structure, which need not outlive the call. Null clears all hooks, and code
// that uses them tests each pointer first.
void kvo_manager_set_hooks(const kvo_manager_hooks* h) {
  std::lock_guard<std::mutex> lock(g_hooks_mutex);
  g_hooks = h != nullptr ? *h : kvo_manager_hooks{};
}

// ---------------------------------------------------------------------------
// State, feature word, gate
// ---------------------------------------------------------------------------
int kvo_manager_demux_set_state(int state) {
  // States outside 0 to 2 are refused and the current one stays.
  if (state < 0 || state > 2) {
    printf("[%s] Invalid demux_state\n", "kvo_manager_demux_set_state");
    return -1;
  }
  g_state = state;
  return 0;
}
int kvo_manager_demux_get_state() { return g_state; }
int kvo_manager_demux_is_play_state() { return g_state == KVO_DEMUX_STATE_PLAY ? 1 : 0; }

uint32_t kvo_manager_demux_get_flags() { return g_flags; }
void kvo_manager_demux_set_flags(uint32_t flags) { g_flags = flags; }
// The feature word holds full-seg in bit 31, one-seg in bit 30, Japan in bit 29 and parental
// rating in bit 28; the lowest five bits are the mode number.
int kvo_manager_demux_is_fullseg() { return (g_flags >> 31) & 1; }
int kvo_manager_demux_is_1seg() { return (g_flags >> 30) & 1; }
int kvo_feature_japan() { return (g_flags >> 29) & 1; }
int kvo_manager_demux_is_parental_rating() { return (g_flags >> 28) & 1; }
int kvo_manager_demux_get_mode() { return static_cast<int>(g_flags & 0x1F); }
int kvo_manager_demux_is_mode1() { return kvo_manager_demux_get_mode() == 1; }
int kvo_manager_demux_is_mode2() { return kvo_manager_demux_get_mode() == 2; }
int kvo_manager_demux_is_mode3() { return kvo_manager_demux_get_mode() == 3; }
int kvo_manager_demux_is_mode4() { return kvo_manager_demux_get_mode() == 4; }
int kvo_manager_demux_is_mode5() { return kvo_manager_demux_get_mode() == 5; }
int kvo_manager_demux_is_mode7() { return kvo_manager_demux_get_mode() == 7; }
// Makes full-seg the one selected reception: the mask clears both top bits before bit 31 is set.
// It returns the word without either bit, not the new one: 0x50000003 becomes 0x90000003 and the
// call returns 0x10000003.
uint32_t kvo_manager_demux_select_fullseg() {
  const uint32_t low = g_flags & 0x3FFFFFFFu;
  g_flags = low | 0x80000000u;
  return low;
}
// The counterpart for one-seg: 0x90000003 becomes 0x50000003, and again 0x10000003 is returned.
uint32_t kvo_manager_demux_select_1seg() {
  const uint32_t low = g_flags & 0x3FFFFFFFu;
  g_flags = low | 0x40000000u;
  return low;
}

pthread_mutex_t* kvo_manager_demux_section_mutex() { return &g_section_mutex; }

// Opening leaves the generation as it is. Closing moves it on, say from 5 to 6, so an entry
// stamped 5 is dropped even if the gate is open again when its turn comes.
void kvo_manager_demux_set_section_gate(int open) {
  g_gate = open;
  // After the gate: a callback that reads the new generation then sees the
  // closed gate.
  if (open == 0) ++g_generation;
}
int kvo_manager_demux_get_section_gate() { return g_gate; }

// ---------------------------------------------------------------------------
// Request table
// ---------------------------------------------------------------------------
void kvo_manager_demux_reset_requests() {
  std::lock_guard<std::mutex> lock(g_requests_mutex);
  for (int32_t& r : g_requests) r = -1;
}

// Takes the first free slot and returns 0, or 1 when the table is full. It does not look for the
// id first, so adding one twice uses two slots.
int kvo_manager_demux_add_request(int32_t id) {
  std::lock_guard<std::mutex> lock(g_requests_mutex);
  for (int32_t& r : g_requests)
    if (r == -1) {
      r = id;
      return 0;
    }
  return 1;
}

// Frees the first slot with this id. The 1 for an unknown id can be ignored, and the stop
// functions rely on that.
int kvo_manager_demux_remove_request(int32_t id) {
  std::lock_guard<std::mutex> lock(g_requests_mutex);
  for (int32_t& r : g_requests)
    if (r == id) {
      r = -1;
      return 0;
    }
  return 1;
}

// The result is the reverse of what a truth test expects: 0 means the request is active, 1 that it
// is not.
int kvo_manager_demux_is_request_active(int32_t id) {
  std::lock_guard<std::mutex> lock(g_requests_mutex);
  for (int32_t r : g_requests)
    if (r == id) return 0;
  return 1;
}

// The scans end when this reaches 0, so just those filters that take a slot can hold a scan open.
int kvo_manager_demux_count_requests() {
  std::lock_guard<std::mutex> lock(g_requests_mutex);
  int n = 0;
  for (int32_t r : g_requests)
    if (r != -1) ++n;
  return n;
}

// The mask keeps the result within the eight PIDs 0x1FC8 to 0x1FCF: 3 gives 0x1FCB, and 9 wraps to
// 0x1FC9.
uint16_t kvo_manager_demux_1seg_pmt_pid(int n) { return static_cast<uint16_t>(0x1FC8 + (n & 7)); }
int kvo_manager_demux_is_not_1seg_pmt_pid(uint32_t pid) {
  return pid < 0x1FC8 || pid > 0x1FCF ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Other state
// ---------------------------------------------------------------------------
void kvo_manager_demux_set_current_serviceid(int id) { g_service_id = id; }
int kvo_manager_demux_get_current_serviceid() { return g_service_id; }
// Keeps the values for kvo_manager_demux_get_scan_info and copies channel and country into the
// parser's state, so both must be set before the tables of a new channel are processed.
void kvo_manager_demux_set_scan_info(int channel, int value, int country) {
  g_scan_channel = channel;
  g_scan_value = value;
  g_scan_country = country;
  // The SI handlers file what they find under this channel.
  KvoSectionLock lock;
  ISDBT_SI_STATE* st = ISDBT_TSPARSE_GetSIState();
  st->channel_number = channel;
  st->country_code = country;
}
// A null pointer skips that value, so a caller can ask for just the ones it needs.
void kvo_manager_demux_get_scan_info(int* channel, int* value, int* country) {
  if (channel) *channel = g_scan_channel;
  if (value) *value = g_scan_value;
  if (country) *country = g_scan_country;
}
void kvo_manager_demux_set_eit_pid(int pid) { g_eit_pid = pid; }
int kvo_manager_demux_get_eit_pid() { return g_eit_pid; }

void kvo_manager_demux_clear_1seg_services() {
  std::lock_guard<std::mutex> lock(g_1seg_mutex);
  g_1seg_count = 0;
  memset(g_1seg_ids, 0, sizeof g_1seg_ids);
  // The EIT PID goes with the service list; kvo_demux_request_eit sets it again.
  g_eit_pid = 0;
}

// Adds a one-seg service during a scan and returns the new count. A service already listed returns
// the count unchanged. Outside a scan, for id 0 or with eight services held, nothing is added and
// the id itself comes back, so the result is not a count in every case.
int kvo_manager_demux_set_1seg_service(int service_id) {
  std::lock_guard<std::mutex> lock(g_1seg_mutex);
  if (g_state != KVO_DEMUX_STATE_SCAN || service_id == 0 || g_1seg_count >= 8) return service_id;
  // A service the NIT names twice (partial reception and service list) is
  // kept once: the scan waits for one PMT per one-seg service.
  for (int i = 0; i < g_1seg_count; ++i)
    if (g_1seg_ids[i] == service_id) return g_1seg_count;
  printf("[%s] service_id(%d) numServiceId(%d) %d %d %d %d %d %d %d %d \n",
         "kvo_manager_demux_set_1seg_service", service_id, g_1seg_count, g_1seg_ids[0],
         g_1seg_ids[1], g_1seg_ids[2], g_1seg_ids[3], g_1seg_ids[4], g_1seg_ids[5], g_1seg_ids[6],
         g_1seg_ids[7]);
  g_1seg_ids[g_1seg_count++] = static_cast<uint16_t>(service_id);
  return g_1seg_count;
}

int kvo_manager_demux_get_1seg_serviceid(int n) {
  std::lock_guard<std::mutex> lock(g_1seg_mutex);
  // An index outside 0 to 7 gives 0, just as an unused slot does.
  const int id = n >= 0 && n < 8 ? g_1seg_ids[n] : 0;
  printf("[%s] numServiceId(%d) serviceid(%d) \n", "kvo_manager_demux_get_1seg_serviceid",
         g_1seg_count, id);
  return id;
}

// Returns the position counted from 1, so the second service gives 2 and 0 is left to mean not
// listed. Id 0 is turned away first.
int kvo_manager_demux_is_1seg_service(int service_id) {
  std::lock_guard<std::mutex> lock(g_1seg_mutex);
  if (service_id == 0) return 0;
  for (int i = 0; i < g_1seg_count; ++i)
    if (g_1seg_ids[i] == service_id) return i + 1;
  return 0;
}

int kvo_manager_demux_get_1seg_count() {
  std::lock_guard<std::mutex> lock(g_1seg_mutex);
  return g_1seg_count;
}

void kvo_manager_demux_set_scan_done(int done) { g_scan_done = done; }
int kvo_manager_demux_get_scan_done() { return g_scan_done; }
void kvo_manager_demux_signal_scan_done() {
  // Set before the semaphore is raised, so the woken scan loop finds it when it tests its
  // condition.
  g_scan_done = 1;
  if (g_scan_wait_ready) kvo_pvl_sem_up(&g_scan_wait);
}

// ---------------------------------------------------------------------------
// Forwarders
// ---------------------------------------------------------------------------
int kvo_manager_demux_change_output(int output) {
  KVO_PvL_DEMUX_ChangeOutput(0, static_cast<uint32_t>(output));
  return 0;
}
int kvo_manager_demux_set_tsif_read_packet(int n) {
  KVO_PvL_DEMUX_SetTSIFReadPacket(0, static_cast<uint32_t>(n));
  return 0;
}
int kvo_manager_demux_set_tsif_packet_count(int n) {
  // Folds any failure into -1. The scans take that as an input that does not start and skip their
  // waits.
  return KVO_PvL_DEMUX_SetTSIFPacketCount(0, static_cast<uint32_t>(n)) != 0 ? -1 : 0;
}
int kvo_manager_demux_record_start(const char* path) {
  KVO_PvL_DEMUX_RecordStart(0, path);
  return 0;
}
int kvo_manager_demux_record_stop() {
  KVO_PvL_DEMUX_RecordStop(nullptr);
  return 0;
}
int kvo_manager_demux_flush(int audio, int video) {
  if (audio) KVO_PvL_DEMUX_FlushAudio(nullptr);
  if (video) KVO_PvL_DEMUX_FlushVideo(0);
  return 0;
}
int kvo_manager_demux_stop_pcr(int index) {
  // Uses the stop flags of kvo_manager_demux_stop: 1 for the main PCR, 2 for the sub one.
  KVO_PvL_DEMUX_StopAVPID(0, index == 1 ? 2 : 1, 0);
  return 0;
}
// A PID outside 1 to 8190 is left out, but the request, then without any flag, is still sent.
int kvo_manager_demux_start_pcr(int index, int pid) {
  pvl_av_pid_request r{};
  if (pid >= 1 && pid <= 8190) {
    r.flags = index == 1 ? PVL_AV_PCR_SUB : PVL_AV_PCR_MAIN;
    if (index == 1)
      r.pcr_sub_pid = static_cast<uint16_t>(pid);
    else
      r.pcr_pid = static_cast<uint16_t>(pid);
  }
  KVO_PvL_DEMUX_StartAVPID(0, &r);
  return 0;
}
// Sets the flag and fields of one audio stream only; the rest of the request stays zero.
int kvo_manager_demux_changeAudioPID(int index, int pid, int type) {
  printf("[%s] index = %d AudioPID = %d AudioType = %d \n", "kvo_manager_demux_changeAudioPID",
         index, pid, type);
  pvl_av_pid_request r{};
  r.flags = index == 1 ? PVL_AV_AUDIO_SUB : PVL_AV_AUDIO_MAIN;
  if (index == 1) {
    r.audio_sub_pid = static_cast<uint16_t>(pid);
    r.audio_sub_type = static_cast<uint16_t>(type);
  } else {
    r.audio_pid = static_cast<uint16_t>(pid);
    r.audio_type = static_cast<uint16_t>(type);
  }
  KVO_PvL_DEMUX_StartAVPID(0, &r);
  return 0;
}
int kvo_manager_demux_changeVideoPID(int index, int pid, int type) {
  printf("[%s] index = %d VideoPID = %d VideoType = %d \n", "kvo_manager_demux_changeVideoPID",
         index, pid, type);
  pvl_av_pid_request r{};
  r.flags = index == 1 ? PVL_AV_VIDEO_SUB : PVL_AV_VIDEO_MAIN;
  if (index == 1) {
    r.video_sub_pid = static_cast<uint16_t>(pid);
    r.video_sub_type = static_cast<uint16_t>(type);
  } else {
    r.video_pid = static_cast<uint16_t>(pid);
    r.video_type = static_cast<uint16_t>(type);
  }
  // The mask repeats the choice made in the request: 8 for sub video, 4 for main, as in the stop
  // flags.
  KVO_PvL_DEMUX_ChangeAVPID(0, index == 1 ? 8 : 4, &r);
  return 0;
}
int kvo_manager_demux_update_epg() { return EPGDB_UpdateAll(0, 0, 0, 0); }
int kvo_manager_demux_get_si_option() { return ISDBT_TSPARSE_GetOption(); }
int kvo_manager_demux_set_si_option(int option) {
  ISDBT_TSPARSE_SetOption(option);
  return 0;
}
int kvo_manager_demux_clear_lists(int index) {
  KVOISDBT_ChannelDB_Clear(index);
  KVOISDBT_ServiceDB_Clear(index);
  return 0;
}
int kvo_manager_demux_delete_logo_table() { return DeleteDB_LOGO_Table(); }
int kvo_manager_demux_delete_epg() { return DeleteDB_EPG_Table(); }
int kvo_manager_demux_delete_channels() { return DeleteDB_Table(); }
// The two type bits sit in different places of the service id: bits 3 and 4 with parental rating
// on, bits 7 and 8 otherwise. Id 0x0188 gives 1 in the first case and 3 in the second.
int kvo_manager_demux_get_service_type_bits(int service_id) {
  return kvo_manager_demux_is_parental_rating() ? (service_id >> 3) & 3 : (service_id >> 7) & 3;
}
int kvo_manager_demux_setpreset(int area_code) {
  int rc = UpdateDB_ChannelTablePreset(area_code);
  if (rc != 0) printf("[%s] err : %d\n", "kvo_manager_demux_setpreset", rc);
  const kvo_manager_hooks h = hooks();
  // The hook runs whether or not the preset update succeeded, and its result, or 0 without a hook,
  // is what the caller gets.
  rc = h.searching_done != nullptr ? h.searching_done(0) : 0;
  if (rc != 0) printf("[%s] err : %d\n", "kvo_manager_demux_setpreset", rc);
  return rc;
}

// ---------------------------------------------------------------------------
// Section filters
// ---------------------------------------------------------------------------
namespace {

// Matches on the first section byte alone, the table id, under the given mask. The pointers passed
// on refer to this call's own variables. No slot is taken in the request table; use registered for
// that.
int one_byte_filter(uint32_t pid, int32_t request, uint8_t table_id, uint8_t mask, uint32_t repeat,
                    uint32_t crc) {
  const uint8_t mode = 0;
  return KVO_PvL_DEMUX_StartSectionFilter(0, pid, request, repeat, 1, &table_id, &mask, &mode, crc);
}

// Exact match on the table id, plus a slot in the request table so that the scans can count the
// filter and kvo_demux_stop_all_requests can close it. The slot is taken whatever the filter start
// returned.
int registered(uint32_t pid, int32_t request, uint8_t table_id, uint32_t repeat, uint32_t crc) {
  const int rc = one_byte_filter(pid, request, table_id, 0xFF, repeat, crc);
  kvo_manager_demux_add_request(request);
  return rc;
}

}  // namespace

int kvo_demux_open_first_filter(int table_id, int pid, int request) {
  // Empties the table first, so the count that ends a scan covers this scan's requests alone. It
  // only forgets old requests and does not stop their filters.
  kvo_manager_demux_reset_requests();
  return registered(static_cast<uint32_t>(pid), request, static_cast<uint8_t>(table_id), 1, 1);
}
int kvo_demux_request_pat(int play) { return registered(0x0000, 1000, 0x00, play ? 0 : 1, 1); }
int kvo_demux_request_sdt() { return registered(0x0011, 3000, 0x42, 1, 1); }
int kvo_demux_request_bit_scan() { return registered(0x0024, 11000, 0xC4, 1, 1); }
int kvo_demux_request_nit_scan() { return registered(0x0010, 5000, 0x40, 1, 1); }
// Takes no slot, unlike the scan's version, so kvo_demux_stop_nit has none to free.
int kvo_demux_request_nit() { return one_byte_filter(0x0010, 5000, 0x40, 0xFF, 0, 0); }
int kvo_demux_request_tot() { return registered(0x0014, 8000, 0x73, 0, 0); }
int kvo_demux_request_bit() { return registered(0x0024, 11000, 0xC4, 0, 0); }
int kvo_demux_request_cdt() { return registered(0x0029, 12000, 0xC8, 0, 0); }

int kvo_demux_request_pmt(uint32_t pid) {
  // PIDs have 13 bits, so 0x1FFF is the largest possible.
  if (pid > 0x1FFF) {
    printf("Invalid PMT PID(0x%X)\n", pid);
    return -1;
  }
  // The request id tells the two kinds apart: 2001 for a PID from 0x1FC8 to 0x1FCF, 2000 for any
  // other.
  return one_byte_filter(pid, kvo_manager_demux_is_not_1seg_pmt_pid(pid) ? 2000 : 2001, 0x02, 0xFF,
                         0, 0);
}

// One-seg reception, or a one-seg PMT PID under full-seg, needs the EIT on PID 0x27 alone.
// Full-seg play opens three filters. The PID stored is that of the main one.
int kvo_demux_request_eit(uint32_t pmt_pid) {
  if (!kvo_manager_demux_is_fullseg() || !kvo_manager_demux_is_not_1seg_pmt_pid(pmt_pid)) {
    kvo_manager_demux_set_eit_pid(0x27);
    return one_byte_filter(0x0027, 4001, 0x4E, 0xFF, 0, 0);
  }
  kvo_manager_demux_set_eit_pid(0x12);
  int rc = one_byte_filter(0x0012, 4000, 0x4E, 0xFF, 0, 0);
  // The results are combined with or, so the return value is nonzero if any of the three failed.
  rc |= one_byte_filter(0x0027, 4001, 0x4E, 0xFF, 0, 0);
  // Mask 0xF0 compares the upper four bits, so this one filter takes table ids 0x50 to 0x5F.
  rc |= one_byte_filter(0x0012, 4002, 0x50, 0xF0, 0, 0);
  return rc;
}

// Needs the service list the NIT has filled. With a count outside 1 to 8 it opens nothing and
// returns -1.
int kvo_demux_load_1seg_pmts() {
  gi1SEG_scan_FoundablePMTCount = kvo_manager_demux_get_1seg_count();
  if (gi1SEG_scan_FoundablePMTCount <= 0 || gi1SEG_scan_FoundablePMTCount >= 9) {
    printf("In %s, gi1SEG_scan_FoundablePMTCount = %d, Error\n", "kvo_demux_load_1seg_pmts",
           gi1SEG_scan_FoundablePMTCount);
    return -1;
  }
  // Opens all eight PIDs, since the NIT gives services and not their PMT PIDs. Request 13003
  // listens on 0x1FCB, and kvo_demux_section_decoder_update_pmt_in_scan turns the id back into the
  // PID.
  for (int k = 0; k < 8; ++k) registered(kvo_manager_demux_1seg_pmt_pid(k), 13000 + k, 0x02, 1, 1);
  return 0;
}

int kvo_demux_load_pmts() {
  const int total = GetDB_Service_PMTCount();
  printf("[%s] Total %d\n", "kvo_demux_load_pmts", total);
  if (total <= 0) return 0;
  uint16_t pids[256] = {}, ids[256] = {};
  GetDB_Service_PMTPID(pids, ids);
  const int n = total;
  int request = 2000;
  for (int i = 0; i < n && i < 256; ++i) {
    printf("[%s] PMT Loading - %d \n", "kvo_demux_load_pmts", pids[i]);
    // Skips services without a PID and the one-seg range, which has its own requests. Numbers are
    // used up by opened filters alone: PIDs 0x100, 0 and 0x101 become 2000, none and 2001.
    if (pids[i] == 0 || (pids[i] >= 0x1FC8 && pids[i] <= 0x1FD0)) continue;
    registered(pids[i], request++, 0x02, 1, 1);
  }
  return 0;
}

// Opens a PMT filter for each stored service from request 14000 on, one-seg PIDs included. While a
// back scan is active it also collects the ids, up to 16, that completion_check waits for; one-seg
// services are not among them.
int kvo_demux_load_pmts_backscan() {
  KvoSectionLock lock;
  const int total = GetDB_Service_PMTCount();
  printf("[%s] -Total %d\n", "kvo_demux_load_pmts_backscan", total);
  uint16_t pids[256] = {}, ids[256] = {};
  if (total > 0) GetDB_Service_PMTPID(pids, ids);
  const int n = total > 0 ? total : 0;
  int request = 14000;
  for (int i = 0; i < n && i < 256; ++i) {
    printf("[%s] Load PMT_PID(%d) ServiceID(%d) \n", "kvo_demux_load_pmts_backscan", pids[i],
           ids[i]);
    if (pids[i] < 3 || pids[i] > 8190) continue;
    registered(pids[i], request++, 0x02, 0, 1);
    if (g_backscan.active && (pids[i] < 0x1FC8 || pids[i] > 0x1FD0) && g_backscan.count < 16)
      g_backscan.ids[g_backscan.count++] = ids[i];
  }
  // Counts the filters, not the ids. With 20 opened and 16 ids kept, the stop still has to reach
  // 14019.
  g_backscan.opened = request - 14000;
  printf("[%s] Total PMTs (%d) need to scan \n", "kvo_demux_load_pmts_backscan", g_backscan.count);
  return 0;
}

namespace {
// free_slot is for requests opened through registered. Those opened by one_byte_filter directly,
// such as NIT, PMT and EIT in play, have no slot to give back.
void stop_filter(int32_t request, bool free_slot) {
  KVO_PvL_DEMUX_StopSectionFilter(0, request);
  if (free_slot) kvo_manager_demux_remove_request(request);
}
}  // namespace

int kvo_demux_stop_cdt() {
  stop_filter(12000, true);
  return 0;
}
int kvo_demux_stop_bit() {
  stop_filter(11000, true);
  return 0;
}
int kvo_demux_stop_tot() {
  stop_filter(8000, true);
  return 0;
}
// Every back-scan PMT request that was opened (not only the first 16).
int kvo_demux_stop_backscan_pmts() {
  KvoSectionLock lock;
  // At least the first 16 ids are tried, even if fewer are recorded as opened; an id without a
  // slot changes nothing in the table.
  const int opened = std::max(16, g_backscan.opened);
  for (int i = 0; i < opened; ++i) stop_filter(14000 + i, true);
  g_backscan.opened = 0;
  return 0;
}
int kvo_demux_stop_pmt() {
  // Both ids are stopped, as the PID that decided between 2000 and 2001 is not kept.
  stop_filter(2000, false);
  stop_filter(2001, false);
  return 0;
}
int kvo_demux_stop_sdt() {
  stop_filter(3000, false);
  return 0;
}
int kvo_demux_stop_nit() {
  stop_filter(5000, false);
  return 0;
}
int kvo_demux_stop_eit() {
  stop_filter(4000, false);
  stop_filter(4001, false);
  // Request 4002 is opened under full-seg alone.
  if (kvo_manager_demux_is_fullseg()) stop_filter(4002, false);
  return 0;
}
// Takes a copy and clears the table under the lock, then stops the filters with the lock released,
// so no component call is made while the request mutex is held.
int kvo_demux_stop_all_requests() {
  int32_t ids[kKvoDemuxRequestSlots];
  {
    std::lock_guard<std::mutex> lock(g_requests_mutex);
    memcpy(ids, g_requests, sizeof ids);
    for (int32_t& r : g_requests) r = -1;
  }
  for (int32_t id : ids)
    if (id != -1) KVO_PvL_DEMUX_StopSectionFilter(0, id);
  return 0;
}

// ---------------------------------------------------------------------------
// Play set-up
// ---------------------------------------------------------------------------
int kvo_manager_demux_start_play(int index, int audio_pid, int video_pid, int audio_type,
                                 int video_type, int sub_audio_pid, int sub_video_pid,
                                 int sub_audio_type, int sub_video_type, int pcr_pid,
                                 int sub_pcr_pid, int pmt_pid, int sub_pmt_pid, int service_id,
                                 int sub_service_id) {
  // Held for the whole set-up: the decoder cannot handle a section until the filters, the back
  // scan and the streams are all in place.
  KvoSectionLock lock;
  if (kvo_manager_demux_is_parental_rating()) ISDBT_TSPARSE_ResetDescInfo();
  kvo_demux_request_nit();
  kvo_demux_request_tot();
  kvo_demux_request_bit();
  kvo_demux_request_cdt();
  kvo_demux_request_eit(static_cast<uint32_t>(index == 1 ? sub_pmt_pid : pmt_pid));
  // A usable PMT PID means the service is known, and any back scan is dropped. PMT PID 0 with
  // valid service ids means its tables have yet to be found, and a back scan starts. Other
  // combinations leave g_backscan untouched.
  if (pmt_pid >= 3 && pmt_pid <= 8190) {
    kvo_demux_request_pmt(static_cast<uint32_t>(pmt_pid));
    g_backscan = BackScan{};
  } else if (service_id < 0xFFFF && pmt_pid == 0 && sub_service_id <= 0xFFFE) {
    g_backscan = BackScan{};
    g_backscan.active = true;
    // One bit for each table kind awaited: NIT, PAT, PMT, BIT and SDT. kvo_demux_play_handler
    // clears them one by one.
    g_backscan.pending = 0x1F;
  }
  if (sub_pmt_pid >= 3 && sub_pmt_pid <= 8190)
    kvo_demux_request_pmt(static_cast<uint32_t>(sub_pmt_pid));
  pvl_av_pid_request r{};
  // A PCR may use any PID from 1, whereas the audio and video PIDs below start at 3.
  if (pcr_pid >= 1 && pcr_pid <= 8190) {
    r.flags |= PVL_AV_PCR_MAIN;
    r.pcr_pid = static_cast<uint16_t>(pcr_pid);
  }
  if (sub_pcr_pid >= 1 && sub_pcr_pid <= 8190) {
    r.flags |= PVL_AV_PCR_SUB;
    r.pcr_sub_pid = static_cast<uint16_t>(sub_pcr_pid);
  }
  auto usable = [](int pid) { return pid >= 3 && pid <= 8190; };
  if (usable(video_pid)) {
    // The stream's own bit, 0x04, plus 0x100, which either video sets. Main video with main audio
    // gives 0x104 | 0x210 = 0x314, to which the PCR flags are added.
    r.flags |= 0x104;
    r.video_pid = static_cast<uint16_t>(video_pid);
    r.video_type = static_cast<uint16_t>(video_type);
    printf("VideoMain=0x%x(%d), steamtype(%d) \n", video_pid, video_pid, video_type);
  }
  if (usable(audio_pid)) {
    r.flags |= 0x210;
    r.audio_pid = static_cast<uint16_t>(audio_pid);
    r.audio_type = static_cast<uint16_t>(audio_type);
    printf("AudioMain=0x%x(%d), steamtype(%d) \n", audio_pid, audio_pid, audio_type);
  }
  if (usable(sub_video_pid)) {
    r.flags |= 0x108;
    r.video_sub_pid = static_cast<uint16_t>(sub_video_pid);
    r.video_sub_type = static_cast<uint16_t>(sub_video_type);
    printf("VideoSub=0x%x(%d), steamtype(%d) \n", sub_video_pid, sub_video_pid, sub_video_type);
  }
  if (usable(sub_audio_pid)) {
    r.flags |= 0x220;
    r.audio_sub_pid = static_cast<uint16_t>(sub_audio_pid);
    r.audio_sub_type = static_cast<uint16_t>(sub_audio_type);
    printf("AudioSub=0x%x(%d), steamtype(%d) \n", sub_audio_pid, sub_audio_pid, sub_audio_type);
  }
  // Opened once the filters are requested and the back-scan state is set. Sections that arrive
  // earlier are freed by the callback.
  kvo_manager_demux_set_section_gate(1);
  KVO_PvL_DEMUX_StartAVPID(0, &r);
  return 0;
}

int kvo_manager_demux_backscan_active() {
  KvoSectionLock lock;
  return g_backscan.active ? 1 : 0;
}
int kvo_manager_demux_backscan_count() {
  KvoSectionLock lock;
  return g_backscan.count;
}

// ---------------------------------------------------------------------------
// Callbacks of the demux component
// ---------------------------------------------------------------------------
int kvo_demux_alloc_buffer(uint32_t size, uint8_t** out) {
  // The component asks for its section buffers here. They come from KVO_malloc, so they must go
  // back through kvo_demux_free_buffer. On failure the result is -1, with *out null when out
  // itself was given.
  if (out == nullptr) return -1;
  *out = static_cast<uint8_t*>(KVO_malloc(size));
  return *out != nullptr ? 0 : -1;
}

int kvo_demux_free_buffer(uint8_t* p) {
  KVO_free(p);
  return 0;
}

int kvo_demux_event(intptr_t kind, intptr_t data, intptr_t) {
  printf("%s:[%d][%p]", "kvo_demux_event", static_cast<int>(kind), reinterpret_cast<void*>(data));
  return 0;
}

// Takes over the section buffer: it either moves into the queue with a new entry or is freed here,
// on every path. A dropped section still returns 0; a failed allocation of the entry returns 4.
int kvo_demux_section_notify(int32_t, uint8_t* section, int32_t request_id) {
  // Read before the gate. If the gate closes just after the test below, the entry carries the old
  // number, say 5 against a current 6, and the decoder drops it.
  const uint32_t generation = g_generation.load();
  if (!g_gate || !g_queue_ready) {
    kvo_demux_free_buffer(section);
    return 0;
  }
  auto* e = static_cast<DemuxSectionEntry*>(KVO_malloc(sizeof(DemuxSectionEntry)));
  if (e == nullptr) {
    printf("[%s] DEMUX_DEC_COMMAND_TYPE allocation fail\n", "kvo_demux_section_notify");
    kvo_demux_free_buffer(section);
    return 4;
  }
  e->request_id = request_id;
  e->section = section;
  e->generation = generation;
  // After an overflow nothing is added until the decoder has emptied the queue, so it does not go
  // on with a stream of sections that has gaps.
  if (g_latch) {
    kvo_demux_free_buffer(section);
    KVO_free(e);
    return 0;
  }
  // From here on the decoder owns the entry, so it is not touched again. The count that wakes the
  // decoder is raised after the entry is in place.
  if (kvo_pvl_queue_ex(&g_section_queue, e)) {
    section_queued();
    return 0;
  }
  const int n = kvo_pvl_queue_get_count(&g_section_queue);
  // Reads the table id from the first byte, which has to happen before the buffer is freed below.
  printf("[%s] SQ full (reqId:0x%x, TableId:0x%x, queue:%d->%d\n", "kvo_demux_section_notify",
         static_cast<unsigned>(request_id), section[0], n, n);
  // Makes the decoder drop what is queued on its next turn, not just this section.
  g_latch = 1;
  kvo_demux_free_buffer(section);
  KVO_free(e);
  return 0;
}

int kvo_manager_demux_section_queue_count() {
  return g_queue_ready ? kvo_pvl_queue_get_count(&g_section_queue) : 0;
}
int kvo_manager_demux_overflow_latched() { return g_latch; }

void kvo_manager_demux_install_db_hooks() {
  // Static because its address is handed over and has to stay valid after this function returns.
  static ISDBT_DB_HOOKS h{};
  // Gives the database layer access to the demux state through function pointers, so one-seg
  // services and the current service id found in the tables come back to this manager.
  h.demux_get_state = kvo_manager_demux_get_state;
  h.demux_is_fullseg = kvo_manager_demux_is_fullseg;
  h.demux_is_1seg = kvo_manager_demux_is_1seg;
  h.feature_japan = kvo_feature_japan;
  h.feature_parental = kvo_manager_demux_is_parental_rating;
  h.demux_set_1seg_service = kvo_manager_demux_set_1seg_service;
  h.demux_is_1seg_service = kvo_manager_demux_is_1seg_service;
  h.demux_set_current_serviceid = kvo_manager_demux_set_current_serviceid;
  // The user interface asks for the programme again once its EIT is stored.
  h.epg_updated = [](int channel, int service_id, int, int) {
    KVOPvLEvent_EPGUpdate(channel, service_id);
  };
  ISDBT_DB_SetHooks(&h);
}
