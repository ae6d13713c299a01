// The continuous stream time of a channel (see time_line.h).
#include "pipeline/demux_component/time_line.h"

#include <algorithm>
#include <cstdlib>

namespace kvo::demux {
int64_t TimeLine::clock(int64_t raw_ms, int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (raw_ms == 0) {
    // No clock: a tune or a new PCR PID; the clock that comes next is the
    // start of a new line, not a restart of this one.
    if (have_) {
      have_ = have_previous_ = false;
      offset_ = previous_offset_ = 0;
      ++generation_;
    }
    return 0;
  }
  const int64_t passed = have_ && now_ms > last_now_ ? now_ms - last_now_ : 0;
  if (!have_) {
    have_ = true;
    have_previous_ = false;
    offset_ = 0;
  } else if (const int64_t step = raw_ms - last_raw_;
             step < -kRestartMs || step > passed + kRestartMs) {
    // A new time base: the line runs on from where it was.
    previous_offset_ = offset_;
    previous_last_raw_ = last_raw_;
    have_previous_ = true;
    offset_ = last_raw_ + previous_offset_ + passed - raw_ms;
    ++restarts_;
    ++generation_;
  }
  last_raw_ = raw_ms;
  last_now_ = std::max(now_ms, last_now_);
  return raw_ms + offset_;
}

int64_t TimeLine::pts(Follower& stream, int64_t raw_pts_ms) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!have_) return raw_pts_ms;
  const bool on_old_base =
      stream.generation + 1 == generation_ && have_previous_ &&
      std::llabs(raw_pts_ms - stream.last_raw_ms) <= kRestartMs &&
      std::llabs(raw_pts_ms - previous_last_raw_) < std::llabs(raw_pts_ms - last_raw_);
  stream.last_raw_ms = raw_pts_ms;
  if (on_old_base) return raw_pts_ms + previous_offset_;
  stream.generation = generation_;
  return raw_pts_ms + offset_;
}

int64_t TimeLine::offset() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return offset_;
}

uint32_t TimeLine::restarts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return restarts_;
}

void TimeLine::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  have_ = have_previous_ = false;
  offset_ = previous_offset_ = 0;
  last_raw_ = last_now_ = previous_last_raw_ = 0;
  restarts_ = 0;
  ++generation_;
}

}  // namespace kvo::demux
