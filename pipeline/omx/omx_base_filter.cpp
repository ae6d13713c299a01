/*
 * Runs the buffer thread of a two-port filter: it pairs one input with one output buffer, hands
 * both to the component's callback and gives back what is finished. Construction plugs this thread
 * body into the common component setup, and destruction is the common one. The thread holds at
 * most one buffer per port in held, while need tells which slots are open. Marks, time stamps and
 * flags pass from input to output here, and flush and pause are served between callbacks.
 */
#include "pipeline/omx/omx_base_filter.h"

#include <cstdio>

#include "pipeline/omx/omx_base_class.h"
#include "pipeline/omx/omx_buffer_mgmt.h"

OMX_ERRORTYPE omx_base_filter_Constructor(OMX_COMPONENTTYPE* handle, const char* name) {
  return omx_base_class_construct<omx_base_filter_PrivateType>(handle, name,
                                                               omx_base_filter_BufferMgmtFunction);
}

// The filter's record adds only a function pointer and a flag, which own nothing, so the base
// teardown is enough.
OMX_ERRORTYPE omx_base_filter_Destructor(OMX_COMPONENTTYPE* handle) {
  return omx_base_component_Destructor(handle);
}

namespace {

// Takes a header that failed the header check: it goes back to where it came
// from instead of being lost (a tunnel peer waits for every buffer it lent).
void give_back_crashed(omx_base_PortType* port, OMX_BUFFERHEADERTYPE* h) {
  port->ReturnBufferFunction(port, h);
}

}  // namespace

