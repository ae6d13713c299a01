/* The baseband driver's operating-system layer: semaphores, sleeps, a
 * millisecond clock, guarded memory helpers and the driver's log output.
 * Porting the driver means porting this file. */
#ifndef KVO_TUNER_ORV700_OS_H
#define KVO_TUNER_ORV700_OS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* Orv700OsSem;

int32_t Orv700OsSemInit(Orv700OsSem* sem, const char* name, int32_t initial);
int32_t Orv700OsSemDestroy(Orv700OsSem* sem);
int32_t Orv700OsSemWait(Orv700OsSem* sem);
int32_t Orv700OsSemPost(Orv700OsSem* sem);

void Orv700OsSleepMs(uint32_t ms);
void Orv700OsSleepUs(uint32_t us);

/* Milliseconds of a monotonic clock (lock time-outs must not jump with the
 * wall clock). */
int64_t Orv700OsGetTickMs(void);
int64_t Orv700OsElapsedMs(int64_t tick);
/* The elapsed-time rule on explicit (seconds, microseconds) readings. */
int64_t Orv700OsTickFrom(int64_t seconds, int64_t microseconds);

void* Orv700OsMemcpy(void* dst, const void* src, size_t len);
void* Orv700OsMemset(void* buf, int fill, size_t len);
void* Orv700OsMalloc(size_t size);
void Orv700OsFree(void* ptr);

/* The chip's lock. Every entry point of the driver, the signal monitor, the
 * adapter and the tuner component takes it for the whole of its call, so that
 * one thread at a time drives the chip (a tune with its lock wait is one call).
 * Recursive: entry points call entry points. Nothing is waited for while it is
 * held but the chip and the driver's own short locks, so that it may be taken
 * under any of the service's locks. */
void Orv700OsChipLock(void);
void Orv700OsChipUnlock(void);

void Orv700OsPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Orv700OsPrintError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Orv700OsPrintInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}

/* The chip's lock for a scope. */
class Orv700ChipGuard {
 public:
  Orv700ChipGuard() { Orv700OsChipLock(); }
  ~Orv700ChipGuard() { Orv700OsChipUnlock(); }
  Orv700ChipGuard(const Orv700ChipGuard&) = delete;
  Orv700ChipGuard& operator=(const Orv700ChipGuard&) = delete;
};
#endif

#endif
