// A simulated receiver for the tuner tests: the demodulator and board-control
// stand-ins registered, the chip at power-on, the code images generated into
// the test's root, and helpers to put broadcasts on the air.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/air/air.h"
#include "platform/devices/demod/demod.h"
#include "platform/device_registry.h"
#include "platform/devices/pvl_ctrl/pvl_ctrl.h"
#include "platform/platform_root.h"
#include "tests/support/platform_root.h"
#include "tools/kvo-fwgen/fwgen.h"

namespace kvo::test {

inline void put_broadcast(int32_t frequency_khz, const std::string& profile = "") {
  std::string ts(188 * 4, '\xff');
  for (size_t i = 0; i < ts.size(); i += 188) ts[i] = 0x47;
  std::string path = kvo::platform::air::broadcast_path(frequency_khz);
  kvo::platform::make_parent_dirs(path);
  std::ofstream(path, std::ios::binary) << ts;
  if (!profile.empty()) std::ofstream(kvo::platform::air::profile_path(frequency_khz)) << profile;
}

inline int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class SimTuner : public ::testing::Test {
 protected:
  void SetUp() override {
    kvo::platform::demod::register_devices();
    kvo::platform::pvl_ctrl::reset_state();
    kvo::platform::demod::reset_chip();
    std::string error;
    ASSERT_TRUE(kvo::fwgen::write_images(&error)) << error;
  }
};

}  // namespace kvo::test
