// kvo-si-db on the sample air: the rows a scan of each broadcast gives, the
// logo stored in playback, and files that stay intact when the tool is
// killed at any moment.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "captions/png/kvo_isdbt_png.h"
#include "si/db/channel_db.h"
#include "si/db/epg_db.h"
#include "tests/si/db/broadcast_tools.h"
#include "tests/si/db/cdt_logo.h"
#include "tests/si/db/channel_db_fixture.h"
#include "tests/support/platform_root.h"
#include "tests/support/run_command.h"

namespace {

using dbtest::have_broadcast_tools;
const std::string& kTools = dbtest::kToolsDir;
const std::string& kAir = dbtest::kSampleAirDir;

// A failing command does not stop the test here: the marker goes into the returned text, so it
// appears in the failure message of the check that prints it.
std::string run(const std::string& command) {
  int status = 0;
  std::string out = kvo::test::run_command(command, &status);
  if (status != 0) out += "\n(exit status non-zero)";
  return out;
}

// What one broadcast should give. The map key is its frequency in kHz, such as 557143, and every
// row is the "|"-joined text that a database query returns for one service.
struct Expected {
  int khz, country;
  std::vector<std::string> rows;  // channel rows by service id
  int channel_index;
};

// The expected rows come from a Python script that reads the sample descriptions, not from the
// tool under test. It prints one line of fifteen integers per service, and the services of one
// frequency are gathered under one entry.
std::map<int, Expected> expected() {
  std::string out =
      run("env KVO_TOOLS_DIR=" + kTools +
          " PYTHONPATH=" KVO_SOURCE_DIR "/tools/kvo-broadcast python3 " KVO_SOURCE_DIR
          "/tests/si/db/expected_rows.py " KVO_SOURCE_DIR "/tools/kvo-broadcast/samples");
  std::map<int, Expected> by_khz;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    int khz, country, sid, type, remote, three, pmt, video, audio, caption, tsid, nid, area, index,
        frequencies;
    // Lines that do not hold fifteen integers, such as an error message or the marker from run,
    // are passed over. A broken script therefore shows as too few broadcasts, which the size check
    // in the scan test catches.
    if (!(f >> khz >> country >> sid >> type >> remote >> three >> pmt >> video >> audio >>
          caption >> tsid >> nid >> area >> index >> frequencies))
      continue;
    Expected& e = by_khz[khz];
    e.khz = khz;
    e.country = country;
    e.channel_index = index;
    char blob[32];
    // The first six bytes of the frequency column as SQLite's hex() prints them, in capitals: area
    // code with the low byte first, 02 02, the number of frequencies and the index. Area 0xAC6
    // with 25 frequencies and index 1 gives C60A02021901.
    std::snprintf(blob, sizeof blob, "%02X%02X0202%02X%02X", area & 0xFF, area >> 8, frequencies,
                  index);
    std::ostringstream row;
    // The order of the fields must match the column list of the select in
    // ScanRowsFollowTheDescriptions, since the rows are compared as whole strings.
    row << sid << "|" << type << "|" << remote << "|" << three << "|" << pmt << "|" << video << "|"
        << audio << "|" << caption << "|" << tsid << "|" << nid << "|" << area << "|" << blob;
    e.rows.push_back(row.str());
  }
  // Sorted as text, where "1024" comes before "999". The scan test sorts its query result the same
  // way, because the numeric order of the SQL could differ.
  for (auto& [k, e] : by_khz) std::sort(e.rows.begin(), e.rows.end());
  return by_khz;
}

// The channel is the last two digits of the kHz value, 43 for 557143. The guide tests hand
// kvo-epgview the same number, so both tools must go on deriving it alike. Standard error is
// merged into the result so that failures can show it.
std::string si_db(const std::string& root, const Expected& e, const std::string& mode) {
  return run(kTools + "/kvo-si-db --root " + root + " --country " + std::to_string(e.country) +
             " --channel " + std::to_string(e.khz % 100) + " --mode " + mode + " " + kAir +
             "/sim/air/" + std::to_string(e.khz) + ".ts 2>&1");
}

