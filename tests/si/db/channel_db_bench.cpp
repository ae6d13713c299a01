// A 64-service channel flush and the largest area preset fill.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/platform_root.h"
#include "si/db/channel_db.h"
#include "si/db/db_hooks.h"
#include "si/region_tables.h"

namespace {

struct Databases {
  std::string dir;
  Databases() {
    // mkdtemp writes the folder's name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/kvo-dbbench-XXXXXX";
    dir = mkdtemp(tmpl);
    // The root has to be set before the databases are opened, or they would be looked for outside
    // the temporary folder.
    kvo::platform::set_root(dir);
    OpenDB_Table();
    SetDB_Basic_Handle();
  }
  ~Databases() {
    // Closed first, so that no database is still open when its folder is removed.
    CloseDB_Table();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_Flush64Services(benchmark::State& state) {
  Databases dbs;
  static const char kName[] = "Station";
  for (auto _ : state) {
    // Every iteration uses the same ids, 0x0400 to 0x043F, on channel 20. The two SQL calls after
    // the loop write the lists once for all 64.
    for (int k = 0; k < 64; ++k) {
      ISDBT_SI_STATE s{};
      s.channel_number = 20;
      s.service_id = static_cast<uint16_t>(0x0400 + k);
      s.service_type = 1;
      s.service_name = kName;
      s.service_name_length = sizeof kName - 1;
      InsertDB_Channel(&s);
      InsertDB_Service(&s);
      UpdateDB_Channel_Name(s.service_id, 20, 0, &s);
      UpdateDB_Service_Name(s.service_id, 20, 0, &s);
    }
    UpdateDB_Channel_SQL(20, 0, -1);
    UpdateDB_Service_SQL(20, 0, -1);
  }
}
BENCHMARK(BM_Flush64Services)->Unit(benchmark::kMillisecond);

void BM_LargestPresetFill(benchmark::State& state) {
  Databases dbs;
  int best = 10, most = 0;
  for (int area = 10; area <= 62; ++area) {
    ISDBT_Reset_CurPresetChannelList();
    // On a tie the lowest area stays, since only a larger count replaces it. The search runs
    // outside the timed loop.
    if (ISDBT_Set_CurPresetChannelListByRegion(area) && ISDBT_Get_PresetCount() > most) {
      most = ISDBT_Get_PresetCount();
      best = area;
    }
  }
  state.SetLabel("area " + std::to_string(best) + ", " + std::to_string(most) + " entries");
  for (auto _ : state) UpdateDB_ChannelTablePreset(best);
}
BENCHMARK(BM_LargestPresetFill)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
