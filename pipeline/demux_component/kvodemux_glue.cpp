#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "common/kvo_log_repeat.h"
#include "pipeline/demux_component/es_ring.h"
#include "pipeline/demux_component/kvodemux.h"
#include "pipeline/demux_component/omx_pvl_demux_component.h"
#include "pipeline/demux_component/time_line.h"
#include "pipeline/graph/kvo_pvl_service.h"
#include "pipeline/mux/kvopvl_mux.h"
#include "pipeline/omx/omx_base_port.h"
#include "pipeline/omx/omx_buffer_mgmt.h"
#include "pipeline/omx/omx_queue.h"
#include "pipeline/omx/omx_tsem.h"
#include "pipeline/tsif/kvo_tsif.h"

// Hand-over of a control command between a waiting sender and the thread
// that runs it: whichever comes second frees the entry and its semaphore.
enum : int { kCmdPending = 0, kCmdDone = 1, kCmdAbandoned = 2 };

struct KvodemuxEntry {
  int32_t kind;  // 0 ES unit, 1 control command
  int32_t command;
  std::atomic<int> wait;  // control: 1 while a caller waits
  std::atomic<int> handover;
  int64_t pts_ms;
  uint32_t length;
  const uint8_t* es;
  tsem_t* sem;
  int64_t pts90;
  int32_t filter_id;
  int32_t flag;
  uint32_t epoch;  // of its stream's ring when the unit was queued
};

