/*
 * Keeps a fixed table of software timers that have no thread of their own: a due timer fires when
 * a caller polls. Init creates the table, Alloc hands out a slot, Start arms it, and Free clears
 * it for reuse. Calls made while there is no table fail or do nothing. Where both mutexes are
 * held, g_table_mutex is taken first and the table's own mutex second, an order new code must
 * keep.
 */
#include "common/kvo_swtimer.h"

#include <time.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {

struct Slot {
  bool allocated = false;
  bool running = false;
  bool periodic = false;
  uint8_t id = 0;
  int64_t interval_us = 0;
  int64_t start_us = 0;
  KvoSwTimerCallback callback = nullptr;
};

struct Table {
  std::mutex mutex;
  Slot slots[KVO_SWTIMER_SLOTS];
};

std::mutex g_table_mutex;  // guards the table's creation and removal
Table* g_table = nullptr;

// Leaves id alone, because Alloc clears a slot and then returns that id as the slot number.
void clear(Slot& s) {
  s.allocated = s.running = s.periodic = false;
  s.interval_us = s.start_us = 0;
  s.callback = nullptr;
}

}  // namespace

extern "C" int64_t KVO_SwTimer_NowUs(void) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

extern "C" int KVO_SwTimer_Init(void) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  // A repeated Init keeps the table but clears its slots, so timers still running are dropped.
  if (!g_table) g_table = new Table;
  for (int i = 0; i < KVO_SWTIMER_SLOTS; ++i) {
    clear(g_table->slots[i]);
    g_table->slots[i].id = static_cast<uint8_t>(i);
  }
  return 1;
}

extern "C" void KVO_SwTimer_Deinit(void) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  delete g_table;
  g_table = nullptr;
}

extern "C" int KVO_SwTimer_Alloc(void) {
  std::lock_guard<std::mutex> outer(g_table_mutex);
  if (!g_table) return -1;
  std::lock_guard<std::mutex> lock(g_table->mutex);
  for (Slot& s : g_table->slots) {
    if (!s.allocated) {
      clear(s);
      s.allocated = true;
      return s.id;
    }
  }
  return -1;
}

extern "C" int KVO_SwTimer_Start(int periodic, int interval_ms, int slot,
                                 KvoSwTimerCallback callback) {
  std::lock_guard<std::mutex> outer(g_table_mutex);
  if (!g_table || slot < 0 || slot >= KVO_SWTIMER_SLOTS) return -1;
  std::lock_guard<std::mutex> lock(g_table->mutex);
  Slot& s = g_table->slots[slot];
  if (!s.allocated) return -1;
  s.periodic = periodic != 0;
  // Widened before the multiplication, so a long interval cannot overflow 32 bits.
  s.interval_us = static_cast<int64_t>(interval_ms) * 1000;
  s.running = true;
  s.callback = callback;
  s.start_us = KVO_SwTimer_NowUs();
  return 1;
}

extern "C" void KVO_SwTimer_Free(int slot) {
  std::lock_guard<std::mutex> outer(g_table_mutex);
  if (!g_table || slot < 0 || slot >= KVO_SWTIMER_SLOTS) return;
  std::lock_guard<std::mutex> lock(g_table->mutex);
  clear(g_table->slots[slot]);
}

extern "C" void KVO_SwTimer_PollAt(int64_t now_us) {
  // Due timers are collected under the lock and called after it, so that a
  // callback may start or free timers itself.
  std::vector<std::pair<KvoSwTimerCallback, int>> due;
  {
    std::lock_guard<std::mutex> outer(g_table_mutex);
    if (!g_table) return;
    std::lock_guard<std::mutex> lock(g_table->mutex);
    for (Slot& s : g_table->slots) {
      if (!s.running || s.start_us + s.interval_us > now_us) continue;
      // The next period counts from this poll, so missed periods are not made up: a 100 ms timer
      // started at 0 and polled at 350000 us fires once and is next due at 450000 us.
      if (s.periodic)
        s.start_us = now_us;
      else
        s.running = false;
      if (s.callback) due.emplace_back(s.callback, s.id);
    }
  }
  for (auto& [callback, id] : due) callback(id);
}

extern "C" void KVO_SwTimer_Poll(void) { KVO_SwTimer_PollAt(KVO_SwTimer_NowUs()); }
