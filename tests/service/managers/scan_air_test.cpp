// The managers on the sample air: the real tuner on the simulated
// demodulator, the demux component and the SI and database code. A channel
// scan of channel 27 fills the channel database; a channel without a
// broadcast ends after its bounded wait and writes nothing.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pipeline/demux_component/omx_pvl_demux_component.h"
#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "pipeline/graph/kvo_pvl_service.h"
#include "platform/air/air.h"
#include "platform/standins.h"
#include "service/managers/kvo_demux_manager.h"
#include "service/managers/kvo_service_hooks.h"
#include "service/managers/kvo_tuner_manager.h"
#include "pipeline/tsif/kvo_tsif.h"
#include "si/db/channel_db.h"
#include "si/handlers/si_handlers.h"
#include "si/si_state.h"
#include "si/table_dispatcher.h"
#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/support/platform_root.h"
#include "tools/kvo-esdump/null_decoder.h"
#include "tools/kvo-fwgen/fwgen.h"

namespace fs = std::filesystem;

namespace {

uint32_t japan() { return 0xE0000008u; }

class ScanAir : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvo::test::link_sample_air())
      GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
    std::string error;
    ASSERT_TRUE(kvo::fwgen::write_images(&error)) << error;
    kvo_pvl_service_callbacks c{};
    c.get_feature_word = japan;
    kvo_pvl_register_service_callbacks(&c);
    kvo::platform::install_standins();
    kvo_omx_register_component_ctor(KVO_OMX_TYPE_VIDEO_DECODER,
                                    kvo::esdump::null_video_decoder_ctor);
    kvo_omx_register_component_ctor(KVO_OMX_TYPE_AUDIO_DECODER,
                                    kvo::esdump::null_audio_decoder_ctor);
    kvo_service_register_components();
    kvo_omx_reset_tables();
    kvo_manager_demux_set_flags(0xE0000008u);
    kvo_manager_demux_install_db_hooks();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    kvo_manager_tuner_init(9);
    // The process layer opens the channel databases and picks the lists' one.
    OpenDB_Table();
    SetDB_ChannelDBIndex(0);
    SetDB_Basic_Handle();
    kvo_manager_demux_init();
    ISDBT_TSPARSE_InstallHandlers();
    // As the process layer's start: no service chosen, and no table versions
    // kept. The dispatcher's registry lives for the process; a play records
    // the NIT's version under its request, and a scan that met it would skip
    // the channel's NIT and find nothing.
    ISDBT_TSPARSE_SetCurrentServiceID(0xFFFF);
    ISDBT_TSPARSE_ResetTables();
    ASSERT_EQ(kvo_tuner_open(0), 0);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    if (IsSkipped()) return;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    kvo_tuner_close();
    kvo_manager_demux_deinit();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    kvo_pvl_register_service_callbacks(nullptr);
  }
  static int channel_of(int32_t khz) {
    int32_t index = -1;
    KVO_PvL_TUNER_GetChannelIndex(khz, &index);
    return index;
  }
  static int scan(int channel) {
    ISDBT_SI_STATE* st = ISDBT_TSPARSE_GetSIState();
    st->channel_number = channel;
    st->country_code = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = kvo_tuner_scan_one_channel(channel, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    if (getenv("SCAN_LOG")) fprintf(stderr, "%s\n%s", out.c_str(), err.c_str());
    return rc;
  }
};

TEST_F(ScanAir, Channel27FillsTheChannelDatabase) {
  const int ch = channel_of(557143);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(scan(ch), 0);
  const int total = kvo_db_get_channel_totalcount_ByChannel(ch);
  ASSERT_GE(total, 2) << "the full-seg and the one-seg service";
  std::vector<KVOISDBT_ChannelRow> rows(static_cast<size_t>(total));
  kvo_db_get_channel_alldata_ByChannel(rows.data(), total, ch);
  bool full = false, one = false;
  for (const KVOISDBT_ChannelRow& r : rows) {
    const uint32_t* w = r.word;
    EXPECT_EQ(w[kRowChannel], static_cast<uint32_t>(ch));
    if (w[kRowPmt] == 496) {
      full = true;
      EXPECT_EQ(w[kRowVideo], 0x100u) << "video PID";
      EXPECT_EQ(w[kRowAudio], 0x110u) << "audio PID";
      EXPECT_EQ(w[kRowServiceId], 23560u) << "service id";
    }
    if (w[kRowPmt] == 0x1FC8) {
      one = true;
      EXPECT_EQ(w[kRowVideo], 0x181u);
      EXPECT_EQ(w[kRowServiceId], 23944u);
    }
    EXPECT_GT(w[kRowTsId], 0u) << "transport stream id";
  }
  EXPECT_TRUE(full);
  EXPECT_TRUE(one);
}

TEST_F(ScanAir, ChannelWithoutBroadcastEndsAfterItsWaits) {
  const int ch = channel_of(473143);  // nothing on the air there
  ASSERT_GE(ch, 0);
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = scan(ch);
  EXPECT_NE(rc, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  EXPECT_EQ(kvo_db_get_channel_totalcount_ByChannel(ch), 0) << "nothing written";
}

}  // namespace

