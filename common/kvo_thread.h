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

// Creates a joinable thread, its attributes carrying the looked-up policy and
// priority (system scope). The thread inherits its creator's scheduling.
// Result 0, the OR of the failing attribute calls (no thread), or the error of
// pthread_create.
int kvo_pvl_thread_create(pthread_t* thread, void* (*start)(void*), const char* name,
                          unsigned level, void* arg);
int kvo_pvl_thread_join(pthread_t thread, void** result);

// Creates a joinable thread with explicit scheduling (system scope, policy,
// priority). When the system refuses the policy (EPERM: not privileged), the
// thread is created with inherited scheduling instead and one line reports it.
int kvo_pvl_thread_create_sched(pthread_t* thread, void* (*start)(void*), void* arg, int policy,
                                int priority);

#ifdef __cplusplus
}
#endif
