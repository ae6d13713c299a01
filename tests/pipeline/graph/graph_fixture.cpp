/*
 * Builds components for the graph's slots on top of the OMX base component and replaces some of
 * their functions with versions that record calls and apply faults. Registered constructors lead
 * to construct(), which stores the slot number in the component's private record; the replacements
 * use that number to find their faults and to label their records. Records and faults live in one
 * shared World, whose mutex guards them because tests change faults while component threads read
 * them. The constructors must be registered before the graph is built, and constructor faults must
 * be set by then too.
 */
#include "tests/pipeline/graph/graph_fixture.h"

#include <cstdlib>
#include <cstring>

#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_audio_port.h"
#include "pipeline/omx/omx_base_port.h"

namespace graphtest {

// One instance lives for the whole process, so records and faults carry over from test to test
// until take() and reset_faults() clear them.
World& world() {
  static World w;
  return w;
}

// Hands over the records in the order they were made and leaves the list empty in the same locked
// step, so a call from another thread lands either in this batch or in the next.
std::vector<Record> World::take() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<Record> out;
  out.swap(records);
  return out;
}

// Copies the matching records and leaves the list as it is, unlike take().
std::vector<Record> World::of_type(uint32_t type) {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<Record> out;
  for (const Record& r : records)
    if (r.type == type) out.push_back(r);
  return out;
}

// The edit runs with the mutex held, and that mutex is not recursive, so the edit must not call
// take(), set_result() or anything else here that locks.
void edit_faults(uint32_t type, const std::function<void(Faults&)>& edit) {
  std::lock_guard<std::mutex> lock(world().mutex);
  edit(world().faults[type]);
}

// Assigning a whole new Faults also drops the stored results and actions. Records and the live
// count stay untouched.
void reset_faults() {
  std::lock_guard<std::mutex> lock(world().mutex);
  for (auto& f : world().faults) f = Faults{};
}

// Takes effect where result_for() is asked: vendor indexes, PCM sets, config calls and the
// extension lookup. Other parameters are answered by the base component, whatever is stored here.
void set_result(uint32_t type, uint32_t index, OMX_ERRORTYPE result) {
  edit_faults(type, [&](Faults& f) { f.results[index] = result; });
}

void clear_results(uint32_t type) {
  edit_faults(type, [](Faults& f) { f.results.clear(); });
}

// Ignores its arguments; the fixed 77 lets a test recognise that its call came through to this
// function.
int64_t test_check(int32_t, int64_t, int32_t) { return 77; }

