// The decoders read their units in place in the demux's rings: the sample air
// plays into the demux, whose sender threads feed null decoders that hold each
// unit a while (and read it again when they give it back). A flush of a ring
// (its stream stopped for a channel change, or the ring run full) must wait
// until the decoder gave back what it holds, or a held unit is rewritten under
// it. Meant for the thread sanitizer too (label timing: real time on the air).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pipeline/demux_component/kvodemux.h"
#include "pipeline/demux_component/omx_pvl_demux_component.h"
#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "pipeline/graph/kvo_pvl_service.h"
#include "platform/air/air.h"
#include "platform/standins.h"
#include "tests/pipeline/demux_component/air_graph.h"
#include "tests/pipeline/demux_component/shared_air.h"
#include "tests/support/platform_root.h"
#include "tools/kvo-esdump/null_decoder.h"

namespace {

constexpr int32_t kCh27 = 557143;

class RingHandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvo::test::start_air_graph(kCh27))
      GTEST_SKIP() << "the sample air could not be built (kvo-air, ffmpeg)";
  }
  void TearDown() override {
    kvo::esdump::hold_buffers(0, 0);
    kvo::esdump::keep_bytes(true);
    kvo_pvl_register_service_callbacks(nullptr);
  }
  static pvl_av_pid_request av_request() {
    pvl_av_pid_request r{};
    r.flags = PVL_AV_PCR_MAIN | PVL_AV_VIDEO_MAIN | PVL_AV_AUDIO_MAIN;
    r.pcr_pid = 0x1FF;
    r.video_pid = 0x100;
    r.video_type = 2;
    r.audio_pid = 0x110;
    r.audio_type = 15;
    return r;
  }
};

TEST_F(RingHandOff, AFullRingIsClearedOnlyOnceTheDecoderGaveBackItsUnits) {
  // Every unit is held 2.5 s: with 32 buffers the decoder takes fewer units
  // than the broadcast brings, the video ring runs full while it holds some.
  kvo::esdump::hold_buffers(1u << 30, 2500);
  kvo::esdump::keep_bytes(false);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  KVO_PvL_Init(1);
  pvl_av_pid_request r = av_request();
  // The only flushes of this case are those of a full ring.
  const uint32_t flushes = KVODEMUX_GetCommandsRun(0, KVODEMUX_CMD_FLUSH);
  int failures = KVO_PvL_DEMUX_StartAVPID(0, &r) != 0;
  failures += KVO_PvL_DEMUX_SetTSIFPacketCount(0, 512) != 0;
  // Until the ring ran full (at most 60 s), then until the units held then
  // came back and were checked.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline &&
         KVODEMUX_GetCommandsRun(0, KVODEMUX_CMD_FLUSH) == flushes)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint32_t ran_full = KVODEMUX_GetCommandsRun(0, KVODEMUX_CMD_FLUSH) - flushes;
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  KVO_PvL_DeInit();
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(ran_full, 0u) << "the video ring ran full";
  EXPECT_GT(kvo::esdump::held_checked(), 20u);
  EXPECT_EQ(kvo::esdump::held_changed(), 0u) << "no held unit was rewritten in its ring";
}

TEST_F(RingHandOff, ChannelChangesWhileTheDecodersHoldUnits) {
  // Every unit is held 300 ms: a stop always finds units out.
  kvo::esdump::hold_buffers(1u << 30, 300);
  kvo::esdump::keep_bytes(false);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  KVO_PvL_Init(1);
  pvl_av_pid_request r = av_request();
  int failures = 0;
  failures += KVO_PvL_DEMUX_StartAVPID(0, &r) != 0;
  failures += KVO_PvL_DEMUX_SetTSIFPacketCount(0, 512) != 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  int changes = 0;
  for (; changes < 8 && std::chrono::steady_clock::now() < deadline; ++changes) {
    // Play until units are held again, then change.
    const uint64_t units = kvo::esdump::units_received();
    while (std::chrono::steady_clock::now() < deadline &&
           kvo::esdump::units_received() < units + 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    failures += KVO_PvL_DEMUX_StopAVPID(0, PVL_AV_VIDEO_MAIN | PVL_AV_AUDIO_MAIN, 0) != 0;
    failures += KVO_PvL_DEMUX_StartAVPID(0, &r) != 0;
  }
  // Every unit still held is given back and checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  KVO_PvL_DeInit();
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(changes, 8) << "units kept coming after each change";
  EXPECT_GT(kvo::esdump::held_checked(), 20u);
  EXPECT_EQ(kvo::esdump::held_changed(), 0u) << "no held unit was rewritten in its ring";
}

}  // namespace
