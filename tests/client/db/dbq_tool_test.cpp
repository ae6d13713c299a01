// kvo-dbq on databases kvo-si-db made from broadcasts: the list in remote id,
// branch id and three-digit order with names, and a type-3 station logo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "captions/png/kvo_isdbt_png.h"
#include "tests/si/db/broadcast_tools.h"
#include "tests/si/db/cdt_logo.h"
#include "tests/support/platform_root.h"
#include "tests/support/run_command.h"

namespace {

using kvo::test::run_command;

using dbtest::have_broadcast_tools;
const std::string& kTools = dbtest::kToolsDir;
const std::string& kAir = dbtest::kSampleAirDir;  // shared with the SI tool tests

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  // rfind from position 0 can match only at the start of the line, so the rest isn't searched. An
  // empty prefix matches every line, which the list test uses to walk the whole output.
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// The three Japanese broadcasts into one channel database under the root, as
// a scan of the band leaves it (channels 10, 11 and 12).
void scan_sample_air(const std::string& root) {
  int channel = 10;
  for (const char* khz : {"521143", "557143", "593143"}) {
    int status = 0;
    std::string out = run_command(kTools + "/kvo-si-db --root " + root + " --channel " +
                                      std::to_string(channel++) + " --mode scan " + kAir +
                                      "/sim/air/" + khz + ".ts 2>&1",
                                  &status);
    // A failed assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well. The command's error output is merged into its text and shown with the failure.
    ASSERT_EQ(status, 0) << out;
  }
}

TEST(DbqTool, ListsTheSampleAirInOrder) {
  if (!have_broadcast_tools()) GTEST_SKIP() << "python3 (3.11) or ffmpeg not installed";
  ASSERT_FALSE(dbtest::sample_air().empty());
  std::string root = kvo::test::root();
  ASSERT_NO_FATAL_FAILURE(scan_sample_air(root));
  std::string out = run_command(kTools + "/kvo-dbq --root " + root + " --db 0 --list 0 list");
  std::vector<std::tuple<int, int, int>> keys;  // remote, branch, three-digit
  std::set<std::string> names;
  for (const std::string& line : lines_starting(out, "")) {
    int n, ch, three, remote, branch, sid;
    char name[256] = "";
    // Lines with fewer than the six numbers are not rows and are skipped. A row whose name is
    // missing still has six, so it gets through and fails the name check below instead of
    // vanishing. The width 255 leaves room for the terminator.
    if (std::sscanf(line.c_str(), "%d ch=%d three=%d remote=%d branch=%d sid=0x%x name=%255[^\n]",
                    &n, &ch, &three, &remote, &branch, &sid, name) < 6)
      continue;
    keys.emplace_back(remote, branch, three);
    names.insert(name);
    EXPECT_NE(std::string(name), "") << line;
    EXPECT_NE(sid, 0) << line;
  }
  // Each of the three broadcasts must add at least one service; without this, an empty list would
  // count as sorted.
  ASSERT_GE(keys.size(), 3u) << out;
  // Tuples compare remote first, then branch, then three-digit number, which is the order the list
  // promises.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << out;
  out = run_command(kTools + "/kvo-dbq --root " + root + " count");
  // The count command must agree with the number of rows the list printed, so the two can't apply
  // different rules about which services to leave out.
  EXPECT_NE(out.find("fullseg " + std::to_string(keys.size())), std::string::npos) << out;
  int status = 0;
  run_command(kTools + "/kvo-dbq --root " + root + " name 99 999 >/dev/null", &status);
  EXPECT_NE(status, 0) << "a failing reader exits non-zero";
}

// The numbers of a command are read as decimal (a leading zero too, as the
// three-digit numbers are written) or hexadecimal after 0x; anything else is
// refused with a line naming it, status 2.
TEST(DbqTool, ReadsNumbersAsDecimalAndRefusesJunk) {
  if (!have_broadcast_tools()) GTEST_SKIP() << "python3 (3.11) or ffmpeg not installed";
  ASSERT_FALSE(dbtest::sample_air().empty());
  std::string root = kvo::test::root();
  ASSERT_NO_FATAL_FAILURE(scan_sample_air(root));
  // A service of the list: its channel and three-digit number.
  int n = 0, ch = 0, three = 0;
  const std::string list = run_command(kTools + "/kvo-dbq --root " + root + " list");
  // Only the first row is parsed; its channel and number are the valid pair that the spellings
  // below vary.
  ASSERT_GE(std::sscanf(list.c_str(), "%d ch=%d three=%d", &n, &ch, &three), 3) << list;
  ASSERT_GE(three, 8) << "a number that octal would read otherwise or refuse: " << list;
  int status = -1;
  // The plainly written decimal call is the reference: each other spelling has to print exactly
  // the same text.
  const std::string name = run_command(kTools + "/kvo-dbq --root " + root + " name " +
                                           std::to_string(ch) + " " + std::to_string(three),
                                       &status);
  ASSERT_EQ(status, 0) << name;
  ASSERT_FALSE(name.empty());
  char padded[16], hex[16];
  std::snprintf(padded, sizeof padded, "%03d", three);
  std::snprintf(hex, sizeof hex, "0x%X", three);
  // Number 11, for example, is tried as 011, 0011 and 0xB. Read as octal, 011 would be 9 and would
  // name another service or none.
  for (const std::string& same :
       {std::string(padded), "0" + std::string(padded), std::string(hex)}) {
    // The channel gets a leading zero too, so both arguments are checked: channel 10 is written
    // 010, which octal would read as 8.
    const std::string out = run_command(
        kTools + "/kvo-dbq --root " + root + " name 0" + std::to_string(ch) + " " + same, &status);
    EXPECT_EQ(status, 0) << same;
    EXPECT_EQ(out, name) << same;
  }
  struct Junk {
    const char* text;
  };
  // The cases cover junk after and before digits, fractions, exponents, a bare 0x, a bad
  // hexadecimal digit, a value too large for 32 bits and, through the shell's quotes, an empty
  // argument.
  for (const Junk& j : {Junk{"11x"}, Junk{"x11"}, Junk{"1.5"}, Junk{"1e3"}, Junk{"0x"},
                        Junk{"0xG1"}, Junk{"99999999999"}, Junk{"''"}}) {
    // The order of the redirections matters: error output goes to the captured pipe first and only
    // then is normal output dropped, so the text holds the error message alone.
    const std::string err = run_command(kTools + "/kvo-dbq --root " + root + " name " +
                                            std::to_string(ch) + " " + j.text + " 2>&1 >/dev/null",
                                        &status);
    // Exactly 2 is required, so that a mistyped number can be told from a reader that ran and
    // found nothing.
    EXPECT_EQ(status, 2) << j.text << ": " << err;
    EXPECT_NE(err.find("kvo-dbq: name: "), std::string::npos) << j.text << ": " << err;
    EXPECT_NE(err.find("is not a number"), std::string::npos) << j.text << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << j.text << ": " << err;
  }
}

TEST(DbqTool, TypeThreeLogo) {
  if (!have_broadcast_tools()) GTEST_SKIP() << "python3 (3.11) or ffmpeg not installed";
  std::string root = kvo::test::root();
  kvo::test::write_file("/logo3.toml", R"(country = "japan"
channel = "27"
transport_stream_id = 0x7FE1
network_id = 0x7FE1
network_name = "テスト"
ts_name = "テスト局"
area_code = 0x5A5
remote_control_key_id = 1
start_time = 2026-12-14T20:00:00+09:00
duration = 1
ts_rate = 1_000_000

[logo]
id = 2
version = 1
type = 3
text = "KVO"
colors = [1, 7]

[[services]]
id = 0x5C08
kind = "fullseg"
name = "テスト"
audio = { codec = "aac", channels = 1, bitrate = "64k", frequency = 440 }
)");
  ASSERT_TRUE(dbtest::build_broadcast(root + "/logo3.toml", root + "/logo3.ts"));
  int status = 0;
  std::string out = run_command(
      kTools + "/kvo-si-db --root " + root + " --channel 27 --mode play " + root + "/logo3.ts 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  out =
      run_command(kTools + "/kvo-dbq --root " + root + " logo 27 " + root + "/logo.rgba", &status);
  ASSERT_EQ(status, 0) << out;
  // The command prints the image's width and height, and 72 x 36 is the size of a type 3 logo.
  ASSERT_FALSE(lines_starting(out, "72 36").empty()) << out;

  // The logo of the CDT through the project's decoder, red byte first.
  const std::vector<uint8_t> png = dbtest::first_cdt_logo(root + "/logo3.ts").png;
  ASSERT_FALSE(png.empty());
  std::vector<uint32_t> pixels(72 * 36);
  ASSERT_EQ(kvo_isdbt_png_dec(png.data(), static_cast<int>(png.size()), pixels.data(), 72, 0, 0, 72,
                              36, 2, 0),
            0);
  std::ifstream rgba(root + "/logo.rgba", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> got((std::istreambuf_iterator<char>(rgba)),
                           std::istreambuf_iterator<char>());
  ASSERT_EQ(got.size(), 72u * 36 * 4);
  for (size_t p = 0; p < pixels.size(); ++p) {
    uint32_t v = pixels[p];
    // Built byte by byte from the 0xAARRGGBB word, so the result doesn't depend on the machine's
    // byte order: 0xFF102030 must be in the file as 10 20 30 FF.
    uint8_t want[4] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                       static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 24)};
    ASSERT_EQ(std::memcmp(&got[p * 4], want, 4), 0) << p;
  }
}

}  // namespace
