// Two-port variants of the sink and source buffer threads, with client buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "omx_test_components.h"

namespace {

using namespace omxtest;
using std::chrono::milliseconds;

// What the per-buffer callbacks saw: (port, number).
std::mutex g_mutex;
// Filled on the component's buffer thread and read by the test, so both sides hold g_mutex.
// Entries are in the order of the callback runs, over both ports together.
std::vector<std::pair<OMX_U32, uint32_t>> g_seen;
uint32_t g_next = 1;

// Notes which input port the buffer came through and the number in its payload, so the test can
// check the order for each port.
void sink_cb(OMX_COMPONENTTYPE*, OMX_BUFFERHEADERTYPE* in) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_seen.emplace_back(in->nInputPortIndex, number_of(in));
  // A filled length of zero reports the whole payload as consumed.
  in->nFilledLen = 0;
}

// Puts the next number into whichever output header it is handed. Taking the number and recording
// it happen under one lock, so g_seen stays in ascending order whatever the port.
void source_cb(OMX_COMPONENTTYPE*, OMX_BUFFERHEADERTYPE* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // After number 6 g_next is 7, and the header is left as it came, with no length and no flag set
  // here.
  if (g_next > 6) return;  // six buffers, the last one ends the stream
  uint32_t n = g_next++;
  memcpy(out->pBuffer, &n, 4);
  out->nFilledLen = 4;
  // The end-of-stream flag travels on the buffer that also carries number 6, so the last buffer
  // has both data and flag.
  if (n == 6) out->nFlags = OMX_BUFFERFLAG_EOS;
  g_seen.emplace_back(out->nOutputPortIndex, n);
}

