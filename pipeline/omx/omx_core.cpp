#include "pipeline/omx/omx_core.h"

OMX_ERRORTYPE OMX_SetupTunnel(OMX_HANDLETYPE hOutput, OMX_U32 nPortOutput, OMX_HANDLETYPE hInput,
                              OMX_U32 nPortInput) {
  if (hOutput == nullptr && hInput == nullptr) return OMX_ErrorBadParameter;
  OMX_TUNNELSETUPTYPE setup{0, OMX_BufferSupplyUnspecified};
  if (hOutput != nullptr) {
    OMX_ERRORTYPE err = omx_component(hOutput)->ComponentTunnelRequest(hOutput, nPortOutput, hInput,
                                                                       nPortInput, &setup);
    if (err != OMX_ErrorNone) return err;
  }
  if (hInput != nullptr) {
    OMX_ERRORTYPE err = omx_component(hInput)->ComponentTunnelRequest(hInput, nPortInput, hOutput,
                                                                      nPortOutput, &setup);
    if (err != OMX_ErrorNone) {
      if (hOutput != nullptr)
        omx_component(hOutput)->ComponentTunnelRequest(hOutput, nPortOutput, nullptr, 0, nullptr);
      return err;
    }
  }
  return OMX_ErrorNone;
}
