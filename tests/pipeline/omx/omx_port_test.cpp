// Ports and the sink and filter classes with buffers given by the client.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "omx_test_components.h"
#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_video_port.h"

namespace {

using namespace omxtest;
using std::chrono::milliseconds;

// Used on captured stderr to tell apart refusals that return the same error code, so rewording a
// log message in the component breaks these tests.
bool contains(const std::string& text, const char* needle) {
  return text.find(needle) != std::string::npos;
}

// A component (bare, one audio input port 0) with its client.
struct OnePort {
  OnePort() : handle(create_bare(1)) { handle->SetCallbacks(handle, client.callbacks(), &client); }
  // The body destroys the component before the members go, so the client whose callbacks it was
  // given is still alive during the teardown.
  ~OnePort() { destroy(handle); }
  Client client;
  OMX_COMPONENTTYPE* handle;
};

// SendCommand returns while the transition to Idle is still waiting for buffers, so the
// allocations have to sit between the command and wait_command. Waiting first would block until
// the component's time-out.
TEST(OmxPort, AllocateBufferRules) {
  OnePort c;
  OMX_BUFFERHEADERTYPE* h = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(OMX_AllocateBuffer(c.handle, &h, 0, nullptr, kBufferSize),
            OMX_ErrorIncorrectStateTransition);  // not going to Idle yet
  EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "not allowed to receive buffers"));

  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
  testing::internal::CaptureStderr();
  // One byte below the minimum of 256. The error code is the same as for the wrong state above, so
  // the captured message is what shows that the size check refused it.
  EXPECT_EQ(OMX_AllocateBuffer(c.handle, &h, 0, nullptr, kBufferSize - 1),
            OMX_ErrorIncorrectStateTransition);
  EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(),
                       "Requested Buffer Size 255 is less than Minimum Buffer Size 256"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(OMX_AllocateBuffer(c.handle, &h, 1, nullptr, kBufferSize), OMX_ErrorBadPortIndex);
  EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "wrong port index"));

  int app = 0;
  // Four buffers populate the port: the fourth allocation lets the pending Idle command complete,
  // and a fifth is refused further down for lack of a free slot.
  std::vector<OMX_BUFFERHEADERTYPE*> headers(4);
  for (auto& hdr : headers) {
    ASSERT_EQ(OMX_AllocateBuffer(c.handle, &hdr, 0, &app, kBufferSize), OMX_ErrorNone);
    EXPECT_EQ(hdr->nSize, sizeof(OMX_BUFFERHEADERTYPE));
    EXPECT_EQ(hdr->nAllocLen, kBufferSize);
    EXPECT_EQ(hdr->pAppPrivate, &app);
    EXPECT_EQ(hdr->pPlatformPrivate, port_of(c.handle, 0));
    EXPECT_EQ(hdr->nInputPortIndex, 0u);
    EXPECT_NE(hdr->pBuffer, nullptr);
  }
  EXPECT_EQ(c.client.wait_command(c.handle, OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  EXPECT_TRUE(omx_port_is_populated(port_of(c.handle, 0)));

  testing::internal::CaptureStderr();
  EXPECT_EQ(OMX_AllocateBuffer(c.handle, &h, 0, nullptr, kBufferSize),
            OMX_ErrorInsufficientResources);
  EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "no available buffers"));

  // The Loaded command goes out before the buffers are freed. Freeing in Idle with no transition
  // pending reports OMX_ErrorPortUnpopulated to the client, and the test ends by expecting no
  // error event at all.
  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandStateSet, OMX_StateLoaded, nullptr),
            OMX_ErrorNone);
  for (auto* hdr : headers) ASSERT_EQ(OMX_FreeBuffer(c.handle, 0, hdr), OMX_ErrorNone);
  // Freeing the last buffer lets Idle -> Loaded complete.
  EXPECT_EQ(c.client.wait_command(c.handle, OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
  EXPECT_FALSE(omx_port_is_populated(port_of(c.handle, 0)));
  EXPECT_EQ(c.client.count(c.handle, OMX_EventError), 0);
}

TEST(OmxPort, UseBufferRulesAndClientData) {
  OnePort c;
  // The headers point straight into these vectors, so they must be neither resized nor destroyed
  // until the buffers have been freed from the port.
  std::vector<std::vector<OMX_U8>> data(4, std::vector<OMX_U8>(kBufferSize));
  OMX_BUFFERHEADERTYPE* h = nullptr;
  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
  testing::internal::CaptureStderr();
  // This is the same limit as for AllocateBuffer, but the message names the port and says "Given"
  // instead of "Requested".
  EXPECT_EQ(OMX_UseBuffer(c.handle, &h, 0, nullptr, kBufferSize - 1, data[0].data()),
            OMX_ErrorIncorrectStateTransition);
  EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(),
                       "Port 0 Given Buffer Size 255 is less than Minimum Buffer Size 256"));
  std::vector<OMX_BUFFERHEADERTYPE*> headers(4);
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(OMX_UseBuffer(c.handle, &headers[i], 0, nullptr, kBufferSize, data[i].data()),
              OMX_ErrorNone);
    EXPECT_EQ(headers[i]->pBuffer, data[i].data());
  }
  EXPECT_EQ(c.client.wait_command(c.handle, OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandStateSet, OMX_StateLoaded, nullptr),
            OMX_ErrorNone);
  for (auto* hdr : headers) ASSERT_EQ(OMX_FreeBuffer(c.handle, 0, hdr), OMX_ErrorNone);
  EXPECT_EQ(c.client.wait_command(c.handle, OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
  // The client's data is the client's: still there and writable.
  for (auto& d : data) d[0] = 1;
}

// Each buffer gets its own first byte, 10 to 13, so that freeing the wrong one shows. The header
// at index 2 (value 12) is freed in the middle of the set, and the checks then read 10, 11 and 13
// from the others.
TEST(OmxPort, FreeBufferReleasesExactlyTheHeaderGiven) {
  OnePort c;
  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
  std::vector<OMX_BUFFERHEADERTYPE*> headers(4);
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(OMX_AllocateBuffer(c.handle, &headers[i], 0, nullptr, kBufferSize), OMX_ErrorNone);
    headers[i]->pBuffer[0] = static_cast<OMX_U8>(i + 10);
  }
  ASSERT_EQ(c.client.wait_command(c.handle, OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);

  // In Idle without a transition the client is told the port is now unpopulated.
  ASSERT_EQ(OMX_FreeBuffer(c.handle, 0, headers[2]), OMX_ErrorNone);
  EXPECT_TRUE(c.client.wait_until([&](const std::vector<Event>& ev) {
    for (const Event& e : ev)
      if (e.event == OMX_EventError && e.data1 == OMX_ErrorPortUnpopulated && e.data2 == 0)
        return true;
    return false;
  }));
  // The others are untouched (the address sanitizer build would see a wrong free).
  EXPECT_EQ(headers[0]->pBuffer[0], 10);
  EXPECT_EQ(headers[1]->pBuffer[0], 11);
  EXPECT_EQ(headers[3]->pBuffer[0], 13);
  testing::internal::CaptureStderr();
  // A header that was already released and one the component never made must both be refused, and
  // neither attempt may change the count: 4 allocated less 1 freed leaves 3.
  EXPECT_EQ(OMX_FreeBuffer(c.handle, 0, headers[2]), OMX_ErrorBadParameter);  // already gone
  OMX_BUFFERHEADERTYPE stranger{};
  EXPECT_EQ(OMX_FreeBuffer(c.handle, 0, &stranger), OMX_ErrorBadParameter);
  EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "is not a buffer of port 0"));
  EXPECT_EQ(port_of(c.handle, 0)->nAssignedBuffers.load(), 3u);

  // The freed slot can be filled again.
  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandStateSet, OMX_StateLoaded, nullptr),
            OMX_ErrorNone);
  // The frees run out of allocation order and skip index 2, which is gone already. These three
  // bring the count from 3 to 0, which the Loaded command is waiting for.
  for (size_t i : {3, 0, 1}) ASSERT_EQ(OMX_FreeBuffer(c.handle, 0, headers[i]), OMX_ErrorNone);
  EXPECT_EQ(c.client.wait_command(c.handle, OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
}

TEST(OmxPort, WaitsForTheClientTimeOutAndReleaseTheWaiter) {
  OnePort c;
  // The shortened limit applies to both waits tested here, for buffers to arrive and for buffers
  // to be freed. It also means that the four allocations of the successful attempt below have to
  // be made within 200 ms.
  omx_private(c.handle)->nWaitTimeoutMs = 200;
  testing::internal::CaptureStderr();
  // The client never gives buffers: the transition fails instead of hanging.
  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
  EXPECT_EQ(c.client.wait_command(c.handle, OMX_CommandStateSet, OMX_StateIdle),
            OMX_ErrorPortUnresponsiveDuringAllocation);
  EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "time-out after 200 ms"));
  // A failed way to Idle must leave nothing half done: the state is Loaded again and the transient
  // state is reset, so the next Idle command starts afresh.
  EXPECT_EQ(state_of(c.handle), OMX_StateLoaded);
  EXPECT_EQ(omx_private(c.handle)->transientState.load(), OMX_TransStateMax);

  // Now properly to Idle, then the client never frees its buffers.
  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
  std::vector<OMX_BUFFERHEADERTYPE*> headers(4);
  for (auto& h : headers)
    ASSERT_EQ(OMX_AllocateBuffer(c.handle, &h, 0, nullptr, kBufferSize), OMX_ErrorNone);
  ASSERT_EQ(c.client.wait_command(c.handle, OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  testing::internal::CaptureStderr();
  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandStateSet, OMX_StateLoaded, nullptr),
            OMX_ErrorNone);
  // Here the failure goes the other way: the component stays in Idle and keeps its four buffers.
  // The headers remain valid, and a second Loaded command can be completed by freeing them.
  EXPECT_EQ(c.client.wait_command(c.handle, OMX_CommandStateSet, OMX_StateLoaded),
            OMX_ErrorPortUnresponsiveDuringDeallocation);
  // This only ends the capture and drops the text; the result of the command is what counts here.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(state_of(c.handle), OMX_StateIdle);

  ASSERT_EQ(OMX_SendCommand(c.handle, OMX_CommandStateSet, OMX_StateLoaded, nullptr),
            OMX_ErrorNone);
  for (auto* h : headers) ASSERT_EQ(OMX_FreeBuffer(c.handle, 0, h), OMX_ErrorNone);
  EXPECT_EQ(c.client.wait_command(c.handle, OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
}

// ---------------------------------------------------------------------------
// Sink with client buffers
// ---------------------------------------------------------------------------

struct ClientSink {
  ClientSink() : handle(create_sink(&control)) {
    handle->SetCallbacks(handle, client.callbacks(), &client);
    // The hook is installed before start() allocates any buffer, so no return can be missed. It
    // takes the lock because buffers come back while the test's own thread is reading the list.
    client.on_empty_done = [this](OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE* b) {
      std::lock_guard<std::mutex> lock(mutex);
      returned.push_back(b);
    };
  }
  // Steps down from whatever state the test left: Executing or Pause goes to Idle first, and the
  // state is then read again, so the Idle branch follows in the same pass. A sink still in Loaded
  // skips both steps. EXPECT is used because the ASSERT macros return from the function and cannot
  // be used in a destructor.
  ~ClientSink() {
    if (state_of(handle) == OMX_StateExecuting || state_of(handle) == OMX_StatePause) {
      EXPECT_EQ(set_state(client, handle, OMX_StateIdle), OMX_ErrorNone);
    }
    if (state_of(handle) == OMX_StateIdle) {
      EXPECT_EQ(OMX_SendCommand(handle, OMX_CommandStateSet, OMX_StateLoaded, nullptr),
                OMX_ErrorNone);
      for (auto* h : headers) EXPECT_EQ(OMX_FreeBuffer(handle, 0, h), OMX_ErrorNone);
      EXPECT_EQ(client.wait_command(handle, OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
    }
    destroy(handle);
  }
  // Returns void because the ASSERT macros need that. On success the sink is in Executing and the
  // client holds all four buffers.
  void start() {
    ASSERT_EQ(OMX_SendCommand(handle, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    headers.resize(4);
    for (auto& h : headers)
      ASSERT_EQ(OMX_AllocateBuffer(handle, &h, 0, nullptr, kBufferSize), OMX_ErrorNone);
    ASSERT_EQ(client.wait_command(handle, OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    ASSERT_EQ(set_state(client, handle, OMX_StateExecuting), OMX_ErrorNone);
  }
  // Writes the number into the first four bytes whatever len says, so len 0 gives a buffer whose
  // header declares it empty although the memory holds a number. Flags, mark and end-of-stream
  // data are left as they are: a test sets them before the call. After a successful call the
  // buffer belongs to the sink until it shows up in returned.
  OMX_ERRORTYPE send(OMX_BUFFERHEADERTYPE* h, uint32_t number, OMX_U32 len = 4) {
    memcpy(h->pBuffer, &number, sizeof(number));
    h->nFilledLen = len;
    h->nOffset = 0;
    return OMX_EmptyThisBuffer(handle, h);
  }
  size_t returned_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return returned.size();
  }
  // The count n is the total since construction, not since the last call, so a second buffer is
  // awaited with 2. Gives up after 1000 rounds of 5 ms, about 5 s, and leaves it to the caller to
  // fail the test.
  bool wait_returned(size_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (returned_count() >= n) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }

  // Declared ahead of handle because members are built in declaration order and handle's
  // initialiser passes the address of control to the component.
  Control control;
  Client client;
  OMX_COMPONENTTYPE* handle;
  std::vector<OMX_BUFFERHEADERTYPE*> headers;
  std::mutex mutex;
  std::vector<OMX_BUFFERHEADERTYPE*> returned;
};

// Buffers are sent one at a time, each awaited before the next, so the list of consumed numbers
// can be compared exactly.
TEST(OmxSink, ConsumesAndReturnsBuffersWithEosAndMarks) {
  ClientSink s;
  s.start();
  ASSERT_EQ(s.send(s.headers[0], 1), OMX_ErrorNone);
  ASSERT_TRUE(s.wait_returned(1));
  // An empty buffer goes back at once, without the callback.
  ASSERT_EQ(s.send(s.headers[1], 2, 0), OMX_ErrorNone);
  ASSERT_TRUE(s.wait_returned(2));
  // The number 2 was in the buffer's memory, but with a filled length of 0 it must not reach the
  // callback.
  EXPECT_EQ(s.control.received_copy(), std::vector<uint32_t>({1}));

  // One buffer carries data, a mark and the end-of-stream flag together: the number 3 must still
  // be consumed, and both events must be sent.
  int mark_data = 0;
  s.headers[2]->hMarkTargetComponent = s.handle;
  s.headers[2]->pMarkData = &mark_data;
  s.headers[2]->nFlags = OMX_BUFFERFLAG_EOS;
  s.headers[2]->nEndOfStreamData = 0x5A;
  ASSERT_EQ(s.send(s.headers[2], 3), OMX_ErrorNone);
  ASSERT_TRUE(s.wait_returned(3));
  EXPECT_EQ(s.control.received_copy(), std::vector<uint32_t>({1, 3}));
  // The two events are collected over the whole list, so their order does not matter. The flag
  // event carries the header's end-of-stream data (0x5A) and its flags, the mark event the
  // client's own pointer.
  EXPECT_TRUE(s.client.wait_until([&](const std::vector<Event>& ev) {
    bool flag = false, mark = false;
    for (const Event& e : ev) {
      flag |= e.event == OMX_EventBufferFlag && e.data1 == 0x5A && e.data2 == OMX_BUFFERFLAG_EOS;
      mark |= e.event == OMX_EventMark && e.data1 == 1 && e.event_data == &mark_data;
    }
    return flag && mark;
  }));
  // The sink clears the flags before giving the buffer back. Since send() does not touch them, a
  // header reused with old flags would end the stream a second time.
  EXPECT_EQ(s.headers[2]->nFlags, 0u);
}

TEST(OmxSink, RefusesBuffersItCannotTake) {
  ClientSink s;
  s.start();
  OMX_BUFFERHEADERTYPE* h = s.headers[0];
  struct Case {
    const char* what;
    std::function<OMX_ERRORTYPE()> call;
    OMX_ERRORTYPE result;
    const char* message;
  };
  // The cases share one header and run in this order, so each sets the port indexes it depends on
  // instead of relying on what the case before left behind.
  const Case cases[] = {
      {"null", [&] { return OMX_EmptyThisBuffer(s.handle, nullptr); }, OMX_ErrorBadParameter, ""},
      {"port index beyond the ports",
       [&] {
         h->nInputPortIndex = 4;
         return OMX_EmptyThisBuffer(s.handle, h);
       },
       OMX_ErrorBadPortIndex, "wrong port index"},
      {"fill on an input port",
       [&] {
         // Both indexes name the existing port 0, so the direction is the only thing left to
         // refuse.
         h->nInputPortIndex = 0;
         h->nOutputPortIndex = 0;
         return OMX_FillThisBuffer(s.handle, h);
       },
       OMX_ErrorBadPortIndex, "wrong port direction in Component OMX.kvo.broadcast.dummy"},
      {"broken header",
       [&] {
         h->nInputPortIndex = 0;
         h->nSize = 7;
         return OMX_EmptyThisBuffer(s.handle, h);
       },
       OMX_ErrorBadParameter, "received wrong buffer header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), c.message));
  }
  // The header is repaired because the destructor of ClientSink hands it to FreeBuffer and expects
  // that to succeed.
  h->nSize = sizeof(OMX_BUFFERHEADERTYPE);
  h->nInputPortIndex = 0;
  // A refusal is reported by the return value alone. If the buffer also came back through the
  // callback, the client would get it twice.
  EXPECT_EQ(s.returned_count(), 0u);
}

// Numbers tell the two pauses apart: 7 is held and consumed after resuming, 8 is held and flushed,
// so the consumed list must still be just 7 at the end.
TEST(OmxSink, PauseKeepsTheBufferAndFlushReturnsIt) {
  ClientSink s;
  s.start();
  ASSERT_EQ(set_state(s.client, s.handle, OMX_StatePause), OMX_ErrorNone);
  ASSERT_EQ(s.send(s.headers[0], 7), OMX_ErrorNone);
  // That something does not happen cannot be waited for, so the test allows 100 ms in which a
  // wrong return or consumption would show.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(s.returned_count(), 0u);          // held, not dropped
  EXPECT_EQ(s.control.received_count(), 0u);  // and not consumed while paused

  // Resume: the data is consumed, not lost.
  ASSERT_EQ(set_state(s.client, s.handle, OMX_StateExecuting), OMX_ErrorNone);
  ASSERT_TRUE(s.wait_returned(1));
  EXPECT_EQ(s.control.received_copy(), std::vector<uint32_t>({7}));

  // Paused again with a buffer in hand: a flush gives it back before completing.
  ASSERT_EQ(set_state(s.client, s.handle, OMX_StatePause), OMX_ErrorNone);
  ASSERT_EQ(s.send(s.headers[1], 8), OMX_ErrorNone);
  std::this_thread::sleep_for(milliseconds(50));
  ASSERT_EQ(OMX_SendCommand(s.handle, OMX_CommandFlush, 0, nullptr), OMX_ErrorNone);
  ASSERT_EQ(s.client.wait_command(s.handle, OMX_CommandFlush, 0), OMX_ErrorNone);
  std::vector<Event> ev = s.client.events();
  // Positions in the event list stand for the order of arrival. Both start at -1: the ASSERT_GE
  // below stops a missing return from passing as "before the completion", and a missing completion
  // fails the comparison, as no index is below -1.
  int returned_at = -1, completed_at = -1;
  for (size_t i = 0; i < ev.size(); ++i) {
    // The buffer is compared too, because headers[0] has an empty-done event of its own from the
    // first half of the test.
    if (ev[i].kind == Event::kEmptyDone && ev[i].buffer == s.headers[1])
      returned_at = static_cast<int>(i);
    if (ev[i].event == OMX_EventCmdComplete && ev[i].data1 == OMX_CommandFlush)
      completed_at = static_cast<int>(i);
  }
  ASSERT_GE(returned_at, 0);
  EXPECT_LT(returned_at, completed_at);
  EXPECT_EQ(s.control.received_copy(), std::vector<uint32_t>({7}));
}

TEST(OmxSink, FlushThatTheBufferThreadNeverAnswersTimesOut) {
  ClientSink s;
  s.start();
  omx_private(s.handle)->nWaitTimeoutMs = 200;
  // Set before the buffer is sent, so that the callback is sure to hold it. The loop below then
  // waits until the buffer thread really is inside the callback; a flush sent earlier could be
  // answered normally.
  s.control.sink_blocked = true;
  ASSERT_EQ(s.send(s.headers[0], 1), OMX_ErrorNone);
  while (!s.control.sink_in_callback) std::this_thread::sleep_for(milliseconds(1));
  testing::internal::CaptureStderr();
  ASSERT_EQ(OMX_SendCommand(s.handle, OMX_CommandFlush, 0, nullptr), OMX_ErrorNone);
  EXPECT_EQ(s.client.wait_command(s.handle, OMX_CommandFlush, 0), OMX_ErrorTimeout);
  s.control.sink_blocked = false;
  ASSERT_TRUE(s.wait_returned(1));
  // Read only after the blocked buffer has come back, so that whatever is logged while the thread
  // finishes is captured too.
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(log, "waiting for the buffer thread"));
  // The component still works afterwards.
  omx_private(s.handle)->nWaitTimeoutMs = OMX_DEFAULT_WAIT_TIMEOUT_MS;
  ASSERT_EQ(s.send(s.headers[1], 2), OMX_ErrorNone);
  ASSERT_TRUE(s.wait_returned(2));
}

// ---------------------------------------------------------------------------
// Filter with client buffers
// ---------------------------------------------------------------------------

struct ClientFilter {
  ClientFilter() : handle(create_filter(&control)) {
    handle->SetCallbacks(handle, client.callbacks(), &client);
    // Copies the fields instead of keeping the pointer, so the checks do not depend on what
    // happens to the header later. The hook never hands the buffer back to the filter, so the four
    // buffers given out by start() allow four outputs per test.
    client.on_fill_done = [this](OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE* b) {
      std::lock_guard<std::mutex> lock(mutex);
      outputs.push_back({b->nFilledLen, b->nFlags, b->nEndOfStreamData, b->nTimeStamp});
    };
  }
  // Relies on start() having reached Executing; unlike ClientSink it does not look at the state
  // first. Both ports have to be emptied before the Loaded command can complete, each header going
  // back to the port it was allocated on.
  ~ClientFilter() {
    EXPECT_EQ(set_state(client, handle, OMX_StateIdle), OMX_ErrorNone);
    EXPECT_EQ(OMX_SendCommand(handle, OMX_CommandStateSet, OMX_StateLoaded, nullptr),
              OMX_ErrorNone);
    for (auto* h : in) EXPECT_EQ(OMX_FreeBuffer(handle, 0, h), OMX_ErrorNone);
    for (auto* h : out) EXPECT_EQ(OMX_FreeBuffer(handle, 1, h), OMX_ErrorNone);
    EXPECT_EQ(client.wait_command(handle, OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
    destroy(handle);
  }
  // The way to Idle completes only when both ports are populated, which takes eight allocations.
  // The output buffers are handed over at the end, in Executing, so the filter has somewhere to
  // write before a test sends the first input.
  void start() {
    ASSERT_EQ(OMX_SendCommand(handle, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    in.resize(4);
    out.resize(4);
    for (auto& h : in)
      ASSERT_EQ(OMX_AllocateBuffer(handle, &h, 0, nullptr, kBufferSize), OMX_ErrorNone);
    for (auto& h : out)
      ASSERT_EQ(OMX_AllocateBuffer(handle, &h, 1, nullptr, kBufferSize), OMX_ErrorNone);
    ASSERT_EQ(client.wait_command(handle, OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
    ASSERT_EQ(set_state(client, handle, OMX_StateExecuting), OMX_ErrorNone);
    for (auto* h : out) ASSERT_EQ(OMX_FillThisBuffer(handle, h), OMX_ErrorNone);
  }
  // The field order must match the braced list in the on_fill_done hook.
  struct Output {
    OMX_U32 len;
    OMX_U32 flags;
    OMX_U32 eos_data;
    OMX_TICKS time;
  };
  // Returns a copy taken under the lock, so a test can walk through it while the callback may
  // still be adding outputs.
  std::vector<Output> outputs_copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return outputs;
  }
  bool wait_outputs(size_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (outputs_copy().size() >= n) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }

  Control control;
  Client client;
  OMX_COMPONENTTYPE* handle;
  std::vector<OMX_BUFFERHEADERTYPE*> in, out;
  std::mutex mutex;
  std::vector<Output> outputs;
};

TEST(OmxFilter, EosWithoutDataGivesOneFlagEventAndAnEmptyOutput) {
  ClientFilter f;
  f.start();
  f.in[0]->nFilledLen = 0;
  f.in[0]->nFlags = OMX_BUFFERFLAG_EOS;
  f.in[0]->nEndOfStreamData = 0x33;
  ASSERT_EQ(OMX_EmptyThisBuffer(f.handle, f.in[0]), OMX_ErrorNone);
  ASSERT_TRUE(f.wait_outputs(1));
  // The first output has arrived; the extra 50 ms give a wrong second output or a repeated flag
  // event time to show up before the counts are checked.
  std::this_thread::sleep_for(milliseconds(50));
  auto outs = f.outputs_copy();
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].len, 0u);
  EXPECT_EQ(outs[0].flags & OMX_BUFFERFLAG_EOS, OMX_BUFFERFLAG_EOS);
  EXPECT_EQ(outs[0].eos_data, 0x33u);
  EXPECT_EQ(f.client.count(f.handle, OMX_EventBufferFlag), 1);
  for (const Event& e : f.client.events()) {
    if (e.event == OMX_EventBufferFlag) {
      // For the filter, data1 of the flag event is the index of its output port, not the
      // end-of-stream data as with the sink.
      EXPECT_EQ(e.data1, 1u);
    }
  }
  // With no data in the buffer the filter's processing callback must not have run; the flag
  // travels without it.
  EXPECT_EQ(f.control.filtered.load(), 0u);
}

TEST(OmxFilter, PassesDataTimeAndTheLastBufferWithItsEos) {
  ClientFilter f;
  f.start();
  // Sends the numbers 100, 101 and 102 with times 1000, 2000 and 3000, and the end-of-stream flag
  // on the last. Three outputs fit into the four output buffers, so none has to be refilled.
  for (uint32_t i = 0; i < 3; ++i) {
    OMX_BUFFERHEADERTYPE* h = f.in[i];
    uint32_t n = 100 + i;
    memcpy(h->pBuffer, &n, 4);
    h->nFilledLen = 4;
    h->nTimeStamp = 1000 * (i + 1);
    h->nFlags = i == 2 ? OMX_BUFFERFLAG_EOS : 0;
    ASSERT_EQ(OMX_EmptyThisBuffer(f.handle, h), OMX_ErrorNone);
  }
  ASSERT_TRUE(f.wait_outputs(3));
  auto outs = f.outputs_copy();
  ASSERT_EQ(outs.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(outs[i].len, 4u) << i;  // the end-of-stream buffer keeps its data
    EXPECT_EQ(outs[i].time, 1000 * (i + 1));
  }
  EXPECT_EQ(outs[2].flags & OMX_BUFFERFLAG_EOS, OMX_BUFFERFLAG_EOS);
  EXPECT_EQ(f.client.count(f.handle, OMX_EventBufferFlag), 1);
  // The count of 3 includes the end-of-stream buffer: its data is filtered like that of the others
  // before the flag is passed on.
  EXPECT_EQ(f.control.filtered.load(), 3u);
}

// ---------------------------------------------------------------------------
// Tunnel set-up
// ---------------------------------------------------------------------------

OMX_COMPONENTTYPE* video_input_component() {
  // Starts from a component without ports and adds one video input port by hand. The table must
  // exist before the constructor runs, because that writes the new port into slot 0. The caller
  // has to destroy the component.
  OMX_COMPONENTTYPE* h = create_bare(0);
  omx_base_component_PrivateType* priv = omx_private(h);
  priv->ports = omx_new_table<omx_base_PortType*>(1);
  EXPECT_EQ(omx_base_video_port_Constructor(h, &priv->ports[0], 0, OMX_TRUE), OMX_ErrorNone);
  priv->sPortTypesParam[OMX_PortDomainVideo].nPorts = 1;
  return h;
}

TEST(OmxTunnel, SetUpFlagsAndSupplier) {
  Control control;
  OMX_COMPONENTTYPE* src = create_source(&control);
  OMX_COMPONENTTYPE* sink = create_sink(&control);
  OMX_COMPONENTTYPE* video = video_input_component();

  // A refused tunnel must leave no trace on the source, whose same port is then used for the
  // tunnel to the sink.
  EXPECT_EQ(OMX_SetupTunnel(src, 0, video, 0), OMX_ErrorPortsNotCompatible);
  EXPECT_EQ(port_of(src, 0)->nTunnelFlags.load(), 0u);  // the output side was torn down again
  EXPECT_EQ(port_of(src, 0)->hTunnelPeer, nullptr);

  ASSERT_EQ(OMX_SetupTunnel(src, 0, sink, 0), OMX_ErrorNone);
  omx_base_PortType* out = port_of(src, 0);
  omx_base_PortType* in = port_of(sink, 0);
  // The flags are compared for equality, so exactly one side may carry the supplier bit. By
  // default that is the output side.
  EXPECT_EQ(out->nTunnelFlags.load(), OMX_TUNNEL_ESTABLISHED | OMX_TUNNEL_SUPPLIER);
  EXPECT_EQ(in->nTunnelFlags.load(), OMX_TUNNEL_ESTABLISHED);
  EXPECT_EQ(out->hTunnelPeer, sink);
  EXPECT_EQ(in->hTunnelPeer, src);
  EXPECT_EQ(out->nTunnelBufferCount, 4u);
  EXPECT_EQ(in->nTunnelBufferCount, 4u);

  OMX_PARAM_BUFFERSUPPLIERTYPE sup{};
  setHeader(&sup, sizeof(sup));
  sup.nPortIndex = 0;
  // Both ends are asked and must name the same supplier: the answer describes the tunnel, not the
  // role of the port asked.
  ASSERT_EQ(OMX_GetParameter(src, OMX_IndexParamCompBufferSupplier, &sup), OMX_ErrorNone);
  EXPECT_EQ(sup.eBufferSupplier, OMX_BufferSupplyOutput);
  ASSERT_EQ(OMX_GetParameter(sink, OMX_IndexParamCompBufferSupplier, &sup), OMX_ErrorNone);
  EXPECT_EQ(sup.eBufferSupplier, OMX_BufferSupplyOutput);

  // The input side asks to supply: the flags move over.
  sup.eBufferSupplier = OMX_BufferSupplyInput;
  ASSERT_EQ(OMX_SetParameter(sink, OMX_IndexParamCompBufferSupplier, &sup), OMX_ErrorNone);
  EXPECT_EQ(in->nTunnelFlags.load(), OMX_TUNNEL_ESTABLISHED | OMX_TUNNEL_SUPPLIER);
  // The parameter was set on the sink only, yet the source's port must lose the supplier bit as
  // well; otherwise both ends would supply buffers.
  EXPECT_EQ(out->nTunnelFlags.load(), OMX_TUNNEL_ESTABLISHED);
  sup.eBufferSupplier = OMX_BufferSupplyOutput;
  ASSERT_EQ(OMX_SetParameter(sink, OMX_IndexParamCompBufferSupplier, &sup), OMX_ErrorNone);
  EXPECT_EQ(in->nTunnelFlags.load(), OMX_TUNNEL_ESTABLISHED);
  EXPECT_EQ(out->nTunnelFlags.load(), OMX_TUNNEL_ESTABLISHED | OMX_TUNNEL_SUPPLIER);

  // Starts as unspecified, so the supplier checked below can only have been filled in by the call.
  OMX_VENDOR_PROP_TUNNELFLAGSTYPE flags{0, 0, OMX_BufferSupplyUnspecified};
  ASSERT_EQ(OMX_GetParameter(src, OMX_IndexVendorCompPropTunnelFlags, &flags), OMX_ErrorNone);
  EXPECT_EQ(flags.nTunnelFlags, OMX_TUNNEL_ESTABLISHED | OMX_TUNNEL_SUPPLIER);
  EXPECT_EQ(flags.eBufferSupplier, OMX_BufferSupplyOutput);

  // A supplier port takes no client buffers.
  OMX_BUFFERHEADERTYPE* h = nullptr;
  // The source is still in Loaded, where an ordinary port answers with
  // OMX_ErrorIncorrectStateTransition, as the first test shows. The different code proves that the
  // supplier role is what refuses the buffer.
  EXPECT_EQ(OMX_AllocateBuffer(src, &h, 0, nullptr, kBufferSize), OMX_ErrorBadPortIndex);

  // Torn down with a null peer.
  EXPECT_EQ(sink->ComponentTunnelRequest(sink, 0, nullptr, 0, nullptr), OMX_ErrorNone);
  EXPECT_EQ(in->nTunnelFlags.load(), 0u);
  EXPECT_EQ(in->hTunnelPeer, nullptr);

  destroy(video);
  destroy(sink);
  destroy(src);
}

}  // namespace
