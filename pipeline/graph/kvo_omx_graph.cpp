/*
 * Creates, tunnels, flushes, moves between states and frees one graph of OMX components, each held
 * in a slot numbered by its type. Registered constructors fill two tables; the mode and the
 * alternative flag pick one, and loading turns its entries into handles. The usual path is create
 * the graph, choose constructors, load, tunnel, Idle, Executing, and back through Idle and Loaded
 * before the handles are freed. Commands are answered asynchronously: a routine resets the slot's
 * semaphore, marks the slot pending, sends, and waits until kvo_omx_slot_completed or
 * kvo_omx_slot_refused raises it. State routines and tunnelling pass over empty slots, so a graph
 * with gaps can still be driven.
 */
#include "pipeline/graph/kvo_omx_graph.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/kvo_memory.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "pipeline/graph/kvo_pvl_events.h"
#include "pipeline/omx/omx_base_component.h"
#include "pipeline/omx/omx_core.h"

// Each message carries the source line of its call; the ## lets the macro be used with a format
// string and no arguments.
#define GLOG(fmt, ...) fprintf(stderr, "$$$-%d " fmt, __LINE__, ##__VA_ARGS__)

namespace {

// The only graph record, owned here from kvo_omx_create_graph to kvo_omx_destroy_graph and null
// outside that span, which is why the routines test it first.
kvo_omx_graph* g_graph = nullptr;
// Modes 1, 2 and 4 are told apart. Another value, such as 3, uses the normal table and the mode 1
// tunnels, with neither tuner nor record sink taking part in state changes.
std::atomic<int> g_mode{1};
// Counts only while the mode is 2 and the flag is exactly 1; otherwise the normal table stays in
// use.
std::atomic<int> g_alt_flag{0};
// The limit for one completion, not for a whole routine: six components that all stay silent can
// hold a routine for six times this, 30 seconds at 5000 ms.
std::atomic<uint32_t> g_wait_timeout_ms{5000};

// Per slot: a command is waited for, and the error that refused it.
std::atomic<int> g_pending[kKvoOmxSlots];
// Zero means no refusal, so an error is stored here only as a nonzero code.
std::atomic<uint32_t> g_refusal[kKvoOmxSlots];

// Indexed by type. Slots 1 and 2 are not used: the tuner and demux constructors come from the
// select functions instead.
kvo_omx_component_ctor g_registered[kKvoOmxSlots] = {};
kvo_omx_component_ctor g_demux_ctor = nullptr;
kvo_omx_tuner_kinds g_tuner_kinds = {};
// Shared by both tables: an entry holds only tuner_trampoline, and the constructor it forwards to
// is read from here when the handle is made.
kvo_omx_tuner_ctor g_tuner_ctor = nullptr;
kvo_omx_codec_ctors g_codec = {};

kvo_omx_component_table g_normal_table;
kvo_omx_component_table g_alt_table;
bool g_tables_ready = false;

// The tuner library's constructors have their own signature.
OMX_ERRORTYPE tuner_trampoline(OMX_HANDLETYPE handle) {
  // Works on one copy, so the pointer tested for null is the pointer called.
  kvo_omx_tuner_ctor ctor = g_tuner_ctor;
  if (ctor == nullptr) return OMX_ErrorComponentNotFound;
  return static_cast<OMX_ERRORTYPE>(ctor(handle));
}

// Rebuilds both tables from the registered constructors, which undoes codec swaps and empties the
// tuner and demux entries until they are selected again. Unused entries keep type 0, the end mark
// kvo_omx_find_table_entry stops at.
void fill_tables() {
  g_normal_table = {};
  g_normal_table.alternative = 0;
  const uint32_t normal_types[] = {1, 2, 4, 5, 6, 7, 8};
  int i = 0;
  for (uint32_t t : normal_types) {
    g_normal_table.entries[i].type = t;
    g_normal_table.entries[i].ctor = (t == 1 || t == 2) ? nullptr : g_registered[t];
    ++i;
  }
  g_alt_table = {};
  g_alt_table.alternative = 1;
  const uint32_t alt_types[] = {1, 2, 6, 7};
  i = 0;
  for (uint32_t t : alt_types) {
    g_alt_table.entries[i].type = t;
    g_alt_table.entries[i].ctor = (t == 1 || t == 2) ? nullptr : g_registered[t];
    ++i;
  }
  g_tables_ready = true;
}

// Fills the tables once only; filling them at every lookup would throw away the selected and
// swapped constructors.
void ensure_tables() {
  if (!g_tables_ready) fill_tables();
}

// Slot orders of the routines.
constexpr uint32_t kOrderFree[] = {1, 2, 4, 5, 6, 7, 8};

// Keeps the state routines off a component that the current mode does not tunnel, even if its slot
// is loaded: the tuner appears only in the mode 4 tunnels, the record sink only in those of mode
// 2.
bool takes_part(uint32_t type) {
  if (type == KVO_OMX_TYPE_TUNER) return g_mode == 4;
  if (type == KVO_OMX_TYPE_RECORD_SINK) return g_mode == 2;
  return true;
}

// Sends without waiting. After a success the caller owes a wait_slot and then an end_wait; after a
// failed send no answer is expected and the pending mark is already cleared.
OMX_ERRORTYPE send_state(uint32_t type, OMX_STATETYPE target) {
  OMX_COMPONENTTYPE* h = g_graph->handle[type];
  // All three are set before the send, because the answer can come from another thread before
  // OMX_SendCommand returns and a later reset would wipe it out. The reset also drops a completion
  // left over from an earlier command that timed out.
  tsem_reset(g_graph->sem[type]);
  g_refusal[type] = 0;
  g_pending[type] = 1;
  OMX_ERRORTYPE err = OMX_SendCommand(h, OMX_CommandStateSet, target, nullptr);
  if (err != OMX_ErrorNone) g_pending[type] = 0;
  return err;
}

// One completion of the slot's command: 0, the refusal, or OMX_ErrorTimeout.
OMX_ERRORTYPE wait_slot(uint32_t type, bool blocking = true) {
  tsem_t* sem = g_graph->sem[type];
  // Takes a completion if one is already there and reports success either way, so a refusal is not
  // looked at on this path.
  if (!blocking) {
    tsem_trydown(sem);
    return OMX_ErrorNone;
  }
  const uint32_t timeout = g_wait_timeout_ms;
  if (!tsem_down_timewait_ms(sem, timeout)) {
    GLOG("%s wait timed out (%u ms)\n", kvo_omx_handle_name(type), timeout);
    return OMX_ErrorTimeout;
  }
  // Reading and clearing in one step means a refusal is reported by one wait only; the next wait
  // on the same slot starts without it.
  const uint32_t refusal = g_refusal[type].exchange(0);
  if (refusal != 0) {
    GLOG("%s refused the command (0x%x)\n", kvo_omx_handle_name(type), refusal);
    return static_cast<OMX_ERRORTYPE>(refusal);
  }
  return OMX_ErrorNone;
}

// From here on an error event of the slot is no longer taken for the answer to a command:
// kvo_omx_slot_refused returns false for it.
void end_wait(uint32_t type) { g_pending[type] = 0; }

// One state routine whose every command is followed by its wait.
// While the graph is torn down, a failing component does not stop the
// routine: every other component still gets its command, so that all of them
// release their buffers.
bool g_keep_going = false;

// Sends the target state to one component at a time and waits for its answer before the next, so
// the order array is the real order of the changes. Suits changes a component can finish without
// its peers having been told; Loaded to Idle is not one of them and has its own routine.
OMX_ERRORTYPE change_in_order(const uint32_t* order, size_t count, OMX_STATETYPE target,
                              const char* suffix, bool last_result, uint32_t new_state) {
  if (g_graph == nullptr) return OMX_ErrorUndefined;
  // Stays -1 when no component was sent a command, for instance when all are in the target state
  // already. Callers that pass last_result get that -1 back, so it does not mean that a component
  // failed.
  OMX_ERRORTYPE last = static_cast<OMX_ERRORTYPE>(-1);
  OMX_ERRORTYPE first_failure = OMX_ErrorNone;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t type = order[i];
    if (!takes_part(type) || g_graph->handle[type] == nullptr) continue;
    // A component already in the target state (one that refused an earlier
    // routine) is left alone, so that the others still get there.
    OMX_STATETYPE now = OMX_StateInvalid;
    OMX_COMPONENTTYPE* h = g_graph->handle[type];
    if (h->GetState != nullptr && h->GetState(h, &now) == OMX_ErrorNone && now == target) continue;
    // Back to Idle is for components that ran: one still Loaded (its way to
    // Idle failed) stays there; the command would start it taking buffers.
    if (target == OMX_StateIdle && now == OMX_StateLoaded) continue;
    OMX_ERRORTYPE err = send_state(type, target);
    if (err == OMX_ErrorNone) err = wait_slot(type);
    end_wait(type);
    // The component may reach the target between the GetState check above and the command; being
    // there already counts as success.
    if (err == OMX_ErrorSameState) err = OMX_ErrorNone;
    if (err != OMX_ErrorNone) {
      GLOG("%s%s",
           type == KVO_OMX_TYPE_TUNER && target == OMX_StateIdle ? "pvltunerandle"
                                                                 : kvo_omx_handle_name(type),
           suffix);
      if (!g_keep_going) return err;
      if (first_failure == OMX_ErrorNone) first_failure = err;
      continue;
    }
    last = err;
  }
  // After a failure the graph state keeps its old value, even if g_keep_going let the other
  // components change.
  if (first_failure != OMX_ErrorNone) return first_failure;
  g_graph->state = new_state;
  return last_result ? last : OMX_ErrorNone;
}

}  // namespace

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------
void kvo_omx_register_component_ctor(uint32_t type, kvo_omx_component_ctor ctor) {
  // Types 1 and 2 are turned away because fill_tables ignores registered constructors for them,
  // and the upper bound keeps the index inside g_registered.
  if (type < 4 || type >= kKvoOmxSlots) return;
  g_registered[type] = ctor;
  // Entries that were not swapped take the new constructor at once.
  if (g_tables_ready) {
    if (kvo_omx_table_entry* e = kvo_omx_find_table_entry(&g_normal_table, type)) e->ctor = ctor;
    if (kvo_omx_table_entry* e = kvo_omx_find_table_entry(&g_alt_table, type)) e->ctor = ctor;
  }
}