namespace {

// Indexes whose parameter is the value itself, not a record.
bool value_index(uint32_t index) {
  switch (index) {
    case PVL_INDEX_TUNER_CHANNEL:
    case PVL_INDEX_TUNER_CHANNEL_NOWAIT:
    case PVL_INDEX_TUNER_COUNTRY:
    case PVL_INDEX_TUNER_BAND:
    case PVL_INDEX_TUNER_CLOSE:
    case PVL_INDEX_SYNC_CHECK_FUNCTION:
    case PVL_INDEX_DEMUX_RELEASE_PID:
    case PVL_INDEX_RENDER_STATE:
    case PVL_INDEX_VIDEO_SKIP:
    case PVL_INDEX_AUDIO_SYNC_UNMUTE:
    case PVL_INDEX_TUNER_DEMUX_REQUEST:
    case PVL_INDEX_DEMUX_CHANNEL: return true;
    default: return false;
  }
}

// Words a record of that index holds (for the recorder).
size_t record_words(uint32_t index) {
  switch (index) {
    case PVL_INDEX_AUDIO_CHANNEL_MODE_RECORD: return 8;
    case OMX_IndexParamAudioPcm: return 11;
    case PVL_INDEX_AUDIO_AV_SYNC_PATTERN:
    case PVL_INDEX_VIDEO_OUTPUT_PATH:
    case PVL_INDEX_VIDEO_DISPLAY_RESIZE:
    case PVL_INDEX_DEMUX_PES_FILTER_START: return 4;
    case PVL_INDEX_AUDIO_MUTE:
    case PVL_INDEX_AUDIO_DECODER_START:
    case PVL_INDEX_VIDEO_DECODER_START:
    case PVL_INDEX_DEMUX_F3: return 3;
    case PVL_INDEX_AUDIO_VOLUME:
    case PVL_INDEX_AUDIO_PCM_DISABLE:
    case PVL_INDEX_SYNC_CHECK_OFF:
    case PVL_INDEX_AUDIO_OUTPUT_DISABLE:
    case PVL_INDEX_VIDEO_DISPLAY:
    case PVL_INDEX_VIDEO_SCREEN_MODE:
    case PVL_INDEX_VIDEO_SUPPORT_COUNTRY:
    case PVL_INDEX_VIDEO_HOLD_WORD:
    case PVL_INDEX_DEMUX_AV_PID_STOP:
    case PVL_INDEX_DEMUX_PES_FILTER_STOP:
    case PVL_INDEX_DEMUX_SECTION_FILTER_STOP:
    case PVL_INDEX_DEMUX_PARENTAL_LOCK:
    case PVL_INDEX_DEMUX_STREAM_TYPE:
    case PVL_INDEX_DEMUX_TSIF_PACKET_COUNT:
    case PVL_INDEX_DEMUX_TSIF_READ_PACKET:
    case PVL_INDEX_DEMUX_OUTPUT:
    case PVL_INDEX_AUDIO_LIPSYNC:
    case PVL_INDEX_TUNER_FREQUENCY:
    case PVL_INDEX_TUNER_OPEN:
    case PVL_INDEX_DEMUX_F0:
    case PVL_INDEX_DEMUX_F2:
    case PVL_INDEX_DEMUX_E9: return 2;
    case PVL_INDEX_DEMUX_AV_PID_START:
    case PVL_INDEX_DEMUX_SECTION_FILTER_START:
    case PVL_INDEX_DEMUX_PES_CALLBACKS:
    case PVL_INDEX_DEMUX_SECTION_CALLBACKS:
    case PVL_INDEX_RECORD_START:
    case PVL_INDEX_DEMUX_STC:
    case PVL_INDEX_DEMUX_RESERVE_PID: return 2;  // the leading words (later words hold pointers)
    case PVL_INDEX_DEMUX_RESET: return 4;
    case PVL_INDEX_EXT_MEDIAINFO: return 8;
    case PVL_INDEX_DEMUX_EE:
    case PVL_INDEX_DEMUX_EF: return 11;
    default: return 1;
  }
}

// Extends the base private record, which is what lets omx_private() results be cast to it. The
// cast holds only for components made by construct(). The two pointers keep the base functions
// that handler() and state_set() stand in front of.
struct TestPriv : omx_base_component_PrivateType {
  uint32_t slot;
  OMX_ERRORTYPE (*base_handler)(OMX_COMPONENTTYPE*, internalRequestMessageType*);
  OMX_ERRORTYPE (*base_state_set)(OMX_COMPONENTTYPE*, OMX_U32);
};

uint32_t slot_of(OMX_HANDLETYPE h) { return static_cast<TestPriv*>(omx_private(h))->slot; }

// Copies the words before taking the lock and locks only for the append. Callers must not hold the
// mutex. Commands, extension lookups and null data leave the words empty, except that a value
// index always stores one word.
void record(uint32_t type, Call call, uint32_t index, OMX_PTR data) {
  Record r{type, call, index, {}, data == nullptr};
  if (value_index(index)) {
    // Keeps the low 32 bits of the pointer, which is enough for the small numbers passed this way.
    r.words.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
  } else if (data != nullptr && call != Call::Command) {
    const auto* w = static_cast<const uint32_t*>(data);
    for (size_t i = 0; i < record_words(index); ++i) r.words.push_back(w[i]);
  }
  std::lock_guard<std::mutex> lock(world().mutex);
  world().records.push_back(std::move(r));
}

// An index with no stored result succeeds. Using find() keeps the lookup from adding an entry to
// the map.
OMX_ERRORTYPE result_for(uint32_t type, uint32_t index) {
  std::lock_guard<std::mutex> lock(world().mutex);
  auto& m = world().faults[type].results;
  auto it = m.find(index);
  return it == m.end() ? OMX_ErrorNone : it->second;
}

bool vendor(uint32_t index) {
  return index >= 0x7a000000u || index == PVL_INDEX_AUDIO_CHANNEL_MODE_RECORD;
}

OMX_ERRORTYPE set_param(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data) {
  const uint32_t type = slot_of(h);
  record(type, Call::Set, index, data);
  // PCM settings are answered here although they are not a vendor index, so tests can make the
  // sink refuse them. Reading them still goes to the base component.
  if (!vendor(index) && index != OMX_IndexParamAudioPcm)
    return omx_base_component_SetParameter(h, index, data);
  // The action is copied under the lock but run after its release, because it may make calls, or
  // wait for threads, that need the same mutex.
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(world().mutex);
    auto& m = world().faults[type].actions;
    if (auto it = m.find(index); it != m.end()) action = it->second;
  }
  if (action) action();
  // Looked up after the action has run, so an action can still decide the result of the very call
  // that triggered it.
  return result_for(type, index);
}

