/*
 * Runs the buffer thread of a component that consumes data, in one form for a single input port
 * and one for two. Each pass answers a running flush, waits for a queued header, takes it, reports
 * its mark and end-of-stream flag, and offers its data to BufferMgmtCallback. A header goes back
 * once nFilledLen is 0; until then it stays in held and the next pass offers it again. The need
 * flags mirror held: need is true exactly while the slot is empty, and the flush step updates both
 * together.
 */
#include "pipeline/omx/omx_base_sink.h"

#include <cstdio>

#include "pipeline/omx/omx_base_class.h"
#include "pipeline/omx/omx_buffer_mgmt.h"

OMX_ERRORTYPE omx_base_sink_Constructor(OMX_COMPONENTTYPE* handle, const char* name) {
  return omx_base_class_construct<omx_base_sink_PrivateType>(handle, name,
                                                             omx_base_sink_BufferMgmtFunction);
}

OMX_ERRORTYPE omx_base_sink_Destructor(OMX_COMPONENTTYPE* handle) {
  return omx_base_component_Destructor(handle);
}

void* omx_base_sink_BufferMgmtFunction(void* arg) {
  auto* handle = static_cast<OMX_COMPONENTTYPE*>(arg);
  // The cast requires that the component's private record derives from omx_base_sink_PrivateType,
  // since BufferMgmtCallback is read through it.
  auto* priv = static_cast<omx_base_sink_PrivateType*>(omx_private(handle));
  omx_base_PortType* port = priv->ports[0];
  OMX_BUFFERHEADERTYPE* held = nullptr;
  bool need = true;
  omx_bmgmt_announce(priv, "omx_base_sink_BufferMgmtFunction");

  while (omx_bmgmt_should_run(priv, false)) {
    omx_bmgmt_flush_step(priv, &port, &held, &need, 1);

    // Peeking at the count keeps the thread from blocking on one port. The wait ends after 100 ms
    // at the latest, and the state is checked again after it because it may have changed
    // meanwhile.
    if (need && port->pBufferSem->semval == 0) {
      if (omx_bmgmt_below_idle(priv)) break;
      omx_bmgmt_wait_for_work(priv);
    }
    if (omx_bmgmt_below_idle(priv)) break;

    if (need && port->pBufferSem->semval > 0) {
      if (!tsem_trydown(port->pBufferSem)) continue;
      // A count may have no header behind it; it is then used up and the pass starts over.
      if (queue_get_count(port->pBufferQueue) == 0) continue;
      held = omx_bmgmt_take(port);
      if (held == nullptr) {
        fprintf(stderr, "Had NULL input buffer!!\n");
        break;
      }
      need = false;
    }
    if (held == nullptr) continue;

    if (held->nFlags & OMX_BUFFERFLAG_EOS) {
      omx_base_component_event(handle, OMX_EventBufferFlag, held->nEndOfStreamData, held->nFlags,
                               nullptr);
      // Cleared so that a header kept for several passes reports its end of stream once.
      held->nFlags = 0;
    }
    if (held->hMarkTargetComponent == handle) {
      omx_base_component_event(handle, OMX_EventMark, 1, 0, held->pMarkData);
      held->hMarkTargetComponent = nullptr;
    }
    // A paused sink keeps its buffer (and its data) until it runs again.
    if (port->bBeingFlushed != OMX_TRUE) omx_bmgmt_wait_while_paused(priv, &port, 1);
    // Example: if the callback cuts nFilledLen from 4096 to 1024, the header stays and is offered
    // again with 1024. Outside Executing the data is dropped, so the header goes back unprocessed.
    if (priv->BufferMgmtCallback != nullptr && held->nFilledLen != 0 &&
        priv->state == OMX_StateExecuting)
      priv->BufferMgmtCallback(handle, held);
    else
      held->nFilledLen = 0;
    // A pause that began during the callback also holds back the return; a flush ends this wait.
    if (port->bBeingFlushed != OMX_TRUE) omx_bmgmt_wait_while_paused(priv, &port, 1);

    if (held->nFilledLen == 0) {
      port->ReturnBufferFunction(port, held);
      held = nullptr;
      need = true;
    }
  }
  return nullptr;
}

