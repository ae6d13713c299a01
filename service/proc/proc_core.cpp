// The process layer's state, queue, posting, stops, small operations, start
// and end, and the message thread with its set, scan and scan-one sequences.
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "captions/decoder/subtitle_decoder.h"
#include "captions/render/subtitle_display.h"
#include "common/kvo_memory.h"
#include "common/kvo_thread.h"
#include "common/kvo_ts_packet.h"
#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "service/events/kvo_pvl_event.h"
#include "service/managers/kvo_av_managers.h"
#include "service/managers/kvo_demux_manager.h"
#include "service/managers/kvo_tuner_manager.h"
#include "service/proc/proc_internal.h"
#include "service/proc/signal_log.h"
#include "si/db/channel_db.h"
#include "si/db/epg_db.h"
#include "si/parental_rating.h"
#include "si/si_state.h"
#include "si/table_dispatcher.h"

namespace kvo_proc {

ProcState g_state{};
ProcCoreCallbacks g_core{};
ProcOptions g_options{};
int g_chinfo[4] = {};
std::atomic<int> g_parental_found{0};
int g_emergency_tuner = 0;
std::atomic<int> g_msg_run{0};
std::atomic<int> g_task_run{0};

namespace {

ProcNotifyFn g_notify = nullptr;
// The channel information is also written by the decoders' event callbacks,
// which must not wait for ProcSetMutex (a set holding it waits for the
// components): a lock of its own, held for no call.
std::mutex g_chinfo_mutex;

pthread_mutex_t g_api_mutex = PTHREAD_MUTEX_INITIALIZER;

struct Queue {
  std::mutex mutex;
  std::condition_variable posted;  // a message was queued
  std::deque<ProcMessage*> items;
};
Queue g_queue;

pthread_t g_msg_thread{};
pthread_t g_task_thread{};

// A scan or scan-one running on the message thread. Stop-play sets the state
// to ready in every state, so the state alone cannot tell a scan-stop that a
// scan is still running.
std::atomic<int> g_scan_running{0};
struct ScanRunning {
  ScanRunning() { g_scan_running = 1; }
  ~ScanRunning() { g_scan_running = 0; }
};
// A handover search taken by the message thread and not yet ended.
std::atomic<int> g_handover_taken{0};
struct HandoverTaken {
  HandoverTaken() { g_handover_taken = 1; }
  ~HandoverTaken() { g_handover_taken = 0; }
};

// The tuner's owner. The message thread's set, scan, scan of one channel and
// handover search, the command thread's tune of one channel and the task
// thread's tuner restart each hold it over their whole sequence (the state
// they set, their tunes, the state they leave), so that one of them at a time
// tunes and a tune never lands between a scan's band and its channel. Taken
// before ProcSetMutex and never under it; never held while the process core
// is called (the core's process mutex comes first).
std::mutex g_tuner_owner;
bool g_threads = false;

int send(int code, const int32_t w[4], const ServiceTimeInfo* time) {
  switch (code) {
    case 116: return KVOPvLEvent_SearchingDone(w[0]);
    case 117: return KVOPvLEvent_SearchingSingleDone(w[0]);
    case 120: return KVOPvLEvent_SetDone(w[0]);
    case 125: return KVOPvLEvent_SignalStatusUpdate(w[0], w[1], w[2]);
    case 130: return time != nullptr ? KVOPvLEvent_ServiceTimeUpdate(time) : 0;
    case 131: return KVOPvLEvent_ParentalStatusUpdate();
    case 132: return KVOPvLEvent_Change_DualChannel(w[0]);
    case 133: return KVOPvLEvent_EWS_TunerFlag_Update(w[0]);
    case 134: return KVOPvLEvent_HandOverStatusUpdate(w[0], w[1]);
    case 136: return KVOPvLEvent_HandOverFoundChannel(w[0], w[1]);
    case 137: return KVOPvLEvent_ChannelDBUpdated_OnHandOver(w[0]);
    case 138: return KVOPvLEvent_ChannelDBUpdated_OnAirPlay(w[0]);
    case 139: return KVOPvLEvent_ChannelInfoUpdate(w[0], w[1], w[2], w[3]);
    case 140: return KVOPvLEvent_ChannelAudioTotalChanged(w[0]);
    case 141: return KVOPvLEvent_ServiceAlive(w[0]);
    default: return 0;
  }
}

}  // namespace

int notify(int code, int32_t a, int32_t b, int32_t c, int32_t d) {
  const int32_t w[4] = {a, b, c, d};
  return g_notify != nullptr ? g_notify(code, w, nullptr) : send(code, w, nullptr);
}

int notify_time(const ServiceTimeInfo& time) {
  const int32_t w[4] = {};
  return g_notify != nullptr ? g_notify(130, w, &time) : send(130, w, &time);
}

bool in_range(int value, int low, int high) { return value >= low && value <= high; }
bool is_1seg_pmt(int pid) { return in_range(pid, 0x1FC8, 0x1FCF); }

void copy_shown(int index) {
  ProcState& s = g_state;
  if (index == 1) {
    s.audio_pid = s.sub_audio_pid_used;
    s.audio_type = s.sub_audio_type_used;
    s.video_pid = s.sub_video_pid;
    s.video_type = s.sub_video_type;
    s.pcr_pid = s.sub_pcr_pid;
    s.caption_pid = s.sub_caption_pid;
    s.superimpose_pid = s.sub_superimpose_pid;
    s.service_id = s.sub_service_id;
    s.service_type = s.sub_service_type;
    s.pmt_pid = s.sub_pmt_pid;
  } else {
    s.audio_pid = s.main_audio_pid_used;
    s.audio_type = s.main_audio_type_used;
    s.video_pid = s.main_video_pid;
    s.video_type = s.main_video_type;
    s.pcr_pid = s.main_pcr_pid;
    s.caption_pid = s.main_caption_pid;
    s.superimpose_pid = s.main_superimpose_pid;
    s.service_id = s.main_service_id;
    s.service_type = s.main_service_type;
    s.pmt_pid = s.main_pmt_pid;
  }
}

void start_captions() {
  ProcState& s = g_state;
  subtitle_system_set_stc_index(s.shown);
  kvo_manager_demux_subtitle_start(s.caption_pid, s.superimpose_pid, s.pmt_pid < 0x1FC8 ? 13 : 1,
                                   s.country, s.caption_view[0], s.caption_view[1],
                                   s.caption_view[2], s.caption_view[3]);
  {
    std::lock_guard<std::mutex> lock(g_chinfo_mutex);
    g_chinfo[0] = kvo::ts::is_stream_pid(s.caption_pid) ? 1 : 0;
  }
  subtitle_display_enable(s.caption_display);
  subtitle_demux_select_subtitle_lang(s.caption_lang);
  subtitle_demux_select_superimpose_lang(s.superimpose_lang);
}

ProcSetRecord record_of_state(int force) {
  const ProcState& s = g_state;
  ProcSetRecord r{};
  r.force = force;
  r.channel = s.channel;
  r.main_audio_count = s.main_audio_count;
  std::memcpy(r.main_audio_pids, s.main_audio_pids, sizeof r.main_audio_pids);
  std::memcpy(r.main_audio_types, s.main_audio_types, sizeof r.main_audio_types);
  r.main_video_pid = s.main_video_pid;
  r.main_video_type = s.main_video_type;
  r.sub_audio_count = s.sub_audio_count;
  std::memcpy(r.sub_audio_pids, s.sub_audio_pids, sizeof r.sub_audio_pids);
  std::memcpy(r.sub_audio_types, s.sub_audio_types, sizeof r.sub_audio_types);
  r.sub_video_pid = s.sub_video_pid;
  r.sub_video_type = s.sub_video_type;
  r.main_pcr_pid = s.main_pcr_pid;
  r.sub_pcr_pid = s.sub_pcr_pid;
  r.main_caption_pid = s.main_caption_pid;
  r.main_superimpose_pid = s.main_superimpose_pid;
  r.main_service_id = s.main_service_id;
  r.main_pmt_pid = s.main_pmt_pid;
  r.sub_caption_pid = s.sub_caption_pid;
  r.sub_superimpose_pid = s.sub_superimpose_pid;
  r.sub_service_id = s.sub_service_id;
  r.sub_pmt_pid = s.sub_pmt_pid;
  r.main_service_type = s.main_service_type;
  r.sub_service_type = s.sub_service_type;
  r.network_id = s.network_id;
  r.track = s.track;
  r.audio_mode = s.audio_mode;
  r.show_index = s.shown;
  std::memcpy(r.caption_view, s.caption_view, sizeof r.caption_view);
  return r;
}

bool search_running() { return g_scan_running.load() != 0 || g_handover_taken.load() != 0; }

namespace {
// The message thread: a set it asks for (a handover search's found channel)
// never waits for the search it is part of.
thread_local bool t_message_thread = false;
// The thread that owns the tuner: what it calls while it owns it (the task
// thread's tuner restart switches the power) does not take it again.
thread_local bool t_owns_tuner = false;
}  // namespace

TunerOwner::TunerOwner(Wait wait) {
  if (wait == Wait::always) {
    g_tuner_owner.lock();
    held_ = true;
    t_owns_tuner = true;
    return;
  }
  // A tune that is not a search waits for a set or another tune to end, but
  // never for a search: it polls, so that it sees a search taken meanwhile.
  constexpr int kPollMs = 5;
  constexpr int kLimitMs = 10000;
  for (int waited = 0; waited < kLimitMs; waited += kPollMs) {
    if (search_running()) return;
    if (g_tuner_owner.try_lock()) {
      if (!search_running()) {
        held_ = true;
        t_owns_tuner = true;
        return;
      }
      g_tuner_owner.unlock();
      return;
    }
    usleep(kPollMs * 1000);
  }
  printf("[TunerOwner] the tuner was not free within %d ms\n", kLimitMs);
}

TunerOwner::~TunerOwner() { release(); }

void TunerOwner::release() {
  if (!held_) return;
  held_ = false;
  t_owns_tuner = false;
  g_tuner_owner.unlock();
}

}  // namespace kvo_proc