void kvo_omx_register_demux_ctor(kvo_omx_component_ctor ctor) { g_demux_ctor = ctor; }

// The record is copied, so the caller's need not outlive the call; null clears the set, after
// which no tuner constructor can be found.
void kvo_omx_register_tuner_kinds(const kvo_omx_tuner_kinds* kinds) {
  g_tuner_kinds = kinds != nullptr ? *kinds : kvo_omx_tuner_kinds{};
}

void kvo_omx_register_codec_ctors(const kvo_omx_codec_ctors* ctors) {
  g_codec = ctors != nullptr ? *ctors : kvo_omx_codec_ctors{};
}

// Drops the tuner choice together with the table entries; the tuner and demux must be selected
// again before they can be loaded.
void kvo_omx_reset_tables() {
  g_tuner_ctor = nullptr;
  fill_tables();
}

void kvo_omx_set_wait_timeout_ms(uint32_t ms) { g_wait_timeout_ms = ms; }
uint32_t kvo_omx_get_wait_timeout_ms() { return g_wait_timeout_ms; }

void kvo_omx_set_graph_mode(int mode) { g_mode = mode; }
int kvo_omx_get_graph_mode() { return g_mode; }

kvo_omx_graph* kvo_omx_graph_get() { return g_graph; }

OMX_COMPONENTTYPE* kvo_omx_get_component(uint32_t type) {
  if (g_graph == nullptr || type >= kKvoOmxSlots) return nullptr;
  return g_graph->handle[type];
}

