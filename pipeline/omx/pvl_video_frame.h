// The records the video decoder hands to the framebuffer sink (and the graph
// reads from their events), kept with the OpenMAX records: the frame
// descriptor in every output buffer and the video format reported with the
// port-settings-changed event. Physical addresses are 32-bit words (what the
// display driver reads); addresses in this program's mapping are
// pointer-sized. Every reader uses the field names.
#pragma once

#include <cstdint>

#include "pipeline/omx/omx_types.h"

// Payload of every buffer from the video decoder to the framebuffer sink.
struct pvl_video_frame {
  uint32_t y_physical;
  uint32_t cb_physical;
  uint32_t cr_physical;
  uint8_t* y_virtual;
  uint8_t* cb_virtual;
  uint8_t* cr_virtual;
  uint32_t sequence;  // the decoder's frame counter
  int32_t instance;  // decoder instance; the sink's display result on the way back (< 0: not shown)
  uint32_t top_field;
  uint32_t progressive;
  uint32_t picture_type;
  uint32_t width;
  uint32_t height;
  uint32_t crop_top;
  uint32_t crop_left;
  uint32_t crop_bottom;
  uint32_t crop_right;
  uint32_t discontinuity;  // 1: the frame follows a discontinuity
};

// The output port's video format (OpenMAX video port definition) and its crop
// and aspect code.
struct pvl_video_format {
  OMX_VIDEO_PORTDEFINITIONTYPE
  video;  // nFrameWidth, nFrameHeight, xFramerate (whole frames per second), ...
  uint32_t crop_top;
  uint32_t crop_bottom;
  uint32_t crop_left;
  uint32_t crop_right;
  uint32_t aspect_code;
};
