/*
 * Runs the buffer thread of a component that produces data, in one form for a single output port
 * and one for two. Empty headers arrive through the port's queue, BufferMgmtCallback fills them
 * while the component is Executing, and ReturnBufferFunction sends them on. A header the callback
 * left empty stays in held and is offered again after a bounded wait, so a producer with nothing
 * ready does not spin. Flushes are answered at the top of each pass, and a pause is waited out
 * before the callback and before the return.
 */
#include "pipeline/omx/omx_base_source.h"

#include <cstdio>

#include "pipeline/omx/omx_base_class.h"
#include "pipeline/omx/omx_buffer_mgmt.h"

OMX_ERRORTYPE omx_base_source_Constructor(OMX_COMPONENTTYPE* handle, const char* name) {
  return omx_base_class_construct<omx_base_source_PrivateType>(handle, name,
                                                               omx_base_source_BufferMgmtFunction);
}

OMX_ERRORTYPE omx_base_source_Destructor(OMX_COMPONENTTYPE* handle) {
  return omx_base_component_Destructor(handle);
}

void* omx_base_source_BufferMgmtFunction(void* arg) {
  auto* handle = static_cast<OMX_COMPONENTTYPE*>(arg);
  auto* priv = static_cast<omx_base_source_PrivateType*>(omx_private(handle));
  const char* fn = "omx_base_source_BufferMgmtFunction";
  // Looked up once, so port 0 must exist before the thread starts and stay the same record while
  // it runs.
  omx_base_PortType* port = priv->ports[0];
  OMX_BUFFERHEADERTYPE* held = nullptr;
  bool need = true;
  omx_bmgmt_announce(priv, fn);

  while (omx_bmgmt_should_run(priv, false)) {
    omx_bmgmt_flush_step(priv, &port, &held, &need, 1);
    if (need && port->pBufferSem->semval == 0) {
      if (omx_bmgmt_below_idle(priv)) break;
      omx_bmgmt_wait_for_work(priv);
    }
    // Checked again because the state may have dropped during the wait above.
    if (omx_bmgmt_below_idle(priv)) break;

    if (need && port->pBufferSem->semval > 0) {
      if (!tsem_trydown(port->pBufferSem)) continue;
      if (queue_get_count(port->pBufferQueue) == 0) continue;
      held = omx_bmgmt_take(port);
      if (held == nullptr) {
        fprintf(stderr, "In %s Had NULL output buffer!!\n", fn);
        break;
      }
      need = false;
    }
    if (held == nullptr) continue;

    // A header may come round again still marked as end of stream. Clearing it makes the test
    // after the callback see only what the callback sets now.
    if (held->nFlags == OMX_BUFFERFLAG_EOS) held->nFlags = 0;
    OMX_MARKTYPE mark = omx_base_component_take_pending_mark(priv);
    if (mark.hMarkTargetComponent != nullptr) {
      held->hMarkTargetComponent = mark.hMarkTargetComponent;
      held->pMarkData = mark.pMarkData;
    }
    if (held->hMarkTargetComponent == handle) {
      omx_base_component_event(handle, OMX_EventMark, 1, 0, held->pMarkData);
      held->hMarkTargetComponent = nullptr;
    }
    if (port->bBeingFlushed != OMX_TRUE) omx_bmgmt_wait_while_paused(priv, &port, 1);
    // Only an empty header is filled. One that arrives with nFilledLen 100 is set to 0 in this
    // pass and, while Executing, offered to the callback in the next.
    if (priv->BufferMgmtCallback != nullptr && held->nFilledLen == 0 &&
        priv->state == OMX_StateExecuting)
      priv->BufferMgmtCallback(handle, held);
    else
      held->nFilledLen = 0;
    if (port->bBeingFlushed != OMX_TRUE) omx_bmgmt_wait_while_paused(priv, &port, 1);

    // The comparison is exact: with further bits set beside the end-of-stream flag, the header is
    // still sent on, but no event is raised and bIsEOSReached stays as it was.
    if (held->nFlags == OMX_BUFFERFLAG_EOS) {
      omx_base_component_event(handle, OMX_EventBufferFlag, 0, 1, nullptr);
      // From here on an empty header waits up to 100 ms a pass instead of 10 ms. The callback is
      // still called on each pass while Executing, and nothing in this loop clears the flag.
      priv->bIsEOSReached = OMX_TRUE;
    }
    // After the end of stream an empty header stays here (no endless round
    // of empty buffers through the graph).
    if (held->nFilledLen != 0 || (held->nFlags & OMX_BUFFERFLAG_EOS)) {
      port->ReturnBufferFunction(port, held);
      held = nullptr;
      need = true;
    } else if (priv->state != OMX_StateExecuting || priv->bIsEOSReached == OMX_TRUE) {
      // Nothing to fill now: wait for a state change instead of spinning.
      omx_bmgmt_wait_for_work(priv);
    } else {
      // Executing, but the callback produced nothing: pause for at most 10 ms, then offer it the
      // same header again.
      omx_bmgmt_idle_pass(priv);
    }
  }
  return nullptr;
}