const char* kvo_omx_handle_name(uint32_t type) {
  switch (type) {
    case 1: return "pvltunerhandle";
    case 2: return "pvldemuxhandle";
    case 4: return "pvlvideohandle";
    case 5: return "pvlfbdevhandle";
    case 6: return "pvlaudiohandle";
    case 7: return "pvlalsasinkhandle";
    case 8: return "pvlrecsinkhandle";
    default: return "pvlunknownhandle";
  }
}

// Adds one to the semaphore's count per call, which is how a flush can wait for several
// completions of the same slot.
void kvo_omx_slot_completed(uint32_t type) {
  if (g_graph == nullptr || type >= kKvoOmxSlots || g_graph->sem[type] == nullptr) return;
  tsem_up(g_graph->sem[type]);
}

// Turns an error event into the answer of the command being waited for. False tells the caller
// that no command was pending on the slot, so the error belongs to something else.
bool kvo_omx_slot_refused(uint32_t type, OMX_U32 error) {
  if (g_graph == nullptr || type >= kKvoOmxSlots || g_graph->sem[type] == nullptr) return false;
  if (!g_pending[type]) return false;
  // Stored before the semaphore is raised, so the woken waiter finds it. Error 0 becomes
  // OMX_ErrorUndefined, since 0 would read as a success.
  g_refusal[type] = error != 0 ? error : OMX_ErrorUndefined;
  tsem_up(g_graph->sem[type]);
  return true;
}

// ---------------------------------------------------------------------------
// Graph record and tables
// ---------------------------------------------------------------------------
int kvo_omx_create_graph() {
  ensure_tables();
  if (g_graph != nullptr) kvo_omx_destroy_graph();
  auto* graph = static_cast<kvo_omx_graph*>(KVO_calloc(1, sizeof(kvo_omx_graph)));
  if (graph == nullptr) {
    GLOG("cannot allocate the graph\n");
    return -1;
  }
  for (uint32_t t : kOrderFree) {
    graph->sem[t] = tsem_create(0);
    if (graph->sem[t] == nullptr) {
      for (uint32_t u : kOrderFree)
        if (graph->sem[u] != nullptr) tsem_destroy(graph->sem[u]);
      KVO_free(graph);
      GLOG("cannot create the graph semaphores\n");
      return -1;
    }
    g_pending[t] = 0;
    g_refusal[t] = 0;
  }
  graph->reserved = 0;
  graph->state = KVO_OMX_GRAPH_NONE;
  g_graph = graph;
  return 0;
}

// Frees the semaphores and the record but not the components, whose handles would be lost with it.
// kvo_omx_teardown shows the order: free the components, then destroy the graph.
int kvo_omx_destroy_graph() {
  if (g_graph == nullptr) return 0;
  for (uint32_t t : kOrderFree)
    if (g_graph->sem[t] != nullptr) tsem_destroy(g_graph->sem[t]);
  KVO_free(g_graph);
  g_graph = nullptr;
  return 0;
}

// The select and swap functions edit the table returned here, so the mode and the alternative flag
// must be set before them; a change made in one table does not show in the other.
kvo_omx_component_table* kvo_omx_get_component_table() {
  ensure_tables();
  if (g_mode == 2 && g_alt_flag == 1) return &g_alt_table;
  return &g_normal_table;
}

kvo_omx_table_entry* kvo_omx_find_table_entry(kvo_omx_component_table* table, uint32_t type) {
  if (table == nullptr) return nullptr;
  for (int i = 0; i < kKvoOmxTableEntries; ++i) {
    if (table->entries[i].type == 0) return nullptr;
    if (table->entries[i].type == type) return &table->entries[i];
  }
  return nullptr;
}

