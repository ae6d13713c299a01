// Shared helpers of the interface layer's files.
#pragma once

#include <cstdio>

#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/pvl_vendor_index.h"
#include "pipeline/omx/omx_core.h"

namespace kvo_pvl {

// The component of a slot, or null with a log line naming the operation.
inline OMX_COMPONENTTYPE* component(uint32_t type, const char* operation) {
  OMX_COMPONENTTYPE* h = kvo_omx_get_component(type);
  if (h == nullptr) printf("[%s] %s is not in the graph\n", operation, kvo_omx_handle_name(type));
  return h;
}

// One call's result as the layer reports it.
inline int rule(OMX_ERRORTYPE err) { return err == OMX_ErrorNone ? 0 : 1; }

// Set / Get / SetConfig on a slot; `absent` is the result without the component.
inline int set(uint32_t type, uint32_t index, void* record, const char* op, int absent = 1) {
  OMX_COMPONENTTYPE* h = component(type, op);
  if (h == nullptr) return absent;
  return rule(OMX_SetParameter(h, pvl_index(index), record));
}
inline int get(uint32_t type, uint32_t index, void* record, const char* op, int absent = 1) {
  OMX_COMPONENTTYPE* h = component(type, op);
  if (h == nullptr) return absent;
  return rule(OMX_GetParameter(h, pvl_index(index), record));
}
inline int set_config(uint32_t type, uint32_t index, void* record, const char* op, int absent = 1) {
  OMX_COMPONENTTYPE* h = component(type, op);
  if (h == nullptr) return absent;
  return rule(OMX_SetConfig(h, pvl_index(index), record));
}

inline bool mode2() { return kvo_omx_get_graph_mode() == 2; }

}  // namespace kvo_pvl
