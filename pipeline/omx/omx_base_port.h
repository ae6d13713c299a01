// Component ports: tunnel negotiation, buffer allocation and registration,
// buffer hand-over between components, enabling, disabling and flushing.
#pragma once

#include <atomic>

#include "pipeline/omx/omx_base_component.h"

// Tunnel flags of a port.
constexpr OMX_U32 OMX_TUNNEL_ESTABLISHED = 0x1;
constexpr OMX_U32 OMX_TUNNEL_SUPPLIER = 0x2;     // this port supplies the tunnel's buffers
constexpr OMX_U32 OMX_TUNNEL_PROPRIETARY = 0x4;  // peer answers OMX_IndexVendorCompPropTunnelFlags

// State of a buffer slot.
constexpr OMX_U32 OMX_BUFFER_FREE = 0x0;
constexpr OMX_U32 OMX_BUFFER_DATA_ALLOCATED = 0x1;    // the port allocated the data
constexpr OMX_U32 OMX_BUFFER_DATA_ASSIGNED = 0x2;     // the client supplied the data
constexpr OMX_U32 OMX_BUFFER_HEADER_ALLOCATED = 0x4;  // the port allocated the header

// Port defaults.
constexpr OMX_U32 OMX_DEFAULT_BUFFER_COUNT = 4;
// Retries of a peer that answers OMX_ErrorIncorrectStateTransition.
constexpr int OMX_TUNNEL_RETRY_LIMIT = 20;
constexpr int OMX_TUNNEL_RETRY_DELAY_MS = 50;

struct omx_base_PortType {
  OMX_HANDLETYPE hTunnelPeer;  // tunnelled component, null when not tunnelled
  std::atomic<OMX_U32> nTunnelFlags;
  OMX_U32 nTunnelPeerPort;
  OMX_BUFFERSUPPLIERTYPE eBufferSupplier;
  OMX_U32 nTunnelBufferCount;  // the peer's nBufferCountMin at set-up
  tsem_t* pAllocSem;           // raised when fully populated or fully empty
  OMX_U32 nFlushedBufferCount;
  std::atomic<OMX_BOOL> bBeingFlushed;    // written under the component's flush mutex
  queue_t* pBufferQueue;                  // buffers waiting for the buffer thread
  tsem_t* pBufferSem;                     // one count per queued buffer
  std::atomic<OMX_U32> nAssignedBuffers;  // buffers registered on the port
  OMX_PARAM_PORTDEFINITIONTYPE sPortParam;
  OMX_BUFFERHEADERTYPE** ppHeaders;  // nBufferCountActual slots
  OMX_U32* pBufferState;             // state of each slot
  OMX_COMPONENTTYPE* hOwner;
  std::atomic<OMX_BOOL> bGoingToEnabled;
  std::atomic<OMX_BOOL> bGoingToDisabled;
  OMX_BOOL bFullOfBuffers;
  OMX_BOOL bEmptyOfBuffers;
  OMX_U32 nHeaderSlots;  // slots in ppHeaders / pBufferState (host addition)

  OMX_ERRORTYPE (*Destructor)(omx_base_PortType* port);
  OMX_ERRORTYPE (*DisablePort)(omx_base_PortType* port);
  OMX_ERRORTYPE (*EnablePort)(omx_base_PortType* port);
  OMX_ERRORTYPE (*SendBufferFunction)(omx_base_PortType* port, OMX_BUFFERHEADERTYPE* buffer);
  OMX_ERRORTYPE(*AllocateBuffer)
  (omx_base_PortType* port, OMX_BUFFERHEADERTYPE** buffer, OMX_U32 portIndex, OMX_PTR appPrivate,
   OMX_U32 size);
  OMX_ERRORTYPE(*UseBuffer)
  (omx_base_PortType* port, OMX_BUFFERHEADERTYPE** buffer, OMX_U32 portIndex, OMX_PTR appPrivate,
   OMX_U32 size, OMX_U8* data);
  OMX_ERRORTYPE(*FreeBuffer)
  (omx_base_PortType* port, OMX_U32 portIndex, OMX_BUFFERHEADERTYPE* buffer);
  OMX_ERRORTYPE (*AllocateTunnelBuffer)(omx_base_PortType* port, OMX_U32 portIndex, OMX_U32 size);
  OMX_ERRORTYPE (*FreeTunnelBuffer)(omx_base_PortType* port, OMX_U32 portIndex);
  // Not a method: the client's EmptyBufferDone (input) or FillBufferDone (output).
  OMX_ERRORTYPE(*BufferProcessedCallback)
  (OMX_HANDLETYPE hComponent, OMX_PTR appData, OMX_BUFFERHEADERTYPE* buffer);
  OMX_ERRORTYPE (*FlushProcessingBuffers)(omx_base_PortType* port);
  OMX_ERRORTYPE (*ReturnBufferFunction)(omx_base_PortType* port, OMX_BUFFERHEADERTYPE* buffer);
  OMX_ERRORTYPE(*ComponentTunnelRequest)
  (omx_base_PortType* port, OMX_HANDLETYPE peer, OMX_U32 peerPort, OMX_TUNNELSETUPTYPE* setup);
};

