// The three-stage lock wait of the channel search, and stopping a search from
// another thread.
#include <atomic>
#include <string>
#include <thread>

#include "tests/tuner/sim_fixture.h"
#include "tuner/adapter/orv700_adapter.h"
#include "tuner/orv700/orv700_api.h"

namespace {

using kvo::test::now_ms;
using kvo::test::put_broadcast;

constexpr uint32_t kOneDevice[2] = {0x0022, 0x1112928};
constexpr Orv700TuneParams kFullSeg = {0, 1, 0, 0, 0, 0};

class Search : public kvo::test::SimTuner {
 protected:
  void SetUp() override {
    SimTuner::SetUp();
    testing::internal::CaptureStdout();
    const int32_t rc = orv700_init(2, kOneDevice);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << log;
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    orv700_power_off();
    testing::internal::GetCapturedStdout();
  }
};

TEST_F(Search, StagesWaitForTheirLockBits) {
  struct Case {
    const char* name;
    int32_t frequency;
    const char* profile;  // null: nothing on air
    int32_t result;
    int64_t min_ms, max_ms;  // time of the lock wait
  } cases[] = {
      // Nothing: bit 2 never comes, the first stage (80 ms) ends it.
      {"no broadcast", 557143, nullptr, -1, 70, 200},
      // Carrier only: stage 1 passes, stage 2 (230 ms) ends it.
      {"carrier only", 563143, "0 -80 2 0 0\n", -1, 200, 450},
      // Carrier and frame but no TMCC: stages 2 and 3 (730 ms) run out.
      {"no tmcc", 569143, "0 -75 4 0 0\n", -1, 700, 1100},
      // Good signal: locked once the TMCC comes (about 110 ms).
      {"good", 575143, "0 -50 25 0 0\n", 0, 90, 400},
  };
  for (const auto& c : cases)
    if (c.profile) put_broadcast(c.frequency, c.profile);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    const int64_t t0 = now_ms();
    const int32_t rc = Orv700ApiChannelSearch(0, c.frequency, &kFullSeg);
    const int64_t took = now_ms() - t0;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.result);
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
    EXPECT_EQ(Orv700ApiIsSearching(0), 0);
  }
}

TEST_F(Search, StopFromAnotherThreadEndsTheWaitAtTheNextPoll) {
  put_broadcast(563143, "0 -75 4 0 0\n");  // never locks fully: the wait would take ~1 s
  std::atomic<bool> started{false};
  std::atomic<int32_t> result{1};
  std::atomic<int64_t> took{0};
  testing::internal::CaptureStdout();
  std::thread searcher([&] {
    const int64_t t0 = now_ms();
    started = true;
    result = Orv700ApiChannelSearch(0, 563143, &kFullSeg);
    took = now_ms() - t0;
  });
  while (!started || !Orv700ApiIsSearching(0)) std::this_thread::yield();
  Orv700OsSleepMs(150);
  EXPECT_EQ(Orv700ApiUserStop(0), 0);
  searcher.join();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result.load(), -1);
  EXPECT_LT(took.load(), 600);
  EXPECT_NE(out.find("[ORV700] user stop cmd! quit for loop!\n"), std::string::npos);
  EXPECT_EQ(Orv700ApiStopFlag(0), 0);  // consumed by the search it stopped

  // A stop while nothing searches is not remembered for the next search.
  EXPECT_EQ(Orv700ApiUserStop(0), 0);
  EXPECT_EQ(Orv700ApiStopFlag(0), 0);
  put_broadcast(575143);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Orv700ApiChannelSearch(0, 575143, &kFullSeg), 0);
  testing::internal::GetCapturedStdout();
}

}  // namespace
