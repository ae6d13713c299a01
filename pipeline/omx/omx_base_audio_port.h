// Audio port: the base port followed by its audio port-format record.
#pragma once

#include "pipeline/omx/omx_base_port.h"

struct omx_base_audio_PortType : omx_base_PortType {
  OMX_AUDIO_PARAM_PORTFORMATTYPE sAudioParam;
};

constexpr OMX_U32 OMX_AUDIO_PORT_BUFFER_SIZE = 0x40000;

// Creates (when *port is null) an audio port: MIME "raw/audio", 4 buffers of
// 0x40000 bytes.
OMX_ERRORTYPE omx_base_audio_port_Constructor(OMX_COMPONENTTYPE* handle, omx_base_PortType** port,
                                              OMX_U32 portIndex, OMX_BOOL isInput);
// Frees the port's MIME buffer (format.audio.cMIMEType), then the port. A
// component that changes the MIME type copies the text into that buffer
// (at most 127 characters) and never replaces the pointer.
OMX_ERRORTYPE omx_base_audio_port_Destructor(omx_base_PortType* port);
