/*
 * Chooses scheduling policy and priority for threads and starts them through one replaceable
 * creator function. A component's own threads are looked up by component name and fall back to
 * default scheduling when real-time scheduling is refused. Threads a component starts itself are
 * looked up in a second table or get their policy from a numeric level. Both paths read the
 * creator from g_creator, so a replacement affects the two alike.
 */
#include "pipeline/omx/omx_thread_utils.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/kvo_thread.h"

// Names must match in full. The priority is used as it stands, but only in rows with a non-zero
// policy; rows with policy 0 get default attributes and their number has no effect.
const omx_thread_sched_entry omx_thread_sched_table[] = {
    {"default", 2, 5},
    {"OMX.kvo.fbdev.fbdev_sink", 2, 8},
    {"OMX.kvo.video_decoder.vqk", 2, 8},
    {"OMX.kvo.demuxer.vqk", 2, 5},
    {"OMX.kvo.demuxer.vqk_audio", 2, 5},
    {"OMX.kvo.audio_decoder.vqk", 2, 5},
    {"OMX.kvo.deq.component", 2, 5},
    {"OMX.kvo.alsa.alsasink", 2, 5},
    {"OMX.kvo.broadcast.tdmb_tuner", 2, 5},
    {"OMX.kvo.broadcast.dab_tuner", 2, 5},
    {"OMX.kvo.broadcast.tdmb_padparser", 2, 5},
    {"OMX.kvo.clocksrc", 2, 8},
    {"OMX.kvo.broadcast.tuner.atsc", 0, 6},
    {"OMX.kvo.broadcast.tsdemux", 0, 7},
    {"OMX.kvo.broadcast.vdec", 0, 5},
    {"OMX.kvo.broadcast.vscale", 0, 9},
    {"OMX.kvo.broadcast.vout", 0, 3},
    {"OMX.kvo.broadcast.adec", 0, 4},
    {"OMX.kvo.broadcast.aout", 0, 8},
    {"OMX.kvo.broadcast.sec", 0, 3},
    {"OMX.kvo.broadcast.dummy", 0, 3},
    {"OMX.kvo.broadcast.dvb_demux", 2, 5},
    {"OMX.kvo.broadcast.dvbt", 2, 1},
    {"OMX.kvo.broadcast.orv700.i2c.sts", 0, 5},
    {"OMX.kvo.broadcast.orv700.cspi.sts", 0, 5},
    {"OMX.kvo.pvl.vidirizoz.demux", 2, 20},
    {"OMX.kvo.pvl.alsasink", 2, 19},
    {"OMX.kvo.pvl.audio.decoder", 2, 18},
    {"OMX.kvo.pvl.fbdevsink", 2, 17},
    {"OMX.kvo.pvl.video.decoder", 2, 16},
    {nullptr, 0, 0},
};

// Here the third column is a level counted down from the policy's maximum, not a priority.
// "default" is an ordinary name in this table: unlisted names do not fall back to it but use the
// caller's level.
const omx_thread_sched_entry omx_util_sched_table[] = {
    {"default", 2, 42},
    {"OMX.kvo.broadcast.isdbt", 2, 42},
    {nullptr, 0, 0},
};

namespace {
// Every component thread starts through the common start (its own seam for
// tests sits in front of it).
std::atomic<omx_thread_create_fn> g_creator{&kvo_thread_try_start};
}  // namespace

omx_thread_create_fn omx_set_thread_creator(omx_thread_create_fn fn) {
  // Null brings the common start back; the atomic exchange lets the swap happen while other
  // threads are being started.
  return g_creator.exchange(fn != nullptr ? fn : &kvo_thread_try_start);
}

int omx_gettid() { return static_cast<int>(syscall(SYS_gettid)); }

