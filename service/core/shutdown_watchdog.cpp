#include "service/core/shutdown_watchdog.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/kvo_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStepLimit = std::chrono::milliseconds(kShutdownLimitMs);
constexpr auto kTotalLimit = std::chrono::milliseconds(kShutdownTotalLimitMs);

// Posted by the arm (a semaphore: the arm may come from a signal handler).
sem_t g_armed;
std::atomic<bool> g_started{false};
std::atomic<bool> g_arm_taken{false};
std::atomic<const char*> g_step{"the exit command"};
std::atomic<void (*)()> g_forced_end{nullptr};

// The end's progress, guarded by g_mutex: each step counts, and the disarm.
std::mutex g_mutex;
std::condition_variable g_progress;
unsigned g_steps = 0;
bool g_disarmed = false;

[[noreturn]] void end_process() {
  if (void (*hook)() = g_forced_end.load()) hook();
  std::fflush(stdout);
  _exit(1);
}

// The end must begin (its first step) within the whole end's bound: a signal
// may come while a command runs, which returns first. Then each step has its
// own bound from the moment the one before returned, and the whole end its
// bound from its first step; the disarm ends the watch.
void* watch(void*) {
  while (sem_wait(&g_armed) != 0 && errno == EINTR) {}
  std::unique_lock<std::mutex> lock(g_mutex);
  if (!g_progress.wait_until(lock, Clock::now() + kTotalLimit,
                             [] { return g_steps > 0 || g_disarmed; })) {
    std::printf(
        "[kvo_shutdown_watchdog] the end did not begin within %d ms (a command did not return): "
        "the process ends now\n",
        kShutdownTotalLimitMs);
    end_process();
  }
  const Clock::time_point last = Clock::now() + kTotalLimit;
  for (;;) {
    if (g_disarmed) return nullptr;
    const unsigned seen = g_steps;
    const Clock::time_point step_end = Clock::now() + kStepLimit;
    const Clock::time_point until = step_end < last ? step_end : last;
    if (g_progress.wait_until(lock, until, [seen] { return g_steps != seen || g_disarmed; }))
      continue;
    if (until == last)
      std::printf(
          "[kvo_shutdown_watchdog] the end did not finish within %d ms (at %s): the process ends "
          "now\n",
          kShutdownTotalLimitMs, g_step.load());
    else
      std::printf("[kvo_shutdown_watchdog] %s did not return within %d ms: the process ends now\n",
                  g_step.load(), kShutdownLimitMs);
    end_process();
  }
}

}  // namespace

bool kvo_shutdown_watchdog_start() {
  if (g_started.load()) return true;
  if (sem_init(&g_armed, 0, 0) != 0) {
    std::printf("[kvo_shutdown_watchdog] cannot start: %s\n", std::strerror(errno));
    return false;
  }
  pthread_t thread;
  if (kvo_thread_start(&thread, nullptr, watch, nullptr, "kvo_shutdown_watchdog") != 0) {
    sem_destroy(&g_armed);
    return false;
  }
  pthread_detach(thread);
  g_started = true;
  return true;
}

void kvo_shutdown_watchdog_arm() {
  if (!g_started.load() || g_arm_taken.exchange(true)) return;
  sem_post(&g_armed);
}

void kvo_shutdown_watchdog_step(const char* step) {
  if (step == nullptr) return;
  g_step = step;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_steps;
  }
  g_progress.notify_all();
}

void kvo_shutdown_watchdog_disarm() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_disarmed = true;
  }
  g_progress.notify_all();
}

void kvo_shutdown_watchdog_on_forced_end(void (*hook)()) { g_forced_end = hook; }
