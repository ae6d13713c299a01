/*
 * Runs one body function on a thread that can be asked to stop, waited for and started again. The
 * state is in run_: 1 while running, 0 once a stop is requested, -1 after the body has returned.
 * After -1 the thread still has to be joined by reap or stop before start will launch another.
 */
#include "common/kvo_worker.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <ctime>

#include "common/kvo_thread.h"

void* KvoWorker::trampoline(void* p) {
  Launch launch = *static_cast<Launch*>(p);
  delete static_cast<Launch*>(p);
  void* result = launch.body(launch.arg);
  KvoWorker* worker = launch.worker;
  pthread_mutex_lock(&worker->end_mutex_);
  // Set under end_mutex_ so that wait_for_end cannot miss the broadcast between its test and its
  // wait. A body that leaves through pthread_exit skips this, and stop would then wait forever.
  worker->run_ = -1;
  pthread_cond_broadcast(&worker->ended_);
  pthread_mutex_unlock(&worker->end_mutex_);
  return result;
}

int KvoWorker::start(void* (*body)(void*), const char* name, unsigned level, void* arg,
                     Creator create) {
  if (started_) return 0;
  auto* launch = new (std::nothrow) Launch{this, body, arg};
  if (launch == nullptr) return -1;
  // Set before the thread exists, because a short body may store -1 before create returns. On
  // success the trampoline owns launch and deletes it.
  run_ = 1;
  const int rc = create != nullptr
                     ? create(&thread_, trampoline, name, static_cast<int>(level), launch)
                     : kvo_pvl_thread_create(&thread_, trampoline, name, level, launch);
  if (rc != 0) {
    delete launch;
    run_ = 0;
    return rc;
  }
  started_ = true;
  return 0;
}

bool KvoWorker::reap() {
  if (!started_ || run_.load() != -1) return false;
  kvo_pvl_thread_join(thread_, nullptr);
  started_ = false;
  return true;
}

void KvoWorker::resume() {
  int expected = 0;
  if (started_) run_.compare_exchange_strong(expected, 1);
}

void KvoWorker::request_stop() {
  int expected = 1;
  // Changes 1 to 0 but leaves -1 alone; overwriting that would make stop wait for an end already
  // reported.
  run_.compare_exchange_strong(expected, 0);
}

void KvoWorker::wait_for_end(int ms) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    ++deadline.tv_sec;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&end_mutex_);
  while (run_.load() != -1 &&
         pthread_cond_clockwait(&ended_, &end_mutex_, CLOCK_MONOTONIC, &deadline) == 0) {}
  pthread_mutex_unlock(&end_mutex_);
}

bool KvoWorker::stop(int poll_ms, int limit_ms, const char* late_line, const char* log_name,
                     const std::function<void()>& wake) {
  if (!started_) return true;
  request_stop();
  bool in_time = true;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  // The limit affects the result and the late message but does not end the wait. Calling stop from
  // the worker's own body would therefore hang.
  while (run_.load() != -1) {
    if (wake) wake();
    if (in_time && std::chrono::steady_clock::now() >= limit) {
      in_time = false;
      if (late_line != nullptr) {
        std::printf(late_line, log_name);
        std::fflush(stdout);
      }
    }
    wait_for_end(poll_ms);
  }
  kvo_pvl_thread_join(thread_, nullptr);
  started_ = false;
  return in_time;
}
