/*
 * Drives a chain of OMX components with numbered buffers and lets the calling thread wait for what
 * they report. The source writes a counter into its output, the filter copies the payload on, and
 * the sink appends each number it reads to a shared Control that also steers all three while they
 * run. Callbacks arrive through static functions that append to one event list in Client, and
 * waiting calls search that list under the same mutex. A component is built by a create function,
 * moved between states with set_state, and finally given to destroy. The Control must outlive the
 * components, which keep only a pointer to it.
 */
#include "omx_test_components.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_audio_port.h"

namespace omxtest {

// ---------------------------------------------------------------------------
// Client
// ---------------------------------------------------------------------------

Client::Client() {
  callbacks_.EventHandler = &Client::EventHandler;
  callbacks_.EmptyBufferDone = &Client::EmptyBufferDone;
  callbacks_.FillBufferDone = &Client::FillBufferDone;
}

// Appends to both vectors under one lock, so events_[i] and consumed_[i] always describe the same
// callback. All waiters are woken because each may be waiting for a different event.
void Client::add(const Event& e) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
    consumed_.push_back(false);
  }
  cv_.notify_all();
}

// The application pointer must be the Client itself, since it is cast back without a check.
OMX_ERRORTYPE Client::EventHandler(OMX_HANDLETYPE h, OMX_PTR app, OMX_EVENTTYPE event, OMX_U32 d1,
                                   OMX_U32 d2, OMX_PTR data) {
  static_cast<Client*>(app)->add(Event{Event::kEvent, h, event, d1, d2, data, nullptr});
  return OMX_ErrorNone;
}

OMX_ERRORTYPE Client::EmptyBufferDone(OMX_HANDLETYPE h, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
  auto* self = static_cast<Client*>(app);
  self->add(Event{Event::kEmptyDone, h, OMX_EventMax, 0, 0, nullptr, b});
  // The hook runs after the event is stored and with mutex_ released, so it may call the Client's
  // own methods. It is read without a lock, so set it before callbacks can arrive.
  if (self->on_empty_done) self->on_empty_done(h, b);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE Client::FillBufferDone(OMX_HANDLETYPE h, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
  auto* self = static_cast<Client*>(app);
  self->add(Event{Event::kFillDone, h, OMX_EventMax, 0, 0, nullptr, b});
  if (self->on_fill_done) self->on_fill_done(h, b);
  return OMX_ErrorNone;
}

std::vector<Event> Client::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// Scans from the oldest event, so a result that arrived before the call is found at once. An error
// nobody waited for stays unconsumed and becomes the result of the next wait on that component,
// even for a different command.
OMX_ERRORTYPE Client::wait_command(OMX_HANDLETYPE component, OMX_COMMANDTYPE cmd, OMX_U32 param,
                                   std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  OMX_ERRORTYPE result = OMX_ErrorTimeout;
  auto match = [&] {
    for (size_t i = 0; i < events_.size(); ++i) {
      const Event& e = events_[i];
      if (consumed_[i] || e.kind != Event::kEvent || e.component != component) continue;
      if (e.event == OMX_EventCmdComplete && e.data1 == cmd && e.data2 == param) {
        // Marking the entry makes a second wait for the same command need a second completion;
        // without it, a repeated state change would match the old one.
        consumed_[i] = true;
        result = OMX_ErrorNone;
        return true;
      }
      // OMX_ErrorPortUnpopulated is passed over and left unconsumed, so the wait goes on to the
      // real command result.
      if (e.event == OMX_EventError && e.data1 != OMX_ErrorPortUnpopulated) {
        consumed_[i] = true;
        result = static_cast<OMX_ERRORTYPE>(e.data1);
        return true;
      }
    }
    return false;
  };
  cv_.wait_for(lock, timeout, match);
  return result;
}

// The predicate runs with mutex_ held, so it must look only at the vector it is given; calling
// events() or count() from it would deadlock. It sees consumed events too.
bool Client::wait_until(const std::function<bool(const std::vector<Event>&)>& pred,
                        std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
}

// Counts over the whole history, including events that wait_command has already consumed.
int Client::count(OMX_HANDLETYPE component, OMX_EVENTTYPE event) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const Event& e : events_)
    if (e.kind == Event::kEvent && e.component == component && e.event == event) ++n;
  return n;
}

size_t Control::received_count() {
  std::lock_guard<std::mutex> lock(mutex);
  return received.size();
}

std::vector<uint32_t> Control::received_copy() {
  std::lock_guard<std::mutex> lock(mutex);
  return received;
}

