/*
 * Starts threads with a scheduling policy and priority chosen by name or level, and keeps count of
 * starts that fail. The create functions build the attributes and hand over to kvo_thread_start or
 * kvo_thread_try_start, which call the replaceable creator in g_creator. A final failure goes
 * through kvo_thread_failed, which updates a process-wide counter and a record private to the
 * calling thread. Errors come back as pthread error numbers, with 0 for success.
 */
#include "common/kvo_thread.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

// The offset is subtracted from the policy's maximum: on Linux, where policy 2 is SCHED_RR with
// maximum 99, offset 42 gives priority 57. Names must match exactly, case included. The "default"
// row is matched like the others and is no fallback for unknown names. The null name ends the
// search, so it must stay last.
extern "C" const ThreadSchedRow ThreadSchedTable[] = {
    {"default", 2, 42},
    {"OMX.kvo.pvl.broadcast.tuner.atsc", 2, 42},
    {"OMX.kvo.pvl.broadcast.dvbt", 2, 42},
    {"OMX.kvo.pvl.broadcast.isdbt", 2, 42},
    {"OMX.kvo.pvl.broadcast.demux.atsc", 1, 20},
    {"OMX.kvo.pvl.broadcast.pvl_demux", 1, 20},
    {"OMX.kvo.pvl.broadcast.iptv_demux", 1, 20},
    {"OMX.kvo.pvl.broadcast.section", 2, 27},
    {"OMX.kvo.pvl.video_decoder", 2, 27},
    {"OMX.kvo.pvl.audio_decoder", 2, 27},
    {"OMX.KVO.pvl.mpeg2dec", 2, 27},
    {"OMX.KVO.pvl.avcdec", 2, 27},
    {"OMX.KVO.pvl.mp2dec", 2, 27},
    {"OMX.KVO.pvl.aacdec", 2, 27},
    {"OMX.KVO.pvl.ac3dec", 2, 27},
    {"OMX.kvo.pvl.fbdev.fbdev_sink", 2, 27},
    {"OMX.kvo.pvl.alsa.alsasink", 2, 27},
    {nullptr, -1, 0},
};

namespace {

std::atomic<kvo_thread_creator> g_creator{&pthread_create};
std::atomic<unsigned> g_failures{0};
// Kept per thread so that a caller can tell its own failed start from one that happened elsewhere
// at the same time.
thread_local unsigned t_failures = 0;
thread_local char t_last_failure[48] = "";

// Policy and offset for a name and level, before the priority is computed.
void choose(const char* name, unsigned level, int* policy, int* offset) {
  // A level above 42 counts as 29 and so is real-time: 50 gives SCHED_RR with offset 29, while 31
  // to 42 give SCHED_OTHER.
  if (level > 42) level = 29;
  if (name) {
    for (const ThreadSchedRow* row = ThreadSchedTable; row->name; ++row) {
      if (std::strcmp(row->name, name) == 0) {
        // A row with policy -1 would leave the choice to the level, as for an unknown name.
        if (row->policy != -1) {
          *policy = row->policy;
          *offset = row->priority_offset;
          return;
        }
        break;
      }
    }
  }
  if (level > 30) {
    *policy = SCHED_OTHER;
    *offset = 0;
  } else {
    *policy = SCHED_RR;
    *offset = static_cast<int>(level);
  }
}

int priority_for(int policy, int offset) {
  int max = sched_get_priority_max(policy);
  // An offset that reaches the maximum gives the maximum itself. This also covers SCHED_OTHER on
  // Linux, whose maximum is 0, so the result there is 0.
  return offset < max ? max - offset : max;
}

}  // namespace

extern "C" int kvo_pvl_thread_sched_lookup(const char* name, unsigned level, int* policy,
                                           int* priority) {
  int p = SCHED_OTHER, offset = 0;
  choose(name, level, &p, &offset);
  if (policy) *policy = p;
  if (priority) *priority = priority_for(p, offset);
  return 0;
}

