// Parameters every component handles: priority, port counts, port
// definition, buffer supplier and the vendor tunnel flags.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_component.h"
#include "pipeline/omx/omx_base_port.h"

namespace {

// The order of the tests matters: the range is checked before the table is indexed, and a null
// table or an empty entry counts as a bad index.
bool port_index_ok(omx_base_component_PrivateType* priv, OMX_U32 index) {
  return index < omx_base_component_port_count(priv) && priv->ports != nullptr &&
         priv->ports[index] != nullptr;
}

// In these two states parameters can be written even while the port is enabled; in the others a
// port parameter needs a disabled port.
bool loaded_or_waiting(OMX_STATETYPE s) {
  return s == OMX_StateLoaded || s == OMX_StateWaitForResources;
}

bool is_port_init_index(OMX_INDEXTYPE index) {
  return index == OMX_IndexParamAudioInit || index == OMX_IndexParamImageInit ||
         index == OMX_IndexParamVideoInit || index == OMX_IndexParamOtherInit;
}

// Copies a MIME type into the port's own buffer (never takes the client's pointer).
void copy_mime(OMX_STRING dst, OMX_STRING src) {
  // The dst == src case is real: GetParameter hands out the port's own string pointer, so a client
  // that reads the definition, edits it and writes it back passes the same buffer. strncpy is
  // undefined for overlapping strings. A null source keeps the old type.
  if (dst == nullptr || src == nullptr || dst == src) return;
  strncpy(dst, src, OMX_MAX_STRINGNAME_SIZE - 1);
  // strncpy writes no terminator when the source fills the whole length, so the last byte is set
  // by hand.
  dst[OMX_MAX_STRINGNAME_SIZE - 1] = '\0';
}

// Grows the header and state tables of a port to its new buffer count.
void resize_tables(omx_base_PortType* port) {
  const OMX_U32 count = port->sPortParam.nBufferCountActual;
  // The tables never shrink: with 6 slots and a new count of 4, all 6 stay allocated.
  if (count <= port->nHeaderSlots) return;
  if (port->ppHeaders != nullptr) {
    auto* grown = static_cast<OMX_BUFFERHEADERTYPE**>(
        KVO_realloc(port->ppHeaders, count * sizeof(OMX_BUFFERHEADERTYPE*)));
    // On failure the old table and nHeaderSlots stay as they were, so the slot count never claims
    // more entries than the table has.
    if (grown == nullptr) return;
    // Only the added entries are cleared, so headers already registered survive. Growing from 4 to
    // 6 sets entries 4 and 5 to null.
    for (OMX_U32 i = port->nHeaderSlots; i < count; ++i) grown[i] = nullptr;
    port->ppHeaders = grown;
  }
  if (port->pBufferState != nullptr) {
    auto* grown = static_cast<OMX_U32*>(KVO_realloc(port->pBufferState, count * sizeof(OMX_U32)));
    if (grown == nullptr) return;
    memset(grown, 0, count * sizeof(OMX_U32));
    port->pBufferState = grown;
  }
  // Raised last, after both tables have grown. If neither table exists yet, the slot count is left
  // alone.
  if (port->ppHeaders != nullptr || port->pBufferState != nullptr) port->nHeaderSlots = count;
}

}  // namespace

// Gate for writing a port parameter, checked in the order index, state, header. A disabled port
// can be changed in any state, an enabled one only in Loaded or WaitForResources. The result of
// the header check is passed on as it is, so callers can tell a wrong state from a malformed
// structure.
OMX_ERRORTYPE omx_base_component_ParameterSanityCheck(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex,
                                                      OMX_PTR pStructure, size_t size) {
  omx_base_component_PrivateType* priv = omx_private(hComponent);
  const OMX_U32 nports = omx_base_component_port_count(priv);
  if (nPortIndex >= nports) {
    fprintf(stderr, "Bad Port Index %i when the component has %i ports\n",
            static_cast<int>(nPortIndex), static_cast<int>(nports));
    return OMX_ErrorBadPortIndex;
  }
  omx_base_PortType* port = priv->ports[nPortIndex];
  const OMX_STATETYPE state = priv->state;
  if (loaded_or_waiting(state) || !omx_port_is_enabled(port))
    return checkHeader(pStructure, static_cast<OMX_U32>(size));
  fprintf(stderr, "In %s Incorrect State=%x lineno=%d\n", "omx_base_component_ParameterSanityCheck",
          static_cast<unsigned>(state), 979);
  return OMX_ErrorIncorrectStateOperation;
}

