// A whole graph: source -> filter -> sink, tunnelled, taken through its
// states with data flowing, flushed, paused, marked, ended, a port disabled
// and enabled again, and torn down with every buffer back.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/kvo_thread.h"
#include "omx_test_components.h"

namespace {

using namespace omxtest;
using std::chrono::milliseconds;

bool strictly_increasing(const std::vector<uint32_t>& v) {
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] <= v[i - 1]) return false;
  return true;
}

class OmxGraph : public testing::Test {
 protected:
  void SetUp() override {
    src = create_source(&control);
    flt = create_filter(&control);
    snk = create_sink(&control);
    ASSERT_TRUE(src && flt && snk);
    for (OMX_COMPONENTTYPE* c : all()) c->SetCallbacks(c, client.callbacks(), &client);
    ASSERT_EQ(OMX_SetupTunnel(src, 0, flt, 0), OMX_ErrorNone);
    ASSERT_EQ(OMX_SetupTunnel(flt, 1, snk, 0), OMX_ErrorNone);
  }

  void TearDown() override {
    for (OMX_COMPONENTTYPE* c : all()) destroy(c);
  }

  std::vector<OMX_COMPONENTTYPE*> all() { return {src, flt, snk}; }

  // Sends a state to every component, then waits for all. Consumers first, so
  // that they expect the suppliers' buffers (or their freeing); suppliers
  // first when stopping, so that they collect their buffers from running peers.
  void set_all(OMX_STATETYPE state) {
    const bool stopping = state == OMX_StateIdle && state_of(src) != OMX_StateLoaded;
    std::vector<OMX_COMPONENTTYPE*> order = stopping
                                                ? std::vector<OMX_COMPONENTTYPE*>{src, flt, snk}
                                                : std::vector<OMX_COMPONENTTYPE*>{snk, flt, src};
    for (OMX_COMPONENTTYPE* c : order)
      ASSERT_EQ(OMX_SendCommand(c, OMX_CommandStateSet, state, nullptr), OMX_ErrorNone);
    for (OMX_COMPONENTTYPE* c : order) {
      ASSERT_EQ(client.wait_command(c, OMX_CommandStateSet, state), OMX_ErrorNone)
          << omx_private(c)->name << " to state " << state;
      ASSERT_EQ(state_of(c), state);
    }
  }

