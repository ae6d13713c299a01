// Core calls on component handles: tunnel set-up and the usual shorthands.
#pragma once

#include "pipeline/omx/omx_types.h"

// Connects an output port to an input port. Either handle may be null (that
// side is left out; both null: OMX_ErrorBadParameter). The output's refusal is
// returned as it is. When the input side refuses, the output side is torn
// down again and OMX_ErrorPortsNotCompatible is returned (OMX_ErrorUndefined
// when the tear-down fails too).
OMX_ERRORTYPE OMX_SetupTunnel(OMX_HANDLETYPE hOutput, OMX_U32 nPortOutput, OMX_HANDLETYPE hInput,
                              OMX_U32 nPortInput);

// A component loader: the table of functions behind the core entries below.
// No loader is installed in the service; the entries then find nothing.
struct OMX_COMPONENTLOADER {
  OMX_ERRORTYPE(*GetHandle)
  (OMX_COMPONENTLOADER* loader, OMX_HANDLETYPE* handle, OMX_STRING name, OMX_PTR app_data,
   OMX_CALLBACKTYPE* callbacks);
  OMX_ERRORTYPE (*FreeHandle)(OMX_COMPONENTLOADER* loader, OMX_HANDLETYPE handle);
  OMX_ERRORTYPE(*ComponentNameEnum)
  (OMX_COMPONENTLOADER* loader, OMX_STRING name, OMX_U32 length, OMX_U32 index);
  OMX_ERRORTYPE(*GetRolesOfComponent)
  (OMX_COMPONENTLOADER* loader, OMX_STRING name, OMX_U32* count, OMX_U8** roles);
  OMX_ERRORTYPE(*GetComponentsOfRole)
  (OMX_COMPONENTLOADER* loader, OMX_STRING role, OMX_U32* count, OMX_U8** names);
  OMX_ERRORTYPE (*Release)(OMX_COMPONENTLOADER* loader);
  OMX_PTR data;
};

void OMX_SetComponentLoader(OMX_COMPONENTLOADER* loader);
OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE* pHandle, OMX_STRING cComponentName, OMX_PTR pAppData,
                            OMX_CALLBACKTYPE* pCallBacks);
OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE OMX_ComponentNameEnum(OMX_STRING cComponentName, OMX_U32 nNameLength, OMX_U32 nIndex);
OMX_ERRORTYPE OMX_GetRolesOfComponent(OMX_STRING compName, OMX_U32* pNumRoles, OMX_U8** roles);
OMX_ERRORTYPE OMX_GetComponentsOfRole(OMX_STRING role, OMX_U32* pNumComps, OMX_U8** compNames);
// Calls the loader's release once and forgets the loader.
OMX_ERRORTYPE OMX_Deinit();

inline OMX_COMPONENTTYPE* omx_component(OMX_HANDLETYPE h) {
  return static_cast<OMX_COMPONENTTYPE*>(h);
}

inline OMX_ERRORTYPE OMX_SendCommand(OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 param,
                                     OMX_PTR data) {
  return omx_component(h)->SendCommand(h, cmd, param, data);
}
inline OMX_ERRORTYPE OMX_GetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR param) {
  return omx_component(h)->GetParameter(h, index, param);
}
inline OMX_ERRORTYPE OMX_SetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR param) {
  return omx_component(h)->SetParameter(h, index, param);
}
inline OMX_ERRORTYPE OMX_GetConfig(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR config) {
  return omx_component(h)->GetConfig(h, index, config);
}
inline OMX_ERRORTYPE OMX_SetConfig(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR config) {
  return omx_component(h)->SetConfig(h, index, config);
}
inline OMX_ERRORTYPE OMX_GetState(OMX_HANDLETYPE h, OMX_STATETYPE* state) {
  return omx_component(h)->GetState(h, state);
}
inline OMX_ERRORTYPE OMX_AllocateBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** hdr, OMX_U32 port,
                                        OMX_PTR app, OMX_U32 size) {
  return omx_component(h)->AllocateBuffer(h, hdr, port, app, size);
}
inline OMX_ERRORTYPE OMX_UseBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** hdr, OMX_U32 port,
                                   OMX_PTR app, OMX_U32 size, OMX_U8* data) {
  return omx_component(h)->UseBuffer(h, hdr, port, app, size, data);
}
inline OMX_ERRORTYPE OMX_FreeBuffer(OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE* hdr) {
  return omx_component(h)->FreeBuffer(h, port, hdr);
}
inline OMX_ERRORTYPE OMX_EmptyThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* hdr) {
  return omx_component(h)->EmptyThisBuffer(h, hdr);
}
inline OMX_ERRORTYPE OMX_FillThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* hdr) {
  return omx_component(h)->FillThisBuffer(h, hdr);
}