TEST(SiDbTool, ScanRowsFollowTheDescriptions) {
  // Missing tools skip the test, while sample air that is missing although the tools are there
  // fails it.
  if (!have_broadcast_tools()) GTEST_SKIP() << "python3 (3.11) or ffmpeg not installed";
  ASSERT_FALSE(dbtest::sample_air().empty());
  auto want = expected();
  // Without this an empty map would let the loop below pass without checking anything.
  ASSERT_EQ(want.size(), 4u);
  for (const auto& [khz, e] : want) {
    SCOPED_TRACE(khz);
    // A root for each broadcast keeps its rows out of the others' databases, so the full select
    // below sees one scan only.
    std::string root = kvo::test::root() + "/" + std::to_string(khz);
    std::string out = si_db(root, e, "scan");
    ASSERT_NE(out.find("row "), std::string::npos) << out;
    // The tool got its root on the command line; the queries run in this process and find the
    // databases through the platform root, which has to be pointed at the same place.
    kvo::platform::set_root(root);
    auto rows = dbtest::home(
        "select serviceID, serviceType, remoconID, threedigitNumber, PMT_PID, videoPID, "
        "audioPID, stPID, TStreamID, networkID, areaCode, hex(substr(frequency, 1, 6)) "
        "from channels order by serviceID");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, e.rows) << out;
    EXPECT_EQ(dbtest::rows(kLogoPath, "select count(*) from logo"), std::vector<std::string>{"0"})
        << "no logos while scanning";
    // Put back before the next round, because the platform root is shared by the whole process.
    kvo::platform::set_root(kvo::test::root());
  }
}