// Makes no state check, so parameters can be read at any time. Port queries take the port number
// from the client's structure, so it has to be filled in before the call.
OMX_ERRORTYPE omx_base_component_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex,
                                              OMX_PTR pParam) {
  if (pParam == nullptr) return OMX_ErrorBadParameter;
  omx_base_component_PrivateType* priv = omx_private(hComponent);
  OMX_ERRORTYPE err = OMX_ErrorNone;

  switch (nParamIndex) {
    case OMX_IndexParamPriorityMgmt: {
      auto* p = static_cast<OMX_PRIORITYMGMTTYPE*>(pParam);
      if ((err = checkHeader(p, sizeof(OMX_PRIORITYMGMTTYPE))) != OMX_ErrorNone) return err;
      p->nGroupPriority = priv->nGroupPriority;
      p->nGroupID = priv->nGroupID;
      return OMX_ErrorNone;
    }
    case OMX_IndexParamAudioInit:
    case OMX_IndexParamImageInit:
    case OMX_IndexParamVideoInit:
    case OMX_IndexParamOtherInit: {
      auto* p = static_cast<OMX_PORT_PARAM_TYPE*>(pParam);
      if ((err = checkHeader(p, sizeof(OMX_PORT_PARAM_TYPE))) != OMX_ErrorNone) return err;
      // The base answer is that the domain has no ports; sPortTypesParam is not consulted, so a
      // component that wants to report its ports must answer these indexes in its own
      // GetParameter.
      p->nPorts = 0;
      p->nStartPortNumber = 0;
      return OMX_ErrorNone;
    }
    case OMX_IndexParamPortDefinition: {
      auto* p = static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(pParam);
      if ((err = checkHeader(p, sizeof(OMX_PARAM_PORTDEFINITIONTYPE))) != OMX_ErrorNone) return err;
      if (!port_index_ok(priv, p->nPortIndex)) return OMX_ErrorBadPortIndex;
      omx_base_PortType* port = priv->ports[p->nPortIndex];
      // Overwrites the whole client structure, including its string pointers, which then point
      // into the port's own storage. The two flags that follow are worked out afresh from the port
      // instead of being taken from the stored definition.
      memcpy(p, &port->sPortParam, sizeof(OMX_PARAM_PORTDEFINITIONTYPE));
      p->bEnabled = omx_port_is_enabled(port) ? OMX_TRUE : OMX_FALSE;
      p->bPopulated = omx_port_is_populated(port) ? OMX_TRUE : OMX_FALSE;
      return OMX_ErrorNone;
    }
    case OMX_IndexParamCompBufferSupplier: {
      auto* p = static_cast<OMX_PARAM_BUFFERSUPPLIERTYPE*>(pParam);
      if ((err = checkHeader(p, sizeof(OMX_PARAM_BUFFERSUPPLIERTYPE))) != OMX_ErrorNone) return err;
      if (!port_index_ok(priv, p->nPortIndex)) return OMX_ErrorBadPortIndex;
      omx_base_PortType* port = priv->ports[p->nPortIndex];
      const bool input = omx_port_is_input(port);
      // The answer names the side of the tunnel that supplies, not whether this port does. A
      // tunneled output port that is not the supplier therefore reports OMX_BufferSupplyInput,
      // meaning its peer. Without a tunnel the supplier is unspecified.
      if (omx_port_is_supplier(port))
        p->eBufferSupplier = input ? OMX_BufferSupplyInput : OMX_BufferSupplyOutput;
      else if (omx_port_is_tunneled(port))
        p->eBufferSupplier = input ? OMX_BufferSupplyOutput : OMX_BufferSupplyInput;
      else
        p->eBufferSupplier = OMX_BufferSupplyUnspecified;
      return OMX_ErrorNone;
    }
    case OMX_IndexVendorCompPropTunnelFlags: {
      auto* p = static_cast<OMX_VENDOR_PROP_TUNNELFLAGSTYPE*>(pParam);
      if (!port_index_ok(priv, p->nPortIndex)) {
        fprintf(stderr, "In %s OMX_IndexVendorCompPropTunnelFlags nPortIndex=%d Line=%d \n",
                "omx_base_component_GetParameter", static_cast<int>(p->nPortIndex), 1225);
        return OMX_ErrorBadPortIndex;
      }
      omx_base_PortType* port = priv->ports[p->nPortIndex];
      // Unlike the buffer supplier query, this returns the stored fields as they are, without
      // deriving anything from the flags.
      p->nTunnelFlags = port->nTunnelFlags;
      p->eBufferSupplier = port->eBufferSupplier;
      return OMX_ErrorNone;
    }
    default: fprintf(stderr, "OMX_ErrorUnsupportedIndex\n"); return OMX_ErrorUnsupportedIndex;
  }
}

