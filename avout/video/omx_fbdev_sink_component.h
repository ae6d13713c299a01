// The framebuffer video sink "OMX.kvo.pvl.fbdevsink" (component type 5): its
// input port takes the video decoder's frame descriptors (pvl_video_frame),
// checks each against the shown instance, the configured format and the
// presentation-time check, and queues it to the video plane of
// "/dev/graphics/fb0" in the display driver's vsync mode (request 98 with the
// display push record), in the rectangle of the output size and screen mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/kvo_joinable_thread.h"
#include "pipeline/graph/pvl_vendor_index.h"
#include "pipeline/omx/omx_base_sink.h"
#include "pipeline/omx/pvl_video_frame.h"

constexpr const char* kFbdevSinkName = "OMX.kvo.pvl.fbdevsink";
constexpr int kFbdevSinkMaxInstances = 2;

// Framebuffer requests of the video plane and the LCD controller.
enum : unsigned long {
  FB_REQ_LAYER_ENABLE = 80,
  FB_REQ_LAYER_DISABLE = 81,
  FB_REQ_BG_COLOR = 84,
  FB_REQ_ALPHA = 85,
  FB_REQ_VSYNC_START = 96,
  FB_REQ_VSYNC_END = 97,
  FB_REQ_PUSH = 98,
  FB_REQ_SHOWN = 99,
  FB_REQ_RELEASE = 100,
};

// The standard configuration records the port keeps.
enum : uint32_t {
  OMX_IndexConfigCommonScale = 0x07000005,
  OMX_IndexConfigCommonRotate = 0x0700000B,
  OMX_IndexConfigCommonMirror = 0x0700000C,
  OMX_IndexConfigCommonOutputPosition = 0x0700000D,
  OMX_IndexConfigCommonInputCrop = 0x0700000E,
};
struct OMX_CONFIG_RECTTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_S32 nLeft, nTop;
  OMX_U32 nWidth, nHeight;
};
struct OMX_CONFIG_ROTATIONTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_S32 nRotation;
};
struct OMX_CONFIG_MIRRORTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_U32 eMirror;  // 0 none, 1 vertical, 2 horizontal, 3 both
};
struct OMX_CONFIG_SCALEFACTORTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_S32 xWidth, xHeight;  // Q16
};
struct OMX_CONFIG_POINTTYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_S32 nX, nY;
};

// The display push record of request 98 (29 words, as the driver reads them).
constexpr int kPushWords = 29;

// The frame on display (filled from each descriptor).
struct fbdev_current_frame {
  uint32_t sequence;
  int32_t instance;
  uint32_t y_physical, cb_physical, cr_physical;
  uint32_t pts_ms;
  uint32_t clock_ms;
  uint32_t top_field, progressive, picture_type;
  uint32_t width, height;
  uint32_t crop_top, crop_left, crop_bottom, crop_right;
  uint32_t discontinuity;
};

struct omx_fbdev_sink_component_PrivateType : omx_base_sink_PrivateType {
  std::atomic<int> first_frames;
  int fb_fd;
  std::atomic<uint32_t> first_queued;
  std::atomic<int> vsync;  // 1 on, 0 off, -1 framebuffer closed
  std::atomic<int> vsync_restart;
  std::atomic<int> output_channel;
  std::atomic<int> screen_mode;
  std::atomic<int> output_mode;
  std::atomic<int> output_width, output_height;
  std::atomic<int> display_on;
  std::atomic<int> resize_percent, resize_x, resize_y;
  std::atomic<int> print_count;
  std::atomic<int> parental_lock;
  // Port configuration records and the format from the decoder (config 0x7f00007b).
  OMX_CONFIG_RECTTYPE input_crop;
  OMX_CONFIG_ROTATIONTYPE rotation;
  OMX_CONFIG_MIRRORTYPE mirror;
  OMX_CONFIG_SCALEFACTORTYPE scale;
  OMX_CONFIG_POINTTYPE output_position;
  // The frame format (input port's width, height and frame rate, and the
  // crop from the decoder): set by the command thread, read by the sink
  // thread for each frame, both under format_mutex.
  std::mutex format_mutex;
  uint32_t crop_top, crop_bottom, crop_left, crop_right;
  uint32_t last_pts_ms;
  // Capture to JPEG (one at a time).
  KvoJoinableThread* capture_thread;
  std::atomic<bool> capture_running;
  char capture_path[256];
  uint32_t capture_width, capture_height;
};

