// Construction shared by the sink, filter and source classes.
#pragma once

#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_component.h"

// Allocates the class's private record when the handle has none, runs the
// base constructor and installs the class's buffer thread body. A record the
// class allocated itself is freed again when construction fails.
template <typename Private>
OMX_ERRORTYPE omx_base_class_construct(OMX_COMPONENTTYPE* handle, const char* name,
                                       void* (*body)(void*)) {
  if (handle == nullptr) return OMX_ErrorBadParameter;
  bool allocated = false;
  if (handle->pComponentPrivate == nullptr) {
    handle->pComponentPrivate = omx_new_record<Private>();
    if (handle->pComponentPrivate == nullptr) return OMX_ErrorInsufficientResources;
    allocated = true;
  }
  OMX_ERRORTYPE err = omx_base_component_Constructor(handle, name);
  if (err != OMX_ErrorNone) {
    if (allocated) {
      omx_free(handle->pComponentPrivate);
      handle->pComponentPrivate = nullptr;
    }
    return err;
  }
  omx_private(handle)->BufferMgmtFunction = body;
  return OMX_ErrorNone;
}