int kvo_omx_select_demux_ctor(int mode) {
  kvo_omx_table_entry* e = kvo_omx_find_table_entry(kvo_omx_get_component_table(), 2);
  // Only mode 1 installs the registered demux; for other modes the entry keeps what it had, which
  // is null after a table reset.
  if (e != nullptr && mode == 1) e->ctor = g_demux_ctor;
  return 0;
}

// Looks for a constructor by kind and index, then falls back to the kind's default. With a table
// of 3, index 1 takes entry 1, while index 5 is out of range and takes entry 0.
int kvo_omx_select_tuner_ctor(int kind, uint32_t index) {
  if (kind == 0) {
    printf("IPTV doesn't use a tuner\n");
    return 0;
  }
  if (kind < 1 || kind > 4) return 0;
  kvo_omx_table_entry* e = kvo_omx_find_table_entry(kvo_omx_get_component_table(), 1);
  if (e == nullptr) return 0;
  kvo_omx_tuner_ctor ctor = nullptr;
  if (g_tuner_kinds.entry != nullptr && g_tuner_kinds.table_size != nullptr) {
    const uint32_t size = g_tuner_kinds.table_size(kind);
    ctor = g_tuner_kinds.entry(kind, index < size ? index : 0);
  }
  if (ctor == nullptr && g_tuner_kinds.default_ctor != nullptr)
    ctor = g_tuner_kinds.default_ctor(kind);
  g_tuner_ctor = ctor;
  // With no constructor found the entry stays null, so loading reports the component as not found
  // instead of entering the trampoline.
  e->ctor = ctor != nullptr ? tuner_trampoline : nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------
namespace {

// Frees a handle whose constructor failed; a constructor may have left the
// ComponentDeInit slot (or the private record) unset.
void release_failed(OMX_COMPONENTTYPE* h) {
  if (h->ComponentDeInit != nullptr && h->pComponentPrivate != nullptr) h->ComponentDeInit(h);
  KVO_free(h);
}

const char* component_name(OMX_COMPONENTTYPE* h) {
  if (h->pComponentPrivate == nullptr) return "(unnamed)";
  const char* name = omx_private(h)->name;
  return name != nullptr ? name : "(unnamed)";
}

}  // namespace

// On success the caller owns the handle and gives it back through kvo_omx_free_handle. On failure
// the handle is already released and out is null. Apart from lack of memory, every constructor
// error is reported as OMX_ErrorComponentNotFound.
OMX_ERRORTYPE kvo_omx_get_handle(kvo_omx_table_entry* entry, OMX_COMPONENTTYPE** out,
                                 kvo_omx_graph* graph, OMX_CALLBACKTYPE* callbacks) {
  *out = nullptr;
  if (entry == nullptr || entry->ctor == nullptr) return OMX_ErrorComponentNotFound;
  auto* h = static_cast<OMX_COMPONENTTYPE*>(KVO_calloc(1, sizeof(OMX_COMPONENTTYPE)));
  if (h == nullptr) return OMX_ErrorInsufficientResources;
  const OMX_ERRORTYPE err = entry->ctor(h);
  if (err == OMX_ErrorNone) {
    *out = h;
    // Set after construction; the graph is the application data that OMX passes back with each
    // callback.
    if (h->SetCallbacks != nullptr) h->SetCallbacks(h, callbacks, graph);
    return OMX_ErrorNone;
  }
  if (err == OMX_ErrorInsufficientResources) {
    release_failed(h);
    return OMX_ErrorInsufficientResources;
  }
  // The name lives in the component's private record, so it has to be read before release_failed.
  GLOG("in %s Error during component construction(%s)\n", "kvo_omx_get_handle", component_name(h));
  release_failed(h);
  return OMX_ErrorComponentNotFound;
}

OMX_ERRORTYPE kvo_omx_find_and_create(kvo_omx_component_table* table, uint32_t type,
                                      kvo_omx_graph* graph, OMX_COMPONENTTYPE** out,
                                      OMX_CALLBACKTYPE* callbacks) {
  kvo_omx_table_entry* e = kvo_omx_find_table_entry(table, type);
  // A type that the table does not list is no error: out is left as it was, which is why the
  // loader starts from a null handle.
  if (e == nullptr) return OMX_ErrorNone;
  const OMX_ERRORTYPE err = kvo_omx_get_handle(e, out, graph, callbacks);
  if (err != OMX_ErrorNone) GLOG("Component Not Found\n");
  return err;
}

// Fills the empty slots named by the mask and keeps handles that exist, so it can be called again
// for a single slot. A constructor that fails leaves its slot null, and the tunnel and state
// routines then go round it. The graph state becomes Loaded in either case.
kvo_omx_component_table* kvo_omx_load_components(uint32_t mask) {
  kvo_omx_component_table* table = kvo_omx_get_component_table();
  if (g_graph == nullptr) return table;
  static const uint32_t kAll[] = {1, 2, 4, 5, 6, 7, 8};
  static const uint32_t kAlt[] = {1, 2, 6, 7};
  const bool alt = g_mode == 2 && g_alt_flag == 1;
  const uint32_t* order = alt ? kAlt : kAll;
  const size_t count = alt ? 4 : 7;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t type = order[i];
    if (!(mask & kvo_omx_type_bit(type))) continue;
    if (g_graph->handle[type] != nullptr) continue;
    OMX_COMPONENTTYPE* h = nullptr;
    kvo_omx_find_and_create(table, type, g_graph, &h, kvo_pvl_callbacks_of(type));
    g_graph->handle[type] = h;
  }
  g_graph->state = KVO_OMX_GRAPH_LOADED;
  return table;
}

