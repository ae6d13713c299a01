// The channel databases against other processes: a flush killed at any
// moment, and a flush that meets a reader's lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/si/db/channel_db_fixture.h"

namespace {

using dbtest::add_service;
using dbtest::home;
using dbtest::si;

// The sets share no id and differ in size, so a mixture such as "1025,1041," matches neither text.
const std::vector<int> kSetA = {0x0401, 0x0402};
const std::vector<int> kSetB = {0x0411, 0x0412, 0x0413};

// Queues every record before flushing. Channels and services are two separate flushes, so a kill
// between them can leave the tables holding different sets. An ASSERT here ends this helper, not
// the calling test.
void write_set(const std::vector<int>& ids) {
  for (int id : ids) add_service(si(20, id, 1, "Station"));
  ASSERT_EQ(UpdateDB_Channel_SQL(20, 0, -1), 0);
  ASSERT_EQ(UpdateDB_Service_SQL(20, 0, -1), 0);
}

std::string joined(const std::vector<std::string>& rows) {
  std::string s;
  for (const auto& r : rows) s += r + ",";
  return s;
}

// Ends with a comma as joined() does, so the two texts compare directly.
std::string set_text(const std::vector<int>& ids) {
  std::string s;
  for (int id : ids) s += std::to_string(id) + ",";
  return s;
}

class ChannelDbProcess : public dbtest::ChannelDb {};

TEST_F(ChannelDbProcess, FlushKilledAtRandomMomentsLeavesOneWholeSet) {
  write_set(kSetA);
  // An SQLite connection must not be carried across fork(), so the parent closes before the first
  // round.
  CloseDB_Table();
  std::mt19937 rng(12345);
  const std::set<std::string> whole = {set_text(kSetA), set_text(kSetB)};
  for (int round = 0; round < 50; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      OpenDB_Table();
      SetDB_Basic_Handle();
      // Starts with kSetB because kSetA is stored, and never ends: SIGKILL is the child's way out.
      for (int k = 0;; ++k) write_set(k % 2 ? kSetA : kSetB);
    }
    usleep(std::uniform_int_distribution<int>(2000, 40000)(rng));
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped its file locks are gone and the queries below can't meet them.
    waitpid(child, &status, 0);
    SCOPED_TRACE(round);
    ASSERT_EQ(home("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // Each table is checked alone, as the two may hold different sets.
    EXPECT_TRUE(whole.count(
        joined(home("select serviceID from channels where channelNumber=20 order by serviceID"))))
        << joined(home("select serviceID from channels order by serviceID"));
    EXPECT_TRUE(
        whole.count(joined(home("select usServiceID from services where uiCurrentChannelNumber=20 "
                                "order by usServiceID"))));
  }
}

// A child holding a read transaction on HOME for `hold_ms`; returns once the
// lock is held.
pid_t hold_read_lock(int hold_ms) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(kvo::platform::path(kChannelHomePath).c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    // BEGIN alone takes no lock; this first read takes the shared lock, kept until COMMIT.
    sqlite3_exec(db, "SELECT count(*) FROM channels", nullptr, nullptr, nullptr);
    char c = 1;
    (void)!write(fds[1], &c, 1);
    usleep(static_cast<useconds_t>(hold_ms) * 1000);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // Skips the exit handlers and test state inherited from the parent.
    _exit(0);
  }
  // Blocks until the child's byte, sent after its SELECT.
  char c;
  (void)!read(fds[0], &c, 1);
  close(fds[0]);
  close(fds[1]);
  return child;
}

TEST_F(ChannelDbProcess, FlushWaitsForAReaderThenSucceeds) {
  write_set(kSetA);
  pid_t reader = hold_read_lock(300);
  for (int id : kSetB) add_service(si(20, id, 1, "Station"));
  EXPECT_EQ(UpdateDB_Channel_SQL(20, 0, -1), 0);
  waitpid(reader, nullptr, 0);
  EXPECT_EQ(joined(home("select serviceID from channels order by serviceID")), set_text(kSetB));
}

TEST_F(ChannelDbProcess, FlushPastTheRetryBudgetFailsCleanly) {
  write_set(kSetA);
  // 2500 ms outlasts the flush's retries, where 300 ms above did not.
  pid_t reader = hold_read_lock(2500);
  for (int id : kSetB) add_service(si(20, id, 1, "Station"));
  EXPECT_EQ(UpdateDB_Channel_SQL(20, 0, -1), -1);
  // The reader must end first, so that its lock can't disturb the checks.
  waitpid(reader, nullptr, 0);
  EXPECT_EQ(joined(home("select serviceID from channels order by serviceID")), set_text(kSetA))
      << "rolled back: the stored set is whole";
  EXPECT_EQ(home("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
