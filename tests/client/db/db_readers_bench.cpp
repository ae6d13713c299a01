// The five reader calls of one channel select on a 100-service database.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_ui_state.h"
#include "platform/platform_root.h"
#include "si/db/channel_db.h"

namespace {

// Times one round of five database readers, each fed by what the ones before it returned, on a
// list of 100 services. Writing the records, closing the writers' handles and starting the UI
// state happen before the timed loop, and the cleanup after it, so only the reader calls are
// measured. The row index wraps at 100, so long runs go round the whole list instead of reading
// past its end.
void BM_SelectReaders(benchmark::State& state) {
  char tmpl[] = "/tmp/kvo-readbench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  kvo::platform::set_root(dir);
  OpenDB_Table();
  SetDB_Basic_Handle();
  static const char kName[] = "Station";
  for (int ch = 0; ch < 10; ++ch) {
    for (int k = 0; k < 10; ++k) {
      ISDBT_SI_STATE s{};
      s.channel_number = ch;
      // Each channel has a block of 16 ids and uses ten, so no two services share one: channel 9,
      // service 9 gets 0x0499.
      s.service_id = static_cast<uint16_t>(0x0400 + ch * 16 + k);
      s.service_type = 1;
      s.remote_control_key_id = static_cast<uint8_t>(ch + 1);
      s.service_name = kName;
      s.service_name_length = sizeof kName - 1;
      s.video_pid = 0x100;
      s.audio[0].pid = 0x110;
      s.audio_count = 1;
      InsertDB_Channel(&s);
      InsertDB_Service(&s);
      UpdateDB_Channel_PIDs(s.service_id, ch, 0, &s);
      UpdateDB_Channel_Name(s.service_id, ch, 0, &s);
      UpdateDB_Channel_RemoconID(s.service_id, ch, 0, &s);
    }
    UpdateDB_Channel_SQL(ch, 0, -1);
  }
  CloseDB_Table();
  KVO_UI_ISDBT_Init();
  int n = 0;
  for (auto _ : state) {
    int32_t three = 0, branch = 0, remote = 0, channel = 0, sid = 0, video = 0, pos = 0;
    kvo_isdbt_db_get_channelThreeDigitNo_byIndex(&three, &branch, &remote, n % 100);
    kvo_isdbt_db_get_channeNo_byIndex(&channel, n % 100);
    kvo_isdbt_db_get_channelServiceID_byCHInfo(&sid, &video, three, branch, remote, channel);
    char name[KVO_UI_NAME_SIZE] = {};
    kvo_isdbt_db_get_channel_name(name, channel, three);
    kvo_isdbt_db_get_dbIndex_byChInfo(&pos, &branch, channel, three);
    ++n;
  }
  KVO_UI_ISDBT_Deinit();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SelectReaders)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