OMX_ERRORTYPE omx_base_component_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex,
                                              OMX_PTR pParam) {
  if (pParam == nullptr) {
    fprintf(stderr, "In %s parameter provided is null! err = %x\n",
            "omx_base_component_SetParameter", 0);
    return OMX_ErrorBadParameter;
  }
  omx_base_component_PrivateType* priv = omx_private(hComponent);
  OMX_ERRORTYPE err = OMX_ErrorNone;

  // These indexes can never be set: even a well-formed structure in the right state ends in
  // OMX_ErrorUndefined. The earlier checks only decide which error the client sees.
  if (is_port_init_index(nParamIndex)) {
    if (!loaded_or_waiting(priv->state)) return OMX_ErrorIncorrectStateOperation;
    err = checkHeader(pParam, sizeof(OMX_PORT_PARAM_TYPE));
    return err != OMX_ErrorNone ? err : OMX_ErrorUndefined;  // read-only
  }

  switch (nParamIndex) {
    case OMX_IndexParamPriorityMgmt: {
      if (!loaded_or_waiting(priv->state)) return OMX_ErrorIncorrectStateOperation;
      auto* p = static_cast<OMX_PRIORITYMGMTTYPE*>(pParam);
      if ((err = checkHeader(p, sizeof(OMX_PRIORITYMGMTTYPE))) != OMX_ErrorNone) return err;
      priv->nGroupPriority = p->nGroupPriority;
      priv->nGroupID = p->nGroupID;
      return OMX_ErrorNone;
    }

    case OMX_IndexParamPortDefinition: {
      auto* p = static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(pParam);
      // Must come before the port is looked up, because it is what rejects an index beyond the
      // port table.
      err = omx_base_component_ParameterSanityCheck(hComponent, p->nPortIndex, p,
                                                    sizeof(OMX_PARAM_PORTDEFINITIONTYPE));
      if (err != OMX_ErrorNone) {
        fprintf(stderr, "In %s Parameter Check Error=%x\n", "omx_base_component_SetParameter",
                static_cast<unsigned>(err));
        return err;
      }
      omx_base_PortType* port = priv->ports[p->nPortIndex];
      OMX_PARAM_PORTDEFINITIONTYPE& def = port->sPortParam;
      // The limit is the port's own minimum; the nBufferCountMin sent by the client is ignored.
      // With a minimum of 2, a request for 1 is refused and a request for 2 passes.
      if (p->nBufferCountActual < def.nBufferCountMin) {
        fprintf(stderr,
                "In %s nBufferCountActual of param (%i) is < of nBufferCountMin of port(%i)\n",
                "omx_base_component_SetParameter", static_cast<int>(p->nBufferCountActual),
                static_cast<int>(def.nBufferCountMin));
        return OMX_ErrorBadParameter;
      }
      // Kept because the definition is overwritten on the next line and the resize test below
      // needs to know whether the count grew.
      const OMX_U32 old_count = def.nBufferCountActual;
      def.nBufferCountActual = p->nBufferCountActual;
      switch (p->eDomain) {
        case OMX_PortDomainAudio:
          // The text is copied and the port's pointer kept, since the port destructor frees that
          // buffer.
          copy_mime(def.format.audio.cMIMEType, p->format.audio.cMIMEType);
          def.format.audio.pNativeRender = p->format.audio.pNativeRender;
          def.format.audio.bFlagErrorConcealment = p->format.audio.bFlagErrorConcealment;
          def.format.audio.eEncoding = p->format.audio.eEncoding;
          break;
        case OMX_PortDomainVideo:
          // The MIME type, nSliceHeight and nBitrate are not taken from the client, so the port
          // keeps its own values.
          def.format.video.pNativeRender = p->format.video.pNativeRender;
          def.format.video.nFrameWidth = p->format.video.nFrameWidth;
          def.format.video.nFrameHeight = p->format.video.nFrameHeight;
          def.format.video.nStride = p->format.video.nStride;
          def.format.video.xFramerate = p->format.video.xFramerate;
          def.format.video.bFlagErrorConcealment = p->format.video.bFlagErrorConcealment;
          def.format.video.eCompressionFormat = p->format.video.eCompressionFormat;
          def.format.video.eColorFormat = p->format.video.eColorFormat;
          def.format.video.pNativeWindow = p->format.video.pNativeWindow;
          break;
        case OMX_PortDomainImage:
          def.format.image.nFrameWidth = p->format.image.nFrameWidth;
          def.format.image.nFrameHeight = p->format.image.nFrameHeight;
          def.format.image.nStride = p->format.image.nStride;
          def.format.image.bFlagErrorConcealment = p->format.image.bFlagErrorConcealment;
          def.format.image.eCompressionFormat = p->format.image.eCompressionFormat;
          def.format.image.eColorFormat = p->format.image.eColorFormat;
          def.format.image.pNativeWindow = p->format.image.pNativeWindow;
          break;
        case OMX_PortDomainOther: def.format.other.eFormat = p->format.other.eFormat; break;
        default:
          fprintf(stderr, "In %s wrong port domain. Out of OpenMAX scope\n",
                  "omx_base_component_SetParameter");
          err = OMX_ErrorBadParameter;
          break;
      }
      // In these states the sanity check lets only a disabled port through, and its tables may
      // already exist with the old size. A larger count needs more slots before buffers are
      // registered again.
      const OMX_STATETYPE state = priv->state;
      if ((state == OMX_StateIdle || state == OMX_StateExecuting || state == OMX_StatePause) &&
          def.nBufferCountActual > old_count)
        resize_tables(port);
      return err;
    }

    case OMX_IndexParamCompBufferSupplier: {
      auto* p = static_cast<OMX_PARAM_BUFFERSUPPLIERTYPE*>(pParam);
      // Done in addition to the sanity check, which tests the range but not for an empty table
      // entry.
      if (!port_index_ok(priv, p->nPortIndex)) return OMX_ErrorBadPortIndex;
      err = omx_base_component_ParameterSanityCheck(hComponent, p->nPortIndex, p,
                                                    sizeof(OMX_PARAM_BUFFERSUPPLIERTYPE));
      if (err == OMX_ErrorIncorrectStateOperation) {
        fprintf(stderr, "In %s Incorrect State=%x\n", "omx_base_component_SetParameter",
                static_cast<unsigned>(priv->state.load()));
        return err;
      }
      if (err != OMX_ErrorNone) return err;
      omx_base_PortType* port = priv->ports[p->nPortIndex];
      // Without a preference or a tunnel there is nothing to negotiate, so the call succeeds and
      // changes nothing.
      if (p->eBufferSupplier == OMX_BufferSupplyUnspecified || !omx_port_is_tunneled(port))
        return OMX_ErrorNone;
      // The peer gets a copy carrying its own port number, so the client's structure stays
      // unchanged.
      OMX_PARAM_BUFFERSUPPLIERTYPE to_peer = *p;
      to_peer.nPortIndex = port->nTunnelPeerPort;
      auto* peer = static_cast<OMX_COMPONENTTYPE*>(port->hTunnelPeer);
      // The input side leads the negotiation: it changes its own flag and then calls the peer. An
      // output port only updates its own flag and never calls back, which ends the exchange after
      // one hop.
      if (omx_port_is_input(port)) {
        if (p->eBufferSupplier == OMX_BufferSupplyInput) {
          // For example, choosing OMX_BufferSupplyInput sets the flag here, and a peer output port
          // running this code clears its own, leaving one supplier. The peer's result becomes the
          // result of this call.
          port->nTunnelFlags |= OMX_TUNNEL_SUPPLIER;
          return peer->SetParameter(peer, OMX_IndexParamCompBufferSupplier, &to_peer);
        }
        // If this port is not the supplier, the output side already has that role and the peer is
        // not called.
        if (p->eBufferSupplier == OMX_BufferSupplyOutput && omx_port_is_supplier(port)) {
          port->nTunnelFlags &= ~OMX_TUNNEL_SUPPLIER;
          peer->SetParameter(peer, OMX_IndexParamCompBufferSupplier, &to_peer);
        }
        return OMX_ErrorNone;
      }
      // Reached for output ports, both when a client sets them directly and when the input side of
      // the tunnel passes its choice on.
      if (p->eBufferSupplier == OMX_BufferSupplyOutput)
        port->nTunnelFlags |= OMX_TUNNEL_SUPPLIER;
      else if (p->eBufferSupplier == OMX_BufferSupplyInput)
        port->nTunnelFlags &= ~OMX_TUNNEL_SUPPLIER;
      return OMX_ErrorNone;
    }

    default:
      // Includes OMX_IndexVendorCompPropTunnelFlags, which is read-only.
      return OMX_ErrorUnsupportedIndex;
  }
}
