// Source class: one output port (port 0); its buffer thread hands every empty
// output buffer to BufferMgmtCallback to be filled and sends it on.
#pragma once

#include "pipeline/omx/omx_base_port.h"

struct omx_base_source_PrivateType : omx_base_component_PrivateType {
  // Per-buffer work: fill the output (nFilledLen, flags; OMX_BUFFERFLAG_EOS
  // alone in nFlags ends the stream).
  void (*BufferMgmtCallback)(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* output);
};

OMX_ERRORTYPE omx_base_source_Constructor(OMX_COMPONENTTYPE* handle, const char* name);
OMX_ERRORTYPE omx_base_source_Destructor(OMX_COMPONENTTYPE* handle);
void* omx_base_source_BufferMgmtFunction(void* handle);
// Two output ports (0 and 1); ports of the other domain are skipped.
void* omx_base_source_twoport_BufferMgmtFunction(void* handle);