// Only vendor reads are recorded and answered here. Output is written only on success and only to
// non-null data.
OMX_ERRORTYPE get_param(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data) {
  const uint32_t type = slot_of(h);
  if (!vendor(index)) return omx_base_component_GetParameter(h, index, data);
  const OMX_ERRORTYPE rc = result_for(type, index);
  if (rc == OMX_ErrorNone && data != nullptr) {
    if (static_cast<uint32_t>(index) == PVL_INDEX_SYNC_CHECK_FUNCTION)
      *static_cast<AvSyncCheckFunc*>(data) = test_check;
    if (static_cast<uint32_t>(index) == PVL_INDEX_AUDIO_CHANNEL_MODE_RECORD)
      static_cast<uint32_t*>(data)[6] = 9;
    if (static_cast<uint32_t>(index) == PVL_INDEX_TUNER_SIGNAL) static_cast<int32_t*>(data)[0] = 42;
    // A tuner plan of four bands, channels 13 to 62.
    if (static_cast<uint32_t>(index) == PVL_INDEX_TUNER_BAND_COUNT)
      *static_cast<int32_t*>(data) = 4;
    if (static_cast<uint32_t>(index) == PVL_INDEX_TUNER_MIN_CHANNEL)
      *static_cast<int32_t*>(data) = 13;
    if (static_cast<uint32_t>(index) == PVL_INDEX_TUNER_MAX_CHANNEL)
      *static_cast<int32_t*>(data) = 62;
  }
  // Recorded after the output is filled in, so the words show what the caller receives, for
  // example {4} for the band count. After a refusal they show what the caller's memory already
  // held.
  record(type, Call::Get, index, data);
  return rc;
}

// Never reaches the base component, so a stored result applies to any config index.
OMX_ERRORTYPE set_config(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data) {
  const uint32_t type = slot_of(h);
  record(type, Call::SetConfig, index, data);
  return result_for(type, index);
}

OMX_ERRORTYPE get_extension(OMX_HANDLETYPE h, OMX_STRING name, OMX_INDEXTYPE* index) {
  const uint32_t type = slot_of(h);
  record(type, Call::Extension, 0, nullptr);
  // One name is known. Any other is refused, and the caller's index is written only on success.
  if (strcmp(name, "OMX.kvo.index.config.dec.mediainfo") != 0) return OMX_ErrorBadParameter;
  const OMX_ERRORTYPE rc = result_for(type, PVL_INDEX_EXT_MEDIAINFO);
  if (rc == OMX_ErrorNone) *index = pvl_index(PVL_INDEX_EXT_MEDIAINFO);
  return rc;
}

