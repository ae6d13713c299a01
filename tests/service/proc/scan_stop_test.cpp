// The scan stops of the process layer: a tune of one channel leaves nothing
// for a stop to wait for, queued scans are dropped and answered, and a scan
// that does not see its stop is given up after a bound.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "service/managers/kvo_tuner_manager.h"
#include "service/proc/kvo_pvl_proc.h"
#include "tests/service/proc/proc_fixture.h"

using namespace proctest;

namespace {

class ProcScanStop : public ::testing::Test {
 protected:
  void SetUp() override {
    install_recorder();
    testing::internal::CaptureStdout();
    KVOPvLProc_InitForTest(0, PROC_STATE_READY);
    testing::internal::GetCapturedStdout();
    take_notes();
  }
  void TearDown() override {
    KVOPvLProc_FlushMessages();
    kvo_tuner_clear_scan_stop();
    KVOPvLProc_DeInitForTest();
    KVOPvLProc_SetNotify(nullptr);
  }
  // Seconds a stop took, its output in `out`.
  double timed_stop(std::string* out, int* rc) {
    testing::internal::CaptureStdout();
    const auto t0 = std::chrono::steady_clock::now();
    *rc = KVOPvLProc_StopScan();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    *out = testing::internal::GetCapturedStdout();
    return took.count();
  }
};

// The tune has no search that a stop could end: the layer is ready again once
// the tuner answered, and a scan-stop or exit after it returns at once.
TEST_F(ProcScanStop, ATuneOfOneChannelLeavesTheLayerReadyForTheStop) {
  testing::internal::CaptureStdout();
  KVOPvLProc_TuneOneChannel(26);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(KVOPvLProc_GetState(), PROC_STATE_READY);
  std::string out;
  int rc = -1;
  EXPECT_LT(timed_stop(&out, &rc), 1.0) << out;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(kvo_tuner_get_scan_stop(), 0);
}

// A state left at scanning with no scan running (what an older tune left) is
// no reason to wait either.
TEST_F(ProcScanStop, AScanningStateWithoutAScanIsSetReady) {
  KVOPvLProc_SetState(PROC_STATE_SCANNING);
  std::string out;
  int rc = -1;
  EXPECT_LT(timed_stop(&out, &rc), 1.0) << out;
  EXPECT_EQ(KVOPvLProc_GetState(), PROC_STATE_READY);
}

// Scans asked for but not started are dropped by the stop; each asker hears
// that its scan ended with nothing (116 and 117 with 0). Other messages stay.
TEST_F(ProcScanStop, QueuedScansAreDroppedAndAnswered) {
  testing::internal::CaptureStdout();
  KVOPvLProc_Scan(0, 0, 10, 15);
  KVOPvLProc_ScanOneChannel(26, 1);
  KVOPvLProc_PostUpdateSet();
  testing::internal::GetCapturedStdout();
  std::string out;
  int rc = -1;
  EXPECT_LT(timed_stop(&out, &rc), 1.0) << out;
  EXPECT_NE(out.find("[KVOPvLProc_StopScan] 2 queued scan(s) dropped"), std::string::npos) << out;
  EXPECT_EQ(KVOPvLProc_GetQueueCount(), 1);
  const auto notes = take_notes();
  const auto done = notes_of(notes, 116), single = notes_of(notes, 117);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].words[0], 0);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].words[0], 0);
}

// A scan taken by the message thread that never sees its stop: the stop
// gives up after its bound with a line (the caller holds the process mutex
// and must get it back), leaving the stop request set for the scan.
TEST_F(ProcScanStop, AScanThatDoesNotStopIsGivenUpAfterTheBound) {
  testing::internal::CaptureStdout();
  KVOPvLProc_Scan(0, 0, 10, 15);
  testing::internal::GetCapturedStdout();
  ProcMessage* taken = KVOPvLProc_PopMessage();  // taken, not run: it counts as running
  ASSERT_NE(taken, nullptr);
  std::string out;
  int rc = 0;
  const double took = timed_stop(&out, &rc);
  EXPECT_GE(took, 2.5);
  EXPECT_LT(took, 10.0);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("[KVOPvLProc_StopScan] the scan did not stop within 3000 ms: given up"),
            std::string::npos)
      << out;
  EXPECT_EQ(kvo_tuner_get_scan_stop(), 1);
  KVOPvLProc_FreeMessage(taken);
}

