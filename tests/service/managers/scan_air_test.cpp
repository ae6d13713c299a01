// The managers on the sample air: the real tuner on the simulated
// demodulator, the demux component and the SI and database code. A channel
// scan of channel 27 fills the channel database; a channel without a
// broadcast ends after its bounded wait and writes nothing; of 27 and its
// relay 33 the stronger is kept however fast its scan; services whose PAT
// entry or PMT never came are not stored.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <iterator>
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
#include "tests/support/run_command.h"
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

namespace {

// A channel's rows as stored: (service id, PMT PID, video PID, audio PID,
// transport stream id, berAVG).
struct StoredRow {
  int service, pmt, video, audio, tsid, ber;
};

std::vector<StoredRow> stored_rows(int channel) {
  std::vector<StoredRow> rows;
  sqlite3_stmt* s = nullptr;
  const std::string sql =
      "SELECT serviceID, PMT_PID, videoPID, audioPID, TStreamID, berAVG FROM channels WHERE "
      "channelNumber=" +
      std::to_string(channel) + " ORDER BY serviceID";
  if (sqlite3_prepare_v2(ISDBT_GetDB_Handle(), sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
    return rows;
  while (sqlite3_step(s) == SQLITE_ROW)
    rows.push_back({sqlite3_column_int(s, 0), sqlite3_column_int(s, 1), sqlite3_column_int(s, 2),
                    sqlite3_column_int(s, 3), sqlite3_column_int(s, 4), sqlite3_column_int(s, 5)});
  sqlite3_finalize(s);
  return rows;
}

std::string describe(const std::vector<StoredRow>& rows) {
  std::string out;
  for (const StoredRow& r : rows)
    out += "[sid " + std::to_string(r.service) + " pmt " + std::to_string(r.pmt) + " video " +
           std::to_string(r.video) + " audio " + std::to_string(r.audio) + " tsid " +
           std::to_string(r.tsid) + " ber " + std::to_string(r.ber) + "] ";
  return out;
}

// The case's own broadcast in place of the sample air's link.
void replace_broadcast(int32_t khz, const std::string& bytes) {
  const std::string path = kvo::platform::air::broadcast_path(khz);
  fs::remove(path);
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The broadcast with every packet of `pid` turned into a null packet.
std::string without_pid(std::string ts, int pid) {
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    auto* p = reinterpret_cast<uint8_t*>(&ts[at]);
    if (((p[1] & 0x1F) << 8 | p[2]) == pid) {
      p[1] = static_cast<uint8_t>((p[1] & 0xE0) | 0x1F);
      p[2] = 0xFF;
    }
  }
  return ts;
}

constexpr int32_t k27 = 557143, k33 = 593143;  // 33 relays 27's transport stream at -68 dBm

// A sample description rebuilt with other table intervals (fast_tables.py)
// in place of the sample air's broadcast; false when it could not be built.
bool rebuild(int32_t khz, const char* description, const std::string& intervals, std::string* log) {
  const std::string cache = fs::path(kvo::test::shared_sample_air()).parent_path() / "cache";
  const std::string out = kvo::platform::air::dir() + "/rebuilt-" + std::to_string(khz) + ".ts";
  int status = -1;
  *log = kvo::test::run_command(
      "KVO_TOOLS_DIR=" KVO_BINARY_DIR "/tools python3 " KVO_SOURCE_DIR
      "/tests/service/managers/fast_tables.py " KVO_SOURCE_DIR "/tools/kvo-broadcast/samples/" +
          std::string(description) + " " + out + " " + cache + " " + intervals + " 2>&1",
      &status);
  if (status != 0) return false;
  replace_broadcast(khz, read_bytes(out));
  return true;
}

// Channel 27 rebuilt with its tables every 30-40 ms: its scan has them all
// within the first 250 ms wait and so takes one strength reading, while the
// relay's scan (its BIT every second) takes two or more. Each of 20 scans of
// both keeps the stronger copy, 27, with its strength as read (about 96 at
// -45 dBm), and drops the relay.
TEST_F(ScanAir, DeduplicationKeepsTheStrongerCopyInEveryScan) {
  std::string log;
  ASSERT_TRUE(rebuild(k27, "japan-27.toml", "", &log)) << log;
  ASSERT_TRUE(rebuild(k33, "japan-33.toml", "bit=1.0", &log)) << log;
  const int ch27 = channel_of(k27), ch33 = channel_of(k33);
  int one_wait_scans = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("scan " + std::to_string(round + 1));
    DeleteDB_Table();
    EXPECT_EQ(scan(ch27), 0);
    one_wait_scans += kvo_demux_last_scan_waits() == 1;
    scan(ch33);
    const std::vector<StoredRow> kept = stored_rows(ch27);
    EXPECT_EQ(kept.size(), 2u) << describe(kept);
    for (const StoredRow& r : kept) EXPECT_GE(r.ber, 90) << describe(kept);
    EXPECT_TRUE(stored_rows(ch33).empty()) << describe(stored_rows(ch33));
  }
  // The case shows the fault only where 27's scan ended after one wait.
  EXPECT_GE(one_wait_scans, 10);
}

// A broadcast whose PAT (or a PMT) never comes: the services without a PAT
// entry and PMT are not stored, and without the PAT nothing of the channel
// is, so the relay that carries the same transport stream whole is kept.
TEST_F(ScanAir, ServicesWithoutPatOrPmtAreNotStored) {
  const std::string sample = read_bytes(kvo::test::shared_sample_air() + "/557143.ts");
  ASSERT_FALSE(sample.empty());
  const int ch27 = channel_of(k27), ch33 = channel_of(k33);
  struct Case {
    const char* what;
    int pid;                    // the PID taken off the air
    std::vector<int> services;  // 27's services stored
    bool relay_kept;
  } cases[] = {
      {"no PAT", 0x0000, {}, true},
      {"no full-seg PMT", 0x01F0, {23944}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    replace_broadcast(k27, without_pid(sample, c.pid));
    DeleteDB_Table();
    scan(ch27);
    const std::vector<StoredRow> rows = stored_rows(ch27);
    std::vector<int> services;
    for (const StoredRow& r : rows) {
      services.push_back(r.service);
      EXPECT_NE(r.pmt, 0) << describe(rows);
      EXPECT_NE(r.video, 0) << describe(rows);
      EXPECT_NE(r.audio, 0) << describe(rows);
      EXPECT_NE(r.tsid, 0) << describe(rows);
    }
    EXPECT_EQ(services, c.services) << describe(rows);
    EXPECT_EQ(scan(ch33), 0);
    EXPECT_EQ(stored_rows(ch33).size(), c.relay_kept ? 2u : 0u) << describe(stored_rows(ch33));
  }
}

}  // namespace
