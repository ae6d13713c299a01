/*
 * Implements the default behaviour of a component port: tunnel negotiation, buffer registration
 * and release, hand-over of headers, enable, disable and flush. The constructor stores these
 * functions in the port as pointers. A header enters through the send function, waits in
 * pBufferQueue while pBufferSem and the component-wide bMgmtSem signal it, and leaves through the
 * return function to the tunnel peer or the client callback. A tunnel supplier owns the data and
 * keeps resting buffers in its own queue; other ports have buffers registered from outside, and
 * pAllocSem tells enable and disable about the progress. flushMutex keeps arriving buffers and
 * flushes apart.
 */
#include "common/kvo_memory.h"
#include "pipeline/omx/omx_base_port.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pipeline/omx/omx_alloc.h"

namespace {

// Holds the mutex until the enclosing scope ends, so the many early returns of the send function
// cannot leave flushMutex locked. A copy would unlock the same mutex a second time, hence the
// deleted copy operations.
struct Lock {
  explicit Lock(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~Lock() { pthread_mutex_unlock(m_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  pthread_mutex_t* m_;
};

OMX_COMPONENTTYPE* peer_of(omx_base_PortType* port) {
  return static_cast<OMX_COMPONENTTYPE*>(port->hTunnelPeer);
}

// Registration is allowed in two windows: while the whole component goes from Loaded to Idle, or
// while this one port is being enabled. base_port_EnablePort only clears bGoingToEnabled, so the
// flag has to be set before that function runs.
bool may_receive_buffers(omx_base_PortType* port) {
  return omx_port_owner(port)->transientState == OMX_TransStateLoadedToIdle ||
         port->bGoingToEnabled == OMX_TRUE;
}

// The counterpart for release. A false result does not stop the freeing: the callers send an
// OMX_ErrorPortUnpopulated event and carry on.
bool may_lose_buffers(omx_base_PortType* port) {
  return omx_port_owner(port)->transientState == OMX_TransStateIdleToLoaded ||
         port->bGoingToDisabled == OMX_TRUE;
}

// One more buffer registered on the port.
void count_assigned(omx_base_PortType* port) {
  // The count meets the target once on its way up: with nBufferCountActual at 4, the first three
  // registrations change only the counter, and the fourth marks the port populated and wakes a
  // waiting enable.
  OMX_U32 n = ++port->nAssignedBuffers;
  if (n == port->sPortParam.nBufferCountActual) {
    port->bFullOfBuffers = OMX_TRUE;
    omx_port_set_populated(port, true);
    tsem_up(port->pAllocSem);
  }
}

// One buffer less registered on the port.
void count_released(omx_base_PortType* port) {
  // The counter is unsigned and would wrap below zero, so this may run only for a slot that was
  // counted before. The port stays marked populated until the last buffer has gone.
  OMX_U32 n = --port->nAssignedBuffers;
  if (n == 0) {
    omx_port_set_populated(port, false);
    port->bEmptyOfBuffers = OMX_TRUE;
    tsem_up(port->pAllocSem);
  }
}

// First free slot, or -1.
int free_slot(omx_base_PortType* port) {
  // Both limits matter, because the tables keep the length they were made with while
  // nBufferCountActual may differ by now. With 4 slots and a count of 2 only slots 0 and 1 are
  // offered; with 4 slots and a count of 6 the search stops at slot 3.
  const OMX_U32 n = std::min(port->nHeaderSlots, port->sPortParam.nBufferCountActual);
  for (OMX_U32 i = 0; i < n; ++i)
    if (port->pBufferState[i] == OMX_BUFFER_FREE) return static_cast<int>(i);
  return -1;
}

// Builds a zeroed header around existing data. On failure it returns null and leaves the data
// alone, so a caller that allocated the data must free it.
OMX_BUFFERHEADERTYPE* new_header(omx_base_PortType* port, OMX_U8* data, OMX_U32 size,
                                 OMX_PTR app_private) {
  auto* h = static_cast<OMX_BUFFERHEADERTYPE*>(KVO_calloc(1, sizeof(OMX_BUFFERHEADERTYPE)));
  if (h == nullptr) return nullptr;
  setHeader(h, sizeof(OMX_BUFFERHEADERTYPE));
  h->pBuffer = data;
  h->nAllocLen = size;
  h->pAppPrivate = app_private;
  h->pPlatformPrivate = port;
  // The send function compares the index of its own direction with the port number, so the two
  // indexes must not be swapped. The other side's index is the peer's port, which is 0 as long as
  // no tunnel has been set up.
  if (omx_port_is_input(port)) {
    h->nInputPortIndex = port->sPortParam.nPortIndex;
    h->nOutputPortIndex = port->nTunnelPeerPort;
  } else {
    h->nOutputPortIndex = port->sPortParam.nPortIndex;
    h->nInputPortIndex = port->nTunnelPeerPort;
  }
  return h;
}

// Hands a header to the tunnel peer as a non-supplier does: an input port
// asks the peer to fill it, an output port to empty it.
OMX_ERRORTYPE give_to_peer(omx_base_PortType* port, OMX_BUFFERHEADERTYPE* h, bool set_indexes) {
  // With set_indexes both indexes are rewritten first, so that the peer finds its own port number
  // in the header; the supplier path passes false and sends the header as it stands. When the peer
  // returns an error, the caller has to decide where the buffer goes.
  OMX_COMPONENTTYPE* peer = peer_of(port);
  if (omx_port_is_input(port)) {
    if (set_indexes) {
      h->nOutputPortIndex = port->nTunnelPeerPort;
      h->nInputPortIndex = port->sPortParam.nPortIndex;
    }
    return peer->FillThisBuffer(peer, h);
  }
  if (set_indexes) {
    h->nInputPortIndex = port->nTunnelPeerPort;
    h->nOutputPortIndex = port->sPortParam.nPortIndex;
  }
  return peer->EmptyThisBuffer(peer, h);
}

void sleep_ms(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// Polls pred until it holds or the component's time-out passes.
template <typename Pred>
bool poll_until(omx_base_PortType* port, Pred&& pred, const char* what, const char* caller) {
  // The condition is tested before the time-out, so one that comes true during the last sleep
  // still counts as success. With a time-out of 12 ms the tests fall at 0, 5, 10 and 15 ms, and
  // the last one gives up. A time-out of 0 means a single test.
  omx_base_component_PrivateType* priv = omx_port_owner(port);
  const OMX_U32 step_ms = 5;
  OMX_U32 waited = 0;
  while (!pred()) {
    if (waited >= priv->nWaitTimeoutMs) {
      fprintf(stderr, "[%s] In %s: time-out after %u ms waiting for %s on port %u\n", priv->name,
              caller, priv->nWaitTimeoutMs.load(), what, port->sPortParam.nPortIndex);
      return false;
    }
    sleep_ms(static_cast<int>(step_ms));
    waited += step_ms;
  }
  return true;
}

template <typename Pred>
bool wait_alloc_sem_until(omx_base_PortType* port, Pred&& pred, const char* what,
                          const char* caller) {
  // The semaphore only cuts the sleep short; the predicate alone decides, so a count left over
  // from an earlier registration cannot be taken for success. The budget is kept in steps rather
  // than elapsed time: a time-out of 200 ms allows at most four waits, even if some of them end
  // early.
  omx_base_component_PrivateType* priv = omx_port_owner(port);
  const OMX_U32 step_ms = 50;
  OMX_U32 waited = 0;
  while (!pred()) {
    if (waited >= priv->nWaitTimeoutMs) {
      fprintf(stderr, "[%s] In %s: time-out after %u ms waiting for %s on port %u\n", priv->name,
              caller, priv->nWaitTimeoutMs.load(), what, port->sPortParam.nPortIndex);
      return false;
    }
    tsem_down_timewait_ms(port->pAllocSem, step_ms);
    waited += step_ms;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

OMX_ERRORTYPE base_port_Constructor(OMX_COMPONENTTYPE* handle, omx_base_PortType** port_slot,
                                    OMX_U32 portIndex, OMX_BOOL isInput) {
  // Accepts either an empty slot, for which it creates the record, or a record that the caller has
  // already allocated. Semaphores and queue are created only where the pointer is null, so
  // existing ones are reused. After a failure the record stays in the slot with whatever has been
  // built so far.
  if (port_slot == nullptr) return OMX_ErrorBadParameter;
  if (*port_slot == nullptr) {
    *port_slot = omx_new_record<omx_base_PortType>();
    if (*port_slot == nullptr) return OMX_ErrorInsufficientResources;
  }
  omx_base_PortType* port = *port_slot;
  port->hTunnelPeer = nullptr;
  port->nTunnelFlags = 0;
  port->nTunnelPeerPort = 0;
  port->eBufferSupplier = OMX_BufferSupplyUnspecified;
  port->nTunnelBufferCount = 0;
  port->nFlushedBufferCount = 0;
  port->bBeingFlushed = OMX_FALSE;
  port->nAssignedBuffers = 0;
  if (port->pAllocSem == nullptr && (port->pAllocSem = tsem_create(0)) == nullptr)
    return OMX_ErrorInsufficientResources;
  if (port->pBufferQueue == nullptr) {
    port->pBufferQueue = omx_new_record<queue_t>();
    if (port->pBufferQueue == nullptr) return OMX_ErrorInsufficientResources;
    // A queue that failed to initialise is freed and its pointer cleared, because
    // base_port_release would otherwise call queue_deinit on it.
    if (queue_init(port->pBufferQueue) != 0) {
      omx_free(port->pBufferQueue);
      port->pBufferQueue = nullptr;
      return OMX_ErrorInsufficientResources;
    }
  }
  if (port->pBufferSem == nullptr && (port->pBufferSem = tsem_create(0)) == nullptr)
    return OMX_ErrorInsufficientResources;

  setHeader(&port->sPortParam, sizeof(OMX_PARAM_PORTDEFINITIONTYPE));
  port->sPortParam.nPortIndex = portIndex;
  port->sPortParam.eDir = isInput == OMX_TRUE ? OMX_DirInput : OMX_DirOutput;
  port->sPortParam.nBufferCountActual = OMX_DEFAULT_BUFFER_COUNT;
  port->sPortParam.nBufferCountMin = OMX_DEFAULT_BUFFER_COUNT;
  port->sPortParam.bEnabled = OMX_TRUE;
  port->sPortParam.bPopulated = OMX_FALSE;
  port->hOwner = handle;
  port->bGoingToEnabled = OMX_FALSE;
  port->bGoingToDisabled = OMX_FALSE;
  port->bFullOfBuffers = OMX_FALSE;
  port->bEmptyOfBuffers = OMX_FALSE;
  // The slot tables are made at the first registration, since their length depends on the
  // nBufferCountActual in force at that time.
  port->ppHeaders = nullptr;
  port->pBufferState = nullptr;
  port->nHeaderSlots = 0;

  // A port with special behaviour can replace these entries after construction. Enable and disable
  // call AllocateTunnelBuffer and FreeTunnelBuffer through the pointers, so replacements take
  // effect there too.
  port->Destructor = base_port_Destructor;
  port->DisablePort = base_port_DisablePort;
  port->EnablePort = base_port_EnablePort;
  port->SendBufferFunction = base_port_SendBufferFunction;
  port->AllocateBuffer = base_port_AllocateBuffer;
  port->UseBuffer = base_port_UseBuffer;
  port->FreeBuffer = base_port_FreeBuffer;
  port->AllocateTunnelBuffer = base_port_AllocateTunnelBuffer;
  port->FreeTunnelBuffer = base_port_FreeTunnelBuffer;
  // Null until someone sets it; the return and flush functions test it before calling.
  port->BufferProcessedCallback = nullptr;
  port->FlushProcessingBuffers = base_port_FlushProcessingBuffers;
  port->ReturnBufferFunction = base_port_ReturnBufferFunction;
  port->ComponentTunnelRequest = base_port_ComponentTunnelRequest;
  return OMX_ErrorNone;
}

// Frees what hangs on the port but not the port record, which base_port_Destructor frees
// afterwards. The pointers are cleared as they go, so nothing in the record refers to freed
// memory.
void base_port_release(omx_base_PortType* port) {
  tsem_destroy(port->pAllocSem);
  port->pAllocSem = nullptr;
  if (port->pBufferQueue != nullptr) {
    queue_deinit(port->pBufferQueue);
    omx_free(port->pBufferQueue);
    port->pBufferQueue = nullptr;
  }
  tsem_destroy(port->pBufferSem);
  port->pBufferSem = nullptr;
  omx_port_free_tables(port);
}

OMX_ERRORTYPE base_port_Destructor(omx_base_PortType* port) {
  if (port == nullptr) return OMX_ErrorNone;
  base_port_release(port);
  omx_free(port);
  return OMX_ErrorNone;
}

// Creates the slot tables if they are missing and otherwise keeps them, with their old length,
// even if nBufferCountActual has changed since. To get tables of a new length,
// omx_port_free_tables has to run first. Returns false only when memory runs out.
bool omx_port_alloc_tables(omx_base_PortType* port, bool clear) {
  const OMX_U32 count = port->sPortParam.nBufferCountActual;
  // A count of 0 still allocates one entry, so that a null pointer can only mean failure.
  // nHeaderSlots stays 0 in that case, and no loop looks at the spare entry.
  const size_t slots = count > 0 ? count : 1;
  if (port->ppHeaders == nullptr) {
    port->ppHeaders = omx_new_table<OMX_BUFFERHEADERTYPE*>(slots);
    if (port->ppHeaders == nullptr) return false;
    port->nHeaderSlots = count;
    // A state table left from before may have another length than the new header table, so it is
    // dropped and made again below.
    omx_free(port->pBufferState);
    port->pBufferState = nullptr;
  }
  if (port->pBufferState == nullptr) {
    port->pBufferState = omx_new_table<OMX_U32>(slots);
    if (port->pBufferState == nullptr) return false;
  } else if (clear) {
    // Uses nHeaderSlots, the length the table was made with; a current count that has grown since
    // would write past its end.
    memset(port->pBufferState, 0, port->nHeaderSlots * sizeof(OMX_U32));
  }
  return true;
}

// Frees the arrays only. The headers and data they point to must have been released before,
// because their addresses are lost here.
void omx_port_free_tables(omx_base_PortType* port) {
  omx_free(port->ppHeaders);
  port->ppHeaders = nullptr;
  omx_free(port->pBufferState);
  port->pBufferState = nullptr;
  port->nHeaderSlots = 0;
}

// Takes no lock itself. The flush calls it with flushMutex held, so no other flush can set its
// mark between this answer and the action based on it.
bool omx_port_any_flushed(omx_base_component_PrivateType* priv) {
  const OMX_U32 n = omx_base_component_port_count(priv);
  for (OMX_U32 i = 0; i < n; ++i)
    if (priv->ports[i] != nullptr && priv->ports[i]->bBeingFlushed == OMX_TRUE) return true;
  return false;
}

// Waits until the queue holds at least as many buffers as are registered: 3 queued of 4 keeps
// waiting, and a port with none passes at once. It must not be called with flushMutex held,
// because buffers return through the send function, which needs that mutex to queue them.
bool omx_port_wait_tunnel_buffers_home(omx_base_PortType* port, const char* caller) {
  return poll_until(
      port,
      [&] {
        return static_cast<OMX_U32>(queue_get_count(port->pBufferQueue)) >= port->nAssignedBuffers;
      },
      "the tunnelled buffers to come back", caller);
}

// ---------------------------------------------------------------------------
// Tunnel set-up
// ---------------------------------------------------------------------------

OMX_ERRORTYPE base_port_ComponentTunnelRequest(omx_base_PortType* port, OMX_HANDLETYPE peer_handle,
                                               OMX_U32 peerPort, OMX_TUNNELSETUPTYPE* setup) {
  // Sets up this port's half of a tunnel, or tears it down when there is no peer. The peer's port
  // is checked for compatibility first; then an output port offers to supply the buffers and
  // returns, while an input port settles who supplies them and tells the peer.
  const char* fn = "base_port_ComponentTunnelRequest";
  if (peer_handle == nullptr || setup == nullptr) {
    port->hTunnelPeer = nullptr;
    port->nTunnelPeerPort = 0;
    port->nTunnelFlags = 0;
    port->eBufferSupplier = OMX_BufferSupplyUnspecified;
    return OMX_ErrorNone;
  }
  auto* peer = static_cast<OMX_COMPONENTTYPE*>(peer_handle);
  const bool input = omx_port_is_input(port);

  OMX_PARAM_PORTDEFINITIONTYPE def{};
  setHeader(&def, sizeof(def));
  def.nPortIndex = peerPort;
  OMX_ERRORTYPE err = peer->GetParameter(peer, OMX_IndexParamPortDefinition, &def);
  if (err != OMX_ErrorNone) {
    fprintf(stderr, "In %s Tunneled Port Definition error=0x%08x Line=%d\n", fn,
            static_cast<unsigned>(err), input ? 1228 : 1359);
    return OMX_ErrorPortsNotCompatible;
  }
  // Both ports must have the same domain. Within it only the end marker of the encoding
  // enumeration is rejected; differing encodings are not compared here.
  bool compatible = def.eDomain == port->sPortParam.eDomain;
  if (compatible) {
    switch (def.eDomain) {
      case OMX_PortDomainAudio:
        compatible = def.format.audio.eEncoding != OMX_AUDIO_CodingMax;
        break;
      case OMX_PortDomainVideo:
        compatible = def.format.video.eCompressionFormat != OMX_VIDEO_CodingMax;
        break;
      case OMX_PortDomainOther: compatible = def.format.other.eFormat != OMX_OTHER_FormatMax; break;
      default: break;
    }
  }
  if (!compatible) return OMX_ErrorPortsNotCompatible;

  // Either way nTunnelFlags is built anew, so established and supplier bits of an earlier tunnel
  // do not survive. If the peer does not answer the vendor query, the set-up goes on as an
  // ordinary tunnel.
  if (port->nTunnelFlags & OMX_TUNNEL_PROPRIETARY) {
    OMX_VENDOR_PROP_TUNNELFLAGSTYPE flags{peerPort, 0, OMX_BufferSupplyUnspecified};
    err = peer->GetParameter(peer, OMX_IndexVendorCompPropTunnelFlags, &flags);
    if (err != OMX_ErrorNone) {
      fprintf(stderr,
              "In %s Proprietary Tunneled Buffer Supplier nTunneledPort=%d error=0x%08x Line=%d \n",
              fn, static_cast<int>(peerPort), static_cast<unsigned>(err), input ? 1295 : 1403);
      port->nTunnelFlags = 0;
    } else {
      port->nTunnelFlags = OMX_TUNNEL_PROPRIETARY;
    }
  } else {
    port->nTunnelFlags = 0;
  }

  // The output side only makes an offer, by writing itself into setup as supplier. The input side
  // has the last word and reports it through the SetParameter call further down.
  if (!input) {
    port->nTunnelBufferCount = def.nBufferCountMin;
    port->nTunnelFlags |= OMX_TUNNEL_ESTABLISHED | OMX_TUNNEL_SUPPLIER;
    port->eBufferSupplier = OMX_BufferSupplyOutput;
    port->hTunnelPeer = peer_handle;
    port->nTunnelPeerPort = peerPort;
    setup->eSupplier = OMX_BufferSupplyOutput;
    return OMX_ErrorNone;
  }

  port->nTunnelBufferCount = def.nBufferCountMin;
  OMX_PARAM_BUFFERSUPPLIERTYPE supplier{};
  setHeader(&supplier, sizeof(supplier));
  supplier.nPortIndex = peerPort;
  err = peer->GetParameter(peer, OMX_IndexParamCompBufferSupplier, &supplier);
  if (err != OMX_ErrorNone) {
    fprintf(stderr, "In %s Tunneled Buffer Supplier error=0x%08x Line=%d\n", fn,
            static_cast<unsigned>(err), 1270);
    return OMX_ErrorPortsNotCompatible;
  }
  port->hTunnelPeer = peer_handle;
  port->nTunnelPeerPort = peerPort;
  // A read-only tunnel or one without a preference makes the input port the supplier, and so does
  // a request that already names the input. If setup names the output, neither branch runs and
  // this port stays a non-supplier, since the supplier bit was cleared above.
  if ((setup->nTunnelFlags & OMX_PORTTUNNELFLAG_READONLY) ||
      setup->eSupplier == OMX_BufferSupplyUnspecified) {
    setup->eSupplier = OMX_BufferSupplyInput;
    port->nTunnelFlags |= OMX_TUNNEL_SUPPLIER;
    port->eBufferSupplier = OMX_BufferSupplyInput;
  } else if (setup->eSupplier == OMX_BufferSupplyInput) {
    port->nTunnelFlags |= OMX_TUNNEL_SUPPLIER;
    port->eBufferSupplier = OMX_BufferSupplyInput;
  }
  port->nTunnelFlags |= OMX_TUNNEL_ESTABLISHED;

  supplier.nPortIndex = peerPort;
  supplier.eBufferSupplier = port->eBufferSupplier;
  // The peer has to accept the outcome. If it refuses, flags and peer are cleared again, so this
  // port no longer counts as tunnelled and will not send buffers to that component.
  err = peer->SetParameter(peer, OMX_IndexParamCompBufferSupplier, &supplier);
  if (err != OMX_ErrorNone) {
    fprintf(stderr, "In %s Tunneled Buffer Supplier error=0x%08x Line=%d\n", fn,
            static_cast<unsigned>(err), 1340);
    port->nTunnelFlags = 0;
    port->hTunnelPeer = nullptr;
    port->nTunnelPeerPort = 0;
    return OMX_ErrorPortsNotCompatible;
  }
  return OMX_ErrorNone;
}

// ---------------------------------------------------------------------------
// Buffers given or registered by the client (or the tunnel supplier)
// ---------------------------------------------------------------------------

OMX_ERRORTYPE base_port_AllocateBuffer(omx_base_PortType* port, OMX_BUFFERHEADERTYPE** buffer,
                                       OMX_U32 portIndex, OMX_PTR appPrivate, OMX_U32 size) {
  // Allocates both data and header for one slot and gives the header to the caller. Supplier ports
  // are turned away because their buffers come from base_port_AllocateTunnelBuffer. Nothing is
  // entered in the tables until both allocations have succeeded.
  const char* fn = "base_port_AllocateBuffer";
  if (portIndex != port->sPortParam.nPortIndex || omx_port_is_tunneled_supplier(port))
    return OMX_ErrorBadPortIndex;
  if (!may_receive_buffers(port)) {
    fprintf(stderr, "In %s: The port is not allowed to receive buffers\n", fn);
    return OMX_ErrorIncorrectStateTransition;
  }
  if (size < port->sPortParam.nBufferSize) {
    fprintf(stderr, "In %s: Requested Buffer Size %lu is less than Minimum Buffer Size %lu\n", fn,
            static_cast<unsigned long>(size),
            static_cast<unsigned long>(port->sPortParam.nBufferSize));
    return OMX_ErrorIncorrectStateTransition;
  }
  // False keeps the slot states, which by the second call already describe registered buffers.
  if (!omx_port_alloc_tables(port, false)) return OMX_ErrorInsufficientResources;
  int slot = free_slot(port);
  if (slot < 0) {
    fprintf(stderr, "In %s Error: no available buffers\n", fn);
    return OMX_ErrorInsufficientResources;
  }
  // At least one byte is requested, so that a null result can only mean that memory ran out.
  auto* data = static_cast<OMX_U8*>(KVO_calloc(1, size > 0 ? size : 1));
  if (data == nullptr) return OMX_ErrorInsufficientResources;
  OMX_BUFFERHEADERTYPE* h = new_header(port, data, size, appPrivate);
  if (h == nullptr) {
    KVO_free(data);
    return OMX_ErrorInsufficientResources;
  }
  port->ppHeaders[slot] = h;
  // These bits tell base_port_FreeBuffer what belongs to the port: here both the data and the
  // header.
  port->pBufferState[slot] = OMX_BUFFER_DATA_ALLOCATED | OMX_BUFFER_HEADER_ALLOCATED;
  *buffer = h;
  // Comes last because it may wake a waiting enable, which should find the slot already filled.
  count_assigned(port);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE base_port_UseBuffer(omx_base_PortType* port, OMX_BUFFERHEADERTYPE** buffer,
                                  OMX_U32 portIndex, OMX_PTR appPrivate, OMX_U32 size,
                                  OMX_U8* data) {
  // Like base_port_AllocateBuffer, but around data that stays the caller's property. Besides the
  // client, the supplier at the other end of a tunnel calls this to register its buffers with a
  // non-supplier port.
  const char* fn = "base_port_UseBuffer";
  omx_base_component_PrivateType* priv = omx_port_owner(port);
  if (portIndex != port->sPortParam.nPortIndex || omx_port_is_tunneled_supplier(port))
    return OMX_ErrorBadPortIndex;
  // A supplier running base_port_AllocateTunnelBuffer reads this particular error as "not yet" and
  // tries again, which lets two tunnelled components begin their transitions at different moments.
  // Another error code would make it give up at once.
  if (!may_receive_buffers(port)) {
    fprintf(stderr, "In %s: The port of Comp %s is not allowed to receive buffers\n", fn,
            priv->name);
    return OMX_ErrorIncorrectStateTransition;
  }
  if (size < port->sPortParam.nBufferSize) {
    fprintf(stderr, "In %s: Port %d Given Buffer Size %lu is less than Minimum Buffer Size %lu\n",
            fn, static_cast<int>(portIndex), static_cast<unsigned long>(size),
            static_cast<unsigned long>(port->sPortParam.nBufferSize));
    return OMX_ErrorIncorrectStateTransition;
  }
  if (data == nullptr) return OMX_ErrorBadParameter;
  if (!omx_port_alloc_tables(port, false)) return OMX_ErrorInsufficientResources;
  int slot = free_slot(port);
  if (slot < 0) {
    fprintf(stderr, "In %s Error: no available buffers CompName=%s\n", fn, priv->name);
    return OMX_ErrorInsufficientResources;
  }
  // The caller gets the slot's own header: it is released by identity later.
  OMX_BUFFERHEADERTYPE* h = new_header(port, data, size, appPrivate);
  if (h == nullptr) return OMX_ErrorInsufficientResources;
  port->ppHeaders[slot] = h;
  // Marked as assigned, not allocated, so that base_port_FreeBuffer frees the header and leaves
  // the data to its owner.
  port->pBufferState[slot] = OMX_BUFFER_DATA_ASSIGNED | OMX_BUFFER_HEADER_ALLOCATED;
  port->bEmptyOfBuffers = OMX_FALSE;
  *buffer = h;
  count_assigned(port);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE base_port_FreeBuffer(omx_base_PortType* port, OMX_U32 portIndex,
                                   OMX_BUFFERHEADERTYPE* buffer) {
  if (portIndex != port->sPortParam.nPortIndex || omx_port_is_tunneled_supplier(port))
    return OMX_ErrorBadPortIndex;
  if (buffer == nullptr) return OMX_ErrorBadParameter;
  omx_base_component_PrivateType* priv = omx_port_owner(port);
  // Released by identity: the slot that holds this very header.
  int slot = -1;
  // Free slots are skipped and pointers are compared without being followed. A foreign header
  // therefore ends in OMX_ErrorBadParameter before any of its fields is read.
  for (OMX_U32 i = 0; i < port->nHeaderSlots && port->ppHeaders != nullptr; ++i) {
    if (port->pBufferState[i] != OMX_BUFFER_FREE && port->ppHeaders[i] == buffer) {
      slot = static_cast<int>(i);
      break;
    }
  }
  if (slot < 0) {
    fprintf(stderr, "In %s: header %p is not a buffer of port %u of %s\n", "base_port_FreeBuffer",
            static_cast<void*>(buffer), static_cast<unsigned>(portIndex), priv->name);
    return OMX_ErrorBadParameter;
  }
  // Losing a buffer outside a disable or an Idle to Loaded transition is reported to the client,
  // but the release still goes ahead.
  if (!may_lose_buffers(port))
    omx_base_component_event(port->hOwner, OMX_EventError, OMX_ErrorPortUnpopulated, portIndex,
                             nullptr);
  port->bFullOfBuffers = OMX_FALSE;
  const OMX_U32 state = port->pBufferState[slot];
  // The data goes first because its address is read from the header. Only parts with an
  // "allocated" bit are freed: both for a buffer from base_port_AllocateBuffer, just the header
  // for one from base_port_UseBuffer.
  if ((state & OMX_BUFFER_DATA_ALLOCATED) && buffer->pBuffer != nullptr) KVO_free(buffer->pBuffer);
  if (state & OMX_BUFFER_HEADER_ALLOCATED) KVO_free(buffer);
  port->ppHeaders[slot] = nullptr;
  port->pBufferState[slot] = OMX_BUFFER_FREE;
  count_released(port);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE base_port_AllocateTunnelBuffer(omx_base_PortType* port, OMX_U32 portIndex,
                                             OMX_U32 size) {
  // Fills the free slots of a supplier port. The data is allocated here, while the peer creates
  // each header in its UseBuffer and writes it into ppHeaders. If it fails halfway, the slots
  // filled so far stay registered, and a later call skips them and continues with the rest.
  const char* fn = "base_port_AllocateTunnelBuffer";
  if (portIndex != port->sPortParam.nPortIndex) {
    fprintf(stderr, "In %s: Bad Port Index\n", fn);
    return OMX_ErrorBadPortIndex;
  }
  if (!omx_port_is_tunneled_supplier(port)) {
    fprintf(stderr, "In %s: Port is not tunneled Flag=%x\n", fn,
            static_cast<unsigned>(port->nTunnelFlags.load()));
    return OMX_ErrorBadPortIndex;
  }
  if (!may_receive_buffers(port)) {
    fprintf(stderr, "In %s: The port is not allowed to receive buffers\n", fn);
    return OMX_ErrorIncorrectStateTransition;
  }
  if (!omx_port_alloc_tables(port, false)) return OMX_ErrorInsufficientResources;
  OMX_COMPONENTTYPE* peer = peer_of(port);
  // Counts refusals over the whole call, not per buffer, so the total waiting time does not grow
  // with the number of slots.
  int refusals = 0;
  const OMX_U32 n = std::min(port->nHeaderSlots, port->sPortParam.nBufferCountActual);
  for (OMX_U32 i = 0; i < n; ++i) {
    if (port->pBufferState[i] != OMX_BUFFER_FREE) continue;
    auto* data = static_cast<OMX_U8*>(KVO_calloc(1, size > 0 ? size : 1));
    if (data == nullptr) return OMX_ErrorInsufficientResources;
    for (;;) {
      OMX_ERRORTYPE err =
          peer->UseBuffer(peer, &port->ppHeaders[i], port->nTunnelPeerPort, nullptr, size, data);
      if (err == OMX_ErrorNone) break;
      // The peer may not have started its own transition yet, so this one error is retried after a
      // pause. The same data block is offered again on each attempt.
      if (err == OMX_ErrorIncorrectStateTransition && ++refusals < OMX_TUNNEL_RETRY_LIMIT) {
        sleep_ms(OMX_TUNNEL_RETRY_DELAY_MS);
        continue;
      }
      // The peer did not take the data and the slot is still marked free, so nobody else would
      // release this block.
      KVO_free(data);
      if (err == OMX_ErrorIncorrectStateTransition)
        fprintf(stderr, "In %s Tunneled Component Couldn't Use Buffer %x \n", fn,
                static_cast<unsigned>(err));
      return err;
    }
    // Only the data is this port's to free; the header belongs to the peer and must go back
    // through the peer's FreeBuffer.
    port->pBufferState[i] = OMX_BUFFER_DATA_ALLOCATED;
    OMX_U32 assigned = ++port->nAssignedBuffers;
    if (assigned == port->sPortParam.nBufferCountActual) {
      omx_port_set_populated(port, true);
      port->bFullOfBuffers = OMX_TRUE;
    }
    // The new buffer starts at home. pBufferSem is not raised with it, so the queue can be full
    // while the semaphore is at zero; base_port_EnablePort raises it when the component is already
    // executing.
    queue(port->pBufferQueue, port->ppHeaders[i]);
  }
  return OMX_ErrorNone;
}

namespace {

// Every buffer of the supplier port back from its peer and freed.
OMX_ERRORTYPE free_supplied(omx_base_PortType* port) {
  OMX_COMPONENTTYPE* peer = peer_of(port);
  int retries = 0;
  for (OMX_U32 i = 0; i < port->nHeaderSlots && port->ppHeaders != nullptr; ++i) {
    if (port->pBufferState[i] == OMX_BUFFER_FREE) continue;
    port->bFullOfBuffers = OMX_FALSE;
    OMX_BUFFERHEADERTYPE* h = port->ppHeaders[i];
    // Read in advance, because the header no longer exists once the peer's FreeBuffer has
    // succeeded.
    OMX_U8* data = h != nullptr ? h->pBuffer : nullptr;
    while (h != nullptr) {
      OMX_ERRORTYPE err = peer->FreeBuffer(peer, port->nTunnelPeerPort, h);
      if (err == OMX_ErrorNone) break;
      fprintf(stderr, "Tunneled Component Couldn't free buffer %i \n", static_cast<int>(i));
      // Only a peer that is not ready yet is asked again. Another error ends the function with
      // this slot and the later ones still registered.
      if (err != OMX_ErrorIncorrectStateTransition) return err;
      if (retries >= OMX_TUNNEL_RETRY_LIMIT) break;
      fprintf(stderr, "Waiting for next try %i \n", retries);
      ++retries;
      sleep_ms(OMX_TUNNEL_RETRY_DELAY_MS);
    }
    // The data goes only once the peer let go of its header.
    if ((port->pBufferState[i] & OMX_BUFFER_DATA_ALLOCATED) && data != nullptr) KVO_free(data);
    port->ppHeaders[i] = nullptr;
    port->pBufferState[i] = OMX_BUFFER_FREE;
    OMX_U32 left = --port->nAssignedBuffers;
    if (left == 0) {
      omx_port_set_populated(port, false);
      port->bEmptyOfBuffers = OMX_TRUE;
    }
  }
  return OMX_ErrorNone;
}

}  // namespace

OMX_ERRORTYPE base_port_FreeTunnelBuffer(omx_base_PortType* port, OMX_U32 portIndex) {
  // Checks the request and leaves the work to free_supplied. The buffers must be home and out of
  // the queue by then; base_port_DisablePort sees to both before it calls this.
  const char* fn = "base_port_FreeTunnelBuffer";
  if (portIndex != port->sPortParam.nPortIndex) {
    fprintf(stderr, "In %s: Bad Port Index\n", fn);
    return OMX_ErrorBadPortIndex;
  }
  if (!omx_port_is_tunneled_supplier(port)) {
    fprintf(stderr, "In %s: Port is not tunneled\n", fn);
    return OMX_ErrorBadPortIndex;
  }
  if (!may_lose_buffers(port))
    omx_base_component_event(port->hOwner, OMX_EventError, OMX_ErrorPortUnpopulated, portIndex,
                             nullptr);
  return free_supplied(port);
}

OMX_ERRORTYPE omx_port_take_back_tunnel_buffers(omx_base_PortType* port) {
  // Also covers ports that are no supplier or have nothing registered, so it can be called without
  // checking first.
  if (!omx_port_is_tunneled_supplier(port) || port->nAssignedBuffers == 0) return OMX_ErrorNone;
  while (queue_get_count(port->pBufferQueue) > 0) dequeue(port->pBufferQueue);
  // The queue has been emptied before this step because the peer is about to free the headers, and
  // entries left behind would point to freed memory.
  const OMX_ERRORTYPE err = free_supplied(port);
  port->bFullOfBuffers = OMX_FALSE;
  // If some buffers could not be freed, the tables stay, as they are the only record of what is
  // still registered.
  if (port->nAssignedBuffers == 0) omx_port_free_tables(port);
  return err;
}

// ---------------------------------------------------------------------------
// Buffer hand-over
// ---------------------------------------------------------------------------

OMX_ERRORTYPE base_port_SendBufferFunction(omx_base_PortType* port, OMX_BUFFERHEADERTYPE* buffer) {
  // Takes in a header from the client or the tunnel peer and queues it for the buffer thread. On
  // an error the buffer has not been queued and remains with the caller.
  const char* fn = "base_port_SendBufferFunction";
  omx_base_component_PrivateType* priv = omx_port_owner(port);
  if (buffer == nullptr) return OMX_ErrorBadParameter;
  // A header names a port on each side of the transfer; only the one for this port's direction can
  // be checked here.
  const OMX_U32 index =
      omx_port_is_input(port) ? buffer->nInputPortIndex : buffer->nOutputPortIndex;
  if (index != port->sPortParam.nPortIndex) {
    fprintf(stderr, "In %s: wrong port for this operation portIndex=%d port->portIndex=%d\n", fn,
            static_cast<int>(index), static_cast<int>(port->sPortParam.nPortIndex));
    return OMX_ErrorBadPortIndex;
  }
  // Read once, so that the checks and the message all speak of the same value even if the state
  // changes meanwhile.
  const OMX_STATETYPE state = priv->state;
  if (state == OMX_StateInvalid) {
    fprintf(stderr, "In %s: we are in OMX_StateInvalid\n", fn);
    return OMX_ErrorInvalidState;
  }
  if (state != OMX_StateIdle && state != OMX_StateExecuting && state != OMX_StatePause) {
    fprintf(stderr, "In %s: we are not in executing/paused/idle state, but in %d\n", fn,
            static_cast<int>(state));
    return OMX_ErrorIncorrectStateOperation;
  }
  // Checked and queued under the flush lock: a buffer let in just before a
  // flush starts is in the queue (and counted) when the flush empties it, and
  // never slips in behind the flush to stay with the buffer thread for good.
  Lock lock(&priv->flushMutex);
  // A supplier is still let in while its port is being disabled, because the disable waits for its
  // buffers to come home this way. Other ports refuse then. A tunnelled non-supplier also refuses
  // on the way to Idle, which leaves the buffer with the supplier.
  const bool supplier = omx_port_is_tunneled_supplier(port);
  const bool going_disabled = port->bGoingToDisabled == OMX_TRUE;
  if (!omx_port_is_enabled(port) || (going_disabled && !supplier) ||
      ((priv->transientState == OMX_TransStateExecutingToIdle ||
        priv->transientState == OMX_TransStatePauseToIdle) &&
       omx_port_is_tunneled(port) && !omx_port_is_supplier(port))) {
    fprintf(stderr, "In %s: Port %d is disabled comp = %s, transientState : %d \n", fn,
            static_cast<int>(port->sPortParam.nPortIndex), priv->name,
            static_cast<int>(priv->transientState.load()));
    return OMX_ErrorIncorrectStateOperation;
  }
  OMX_ERRORTYPE err = checkHeader(buffer, sizeof(OMX_BUFFERHEADERTYPE));
  if (err != OMX_ErrorNone) {
    fprintf(stderr, "In %s: received wrong buffer header on input port\n", fn);
    return err;
  }
  if (port->bBeingFlushed == OMX_TRUE || (going_disabled && supplier)) {
    // A non-supplier sends the buffer back with an error. A supplier has nobody to send it back
    // to, so it keeps it.
    if (!supplier) return OMX_ErrorIncorrectStateOperation;
    // The buffer waits at home until the flush or the disable is over.
    queue(port->pBufferQueue, buffer);
    // bMgmtSem is left alone here, so a buffer that merely comes home gives the buffer thread no
    // new work signal.
    tsem_up(port->pBufferSem);
    return OMX_ErrorNone;
  }
  // Queue first, then signal: raised the other way round, the semaphores could wake the buffer
  // thread before there is anything to take out.
  if (!queue(port->pBufferQueue, buffer)) return OMX_ErrorInsufficientResources;
  tsem_up(port->pBufferSem);
  tsem_up(priv->bMgmtSem);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE base_port_ReturnBufferFunction(omx_base_PortType* port,
                                             OMX_BUFFERHEADERTYPE* buffer) {
  // Sends a finished buffer to one of three places: a non-supplier gives it to its peer, a
  // supplier passes it on to the peer or keeps it, and an untunnelled port returns it to the
  // client through the callback.
  const char* fn = "base_port_ReturnBufferFunction";
  omx_base_component_PrivateType* priv = omx_port_owner(port);
  if (buffer == nullptr) return OMX_ErrorBadParameter;
  if (omx_port_is_tunneled(port) && !omx_port_is_supplier(port)) {
    OMX_ERRORTYPE err = give_to_peer(port, buffer, true);
    if (err != OMX_ErrorNone) {
      if (omx_port_is_input(port))
        fprintf(stderr, "In %s eError %08x in FillThis Buffer from Component %s Non-Supplier\n", fn,
                static_cast<unsigned>(err), priv->name);
      else
        fprintf(stderr, "In %s eError %08x in EmptyThis Buffer from Component %s Non-Supplier\n",
                fn, static_cast<unsigned>(err), priv->name);
    }
    return OMX_ErrorNone;
  }
  if (omx_port_is_tunneled_supplier(port)) {
    if (port->bBeingFlushed != OMX_TRUE) {
      // If the peer does not take the buffer, it goes back into the queue with its semaphore
      // raised, so that it stays available and counts as home.
      if (give_to_peer(port, buffer, false) != OMX_ErrorNone) {
        queue(port->pBufferQueue, buffer);
        tsem_up(port->pBufferSem);
      }
    } else {
      // During a flush the buffer must not travel again. Queueing it here is what lets
      // omx_port_wait_tunnel_buffers_home reach its count.
      queue(port->pBufferQueue, buffer);
      port->nFlushedBufferCount++;
    }
    return OMX_ErrorNone;
  }
  if (port->BufferProcessedCallback != nullptr)
    port->BufferProcessedCallback(port->hOwner, priv->callbackData, buffer);
  return OMX_ErrorNone;
}

// ---------------------------------------------------------------------------
// Enable, disable, flush
// ---------------------------------------------------------------------------

OMX_ERRORTYPE base_port_EnablePort(omx_base_PortType* port) {
  // Marks the port enabled, then gets its buffers: a supplier allocates them, another port waits
  // for them to be registered. A failure takes the mark back. For a port that is already enabled
  // only the request flag is cleared.
  const char* fn = "base_port_EnablePort";
  omx_base_component_PrivateType* priv = omx_port_owner(port);
  if (omx_port_is_enabled(port)) {
    port->bGoingToEnabled = OMX_FALSE;
    return OMX_ErrorNone;
  }
  omx_port_set_enabled(port, true);
  const OMX_STATETYPE state = priv->state;
  // In these states no buffers are due yet; they follow with the transition from Loaded to Idle,
  // so the enable is complete at once.
  const bool loaded = state == OMX_StateLoaded || state == OMX_StateWaitForResources;
  OMX_ERRORTYPE result = OMX_ErrorNone;
  if (!loaded) {
    if (!omx_port_is_tunneled_supplier(port)) {
      // The buffers are registered by other threads through base_port_AllocateBuffer or
      // base_port_UseBuffer, and count_assigned raises pAllocSem when the last one is in.
      if (wait_alloc_sem_until(
              port, [&] { return port->nAssignedBuffers >= port->sPortParam.nBufferCountActual; },
              "the buffers of the enabled port", fn))
        omx_port_set_populated(port, true);
      else
        result = OMX_ErrorPortUnresponsiveDuringAllocation;
    } else {
      result = port->AllocateTunnelBuffer(port, port->sPortParam.nPortIndex,
                                          port->sPortParam.nBufferSize);
      if (result != OMX_ErrorNone) {
        fprintf(stderr, "In %s Allocating Tunnel Buffer Error=%x\n", fn,
                static_cast<unsigned>(result));
      } else {
        omx_port_set_populated(port, true);
        if (priv->state == OMX_StateExecuting) {
          // The allocation queued the buffers without signalling them, so a running buffer thread
          // is told now: 4 buffers give four raises on each semaphore. In other states they stay
          // queued without a signal.
          for (OMX_U32 i = 0; i < port->sPortParam.nBufferCountActual; ++i) {
            tsem_up(port->pBufferSem);
            tsem_up(priv->bMgmtSem);
          }
        }
      }
    }
  }
  if (result != OMX_ErrorNone) omx_port_set_enabled(port, false);
  // Cleared only here, because may_receive_buffers depends on it throughout the allocation or the
  // wait above.
  port->bGoingToEnabled = OMX_FALSE;
  return result;
}

OMX_ERRORTYPE base_port_DisablePort(omx_base_PortType* port) {
  // Gets rid of the port's buffers and then marks it disabled. A supplier collects and frees its
  // own, another port waits until each has been freed from outside. If the wait times out, the
  // port stays enabled and only the request flag is cleared.
  const char* fn = "base_port_DisablePort";
  omx_base_component_PrivateType* priv = omx_port_owner(port);
  if (!omx_port_is_enabled(port)) {
    port->bGoingToDisabled = OMX_FALSE;
    return OMX_ErrorNone;
  }
  OMX_ERRORTYPE result = OMX_ErrorNone;
  if (priv->state != OMX_StateLoaded) {
    if (omx_port_is_tunneled_supplier(port)) {
      // Never free a buffer that the peer still holds.
      if (!omx_port_wait_tunnel_buffers_home(port, fn)) {
        port->bGoingToDisabled = OMX_FALSE;
        return OMX_ErrorPortUnresponsiveDuringDeallocation;
      }
      while (queue_get_count(port->pBufferQueue) > 0) dequeue(port->pBufferQueue);
      // The queue is empty now, so counts left in the semaphore would announce buffers that are
      // about to be freed.
      tsem_reset(port->pBufferSem);
      result = port->FreeTunnelBuffer(port, port->sPortParam.nPortIndex);
      if (result != OMX_ErrorNone)
        fprintf(stderr, "In %s Freeing Tunnel Buffer Error=%x\n", fn,
                static_cast<unsigned>(result));
    } else {
      // Raised only from zero: that is enough to get a blocked thread moving and does not pile up
      // further counts.
      if (priv->bMgmtSem->semval == 0) tsem_up(priv->bMgmtSem);
      bool freed = wait_alloc_sem_until(
          port, [&] { return port->nAssignedBuffers == 0; }, "the buffers of the disabled port",
          fn);
      tsem_reset(priv->bMgmtSem);
      if (!freed) {
        port->bGoingToDisabled = OMX_FALSE;
        return OMX_ErrorPortUnresponsiveDuringDeallocation;
      }
    }
  }
  // The port is marked disabled before the request flag is dropped. The other order would leave a
  // moment in which the send function sees neither and accepts a buffer for a port that has none
  // registered.
  omx_port_set_enabled(port, false);
  port->bGoingToDisabled = OMX_FALSE;
  return result;
}

OMX_ERRORTYPE base_port_FlushProcessingBuffers(omx_base_PortType* port) {
  // Works in a fixed order: mark the port, let the buffer thread give back what it holds, empty
  // the queue, wait for a supplier's buffers to come home, remove the mark and let the thread go
  // on. After a time-out the later steps still run, so the mark is not left standing.
  const char* fn = "base_port_FlushProcessingBuffers";
  omx_base_component_PrivateType* priv = omx_port_owner(port);
  OMX_ERRORTYPE result = OMX_ErrorNone;
  // A port of the other domain is no buffer thread's: no mark and no
  // hand-shake for it.
  const bool own_domain = port->sPortParam.eDomain != OMX_PortDomainOther;
  const bool thread_runs = priv->bufferMgmtThreadRC == 0 && own_domain;

  if (own_domain) {
    Lock lock(&priv->flushMutex);
    // A flush that starts while no port is being flushed owes nothing to an
    // earlier one: an answer the buffer thread gave after that flush had
    // stopped waiting for it must not count as the answer to this one.
    if (!omx_port_any_flushed(priv)) tsem_reset(priv->flushAllSem);
    // Set under the lock the send function also takes, so each arriving buffer is either queued
    // before the mark or treated as arriving during a flush.
    port->bBeingFlushed = OMX_TRUE;
    if (thread_runs) {
      // The thread may be blocked on either semaphore, for work or because of a pause, and has to
      // be woken from both to take part in the hand-shake.
      if (priv->bMgmtSem->semval == 0) tsem_up(priv->bMgmtSem);
      if (priv->state == OMX_StatePause) tsem_signal(priv->pauseSem);
    }
  }
  bool handshake = false;
  if (thread_runs) {
    // The buffer thread gives back what it holds, then raises flushAllSem.
    handshake = tsem_down_timewait_ms(priv->flushAllSem, priv->nWaitTimeoutMs) == 1;
    if (!handshake) {
      fprintf(stderr, "[%s] In %s: time-out after %u ms waiting for the buffer thread on port %u\n",
              priv->name, fn, priv->nWaitTimeoutMs.load(), port->sPortParam.nPortIndex);
      result = OMX_ErrorTimeout;
    }
  }

  tsem_reset(priv->bMgmtSem);

  const bool tunneled = omx_port_is_tunneled(port);
  const bool supplier = omx_port_is_supplier(port);
  // The semaphore, not the queue length, ends this loop, because a supplier's buffers go straight
  // back to the tail of the same queue. With 3 counts and 3 buffers, three passes leave the
  // semaphore at 0 and still 3 buffers queued.
  while (port->pBufferSem->semval > 0) {
    if (!tsem_trydown(port->pBufferSem)) break;
    if (queue_get_count(port->pBufferQueue) == 0) break;
    auto* h = static_cast<OMX_BUFFERHEADERTYPE*>(dequeue(port->pBufferQueue));
    if (h == nullptr) break;
    // Buffers the port does not own go back to where they came from: the peer of a non-supplier or
    // the client.
    if (tunneled && !supplier) {
      give_to_peer(port, h, true);
    } else if (tunneled && supplier) {
      queue(port->pBufferQueue, h);
    } else if (port->BufferProcessedCallback != nullptr) {
      port->BufferProcessedCallback(port->hOwner, priv->callbackData, h);
    }
  }

  if (tunneled && supplier) {
    // Runs without flushMutex, since the peer's returning buffers need it to get in. The lock is
    // taken only once the waiting is over.
    const bool home = omx_port_wait_tunnel_buffers_home(port, fn);
    // The peer's last hand-back may still be raising pBufferSem after queueing:
    // the count is settled under the lock it does that in.
    Lock lock(&priv->flushMutex);
    if (home) {
      // With all buffers home the port is left as after base_port_AllocateTunnelBuffer: a full
      // queue and a semaphore at zero.
      tsem_reset(port->pBufferSem);
    } else {
      // The flush failed: what is at home goes back to the buffer thread, or
      // it would sit in the queue for good.
      result = OMX_ErrorTimeout;
      // Starting from zero makes the count match the queue exactly: if 3 of 4 buffers came home,
      // pBufferSem ends at 3, whatever was raised during the wait.
      tsem_reset(port->pBufferSem);
      for (int i = queue_get_count(port->pBufferQueue); i > 0; --i) {
        tsem_up(port->pBufferSem);
        tsem_up(priv->bMgmtSem);
      }
    }
  }

  {
    Lock lock(&priv->flushMutex);
    port->bBeingFlushed = OMX_FALSE;
  }
  // Release the buffer thread from its side of the hand-shake (also after a
  // time-out, in case it arrives late).
  if (thread_runs) tsem_up(priv->flushSem);
  return result;
}