using namespace kvo_proc;

void KVOPvLProc_RegisterCore(const ProcCoreCallbacks* callbacks) {
  g_core = callbacks != nullptr ? *callbacks : ProcCoreCallbacks{};
}
void KVOPvLProc_SetOptions(const ProcOptions& options) { g_options = options; }
void KVOPvLProc_SetNotify(ProcNotifyFn fn) { g_notify = fn; }
// The state record's lock is the section data's: the set, stop and scan paths
// reset that data with the state, and the section decoder thread's updates
// take the state while they hold it.
pthread_mutex_t* KVOPvLProc_SetMutex() { return kvo_manager_demux_section_mutex(); }
pthread_mutex_t* KVOPvLProc_ApiMutex() { return &g_api_mutex; }

int64_t kvo_pvl_proc_gettime_ms() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// ---------------------------------------------------------------------------
// Queue and posting
// ---------------------------------------------------------------------------
void KVOPvLProc_FreeMessage(ProcMessage* message) {
  if (message == nullptr) return;
  std::free(message->payload);
  std::free(message);
}

int KVOPvLProc_PostMessage(ProcMessage* message) {
  {
    std::lock_guard<std::mutex> lock(g_queue.mutex);
    if (static_cast<int>(g_queue.items.size()) < kProcQueueCapacity) {
      g_queue.items.push_back(message);
      g_queue.posted.notify_one();
      return 0;
    }
  }
  printf("[%s] queue full, message(%d) dropped\n", "KVOPvLProc_PostMessage", message->type);
  KVOPvLProc_FreeMessage(message);
  return 1;
}

