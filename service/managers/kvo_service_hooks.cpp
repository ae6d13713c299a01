/*
 * Supplies do-nothing service callbacks and connects tuner and demux constructors to the OMX
 * graph. The callbacks accept their arguments, keep no state and return 0 or a null pointer. One
 * function gathers a set of them into a table returned by value. The registration functions go the
 * other way, handing the graph lookup functions that turn a tuner kind number into a table size or
 * a constructor.
 */
#include "service/managers/kvo_service_hooks.h"

#include <cstdio>

#include "pipeline/demux_component/omx_pvl_demux_component.h"
#include "pipeline/graph/kvo_omx_graph.h"
#include "tuner/channel_plan/channel_plan.h"

int KVOPvLSvc_VideoConfigHook() { return 0; }
int KVOPvLSvc_VideoOutputHook(int) { return 0; }
int KVOPvLSvc_VideoResolutionHook(int, int, int) { return 0; }
int KVOPvLSvc_VideoEventHook(int) { return 0; }
int KVOPvLSvc_DemuxEventHook(void*, int) { return 0; }
int KVOPvLSvc_AudioEventHook(int) { return 0; }
int KVOPvLSvc_SinkEventHook1(int) { return 0; }
int KVOPvLSvc_SinkEventHook2(int) { return 0; }
int KVOPvLSvc_SinkEventHook3(int) { return 0; }
int KVOPvLSvc_SinkEventHook4(int) { return 0; }
int KVOPvLSvc_SinkEventHook5(int) { return 0; }
int KVOPvLSvc_SinkEventHook6(int) { return 0; }
int KVOPvLSvc_OpenSurfaceHook(int, int) { return 0; }
int KVOPvLSvc_SurfaceInitHook(void*) { return 0; }
int KVOPvLSvc_SurfaceUpdateHook(void*) { return 0; }
void* KVOPvLSvc_SurfaceBufferHook(void*) { return nullptr; }
int KVOPvLSvc_SurfaceCloseHook(void*) { return 0; }
int KVOPvLSvc_ReservedHook1() { return 0; }
int KVOPvLSvc_ReservedHook2() { return 0; }
int KVOPvLSvc_ReservedHook3() { return 0; }

// The text has no newline, so on a line-buffered stdout it may appear only with later output.
int KVOPvLSvc_Init() {
  printf("%s", "KVOPvLSvc_Init");
  return 0;
}
int KVOPvLSvc_InitEX() {
  printf("%s", "KVOPvLSvc_InitEX");
  return 0;
}
int KVOPvLSvc_DeInit() {
  printf("%s", "KVOPvLSvc_DeInit");
  return 0;
}
int KVOPvLSvc_CreateSurface() {
  printf("%s", "KVOPvLSvc_CreateSurface");
  return 0;
}
int KVOPvLSvc_CreateSurfaceEX() {
  printf("%s", "KVOPvLSvc_CreateSurfaceEX");
  return 0;
}

// Value-initialisation leaves any member not assigned here null. Sink hooks are numbered from 1
// but stored from 0, so SinkEventHook6 sits in slot 5.
kvo_pvl_service_callbacks kvo_service_hook_callbacks() {
  kvo_pvl_service_callbacks c{};
  c.video_config_hook = KVOPvLSvc_VideoConfigHook;
  c.video_output_hook = KVOPvLSvc_VideoOutputHook;
  c.video_resolution_hook = KVOPvLSvc_VideoResolutionHook;
  c.video_event_hook = KVOPvLSvc_VideoEventHook;
  c.demux_event_hook = KVOPvLSvc_DemuxEventHook;
  c.audio_event_hook = KVOPvLSvc_AudioEventHook;
  c.sink_event_hook[0] = KVOPvLSvc_SinkEventHook1;
  c.sink_event_hook[1] = KVOPvLSvc_SinkEventHook2;
  c.sink_event_hook[2] = KVOPvLSvc_SinkEventHook3;
  c.sink_event_hook[3] = KVOPvLSvc_SinkEventHook4;
  c.sink_event_hook[4] = KVOPvLSvc_SinkEventHook5;
  c.sink_event_hook[5] = KVOPvLSvc_SinkEventHook6;
  return c;
}

namespace {

// Kinds run from 1 to 4; any other, 0 included, reports an empty table.
uint32_t kind_size(int32_t kind) {
  switch (kind) {
    case 1: return TunerKind1TableSize();
    case 2: return TunerKind2TableSize();
    case 3: return TunerKind3TableSize();
    case 4: return TunerKind4TableSize();
    default: return 0;
  }
}

// An unknown kind yields null instead of a constructor, matching the size of 0 above.
kvo_omx_tuner_ctor kind_default(int32_t kind) {
  switch (kind) {
    case 1: return TunerKind1DefaultCtor();
    case 2: return TunerKind2DefaultCtor();
    case 3: return TunerKind3DefaultCtor();
    case 4: return TunerKind4DefaultCtor();
    default: return nullptr;
  }
}

// Kind and index pass through unchanged, with no range check at this level.
kvo_omx_tuner_ctor kind_entry(int32_t kind, uint32_t index) {
  return TunerKindTableEntry(kind, index);
}

}  // namespace

// The table is static because its address is handed over and must stay valid after this returns.
void kvo_service_register_tuner_kinds() {
  static const kvo_omx_tuner_kinds kinds{kind_size, kind_default, kind_entry};
  kvo_omx_register_tuner_kinds(&kinds);
}

void kvo_service_register_components() {
  kvo_service_register_tuner_kinds();
  kvo_omx_register_demux_ctor(omx_pvl_demux_component_Create);
}