TEST(SiDbTool, PlaybackStoresTheLogoAsDecoded) {
  if (!have_broadcast_tools()) GTEST_SKIP() << "python3 (3.11) or ffmpeg not installed";
  ASSERT_FALSE(dbtest::sample_air().empty());
  auto want = expected();
  // The Japanese broadcast with a logo (its description's [logo]).
  const Expected& e = want.at(557143);
  std::string out = si_db(kvo::test::root(), e, "play");
  ASSERT_NE(out.find("row "), std::string::npos) << out;

  // The broadcast form has no palette: the common colour table goes in.
  const dbtest::CdtLogo logo = dbtest::first_cdt_logo(kAir + "/sim/air/557143.ts");
  ASSERT_FALSE(logo.png.empty());
  const std::vector<uint8_t>& png = logo.png;
  int w = 0, h = 0;
  ASSERT_EQ(kvo_isdbt_png_init(png.data(), static_cast<int>(png.size()), &w, &h), 0);
  EXPECT_EQ(w * h, 64 * 36);
  int type = logo.logo_type;
  // One 32-bit value a pixel, filled by decoding the broadcast's own PNG in this process. The tool
  // must have stored exactly these bytes.
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  ASSERT_EQ(kvo_isdbt_png_dec(png.data(), static_cast<int>(png.size()), pixels.data(), w, 0, 0, w,
                              h, 2, 0),
            0);

  // SQLite is used directly here because the picture has to be compared as raw bytes rather than
  // as row text.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(kvo::platform::path(kLogoPath).c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "select LOGO_Type, Size, Image from logo", -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), type);
  // Four bytes a pixel, 64 * 36 * 4 = 9216, which is also the number of bytes memcmp compares.
  ASSERT_EQ(sqlite3_column_int(s, 1), w * h * 4);
  // The blob pointer belongs to the statement and ends with sqlite3_finalize, so the comparison
  // comes first.
  EXPECT_EQ(std::memcmp(sqlite3_column_blob(s, 2), pixels.data(), pixels.size() * 4), 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

TEST(SiDbTool, EpgViewOfAPlayedBroadcast) {
  if (!have_broadcast_tools()) GTEST_SKIP() << "python3 (3.11) or ffmpeg not installed";
  ASSERT_FALSE(dbtest::sample_air().empty());
  auto want = expected();
  const Expected& e = want.at(557143);
  // Playback has to finish first: kvo-epgview is a separate process and shows what this run left
  // in the databases under the root.
  ASSERT_NE(si_db(kvo::test::root(), e, "play").find("row "), std::string::npos);
  // The description's events: 0x0101 on air at the start, 0x0102 next.
  std::string out = run(kTools + "/kvo-epgview --root " + kvo::test::root() + " " +
                        std::to_string(e.khz % 100) + " 0x5C08 2>&1");
  EXPECT_NE(out.find("EPG_PF event=0x0101 start="), std::string::npos) << out;
  EXPECT_NE(out.find("name=ニュース７"), std::string::npos) << out;
  EXPECT_NE(out.find("EPG_PF event=0x0102"), std::string::npos) << out;
  EXPECT_NE(out.find("EPG_Schedule event="), std::string::npos) << out;
}

// A scan stores no events: the views of the service are empty, which the
// tool says in a line (status 1), with nothing on standard output.
TEST(SiDbTool, EpgViewSaysWhenThereIsNoGuide) {
  if (!have_broadcast_tools()) GTEST_SKIP() << "python3 (3.11) or ffmpeg not installed";
  ASSERT_FALSE(dbtest::sample_air().empty());
  auto want = expected();
  const Expected& e = want.at(557143);
  // The scan must have found services, so the empty guide below is not just the result of a scan
  // that failed.
  ASSERT_NE(si_db(kvo::test::root(), e, "scan").find("row "), std::string::npos);
  const std::string view = kTools + "/kvo-epgview --root " + kvo::test::root() + " " +
                           std::to_string(e.khz % 100) + " 0x5C08";
  int status = 0;
  const std::string out = kvo::test::run_command(view + " 2>/dev/null", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "");
  // The order of the redirections matters: standard error is first tied to the captured output,
  // then standard output is thrown away. The other way round both would be lost.
  const std::string err = kvo::test::run_command(view + " 2>&1 >/dev/null");
  EXPECT_NE(err.find("kvo-epgview: no guide for service 0x5C08 on channel " +
                     std::to_string(e.khz % 100) + " (day 0)"),
            std::string::npos)
      << err;
}

// All thirty rounds use one root, so each later run starts on the files that the killed ones left
// behind, and damage would carry forward to the next check.
TEST(SiDbTool, KilledPlaybackLeavesIntactFiles) {
  if (!have_broadcast_tools()) GTEST_SKIP() << "python3 (3.11) or ffmpeg not installed";
  ASSERT_FALSE(dbtest::sample_air().empty());
  std::string input = kAir + "/sim/air/557143.ts";
  std::string root = kvo::test::root();
  std::string tool = kTools + "/kvo-si-db";
  // The fixed seed gives the same sequence of delays on every run of the test.
  std::mt19937 rng(31);
  for (int round = 0; round < 30; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(tool.c_str(), tool.c_str(), "--root", root.c_str(), "--channel", "27", "--mode", "play",
            input.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit ends the child at once, so it neither goes on with the
      // parent's loop nor flushes output buffers copied from the parent.
      _exit(127);
    }
    // Between 1 and 120 milliseconds, so that the kill lands at different stages of the work.
    usleep(std::uniform_int_distribution<int>(1000, 120000)(rng));
    // SIGKILL cannot be caught, so the tool gets no chance to tidy up. If it has already ended,
    // its process id stays reserved until waitpid and the signal reaches nobody else.
    kill(child, SIGKILL);
    // The child must be gone before its files are opened, otherwise it could still be writing or
    // holding a lock.
    waitpid(child, nullptr, 0);
    SCOPED_TRACE(round);
    for (const char* path : {kChannelHomePath, kLogoPath, kEpgPath}) {
      if (!std::ifstream(kvo::platform::path(path))) continue;  // killed before it was made
      EXPECT_EQ(dbtest::rows(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"})
          << path;
    }
  }
}

}  // namespace