namespace {

bool is_scan(const ProcMessage* m) {
  return m->type == PROC_MSG_SCAN || m->type == PROC_MSG_SCAN_ONE;
}

// The oldest message, or null (caller holds the queue's mutex). A scan or a
// handover search taken to run counts as running from here on, so that a
// scan-stop either finds it still queued or running, never in between, and a
// tune of one channel is refused from here on.
ProcMessage* take_oldest(bool to_run = true) {
  if (g_queue.items.empty()) return nullptr;
  ProcMessage* m = g_queue.items.front();
  g_queue.items.pop_front();
  if (to_run && is_scan(m)) g_scan_running = 1;
  if (to_run && m->type == PROC_MSG_HANDOVER) g_handover_taken = 1;
  return m;
}

// Takes the queued messages that `which` picks out of the queue, in order.
std::vector<ProcMessage*> take_queued(bool (*which)(const ProcMessage*)) {
  std::vector<ProcMessage*> taken;
  std::lock_guard<std::mutex> lock(g_queue.mutex);
  auto& q = g_queue.items;
  for (auto it = q.begin(); it != q.end();) {
    if (which(*it)) {
      taken.push_back(*it);
      it = q.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

// Takes the scans not yet started out of the queue; how many.
int drop_queued_scans() {
  const std::vector<ProcMessage*> dropped = take_queued(is_scan);
  for (ProcMessage* m : dropped) {
    // Each asker still hears that its scan has ended, with nothing stored.
    notify(m->type == PROC_MSG_SCAN ? 116 : 117, 0);
    KVOPvLProc_FreeMessage(m);
  }
  return static_cast<int>(dropped.size());
}

}  // namespace

ProcMessage* KVOPvLProc_PopMessage() {
  std::lock_guard<std::mutex> lock(g_queue.mutex);
  return take_oldest();
}

ProcMessage* KVOPvLProc_WaitMessage(int limit_ms) {
  std::unique_lock<std::mutex> lock(g_queue.mutex);
  g_queue.posted.wait_for(lock, std::chrono::milliseconds(limit_ms),
                          [] { return !g_queue.items.empty(); });
  return take_oldest();
}

int KVOPvLProc_GetQueueCount() {
  std::lock_guard<std::mutex> lock(g_queue.mutex);
  return static_cast<int>(g_queue.items.size());
}

void KVOPvLProc_FlushMessages() {
  // Dropped, never run: a flushed scan does not count as running.
  for (;;) {
    ProcMessage* m = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_queue.mutex);
      m = take_oldest(false);
    }
    if (m == nullptr) return;
    KVOPvLProc_FreeMessage(m);
  }
}

namespace {

int post(int32_t type, const void* payload, size_t size) {
  auto* m = static_cast<ProcMessage*>(std::calloc(1, sizeof(ProcMessage)));
  void* copy = std::malloc(size);
  if (m == nullptr || copy == nullptr) {
    std::free(m);
    std::free(copy);
    return 1;
  }
  std::memcpy(copy, payload, size);
  m->type = type;
  m->payload = copy;
  KVOPvLProc_PostMessage(m);
  return 0;
}

}  // namespace

int KVOPvLProc_Set(const ProcSetRecord* record) {
  if (record == nullptr) return 0;
  pthread_mutex_lock(&g_api_mutex);
  KVOPvLProc_FlushMessages();
  post(PROC_MSG_SET, record, sizeof *record);
  pthread_mutex_unlock(&g_api_mutex);
  return 0;
}

int KVOPvLProc_Scan(int type, int country, int area, uint32_t band_mask) {
  pthread_mutex_lock(&g_api_mutex);
  printf("[KVOPvLProc_Scan] %d, %d, %d, %d\n", type, country, area, static_cast<int>(band_mask));
  const int32_t words[4] = {type, country, area, static_cast<int32_t>(band_mask)};
  post(PROC_MSG_SCAN, words, sizeof words);
  kvo_tuner_clear_scan_stop();
  pthread_mutex_unlock(&g_api_mutex);
  return 0;
}

int KVOPvLProc_ScanOneChannel(int channel, int clear) {
  pthread_mutex_lock(&g_api_mutex);
  printf("[KVOPvLProc_ScanOneChannel] %d, %d \n", channel, clear);
  const int32_t words[2] = {channel, clear};
  post(PROC_MSG_SCAN_ONE, words, sizeof words);
  kvo_tuner_clear_scan_stop();
  pthread_mutex_unlock(&g_api_mutex);
  return 0;
}

int KVOPvLProc_HandOver(int country, int three_digit, int service_type, int remote_id,
                        const uint8_t* terrestrial, const uint8_t* affiliation) {
  ProcHandoverRecord r{};
  r.country = country;
  r.three_digit = three_digit;
  r.service_type = service_type;
  r.remote_id = remote_id;
  if (terrestrial != nullptr) std::memcpy(r.terrestrial, terrestrial, sizeof r.terrestrial);
  if (affiliation != nullptr) std::memcpy(r.affiliation, affiliation, sizeof r.affiliation);
  pthread_mutex_lock(&g_api_mutex);
  post(PROC_MSG_HANDOVER, &r, sizeof r);
  kvo_tuner_clear_scan_stop();
  pthread_mutex_unlock(&g_api_mutex);
  return 0;
}

// ---------------------------------------------------------------------------
// Stops
// ---------------------------------------------------------------------------
namespace {

bool state_is(int state) {
  SetLock lock;
  return g_state.state == state;
}

}  // namespace

namespace {

// How long a stop waits for the search of the message thread to see its stop
// request and end. A search step that has not returned by then is left to
// end on its own (the stop request stays set): the caller, which holds the
// process mutex, must never wait for ever.
constexpr int kStopLimitMs = 3000;
constexpr int kStopPollMs = 10;

// Sets the stop request and wakes the search's waits until `running` turns
// false; false when the limit passed first.
template <typename Running, typename Poke>
bool wait_search_end(const char* who, const char* what, Running running, Poke poke) {
  const int64_t start = kvo_pvl_proc_gettime_ms();
  while (running()) {
    poke();
    if (kvo_pvl_proc_gettime_ms() - start >= kStopLimitMs) {
      printf("[%s] the %s did not stop within %d ms: given up\n", who, what, kStopLimitMs);
      return false;
    }
    usleep(kStopPollMs * 1000);
  }
  return true;
}

void poke_search() {
  kvo_tuner_set_scan_stop();
  kvo_manager_demux_signal_scan_done();
}

}  // namespace

int KVOPvLProc_StopScan() {
  printf("[KVOPvLProc_StopScan] \n");
  if (const int n = drop_queued_scans(); n > 0)
    printf("[KVOPvLProc_StopScan] %d queued scan(s) dropped\n", n);
  if (!wait_search_end(
          "KVOPvLProc_StopScan", "scan", [] { return g_scan_running.load() != 0; }, poke_search))
    return 1;
  {
    // Left by a tune of one channel, which runs no search: nothing to wait for.
    SetLock lock;
    if (g_state.state == PROC_STATE_SCANNING) g_state.state = PROC_STATE_READY;
  }
  kvo_tuner_clear_scan_stop();
  return 0;
}

int KVOPvLProc_StopHandOver() {
  {
    // Also when the search has just found its channel and left the handover
    // state: its end checks this before it sets the channel.
    SetLock lock;
    g_state.handover_stop = 1;
  }
  const bool ended = wait_search_end(
      "KVOPvLProc_StopHandOver", "handover search", [] { return state_is(PROC_STATE_HANDOVER); },
      [] {
        {
          SetLock lock;
          g_state.handover_stop = 1;
        }
        poke_search();
      });
  if (!ended) return 1;
  SetDB_Basic_Handle();
  {
    SetLock lock;
    g_state.handover_running = 0;
  }
  kvo_tuner_clear_scan_stop();
  return 0;
}

int KVOPvLProc_HandOverStopped() {
  SetLock lock;
  return g_state.handover_stop != 0 ? 1 : 0;
}

int KVOPvLProc_PostUpdateSet() {
  const int32_t none = 0;
  pthread_mutex_lock(&g_api_mutex);
  const int r = post(PROC_MSG_UPDATE_SET, &none, sizeof none);
  pthread_mutex_unlock(&g_api_mutex);
  return r;
}

int KVOPvLProc_Stop() {
  SetLock lock;
  if (g_state.state == PROC_STATE_PLAYING) kvo_manager_demux_set_state(KVO_DEMUX_STATE_PLAY);
  KVOPvLProc_StopPlay();
  kvo_manager_demux_set_current_serviceid(0xFFFF);
  ISDBT_TSPARSE_SetCurrentServiceID(0xFFFF);
  ISDBT_TSPARSE_ResetTables();
  return 0;
}

int KVOPvLProc_StopPlay() {
  SetLock lock;
  ProcState& s = g_state;
  if (s.state == PROC_STATE_PLAYING) {
    KVOPvLProc_StopPipeline(1);
    kvo_manager_demux_subtitle_stop();
    s.last_tuned = -1;
    s.pmt_pid = 0xFFFF;
    s.dual_mode = 0;
    s.audio_pid = s.video_pid = s.pcr_pid = s.caption_pid = s.superimpose_pid = 0xFFFF;
    s.service_id = 0xFFFF;
    KVO_PvL_DEMUX_StopAllFilters(0);
    // No EIT comes until the next play: what was stored is committed now.
    EPGDB_FlushBatch();
  }
  // The state a running scan or handover search set is left to its end: a
  // stop of what plays during a search does not make the layer ready.
  const bool searching = s.state == PROC_STATE_SCANNING || s.state == PROC_STATE_HANDOVER;
  if (!(searching && search_running())) s.state = PROC_STATE_READY;
  return 0;
}

int KVOPvLProc_StopPipeline(int wait_sinks) {
  SetLock lock;
  kvo_manager_demux_stop(1, 1, 1, 1, 1, wait_sinks);
  if (g_emergency_tuner != 0) {
    g_emergency_tuner = 0;
    notify(133, 0);
  }
  KVO_PvL_AUDIO_Stop(0);
  KVO_PvL_AUDIO_Stop(1);
  KVO_PvL_VIDEO_Stop(0);
  KVO_PvL_VIDEO_Stop(1);
  KVO_PvL_VIDEO_DisableDisplay(0);
  KVO_PvL_VIDEO_DisableDisplay(1);
  if (kvo_manager_demux_is_parental_rating() != 0) {
    KVOPvLProc_SetParentalLock(0);
    notify(131);
    g_parental_found = 0;
    ISDBT_AccessCtrl_Reset();
  }
  KVOPvLProc_SendChannelInfo(0);
  return 0;
}

int KVOPvLProc_TuneOneChannel(int channel) {
  const char* fn = "KVOPvLProc_TuneOneChannel";
  printf("In %s\n", fn);
  if (state_is(PROC_STATE_NONE)) return -1;
  // A scan or handover search owns the tuner until its end: the tune is
  // refused before anything is stopped, and the asker hears of it as of a
  // single scan that found nothing.
  TunerOwner owner(TunerOwner::Wait::unless_search);
  if (!owner.held()) {
    printf("[%s] a scan or handover search runs: the tune of ch %d is refused\n", fn, channel);
    notify(117, 0);
    return -1;
  }
  {
    SetLock lock;
    if (g_state.state == PROC_STATE_NONE) return -1;
    KVOPvLProc_StopPlay();
    g_state.state = PROC_STATE_SCANNING;
  }
  const int rc = kvo_tuner_select_channel(channel);
  // Only a tune, no search: nothing else will end it, so the layer is ready
  // again as soon as the tuner has answered (a later stop must not wait for
  // it). Set while the tuner is still owned: a scan taken meanwhile sets its
  // own state after this.
  KVOPvLProc_SetState(PROC_STATE_READY);
  return rc != 0 ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Accessors and small operations
// ---------------------------------------------------------------------------
int KVOPvLProc_GetState() {
  SetLock lock;
  return g_state.state;
}
void KVOPvLProc_SetState(int state) {
  SetLock lock;
  g_state.state = state;
}
void KVOPvLProc_SetServiceAlive(int value) {
  SetLock lock;
  g_state.service_alive = value;
}
void KVOPvLProc_GetCurrentInfo(ProcState* out) {
  SetLock lock;
  if (out != nullptr) *out = g_state;
}
void KVOPvLProc_GetCurrentPIDs(int* audio, int* video, int* caption, int* superimpose) {
  SetLock lock;
  if (audio) *audio = g_state.main_audio_pid_used;
  if (video) *video = g_state.main_video_pid;
  if (caption) *caption = g_state.main_caption_pid;
  if (superimpose) *superimpose = g_state.main_superimpose_pid;
}
void KVOPvLProc_EnableDualChannel(int flag) {
  SetLock lock;
  g_state.auto_switch = flag != 0 ? 1 : 0;
}
void KVOPvLProc_GetServiceType(int service_id, int* out) {
  SetLock lock;
  if (out != nullptr)
    *out = service_id == g_state.main_service_id ? g_state.main_service_type
                                                 : g_state.sub_service_type;
}
void KVOPvLProc_SetHandOver(int flag) {
  SetLock lock;
  g_state.handover_allowed = flag != 0 ? 1 : 0;
}
void KVOPvLProc_SetSubtitle(int on, int caption_lang, int superimpose_lang) {
  SetLock lock;
  g_state.caption_display = on;
  g_state.caption_lang = caption_lang;
  g_state.superimpose_lang = superimpose_lang;
}
void KVOPvLProc_SetGUIStatus(int mode) {
  SetLock lock;
  g_state.gui_status = mode;
  g_state.gui_status_set = 1;
}

int KVOPvLProc_LogSignalStatus(int open, int close, int debug) {
  SetLock lock;
  if (open != 0) {
    const int r = log_signal_open();
    if (r == 0) g_state.signal_log_open = 1;
    return r;
  }
  if (close != 0) {
    if (g_state.signal_log_open == 0) return 0;
    g_state.signal_log_open = 0;
    return log_signal_close();
  }
  return debug != 0 ? log_signal_debug_toggle() : log_signal_get_status();
}

int KVOPvLProc_SetTunerPower(int on) {
  // A scan or handover search owns the tuner until its end: switching it
  // under the search would end the search's tunes on a device that is off.
  std::optional<TunerOwner> owner;
  if (!t_owns_tuner) {
    owner.emplace(TunerOwner::Wait::unless_search);
    if (!owner->held()) {
      printf("[%s] a scan or handover search runs: the tuner power (%d) is not changed\n",
             "KVOPvLProc_SetTunerPower", on);
      return -1;
    }
  }
  SetLock lock;
  if (on != 0 && g_state.tuner_on == 0) {
    kvo_tuner_open(g_state.country);
    g_state.tuner_on = 1;
    return 1;
  }
  if (on == 0 && g_state.tuner_on != 0) {
    g_state.tuner_on = 0;
    return kvo_tuner_close();
  }
  return on;
}

int KVOPvLProc_UnlessSearching(const std::function<void()>& work) {
  TunerOwner owner(TunerOwner::Wait::unless_search);
  if (!owner.held()) return search_running() ? 0 : -1;
  work();
  return 1;
}

namespace {

bool is_set(const ProcMessage* m) {
  return m->type == PROC_MSG_SET || m->type == PROC_MSG_WAITING_SET;
}

// Takes the queued sets out of the queue; how many.
int drop_queued_sets() {
  const std::vector<ProcMessage*> dropped = take_queued(is_set);
  for (ProcMessage* m : dropped) KVOPvLProc_FreeMessage(m);
  return static_cast<int>(dropped.size());
}

bool search_queued() {
  std::lock_guard<std::mutex> lock(g_queue.mutex);
  for (const ProcMessage* m : g_queue.items)
    if (is_scan(m) || m->type == PROC_MSG_HANDOVER) return true;
  return false;
}

}  // namespace

bool KVOPvLProc_SetMustWait() {
  if (t_message_thread) return false;
  return search_running() || search_queued();
}

int KVOPvLProc_SetAfterSearch(const ProcWaitingSet* set) {
  if (set == nullptr) return 1;
  pthread_mutex_lock(&g_api_mutex);
  if (const int n = drop_queued_sets(); n > 0)
    printf("[%s] %d earlier set(s) dropped: the newest is played\n", "KVOPvLProc_SetAfterSearch",
           n);
  const int r = post(PROC_MSG_WAITING_SET, set, sizeof *set);
  pthread_mutex_unlock(&g_api_mutex);
  return r;
}

int KVOPvLProc_DropQueuedSets() {
  pthread_mutex_lock(&g_api_mutex);
  const int n = drop_queued_sets();
  pthread_mutex_unlock(&g_api_mutex);
  return n;
}

int KVOPvLProc_SendChannelInfo(int keep) {
  int v[4];
  {
    std::lock_guard<std::mutex> lock(g_chinfo_mutex);
    if (keep == 0) g_chinfo[0] = g_chinfo[1] = g_chinfo[2] = g_chinfo[3] = 0;
    std::memcpy(v, g_chinfo, sizeof v);
  }
  return notify(139, v[0], v[1], v[2], v[3]);
}
int KVOPvLProc_UpdateAudioInfo(int channel_class) {
  {
    std::lock_guard<std::mutex> lock(g_chinfo_mutex);
    g_chinfo[3] = channel_class;
  }
  return KVOPvLProc_SendChannelInfo(1);
}
int KVOPvLProc_UpdateVideoInfo(int resolution_class, int aspect) {
  {
    std::lock_guard<std::mutex> lock(g_chinfo_mutex);
    g_chinfo[1] = resolution_class;
    g_chinfo[2] = aspect;
  }
  return KVOPvLProc_SendChannelInfo(1);
}
void KVOPvLProc_GetChannelInfo(int out[4]) {
  std::lock_guard<std::mutex> lock(g_chinfo_mutex);
  std::memcpy(out, g_chinfo, sizeof g_chinfo);
}

int KVOPvLProc_SetParentalLock(int on) {
  SetLock lock;
  kvo_manager_demux_set_parental_lock(on);
  if (on != 0) {
    subtitle_display_enable(0);
  } else {
    subtitle_display_enable(g_state.caption_display);
    subtitle_demux_select_subtitle_lang(g_state.caption_lang);
    subtitle_demux_select_superimpose_lang(g_state.superimpose_lang);
  }
  return 0;
}

int KVOPvLProc_SetDisplay(int mode, int width, int height) {
  return KVO_PvL_VIDEO_SetOutputPathMode(0, mode, width, height);
}
int KVOPvLProc_SetDisplayResize(int a, int b, int c) {
  return KVO_PvL_VIDEO_SetDisplayResize(0, a, b, c);
}
int KVOPvLProc_SetScreenMode(int mode) { return KVO_PvL_VIDEO_SetScreenMode(0, mode); }
int KVOPvLProc_SetDecoderOption() { return KVO_PvL_VIDEO_SetDecoderOption(); }
int KVOPvLProc_SetAudioMode(int mode) { return KVO_PvL_AUDIO_SetAudioMode(mode); }
int KVOPvLProc_UpdateEPG(int a, int b, int c, int flags) { return EPGDB_UpdateAll(a, b, c, flags); }
int KVOPvLProc_SetPreset(int area) {
  kvo_manager_demux_setpreset(area);
  return 0;
}
int KVOPvLProc_SetSIOption(int option) {
  ISDBT_TSPARSE_SetOption(option);
  return 0;
}
int KVOPvLProc_IsServiceInDB() {
  SetLock lock;
  if (g_state.state != PROC_STATE_PLAYING) return 1;
  return GetDB_Channel_ExistServiceID(g_state.channel, g_state.service_id);
}
int KVOPvLProc_GetSignalInfo(TunerSignalQuery* query) {
  int st;
  {
    SetLock lock;
    st = g_state.state;
  }
  if (st < PROC_STATE_PLAYING || st > PROC_STATE_HANDOVER) return 0;
  return kvo_tuner_get_signal_info(query);
}
int KVOPvLProc_Capture(const char* path) { return KVO_PvL_VIDEO_Capture(path); }
int KVOPvLProc_RecordStart(const char* path) { return kvo_manager_demux_record_start(path); }
int KVOPvLProc_RecordStop() { return kvo_manager_demux_record_stop(); }
int KVOPvLProc_SetParentalFound(int flag) {
  pthread_mutex_lock(&g_api_mutex);
  g_parental_found = flag;
  pthread_mutex_unlock(&g_api_mutex);
  return 0;
}
int KVOPvLProc_GetParentalFound() { return g_parental_found.load(); }
int KVOPvLProc_GetTunerCountry(int32_t* out) {
  pthread_mutex_lock(&g_api_mutex);
  const int r = kvo_tuner_get_country_code(out);
  pthread_mutex_unlock(&g_api_mutex);
  return r;
}
int KVOPvLProc_Nop1() { return 0; }
int KVOPvLProc_Nop2() { return 0; }

// ---------------------------------------------------------------------------
// Set, scan, scan one
// ---------------------------------------------------------------------------
namespace {

void print_record(const char* tag, int channel, int a1, int a1b, int v1, int a2, int a2b, int v2,
                  int pcr1, int pcr2, int st1, int si1, int st2, int si2, int ser1, int ser2,
                  int pmt1, int pmt2, int net, int ai) {
  printf(
      "[%s](%s) Ch[%d]A1[%d,%d]V1[%d]A2[%d,%d]V2[%d]PCR1[%d]PCR2[%d]ST1[%d]SI1[%d]ST2[%d]SI2[%d]"
      "SER1[%d]SER2[%d]PMT1[%d]PMT2[%d]NET[%d]AI[%d]\n",
      "kvo_pvl_proc_set", tag, channel, a1, a1b, v1, a2, a2b, v2, pcr1, pcr2, st1, si1, st2, si2,
      ser1, ser2, pmt1, pmt2, net, ai);
}

void print_state(const char* fn) {
  const ProcState& s = g_state;
  printf("[%s] Ch[%d] ATrack[%d]AMode[%d]DualMode[%d]DualIndex[%d] \n", fn, s.channel, s.track,
         s.audio_mode, s.dual_mode, s.shown);
  printf("[%s] MAIN-SER[%d]A[%d]V[%d]PMT[%d]PCR[%d]St[%d]Si[%d] \n", fn, s.main_service_id,
         s.main_audio_pid_used, s.main_video_pid, s.main_pmt_pid, s.main_pcr_pid,
         s.main_caption_pid, s.main_superimpose_pid);
  printf("[%s] SUB -SER[%d]A[%d]V[%d]PMT[%d]PCR[%d]St[%d]Si[%d] \n", fn, s.sub_service_id,
         s.sub_audio_pid_used, s.sub_video_pid, s.sub_pmt_pid, s.sub_pcr_pid, s.sub_caption_pid,
         s.sub_superimpose_pid);
}

// The record's services into the state: audio entries in use by the track
// index and the dual mode.
void take_record(const ProcSetRecord& r) {
  ProcState& s = g_state;
  s.channel = r.channel;
  s.main_audio_count = std::clamp(r.main_audio_count, 0, 4);
  s.sub_audio_count = std::clamp(r.sub_audio_count, 0, 4);
  std::memcpy(s.main_audio_pids, r.main_audio_pids, sizeof s.main_audio_pids);
  std::memcpy(s.main_audio_types, r.main_audio_types, sizeof s.main_audio_types);
  std::memcpy(s.sub_audio_pids, r.sub_audio_pids, sizeof s.sub_audio_pids);
  std::memcpy(s.sub_audio_types, r.sub_audio_types, sizeof s.sub_audio_types);
  s.main_video_pid = r.main_video_pid;
  s.main_video_type = r.main_video_type;
  s.sub_video_pid = r.sub_video_pid;
  s.sub_video_type = r.sub_video_type;
  s.main_pcr_pid = r.main_pcr_pid;
  s.sub_pcr_pid = r.sub_pcr_pid;
  s.main_caption_pid = r.main_caption_pid;
  s.main_superimpose_pid = r.main_superimpose_pid;
  s.sub_caption_pid = r.sub_caption_pid;
  s.sub_superimpose_pid = r.sub_superimpose_pid;
  s.main_service_id = r.main_service_id;
  s.sub_service_id = r.sub_service_id;
  s.main_pmt_pid = r.main_pmt_pid;
  s.sub_pmt_pid = r.sub_pmt_pid;
  s.main_service_type = r.main_service_type;
  s.sub_service_type = r.sub_service_type;
  s.network_id = r.network_id;
  s.track = r.track;
  s.audio_mode = r.audio_mode;
  std::memcpy(s.caption_view, r.caption_view, sizeof s.caption_view);
  s.main_audio_entry = (s.track >= 0 && s.main_audio_count > s.track) ? s.track : 0;
  s.sub_audio_entry = (s.track >= 0 && s.sub_audio_count > s.track) ? s.track : 0;
  s.main_audio_pid_used = s.main_audio_pids[s.main_audio_entry];
  s.main_audio_type_used = s.main_audio_types[s.main_audio_entry];
  s.sub_audio_pid_used = s.sub_audio_pids[s.sub_audio_entry];
  s.sub_audio_type_used = s.sub_audio_types[s.sub_audio_entry];
  const bool no_sub =
      !in_range(s.sub_audio_pid_used, 2, 8190) && !in_range(s.sub_video_pid, 2, 8190);
  s.dual_mode = no_sub ? 1 : 2;
}

// A set that cannot play: what it started stops, the tables go, the tuner is
// to be tuned again, and 120 says 0. The process mutex is let go.
int set_failed(int channel, const char* why) {
  ProcState& s = g_state;
  printf("[%s] Ch[%d] %s\n", "kvo_pvl_proc_set", channel, why);
  KVOPvLProc_StopPlay();
  ISDBT_TSPARSE_ResetTables();
  s.last_tuned = -1;
  notify(120, 0);
  pthread_mutex_unlock(KVOPvLProc_SetMutex());
  return -1;
}

int kvo_pvl_proc_set(const ProcSetRecord& r) {
  ProcState& s = g_state;
  pthread_mutex_lock(KVOPvLProc_SetMutex());
  if (s.state == PROC_STATE_NONE) {
    pthread_mutex_unlock(KVOPvLProc_SetMutex());
    notify(120, 0);
    return -1;
  }
  int force = r.force;
  if (s.need_reset != 0) {
    printf("[%s] uiNeedReSet(%d) \n", "kvo_pvl_proc_set", s.need_reset);
    force = 1;
    s.need_reset = 0;
  }
  if (s.dual_mode == 2 && r.channel == s.channel) {
    const bool fast =
        r.main_service_id != 0 && r.sub_service_id != 0 && r.main_service_id == s.main_service_id &&
        r.sub_service_id == s.sub_service_id && r.main_service_type == s.main_service_type &&
        r.sub_service_type == s.sub_service_type && r.main_pmt_pid == s.main_pmt_pid &&
        r.sub_pmt_pid == s.sub_pmt_pid && in_range(r.main_pmt_pid, 1, 8190) &&
        in_range(r.sub_pmt_pid, 1, 8190) && force == 0 && r.network_id == s.network_id;
    if (fast) {
      const int64_t t0 = kvo_pvl_proc_gettime_ms();
      KVOPvLProc_SetDualChannel(r.show_index);
      printf("[%s] SetDualChannel elapsed(%dmS) \n", "kvo_pvl_proc_set",
             static_cast<int>(kvo_pvl_proc_gettime_ms() - t0));
      KVOPvLProc_SendChannelInfo(1);
      notify(120, 1);
      pthread_mutex_unlock(KVOPvLProc_SetMutex());
      return 0;
    }
    print_record("NEW", r.channel, r.main_audio_pids[0], r.main_audio_pids[1], r.main_video_pid,
                 r.sub_audio_pids[0], r.sub_audio_pids[1], r.sub_video_pid, r.main_pcr_pid,
                 r.sub_pcr_pid, r.main_caption_pid, r.main_superimpose_pid, r.sub_caption_pid,
                 r.sub_superimpose_pid, r.main_service_id, r.sub_service_id, r.main_pmt_pid,
                 r.sub_pmt_pid, r.network_id, r.track);
    print_record("PRE", s.channel, s.main_audio_pids[0], s.main_audio_pids[1], s.main_video_pid,
                 s.sub_audio_pids[0], s.sub_audio_pids[1], s.sub_video_pid, s.main_pcr_pid,
                 s.sub_pcr_pid, s.main_caption_pid, s.main_superimpose_pid, s.sub_caption_pid,
                 s.sub_superimpose_pid, s.main_service_id, s.sub_service_id, s.main_pmt_pid,
                 s.sub_pmt_pid, s.network_id, s.track);
  }
  kvo_manager_demux_set_scan_info(r.channel, 0, s.country);
  if (r.channel != s.last_tuned && kvo_tuner_select_channel_NoWaitLock(r.channel) != 0) {
    // Nothing can play from a channel the tuner did not take: the set failed.
    return set_failed(r.channel, "tune fail");
  }
  s.last_tuned = r.channel;
  if (s.state == PROC_STATE_PLAYING) {
    KVOPvLProc_StopPipeline(0);
    s.state = PROC_STATE_READY;
    ISDBT_TSPARSE_ResetTables();
  } else {
    KVO_PvL_AUDIO_Stop(0);
  }
  ISDBT_TSPARSE_ResetDescInfo();
  DeleteDB_EPG_Table();

  take_record(r);
  print_state("kvo_pvl_proc_set");
  s.shown = s.dual_mode == 1 ? 0 : (r.show_index != 0 ? 1 : 0);
  copy_shown(s.shown);

  // A thread that the picture, the sound or the stream needs and that cannot
  // start fails the set as a failed tune does (one that only the captions
  // need does not: they start afterwards, on threads of their own).
  const unsigned lost_before = kvo_thread_start_failures_here();

  // Video first, so that the sound is asked to wait for the picture only when
  // a picture will come: a started video decoder of the shown service with a
  // video sink in the graph.
  KVO_PvL_VIDEO_SetSupportCountry(0, s.country);
  KVO_PvL_VIDEO_SetOutputChannel(s.shown);
  kvo_manager_demux_change_output(s.shown);
  if (kvo_manager_demux_is_parental_rating() != 0) kvo_manager_demux_set_parental_lock(1);
  // Any non-zero result is a failed start (the interface layer reports 1).
  if (KVO_PvL_VIDEO_Start(0, s.main_video_type) != 0) s.main_video_pid = s.main_video_type = 0xFFFF;
  KVO_PvL_VIDEO_EnableDisplay(0);
  if (KVO_PvL_VIDEO_Start(1, s.sub_video_type) != 0) s.sub_video_pid = s.sub_video_type = 0xFFFF;
  KVO_PvL_VIDEO_EnableDisplay(1);
  const int shown_video = s.shown == 1 ? s.sub_video_pid : s.main_video_pid;
  const bool sync = in_range(shown_video, 2, 8190) && kvo_omx_get_component(5) != nullptr;
  KVO_PvL_AUDIO_SetStartSyncWithVideo(sync ? 1 : 0);
  KVO_PvL_AUDIO_SetOutputChannel(s.shown);
  KVO_PvL_AUDIO_SetAudioMode(s.audio_mode);
  if (KVO_PvL_AUDIO_Start(0, s.main_audio_type_used, sync ? 1 : 0) != 0)
    s.main_audio_pid_used = s.main_audio_type_used = 0xFFFF;
  if (KVO_PvL_AUDIO_Start(1, s.sub_audio_type_used, sync ? 1 : 0) != 0)
    s.sub_audio_pid_used = s.sub_audio_type_used = 0xFFFF;
  const int shown_audio = s.shown == 1 ? s.sub_audio_pid_used : s.main_audio_pid_used;

  kvo_manager_demux_set_current_serviceid(s.service_id);
  ISDBT_TSPARSE_SetCurrentServiceID(static_cast<uint32_t>(s.service_id));
  kvo_manager_demux_set_state(KVO_DEMUX_STATE_PLAY);
  const bool input = kvo_manager_demux_set_tsif_packet_count(1) == 0;
  kvo_manager_demux_set_tsif_read_packet(s.service_type == 1 || s.service_type == 0xC0 ? 512 : 1);
  kvo_manager_demux_start_play(s.shown, s.main_audio_pid_used, s.main_video_pid,
                               s.main_audio_type_used, s.main_video_type, s.sub_audio_pid_used,
                               s.sub_video_pid, s.sub_audio_type_used, s.sub_video_type,
                               s.main_pcr_pid, s.sub_pcr_pid, s.main_pmt_pid, s.sub_pmt_pid,
                               s.main_service_id, s.sub_service_id);
  if (kvo_thread_start_failures_here() != lost_before || !input) {
    // What started is stopped as a play is.
    s.state = PROC_STATE_PLAYING;
    char why[96];
    if (kvo_thread_start_failures_here() != lost_before)
      snprintf(why, sizeof why, "%s cannot start: no play", kvo_thread_last_failure_here());
    else
      snprintf(why, sizeof why, "the TS input does not start: no play");
    return set_failed(r.channel, why);
  }
  start_captions();
  s.state = PROC_STATE_PLAYING;
  s.need_reset = 0;
  KVOPvLProc_SendChannelInfo(1);
  // A stream PID lies within 2 to 8190, as for the dual mode: 0 is written
  // for "no video", 0x1FFF and 0xFFFF for none or a decoder that failed.
  const bool started = in_range(shown_audio, 2, 8190) || in_range(shown_video, 2, 8190);
  notify(120, started ? 1 : 0);
  pthread_mutex_unlock(KVOPvLProc_SetMutex());
  // The old service's pipeline is gone and the change is answered.
  kvo_release_free_memory();
  return 0;
}

// A scan writes the channel and EPG files: one damaged since the service
// opened it is emptied first, so that the scan fills it again.
void check_databases() {
  CheckDB_Table();
  CheckDB_EPG_Table();
}

// How long a scan asked for during start-up waits for the section path.
constexpr int kSectionPathWaitMs = 10000;

// A scan needs the section decoder running with its stores open: one asked
// for during start-up waits for it (in steps, so that a stop still ends the
// wait). False, with a line, when it does not come or the scan was stopped.
bool section_path_runs(const char* who) {
  for (int waited = 0; waited < kSectionPathWaitMs; waited += kStopPollMs * 5) {
    if (kvo_tuner_get_scan_stop() != 0) return false;
    if (kvo_manager_demux_wait_section_path(kStopPollMs * 5)) return true;
  }
  printf("[%s] the section decoder is not running after %d ms: no scan\n", who, kSectionPathWaitMs);
  return false;
}

bool state_is_none() {
  SetLock lock;
  return g_state.state == PROC_STATE_NONE;
}

// The scan, from the message thread's taking of it to its end (its running
// mark is let go before the list is shown: showing it takes the process
// mutex, which a stop waiting for the scan holds).
bool run_scan(const int32_t* w) {
  ScanRunning running;
  // Waits for a tune of one channel that began before the scan was taken.
  TunerOwner owner(TunerOwner::Wait::always);
  if (state_is_none()) {
    // The tuner did not open at the start: the layer is idle.
    printf("[proc_scan] the tuner could not be opened: no scan, the stored list stays\n");
    notify(116, -1);
    return false;
  }
  if (!section_path_runs("proc_scan")) {
    notify(116, -1);
    return true;
  }
  {
    SetLock lock;
    if (g_state.state == PROC_STATE_NONE) return false;
    check_databases();
    // A store that could not be opened so far is tried again; the scan
    // itself refuses to run without one.
    kvo_db_open_channel_store();
    KVOPvLProc_StopPlay();
    ISDBT_TSPARSE_ResetDescInfo();
    ISDBT_TSPARSE_SetCurrentServiceID(0xFFFF);
    ISDBT_TSPARSE_ResetTables();
    g_state.state = PROC_STATE_SCANNING;
    kvo_manager_demux_set_state(KVO_DEMUX_STATE_SCAN);
  }
  kvo_manager_tuner_scan(w[0], w[1], static_cast<uint32_t>(w[3]));
  KVOPvLProc_SetState(PROC_STATE_READY);
  return true;
}

void proc_scan(const int32_t* w) {
  if (run_scan(w) && g_core.cmd_show != nullptr) g_core.cmd_show();
}

void proc_scan_one(const int32_t* w) {
  const char* fn = "proc_scan_one";
  ScanRunning running;
  if (state_is_none()) return;
  if (!section_path_runs(fn)) {
    kvo_pvl_proc_scan_one_done(false);
    return;
  }
  int country;
  bool clear = false;
  {
    SetLock lock;
    if (g_state.state == PROC_STATE_NONE) return;
    check_databases();
    SetDB_Basic_Handle();
    // A store opened read-only (its folder cannot be written) is read, never
    // scanned into.
    bool store = kvo_db_open_channel_store() == 0 && kvo_db_channel_store_writable() != 0;
    // A scan that clears the list first replaces it in one commit at its
    // end, as a whole scan does.
    if (store && w[1] != 0) store = clear = kvo_db_begin_channel_list() == 0;
    if (!store) {
      // Refused before anything is stopped: what plays keeps playing.
      lock.unlock();
      printf("[%s] the channel store cannot be written: no scan of ch %d\n", fn, w[0]);
      kvo_pvl_proc_scan_one_done(false);
      return;
    }
    KVOPvLProc_StopPlay();
    if (w[1] != 0) kvo_manager_demux_delete_channels();
    ISDBT_TSPARSE_SetCurrentServiceID(0xFFFF);
    ISDBT_TSPARSE_ResetTables();
    g_state.state = PROC_STATE_SCANNING;
    kvo_manager_demux_set_state(KVO_DEMUX_STATE_SCAN);
    country = g_state.country;
  }
  const unsigned failures = kvo_db_channel_write_failures();
  const int rc = kvo_pvl_proc_scan_one_steps(w[0], country);
  const bool stopped = kvo_tuner_get_scan_stop() != 0;
  bool ok = rc == 0 && !stopped;
  // A channel some of whose rows could not be written is not stored.
  const bool written = kvo_db_channel_write_failures() == failures;
  if (clear && stopped) {
    kvo_db_end_channel_list(0);
    printf("[%s] stopped before its end: the stored list stays\n", fn);
  } else if (clear && kvo_db_end_channel_list(1) != 0) {
    printf("[%s] the new list could not be stored\n", fn);
    ok = false;
  } else if (!written) {
    printf("[%s] the channel store could not be written: ch %d is not stored\n", fn, w[0]);
    ok = false;
  }
  KVOPvLProc_SetState(PROC_STATE_READY);
  kvo_pvl_proc_scan_one_done(ok);
}

void* kvo_pvl_proc_msg_thread(void*) {
  t_message_thread = true;
  printf("[%s] TID(%d) \n", "kvo_pvl_proc_thread_msg", static_cast<int>(syscall(SYS_gettid)));
  while (g_msg_run.load() == 1) {
    // Woken by the post: a channel change starts as soon as it is asked for.
    // The limit only bounds how late the thread sees that it is to end.
    ProcMessage* m = KVOPvLProc_WaitMessage(50);
    if (m == nullptr) continue;
    KVOPvLProc_RunMessage(m);
  }
  g_msg_run = -1;
  return nullptr;
}

// Plays one set with the tuner taken, then lets the set's info be asked again.
void run_set(const ProcSetRecord& r) {
  TunerOwner owner(TunerOwner::Wait::always);
  kvo_pvl_proc_set(r);
  owner.release();
  SetLock lock;
  g_state.set_info_latch = 0;
}

}  // namespace

void KVOPvLProc_RunMessage(ProcMessage* m) {
  if (m == nullptr) return;
  switch (m->type) {
    case PROC_MSG_SET: run_set(*static_cast<const ProcSetRecord*>(m->payload)); break;
    case PROC_MSG_SCAN: proc_scan(static_cast<const int32_t*>(m->payload)); break;
    case PROC_MSG_SCAN_ONE: {
      ScanRunning running;
      TunerOwner owner(TunerOwner::Wait::always);
      proc_scan_one(static_cast<const int32_t*>(m->payload));
      break;
    }
    case PROC_MSG_HANDOVER: {
      HandoverTaken taken;
      kvo_pvl_proc_handover(static_cast<const ProcHandoverRecord*>(m->payload));
      break;
    }
    case PROC_MSG_UPDATE_SET:
      if (g_core.update_set != nullptr) g_core.update_set();
      break;
    case PROC_MSG_WAITING_SET: {
      // Looked up now, in the list the searches before it left.
      ProcSetRecord r{};
      if (g_core.waiting_set == nullptr ||
          g_core.waiting_set(static_cast<const ProcWaitingSet*>(m->payload), &r) != 1)
        break;
      run_set(r);
      break;
    }
    default: printf("[kvo_pvl_proc_msg_thread] unknown command received(%d)\n", m->type); break;
  }
  // What waited for the search's end (a delete of the list) runs now, with
  // the search's marks let go.
  const bool search = is_scan(m) || m->type == PROC_MSG_HANDOVER;
  KVOPvLProc_FreeMessage(m);
  if (search && g_core.search_ended != nullptr) g_core.search_ended();
}

int kvo_pvl_proc_msg_running() { return g_msg_run.load() == 1 ? 1 : 0; }

// ---------------------------------------------------------------------------
// Start and end
// ---------------------------------------------------------------------------
namespace {

void reset_state(int country) {
  g_state = ProcState{};
  ProcState& s = g_state;
  s.auto_switch = 1;
  s.last_tuned = -1;
  s.str_f_to_1 = 10;
  s.str_1_to_f = 25;
  s.cnt_f_to_1 = 2;
  s.cnt_1_to_f = 3;
  if (in_range(g_options.strength_f_to_1, 1, 99)) s.str_f_to_1 = g_options.strength_f_to_1;
  if (in_range(g_options.strength_1_to_f, 1, 99)) s.str_1_to_f = g_options.strength_1_to_f;
  if (in_range(g_options.count_f_to_1, 1, 9)) s.cnt_f_to_1 = g_options.count_f_to_1;
  if (in_range(g_options.count_1_to_f, 1, 9)) s.cnt_1_to_f = g_options.count_1_to_f;
  if (s.str_1_to_f < s.str_f_to_1) s.str_f_to_1 = s.str_1_to_f;
  s.country = country;
  s.pmt_pid = s.service_id = 0xFFFF;
  {
    std::lock_guard<std::mutex> lock(g_chinfo_mutex);
    g_chinfo[0] = g_chinfo[1] = g_chinfo[2] = g_chinfo[3] = 0;
  }
  g_parental_found = 0;
  g_emergency_tuner = 0;
  printf("[%s] StrFto1(%d)CntFto1(%d) Str1toF(%d)Cnt1toF(%d) \n", "KVOPvLProc_Init", s.str_f_to_1,
         s.cnt_f_to_1, s.str_1_to_f, s.cnt_1_to_f);
}

}  // namespace

void KVOPvLProc_InitForTest(int country, int state) {
  reset_state(country);
  g_state.state = state;
  KVOPvLProc_FlushMessages();
  g_scan_running = 0;
  g_handover_taken = 0;
  log_signal_init();
}

void KVOPvLProc_LoadForTest(const ProcSetRecord* r) {
  take_record(*r);
  g_state.shown = g_state.dual_mode == 1 ? 0 : (r->show_index != 0 ? 1 : 0);
  copy_shown(g_state.shown);
  g_state.last_tuned = r->channel;
  g_state.state = PROC_STATE_PLAYING;
}

void KVOPvLProc_DeInitForTest() {
  KVOPvLProc_FlushMessages();
  log_signal_deinit();
  g_state = ProcState{};
}

int KVOPvLProc_Init(int country) {
  reset_state(country);
  KVOPvLProc_FlushMessages();
  // ProcSetMutex first, as everywhere: the parental-lock step reads the state.
  pthread_mutex_lock(KVOPvLProc_SetMutex());
  pthread_mutex_lock(&g_api_mutex);
  g_msg_run = 1;
  g_task_run = 1;
  bool ok = kvo_pvl_thread_create(&g_msg_thread, kvo_pvl_proc_msg_thread, "kvo_pvl_proc_thread_msg",
                                  30, nullptr) == 0;
  if (ok && kvo_pvl_thread_create(&g_task_thread, kvo_pvl_proc_thread_task,
                                  "kvo_pvl_proc_thread_task", 29, nullptr) != 0) {
    g_msg_run = 0;
    g_task_run = 0;
    kvo_pvl_thread_join(g_msg_thread, nullptr);
    ok = false;
  }
  g_threads = ok;
  if (!ok) {
    // Without its message and task threads the layer would take sets and
    // scans that never run: the start has failed.
    printf("[%s] thread creation fail\n", "KVOPvLProc_Init");
    g_msg_run = 0;
    g_task_run = 0;
    pthread_mutex_unlock(&g_api_mutex);
    pthread_mutex_unlock(KVOPvLProc_SetMutex());
    return -1;
  }
  kvo_manager_demux_set_flags(country == 1 ? 0xD0000008u : 0xE0000008u);
  const int mode = kvo_manager_demux_get_mode();
  if (g_state.state == PROC_STATE_NONE) {
    kvo_manager_demux_set_state(KVO_DEMUX_STATE_PLAY);
    kvo_manager_tuner_init(mode);
    kvo_manager_demux_init();
    kvo_audio_manager_register_event();
    kvo_video_manager_register_event();
    if (kvo_tuner_open(country) != 0) {
      printf("[%s] tuner open fail\n", "KVOPvLProc_Init");
      pthread_mutex_unlock(&g_api_mutex);
      pthread_mutex_unlock(KVOPvLProc_SetMutex());
      return 1;
    }
    g_state.state = PROC_STATE_READY;
    g_state.tuner_on = 1;
  }
  if (kvo_manager_demux_is_parental_rating() != 0) KVOPvLProc_SetParentalLock(0);
  ISDBT_TSPARSE_SetCurrentServiceID(0xFFFF);
  ISDBT_TSPARSE_ResetTables();
  SetDB_Basic_Handle();
  log_signal_init();
  pthread_mutex_unlock(&g_api_mutex);
  pthread_mutex_unlock(KVOPvLProc_SetMutex());
  return 0;
}

int KVOPvLProc_DeInit() {
  if (g_threads) {
    g_msg_run = 0;
    kvo_pvl_thread_join(g_msg_thread, nullptr);
    g_task_run = 0;
    kvo_pvl_thread_join(g_task_thread, nullptr);
    g_threads = false;
  }
  KVOPvLProc_StopPlay();
  log_signal_deinit();
  {
    SetLock lock;
    g_state.tuner_on = 0;
  }
  kvo_tuner_close();
  kvo_manager_demux_deinit();
  KVOPvLProc_SetState(PROC_STATE_NONE);
  KVOPvLProc_FlushMessages();
  return 0;
}