extern "C" int kvo_pvl_thread_create(pthread_t* thread, void* (*start)(void*), const char* name,
                                     unsigned level, void* arg) {
  int policy = SCHED_OTHER, offset = 0;
  choose(name, level, &policy, &offset);

  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  rc |= pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
  // The policy must be set before the priority, because glibc checks the priority against the
  // policy already stored in the attributes.
  rc |= pthread_attr_setschedpolicy(&attr, policy);
  sched_param param{};
  rc |= pthread_attr_getschedparam(&attr, &param);
  param.sched_priority = priority_for(policy, offset);
  rc |= pthread_attr_setschedparam(&attr, &param);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    return rc;
  }
  // The inherit-scheduler attribute stays at its default: the thread runs with
  // its creator's policy and priority.
  rc = kvo_thread_start(thread, &attr, start, arg, name != nullptr ? name : "(unnamed)");
  pthread_attr_destroy(&attr);
  return rc;
}

extern "C" int kvo_pvl_thread_join(pthread_t thread, void** result) {
  return pthread_join(thread, result);
}

extern "C" int kvo_pvl_thread_create_sched(pthread_t* thread, void* (*start)(void*), void* arg,
                                           int policy, int priority) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer's thread start waits for its creator in a
  // sched_yield loop: a real-time thread spinning there keeps a
  // normal-priority creator off its core for minutes. Such builds run every
  // thread with its creator's scheduling.
  (void)policy;
  (void)priority;
  return kvo_thread_start(thread, nullptr, start, arg, "(scheduled thread)");
#else
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  rc |= pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  rc |= pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
  rc |= pthread_attr_setschedpolicy(&attr, policy);
  sched_param param{};
  param.sched_priority = priority;
  rc |= pthread_attr_setschedparam(&attr, &param);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    return rc;
  }
  // Uses the plain start without failure counting, since a refusal may still be cured by the retry
  // below.
  rc = kvo_thread_try_start(thread, &attr, start, arg);
  if (rc == EPERM) {
    std::printf(
        "[kvo_pvl_thread_create_sched] policy %d priority %d refused (%s), "
        "thread runs with inherited scheduling\n",
        policy, priority, std::strerror(rc));
    std::fflush(stdout);
    // EPERM means the process may not use this scheduling. With inheritance switched on, the
    // policy and priority still stored in the attributes are ignored.
    pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    rc = kvo_thread_try_start(thread, &attr, start, arg);
  }
  pthread_attr_destroy(&attr);
  return rc != 0 ? kvo_thread_failed("(scheduled thread)", rc) : 0;
#endif
}

extern "C" int kvo_thread_try_start(pthread_t* thread, const pthread_attr_t* attr,
                                    void* (*start)(void*), void* arg) {
  return g_creator.load()(thread, attr, start, arg);
}

// Returns rc unchanged so that callers can record a failure and pass the error on in one
// expression.
extern "C" int kvo_thread_failed(const char* name, int rc) {
  if (name == nullptr) name = "(unnamed)";
  g_failures.fetch_add(1);
  ++t_failures;
  // Copies the name, cut to 47 characters, so the record does not depend on how long the caller's
  // string lives.
  std::snprintf(t_last_failure, sizeof t_last_failure, "%s", name);
  std::printf("[kvo_thread] %s cannot start: %s\n", name, std::strerror(rc));
  std::fflush(stdout);
  return rc;
}

extern "C" int kvo_thread_start(pthread_t* thread, const pthread_attr_t* attr,
                                void* (*start)(void*), void* arg, const char* name) {
  const int rc = kvo_thread_try_start(thread, attr, start, arg);
  return rc != 0 ? kvo_thread_failed(name, rc) : 0;
}

extern "C" unsigned kvo_thread_start_failures(void) { return g_failures.load(); }

extern "C" unsigned kvo_thread_start_failures_here(void) { return t_failures; }

// The pointer leads to the calling thread's own buffer: its next failure overwrites the text, and
// the buffer ends with the thread.
extern "C" const char* kvo_thread_last_failure_here(void) { return t_last_failure; }

// Swaps the creator for later starts through this code and returns the previous one, so that a
// caller can put it back. Null restores pthread_create.
extern "C" kvo_thread_creator kvo_thread_set_creator(kvo_thread_creator create) {
  return g_creator.exchange(create != nullptr ? create : &pthread_create);
}
