// What the UI state's source files share: the record, its lock and the hook.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "client/kvo_ui_state.h"

namespace kvo::ui {

extern UiStateBlock g_state;
extern pthread_mutex_t g_state_lock;
extern std::atomic<KvoGuiEventHook> g_hook;

// Single words are read and written whole.
inline int32_t load(const int32_t& field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }
inline int32_t store(int32_t& field, int32_t value) {
  __atomic_store_n(&field, value, __ATOMIC_RELAXED);
  return value;
}

// The state lock, for the multi-word groups.
class StateLock {
 public:
  StateLock() { pthread_mutex_lock(&g_state_lock); }
  ~StateLock() { pthread_mutex_unlock(&g_state_lock); }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
};

void call_hook(int32_t code, int32_t kind, const int32_t* payload, int32_t length);
// Zero-fills `dest` and copies at most capacity - 1 bytes of `src` (may be null).
void copy_text(char* dest, size_t capacity, const char* src);

}  // namespace kvo::ui
