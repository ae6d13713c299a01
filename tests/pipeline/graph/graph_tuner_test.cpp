// The graph with the real tuner component on the simulated demodulator: the
// tuner is created, stays Loaded, and is driven through the layer's tuner
// operations; the rest of the graph reaches Executing around it.
#include "service/managers/kvo_service_hooks.h"
#include "tests/pipeline/graph/graph_fixture.h"
#include "tests/tuner/sim_fixture.h"
#include "tuner/channel_plan/channel_plan.h"

using namespace graphtest;

namespace {

// Puts the real tuner component into the graph and drives it through the KVO_PvL_TUNER operations
// against a simulated broadcast. KVO_PvL_TUNER_Init picks the kind and entry first, then
// KVO_PvL_Init builds the graph from that choice, and the tuner is opened before it is tuned. The
// tests end the graph themselves with KVO_PvL_DeInit.
class GraphTuner : public kvo::test::SimTuner {
 protected:
  void SetUp() override {
    SimTuner::SetUp();
    install_test_components();
    reset_faults();
    ChannelPlanReset();
    kvo_service_register_tuner_kinds();
  }
};

TEST_F(GraphTuner, TunerStaysLoadedAndTunes) {
  kvo::test::put_broadcast(473143);  // Brazil channel 14
  ASSERT_EQ(KVO_PvL_TUNER_Init(1, 9), 0);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  ASSERT_EQ(KVO_PvL_Init(1), 0);
  ASSERT_NE(kvo_omx_get_component(1), nullptr);
  EXPECT_EQ(state_of(1), OMX_StateLoaded);
  EXPECT_EQ(state_of(2), OMX_StateExecuting);
  int32_t open_record[2] = {1, 1};
  EXPECT_EQ(KVO_PvL_TUNER_Open(open_record), 0);
  // Start values differ from the expected ones, so a getter that returns 0 without writing is
  // caught.
  int32_t country = -1, first = -1, channel = -1, locked = 0;
  EXPECT_EQ(KVO_PvL_TUNER_SetCountryCode(1), 0);
  EXPECT_EQ(KVO_PvL_TUNER_GetCountryCode(&country), 0);
  EXPECT_EQ(KVO_PvL_TUNER_GetMinChannel(&first), 0);
  // The index is looked up from the frequency put on air above, so the tuner is sent to a channel
  // that has a signal and can lock.
  EXPECT_EQ(KVO_PvL_TUNER_GetChannelIndex(473143, &channel), 0);
  ASSERT_GE(channel, 0);
  EXPECT_EQ(KVO_PvL_TUNER_SetChannel(channel), 0);
  EXPECT_EQ(KVO_PvL_TUNER_GetLockStatus(&locked), 0);
  pvl_signal_query q{};
  EXPECT_EQ(KVO_PvL_TUNER_GetSignalInfo(&q), 0);
  EXPECT_EQ(KVO_PvL_TUNER_Close(), 0);
  KVO_PvL_DeInit();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(country, 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(locked, 1);
  EXPECT_GT(q.full_seg_strength, 0);
  EXPECT_EQ(kvo_omx_graph_get(), nullptr);
  EXPECT_EQ(world().live.load(), 0);
}

TEST_F(GraphTuner, EmptyKindEntryLeavesNoTuner) {
  ASSERT_EQ(KVO_PvL_TUNER_Init(1, 3), 0);  // kind 1 entry 3 is none
  testing::internal::CaptureStderr();
  ASSERT_EQ(KVO_PvL_Init(1), 0);
  EXPECT_EQ(kvo_omx_get_component(1), nullptr);
  int32_t open_record[2] = {0, 1};
  // With no component in the slot the open fails and also raises the layer's failure flag.
  EXPECT_EQ(KVO_PvL_TUNER_Open(open_record), 1);
  EXPECT_EQ(kvo_pvl_tuner_failed(), 1);
  KVO_PvL_DeInit();
  testing::internal::GetCapturedStderr();
}

}  // namespace
