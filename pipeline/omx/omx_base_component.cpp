/*
 * Implements the base of an OpenMAX IL component, in which commands are queued and run one after
 * another by a message thread while buffers go directly to their ports. SendCommand checks a
 * command on the client's thread, sets the flags that announce it, queues a message and raises
 * messageSem. The message thread passes it to the message handler, which drives the ports and
 * DoStateSet and answers through the client's event callback. A second thread, for buffers, lives
 * from the change to Idle until the return to Loaded. These threads share the private record
 * behind the handle, so the constructor prepares it before starting a thread, and the destructor
 * joins both before releasing what they wait on.
 */
#include "common/kvo_memory.h"
#include "pipeline/omx/omx_base_component.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_port.h"
#include "pipeline/omx/omx_thread_utils.h"

namespace {

constexpr size_t kNameSize = OMX_MAX_STRINGNAME_SIZE;

// Holds a mutex for the length of a scope, so that early returns release it too. It does not own
// the mutex, and it cannot be copied, because a copy would unlock a second time.
struct Lock {
  explicit Lock(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~Lock() { pthread_mutex_unlock(m_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  pthread_mutex_t* m_;
};

// Visits every port: per domain in the order audio, video, image, other, the
// ports nStartPortNumber .. nStartPortNumber + nPorts - 1.
template <typename F>
void for_each_port(omx_base_component_PrivateType* priv, F&& f) {
  // A port table that does not exist yet counts as no ports. With two audio ports starting at 0
  // and one video port starting at 2, the visit goes 0, 1, 2.
  if (priv->ports == nullptr) return;
  for (const OMX_PORT_PARAM_TYPE& domain : priv->sPortTypesParam) {
    for (OMX_U32 i = domain.nStartPortNumber; i < domain.nStartPortNumber + domain.nPorts; ++i) {
      if (priv->ports[i] != nullptr) f(i, priv->ports[i]);
    }
  }
}

// Same, stopping at the first error, which is returned.
template <typename F>
OMX_ERRORTYPE for_each_port_until_error(omx_base_component_PrivateType* priv, F&& f) {
  // Without ports there is nothing that could fail, so a state change goes through.
  if (priv->ports == nullptr) return OMX_ErrorNone;
  for (const OMX_PORT_PARAM_TYPE& domain : priv->sPortTypesParam) {
    for (OMX_U32 i = domain.nStartPortNumber; i < domain.nStartPortNumber + domain.nPorts; ++i) {
      if (priv->ports[i] == nullptr) continue;
      OMX_ERRORTYPE err = f(i, priv->ports[i]);
      if (err != OMX_ErrorNone) return err;
    }
  }
  return OMX_ErrorNone;
}

void set_version(OMX_VERSIONTYPE* v) {
  v->s.nVersionMajor = OMX_VERSION_MAJOR;
  v->s.nVersionMinor = OMX_VERSION_MINOR;
  v->s.nRevision = OMX_VERSION_REVISION;
  v->s.nStep = OMX_VERSION_STEP;
}

// Leaves every domain without ports, so that omx_base_component_port_count gives 0 until a
// domain's nPorts is set again.
void port_params_reset(omx_base_component_PrivateType* priv) {
  for (OMX_PORT_PARAM_TYPE& p : priv->sPortTypesParam) {
    setHeader(&p, sizeof(OMX_PORT_PARAM_TYPE));
    p.nPorts = 0;
    p.nStartPortNumber = 0;
  }
}

// Releases whatever the constructor created (null-safe), leaving the record.
void release_resources(omx_base_component_PrivateType* priv) {
  // Commands that were never run are still in the queue and own their memory, so they are freed
  // before the queue goes.
  if (priv->messageQueue != nullptr) {
    while (queue_get_count(priv->messageQueue) > 0) {
      void* m = dequeue(priv->messageQueue);
      if (m != nullptr) KVO_free(m);
    }
    queue_deinit(priv->messageQueue);
    omx_free(priv->messageQueue);
    priv->messageQueue = nullptr;
  }
  tsem_destroy(priv->bMgmtSem);
  priv->bMgmtSem = nullptr;
  tsem_destroy(priv->messageSem);
  // The pointers are cleared for a reason: a null messageSem tells the destructor that nothing is
  // left to do, and the constructor creates whatever is null.
  priv->messageSem = nullptr;
  tsem_destroy(priv->pauseSem);
  priv->pauseSem = nullptr;
  omx_free(priv->name);
  priv->name = nullptr;
  tsem_destroy(priv->flushAllSem);
  priv->flushAllSem = nullptr;
  tsem_destroy(priv->flushSem);
  priv->flushSem = nullptr;
}

// The check made before a client's port index is used: within the count, the table present and the
// slot filled.
bool port_index_ok(omx_base_component_PrivateType* priv, OMX_U32 index) {
  return index < omx_base_component_port_count(priv) && priv->ports != nullptr &&
         priv->ports[index] != nullptr;
}

// Waits until pred() holds, taking counts of the semaphore as wake-ups, for at
// most the component's time-out. false (with a line) on time-out.
template <typename Pred>
bool timed_wait_until(omx_base_component_PrivateType* priv, tsem_t* sem, Pred&& pred,
                      const char* what, OMX_U32 port) {
  // The wait goes in steps of 50 ms, each wake-up counting as a full step. With a time-out of 120
  // the steps add up to 50, 100 and 150, and then it gives up.
  const OMX_U32 step_ms = 50;
  OMX_U32 waited = 0;
  // The condition decides, not the semaphore: counts left over from earlier events cause just
  // another look. It is tested before the time, so a condition met during the last step still
  // succeeds.
  while (!pred()) {
    if (waited >= priv->nWaitTimeoutMs) {
      fprintf(stderr, "[%s] time-out after %u ms waiting for %s on port %u\n", priv->name,
              priv->nWaitTimeoutMs.load(), what, port);
      return false;
    }
    tsem_down_timewait_ms(sem, step_ms);
    waited += step_ms;
  }
  return true;
}

void start_buffer_thread_fail(omx_base_component_PrivateType* priv) {
  fprintf(stderr, "[%s]Starting buffer management thread failed\n", priv->name);
}

// Ends the buffer thread if one runs (bufferMgmtThreadRC is 0 only then). Callers change the state
// first: the count raised here wakes the thread, and the new state is what tells it to leave.
void join_buffer_thread(omx_base_component_PrivateType* priv) {
  if (priv->bufferMgmtThreadRC == 0) {
    tsem_up(priv->bMgmtSem);
    pthread_join(priv->bufferMgmtThread, nullptr);
    // Marks the thread as gone, so that a second call does nothing and the next change to Idle
    // starts a new one.
    priv->bufferMgmtThreadRC = -1;
  }
}

// Gives a supplier port's buffers to the buffer thread: count times.
void hand_over(omx_base_component_PrivateType* priv, omx_base_PortType* port, OMX_U32 count) {
  // Each buffer needs a count on both semaphores: pBufferSem tells how many this port has ready,
  // bMgmtSem wakes the thread shared by the ports. For 4 buffers each is raised 4 times.
  for (OMX_U32 j = 0; j < count; ++j) {
    tsem_up(port->pBufferSem);
    tsem_up(priv->bMgmtSem);
  }
}

// Reports a state change that the current state does not permit; the state itself is left as it
// is.
OMX_ERRORTYPE refuse_transition(omx_base_component_PrivateType* priv) {
  fprintf(stderr, "[%s]In %s: state transition not allowed\n", priv->name,
          "omx_base_component_DoStateSet");
  return OMX_ErrorIncorrectStateTransition;
}

// The way from Loaded to Idle ends at this port: a Loaded command called it off.
OMX_ERRORTYPE idle_called_off(omx_base_component_PrivateType* priv, OMX_U32 port) {
  fprintf(stderr, "[%s] back to Loaded: the way to Idle is called off at port %u\n", priv->name,
          port);
  return OMX_ErrorPortUnresponsiveDuringAllocation;
}

// A way from Loaded to Idle that failed or was called off ends Loaded: the
// buffers its supplier ports already gave their peers come back, so that no
// peer waits for them later (one that reached Idle would wait out its
// time-out at its change to Loaded, for buffers whose supplier stays Loaded).
void take_back_supplied(omx_base_component_PrivateType* priv) {
  for_each_port(priv, [&](OMX_U32 i, omx_base_PortType* port) {
    // A failure is only logged, so that the remaining ports still get their buffers back.
    if (omx_port_take_back_tunnel_buffers(port) != OMX_ErrorNone)
      fprintf(stderr, "[%s] the buffers of port %u could not all be taken back\n", priv->name,
              static_cast<unsigned>(i));
  });
}

// The buffer tables made for a way to Idle that failed or was called off go
// with it; a port still holding its supplier's buffers keeps its tables until
// the supplier frees them.
void drop_unused_tables(omx_base_component_PrivateType* priv) {
  for_each_port(priv, [](OMX_U32, omx_base_PortType* port) {
    if (port->nAssignedBuffers == 0) omx_port_free_tables(port);
  });
}

// Flushes every enabled port; the first failure is returned.
OMX_ERRORTYPE flush_enabled_ports(omx_base_component_PrivateType* priv) {
  // Goes on after a failure, so that one stuck port does not keep the others from being flushed.
  OMX_ERRORTYPE result = OMX_ErrorNone;
  for_each_port(priv, [&](OMX_U32, omx_base_PortType* port) {
    if (!omx_port_is_enabled(port)) return;
    OMX_ERRORTYPE err = port->FlushProcessingBuffers(port);
    if (err != OMX_ErrorNone && result == OMX_ErrorNone) result = err;
  });
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

void setHeader(OMX_PTR header, OMX_U32 size) {
  // Relies on the layout common to the OpenMAX structures: the size in the first word, the version
  // right behind it. The fields after these are not touched.
  auto* words = static_cast<OMX_U32*>(header);
  words[0] = size;
  set_version(reinterpret_cast<OMX_VERSIONTYPE*>(&words[1]));
}

OMX_ERRORTYPE checkHeader(OMX_PTR header, OMX_U32 size) {
  if (header == nullptr) {
    fprintf(stderr, "In %s the header is null\n", "checkHeader");
    return OMX_ErrorBadParameter;
  }
  const auto* words = static_cast<const OMX_U32*>(header);
  // The size must match exactly, which catches a structure of another type or one built with
  // different headers.
  if (words[0] != size) {
    fprintf(stderr, "In %s the header has a wrong size %i should be %i\n", "checkHeader",
            static_cast<int>(words[0]), static_cast<int>(size));
    return OMX_ErrorBadParameter;
  }
  const auto* version = reinterpret_cast<const OMX_VERSIONTYPE*>(&words[1]);
  // Major and minor number may each be at most 1: 1.0 and 1.1 pass, 1.2 and 2.0 are refused.
  if (version->s.nVersionMajor > 1 || version->s.nVersionMinor > 1) {
    fprintf(stderr, "The version does not match\n");
    return OMX_ErrorVersionMismatch;
  }
  return OMX_ErrorNone;
}

// Sums the ports of the four domains. Callers also use the result as the upper limit for port
// indexes, so the domains have to number their ports from 0 without gaps.
OMX_U32 omx_base_component_port_count(const omx_base_component_PrivateType* priv) {
  OMX_U32 n = 0;
  for (const OMX_PORT_PARAM_TYPE& p : priv->sPortTypesParam) n += p.nPorts;
  return n;
}

// Calls the client on the current thread, which for the command results in this code is the
// message thread. A handler that is slow therefore holds up the commands queued behind it.
void omx_base_component_event(OMX_COMPONENTTYPE* handle, OMX_EVENTTYPE event, OMX_U32 data1,
                              OMX_U32 data2, OMX_PTR event_data) {
  omx_base_component_PrivateType* priv = omx_private(handle);
  if (priv->callbacks != nullptr && priv->callbacks->EventHandler != nullptr)
    priv->callbacks->EventHandler(handle, priv->callbackData, event, data1, data2, event_data);
}

// Reads and clears the mark under one lock, so that a mark is handed out once, even if another
// thread sets a new one meanwhile.
OMX_MARKTYPE omx_base_component_take_pending_mark(omx_base_component_PrivateType* priv) {
  Lock lock(&priv->markMutex);
  OMX_MARKTYPE mark = priv->pendingMark;
  priv->pendingMark = OMX_MARKTYPE{nullptr, nullptr};
  return mark;
}

// There is room for a single mark: one that nobody has taken yet is replaced.
void omx_base_component_set_pending_mark(omx_base_component_PrivateType* priv, OMX_MARKTYPE mark) {
  Lock lock(&priv->markMutex);
  priv->pendingMark = mark;
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

OMX_ERRORTYPE omx_base_component_Constructor(OMX_COMPONENTTYPE* handle, const char* name) {
  if (handle == nullptr || name == nullptr) return OMX_ErrorBadParameter;
  // A derived class puts its own, larger record in place beforehand, and that one is kept; a plain
  // base record is made when there is none.
  if (handle->pComponentPrivate == nullptr) {
    handle->pComponentPrivate = omx_new_record<omx_base_component_PrivateType>();
    if (handle->pComponentPrivate == nullptr) return OMX_ErrorInsufficientResources;
  }
  omx_base_component_PrivateType* priv = omx_private(handle);

  if (priv->messageQueue == nullptr) {
    priv->messageQueue = omx_new_record<queue_t>();
    if (priv->messageQueue == nullptr) return OMX_ErrorInsufficientResources;
    // A queue whose set-up failed is removed at once, so that release_resources never tears down a
    // queue that was not initialised.
    if (queue_init(priv->messageQueue) != 0) {
      omx_free(priv->messageQueue);
      priv->messageQueue = nullptr;
      return OMX_ErrorInsufficientResources;
    }
  }
  // What already exists is reused, here and for the other semaphores; they start at 0, so the
  // first wait blocks until something is raised.
  if (priv->messageSem == nullptr && (priv->messageSem = tsem_create(0)) == nullptr)
    return OMX_ErrorInsufficientResources;
  if (priv->bMgmtSem == nullptr && (priv->bMgmtSem = tsem_create(0)) == nullptr)
    return OMX_ErrorInsufficientResources;
  if (priv->pauseSem == nullptr && (priv->pauseSem = tsem_create(0)) == nullptr)
    return OMX_ErrorInsufficientResources;

  // Fills the handle's table of entry points. A derived class that wants its own version of one
  // replaces it after this constructor has returned, or it would be overwritten here.
  handle->nSize = sizeof(OMX_COMPONENTTYPE);
  set_version(&handle->nVersion);
  handle->pApplicationPrivate = nullptr;
  handle->GetComponentVersion = omx_base_component_GetComponentVersion;
  handle->SendCommand = omx_base_component_SendCommand;
  handle->GetParameter = omx_base_component_GetParameter;
  handle->SetParameter = omx_base_component_SetParameter;
  handle->GetConfig = omx_base_component_GetConfig;
  handle->SetConfig = omx_base_component_SetConfig;
  handle->GetExtensionIndex = omx_base_component_GetExtensionIndex;
  handle->GetState = omx_base_component_GetState;
  handle->ComponentTunnelRequest = omx_base_component_ComponentTunnelRequest;
  handle->UseBuffer = omx_base_component_UseBuffer;
  handle->AllocateBuffer = omx_base_component_AllocateBuffer;
  handle->FreeBuffer = omx_base_component_FreeBuffer;
  handle->EmptyThisBuffer = omx_base_component_EmptyThisBuffer;
  handle->FillThisBuffer = omx_base_component_FillThisBuffer;
  handle->SetCallbacks = omx_base_component_SetCallbacks;
  handle->ComponentDeInit = omx_base_component_ComponentDeInit;
  handle->UseEGLImage = omx_base_component_UseEGLImage;
  handle->ComponentRoleEnum = omx_base_component_ComponentRoleEnum;

  if (priv->name == nullptr) {
    priv->name = omx_new_table<char>(kNameSize);
    if (priv->name == nullptr) return OMX_ErrorInsufficientResources;
  }
  // strncpy adds no terminator when the name fills the space, hence the explicit one. Longer names
  // are cut.
  strncpy(priv->name, name, kNameSize - 1);
  priv->name[kNameSize - 1] = '\0';

  // OMX_TransStateMax stands for no transition under way.
  priv->transientState = OMX_TransStateMax;
  priv->callbacks = nullptr;
  priv->callbackData = nullptr;
  priv->nGroupPriority = 0;
  priv->nGroupID = 0;
  priv->bIsEOSReached = OMX_FALSE;
  priv->pendingMark = OMX_MARKTYPE{nullptr, nullptr};
  // These three are called through the record, so a derived class can put its own function there
  // and still call the base version from it.
  priv->DoStateSet = omx_base_component_DoStateSet;
  priv->messageHandler = omx_base_component_MessageHandler;
  priv->destructor = omx_base_component_Destructor;
  // Anything but 0 means that no buffer thread runs; join_buffer_thread and the change to Idle
  // both depend on it.
  priv->bufferMgmtThreadRC = -1;
  // Has to be set before the message thread starts, since that thread reads the state after each
  // wake-up.
  priv->state = OMX_StateLoaded;
  priv->handle = handle;
  priv->nWaitTimeoutMs = OMX_DEFAULT_WAIT_TIMEOUT_MS;
  priv->bIdleCalledOff = false;

  pthread_mutex_init(&priv->flushMutex, nullptr);
  pthread_mutex_init(&priv->markMutex, nullptr);
  if (priv->flushAllSem == nullptr && (priv->flushAllSem = tsem_create(0)) == nullptr)
    return OMX_ErrorInsufficientResources;
  if (priv->flushSem == nullptr && (priv->flushSem = tsem_create(0)) == nullptr)
    return OMX_ErrorInsufficientResources;

  port_params_reset(priv);

  // Started last, because the new thread uses the name, the queue, messageSem and messageHandler
  // straight away.
  priv->messageHandlerThreadRC = omx_component_thread_create(
      &priv->messageHandlerThread, priv->name, compMessageHandlerFunction, handle);
  if (priv->messageHandlerThreadRC != 0) {
    // Without its message thread the component could never run a command.
    fprintf(stderr, "[%s] cannot start the message thread (%d)\n", priv->name,
            priv->messageHandlerThreadRC);
    release_resources(priv);
    pthread_mutex_destroy(&priv->flushMutex);
    pthread_mutex_destroy(&priv->markMutex);
    // Together with the null messageSem left by release_resources, this makes a later destructor
    // call return early instead of joining a thread that never ran.
    priv->state = OMX_StateInvalid;
    return OMX_ErrorInsufficientResources;
  }
  return OMX_ErrorNone;
}

// Stops both threads and then frees what they used. It must be called from neither of them, as a
// thread cannot join itself.
OMX_ERRORTYPE omx_base_component_Destructor(OMX_COMPONENTTYPE* handle) {
  omx_base_component_PrivateType* priv = omx_private(handle);
  bool had_thread = priv->messageSem != nullptr;  // false after a failed construction
  // Set before messageSem is raised: the message thread tests the state when it wakes and would
  // otherwise look for a message. Commands still queued are not run any more.
  priv->state = OMX_StateInvalid;
  if (!had_thread) {
    priv->callbacks = nullptr;
    return OMX_ErrorNone;
  }
  tsem_up(priv->messageSem);
  if (priv->messageHandlerThreadRC == 0) pthread_join(priv->messageHandlerThread, nullptr);
  // A client that deinitialises without going back to Loaded leaves the
  // buffer thread running: end it before its semaphores go.
  join_buffer_thread(priv);
  // Only now no thread of the component can call back any more.
  priv->callbacks = nullptr;
  // Comes after both joins, since the threads may be waiting on these semaphores until then.
  release_resources(priv);
  pthread_mutex_destroy(&priv->flushMutex);
  pthread_mutex_destroy(&priv->markMutex);
  return OMX_ErrorNone;
}

// ---------------------------------------------------------------------------
// Message thread
// ---------------------------------------------------------------------------

void* compMessageHandlerFunction(void* arg) {
  auto* handle = static_cast<OMX_COMPONENTTYPE*>(arg);
  omx_base_component_PrivateType* priv = omx_private(handle);
  fprintf(stderr, "[%s]->[%s] TID(%d) \n", priv->name, "compMessageHandlerFunction", omx_gettid());
  for (;;) {
    // One count is raised per queued message, plus one by the destructor to end the loop.
    tsem_down(priv->messageSem);
    // Tested before the queue is touched, so that the destructor's count, which has no message,
    // ends the thread quietly.
    if (priv->state == OMX_StateInvalid) break;
    auto* message = static_cast<internalRequestMessageType*>(dequeue(priv->messageQueue));
    if (message == nullptr) {
      fprintf(stderr, "In %s: ouch!! had null message!\n", "compMessageHandlerFunction");
      break;
    }
    priv->messageHandler(handle, message);
    // The message and a mark copied behind it are one block, so a handler must not keep a pointer
    // to either.
    KVO_free(message);
  }
  return nullptr;
}

// OMX_ErrorNone from here means just that the command was accepted; its outcome arrives later as
// an event. Errors returned here concern commands that were never queued.
OMX_ERRORTYPE omx_base_component_SendCommand(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd,
                                             OMX_U32 nParam, OMX_PTR pCmdData) {
  if (hComponent == nullptr) return OMX_ErrorBadParameter;
  omx_base_component_PrivateType* priv = omx_private(hComponent);
  if (priv->state == OMX_StateInvalid) return OMX_ErrorInvalidState;
  const OMX_U32 nports = omx_base_component_port_count(priv);
  // Kept so that a command that cannot be queued leaves no trace, and to recognise a way to Idle
  // that is still under way.
  const OMX_U32 previous_transient = priv->transientState;

  auto port_param_ok = [&] { return nParam == OMX_ALL || nParam < nports; };
  // Sets or clears the announcement of a port change, for one port or for all; the clearing form
  // undoes it if the queue is full.
  auto mark_ports = [&](bool disable, bool on) {
    for_each_port(priv, [&](OMX_U32 i, omx_base_PortType* port) {
      if (nParam != OMX_ALL && nParam != i) return;
      if (disable)
        port->bGoingToDisabled = on ? OMX_TRUE : OMX_FALSE;
      else
        port->bGoingToEnabled = on ? OMX_TRUE : OMX_FALSE;
    });
  };

  // Reserves room for a mark directly behind the message, so that a single free releases both.
  auto* message = static_cast<internalRequestMessageType*>(
      KVO_calloc(1, sizeof(internalRequestMessageType) + sizeof(OMX_MARKTYPE)));
  if (message == nullptr) return OMX_ErrorInsufficientResources;
  message->messageType = Cmd;
  message->messageParam = nParam;
  message->pCmdData = pCmdData;

  switch (Cmd) {
    case OMX_CommandStateSet: {
      const OMX_STATETYPE state = priv->state;
      // The buffer tables are made here and not on the message thread: the client may supply
      // buffers as soon as this call returns, perhaps before the command is looked at.
      if (nParam == OMX_StateIdle && state == OMX_StateLoaded) {
        bool ok = true;
        for_each_port(priv, [&](OMX_U32, omx_base_PortType* port) {
          // After the first failure no further port is tried.
          ok = ok && omx_port_alloc_tables(port, true);
        });
        if (!ok) {
          KVO_free(message);
          return OMX_ErrorInsufficientResources;
        }
        priv->transientState = OMX_TransStateLoadedToIdle;
      } else if (nParam == OMX_StateIdle && state == OMX_StateExecuting) {
        // The transient state is set before the command is queued, so that other threads know
        // early where the component is heading. Combinations not listed change nothing here and
        // are judged by DoStateSet.
        priv->transientState = OMX_TransStateExecutingToIdle;
      } else if (nParam == OMX_StateIdle && state == OMX_StatePause) {
        priv->transientState = OMX_TransStatePauseToIdle;
      } else if (nParam == OMX_StateLoaded && state == OMX_StateIdle) {
        priv->transientState = OMX_TransStateIdleToLoaded;
      } else if (nParam == OMX_StateLoaded && state == OMX_StateLoaded &&
                 previous_transient == OMX_TransStateLoadedToIdle) {
        // Back to Loaded before Idle was reached: the ports stop waiting for
        // buffers now (set before the command is queued, so that the command
        // always finds it).
        priv->bIdleCalledOff = true;
        // Wakes a port waiting in timed_wait_until at once, instead of at its next 50 ms step.
        for_each_port(priv, [](OMX_U32, omx_base_PortType* port) { tsem_up(port->pAllocSem); });
      }
      break;
    }
    case OMX_CommandFlush:
      // An index out of range is refused here, because the message handler uses it without another
      // check.
      if (!port_param_ok()) {
        KVO_free(message);
        return OMX_ErrorBadPortIndex;
      }
      break;
    case OMX_CommandPortDisable:
      if (!port_param_ok()) {
        KVO_free(message);
        return OMX_ErrorBadPortIndex;
      }
      // Ports are marked before the message is queued, so they know of the change while the
      // command is still waiting its turn.
      mark_ports(true, true);
      break;
    case OMX_CommandPortEnable:
      if (!port_param_ok()) {
        KVO_free(message);
        return OMX_ErrorBadPortIndex;
      }
      mark_ports(false, true);
      break;
    case OMX_CommandMarkBuffer:
      if (!port_param_ok()) {
        KVO_free(message);
        return OMX_ErrorBadPortIndex;
      }
      // Checked here because the mark is read through this pointer just below.
      if (pCmdData == nullptr) {
        KVO_free(message);
        return OMX_ErrorBadParameter;
      }
      // The mark travels in the message: the client's record may be gone by then.
      {
        // The address right behind the message, where the allocation above left space for one
        // OMX_MARKTYPE.
        auto* copy = reinterpret_cast<OMX_MARKTYPE*>(message + 1);
        *copy = *static_cast<OMX_MARKTYPE*>(pCmdData);
        message->pCmdData = copy;
      }
      break;
    default: KVO_free(message); return OMX_ErrorUnsupportedIndex;
  }

  // From a successful call on, the message belongs to the message thread, which may free it at any
  // time; it must not be used below.
  if (!queue(priv->messageQueue, message)) {
    // The command is dropped: say so, and undo what was set for it.
    fprintf(stderr, "[%s] command %u dropped: message queue full\n", priv->name,
            static_cast<unsigned>(Cmd));
    KVO_free(message);
    if (Cmd == OMX_CommandStateSet) {
      // Other threads would otherwise go on seeing a transition that is never going to happen.
      priv->transientState = previous_transient;
      if (nParam == OMX_StateLoaded) priv->bIdleCalledOff = false;
    }
    if (Cmd == OMX_CommandPortDisable) mark_ports(true, false);
    if (Cmd == OMX_CommandPortEnable) mark_ports(false, false);
    return OMX_ErrorInsufficientResources;
  }
  // Raised after queueing: in the other order the thread could find the queue empty and stop.
  tsem_up(priv->messageSem);
  return OMX_ErrorNone;
}

// Runs one command on the message thread. Failures are reported to the client as an error event
// and not through the return value, which is always OMX_ErrorNone.
OMX_ERRORTYPE omx_base_component_MessageHandler(OMX_COMPONENTTYPE* handle,
                                                internalRequestMessageType* message) {
  omx_base_component_PrivateType* priv = omx_private(handle);
  const OMX_U32 param = message->messageParam;
  // Selects the ports a command applies to: the one named, or all with OMX_ALL.
  auto concerned = [&](OMX_U32 i) { return param == OMX_ALL || param == i; };
  OMX_ERRORTYPE err = OMX_ErrorNone;

  switch (message->messageType) {
    case OMX_CommandStateSet:
      // Called through the record, so a derived class can do its own work around a state change.
      err = priv->DoStateSet(handle, param);
      // The Loaded that called off a way to Idle has done its job: the
      // component is Loaded (the Idle command was refused before it).
      if (param == OMX_StateLoaded && priv->bIdleCalledOff.exchange(false) &&
          err == OMX_ErrorSameState) {
        // DoStateSet found target and state equal, which here is the wanted result, so the client
        // gets a completion. Example: Idle is commanded, then Loaded; the first ends in an error
        // event, the second completes.
        err = OMX_ErrorNone;
        drop_unused_tables(priv);
      }
      if (err == OMX_ErrorNone) {
        omx_base_component_event(handle, OMX_EventCmdComplete, OMX_CommandStateSet, param, nullptr);
      } else {
        // The transition is no longer under way.
        priv->transientState = OMX_TransStateMax;
        // The way to Idle failed and the component is still Loaded, so tables made by SendCommand
        // are not needed where no buffer has arrived.
        if (param == OMX_StateIdle && priv->state == OMX_StateLoaded) drop_unused_tables(priv);
        omx_base_component_event(handle, OMX_EventError, err, 0, nullptr);
      }
      break;

    case OMX_CommandFlush:
      if (param == OMX_ALL) {
        {
          Lock lock(&priv->flushMutex);
          // The semaphore is reset only when no other flush is under way, as the counts in it may
          // belong to that one.
          if (!omx_port_any_flushed(priv)) tsem_reset(priv->flushAllSem);
          // All ports are marked before the first is flushed, under the mutex that guards these
          // flags, so that no port goes on working while another is being emptied.
          for_each_port(priv,
                        [](OMX_U32, omx_base_PortType* port) { port->bBeingFlushed = OMX_TRUE; });
        }
        for_each_port(priv, [&](OMX_U32, omx_base_PortType* port) {
          OMX_ERRORTYPE e = port->FlushProcessingBuffers(port);
          // The remaining ports are flushed even after a failure; the last error is the one
          // reported.
          if (e != OMX_ErrorNone) err = e;
        });
      } else {
        // The index was checked by SendCommand before the message was queued.
        err = priv->ports[param]->FlushProcessingBuffers(priv->ports[param]);
      }
      if (err != OMX_ErrorNone) {
        omx_base_component_event(handle, OMX_EventError, err, 0, nullptr);
        break;
      }
      // The client gets one completion per port, so OMX_ALL on three ports gives three events.
      for_each_port(priv, [&](OMX_U32 i, omx_base_PortType* port) {
        if (!concerned(i)) return;
        omx_base_component_event(handle, OMX_EventCmdComplete, OMX_CommandFlush, i, nullptr);
        // The flush brought a supplier's buffers home. They are handed out again, or the tunnel
        // would stand still afterwards.
        if (omx_port_is_tunneled_supplier(port) && port->nTunnelBufferCount != 0)
          hand_over(priv, port, port->nTunnelBufferCount);
      });
      break;

    case OMX_CommandPortDisable: {
      const bool loaded = priv->state == OMX_StateLoaded;
      // Every port concerned is flushed before any of them is disabled.
      if (!loaded) {
        // In Loaded there are no buffers in circulation, so the flush is left out there.
        for_each_port(priv, [&](OMX_U32 i, omx_base_PortType* port) {
          if (!concerned(i)) return;
          OMX_ERRORTYPE e = port->FlushProcessingBuffers(port);
          if (e != OMX_ErrorNone) err = e;
        });
      }
      for_each_port(priv, [&](OMX_U32 i, omx_base_PortType* port) {
        if (!concerned(i)) return;
        OMX_ERRORTYPE e = port->DisablePort(port);
        if (e != OMX_ErrorNone) err = e;
      });
      // One failure means a single error event and no completions, even if other ports were
      // disabled.
      if (err != OMX_ErrorNone) {
        omx_base_component_event(handle, OMX_EventError, err, 0, nullptr);
        break;
      }
      for_each_port(priv, [&](OMX_U32 i, omx_base_PortType*) {
        if (concerned(i))
          omx_base_component_event(handle, OMX_EventCmdComplete, OMX_CommandPortDisable, i,
                                   nullptr);
      });
      break;
    }

    case OMX_CommandPortEnable:
      // EnablePort hands a supplier's buffers to the buffer thread itself
      // when the component is Executing.
      for_each_port(priv, [&](OMX_U32 i, omx_base_PortType* port) {
        if (!concerned(i)) return;
        OMX_ERRORTYPE e = port->EnablePort(port);
        if (e != OMX_ErrorNone) err = e;
      });
      // As with disabling, an error at one port replaces the completions of them all.
      if (err != OMX_ErrorNone) {
        omx_base_component_event(handle, OMX_EventError, err, 0, nullptr);
        break;
      }
      for_each_port(priv, [&](OMX_U32 i, omx_base_PortType*) {
        if (concerned(i))
          omx_base_component_event(handle, OMX_EventCmdComplete, OMX_CommandPortEnable, i, nullptr);
      });
      break;

    case OMX_CommandMarkBuffer:
      // Copied by value, because the message that carries the mark is freed as soon as this
      // handler returns. The mark waits here until omx_base_component_take_pending_mark fetches
      // it.
      omx_base_component_set_pending_mark(priv, *static_cast<OMX_MARKTYPE*>(message->pCmdData));
      break;

    default:
      fprintf(stderr, "In %s: Unrecognized command %i\n", "omx_base_component_MessageHandler",
              static_cast<int>(message->messageType));
      break;
  }
  return OMX_ErrorNone;
}

// ---------------------------------------------------------------------------
// State machine
// ---------------------------------------------------------------------------

OMX_ERRORTYPE omx_base_component_DoStateSet(OMX_COMPONENTTYPE* handle, OMX_U32 target) {
  omx_base_component_PrivateType* priv = omx_private(handle);
  // The starting state is read once, and the checks below use this copy. Each branch does the work
  // at the ports first, where it can fail, and changes the state when that has succeeded.
  const OMX_STATETYPE from = priv->state;

  // Invalid is final: nothing leads out of it. Reaching it also returns OMX_ErrorInvalidState, so
  // the client is told by an error event, not by a completion.
  if (target == OMX_StateInvalid) {
    if (from != OMX_StateInvalid) {
      priv->state = OMX_StateInvalid;
      join_buffer_thread(priv);
    }
    return OMX_ErrorInvalidState;
  }
  if (from == OMX_StateInvalid) return OMX_ErrorInvalidState;
  if (target > OMX_StateWaitForResources) return OMX_ErrorNone;
  // The message handler relies on this code to recognise a Loaded command that called off a way to
  // Idle.
  if (target == from) return OMX_ErrorSameState;

  switch (target) {
    case OMX_StateLoaded:
      if (from == OMX_StateIdle) {
        // The ports are emptied while the buffer thread still runs, since flushing needs its
        // cooperation. An error at one port ends the change, and the component stays in Idle.
        OMX_ERRORTYPE err =
            for_each_port_until_error(priv, [&](OMX_U32 i, omx_base_PortType* port) {
              if (omx_port_is_tunneled_supplier(port)) {
                // Never free a buffer that the peer still holds, nor one that the
                // buffer thread has in hand: a flush brings them all home first.
                if (priv->bufferMgmtThreadRC == 0 && omx_port_is_enabled(port) &&
                    port->FlushProcessingBuffers(port) != OMX_ErrorNone)
                  return OMX_ErrorPortUnresponsiveDuringDeallocation;
                // Even after the flush, or without one, the buffers must all be back before they
                // are freed; a time-out here is an error, as freeing them would pull memory away
                // from the peer.
                if (!omx_port_wait_tunnel_buffers_home(port, "omx_base_component_DoStateSet"))
                  return OMX_ErrorPortUnresponsiveDuringDeallocation;
                while (queue_get_count(port->pBufferQueue) > 0) dequeue(port->pBufferQueue);
                // The queue was emptied just before, so that no pointer to a freed header stays
                // behind in it.
                OMX_ERRORTYPE e = port->FreeTunnelBuffer(port, i);
                if (e != OMX_ErrorNone) {
                  fprintf(stderr, "[%s]In %s Freeing Tunnel Buffer Error=%x\n", priv->name,
                          "omx_base_component_DoStateSet", static_cast<unsigned>(e));
                  return e;
                }
              } else if (omx_port_is_enabled(port)) {
                // On a port that does not supply its buffers, the other side has to free them
                // itself. The port waits until none is assigned; a disabled port is not waited
                // for.
                if (!timed_wait_until(
                        priv, port->pAllocSem, [&] { return port->nAssignedBuffers == 0; },
                        "the client to free its buffers", i))
                  return OMX_ErrorPortUnresponsiveDuringDeallocation;
              }
              // Reached by each port that got through, disabled ones included: it counts as
              // unpopulated and gives up its tables.
              omx_port_set_populated(port, false);
              omx_port_free_tables(port);
              return OMX_ErrorNone;
            });
        if (err != OMX_ErrorNone) return err;
        // Set before the join, so that the buffer thread finds Loaded when it wakes and leaves.
        priv->state = OMX_StateLoaded;
        join_buffer_thread(priv);
        return OMX_ErrorNone;
      }
      if (from == OMX_StateWaitForResources) {
        priv->state = OMX_StateLoaded;
        return OMX_ErrorNone;
      }
      return refuse_transition(priv);

    case OMX_StateIdle:
      switch (from) {
        case OMX_StateLoaded: {
          OMX_ERRORTYPE err =
              for_each_port_until_error(priv, [&](OMX_U32 i, omx_base_PortType* port) {
                // Looked at before each port, so that a cancelled change does not begin allocating
                // at the next one.
                if (priv->bIdleCalledOff) return idle_called_off(priv, i);
                if (omx_port_is_tunneled_supplier(port)) {
                  if (omx_port_is_enabled(port)) {
                    // A tunnel supplier makes the buffers itself and passes them to its peer; the
                    // size comes from the port's own definition.
                    OMX_ERRORTYPE e =
                        port->AllocateTunnelBuffer(port, i, port->sPortParam.nBufferSize);
                    if (e != OMX_ErrorNone) {
                      fprintf(stderr, "[%s]In %s Allocating Tunnel Buffer Error=%x\n", priv->name,
                              "omx_base_component_DoStateSet", static_cast<unsigned>(e));
                      return e;
                    }
                  }
                } else if (omx_port_is_enabled(port)) {
                  // Other ports wait until as many buffers are assigned as nBufferCountActual
                  // says; with 4 wanted, 3 are not enough and the wait ends in a time-out.
                  if (!timed_wait_until(
                          priv, port->pAllocSem,
                          [&] {
                            return priv->bIdleCalledOff ||
                                   port->nAssignedBuffers >= port->sPortParam.nBufferCountActual;
                          },
                          "the client's buffers", i))
                    return OMX_ErrorPortUnresponsiveDuringAllocation;
                  // The wait also ends when the change is called off, so a successful wait does
                  // not yet prove that the buffers are there.
                  if (priv->bIdleCalledOff) return idle_called_off(priv, i);
                  omx_port_set_populated(port, true);
                } else {
                  fprintf(stderr, "[%s]In %s: Port %i Disabled So no wait\n", priv->name,
                          "omx_base_component_DoStateSet", static_cast<int>(i));
                }
                return OMX_ErrorNone;
              });
          if (err != OMX_ErrorNone) {
            // Ports visited before the failing one may already have supplied their peers, so this
            // has to be undone for the component to be Loaded again.
            take_back_supplied(priv);
            return err;
          }
          // Set before the buffer thread is created, so that the thread does not see Loaded at its
          // start and leave.
          priv->state = OMX_StateIdle;
          // A component without a thread body is Idle at this point, and a thread that still runs
          // is not started twice.
          if (priv->BufferMgmtFunction != nullptr && priv->bufferMgmtThreadRC != 0) {
            int rc = omx_component_thread_create(&priv->bufferMgmtThread, priv->name,
                                                 priv->BufferMgmtFunction, handle);
            if (rc != 0) {
              // A component without its buffer thread cannot run: the way
              // to Idle failed as at a port, and the component stays Loaded
              // (a Loaded command that calls it off then finds nothing to
              // wait for, not its client's buffers).
              start_buffer_thread_fail(priv);
              priv->state = OMX_StateLoaded;
              take_back_supplied(priv);
              return OMX_ErrorUndefined;
            }
            // Records that there is a thread to join; until here join_buffer_thread would have
            // passed it over.
            priv->bufferMgmtThreadRC = 0;
          }
          return OMX_ErrorNone;
        }
        case OMX_StateExecuting:
        case OMX_StatePause: {
          // Buffers go back before the state changes. If a port cannot be flushed, the component
          // stays where it was.
          OMX_ERRORTYPE err = flush_enabled_ports(priv);
          if (err != OMX_ErrorNone) return err;
          priv->state = OMX_StateIdle;
          // A thread held by the pause is released after the state is Idle, so that it does not
          // find Pause again.
          if (from == OMX_StatePause) tsem_signal(priv->pauseSem);
          return OMX_ErrorNone;
        }
        case OMX_StateWaitForResources: priv->state = OMX_StateIdle; return OMX_ErrorNone;
        default: return refuse_transition(priv);
      }

    case OMX_StateExecuting:
      if (from == OMX_StateIdle) {
        // Comes before the buffers are handed over, since the counts raised below wake the buffer
        // thread, which should then find the component Executing.
        priv->state = OMX_StateExecuting;
        // A new run begins, so an end of stream reached in the previous one no longer counts.
        priv->bIsEOSReached = OMX_FALSE;
        for_each_port(priv, [&](OMX_U32, omx_base_PortType* port) {
          // Only enabled supplier ports that have buffers start the flow; the other ports get
          // theirs from the client or from the peer.
          if (omx_port_is_tunneled_supplier(port) && omx_port_is_enabled(port) &&
              port->nTunnelBufferCount != 0)
            hand_over(priv, port, port->nTunnelBufferCount);
        });
        priv->transientState = OMX_TransStateMax;
        return OMX_ErrorNone;
      }
      if (from == OMX_StatePause) {
        priv->state = OMX_StateExecuting;
        for_each_port(priv, [&](OMX_U32, omx_base_PortType* port) {
          const OMX_U32 actual = port->sPortParam.nBufferCountActual;
          // Hands over when the whole set is in the queue and no counts announce it yet. With 4
          // buffers, 4 queued and a semaphore at 0 match, so 4 counts are added; with the
          // semaphore already at 4, 4 is not 8 and nothing is counted twice.
          if (omx_port_is_tunneled_supplier(port) && actual != 0 &&
              static_cast<OMX_U32>(queue_get_count(port->pBufferQueue)) ==
                  actual + static_cast<OMX_U32>(port->pBufferSem->semval))
            hand_over(priv, port, actual);
        });
        // Given last, so that a thread waiting out the pause continues with the new state and the
        // counts in place.
        tsem_signal(priv->pauseSem);
        return OMX_ErrorNone;
      }
      return refuse_transition(priv);

    case OMX_StatePause:
      if (from == OMX_StateIdle) {
        priv->bIsEOSReached = OMX_FALSE;
        priv->state = OMX_StatePause;
        return OMX_ErrorNone;
      }
      if (from == OMX_StateExecuting) {
        // Pausing flushes nothing: the buffers stay where they are, which is why the way back to
        // Executing has to check what is queued.
        priv->state = OMX_StatePause;
        return OMX_ErrorNone;
      }
      return refuse_transition(priv);

    case OMX_StateWaitForResources:
      if (from == OMX_StateLoaded) {
        priv->state = OMX_StateWaitForResources;
        return OMX_ErrorNone;
      }
      return refuse_transition(priv);

    default: return OMX_ErrorNone;
  }
}

// ---------------------------------------------------------------------------
// Handle methods
// ---------------------------------------------------------------------------

OMX_ERRORTYPE omx_base_component_GetComponentVersion(OMX_HANDLETYPE hComponent,
                                                     OMX_STRING pComponentName,
                                                     OMX_VERSIONTYPE* pComponentVersion,
                                                     OMX_VERSIONTYPE* pSpecVersion,
                                                     OMX_UUIDTYPE* pComponentUUID) {
  if (hComponent == nullptr || pComponentName == nullptr || pComponentVersion == nullptr ||
      pSpecVersion == nullptr || pComponentUUID == nullptr)
    return OMX_ErrorBadParameter;
  auto* handle = static_cast<OMX_COMPONENTTYPE*>(hComponent);
  omx_base_component_PrivateType* priv = omx_private(hComponent);
  // The caller's array must hold OMX_MAX_STRINGNAME_SIZE characters: strncpy fills the rest with
  // zeros, also for a short name.
  strncpy(pComponentName, priv->name, kNameSize - 1);
  pComponentName[kNameSize - 1] = '\0';
  set_version(pComponentVersion);
  *pSpecVersion = handle->nVersion;
  // UUID: handle address, process id, user id; the rest stays as it is.
  uintptr_t address = reinterpret_cast<uintptr_t>(hComponent);
  // With 8-byte pointers the address takes bytes 0 to 7, the process id 8 to 11 and the user id 12
  // to 15, so two instances alive in one process differ in the address.
  uint32_t pid = static_cast<uint32_t>(getpid());
  uint32_t uid = static_cast<uint32_t>(getuid());
  memcpy(&(*pComponentUUID)[0], &address, sizeof(address));
  memcpy(&(*pComponentUUID)[sizeof(address)], &pid, sizeof(pid));
  memcpy(&(*pComponentUUID)[sizeof(address) + sizeof(pid)], &uid, sizeof(uid));
  return OMX_ErrorNone;
}

// The base knows no configuration: it reports success and leaves the caller's structure as it was.
OMX_ERRORTYPE omx_base_component_GetConfig(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR) {
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_base_component_SetConfig(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR) {
  return OMX_ErrorNone;
}

// There are no vendor extensions at this level, so each name is refused.
OMX_ERRORTYPE omx_base_component_GetExtensionIndex(OMX_HANDLETYPE, OMX_STRING, OMX_INDEXTYPE*) {
  return OMX_ErrorBadParameter;
}

// Gives the state reached, not the one being approached: during a change to Idle the client still
// reads Loaded.
OMX_ERRORTYPE omx_base_component_GetState(OMX_HANDLETYPE hComponent, OMX_STATETYPE* pState) {
  if (hComponent == nullptr || pState == nullptr) return OMX_ErrorBadParameter;
  *pState = omx_private(hComponent)->state;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_base_component_ComponentTunnelRequest(OMX_HANDLETYPE hComponent, OMX_U32 nPort,
                                                        OMX_HANDLETYPE hTunneledComp,
                                                        OMX_U32 nTunneledPort,
                                                        OMX_TUNNELSETUPTYPE* pTunnelSetup) {
  // The component only finds the port; the negotiation with the other side is the port's own
  // method.
  omx_base_component_PrivateType* priv = omx_private(hComponent);
  if (!port_index_ok(priv, nPort)) return OMX_ErrorBadPortIndex;
  omx_base_PortType* port = priv->ports[nPort];
  return port->ComponentTunnelRequest(port, hTunneledComp, nTunneledPort, pTunnelSetup);
}

OMX_ERRORTYPE omx_base_component_UseBuffer(OMX_HANDLETYPE hComponent,
                                           OMX_BUFFERHEADERTYPE** ppBufferHdr, OMX_U32 nPortIndex,
                                           OMX_PTR pAppPrivate, OMX_U32 nSizeBytes,
                                           OMX_U8* pBuffer) {
  // Runs on the client's thread, at the same time as the message thread may be waiting in the
  // change to Idle for exactly these buffers.
  omx_base_component_PrivateType* priv = omx_private(hComponent);
  if (!port_index_ok(priv, nPortIndex)) {
    fprintf(stderr, "In %s: wrong port index\n", "omx_base_component_UseBuffer");
    return OMX_ErrorBadPortIndex;
  }
  if (ppBufferHdr == nullptr) return OMX_ErrorBadParameter;
  omx_base_PortType* port = priv->ports[nPortIndex];
  return port->UseBuffer(port, ppBufferHdr, nPortIndex, pAppPrivate, nSizeBytes, pBuffer);
}

OMX_ERRORTYPE omx_base_component_AllocateBuffer(OMX_HANDLETYPE hComponent,
                                                OMX_BUFFERHEADERTYPE** ppBuffer, OMX_U32 nPortIndex,
                                                OMX_PTR pAppPrivate, OMX_U32 nSizeBytes) {
  // Same route as UseBuffer, with the difference that the client passes no memory of its own.
  omx_base_component_PrivateType* priv = omx_private(hComponent);
  if (!port_index_ok(priv, nPortIndex)) {
    fprintf(stderr, "In %s: wrong port index\n", "omx_base_component_AllocateBuffer");
    return OMX_ErrorBadPortIndex;
  }
  if (ppBuffer == nullptr) return OMX_ErrorBadParameter;
  omx_base_PortType* port = priv->ports[nPortIndex];
  return port->AllocateBuffer(port, ppBuffer, nPortIndex, pAppPrivate, nSizeBytes);
}

OMX_ERRORTYPE omx_base_component_FreeBuffer(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex,
                                            OMX_BUFFERHEADERTYPE* pBuffer) {
  // Only the index is checked here; the header goes to the port unexamined.
  omx_base_component_PrivateType* priv = omx_private(hComponent);
  if (!port_index_ok(priv, nPortIndex)) {
    fprintf(stderr, "In %s: wrong port index\n", "omx_base_component_FreeBuffer");
    return OMX_ErrorBadPortIndex;
  }
  omx_base_PortType* port = priv->ports[nPortIndex];
  return port->FreeBuffer(port, nPortIndex, pBuffer);
}

namespace {

// Common path for buffers coming in from a client or a tunnel peer. It bypasses the message queue
// and hands the buffer to the port on the caller's thread.
OMX_ERRORTYPE send_buffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE* pBuffer, bool input,
                          const char* function) {
  if (hComponent == nullptr || pBuffer == nullptr) return OMX_ErrorBadParameter;
  omx_base_component_PrivateType* priv = omx_private(hComponent);
  // A header carries two port indexes, because in a tunnel it belongs to an output port on one
  // side and an input port on the other; the direction picks the one meant for this component.
  const OMX_U32 index = input ? pBuffer->nInputPortIndex : pBuffer->nOutputPortIndex;
  if (!port_index_ok(priv, index)) {
    fprintf(stderr, "In %s: wrong port index\n", function);
    return OMX_ErrorBadPortIndex;
  }
  omx_base_PortType* port = priv->ports[index];
  // An existing port can still be the wrong kind, for example when a header meant for filling is
  // sent to be emptied.
  if (omx_port_is_input(port) != input) {
    fprintf(stderr, "In %s: wrong port direction in Component %s\n", function, priv->name);
    return OMX_ErrorBadPortIndex;
  }
  return port->SendBufferFunction(port, pBuffer);
}

}  // namespace

OMX_ERRORTYPE omx_base_component_EmptyThisBuffer(OMX_HANDLETYPE hComponent,
                                                 OMX_BUFFERHEADERTYPE* pBuffer) {
  return send_buffer(hComponent, pBuffer, true, "omx_base_component_EmptyThisBuffer");
}

OMX_ERRORTYPE omx_base_component_FillThisBuffer(OMX_HANDLETYPE hComponent,
                                                OMX_BUFFERHEADERTYPE* pBuffer) {
  return send_buffer(hComponent, pBuffer, false, "omx_base_component_FillThisBuffer");
}

// Keeps the pointer and does not copy the structure, so the client's callback table has to outlive
// its use here. The ports must exist already, since each gets its buffer callback in this call.
OMX_ERRORTYPE omx_base_component_SetCallbacks(OMX_HANDLETYPE hComponent,
                                              OMX_CALLBACKTYPE* pCallbacks, OMX_PTR pAppData) {
  if (hComponent == nullptr) return OMX_ErrorBadParameter;
  omx_base_component_PrivateType* priv = omx_private(hComponent);
  priv->callbacks = pCallbacks;
  priv->callbackData = pAppData;
  for_each_port(priv, [&](OMX_U32, omx_base_PortType* port) {
    // Input ports return a buffer once it is emptied, output ports once it is filled; without a
    // table neither reports.
    if (pCallbacks == nullptr)
      port->BufferProcessedCallback = nullptr;
    else
      port->BufferProcessedCallback =
          omx_port_is_input(port) ? pCallbacks->EmptyBufferDone : pCallbacks->FillBufferDone;
  });
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_base_component_ComponentDeInit(OMX_HANDLETYPE hComponent) {
  if (hComponent == nullptr) return OMX_ErrorBadParameter;
  auto* handle = static_cast<OMX_COMPONENTTYPE*>(hComponent);
  omx_base_component_PrivateType* priv = omx_private(hComponent);
  // After a first call the record is gone, so a repeated one does nothing.
  if (priv == nullptr) return OMX_ErrorNone;
  // Through the record, so that a derived class can release its own parts first; the record is
  // freed here afterwards, not by the destructor.
  priv->destructor(handle);
  omx_free(priv);
  handle->pComponentPrivate = nullptr;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_base_component_UseEGLImage(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE**, OMX_U32,
                                             OMX_PTR, void*) {
  return OMX_ErrorNotImplemented;
}

// Answers the first index already with the end of the list: the base component has no roles.
OMX_ERRORTYPE omx_base_component_ComponentRoleEnum(OMX_HANDLETYPE, OMX_U8*, OMX_U32) {
  return OMX_ErrorNoMore;
}
