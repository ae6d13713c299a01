// Section stores, view rebuilds and clock reads on three threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/si/db/epg_fixture.h"

namespace {

// Exercises the EPG entry points concurrently: the test thread sets the clock, stores and purges,
// while two helper threads rebuild the views and read the clock until a shared atomic flag stops
// them.
class EpgDbThreads : public epgtest::EpgDb {};

TEST_F(EpgDbThreads, StoresRebuildsAndClockReads) {
  std::atomic<bool> stop{false};
  std::thread rebuilder([&] {
    while (!stop) EPGDB_UpdateAll(0, 20, 0x400, 0);
  });
  std::thread clock_reader([&] {
    int mjd, y, mo, d, h, mi, s, ms;
    while (!stop) {
      if (kvo_db_get_pvl_time(&mjd, &y, &mo, &d, &h, &mi, &s, &ms) == 0) {
        EXPECT_GE(mjd, 60000);
      }
      kvo_db_get_pvl_base_time(&mjd, &y, &mo, &d, &h, &mi, &s);
    }
  });
  for (int k = 0; k < 60; ++k) {
    KVO_PVL_TIME t{60000, 10, static_cast<uint8_t>(k % 60), 0, {0, 0}};
    kvo_db_update_pvl_time_TOT(&t, nullptr);
    // The version runs from 0 to 31 and wraps, so k = 32 stores version 0 and each pass replaces
    // the table the rebuilder may be reading.
    epgtest::store(20, epgtest::header(0x4E, 0x400, k % 32, 0),
                   {{static_cast<uint16_t>(k), 60000, 10, 0, 0, 1, 0, 0, "N"}});
    EPGDB_PurgePFEvents(0x400, -1);
  }
  stop = true;
  rebuilder.join();
  clock_reader.join();
  EXPECT_EQ(epgtest::epg("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
