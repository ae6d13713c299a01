// Base of every media component: the handle's 18 methods, the private record
// that every component extends, the message queue and message thread that run
// commands one at a time, the state machine and the base parameters.
//
// A derived component allocates its own larger private record (deriving from
// the class record) into the handle, calls the class constructor, creates its
// ports, fills sPortTypesParam and then replaces the slots it specialises.
#pragma once

#include <pthread.h>

#include <atomic>

#include "pipeline/omx/omx_queue.h"
#include "pipeline/omx/omx_tsem.h"
#include "pipeline/omx/omx_types.h"

struct omx_base_PortType;

// Transition under way (omx_base_component_PrivateType::transientState).
enum OMX_TRANS_STATETYPE : uint32_t {
  OMX_TransStateLoadedToIdle = 1,
  OMX_TransStateIdleToPause = 2,
  OMX_TransStatePauseToExecuting = 3,
  OMX_TransStateIdleToExecuting = 4,
  OMX_TransStateExecutingToIdle = 5,
  OMX_TransStateExecutingToPause = 6,
  OMX_TransStatePauseToIdle = 7,
  OMX_TransStateIdleToLoaded = 8,
  OMX_TransStateMax = 0x7FFFFFFF,  // no transition under way
};

// Message of the component's message queue: one per command.
struct internalRequestMessageType {
  OMX_U32 messageType;   // 0 state set, 1 flush, 2 port disable, 3 port enable, 4 mark
  OMX_U32 messageParam;  // target state or port index (OMX_ALL for all ports)
  OMX_PTR pCmdData;      // for a mark: the OMX_MARKTYPE
};

// Time-out of the framework's waits (buffers given or freed by the client,
// flush hand-shakes, tunnel buffers coming home), in milliseconds.
constexpr OMX_U32 OMX_DEFAULT_WAIT_TIMEOUT_MS = 5000;

struct omx_base_component_PrivateType {
  OMX_COMPONENTTYPE* handle;               // back reference
  omx_base_PortType** ports;               // indexed by port number
  OMX_PORT_PARAM_TYPE sPortTypesParam[4];  // audio, video, image, other (OMX_PORTDOMAINTYPE order)
  char* name;                              // copy of the component name (128 bytes)
  std::atomic<OMX_STATETYPE> state;
  std::atomic<OMX_U32> transientState;  // OMX_TRANS_STATETYPE
  OMX_CALLBACKTYPE* callbacks;
  OMX_PTR callbackData;
  queue_t* messageQueue;
  tsem_t* messageSem;
  OMX_U32 nGroupPriority;
  OMX_U32 nGroupID;
  std::atomic<OMX_BOOL> bIsEOSReached;
  OMX_MARKTYPE pendingMark;    // target null: no mark pending (under markMutex)
  pthread_mutex_t flushMutex;  // guards the ports' being-flushed marks
  tsem_t* flushAllSem;         // raised by the buffer thread once it gave back what it held
  tsem_t* flushSem;            // raised by the flusher when the flush is over
  tsem_t* bMgmtSem;            // a buffer arrived or the state must be re-checked
  tsem_t* pauseSem;            // the buffer thread waits here while paused
  int messageHandlerThreadRC;
  pthread_t messageHandlerThread;
  std::atomic<int> bufferMgmtThreadRC;  // -1 while no buffer thread exists
  pthread_t bufferMgmtThread;
  void* (*BufferMgmtFunction)(void* handle);
  OMX_ERRORTYPE (*messageHandler)(OMX_COMPONENTTYPE* handle, internalRequestMessageType* message);
  OMX_ERRORTYPE (*DoStateSet)(OMX_COMPONENTTYPE* handle, OMX_U32 state);
  OMX_ERRORTYPE (*destructor)(OMX_COMPONENTTYPE* handle);
  // Host additions.
  pthread_mutex_t markMutex;            // guards pendingMark
  std::atomic<OMX_U32> nWaitTimeoutMs;  // time-out of the framework's waits
  // A Loaded command came while the component was on its way from Loaded to
  // Idle: that way is called off (its waits for buffers end at once) and the
  // Loaded command completes. Cleared when the Loaded command has run.
  std::atomic<bool> bIdleCalledOff;
};

inline omx_base_component_PrivateType* omx_private(OMX_HANDLETYPE h) {
  return static_cast<omx_base_component_PrivateType*>(
      static_cast<OMX_COMPONENTTYPE*>(h)->pComponentPrivate);
}

// Number of ports: the sum of the four domains' nPorts.
OMX_U32 omx_base_component_port_count(const omx_base_component_PrivateType* priv);

// Sends an event to the client's EventHandler (nothing when no callbacks are set).
void omx_base_component_event(OMX_COMPONENTTYPE* handle, OMX_EVENTTYPE event, OMX_U32 data1,
                              OMX_U32 data2, OMX_PTR event_data);