namespace {

std::atomic<int> g_reapplied{0};
int on_update_set() {
  ++g_reapplied;
  return 0;
}

TEST_F(ScanAir, PlaySetUpOpensItsFiltersAndTheBackScanCompletes) {
  const int ch = channel_of(557143);
  ASSERT_EQ(scan(ch), 0);
  g_reapplied = 0;
  kvo_manager_hooks h{};
  h.update_set = on_update_set;
  kvo_manager_set_hooks(&h);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  kvo_manager_demux_set_state(KVO_DEMUX_STATE_PLAY);
  kvo_manager_demux_set_scan_info(ch, 0, 0);
  kvo_manager_demux_set_current_serviceid(23560);
  kvo_tuner_select_channel_NoWaitLock(ch);
  kvo_manager_demux_set_tsif_packet_count(512);
  // The stored PMT PID taken as 0: the back-scan runs.
  kvo_manager_demux_start_play(0, 0x110, 0x100, 15, 2, 0, 0, 0, 0, 0x1FF, 0, 0, 0, 23560, 0xFFFE);
  const tsif_pid_param table = KVO_TSIF_GetPIDTable();
  std::set<uint32_t> pids(table.pid, table.pid + table.valid_data_cnt);
  for (int i = 0; i < 60 && g_reapplied == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kvo_manager_demux_stop(1, 1, 1, 1, 1, 0);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  kvo_manager_set_hooks(nullptr);
  EXPECT_EQ(g_reapplied.load(), 1) << "the back-scan completes once and re-applies the channel";
  // NIT, TOT, BIT, CDT, EIT, the PCR and the audio and video PIDs are in the
  // TS interface's PID table.
  for (uint32_t pid : {0x10u, 0x14u, 0x24u, 0x29u, 0x12u, 0x27u, 0x1FFu, 0x100u, 0x110u})
    EXPECT_TRUE(pids.count(pid)) << std::hex << pid;
}

}  // namespace

namespace {

std::atomic<int> g_candidates{0};
int stop_at_first(int) {
  ++g_candidates;
  kvo_tuner_set_scan_stop();
  return 0;
}

TEST_F(ScanAir, HandoverStopFlagEndsTheSearchAfterOneCandidate) {
  const int ch = channel_of(557143);
  ASSERT_EQ(scan(ch), 0);
  g_candidates = 0;
  kvo_manager_hooks h{};
  h.handover_progress = stop_at_first;
  kvo_manager_set_hooks(&h);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  uint16_t network = 0;
  ISDBT_TSPARSE_GetNetworkID(&network);
  kvo_manager_tuner_handover_load(ch, network, nullptr, nullptr);
  const TunerHandoverLists lists = kvo_manager_tuner_handover_lists();
  int same = 0;
  const int found = kvo_manager_tuner_handover_find(ch, 0, &same);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  kvo_tuner_clear_scan_stop();
  kvo_manager_set_hooks(nullptr);
  EXPECT_EQ(lists.relay_count, 1) << "channel 33 from the NIT's terrestrial delivery";
  EXPECT_EQ(lists.relay[0], channel_of(593143));
  EXPECT_EQ(found, -1);
  EXPECT_EQ(g_candidates.load(), 1);
}

}  // namespace

namespace {

std::vector<int> g_tried;
int record_candidate(int channel) {
  g_tried.push_back(channel);
  return 0;
}

// The handover lists without a relay entry: the terrestrial block the channel
// database holds names only 27 itself, and the last NIT's descriptors are gone.
// With 27 lost, the search tries 27 five times, then the band list in order,
// passing channel 21 (another network) and 27, and takes 33, whose network is
// 27's.
TEST_F(ScanAir, HandoverWithoutARelayEntryFindsTheRelayInTheBandList) {
  const int ch = channel_of(557143), relay = channel_of(593143), base = channel_of(473143);
  ASSERT_EQ(scan(ch), 0);
  uint16_t network = 0;
  ISDBT_TSPARSE_GetNetworkID(&network);
  {
    std::ofstream lost(kvo::platform::air::dir() + "/557143.profile");
    lost << "0 lost\n";
  }
  g_tried.clear();
  kvo_manager_hooks h{};
  h.handover_progress = record_candidate;
  kvo_manager_set_hooks(&h);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ISDBT_TSPARSE_ResetDescInfo();
  uint8_t terrestrial[64] = {};
  terrestrial[4] = 1;
  terrestrial[5] = static_cast<uint8_t>(ch - base);
  kvo_manager_tuner_handover_load(ch, network, terrestrial, nullptr);
  const TunerHandoverLists lists = kvo_manager_tuner_handover_lists();
  int same = -1;
  const int found = kvo_manager_tuner_handover_find(ch, 0, &same);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  kvo_manager_set_hooks(nullptr);
  EXPECT_EQ(lists.relay_count, 0);
  ASSERT_GT(lists.band_count, relay - base);
  EXPECT_EQ(lists.band[0], base);
  EXPECT_EQ(found, relay) << out;
  EXPECT_EQ(same, 0);
  std::vector<int> expected(5, ch);
  for (int c = base; c <= relay; ++c) expected.push_back(c);
  EXPECT_EQ(g_tried, expected);
  EXPECT_NE(out.find("detected a RELAY handover channnel(" + std::to_string(relay) + ")"),
            std::string::npos);
  // The search's channel scan stored the relay's services.
  EXPECT_EQ(kvo_db_get_channel_totalcount_ByChannel(relay), 2);
}

}  // namespace
