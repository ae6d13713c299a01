/*
 * Connects component ports into tunnels and forwards the core entries to an installed loader
 * table. Tunnel set-up talks to the component handles directly and needs no loader, while the
 * handle, name and role entries go through the shared g_loader pointer. Those entries narrow the
 * loader's errors to a few codes, so callers see the same answer for a missing loader, a missing
 * function and most loader failures. Install the loader before using them; OMX_Deinit drops it
 * again.
 */
#include "pipeline/omx/omx_core.h"

#include <cstdio>

OMX_ERRORTYPE OMX_SetupTunnel(OMX_HANDLETYPE hOutput, OMX_U32 nPortOutput, OMX_HANDLETYPE hInput,
                              OMX_U32 nPortInput) {
  if (hOutput == nullptr && hInput == nullptr) return OMX_ErrorBadParameter;
  // One record serves both requests: the output gets it first, so whatever it writes there is what
  // the input side sees.
  OMX_TUNNELSETUPTYPE setup{0, OMX_BufferSupplyUnspecified};
  if (hOutput != nullptr) {
    OMX_ERRORTYPE err = omx_component(hOutput)->ComponentTunnelRequest(hOutput, nPortOutput, hInput,
                                                                       nPortInput, &setup);
    if (err != OMX_ErrorNone) {
      // Printed as a signed decimal, so OMX_ErrorBadParameter (0x80001005) shows as -2147479547;
      // the input message below uses hex.
      fprintf(stderr, "Tunneling failed: output port rejects it - err = %i\n",
              static_cast<int>(err));
      return err;
    }
  }
  if (hInput == nullptr) return OMX_ErrorNone;
  OMX_ERRORTYPE err = omx_component(hInput)->ComponentTunnelRequest(hInput, nPortInput, hOutput,
                                                                    nPortOutput, &setup);
  if (err == OMX_ErrorNone) return OMX_ErrorNone;
  fprintf(stderr, "Tunneling failed: input port rejects it - err = %08x\n",
          static_cast<unsigned>(err));
  if (hOutput != nullptr) {
    // A request with a null peer and port 0 undoes the output's half, which would otherwise stay
    // tied to an input that refused.
    const OMX_ERRORTYPE cancel =
        omx_component(hOutput)->ComponentTunnelRequest(hOutput, nPortOutput, nullptr, 0, &setup);
    if (cancel != OMX_ErrorNone) return OMX_ErrorUndefined;
  }
  return OMX_ErrorPortsNotCompatible;
}

// ---------------------------------------------------------------------------
// Core entries over a component loader.
// ---------------------------------------------------------------------------
namespace {
// No lock guards this pointer, so installing or dropping a loader must not overlap with the
// entries that read it.
OMX_COMPONENTLOADER* g_loader = nullptr;
}

// Keeps only the pointer: the table must outlive its use here, and a loader replaced this way is
// not released.
void OMX_SetComponentLoader(OMX_COMPONENTLOADER* loader) { g_loader = loader; }

OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE* pHandle, OMX_STRING cComponentName, OMX_PTR pAppData,
                            OMX_CALLBACKTYPE* pCallBacks) {
  if (g_loader == nullptr || g_loader->GetHandle == nullptr) return OMX_ErrorComponentNotFound;
  const OMX_ERRORTYPE err =
      g_loader->GetHandle(g_loader, pHandle, cComponentName, pAppData, pCallBacks);
  // Lack of resources is the one failure passed on as it is.
  if (err == OMX_ErrorNone || err == OMX_ErrorInsufficientResources) return err;
  return OMX_ErrorComponentNotFound;
}

OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE hComponent) {
  if (g_loader == nullptr || g_loader->FreeHandle == nullptr) return OMX_ErrorComponentNotFound;
  return g_loader->FreeHandle(g_loader, hComponent) == OMX_ErrorNone ? OMX_ErrorNone
                                                                     : OMX_ErrorComponentNotFound;
}

OMX_ERRORTYPE OMX_ComponentNameEnum(OMX_STRING cComponentName, OMX_U32 nNameLength,
                                    OMX_U32 nIndex) {
  // Without a loader the enumeration ends at index 0, just like an empty list.
  if (g_loader == nullptr || g_loader->ComponentNameEnum == nullptr) return OMX_ErrorNoMore;
  return g_loader->ComponentNameEnum(g_loader, cComponentName, nNameLength, nIndex) == OMX_ErrorNone
             ? OMX_ErrorNone
             : OMX_ErrorNoMore;
}

OMX_ERRORTYPE OMX_GetRolesOfComponent(OMX_STRING compName, OMX_U32* pNumRoles, OMX_U8** roles) {
  if (g_loader == nullptr || g_loader->GetRolesOfComponent == nullptr)
    return OMX_ErrorComponentNotFound;
  return g_loader->GetRolesOfComponent(g_loader, compName, pNumRoles, roles) == OMX_ErrorNone
             ? OMX_ErrorNone
             : OMX_ErrorComponentNotFound;
}

OMX_ERRORTYPE OMX_GetComponentsOfRole(OMX_STRING role, OMX_U32* pNumComps, OMX_U8** compNames) {
  if (g_loader == nullptr || g_loader->GetComponentsOfRole == nullptr)
    return OMX_ErrorComponentNotFound;
  // The count first, then the names when an array is given.
  if (g_loader->GetComponentsOfRole(g_loader, role, pNumComps, nullptr) != OMX_ErrorNone)
    return OMX_ErrorComponentNotFound;
  // The second call gets pNumComps as the first one left it.
  if (compNames != nullptr &&
      g_loader->GetComponentsOfRole(g_loader, role, pNumComps, compNames) != OMX_ErrorNone)
    return OMX_ErrorComponentNotFound;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_Deinit() {
  // The release result is dropped, and clearing the pointer makes a second call do nothing.
  if (g_loader != nullptr && g_loader->Release != nullptr) g_loader->Release(g_loader);
  g_loader = nullptr;
  return OMX_ErrorNone;
}
