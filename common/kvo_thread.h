// Thread creation by name, with a table of scheduling policies.
#pragma once

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

// One row of the scheduling table: thread or component name, POSIX policy
// (0 SCHED_OTHER, 1 SCHED_FIFO, 2 SCHED_RR; -1 "no entry"), priority offset
// from the policy's highest priority. The table ends with a null name.
typedef struct ThreadSchedRow {
  const char* name;
  int policy;
  int priority_offset;
} ThreadSchedRow;

extern const ThreadSchedRow ThreadSchedTable[];

// The policy and priority that kvo_pvl_thread_create prepares for a name and a
// priority level (levels above 42 count as 29). Always 0.
int kvo_pvl_thread_sched_lookup(const char* name, unsigned level, int* policy, int* priority);

// Creates a joinable thread (through kvo_thread_start), its attributes
// carrying the looked-up policy and priority (system scope). The thread
// inherits its creator's scheduling. Result 0, the OR of the failing
// attribute calls (no thread), or the error of pthread_create.
int kvo_pvl_thread_create(pthread_t* thread, void* (*start)(void*), const char* name,
                          unsigned level, void* arg);
int kvo_pvl_thread_join(pthread_t thread, void** result);

// Creates a joinable thread with explicit scheduling (system scope, policy,
// priority). When the system refuses the policy (EPERM: not privileged), the
// thread is created with inherited scheduling instead and one line reports it.
int kvo_pvl_thread_create_sched(pthread_t* thread, void* (*start)(void*), void* arg, int policy,
                                int priority);

// The one way the programs start a thread: pthread_create (through the
// creator below), nothing thrown. A start that fails prints one line naming
// the thread and the error, counts in kvo_thread_start_failures, and returns
// the error (no thread). attr may be null (default attributes).
int kvo_thread_start(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                     void* arg, const char* name);
// The same without the line and the count, for a caller that tries once more
// with other attributes (kvo_thread_failed then reports the last failure).
int kvo_thread_try_start(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                         void* arg);
// Reports a start that failed with rc (the line and the count); returns rc.
int kvo_thread_failed(const char* name, int rc);
// Starts that failed since the process began (a start-up looks whether its
// steps lost a thread).
unsigned kvo_thread_start_failures(void);
// Starts that failed on the calling thread, and the name of the last of them
// ("" before the first): a command looks whether its own steps lost a thread.
unsigned kvo_thread_start_failures_here(void);
const char* kvo_thread_last_failure_here(void);

// The call that creates the threads (pthread_create by default). Tests set
// one that fails; null puts pthread_create back. Returns the previous one.
typedef int (*kvo_thread_creator)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
kvo_thread_creator kvo_thread_set_creator(kvo_thread_creator create);

#ifdef __cplusplus
}
#endif
