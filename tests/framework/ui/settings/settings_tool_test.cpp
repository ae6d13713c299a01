// kvo-settings from the command line, under a test's platform root.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/platform_root.h"

namespace {

std::string tool(const std::string& args, int* status = nullptr) {
  const std::string out = kvo::test::root() + "/tool.out";
  const int rc = std::system(
      (std::string(KVO_BINARY_DIR) + "/tools/kvo-settings " + args + " > " + out).c_str());
  if (status) *status = WEXITSTATUS(rc);
  return kvo::test::read_file("/tool.out");
}

TEST(SettingsTool, InitGetSetDumpCrc) {
  const std::string root = "--root " + kvo::test::root() + " ";
  kvo::test::write_file("/proc/cmdline", "[KE_VER:K9] [LK_VER:B9]\n");
  EXPECT_EQ(tool(root + "init"), "read=0\n");
  EXPECT_EQ(tool(root + "init"), "read=1\n");
  EXPECT_EQ(tool(root + "get volume"), "50\n");
  EXPECT_EQ(tool(root + "get kernel_version"), "K9\n");
  EXPECT_EQ(tool(root + "set volume=77 language=7 password=1234 display_pos_x=-3"), "");
  EXPECT_EQ(tool(root + "get language"), "0\n") << "the validating getter repairs 7";
  const std::string dump = tool("dump " + kvo::test::root() + "/kvo_data/isdbt_setting_file");
  EXPECT_EQ(dump.rfind("crc=ok\n", 0), 0u) << dump;
  EXPECT_NE(dump.find("\nvolume=77\n"), std::string::npos);
  EXPECT_NE(dump.find("\nlanguage=0\n"), std::string::npos);
  EXPECT_NE(dump.find("\ndisplay_pos_x=-3\n"), std::string::npos);
  EXPECT_NE(dump.find("\npassword=****\n"), std::string::npos) << "never shown";
  EXPECT_EQ(dump.find("1234"), std::string::npos);
  EXPECT_EQ(tool("crc abc"), "0x91861563\n");
  int status = 0;
  tool(root + "set nosuchfield=1", &status);
  EXPECT_EQ(status, 1);
  tool(root + "set volume=abc", &status);
  EXPECT_EQ(status, 1);
  kvo::test::write_file("/bad", "short");
  EXPECT_EQ(tool("dump " + kvo::test::root() + "/bad", &status).rfind("crc=bad", 0), 0u);
}

}  // namespace
