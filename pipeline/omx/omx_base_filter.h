// Filter class: input port 0, output port 1; its buffer thread pairs an input
// and an output buffer and hands both to BufferMgmtCallback.
#pragma once

#include "pipeline/omx/omx_base_port.h"

struct omx_base_filter_PrivateType : omx_base_component_PrivateType {
  // Per-buffer work: consume (part of) the input into the output. An input
  // with nFilledLen left is presented again with the next output.
  void (*BufferMgmtCallback)(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* input,
                             OMX_BUFFERHEADERTYPE* output);
  // A filter that holds data back (a decoder reordering pictures) sets this:
  // an input marked end-of-stream then stays with the filter, empty or not,
  // and is presented to BufferMgmtCallback with one output after another
  // until the callback takes the mark off the input (and puts it on the
  // output it returns last). Without it the mark passes on at once.
  OMX_BOOL bDrainsAtEndOfStream;
};

OMX_ERRORTYPE omx_base_filter_Constructor(OMX_COMPONENTTYPE* handle, const char* name);
OMX_ERRORTYPE omx_base_filter_Destructor(OMX_COMPONENTTYPE* handle);
void* omx_base_filter_BufferMgmtFunction(void* handle);
