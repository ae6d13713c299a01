// The demux component's slot table under threads: audio-track changes (the
// audio slot deleted and made again) while the demultiplexer fills the audio
// ring to the full and the audio stream's thread flushes it. Meant for the
// thread sanitizer; in every build the ring-full path asks one flush at a time
// and the component ends with its slot table in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pipeline/demux/tsdemux_api.h"
#include "pipeline/demux_component/kvodemux.h"
#include "pipeline/demux_component/omx_pvl_demux_component.h"
#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_events.h"
#include "pipeline/omx/omx_core.h"
#include "tests/pipeline/demux/ts_builder.h"

namespace {

namespace ts = kvo::test::ts;

constexpr uint16_t kAudioPid = 0x110;

class SlotRace : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    kvo_omx_table_entry e{2, omx_pvl_demux_component_Create};
    ASSERT_EQ(kvo_omx_get_handle(&e, &h_, nullptr, kvo_pvl_callbacks_of(2)), OMX_ErrorNone);
    testing::internal::GetCapturedStdout();
    // No stream thread runs in Loaded: a command's wait ends at once.
    KVODEMUX_SetCommandTimeoutMs(1);
  }
  void TearDown() override {
    KVODEMUX_SetCommandTimeoutMs(7000);
    kvo_omx_free_handle(h_);
  }
  OMX_ERRORTYPE set(uint32_t index, void* record) {
    return OMX_SetParameter(h_, pvl_index(index), record);
  }
  OMX_COMPONENTTYPE* h_ = nullptr;
};

// Audio units of 6000 bytes each: the 576 KiB ring is full after about 90.
ts::Bytes audio_stream(int units) {
  ts::Mux mux;
  for (int k = 0; k < units; ++k)
    mux.pes_packets(kAudioPid,
                    ts::pes(0xC0, ts::pattern(6000, static_cast<uint8_t>(k)), 90000 + k * 1920));
  return mux.out;
}

TEST_F(SlotRace, AudioTrackChangesWhileTheFullRingIsFlushed) {
  const ts::Bytes input = audio_stream(200);
  pvl_av_pid_request r{};
  r.flags = PVL_AV_AUDIO_MAIN;
  r.audio_pid = kAudioPid;
  r.audio_type = 15;
  pvl_av_pid_start_request start{0, &r};
  uint32_t stop[2] = {0, PVL_AV_AUDIO_MAIN};
  testing::internal::CaptureStdout();
  ASSERT_EQ(set(PVL_INDEX_DEMUX_AV_PID_START, &start), OMX_ErrorNone);
  std::atomic<bool> done{false};
  // The demultiplexer's thread: the audio ring runs full, flushes are asked.
  // Each thread pauses between its calls, as the real ones do between
  // transfers: back-to-back calls take the demultiplexer's lock again before
  // a waiter can, and the command thread then waits for minutes under the
  // thread sanitizer on busy cores.
  constexpr auto kPause = std::chrono::microseconds(100);
  std::thread demux([&] {
    while (!done) {
      TSDEMUXApi_PushData(input.data(), static_cast<uint32_t>(input.size()));
      std::this_thread::sleep_for(kPause);
    }
  });
  // The audio stream's thread running those flushes.
  std::thread sender([&] {
    while (!done) {
      KVODEMUX_FlushQueues(1, 0);
      std::this_thread::sleep_for(kPause);
    }
  });
  // The command thread: audio-track changes.
  for (int change = 0; change < 300; ++change) {
    set(PVL_INDEX_DEMUX_AV_PID_STOP, stop);
    set(PVL_INDEX_DEMUX_AV_PID_START, &start);
  }
  done = true;
  demux.join();
  sender.join();
  set(PVL_INDEX_DEMUX_AV_PID_STOP, stop);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(TSDEMUXApi_GetSlotById(-3), nullptr) << "the audio slot is gone after the stop";
  EXPECT_GT(KVODEMUX_GetLostUnits(2), 0u) << "the ring ran full";
}

// A full ring asks its stream's thread for one flush, not one per refused
// unit; the units refused meanwhile are counted lost.
TEST_F(SlotRace, AFullRingAsksOneFlushAtATime) {
  pvl_av_pid_request r{};
  r.flags = PVL_AV_AUDIO_MAIN;
  r.audio_pid = kAudioPid;
  r.audio_type = 15;
  pvl_av_pid_start_request start{0, &r};
  testing::internal::CaptureStdout();
  ASSERT_EQ(set(PVL_INDEX_DEMUX_AV_PID_START, &start), OMX_ErrorNone);
  KVODEMUX_FlushQueue(0, -1);  // the start's own commands out of the queue
  const int queued = KVODEMUX_QueueCount(2);
  const uint64_t lost = KVODEMUX_GetLostUnits(2);
  const ts::Bytes input = audio_stream(200);
  TSDEMUXApi_PushData(input.data(), static_cast<uint32_t>(input.size()));
  const int after = KVODEMUX_QueueCount(2);
  const uint64_t refused = KVODEMUX_GetLostUnits(2) - lost;
  KVODEMUX_FlushQueue(0, -1);
  uint32_t stop[2] = {0, PVL_AV_AUDIO_MAIN};
  set(PVL_INDEX_DEMUX_AV_PID_STOP, stop);
  testing::internal::GetCapturedStdout();
  EXPECT_GT(refused, 50u) << "over 100 units of the 200 do not fit";
  // The units that fit, and one flush command.
  EXPECT_EQ(after - queued, static_cast<int>(200 - refused) + 1);
}

}  // namespace
