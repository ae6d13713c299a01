// A writer process flushing one channel in a loop while four threads call
// every reader: no crash, every text terminated, no descriptor left open,
// and every failure the documented -1.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/client/db/reader_fixture.h"

namespace {

int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

class ReaderStress : public readertest::Readers {};

TEST_F(ReaderStress, ReadersBesideAWriterProcess) {
  readertest::write_service(20, 0x0400, 1, 1, "Stable name");
  dbtest::flush(20);
  CloseDB_Table();
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    OpenDB_Table();
    SetDB_Basic_Handle();
    for (int k = 0;; ++k) {
      readertest::write_service(20, 0x0400, 1, 1, k % 2 ? "Stable name" : "Other name");
      UpdateDB_Channel_SQL(20, 0, -1);
      UpdateDB_Service_SQL(20, 0, -1);
      usleep(2000);  // the air's pace: a channel flush now and then, not back to back
    }
  }
  int before = open_descriptors();
  std::atomic<int> bad{0};
  auto reader = [&](int seed) {
    for (int k = 0; k < 1000; ++k) {
      char name[KVO_UI_NAME_SIZE];
      std::memset(name, '#', sizeof name);
      int32_t a = 0, b = 0, c = 0;
      int rc = 0;
      switch ((k + seed) % 5) {
        case 0:
          rc = kvo_isdbt_db_get_channel_name(name, 20, 11);
          if (rc == 0 && std::memchr(name, 0, sizeof name) == nullptr) ++bad;
          break;
        case 1: rc = kvo_isdbt_db_get_channelThreeDigitNo_byIndex(&a, &b, &c, 0); break;
        case 2: rc = kvo_isdbt_db_get_dbIndex_byChInfo(&a, &b, 20, 11); break;
        case 3: rc = kvo_isdbt_db_get_channelServiceID_byCHInfo(&a, &b, 11, 0, 1, 20); break;
        default: rc = kvo_isdbt_db_get_channel_count2_byServiceType(0, 0) >= 0 ? 0 : -1; break;
      }
      if (rc != 0 && rc != -1) ++bad;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(reader, t);
  for (auto& t : threads) t.join();
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(open_descriptors(), before);
  OpenDB_Table();
}

}  // namespace