// The handle's memory is freed even when ComponentDeInit reports an error, so the handle must not
// be used after this call whatever it returns.
OMX_ERRORTYPE kvo_omx_free_handle(OMX_COMPONENTTYPE* handle) {
  if (handle == nullptr) return OMX_ErrorComponentNotFound;
  OMX_ERRORTYPE err = OMX_ErrorNone;
  if (handle->ComponentDeInit != nullptr) err = handle->ComponentDeInit(handle);
  KVO_free(handle);
  return err;
}

OMX_ERRORTYPE kvo_omx_free_components(uint32_t mask) {
  if (g_graph == nullptr) return OMX_ErrorNone;
  for (uint32_t type : kOrderFree) {
    if (!(mask & kvo_omx_type_bit(type))) continue;
    OMX_COMPONENTTYPE* h = g_graph->handle[type];
    if (h == nullptr) continue;
    // The slot is emptied before the component is taken down, so kvo_omx_get_component no longer
    // hands out a handle that is about to be freed.
    g_graph->handle[type] = nullptr;
    const OMX_ERRORTYPE err = kvo_omx_free_handle(h);
    if (err != OMX_ErrorNone) {
      GLOG("%s state loaded  failed\n", kvo_omx_handle_name(type));
      return err;
    }
  }
  return OMX_ErrorNone;
}

// ---------------------------------------------------------------------------
// Tunnels
// ---------------------------------------------------------------------------
namespace {

// One connection from an output port to an input port, both ends named by slot. The row {2, 2, 4,
// 0} joins port 2 of the demux to port 0 of the video slot. A null message selects the generic
// failure text.
struct Tunnel {
  uint32_t out_type, out_port, in_type, in_port;
  const char* message;
};

constexpr const char* kTunnelFailed = "Set up Tunnel Failed\n";
constexpr const char* kVideoSinkFailed = "Set up Tunnel video decoder to video sink Failed\n";
constexpr const char* kAudioSinkFailed = "Set up Tunnel volume to audio sink Failed\n";
constexpr const char* kRecSinkFailed = "Set up Tunnel audio sink to record sink Failed\n";

const Tunnel kMode1[] = {
    {2, 0, 6, 0, kTunnelFailed}, {2, 1, 6, 1, kTunnelFailed},    {2, 2, 4, 0, kTunnelFailed},
    {2, 3, 4, 1, kTunnelFailed}, {4, 2, 5, 0, kVideoSinkFailed}, {6, 2, 7, 0, kAudioSinkFailed},
};
const Tunnel kMode4[] = {
    {1, 0, 2, 0, kTunnelFailed},    {2, 2, 6, 0, kTunnelFailed}, {2, 3, 6, 1, kTunnelFailed},
    {2, 1, 4, 0, kTunnelFailed},    {2, 2, 4, 1, kTunnelFailed}, {4, 2, 5, 0, kVideoSinkFailed},
    {6, 2, 7, 0, kAudioSinkFailed},
};
const Tunnel kMode2Alt[] = {
    {2, 0, 6, 0, nullptr},
    {6, 1, 7, 0, nullptr},
};
const Tunnel kMode2[] = {
    {2, 0, 6, 0, kTunnelFailed},    {2, 2, 4, 0, kTunnelFailed},    {2, 2, 8, 0, kTunnelFailed},
    {4, 1, 5, 0, kVideoSinkFailed}, {6, 1, 7, 0, kAudioSinkFailed}, {6, 2, 8, 1, kRecSinkFailed},
};

// Follows the same steps as a state command and waits for the answer, so the port is settled
// before the next tunnel is handled and the slot's semaphore is free for another command.
void disable_lone_port(uint32_t type, uint32_t port) {
  OMX_COMPONENTTYPE* h = g_graph->handle[type];
  tsem_reset(g_graph->sem[type]);
  g_refusal[type] = 0;
  g_pending[type] = 1;
  if (kvo_omx_port_disable(h, port) == OMX_ErrorNone) {
    if (wait_slot(type) == OMX_ErrorNone)
      GLOG("%s port %u has no peer: disabled\n", kvo_omx_handle_name(type), port);
  }
  end_wait(type);
}

}  // namespace

