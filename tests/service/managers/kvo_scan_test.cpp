// kvo-scan on the sample air: a channel scan, then the handover search from a
// channel whose signal is lost; a Brazilian scan.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sqlite3.h>

#include "platform/air/air.h"
#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/support/platform_root.h"

namespace fs = std::filesystem;

namespace {}  // namespace

namespace {

std::string run_tool(const std::string& args, int* status = nullptr) {
  std::string out;
  if (status) *status = -1;
  const std::string cmd = std::string(KVO_BINARY_DIR) + "/tools/kvo-scan --root " +
                          kvo::test::root() + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status && rc != -1 && WIFEXITED(rc)) *status = WEXITSTATUS(rc);
  return out;
}

// kvo-scan: a channel scan, then the handover search from channel 27 while
// its signal is lost: 27 is tried first, then its relay 33, which is taken.
TEST(KvoScan, HandoverFromALostChannelFindsItsRelay) {
  if (!kvo::test::link_sample_air())
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  const std::string scanned = run_tool("--channel 26");
  EXPECT_NE(scanned.find(" 26  0 tsid=0x7fe1 services=2 23560 23944"), std::string::npos)
      << scanned;
  {
    std::ofstream lost(kvo::platform::air::dir() + "/557143.profile");
    lost << "0 lost\n";
  }
  const std::string out = run_tool("--handover 26");
  EXPECT_NE(out.find("2 frequency entries"), std::string::npos) << out;
  const size_t first = out.find("candidate 26\n"), second = out.find("candidate 32\n");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
  EXPECT_NE(out.find("handover from 26: 32\n"), std::string::npos) << out;
}

// A Brazilian scan tunes the Brazilian plan (index 0 is channel 7, 177143 kHz)
// and files the names read with the Brazilian text rules.
TEST(KvoScan, BrazilianScanFilesBrazilianNames) {
  if (!kvo::test::link_sample_air() || !fs::exists(kvo::platform::air::dir() + "/177143.ts"))
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  const std::string scanned = run_tool("--country 1 --channel 0");
  EXPECT_NE(scanned.find("  0  0 tsid=0x0641 services=2"), std::string::npos) << scanned;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((kvo::test::root() + "/kvo_data/ISDBT_CH_HOME.db").c_str(), &db,
                            SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT channelName FROM channels WHERE channelNumber=0", -1,
                               &st, nullptr),
            SQLITE_OK);
  int rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++rows;
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                 "TV Kvo S\xC3\xA3o Paulo");
  }
  EXPECT_EQ(rows, 2);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// The status says whether the scan found services on what it scanned: the
// services stored before, or those of the other country's plan, do not count.
TEST(KvoScan, StatusSaysWhetherTheScanFoundServices) {
  if (!kvo::test::link_sample_air() || !fs::exists(kvo::platform::air::dir() + "/177143.ts"))
    GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  struct Case {
    const char* args;
    const char* line;  // the channel's line
    int status;
  };
  const Case cases[] = {
      {"--country 1 --channel 0", "  0  0 tsid=0x0641 services=2", 0},
      // Japanese index 0 is on no frequency of the air; the Brazilian list stays stored.
      {"--country 0 --channel 0", "  0 -1 tsid=0x0000 services=0", 1},
      {"--channel 26", " 26  0 tsid=0x7fe1 services=2", 0},
      // An empty channel with the services of two channels stored.
      {"--channel 1", "  1 -1 tsid=0x0000 services=0", 1},
  };
  for (const Case& c : cases) {
    int status = -1;
    const std::string out = run_tool(c.args, &status);
    EXPECT_NE(out.find(c.line), std::string::npos) << c.args << ":\n" << out;
    EXPECT_EQ(status, c.status) << c.args << ":\n" << out;
  }
}

}  // namespace
