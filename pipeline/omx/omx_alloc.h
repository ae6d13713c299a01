// Records and tables of the component framework and its components, allocated
// through the memory wrappers (common/kvo_memory.h), so that a block freed
// twice or a pointer the framework never handed out is reported.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

#include "common/kvo_memory.h"

// A zeroed record of type T constructed in place: its atomics and mutexes
// begin their lifetime here. It is freed with omx_free, without a destructor
// run, so T must not need one.
template <typename T>
T* omx_new_record() {
  static_assert(std::is_trivially_destructible_v<T>, "records are freed without a destructor");
  void* block = KVO_calloc(1, sizeof(T));
  return block != nullptr ? new (block) T{} : nullptr;
}

// `count` zeroed records of type T, each constructed in place.
template <typename T>
T* omx_new_records(size_t count) {
  static_assert(std::is_trivially_destructible_v<T>, "records are freed without a destructor");
  void* block = KVO_calloc(count > 0 ? count : 1, sizeof(T));
  if (block == nullptr) return nullptr;
  T* records = static_cast<T*>(block);
  for (size_t i = 0; i < count; ++i) new (&records[i]) T{};
  return records;
}

// A zeroed table of `count` plain entries (pointers, words, characters).
template <typename T>
T* omx_new_table(size_t count) {
  static_assert(std::is_trivial_v<T>, "tables hold plain entries");
  return static_cast<T*>(KVO_calloc(count > 0 ? count : 1, sizeof(T)));
}

// Frees what the functions above (or KVO_malloc/KVO_calloc) handed out; null
// is nothing to free. A block freed twice or never handed out is reported by
// KVO_free and left alone.
inline void omx_free(void* block) {
  if (block != nullptr) KVO_free(block);
}
