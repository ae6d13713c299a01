// A joinable thread running a callable, started through kvo_thread_start: in
// place of std::thread, whose constructor throws when the system refuses the
// thread. A start that fails returns the error (one line names the thread)
// and leaves nothing to join; nothing is thrown.
#pragma once

#include <pthread.h>

#include <functional>

class KvoJoinableThread {
 public:
  KvoJoinableThread() = default;
  KvoJoinableThread(const KvoJoinableThread&) = delete;
  KvoJoinableThread& operator=(const KvoJoinableThread&) = delete;
  // A thread still running is joined (std::thread would end the process).
  ~KvoJoinableThread() { join(); }

  // Starts body on a thread named name (in the failure line, and as the
  // thread's system name, cut to 15 bytes). 0, or the error; a thread already
  // running is not started twice (EBUSY).
  int start(const char* name, std::function<void()> body) noexcept;
  bool joinable() const { return started_; }
  // Waits for the thread's end; nothing when none runs.
  void join() noexcept;

 private:
  pthread_t thread_{};
  bool started_ = false;
};
