// Video port: the base port followed by its video port-format record.
#pragma once

#include "pipeline/omx/omx_base_port.h"

struct omx_base_video_PortType : omx_base_PortType {
  OMX_VIDEO_PARAM_PORTFORMATTYPE sVideoParam;
};

constexpr OMX_U32 OMX_VIDEO_PORT_INPUT_BUFFER_SIZE = 0x8000;
constexpr OMX_U32 OMX_VIDEO_PORT_OUTPUT_BUFFER_SIZE = 460800;
constexpr OMX_U32 OMX_VIDEO_PORT_DEFAULT_FRAMERATE = 15;

// Creates (when *port is null) a video port: MIME "raw/video", 4 buffers of
// 0x8000 bytes (input) or 460800 bytes (output), frame rate 15.
OMX_ERRORTYPE omx_base_video_port_Constructor(OMX_COMPONENTTYPE* handle, omx_base_PortType** port,
                                              OMX_U32 portIndex, OMX_BOOL isInput);
// Frees the port's MIME buffer (format.video.cMIMEType), then the port. A
// component that changes the MIME type copies the text into that buffer
// (at most 127 characters) and never replaces the pointer.
OMX_ERRORTYPE omx_base_video_port_Destructor(omx_base_PortType* port);