// Tunnel predicates.
inline bool omx_port_is_tunneled(const omx_base_PortType* p) {
  return (p->nTunnelFlags & OMX_TUNNEL_ESTABLISHED) != 0;
}
inline bool omx_port_is_supplier(const omx_base_PortType* p) {
  return (p->nTunnelFlags & OMX_TUNNEL_SUPPLIER) != 0;
}
inline bool omx_port_is_tunneled_supplier(const omx_base_PortType* p) {
  OMX_U32 f = p->nTunnelFlags;
  return (f & (OMX_TUNNEL_ESTABLISHED | OMX_TUNNEL_SUPPLIER)) ==
         (OMX_TUNNEL_ESTABLISHED | OMX_TUNNEL_SUPPLIER);
}
inline bool omx_port_is_input(const omx_base_PortType* p) {
  return p->sPortParam.eDir == OMX_DirInput;
}
// bEnabled and bPopulated change on the message thread while other threads
// look at them: use these.
inline bool omx_port_is_enabled(omx_base_PortType* p) {
  return std::atomic_ref<OMX_BOOL>(p->sPortParam.bEnabled).load() == OMX_TRUE;
}
inline void omx_port_set_enabled(omx_base_PortType* p, bool on) {
  std::atomic_ref<OMX_BOOL>(p->sPortParam.bEnabled).store(on ? OMX_TRUE : OMX_FALSE);
}
inline bool omx_port_is_populated(omx_base_PortType* p) {
  return std::atomic_ref<OMX_BOOL>(p->sPortParam.bPopulated).load() == OMX_TRUE;
}
inline void omx_port_set_populated(omx_base_PortType* p, bool on) {
  std::atomic_ref<OMX_BOOL>(p->sPortParam.bPopulated).store(on ? OMX_TRUE : OMX_FALSE);
}
inline omx_base_component_PrivateType* omx_port_owner(const omx_base_PortType* p) {
  return omx_private(p->hOwner);
}

// Creates (when *port is null) and initialises a port: enabled, 4 buffers.
OMX_ERRORTYPE base_port_Constructor(OMX_COMPONENTTYPE* handle, omx_base_PortType** port,
                                    OMX_U32 portIndex, OMX_BOOL isInput);
OMX_ERRORTYPE base_port_Destructor(omx_base_PortType* port);
// Frees the port's semaphores and queue without freeing the record (for
// derived port destructors).
void base_port_release(omx_base_PortType* port);

OMX_ERRORTYPE base_port_DisablePort(omx_base_PortType* port);
OMX_ERRORTYPE base_port_EnablePort(omx_base_PortType* port);
OMX_ERRORTYPE base_port_SendBufferFunction(omx_base_PortType* port, OMX_BUFFERHEADERTYPE* buffer);
OMX_ERRORTYPE base_port_AllocateBuffer(omx_base_PortType* port, OMX_BUFFERHEADERTYPE** buffer,
                                       OMX_U32 portIndex, OMX_PTR appPrivate, OMX_U32 size);
OMX_ERRORTYPE base_port_UseBuffer(omx_base_PortType* port, OMX_BUFFERHEADERTYPE** buffer,
                                  OMX_U32 portIndex, OMX_PTR appPrivate, OMX_U32 size,
                                  OMX_U8* data);
OMX_ERRORTYPE base_port_FreeBuffer(omx_base_PortType* port, OMX_U32 portIndex,
                                   OMX_BUFFERHEADERTYPE* buffer);
OMX_ERRORTYPE base_port_AllocateTunnelBuffer(omx_base_PortType* port, OMX_U32 portIndex,
                                             OMX_U32 size);
OMX_ERRORTYPE base_port_FreeTunnelBuffer(omx_base_PortType* port, OMX_U32 portIndex);
OMX_ERRORTYPE base_port_FlushProcessingBuffers(omx_base_PortType* port);
OMX_ERRORTYPE base_port_ReturnBufferFunction(omx_base_PortType* port, OMX_BUFFERHEADERTYPE* buffer);
OMX_ERRORTYPE base_port_ComponentTunnelRequest(omx_base_PortType* port, OMX_HANDLETYPE peer,
                                               OMX_U32 peerPort, OMX_TUNNELSETUPTYPE* setup);

// Gives the port header and state tables of nBufferCountActual slots where
// not yet there; clear empties the state table of existing ones (only while
// no buffer can arrive). false when memory is short.
bool omx_port_alloc_tables(omx_base_PortType* port, bool clear);
// Frees the header and state tables.
void omx_port_free_tables(omx_base_PortType* port);
// True while a flush of any port of the component is under way (the caller
// holds flushMutex).
bool omx_port_any_flushed(omx_base_component_PrivateType* priv);
// Waits (with the component's time-out) until every buffer the tunnelled
// supplier port gave its peer is back in the port's queue. false on time-out.
bool omx_port_wait_tunnel_buffers_home(omx_base_PortType* port, const char* caller);
// A tunnelled supplier port whose way to Idle failed: the buffers it already
// gave its peer come back from the peer (whose waits for them end) and are
// freed, and the tables go; the port reports no loss of its own. What the
// peer said about it is returned (0, or the first refusal).
OMX_ERRORTYPE omx_port_take_back_tunnel_buffers(omx_base_PortType* port);
