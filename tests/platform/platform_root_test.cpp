/*
 * Checks how absolute paths are mapped into a folder made for the test, so that names such as
 * /proc/mounts lead to files under that folder. The root is one setting shared by the process,
 * which is why the case that changes it puts the test root back.
 */
#include "platform/platform_root.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/platform_root.h"

namespace {

TEST(PlatformRoot, EachTestHasItsOwnFreshRoot) {
  ASSERT_FALSE(kvo::test::root().empty());
  EXPECT_EQ(kvo::platform::root(), kvo::test::root());
  EXPECT_NE(kvo::test::root().find("/kvo-test-"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(kvo::test::root()));
}

TEST(PlatformRoot, MapsAbsolutePathsUnderTheRoot) {
  const std::string r = kvo::test::root();
  EXPECT_EQ(kvo::platform::path("/kvo_data/ISDBT_CH_HOME.db"), r + "/kvo_data/ISDBT_CH_HOME.db");
  EXPECT_EQ(kvo::platform::path("/dev/shm/ISDBTEPG.db"), r + "/dev/shm/ISDBTEPG.db");
  // A path without a leading slash comes back unchanged, not joined to the root.
  EXPECT_EQ(kvo::platform::path("relative/file"), "relative/file");

  char buf[256];
  ASSERT_NE(kvo_platform_path("/proc/mounts", buf, sizeof buf), nullptr);
  EXPECT_EQ(std::string(buf), r + "/proc/mounts");
  // Four bytes cannot hold the root and /proc/mounts, so the call returns null rather than a
  // shortened path.
  char small[4];
  EXPECT_EQ(kvo_platform_path("/proc/mounts", small, sizeof small), nullptr);
}

TEST(PlatformRoot, RootOfSlashMapsToTheSamePath) {
  ASSERT_TRUE(kvo::platform::set_root("/"));
  EXPECT_EQ(kvo::platform::path("/dev/fb0"), "/dev/fb0");
  ASSERT_TRUE(kvo::platform::set_root(kvo::test::root()));
}

TEST(PlatformRoot, MakeDirsCreatesNestedFolders) {
  ASSERT_TRUE(kvo::platform::make_dirs("/kvo_gtk/share/img/logo"));
  EXPECT_TRUE(std::filesystem::is_directory(kvo::test::root() + "/kvo_gtk/share/img/logo"));
  kvo::test::write_file("/proc/kvo/vcodec_addr", "0x8000000\n");
  EXPECT_EQ(kvo::test::read_file("/proc/kvo/vcodec_addr"), "0x8000000\n");
}

}  // namespace
