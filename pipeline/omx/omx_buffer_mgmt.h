// Pieces shared by the buffer-management threads of the sink, filter and
// source classes.
#pragma once

#include "pipeline/omx/omx_base_port.h"

// True while the buffer thread of a class must keep running: state Idle,
// Executing or Pause, or one of the given transitions under way.
bool omx_bmgmt_should_run(omx_base_component_PrivateType* priv, bool also_executing_to_idle);

// True when the component's state has fallen below Idle (Invalid or Loaded).
bool omx_bmgmt_below_idle(omx_base_component_PrivateType* priv);

// The flush step at the top of every pass: while one of the given ports is
// being flushed, give back what the thread holds for it (and mark it needed),
// then hand-shake with the flusher. ports/held/need are arrays of n entries.
void omx_bmgmt_flush_step(omx_base_component_PrivateType* priv, omx_base_PortType** ports,
                          OMX_BUFFERHEADERTYPE** held, bool* need, int n);

// Waits while the component is paused and none of the given ports is being
// flushed. Robust against a resume that happens just before the wait.
void omx_bmgmt_wait_while_paused(omx_base_component_PrivateType* priv, omx_base_PortType** ports,
                                 int n);

// Takes the first queued header of a port after its semaphore was taken.
// Returns null when the queue was empty.
OMX_BUFFERHEADERTYPE* omx_bmgmt_take(omx_base_PortType* port);

// Prints the start line of a buffer thread.
void omx_bmgmt_announce(omx_base_component_PrivateType* priv, const char* function);

// Waits for the buffer-management semaphore (a buffer arrived or the state
// must be re-checked), re-checking at least every 100 ms.
void omx_bmgmt_wait_for_work(omx_base_component_PrivateType* priv);
// The same for a pass that found nothing to do: a short pause instead of a
// busy loop (a new buffer or a state change ends it at once).
void omx_bmgmt_idle_pass(omx_base_component_PrivateType* priv);
