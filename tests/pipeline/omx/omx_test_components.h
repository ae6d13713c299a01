// Test-only components on the framework (a source, a filter and a sink that
// pass numbered buffers), a bare component without ports, and a client that
// records every callback and waits for command results.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "pipeline/omx/omx_base_component.h"
#include "pipeline/omx/omx_base_filter.h"
#include "pipeline/omx/omx_base_port.h"
#include "pipeline/omx/omx_base_sink.h"
#include "pipeline/omx/omx_base_source.h"
#include "pipeline/omx/omx_core.h"

namespace omxtest {

// Component names whose scheduling row asks for default attributes: the test
// threads then run with ordinary scheduling on a shared machine.
inline constexpr const char* kSourceName = "OMX.kvo.broadcast.sec";
inline constexpr const char* kFilterName = "OMX.kvo.broadcast.vout";
inline constexpr const char* kSinkName = "OMX.kvo.broadcast.dummy";

inline constexpr OMX_U32 kBufferSize = 256;
inline constexpr std::chrono::milliseconds kWait{5000};

// One callback the client received.
struct Event {
  enum Kind { kEvent, kEmptyDone, kFillDone } kind;
  OMX_HANDLETYPE component;
  OMX_EVENTTYPE event;
  OMX_U32 data1;
  OMX_U32 data2;
  OMX_PTR event_data;
  OMX_BUFFERHEADERTYPE* buffer;
};

// Records callbacks of any number of components.
class Client {
 public:
  Client();
  OMX_CALLBACKTYPE* callbacks() { return &callbacks_; }

  std::vector<Event> events();
  // Waits for a command result of a component: CmdComplete for (cmd, param)
  // or any OMX_EventError, whichever comes first. Returns OMX_ErrorNone for
  // the completion, the error code for an error, OMX_ErrorTimeout when
  // neither came in time. The matched event is consumed.
  OMX_ERRORTYPE wait_command(OMX_HANDLETYPE component, OMX_COMMANDTYPE cmd, OMX_U32 param,
                             std::chrono::milliseconds timeout = kWait);
  // Waits until pred(events) holds; false on time-out.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::milliseconds timeout = kWait);
  int count(OMX_HANDLETYPE component, OMX_EVENTTYPE event);

  // Buffers handed back to the client (not tunnelled ports).
  std::function<void(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE*)> on_empty_done;
  std::function<void(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE*)> on_fill_done;

 private:
  static OMX_ERRORTYPE EventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32,
                                    OMX_PTR);
  static OMX_ERRORTYPE EmptyBufferDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*);
  static OMX_ERRORTYPE FillBufferDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*);
  void add(const Event& e);

  OMX_CALLBACKTYPE callbacks_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::vector<bool> consumed_;
};

// Shared control of the test components.
struct Control {
  // Source: numbered buffers; the one numbered eos_at (when not 0) carries
  // OMX_BUFFERFLAG_EOS and eos_data as end-of-stream data.
  std::atomic<uint32_t> next_number{1};
  std::atomic<uint32_t> eos_at{0};
  std::atomic<uint32_t> eos_data{0};
  std::atomic<uint32_t> produced{0};
  // Filter: buffers passed on.
  std::atomic<uint32_t> filtered{0};
  // Sink: the numbers received, in order.
  std::mutex mutex;
  std::vector<uint32_t> received;
  // Sink: while set, the callback holds the buffer until it is cleared.
  std::atomic<bool> sink_blocked{false};
  std::atomic<bool> sink_in_callback{false};  // set while the callback is held
  // Sink: consume only this many bytes per call (0: everything).
  std::atomic<uint32_t> sink_chunk{0};

  size_t received_count();
  std::vector<uint32_t> received_copy();
};

// Components. Each is a handle on the heap; destroy() deinitialises and frees it.
OMX_COMPONENTTYPE* create_source(Control* control, const char* name = kSourceName);
OMX_COMPONENTTYPE* create_filter(Control* control, const char* name = kFilterName);
OMX_COMPONENTTYPE* create_sink(Control* control, const char* name = kSinkName);
// A base component with the given number of audio ports (0 or more) and no
// buffer thread.
OMX_COMPONENTTYPE* create_bare(OMX_U32 audio_ports, const char* name = kSinkName);
void destroy(OMX_COMPONENTTYPE* handle);
// Gives a constructed component audio ports (inputs[i]: port i is an input),
// buffers of kBufferSize, and a destructor that frees them.
bool make_ports(OMX_COMPONENTTYPE* handle, const std::vector<bool>& inputs);

// Reads a number written by the source from a buffer.
uint32_t number_of(const OMX_BUFFERHEADERTYPE* h);

omx_base_PortType* port_of(OMX_COMPONENTTYPE* handle, OMX_U32 index);
OMX_STATETYPE state_of(OMX_COMPONENTTYPE* handle);

// Sends a state set and waits for its result.
OMX_ERRORTYPE set_state(Client& client, OMX_COMPONENTTYPE* handle, OMX_STATETYPE state);

}  // namespace omxtest
