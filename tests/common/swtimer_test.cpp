#include "common/kvo_swtimer.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

std::vector<int> g_fired;
void record(int id) { g_fired.push_back(id); }

class SoftwareTimers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fired.clear();
    ASSERT_EQ(KVO_SwTimer_Init(), 1);
  }
  void TearDown() override { KVO_SwTimer_Deinit(); }
};

TEST_F(SoftwareTimers, AllocatesTheLowestFreeSlot) {
  for (int i = 0; i < KVO_SWTIMER_SLOTS; ++i) ASSERT_EQ(KVO_SwTimer_Alloc(), i);
  EXPECT_EQ(KVO_SwTimer_Alloc(), -1);
  KVO_SwTimer_Free(5);
  KVO_SwTimer_Free(9);
  EXPECT_EQ(KVO_SwTimer_Alloc(), 5);
  EXPECT_EQ(KVO_SwTimer_Alloc(), 9);
  EXPECT_EQ(KVO_SwTimer_Start(0, 10, 200, record), -1);  // no such slot
  KVO_SwTimer_Free(3);
  EXPECT_EQ(KVO_SwTimer_Start(0, 10, 3, record), -1);  // not allocated
}

TEST_F(SoftwareTimers, OneShotFiresOnceAfterItsInterval) {
  int id = KVO_SwTimer_Alloc();
  int64_t before = KVO_SwTimer_NowUs();
  ASSERT_EQ(KVO_SwTimer_Start(0, 100, id, record), 1);
  KVO_SwTimer_PollAt(before + 99000);
  EXPECT_TRUE(g_fired.empty());
  int64_t later = KVO_SwTimer_NowUs() + 100000;
  KVO_SwTimer_PollAt(later);
  KVO_SwTimer_PollAt(later + 1000000);
  EXPECT_EQ(g_fired, std::vector<int>{id});
}

TEST_F(SoftwareTimers, PeriodicFiresOncePerIntervalSinceItsLastFiring) {
  int id = KVO_SwTimer_Alloc();
  ASSERT_EQ(KVO_SwTimer_Start(1, 50, id, record), 1);
  int64_t t = KVO_SwTimer_NowUs() + 50000;
  KVO_SwTimer_PollAt(t);           // fires, restarts from t
  KVO_SwTimer_PollAt(t + 49999);   // too early
  KVO_SwTimer_PollAt(t + 50000);   // fires
  KVO_SwTimer_PollAt(t + 120000);  // fires (late), restarts from here
  KVO_SwTimer_PollAt(t + 160000);  // too early
  EXPECT_EQ(g_fired.size(), 3u);
}

TEST_F(SoftwareTimers, ExpiryOrder) {
  int a = KVO_SwTimer_Alloc(), b = KVO_SwTimer_Alloc(), c = KVO_SwTimer_Alloc();
  int64_t base = KVO_SwTimer_NowUs();
  KVO_SwTimer_Start(0, 300, a, record);
  KVO_SwTimer_Start(0, 100, b, record);
  KVO_SwTimer_Start(0, 200, c, record);
  // Polled every 10 ms, timers fire in the order of their expiry.
  for (int64_t t = base; t <= base + 400000; t += 10000) KVO_SwTimer_PollAt(t + 5000);
  EXPECT_EQ(g_fired, (std::vector<int>{b, c, a}));
  // Timers due at one poll fire in slot order.
  g_fired.clear();
  KVO_SwTimer_Start(0, 300, c, record);
  KVO_SwTimer_Start(0, 100, a, record);
  KVO_SwTimer_Start(0, 200, b, record);
  KVO_SwTimer_PollAt(KVO_SwTimer_NowUs() + 1000000);
  EXPECT_EQ(g_fired, (std::vector<int>{a, b, c}));
}

// Long intervals are kept in 64 bits: nothing wraps.
TEST_F(SoftwareTimers, LongIntervalsDoNotWrap) {
  int id = KVO_SwTimer_Alloc();
  int64_t now = KVO_SwTimer_NowUs();
  KVO_SwTimer_Start(0, INT_MAX, id, record);  // almost 25 days
  KVO_SwTimer_PollAt(now + 4294967296LL);     // 2^32 microseconds later
  EXPECT_TRUE(g_fired.empty());
  KVO_SwTimer_PollAt(now + 25LL * 24 * 3600 * 1000000);
  EXPECT_EQ(g_fired.size(), 1u);
}

int g_self = -1;
void restart_self(int id) {
  g_fired.push_back(id);
  KVO_SwTimer_Free(id);  // a callback may free timers: the poll holds no lock then
  g_self = KVO_SwTimer_Alloc();
}

TEST_F(SoftwareTimers, CallbackMayChangeTheTable) {
  int id = KVO_SwTimer_Alloc();
  KVO_SwTimer_Start(0, 1, id, restart_self);
  KVO_SwTimer_PollAt(KVO_SwTimer_NowUs() + 10000);
  EXPECT_EQ(g_fired, std::vector<int>{id});
  EXPECT_EQ(g_self, id);
}

}  // namespace
