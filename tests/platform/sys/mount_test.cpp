/*
 * Checks that mount, umount and udevadm requests are recorded as lines of text instead of being
 * run, and that calls with a null target fail and leave no line.
 */
#include "platform/sys/kvo_mount.h"

#include <sys/mount.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

TEST(PlatformMount, RequestsAreRecordedNotRun) {
  EXPECT_TRUE(kvo::platform::mount_requests().empty());
  EXPECT_EQ(kvo_sys_mount("/dev/ndda1", "/kvo_data", nullptr, MS_REMOUNT, nullptr), 0);
  EXPECT_EQ(kvo_sys_mount("/dev/sda1", "/mnt/SD0", "vfat", 0, "utf8"), 0);
  EXPECT_EQ(kvo_sys_umount("/mnt/SD0"), 0);
  const char* args[] = {"--action=add", "--subsystem-match=block", nullptr};
  EXPECT_EQ(kvo_sys_udevadm_trigger(args), 0);
  EXPECT_EQ(kvo_sys_udevadm_trigger(nullptr), 0);
  EXPECT_EQ(kvo_sys_mount("/dev/x", nullptr, nullptr, 0, nullptr), -1);
  EXPECT_EQ(kvo_sys_umount(nullptr), -1);
  // A null type or data is written as a dash, and MS_REMOUNT is 32, hence 0x20.
  EXPECT_EQ(kvo::platform::mount_requests(),
            (std::vector<std::string>{"mount /dev/ndda1 /kvo_data - 0x20 -",
                                      "mount /dev/sda1 /mnt/SD0 vfat 0x0 utf8", "umount /mnt/SD0",
                                      "udevadm trigger --action=add --subsystem-match=block",
                                      "udevadm trigger"}));
  // RUSAGE_CHILDREN covers children already waited for, so one reaped earlier in this process
  // would also make ru_maxrss nonzero.
  struct rusage ru {};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &ru), 0);
  EXPECT_EQ(ru.ru_maxrss, 0) << "a program was run";
}

}  // namespace
