// The demux manager's tables of cases: request table, one-seg list, PMT and
// EIT requests, the section gate and the overflow latch, the play set-up and
// its stop, emergency warnings and the parental switch, on the test graph.
#include <cstdlib>
#include <cstring>
#include <set>

#include "common/kvo_memory.h"
#include "service/managers/kvo_demux_manager.h"
#include "service/managers/kvo_demux_manager_internal.h"
#include "service/managers/kvo_tuner_manager.h"
#include "si/db/channel_db.h"
#include "si/si_state.h"
#include "si/si_tables.h"
#include "tests/pipeline/graph/graph_fixture.h"

using namespace graphtest;

namespace {

// Drives the demux and tuner managers on a graph of recording test components and judges them by
// results, console text, hook calls and the records that arrive. Taking the records empties the
// log, so a case often takes once before the step it measures and again after it. The manager's
// flags, state, request table and hooks outlive a case, which is why the fixture sets them anew
// before its cases. The last cases use no graph and run without the fixture. These three numbers
// are the component types that records are matched by.
constexpr uint32_t DMX = 2, VSINK = 5, ASINK = 7;

struct Filter {
  uint32_t pid;
  int32_t request;
};

// The section filters opened (0x7f0000e0) since the last take.
std::vector<Filter> filters_opened(std::vector<Record>& rs) {
  std::vector<Filter> out;
  // In a filter start, word 1 is the PID. In a filter stop, the same word is the request id.
  for (const Record& r : rs)
    if (r.type == DMX && r.call == Call::Set && r.index == PVL_INDEX_DEMUX_SECTION_FILTER_START)
      out.push_back({r.words[1], 0});
  return out;
}

class DemuxManager : public ::testing::Test {
 protected:
  void SetUp() override {
    install_test_components();
    reset_faults();
    testing::internal::CaptureStderr();
    ASSERT_EQ(KVO_PvL_Init(1), 0);
    testing::internal::GetCapturedStderr();
    // Building the graph leaves records of its own; dropping them lets a case count from nothing.
    world().take();
    kvo_manager_set_hooks(nullptr);
    kvo_manager_demux_reset_requests();
    kvo_manager_demux_set_flags(0xE0000008);
    kvo_manager_demux_set_state(KVO_DEMUX_STATE_PLAY);
  }
  void TearDown() override {
    // Closed here and not in the case, so the queue also goes when a failed ASSERT leaves the case
    // early.
    kvo_demux::close_section_queue();
    testing::internal::CaptureStderr();
    KVO_PvL_DeInit();
    testing::internal::GetCapturedStderr();
  }
};

TEST_F(DemuxManager, RequestTable) {
  // Fills the table with ids 100 to 163, so 999 finds no slot until 110 is removed.
  for (int i = 0; i < kKvoDemuxRequestSlots; ++i)
    ASSERT_EQ(kvo_manager_demux_add_request(100 + i), 0);
  EXPECT_EQ(kvo_manager_demux_add_request(999), 1) << "the 65th is refused";
  // The answer is reversed: 0 means active, 1 means not in the table.
  EXPECT_EQ(kvo_manager_demux_is_request_active(999), 1);
  EXPECT_EQ(kvo_manager_demux_count_requests(), 64);
  EXPECT_EQ(kvo_manager_demux_remove_request(4242), 1) << "absent id";
  EXPECT_EQ(kvo_manager_demux_count_requests(), 64);
  EXPECT_EQ(kvo_manager_demux_remove_request(110), 0);
  EXPECT_EQ(kvo_manager_demux_is_request_active(110), 1);
  EXPECT_EQ(kvo_manager_demux_add_request(999), 0) << "the freed slot is taken";
  EXPECT_EQ(kvo_manager_demux_is_request_active(999), 0);
  kvo_manager_demux_reset_requests();
  EXPECT_EQ(kvo_manager_demux_count_requests(), 0);
}

TEST_F(DemuxManager, StateAndFeatureWord) {
  testing::internal::CaptureStdout();
  // A refused state leaves the old one in place, here the play state that SetUp chose.
  EXPECT_EQ(kvo_manager_demux_set_state(3), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[kvo_manager_demux_set_state] Invalid demux_state\n");
  EXPECT_EQ(kvo_manager_demux_get_state(), KVO_DEMUX_STATE_PLAY);
  kvo_manager_demux_set_flags(0xE0000008);
  EXPECT_EQ(kvo_manager_demux_is_fullseg(), 1);
  EXPECT_EQ(kvo_manager_demux_is_1seg(), 1);
  EXPECT_EQ(kvo_feature_japan(), 1);
  EXPECT_EQ(kvo_manager_demux_is_parental_rating(), 0);
  EXPECT_EQ(kvo_manager_demux_get_mode(), 8);
  // Returns the word with bits 31 and 30 both cleared, but stores it with bit 30 alone set:
  // 0xE0000008 gives 0x20000008 back and keeps 0x60000008. The full-seg call does the same with
  // bit 31 and keeps 0xA0000008.
  EXPECT_EQ(kvo_manager_demux_select_1seg(), 0x20000008u);
  EXPECT_EQ(kvo_manager_demux_get_flags(), 0x60000008u);
  EXPECT_EQ(kvo_manager_demux_select_fullseg(), 0x20000008u);
  EXPECT_EQ(kvo_manager_demux_get_flags(), 0xA0000008u);
  // 0xD differs from 0xE in two bits: bit 29 is now clear, which turns the Japan feature off, and
  // bit 28 is set, which turns the parental rating on.
  kvo_manager_demux_set_flags(0xD0000008);
  EXPECT_EQ(kvo_feature_japan(), 0);
  EXPECT_EQ(kvo_manager_demux_is_parental_rating(), 1);
  // The two type bits sit at a place that depends on the country. Without the Japan bit they are
  // bits 3 and 4, so 0x18 gives 3; with it they are bits 7 and 8, so 0x180 gives 3.
  EXPECT_EQ(kvo_manager_demux_get_service_type_bits(0x18), 3);
  kvo_manager_demux_set_flags(0xE0000008);
  EXPECT_EQ(kvo_manager_demux_get_service_type_bits(0x180), 3);
  // The low three bits of the service id are added to 0x1FC8: 9 ends in 001, which gives 0x1FC9.
  // One-seg PMT PIDs therefore end at 0x1FCF, and 0x1FD0 is the first one outside.
  EXPECT_EQ(kvo_manager_demux_1seg_pmt_pid(9), 0x1FC9);
  EXPECT_EQ(kvo_manager_demux_is_not_1seg_pmt_pid(0x1FCF), 0);
  EXPECT_EQ(kvo_manager_demux_is_not_1seg_pmt_pid(0x1FD0), 1);
}

TEST_F(DemuxManager, OneSegList) {
  kvo_manager_demux_clear_1seg_services();
  testing::internal::CaptureStdout();
  // A refusal hands the service id back, while success gives the size of the list. A caller can't
  // tell them apart by sign: 0x5C38 here is a refusal, the 1 below is a success.
  EXPECT_EQ(kvo_manager_demux_set_1seg_service(0x5C38), 0x5C38) << "refused in the play state";
  kvo_manager_demux_set_state(KVO_DEMUX_STATE_SCAN);
  EXPECT_EQ(kvo_manager_demux_set_1seg_service(0), 0);
  EXPECT_EQ(kvo_manager_demux_set_1seg_service(0x100), 1);
  EXPECT_EQ(kvo_manager_demux_set_1seg_service(0x100), 1) << "named twice by the NIT: kept once";
  kvo_manager_demux_clear_1seg_services();
  // Eight ids, 0x100 to 0x107, fill the list, and the result counts up from 1 to 8.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(kvo_manager_demux_set_1seg_service(0x100 + i), i + 1);
  EXPECT_EQ(kvo_manager_demux_set_1seg_service(0x200), 0x200) << "nine do not fit";
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(kvo_manager_demux_get_1seg_count(), 8);
  // Answers the place in the list counted from 1, so 0x103, the fourth id added, gives 4 and 0 is
  // left to mean absent.
  EXPECT_EQ(kvo_manager_demux_is_1seg_service(0x103), 4);
  EXPECT_EQ(kvo_manager_demux_is_1seg_service(0x200), 0);
  EXPECT_EQ(kvo_manager_demux_is_1seg_service(0), 0);
  // Set to a value other than 0 first, so that the 0 read below shows that clearing the list also
  // resets the EIT PID.
  kvo_manager_demux_set_eit_pid(0x27);
  kvo_manager_demux_clear_1seg_services();
  EXPECT_EQ(kvo_manager_demux_get_1seg_count(), 0);
  EXPECT_EQ(kvo_manager_demux_get_eit_pid(), 0);
}

TEST_F(DemuxManager, PmtAndEitRequests) {
  struct Row {
    uint32_t pid;
    int result;
    int32_t request;
  } rows[] = {
      {0x1FC9, 0, 2001}, {0x01F0, 0, 2000}, {0x1FCF, 0, 2001}, {0x1FD0, 0, 2000}, {0x2000, -1, 0}};
  for (const Row& r : rows) {
    world().take();
    testing::internal::CaptureStdout();
    EXPECT_EQ(kvo_demux_request_pmt(r.pid), r.result) << std::hex << r.pid;
    const std::string out = testing::internal::GetCapturedStdout();
    auto rs = world().take();
    // A PID has 13 bits, so 0x2000 is one past the largest. It must be refused before a filter is
    // opened, and the message is the sole output.
    if (r.result != 0) {
      EXPECT_EQ(out, "Invalid PMT PID(0x2000)\n");
      EXPECT_TRUE(filters_opened(rs).empty());
      continue;
    }
    bool found = false;
    for (const Record& x : rs)
      if (x.index == PVL_INDEX_DEMUX_SECTION_FILTER_START) {
        found = true;
        EXPECT_EQ(x.words[1], r.pid);
      }
    EXPECT_TRUE(found);
  }
  // EIT: full-seg service 4000, 4001, 4002; one-seg PMT or no bit 31: 4001 alone.
  struct Eit {
    uint32_t flags, pmt;
    size_t filters;
    int eit_pid;
  } eits[] = {
      {0xE0000008, 0x1F0, 3, 0x12}, {0xE0000008, 0x1FC8, 1, 0x27}, {0x60000008, 0x1F0, 1, 0x27}};
  for (const Eit& e : eits) {
    kvo_manager_demux_set_flags(e.flags);
    world().take();
    kvo_demux_request_eit(e.pmt);
    auto rs = world().take();
    EXPECT_EQ(filters_opened(rs).size(), e.filters) << std::hex << e.flags << " " << e.pmt;
    // One EIT PID is remembered even when three filters open: 0x12 in that case, 0x27 when 4001
    // runs alone.
    EXPECT_EQ(kvo_manager_demux_get_eit_pid(), e.eit_pid);
  }
}

TEST_F(DemuxManager, GateAndOverflowLatch) {
  kvo_demux::open_section_queue();
  // A fresh heap block for each call, since the notify takes the section over and frees it when it
  // isn't queued. The first byte is the table id that the overflow message prints.
  auto section = [] {
    auto* s = static_cast<uint8_t*>(KVO_malloc(8));
    s[0] = 0x42;
    return s;
  };
  kvo_manager_demux_set_section_gate(0);
  EXPECT_EQ(kvo_demux_section_notify(0, section(), 3000), 0);
  EXPECT_EQ(kvo_manager_demux_section_queue_count(), 0) << "closed gate: freed, not queued";
  kvo_manager_demux_set_section_gate(1);
  // 998 sections are the most the queue holds. Of the five sent next, the first prints the message
  // and sets the latch, and the other four leave no trace.
  for (int i = 0; i < 998; ++i) ASSERT_EQ(kvo_demux_section_notify(0, section(), 3000), 0);
  EXPECT_EQ(kvo_manager_demux_section_queue_count(), 998);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(kvo_demux_section_notify(0, section(), 3000), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[kvo_demux_section_notify] SQ full (reqId:0xbb8, TableId:0x42, queue:998->998\n")
      << "the message once, then silent drops";
  EXPECT_EQ(kvo_manager_demux_overflow_latched(), 1);
  EXPECT_EQ(kvo_manager_demux_section_queue_count(), 998);
  kvo_manager_demux_set_section_gate(0);
}

TEST_F(DemuxManager, AllocationResultAndPointer) {
  // Success and the buffer come back separately: a null out pointer gives a non-zero result, and
  // the pointer is to be used only after a 0.
  EXPECT_NE(kvo_demux_alloc_buffer(16, nullptr), 0);
  uint8_t* p = nullptr;
  EXPECT_EQ(kvo_demux_alloc_buffer(16, &p), 0);
  ASSERT_NE(p, nullptr);
  kvo_demux_free_buffer(p);
}

TEST_F(DemuxManager, PlaySetUpAndStop) {
  testing::internal::CaptureStdout();
  kvo_manager_demux_start_play(0, 0x110, 0x100, 15, 2, 0x183, 0x181, 17, 27, 0x1FF, 0x18F, 0x1F0,
                               0x1FC8, 23560, 23944);
  testing::internal::GetCapturedStdout();
  auto rs = world().take();
  std::vector<uint32_t> pids;
  // Kept in the order they were opened, because the comparison below checks the order as well as
  // the PIDs.
  for (const Record& r : rs)
    if (r.index == PVL_INDEX_DEMUX_SECTION_FILTER_START) pids.push_back(r.words[1]);
  // NIT, TOT, BIT, CDT, EIT (0x12, 0x27, 0x12), PMT, one-seg PMT.
  EXPECT_EQ(pids, (std::vector<uint32_t>{0x10, 0x14, 0x24, 0x29, 0x12, 0x27, 0x12, 0x1F0, 0x1FC8}));
  EXPECT_EQ(kvo_manager_demux_get_section_gate(), 1);
  EXPECT_EQ(kvo_manager_demux_backscan_active(), 0);
  // TOT, BIT, CDT are registered; NIT, EIT and PMT are not.
  EXPECT_EQ(kvo_manager_demux_count_requests(), 3);
  // The stored PMT PID 0 starts the back-scan.
  kvo_manager_demux_reset_requests();
  testing::internal::CaptureStdout();
  kvo_manager_demux_start_play(0, 0x110, 0x100, 15, 2, 0, 0, 0, 0, 0x1FF, 0, 0, 0, 23560, 0xFFFE);
  EXPECT_EQ(kvo_manager_demux_backscan_active(), 1);
  world().take();
  // The full stop: gate closed, every request stopped, flags 0x3BF.
  kvo_manager_demux_stop(1, 1, 1, 1, 1, 0);
  testing::internal::GetCapturedStdout();
  rs = world().take();
  // Without this flag the case would also pass if no stop record came at all, since the check in
  // the loop would never run.
  bool stop_av = false;
  for (const Record& r : rs)
    if (r.index == PVL_INDEX_DEMUX_AV_PID_STOP) {
      stop_av = true;
      EXPECT_EQ(r.words[1], 0x3BFu);
    }
  EXPECT_TRUE(stop_av);
  EXPECT_EQ(kvo_manager_demux_get_section_gate(), 0);
  EXPECT_EQ(kvo_manager_demux_count_requests(), 0);
  EXPECT_EQ(kvo_manager_demux_backscan_active(), 0);
}

TEST_F(DemuxManager, StopStopsEveryBackScanPmtOpened) {
  // 20 back-scan PMT requests open (14000..14019): the stop closes them all.
  for (int i = 0; i < 20; ++i) kvo_manager_demux_add_request(14000 + i);
  // The requests and their count are put in by hand, so the stop can be tested with 20 open PMTs
  // without a back-scan having run.
  kvo_demux::g_backscan.opened = 20;
  world().take();
  kvo_demux_stop_backscan_pmts();
  // A set, because the order of the stops doesn't matter, only that no id from 14000 to 14019 is
  // left out.
  std::set<uint32_t> stopped;
  for (const Record& r : world().take())
    if (r.index == PVL_INDEX_DEMUX_SECTION_FILTER_STOP) stopped.insert(r.words[1]);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(stopped.count(14000 + i)) << 14000 + i;
  EXPECT_EQ(kvo_manager_demux_count_requests(), 0);
}

std::vector<std::vector<int32_t>> g_ews;
int ews_hook(const int32_t w[6]) {
  // Copies the six words, so the case can count the messages and read them after the updates have
  // returned.
  g_ews.emplace_back(w, w + 6);
  return 0;
}

TEST_F(DemuxManager, EmergencyWarningSentOnce) {
  g_ews.clear();
  kvo_manager_hooks h{};
  h.ews_message_update = ews_hook;
  kvo_manager_set_hooks(&h);
  // One service with one area. 0x5C38 is 23560, the id the descriptor below is filed under, and
  // 0x123 comes out as word 2 of the message.
  ISDBT_SI_EMERGENCY_AREA area{nullptr, 0x123};
  ISDBT_SI_EMERGENCY_SERVICE svc{nullptr, 0x5C38, 1, 0, 1, &area};
  SiDescEmergency d{1, &svc};
  ISDBT_DESC_EMERGENCY e{23560, &d};
  ISDBT_TSPARSE_SetDescInfo(kDescEmergency, &e);
  kvo_demux_ews_update();
  kvo_demux_ews_update();  // unchanged: not again
  ASSERT_EQ(g_ews.size(), 1u);
  EXPECT_EQ(g_ews[0][0], 1);
  EXPECT_EQ(g_ews[0][2], 0x123);
  EXPECT_EQ(g_ews[0][3], 1);
  // The same service id with no descriptor stands for a warning that has ended. It is reported by
  // one message, and the update after it stays silent.
  ISDBT_DESC_EMERGENCY none{23560, nullptr};
  ISDBT_TSPARSE_SetDescInfo(kDescEmergency, &none);
  kvo_demux_ews_update();
  ASSERT_EQ(g_ews.size(), 2u);
  EXPECT_EQ(g_ews[1], std::vector<int32_t>(6, 0)) << "the end: all zeros";
  kvo_demux_ews_update();
  EXPECT_EQ(g_ews.size(), 2u);
}

// A tuner in the tuner slot (the recording test component).
bool tuner_in_its_slot() {
  OMX_COMPONENTTYPE* t = nullptr;
  // The demux test constructor is entered as type 1, the tuner's, so calls to the tuner are
  // recorded and no real one is needed.
  kvo_omx_table_entry e{1, demux_ctor};
  if (kvo_omx_get_handle(&e, &t, kvo_omx_graph_get(), kvo_pvl_callbacks_of(1)) != OMX_ErrorNone)
    return false;
  kvo_omx_graph_get()->handle[1] = t;
  set_test_slot(t, 1);
  return true;
}

int g_min = -1, g_max = -1;
int min_max_hook(int lo, int hi) {
  g_min = lo;
  g_max = hi;
  return 0;
}

TEST_F(DemuxManager, BandMaskZeroReportsTheSeedsAndScansNothing) {
  ASSERT_TRUE(tuner_in_its_slot());
  kvo_manager_hooks h{};
  h.searching_min_max = min_max_hook;
  kvo_manager_set_hooks(&h);
  world().take();
  testing::internal::CaptureStdout();
  // With no band to scan the running values are never narrowed, so the minimum, 62, is reported
  // above the maximum, 13.
  EXPECT_EQ(kvo_manager_tuner_init_scan(0, 0), 0);
  testing::internal::GetCapturedStdout();
  kvo_manager_set_hooks(nullptr);
  EXPECT_EQ(g_min, 62) << "the running minimum starts at the plan's last channel";
  EXPECT_EQ(g_max, 13) << "the running maximum starts at the plan's first channel";
  for (const Record& r : world().take()) {
    EXPECT_NE(r.index, PVL_INDEX_TUNER_CHANNEL) << "nothing tuned";
    EXPECT_NE(r.index, PVL_INDEX_TUNER_BAND) << "no band selected";
  }
}

int g_scan_done = 0;
int scan_done_hook(int value) {
  g_scan_done = value;
  return 0;
}

// A TS input whose transfer does not start (its device's thread refused):
// nothing can be found on any channel, so a whole scan ends at its first
// channel with -1 (116 says -1, the stored list stays) and a scan of one
// channel fails.
TEST_F(DemuxManager, AScanWithoutItsInputEndsAtOnce) {
  ASSERT_TRUE(tuner_in_its_slot());
  kvo_manager_hooks h{};
  h.searching_done = scan_done_hook;
  kvo_manager_set_hooks(&h);
  // Makes the demux component refuse the call that starts the input, which is the failure both
  // scans below must report.
  set_result(DMX, PVL_INDEX_DEMUX_TSIF_PACKET_COUNT, OMX_ErrorInsufficientResources);
  testing::internal::CaptureStdout();
  ASSERT_EQ(kvo_db_open_channel_store(), 0);
  world().take();
  g_scan_done = 0;
  EXPECT_EQ(kvo_manager_tuner_scan(0, 0, 1), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_scan_done, -1) << out;
  EXPECT_NE(out.find("[kvo_manager_tuner_scan] the TS input does not start: the scan is given "
                     "up, the stored list stays"),
            std::string::npos)
      << out;
  // Counts the attempts to start the input. A scan that went on to the next channel would make a
  // second one.
  size_t starts = 0;
  for (const Record& r : world().take())
    starts += r.type == DMX && r.index == PVL_INDEX_DEMUX_TSIF_PACKET_COUNT ? 1 : 0;
  EXPECT_EQ(starts, 1u) << "the scan ends at its first channel";

  testing::internal::CaptureStdout();
  EXPECT_EQ(kvo_tuner_scan_one_channel(13, 0), -1);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[DEMUX] Scan: the TS input of channel(13) does not start"), std::string::npos)
      << out;
  kvo_manager_set_hooks(nullptr);
}

TEST_F(DemuxManager, ParentalSwitch) {
  struct Row {
    int value;
    // The components are told only when the lock goes between zero and non-zero. 0 to 1, 2 to 0
    // and 0 to 3 cross that line; 1 to 2 and 0 to 0 don't. The value itself is stored in all five
    // rows.
    bool told;
  } rows[] = {{1, true}, {2, false}, {0, true}, {0, false}, {3, true}};
  // From the lock off (the manager keeps its value for the life of the
  // process, and the case may not be its first).
  testing::internal::CaptureStdout();
  kvo_manager_demux_set_parental_lock(0);
  testing::internal::GetCapturedStdout();
  for (const Row& r : rows) {
    world().take();
    testing::internal::CaptureStdout();
    kvo_manager_demux_set_parental_lock(r.value);
    testing::internal::GetCapturedStdout();
    int told = 0;
    for (const Record& x : world().take()) {
      if (x.type == DMX && x.index == PVL_INDEX_DEMUX_PARENTAL_LOCK) ++told;
      if (x.type == ASINK && x.index == PVL_INDEX_AUDIO_PARENTAL_LOCK) ++told;
      if (x.type == VSINK && x.index == PVL_INDEX_VIDEO_PARENTAL_LOCK) ++told;
    }
    // Three messages mean one each to the demux, the audio sink and the video sink.
    EXPECT_EQ(told, r.told ? 3 : 0) << r.value;
    EXPECT_EQ(kvo_manager_demux_get_parental_lock(), r.value);
  }
}

TEST(DemuxScan, WaitLimitGrowsWithTheServices) {
  // The rows fit 4 for each pair of services begun, and no less than 24: 12 services make 6 pairs
  // and 24, while 13 begin a seventh pair and give 28, the same as 14.
  const std::pair<int, int> rows[] = {{0, 24},  {1, 24},  {11, 24}, {12, 24},
                                      {13, 28}, {14, 28}, {20, 40}};
  for (auto [services, limit] : rows)
    EXPECT_EQ(kvo_demux_scan_wait_limit(24, services), limit) << services;
}

TEST(TunerManager, StrengthRuleAndAreaCodes) {
  EXPECT_FALSE(kvo_manager_tuner_strength_ok(239));
  EXPECT_TRUE(kvo_manager_tuner_strength_ok(240));
  testing::internal::CaptureStdout();
  // 9 and 63 lie just outside the two ends of the accepted range.
  EXPECT_EQ(kvo_manager_tuner_region_scan(0, 9), -1);
  EXPECT_EQ(kvo_manager_tuner_region_scan(0, 63), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[kvo_manager_tuner_region_scan] Areacode must be 10 ~ 62 \n"),
            std::string::npos);
}

}  // namespace

namespace {

int g_done = 0;
int done_hook(int) {
  ++g_done;
  return 0;
}

TEST(TunerManager, ScanTypeOtherThanZeroFailsAndStillReportsDone) {
  g_done = 0;
  kvo_manager_hooks h{};
  h.searching_done = done_hook;
  kvo_manager_set_hooks(&h);
  testing::internal::CaptureStdout();
  // The type is refused, yet the call still runs to its end: it prints its result and calls the
  // done hook, so whoever waits for the notification isn't left waiting.
  EXPECT_EQ(kvo_manager_tuner_scan(1, 0, 15), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Invalid scan type = 1 \n"), std::string::npos);
  EXPECT_NE(out.find("[kvo_manager_tuner_scan] -1\n"), std::string::npos);
  EXPECT_EQ(g_done, 1) << "notification 116";
  // Hooks outlast the case, and a plain TEST has no SetUp to clear them, so done_hook would go on
  // being called.
  kvo_manager_set_hooks(nullptr);
}

}  // namespace
