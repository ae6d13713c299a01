#include "service/core/shutdown_watchdog.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

sem_t g_armed;
std::atomic<bool> g_started{false};
std::atomic<bool> g_arm_taken{false};
std::atomic<const char*> g_step{"the exit command"};
std::atomic<unsigned> g_steps{0};

timespec after_ms(int ms) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Checked once a bound: a step still running at a check that it was already
// running at the one before is late. A loaded machine may make the whole end
// longer than one bound as long as its steps return, up to the total.
void* watch(void*) {
  while (sem_wait(&g_armed) != 0 && errno == EINTR) {}
  const timespec last = after_ms(kShutdownTotalLimitMs);
  unsigned seen = g_steps.load();
  timespec until = after_ms(kShutdownLimitMs);
  for (;;) {
    const timespec wake = before(until, last) ? until : last;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {}
    const unsigned now = g_steps.load();
    if (!before(wake, last)) {
      std::printf(
          "[kvo_shutdown_watchdog] the end did not finish within %d ms (at %s): the "
          "process ends now\n",
          kShutdownTotalLimitMs, g_step.load());
      break;
    }
    if (now == seen) {
      // Still here: a step of the orderly end has not returned in time.
      std::printf("[kvo_shutdown_watchdog] %s did not return within %d ms: the process ends now\n",
                  g_step.load(), kShutdownLimitMs);
      break;
    }
    seen = now;  // the step returned and the next began: its own bound
    until = after_ms(kShutdownLimitMs);
  }
  std::fflush(stdout);
  _exit(1);
}

}  // namespace

void kvo_shutdown_watchdog_start() {
  if (g_started.load()) return;
  if (sem_init(&g_armed, 0, 0) != 0) return;
  pthread_t thread;
  if (const int rc = pthread_create(&thread, nullptr, watch, nullptr); rc != 0) {
    std::printf("[kvo_shutdown_watchdog] cannot start: %s\n", std::strerror(rc));
    return;
  }
  pthread_detach(thread);
  g_started = true;
}

void kvo_shutdown_watchdog_arm() {
  if (!g_started.load() || g_arm_taken.exchange(true)) return;
  sem_post(&g_armed);
}

void kvo_shutdown_watchdog_step(const char* step) {
  if (step == nullptr) return;
  g_step = step;
  g_steps.fetch_add(1);
}