OMX_ERRORTYPE send_command(OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data) {
  // Recorded before the base component gets it, so even a command that handler() later drops
  // appears in the records.
  record(slot_of(h), Call::Command, cmd, nullptr);
  return omx_base_component_SendCommand(h, cmd, param, data);
}

OMX_ERRORTYPE handler(OMX_COMPONENTTYPE* h, internalRequestMessageType* message) {
  auto* priv = static_cast<TestPriv*>(omx_private(h));
  // The flags are copied and the lock released before the base handler runs, since its event
  // callbacks may come back into functions here that lock.
  bool never_flush, never_complete;
  {
    std::lock_guard<std::mutex> lock(world().mutex);
    never_flush = world().faults[priv->slot].never_flush;
    never_complete = world().faults[priv->slot].never_complete;
  }
  // Reports success without doing the work, so the sender sees an accepted command that never
  // completes.
  if (message->messageType == OMX_CommandFlush && never_flush) return OMX_ErrorNone;
  if (message->messageType == OMX_CommandStateSet && never_complete) return OMX_ErrorNone;
  return priv->base_handler(h, message);
}

OMX_ERRORTYPE state_set(OMX_COMPONENTTYPE* h, OMX_U32 state) {
  auto* priv = static_cast<TestPriv*>(omx_private(h));
  bool refuse;
  {
    std::lock_guard<std::mutex> lock(world().mutex);
    refuse = world().faults[priv->slot].refuse_idle;
  }
  // Refuses only the step up from Loaded. Going back to Idle from Executing still works, so a
  // graph with this fault can be taken down.
  if (refuse && state == OMX_StateIdle && priv->state == OMX_StateLoaded)
    return OMX_ErrorInsufficientResources;
  return priv->base_state_set(h, state);
}

OMX_ERRORTYPE use_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** header, OMX_U32 port, OMX_PTR app,
                         OMX_U32 size, OMX_U8* data) {
  {
    std::lock_guard<std::mutex> lock(world().mutex);
    if (world().faults[slot_of(h)].refuse_buffers) return OMX_ErrorInsufficientResources;
  }
  return omx_base_component_UseBuffer(h, header, port, app, size, data);
}

