/*
 * Decides under one mutex whether a repeated line prints or is only counted; the period starts at
 * the first line let through, not on clock ticks.
 */
#include "common/kvo_log_repeat.h"

void KvoLogRepeat::print(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vprint(format, ap);
  va_end(ap);
}

void KvoLogRepeat::vprint(const char* format, va_list ap) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!allow_locked(Clock::now())) return;
  std::vfprintf(out_, format, ap);
}

bool KvoLogRepeat::allow(Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  return allow_locked(now);
}

bool KvoLogRepeat::allow_locked(Clock::time_point now) {
  // With burst 2 and 1000 ms, calls at 0, 100 and 200 print two and hold one; a call at 1000
  // prints that count, then opens a new period.
  if (open_ && now - since_ < period_) {
    if (passed_ < burst_) {
      ++passed_;
      return true;
    }
    // Saturates, since wrapping to 0 would lose the pending count.
    if (held_ < UINT32_MAX) ++held_;
    return false;
  }
  if (held_ > 0) print_count_locked();
  open_ = true;
  since_ = now;
  passed_ = 1;
  return true;
}

// The held occurrences all came within the period after the line printed
// first in it.
void KvoLogRepeat::print_count_locked() {
  std::fprintf(out_, "%s: %u more within %lld ms\n", tag_, held_,
               static_cast<long long>(period_.count()));
  held_ = 0;
}

void KvoLogRepeat::flush() {
  std::lock_guard<std::mutex> guard(lock_);
  if (held_ > 0) print_count_locked();
  // The next occurrence then prints at once.
  open_ = false;
}

uint32_t KvoLogRepeat::held() const {
  std::lock_guard<std::mutex> guard(lock_);
  return held_;
}
