// The latest entries of a log, in storage taken whole when the log is made.
//
// A stand-in that logs every request of a playing stream (a picture or two a
// frame) keeps only its latest few thousand. Taken a piece at a time, that
// storage grew for minutes of playback until the log was full; here the
// process holds the same memory from the first entry on.
#pragma once

#include <cstddef>
#include <vector>

namespace kvo::platform {

template <typename T>
class LatestEntries {
 public:
  // Every slot is made (and its memory written) here.
  explicit LatestEntries(size_t capacity) : slots_(capacity) {}

  // Adds an entry; when full, the oldest one goes.
  void push(const T& entry) {
    if (slots_.empty()) return;
    slots_[(first_ + size_) % slots_.size()] = entry;
    if (size_ < slots_.size())
      ++size_;
    else
      first_ = (first_ + 1) % slots_.size();
  }

  // The entries, oldest first.
  template <typename F>
  void for_each(F&& f) const {
    for (size_t i = 0; i < size_; ++i) f(slots_[(first_ + i) % slots_.size()]);
  }

  size_t size() const { return size_; }
  size_t capacity() const { return slots_.size(); }
  void clear() { first_ = size_ = 0; }  // the storage stays

 private:
  std::vector<T> slots_;
  size_t first_ = 0;
  size_t size_ = 0;
};

}  // namespace kvo::platform