// Pending mark of the component (taken under its lock).
OMX_MARKTYPE omx_base_component_take_pending_mark(omx_base_component_PrivateType* priv);
void omx_base_component_set_pending_mark(omx_base_component_PrivateType* priv, OMX_MARKTYPE mark);

OMX_ERRORTYPE omx_base_component_Constructor(OMX_COMPONENTTYPE* handle, const char* name);
OMX_ERRORTYPE omx_base_component_Destructor(OMX_COMPONENTTYPE* handle);

OMX_ERRORTYPE omx_base_component_GetComponentVersion(OMX_HANDLETYPE hComponent,
                                                     OMX_STRING pComponentName,
                                                     OMX_VERSIONTYPE* pComponentVersion,
                                                     OMX_VERSIONTYPE* pSpecVersion,
                                                     OMX_UUIDTYPE* pComponentUUID);
OMX_ERRORTYPE omx_base_component_SendCommand(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd,
                                             OMX_U32 nParam, OMX_PTR pCmdData);
OMX_ERRORTYPE omx_base_component_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex,
                                              OMX_PTR pParam);
OMX_ERRORTYPE omx_base_component_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex,
                                              OMX_PTR pParam);
OMX_ERRORTYPE omx_base_component_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                                           OMX_PTR pConfig);
OMX_ERRORTYPE omx_base_component_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                                           OMX_PTR pConfig);
OMX_ERRORTYPE omx_base_component_GetExtensionIndex(OMX_HANDLETYPE hComponent,
                                                   OMX_STRING cParameterName,
                                                   OMX_INDEXTYPE* pIndexType);
OMX_ERRORTYPE omx_base_component_GetState(OMX_HANDLETYPE hComponent, OMX_STATETYPE* pState);
OMX_ERRORTYPE omx_base_component_ComponentTunnelRequest(OMX_HANDLETYPE hComponent, OMX_U32 nPort,
                                                        OMX_HANDLETYPE hTunneledComp,
                                                        OMX_U32 nTunneledPort,
                                                        OMX_TUNNELSETUPTYPE* pTunnelSetup);
OMX_ERRORTYPE omx_base_component_UseBuffer(OMX_HANDLETYPE hComponent,
                                           OMX_BUFFERHEADERTYPE** ppBufferHdr, OMX_U32 nPortIndex,
                                           OMX_PTR pAppPrivate, OMX_U32 nSizeBytes,
                                           OMX_U8* pBuffer);
OMX_ERRORTYPE omx_base_component_AllocateBuffer(OMX_HANDLETYPE hComponent,
                                                OMX_BUFFERHEADERTYPE** ppBuffer, OMX_U32 nPortIndex,
                                                OMX_PTR pAppPrivate, OMX_U32 nSizeBytes);
OMX_ERRORTYPE omx_base_component_FreeBuffer(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex,
                                            OMX_BUFFERHEADERTYPE* pBuffer);
OMX_ERRORTYPE omx_base_component_EmptyThisBuffer(OMX_HANDLETYPE hComponent,
                                                 OMX_BUFFERHEADERTYPE* pBuffer);
OMX_ERRORTYPE omx_base_component_FillThisBuffer(OMX_HANDLETYPE hComponent,
                                                OMX_BUFFERHEADERTYPE* pBuffer);
OMX_ERRORTYPE omx_base_component_SetCallbacks(OMX_HANDLETYPE hComponent,
                                              OMX_CALLBACKTYPE* pCallbacks, OMX_PTR pAppData);
OMX_ERRORTYPE omx_base_component_ComponentDeInit(OMX_HANDLETYPE hComponent);
OMX_ERRORTYPE omx_base_component_UseEGLImage(OMX_HANDLETYPE hComponent,
                                             OMX_BUFFERHEADERTYPE** ppBufferHdr, OMX_U32 nPortIndex,
                                             OMX_PTR pAppPrivate, void* eglImage);
OMX_ERRORTYPE omx_base_component_ComponentRoleEnum(OMX_HANDLETYPE hComponent, OMX_U8* cRole,
                                                   OMX_U32 nIndex);

OMX_ERRORTYPE omx_base_component_MessageHandler(OMX_COMPONENTTYPE* handle,
                                                internalRequestMessageType* message);
OMX_ERRORTYPE omx_base_component_DoStateSet(OMX_COMPONENTTYPE* handle, OMX_U32 state);
OMX_ERRORTYPE omx_base_component_ParameterSanityCheck(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex,
                                                      OMX_PTR pStructure, size_t size);

// Body of the message thread (argument: the handle).
void* compMessageHandlerFunction(void* handle);

// Structure headers: nSize and version 1.1.0.0 / the size and version check.
void setHeader(OMX_PTR header, OMX_U32 size);
OMX_ERRORTYPE checkHeader(OMX_PTR header, OMX_U32 size);
