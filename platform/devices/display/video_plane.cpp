// fb0's video plane: vsync mode (96/97), the frame queue (98, 100), the frame
// on screen (99), the vsync thread that shows queued frames at their time, and
// the wait for the next vsync (FBIO_WAITFORVSYNC).
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/kvo_joinable_thread.h"
#include "platform/devices/display/device_internal.h"
#include "platform/devices/display/extensions.h"

namespace kvo::platform::display {
namespace {

constexpr size_t kQueueLimit = 32;
constexpr auto kPeriod = std::chrono::nanoseconds(16666667);  // 60 Hz

std::mutex g_thread_mutex;  // guards the thread object, never held with the device lock
KvoJoinableThread g_thread;
std::mutex g_wake_mutex;
std::condition_variable g_wake;
bool g_stop = false;
bool g_kicked = false;                    // something may be shown now (guarded by g_wake_mutex)
bool g_idle = false;                      // the thread sleeps until kicked (g_wake_mutex)
int g_vsync_waiters = 0;                  // in FBIO_WAITFORVSYNC: vsyncs go on (g_wake_mutex)
std::atomic<bool> g_start_wanted{false};  // a wake-up came before the thread ran
std::atomic<uint64_t> g_wakeups{0};
// Vsyncs done, for FBIO_WAITFORVSYNC (never held with the device lock).
std::mutex g_vsync_mutex;
std::condition_variable g_vsync;
uint64_t g_vsyncs = 0;
// A real display's wait gives up after about this long without a vsync.
constexpr auto kVsyncTimeout = std::chrono::milliseconds(100);

bool inside(uint64_t offset, uint64_t size, uint64_t limit) {
  return size > 0 && offset + size <= limit;
}

// Checks a push record against the output and the reserved regions.
bool valid_push(State& s, const uint32_t* w) {
  const uint64_t width = w[2], height = w[3];
  if (width == 0 || height == 0 || width > 4096 || height > 4096) return false;
  if (!inside(w[6], w[4], static_cast<uint64_t>(s.settings.width)) ||
      !inside(w[7], w[5], static_cast<uint64_t>(s.settings.height)))
    return false;
  if (w[13] >= w[14] || w[14] > height || w[15] >= w[16] || w[16] > width) return false;
  const uint64_t chroma = ((width + 1) / 2) * ((height + 1) / 2);
  return s.physical(w[8], width * height) && s.physical(w[9], chroma) && s.physical(w[10], chroma);
}

// Puts every due frame on screen: the last one due stays shown.
void tick_locked(State& s, int64_t now) {
  while (!s.queue.empty() && s.queue.front().due_ms <= now) {
    s.shown = s.queue.front();
    s.shown_sequence = s.queue.front().words[20];
    s.queue.pop_front();
    ++s.changes;
  }
}

void run() {
  pthread_setname_np(pthread_self(), "sim-display");
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    bool showing;
    {
      std::lock_guard<std::mutex> lock(device_mutex());
      State& s = device_state();
      if (!s.queue.empty()) tick_locked(s, monotonic_ms());
      showing = s.vsync_on || !s.queue.empty();
    }
    {
      // What this vsync put on screen is there for a waiter that wakes.
      std::lock_guard<std::mutex> lock(g_vsync_mutex);
      ++g_vsyncs;
    }
    g_vsync.notify_all();
    const bool published = serve_plane_files();
    std::unique_lock<std::mutex> lock(g_wake_mutex);
    if (showing || published || g_vsync_waiters > 0) {
      next += kPeriod;
      if (g_wake.wait_until(lock, next, [] { return g_stop; })) return;
      auto now = std::chrono::steady_clock::now();
      if (now - next > 10 * kPeriod) next = now;  // the process was stopped: no catching up
    } else {
      // Nothing on the video plane and no plane files to answer: no vsync
      // until a request shows something (wake_vsync_thread).
      g_idle = true;
      g_wake.wait(lock, [] { return g_stop || g_kicked; });
      g_idle = false;
      if (g_stop) return;
      next = std::chrono::steady_clock::now();
    }
    g_kicked = false;
    g_wakeups.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

bool start_vsync_thread() {
  // The thread ends before the process's statics go away.
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(stop_vsync_thread); });
  std::lock_guard<std::mutex> lock(g_thread_mutex);
  g_start_wanted.store(false, std::memory_order_relaxed);
  if (g_thread.joinable()) return true;
  {
    // A kick that came before the start stays: the first loop reads the
    // device's state before it sleeps, so it is served either way.
    std::lock_guard<std::mutex> wake(g_wake_mutex);
    g_stop = false;
  }
  if (g_thread.start("kvo_vsync", run) != 0) {
    g_start_wanted.store(true, std::memory_order_relaxed);  // the next request tries again
    return false;
  }
  return true;
}

bool start_wanted_vsync_thread() {
  return !g_start_wanted.load(std::memory_order_relaxed) || start_vsync_thread();
}

void stop_vsync_thread() {
  std::lock_guard<std::mutex> lock(g_thread_mutex);
  g_start_wanted.store(false, std::memory_order_relaxed);
  if (g_thread.joinable()) {
    {
      std::lock_guard<std::mutex> wake(g_wake_mutex);
      g_stop = true;
    }
    g_wake.notify_all();
    g_thread.join();
  }
  std::lock_guard<std::mutex> wake(g_wake_mutex);
  g_kicked = false;
}

void wake_vsync_thread() {
  {
    std::lock_guard<std::mutex> wake(g_wake_mutex);
    g_kicked = true;
  }
  g_wake.notify_all();
  // The caller may hold the device lock, which the thread's loop takes: the
  // start waits until the request is done (start_wanted_vsync_thread).
  g_start_wanted.store(true, std::memory_order_relaxed);
}

int queued_frames() {
  std::lock_guard<std::mutex> lock(device_mutex());
  return static_cast<int>(device_state().queue.size());
}

uint64_t vsync_wakeups() { return g_wakeups.load(std::memory_order_relaxed); }

bool vsync_thread_running() {
  std::lock_guard<std::mutex> lock(g_thread_mutex);
  return g_thread.joinable();
}

int wait_for_vsync() {
  // A display has vsyncs while nothing is shown too: a sleeping thread is
  // woken and keeps its period while someone waits.
  bool kick = false;
  {
    std::lock_guard<std::mutex> wake(g_wake_mutex);
    ++g_vsync_waiters;
    if (g_idle && !g_kicked) kick = g_kicked = true;
  }
  if (kick) g_wake.notify_all();
  bool came;
  {
    std::unique_lock<std::mutex> lock(g_vsync_mutex);
    const uint64_t seen = g_vsyncs;
    came = g_vsync.wait_for(lock, kVsyncTimeout, [&] { return g_vsyncs != seen; });
  }
  {
    std::lock_guard<std::mutex> wake(g_wake_mutex);
    --g_vsync_waiters;
  }
  return came ? 0 : fail(ETIMEDOUT);
}

uint32_t shown_sequence() {
  std::lock_guard<std::mutex> lock(device_mutex());
  return device_state().shown_sequence;
}

void install_video_requests() {
  add_request(
      Node::kFb, 96,
      [](State& s, void*) {
        s.vsync_on = true;
        claim_plane_files();
        wake_vsync_thread();
        return 0;
      },
      LogArg::kValue);
  add_request(
      Node::kFb, 97,
      [](State& s, void*) {
        // The video is stopped: the plane shows nothing (black), not the
        // last frame over a buffer that may be reused.
        s.vsync_on = false;
        s.queue.clear();
        if (s.shown) ++s.changes;
        s.shown.reset();
        return 0;
      },
      LogArg::kValue);

  add_request(
      Node::kFb, 98,
      [](State& s, void* arg) {
        if (!arg) return fail(EFAULT);
        VideoFrame frame;
        std::memcpy(frame.words, arg, sizeof frame.words);
        const uint32_t* w = frame.words;
        if (!s.vsync_on) {
          std::printf("[DISPLAY] frame %u pushed outside vsync mode\n", w[20]);
          return fail(EINVAL);
        }
        if (!valid_push(s, w)) {
          std::printf(
              "[DISPLAY] frame %u refused: %ux%u crop(%u-%u,%u-%u) dst %ux%u+%u+%u Y 0x%x\n", w[20],
              w[2], w[3], w[13], w[14], w[15], w[16], w[4], w[5], w[6], w[7], w[8]);
          return fail(EINVAL);
        }
        if (s.queue.size() >= kQueueLimit) return fail(EBUSY);
        int64_t now = monotonic_ms();
        int32_t ahead = static_cast<int32_t>(w[17] - w[18]);  // PTS - clock, ms
        frame.due_ms = (w[23] == 1 || ahead < 0) ? now : now + ahead;
        // Frames go on screen in queue order; one due earlier than the last queued
        // waits for it (the driver never shows a frame before an earlier one).
        if (!s.queue.empty() && frame.due_ms < s.queue.back().due_ms)
          frame.due_ms = s.queue.back().due_ms;
        s.queue.push_back(frame);
        if (frame.due_ms <= now) tick_locked(s, now);
        return 0;
      },
      LogArg::kRecord, 29);

  add_request(
      Node::kFb, 99,
      [](State& s, void*) { return static_cast<int>(s.shown_sequence & 0x7fffffff); },
      LogArg::kValue);

  add_request(
      Node::kFb, 100,
      [](State& s, void* arg) {
        uint32_t up_to = arg_value(arg);
        std::erase_if(s.queue, [up_to](const VideoFrame& f) { return f.words[20] <= up_to; });
        return 0;
      },
      LogArg::kValue);
}

}  // namespace kvo::platform::display
