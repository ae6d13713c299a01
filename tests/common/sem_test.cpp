/*
 * Tests a counting semaphore: timed and untimed waits, waking from another thread, reset, and the
 * arithmetic behind the deadlines. The fixture gives a test a semaphore with count 0, so a wait
 * succeeds only after a matching up. Timed waits return 1 when they took a count and 0 when time
 * ran out.
 */
#include "common/kvo_sem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

class SemaphoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kvo_pvl_sem_init(&sem_, 0), 0); }
  void TearDown() override { kvo_pvl_sem_deinit(&sem_); }
  Semaphore sem_;
};

TEST_F(SemaphoreTest, TimedDownTimesOutWithoutTakingACount) {
  auto start = Clock::now();
  EXPECT_EQ(kvo_pvl_sem_down_timewait(&sem_, 250), 0);
  // The bound is 10 ms below the requested wait, since elapsed_ms cuts off fractions and clocks
  // may differ slightly.
  EXPECT_GE(elapsed_ms(start), 240);
  EXPECT_EQ(sem_.count, 0);
}

TEST_F(SemaphoreTest, TimedDownTakesAnAvailableCountAtOnce) {
  kvo_pvl_sem_up(&sem_);
  auto start = Clock::now();
  EXPECT_EQ(kvo_pvl_sem_down_timewait(&sem_, 5000), 1);
  EXPECT_EQ(kvo_pvl_sem_down_timewait_sec(&sem_, 0), 0);  // nothing left
  EXPECT_LT(elapsed_ms(start), 1000);
  EXPECT_EQ(sem_.count, 0);
}

TEST_F(SemaphoreTest, UpFromAnotherThreadWakesTheWaiter) {
  std::thread raiser([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kvo_pvl_sem_up(&sem_);
  });
  EXPECT_EQ(kvo_pvl_sem_down_timewait(&sem_, 10000), 1);
  raiser.join();

  // There is no delay here, so the up may come before or after the wait begins. Both orders must
  // work because the count is remembered.
  std::thread raiser2([this] { kvo_pvl_sem_up(&sem_); });
  kvo_pvl_sem_down(&sem_);  // returns once the count arrives
  raiser2.join();
  EXPECT_EQ(sem_.count, 0);
}

TEST_F(SemaphoreTest, ResetDropsTheCount) {
  for (int i = 0; i < 3; ++i) kvo_pvl_sem_up(&sem_);
  kvo_pvl_sem_reset(&sem_);
  // Three ups would satisfy this wait if the reset left even one count.
  EXPECT_EQ(kvo_pvl_sem_down_timewait(&sem_, 10), 0);
}

TEST(SemaphoreDeadline, MillisecondsCarryIntoSeconds) {
  struct Case {
    long sec, usec;
    uint32_t ms;
    // For 100 s and 999999 us, adding 1 ms gives 1000999 us, that is 101 s and 999000 ns. An exact
    // second, 400000 us + 600 ms, must carry to 0 ns, as a timespec's nanoseconds stay below
    // 1000000000.
    long want_sec, want_nsec;
  } cases[] = {
      {100, 0, 0, 100, 0},           {100, 0, 1500, 101, 500000000},
      {100, 999999, 1, 101, 999000}, {100, 500000, 999, 101, 499000000},
      {100, 400000, 600, 101, 0},    {100, 250, 12345, 112, 345250000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    timeval now{c.sec, c.usec};
    timespec d = kvo_pvl_sem_deadline_ms(&now, c.ms);
    EXPECT_EQ(d.tv_sec, c.want_sec);
    EXPECT_EQ(d.tv_nsec, c.want_nsec);
  }
}

}  // namespace
