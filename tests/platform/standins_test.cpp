#include "platform/standins.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/device_registry.h"
#include "platform/platform_root.h"
#include "tests/support/platform_root.h"

namespace {

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

TEST(Standins, OneCallRegistersEveryDevice) {
  kvo::platform::install_standins();
  kvo::platform::install_standins();
  for (const char* path : {"/dev/kvo-ioctl-ckc", "/dev/mem", "/dev/i2c-1", "/dev/spidev0.0",
                           "/dev/kvo_pvl_ctrl", "/dev/kvo-tsif"}) {
    EXPECT_TRUE(kvo::platform::has_device(path)) << path;
  }
}

// Each test case has a root of its own: the files the devices lay out at their
// install (video region, ALSA configuration) must be in the root in use, not
// only in the first one the process installed them in.
TEST(Standins, AnotherRootGetsTheDevicesFilesToo) {
  for (const std::string& dir : {kvo::test::root(), kvo::test::root() + "/second"}) {
    ASSERT_TRUE(kvo::platform::set_root(dir));
    kvo::platform::install_standins();
    EXPECT_TRUE(exists(dir + "/proc/kvo/vcodec_addr")) << dir;
    const char* alsa = std::getenv("ALSA_CONFIG_PATH");
    ASSERT_NE(alsa, nullptr);
    EXPECT_EQ(std::string(alsa).rfind(dir + "/", 0), 0u) << alsa << " not under " << dir;
    EXPECT_TRUE(exists(alsa));
  }
  ASSERT_TRUE(kvo::platform::set_root(kvo::test::root()));
}

}  // namespace
