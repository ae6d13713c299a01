// The caption manager: its queue, the PES callbacks, the control commands and
// the caption decoder thread with its time checks and output-mode watch.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "captions/decoder/subtitle_decoder.h"
#include "captions/render/subtitle_display.h"
#include "common/kvo_memory.h"
#include "common/kvo_queue.h"
#include "common/kvo_sem.h"
#include "common/kvo_ts_packet.h"
#include "common/kvo_worker.h"
#include "si/si_state.h"

namespace {

constexpr int kQueueNodes = 50;
// The same ids open a filter in start and close it in stop_locked, so the two places must agree.
constexpr int kRequestCaption = 6000, kRequestSuperimpose = 6001;
constexpr int kDeinitWaitMs = 10000;

const char* kThreadName = "kvo_demux_subtitle_decoder";

// The demultiplexer services.
subtitle_demux_ops g_ops{};
// Tells whether operations were installed. Each pointer in the copy may still be null and is
// tested before it is called.
bool g_ops_set = false;

// Three locks with separate duties: mutex puts start, stop and the freeing of the queue in order,
// queue_mutex guards the queue pointer against the PES callbacks, and wake_mutex guards only the
// queued flag.
struct Manager {
  RingQueue* queue = nullptr;
  // The queue's pointer as the PES callbacks (demux reader thread) see it:
  // set and cleared under queue_mutex, which push_data holds while it queues.
  std::mutex queue_mutex;
  // Set by start and cleared by stop; the decoder thread drops PES data while it is 0.
  std::atomic<int> running{0};
  // Held by start and stop even while they wait for the decoder thread to answer, so the handling
  // of a control command must not take it.
  std::mutex mutex;
  KvoWorker worker;  // the decoder thread (run word: 1 run, 0 stop asked, -1 ended)
  std::atomic<int> decoder_ready{0};
  // Wakes the decoder thread when something is queued; without it the thread
  // looks at its queue every 50 ms (its time checks' period), and a channel
  // change waited that long for each control command.
  std::mutex wake_mutex;
  std::condition_variable wake;
  // Remembers a wake-up that comes between the thread's look at the empty queue and its wait; the
  // notification alone would be lost.
  bool queued = false;
};
Manager g_mgr;

void wake_decoder() {
  {
    std::lock_guard<std::mutex> lock(g_mgr.wake_mutex);
    g_mgr.queued = true;
  }
  g_mgr.wake.notify_one();
}

// Until something is queued or a period of the time checks has passed.
void wait_for_queue() {
  std::unique_lock<std::mutex> lock(g_mgr.wake_mutex);
  g_mgr.wake.wait_for(lock, std::chrono::milliseconds(50), [] { return g_mgr.queued; });
  // One wake-up may stand for several messages. That is enough, because the decoder loop waits
  // only when it finds the queue empty.
  g_mgr.queued = false;
}

// The record a control message carries while someone waits for it: sender
// and consumer each hold one reference; the last one frees message and all.
struct Completion {
  Semaphore sem;
  std::mutex mutex;
  int refs = 2;
  // Cleared under mutex once the sender stops waiting. From then on the consumer neither posts the
  // semaphore nor reads the parameters.
  bool waiting = true;
};

std::atomic<int> g_ctrl_timeout_ms{5000};

// The count is lowered under the lock but the record is deleted after the lock has gone out of
// scope, because the mutex is part of the record.
void drop_ref(subtitle_queue_msg* msg, Completion* c) {
  bool last;
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    last = --c->refs == 0;
  }
  if (last) {
    kvo_pvl_sem_deinit(&c->sem);
    delete c;
    KVO_free(msg);
  }
}