int omx_thread_sched_attr(const char* component_name, pthread_attr_t* attr) {
  // Row 0 stands for a null or unlisted name, so the search starts at row 1.
  const omx_thread_sched_entry* entry = &omx_thread_sched_table[0];
  if (component_name != nullptr) {
    for (const omx_thread_sched_entry* row = &omx_thread_sched_table[1]; row->name != nullptr;
         ++row) {
      if (strcmp(row->name, component_name) == 0) {
        entry = row;
        break;
      }
    }
  }
  // Returns before attr is initialised, so the caller must not destroy it on a 0 result.
  if (entry->policy == 0) return 0;
  pthread_attr_init(attr);
  // Without this, pthread_create ignores the policy and priority below and copies the creator's.
  pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setscope(attr, PTHREAD_SCOPE_SYSTEM);
  // Set before the priority, because glibc checks a priority against the policy already in the
  // attributes.
  pthread_attr_setschedpolicy(attr, entry->policy);
  sched_param param{};
  pthread_attr_getschedparam(attr, &param);
  param.sched_priority = entry->priority;
  pthread_attr_setschedparam(attr, &param);
  return 1;
}

int omx_util_thread_create(pthread_t* thread, void* (*start)(void*), const char* name, int level,
                           void* arg) {
  // -1 means undecided; a table row that matches overrides the level passed in.
  int policy = -1;
  if (name != nullptr) {
    for (const omx_thread_sched_entry* row = &omx_util_sched_table[0]; row->name != nullptr;
         ++row) {
      if (strcmp(row->name, name) == 0 && row->policy != -1) {
        policy = row->policy;
        level = row->priority;
        break;
      }
    }
  }
  if (policy == -1) {
    // A lower level means a higher priority. Up to 30 gives SCHED_RR, 31 to 42 gives SCHED_OTHER,
    // and above 42 is treated as 29.
    if (level > 42) level = 29;
    if (level > 30) {
      policy = SCHED_OTHER;
      level = 0;
    } else {
      policy = SCHED_RR;
    }
  }
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  rc |= pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
  rc |= pthread_attr_setschedpolicy(&attr, policy);
  sched_param param{};
  rc |= pthread_attr_getschedparam(&attr, &param);
  int max = sched_get_priority_max(policy);
  // With the Linux SCHED_RR maximum of 99, level 10 gives 89 and level 50 (taken as 29) gives 70.
  // For SCHED_OTHER the maximum is 0, so the priority is 0.
  param.sched_priority = level < max ? max - level : max;
  rc |= pthread_attr_setschedparam(&attr, &param);
  // Attribute errors go back without the failure report that a refused start gets below.
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    return rc;
  }
  // The inherit-scheduler attribute stays at "inherit": the thread runs with
  // its creator's scheduling; the policy above is carried in the attributes.
  rc = g_creator.load()(thread, &attr, start, arg);
  pthread_attr_destroy(&attr);
  return rc != 0 ? kvo_thread_failed(name != nullptr ? name : "(component thread)", rc) : 0;
}

int omx_util_thread_join(pthread_t thread, void** result) { return pthread_join(thread, result); }

int omx_component_thread_create(pthread_t* thread, const char* component_name,
                                void* (*start)(void*), void* arg) {
  // Read once, so the retry below uses the same creator as the first attempt.
  omx_thread_create_fn create = g_creator.load();
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer's own locks spin with sched_yield: a real-time
  // component thread spinning there keeps the normal-priority thread that holds
  // the lock off a loaded machine's cores for minutes. Such builds run every
  // component thread with its creator's scheduling.
  const int rc = create(thread, nullptr, start, arg);
  return rc != 0 ? kvo_thread_failed(component_name, rc) : 0;
#else
  pthread_attr_t attr;
  if (omx_thread_sched_attr(component_name, &attr) == 1) {
    int rc = create(thread, &attr, start, arg);
    pthread_attr_destroy(&attr);
    if (rc == 0) return 0;
    // Only a missing privilege is retried; any other error, such as EAGAIN, ends the attempt.
    if (rc != EPERM) return kvo_thread_failed(component_name, rc);
    fprintf(stderr, "[%s] real-time scheduling refused, thread runs with default scheduling\n",
            component_name != nullptr ? component_name : "");
  }
  // Reached for policy 0 rows and after a refused real-time start.
  const int rc = create(thread, nullptr, start, arg);
  return rc != 0 ? kvo_thread_failed(component_name, rc) : 0;
#endif
}