// Connects the pairs of the current mode and stops at the first tunnel that fails. In mode 1 with
// slot 4 empty, demux ports 2 and 3 and port 0 of slot 5 are disabled, while the audio path is
// tunnelled as usual.
OMX_ERRORTYPE kvo_omx_setup_tunnel() {
  if (g_graph == nullptr) return OMX_ErrorUndefined;
  const Tunnel* list = kMode1;
  size_t count = std::size(kMode1);
  if (g_mode == 4) {
    list = kMode4;
    count = std::size(kMode4);
  } else if (g_mode == 2) {
    if (g_alt_flag == 1) {
      list = kMode2Alt;
      count = std::size(kMode2Alt);
    } else {
      list = kMode2;
      count = std::size(kMode2);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const Tunnel& t = list[i];
    OMX_COMPONENTTYPE* out = g_graph->handle[t.out_type];
    OMX_COMPONENTTYPE* in = g_graph->handle[t.in_type];
    // A missing component is skipped: the port of the end that exists is
    // disabled, so that its component goes Idle without a peer there.
    if (out == nullptr || in == nullptr) {
      if (out != nullptr) disable_lone_port(t.out_type, t.out_port);
      if (in != nullptr) disable_lone_port(t.in_type, t.in_port);
      continue;
    }
    const OMX_ERRORTYPE err = OMX_SetupTunnel(out, t.out_port, in, t.in_port);
    if (err != OMX_ErrorNone) {
      if (t.message != nullptr)
        GLOG("%s", t.message);
      else
        GLOG("%s %d Set up Tunnel Failed\n", "kvo_omx_setup_tunnel", __LINE__);
      return err;
    }
  }
  g_graph->state = KVO_OMX_GRAPH_TUNNELLED;
  return OMX_ErrorNone;
}

// ---------------------------------------------------------------------------
// State changes
// ---------------------------------------------------------------------------
namespace {

// A component that failed its way to Idle never supplies (or takes) the
// buffers its tunnel peers wait for. Every other component sent Idle whose
// answer is not yet taken and that is still Loaded gets a Loaded command,
// which calls its way to Idle off at once; it then answers both commands.
// Components already Idle stay there.
void call_off_idle(const bool* sent, const bool* answered, bool* called_off) {
  static const uint32_t kOrder[] = {1, 5, 4, 7, 6, 2, 8};
  for (uint32_t type : kOrder) {
    if (!sent[type] || answered[type] || called_off[type]) continue;
    OMX_COMPONENTTYPE* h = g_graph->handle[type];
    OMX_STATETYPE now = OMX_StateInvalid;
    if (h->GetState == nullptr || h->GetState(h, &now) != OMX_ErrorNone || now != OMX_StateLoaded)
      continue;
    if (OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr) == OMX_ErrorNone) {
      called_off[type] = true;
      GLOG("%s back to Loaded\n", kvo_omx_handle_name(type));
    }
  }
}

}  // namespace