// Disposes of a message without carrying it out. A data message takes its PES buffer with it; a
// control message with a waiting sender is released, so the sender wakes at once instead of
// running into its timeout.
void free_message(subtitle_queue_msg* msg) {
  if (!msg) return;
  if (msg->kind == 0) {
    if (msg->pointer) kvo_demux_free_buffer(static_cast<uint8_t*>(msg->pointer));
    KVO_free(msg);
  } else if (msg->signal && msg->pointer) {
    // A control message: the sender is released, never freed twice.
    kvo_demux_release_ctrl_cmd(msg);
  } else {
    KVO_free(msg);
  }
}

// Takes over the data buffer in every case: it goes into the queue or is freed here. The result is
// 0 either way, so a callback cannot tell from it that the data was dropped.
int push_data(int32_t demux, uint8_t* data, uint32_t length, int64_t pts, int32_t request_id,
              int32_t type, const char* fn, const char* what) {
  (void)demux;
  auto* msg = static_cast<subtitle_queue_msg*>(KVO_calloc(1, sizeof(subtitle_queue_msg)));
  if (!msg) {
    if (data) kvo_demux_free_buffer(data);
    return 0;
  }
  msg->kind = 0;
  msg->request_id = request_id;
  msg->length = static_cast<int32_t>(length);
  // Only the low 32 bits travel in the message. handle_message widens them without sign, so
  // 3000000000 is stored as -1294967296 and comes back as 3000000000.
  msg->pts_low = static_cast<int32_t>(pts);
  msg->pointer = data;
  msg->type = type;
  // Held across the push, so free_queue cannot take the queue away between the test and the use.
  std::lock_guard<std::mutex> lock(g_mgr.queue_mutex);
  if (!g_mgr.queue || !kvo_pvl_queue_ex(g_mgr.queue, msg)) {
    std::printf("[%s] Can not push %s queue\n", fn, what);
    if (data) kvo_demux_free_buffer(data);
    KVO_free(msg);
    return 0;
  }
  // Prints the arguments and not the message: once queued, the message may already have been freed
  // by the decoder thread.
  std::printf("[CAPTION] PES routed: type %d, %u bytes, pts %lld\n", type, length,
              static_cast<long long>(pts));
  wake_decoder();
  return 0;
}

// State of the decoder thread alone, kept on its stack and so needing no lock. A last_pes of 0
// means that no timeout is running for that type.
struct ThreadState {
  int decoder = 1;  // 1 not initialised, 0 initialised
  subtitle_start_params params{};
  int country = -1;
  int64_t last_pes[SUBTITLE_TYPE_COUNT] = {0, 0};
  subtitle_output_mode output{-1, -1, -1, -1, -1};
};
ThreadState* g_thread_state = nullptr;

// The start parameters live on the sender's stack: they are read only while
// the sender still waits.
bool copy_params(subtitle_queue_msg* msg, subtitle_start_params* out) {
  auto* c = static_cast<Completion*>(msg->signal ? msg->pointer : nullptr);
  if (!c) {
    // Nobody waits for such a message, so its parameters must stay valid until the thread gets to
    // it.
    if (!msg->params) return false;
    *out = *static_cast<const subtitle_start_params*>(msg->params);
    return true;
  }
  // The sender needs this lock to end its wait, so it cannot return and drop its stack frame in
  // the middle of the copy.
  std::lock_guard<std::mutex> lock(c->mutex);
  if (!c->waiting || !msg->params) return false;
  *out = *static_cast<const subtitle_start_params*>(msg->params);
  return true;
}

