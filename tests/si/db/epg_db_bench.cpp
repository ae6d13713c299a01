// Schedule sections stored per second (committed in batches, or one
// transaction per section as with a batch span of 0; the file in /dev/shm as on
// the receiver, or in a disk-backed folder), and a one-day schedule view
// rebuild with eight services' tables in the file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/platform_root.h"
#include "si/db/channel_db.h"
#include "si/db/epg_db.h"

namespace {

struct Databases {
  std::string dir;
  explicit Databases(const char* parent = "/dev/shm") {
    std::string tmpl = std::string(parent) + "/kvo-epgbench-XXXXXX";
    dir = mkdtemp(tmpl.data());
    kvo::platform::set_root(dir);
    OpenDB_Table();
    SetDB_Basic_Handle();
    OpenDB_EPG_Table();
  }
  ~Databases() {
    CloseDB_EPG_Table();
    CloseDB_Table();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

KVOISDBT_EIT_HEADER header(int table_id, int service, int version, int section) {
  KVOISDBT_EIT_HEADER h{};
  h.table_id = static_cast<uint32_t>(table_id);
  h.service_id = static_cast<uint32_t>(service);
  h.version = static_cast<uint32_t>(version);
  h.section = static_cast<uint32_t>(section);
  return h;
}

// One schedule section of three one-hour events.
void store_section(int service, int version, int section) {
  KVOISDBT_EIT_HEADER h = header(0x50, service, version, section);
  static const char kName[] = "Programme name";
  uint16_t ids[3];
  for (int k = 0; k < 3; ++k) {
    ISDBT_SI_EIT_EVENT ev{};
    ev.event_id = static_cast<uint16_t>(section * 3 + k);
    ev.start_mjd = static_cast<uint16_t>(60000 + ev.event_id / 24);
    ev.start_hour = static_cast<uint8_t>(ev.event_id % 24);
    ev.duration_hour = 1;
    if (EPGDB_CountScheduleEvent(20, 0, ev.event_id, &h) == 0)
      EPGDB_AddScheduleEvent(20, 0, &h, &ev);
    EPGDB_SetShortEventInfo("EPG_Schedule", sizeof kName - 1, kName, sizeof kName - 1, kName, 20, 0,
                            &h, &ev);
    ids[k] = ev.event_id;
  }
  EPGDB_StoreEITSection(&h, ids, 3, 20, 0);
}

// Arguments: the batch span in ms (0: a transaction per section), and the
// root's parent (0: /dev/shm, 1: /var/tmp, disk-backed on most machines).
void BM_ScheduleSectionStore(benchmark::State& state) {
  EPGDB_SetBatchSpan(static_cast<int>(state.range(0)));
  Databases dbs(state.range(1) ? "/var/tmp" : "/dev/shm");
  const uint64_t commits = EPGDB_BatchCommits();
  int n = 0;
  for (auto _ : state) {
    store_section(0x400, 1 + (n / 64) % 30, n % 64);
    if (++n % 64 == 0) EPGDB_PurgeScheduleEvents(-1, -1);
  }
  EPGDB_FlushBatch();
  const auto transactions = static_cast<double>(EPGDB_BatchCommits() - commits);
  state.counters["sections/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["transactions"] = transactions;
  state.counters["sections/transaction"] = transactions > 0 ? n / transactions : 0;
  EPGDB_SetBatchSpan(1000);
}
BENCHMARK(BM_ScheduleSectionStore)
    ->ArgNames({"span_ms", "disk"})
    ->Args({0, 0})
    ->Args({1000, 0})
    ->Args({0, 1})
    ->Args({1000, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_OneDayScheduleRebuild(benchmark::State& state) {
  Databases dbs;
  for (int service = 0; service < 8; ++service)
    for (int section = 0; section < 16; ++section) store_section(0x400 + service, 1, section);
  KVO_PVL_TIME t{60000, 0, 0, 0, {0, 0}};
  kvo_db_update_pvl_time(&t);
  for (auto _ : state) EPGDB_UpdateAll(0, 20, 0x403, 2);
}
BENCHMARK(BM_OneDayScheduleRebuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
