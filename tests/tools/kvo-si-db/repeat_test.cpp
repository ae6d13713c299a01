// kvo-si-db on a real broadcast's tables repeated: every repeat is still
// run through the table handlers (seen, and skipped as a version already
// had), the channel rows are those of one round, and the tool's peak memory
// does not grow with the input.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/platform_root.h"
#include "tests/support/run_command.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(KVO_BINARY_DIR) + "/tools/kvo-si-db";

std::string broadcast() {
  const std::string dir = kvo::test::testdata_dir();
  return dir.empty() ? "" : dir + "/si/japan-062/test-062.tables.ts";
}

// The input repeated `rounds` times into a file of the case's root.
std::string repeated(const std::string& input, int rounds) {
  std::ifstream in(input, std::ios::binary);
  const std::string one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string path = kvo::test::root() + "/repeat-" + std::to_string(rounds) + ".ts";
  std::ofstream out(path, std::ios::binary);
  for (int k = 0; k < rounds; ++k) out << one;
  return path;
}

struct ToolRun {
  int status = -1;
  std::map<std::string, std::string> tables;  // "table 0x4E" -> "seen ..., handled ..."
  std::string rows;
};

// The tool on INPUT in MODE with a root of its own: its table counts and rows.
ToolRun si_db(const std::string& input, const std::string& mode) {
  const std::string root = kvo::test::root() + "/" + fs::path(input).stem().string() + "-" + mode;
  fs::create_directories(root);
  ToolRun r;
  std::istringstream out(kvo::test::run_command(
      kTool + " --root " + root + " --channel 27 --mode " + mode + " " + input + " 2>/dev/null",
      &r.status));
  for (std::string line; std::getline(out, line);) {
    if (line.rfind("table 0x", 0) == 0 && line.size() > 12)
      r.tables[line.substr(0, 10)] = line.substr(12);
    else if (line.rfind("row ", 0) == 0)
      r.rows += line + "\n";
  }
  return r;
}

// The tool's peak resident memory (KiB) on INPUT in playback.
long peak_kib(const std::string& input) {
  const std::string root = kvo::test::root() + "/peak-" + fs::path(input).stem().string();
  fs::create_directories(root);
  const pid_t child = fork();
  if (child == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(kTool.c_str(), "kvo-si-db", "--root", root.c_str(), "--channel", "27", "--mode", "play",
          input.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

TEST(SiDbRepeat, RepeatsAreHandledAndTheRowsAreOneRounds) {
  if (broadcast().empty()) GTEST_SKIP() << "no shared test data";
  const std::string once = repeated(broadcast(), 1), many = repeated(broadcast(), 40);
  for (const char* mode : {"play", "scan"}) {
    const ToolRun one = si_db(once, mode), forty = si_db(many, mode);
    ASSERT_EQ(one.status, 0) << mode;
    ASSERT_EQ(forty.status, 0) << mode;
    EXPECT_NE(one.rows.find("sid=0x4800"), std::string::npos) << one.rows;
    EXPECT_EQ(forty.rows, one.rows) << mode;
    ASSERT_EQ(forty.tables.size(), one.tables.size()) << mode;
  }
  // Playback runs every section: the event tables' repeats are seen and
  // skipped (the same version), their first round handled.
  const ToolRun play = si_db(many, "play");
  EXPECT_EQ(play.tables.at("table 0x4E"), "seen 160, handled 4, failed 0, skipped 156");
  EXPECT_EQ(play.tables.at("table 0x42"), "seen 1, handled 1, failed 0, skipped 0");
  // A scan takes each table once.
  const ToolRun scan = si_db(many, "scan");
  EXPECT_EQ(scan.tables.at("table 0x02"), "seen 4, handled 4, failed 0, skipped 0");
}

// Ten times the input costs no more than a few MiB more memory (holding
// every section, 20 MB of tables took 10 MiB more than 2 MB).
TEST(SiDbRepeat, PeakMemoryIsFlatInTheInputsSize) {
  if (broadcast().empty()) GTEST_SKIP() << "no shared test data";
  const std::string small = repeated(broadcast(), 530), large = repeated(broadcast(), 5300);
  ASSERT_GT(fs::file_size(large), 19u << 20);
  const long small_kib = peak_kib(small), large_kib = peak_kib(large);
  ASSERT_GT(small_kib, 0);
  ASSERT_GT(large_kib, 0);
  EXPECT_LT(large_kib - small_kib, 4 * 1024)
      << small_kib << " KiB on " << fs::file_size(small) << " bytes, " << large_kib << " KiB on "
      << fs::file_size(large) << " bytes";
}

}  // namespace
