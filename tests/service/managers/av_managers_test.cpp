// The audio and video managers forward to the interface layer unchanged; the
// service hooks answer 0 (the surface buffer hook null).
#include "service/managers/kvo_av_managers.h"
#include "service/managers/kvo_service_hooks.h"
#include "tests/pipeline/graph/graph_fixture.h"

using namespace graphtest;

namespace {

// Checks the audio and video managers by the words that reach a recording test component, and the
// service hooks by their answers alone. SetUp builds the graph and empties the record log, so what
// one() finds comes from the calls of the case. A manager call is made first and one() is asked
// about it next. Because one() takes the whole log, the record of one call can't satisfy the check
// of a later one. The plain ServiceHooks case needs no graph.
class Managers : public ::testing::Test {
 protected:
  void SetUp() override {
    install_test_components();
    reset_faults();
    testing::internal::CaptureStderr();
    ASSERT_EQ(KVO_PvL_Init(1), 0);
    testing::internal::GetCapturedStderr();
    world().take();
  }
  void TearDown() override {
    testing::internal::CaptureStderr();
    KVO_PvL_DeInit();
    testing::internal::GetCapturedStderr();
  }
  static bool one(uint32_t type, uint32_t index, std::vector<uint32_t> words) {
    // The first record with this type and index decides: a later one with the right words doesn't
    // save a mismatch.
    for (const Record& r : world().take())
      if (r.type == type && r.index == index) return r.words == words;
    return false;
  }
};

TEST_F(Managers, ForwardUnchanged) {
  EXPECT_EQ(kvo_audio_manager_start(0, 15, 1), 0);
  EXPECT_TRUE(one(6, PVL_INDEX_AUDIO_DECODER_START, {0, 257, 1}));
  EXPECT_EQ(kvo_audio_manager_stop(1), 0);
  // The stop goes out under the start's index with a last word of 0. The 257 is in both, though
  // the stop is given only the 1.
  EXPECT_TRUE(one(6, PVL_INDEX_AUDIO_DECODER_START, {1, 257, 0}));
  EXPECT_EQ(kvo_audio_manager_set_output_channel(1), 0);
  EXPECT_TRUE(one(6, PVL_INDEX_AUDIO_OUTPUT_CHANNEL, {1}));
  EXPECT_EQ(kvo_audio_manager_set_start_sync(1), 0);
  EXPECT_TRUE(one(7, PVL_INDEX_AUDIO_START_SYNC, {1}));
  EXPECT_EQ(kvo_audio_manager_set_av_sync_pattern(1, 40, -40, 6000), 0);
  EXPECT_TRUE(one(7, PVL_INDEX_AUDIO_AV_SYNC_PATTERN, {1, 40, static_cast<uint32_t>(-40), 6000}));
  EXPECT_EQ(kvo_video_manager_start(0, 27), 0);
  EXPECT_TRUE(one(4, PVL_INDEX_VIDEO_DECODER_START, {0, 256, 1}));
  EXPECT_EQ(kvo_video_manager_set_screen_mode(0, 1), 0);
  // Screen mode 1 arrives at the sink as 6.
  EXPECT_TRUE(one(5, PVL_INDEX_VIDEO_SCREEN_MODE, {0, 6}));
  EXPECT_EQ(kvo_video_manager_capture(0, "/mnt/SD0/cap.jpg"), 0);
  EXPECT_EQ(kvo_video_manager_disable_display(0), 0);
  EXPECT_TRUE(one(5, PVL_INDEX_VIDEO_DISPLAY, {0, 0}));
}

TEST_F(Managers, SetActiveWithAnyNonZeroValue) {
  kvo_video_manager_set_active(0, 0);
  EXPECT_EQ(kvo_pvl_video_get_active(), 0);
  // 2 reads back as 1, so the stored value is a plain on or off.
  kvo_video_manager_set_active(0, 2);
  EXPECT_EQ(kvo_pvl_video_get_active(), 1);
  EXPECT_EQ(kvo_video_manager_register_event(), 0);
  EXPECT_EQ(kvo_pvl_video_notify_event(1, 2, 3), 0) << "the video callback is stored";
  EXPECT_EQ(kvo_audio_manager_register_event(), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(kvo_pvl_audio_notify_event(5, 0, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kvo_audio_event:[5][(nil)]");
}

TEST(ServiceHooks, AnswerZeroAndNull) {
  int surface = 0;
  EXPECT_EQ(KVOPvLSvc_SurfaceBufferHook(&surface), nullptr);
  EXPECT_EQ(KVOPvLSvc_SurfaceBufferHook(nullptr), nullptr);
  EXPECT_EQ(KVOPvLSvc_VideoResolutionHook(1920, 1080, 0), 0);
  EXPECT_EQ(KVOPvLSvc_DemuxEventHook(&surface, 3), 0);
  EXPECT_EQ(KVOPvLSvc_OpenSurfaceHook(960, 540), 0);
  const kvo_pvl_service_callbacks c = kvo_service_hook_callbacks();
  for (auto* hook : c.sink_event_hook) ASSERT_NE(hook, nullptr);
  EXPECT_EQ(c.is_playing, nullptr) << "the process layer fills its own entries";
  testing::internal::CaptureStdout();
  EXPECT_EQ(KVOPvLSvc_Init(), 0);
  EXPECT_EQ(KVOPvLSvc_CreateSurfaceEX(), 0);
  // Neither function ends its line, so the two names run together.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "KVOPvLSvc_InitKVOPvLSvc_CreateSurfaceEX");
}

}  // namespace
