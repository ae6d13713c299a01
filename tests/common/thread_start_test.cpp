// The guarded thread start: a start the system refuses returns its error,
// prints one line naming the thread, counts, and throws nothing, whichever of
// the program's ways to start a thread is used; a refused start leaves nothing
// to join.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "common/kvo_joinable_thread.h"
#include "common/kvo_thread.h"
#include "common/kvo_worker.h"
#include "tests/common/capture.h"
#include "tests/support/child.h"

namespace guarded_start_test {

std::atomic<int> g_bodies{0};

void* body(void*) {
  g_bodies.fetch_add(1);
  return nullptr;
}

int refuse(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

// Every start made while it lives goes to a creator that refuses.
class RefusedStarts : public ::testing::Test {
 protected:
  void SetUp() override {
    g_bodies = 0;
    previous_ = kvo_thread_set_creator(refuse);
  }
  void TearDown() override { kvo_thread_set_creator(previous_); }

 private:
  kvo_thread_creator previous_ = nullptr;
};

struct Starter {
  const char* what;
  const char* name;  // as the line names the thread
  std::function<int()> start;
};

TEST_F(RefusedStarts, EveryWayReturnsTheErrorWithOneLine) {
  KvoJoinableThread joinable;
  KvoWorker worker;
  pthread_t t;
  const Starter starters[] = {
      {"kvo_thread_start", "plain",
       [&] { return kvo_thread_start(&t, nullptr, body, nullptr, "plain"); }},
      {"kvo_pvl_thread_create", "kvo_pvl_proc_thread_msg",
       [&] { return kvo_pvl_thread_create(&t, body, "kvo_pvl_proc_thread_msg", 30, nullptr); }},
      {"kvo_pvl_thread_create_sched", "(scheduled thread)",
       [&] { return kvo_pvl_thread_create_sched(&t, body, nullptr, SCHED_OTHER, 0); }},
      {"KvoJoinableThread", "sim-console",
       [&] { return joinable.start("sim-console", [] { body(nullptr); }); }},
      {"KvoWorker", "kvo_worker_named",
       [&] { return worker.start(body, "kvo_worker_named", 30, nullptr); }},
  };
  for (const Starter& s : starters) {
    SCOPED_TRACE(s.what);
    const unsigned before = kvo_thread_start_failures();
    kvo::test::StdoutCapture out;
    int rc = 0;
    EXPECT_NO_THROW(rc = s.start());
    const std::string text = out.take();
    EXPECT_EQ(rc, EAGAIN);
    EXPECT_EQ(kvo_thread_start_failures(), before + 1);
    EXPECT_EQ(kvo::test::count_of(text, "\n"), 1) << text;
    EXPECT_EQ(text, std::string("[kvo_thread] ") + s.name +
                        " cannot start: " + std::strerror(EAGAIN) + "\n");
  }
  EXPECT_FALSE(joinable.joinable());
  EXPECT_FALSE(worker.started());
  EXPECT_FALSE(worker.running());
  EXPECT_EQ(g_bodies.load(), 0);
}

// A joinable thread runs its body once and is joined; a second start while it
// is there is refused; after the join it starts again; the destructor joins.
TEST(JoinableThread, RunsJoinsAndStartsAgain) {
  std::atomic<int> runs{0};
  {
    KvoJoinableThread t;
    ASSERT_EQ(t.start("kvo_test", [&] { runs.fetch_add(1); }), 0);
    EXPECT_TRUE(t.joinable());
    EXPECT_EQ(t.start("kvo_test", [&] { runs.fetch_add(1); }), EBUSY);
    t.join();
    EXPECT_FALSE(t.joinable());
    EXPECT_EQ(runs.load(), 1);
    ASSERT_EQ(t.start("kvo_test", [&] { runs.fetch_add(1); }), 0);
  }
  EXPECT_EQ(runs.load(), 2);
}

// The system's own refusal: a child process whose user may have no more
// threads (a user of its own when the test runs as root, which the limit does
// not bind). Each way returns EAGAIN and the child carries on to its exit.
TEST(ThreadLimit, RefusedBySystemReturnsTheError) {
  const auto run = kvo::test::run_in_child([] {
    // An id no process uses: its count of processes is this child alone.
    if (geteuid() == 0 && (setgid(64999) != 0 || setuid(64999) != 0)) return 3;
    rlimit one{1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) return 4;
    KvoJoinableThread joinable;
    pthread_t t;
    int rc1 = -1, rc2 = -1;
    try {
      rc1 = joinable.start("kvo_limited", [] {});
      rc2 = kvo_pvl_thread_create(&t, body, "kvo_limited_pvl", 30, nullptr);
    } catch (...) {
      return 5;
    }
    std::printf("rc %d %d\n", rc1, rc2);
    return rc1 == EAGAIN && rc2 == EAGAIN && !joinable.joinable() ? 0 : 1;
  });
  ASSERT_TRUE(run.started);
  const int status = run.status;
  const std::string& text = run.out;
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_EQ(kvo::test::count_of(text, "[kvo_thread] kvo_limited cannot start"), 1) << text;
  EXPECT_EQ(kvo::test::count_of(text, "[kvo_thread] kvo_limited_pvl cannot start"), 1) << text;
}

}  // namespace guarded_start_test
