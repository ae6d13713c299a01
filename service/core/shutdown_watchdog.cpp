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

void* watch(void*) {
  while (sem_wait(&g_armed) != 0 && errno == EINTR) {}
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += kShutdownLimitMs / 1000;
  until.tv_nsec += static_cast<long>(kShutdownLimitMs % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
  // Still here: the orderly end has not finished in time.
  std::printf("[kvo_shutdown_watchdog] %s did not return within %d ms: the process ends now\n",
              g_step.load(), kShutdownLimitMs);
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
  if (step != nullptr) g_step = step;
}