// Owns one component with two ports of the same direction, both input for a sink and both output
// for a source. The constructor leaves it Loaded, start() takes it to Executing, and the
// destructor walks the states back down.
struct TwoPort {
  TwoPort(bool sink) : sink(sink) {
    g_seen.clear();
    g_next = 1;
    handle = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    if (sink) {
      EXPECT_EQ(omx_base_sink_Constructor(handle, kSinkName), OMX_ErrorNone);
      auto* priv = static_cast<omx_base_sink_PrivateType*>(omx_private(handle));
      // The two-port loop and the callback replace the constructor's choice while the component is
      // still Loaded, before start() asks for any state change.
      priv->BufferMgmtFunction = omx_base_sink_twoport_BufferMgmtFunction;
      priv->BufferMgmtCallback = sink_cb;
      EXPECT_TRUE(make_ports(handle, {true, true}));
    } else {
      EXPECT_EQ(omx_base_source_Constructor(handle, kSourceName), OMX_ErrorNone);
      auto* priv = static_cast<omx_base_source_PrivateType*>(omx_private(handle));
      priv->BufferMgmtFunction = omx_base_source_twoport_BufferMgmtFunction;
      priv->BufferMgmtCallback = source_cb;
      EXPECT_TRUE(make_ports(handle, {false, false}));
    }
    handle->SetCallbacks(handle, client.callbacks(), &client);
    // Runs when the component hands a header back. It captures this, so the object must stay where
    // it was built. One function serves both hooks, because a sink returns buffers as emptied and
    // a source as filled.
    auto keep = [this](OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE* b) {
      std::lock_guard<std::mutex> lock(g_mutex);
      done.push_back(b);
    };
    client.on_empty_done = keep;
    client.on_fill_done = keep;
  }
  ~TwoPort() {
    EXPECT_EQ(set_state(client, handle, OMX_StateIdle), OMX_ErrorNone);
    // Only sent here, not waited for: by the OpenMAX rules the step from Idle to Loaded completes
    // once the ports' buffers are freed, so waiting before the frees would never succeed.
    EXPECT_EQ(OMX_SendCommand(handle, OMX_CommandStateSet, OMX_StateLoaded, nullptr),
              OMX_ErrorNone);
    for (OMX_U32 p = 0; p < 2; ++p)
      for (auto* h : headers[p]) EXPECT_EQ(OMX_FreeBuffer(handle, p, h), OMX_ErrorNone);
    EXPECT_EQ(client.wait_command(handle, OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
    destroy(handle);
  }
  // The mirror of the destructor: the change to Idle completes only when both ports have their
  // buffers, so it is requested first, then the headers are allocated, then it is awaited. A
  // failed ASSERT leaves only this function, not the calling test.
  void start() {
    ASSERT_EQ(OMX_SendCommand(handle, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    for (OMX_U32 p = 0; p < 2; ++p) {
      headers[p].resize(4);
      for (auto& h : headers[p])
        ASSERT_EQ(OMX_AllocateBuffer(handle, &h, p, nullptr, kBufferSize), OMX_ErrorNone);
    }
    ASSERT_EQ(client.wait_command(handle, OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    ASSERT_EQ(set_state(client, handle, OMX_StateExecuting), OMX_ErrorNone);
  }
  size_t done_count() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return done.size();
  }
  // Polls up to 1000 times with 5 ms pauses, about 5 s, then looks once more so that a buffer
  // returned during the last pause still counts.
  bool wait_done(size_t n) {
    for (int i = 0; i < 1000 && done_count() < n; ++i) std::this_thread::sleep_for(milliseconds(5));
    return done_count() >= n;
  }

  bool sink;
  Client client;
  OMX_COMPONENTTYPE* handle = nullptr;
  std::vector<OMX_BUFFERHEADERTYPE*> headers[2];
  // Returned headers in order of return, guarded by g_mutex. They are the same pointers as in
  // headers, which is the list used for freeing.
  std::vector<OMX_BUFFERHEADERTYPE*> done;
};

TEST(OmxTwoPort, SinkTakesBuffersOfBothPorts) {
  TwoPort t(true);
  t.start();
  for (uint32_t i = 0; i < 3; ++i) {
    for (OMX_U32 p = 0; p < 2; ++p) {
      OMX_BUFFERHEADERTYPE* h = t.headers[p][i];
      // The tens give the port and the units the position: port 0 sends 10, 11, 12 and port 1
      // sends 20, 21, 22.
      uint32_t n = 10 * (p + 1) + i;
      memcpy(h->pBuffer, &n, 4);
      h->nFilledLen = 4;
      h->nFlags = (p == 1 && i == 2) ? OMX_BUFFERFLAG_EOS : 0;
      ASSERT_EQ(OMX_EmptyThisBuffer(t.handle, h), OMX_ErrorNone);
    }
  }
  ASSERT_TRUE(t.wait_done(6));
  std::vector<uint32_t> port0, port1;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Split by port because only the order within one port is fixed; how the two ports interleave
    // depends on the buffer thread.
    for (auto [port, n] : g_seen) (port == 0 ? port0 : port1).push_back(n);
  }
  EXPECT_EQ(port0, std::vector<uint32_t>({10, 11, 12}));
  EXPECT_EQ(port1, std::vector<uint32_t>({20, 21, 22}));
  // The flag event is awaited on its own, since six returned buffers do not prove that it has
  // arrived. data1 holds the port and data2 the flags.
  EXPECT_TRUE(t.client.wait_until([&](const std::vector<Event>& ev) {
    for (const Event& e : ev)
      if (e.event == OMX_EventBufferFlag && e.data1 == 1 && (e.data2 & OMX_BUFFERFLAG_EOS))
        return true;
    return false;
  }));
  EXPECT_EQ(t.client.count(t.handle, OMX_EventBufferFlag), 1);
}

TEST(OmxTwoPort, SourceFillsBuffersOfBothPortsAndEnds) {
  TwoPort t(false);
  t.start();
  // Eight headers go in, four for each port, but the callback fills just six, so two remain
  // unanswered.
  for (OMX_U32 p = 0; p < 2; ++p)
    for (auto* h : t.headers[p]) ASSERT_EQ(OMX_FillThisBuffer(t.handle, h), OMX_ErrorNone);
  ASSERT_TRUE(t.wait_done(6));
  // Leaves time for a seventh header to come back by mistake before the count is checked.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(t.done_count(), 6u);  // empty headers stay with the source
  std::vector<uint32_t> numbers;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto [port, n] : g_seen) numbers.push_back(n);
    for (auto* h : t.done) EXPECT_TRUE(h->nFilledLen == 4 || (h->nFlags & OMX_BUFFERFLAG_EOS));
  }
  EXPECT_EQ(numbers, std::vector<uint32_t>({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(t.client.count(t.handle, OMX_EventBufferFlag), 1);
}

}  // namespace
