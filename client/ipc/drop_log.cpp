/*
 * Prints the first drop of a run at once and only counts the ones after it, leaving tick and flush
 * to print the count and restart the period in since_.
 */
#include "client/ipc/drop_log.h"

#include <stdarg.h>

#include <cstdio>

namespace kvo::ipc {

void DropLog::drop(Clock::time_point now, const char* format, ...) {
  ++total_;
  char line[320];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (open_ && now - since_ >= kPeriod && held_ == 0) open_ = false;  // a quiet second
  if (!open_) {
    std::printf("%s\n", line);
    std::fflush(stdout);
    open_ = true;
    since_ = now;
    return;
  }
  // Even a drop long after since_ prints nothing here while others are held; the count waits for
  // tick or flush.
  ++held_;
  last_ = line;
}

void DropLog::tick(Clock::time_point now) {
  if (!open_ || now - since_ < kPeriod) return;
  if (held_ == 0) {
    open_ = false;
    return;
  }
  flush(now);
}

void DropLog::flush(Clock::time_point now) {
  if (held_ == 0) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since_).count();
  std::printf("[%s] %llu more datagram%s dropped within %lld ms, the last: %s\n", who_,
              static_cast<unsigned long long>(held_), held_ == 1 ? "" : "s",
              static_cast<long long>(ms), last_.c_str());
  std::fflush(stdout);
  held_ = 0;
  since_ = now;
  open_ = true;
}

}  // namespace kvo::ipc