OMX_ERRORTYPE destroy_ports(OMX_COMPONENTTYPE* handle) {
  omx_base_component_PrivateType* priv = omx_private(handle);
  // Read before the base destructor runs, because the count comes from the private record that the
  // destructor works on.
  const OMX_U32 n = omx_base_component_port_count(priv);
  omx_base_component_Destructor(handle);
  // The table is null when construction failed before making it, and entries may be null when a
  // port failed part-way.
  if (priv->ports != nullptr) {
    for (OMX_U32 i = 0; i < n; ++i)
      if (priv->ports[i] != nullptr) priv->ports[i]->Destructor(priv->ports[i]);
    omx_free(priv->ports);
    priv->ports = nullptr;
  }
  world().live--;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE construct(OMX_HANDLETYPE hv, uint32_t type, const char* name,
                        const std::vector<bool>& inputs) {
  auto* h = static_cast<OMX_COMPONENTTYPE*>(hv);
  Faults::Ctor mode;
  {
    std::lock_guard<std::mutex> lock(world().mutex);
    mode = world().faults[type].ctor;
  }
  // Leaves the component with no private record and the live count unchanged, while the two later
  // failures leave a filled component behind.
  if (mode == Faults::kFailEmpty) return OMX_ErrorUndefined;
  h->pComponentPrivate = omx_new_record<TestPriv>();
  if (omx_base_component_Constructor(h, name) != OMX_ErrorNone)
    return OMX_ErrorInsufficientResources;
  auto* priv = static_cast<TestPriv*>(omx_private(h));
  priv->slot = type;
  // The destructor and the live count are set before the remaining failure exits, so destroying a
  // half-built component brings the count back down.
  priv->destructor = destroy_ports;
  world().live++;
  if (mode == Faults::kFailFilled) return OMX_ErrorUndefined;
  if (mode == Faults::kFailResources) return OMX_ErrorInsufficientResources;
  const OMX_U32 n = static_cast<OMX_U32>(inputs.size());
  priv->ports = omx_new_table<omx_base_PortType*>(n);
  // Every port is declared in the audio domain, those of the video slots included. The list {true,
  // true, false} gives inputs 0 and 1 and output 2.
  priv->sPortTypesParam[OMX_PortDomainAudio].nPorts = n;
  priv->sPortTypesParam[OMX_PortDomainAudio].nStartPortNumber = 0;
  for (OMX_U32 i = 0; i < n; ++i) {
    if (omx_base_audio_port_Constructor(h, &priv->ports[i], i, inputs[i] ? OMX_TRUE : OMX_FALSE) !=
        OMX_ErrorNone)
      return OMX_ErrorInsufficientResources;
    priv->ports[i]->sPortParam.nBufferSize = 64;
  }
  // The base functions must be saved before they are replaced, or handler() and state_set() would
  // end up calling themselves.
  priv->base_handler = priv->messageHandler;
  priv->messageHandler = handler;
  priv->base_state_set = priv->DoStateSet;
  priv->DoStateSet = state_set;
  h->SetParameter = set_param;
  h->GetParameter = get_param;
  h->SetConfig = set_config;
  h->GetExtensionIndex = get_extension;
  h->SendCommand = send_command;
  h->UseBuffer = use_buffer;
  return OMX_ErrorNone;
}

// Scheduling rows that ask for ordinary attributes.
constexpr const char* kName = "OMX.kvo.broadcast.dummy";

}  // namespace

// The number passed on selects the faults and labels the records, so it has to equal the slot the
// constructor is registered for.
OMX_ERRORTYPE demux_ctor(OMX_HANDLETYPE h) {
  return construct(h, 2, kName, {false, false, false, false});
}
OMX_ERRORTYPE video_decoder_ctor(OMX_HANDLETYPE h) {
  return construct(h, 4, kName, {true, true, false});
}
OMX_ERRORTYPE video_sink_ctor(OMX_HANDLETYPE h) { return construct(h, 5, kName, {true}); }
OMX_ERRORTYPE audio_decoder_ctor(OMX_HANDLETYPE h) {
  return construct(h, 6, kName, {true, true, false});
}
OMX_ERRORTYPE audio_sink_ctor(OMX_HANDLETYPE h) { return construct(h, 7, kName, {true}); }

void install_test_components() {
  kvo_omx_register_component_ctor(4, video_decoder_ctor);
  kvo_omx_register_component_ctor(5, video_sink_ctor);
  kvo_omx_register_component_ctor(6, audio_decoder_ctor);
  kvo_omx_register_component_ctor(7, audio_sink_ctor);
  kvo_omx_register_demux_ctor(demux_ctor);
  kvo_omx_reset_tables();
  kvo_pvl_reset_layer();
  kvo_omx_set_graph_mode(1);
  // Clears records only; faults from an earlier test remain until reset_faults() is called.
  world().take();
}

// Later records and fault lookups use the new number. The field has no lock, so set it before the
// component's thread handles messages.
void set_test_slot(OMX_COMPONENTTYPE* handle, uint32_t type) {
  static_cast<TestPriv*>(omx_private(handle))->slot = type;
}

OMX_STATETYPE state_of(uint32_t type) {
  OMX_COMPONENTTYPE* h = kvo_omx_get_component(type);
  // Also the answer when the slot has no component, so OMX_StateInvalid alone does not prove that
  // one exists.
  OMX_STATETYPE s = OMX_StateInvalid;
  if (h != nullptr) h->GetState(h, &s);
  return s;
}

}  // namespace graphtest
