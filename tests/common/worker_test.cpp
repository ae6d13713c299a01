// The worker type: a stop that always joins, past its limit too (after one
// line), a thread that ends by itself and is joined later, a stop asked and
// taken back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/kvo_worker.h"

namespace {

using namespace std::chrono_literals;

KvoWorker g_worker;
std::atomic<bool> g_release{false};
std::atomic<bool> g_body_ended{false};
std::atomic<int> g_wakes{0};

// Loops while asked, but is held (a device call that does not return) until
// released.
void* held_body(void*) {
  while (g_worker.running()) std::this_thread::sleep_for(1ms);
  while (!g_release.load()) std::this_thread::sleep_for(1ms);
  g_body_ended = true;
  return nullptr;
}

void* one_pass(void*) { return nullptr; }

// Looks at its run word only once let go.
std::atomic<bool> g_go{false};
void* gated_body(void*) {
  while (!g_go.load()) std::this_thread::sleep_for(1ms);
  while (g_worker.running()) std::this_thread::sleep_for(1ms);
  g_body_ended = true;
  return nullptr;
}

TEST(Worker, StopPastTheLimitLogsAndStillJoins) {
  g_release = false;
  g_body_ended = false;
  ASSERT_EQ(g_worker.start(held_body, "kvo_worker_test", 29, nullptr), 0);
  EXPECT_EQ(g_worker.start(held_body, "kvo_worker_test", 29, nullptr), 0);  // not twice
  std::thread releaser([] {
    std::this_thread::sleep_for(300ms);
    g_release = true;
  });
  testing::internal::CaptureStdout();
  const bool in_time =
      g_worker.stop(5, 50, "[%s] the thread did not end\n", "worker_test", [] { ++g_wakes; });
  const std::string log = testing::internal::GetCapturedStdout();
  releaser.join();
  EXPECT_FALSE(in_time);
  EXPECT_TRUE(g_body_ended.load()) << "stop returned before the thread ended";
  EXPECT_EQ(log, "[worker_test] the thread did not end\n");
  EXPECT_GT(g_wakes.load(), 0);
  EXPECT_FALSE(g_worker.started());
  EXPECT_EQ(g_worker.run_word().load(), -1);
}

TEST(Worker, EndedThreadIsReapedAndStartsAgain) {
  KvoWorker w;
  EXPECT_FALSE(w.reap());
  EXPECT_TRUE(w.stop(5, 1000, nullptr, nullptr));  // never started
  ASSERT_EQ(w.start(one_pass, "kvo_worker_test", 29, nullptr), 0);
  while (w.run_word().load() != -1) std::this_thread::sleep_for(1ms);
  w.resume();  // an ended thread stays ended
  EXPECT_EQ(w.run_word().load(), -1);
  EXPECT_TRUE(w.reap());
  EXPECT_FALSE(w.started());
  ASSERT_EQ(w.start(one_pass, "kvo_worker_test", 29, nullptr), 0);
  EXPECT_TRUE(w.stop(5, 10000, "late\n", nullptr));
}

TEST(Worker, StopAskedThenTakenBack) {
  g_go = false;
  g_body_ended = false;
  ASSERT_EQ(g_worker.start(gated_body, "kvo_worker_test", 29, nullptr), 0);
  g_worker.request_stop();
  EXPECT_EQ(g_worker.run_word().load(), 0);
  g_worker.resume();
  EXPECT_EQ(g_worker.run_word().load(), 1);
  g_go = true;
  EXPECT_TRUE(g_worker.stop(5, 10000, "late\n", nullptr));
  EXPECT_TRUE(g_body_ended.load());
}

// The stop is woken by the body's end: a long wake-up period does not hold it
// (each wake-up is still made while it waits).
TEST(Worker, StopReturnsWhenTheBodyEndsNotAtTheNextPeriod) {
  g_release = false;
  g_body_ended = false;
  ASSERT_EQ(g_worker.start(held_body, "kvo_worker_test", 29, nullptr), 0);
  std::thread releaser([] {
    std::this_thread::sleep_for(200ms);
    g_release = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(g_worker.stop(60000, 120000, "late\n", nullptr));
  const auto took = std::chrono::steady_clock::now() - start;
  releaser.join();
  EXPECT_TRUE(g_body_ended.load());
  EXPECT_LT(took, 30s) << "the stop waited out its period";
  EXPECT_FALSE(g_worker.started());
}

}  // namespace
