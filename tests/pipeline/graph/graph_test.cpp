// The component graph: loading, tunnels, the state routines and their
// faults, flushes, the codec-type checks and the tuner-kind selection.
#include <chrono>

#include "pipeline/omx/omx_base_port.h"
#include "tests/pipeline/graph/graph_fixture.h"

using namespace graphtest;

namespace {

// Runs the component graph on test components that record calls and can be told to fail. A test
// loads the graph, through KVO_PvL_Init or step by step with create, select and load, and then
// reads component states, port links and the records in world(). Taking the records empties the
// list, so a check sees just the calls made since the last take. Constructors and faults are
// shared state that set-up puts back; teardown destroys what is left of the graph before counting
// live components.
class Graph : public ::testing::Test {
 protected:
  void SetUp() override {
    install_test_components();
    reset_faults();
    kvo_omx_set_wait_timeout_ms(2000);
  }
  // Also runs after tests that have already ended the graph or built none, so the teardown call
  // must cope with having no graph.
  void TearDown() override {
    kvo_omx_teardown();
    EXPECT_EQ(world().live.load(), 0) << "a component was not freed";
  }
  static int commands(const std::vector<Record>& rs, uint32_t type) {
    int n = 0;
    for (const Record& r : rs)
      if (r.type == type && r.call == Call::Command) ++n;
    return n;
  }
};

// Both ends must name each other; a link set on one side alone gives false. The handles are used
// without a null check, so call it only for types known to be loaded.
bool tunnelled(uint32_t out_type, uint32_t out_port, uint32_t in_type, uint32_t in_port) {
  omx_base_PortType* out = omx_private(kvo_omx_get_component(out_type))->ports[out_port];
  omx_base_PortType* in = omx_private(kvo_omx_get_component(in_type))->ports[in_port];
  return out->hTunnelPeer == kvo_omx_get_component(in_type) && out->nTunnelPeerPort == in_port &&
         in->hTunnelPeer == kvo_omx_get_component(out_type) && in->nTunnelPeerPort == out_port;
}

TEST_F(Graph, InitLoadsTunnelsAndExecutesThenDeInitFreesEverything) {
  testing::internal::CaptureStderr();
  ASSERT_EQ(KVO_PvL_Init(1), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Component Not Found"), std::string::npos);  // tuner and record sink
  EXPECT_EQ(kvo_omx_get_component(1), nullptr);
  EXPECT_EQ(kvo_omx_get_component(8), nullptr);
  for (uint32_t t : {2u, 4u, 5u, 6u, 7u}) {
    ASSERT_NE(kvo_omx_get_component(t), nullptr) << t;
    EXPECT_EQ(state_of(t), OMX_StateExecuting) << t;
  }
  EXPECT_EQ(kvo_omx_get_graph_state(), KVO_OMX_GRAPH_EXECUTING);
  // Ports 0 and 1 of each decoder are inputs and port 2 is its output, so the demux's four outputs
  // split: 0 and 1 go to type 6, 2 and 3 to type 4.
  EXPECT_TRUE(tunnelled(2, 0, 6, 0));
  EXPECT_TRUE(tunnelled(2, 1, 6, 1));
  EXPECT_TRUE(tunnelled(2, 2, 4, 0));
  EXPECT_TRUE(tunnelled(2, 3, 4, 1));
  EXPECT_TRUE(tunnelled(4, 2, 5, 0));
  EXPECT_TRUE(tunnelled(6, 2, 7, 0));
  // The demux's check function went to both sinks.
  int installed = 0;
  for (const Record& r : world().take())
    if (r.call == Call::Set && r.index == PVL_INDEX_SYNC_CHECK_FUNCTION) {
      EXPECT_TRUE(r.type == 5 || r.type == 7);
      // Record words hold 32 bits, so just the low half of a 64-bit address can be compared.
      EXPECT_EQ(r.words[0], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&test_check)));
      ++installed;
    }
  EXPECT_EQ(installed, 2);
  EXPECT_EQ(kvo_omx_start(), 1) << "an executing graph is not started again";
  EXPECT_EQ(commands(world().take(), 2), 0);
  EXPECT_EQ(KVO_PvL_DeInit(), 0);
  EXPECT_EQ(kvo_omx_graph_get(), nullptr);
  EXPECT_EQ(world().live.load(), 0);
}