// Command 0 initialises the decoder and 1 shuts it down. The message is used up in each case, also
// when the command is refused or unknown.
void handle_control(ThreadState& st, subtitle_queue_msg* msg) {
  static const char* fn = kThreadName;
  std::printf("[%s] eCtrlCmd:%d\n", fn, msg->command);
  if (msg->command == 0) {
    // Initialising twice without a shutdown between is refused, which is why start first stops a
    // running session.
    if (st.decoder == 1) {
      subtitle_start_params params{};
      if (copy_params(msg, &params)) {
        const subtitle_start_params* p = &params;
        // Kept because a change of output mode initialises the decoder again with the same values.
        st.params = *p;
        st.country = p->country;
        if (subtitle_demux_init(p->segments, p->country, p->raw_w, p->raw_h, p->view_w,
                                p->view_h) != 0) {
          std::printf("[%s] ERR - subtitle_demux_init fail\n", fn);
        } else {
          // The current modes are recorded now; otherwise the first check would compare with -1
          // and see a change.
          subtitle_output_mode& o = st.output;
          subtitle_system_get_output_mode(&o.output_mode, &o.hdmi_mode, &o.hdmi_res,
                                          &o.composite_mode, &o.component_mode);
          std::printf("[%s] output:%d, hdmi(%d:%d), composite:%d, component:%d\n", fn,
                      o.output_mode, o.hdmi_mode, o.hdmi_res, o.composite_mode, o.component_mode);
          st.decoder = 0;
          g_mgr.decoder_ready = 1;
        }
      }
    } else {
      std::printf("[%s] Invalid state to initialize subtitle decoder\n", fn);
    }
  } else if (msg->command == 1) {
    // The decoder is shut down only if it was initialised, so a second stop command merely resets
    // the state again.
    if (st.decoder == 0) subtitle_demux_exit();
    st.decoder = 1;
    g_mgr.decoder_ready = 0;
    st.last_pes[0] = st.last_pes[1] = 0;
  }
  // The sender is released last, so that it finds decoder_ready already updated when it wakes.
  if (msg->signal && msg->pointer)
    kvo_demux_release_ctrl_cmd(msg);
  else
    KVO_free(msg);
}

void handle_message(ThreadState& st, subtitle_queue_msg* msg) {
  if (msg->kind == 0) {
    // Data that arrives before initialisation or outside a running session is freed without being
    // decoded.
    if (st.decoder == 0 && g_mgr.running.load()) {
      // Type 1 keeps its own slot and every other type counts as 0, so t is a valid index for
      // last_pes.
      const int t = msg->type == 1 ? 1 : 0;
      subtitle_display_set_cls(t, 0);
      subtitle_demux_dec(t, static_cast<const uint8_t*>(msg->pointer), msg->length,
                         static_cast<int64_t>(static_cast<uint32_t>(msg->pts_low)));
      // Each decoded PES restarts the timeout of its type.
      st.last_pes[t] = subtitle_system_get_stc();
    }
    free_message(msg);
  } else if (msg->kind == 1) {
    handle_control(st, msg);
  } else {
    KVO_free(msg);
  }
}

