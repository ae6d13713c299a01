// Scheduling of the component threads by name.
//
// Component threads (every component's message thread and buffer thread) take
// policy and priority from omx_thread_sched_table by the component's name.
// Threads that a component starts itself go through omx_util_thread_create,
// which looks the thread name up in omx_util_sched_table or derives the
// scheduling from a priority level. Policies: 0 SCHED_OTHER, 1 SCHED_FIFO,
// 2 SCHED_RR.
#pragma once

#include <pthread.h>

struct omx_thread_sched_entry {
  const char* name;
  int policy;
  int priority;
};

// Rows end with a null name. Row 0 of the component table is the default row.
extern const omx_thread_sched_entry omx_thread_sched_table[];
extern const omx_thread_sched_entry omx_util_sched_table[];

// Fills attr for a component thread: 1 when the attributes must be used (and
// destroyed by the caller after pthread_create), 0 for default attributes.
int omx_thread_sched_attr(const char* component_name, pthread_attr_t* attr);

// Creates a thread named by a thread name or a priority level (see above).
// 0 on success, the pthread_create error, or the OR of the attribute calls'
// results when the attributes could not be prepared.
int omx_util_thread_create(pthread_t* thread, void* (*start)(void*), const char* name, int level,
                           void* arg);
int omx_util_thread_join(pthread_t thread, void** result);

// Starts one of a component's own threads with the scheduling of the
// component's name. When the system refuses the explicit real-time
// scheduling (a host without that privilege), the thread is started with
// default attributes and a line says so. Result as pthread_create.
int omx_component_thread_create(pthread_t* thread, const char* component_name,
                                void* (*start)(void*), void* arg);

// The call used to create threads (the common start, kvo_thread_try_start, by
// default; a failed start is reported by the caller here). Tests replace
// it to see how the framework handles a thread that cannot start. Returns the
// previous one.
using omx_thread_create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
omx_thread_create_fn omx_set_thread_creator(omx_thread_create_fn fn);

// Kernel thread id of the calling thread (for the start lines of threads).
int omx_gettid();
