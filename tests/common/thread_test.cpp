/*
 * Covers how a thread's name and level map to a scheduling policy and priority, and what
 * scheduling a created thread really gets. Lookups are checked against the table and the fallback
 * rules for names it lacks. Creation tests run note_policy, which records the policy seen from
 * inside the new thread, and read it after the join. The case of a refused real-time policy runs
 * in a child process.
 */
#include "common/kvo_thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "tests/common/capture.h"
#include "tests/support/child.h"

namespace {

TEST(ThreadSched, LookUpByNameAndLevel) {
  // Priorities are expected as distances below the system's maximum, so the cases don't depend on
  // its value.
  const int rr = sched_get_priority_max(SCHED_RR);
  const int fifo = sched_get_priority_max(SCHED_FIFO);
  // Names without a row, and a null name, go by level: 41 and 42 give SCHED_OTHER, above 42 counts
  // as 29, and the lower levels tested give the maximum minus the level. A name with a row ignores
  // the level, as "default" at level 10 gives rr - 42.
  struct Case {
    const char* name;
    unsigned level;
    int policy, priority;
  } cases[] = {
      {"kvo_pvl_proc_thread_msg", 29, SCHED_RR, rr - 29},  // not in the table
      {"kvo_demux_section_decoder", 30, SCHED_RR, rr - 30},
      {"subtitle_display_thread", 41, SCHED_OTHER, 0},
      {"kvo_pvl_proc_thread_task", 42, SCHED_OTHER, 0},
      {"kvo_pvl_proc_thread_task", 50, SCHED_RR, rr - 29},  // above 42 counts as 29
      {nullptr, 5, SCHED_RR, rr - 5},
      {"default", 10, SCHED_RR, rr - 42},
      {"OMX.kvo.pvl.broadcast.pvl_demux", 10, SCHED_FIFO, fifo - 20},
      {"OMX.KVO.pvl.aacdec", 50, SCHED_RR, rr - 27},
      {"OMX.kvo.pvl.alsa.alsasink", 41, SCHED_RR, rr - 27},  // a row wins over the level
      {"omx.kvo.pvl.alsa.alsasink", 41, SCHED_OTHER, 0},     // names match exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " level " + std::to_string(c.level));
    // No case expects -7, so an output the lookup fails to write is noticed.
    int policy = -7, priority = -7;
    EXPECT_EQ(kvo_pvl_thread_sched_lookup(c.name, c.level, &policy, &priority), 0);
    EXPECT_EQ(policy, c.policy);
    EXPECT_EQ(priority, c.priority);
  }
}

TEST(ThreadSched, TableHasItsSeventeenRowsAndEnds) {
  int rows = 0;
  while (ThreadSchedTable[rows].name) ++rows;
  EXPECT_EQ(rows, 17);
  // The end row has a null name and policy -1. Loops over the table stop at the null name.
  EXPECT_EQ(ThreadSchedTable[rows].policy, -1);
}

struct Seen {
  std::atomic<int> policy{-1};
  void* arg = nullptr;
};

void* note_policy(void* arg) {
  auto* seen = static_cast<Seen*>(arg);
  // On Linux, 0 means the calling thread, so this must run inside the new thread to see its
  // policy.
  seen->policy = sched_getscheduler(0);
  seen->arg = arg;
  return arg;
}

// A thread created by name runs with its creator's scheduling, whatever the
// table says.
TEST(ThreadSched, CreatedThreadInheritsAndJoins) {
  Seen seen;
  pthread_t t;
  // The table gives this name SCHED_FIFO, so a policy equal to the creator's shows the row was not
  // applied.
  ASSERT_EQ(kvo_pvl_thread_create(&t, note_policy, "OMX.kvo.pvl.broadcast.pvl_demux", 10, &seen),
            0);
  void* result = nullptr;
  ASSERT_EQ(kvo_pvl_thread_join(t, &result), 0);
  EXPECT_EQ(result, &seen);
  EXPECT_EQ(seen.policy.load(), sched_getscheduler(0));
}

TEST(ThreadSched, ExplicitSchedulingWhenAllowed) {
  Seen seen;
  pthread_t t;
  ASSERT_EQ(kvo_pvl_thread_create_sched(&t, note_policy, &seen, SCHED_OTHER, 0), 0);
  pthread_join(t, nullptr);
  EXPECT_EQ(seen.policy.load(), SCHED_OTHER);
}

// Without the privilege for real-time scheduling the thread still starts, with
// inherited scheduling, and one line says so. The child process gives the
// privilege up (as root it becomes "nobody"; real-time limit 0).
TEST(ThreadSched, RefusedRealTimePolicyFallsBackToInherited) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "thread-sanitizer builds never ask for a real-time policy";
#endif
  // Dropping root cannot be undone, so it must not happen in the test process. Exit status 1 means
  // the start failed, 2 the wrong policy, and 3 that the user could not be changed.
  const auto run = kvo::test::run_in_child([] {
    // Both steps are needed: a privileged process is not bound by the limit, and an ordinary user
    // could still have a non-zero one.
    rlimit none{0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
    if (geteuid() == 0 && setuid(65534) != 0) return 3;
    Seen seen;
    pthread_t t;
    if (kvo_pvl_thread_create_sched(&t, note_policy, &seen, SCHED_RR, 5) != 0) return 1;
    pthread_join(t, nullptr);
    std::printf("child policy %d\n", seen.policy.load());
    return seen.policy.load() == SCHED_OTHER ? 0 : 2;
  });
  ASSERT_TRUE(run.started);
  const int status = run.status;
  const std::string& text = run.out;
  // The exit status below has meaning only if the child ended normally, not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_EQ(kvo::test::count_of(text, "refused"), 1) << text;
  EXPECT_NE(text.find("thread runs with inherited scheduling"), std::string::npos) << text;
}

}  // namespace