// ---------------------------------------------------------------------------
// Components
// ---------------------------------------------------------------------------

namespace {

// Deriving from the framework's private record lets the callbacks cast omx_private() back to this
// type. The cast is valid only because new_handle allocates the full derived record.
struct SourcePriv : omx_base_source_PrivateType {
  Control* control;
};
struct FilterPriv : omx_base_filter_PrivateType {
  Control* control;
};
struct SinkPriv : omx_base_sink_PrivateType {
  Control* control;
};

// With eos_at = 3, buffers 1, 2 and 3 are filled with time stamps 1000, 2000 and 3000, and number
// 3 carries the flag. next_number is then 4, so later calls return with the buffer untouched and
// produced stays at 3.
void source_fill(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* out) {
  Control* c = static_cast<SourcePriv*>(omx_private(handle))->control;
  const uint32_t eos_at = c->eos_at;
  if (eos_at != 0 && c->next_number > eos_at) return;  // nothing after the end of stream
  uint32_t n = c->next_number++;
  memcpy(out->pBuffer, &n, sizeof(n));
  out->nFilledLen = sizeof(n);
  out->nOffset = 0;
  out->nTimeStamp = static_cast<OMX_TICKS>(n) * 1000;
  if (c->eos_at != 0 && n == c->eos_at) {
    out->nFlags = OMX_BUFFERFLAG_EOS;
    out->nEndOfStreamData = c->eos_data;
  }
  c->produced++;
}

void filter_pass(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* in, OMX_BUFFERHEADERTYPE* out) {
  Control* c = static_cast<FilterPriv*>(omx_private(handle))->control;
  // Limits the copy to what the output buffer can hold.
  OMX_U32 n = std::min(in->nFilledLen, out->nAllocLen);
  memcpy(out->pBuffer, in->pBuffer + in->nOffset, n);
  out->nFilledLen = n;
  out->nOffset = 0;
  // A zero length marks the input as fully consumed.
  in->nFilledLen = 0;
  c->filtered++;
}

void sink_consume(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* in) {
  Control* c = static_cast<SinkPriv*>(omx_private(handle))->control;
  // Raised only once the callback really holds the buffer: a callback that
  // already got past the wait would hand it back before the test looks.
  while (c->sink_blocked) {
    c->sink_in_callback = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Only a buffer still at offset 0 is recorded, so one consumed in several chunks adds its number
  // once. The length check guarantees the four bytes that number_of reads.
  if (in->nOffset == 0 && in->nFilledLen >= sizeof(uint32_t)) {
    std::lock_guard<std::mutex> lock(c->mutex);
    c->received.push_back(number_of(in));
  }
  const uint32_t chunk = c->sink_chunk;
  // With 4 bytes and a chunk of 3, the first call leaves 1 byte at offset 3, and the second finds
  // 1 not above 3 and finishes the buffer. A chunk of 4 takes it all in one call.
  if (chunk != 0 && in->nFilledLen > chunk) {
    in->nFilledLen -= chunk;
    in->nOffset += chunk;
    c->sink_in_callback = false;
    return;
  }
  in->nFilledLen = 0;
  in->nOffset = 0;
  c->sink_in_callback = false;
}

OMX_ERRORTYPE destroy_ports(OMX_COMPONENTTYPE* handle) {
  omx_base_component_PrivateType* priv = omx_private(handle);
  // The port count is taken before the base destructor runs, and the ports themselves are released
  // only after it.
  OMX_U32 n = omx_base_component_port_count(priv);
  omx_base_component_Destructor(handle);
  if (priv->ports != nullptr) {
    for (OMX_U32 i = 0; i < n; ++i)
      if (priv->ports[i] != nullptr) priv->ports[i]->Destructor(priv->ports[i]);
    omx_free(priv->ports);
    priv->ports = nullptr;
  }
  return OMX_ErrorNone;
}

}  // namespace

// Gives a component n audio ports; inputs lists which are inputs.
bool make_ports(OMX_COMPONENTTYPE* handle, const std::vector<bool>& inputs) {
  omx_base_component_PrivateType* priv = omx_private(handle);
  const OMX_U32 n = static_cast<OMX_U32>(inputs.size());
  // Installed before the early return, so a component without ports uses the same destructor,
  // which accepts a null table.
  priv->destructor = destroy_ports;
  if (n == 0) return true;
  priv->ports = omx_new_table<omx_base_PortType*>(n);
  if (priv->ports == nullptr) return false;
  priv->sPortTypesParam[OMX_PortDomainAudio].nPorts = n;
  // Numbering starts at 0, so a port's number is also its index in the table.
  priv->sPortTypesParam[OMX_PortDomainAudio].nStartPortNumber = 0;
  for (OMX_U32 i = 0; i < n; ++i) {
    if (omx_base_audio_port_Constructor(handle, &priv->ports[i], i,
                                        inputs[i] ? OMX_TRUE : OMX_FALSE) != OMX_ErrorNone)
      return false;
    priv->ports[i]->sPortParam.nBufferSize = kBufferSize;
  }
  return true;
}

namespace {

// The record must exist with its derived size before the base constructor is called on the handle.
template <typename Priv>
OMX_COMPONENTTYPE* new_handle() {
  auto* handle = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
  handle->pComponentPrivate = omx_new_record<Priv>();
  return handle;
}

}  // namespace

OMX_COMPONENTTYPE* create_source(Control* control, const char* name) {
  OMX_COMPONENTTYPE* handle = new_handle<SourcePriv>();
  if (omx_base_source_Constructor(handle, name) != OMX_ErrorNone) return nullptr;
  auto* priv = static_cast<SourcePriv*>(omx_private(handle));
  priv->control = control;
  priv->BufferMgmtCallback = source_fill;
  if (!make_ports(handle, {false})) return nullptr;
  return handle;
}

OMX_COMPONENTTYPE* create_filter(Control* control, const char* name) {
  OMX_COMPONENTTYPE* handle = new_handle<FilterPriv>();
  if (omx_base_filter_Constructor(handle, name) != OMX_ErrorNone) return nullptr;
  auto* priv = static_cast<FilterPriv*>(omx_private(handle));
  priv->control = control;
  priv->BufferMgmtCallback = filter_pass;
  // Port 0 is the input and port 1 the output.
  if (!make_ports(handle, {true, false})) return nullptr;
  return handle;
}

OMX_COMPONENTTYPE* create_sink(Control* control, const char* name) {
  OMX_COMPONENTTYPE* handle = new_handle<SinkPriv>();
  if (omx_base_sink_Constructor(handle, name) != OMX_ErrorNone) return nullptr;
  auto* priv = static_cast<SinkPriv*>(omx_private(handle));
  priv->control = control;
  priv->BufferMgmtCallback = sink_consume;
  if (!make_ports(handle, {true})) return nullptr;
  return handle;
}

OMX_COMPONENTTYPE* create_bare(OMX_U32 audio_ports, const char* name) {
  // The private pointer starts out null here, unlike in new_handle, so make_ports depends on the
  // base constructor having supplied the record.
  auto* handle = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
  if (omx_base_component_Constructor(handle, name) != OMX_ErrorNone) return nullptr;
  std::vector<bool> inputs;
  // Even ports are inputs and odd ones outputs: three ports give input, output, input.
  for (OMX_U32 i = 0; i < audio_ports; ++i) inputs.push_back(i % 2 == 0);
  if (!make_ports(handle, inputs)) return nullptr;
  return handle;
}

// Null is accepted. The component is deinitialised first because that call still needs the
// handle's memory.
void destroy(OMX_COMPONENTTYPE* handle) {
  if (handle == nullptr) return;
  handle->ComponentDeInit(handle);
  free(handle);
}

// Copies bytes rather than casting the pointer, as the offset may leave the data unaligned. The
// caller must make sure four bytes are present at nOffset.
uint32_t number_of(const OMX_BUFFERHEADERTYPE* h) {
  uint32_t n = 0;
  memcpy(&n, h->pBuffer + h->nOffset, sizeof(n));
  return n;
}

// The index is not checked, so it must be below the number of ports the component was made with.
omx_base_PortType* port_of(OMX_COMPONENTTYPE* handle, OMX_U32 index) {
  return omx_private(handle)->ports[index];
}

OMX_STATETYPE state_of(OMX_COMPONENTTYPE* handle) {
  // Stays the answer if GetState does not write a state.
  OMX_STATETYPE s = OMX_StateInvalid;
  handle->GetState(handle, &s);
  return s;
}

// The client must be the one registered for this component's callbacks, otherwise the wait ends in
// OMX_ErrorTimeout. A command refused on sending returns its error at once without waiting.
OMX_ERRORTYPE set_state(Client& client, OMX_COMPONENTTYPE* handle, OMX_STATETYPE state) {
  OMX_ERRORTYPE err = OMX_SendCommand(handle, OMX_CommandStateSet, state, nullptr);
  if (err != OMX_ErrorNone) return err;
  return client.wait_command(handle, OMX_CommandStateSet, state);
}

}  // namespace omxtest
