// Repeats of one log line, kept to a few a second.
//
// One object per place that can print the same line many times a second (a
// broken stream, a flood of datagrams). The first occurrences in a second (one
// unless a burst is given) print as they always did; the ones after them in
// the same second are counted, and the next occurrence past the second first
// prints the count:
//
//   static KvoLogRepeat sync_lost("[SWDEMUXER] sync lost");
//   sync_lost.print("[SWDEMUXER] sync lost at %zu, resync at %zu\n", at, next);
//
// prints "[SWDEMUXER] sync lost: 2031 more within 1000 ms" ahead of the
// next line it lets through. flush() prints a count still pending (at a stop).
// Safe from any thread.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <mutex>

class KvoLogRepeat {
 public:
  using Clock = std::chrono::steady_clock;

  // tag: the text the count line starts with (kept by pointer: a literal).
  // burst: how many occurrences a second print. out: where the lines go
  // (standard output unless the place writes to standard error).
  explicit KvoLogRepeat(const char* tag, unsigned burst = 1,
                        std::chrono::milliseconds period = std::chrono::seconds(1),
                        FILE* out = stdout)
      : tag_(tag), out_(out), period_(period), burst_(burst > 0 ? burst : 1) {}
  KvoLogRepeat(const KvoLogRepeat&) = delete;
  KvoLogRepeat& operator=(const KvoLogRepeat&) = delete;

  // Prints the line (printf format) when it is let through.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vprint(const char* format, va_list ap);

  // For a place that builds its line itself: true when this occurrence is to
  // be printed (a pending count has then been printed already).
  bool allow() { return allow(Clock::now()); }
  bool allow(Clock::time_point now);

  // Prints the pending count, if any, and starts afresh.
  void flush();

  // Occurrences held back since the last count line.
  uint32_t held() const;

 private:
  bool allow_locked(Clock::time_point now);
  void print_count_locked();

  const char* tag_;
  FILE* out_;
  std::chrono::milliseconds period_;
  unsigned burst_;
  mutable std::mutex lock_;
  bool open_ = false;    // a second is running since since_
  unsigned passed_ = 0;  // occurrences printed in it
  Clock::time_point since_{};
  uint32_t held_ = 0;
};
