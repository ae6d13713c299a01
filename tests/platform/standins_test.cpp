#include "platform/standins.h"

#include <gtest/gtest.h>

#include "platform/device_registry.h"

namespace {

TEST(Standins, OneCallRegistersEveryDevice) {
  kvo::platform::install_standins();
  kvo::platform::install_standins();
  for (const char* path : {"/dev/kvo-ioctl-ckc", "/dev/mem", "/dev/i2c-1", "/dev/spidev0.0",
                           "/dev/kvo_pvl_ctrl", "/dev/kvo-tsif"}) {
    EXPECT_TRUE(kvo::platform::has_device(path)) << path;
  }
}

}  // namespace
