/*
 * Implements a counting semaphore on a mutex and condition variable, with waits that may have a
 * time limit. The down calls wait until the count is non-zero and then take one, while
 * tsem_signal, tsem_wait and tsem_wait_ms use the bare condition and leave the count alone. Timed
 * calls turn their duration into an absolute monotonic deadline first, so time spent getting the
 * mutex counts too.
 */
#include "pipeline/omx/omx_tsem.h"

#include <new>

#include "common/kvo_memory.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

// Waits are measured on the monotonic clock so that setting the wall clock
// neither shortens nor stretches them.
timespec deadline_after_ms(uint64_t ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // At 10.8 s, a wait of 2500 ms gives 1300000000 ns here; the carry makes the deadline 13.3 s.
  uint64_t ns = static_cast<uint64_t>(ts.tv_nsec) + (ms % 1000) * 1000000ull;
  ts.tv_sec += static_cast<time_t>(ms / 1000 + ns / 1000000000ull);
  ts.tv_nsec = static_cast<long>(ns % 1000000000ull);
  return ts;
}

int down_until(tsem_t* s, const timespec& deadline) {
  pthread_mutex_lock(&s->mutex);
  // The deadline is absolute, so an early wake-up does not lengthen the wait.
  while (s->semval == 0) {
    int rc = pthread_cond_clockwait(&s->condition, &s->mutex, CLOCK_MONOTONIC, &deadline);
    // A count that arrives just as time runs out is still taken.
    if (rc == ETIMEDOUT && s->semval == 0) {
      pthread_mutex_unlock(&s->mutex);
      return 0;
    }
  }
  s->semval = s->semval - 1;
  pthread_mutex_unlock(&s->mutex);
  return 1;
}

}  // namespace

int tsem_init(tsem_t* s, int32_t val) {
  if (pthread_cond_init(&s->condition, nullptr) != 0) return -1;
  if (pthread_mutex_init(&s->mutex, nullptr) != 0) {
    pthread_cond_destroy(&s->condition);
    return -1;
  }
  s->semval = val;
  return 0;
}

void tsem_deinit(tsem_t* s) {
  pthread_cond_destroy(&s->condition);
  pthread_mutex_destroy(&s->mutex);
}

void tsem_up(tsem_t* s) {
  pthread_mutex_lock(&s->mutex);
  s->semval = s->semval + 1;
  // One new count can satisfy one taker, so one waiter is woken.
  pthread_cond_signal(&s->condition);
  pthread_mutex_unlock(&s->mutex);
}

void tsem_down(tsem_t* s) {
  pthread_mutex_lock(&s->mutex);
  while (s->semval == 0) pthread_cond_wait(&s->condition, &s->mutex);
  s->semval = s->semval - 1;
  pthread_mutex_unlock(&s->mutex);
}

int tsem_trydown(tsem_t* s) {
  pthread_mutex_lock(&s->mutex);
  int taken = 0;
  if (s->semval > 0) {
    s->semval = s->semval - 1;
    taken = 1;
  }
  pthread_mutex_unlock(&s->mutex);
  return taken;
}

// Drops counts not yet taken and wakes nobody.
void tsem_reset(tsem_t* s) {
  pthread_mutex_lock(&s->mutex);
  s->semval = 0;
  pthread_mutex_unlock(&s->mutex);
}

// A thread in tsem_down checks the count again and sleeps on if it is zero.
void tsem_signal(tsem_t* s) {
  pthread_mutex_lock(&s->mutex);
  pthread_cond_signal(&s->condition);
  pthread_mutex_unlock(&s->mutex);
}

// A signal sent before the wait begins is not remembered.
void tsem_wait(tsem_t* s) {
  pthread_mutex_lock(&s->mutex);
  pthread_cond_wait(&s->condition, &s->mutex);
  pthread_mutex_unlock(&s->mutex);
}

int tsem_down_timewait(tsem_t* s, uint32_t seconds) {
  // Widened before multiplying, since 5000000 seconds in milliseconds no longer fits 32 bits.
  return down_until(s, deadline_after_ms(static_cast<uint64_t>(seconds) * 1000));
}

int tsem_down_timewait_ms(tsem_t* s, uint32_t milliseconds) {
  return down_until(s, deadline_after_ms(milliseconds));
}

int tsem_wait_ms(tsem_t* s, uint32_t milliseconds) {
  timespec deadline = deadline_after_ms(milliseconds);
  pthread_mutex_lock(&s->mutex);
  int rc = pthread_cond_clockwait(&s->condition, &s->mutex, CLOCK_MONOTONIC, &deadline);
  pthread_mutex_unlock(&s->mutex);
  // Any result but a time-out counts as woken, a spurious wake-up included.
  return rc == ETIMEDOUT ? 0 : 1;
}

tsem_t* tsem_create(int32_t val) {
  void* block = KVO_calloc(1, sizeof(tsem_t));
  if (block == nullptr) return nullptr;
  tsem_t* s = new (block) tsem_t;  // the atomic count is constructed
  if (tsem_init(s, val) != 0) {
    s->~tsem_t();
    KVO_free(block);
    return nullptr;
  }
  return s;
}

// Only for semaphores from tsem_create, with no thread still waiting.
void tsem_destroy(tsem_t* s) {
  if (s == nullptr) return;
  tsem_deinit(s);
  s->~tsem_t();
  KVO_free(s);
}
