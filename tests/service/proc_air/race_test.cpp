// The process layer's threads together on the test graph: sets and handover
// searches on a message thread, task passes that switch between full-seg and
// one-seg by themselves, the command thread's switch (157), handover and GUI
// settings and stop requests, and the section decoder thread's PMT, PCR and
// back-scan updates. Run under the thread sanitizer, it shows that every state
// word they share is locked or atomic.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "pipeline/graph/kvo_pvl_api.h"
#include "service/managers/kvo_demux_manager.h"
#include "service/managers/kvo_tuner_manager.h"
#include "service/proc/kvo_pvl_proc.h"
#include "tests/pipeline/graph/graph_fixture.h"
#include "tests/service/proc/proc_fixture.h"

using namespace proctest;
using namespace graphtest;

namespace {

// Scripted task-thread input: full-segment strength weak for a while, then
// good, over and over, so the passes switch both ways.
std::atomic<int> g_reads{0};
int scripted_signal(TunerSignalQuery* q) {
  const int n = g_reads++;
  q->one_seg_strength = 60;
  q->full_seg_strength = (n / 10) % 2 == 0 ? 5 : 80;
  return 0;
}
int no_lock_word(int32_t* out) {
  *out = 0;
  return 0;
}
int tuner_ok(int) { return 0; }
int in_db() { return 1; }
int no_time(ServiceTimeInfo*) { return 1; }
int no_broadcaster(int, int, int* remote, uint8_t** terrestrial, uint8_t** affiliation) {
  *remote = 1;
  *terrestrial = nullptr;
  *affiliation = nullptr;
  return 0;
}

class ProcRace : public ::testing::Test {
 protected:
  void SetUp() override {
    install_test_components();
    reset_faults();
    testing::internal::CaptureStderr();
    ASSERT_EQ(KVO_PvL_Init(1), 0);
    testing::internal::GetCapturedStderr();
    kvo_manager_set_hooks(nullptr);
    kvo_manager_demux_reset_requests();
    kvo_manager_demux_set_flags(0xE0000008);
    install_recorder();
    ProcOptions options;
    options.standalone = 1;
    KVOPvLProc_SetOptions(options);
    testing::internal::CaptureStdout();
    KVOPvLProc_InitForTest(0, PROC_STATE_READY);
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    KVOPvLProc_DeInitForTest();
    KVOPvLProc_SetOptions(ProcOptions{});
    KVOPvLProc_SetNotify(nullptr);
    testing::internal::CaptureStderr();
    KVO_PvL_DeInit();
    testing::internal::GetCapturedStderr();
  }
};

TEST_F(ProcRace, SetSwitchHandoverAndSectionUpdatesTogether) {
  std::atomic<bool> run{true};
  std::atomic<int> sets{0}, passes{0}, switches{0}, updates{0}, handovers{0};
  std::mutex process_mutex;  // the service's process mutex: one command at a time

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  KVOPvLProc_SetHandOver(1);
  // The message thread: sets of the two services, and whatever the task
  // thread posts (forced sets, handover searches).
  std::thread message([&] {
    for (int i = 0; run; ++i) {
      if (i % 4 == 0) {
        const ProcSetRecord r = two_service_record(i % 8 == 0 ? 0 : 1);
        KVOPvLProc_Set(&r);
        ++sets;
      }
      ProcMessage* m = KVOPvLProc_PopMessage();
      if (m != nullptr && m->type == PROC_MSG_HANDOVER) ++handovers;
      if (m != nullptr) KVOPvLProc_RunMessage(m);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // The task thread's passes on scripted readings.
  std::thread task([&] {
    ProcTaskLocal local;
    kvo_pvl_proc_task_start(&local);
    ProcTaskIo io{};
    io.get_signal = scripted_signal;
    io.emergency_flag = no_lock_word;
    io.tuner_power = tuner_ok;
    io.tune = tuner_ok;
    io.is_service_in_db = in_db;
    io.base_time = no_time;
    io.broadcaster_info = no_broadcaster;
    while (run) {
      kvo_pvl_proc_task_pass(&local, io);
      ++passes;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // The command thread: the console's switch (157), handover and GUI
  // settings, and the stop of a running handover search.
  std::thread command([&] {
    for (int i = 0; run; ++i) {
      {
        std::lock_guard<std::mutex> lock(process_mutex);
        pthread_mutex_lock(KVOPvLProc_SetMutex());
        switches += KVOPvLProc_SetDualChannel(i % 2);
        pthread_mutex_unlock(KVOPvLProc_SetMutex());
        KVOPvLProc_SetHandOver(1);
        KVOPvLProc_EnableDualChannel(1);
        // A handover request as the task thread posts it after 40 bad checks,
        // and the stop of a running search.
        if (i % 40 == 5) {
          const uint8_t terrestrial[64] = {0, 0, 0, 0, 1, 14};
          const uint8_t affiliation[1030] = {};
          KVOPvLProc_HandOver(0, 11, 1, 1, terrestrial, affiliation);
        }
        if (KVOPvLProc_GetState() == PROC_STATE_HANDOVER) KVOPvLProc_StopHandOver();
        int audio = 0, video = 0, caption = 0, superimpose = 0;
        KVOPvLProc_GetCurrentPIDs(&audio, &video, &caption, &superimpose);
        ProcState s{};
        KVOPvLProc_GetCurrentInfo(&s);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  // The section decoder thread: PMT and PCR changes and back-scan results.
  std::thread section([&] {
    for (int i = 0; run; ++i) {
      const uint16_t pids[2] = {static_cast<uint16_t>(i % 2 == 0 ? 0x110 : 0x112), 0x111};
      const uint8_t types[2] = {15, 15};
      KVOPvLProc_PMTChanged(2, pids, types, 0x100, 2, 0x130, 0xFFFF);
      KVOPvLProc_CheckPCRChg();
      const ProcSetRecord r = two_service_record(0);
      KVOPvLProc_UpdateSet(&r);
      ++updates;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end &&
         (handovers < 1 || switches < 4 || sets < 20 || updates < 20))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Let the switches by the passes and a handover have their turn as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  run = false;
  message.join();
  task.join();
  command.join();
  section.join();
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_GT(sets.load(), 0);
  EXPECT_GT(passes.load(), 0);
  EXPECT_GT(switches.load(), 0);
  EXPECT_GT(updates.load(), 0);
  EXPECT_GT(handovers.load(), 0);
}

}  // namespace
