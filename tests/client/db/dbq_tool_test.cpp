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
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

TEST(DbqTool, ListsTheSampleAirInOrder) {
  if (!have_broadcast_tools()) GTEST_SKIP() << "python3 (3.11) or ffmpeg not installed";
  ASSERT_FALSE(dbtest::sample_air().empty());
  std::string root = kvo::test::root();
  // The three Japanese broadcasts into one channel database, as a scan of the
  // band leaves it.
  int channel = 10;
  for (const char* khz : {"521143", "557143", "593143"}) {
    int status = 0;
    std::string out = run_command(kTools + "/kvo-si-db --root " + root + " --channel " +
                                      std::to_string(channel++) + " --mode scan " + kAir +
                                      "/sim/air/" + khz + ".ts 2>&1",
                                  &status);
    ASSERT_EQ(status, 0) << out;
  }
  std::string out = run_command(kTools + "/kvo-dbq --root " + root + " --db 0 --list 0 list");
  std::vector<std::tuple<int, int, int>> keys;  // remote, branch, three-digit
  std::set<std::string> names;
  for (const std::string& line : lines_starting(out, "")) {
    int n, ch, three, remote, branch, sid;
    char name[256] = "";
    if (std::sscanf(line.c_str(), "%d ch=%d three=%d remote=%d branch=%d sid=0x%x name=%255[^\n]",
                    &n, &ch, &three, &remote, &branch, &sid, name) < 6)
      continue;
    keys.emplace_back(remote, branch, three);
    names.insert(name);
    EXPECT_NE(std::string(name), "") << line;
    EXPECT_NE(sid, 0) << line;
  }
  ASSERT_GE(keys.size(), 3u) << out;
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << out;
  out = run_command(kTools + "/kvo-dbq --root " + root + " count");
  EXPECT_NE(out.find("fullseg " + std::to_string(keys.size())), std::string::npos) << out;
  int status = 0;
  run_command(kTools + "/kvo-dbq --root " + root + " name 99 999 >/dev/null", &status);
  EXPECT_NE(status, 0) << "a failing reader exits non-zero";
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
  ASSERT_FALSE(lines_starting(out, "72 36").empty()) << out;

  // The logo of the CDT through the project's decoder, red byte first.
  const std::vector<uint8_t> png = dbtest::first_cdt_logo(root + "/logo3.ts").png;
  ASSERT_FALSE(png.empty());
  std::vector<uint32_t> pixels(72 * 36);
  ASSERT_EQ(kvo_isdbt_png_dec(png.data(), static_cast<int>(png.size()), pixels.data(), 72, 0, 0, 72,
                              36, 2, 0),
            0);
  std::ifstream rgba(root + "/logo.rgba", std::ios::binary);
  std::vector<uint8_t> got((std::istreambuf_iterator<char>(rgba)),
                           std::istreambuf_iterator<char>());
  ASSERT_EQ(got.size(), 72u * 36 * 4);
  for (size_t p = 0; p < pixels.size(); ++p) {
    uint32_t v = pixels[p];
    uint8_t want[4] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                       static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 24)};
    ASSERT_EQ(std::memcmp(&got[p * 4], want, 4), 0) << p;
  }
}

}  // namespace