void* omx_base_source_twoport_BufferMgmtFunction(void* arg) {
  auto* handle = static_cast<OMX_COMPONENTTYPE*>(arg);
  auto* priv = static_cast<omx_base_source_PrivateType*>(omx_private(handle));
  const char* fn = "omx_base_source_twoport_BufferMgmtFunction";
  omx_base_PortType* ports[2] = {priv->ports[0], priv->ports[1]};
  OMX_BUFFERHEADERTYPE* held[2] = {nullptr, nullptr};
  bool need[2] = {true, true};
  omx_bmgmt_announce(priv, fn);

  // Skipped ports are left out of taking and filling, but the flush step still receives both.
  auto skipped = [&](int k) { return ports[k]->sPortParam.eDomain == OMX_PortDomainOther; };

  while (omx_bmgmt_should_run(priv, false)) {
    omx_bmgmt_flush_step(priv, ports, held, need, 2);

    bool available = false;
    for (int k = 0; k < 2; ++k)
      if (!skipped(k) && need[k] && ports[k]->pBufferSem->semval > 0) available = true;
    const bool holding = held[0] != nullptr || held[1] != nullptr;
    // Outside Executing a held header cannot be filled, so the thread waits here even while
    // holding one.
    if (!available && (!holding || priv->state != OMX_StateExecuting)) {
      if (omx_bmgmt_below_idle(priv)) break;
      omx_bmgmt_wait_for_work(priv);
    }
    if (omx_bmgmt_below_idle(priv)) break;

    bool failed = false;
    // The ports are served independently: a pass may take a header from both, one or neither.
    for (int k = 0; k < 2; ++k) {
      if (skipped(k) || !need[k] || ports[k]->pBufferSem->semval == 0) continue;
      if (!tsem_trydown(ports[k]->pBufferSem)) continue;
      if (queue_get_count(ports[k]->pBufferQueue) == 0) continue;
      held[k] = omx_bmgmt_take(ports[k]);
      if (held[k] == nullptr) {
        fprintf(stderr, "Had NULL output buffer!! op is=%d,iq=%d\n",
                static_cast<int>(ports[k]->pBufferSem->semval),
                queue_get_count(ports[k]->pBufferQueue));
        failed = true;
        break;
      }
      need[k] = false;
    }
    if (failed) break;

    OMX_MARKTYPE pending = omx_base_component_take_pending_mark(priv);
    bool progress = false;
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
      // A header that already has data is not offered to the callback, so its content is not
      // overwritten; the test below sends it on.
      if (priv->state == OMX_StateExecuting && priv->BufferMgmtCallback != nullptr &&
          h->nFilledLen == 0)
        priv->BufferMgmtCallback(handle, h);
      if (h->nFlags & OMX_BUFFERFLAG_EOS)
        omx_base_component_event(handle, OMX_EventBufferFlag, static_cast<OMX_U32>(k), 1, nullptr);
      // An empty header is kept unless nFlags equals one of the two values exactly. With
      // nFilledLen 0 and nFlags 0 it stays for the next pass; with nFilledLen 1024 it goes
      // whatever its flags.
      if (!(h->nFilledLen == 0 && h->nFlags != OMX_BUFFERFLAG_EOS && h->nFlags != 0x200)) {
        ports[k]->ReturnBufferFunction(ports[k], h);
        held[k] = nullptr;
        need[k] = true;
        progress = true;
      }
    }
    // If either port sent a header, the next pass starts at once. The short pause applies only
    // when headers are held and none could leave.
    if (!progress && (held[0] != nullptr || held[1] != nullptr)) omx_bmgmt_idle_pass(priv);
  }
  return nullptr;
}
