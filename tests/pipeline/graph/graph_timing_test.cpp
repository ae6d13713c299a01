// The graph's real-time waits: time-outs of faulty components and flushes
// that must not block on the sinks.
#include <chrono>

#include "tests/pipeline/graph/graph_fixture.h"

using namespace graphtest;

namespace {

class GraphTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    install_test_components();
    reset_faults();
    kvo_omx_set_wait_timeout_ms(2000);
  }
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

TEST_F(GraphTiming, FlushWaitsPerPortButNotOnSinksWithoutTheWaitFlag) {
  testing::internal::CaptureStderr();
  ASSERT_EQ(KVO_PvL_Init(1), 0);
  world().take();
  // The sinks never complete their flush: without the sink-wait flag the
  // routine does not block on them.
  edit_faults(5, [&](Faults& f) { f.never_flush = true; });
  edit_faults(7, [&](Faults& f) { f.never_flush = true; });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(kvo_omx_clear_port_buffer(0x3BC, 0), OMX_ErrorNone);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  const auto rs = world().take();
  for (uint32_t t : {2u, 4u, 5u, 6u, 7u}) EXPECT_EQ(commands(rs, t), 1) << t;
  // Every decoder/demux completion was taken: nothing is left on the semaphores.
  for (uint32_t t : {2u, 4u, 6u}) EXPECT_EQ(kvo_omx_graph_get()->sem[t]->semval.load(), 0) << t;
  edit_faults(5, [&](Faults& f) { f.never_flush = false; });
  edit_faults(7, [&](Faults& f) { f.never_flush = false; });
  testing::internal::GetCapturedStderr();
}

// The demux supplies every buffer of the graph. When it refuses Idle, the
// components sent Idle before it stop waiting for its buffers at once (their
// own wait and the graph's are 5 s): the routine fails fast, all are Loaded,
// no answer is left behind, the end that follows does not try Idle again, and
// a later start runs normally.
TEST_F(GraphTiming, ARefusedIdleOfTheSupplierDoesNotLeaveItsPeersWaiting) {
  kvo_omx_set_wait_timeout_ms(5000);
  const uint32_t members[] = {2, 4, 5, 6, 7};
  auto load = [] {
    ASSERT_EQ(kvo_omx_create_graph(), 0);
    kvo_omx_select_demux_ctor(1);
    kvo_omx_load_components(0xFF);
    ASSERT_EQ(kvo_omx_setup_tunnel(), OMX_ErrorNone);
  };
  const auto fast = std::chrono::milliseconds(2500);
  for (bool again : {false, true}) {
    SCOPED_TRACE(again ? "then started again" : "then ended");
    testing::internal::CaptureStderr();
    load();
    edit_faults(2, [](Faults& f) { f.refuse_idle = true; });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_NE(kvo_omx_set_state_idle(), OMX_ErrorNone);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, fast);
    for (uint32_t t : members) {
      EXPECT_EQ(state_of(t), OMX_StateLoaded) << t;
      EXPECT_EQ(kvo_omx_graph_get()->sem[t]->semval.load(), 0) << t;
    }
    if (again) {
      edit_faults(2, [](Faults& f) { f.refuse_idle = false; });
      EXPECT_EQ(kvo_omx_set_state_idle(), OMX_ErrorNone);
      EXPECT_EQ(kvo_omx_set_state_executing(), OMX_ErrorNone);
      for (uint32_t t : members) EXPECT_EQ(state_of(t), OMX_StateExecuting) << t;
    }
    // The end after the failed start (as the service's): the peers are not
    // sent Idle again.
    t0 = std::chrono::steady_clock::now();
    kvo_omx_teardown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, fast);
    EXPECT_EQ(world().live.load(), 0);
    edit_faults(2, [](Faults& f) { f.refuse_idle = false; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("pvldemuxhandle idle error"), std::string::npos) << err;
    EXPECT_EQ(err.find("time-out"), std::string::npos) << err;
    EXPECT_EQ(err.find("timed out"), std::string::npos) << err;
  }
}