// A scan or handover search taken by the message thread owns the tuner until
// its end: a tune of one channel asked for meanwhile is refused with a line
// and 117 with 0, before anything is stopped (what plays keeps playing, the
// state is the search's).
TEST_F(ProcScanStop, ATuneDuringAScanOrHandoverSearchIsRefused) {
  struct Case {
    const char* what;
    int type;
  };
  for (const Case c : {Case{"scan", PROC_MSG_SCAN}, Case{"scan of one channel", PROC_MSG_SCAN_ONE},
                       Case{"handover search", PROC_MSG_HANDOVER}}) {
    SCOPED_TRACE(c.what);
    KVOPvLProc_InitForTest(0, PROC_STATE_READY);
    play_without_set(two_service_record(0));
    testing::internal::CaptureStdout();
    if (c.type == PROC_MSG_SCAN) KVOPvLProc_Scan(0, 0, 10, 2);
    if (c.type == PROC_MSG_SCAN_ONE) KVOPvLProc_ScanOneChannel(26, 0);
    if (c.type == PROC_MSG_HANDOVER) KVOPvLProc_HandOver(0, 101, 1, 1, nullptr, nullptr);
    ProcMessage* taken = KVOPvLProc_PopMessage();  // taken by the message thread
    ASSERT_NE(taken, nullptr);
    take_notes();
    const int rc = KVOPvLProc_TuneOneChannel(32);
    const std::string out = testing::internal::GetCapturedStdout();
    KVOPvLProc_FreeMessage(taken);
    EXPECT_EQ(rc, -1);
    EXPECT_NE(out.find("[KVOPvLProc_TuneOneChannel] a scan or handover search runs: the tune of "
                       "ch 32 is refused"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("kvo_tuner_select_channel"), std::string::npos) << out;
    const auto notes = take_notes();
    const auto single = notes_of(notes, 117);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].words[0], 0);
    EXPECT_TRUE(notes_of(notes, 139).empty()) << "what plays was stopped";
    EXPECT_EQ(KVOPvLProc_GetState(), PROC_STATE_PLAYING);
  }
}

// A stop of what plays during a scan leaves the scan's state: the layer is
// ready only when the scan has ended.
TEST_F(ProcScanStop, AStopDuringAScanLeavesTheScanningState) {
  testing::internal::CaptureStdout();
  KVOPvLProc_Scan(0, 0, 10, 2);
  testing::internal::GetCapturedStdout();
  ProcMessage* taken = KVOPvLProc_PopMessage();
  ASSERT_NE(taken, nullptr);
  KVOPvLProc_SetState(PROC_STATE_SCANNING);
  KVOPvLProc_Stop();
  EXPECT_EQ(KVOPvLProc_GetState(), PROC_STATE_SCANNING);
  KVOPvLProc_FreeMessage(taken);
}

// Scans dropped by a flush never ran: they do not keep a tune out.
TEST_F(ProcScanStop, AFlushedScanDoesNotRefuseATune) {
  testing::internal::CaptureStdout();
  KVOPvLProc_Scan(0, 0, 10, 2);
  KVOPvLProc_FlushMessages();
  KVOPvLProc_TuneOneChannel(32);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("is refused"), std::string::npos) << out;
  EXPECT_NE(out.find("kvo_tuner_select_channel"), std::string::npos) << out;
  EXPECT_EQ(KVOPvLProc_GetState(), PROC_STATE_READY);
}

}  // namespace