// Each round looks first for a stop request, then runs the time checks and the output-mode check,
// and then handles at most one message. A busy queue therefore cannot hold back the checks.
void* kvo_demux_subtitle_decoder(void*) {
  static const char* fn = kThreadName;
  std::printf("[%s] TID(%d) \n", fn, static_cast<int>(syscall(SYS_gettid)));
  ThreadState st;
  g_thread_state = &st;
  subtitle_display_set_cls(-1, 0);
  for (;;) {
    if (!g_mgr.worker.running()) {
      subtitle_display_set_cls(-1, 0);
      break;
    }
    if (st.decoder == 0) {
      if (st.country == 1 && subtitle_demux_check_clear_timer()) subtitle_display_set_cls(0, 1);
      for (int t = 0; t < SUBTITLE_TYPE_COUNT; ++t) {
        // When no PES of a type has come for the timeout period, its display is cleared once; the
        // zero prevents a repeat until new data arrives.
        if (st.last_pes[t] != 0 && subtitle_system_check_timeout(st.last_pes[t])) {
          subtitle_display_set_cls(t, 1);
          st.last_pes[t] = 0;
        }
      }
      // The check stores the new modes in st.output, so one change leads to one restart of the
      // decoder.
      if (kvo_demux_subtitle_check_output_mode(&st.output)) {
        std::printf("[%s] Output mode changed.\n", fn);
        subtitle_demux_exit();
        const subtitle_start_params& p = st.params;
        if (subtitle_demux_init(p.segments, p.country, p.raw_w, p.raw_h, p.view_w, p.view_h) != 0) {
          std::printf("[%s:%d] ERR - subtitle_demux_init fail\n", fn, 414);
          // After a failed restart the thread keeps running but drops data until a new init
          // command succeeds.
          st.decoder = 1;
          g_mgr.decoder_ready = 0;
        }
        // What is queued now: data is dropped, controls are carried out.
        const int n = kvo_pvl_queue_get_count(g_mgr.queue);
        for (int i = 0; i < n; ++i) {
          auto* msg = static_cast<subtitle_queue_msg*>(kvo_pvl_dequeue(g_mgr.queue));
          if (!msg) break;
          if (msg->kind == 1)
            handle_control(st, msg);
          else
            free_message(msg);
        }
      }
    }
    if (kvo_pvl_queue_get_count(g_mgr.queue) == 0) {
      // Returns after 50 ms at the latest, so the stop request and the time checks are looked at
      // even when nothing is queued.
      wait_for_queue();
      continue;
    }
    auto* msg = static_cast<subtitle_queue_msg*>(kvo_pvl_dequeue(g_mgr.queue));
    if (msg) handle_message(st, msg);
  }
  // Messages still queued: data freed, waiting senders released.
  while (kvo_pvl_queue_get_count(g_mgr.queue) > 0) {
    auto* msg = static_cast<subtitle_queue_msg*>(kvo_pvl_dequeue(g_mgr.queue));
    if (msg) free_message(msg);
  }
  // Runs on the decoder thread, after the drain, when the stop request came without a shutdown
  // command before it.
  if (st.decoder == 0) subtitle_demux_exit();
  g_mgr.decoder_ready = 0;
  g_thread_state = nullptr;
  return nullptr;
}

// The queue and what is left in it; a callback that queues meanwhile waits.
void free_queue() {
  // The decoder thread uses the queue without this lock, so this may run only when that thread has
  // ended or was not started.
  std::lock_guard<std::mutex> lock(g_mgr.queue_mutex);
  if (!g_mgr.queue) return;
  while (kvo_pvl_queue_get_count(g_mgr.queue) > 0) {
    auto* msg = static_cast<subtitle_queue_msg*>(kvo_pvl_dequeue(g_mgr.queue));
    if (msg) free_message(msg);
  }
  kvo_pvl_queue_deinit(g_mgr.queue);
  KVO_free(g_mgr.queue);
  // A callback that was waiting for the lock now finds null, frees its data and returns.
  g_mgr.queue = nullptr;
}

// The caller holds g_mgr.mutex. The shutdown command is sent and waited for before the filters
// close; PES data still coming in meanwhile is dropped, as the decoder is no longer initialised.
void stop_locked() {
  if (g_mgr.running.load()) {
    kvo_demux_send_dec_ctrl_cmd(g_mgr.queue, 1, 1, nullptr);
    if (g_ops.stop_pes_filter) {
      g_ops.stop_pes_filter(0, kRequestCaption);
      g_ops.stop_pes_filter(0, kRequestSuperimpose);
    }
  }
  g_mgr.running = 0;
}

int read_int(const char* name) { return subtitle_property_int(name); }

// A setting of 125 defers to the detected resolution, so a change of the detected value is noticed
// too.
int hdmi_resolution() {
  int r = read_int("persist.sys.hdmi_resolution");
  return r == 125 ? read_int("persist.sys.hdmi_detected_res") : r;
}

}  // namespace