// Capture results (data 2 of event 0x7f00002e).
enum : int {
  CAPTURE_OK = 0,
  CAPTURE_NO_ENCODER = 1,
  CAPTURE_NO_FILE = 3,
  CAPTURE_EXIF_OR_MAP = 4,
  CAPTURE_ENCODE = 5,
};
// The capture request of GetParameter 0x7f0000b6 (caller's thread, under the
// sink mutex); false when no capture was started.
bool omx_fbdev_sink_Capture(omx_fbdev_sink_component_PrivateType* priv, const char* path);
// The capture thread: scales the camera picture, encodes it and writes the
// file at `path`, then reports the result (started by omx_fbdev_sink_Capture).
void omx_fbdev_sink_CaptureThread(omx_fbdev_sink_component_PrivateType* priv, uint32_t base,
                                  uint32_t size, uint32_t width, uint32_t height, std::string path);
// Reports a capture's result (event 0x7f00002e).
void omx_fbdev_sink_CaptureDone(omx_fbdev_sink_component_PrivateType* priv, int result);

// Destination rectangle of a source picture on the output (screen modes 1-6);
// false for another mode (the outputs are left as they were).
struct fbdev_rect {
  int width, height, x, y;
};
bool CalculateResizeImage(int src_w, int src_h, int out_w, int out_h, int mode, fbdev_rect* dst);

OMX_ERRORTYPE omx_fbdev_sink_component_Create(OMX_HANDLETYPE handle);
OMX_ERRORTYPE omx_fbdev_sink_component_Constructor(OMX_COMPONENTTYPE* handle, const char* name);
OMX_ERRORTYPE omx_fbdev_sink_component_Destructor(OMX_COMPONENTTYPE* handle);
OMX_ERRORTYPE omx_fbdev_sink_component_GetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                    OMX_PTR param);
OMX_ERRORTYPE omx_fbdev_sink_component_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                    OMX_PTR param);
OMX_ERRORTYPE omx_fbdev_sink_component_GetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                 OMX_PTR config);
OMX_ERRORTYPE omx_fbdev_sink_component_SetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                 OMX_PTR config);
// The framebuffer device: open (OMX_ErrorHardware when it cannot be opened)
// and close (OMX_ErrorHardware when the close fails; the descriptor is gone
// either way), and the LCD controller's configs 0x7e000001-0x7e000004 (their
// line, the request; always OMX_ErrorNone).
OMX_ERRORTYPE omx_fbdev_sink_OpenFb(omx_fbdev_sink_component_PrivateType* priv);
OMX_ERRORTYPE omx_fbdev_sink_CloseFb(omx_fbdev_sink_component_PrivateType* priv);
OMX_ERRORTYPE omx_fbdev_sink_LcdcControl(omx_fbdev_sink_component_PrivateType* priv,
                                         OMX_INDEXTYPE index, OMX_PTR config);
OMX_ERRORTYPE omx_fbdev_sink_component_MessageHandler(OMX_COMPONENTTYPE* handle,
                                                      internalRequestMessageType* message);
void omx_fbdev_sink_component_BufferMgmtCallback(OMX_COMPONENTTYPE* handle,
                                                 OMX_BUFFERHEADERTYPE* buffer);
// 1 shown (queued to the display), -1 not.
int omx_fbdev_sink_SetDisplay(omx_fbdev_sink_component_PrivateType* priv,
                              const fbdev_current_frame& frame);
int omx_fbdev_sink_CheckPortSize(omx_fbdev_sink_component_PrivateType* priv);
int omx_fbdev_sink_bytes_per_line(OMX_COLOR_FORMATTYPE format, int width);
// The frame last shown (under the sink mutex; the _locked form for a caller
// that holds it).
fbdev_current_frame omx_fbdev_sink_current_frame();
fbdev_current_frame omx_fbdev_sink_current_frame_locked();
// The PTS (ms) of a recently queued frame by its sequence number (the display
// reports the sequence number on screen); -1 when it is not among the last 64.
int64_t omx_fbdev_sink_pts_of(uint32_t sequence);
// The display push record of the last frame queued (for tests).
void omx_fbdev_sink_last_push(uint32_t out[kPushWords]);
