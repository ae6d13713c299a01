/*
 * Checks the stat and statfs seams: a path registered as a fake answers with the fake's values,
 * while other paths go to the real calls under the test root.
 */
#include "platform/fs/fs.h"

#include <gtest/gtest.h>

#include "tests/support/platform_root.h"

namespace {

TEST(PlatformFs, FakesStandInForDevicesAndFileSystems) {
  struct stat st {};
  EXPECT_NE(kvo_dev_stat("/dev/mmcblk0p1", &st), 0) << "nothing there on a PC";
  kvo::platform::fake_block_device("/dev/mmcblk0p1");
  ASSERT_EQ(kvo_dev_stat("/dev/mmcblk0p1", &st), 0);
  EXPECT_TRUE(S_ISBLK(st.st_mode));

  kvo::platform::fake_file_system("/mnt/SD0", 512, 1000, 10);
  struct statfs fs {};
  ASSERT_EQ(kvo_dev_statfs("/mnt/SD0", &fs), 0);
  EXPECT_EQ(fs.f_bsize, 512);
  EXPECT_EQ(fs.f_bavail, 10u);

  // Without a fake, the real calls run on the path under the root.
  kvo::test::write_file("/data/file", "x");
  EXPECT_EQ(kvo_dev_stat("/data/file", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(kvo_dev_statfs("/data", &fs), 0);
  // Despite its name this also drops the fake block device, so the stat below fails again as at
  // the start.
  kvo::platform::clear_fake_file_systems();
  EXPECT_NE(kvo_dev_stat("/dev/mmcblk0p1", &st), 0);
}

}  // namespace