// Sends Idle to all components first and collects the answers afterwards. Tunnelled peers need
// each other's buffers to reach Idle, so waiting after each command would block on a component
// whose peer has not been told yet.
OMX_ERRORTYPE kvo_omx_set_state_idle() {
  if (g_graph == nullptr) return OMX_ErrorUndefined;
  static const uint32_t kSend[] = {1, 5, 4, 7, 6, 2, 8};
  static const uint32_t kWait[] = {1, 2, 4, 5, 6, 7, 8};
  bool sent[kKvoOmxSlots] = {};
  OMX_ERRORTYPE result = OMX_ErrorNone;
  uint32_t failed = 0;
  for (uint32_t type : kSend) {
    if (!takes_part(type) || g_graph->handle[type] == nullptr) continue;
    const OMX_ERRORTYPE err = send_state(type, OMX_StateIdle);
    if (err != OMX_ErrorNone) {
      result = err;
      failed = type;
      break;
    }
    sent[type] = true;
  }
  bool answered[kKvoOmxSlots] = {};
  bool called_off[kKvoOmxSlots] = {};
  // A send that failed ends the loop above, so later components never got their command. If slot 6
  // refuses in mode 1, slots 5, 4 and 7 are on their way while slot 2 was not asked; calling them
  // off spares a wait for the full timeout.
  if (result != OMX_ErrorNone) call_off_idle(sent, answered, called_off);
  // Every command sent is waited for, even after a failure, so that no
  // completion is left behind for the next routine.
  for (uint32_t type : kWait) {
    if (!sent[type]) continue;
    const OMX_ERRORTYPE err = wait_slot(type);
    // Marked before a possible call_off_idle, so the component whose answer was just taken is not
    // sent a Loaded command as well.
    answered[type] = true;
    if (err != OMX_ErrorNone && result == OMX_ErrorNone) {
      result = err;
      failed = type;
      call_off_idle(sent, answered, called_off);
    }
    // The Loaded command's answer (the component is Loaded either way).
    if (called_off[type]) wait_slot(type);
    end_wait(type);
  }
  if (result != OMX_ErrorNone) {
    GLOG("%s idle error\n",
         failed == KVO_OMX_TYPE_TUNER ? "pvltunerandle" : kvo_omx_handle_name(failed));
    return result;
  }
  g_graph->state = KVO_OMX_GRAPH_IDLE;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE kvo_omx_set_state_executing() {
  static const uint32_t kOrder[] = {1, 2, 4, 5, 6, 7, 8};
  return change_in_order(kOrder, 7, OMX_StateExecuting, " state executing failed\n", false,
                         KVO_OMX_GRAPH_EXECUTING);
}

// Also used on a graph that only partly started: change_in_order leaves components that are still
// Loaded where they are.
OMX_ERRORTYPE kvo_omx_set_state_idle_from_executing() {
  static const uint32_t kOrder[] = {1, 2, 4, 6, 5, 7, 8};
  const OMX_ERRORTYPE err = change_in_order(kOrder, 7, OMX_StateIdle, " state executing failed\n",
                                            false, KVO_OMX_GRAPH_IDLE);
  if (err == OMX_ErrorNone) usleep(5000);
  return err;
}

OMX_ERRORTYPE kvo_omx_set_state_loaded() {
  static const uint32_t kOrder[] = {1, 2, 4, 5, 6, 7, 8};
  return change_in_order(kOrder, 7, OMX_StateLoaded, " state loaded failed\n", true,
                         KVO_OMX_GRAPH_LOADED);
}

OMX_ERRORTYPE kvo_omx_set_state_pause() {
  static const uint32_t kOrder[] = {1, 2, 4, 5, 6, 7, 8};
  return change_in_order(kOrder, 7, OMX_StatePause, " state executing failed\n", true,
                         KVO_OMX_GRAPH_PAUSED);
}

// ---------------------------------------------------------------------------
// Flush
// ---------------------------------------------------------------------------
OMX_ERRORTYPE kvo_omx_clear_port_buffer(uint32_t flags, int wait_sinks) {
  if (g_graph == nullptr) return OMX_ErrorNone;
  struct Step {
    uint32_t type;
    uint32_t bits;
    int completions;
    bool sink;
  };
  // The completions equal the ports of the component, because a flush of OMX_ALL is answered once
  // for each port: four for the demux, three for a decoder, one for a sink.
  static const Step kSteps[] = {
      {5, 0x100, 1, true}, {4, 0x0C, 3, false}, {7, 0x200, 1, true},
      {6, 0x30, 3, false}, {2, 0x80, 4, false},
  };
  uint32_t result = 0;
  bool flushed[kKvoOmxSlots] = {};
  for (const Step& s : kSteps) {
    if (!(flags & s.bits) || g_graph->handle[s.type] == nullptr) continue;
    tsem_reset(g_graph->sem[s.type]);
    g_refusal[s.type] = 0;
    g_pending[s.type] = 1;
    const OMX_ERRORTYPE err =
        OMX_SendCommand(g_graph->handle[s.type], OMX_CommandFlush, OMX_ALL, nullptr);
    if (err != OMX_ErrorNone) {
      g_pending[s.type] = 0;
      GLOG("%s:%d:failed..\n", "kvo_omx_clear_port_buffer", __LINE__);
      result |= err;
      continue;
    }
    flushed[s.type] = true;
  }
  for (const Step& s : kSteps) {
    if (!flushed[s.type]) continue;
    const bool blocking = !s.sink || wait_sinks != 0;
    for (int i = 0; i < s.completions; ++i) {
      const OMX_ERRORTYPE err = wait_slot(s.type, blocking);
      if (err != OMX_ErrorNone) {
        result |= err;
        // After a timeout or a refusal the slot's remaining completions are given up, so a silent
        // component costs one timeout and not three or four.
        break;
      }
    }
    end_wait(s.type);
  }
  GLOG("[%s:%d] finished.. \n", "kvo_omx_clear_port_buffer", __LINE__);
  return static_cast<OMX_ERRORTYPE>(result);
}

int kvo_omx_reset_semaphores() {
  if (g_graph == nullptr) return 0;
  static const uint32_t kOrder[] = {7, 6, 5, 4, 2};
  for (uint32_t t : kOrder) tsem_reset(g_graph->sem[t]);
  return 0;
}

// ---------------------------------------------------------------------------
// Sequences
// ---------------------------------------------------------------------------
int kvo_omx_start() {
  if (g_graph == nullptr) return 1;
  if (g_graph->state == KVO_OMX_GRAPH_EXECUTING) return 1;
  kvo_omx_setup_tunnel();
  kvo_omx_set_state_idle();
  usleep(5000);
  kvo_omx_set_state_executing();
  usleep(5000);
  return 0;
}

int kvo_omx_stop() {
  if (g_graph == nullptr) return 1;
  if (g_graph->state == KVO_OMX_GRAPH_LOADED) return 1;
  kvo_omx_set_state_idle_from_executing();
  usleep(5000);
  kvo_omx_set_state_loaded();
  usleep(5000);
  // The tuner keeps its handle across a stop. The other slots are empty afterwards, so they have
  // to be loaded again before the next start.
  kvo_omx_free_components(KVO_OMX_MASK_ALL_BUT_TUNER);
  g_graph->state = KVO_OMX_GRAPH_NONE;
  return 0;
}

// Unlike kvo_omx_stop it runs from any graph state, frees the tuner too and ends without a graph.
// g_keep_going is raised for the two state changes only, so that one failing component does not
// keep the rest from releasing buffers.
int kvo_omx_teardown() {
  if (g_graph == nullptr) return 0;
  kvo_omx_reset_semaphores();
  g_keep_going = true;
  kvo_omx_set_state_idle_from_executing();
  kvo_omx_set_state_loaded();
  g_keep_going = false;
  kvo_omx_free_components(KVO_OMX_MASK_ALL);
  kvo_omx_destroy_graph();
  return 0;
}

// ---------------------------------------------------------------------------
// Codec swap (graph mode 2)
// ---------------------------------------------------------------------------
namespace {

// Does nothing if the table already holds the wanted constructor. Otherwise the old component is
// freed first, since kvo_omx_load_components skips a slot that has a handle. The new one is Loaded
// and without tunnels, and the graph state goes back to Loaded, so kvo_omx_start has to follow.
void swap_entry(uint32_t type, uint32_t mask, kvo_omx_component_ctor wanted, const char* message) {
  kvo_omx_table_entry* e = kvo_omx_find_table_entry(kvo_omx_get_component_table(), type);
  if (e == nullptr || e->ctor == wanted) return;
  GLOG("%s", message);
  kvo_omx_free_components(mask);
  e->ctor = wanted;
  kvo_omx_load_components(mask);
}

}  // namespace

// Tells the demux the new stream types first; if it refuses, no component is swapped. A type of -1
// leaves that component alone: (15, -1) puts the ADTS constructor in slot 6 and does not touch
// slot 4. Audio types without a branch of their own, such as 3, 4 and 34, use the MP2 constructor.
int kvo_omx_change_codec(int32_t audio_type, int32_t video_type) {
  const int rc = KVO_PvL_DEMUX_SetStreamType(audio_type, video_type);
  if (rc != 0) {
    GLOG("Can NOT Set audio/video Stream(%d)...!!!\n", rc);
    return rc;
  }
  if (audio_type != -1) {
    if (audio_type == 128 || audio_type == 129)
      swap_entry(6, 0x20, g_codec.audio_ac3,
                 "Loanded Audio Comp is different. Try to change form MP2 to AC3\n");
    else if (audio_type == 15)
      swap_entry(6, 0x20, g_codec.audio_aac_adts,
                 "Loanded Audio Comp is different. Try to change to AAC\n");
    else if (audio_type == 17)
      swap_entry(6, 0x20, g_codec.audio_aac_latm,
                 "Loanded Audio Comp is different. Try to change to AAC LATM\n");
    else
      swap_entry(6, 0x20, g_codec.audio_mp2,
                 "Loanded Audio Comp is different. Try to change form AC3 to MP2\n");
  }
  if (video_type != -1) {
    if (video_type == 27)
      swap_entry(4, 0x08, g_codec.video_avc,
                 "Loanded Video Comp is different. Try to change form MPEG2 to H264\n");
    else
      swap_entry(4, 0x08, g_codec.video_mpeg2,
                 "Loanded Video Comp is different. Try to change form H264 to MPEG2\n");
  }
  return rc;
}

int kvo_omx_set_graph_alt_flag(int flag) {
  g_alt_flag = flag;
  return 0;
}
int kvo_omx_get_graph_alt_flag() { return g_alt_flag; }

uint32_t kvo_omx_get_graph_state() { return g_graph != nullptr ? g_graph->state : 0; }
uint32_t kvo_omx_set_graph_state(uint32_t state) {
  if (g_graph != nullptr) g_graph->state = state;
  return state;
}

// Accepts what kvo_omx_change_codec has a decoder for: 27 selects the AVC constructor, 1 and 2 the
// MPEG2 one. That function does not check by itself and would send an unknown type to MPEG2.
int kvo_omx_check_video_type(int32_t type) {
  if (type == 1 || type == 2 || type == 27) return 0;
  GLOG("Can NOT Support Video Type 0x%X\n", static_cast<unsigned>(type));
  return -1;
}

int kvo_omx_check_audio_type(int32_t type) {
  switch (type) {
    case 3:
    case 4:
    case 15:
    case 17:
    case 34:
    case 128:
    case 129: return 0;
    default: break;
  }
  GLOG("Can NOT Support Audio Type 0x%X\n", static_cast<unsigned>(type));
  return -1;
}

// Reports only whether the command was sent; the port is disabled later, when the component
// answers. A caller that needs the answer prepares the slot's semaphore before the call and waits
// afterwards, as disable_lone_port does.
OMX_ERRORTYPE kvo_omx_port_disable(OMX_COMPONENTTYPE* handle, OMX_U32 port) {
  if (handle == nullptr) return OMX_ErrorComponentNotFound;
  const OMX_ERRORTYPE err = OMX_SendCommand(handle, OMX_CommandPortDisable, port, nullptr);
  if (err != OMX_ErrorNone) GLOG("port disable failed\n");
  return err;
}

OMX_ERRORTYPE kvo_omx_port_enable(OMX_COMPONENTTYPE* handle, OMX_U32 port) {
  if (handle == nullptr) return OMX_ErrorComponentNotFound;
  const OMX_ERRORTYPE err = OMX_SendCommand(handle, OMX_CommandPortEnable, port, nullptr);
  if (err != OMX_ErrorNone) GLOG("port enable failed\n");
  return err;
}

// The flag is stored first, so that the reload and the codec change work on the newly chosen
// table. Outside mode 2, or with an unchanged flag, nothing is rebuilt.
int kvo_omx_reload_for_alt_flag(int flag) {
  const int old = g_alt_flag.exchange(flag);
  if (g_mode != 2 || old == flag) return 0;
  if (kvo_omx_stop() == 0) kvo_omx_load_components(KVO_OMX_MASK_ALL_BUT_TUNER);
  // Types 4 and 34 both lead to the MP2 constructor in kvo_omx_change_codec; what differs is the
  // audio type passed to the demux. The -1 leaves the video as it is.
  kvo_omx_change_codec(flag == 1 ? 4 : 34, -1);
  kvo_omx_start();
  return 0;
}