namespace {

constexpr int kStreams = 4;
constexpr int kQueueCapacity = 1000;
constexpr int32_t kClockOffsetMs = -200;

struct Interp {
  int64_t step_ms = 0;
  int64_t step90 = 0;
  int64_t counter = 0;
  int64_t run = 0;
};

struct Stream {
  std::atomic<uint64_t> lost{0};
  std::atomic<uint32_t> commands_run[5] = {};
  queue_t queue;
  tsem_t* sem = nullptr;
  std::atomic<const uint8_t*> read_pos{nullptr};
  std::atomic<int64_t> last_pts{0};
  std::mutex send_mutex;
  std::mutex interp_mutex;  // the interpolation against a flush of the other video thread
  Interp interp;
  // The hand-off of the ring to the decoder, which reads each unit in place:
  // a unit counts from its send until its buffer comes back to the demux. A
  // flush clears the ring only once none is out: at once, or when the decoder
  // gives back the last one (flight_mutex orders the two).
  std::mutex flight_mutex;
  std::condition_variable ring_free;  // the last unit out came back
  uint32_t in_flight = 0;
  bool reset_waiting = false;  // a flush waits for the units out
  int64_t reset_asked_ms = 0;
  // Set from a flush's request until the ring is cleared: no unit goes into
  // the ring meanwhile (a full ring asks one flush, not one per unit).
  std::atomic<bool> flush_pending{false};
  // Counts the clearings of the ring: a unit queued before one is stale.
  std::atomic<uint32_t> epoch{0};
};

// How long a flush waits for the decoder to give back the units it holds
// before the ring is cleared all the same (with a line).
constexpr int64_t kReleaseWaitMs = 2000;

Stream g_streams[kStreams];
bool g_ready = false;
std::atomic<uint32_t> g_timeout_ms{7000};

std::mutex g_check_mutex;  // presentation-time check against the close
std::mutex g_read_mutex;   // TS read against the close
std::atomic<int> g_fd{-1};
// A reader without a TS descriptor waits here for one (or for a wake: a
// state change, a flush, a stop), at most kNoDescriptorWait.
std::mutex g_fd_wait_mutex;
std::condition_variable g_fd_cv;
uint64_t g_fd_wakes = 0;
constexpr auto kNoDescriptorWait = std::chrono::milliseconds(100);
std::atomic<KVODEMUX_ClockReader> g_clock_reader{KVO_TSIF_GetSTC};
std::atomic<uint32_t> g_pcr[2] = {0xFFFF, 0xFFFF};
// The continuous stream time of the main and the sub channel.
kvo::demux::TimeLine g_lines[2];
// Where each stream of units stands on its line: the four ES streams, then
// the caption and superimpose PES.
kvo::demux::TimeLine::Follower g_followers[6];
std::atomic<OMX_COMPONENTTYPE*> g_component{nullptr};
std::atomic<uint32_t> g_feature{0};
std::atomic<int> g_parent_lock{0};
std::atomic<uint32_t> g_output{0};
std::atomic<int64_t> g_output_pts{0};

std::atomic<pvl_section_notify_fn> g_sec_notify{nullptr};
std::atomic<pvl_section_alloc_fn> g_sec_alloc{nullptr};
std::atomic<pvl_pes_notify_fn> g_pes_notify[6];
std::atomic<pvl_pes_alloc_fn> g_pes_alloc[3];
std::atomic<pvl_pes_free_fn> g_pes_free[3];

// Static rings of the four streams.
alignas(64) uint8_t g_ring_main_video[kKvodemuxMainVideoRing];
alignas(64) uint8_t g_ring_sub_video[kKvodemuxSubVideoRing];
alignas(64) uint8_t g_ring_main_audio[kKvodemuxMainAudioRing];
alignas(64) uint8_t g_ring_sub_audio[kKvodemuxSubAudioRing];

// Recording state (main audio thread).
constexpr uint32_t kRecordBuffer = 1 << 20;
uint8_t* g_rec_assembly = nullptr;
uint8_t* g_rec_frames = nullptr;
uint32_t g_rec_fill = 0;
int64_t g_rec_pts = -1;
int g_rec_first_sync = 1;

int32_t kind_of(int s) { return s < 2 ? KVODEMUX_KIND_VIDEO : KVODEMUX_KIND_AUDIO; }
int32_t index_of(int s) { return s % 2; }
int stream_of(int32_t kind, int32_t index) {
  return (kind == KVODEMUX_KIND_VIDEO ? 0 : 2) + (index ? 1 : 0);
}
int stream_of_filter(int32_t id) {
  switch (id) {
    case -1: return 0;
    case -2: return 1;
    case -3: return 2;
    case -4: return 3;
    default: return -1;
  }
}
uint32_t port_of(int s) {
  static const uint32_t ports[kStreams] = {2, 3, 0, 1};
  return ports[s];
}

void free_entry(KvodemuxEntry* e) {
  if (e == nullptr) return;
  if (e->sem != nullptr) tsem_destroy(e->sem);
  delete e;
}

// The thread that ran a control command is done with it.
void complete_command(KvodemuxEntry* e) {
  if (e->wait.load() != 0) {
    int expected = kCmdPending;
    if (e->handover.compare_exchange_strong(expected, kCmdDone)) {
      tsem_up(e->sem);  // the waiter frees the entry
      return;
    }
  }
  free_entry(e);  // nobody waits (any more)
}

void reset_interp(int v) {
  std::lock_guard<std::mutex> lock(g_streams[v].interp_mutex);
  g_streams[v].interp = Interp{};
}

void reset_stream_state() {
  for (kvo::demux::TimeLine& line : g_lines) line.reset();
  for (int s = 0; s < kStreams; ++s) {
    g_streams[s].read_pos = nullptr;
    g_streams[s].last_pts = 0;
    if (s < 2) reset_interp(s);
  }
  g_output_pts = 0;
}

void wake_descriptor_waiters() {
  {
    std::lock_guard<std::mutex> lock(g_fd_wait_mutex);
    ++g_fd_wakes;
  }
  g_fd_cv.notify_all();
}

// Waits until a TS descriptor is set or a wake comes, at most kNoDescriptorWait.
void wait_for_descriptor() {
  std::unique_lock<std::mutex> lock(g_fd_wait_mutex);
  const uint64_t wakes = g_fd_wakes;
  g_fd_cv.wait_for(lock, kNoDescriptorWait,
                   [&] { return g_fd.load() >= 0 || g_fd_wakes != wakes; });
}

OMX_COMPONENTTYPE* component() { return g_component.load(); }

int audio_group(uint32_t pes_type) { return static_cast<int>(pes_type % 3); }

int64_t monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Clears the ring of stream s (the slot's write position home, its reserve
// preset); the units queued before are stale. Caller holds its flight_mutex.
void clear_ring_locked(int s) {
  Stream& st = g_streams[s];
  kvo_pvl_demux_reset_slot(s);
  st.read_pos = nullptr;
  ++st.epoch;  // after the reset: a unit queued meanwhile is dropped, never a stale one kept
  st.reset_waiting = false;
  st.flush_pending = false;
  st.ring_free.notify_all();
}

// A flush of stream s: its ring is cleared at once when the decoder holds
// none of its units, else when the decoder gives back the last one (or after
// kReleaseWaitMs). Until then no unit goes into the ring.
void request_ring_clear(int s) {
  Stream& st = g_streams[s];
  std::lock_guard<std::mutex> lock(st.flight_mutex);
  st.flush_pending = true;
  if (st.in_flight == 0) {
    clear_ring_locked(s);
  } else if (!st.reset_waiting) {
    st.reset_waiting = true;
    st.reset_asked_ms = monotonic_ms();
  }
}

// A decoder that keeps units past kReleaseWaitMs: the ring is cleared all the
// same (the stream's thread looks at least once a second).
void clear_overdue_ring_locked(int s) {
  Stream& st = g_streams[s];
  printf("[KVODEMUX][%d] the decoder still holds %u units after %lld ms: the ring is cleared\n", s,
         st.in_flight, static_cast<long long>(kReleaseWaitMs));
  st.in_flight = 0;
  clear_ring_locked(s);
}

void clear_overdue_ring(int s) {
  Stream& st = g_streams[s];
  std::lock_guard<std::mutex> lock(st.flight_mutex);
  if (st.reset_waiting && monotonic_ms() - st.reset_asked_ms >= kReleaseWaitMs)
    clear_overdue_ring_locked(s);
}

// Forgets the units counted out (the decoders are stopped or gone: nothing
// reads the rings any more).
void forget_flight() {
  for (Stream& st : g_streams) {
    std::lock_guard<std::mutex> lock(st.flight_mutex);
    st.in_flight = 0;
    st.reset_waiting = false;
    st.ring_free.notify_all();
  }
}

// The channel's stream time on its continuous line (0 without a clock); a
// restart of the broadcast's clock is noticed here.
int64_t line_clock(int channel) {
  int64_t raw;
  {
    std::lock_guard<std::mutex> lock(g_check_mutex);
    const int fd = g_fd;
    raw = fd < 0 ? 0 : g_clock_reader.load()(fd, static_cast<uint32_t>(channel));
  }
  kvo::demux::TimeLine& line = g_lines[channel];
  const uint32_t restarts = line.restarts();
  const int64_t clock = line.clock(raw, monotonic_ms());
  if (line.restarts() > restarts)
    printf(
        "[KVODEMUX][%d] stream clock restart at %lld: the time line runs on at %lld (offset %lld ms)\n",
        channel, static_cast<long long>(raw), static_cast<long long>(clock),
        static_cast<long long>(line.offset()));
  return clock;
}

// A unit's PTS (90 kHz) of stream `follower` (see g_followers) on its
// channel's line.
int64_t line_pts90(int channel, int follower, int64_t pts90) {
  if (pts90 <= 0 || g_pcr[channel] > 8190) return pts90;  // no PTS, or no clock to hold it to
  if (line_clock(channel) == 0) return pts90;
  const int64_t ms = pts90 / 90;
  return pts90 + (g_lines[channel].pts(g_followers[follower], ms) - ms) * 90;
}

}  // namespace

// ---------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------
void KVODEMUX_SetComponent(OMX_COMPONENTTYPE* handle) { g_component = handle; }
void KVODEMUX_SetDescriptor(int fd) {
  {
    std::lock_guard<std::mutex> lock(g_check_mutex);
    g_fd = fd;
  }
  wake_descriptor_waiters();
}
int KVODEMUX_GetDescriptor() { return g_fd; }
void KVODEMUX_SetPcrPid(int32_t channel, uint32_t pid) {
  const int c = channel ? 1 : 0;
  if (g_pcr[c].exchange(pid) != pid) g_lines[c].reset();
}
uint32_t KVODEMUX_GetClockRestarts(int32_t channel) { return g_lines[channel ? 1 : 0].restarts(); }
uint32_t KVODEMUX_GetPcrPid(int32_t channel) { return g_pcr[channel ? 1 : 0]; }
void KVODEMUX_SetOutputSelection(uint32_t index) { g_output = index; }
void KVODEMUX_SetClockReader(KVODEMUX_ClockReader reader) {
  g_clock_reader = reader != nullptr ? reader : KVO_TSIF_GetSTC;
}

uint8_t* KVODEMUX_Ring(int32_t stream, uint32_t* size) {
  uint8_t* rings[kStreams] = {g_ring_main_video, g_ring_sub_video, g_ring_main_audio,
                              g_ring_sub_audio};
  const uint32_t sizes[kStreams] = {kKvodemuxMainVideoRing, kKvodemuxSubVideoRing,
                                    kKvodemuxMainAudioRing, kKvodemuxSubAudioRing};
  if (stream < 0 || stream >= kStreams) return nullptr;
  if (size != nullptr) *size = sizes[stream];
  return rings[stream];
}

void KVODEMUX_SetSectionCallbacks(pvl_section_notify_fn notify, pvl_section_alloc_fn alloc) {
  g_sec_notify = notify;
  g_sec_alloc = alloc;
}

int KVODEMUX_SetPESCallbacks(uint32_t pes_type, pvl_pes_notify_fn notify, pvl_pes_alloc_fn alloc,
                             pvl_pes_free_fn free_fn) {
  if (pes_type > 5) return -1;
  g_pes_notify[pes_type] = notify;
  g_pes_alloc[audio_group(pes_type)] = alloc;
  g_pes_free[audio_group(pes_type)] = free_fn;
  return 0;
}

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------
int KVODEMUX_Init() {
  if (!g_ready) {
    for (int s = 0; s < kStreams; ++s) {
      if (queue_init_ex(&g_streams[s].queue, kQueueCapacity) != 0) return -1;
      g_streams[s].sem = tsem_create(0);
      if (g_streams[s].sem == nullptr) return -1;
    }
    g_ready = true;
  }
  if (TSDEMUXApi_Init(0) != 0) printf("in %s SWDemuxer INIT Fail...", "KVODEMUX_Init");
  TSDEMUXApi_SetBufferSize(0x480000, 0x80000, 0x90000, 0x10000, 0x120000, 0x20000, 0x12000, 8192);
  TSDEMUXApi_RegisterPIDCallbacks(KVODEMUX_TSIFAddPIDCallback, KVODEMUX_TSIFRemovePIDCallback);
  TSDEMUXApi_SetDropDiscontinuity(1);
  KVODEMUX_ResetStreams();
  g_feature = 0;
  return 0;
}

int KVODEMUX_DeInit() {
  if (g_ready) {
    forget_flight();
    KVODEMUX_FlushQueue(-1, -1);
    for (int s = 0; s < kStreams; ++s) {
      queue_deinit_ex(&g_streams[s].queue, kQueueCapacity);
      tsem_destroy(g_streams[s].sem);
      g_streams[s].sem = nullptr;
    }
    g_ready = false;
  }
  TSDEMUXApi_DeInit();
  reset_stream_state();
  for (int s = 0; s < kStreams; ++s) kvo_es_ring_withdraw(kind_of(s), index_of(s));
  delete[] g_rec_assembly;
  delete[] g_rec_frames;
  g_rec_assembly = g_rec_frames = nullptr;
  return 0;
}

int KVODEMUX_ResetStreams() {
  reset_stream_state();
  forget_flight();
  for (Stream& st : g_streams) {
    st.lost = 0;
    st.flush_pending = false;
  }
  return 0;
}

void KVODEMUX_WakeThreads() {
  if (g_ready)
    for (Stream& st : g_streams) tsem_up(st.sem);
  wake_descriptor_waiters();
}

void KVODEMUX_ReleaseUnit(uint32_t port_index, uint8_t* buffer) {
  qmrl_es_header h{};
  if (port_index > 3 || !qmrl_read_header(buffer, kQmrlHeaderSize, &h)) return;
  const int32_t kind = port_index < 2 ? KVODEMUX_KIND_AUDIO : KVODEMUX_KIND_VIDEO;
  const int s = stream_of(kind, h.decoder_index ? 1 : 0);
  Stream& st = g_streams[s];
  buffer[0] = 0;  // counted once: the tag goes with the unit
  std::lock_guard<std::mutex> lock(st.flight_mutex);
  if (st.in_flight > 0) --st.in_flight;
  if (st.in_flight == 0 && st.reset_waiting) clear_ring_locked(s);
}

void KVODEMUX_ClearRing(int32_t s) {
  if (s < 0 || s >= kStreams) return;
  request_ring_clear(s);
  Stream& st = g_streams[s];
  std::unique_lock<std::mutex> lock(st.flight_mutex);
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReleaseWaitMs);
  if (!st.ring_free.wait_until(lock, due, [&] { return st.in_flight == 0 && !st.reset_waiting; }))
    clear_overdue_ring_locked(s);
}

