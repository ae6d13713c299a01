// Sink class: one input port (port 0); its buffer thread hands every input
// buffer to BufferMgmtCallback and gives it back once it is consumed.
#pragma once

#include "pipeline/omx/omx_base_port.h"

struct omx_base_sink_PrivateType : omx_base_component_PrivateType {
  // Per-buffer work: consume the input; leave nFilledLen at 0 when done.
  void (*BufferMgmtCallback)(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* input);
};

OMX_ERRORTYPE omx_base_sink_Constructor(OMX_COMPONENTTYPE* handle, const char* name);
OMX_ERRORTYPE omx_base_sink_Destructor(OMX_COMPONENTTYPE* handle);
void* omx_base_sink_BufferMgmtFunction(void* handle);
// Two input ports (0 and 1); ports of the other domain are skipped.
void* omx_base_sink_twoport_BufferMgmtFunction(void* handle);
