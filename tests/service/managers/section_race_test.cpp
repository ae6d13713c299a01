// The section decoder thread handling real NIT, TOT, EIT and PMT sections
// while another thread sets, stops, scans and ends handover searches: every
// table handler meets every stop and reset path many times. Under the thread
// and address sanitizers this shows that the section data (SI state,
// descriptor store, EPG root, emergency list, back-scan record) has one owner,
// and that the core's audio-track table is written under one lock whoever
// writes it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "common/kvo_memory.h"
#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "client/kvo_cmd_process.h"
#include "service/core/process_core.h"
#include "service/managers/kvo_demux_manager.h"
#include "service/managers/kvo_tuner_manager.h"
#include "service/proc/kvo_pvl_proc.h"
#include "si/db/channel_db.h"
#include "si/db/db_hooks.h"
#include "si/db/epg_db.h"
#include "si/handlers/si_handlers.h"
#include "si/table_dispatcher.h"
#include "tests/common/capture.h"
#include "tests/pipeline/graph/graph_fixture.h"
#include "tests/service/proc/proc_fixture.h"
#include "tests/si/db/channel_db_fixture.h"
#include "tests/si/section_builder.h"
#include "tests/support/platform_root.h"

using namespace kvo::si::test;

namespace {

using Clock = std::chrono::steady_clock;

// Handler calls, counted around the real handlers.
std::atomic<int> g_nit{0}, g_tot{0}, g_eit{0}, g_pmt{0};
int count_nit(int f, int l, ISDBT_SI_TABLE* t) {
  ++g_nit;
  return ISDBT_TSPARSE_ProcessNIT(f, l, t);
}
int count_tot(int f, int l, ISDBT_SI_TABLE* t) {
  ++g_tot;
  return ISDBT_TSPARSE_ProcessTOT(f, l, t);
}
int count_eit(int f, int l, ISDBT_SI_TABLE* t) {
  ++g_eit;
  return ISDBT_TSPARSE_ProcessEIT(f, l, t);
}
int count_pmt(int f, int l, ISDBT_SI_TABLE* t) {
  ++g_pmt;
  return ISDBT_TSPARSE_ProcessPMT(f, l, t);
}

// The service's handlers, with the four counted.
void install_counted_handlers() {
  ISDBT_TSPARSE_InstallHandlers();
  ISDBT_TSPARSE_HOOKS h{};
  h.is_play_state = [] { return kvo_db_hook_demux_state() == 1 ? 1 : 0; };
  h.purge_pf_events = EPGDB_PurgePFEventsHook;
  h.purge_schedule_events = EPGDB_PurgeScheduleEventsHook;
  h.clear_channel_lists = [] {
    ClearDB_Channel();
    ClearDB_Service();
  };
  h.pat = ISDBT_TSPARSE_ProcessPAT;
  h.pmt = count_pmt;
  h.nit = count_nit;
  h.sdt = ISDBT_TSPARSE_ProcessSDT;
  h.eit = count_eit;
  h.tdt = ISDBT_TSPARSE_ProcessTDT;
  h.tot = count_tot;
  h.bit = ISDBT_TSPARSE_ProcessBIT;
  h.cdt = ISDBT_TSPARSE_ProcessCDT;
  ISDBT_TSPARSE_SetHooks(&h);
}

// A section with another version number (and its CRC made again), so that
// the dispatcher does not skip it as already known.
Bytes with_version(const Bytes& s, int version) {
  Bytes out(s.begin(), s.end() - 4);
  out[5] = static_cast<uint8_t>((out[5] & 0xC1) | ((version & 0x1F) << 1));
  append_crc(out);
  return out;
}

struct Fed {
  Bytes section;
  int32_t request;
};

// The first section of a table in the sample multiplex's tables.
Bytes first_of(const Bytes& all, uint8_t table_id) {
  size_t i = 0;
  while (i + 3 <= all.size()) {
    const size_t len = 3 + (((all[i + 1] & 0x0F) << 8) | all[i + 2]);
    if (i + len > all.size()) break;
    if (all[i] == table_id)
      return Bytes(all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(i + len));
    i += len;
  }
  return {};
}

Bytes tot_section(int second) {
  const Bytes offset =
      desc(0x58, {'J', 'P', 'N', 0x02, 0x09, 0x00, 0xE4, 0x4C, 0x00, 0x00, 0x00, 0x09, 0x00});
  const uint8_t s = static_cast<uint8_t>(((second / 10) << 4) | (second % 10));
  return short_section(0x73, cat({{0xE4, 0x4C, 0x12, 0x34, s}, loop12(offset)}), true);
}

// A PMT of one service: video, and two audio streams whose PIDs depend on n.
Bytes pmt_section(uint16_t program, int n) {
  const uint16_t a = static_cast<uint16_t>(n % 2 == 0 ? 0x110 : 0x112);
  return long_section(0x02, program, static_cast<uint8_t>(n % 2), 0, 0,
                      cat({u16(0xE1FF), loop12({}), pmt_stream(0x02, 0x100, {}),
                           pmt_stream(0x0F, a, desc(0x0A, {'j', 'p', 'n', 0})),
                           pmt_stream(0x0F, 0x111, desc(0x0A, {'e', 'n', 'g', 0}))}));
}

// Feeds the sections to the demux manager's section callback, as the demux
// component does, until told to stop.
void feed(const std::vector<Fed>& sections, const std::atomic<bool>& run) {
  while (run.load()) {
    for (const Fed& f : sections) {
      while (run.load() && kvo_manager_demux_section_queue_count() > 100)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      auto* copy = static_cast<uint8_t*>(KVO_malloc(f.section.size()));
      std::memcpy(copy, f.section.data(), f.section.size());
      kvo_demux_section_notify(0, copy, f.request);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
}

void run_posted() {
  for (ProcMessage* m = KVOPvLProc_PopMessage(); m != nullptr; m = KVOPvLProc_PopMessage())
    KVOPvLProc_RunMessage(m);
}

// The record of the sample's two services of channel 27; with back_scan the
// main PMT is not known yet, so that the set opens the back-scan.
ProcSetRecord record(bool back_scan) {
  ProcSetRecord r = proctest::two_service_record(0);
  if (back_scan) r.main_pmt_pid = 0;
  return r;
}

// A recording component in the tuner's slot, so that a set's tune has a tuner
// that takes it.
uint32_t test_tuner(void* handle) {
  auto* h = static_cast<OMX_COMPONENTTYPE*>(handle);
  const OMX_ERRORTYPE rc = graphtest::audio_sink_ctor(h);
  if (rc == OMX_ErrorNone) graphtest::set_test_slot(h, 1);
  return rc;
}
uint32_t tuner_kinds_size(int32_t) { return 1; }
kvo_omx_tuner_ctor tuner_default(int32_t kind) { return kind == 1 ? test_tuner : nullptr; }
kvo_omx_tuner_ctor tuner_entry(int32_t kind, uint32_t) { return kind == 1 ? test_tuner : nullptr; }
const kvo_omx_tuner_kinds kTestTuner{tuner_kinds_size, tuner_default, tuner_entry};

bool enough(int n) { return g_nit >= n && g_tot >= n && g_eit >= n && g_pmt >= n; }

class SectionRace : public dbtest::ChannelDb {
 protected:
  void SetUp() override {
    graphtest::install_test_components();
    kvo_omx_register_tuner_kinds(&kTestTuner);
    kvo_omx_select_tuner_ctor(1, 0);
    graphtest::reset_faults();
    dbtest::ChannelDb::SetUp();
    kvo::test::StdoutCapture quiet;
    // The process layer's up-calls, as the service wires them.
    kvo_manager_hooks hooks{};
    hooks.check_pcr_change = KVOPvLProc_CheckPCRChg;
    hooks.pmt_changed = KVOPvLProc_PMTChanged;
    hooks.set_parental_lock = KVOPvLProc_SetParentalLock;
    hooks.update_set = KVOPvLProc_PostUpdateSet;
    kvo_manager_set_hooks(&hooks);
    kvo_manager_demux_install_db_hooks();
    install_counted_handlers();
    g_nit = g_tot = g_eit = g_pmt = 0;
    proctest::install_recorder();
    KVOPvLProc_InitForTest(0, PROC_STATE_READY);
    kvo_manager_demux_set_flags(0xE0000008);
    kvo_manager_demux_set_state(KVO_DEMUX_STATE_PLAY);
  }
  void TearDown() override {
    kvo::test::StdoutCapture quiet;
    KVOPvLProc_DeInitForTest();
    KVOPvLProc_SetNotify(nullptr);
    KVOPvLProc_RegisterCore(nullptr);
    kvo_manager_set_hooks(nullptr);
    ISDBT_TSPARSE_SetHooks(nullptr);
    kvo_omx_register_tuner_kinds(nullptr);
    dbtest::ChannelDb::TearDown();
  }
  // Starts the real section decoder (and the demux behind it).
  void start_decoder() {
    testing::internal::CaptureStderr();
    kvo_manager_demux_init();
    testing::internal::GetCapturedStderr();
  }
  void end_decoder() {
    testing::internal::CaptureStderr();
    kvo_manager_demux_deinit();
    testing::internal::GetCapturedStderr();
  }
};

TEST_F(SectionRace, HandlersMeetSetStopScanAndHandoverStop) {
  if (kvo::test::testdata_dir().empty()) GTEST_SKIP() << "the shared test data is absent";
  std::ifstream in(std::string(KVO_TESTDATA_DIR) + "/si/japan-062/test-062.tstables.bin",
                   std::ios::binary);
  const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Bytes nit = first_of(all, 0x40), eit = first_of(all, 0x4E), pmt = first_of(all, 0x02);
  ASSERT_FALSE(nit.empty());
  ASSERT_FALSE(eit.empty());
  ASSERT_FALSE(pmt.empty());
  std::vector<Fed> sections;
  for (int v = 0; v < 2; ++v) {
    sections.push_back({with_version(nit, v), 5000});
    sections.push_back({tot_section(v), 8000});
    sections.push_back({with_version(eit, v), 4000});
    sections.push_back({with_version(pmt, v), 2000});
    sections.push_back({pmt_section(100, v), 2000});
  }

  kvo::test::StdoutCapture quiet;
  start_decoder();
  std::atomic<bool> run{true};
  std::thread feeder([&] { feed(sections, run); });
  const auto deadline = Clock::now() + std::chrono::seconds(150);
  int rounds = 0;
  while ((!enough(300) || rounds < 100) && Clock::now() < deadline) {
    // A set, and play for a moment.
    ProcSetRecord r = record(rounds % 2 == 1);
    KVOPvLProc_Set(&r);
    run_posted();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The stop of play.
    KVOPvLProc_Stop();
    // Set again, then the scan of no band (its stop and resets), and a
    // channel's scan asked to stop at once.
    r = record(false);
    KVOPvLProc_Set(&r);
    run_posted();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    KVOPvLProc_Scan(0, 0, 0, 0);
    run_posted();
    kvo_tuner_set_scan_stop();
    kvo_demux_channel_scan(2, 27, 0);
    kvo_tuner_clear_scan_stop();
    // Set again, then a handover search's table wait and its stop.
    KVOPvLProc_Set(&r);
    run_posted();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kvo_tuner_set_scan_stop();
    kvo_demux_handover_scan();
    KVOPvLProc_StopHandOver();
    ++rounds;
  }
  run = false;
  feeder.join();
  KVOPvLProc_Stop();
  end_decoder();
  fprintf(stderr, "handled: NIT %d TOT %d EIT %d PMT %d in %d rounds\n", g_nit.load(), g_tot.load(),
          g_eit.load(), g_pmt.load(), rounds);
  EXPECT_GE(rounds, 100);
  EXPECT_TRUE(enough(300)) << "NIT " << g_nit << " TOT " << g_tot << " EIT " << g_eit << " PMT "
                           << g_pmt << " in " << rounds << " rounds";
}

// The same with the core's callbacks registered: the section decoder
// thread's PMT changes hand audio lists to the core's track table while a
// command handler sets the channel and chooses audio tracks, and the task
// thread reads the three-digit number.
TEST_F(SectionRace, CoreTrackTableWhilePmtChangesArrive) {
  constexpr int kFullSeg = 0x5C08, kOneSeg = 0x5D88;  // remote key 1: 011 and 611
  {
    kvo::test::StdoutCapture quiet;
    SetDB_ChannelDBIndex(0);
    SetDB_Basic_Handle();
    ISDBT_SI_STATE full = dbtest::si(27, kFullSeg, 1, "Full");
    ISDBT_SI_STATE one = dbtest::si(27, kOneSeg, 192, "One");
    one.video_stream_type = 0x1B;
    dbtest::add_service(full);
    dbtest::add_service(one);
    dbtest::flush(27);
  }
  ProcessState& ps = kvo_process_state();
  ps.country = 0;
  ps.dual_decoding = 1;
  KVO_PVL_VIDIRIZOZ_PROCESS_ResetChannelState();
  const ProcCoreCallbacks core = kvo_process_core_callbacks();
  KVOPvLProc_RegisterCore(&core);
  std::vector<Fed> sections;
  for (int n = 0; n < 2; ++n) {
    sections.push_back({pmt_section(kFullSeg, n), 2000});
    sections.push_back({tot_section(n), 8000});
  }

  kvo::test::StdoutCapture quiet;
  start_decoder();
  std::atomic<bool> run{true};
  std::thread feeder([&] { feed(sections, run); });
  // The process layer's message thread.
  std::thread message([&] {
    while (run.load()) {
      run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The task thread's reads of the number.
  std::atomic<int> numbers{0};
  std::thread task([&] {
    while (run.load()) {
      if (core.three_digit_number() > 0) ++numbers;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  const auto deadline = Clock::now() + std::chrono::seconds(150);
  int rounds = 0;
  while ((g_pmt < 300 || rounds < 100) && Clock::now() < deadline) {
    int32_t set[6] = {27, kFullSeg, rounds % 2, 0, 0, -1};
    KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set2(set);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    int32_t track[2] = {(rounds + 1) % 2, 0};
    kvo_process_run_local(KVO_CMD_SETAUDIOTRACK, track);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++rounds;
  }
  run = false;
  feeder.join();
  message.join();
  task.join();
  KVOPvLProc_Stop();
  end_decoder();
  fprintf(stderr, "handled: PMT %d in %d rounds, %d numbers read\n", g_pmt.load(), rounds,
          numbers.load());
  EXPECT_GE(rounds, 100);
  EXPECT_GE(g_pmt.load(), 300);
  EXPECT_GT(numbers.load(), 0);
}

}  // namespace