  bool wait_received(size_t n) {
    for (int i = 0; i < 2000; ++i) {
      if (control.received_count() >= n) return true;
      std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
  }

  // Every buffer of both tunnels is at home with its supplier.
  void expect_all_buffers_home() {
    for (auto [c, p] : {std::pair{src, 0u}, std::pair{flt, 1u}}) {
      omx_base_PortType* port = port_of(c, p);
      EXPECT_EQ(port->nAssignedBuffers.load(), 4u) << omx_private(c)->name;
      EXPECT_EQ(queue_get_count(port->pBufferQueue), 4) << omx_private(c)->name;
    }
  }

  void expect_no_buffers() {
    for (OMX_COMPONENTTYPE* c : all()) {
      omx_base_component_PrivateType* priv = omx_private(c);
      for (OMX_U32 i = 0; i < omx_base_component_port_count(priv); ++i) {
        EXPECT_EQ(priv->ports[i]->nAssignedBuffers.load(), 0u) << priv->name << " port " << i;
        EXPECT_FALSE(omx_port_is_populated(priv->ports[i]));
        EXPECT_EQ(priv->ports[i]->ppHeaders, nullptr);
      }
      EXPECT_EQ(priv->bufferMgmtThreadRC.load(), -1) << priv->name;
    }
  }

  // The graph runs normally: to Idle with every buffer at home, 20 buffers
  // through, and back to Loaded with none left.
  void expect_a_normal_run() {
    set_all(OMX_StateIdle);
    expect_all_buffers_home();
    set_all(OMX_StateExecuting);
    ASSERT_TRUE(wait_received(20));
    set_all(OMX_StateIdle);
    set_all(OMX_StateLoaded);
    expect_no_buffers();
  }

  Control control;
  Client client;
  OMX_COMPONENTTYPE* src = nullptr;
  OMX_COMPONENTTYPE* flt = nullptr;
  OMX_COMPONENTTYPE* snk = nullptr;
};

TEST_F(OmxGraph, WholeLifeWithDataFlowing) {
  // Loaded -> Idle: the suppliers allocate and register the tunnel buffers.
  set_all(OMX_StateIdle);
  expect_all_buffers_home();
  EXPECT_EQ(port_of(flt, 0)->nAssignedBuffers.load(), 4u);
  EXPECT_EQ(port_of(snk, 0)->nAssignedBuffers.load(), 4u);
  EXPECT_EQ(control.received_count(), 0u);

  // Idle -> Executing: data flows, in order.
  set_all(OMX_StateExecuting);
  ASSERT_TRUE(wait_received(50));

  // Executing -> Pause: nothing moves.
  set_all(OMX_StatePause);
  std::this_thread::sleep_for(milliseconds(50));
  const size_t paused_at = control.received_count();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(control.received_count(), paused_at);

  // Pause -> Executing: it moves again.
  set_all(OMX_StateExecuting);
  ASSERT_TRUE(wait_received(paused_at + 50));

  // Flush the filter while data flows; data keeps flowing afterwards.
  ASSERT_EQ(OMX_SendCommand(flt, OMX_CommandFlush, OMX_ALL, nullptr), OMX_ErrorNone);
  EXPECT_EQ(client.wait_command(flt, OMX_CommandFlush, 0), OMX_ErrorNone);
  EXPECT_EQ(client.wait_command(flt, OMX_CommandFlush, 1), OMX_ErrorNone);
  size_t after_flush = control.received_count();
  ASSERT_TRUE(wait_received(after_flush + 50));

  // Flush the source's port too.
  ASSERT_EQ(OMX_SendCommand(src, OMX_CommandFlush, 0, nullptr), OMX_ErrorNone);
  EXPECT_EQ(client.wait_command(src, OMX_CommandFlush, 0), OMX_ErrorNone);
  after_flush = control.received_count();
  ASSERT_TRUE(wait_received(after_flush + 50));

  // A mark sent to the source for the sink arrives at the sink.
  int token = 0;
  OMX_MARKTYPE mark{snk, &token};
  ASSERT_EQ(OMX_SendCommand(src, OMX_CommandMarkBuffer, 0, &mark), OMX_ErrorNone);
  EXPECT_TRUE(client.wait_until([&](const std::vector<Event>& ev) {
    for (const Event& e : ev)
      if (e.component == snk && e.event == OMX_EventMark && e.event_data == &token) return true;
    return false;
  }));

  // Disable the tunnel between filter and sink, then enable it again.
  ASSERT_EQ(OMX_SendCommand(snk, OMX_CommandPortDisable, 0, nullptr), OMX_ErrorNone);
  ASSERT_EQ(OMX_SendCommand(flt, OMX_CommandPortDisable, 1, nullptr), OMX_ErrorNone);
  ASSERT_EQ(client.wait_command(snk, OMX_CommandPortDisable, 0), OMX_ErrorNone);
  ASSERT_EQ(client.wait_command(flt, OMX_CommandPortDisable, 1), OMX_ErrorNone);
  EXPECT_FALSE(omx_port_is_enabled(port_of(snk, 0)));
  EXPECT_FALSE(omx_port_is_enabled(port_of(flt, 1)));
  EXPECT_EQ(port_of(snk, 0)->nAssignedBuffers.load(), 0u);
  EXPECT_EQ(port_of(flt, 1)->nAssignedBuffers.load(), 0u);
  std::this_thread::sleep_for(milliseconds(50));
  const size_t disabled_at = control.received_count();
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(control.received_count(), disabled_at);

  ASSERT_EQ(OMX_SendCommand(snk, OMX_CommandPortEnable, 0, nullptr), OMX_ErrorNone);
  ASSERT_EQ(OMX_SendCommand(flt, OMX_CommandPortEnable, 1, nullptr), OMX_ErrorNone);
  ASSERT_EQ(client.wait_command(snk, OMX_CommandPortEnable, 0), OMX_ErrorNone);
  ASSERT_EQ(client.wait_command(flt, OMX_CommandPortEnable, 1), OMX_ErrorNone);
  EXPECT_EQ(port_of(snk, 0)->nAssignedBuffers.load(), 4u);
  ASSERT_TRUE(wait_received(disabled_at + 50));

  // End of stream: the source's last buffer carries the flag and its data
  // through the filter to the sink.
  const uint32_t last = control.next_number.load() + 20;
  control.eos_data = 0x77;
  control.eos_at = last;
  EXPECT_TRUE(client.wait_until([&](const std::vector<Event>& ev) {
    bool s = false, f = false, k = false;
    for (const Event& e : ev) {
      if (e.event != OMX_EventBufferFlag) continue;
      s |= e.component == src && e.data1 == 0 && e.data2 == 1;
      f |= e.component == flt && e.data1 == 1;
      k |= e.component == snk && e.data1 == 0x77 && (e.data2 & OMX_BUFFERFLAG_EOS);
    }
    return s && f && k;
  }));
  EXPECT_EQ(client.count(snk, OMX_EventBufferFlag), 1);
  // The stream stops at the flagged buffer and nothing circles afterwards.
  std::this_thread::sleep_for(milliseconds(100));
  std::vector<uint32_t> got = control.received_copy();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), last);
  EXPECT_EQ(control.produced.load(), last);
  EXPECT_TRUE(strictly_increasing(got));

  // Executing -> Idle: every buffer goes home to its supplier.
  set_all(OMX_StateIdle);
  expect_all_buffers_home();

  // Idle -> Loaded: everything freed, buffer threads joined.
  set_all(OMX_StateLoaded);
  expect_no_buffers();
  for (const Event& e : client.events()) {
    if (e.event == OMX_EventError)
      ADD_FAILURE() << omx_private(static_cast<OMX_COMPONENTTYPE*>(e.component))->name
                    << " error 0x" << std::hex << e.data1 << " data2 " << e.data2;
  }
}