// A decoder refuses the demux's buffers after the demux gave the other decoder
// its own: the demux's way fails at that decoder's port and it stays Loaded,
// while the other decoder (and its sink) reach Idle holding the demux's
// buffers. The
// demux takes them back when its way fails, so the end that follows does not
// leave that decoder waiting out its time-out for its client's buffers.
TEST_F(GraphTiming, ASupplierWhoseWayFailsTakesBackWhatItGaveItsPeers) {
  kvo_omx_set_wait_timeout_ms(5000);
  for (uint32_t refusing : {4u, 6u}) {
    SCOPED_TRACE(refusing);
    testing::internal::CaptureStderr();
    ASSERT_EQ(kvo_omx_create_graph(), 0);
    kvo_omx_select_demux_ctor(1);
    kvo_omx_load_components(0xFF);
    ASSERT_EQ(kvo_omx_setup_tunnel(), OMX_ErrorNone);
    edit_faults(refusing, [](Faults& f) { f.refuse_buffers = true; });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_NE(kvo_omx_set_state_idle(), OMX_ErrorNone);
    EXPECT_EQ(state_of(2), OMX_StateLoaded);
    for (omx_base_PortType* port : {omx_private(kvo_omx_get_component(4))->ports[0],
                                    omx_private(kvo_omx_get_component(6))->ports[0]})
      EXPECT_EQ(port->nAssignedBuffers.load(), 0u) << "the demux's buffers came back";
    kvo_omx_teardown();
    // The decoders' wait for buffers is 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    EXPECT_EQ(world().live.load(), 0);
    edit_faults(refusing, [](Faults& f) { f.refuse_buffers = false; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("time-out"), std::string::npos) << err;
    EXPECT_EQ(err.find("timed out"), std::string::npos) << err;
  }
}

// Faults: each routine fails within its time-out and names the handle.
struct FaultCase {
  const char* name;
  uint32_t mask;  // components loaded
  uint32_t type;
  void (*arm)(Faults&);
  OMX_ERRORTYPE (*routine)();
  const char* message;
};

TEST_F(GraphTiming, FaultsFailTheRoutineWithinTheTimeOut) {
  const FaultCase cases[] = {
      // The lone component shows the routine's own part (the refusal inside
      // the tunnelled graph has a test of its own above).
      {"refuses idle", 0x02, 2, [](Faults& f) { f.refuse_idle = true; }, kvo_omx_set_state_idle,
       "pvldemuxhandle idle error"},
      {"never completes executing", 0xFF, 6, [](Faults& f) { f.never_complete = true; },
       kvo_omx_set_state_executing, "pvlaudiohandle state executing failed"},
      {"never flushes", 0xFF, 4, [](Faults& f) { f.never_flush = true; },
       [] { return kvo_omx_clear_port_buffer(0x0C, 1); }, "pvlvideohandle wait timed out"},
  };
  kvo_omx_set_wait_timeout_ms(300);
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    install_test_components();
    reset_faults();
    testing::internal::CaptureStderr();
    ASSERT_EQ(kvo_omx_create_graph(), 0);
    kvo_omx_select_demux_ctor(1);
    kvo_omx_load_components(c.mask);
    kvo_omx_setup_tunnel();
    if (c.routine != kvo_omx_set_state_idle) {
      ASSERT_EQ(kvo_omx_set_state_idle(), OMX_ErrorNone);
      if (c.routine != kvo_omx_set_state_executing) {
        ASSERT_EQ(kvo_omx_set_state_executing(), OMX_ErrorNone);
      }
    }
    edit_faults(c.type, c.arm);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_NE(c.routine(), OMX_ErrorNone);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    edit_faults(c.type, [](Faults& f) { f = Faults{}; });
    kvo_omx_teardown();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(world().live.load(), 0);
  }
}

}  // namespace
