#include "pipeline/omx/omx_buffer_mgmt.h"

#include <cstdio>

#include "pipeline/omx/omx_thread_utils.h"

namespace {

// Wake-up period of the waits of the buffer threads: they re-check the
// state even when a wake-up got lost to a semaphore reset.
constexpr uint32_t kRecheckMs = 100;

bool any_port_flushed(omx_base_component_PrivateType* priv) {
  const OMX_U32 n = omx_base_component_port_count(priv);
  for (OMX_U32 i = 0; i < n; ++i)
    if (priv->ports[i] != nullptr && priv->ports[i]->bBeingFlushed == OMX_TRUE) return true;
  return false;
}

}  // namespace

bool omx_bmgmt_should_run(omx_base_component_PrivateType* priv, bool also_executing_to_idle) {
  const OMX_STATETYPE s = priv->state;
  if (s == OMX_StateIdle || s == OMX_StateExecuting || s == OMX_StatePause) return true;
  const OMX_U32 t = priv->transientState;
  return t == OMX_TransStateLoadedToIdle ||
         (also_executing_to_idle && t == OMX_TransStateExecutingToIdle);
}

bool omx_bmgmt_below_idle(omx_base_component_PrivateType* priv) {
  const OMX_STATETYPE s = priv->state;
  return s == OMX_StateInvalid || s == OMX_StateLoaded;
}

void omx_bmgmt_flush_step(omx_base_component_PrivateType* priv, omx_base_PortType** ports,
                          OMX_BUFFERHEADERTYPE** held, bool* need, int n) {
  pthread_mutex_lock(&priv->flushMutex);
  while (any_port_flushed(priv)) {
    pthread_mutex_unlock(&priv->flushMutex);
    for (int k = 0; k < n; ++k) {
      if (ports[k]->bBeingFlushed == OMX_TRUE && held[k] != nullptr) {
        ports[k]->ReturnBufferFunction(ports[k], held[k]);
        held[k] = nullptr;
        need[k] = true;
      }
    }
    tsem_up(priv->flushAllSem);
    // One answer per flush: the flusher always raises flushSem at its end, so
    // after a time-out keep waiting for it rather than answering again (a
    // second flushAllSem would let the next flush pass before this thread has
    // given back what it holds).
    while (!tsem_down_timewait_ms(priv->flushSem, priv->nWaitTimeoutMs)) {
      fprintf(stderr, "[%s] buffer thread: time-out after %u ms waiting for the flush to end\n",
              priv->name, priv->nWaitTimeoutMs.load());
      if (omx_bmgmt_below_idle(priv)) return;
    }
    pthread_mutex_lock(&priv->flushMutex);
  }
  pthread_mutex_unlock(&priv->flushMutex);
}

void omx_bmgmt_wait_while_paused(omx_base_component_PrivateType* priv, omx_base_PortType**, int) {
  while (priv->state == OMX_StatePause && !any_port_flushed(priv))
    tsem_wait_ms(priv->pauseSem, kRecheckMs);
}

OMX_BUFFERHEADERTYPE* omx_bmgmt_take(omx_base_PortType* port) {
  if (queue_get_count(port->pBufferQueue) == 0) return nullptr;
  return static_cast<OMX_BUFFERHEADERTYPE*>(dequeue(port->pBufferQueue));
}

void omx_bmgmt_announce(omx_base_component_PrivateType* priv, const char* function) {
  fprintf(stderr, "[%s]->[%s] TID(%d) \n", priv->name, function, omx_gettid());
}

void omx_bmgmt_wait_for_work(omx_base_component_PrivateType* priv) {
  tsem_down_timewait_ms(priv->bMgmtSem, kRecheckMs);
}

void omx_bmgmt_idle_pass(omx_base_component_PrivateType* priv) {
  tsem_down_timewait_ms(priv->bMgmtSem, 10);
}
