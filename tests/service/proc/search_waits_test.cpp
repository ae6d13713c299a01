// What waits for a scan's end: a delete of the list decided while the scan
// ends (the end must find it), and a set taken during a scan (looked up once
// the scan has ended, dropped when the service ends first).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "service/core/handlers.h"
#include "service/core/process_core.h"
#include "service/managers/kvo_tuner_manager.h"
#include "service/proc/kvo_pvl_proc.h"
#include "tests/service/proc/proc_fixture.h"

using namespace proctest;

namespace {

class SearchWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    install_recorder();
    testing::internal::CaptureStdout();
    // State none: a scan taken to run ends at once (the tuner never opened).
    KVOPvLProc_InitForTest(0, PROC_STATE_NONE);
    KVOPvLProc_RegisterCore(&core_);
    testing::internal::GetCapturedStdout();
    take_notes();
  }
  void TearDown() override {
    KVO_PVL_VIDIRIZOZ_PROCESS_SetDeletePauseForTest(nullptr);
    KVOPvLProc_FlushMessages();
    kvo_tuner_clear_scan_stop();
    KVOPvLProc_RegisterCore(nullptr);
    KVOPvLProc_DeInitForTest();
    KVOPvLProc_SetNotify(nullptr);
  }
  // A scan taken by the message thread: it counts as running until it is run.
  static ProcMessage* running_scan() {
    KVOPvLProc_Scan(0, 0, 10, 2);
    return KVOPvLProc_PopMessage();
  }
  ProcCoreCallbacks core_ = [] {
    ProcCoreCallbacks c{};
    c.search_ended = KVO_PVL_VIDIRIZOZ_PROCESS_SearchEnded;
    c.waiting_set = KVO_PVL_VIDIRIZOZ_PROCESS_RunWaitingSet;
    return c;
  }();
};

std::atomic<ProcMessage*> g_scan{nullptr};
std::thread g_ender;

// Between the delete's look at the running scan and its mark: the scan ends
// on another thread (as the message thread ends it), and its end looks for
// waiting deletes meanwhile.
void end_the_scan_meanwhile() {
  g_ender = std::thread([] { KVOPvLProc_RunMessage(g_scan.exchange(nullptr)); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (notes_of(take_notes(), 116).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// A delete that finds a scan running waits for its end; a scan that ends
// between that look and the delete's mark still runs it at its end, never
// leaving it for the next search.
TEST_F(SearchWaits, ADeleteDecidedAsTheScanEndsRunsAtThatEnd) {
  for (const int code : {176, 175}) {
    SCOPED_TRACE(code);
    g_scan = running_scan();
    ASSERT_NE(g_scan.load(), nullptr);
    KVO_PVL_VIDIRIZOZ_PROCESS_SetDeletePauseForTest(end_the_scan_meanwhile);
    testing::internal::CaptureStdout();
    int32_t p[2] = {0, 0};
    if (code == 176)
      KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_DeleteChannelDB(p);
    else
      KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_DeleteAllDB(p);
    g_ender.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("waits for its end"), std::string::npos) << out;
    EXPECT_NE(out.find("[KVO_PVL_VIDIRIZOZ_PROCESS_SearchEnded] the search has ended: "),
              std::string::npos)
        << out;
    KVO_PVL_VIDIRIZOZ_PROCESS_SetDeletePauseForTest(nullptr);
    // Nothing is left waiting for a later search.
    testing::internal::CaptureStdout();
    KVO_PVL_VIDIRIZOZ_PROCESS_SearchEnded();
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("the search has ended"),
              std::string::npos);
  }
}

// A set taken while a scan runs is queued to wait for it (the result word
// says it was taken, nothing is answered yet); a newer one takes its place.
TEST_F(SearchWaits, ASetDuringAScanWaitsAndTheNewestIsKept) {
  ProcMessage* scan = running_scan();
  ASSERT_NE(scan, nullptr);
  testing::internal::CaptureStdout();
  int32_t first[6] = {26, 11, 0, 0, 0, 0};
  KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set(first);
  int32_t second[6] = {20, 21, 0, 0, 0, 0};
  KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set2(second);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("the set of ChannelNo[26] waits for its end"), std::string::npos) << out;
  EXPECT_NE(out.find("the set of ChannelNo[20] waits for its end"), std::string::npos) << out;
  EXPECT_NE(out.find("1 earlier set(s) dropped"), std::string::npos) << out;
  EXPECT_EQ(out.find("Failed to find"), std::string::npos) << out;
  EXPECT_EQ(first[5], 1);
  EXPECT_EQ(second[5], 1);
  EXPECT_TRUE(notes_of(take_notes(), 120).empty());
  ASSERT_EQ(KVOPvLProc_GetQueueCount(), 1);
  ProcMessage* waiting = KVOPvLProc_PopMessage();
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->type, PROC_MSG_WAITING_SET);
  const auto* w = static_cast<const ProcWaitingSet*>(waiting->payload);
  EXPECT_EQ(w->by_service_id, 1);
  EXPECT_EQ(w->words[0], 20);
  EXPECT_EQ(w->words[1], 21);
  KVOPvLProc_FreeMessage(waiting);
  KVOPvLProc_FreeMessage(scan);
}

// A queued scan counts as well: the set is not looked up in the list the
// scan is about to replace. The service's end drops a set still waiting.
TEST_F(SearchWaits, ASetBehindAQueuedScanWaitsAndTheEndDropsIt) {
  testing::internal::CaptureStdout();
  KVOPvLProc_Scan(0, 0, 10, 2);
  int32_t p[6] = {26, 11, 0, 0, 0, 0};
  KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set(p);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(p[5], 1);
  EXPECT_EQ(KVOPvLProc_GetQueueCount(), 2);
  EXPECT_EQ(KVOPvLProc_DropQueuedSets(), 1);
  EXPECT_EQ(KVOPvLProc_GetQueueCount(), 1);
}

// Taken when the search has ended but the service is ending: dropped with a
// line, never looked up nor played.
TEST_F(SearchWaits, AWaitingSetTakenAfterTheEndWasAskedForIsDropped) {
  kvo_process_state().running = 0;
  ProcWaitingSet w{};
  w.words[0] = 26;
  w.words[1] = 11;
  ProcSetRecord r{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_PROCESS_RunWaitingSet(&w, &r), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("the service ends: the set of ChannelNo[26] that waited is dropped"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Failed to find"), std::string::npos) << out;
}

}  // namespace
