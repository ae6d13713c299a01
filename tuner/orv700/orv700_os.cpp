/*
 * Maps the driver's semaphores, sleeps, clock, memory helpers and log output onto POSIX and the
 * C++ library. A semaphore is a heap-allocated sem_t behind an opaque pointer, so init must come
 * before use and destroy puts the pointer back to null. The chip lock is one process-wide
 * recursive mutex, apart from those semaphores. The log functions share one formatter that writes
 * to standard output.
 */
#include "tuner/orv700/orv700_os.h"

#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/kvo_memory.h"

extern "C" {

int32_t Orv700OsSemInit(Orv700OsSem* sem, const char* /*name*/, int32_t initial) {
  if (!sem) return -4;
  auto* s = static_cast<sem_t*>(KVO_malloc(sizeof(sem_t)));
  if (!s) return -4;
  // A negative initial count is taken as 0, since sem_init expects an unsigned value.
  sem_init(s, 0, static_cast<unsigned>(initial < 0 ? 0 : initial));
  *sem = s;
  return 0;
}

int32_t Orv700OsSemDestroy(Orv700OsSem* sem) {
  if (sem && *sem) {
    sem_destroy(static_cast<sem_t*>(*sem));
    KVO_free(*sem);
    *sem = nullptr;
  }
  return 0;
}

// The wait is repeated when sem_wait fails, for instance when a signal interrupts it, so a return
// means that the count was really taken.
int32_t Orv700OsSemWait(Orv700OsSem* sem) {
  if (sem && *sem)
    while (sem_wait(static_cast<sem_t*>(*sem)) != 0) {}
  return 0;
}

int32_t Orv700OsSemPost(Orv700OsSem* sem) {
  if (sem && *sem) sem_post(static_cast<sem_t*>(*sem));
  return 0;
}

void Orv700OsSleepMs(uint32_t ms) { usleep(ms * 1000u); }
void Orv700OsSleepUs(uint32_t us) { usleep(us); }

// Whole milliseconds, rounded down: 12 s and 345678 us give 12345.
int64_t Orv700OsTickFrom(int64_t seconds, int64_t microseconds) {
  return seconds * 1000 + microseconds / 1000;
}

int64_t Orv700OsGetTickMs(void) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return Orv700OsTickFrom(ts.tv_sec, ts.tv_nsec / 1000);
}

int64_t Orv700OsElapsedMs(int64_t tick) { return Orv700OsGetTickMs() - tick; }

void* Orv700OsMemcpy(void* dst, const void* src, size_t len) {
  if (!dst || !src) return nullptr;
  return std::memcpy(dst, src, len);
}

void* Orv700OsMemset(void* buf, int fill, size_t len) {
  if (!buf) return nullptr;
  return std::memset(buf, fill, len);
}

// Size 0 gives null, the same result as a failed allocation.
void* Orv700OsMalloc(size_t size) { return size == 0 ? nullptr : KVO_malloc(size); }
void Orv700OsFree(void* ptr) {
  if (ptr) KVO_free(ptr);
}

namespace {

std::recursive_mutex g_chip_mutex;

// Each line is formatted in the caller's own buffer: threads that print at
// once share nothing but the output stream.
void print_line(const char* fmt, va_list ap) {
  char line[1024];
  // Output beyond 1023 characters is cut; the buffer stays terminated.
  std::vsnprintf(line, sizeof line, fmt, ap);
  std::printf("%s", line);
}

}  // namespace

void Orv700OsChipLock(void) { g_chip_mutex.lock(); }
void Orv700OsChipUnlock(void) { g_chip_mutex.unlock(); }

void Orv700OsPrint(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print_line(fmt, ap);
  va_end(ap);
}

void Orv700OsPrintError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print_line(fmt, ap);
  va_end(ap);
}

void Orv700OsPrintInfo(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print_line(fmt, ap);
  va_end(ap);
}

}  // extern "C"