TEST_F(Graph, VideoSlotsEmptyWhenNoConstructorIsRegistered) {
  kvo_omx_register_component_ctor(4, nullptr);
  kvo_omx_register_component_ctor(5, nullptr);
  testing::internal::CaptureStderr();
  ASSERT_EQ(KVO_PvL_Init(1), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(kvo_omx_get_component(4), nullptr);
  EXPECT_EQ(kvo_omx_get_component(5), nullptr);
  // The video tunnels fail, so the graph is not marked tunnelled, but every
  // component that exists still reaches Executing.
  for (uint32_t t : {2u, 6u, 7u}) EXPECT_EQ(state_of(t), OMX_StateExecuting) << t;
  // Operations on the empty slots: absent results and failures, no crash.
  EXPECT_EQ(KVO_PvL_VIDEO_Start(0, 27), 0);
  EXPECT_EQ(KVO_PvL_VIDEO_Stop(0), 0);
  EXPECT_EQ(KVO_PvL_VIDEO_EnableDisplay(0), 0);
  // An empty video slot shows as 1 from these two, while start, stop and display above give 0, so
  // the result of those three does not reveal a missing component.
  EXPECT_EQ(KVO_PvL_VIDEO_SetOutputChannel(0), 1);
  EXPECT_EQ(KVO_PvL_VIDEO_SetDecoderEnable(1), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(KVO_PvL_DEMUX_StopAVPID(0, PVL_AV_VIDEO_MAIN, 0), 0);
  testing::internal::GetCapturedStderr();
}

TEST_F(Graph, StopRefusesLoadedGraphAndStartRunsAgain) {
  testing::internal::CaptureStderr();
  ASSERT_EQ(kvo_omx_create_graph(), 0);
  kvo_omx_select_demux_ctor(1);
  // Bit n-1 asks for type n: 0xFE leaves out bit 0, so types 2 to 8 are tried and the tuner slot
  // is not.
  kvo_omx_load_components(0xFE);
  EXPECT_EQ(kvo_omx_get_graph_state(), KVO_OMX_GRAPH_LOADED);
  EXPECT_EQ(kvo_omx_stop(), 1);
  EXPECT_EQ(kvo_omx_start(), 0);
  EXPECT_EQ(kvo_omx_get_graph_state(), KVO_OMX_GRAPH_EXECUTING);
  EXPECT_EQ(kvo_omx_stop(), 0);
  EXPECT_EQ(kvo_omx_get_graph_state(), KVO_OMX_GRAPH_NONE);
  for (uint32_t t : {2u, 4u, 5u, 6u, 7u}) EXPECT_EQ(kvo_omx_get_component(t), nullptr);
  testing::internal::GetCapturedStderr();
}

TEST_F(Graph, FlushSkipsComponentsThatDoNotExist) {
  kvo_omx_register_component_ctor(4, nullptr);
  testing::internal::CaptureStderr();
  ASSERT_EQ(KVO_PvL_Init(1), 0);
  world().take();
  // 0x0C reaches type 4 alone, whose slot is empty. The routine must neither send a command nor
  // wait for an answer that cannot come.
  EXPECT_EQ(kvo_omx_clear_port_buffer(0x0C, 1), OMX_ErrorNone);
  EXPECT_TRUE(world().take().empty());
  testing::internal::GetCapturedStderr();
}

TEST_F(Graph, FailingConstructorsLeaveTheirSlotEmpty) {
  const Faults::Ctor modes[] = {Faults::kFailFilled, Faults::kFailEmpty, Faults::kFailResources};
  for (Faults::Ctor mode : modes) {
    install_test_components();
    reset_faults();
    edit_faults(6, [&](Faults& f) { f.ctor = mode; });
    testing::internal::CaptureStderr();
    ASSERT_EQ(KVO_PvL_Init(1), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kvo_omx_get_component(6), nullptr);
    if (mode == Faults::kFailFilled) {
      EXPECT_NE(err.find("Error during component construction(OMX.kvo.broadcast.dummy)"),
                std::string::npos);
    }
    EXPECT_EQ(state_of(2), OMX_StateExecuting);
    // Without type 6 an audio start fails with 1, unlike a video start without type 4, which
    // returns 0.
    EXPECT_EQ(KVO_PvL_AUDIO_Start(0, 15, 0), 1);
    testing::internal::CaptureStderr();
    KVO_PvL_DeInit();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(world().live.load(), 0);
  }
}

TEST_F(Graph, FreeHandleOfNullIsComponentNotFound) {
  EXPECT_EQ(kvo_omx_free_handle(nullptr), OMX_ErrorComponentNotFound);
}

TEST_F(Graph, CodecTypeChecks) {
  testing::internal::CaptureStderr();
  for (int t : {1, 2, 27}) EXPECT_EQ(kvo_omx_check_video_type(t), 0) << t;
  // 36 is 0x24 and 130 is 0x82, the forms looked for in the messages below. A code can be refused
  // by one check and accepted by the other, as 3 and 27 show.
  for (int t : {0, 3, 36, 0x80}) EXPECT_EQ(kvo_omx_check_video_type(t), -1) << t;
  for (int t : {3, 4, 15, 17, 34, 128, 129}) EXPECT_EQ(kvo_omx_check_audio_type(t), 0) << t;
  for (int t : {0, 1, 2, 6, 27, 130}) EXPECT_EQ(kvo_omx_check_audio_type(t), -1) << t;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Can NOT Support Video Type 0x24"), std::string::npos);
  EXPECT_NE(err.find("Can NOT Support Audio Type 0x82"), std::string::npos);
}

uint32_t fake_size(int32_t) { return 4; }
kvo_omx_tuner_ctor fake_default(int32_t) { return nullptr; }
uint32_t fake_ctor_a(void*) { return 0; }
uint32_t fake_ctor_b(void*) { return 0; }
kvo_omx_tuner_ctor fake_entry(int32_t kind, uint32_t index) {
  // Just entries 0 and 2 of kind 1 hold a constructor, which gives the selection empty entries and
  // an empty kind to meet.
  if (kind != 1) return nullptr;
  return index == 0 ? fake_ctor_a : index == 2 ? fake_ctor_b : nullptr;
}

TEST_F(Graph, TunerKindSelection) {
  static const kvo_omx_tuner_kinds kinds{fake_size, fake_default, fake_entry};
  kvo_omx_register_tuner_kinds(&kinds);
  kvo_omx_table_entry* e = kvo_omx_find_table_entry(kvo_omx_get_component_table(), 1);
  ASSERT_NE(e, nullptr);
  // The order matters, since each row starts from the entry the row before left. 1/1 must empty
  // what 1/2 filled; 4 is not below the size 4, so 1/4 falls back to entry 0 and fills it again;
  // 2/0 empties it once more. 1/0 comes last so that the checks after the loop have a constructor
  // to find unchanged.
  struct Row {
    int kind;
    uint32_t index;
    bool filled;
  } rows[] = {{1, 2, true},
              {1, 1, false},
              {1, 4, true} /* past the end: entry 0 */,
              {2, 0, false},
              {1, 0, true}};
  for (const Row& r : rows) {
    kvo_omx_select_tuner_ctor(r.kind, r.index);
    EXPECT_EQ(e->ctor != nullptr, r.filled) << r.kind << "/" << r.index;
  }
  // Kind 0 and unknown kinds change nothing.
  testing::internal::CaptureStdout();
  kvo_omx_select_tuner_ctor(0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "IPTV doesn't use a tuner\n");
  EXPECT_NE(e->ctor, nullptr);
  kvo_omx_select_tuner_ctor(7, 0);
  EXPECT_NE(e->ctor, nullptr);
  kvo_omx_register_tuner_kinds(nullptr);
}

TEST_F(Graph, TableScanStopsAtTypeZero) {
  kvo_omx_component_table t{};
  t.entries[0] = {2, nullptr};
  t.entries[1] = {0, nullptr};
  t.entries[2] = {6, nullptr};
  EXPECT_NE(kvo_omx_find_table_entry(&t, 2), nullptr);
  EXPECT_EQ(kvo_omx_find_table_entry(&t, 6), nullptr);
  OMX_COMPONENTTYPE* h = reinterpret_cast<OMX_COMPONENTTYPE*>(1);
  // A type that is not found still gives OMX_ErrorNone, so the result alone does not tell that a
  // component was made.
  EXPECT_EQ(kvo_omx_find_and_create(&t, 6, nullptr, &h, nullptr), OMX_ErrorNone);
}

}  // namespace
