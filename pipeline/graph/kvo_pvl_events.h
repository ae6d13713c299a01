// The graph's callback records and event handlers: command completions raise
// the slot's semaphore, other events go to another component of the graph, to
// the service's stored callbacks or to the service hooks.
#pragma once

#include "pipeline/omx/omx_types.h"

// The callback record of a graph slot (by component type); null for none.
OMX_CALLBACKTYPE* kvo_pvl_callbacks_of(uint32_t type);

OMX_ERRORTYPE pvltunerEventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32,
                                   OMX_PTR);
OMX_ERRORTYPE pvldemuxEventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32,
                                   OMX_PTR);
OMX_ERRORTYPE pvlaudioEventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32,
                                   OMX_PTR);
OMX_ERRORTYPE pvlvideoEventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32,
                                   OMX_PTR);
OMX_ERRORTYPE pvlalsasinkEventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32,
                                      OMX_PTR);
OMX_ERRORTYPE pvlrecsinkEventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32,
                                     OMX_PTR);
OMX_ERRORTYPE pvlfbdevEventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32,
                                   OMX_PTR);

// Channel class of an audio PCM record (words 4 and 10) and the resolution
// class of a picture size.
int kvo_pvl_audio_channel_class(const OMX_U32* pcm_record);
int kvo_pvl_video_resolution_class(OMX_U32 width, OMX_U32 height);
