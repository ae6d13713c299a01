// kvo-settings from the command line, under a test's platform root.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/platform_root.h"

namespace {

// Runs the tool through the shell, with its standard output sent to a file under the test's root,
// and returns that output. The arguments reach the shell as they are, so a caller must quote
// special characters. The exit status is handed back only if asked for.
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
  // The first run finds no file and stores the defaults, hence read=0; the second loads that file,
  // hence read=1.
  EXPECT_EQ(tool(root + "init"), "read=0\n");
  EXPECT_EQ(tool(root + "init"), "read=1\n");
  EXPECT_EQ(tool(root + "get volume"), "50\n");
  EXPECT_EQ(tool(root + "get kernel_version"), "K9\n");
  // 036 must be taken as decimal 36 and 0x10 as hexadecimal 16. A successful set prints nothing.
  EXPECT_EQ(tool(root + "set volume=77 language=0 password=1234 display_pos_x=036 area_index=0x10"),
            "");
  EXPECT_EQ(tool(root + "get language"), "0\n");
  // dump gets the file's full path and no --root, unlike the commands before it.
  const std::string dump = tool("dump " + kvo::test::root() + "/kvo_data/isdbt_setting_file");
  // rfind with position 0 matches only at the very start of the output.
  EXPECT_EQ(dump.rfind("crc=ok\n", 0), 0u) << dump;
  EXPECT_NE(dump.find("\nvolume=77\n"), std::string::npos);
  EXPECT_NE(dump.find("\nlanguage=0\n"), std::string::npos);
  EXPECT_NE(dump.find("\ndisplay_pos_x=36\n"), std::string::npos) << "decimal, not octal";
  EXPECT_NE(dump.find("\narea_index=16\n"), std::string::npos);
  EXPECT_NE(dump.find("\npassword=****\n"), std::string::npos) << "never shown";
  EXPECT_EQ(dump.find("1234"), std::string::npos);
  EXPECT_EQ(tool("crc abc"), "0x91861563\n");
  int status = 0;
  // Five bytes are far too few for a CRC and a record, and dump must still report this and not
  // fail to answer.
  kvo::test::write_file("/bad", "short");
  EXPECT_EQ(tool("dump " + kvo::test::root() + "/bad", &status).rfind("crc=bad", 0), 0u);
}

// A value the field cannot hold is refused with a line naming the assignment
// and the reason, status 2, and nothing of the command is stored (the
// assignments before it neither).
TEST(SettingsTool, RefusesValuesOutsideTheirFieldsWithTheReason) {
  const std::string root = "--root " + kvo::test::root() + " ";
  ASSERT_EQ(tool(root + "init"), "read=0\n");
  const std::string file = kvo::test::root() + "/kvo_data/isdbt_setting_file";
  const std::string before = tool("dump " + file);
  struct Case {
    const char* assignment;
    const char* reason;
  };
  // A number too large for the field's type, such as 99999999999, is reported as not a number, not
  // as out of range. The tool is also stricter than the store: it refuses a negative
  // display_pos_x, which the store's own record can hold.
  const Case cases[] = {
      {"volume=500", "volume=500: out of range: 0 to 100"},
      {"volume=-1", "volume=-1: out of range: 0 to 100"},
      {"volume=abc", "volume=abc: not a number"},
      {"volume=", "volume=: not a number"},
      {"volume=5x", "volume=5x: not a number"},
      {"volume=99999999999", "volume=99999999999: not a number"},
      {"mute=2", "mute=2: out of range: 0 to 1"},
      {"language=7", "language=7: out of range: 0 to 1"},
      {"area_index=54", "area_index=54: out of range: 0 to 53"},
      {"resolution_index=10", "resolution_index=10: out of range: 0 to 9"},
      {"display_size=84", "display_size=84: out of range: 85 to 100"},
      {"display_pos_x=-3", "display_pos_x=-3: out of range: 0 and up"},
      {"password=12a4", "password=12a4: the password is 4 digits"},
      {"password=12345", "password=12345: the password is 4 digits"},
      {"nosuchfield=1", "nosuchfield=1: no field nosuchfield"},
      {"volume", "volume: not NAME=VALUE"},
  };
  for (const Case& c : cases) {
    const std::string err_path = kvo::test::root() + "/tool.err";
    int status = 0;
    // The valid volume=60 comes first on purpose: if assignments were stored one by one, the dump
    // compared below would show it. The quotes keep the shell from altering the assignment.
    tool(root + "set volume=60 '" + c.assignment + "' 2> " + err_path, &status);
    const std::string err = kvo::test::read_file("/tool.err");
    EXPECT_EQ(status, 2) << c.assignment;
    EXPECT_EQ(err.rfind(std::string("kvo-settings: ") + c.reason, 0), 0u)
        << c.assignment << ": " << err;
    EXPECT_NE(err.find("nothing stored"), std::string::npos) << err;
    EXPECT_EQ(tool("dump " + file), before) << c.assignment << ": the file changed";
  }
  // The limits themselves are taken.
  EXPECT_EQ(tool(root + "set volume=0 mute=1 area_index=53 display_size=85 password=0042"), "");
  // Each call is a process of its own, so this value can only come from the stored file.
  EXPECT_EQ(tool(root + "get area_index"), "53\n");
}

}  // namespace