uint32_t KVODEMUX_UnitsInFlight(int32_t s) {
  if (s < 0 || s >= kStreams) return 0;
  std::lock_guard<std::mutex> lock(g_streams[s].flight_mutex);
  return g_streams[s].in_flight;
}

int KVODEMUX_SetFeatureWord(uint32_t word) {
  g_feature = word;
  return 0;
}
int KVODEMUX_GetFeatureWord(uint32_t* word) {
  if (word != nullptr) *word = g_feature;
  return 0;
}
int KVODEMUX_SetParentLock(int flag) {
  if (g_parent_lock.exchange(flag) != flag) printf("g_Parent_Lock : %d\n", flag);
  return 0;
}
int KVODEMUX_GetParentLock() { return g_parent_lock; }
int KVODEMUX_UseSoftwareClock() { return 0; }

// ---------------------------------------------------------------------------
// Control commands and flushes
// ---------------------------------------------------------------------------
void KVODEMUX_SetCommandTimeoutMs(uint32_t ms) { g_timeout_ms = ms; }

int KVODEMUX_SendCommand(int32_t kind, int32_t index, int32_t command, int32_t wait) {
  if (!g_ready) return 2;
  Stream& st = g_streams[stream_of(kind, index)];
  auto* e = new (std::nothrow) KvodemuxEntry{};
  if (e == nullptr) return 1;
  e->kind = 1;
  e->command = command;
  e->wait = wait ? 1 : 0;
  e->handover = kCmdPending;
  if (wait) {
    e->sem = tsem_create(0);
    if (e->sem == nullptr) {
      delete e;
      return 2;
    }
  }
  if (!queue_insert_front(&st.queue, e)) {
    free_entry(e);
    return 2;
  }
  tsem_up(st.sem);
  if (!wait) return 0;
  tsem_t* sem = e->sem;
  if (tsem_down_timewait_ms(sem, g_timeout_ms)) {
    free_entry(e);
    return 0;
  }
  int expected = kCmdPending;
  if (e->handover.compare_exchange_strong(expected, kCmdAbandoned))
    return 3;  // the runner frees it
  // Completed at the same moment: the raise is there, take it and free.
  tsem_down(sem);
  free_entry(e);
  return 0;
}

