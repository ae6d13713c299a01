// The service hooks that the component callbacks and the caption plane call
// at fixed points. Each takes its caller's values and returns 0 (the surface
// buffer hook a null pointer), so the callers follow their default path.
#pragma once

#include "pipeline/graph/kvo_pvl_service.h"

int KVOPvLSvc_VideoConfigHook();
int KVOPvLSvc_VideoOutputHook(int value);
int KVOPvLSvc_VideoResolutionHook(int width, int height, int value);
int KVOPvLSvc_VideoEventHook(int aspect);
int KVOPvLSvc_DemuxEventHook(void* event_data, int value);
int KVOPvLSvc_AudioEventHook(int value);
int KVOPvLSvc_SinkEventHook1(int value);
int KVOPvLSvc_SinkEventHook2(int value);
int KVOPvLSvc_SinkEventHook3(int value);
int KVOPvLSvc_SinkEventHook4(int value);
int KVOPvLSvc_SinkEventHook5(int value);
int KVOPvLSvc_SinkEventHook6(int value);
int KVOPvLSvc_OpenSurfaceHook(int width, int height);
int KVOPvLSvc_SurfaceInitHook(void* surface);
int KVOPvLSvc_SurfaceUpdateHook(void* surface);
void* KVOPvLSvc_SurfaceBufferHook(void* surface);
int KVOPvLSvc_SurfaceCloseHook(void* surface);
int KVOPvLSvc_ReservedHook1();
int KVOPvLSvc_ReservedHook2();
int KVOPvLSvc_ReservedHook3();

// Entry points that only announce themselves.
int KVOPvLSvc_Init();
int KVOPvLSvc_InitEX();
int KVOPvLSvc_DeInit();
int KVOPvLSvc_CreateSurface();
int KVOPvLSvc_CreateSurfaceEX();

// The pipeline's service table with these hooks filled in (the process
// layer's entries are left for the caller to fill).
kvo_pvl_service_callbacks kvo_service_hook_callbacks();

// Registers the tuner library's kind tables with the graph.
void kvo_service_register_tuner_kinds();

// Registers with the graph every component constructor this build has (the
// tuner-kind tables, the demux) before KVO_PvL_Init.
void kvo_service_register_components();
