// Counting semaphore with timed waits, used by every component and port.
//
// The count is an atomic word so that buffer threads may look at it without
// the mutex (to decide whether to wait); it only changes under the mutex.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

struct tsem_t {
  pthread_cond_t condition;
  pthread_mutex_t mutex;
  std::atomic<int32_t> semval;
};

// 0 on success, -1 when the mutex or condition cannot be set up.
int tsem_init(tsem_t* tsem, int32_t val);
void tsem_deinit(tsem_t* tsem);
void tsem_up(tsem_t* tsem);
void tsem_down(tsem_t* tsem);
// Takes a count when one is there; 1 when taken, 0 otherwise. Never waits.
int tsem_trydown(tsem_t* tsem);
void tsem_reset(tsem_t* tsem);
// Wakes one waiter of the condition, the count unchanged.
void tsem_signal(tsem_t* tsem);
// One plain wait on the condition, the count ignored.
void tsem_wait(tsem_t* tsem);
// As tsem_down with a deadline: 1 when a count was taken, 0 on time-out.
int tsem_down_timewait(tsem_t* tsem, uint32_t seconds);
int tsem_down_timewait_ms(tsem_t* tsem, uint32_t milliseconds);
// One wait on the condition of at most the given time, the count ignored:
// 1 when woken, 0 on time-out.
int tsem_wait_ms(tsem_t* tsem, uint32_t milliseconds);

// A semaphore on the heap (tsem_init'ed); null when memory is short.
tsem_t* tsem_create(int32_t val);
void tsem_destroy(tsem_t* tsem);
