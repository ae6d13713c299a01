// Signal queries of the task thread while the message thread tunes: the
// adapter's record (frequency, saved TMCC, configuration) is read and written
// from both. Meant for the thread sanitizer; in every build the record ends
// on the last tune's frequency.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/tuner/sim_fixture.h"
#include "tuner/adapter/orv700_adapter.h"
#include "tuner/channel_plan/channel_plan.h"

namespace {

using kvo::test::put_broadcast;

constexpr uint32_t kOneDevice[2] = {0x0022, 0x1112928};

class AdapterRace : public kvo::test::SimTuner {
 protected:
  void SetUp() override {
    SimTuner::SetUp();
    ChannelPlanReset();
    SelectCountry(0);  // the Japanese plan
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

TEST_F(AdapterRace, SignalQueriesWhileATuneRuns) {
  // Two channels on the air, tuned in turn.
  const uint32_t channels[2] = {26, 32};
  for (uint32_t c : channels) put_broadcast(GetChannelFrequency(c), "0 -50 25 0 0\n");
  testing::internal::CaptureStdout();
  std::atomic<bool> done{false};
  std::atomic<int> queries{0};
  std::thread task([&] {
    std::vector<Orv700DeviceStatus> status(4);
    while (!done) {
      Orv700TmccInfo tmcc{};
      orv700_get_tmcc_info(0, 0, &tmcc);
      // The record's own fields, between the chip's answers (a user interface
      // polls them much more often than the chip).
      for (int k = 0; k < 200; ++k) {
        orv700_saved_tmcc(&tmcc);
        orv700_current_frequency();
        orv700_device_count();
      }
      orv700_get_signal_info(status.data());
      orv700_get_emergency_alarm();
      ++queries;
    }
  });
  int32_t last = 0;
  for (int round = 0; round < 12; ++round) {
    const uint32_t c = channels[round % 2];
    last = round % 3 == 0 ? orv700_set_channel_nowait(c) : orv700_set_channel(c);
  }
  done = true;
  task.join();
  testing::internal::GetCapturedStdout();
  EXPECT_GT(queries.load(), 0);
  EXPECT_EQ(last, GetChannelFrequency(channels[1]));
  EXPECT_EQ(orv700_current_frequency(), GetChannelFrequency(channels[1]));
}

}  // namespace