TEST_F(OmxGraph, StopsFromPauseAndRunsASecondTime) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    set_all(OMX_StateIdle);
    set_all(OMX_StateExecuting);
    ASSERT_TRUE(wait_received(control.received_count() + 20));
    set_all(OMX_StatePause);
    set_all(OMX_StateIdle);
    expect_all_buffers_home();
    set_all(OMX_StateLoaded);
    expect_no_buffers();
  }
  EXPECT_TRUE(strictly_increasing(control.received_copy()));
}

TEST_F(OmxGraph, ATunnelBufferThePeerHoldsIsNeverFreed) {
  set_all(OMX_StateIdle);
  set_all(OMX_StateExecuting);
  ASSERT_TRUE(wait_received(10));

  // The sink holds one of the filter's buffers in its callback.
  for (OMX_COMPONENTTYPE* c : all()) omx_private(c)->nWaitTimeoutMs = 300;
  control.sink_blocked = true;
  while (!control.sink_in_callback) std::this_thread::sleep_for(milliseconds(1));

  // Disabling the filter's output cannot free that buffer: it fails in time.
  testing::internal::CaptureStderr();
  ASSERT_EQ(OMX_SendCommand(flt, OMX_CommandPortDisable, 1, nullptr), OMX_ErrorNone);
  OMX_ERRORTYPE err = client.wait_command(flt, OMX_CommandPortDisable, 1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, OMX_ErrorPortUnresponsiveDuringDeallocation);
  EXPECT_NE(log.find("waiting for the tunnelled buffers to come back"), std::string::npos);
  EXPECT_TRUE(omx_port_is_enabled(port_of(flt, 1)));
  EXPECT_EQ(port_of(flt, 1)->nAssignedBuffers.load(), 4u);
  // The flush outlasted the buffer thread's wait for its end: the hand-shake
  // is still even, or the next flush would not wait for the thread to give
  // back what it holds.
  EXPECT_EQ(omx_private(flt)->flushAllSem->semval.load(), 0);
  EXPECT_EQ(omx_private(flt)->flushSem->semval.load(), 0);

  // The sink finishes with valid data, and the graph carries on and stops cleanly.
  const size_t before = control.received_count();
  control.sink_blocked = false;
  ASSERT_TRUE(wait_received(before + 10));
  for (OMX_COMPONENTTYPE* c : all()) omx_private(c)->nWaitTimeoutMs = OMX_DEFAULT_WAIT_TIMEOUT_MS;
  set_all(OMX_StateIdle);
  expect_all_buffers_home();
  set_all(OMX_StateLoaded);
  expect_no_buffers();
  EXPECT_TRUE(strictly_increasing(control.received_copy()));
}

