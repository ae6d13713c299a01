// The one component graph of the service: the table of component constructors
// by type, the graph record with one semaphore and one handle per slot, the
// tunnels, the state changes in their fixed orders and the port flushes.
//
// pipeline/ links neither the decoders, the sinks nor the tuner: the program
// registers their constructors (kvo_omx_register_component_ctor) and the
// tuner-kind tables (kvo_omx_register_tuner_kinds) before KVO_PvL_Init. An
// empty entry reports "Component Not Found".
//
// Every wait of the graph ends after kvo_omx_get_wait_timeout_ms (logged with
// the handle's name); a command that its component refuses with
// OMX_EventError ends the wait at once. The routines report either as failure.
// When one component fails Loaded→Idle, the others still on their way there
// are sent Loaded, which calls their way off (they would wait for buffers
// that never come); the way back to Idle leaves Loaded components alone.
#pragma once

#include <cstdint>

#include "pipeline/graph/pvl_vendor_index.h"
#include "pipeline/omx/omx_tsem.h"
#include "pipeline/omx/omx_types.h"

// A component constructor: takes a zeroed handle, returns 0 when the handle is
// filled and ready for SetCallbacks.
typedef OMX_ERRORTYPE (*kvo_omx_component_ctor)(OMX_HANDLETYPE handle);
// A tuner-kind table's constructor (the tuner library's form).
typedef uint32_t (*kvo_omx_tuner_ctor)(void* handle);

constexpr int kKvoOmxTableEntries = 10;

struct kvo_omx_table_entry {
  uint32_t type;  // 0 ends the table
  kvo_omx_component_ctor ctor;
};

struct kvo_omx_component_table {
  uint32_t alternative;  // 0 normal table, 1 alternative table
  kvo_omx_table_entry entries[kKvoOmxTableEntries];
};

// Graph states.
enum : uint32_t {
  KVO_OMX_GRAPH_NONE = 0,
  KVO_OMX_GRAPH_LOADED = 1,
  KVO_OMX_GRAPH_TUNNELLED = 2,
  KVO_OMX_GRAPH_IDLE = 3,
  KVO_OMX_GRAPH_EXECUTING = 4,
  KVO_OMX_GRAPH_PAUSED = 5,
};

// Slots of the graph, by component type (types 0 and 3 have none).
constexpr int kKvoOmxSlots = 9;

struct kvo_omx_graph {
  tsem_t* sem[kKvoOmxSlots];                // one per slot, count 0 at creation
  OMX_COMPONENTTYPE* handle[kKvoOmxSlots];  // null while not created
  uint32_t reserved;
  uint32_t state;
};

// The tuner library's kind tables (kinds 1 to 4).
struct kvo_omx_tuner_kinds {
  uint32_t (*table_size)(int32_t kind);
  kvo_omx_tuner_ctor (*default_ctor)(int32_t kind);
  kvo_omx_tuner_ctor (*entry)(int32_t kind, uint32_t index);  // null when none
};

// Registration by the program (before KVO_PvL_Init). The registered
// constructors fill the entries of types 4 to 8 of both tables at their next
// reset; the demux constructor is put in by kvo_omx_select_demux_ctor.
void kvo_omx_register_component_ctor(uint32_t type, kvo_omx_component_ctor ctor);
void kvo_omx_register_demux_ctor(kvo_omx_component_ctor ctor);
void kvo_omx_register_tuner_kinds(const kvo_omx_tuner_kinds* kinds);
// The codec-swap constructors of graph mode 2 (null: the swap keeps the entry).
struct kvo_omx_codec_ctors {
  kvo_omx_component_ctor audio_ac3, audio_aac_adts, audio_aac_latm, audio_mp2;
  kvo_omx_component_ctor video_avc, video_mpeg2;
};
void kvo_omx_register_codec_ctors(const kvo_omx_codec_ctors* ctors);
// Puts both tables back to their start-up contents with the registered
// constructors (tuner and demux entries empty).
void kvo_omx_reset_tables();

// Time-out of every graph wait (default 5000 ms).
void kvo_omx_set_wait_timeout_ms(uint32_t ms);
uint32_t kvo_omx_get_wait_timeout_ms();

// The graph record (null before kvo_omx_create_graph).
kvo_omx_graph* kvo_omx_graph_get();
OMX_COMPONENTTYPE* kvo_omx_get_component(uint32_t type);
const char* kvo_omx_handle_name(uint32_t type);

int kvo_omx_create_graph();
int kvo_omx_destroy_graph();
kvo_omx_component_table* kvo_omx_get_component_table();
int kvo_omx_select_demux_ctor(int mode);
int kvo_omx_select_tuner_ctor(int kind, uint32_t index);
OMX_ERRORTYPE kvo_omx_get_handle(kvo_omx_table_entry* entry, OMX_COMPONENTTYPE** out,
                                 kvo_omx_graph* graph, OMX_CALLBACKTYPE* callbacks);
OMX_ERRORTYPE kvo_omx_find_and_create(kvo_omx_component_table* table, uint32_t type,
                                      kvo_omx_graph* graph, OMX_COMPONENTTYPE** out,
                                      OMX_CALLBACKTYPE* callbacks);
kvo_omx_component_table* kvo_omx_load_components(uint32_t mask);
OMX_ERRORTYPE kvo_omx_free_handle(OMX_COMPONENTTYPE* handle);
OMX_ERRORTYPE kvo_omx_free_components(uint32_t mask);
OMX_ERRORTYPE kvo_omx_setup_tunnel();
OMX_ERRORTYPE kvo_omx_set_state_idle();
OMX_ERRORTYPE kvo_omx_set_state_executing();
OMX_ERRORTYPE kvo_omx_set_state_idle_from_executing();
OMX_ERRORTYPE kvo_omx_set_state_loaded();
OMX_ERRORTYPE kvo_omx_set_state_pause();
OMX_ERRORTYPE kvo_omx_clear_port_buffer(uint32_t flags, int wait_sinks);
int kvo_omx_reset_semaphores();
int kvo_omx_start();
int kvo_omx_stop();
int kvo_omx_teardown();
int kvo_omx_change_codec(int32_t audio_type, int32_t video_type);
int kvo_omx_set_graph_alt_flag(int flag);
int kvo_omx_get_graph_alt_flag();
uint32_t kvo_omx_get_graph_state();
uint32_t kvo_omx_set_graph_state(uint32_t state);
kvo_omx_table_entry* kvo_omx_find_table_entry(kvo_omx_component_table* table, uint32_t type);
int kvo_omx_check_video_type(int32_t type);
int kvo_omx_check_audio_type(int32_t type);
OMX_ERRORTYPE kvo_omx_port_disable(OMX_COMPONENTTYPE* handle, OMX_U32 port);
OMX_ERRORTYPE kvo_omx_port_enable(OMX_COMPONENTTYPE* handle, OMX_U32 port);
int kvo_omx_reload_for_alt_flag(int flag);

// Graph mode (stored by KVO_PvL_Init).
void kvo_omx_set_graph_mode(int mode);
int kvo_omx_get_graph_mode();

// Used by the event handlers: a command-complete (or a refusal) of a slot.
void kvo_omx_slot_completed(uint32_t type);
// An OMX_EventError from a slot: when a command to it is pending, the wait
// ends with this error; true when it was taken that way.
bool kvo_omx_slot_refused(uint32_t type, OMX_U32 error);