void* omx_base_sink_twoport_BufferMgmtFunction(void* arg) {
  auto* handle = static_cast<OMX_COMPONENTTYPE*>(arg);
  auto* priv = static_cast<omx_base_sink_PrivateType*>(omx_private(handle));
  const char* fn = "omx_base_sink_twoport_BufferMgmtFunction";
  omx_base_PortType* ports[2] = {priv->ports[0], priv->ports[1]};
  OMX_BUFFERHEADERTYPE* held[2] = {nullptr, nullptr};
  bool need[2] = {true, true};
  omx_bmgmt_announce(priv, fn);

  // A skipped port never gets a held header, and its semaphore count does not keep the loop awake.
  auto skipped = [&](int k) { return ports[k]->sPortParam.eDomain == OMX_PortDomainOther; };

  while (omx_bmgmt_should_run(priv, false)) {
    omx_bmgmt_flush_step(priv, ports, held, need, 2);

    bool available = false;
    for (int k = 0; k < 2; ++k)
      if (!skipped(k) && need[k] && ports[k]->pBufferSem->semval > 0) available = true;
    bool holding = (held[0] != nullptr) || (held[1] != nullptr);
    // A header still held needs another pass even when nothing new is queued, so the thread waits
    // here only when both slots are empty.
    if (!available && !holding) {
      if (omx_bmgmt_below_idle(priv)) break;
      omx_bmgmt_wait_for_work(priv);
    }
    if (omx_bmgmt_below_idle(priv)) break;

    bool failed = false;
    for (int k = 0; k < 2; ++k) {
      if (skipped(k) || !need[k] || ports[k]->pBufferSem->semval == 0) continue;
      if (!tsem_trydown(ports[k]->pBufferSem)) continue;
      if (queue_get_count(ports[k]->pBufferQueue) == 0) continue;
      held[k] = omx_bmgmt_take(ports[k]);
      if (held[k] == nullptr) {
        fprintf(stderr, "Had NULL Input buffer!! op is=%d,iq=%d\n",
                static_cast<int>(ports[k]->pBufferSem->semval),
                queue_get_count(ports[k]->pBufferQueue));
        failed = true;
        break;
      }
      need[k] = false;
    }
    if (failed) break;

    OMX_MARKTYPE pending = omx_base_component_take_pending_mark(priv);
    for (int k = 0; k < 2; ++k) {
      OMX_BUFFERHEADERTYPE* h = held[k];
      if (skipped(k) || h == nullptr) continue;
      if (pending.hMarkTargetComponent != nullptr) {
        h->hMarkTargetComponent = pending.hMarkTargetComponent;
        h->pMarkData = pending.pMarkData;
      }
      if (h->hMarkTargetComponent == handle) {
        omx_base_component_event(handle, OMX_EventMark, 1, static_cast<OMX_U32>(k), h->pMarkData);
        h->hMarkTargetComponent = nullptr;
      }
      if (ports[k]->bBeingFlushed != OMX_TRUE) omx_bmgmt_wait_while_paused(priv, ports, 2);
      // Read once, so the state that decides the branch is also the one printed.
      const OMX_STATETYPE state = priv->state;
      if (state == OMX_StateExecuting) {
        if (priv->BufferMgmtCallback != nullptr && h->nFilledLen != 0)
          priv->BufferMgmtCallback(handle, h);
        else
          h->nFilledLen = 0;
      } else {
        const OMX_U32 t = priv->transientState;
        fprintf(stderr, "In %s Received Buffer in non-Executing State(%x)\n", fn,
                static_cast<unsigned>(state));
        // Data is dropped only on the way from Executing or Pause to Idle. Otherwise 500 unread
        // bytes stay 500, and the header is kept unless it carries the end-of-stream flag.
        if (t == OMX_TransStateExecutingToIdle || t == OMX_TransStatePauseToIdle) h->nFilledLen = 0;
      }
      const bool eos = (h->nFlags & OMX_BUFFERFLAG_EOS) != 0;
      if (eos)
        omx_base_component_event(handle, OMX_EventBufferFlag, static_cast<OMX_U32>(k), h->nFlags,
                                 nullptr);
      // An end-of-stream header leaves in the same pass, whatever data remains, so its event is
      // not repeated.
      if (h->nFilledLen == 0 || eos) {
        ports[k]->ReturnBufferFunction(ports[k], h);
        held[k] = nullptr;
        need[k] = true;
      }
    }
    // A buffer kept outside Executing waits for a state change.
    if ((held[0] != nullptr || held[1] != nullptr) && priv->state != OMX_StateExecuting)
      omx_bmgmt_wait_for_work(priv);
  }
  return nullptr;
}