// The source never goes to Idle (its way there failed): a Loaded command
// calls the filter's and the sink's way off. Each answers the Idle with an
// error and the Loaded with its completion at once, not after its buffer
// time-out, holds no buffers, and runs normally afterwards.
TEST_F(OmxGraph, LoadedCallsOffAWayToIdleThatWaitsForBuffers) {
  testing::internal::CaptureStderr();
  for (OMX_COMPONENTTYPE* c : {snk, flt})
    ASSERT_EQ(OMX_SendCommand(c, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
  // Both are waiting for their supplier's buffers.
  std::this_thread::sleep_for(milliseconds(100));
  const auto t0 = std::chrono::steady_clock::now();
  for (OMX_COMPONENTTYPE* c : {snk, flt})
    ASSERT_EQ(OMX_SendCommand(c, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
  for (OMX_COMPONENTTYPE* c : {snk, flt}) {
    SCOPED_TRACE(omx_private(c)->name);
    EXPECT_EQ(client.wait_command(c, OMX_CommandStateSet, OMX_StateIdle),
              OMX_ErrorPortUnresponsiveDuringAllocation);
    EXPECT_EQ(client.wait_command(c, OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
    EXPECT_EQ(state_of(c), OMX_StateLoaded);
    EXPECT_FALSE(omx_private(c)->bIdleCalledOff.load());
  }
  // Well inside the components' own 5 s wait for buffers.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(2500));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("the way to Idle is called off at port 0"), std::string::npos) << log;
  expect_no_buffers();

  // A Loaded command to a component that is not on its way to Idle is the
  // same state as before, and calls off nothing later.
  ASSERT_EQ(OMX_SendCommand(src, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
  EXPECT_EQ(client.wait_command(src, OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorSameState);

  expect_a_normal_run();
}

// No buffer thread can start: each component's way to Idle fails where it
// would start its thread. Such a component ends Loaded and takes back the
// buffers it already supplied (the source's, which the filter got), so no
// peer holds buffers of a Loaded supplier; a Loaded command then ends the
// others' ways at once (a call-off, or the same state for one whose way
// already failed). With threads again the graph runs normally.
TEST_F(OmxGraph, AWayToIdleWithoutItsBufferThreadEndsLoadedWithNothingSupplied) {
  static const auto refuse = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
  };
  testing::internal::CaptureStderr();
  const kvo_thread_creator before = kvo_thread_set_creator(refuse);
  const auto t0 = std::chrono::steady_clock::now();
  for (OMX_COMPONENTTYPE* c : {snk, flt, src})
    ASSERT_EQ(OMX_SendCommand(c, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
  EXPECT_EQ(client.wait_command(src, OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorUndefined);
  EXPECT_EQ(state_of(src), OMX_StateLoaded);
  EXPECT_EQ(port_of(src, 0)->nAssignedBuffers.load(), 0u);
  for (OMX_COMPONENTTYPE* c : {snk, flt})
    ASSERT_EQ(OMX_SendCommand(c, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
  for (OMX_COMPONENTTYPE* c : {snk, flt}) {
    SCOPED_TRACE(omx_private(c)->name);
    EXPECT_NE(client.wait_command(c, OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    const OMX_ERRORTYPE loaded = client.wait_command(c, OMX_CommandStateSet, OMX_StateLoaded);
    EXPECT_TRUE(loaded == OMX_ErrorNone || loaded == OMX_ErrorSameState) << loaded;
    EXPECT_EQ(state_of(c), OMX_StateLoaded);
  }
  kvo_thread_set_creator(before);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(2500));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Starting buffer management thread failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("time-out"), std::string::npos) << log;
  // No buffer anywhere (a port whose supplier took its buffers back after
  // the way failed may keep its empty tables until its next way to Idle).
  for (OMX_COMPONENTTYPE* c : all()) {
    omx_base_component_PrivateType* priv = omx_private(c);
    for (OMX_U32 i = 0; i < omx_base_component_port_count(priv); ++i) {
      EXPECT_EQ(priv->ports[i]->nAssignedBuffers.load(), 0u) << priv->name << " port " << i;
      EXPECT_FALSE(omx_port_is_populated(priv->ports[i])) << priv->name << " port " << i;
    }
  }

  expect_a_normal_run();
}

TEST_F(OmxGraph, SlowSinkConsumingInPartsLosesNothing) {
  control.sink_chunk = 1;  // four calls per buffer
  set_all(OMX_StateIdle);
  set_all(OMX_StateExecuting);
  ASSERT_TRUE(wait_received(40));
  set_all(OMX_StateIdle);
  set_all(OMX_StateLoaded);
  std::vector<uint32_t> got = control.received_copy();
  ASSERT_GE(got.size(), 40u);
  // Without flushes nothing is dropped on the way: the numbers are consecutive.
  for (size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i], got[i - 1] + 1) << i;
}

}  // namespace
