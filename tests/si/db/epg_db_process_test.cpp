// The EPG file against other processes: stores and rebuilds killed at any
// moment, and a reader that opens the file per query during rebuilds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/si/db/epg_fixture.h"

namespace {

using epgtest::epg;
using epgtest::header;
using epgtest::store;

// Forks a process that writes through the EPG database and judges the file from the parent. Two
// tests kill the writer with SIGKILL after a random wait and then query what is left; the third
// lets it finish while the parent polls the view. Event ids carry the proof: they are chosen so
// that a half-written state gives an id list or a count that no complete state has.
constexpr uint16_t kDay = 60000;

// Version v of the present/following table: two events in one section.
void store_version(int v) {
  // Odd versions hold events 1 and 2, even ones 3 and 4, so a mix of two versions shows up as a
  // list such as "1,2,3,4,".
  int base = v % 2 ? 1 : 3;
  store(20, header(0x4E, 0x400, v % 32, 0),
        {{static_cast<uint16_t>(base), kDay, 10, 0, 0, 1, 0, 0, "First"},
         {static_cast<uint16_t>(base + 1), kDay, 11, 0, 0, 1, 0, 0, "Second"}});
}

std::string view_ids() {
  std::string s;
  for (const auto& r : epg("select EventID from EPG_PF order by EventID")) s += r + ",";
  return s;
}

class EpgDbProcess : public epgtest::EpgDb {};

TEST_F(EpgDbProcess, StoresAndRebuildsKilledAtRandomMoments) {
  store_version(1);
  EPGDB_UpdateAll(0, 20, 0x400, 1);
  // Closed before the fork so that each child opens its own connections; SQLite forbids carrying
  // one across a fork.
  CloseDB_EPG_Table();
  CloseDB_Table();
  std::mt19937 rng(777);
  const std::set<std::string> whole = {"1,2,", "3,4,"};
  for (int round = 0; round < 50; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      OpenDB_Table();
      SetDB_Basic_Handle();
      OpenDB_EPG_Table();
      // Has no exit: only the kill ends the child, so it never runs on into the parent's checks.
      for (int v = 2;; ++v) {
        store_version(v);
        EPGDB_UpdateAll(0, 20, 0x400, 1);
      }
    }
    usleep(std::uniform_int_distribution<int>(2000, 40000)(rng));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    SCOPED_TRACE(round);
    ASSERT_EQ(epg("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // The view and the stored table are checked apart, because a kill between store and rebuild
    // may rightly leave them at different versions.
    EXPECT_TRUE(whole.count(view_ids())) << view_ids();
    std::string stored;
    for (const auto& r : epg("select EventID from EPG_PF_20_0x0400 order by EventID"))
      stored += r + ",";
    EXPECT_TRUE(whole.count(stored)) << stored;
  }
}

// A writer killed at any moment loses at most the batch in hand: the file
// opens, passes the integrity check and holds every batch committed before
// the kill, each one whole (the events are one run from the first on).
TEST_F(EpgDbProcess, KilledWriterKeepsEveryCommittedBatch) {
  CloseDB_EPG_Table();
  CloseDB_Table();
  std::mt19937 rng(4242);
  constexpr int kSections = 1500;  // one event each, below the list's 2048
  for (int round = 0; round < 12; ++round) {
    // Rows left by the round before would otherwise count as this round's.
    epg("DROP TABLE IF EXISTS EPG_Schedule_20_0x0400");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      OpenDB_Table();
      SetDB_Basic_Handle();
      OpenDB_EPG_Table();
      EPGDB_SetBatchSpan(4);
      for (int k = 0; k < kSections; ++k) {
        // If the counter moves during the store at k = 30, the child reports 30: ids 1 to 30 went
        // in earlier.
        const uint64_t before = EPGDB_BatchCommits();
        const auto id = static_cast<uint16_t>(k + 1);
        store(20, header(0x50, 0x400, 1, k % 256),
              {{id, kDay, static_cast<uint8_t>(k % 24), 0, 0, 0, 1, 0, ""}});
        // A commit at the start of this store holds the sections before it.
        if (EPGDB_BatchCommits() != before && write(report[1], &k, sizeof k) != sizeof k) _exit(1);
        usleep(150);
      }
      EPGDB_FlushBatch();
      const int all = kSections;
      if (write(report[1], &all, sizeof all) != sizeof all) _exit(1);
      // Waits for the kill instead of returning into the test code.
      pause();
    }
    // With this end left open, the read loop below would never see end of file after the child's
    // death.
    close(report[1]);
    usleep(std::uniform_int_distribution<int>(20000, 250000)(rng));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    int committed = 0, k = 0;
    while (read(report[0], &k, sizeof k) == sizeof k) committed = k;
    close(report[0]);
    SCOPED_TRACE(round);
    SCOPED_TRACE(committed);
    ASSERT_EQ(epg("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // A kill before the first commit leaves no table to query.
    if (epg("select count(*) from sqlite_master where name='EPG_Schedule_20_0x0400'") ==
        std::vector<std::string>{"0"}) {
      EXPECT_EQ(committed, 0) << "a committed batch made the table";
      continue;
    }
    const auto stats =
        epg("select count(*), coalesce(min(EventID), 0), coalesce(max(EventID), 0) "
            "from EPG_Schedule_20_0x0400");
    int count = 0, first = 0, last = 0;
    ASSERT_EQ(std::sscanf(stats.at(0).c_str(), "%d|%d|%d", &count, &first, &last), 3);
    std::printf("round %d: %d sections committed before the kill, %d stored\n", round, committed,
                count);
    // More rows than reported is fine: the kill can fall between a commit and its report.
    EXPECT_GE(count, committed);
    if (count > 0) {
      EXPECT_EQ(first, 1);
      // Ids are distinct, so 40 rows starting at 1 must end at 40; a last id of 41 would mean a
      // gap.
      EXPECT_EQ(last, count) << "a batch was torn";
    }
  }
}

TEST_F(EpgDbProcess, ReaderNeverSeesAnEmptyView) {
  store_version(1);
  EPGDB_UpdateAll(0, 20, 0x400, 1);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    for (int k = 0; k < 1000; ++k) {
      // Twenty new versions, 2 to 21, swap the view's ids between rebuilds.
      if (k % 50 == 0) store_version(2 + k / 50);
      EPGDB_UpdateAll(0, 20, 0x400, 1);
    }
    _exit(0);
  }
  std::string path = kvo::platform::path(kEpgPath);
  int reads = 0, busy = 0, empty = 0, other = 0;
  for (;;) {
    int status = 0;
    // Asked before the read, so one last read still runs after the writer has exited.
    bool done = waitpid(writer, &status, WNOHANG) == writer;
    sqlite3* db = nullptr;
    // No busy timeout is set, so a locked file returns SQLITE_BUSY at once; that is counted, not
    // failed.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* s = nullptr;
    if (rc == SQLITE_OK)
      rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM EPG_PF", -1, &s, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      ++reads;
      // A rebuild that committed its delete before its inserts would be caught here.
      if (sqlite3_column_int(s, 0) == 0) ++empty;
    } else if (rc == SQLITE_BUSY) {
      ++busy;
    } else {
      ++other;
      ADD_FAILURE() << "read failed with " << rc << " " << sqlite3_errmsg(db);
    }
    // Runs on failed reads too: finalizing a null statement does nothing, and a failed open still
    // needs its close.
    sqlite3_finalize(s);
    sqlite3_close(db);
    if (done) {
      EXPECT_TRUE(WIFEXITED(status));
      break;
    }
    usleep(2000);  // a screen's pace, not a busy loop
  }
  EXPECT_GT(reads, 0);
  EXPECT_EQ(empty, 0);
  EXPECT_EQ(other, 0);
  std::printf("reads %d, busy %d\n", reads, busy);
}

}  // namespace
