// The log of what a receiver drops (malformed datagrams, strangers' datagrams,
// abandoned messages): one line a second at most, however many come.
//
// The first drop after a quiet second is printed as it comes. The drops after
// it are counted, and once a second has passed since the last line the count
// is printed with the last one's text:
//
//   [who] 998 more datagrams dropped within 1000 ms, the last: <its line>
//
// The receiver prints the count when nothing waits on its socket (so a burst
// read at once is counted in one line), or after two seconds whatever waits.
// A second without drops after a count line ends the run: the next drop is
// printed as it comes again. One thread only (the receiver's).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kvo::ipc {

class DropLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPeriod{1000};

  // `who`: the receiver's name in the count line (a literal).
  explicit DropLog(const char* who) : who_(who) {}

  // A drop, with its line (printf format, without the newline).
  void drop(Clock::time_point now, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Whether a count is due: drops held and a second passed since the last line.
  bool count_due(Clock::time_point now) const { return held_ > 0 && now - since_ >= kPeriod; }
  // Whether the count is overdue (two seconds): printed even with more waiting.
  bool count_overdue(Clock::time_point now) const {
    return held_ > 0 && now - since_ >= 2 * kPeriod;
  }
  // Prints the held count (if any); a quiet second after the last line ends
  // the run.
  void tick(Clock::time_point now);
  // Prints the held count now, whatever the time.
  void flush(Clock::time_point now);

  uint64_t total() const { return total_; }
  uint64_t held() const { return held_; }

 private:
  const char* who_;
  bool open_ = false;  // a run of drops is going on since since_
  Clock::time_point since_{};
  uint64_t held_ = 0;
  uint64_t total_ = 0;
  std::string last_;
};

}  // namespace kvo::ipc