namespace {

void drain(int s) {
  Stream& st = g_streams[s];
  while (queue_get_count(&st.queue) > 0) {
    void* p = dequeue(&st.queue);
    if (p == nullptr) break;
    auto* e = static_cast<KvodemuxEntry*>(p);
    if (e->kind == 1)
      complete_command(e);
    else
      free_entry(e);
  }
}

}  // namespace

int KVODEMUX_FlushQueues(int32_t audio, int32_t video) {
  // Each ring is cleared (its write position home, its reserve preset) only
  // once the decoder gave back every unit it reads there.
  if (video) {
    for (int s = 0; s < 2; ++s) {
      request_ring_clear(s);
      reset_interp(s);
    }
  }
  if (audio) {
    for (int s = 2; s < 4; ++s) request_ring_clear(s);
  }
  return 0;
}

int KVODEMUX_FlushQueue(int32_t video_selector, int32_t audio_selector) {
  if (!g_ready) return 0;
  auto selected = [](int32_t sel, int index) { return sel == -1 || sel == index + 1; };
  // No unit goes into a ring about to be cleared, from before the drain on.
  for (int i = 0; i < 2; ++i) {
    if (video_selector != 0) g_streams[i].flush_pending = true;
    if (audio_selector != 0) g_streams[2 + i].flush_pending = true;
  }
  if (video_selector != 0) {
    for (int i = 0; i < 2; ++i)
      if (selected(video_selector, i)) drain(i);
    KVODEMUX_FlushQueues(0, 1);
    g_streams[0].last_pts = 0;
    g_streams[1].last_pts = 0;
  }
  if (audio_selector != 0) {
    for (int i = 0; i < 2; ++i)
      if (selected(audio_selector, i)) drain(2 + i);
    KVODEMUX_FlushQueues(1, 0);
    g_streams[2].last_pts = 0;
    g_streams[3].last_pts = 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Demultiplexer callbacks
// ---------------------------------------------------------------------------
int KVODEMUX_WriteESBuffer(int32_t queue_index, MpegDemuxSlot* slot, const uint8_t* read_position,
                           const uint8_t* es, uint32_t length) {
  const int rc = TSDEMUXApi_CheckESWrite(slot, read_position, es, length);
  if (rc != 0) {
    // A stream that keeps overrunning the ring refuses every packet: one
    // line a second and the count.
    static KvoLogRepeat w_buff_err("[TSDEMUX] W-Buff err");
    w_buff_err.print("[TSDEMUX][%d] W-Buff err(%d) s(%u) \n", queue_index, rc, length);
    return 1;
  }
  return 0;
}

namespace {

int es_unit(MpegDemuxSlot* slot, uint8_t* data, int32_t length, int64_t pts, int32_t flag,
            bool video) {
  if (length <= 0) {
    if (video)
      printf("%s Error zero input", "KVODEMUX_CBVideo");
    else
      printf("[%s] Error zero input", "KVODEMUX_CBAudio");
    return 1;
  }
  const int s = stream_of_filter(slot->id);
  if (s < 0 || !g_ready) return 1;
  Stream& st = g_streams[s];
  if (st.flush_pending.load()) {
    // The ring is about to be cleared: the unit would go with it.
    ++st.lost;
    return 1;
  }
  if (KVODEMUX_WriteESBuffer(s, slot, st.read_pos.load(), data, static_cast<uint32_t>(length)) !=
      0) {
    ++st.lost;
    // The ring is full: one flush is asked of the stream's thread (it clears
    // the ring once the decoder let go of it); until then units are dropped.
    if (!st.flush_pending.exchange(true) &&
        KVODEMUX_SendCommand(kind_of(s), index_of(s), KVODEMUX_CMD_FLUSH, 0) != 0)
      st.flush_pending = false;
    return 1;
  }
  // On the channel's continuous line: units of either side of a clock restart
  // keep their place in time.
  const int64_t line_pts = line_pts90(index_of(s), s, pts);
  return KVODEMUX_QueueUnit(s, data, static_cast<uint32_t>(length), line_pts, flag) == 0 ? 0 : 1;
}

}  // namespace

int KVODEMUX_QueueUnit(int32_t s, const uint8_t* es, uint32_t length, int64_t pts, int32_t flag) {
  if (s < 0 || s >= kStreams || !g_ready) return -1;
  Stream& st = g_streams[s];
  auto* e = new (std::nothrow) KvodemuxEntry{};
  if (e == nullptr) return -1;
  static const int32_t ids[kStreams] = {-1, -2, -3, -4};
  e->kind = 0;
  e->pts_ms = pts / 90;
  e->length = length;
  e->es = es;
  e->pts90 = pts;
  e->filter_id = ids[s];
  e->flag = flag;
  e->epoch = st.epoch.load();
  if (static_cast<uint32_t>(index_of(s)) == g_output) g_output_pts = e->pts_ms;
  if (!queue_ex(&st.queue, e)) {
    delete e;
    ++st.lost;
    return -1;
  }
  tsem_up(st.sem);
  return 0;
}

uint32_t KVODEMUX_GetCommandsRun(int32_t s, int32_t command) {
  if (s < 0 || s >= kStreams || command < 0 || command >= 5) return 0;
  return g_streams[s].commands_run[command].load();
}

uint64_t KVODEMUX_GetLostUnits(int32_t s) {
  return s >= 0 && s < kStreams ? g_streams[s].lost.load() : 0;
}

int KVODEMUX_PopUnit(int32_t s) {
  if (s < 0 || s >= kStreams || !g_ready) return -1;
  auto* e = static_cast<KvodemuxEntry*>(
      queue_get_count(&g_streams[s].queue) > 0 ? dequeue(&g_streams[s].queue) : nullptr);
  if (e == nullptr) return -1;
  if (e->kind == 0) g_streams[s].last_pts = e->pts_ms;
  if (e->kind == 1)
    complete_command(e);
  else
    free_entry(e);
  return 0;
}

int KVODEMUX_QueueCount(int32_t s) {
  if (s < 0 || s >= kStreams || !g_ready) return 0;
  return queue_get_count(&g_streams[s].queue);
}

namespace {

bool parental_drop() { return (g_feature.load() & 0x10000000u) != 0 && g_parent_lock.load() != 0; }

int deliver_pes(uint32_t pes_type, MpegDemuxSlot* slot, const uint8_t* data, int32_t length,
                int64_t pts_ms, int32_t flag) {
  pvl_pes_notify_fn notify = g_pes_notify[pes_type];
  pvl_pes_alloc_fn alloc = g_pes_alloc[audio_group(pes_type)];
  if (notify == nullptr || alloc == nullptr || length <= 0) return 1;
  uint8_t* buffer = nullptr;
  if (alloc(static_cast<uint32_t>(length), &buffer) != 0 || buffer == nullptr) {
    printf("[%s] no buffer for a PES of %d bytes (type %u): dropped\n", "KVODEMUX_CBPES", length,
           pes_type);
    return 1;
  }
  memcpy(buffer, data, static_cast<size_t>(length));
  notify(0, buffer, static_cast<uint32_t>(length), pts_ms, slot->id - 200000, flag);
  return 0;
}

}  // namespace

int KVODEMUX_CBVideo(MpegDemuxSlot* slot, uint8_t* data, int32_t length, uint32_t, int64_t pts,
                     int32_t flag, void*) {
  return es_unit(slot, data, length, pts, flag, true);
}

int KVODEMUX_CBAudio(MpegDemuxSlot* slot, uint8_t* data, int32_t length, uint32_t, int64_t pts,
                     int32_t flag, void*) {
  return es_unit(slot, data, length, pts, flag, false);
}

int KVODEMUX_CBSection(MpegDemuxSlot* slot, uint8_t* data, int32_t length, uint32_t, int64_t,
                       int32_t, void*) {
  pvl_section_notify_fn notify = g_sec_notify;
  pvl_section_alloc_fn alloc = g_sec_alloc;
  if (notify == nullptr || alloc == nullptr || length <= 0) return 1;
  uint8_t* buffer = nullptr;
  if (alloc(static_cast<uint32_t>(length), &buffer) != 0 || buffer == nullptr) {
    printf("[%s] no buffer for a section of %d bytes: dropped\n", "KVODEMUX_CBSection", length);
    return 1;
  }
  memcpy(buffer, data, static_cast<size_t>(length));
  notify(0, buffer, slot->id - 100000);
  return 0;
}

int KVODEMUX_CBPES0(MpegDemuxSlot* slot, uint8_t* data, int32_t length, uint32_t, int64_t, int32_t,
                    void*) {
  if (parental_drop()) return 1;
  return deliver_pes(0, slot, data, length, 0, 0);
}

int KVODEMUX_CBPES1(MpegDemuxSlot* slot, uint8_t* data, int32_t length, uint32_t, int64_t, int32_t,
                    void*) {
  return deliver_pes(1, slot, data, length, 0, 0);
}

int KVODEMUX_CBPES2(MpegDemuxSlot* slot, uint8_t* data, int32_t length, uint32_t, int64_t, int32_t,
                    void*) {
  return deliver_pes(2, slot, data, length, 0, 0);
}

int KVODEMUX_CBSubtitleES(MpegDemuxSlot* slot, uint8_t* data, int32_t length, uint32_t, int64_t pts,
                          int32_t, void*) {
  if (parental_drop()) return 1;
  if (slot->pes_stream_id != 0xBD) {
    printf("[%s] No subtitle\n", "KVODEMUX_CBSubtitleES");
    return 0;
  }
  int64_t pts_ms = line_pts90(g_output ? 1 : 0, 4, pts) / 90;
  if (slot->pts_flags == 0) pts_ms = (g_output_pts.load() * 90 + 2970) / 90;
  return deliver_pes(3, slot, data, length, pts_ms, 0);
}

int KVODEMUX_CBTeletextES(MpegDemuxSlot* slot, uint8_t* data, int32_t length, uint32_t, int64_t pts,
                          int32_t, void*) {
  if (parental_drop()) return 1;
  if (slot->pes_stream_id != 0xBF) {
    printf("[%s] No superimpose\n", "KVODEMUX_CBTeletextES");
    return 0;
  }
  return deliver_pes(4, slot, data, length, line_pts90(g_output ? 1 : 0, 5, pts) / 90, 1);
}

int KVODEMUX_CBPES5(MpegDemuxSlot* slot, uint8_t* data, int32_t length, uint32_t, int64_t pts,
                    int32_t, void*) {
  return deliver_pes(5, slot, data, length, pts / 90, 0);
}

int KVODEMUX_TSIFAddPIDCallback(int32_t pid) {
  KVODEMUX_TSIF_SetPID(g_fd, static_cast<uint32_t>(pid));
  return 0;
}

int KVODEMUX_TSIFRemovePIDCallback(int32_t pid) {
  KVODEMUX_TSIF_RemovePID(g_fd, static_cast<uint32_t>(pid));
  return 0;
}

// ---------------------------------------------------------------------------
// Presentation-time check
// ---------------------------------------------------------------------------
int64_t KVODEMUX_CheckAVDrop(int32_t kind, int64_t pts_ms, int32_t decoder_index) {
  const uint32_t pcr = g_pcr[decoder_index != 0 ? 1 : 0];
  if (pcr > 8190) return kind == 1 ? 2 : 0;
  const int64_t clock = line_clock(decoder_index != 0 ? 1 : 0);
  if (clock == 0) return 0;
  const int64_t reference = clock + kClockOffsetMs;
  const int32_t d = static_cast<int32_t>(pts_ms - reference);
  if (kind == 0) {
    if (d >= -500 && d <= 100) return 0;
    if (d > 100 && d <= 5199) return 1;
    printf("[AOUT][%d] DROP %d \n", decoder_index, d);
    return -1;
  }
  if (kind == 1) {
    if (d >= -500 && d <= 50) return 0;
    if (d > 50 && d <= 199) return 1;
    if (d > 199 && d <= 5199) return 3;
    printf("[VOUT][%d] DROP %d \n", decoder_index, d);
    return -1;
  }
  return reference;
}

// ---------------------------------------------------------------------------
// Read position
// ---------------------------------------------------------------------------
int KVODEMUX_UpdateReadPosition(uint32_t port_index, const uint8_t* buffer) {
  qmrl_es_header h{};
  if (port_index > 3 || !qmrl_read_header(buffer, kQmrlHeaderSize, &h)) return 1;
  const int32_t kind = port_index < 2 ? KVODEMUX_KIND_AUDIO : KVODEMUX_KIND_VIDEO;
  const int s = stream_of(kind, h.decoder_index ? 1 : 0);
  if (g_streams[s].last_pts.load() == 0) return 0;
  uint32_t size = 0;
  const uint8_t* ring = KVODEMUX_Ring(s, &size);
  if (h.offset >= size) {
    printf("[%s] offset %u outside the ring of stream %d: ignored\n", "KVODEMUX_UpdateReadPosition",
           h.offset, s);
    return 1;
  }
  g_streams[s].read_pos = ring + h.offset;
  return 0;
}

// ---------------------------------------------------------------------------
// Video PTS interpolation
// ---------------------------------------------------------------------------
int KVODEMUX_InterpolateVideoPTS(int32_t v, int64_t* out_ms, int64_t* out90) {
  Stream& st = g_streams[v];
  auto* e = static_cast<KvodemuxEntry*>(queue_get_nth(&st.queue, 0));
  if (e == nullptr) return 0;
  *out_ms = e->pts_ms;
  *out90 = e->pts90;
  std::lock_guard<std::mutex> lock(st.interp_mutex);
  Interp& in = st.interp;
  if (e->pts_ms != st.last_pts.load()) {
    in = Interp{};
    return 1;
  }
  if (in.run > 0 && in.counter <= in.run) {
    if (in.step_ms != 0) *out_ms = e->pts_ms + in.counter * in.step_ms;
    if (in.step90 != 0) *out90 = e->pts90 + in.counter * in.step90;
    ++in.counter;
    return 1;
  }
  const int count = queue_get_count(&st.queue);
  if (count < 2) return 0;
  int64_t k = 1;
  KvodemuxEntry* x = nullptr;
  for (int n = 1; n < count; ++n) {
    auto* f = static_cast<KvodemuxEntry*>(queue_get_nth(&st.queue, n));
    if (f == nullptr) break;
    if (f->kind == 1) return 1;  // a command ends the search: uninterpolated
    if (f->filter_id != e->filter_id) continue;
    if (f->pts_ms == e->pts_ms) {
      ++k;
      continue;
    }
    if (f->pts_ms < e->pts_ms) {
      in = Interp{};
      return 1;
    }
    x = f;
    break;
  }
  if (x == nullptr) return 0;
  const int64_t step = (x->pts_ms - e->pts_ms) / (k + 1);
  if (step < 33 || step > 250) return 1;
  in.step_ms = step;
  in.step90 = (x->pts90 - e->pts90) / (k + 1);
  *out_ms = e->pts_ms + in.step_ms;
  *out90 = e->pts90 + in.step90;
  in.counter = 2;
  in.run = k;
  return 1;
}

// ---------------------------------------------------------------------------
// Sender threads
// ---------------------------------------------------------------------------
namespace {

// One unit of stream s to its decoder: 1 sent, 0 not (no free buffer within
// 1 s, or no component).
int send_unit(int s, OMX_COMPONENTTYPE* h, const uint8_t* es, uint32_t length, int64_t pts_ms,
              int64_t stamp_ms, int32_t flag) {
  omx_pvl_demux_PrivateType* priv =
      h == nullptr ? nullptr : static_cast<omx_pvl_demux_PrivateType*>(omx_private(h));
  if (priv == nullptr) return 0;
  static const char* names[kStreams] = {
      "KVODEMUX_SendVideoOnePacket", "KVODEMUX_SendVideoOnePacket2", "KVODEMUX_SendAudioOnePacket",
      "KVODEMUX_SendAudioOnePacket2"};
  Stream& st = g_streams[s];
  std::lock_guard<std::mutex> lock(st.send_mutex);
  omx_base_PortType* port = priv->ports[port_of(s)];
  pvl_demux_sender& sender = priv->senders[s];
  if (!tsem_down_timewait_ms(port->pBufferSem, 1000)) {
    printf("[%s:%d] tsem_down_timewait 1second \n", names[s], __LINE__);
    ++st.lost;
    if (++sender.timeouts > 5) {
      if (priv->callbacks != nullptr && priv->callbacks->EventHandler != nullptr)
        priv->callbacks->EventHandler(h, priv->callbackData,
                                      static_cast<OMX_EVENTTYPE>(PVL_EVENT_DECODER_STALLED), 0, 0,
                                      nullptr);
      sender.timeouts = 0;
    }
    return 0;
  }
  sender.timeouts = 0;
  OMX_BUFFERHEADERTYPE* b = static_cast<OMX_BUFFERHEADERTYPE*>(dequeue(port->pBufferQueue));
  if (b == nullptr) return 0;
  // A buffer that came back without passing the port's send function (a
  // flush, a peer that refused it) still carries its last unit's tag.
  KVODEMUX_ReleaseUnit(port_of(s), b->pBuffer);
  uint32_t ring_size = 0;
  const uint8_t* ring = KVODEMUX_Ring(s, &ring_size);
  qmrl_write_header(b->pBuffer, static_cast<uint32_t>(es - ring),
                    static_cast<uint32_t>(index_of(s)));
  b->nOffset = 0;
  b->nFilledLen = length;
  b->nTimeStamp = stamp_ms * 1000;
  b->nDecoderIndex = static_cast<OMX_U32>(index_of(s));
  b->nPacketFlags = static_cast<OMX_U32>(flag);
  b->nDecodeMode = kvo_pvl_svc_feature_japan() || ((g_feature.load() >> 29) & 1)
                       ? OMX_DECODE_MODE_JAPAN
                       : OMX_DECODE_MODE_OTHER;
  b->nFlags = 0;
  st.last_pts = pts_ms;
  // Counted before the decoder can have it (its return counts down); a port
  // being flushed keeps the buffer itself.
  if (port->bBeingFlushed != OMX_TRUE) {
    std::lock_guard<std::mutex> flight(st.flight_mutex);
    ++st.in_flight;
  }
  port->ReturnBufferFunction(port, b);
  return 1;
}

}  // namespace

// The stream (and with it the port, the decoder index, the send mutex, the
// time-out counter and the message) is fixed by the name.
int KVODEMUX_SendVideoOnePacket(OMX_COMPONENTTYPE* h, const uint8_t* es, uint32_t length,
                                int64_t pts_ms, int64_t stamp_ms, int32_t /*filter_id*/,
                                int32_t flag) {
  return send_unit(0, h, es, length, pts_ms, stamp_ms, flag);
}
int KVODEMUX_SendVideoOnePacket2(OMX_COMPONENTTYPE* h, const uint8_t* es, uint32_t length,
                                 int64_t pts_ms, int64_t stamp_ms, int32_t /*filter_id*/,
                                 int32_t flag) {
  return send_unit(1, h, es, length, pts_ms, stamp_ms, flag);
}
int KVODEMUX_SendAudioOnePacket(OMX_COMPONENTTYPE* h, const uint8_t* es, uint32_t length,
                                int64_t pts_ms, int32_t /*filter_id*/, int32_t flag) {
  return send_unit(2, h, es, length, pts_ms, pts_ms, flag);
}
int KVODEMUX_SendAudioOnePacket2(OMX_COMPONENTTYPE* h, const uint8_t* es, uint32_t length,
                                 int64_t pts_ms, int32_t /*filter_id*/, int32_t flag) {
  return send_unit(3, h, es, length, pts_ms, pts_ms, flag);
}

namespace {

int send_one(int s, const KvodemuxEntry* e, int64_t stamp_ms) {
  OMX_COMPONENTTYPE* h = component();
  switch (s) {
    case 0:
      return KVODEMUX_SendVideoOnePacket(h, e->es, e->length, e->pts_ms, stamp_ms, e->filter_id,
                                         e->flag);
    case 1:
      return KVODEMUX_SendVideoOnePacket2(h, e->es, e->length, e->pts_ms, stamp_ms, e->filter_id,
                                          e->flag);
    case 2:
      return KVODEMUX_SendAudioOnePacket(h, e->es, e->length, e->pts_ms, e->filter_id, e->flag);
    default:
      return KVODEMUX_SendAudioOnePacket2(h, e->es, e->length, e->pts_ms, e->filter_id, e->flag);
  }
}

// True when a video unit carries a sequence header (MPEG-2) or a sequence
// parameter set (H.264), where a recording can begin.
bool starts_sequence(int32_t stream_type, const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i + 3 < n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    if (stream_type == 27 ? (p[i + 3] & 0x1F) == 7 : p[i + 3] == 0xB3) return true;
  }
  return false;
}

// Recording of the main streams (state of the thread that writes).
void record_failed(int result) {
  if (KVOPVLMUX_Stop() == 0) omx_pvl_demux_send_event(component(), result);
}

int write_pcr() {
  const int64_t ref = KVODEMUX_CheckAVDrop(-1, 0, 0) * 90;
  return KVOPVLMUX_WritePCR(static_cast<uint32_t>(ref), static_cast<uint32_t>(ref >> 32), 0);
}

void* sender_thread(void* arg, int s, const char* name) {
  auto* handle = static_cast<OMX_COMPONENTTYPE*>(arg);
  auto* priv = static_cast<omx_pvl_demux_PrivateType*>(omx_private(handle));
  pvl_demux_sender& me = priv->senders[s];
  Stream& st = g_streams[s];
  me.timeouts = 0;
  printf("[%s] TID(%d) \n", name, static_cast<int>(syscall(SYS_gettid)));
  bool hold = true;
  bool recording = false;
  int32_t record_type = 0;
  bool need_key = false;  // a recording's video starts at a sequence header
  const bool video = s < 2;
  const bool main = index_of(s) == 0;
  omx_base_PortType* port = priv->ports[port_of(s)];
  while (me.worker.running()) {
    clear_overdue_ring(s);
    if (port->bBeingFlushed == OMX_TRUE || priv->state != OMX_StateExecuting) {
      // A state change, the flush's end and a stop each raise the semaphore.
      tsem_down_timewait_ms(st.sem, 1000);
      continue;
    }
    if (queue_get_count(&st.queue) == 0) {
      tsem_down_timewait_ms(st.sem, 1000);
      continue;
    }
    auto* e = static_cast<KvodemuxEntry*>(video ? queue_getdata(&st.queue) : dequeue(&st.queue));
    if (e == nullptr) continue;
    if (e->kind == 1) {
      if (video) dequeue(&st.queue);
      switch (e->command) {
        case KVODEMUX_CMD_SEND: hold = false; break;
        case KVODEMUX_CMD_HOLD: hold = true; break;
        case KVODEMUX_CMD_FLUSH:
          KVODEMUX_FlushQueue(video ? (main ? 1 : 2) : 0, video ? 0 : (main ? 1 : 2));
          break;
        case KVODEMUX_CMD_RECORD_START:
          if (main) {
            recording = true;
            need_key = video;
            if (!video) {
              KVODEMUX_ResetRecordState();
              record_type = std::max(kvo_pvl_demux_stream_type(2), 0);
            }
          }
          break;
        case KVODEMUX_CMD_RECORD_STOP:
          if (main) {
            recording = false;
            if (!video) record_type = 0;
          }
          break;
        default: break;
      }
      if (e->command >= 0 && e->command < 5) ++st.commands_run[e->command];
      complete_command(e);
      continue;
    }
    if (hold || e->epoch != st.epoch.load()) {
      // Held, or written into the ring before it was cleared.
      if (video) dequeue(&st.queue);
      if (!hold) ++st.lost;
      free_entry(e);
      continue;
    }
    if (!video) {
      if (recording && e->filter_id == -3) {
        int rc = KVODEMUX_WriteAudioFrames(record_type, e->es, e->length, e->pts90);
        if (rc == 0) rc = write_pcr();
        if (rc != 0) {
          recording = false;
          record_failed(rc);
        }
      }
      send_one(s, e, e->pts_ms);
      free_entry(e);
      hold = false;
      continue;
    }
    int64_t ms = 0, p90 = 0;
    if (!KVODEMUX_InterpolateVideoPTS(s, &ms, &p90)) {
      tsem_down_timewait_ms(st.sem, 1000);
      continue;
    }
    if (recording && e->filter_id == -1 && need_key) {
      const int32_t type = kvo_pvl_demux_stream_type(0);
      need_key = !starts_sequence(type >= 0 ? type : 2, e->es, e->length);
    }
    if (recording && e->filter_id == -1 && !need_key) {
      int rc = KVOPVLMUX_Write(0, e->es, e->length, 0, static_cast<uint32_t>(p90),
                               static_cast<uint32_t>(static_cast<uint64_t>(p90) >> 32));
      if (rc == 0) rc = write_pcr();
      if (rc != 0) {
        recording = false;
        record_failed(rc);
      }
    }
    send_one(s, e, ms);
    dequeue(&st.queue);
    free_entry(e);
    hold = false;
  }
  return nullptr;
}

}  // namespace

void* KVODEMUX_SendVideoThread(void* h) { return sender_thread(h, 0, "KVODEMUX_SendVideoThread"); }
void* KVODEMUX_SendVideoThread2(void* h) {
  return sender_thread(h, 1, "KVODEMUX_SendVideoThread2");
}
void* KVODEMUX_SendAudioThread(void* h) { return sender_thread(h, 2, "KVODEMUX_SendAudioThread"); }
void* KVODEMUX_SendAudioThread2(void* h) {
  return sender_thread(h, 3, "KVODEMUX_SendAudioThread2");
}

// ---------------------------------------------------------------------------
// Recording helpers
// ---------------------------------------------------------------------------
int KVODEMUX_FindAudioSync(int32_t stream_type, const uint8_t* data, uint32_t length,
                           uint32_t* offset, int32_t last) {
  if (offset != nullptr) *offset = 0;
  if (data == nullptr || length < 3) return 0;
  const uint16_t mask = stream_type == 17 ? 0xFFE0 : 0xFFF0;
  const uint16_t value = stream_type == 17 ? 0x56E0 : 0xFFF0;
  bool found = false;
  uint32_t at = 0;
  for (uint32_t i = 0; i + 1 < length; ++i) {
    const uint16_t w = static_cast<uint16_t>(data[i] << 8 | data[i + 1]);
    if ((w & mask) == value) {
      found = true;
      at = i;
      if (!last) break;
    }
  }
  if (found && offset != nullptr) *offset = at;
  return found ? 1 : 0;
}

namespace {

// The length of the frame that starts at p (ADTS, or LOAS for type 17), or 0
// when no valid frame header starts there or the header is not all present.
uint32_t audio_frame_length(int32_t stream_type, const uint8_t* p, uint32_t avail) {
  if (stream_type == 17) {
    if (avail < 3 || p[0] != 0x56 || (p[1] & 0xE0) != 0xE0) return 0;
    return 3 + ((static_cast<uint32_t>(p[1] & 0x1F) << 8) | p[2]);
  }
  if (avail < 7 || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return 0;
  const uint32_t n =
      (static_cast<uint32_t>(p[3] & 0x03) << 11) | (static_cast<uint32_t>(p[4]) << 3) | (p[5] >> 5);
  return n >= 7 ? n : 0;
}

}  // namespace

int KVODEMUX_ResetRecordState() {
  g_rec_first_sync = 1;
  g_rec_fill = 0;
  g_rec_pts = -1;
  return 1;
}

int KVODEMUX_WriteAudioFrames(int32_t stream_type, const uint8_t* data, uint32_t length,
                              int64_t pts90) {
  if (g_rec_assembly == nullptr) g_rec_assembly = new (std::nothrow) uint8_t[kRecordBuffer];
  if (g_rec_frames == nullptr) g_rec_frames = new (std::nothrow) uint8_t[kRecordBuffer];
  if (g_rec_assembly == nullptr || g_rec_frames == nullptr) return 0;
  const uint32_t n = std::min(length, kRecordBuffer - g_rec_fill);
  memcpy(g_rec_assembly + g_rec_fill, data, n);
  g_rec_fill += n;
  if (g_rec_pts < 0) g_rec_pts = pts90;
  uint32_t at = 0;
  if (g_rec_first_sync) {
    if (!KVODEMUX_FindAudioSync(stream_type, g_rec_assembly, g_rec_fill, &at, 0)) {
      g_rec_fill = 0;
      g_rec_pts = -1;
      return 0;
    }
    g_rec_first_sync = 0;
    memmove(g_rec_assembly, g_rec_assembly + at, g_rec_fill - at);
    g_rec_fill -= at;
  }
  // The whole frames at the start: walked by their own lengths, so that a sync
  // pattern inside a frame's payload never cuts a frame.
  at = 0;
  for (;;) {
    const uint32_t n = audio_frame_length(stream_type, g_rec_assembly + at, g_rec_fill - at);
    if (n == 0 || n > g_rec_fill - at) break;
    at += n;
  }
  if (at == 0) {
    // No valid frame where one should start: search the next sync.
    uint32_t next = 0;
    if (g_rec_fill > 1 &&
        KVODEMUX_FindAudioSync(stream_type, g_rec_assembly + 1, g_rec_fill - 1, &next, 0) &&
        audio_frame_length(stream_type, g_rec_assembly, g_rec_fill) == 0) {
      memmove(g_rec_assembly, g_rec_assembly + 1 + next, g_rec_fill - 1 - next);
      g_rec_fill -= 1 + next;
    }
    return 0;
  }
  memcpy(g_rec_frames, g_rec_assembly, at);
  memmove(g_rec_assembly, g_rec_assembly + at, g_rec_fill - at);
  g_rec_fill -= at;
  const int64_t pts = g_rec_pts;
  g_rec_pts = -1;
  return KVOPVLMUX_Write(1, g_rec_frames, at, 0, static_cast<uint32_t>(pts),
                         static_cast<uint32_t>(static_cast<uint64_t>(pts) >> 32));
}

// ---------------------------------------------------------------------------
// TS interface wrappers
// ---------------------------------------------------------------------------
int KVODEMUX_TSIF_DMAStart(int fd, uint32_t) { return fd < 0 ? 0 : KVO_TSIF_DMAStart(fd); }
int KVODEMUX_TSIF_DMAStop(int fd) { return fd < 0 ? 0 : KVO_TSIF_DMAStop(fd); }
uint32_t KVODEMUX_TSIF_GetSTC(int fd, uint32_t channel) {
  return fd < 0 ? 0 : KVO_TSIF_GetSTC(fd, channel);
}
int KVODEMUX_TSIF_Read(int fd, void* buffer, size_t size) {
  if (fd < 0) {
    wait_for_descriptor();
    return 0;
  }
  return KVO_TSIF_Read(fd, buffer, size);
}
int KVODEMUX_TSIF_RemovePID(int fd, uint32_t pid) {
  return fd < 0 ? 0 : KVO_TSIF_RemovePID(fd, pid);
}
int KVODEMUX_TSIF_SetPCRPID(int fd, uint32_t pid, uint32_t channel) {
  return fd < 0 ? 0 : KVO_TSIF_SetPCRPID(fd, pid, channel);
}
int KVODEMUX_TSIF_SetPID(int fd, uint32_t pid) { return fd < 0 ? 0 : KVO_TSIF_SetPID(fd, pid); }
int KVODEMUX_TSIF_Close(int fd) {
  if (fd >= 0) KVO_TSIF_Close(fd);
  return 0;
}

void KVODEMUX_CloseInterface() {
  {
    std::lock_guard<std::mutex> read_lock(g_read_mutex);
    std::lock_guard<std::mutex> lock(g_check_mutex);
    const int fd = g_fd.exchange(-1);
    KVODEMUX_TSIF_Close(fd);
  }
  wake_descriptor_waiters();
}

int KVODEMUX_ReadInterface(uint8_t* buffer, size_t size) {
  std::unique_lock<std::mutex> lock(g_read_mutex);
  const int fd = g_fd;
  if (fd < 0) {
    lock.unlock();
    wait_for_descriptor();
    return 0;
  }
  return KVO_TSIF_Read(fd, buffer, size);
}
