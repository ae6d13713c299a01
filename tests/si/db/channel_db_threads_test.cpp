// Queries on two threads and flushes on a third.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/si/db/channel_db_fixture.h"

namespace {

// Two reader threads loop over the channel queries while the test thread adds services and flushes
// them; query results are not compared, only progress and the file's integrity.
class ChannelDbThreads : public dbtest::ChannelDb {};

TEST_F(ChannelDbThreads, QueriesBesideFlushes) {
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  auto reader = [&] {
    KVOISDBT_ChannelRow rows[8];
    char name[64];
    while (!stop) {
      kvo_db_get_channel_totalcount_ForALL();
      kvo_db_get_channel_alldata_ForALL(rows, 8);
      kvo_db_get_channel_name_ForChannelandDigitNo(name, sizeof name, 20, 12);
      KVOISDBT_ChannelRow one;
      kvo_db_get_channel_data_ForChannelandServiceID(&one, 20, 0x0401);
      ++reads;
    }
  };
  std::thread a(reader), b(reader);
  for (int k = 0; k < 40; ++k) {
    // One to three services per round: k = 2 adds 0x0401 to 0x0403, so the list the readers see
    // can change size.
    for (int id = 0x0401; id < 0x0401 + 1 + k % 3; ++id)
      dbtest::add_service(dbtest::si(20, id, 1, "N"));
    dbtest::flush(20);
  }
  // Must come before the joins, since the readers loop until it is set.
  stop = true;
  a.join();
  b.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(dbtest::home("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
