// Two threads driving the chip at once: the chip's lock makes each tune (the
// set, its lock wait and the monitor reset) one step that no other thread's
// call enters, whoever calls (the adapter, the driver's API, the component's
// plan and country). Meant for the thread sanitizer too; in every build the
// tunes' log lines show that no two tunes overlapped.
#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tuner/sim_fixture.h"
#include "tuner/adapter/orv700_adapter.h"
#include "tuner/channel_plan/channel_plan.h"
#include "tuner/orv700/orv700_os.h"

namespace {

using kvo::test::put_broadcast;

constexpr uint32_t kOneDevice[2] = {0x0022, 0x1112928};
constexpr uint32_t kChannels[2] = {20, 26};  // 21 and 27, both on the air

class ChipLock : public kvo::test::SimTuner {
 protected:
  void SetUp() override {
    SimTuner::SetUp();
    ChannelPlanReset();
    SelectCountry(0);
    SetFrequencyRange(1);  // UHF: 13 to 62
    for (uint32_t c : kChannels) put_broadcast(GetChannelFrequency(c), "0 -50 25 0 0\n");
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

// Each tune prints its frequency when the chip is set and "channel set" when
// the adapter is done with it: with the tunes serialised, the two lines
// alternate and each pair names one tune's frequency.
void expect_tunes_alternate(const std::string& log, int tunes) {
  const std::regex tune(R"(Tune frequency \[ISDB-T\]: (\d+))");
  std::istringstream in(log);
  std::string line;
  bool open = false;
  int pairs = 0;
  for (int n = 1; std::getline(in, line); ++n) {
    if (std::regex_search(line, tune)) {
      EXPECT_FALSE(open) << "line " << n << ": a tune began inside another one\n" << log;
      open = true;
    } else if (line.rfind("channel set [", 0) == 0) {
      EXPECT_TRUE(open) << "line " << n << ": a tune ended that had not begun";
      open = false;
      ++pairs;
    }
  }
  EXPECT_EQ(pairs, tunes);
}

TEST_F(ChipLock, TunesFromTwoThreadsNeverOverlap) {
  constexpr int kRounds = 6;
  testing::internal::CaptureStdout();
  std::atomic<int> wrong{0};
  auto tuner = [&](int first) {
    for (int i = 0; i < kRounds; ++i) {
      const uint32_t c = kChannels[(first + i) % 2];
      const int32_t got = i % 3 == 2 ? orv700_set_channel_nowait(c) : orv700_set_channel(c);
      // A tune that another thread's tune entered would report the other
      // frequency, or none.
      if (got != GetChannelFrequency(c)) ++wrong;
    }
  };
  std::thread a(tuner, 0);
  std::thread b(tuner, 1);
  // A third thread reads what the signal queries read meanwhile.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<Orv700DeviceStatus> status(4);
    while (!done) {
      orv700_get_lock_status();
      orv700_get_signal_info(status.data());
      GetRangeFirstChannel();
      GetRangeLastChannel();
    }
  });
  a.join();
  b.join();
  done = true;
  reader.join();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(wrong.load(), 0);
  expect_tunes_alternate(log, 2 * kRounds);
}

// A caller that holds the chip keeps every other thread's tune out until it
// lets go.
TEST_F(ChipLock, ATuneWaitsForTheHolder) {
  std::atomic<bool> tuned{false};
  testing::internal::CaptureStdout();
  std::thread other;
  {
    const Orv700ChipGuard held;
    other = std::thread([&] {
      orv700_set_channel(kChannels[0]);
      tuned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(tuned.load()) << "a tune ran while another thread held the chip";
  }
  other.join();
  EXPECT_TRUE(tuned.load());
  testing::internal::GetCapturedStdout();
}

// The plan's selection written by one thread (band ranges, country) while
// another reads ranges and frequencies: every frequency read is one of the
// plan's or 0 (outside the selected range).
TEST_F(ChipLock, PlanReadsWhileTheBandChanges) {
  testing::internal::CaptureStdout();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      SetFrequencyRange(i % 4);
      if (i % 100 == 0) SelectCountry(0);
    }
    done = true;
  });
  int bad = 0;
  const CountryChannelTable* japan = ChannelPlanCountryTable(0);
  while (!done) {
    const int32_t first = GetRangeFirstChannel();
    const int32_t last = GetRangeLastChannel();
    const int32_t f = GetChannelFrequency(static_cast<uint32_t>(first));
    if (first < 0 || last > 112) ++bad;
    if (f != 0 && f != japan->entries[first].frequency) ++bad;
    FindChannelByFrequency(japan->entries[26].frequency);
  }
  writer.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(bad, 0);
}

}  // namespace