void* omx_base_filter_BufferMgmtFunction(void* arg) {
  auto* handle = static_cast<OMX_COMPONENTTYPE*>(arg);
  auto* priv = static_cast<omx_base_filter_PrivateType*>(omx_private(handle));
  const char* fn = "omx_base_filter_BufferMgmtFunction";
  omx_base_PortType* ports[2] = {priv->ports[0], priv->ports[1]};
  omx_base_PortType* in = ports[0];
  omx_base_PortType* out = ports[1];
  OMX_BUFFERHEADERTYPE* held[2] = {nullptr, nullptr};
  bool need[2] = {true, true};
  // References into held, so whatever the flush step changes there shows in pin and pout too.
  OMX_BUFFERHEADERTYPE*& pin = held[0];
  OMX_BUFFERHEADERTYPE*& pout = held[1];
  omx_bmgmt_announce(priv, fn);

  // A flush on either port switches off the pause waits below, so the thread gets back to the
  // flush step at the top of the loop.
  auto flushing = [&] { return in->bBeingFlushed == OMX_TRUE || out->bBeingFlushed == OMX_TRUE; };

  while (omx_bmgmt_should_run(priv, true)) {
    omx_bmgmt_flush_step(priv, ports, held, need, 2);

    if (need[0] && in->pBufferSem->semval == 0) {
      if (omx_bmgmt_below_idle(priv)) break;
      omx_bmgmt_wait_for_work(priv);
    }
    if (omx_bmgmt_below_idle(priv)) break;
    if (need[1] && out->pBufferSem->semval == 0 && !flushing()) {
      omx_bmgmt_wait_for_work(priv);
      if (omx_bmgmt_below_idle(priv)) break;
    }

    // The down does not block: if the count is gone by now, or the queue is empty, need stays set
    // and the next pass tries again.
    if (need[0] && in->pBufferSem->semval > 0 && tsem_trydown(in->pBufferSem)) {
      if (queue_get_count(in->pBufferQueue) > 0) {
        pin = omx_bmgmt_take(in);
        if (pin == nullptr) {
          fprintf(stderr, "Had NULL input buffer!!\n");
          break;
        }
        need[0] = false;
        if (checkHeader(pin, sizeof(OMX_BUFFERHEADERTYPE)) != OMX_ErrorNone) {
          fprintf(stderr, "In %s, crashed input buffer!!\n", fn);
          give_back_crashed(in, pin);
          pin = nullptr;
          need[0] = true;
        }
      }
    }
    if (need[1] && out->pBufferSem->semval > 0 && tsem_trydown(out->pBufferSem)) {
      if (queue_get_count(out->pBufferQueue) > 0) {
        pout = omx_bmgmt_take(out);
        if (pout == nullptr) {
          fprintf(stderr, "Had NULL output buffer!! op is=%d,iq=%d\n",
                  static_cast<int>(out->pBufferSem->semval), queue_get_count(out->pBufferQueue));
          break;
        }
        need[1] = false;
        if (checkHeader(pout, sizeof(OMX_BUFFERHEADERTYPE)) != OMX_ErrorNone) {
          fprintf(stderr, "crashed output buffer!!\n");
          give_back_crashed(out, pout);
          pout = nullptr;
          need[1] = true;
        }
      }
    }

    // A mark for another component waits as the pending mark for the next paired output. It is
    // cleared on the input because a partly consumed input comes through here again and would
    // repeat it.
    if (pin != nullptr && pin->hMarkTargetComponent != nullptr) {
      if (pin->hMarkTargetComponent == handle)
        omx_base_component_event(handle, OMX_EventMark, 1, 0, pin->pMarkData);
      else
        omx_base_component_set_pending_mark(
            priv, OMX_MARKTYPE{pin->hMarkTargetComponent, pin->pMarkData});
      pin->hMarkTargetComponent = nullptr;
    }

    if (pin != nullptr && pout != nullptr) {
      OMX_MARKTYPE mark = omx_base_component_take_pending_mark(priv);
      if (mark.hMarkTargetComponent != nullptr) {
        pout->hMarkTargetComponent = mark.hMarkTargetComponent;
        pout->pMarkData = mark.pMarkData;
      }
      pout->nTimeStamp = pin->nTimeStamp;
      // A paused filter keeps both buffers (and the input's data) until it runs again.
      if (!flushing()) omx_bmgmt_wait_while_paused(priv, ports, 2);
      const bool executing =
          priv->BufferMgmtCallback != nullptr && priv->state == OMX_StateExecuting;
      // A draining filter keeps the end-of-stream mark on the input until it
      // has given out everything it held back.
      const bool drain = executing && priv->bDrainsAtEndOfStream == OMX_TRUE &&
                         (pin->nFlags & OMX_BUFFERFLAG_EOS) != 0;
      // Outside Executing, or with no callback, the input counts as consumed and its data is
      // dropped.
      if (executing && (pin->nFilledLen != 0 || drain))
        priv->BufferMgmtCallback(handle, pin, pout);
      else
        pin->nFilledLen = 0;
      // Read after the callback, which may have taken the mark off. A draining input still flagged
      // EOS and ENDOFFRAME passes ENDOFFRAME on and keeps EOS, so it is presented again.
      const OMX_U32 keep = drain ? (pin->nFlags & OMX_BUFFERFLAG_EOS) : 0;
      pout->nFlags |= pin->nFlags & ~keep;
      pin->nFlags = keep;
      // While bIsEOSReached stays set, later end-of-stream outputs raise no second event.
      if ((pout->nFlags & OMX_BUFFERFLAG_EOS) && pin->nFilledLen == 0 &&
          priv->bIsEOSReached == OMX_FALSE) {
        pout->nEndOfStreamData = pin->nEndOfStreamData;
        pin->nEndOfStreamData = 0;
        omx_base_component_event(handle, OMX_EventBufferFlag, 1, pout->nFlags, nullptr);
        priv->bIsEOSReached = OMX_TRUE;
      }
      if (!flushing()) omx_bmgmt_wait_while_paused(priv, ports, 2);
      // After the end of stream an empty output stays here: sending it on
      // would only start an endless round of empty buffers.
      if (pout->nFilledLen != 0 || (pout->nFlags & OMX_BUFFERFLAG_EOS)) {
        out->ReturnBufferFunction(out, pout);
        pout = nullptr;
        need[1] = true;
      }
    }

    if (!flushing()) omx_bmgmt_wait_while_paused(priv, ports, 2);
    // An empty input that still carries EOS waits for an output to take the mark over; otherwise
    // the end of stream would go back with the input unseen.
    if (pin != nullptr && pin->nFilledLen == 0 && !(pin->nFlags & OMX_BUFFERFLAG_EOS)) {
      in->ReturnBufferFunction(in, pin);
      pin = nullptr;
      need[0] = true;
    }
  }
  return nullptr;
}
