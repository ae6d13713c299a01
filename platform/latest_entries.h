// The latest entries of a log, in storage taken whole when the log is made.
//
// A stand-in that logs every request of a playing stream (a picture or two a
// frame) keeps only its latest few thousand. Taken a piece at a time, that
// storage grew for minutes of playback until the log was full; here the
// process holds the same memory from the first entry on. The pages come in
// at once from the kernel, already zero (one request, not a fault per page
// and a pass writing every slot): a process that logs a single request before
// its window is on screen, as the user interface does, pays little for it.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <new>
#include <type_traits>

namespace kvo::platform {

template <typename T>
class LatestEntries {
  // Entries are copied into raw slots and never destroyed.
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  explicit LatestEntries(size_t capacity) {
    if (capacity == 0) return;
    void* p = ::mmap(nullptr, capacity * sizeof(T), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) {
      std::printf("[STANDIN] no memory for a log of %zu entries: nothing is kept\n", capacity);
      return;
    }
    slots_ = static_cast<T*>(p);
    capacity_ = capacity;
  }
  ~LatestEntries() {
    if (slots_) ::munmap(slots_, capacity_ * sizeof(T));
  }
  LatestEntries(const LatestEntries&) = delete;
  LatestEntries& operator=(const LatestEntries&) = delete;

  // Adds an entry; when full, the oldest one goes.
  void push(const T& entry) {
    if (capacity_ == 0) return;
    ::new (&slots_[(first_ + size_) % capacity_]) T(entry);
    if (size_ < capacity_)
      ++size_;
    else
      first_ = (first_ + 1) % capacity_;
  }

  // The entries, oldest first.
  template <typename F>
  void for_each(F&& f) const {
    for (size_t i = 0; i < size_; ++i) f(slots_[(first_ + i) % capacity_]);
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  void clear() { first_ = size_ = 0; }  // the storage stays

 private:
  T* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t first_ = 0;
  size_t size_ = 0;
};

}  // namespace kvo::platform
