/*
 * Builds a counting semaphore from a mutex, a condition variable and a count. Raising it adds one
 * and wakes a waiter; taking it waits for a non-zero count and subtracts one, with the timed forms
 * giving up at an absolute deadline. A separate signal and wait pair uses the same condition but
 * leaves the count alone.
 */
#include "common/kvo_sem.h"

#include <cerrno>

namespace {

int timed_down(Semaphore* sem, const timespec& deadline) {
  pthread_mutex_lock(&sem->mutex);
  int taken = 0;
  // A wake-up may be spurious, or another thread may have taken the count first. The deadline is
  // absolute, so further rounds do not extend the wait.
  while (sem->count == 0) {
    int rc = pthread_cond_timedwait(&sem->condition, &sem->mutex, &deadline);
    // An invalid deadline also ends the loop, which would otherwise spin.
    if (rc == ETIMEDOUT || rc == EINVAL) break;
  }
  // Tested again after a timeout, so a count raised at the last moment is still taken.
  if (sem->count > 0) {
    sem->count -= 1;
    taken = 1;
  }
  pthread_mutex_unlock(&sem->mutex);
  return taken;
}

}  // namespace

extern "C" struct timespec kvo_pvl_sem_deadline_ms(const struct timeval* now,
                                                   uint32_t milliseconds) {
  timespec d{};
  d.tv_sec = now->tv_sec + static_cast<time_t>(milliseconds / 1000);
  long nsec = (static_cast<long>(milliseconds % 1000) * 1000 + now->tv_usec) * 1000;
  // Carries whole seconds: 2500 ms after 10 s 900000 us gives 12 s and 1400000000 ns, which
  // becomes 13 s and 400000000 ns.
  while (nsec > 999999999L) {
    nsec -= 1000000000L;
    d.tv_sec += 1;
  }
  d.tv_nsec = nsec;
  return d;
}

// Returns the result of the mutex set-up only. The condition keeps its default wall clock, which
// the gettimeofday deadlines rely on.
extern "C" int kvo_pvl_sem_init(Semaphore* sem, int32_t count) {
  pthread_cond_init(&sem->condition, nullptr);
  int rc = pthread_mutex_init(&sem->mutex, nullptr);
  sem->count = count;
  return rc;
}

extern "C" void kvo_pvl_sem_deinit(Semaphore* sem) {
  pthread_cond_destroy(&sem->condition);
  pthread_mutex_destroy(&sem->mutex);
}

extern "C" void kvo_pvl_sem_up(Semaphore* sem) {
  pthread_mutex_lock(&sem->mutex);
  sem->count += 1;
  pthread_cond_signal(&sem->condition);
  pthread_mutex_unlock(&sem->mutex);
}

extern "C" void kvo_pvl_sem_down(Semaphore* sem) {
  pthread_mutex_lock(&sem->mutex);
  while (sem->count == 0) pthread_cond_wait(&sem->condition, &sem->mutex);
  sem->count -= 1;
  pthread_mutex_unlock(&sem->mutex);
}

extern "C" int kvo_pvl_sem_down_timewait(Semaphore* sem, uint32_t milliseconds) {
  timeval now{};
  gettimeofday(&now, nullptr);
  return timed_down(sem, kvo_pvl_sem_deadline_ms(&now, milliseconds));
}

extern "C" int kvo_pvl_sem_down_timewait_sec(Semaphore* sem, uint32_t seconds) {
  timeval now{};
  gettimeofday(&now, nullptr);
  timespec deadline{};
  deadline.tv_sec = now.tv_sec + static_cast<time_t>(seconds);
  // Microseconds stay below a million, so no carry is needed.
  deadline.tv_nsec = now.tv_usec * 1000L;
  return timed_down(sem, deadline);
}

// Drops all pending counts and wakes nobody.
extern "C" void kvo_pvl_sem_reset(Semaphore* sem) {
  pthread_mutex_lock(&sem->mutex);
  sem->count = 0;
  pthread_mutex_unlock(&sem->mutex);
}

// Threads waiting for a count wake, find it still 0 and wait again.
extern "C" void kvo_pvl_sem_signal(Semaphore* sem) {
  pthread_mutex_lock(&sem->mutex);
  pthread_cond_signal(&sem->condition);
  pthread_mutex_unlock(&sem->mutex);
}

// Takes no count, and a signal sent before the wait began is not remembered.
extern "C" void kvo_pvl_sem_wait(Semaphore* sem) {
  pthread_mutex_lock(&sem->mutex);
  pthread_cond_wait(&sem->condition, &sem->mutex);
  pthread_mutex_unlock(&sem->mutex);
}

// This is the mutex the other operations lock, so its holder must not call them before unlocking.
extern "C" void kvo_pvl_sem_lock(Semaphore* sem) { pthread_mutex_lock(&sem->mutex); }
extern "C" void kvo_pvl_sem_unlock(Semaphore* sem) { pthread_mutex_unlock(&sem->mutex); }
