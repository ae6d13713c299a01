// One service thread: a start, a stop request, a wake-up and a join that
// always happens.
//
// The run word has three states: 1 runs, 0 stop asked, -1 ended (the thread's
// body has returned). The stop waits for the end (which wakes it) and wakes
// the thread at a period meanwhile; past a time limit it logs one line and goes on waiting, so that
// what the thread uses (its owner's queues, planes and records) is never freed
// under it, and a later start never meets a thread still running.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>

class KvoWorker {
 public:
  KvoWorker() = default;
  KvoWorker(const KvoWorker&) = delete;
  KvoWorker& operator=(const KvoWorker&) = delete;

  // How a thread is made (a table of scheduling by name and level); the
  // default is kvo_pvl_thread_create's.
  using Creator = int (*)(pthread_t* thread, void* (*start)(void*), const char* name, int level,
                          void* arg);

  // Starts body(arg) as a named thread (the scheduling table's name and
  // level). 0, or the creation's error (no thread; the run word is 0). A
  // worker already started is not started twice (0).
  int start(void* (*body)(void*), const char* name, unsigned level, void* arg,
            Creator create = nullptr);
  bool started() const { return started_; }

  // A thread that ended by itself (its run word -1) is joined: true. False
  // while it runs or when none was started.
  bool reap();
  // A stop asked but not yet seen is taken back (0 -> 1); an ended thread
  // stays ended.
  void resume();

  // The run word (1 runs, 0 stop asked, -1 ended), for the thread's loop.
  bool running() const { return run_.load() == 1; }
  std::atomic<int>& run_word() { return run_; }

  // Asks for the stop (1 -> 0); the thread sees it at its next check.
  void request_stop();

  // Asks for the stop and waits for the thread's end: each poll_ms it calls
  // wake (when given) and looks at the run word; once limit_ms have passed it
  // prints late_line (a "%s" takes log_name) and waits on. Then joins. True
  // when the thread ended within the limit; a worker never started: true.
  bool stop(int poll_ms, int limit_ms, const char* late_line, const char* log_name,
            const std::function<void()>& wake = {});

 private:
  struct Launch {
    KvoWorker* worker;
    void* (*body)(void*);
    void* arg;
  };
  static void* trampoline(void* p);
  // Waits up to ms for the body's end (returns at once when it has ended).
  void wait_for_end(int ms);

  std::atomic<int> run_{0};
  // The end's hand-over to a waiting stop (plain pthread objects: records
  // that hold a worker are freed without a destructor).
  pthread_mutex_t end_mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t ended_ = PTHREAD_COND_INITIALIZER;
  pthread_t thread_{};
  bool started_ = false;
};
