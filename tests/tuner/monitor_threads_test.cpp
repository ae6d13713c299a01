// The signal histories: a tune resets them while the signal reader reads and
// smooths them (the thread sanitizer sees any access outside their lock).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tuner/orv700/orv700_monitor.h"

namespace {

TEST(MonitorThreads, ResetWhileReadAndSmoothed) {
  std::atomic<bool> run{true};
  std::thread tune([&] {
    while (run.load()) Orv700MonitorReset(0, 0);
  });
  Orv700DeviceStatus records[2] = {};
  int readings = 0;
  for (int i = 0; i < 20000; ++i) {
    Orv700DeviceStatus s{};
    // No device is attached: the reading ends at its first mailbox call,
    // after it took the history's last record.
    Orv700MonitorGetStatus(0, 0, &s);
    records[0].rssi = -60 - i % 7;
    records[1].rssi = -70;
    readings += Orv700MonitorSmooth(0, records, static_cast<int32_t>(sizeof records)) == 0;
  }
  run = false;
  tune.join();
  EXPECT_EQ(readings, 20000);
}

}  // namespace
