// Audio and video port constructors and destructors.
#include <cstdlib>
#include <cstring>

#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_audio_port.h"
#include "pipeline/omx/omx_base_video_port.h"

namespace {

// Allocates the full OMX_MAX_STRINGNAME_SIZE although the default text is short, because a later
// SetParameter may copy a longer MIME type into the same buffer. Returns null when the allocation
// fails; the port owns the result and its destructor frees it.
OMX_STRING new_mime(const char* text) {
  OMX_STRING mime = omx_new_table<char>(OMX_MAX_STRINGNAME_SIZE);
  if (mime != nullptr) strncpy(mime, text, OMX_MAX_STRINGNAME_SIZE - 1);
  return mime;
}

// Lets a derived port pass in its own larger record: a record is allocated only when *port is
// null, and allocated tells the caller which case it was. On failure only a record allocated here
// is torn down and *port reset to null; a record passed in stays with whoever supplied it.
template <typename PortT>
OMX_ERRORTYPE construct_record(OMX_COMPONENTTYPE* handle, omx_base_PortType** port,
                               OMX_U32 portIndex, OMX_BOOL isInput, bool& allocated) {
  if (port == nullptr) return OMX_ErrorBadParameter;
  allocated = false;
  if (*port == nullptr) {
    *port = omx_new_record<PortT>();
    if (*port == nullptr) return OMX_ErrorInsufficientResources;
    allocated = true;
  }
  OMX_ERRORTYPE err = base_port_Constructor(handle, port, portIndex, isInput);
  if (err != OMX_ErrorNone && allocated) {
    base_port_Destructor(*port);
    *port = nullptr;
  }
  return err;
}

}  // namespace

// A record passed in through *port must be an omx_base_audio_PortType or derive from it, since it
// is cast to that type without a check.
OMX_ERRORTYPE omx_base_audio_port_Constructor(OMX_COMPONENTTYPE* handle, omx_base_PortType** port,
                                              OMX_U32 portIndex, OMX_BOOL isInput) {
  bool allocated = false;
  OMX_ERRORTYPE err =
      construct_record<omx_base_audio_PortType>(handle, port, portIndex, isInput, allocated);
  if (err != OMX_ErrorNone) return err;
  auto* p = static_cast<omx_base_audio_PortType*>(*port);
  setHeader(&p->sAudioParam, sizeof(OMX_AUDIO_PARAM_PORTFORMATTYPE));
  p->sAudioParam.nPortIndex = portIndex;
  p->sAudioParam.nIndex = 0;
  p->sAudioParam.eEncoding = OMX_AUDIO_CodingUnused;

  OMX_PARAM_PORTDEFINITIONTYPE& def = p->sPortParam;
  def.eDomain = OMX_PortDomainAudio;
  def.format.audio.cMIMEType = new_mime("raw/audio");
  if (def.format.audio.cMIMEType == nullptr) {
    // The base destructor is enough here, as there is no MIME string to free yet.
    if (allocated) {
      base_port_Destructor(*port);
      *port = nullptr;
    }
    return OMX_ErrorInsufficientResources;
  }
  def.format.audio.pNativeRender = nullptr;
  def.format.audio.bFlagErrorConcealment = OMX_FALSE;
  def.format.audio.eEncoding = OMX_AUDIO_CodingUnused;
  def.nBufferSize = OMX_AUDIO_PORT_BUFFER_SIZE;
  def.nBufferCountActual = OMX_DEFAULT_BUFFER_COUNT;
  // Set only once the MIME string exists, replacing the base teardown with the one that frees the
  // string.
  p->Destructor = omx_base_audio_port_Destructor;
  return OMX_ErrorNone;
}

// Frees the MIME string first, because the port must not be touched after the base destructor has
// run. A null port is accepted and does nothing.
OMX_ERRORTYPE omx_base_audio_port_Destructor(omx_base_PortType* port) {
  if (port == nullptr) return OMX_ErrorNone;
  omx_free(port->sPortParam.format.audio.cMIMEType);
  port->sPortParam.format.audio.cMIMEType = nullptr;
  return base_port_Destructor(port);
}

// Follows the same steps and ownership rules as the audio constructor, with a record of at least
// omx_base_video_PortType.
OMX_ERRORTYPE omx_base_video_port_Constructor(OMX_COMPONENTTYPE* handle, omx_base_PortType** port,
                                              OMX_U32 portIndex, OMX_BOOL isInput) {
  bool allocated = false;
  OMX_ERRORTYPE err =
      construct_record<omx_base_video_PortType>(handle, port, portIndex, isInput, allocated);
  if (err != OMX_ErrorNone) return err;
  auto* p = static_cast<omx_base_video_PortType*>(*port);
  setHeader(&p->sVideoParam, sizeof(OMX_VIDEO_PARAM_PORTFORMATTYPE));
  p->sVideoParam.nPortIndex = portIndex;
  p->sVideoParam.nIndex = 0;
  p->sVideoParam.eCompressionFormat = OMX_VIDEO_CodingUnused;
  p->sVideoParam.eColorFormat = OMX_COLOR_FormatUnused;
  // The same default goes into the port definition below, so both structures start out with one
  // frame rate.
  p->sVideoParam.xFramerate = OMX_VIDEO_PORT_DEFAULT_FRAMERATE;

  OMX_PARAM_PORTDEFINITIONTYPE& def = p->sPortParam;
  def.eDomain = OMX_PortDomainVideo;
  def.format.video.cMIMEType = new_mime("raw/video");
  if (def.format.video.cMIMEType == nullptr) {
    if (allocated) {
      base_port_Destructor(*port);
      *port = nullptr;
    }
    return OMX_ErrorInsufficientResources;
  }
  def.format.video.pNativeRender = nullptr;
  def.format.video.nFrameWidth = 0;
  def.format.video.nFrameHeight = 0;
  def.format.video.nStride = 0;
  def.format.video.nSliceHeight = 0;
  def.format.video.nBitrate = 0;
  def.format.video.xFramerate = OMX_VIDEO_PORT_DEFAULT_FRAMERATE;
  def.format.video.bFlagErrorConcealment = OMX_FALSE;
  def.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
  def.format.video.eColorFormat = OMX_COLOR_FormatUnused;
  def.format.video.pNativeWindow = nullptr;
  // Input and output get different default sizes; any isInput value other than OMX_TRUE selects
  // the output size.
  def.nBufferSize =
      isInput == OMX_TRUE ? OMX_VIDEO_PORT_INPUT_BUFFER_SIZE : OMX_VIDEO_PORT_OUTPUT_BUFFER_SIZE;
  def.nBufferCountActual = OMX_DEFAULT_BUFFER_COUNT;
  p->Destructor = omx_base_video_port_Destructor;
  return OMX_ErrorNone;
}

// The string is reached through the video member of format, so this destructor fits only ports
// whose format was set up as video.
OMX_ERRORTYPE omx_base_video_port_Destructor(omx_base_PortType* port) {
  if (port == nullptr) return OMX_ErrorNone;
  omx_free(port->sPortParam.format.video.cMIMEType);
  port->sPortParam.format.video.cMIMEType = nullptr;
  return base_port_Destructor(port);
}
