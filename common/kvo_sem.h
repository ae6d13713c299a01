// A counting semaphore built from a condition variable and a mutex.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Semaphore {
  pthread_cond_t condition;
  pthread_mutex_t mutex;
  int32_t count;
} Semaphore;

int kvo_pvl_sem_init(Semaphore* sem, int32_t count);
void kvo_pvl_sem_deinit(Semaphore* sem);
void kvo_pvl_sem_up(Semaphore* sem);
void kvo_pvl_sem_down(Semaphore* sem);
// 1 when a count was taken, 0 on time-out (the count is then unchanged).
int kvo_pvl_sem_down_timewait(Semaphore* sem, uint32_t milliseconds);
int kvo_pvl_sem_down_timewait_sec(Semaphore* sem, uint32_t seconds);
void kvo_pvl_sem_reset(Semaphore* sem);
void kvo_pvl_sem_signal(Semaphore* sem);
void kvo_pvl_sem_wait(Semaphore* sem);
void kvo_pvl_sem_lock(Semaphore* sem);
void kvo_pvl_sem_unlock(Semaphore* sem);

// The absolute wall-clock deadline m milliseconds after `now`.
struct timespec kvo_pvl_sem_deadline_ms(const struct timeval* now, uint32_t milliseconds);

#ifdef __cplusplus
}
#endif