extern "C" {

// The table is copied, so the caller's struct need not outlive the call. Null removes the
// operations.
void subtitle_set_demux_ops(const subtitle_demux_ops* ops) {
  g_ops = ops ? *ops : subtitle_demux_ops{};
  g_ops_set = ops != nullptr;
}
const subtitle_demux_ops* subtitle_get_demux_ops(void) { return g_ops_set ? &g_ops : nullptr; }

void kvo_demux_set_ctrl_cmd_timeout(int ms) { g_ctrl_timeout_ms = ms; }

// A size of zero still asks for one byte, so that the result is a block that can be freed like the
// others.
int kvo_demux_alloc_buffer(uint32_t size, uint8_t** address) {
  if (!address) return -1;
  *address = static_cast<uint8_t*>(KVO_malloc(size ? size : 1));
  return 0;
}

int kvo_demux_free_buffer(uint8_t* address) {
  if (address) KVO_free(address);
  return 0;
}

// Without signal, 0 means the command was queued; with it, 0 means the message was released within
// the timeout. With signal it must not be called on the decoder thread, which would then wait for
// itself until the time runs out.
int kvo_demux_send_dec_ctrl_cmd(RingQueue* queue, int command, int signal, void* params) {
  static const char* fn = "kvo_demux_send_dec_ctrl_cmd";
  auto* msg = static_cast<subtitle_queue_msg*>(KVO_calloc(1, sizeof(subtitle_queue_msg)));
  if (!msg) return 1;
  msg->kind = 1;
  msg->command = command;
  msg->signal = signal;
  msg->params = params;
  Completion* c = nullptr;
  if (signal) {
    c = new Completion;
    kvo_pvl_sem_init(&c->sem, 0);
    msg->pointer = c;
  }
  if (!queue || !kvo_pvl_queue_ex(queue, msg)) {
    std::printf("%s send cmd fail !!! \n", fn);
    // The message did not reach a consumer, so the record is deleted directly without counting
    // references.
    if (c) {
      kvo_pvl_sem_deinit(&c->sem);
      delete c;
    }
    KVO_free(msg);
    return 1;
  }
  wake_decoder();
  // From here an unsignalled message belongs to the consumer and must not be touched.
  if (!c) return 0;
  const int handled =
      kvo_pvl_sem_down_timewait(&c->sem, static_cast<uint32_t>(g_ctrl_timeout_ms.load()));
  {
    // The sender's own reference keeps record and message alive here, even if the consumer has
    // already dropped its one.
    std::lock_guard<std::mutex> lock(c->mutex);
    c->waiting = false;
    // The parameters live on the sender's stack: a late consumer must not read them.
    if (!handled) msg->params = nullptr;
  }
  drop_ref(msg, c);
  return handled ? 0 : 1;
}

void kvo_demux_release_ctrl_cmd(subtitle_queue_msg* msg) {
  if (!msg) return;
  auto* c = static_cast<Completion*>(msg->pointer);
  if (!c) {
    KVO_free(msg);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    // Posted under the lock, so the test of waiting and the post cannot be split by a sender that
    // is timing out. The consumer's reference, dropped afterwards, keeps the semaphore alive.
    if (c->waiting) kvo_pvl_sem_up(&c->sem);
  }
  drop_ref(msg, c);
}

// The order matters: the queue must exist before the thread that reads it, and the thread before
// the callbacks that feed it.
int kvo_manager_demux_subtitle_init(void) {
  static const char* fn = "kvo_manager_demux_subtitle_init";
  // Without the operation the Japanese text setting is the default.
  const bool japan = g_ops.feature_japan ? g_ops.feature_japan() != 0 : true;
  ISDBT_TSPARSE_SetTextCountry(japan ? 8 : 0);
  auto* queue = static_cast<RingQueue*>(KVO_calloc(1, sizeof(RingQueue)));
  if (!queue) {
    std::printf("[%s] allocation error\n", fn);
    return -1;
  }
  kvo_pvl_queue_init(queue, kQueueNodes);
  {
    std::lock_guard<std::mutex> lock(g_mgr.queue_mutex);
    g_mgr.queue = queue;
  }
  if (g_mgr.worker.start(kvo_demux_subtitle_decoder, kThreadName, 41, nullptr) != 0) {
    std::printf("[%s] subtitle_decoder thread creation fail.\n", fn);
    // The queue must go here, since deinit returns at once when the worker has not started.
    free_queue();
    return -1;
  }
  if (g_ops.register_pes_callback) {
    // The numbers 3 and 4 are the PES types that start passes again when it opens the caption and
    // superimpose filters.
    g_ops.register_pes_callback(0, 3, kvo_demux_subtitle_notify, kvo_demux_alloc_buffer,
                                kvo_demux_free_buffer);
    g_ops.register_pes_callback(0, 4, kvo_demux_superimpose_notify, kvo_demux_alloc_buffer,
                                kvo_demux_free_buffer);
  }
  g_mgr.running = 0;
  return 0;
}

int kvo_manager_demux_subtitle_deinit(void) {
  static const char* fn = "kvo_manager_demux_subtitle_deinit";
  if (!g_mgr.worker.started()) return 0;  // nothing was started (or init failed)
  // No more PES from the demux: its callbacks go first.
  if (g_ops.register_pes_callback) {
    g_ops.register_pes_callback(0, 3, nullptr, nullptr, nullptr);
    g_ops.register_pes_callback(0, 4, nullptr, nullptr, nullptr);
  }
  // Waits 10 s in 5 ms steps, then says so and waits on: the queue is freed
  // only once the thread has ended.
  g_mgr.worker.stop(5, kDeinitWaitMs, "[%s] the decoder thread did not end\n", fn);
  {
    std::lock_guard<std::mutex> lock(g_mgr.mutex);  // a start in progress finishes first
    free_queue();
  }
  g_mgr.running = 0;
  std::printf("[%s] subtitle_decoder thread exit\n", fn);
  return 0;
}

// Returns 0 in every case, also before init, when there is no queue and nothing is done.
int kvo_manager_demux_subtitle_start(int caption_pid, int superimpose_pid, int segments,
                                     int country, int raw_w, int raw_h, int view_w, int view_h) {
  std::lock_guard<std::mutex> lock(g_mgr.mutex);
  if (!g_mgr.queue) return 0;
  if (g_mgr.running.load()) stop_locked();
  // Lives on this stack frame; the signalled command below waits for the decoder thread, which
  // copies it.
  subtitle_start_params p{caption_pid, superimpose_pid, segments, country,
                          raw_w,       raw_h,           view_w,   view_h};
  kvo_demux_send_dec_ctrl_cmd(g_mgr.queue, 0, 1, &p);
  // A PID that cannot carry a stream (none, or the null packet PID some
  // channel rows hold) opens no filter.
  const bool caption = kvo::ts::is_stream_pid(caption_pid);
  const bool superimpose = kvo::ts::is_stream_pid(superimpose_pid);
  // The filters open after the init command, so that the first PES normally meets a decoder that
  // is ready for it.
  if (g_ops.start_pes_filter) {
    if (caption) g_ops.start_pes_filter(0, static_cast<uint32_t>(caption_pid), 3, kRequestCaption);
    if (superimpose)
      g_ops.start_pes_filter(0, static_cast<uint32_t>(superimpose_pid), 4, kRequestSuperimpose);
  }
  g_mgr.running = 1;
  char pids[2][16] = {"none", "none"};
  if (caption) std::snprintf(pids[0], sizeof pids[0], "0x%X", static_cast<unsigned>(caption_pid));
  if (superimpose)
    std::snprintf(pids[1], sizeof pids[1], "0x%X", static_cast<unsigned>(superimpose_pid));
  std::printf("[CAPTION] path ready: caption PID %s, superimpose PID %s, decoder %s\n", pids[0],
              pids[1], g_mgr.decoder_ready.load() ? "ready" : "not ready");
  return 0;
}

int kvo_manager_demux_subtitle_stop(void) {
  std::lock_guard<std::mutex> lock(g_mgr.mutex);
  stop_locked();
  return 0;
}

// These expose the mutex that start, stop and deinit take. It is not recursive, so a thread that
// holds it must not call them.
void kvo_manager_demux_subtitle_lock(void) { g_mgr.mutex.lock(); }
void kvo_manager_demux_subtitle_unlock(void) { g_mgr.mutex.unlock(); }
void kvo_manager_demux_subtitle_mutex_init(void) {}
void kvo_manager_demux_subtitle_mutex_destroy(void) {}

int kvo_demux_subtitle_notify(int32_t demux, uint8_t* data, uint32_t length, int64_t pts_ms,
                              int32_t request_id, int32_t type) {
  return push_data(demux, data, length, pts_ms, request_id, type, "kvo_demux_subtitle_notify",
                   "subtile");
}

int kvo_demux_superimpose_notify(int32_t demux, uint8_t* data, uint32_t length, int64_t pts_ms,
                                 int32_t request_id, int32_t type) {
  return push_data(demux, data, length, pts_ms, request_id, type, "kvo_demux_superimpose_notify",
                   "surperimpose");
}

// Returns 1 when something that matters to the active output has changed, and stores the new
// values in *m, so the next call compares with them.
int kvo_demux_subtitle_check_output_mode(subtitle_output_mode* m) {
  static const char* fn = "kvo_demux_subtitle_check_output_mode";
  if (!m) return 0;
  auto summary = [&] {
    std::printf("[%s] output:%d, hdmi(%d:%d), composite:%d, component:%d\n", fn, m->output_mode,
                m->hdmi_mode, m->hdmi_res, m->composite_mode, m->component_mode);
  };
  const int output = read_int("persist.sys.output_mode");
  if (output != m->output_mode) {
    std::printf("[%s] output_mode changed(%d->%d)\n", fn, m->output_mode, output);
    m->output_mode = output;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // After a switch of output the settings of each output are read afresh, whichever is active,
    // so later checks do not compare with old values.
    m->hdmi_mode = read_int("persist.sys.hdmi_mode");
    m->hdmi_res = hdmi_resolution();
    m->composite_mode = read_int("persist.sys.composite_mode");
    m->component_mode = read_int("persist.sys.component_mode");
    summary();
    return 1;
  }
  bool changed = false;
  // With the output unchanged, only its own settings are compared; a change to composite_mode goes
  // unnoticed while output 1 is active.
  switch (m->output_mode) {
    case 1: {
      const int mode = read_int("persist.sys.hdmi_mode");
      if (mode != m->hdmi_mode) {
        std::printf("[%s] hdmi_mode changed to %s(%d->%d)\n", fn, mode == 0 ? "HDMI" : "DVI",
                    m->hdmi_mode, mode);
        m->hdmi_mode = mode;
        changed = true;
      }
      const int res = hdmi_resolution();
      if (res != m->hdmi_res) {
        std::printf("[%s] hdmi_res changed(%d->%d)\n", fn, m->hdmi_res, res);
        m->hdmi_res = res;
        changed = true;
      }
      break;
    }
    case 2: {
      const int v = read_int("persist.sys.composite_mode");
      if (v != m->composite_mode) {
        std::printf("[%s] composite_mode changed(%d->%d)\n", fn, m->composite_mode, v);
        m->composite_mode = v;
        changed = true;
      }
      break;
    }
    case 3: {
      const int v = read_int("persist.sys.component_mode");
      if (v != m->component_mode) {
        std::printf("[%s] component_mode changed(%d->%d)\n", fn, m->component_mode, v);
        m->component_mode = v;
        changed = true;
      }
      break;
    }
    default: return 0;
  }
  if (changed) summary();
  return changed ? 1 : 0;
}

int kvo_manager_demux_subtitle_running(void) { return g_mgr.running.load(); }
// Separate from running: after a failed initialisation running is 1 while this stays 0.
int kvo_manager_demux_subtitle_decoder_ready(void) { return g_mgr.decoder_ready.load(); }
RingQueue* kvo_manager_demux_subtitle_queue(void) { return g_mgr.queue; }

}  // extern "C"
