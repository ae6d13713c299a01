/*
 * Shows decoded video on the framebuffer display as an OMX sink. A buffer carries a frame
 * descriptor with physical addresses; the buffer callback filters it by display state, port
 * format, channel and sync check, then the display step computes the target rectangle and pushes
 * the frame to the driver. Parameter and config calls change settings that later frames pick up.
 * format_mutex guards port format and crop, while the process-wide sink mutex guards the current
 * frame, the PTS ring and the last push. The framebuffer is opened on the way from Idle to
 * Executing and closed on the return to Idle.
 */
#include "avout/video/omx_fbdev_sink_component.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include "avout/output/kvo_pmap.h"
#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_video_port.h"
#include "platform/device_seam.h"

namespace {

constexpr OMX_U32 kSinkBuffers = 20;
constexpr OMX_COLOR_FORMATTYPE kYuv420Planar = static_cast<OMX_COLOR_FORMATTYPE>(19);
constexpr const char* kFbPath = "/dev/graphics/fb0";

// Process-wide state of the sink.
struct SinkGlobals {
  std::mutex mutex;  // the sink mutex: frame display against capture and render-state query
  // Atomic because a parameter call may replace it without the sink mutex while the buffer
  // callback reads it.
  std::atomic<AvSyncCheckFunc> check{nullptr};
  std::atomic<int> sync_check_off{0};
  std::atomic<int> instances{0};
  uint32_t camera[2] = {0, 0};
  std::atomic<int> last_printed_mode{0};
  // The frame last handed to the display step, which may still have been dropped there.
  fbdev_current_frame current{};
  uint32_t last_push[kPushWords] = {};
  // Recently queued frames: sequence number and PTS.
  uint32_t recent_sequence[64] = {};
  int64_t recent_pts[64] = {};
  // Next ring slot to overwrite; it wraps at 64, so the oldest entry goes first.
  int recent_next = 0;
};
// The function-local static is built on first use, which makes it independent of the
// initialization order of other files.
SinkGlobals& g() {
  static SinkGlobals s;
  return s;
}

omx_fbdev_sink_component_PrivateType* priv_of(OMX_HANDLETYPE h) {
  return static_cast<omx_fbdev_sink_component_PrivateType*>(omx_private(h));
}

void event(omx_fbdev_sink_component_PrivateType* priv, uint32_t ev, OMX_U32 d1, OMX_U32 d2,
           OMX_PTR data) {
  omx_base_component_event(priv->handle, static_cast<OMX_EVENTTYPE>(ev), d1, d2, data);
}

// Passes the number itself in the pointer argument, not its address. While the framebuffer is
// closed the descriptor is -1 and the driver is not called.
int fb_request(omx_fbdev_sink_component_PrivateType* priv, unsigned long request, uintptr_t value) {
  if (priv->fb_fd < 0) return -1;
  return kvo_dev_ioctl(priv->fb_fd, request, reinterpret_cast<void*>(value));
}

// Clearing first_queued makes the next pushed frame count as the first one. The state becomes 1
// whatever the request returns.
void vsync_start(omx_fbdev_sink_component_PrivateType* priv) {
  fb_request(priv, FB_REQ_VSYNC_START, 5);
  priv->vsync = 1;
  priv->first_queued = 0;
}

void vsync_end(omx_fbdev_sink_component_PrivateType* priv) {
  fb_request(priv, FB_REQ_VSYNC_END, 0);
  priv->vsync = 0;
  priv->first_queued = 0;
}

// Rounds down to a multiple of 4: 1083 becomes 1080.
uint32_t down4(uint32_t v) { return v & ~3u; }

// Indexed by colour format minus 1: format 19, which this sink uses, is entry 18 and has 12 bits.
const int kBitsPerPixel[38] = {1,  8,  12, 16, 16, 16, 16, 18, 18, 19, 24, 24, 24,
                               25, 32, 32, 12, 12, 12, 12, 12, 16, 16, 16, 16, 16,
                               16, 16, 12, 8,  10, 8,  4,  4,  8,  16, 24, 32};

// The record's header is checked before its port index is read, so a record of the wrong size is
// refused before that field is used.
template <typename T>
OMX_ERRORTYPE check_config(T* record, OMX_U32 port_index_only = 0) {
  OMX_ERRORTYPE err = checkHeader(record, sizeof(T));
  if (err != OMX_ErrorNone) return err;
  return record->nPortIndex == port_index_only ? OMX_ErrorNone : OMX_ErrorBadPortIndex;
}

}  // namespace

// An unknown format gives 0. For a planar format the result includes the chroma share: width 1920
// at 12 bits gives 2880 bytes, so multiplying by the height yields the size of the whole frame.
int omx_fbdev_sink_bytes_per_line(OMX_COLOR_FORMATTYPE format, int width) {
  const uint32_t f = static_cast<uint32_t>(format);
  const int bits = f >= 1 && f <= 38 ? kBitsPerPixel[f - 1] : 0;
  return width * bits / 8;
}

// Computes a rectangle for a w by h picture on a W by H output. On false, d is left unwritten and
// must not be used. Most sizes are rounded down to a multiple of 4, with the remainder split
// around the picture.
bool CalculateResizeImage(int w, int h, int W, int H, int mode, fbdev_rect* d) {
  // A picture or an output of less than 4 pixels has no rectangle.
  if (w < 4 || h < 4 || W < 4 || H < 4) {
    std::printf("[FBSINK] no rectangle for %dx%d on %dx%d \n", w, h, W, H);
    return false;
  }
  const float r = static_cast<float>(w) / static_cast<float>(h);
  const float R = static_cast<float>(W) / static_cast<float>(H);
  switch (mode) {
    // Keeps the picture's shape and fits it inside the output: 1920x800 on 1280x720 is wider than
    // the output, so the height is 533, rounded to 532, and y is 94.
    case 1:
      if (r > R) {
        d->width = W;
        d->height = (h * W / w) & ~3;
        d->x = 0;
        d->y = (H - d->height) >> 1;
      } else {
        d->width = (w * H / h) & ~3;
        d->height = H;
        d->x = (W - d->width) >> 1;
        d->y = 0;
      }
      return true;
    // Fills the output without regard to the picture's shape; an output width of 1366 becomes 1364
    // with x at 1.
    case 2:
      d->width = W & ~3;
      d->height = H;
      d->x = (W & 3) >> 1;
      d->y = 0;
      return true;
    // Gives the largest centred part of the picture that has the output's shape, measured in
    // picture pixels: 1920x800 for a 1280x720 output gives a width of 1420 at x 250 and the full
    // height of 800.
    case 3:
      if (r > R) {
        d->width = (h * W / H) & ~3;
        d->height = h;
        d->x = std::abs(w - d->width) >> 1;
        d->y = 0;
      } else {
        d->width = w;
        d->height = (w * H / W) & ~3;
        d->x = 0;
        d->y = std::abs(h - d->height) >> 1;
      }
      return true;
    // Fits like mode 1 but rounds the height up to an even number instead of down to a multiple of
    // 4: 1920x800 on 1280x720 gives 534 lines at y 93.
    case 4: {
      const int even_h = (H + 1) & ~1;
      if (r > R) {
        d->width = W & ~3;
        d->height = (h * (W & ~3) / w + 1) & ~1;
        d->x = 0;
        d->y = (H - d->height) >> 1;
      } else if (r == R) {
        d->width = W & ~3;
        d->height = even_h;
        d->x = (W & 3) >> 1;
        d->y = (H - d->height) >> 1;
      } else {
        d->width = (w * even_h / h) & ~3;
        d->height = even_h;
        d->x = (W - d->width) >> 1;
        d->y = 0;
      }
      return true;
    }
    // Full width at 16:9, whatever the picture's shape: an output of 1024x768 gives 1024x576 at y
    // 96.
    case 5:
      d->width = W;
      d->height = ((W * 9) >> 4) & ~3;
      d->x = 0;
      d->y = (H - d->height) >> 1;
      return true;
    // Forces 4:3: 1280x720 gives 960x720 at x 160, while 720x576, narrower than 4:3, gives 720x540
    // at y 18.
    case 6:
      if (R > 1.3333334f) {
        d->width = (H * 4 / 3) & ~3;
        d->height = H;
        d->x = (W - d->width) >> 1;
        d->y = 0;
      } else {
        d->width = W;
        d->height = ((W * 3) >> 2) & ~3;
        d->x = 0;
        d->y = (H - d->height) >> 1;
      }
      return true;
    // An unknown mode makes the display step drop the frame.
    default:
      std::fprintf(stderr, "Not Available Screen Mode Index!!! %s", "CalculateResizeImage");
      return false;
  }
}

// Returns 0 for sizes from 1x1 to 1920x1088 and -1 otherwise, the same upper limits that the
// buffer callback applies.
int omx_fbdev_sink_CheckPortSize(omx_fbdev_sink_component_PrivateType* priv) {
  std::lock_guard<std::mutex> lock(priv->format_mutex);
  const OMX_U32 w = priv->ports[0]->sPortParam.format.video.nFrameWidth;
  const OMX_U32 h = priv->ports[0]->sPortParam.format.video.nFrameHeight;
  return (w >= 1 && w <= 1920 && h >= 1 && h <= 1088) ? 0 : -1;
}

fbdev_current_frame omx_fbdev_sink_current_frame() {
  std::lock_guard<std::mutex> lock(g().mutex);
  return g().current;
}

// For callers that already hold the sink mutex, such as the capture; locking it a second time on
// the same thread would deadlock.
fbdev_current_frame omx_fbdev_sink_current_frame_locked() { return g().current; }

// Looks the frame up among the last 64 recorded ones and returns its PTS in milliseconds, or -1
// when it is not there.
int64_t omx_fbdev_sink_pts_of(uint32_t sequence) {
  std::lock_guard<std::mutex> lock(g().mutex);
  // An unfilled slot reads as sequence 0 with PTS 0, so that pair is not accepted as a match.
  for (int k = 0; k < 64; ++k)
    if (g().recent_sequence[k] == sequence && (sequence != 0 || g().recent_pts[k] != 0))
      return g().recent_pts[k];
  return -1;
}

void omx_fbdev_sink_last_push(uint32_t out[kPushWords]) {
  std::lock_guard<std::mutex> lock(g().mutex);
  std::memcpy(out, g().last_push, sizeof g().last_push);
}

// Caller holds the sink mutex.
int omx_fbdev_sink_SetDisplay(omx_fbdev_sink_component_PrivateType* priv,
                              const fbdev_current_frame& f) {
  // The edges are rounded before they are subtracted, matching the crop words pushed below: a crop
  // from 2 to 1082 becomes 0 to 1080.
  const int src_w = static_cast<int>(down4(f.crop_right)) - static_cast<int>(down4(f.crop_left));
  const int src_h = static_cast<int>(down4(f.crop_bottom)) - static_cast<int>(down4(f.crop_top));
  int out_w = static_cast<int>(down4(static_cast<uint32_t>(priv->output_width.load())));
  int out_h = static_cast<int>(down4(static_cast<uint32_t>(priv->output_height.load())));
  const int percent = priv->resize_percent;
  // Zero means no resizing. At 90 percent a 1280x720 output becomes 1152x648; the rectangle is
  // computed inside that smaller area and then moved by resize_x and resize_y.
  if (percent) {
    out_w = percent * out_w / 100;
    out_h = percent * out_h / 100;
  }
  const int mode = priv->screen_mode;
  fbdev_rect d{};
  if (!CalculateResizeImage(src_w, src_h, out_w, out_h, mode, &d)) {
    // No rectangle: the frame is not pushed with stale values.
    std::printf("[VOUT][%d] ID[%03d] Drop outch(%d) fb_sync(%d) \n", f.instance,
                static_cast<int>(f.sequence), priv->output_channel.load(), priv->vsync.load());
    return -1;
  }
  d.x += priv->resize_x;
  d.y += priv->resize_y;
  if (mode != g().last_printed_mode) {
    std::printf(
        "[FBSINK] Mode[%d] : src_w[%d] src_h[%d] fb_w[%d] fb_h[%d] => dst_w[%d] dst_h[%d] dst_w_off[%d] "
        "dst_h_off[%d] \n",
        mode, src_w, src_h, out_w, out_h, d.width, d.height, d.x, d.y);
    g().last_printed_mode = mode;
  }
  // Words not assigned below go to the driver as 0.
  uint32_t push[kPushWords] = {};
  push[0] = 2;
  push[1] = 1;
  push[2] = f.width;
  push[3] = f.height;
  // Offsets are rounded here as well, so a centred y of 94 is pushed as 92.
  push[4] = down4(static_cast<uint32_t>(d.width));
  push[5] = down4(static_cast<uint32_t>(d.height));
  push[6] = down4(static_cast<uint32_t>(d.x));
  push[7] = down4(static_cast<uint32_t>(d.y));
  push[8] = f.y_physical;
  push[9] = f.cb_physical;
  push[10] = f.cr_physical;
  push[11] = 28;
  push[12] = 1;
  push[13] = down4(f.crop_top);
  push[14] = down4(f.crop_bottom);
  push[15] = down4(f.crop_left);
  push[16] = down4(f.crop_right);
  push[17] = f.pts_ms;
  push[18] = f.clock_ms;
  push[20] = f.sequence;
  push[22] = static_cast<uint32_t>(priv->output_mode.load());
  // Set when there is no clock value, as happens without a sync check function.
  push[23] = f.clock_ms == 0 ? 1 : 0;
  push[24] = 1;
  push[25] = f.top_field == 0 ? 1 : 0;
  push[28] = f.progressive == 0 ? 1 : 0;
  // A flush stopped vsync and left this mark; vsync starts again here, with the first frame that
  // reaches the display after the flush.
  if (priv->vsync_restart) {
    priv->first_queued = 0;
    priv->print_count = 0;
    priv->vsync_restart = 0;
    priv->vsync = 1;
    fb_request(priv, FB_REQ_VSYNC_START, 5);
  }
  // Compares the instance stored in the frame's descriptor; the buffer callback has compared the
  // buffer's decoder index.
  const bool shown_channel = f.instance == priv->output_channel;
  if (shown_channel && priv->vsync == 1) {
    if (priv->first_queued == 0) priv->first_queued = f.sequence;
    // Limits the log to four frames after a start, so that normal playback does not print a line
    // per frame.
    if (priv->print_count < 4) {
      ++priv->print_count;
      std::printf("[VOUT][%d] I[%03d]G[%d] O[%d-%d-%d]\n", f.instance, static_cast<int>(f.sequence),
                  static_cast<int>(f.pts_ms - f.clock_ms), static_cast<int>(push[28]),
                  static_cast<int>(push[25]), static_cast<int>(f.picture_type));
    }
    // A frame behind the clock reports 0 instead of its PTS: PTS 900 at clock 1000 gives 0, PTS
    // 1100 gives 1100.
    const uint32_t lip =
        static_cast<int64_t>(f.pts_ms) < static_cast<int64_t>(f.clock_ms) ? 0 : f.pts_ms;
    event(priv, PVL_EVENT_LIPSYNC, lip, lip, nullptr);
    // The push and the ring entry are recorded before the request, so they include a frame that
    // the driver then refuses.
    std::memcpy(g().last_push, push, sizeof push);
    g().recent_sequence[g().recent_next] = f.sequence;
    g().recent_pts[g().recent_next] = f.pts_ms;
    g().recent_next = (g().recent_next + 1) % 64;
    // A frame the display refused never reached the screen.
    if (kvo_dev_ioctl(priv->fb_fd, FB_REQ_PUSH, push) != 0) {
      std::printf("[VOUT][%d] ID[%03d] push refused \n", f.instance, static_cast<int>(f.sequence));
      return -1;
    }
    return 1;
  }
  if (!shown_channel) {
    // Asks the driver to release the frame by its sequence number. The resets below make the
    // channel start afresh, first frame and log included, once it is selected again.
    fb_request(priv, FB_REQ_RELEASE, f.sequence);
    priv->first_queued = 0;
    priv->print_count = 0;
  }
  std::printf("[VOUT][%d] ID[%03d] Drop outch(%d) fb_sync(%d) \n", f.instance,
              static_cast<int>(f.sequence), priv->output_channel.load(), priv->vsync.load());
  return -1;
}

// Setting nFilledLen to 0 marks the buffer as consumed, whether shown or dropped; leaving it alone
// keeps the frame for another try. A dropped frame also gets instance -1 in its descriptor, while
// a shown one keeps its instance.
void omx_fbdev_sink_component_BufferMgmtCallback(OMX_COMPONENTTYPE* handle,
                                                 OMX_BUFFERHEADERTYPE* buffer) {
  omx_fbdev_sink_component_PrivateType* priv = priv_of(handle);
  if (!buffer->pBuffer || buffer->nAllocLen < sizeof(pvl_video_frame)) {
    buffer->nFilledLen = 0;
    return;
  }
  auto* desc = reinterpret_cast<pvl_video_frame*>(buffer->pBuffer);
  auto drop = [&] {
    desc->instance = -1;
    buffer->nFilledLen = 0;
  };
  fbdev_current_frame f{};
  f.sequence = desc->sequence;
  f.instance = desc->instance;
  // Sequence 0 begins a stream, so the first-frame and unmute events become due again.
  if (f.sequence == 0) priv->first_frames = 0;
  // Frames are consumed rather than held while nothing can be shown, so buffers keep moving
  // through the pipeline.
  if (!priv->display_on || priv->parental_lock || priv->output_width == 0 ||
      priv->output_height == 0) {
    drop();
    return;
  }
  // One consistent format for this frame.
  OMX_U32 pw, ph;
  uint32_t crop_top, crop_left, crop_bottom, crop_right;
  {
    // The lock covers just the copying, so a format change does not have to wait for the sync
    // check or the push.
    std::lock_guard<std::mutex> lock(priv->format_mutex);
    pw = priv->ports[0]->sPortParam.format.video.nFrameWidth;
    ph = priv->ports[0]->sPortParam.format.video.nFrameHeight;
    crop_top = priv->crop_top;
    crop_left = priv->crop_left;
    crop_bottom = priv->crop_bottom;
    crop_right = priv->crop_right;
  }
  // The constructor sets both sizes to 0, so frames that arrive before the format is set end here.
  if (pw == 0 || ph == 0 || pw > 1920 || ph > 1088) {
    std::printf("[FBSINK][%d] ID[%d] Config NOT READY !!!\n", f.instance,
                static_cast<int>(f.sequence));
    drop();
    return;
  }
  const int instance = static_cast<int>(buffer->nDecoderIndex);
  if (instance != priv->output_channel) {
    drop();
    return;
  }
  f.y_physical = desc->y_physical;
  f.cb_physical = desc->cb_physical;
  f.cr_physical = desc->cr_physical;
  f.top_field = desc->top_field;
  f.progressive = desc->progressive;
  f.picture_type = desc->picture_type;
  f.width = desc->width;
  f.height = desc->height;
  f.crop_top = desc->crop_top;
  f.crop_left = desc->crop_left;
  f.crop_bottom = desc->crop_bottom;
  f.crop_right = desc->crop_right;
  f.discontinuity = desc->discontinuity;
  // Around a format change, frames of the old size can still arrive, or new ones can come before
  // the port is updated; they are skipped until size and crop agree with the port.
  if (f.width != pw || f.height != ph || f.crop_top != crop_top || f.crop_left != crop_left ||
      f.crop_bottom != crop_bottom || f.crop_right != crop_right) {
    std::printf("[FBSINK] Skip(%d)-ID[%d]PTS[%d]-(%d:%d-%d:%d:%d:%d) != (%d:%d-%d:%d:%d:%d) \n",
                instance, static_cast<int>(f.sequence), static_cast<int>(priv->last_pts_ms),
                static_cast<int>(f.width), static_cast<int>(f.height),
                static_cast<int>(f.crop_left), static_cast<int>(f.crop_top),
                static_cast<int>(f.crop_right), static_cast<int>(f.crop_bottom),
                static_cast<int>(pw), static_cast<int>(ph), static_cast<int>(crop_left),
                static_cast<int>(crop_top), static_cast<int>(crop_right),
                static_cast<int>(crop_bottom));
    drop();
    return;
  }
  if (f.discontinuity) {
    drop();
    return;
  }
  // Loaded once into a local, so a replacement by null between the test and the calls below cannot
  // matter.
  AvSyncCheckFunc check = g().check;
  if (check && !g().sync_check_off && instance == priv->output_channel) {
    // OMX timestamps are in microseconds and the check takes milliseconds. A verdict of -1 drops
    // the frame, 2 shows it with timestamp 0, 3 keeps it waiting, and others show it unchanged.
    const int64_t verdict = check(1, buffer->nTimeStamp / 1000, instance);
    if (verdict == -1) {
      drop();
      return;
    }
    if (verdict == 2) {
      buffer->nTimeStamp = 0;
    } else if (verdict == 3) {
      // The pause comes before the sink mutex is taken, so a waiting frame does not hold up a
      // capture or a query.
      usleep(5000);
      return;  // kept: offered again
    }
  }
  f.pts_ms = static_cast<uint32_t>(buffer->nTimeStamp / 1000);
  // Held from the clock query through the push, so a capture cannot start its copy while a frame
  // is being replaced.
  std::unique_lock<std::mutex> lock(g().mutex);
  // With -1 as its first argument the function is used as a clock query, and its result is kept as
  // milliseconds.
  f.clock_ms = check ? static_cast<uint32_t>(check(-1, 0, instance)) : 0;
  g().current = f;
  if (omx_fbdev_sink_SetDisplay(priv, f) == 1) {
    priv->last_pts_ms = f.pts_ms;
    // Counts displayed frames up to 4; a refused push does not count. The first sends the
    // first-frame event and the second the event that releases the sound.
    int n = priv->first_frames;
    if (n < 4) {
      priv->first_frames = ++n;
      if (n == 2) event(priv, PVL_EVENT_AUDIO_SYNC_UNMUTE, 0, 0, nullptr);
      if (n == 1) event(priv, PVL_EVENT_FIRST_FRAME, static_cast<OMX_U32>(instance), 0, nullptr);
    }
    lock.unlock();
    buffer->nFilledLen = 0;
    return;
  }
  lock.unlock();
  drop();
}

OMX_ERRORTYPE omx_fbdev_sink_component_GetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                    OMX_PTR param) {
  if (!param) return OMX_ErrorBadParameter;
  omx_fbdev_sink_component_PrivateType* priv = priv_of(handle);
  switch (static_cast<uint32_t>(index)) {
    case PVL_INDEX_VIDEO_FIRST_QUEUED:
      *static_cast<uint32_t*>(param) = priv->first_queued;
      return OMX_ErrorNone;
    // Here param is an input, the path of the file to write. The mutex stays held for the whole
    // scaler copy, so frame pushes wait until it ends.
    case PVL_INDEX_VIDEO_CAPTURE: {
      // The outcome comes later as event 0x7f00002e.
      std::lock_guard<std::mutex> lock(g().mutex);
      omx_fbdev_sink_Capture(priv, static_cast<const char*>(param));
      return OMX_ErrorNone;
    }
    default: return omx_base_component_GetParameter(handle, index, param);
  }
}

namespace {

// Serves both the parameter and the config call. Stride, slice height and buffer size are derived
// here from the port's own colour format, and the caller's values for them are ignored.
OMX_ERRORTYPE set_port_definition(omx_fbdev_sink_component_PrivateType* priv,
                                  const OMX_PARAM_PORTDEFINITIONTYPE* d) {
  const OMX_U32 ports = priv->sPortTypesParam[OMX_PortDomainVideo].nPorts;
  if (d->nPortIndex > ports) return OMX_ErrorBadPortIndex;
  if (d->nPortIndex != 0) return OMX_ErrorNone;
  omx_base_PortType* port = priv->ports[0];
  std::lock_guard<std::mutex> lock(priv->format_mutex);
  OMX_VIDEO_PORTDEFINITIONTYPE& v = port->sPortParam.format.video;
  port->sPortParam.nBufferCountActual = d->nBufferCountActual;
  // The text is copied into the port's own buffer, cut to 127 characters, so the caller's pointer
  // is not kept.
  if (d->format.video.cMIMEType && v.cMIMEType)
    std::snprintf(v.cMIMEType, 128, "%s", d->format.video.cMIMEType);
  v.bFlagErrorConcealment = d->format.video.bFlagErrorConcealment;
  v.nBitrate = d->format.video.nBitrate;
  v.xFramerate = d->format.video.xFramerate;
  v.nFrameWidth = d->format.video.nFrameWidth;
  v.nFrameHeight = d->format.video.nFrameHeight;
  v.nStride = omx_fbdev_sink_bytes_per_line(v.eColorFormat, static_cast<int>(v.nFrameWidth));
  // At 1920x1080 and 12 bits the stride is 2880 and the buffer size 3110400.
  port->sPortParam.nBufferSize = static_cast<OMX_U32>(v.nStride) * v.nFrameHeight;
  v.nSliceHeight = v.nFrameHeight;
  // The input crop follows the new frame size, replacing a size set earlier through the config
  // call.
  priv->input_crop.nWidth = v.nFrameWidth;
  priv->input_crop.nHeight = v.nFrameHeight;
  return OMX_ErrorNone;
}

}  // namespace

OMX_ERRORTYPE omx_fbdev_sink_component_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                    OMX_PTR param) {
  omx_fbdev_sink_component_PrivateType* priv = priv_of(handle);
  const uint32_t idx = static_cast<uint32_t>(index);
  // Handled before the null test because null is valid here: it removes the check. param is the
  // function pointer itself, not a pointer to a record.
  if (idx == PVL_INDEX_SYNC_CHECK_FUNCTION) {
    g().check = reinterpret_cast<AvSyncCheckFunc>(param);
    priv->first_frames = 0;
    return OMX_ErrorNone;
  }
  if (!param) return OMX_ErrorBadParameter;
  // The private commands pass plain 32-bit words; depending on the command, the value is in word 0
  // or starts at word 1.
  const uint32_t* w = static_cast<const uint32_t*>(param);
  switch (idx) {
    case OMX_IndexParamPortDefinition: {
      const auto* d = static_cast<const OMX_PARAM_PORTDEFINITIONTYPE*>(param);
      OMX_ERRORTYPE err =
          omx_base_component_ParameterSanityCheck(handle, d->nPortIndex, param, sizeof *d);
      if (err != OMX_ErrorNone) {
        std::printf("In %s Parameter Check Error=%x\n", "omx_fbdev_sink_component_SetParameter",
                    err);
        return err;
      }
      return set_port_definition(priv, d);
    }
    case PVL_INDEX_VIDEO_OUTPUT_CHANNEL:
      priv->output_channel = static_cast<int>(w[0]);
      std::printf("[FBDEVSINK] Change Video Output to Ch[%d] \n", static_cast<int>(w[0]));
      return OMX_ErrorNone;
    case PVL_INDEX_VIDEO_PARENTAL_LOCK: {
      const int was = priv->parental_lock;
      const int lock = static_cast<int>(w[0]);
      // Vsync is switched only when the lock really changes. After the framebuffer is closed vsync
      // is -1, so neither test matches and the driver is left alone.
      if (was && !lock && priv->vsync == 0) vsync_start(priv);
      if (!was && lock && priv->vsync == 1) vsync_end(priv);
      priv->parental_lock = lock;
      std::printf("[FBDEVSINK] Change Video Parental Lock [%d] \n", lock);
      return OMX_ErrorNone;
    }
    case PVL_INDEX_SYNC_CHECK_OFF:
      g().sync_check_off = static_cast<int>(w[1]);
      return OMX_ErrorNone;
    case PVL_INDEX_VIDEO_SINK_OPTION:
      event(priv, PVL_EVENT_SINK_OPTION, 0, 0, param);
      return OMX_ErrorNone;
    case PVL_INDEX_VIDEO_DISPLAY: {
      const bool on = w[0] == 1;
      // display_on follows the command whatever channel it names; vsync is touched only for the
      // selected channel with an open framebuffer.
      const bool ours = priv->fb_fd > 0 && static_cast<int>(w[1]) == priv->output_channel;
      priv->display_on = on ? 1 : 0;
      // A display switched off ends the stream it showed: the next stream's
      // second frame must again release the sound that waits for it (frame
      // numbers need not restart at 0 with the next decoder start).
      if (!on) priv->first_frames = 0;
      if (ours) {
        if (on) {
          vsync_start(priv);
          priv->print_count = 0;
        } else {
          vsync_end(priv);
        }
      }
      return OMX_ErrorNone;
    }
    case PVL_INDEX_VIDEO_OUTPUT_PATH: {
      const int mode = static_cast<int>(w[1]), width = static_cast<int>(w[2]),
                height = static_cast<int>(w[3]);
      // Vsync follows the change between no output and some output: 0x0 to 1280x720 starts it and
      // the way back ends it, while a change between two real sizes leaves it running.
      const bool had = priv->output_width != 0 || priv->output_height != 0;
      if (had && (width == 0 || height == 0) && priv->vsync == 1) vsync_end(priv);
      if (!had && width >= 1 && height > 0 && priv->vsync == 0) vsync_start(priv);
      priv->output_mode = mode;
      priv->output_width = width;
      priv->output_height = height;
      std::printf("[FBDEVSINK] Set Output Path Mode[%d] width[%d] height[%d] \n", mode, width,
                  height);
      return OMX_ErrorNone;
    }
    case PVL_INDEX_VIDEO_SCREEN_MODE:
      priv->screen_mode = static_cast<int>(w[1]);
      std::printf("[FBDEVSINK] Set Screen Mode[%d] \n", static_cast<int>(w[1]));
      return OMX_ErrorNone;
    case PVL_INDEX_VIDEO_DISPLAY_RESIZE:
      priv->resize_percent = static_cast<int>(w[1]);
      priv->resize_x = static_cast<int>(w[2]);
      priv->resize_y = static_cast<int>(w[3]);
      std::printf("[FBDEVSINK] Set Display Resize[%d / %d / %d] \n", static_cast<int>(w[1]),
                  static_cast<int>(w[2]), static_cast<int>(w[3]));
      return OMX_ErrorNone;
    case PVL_INDEX_DEMUX_FLUSH_VIDEO:
      if (priv->fb_fd > 0) {
        std::printf("[FBDEVSINK][%d] KVO_LCDC_FB_RESET_VSYNC \n", static_cast<int>(w[0]));
        // Vsync ends at once but is not restarted here; the mark set next lets the display step
        // restart it with the next frame.
        vsync_end(priv);
        priv->vsync_restart = 1;
      }
      return OMX_ErrorNone;
    default: return omx_base_component_SetParameter(handle, index, param);
  }
}

OMX_ERRORTYPE omx_fbdev_sink_component_GetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                 OMX_PTR config) {
  if (!config) return OMX_ErrorBadParameter;
  omx_fbdev_sink_component_PrivateType* priv = priv_of(handle);
  // Works for the different config records because the type comes from the stored one. The
  // caller's port index is checked before the copy overwrites it, and the header is written anew
  // afterwards.
  auto copy = [&](auto& stored) {
    using T = std::remove_reference_t<decltype(stored)>;
    auto* out = static_cast<T*>(config);
    if (out->nPortIndex != 0) return OMX_ErrorBadPortIndex;
    *out = stored;
    setHeader(out, sizeof(T));
    return OMX_ErrorNone;
  };
  switch (static_cast<uint32_t>(index)) {
    case OMX_IndexConfigCommonScale: return copy(priv->scale);
    case OMX_IndexConfigCommonRotate: return copy(priv->rotation);
    case OMX_IndexConfigCommonMirror: return copy(priv->mirror);
    case OMX_IndexConfigCommonOutputPosition: return copy(priv->output_position);
    case OMX_IndexConfigCommonInputCrop: return copy(priv->input_crop);
    default: return omx_base_component_GetConfig(handle, index, config);
  }
}

OMX_ERRORTYPE omx_fbdev_sink_OpenFb(omx_fbdev_sink_component_PrivateType* priv) {
  priv->fb_fd = kvo_dev_open(kFbPath, O_RDWR);
  if (priv->fb_fd < 0) {
    std::printf("Unable to open fb device %s\n", kFbPath);
    return OMX_ErrorHardware;
  }
  return OMX_ErrorNone;
}

// The descriptor becomes -1 even if closing fails, so it is not closed a second time; with nothing
// open the call succeeds.
OMX_ERRORTYPE omx_fbdev_sink_CloseFb(omx_fbdev_sink_component_PrivateType* priv) {
  const bool failed = priv->fb_fd >= 0 && kvo_dev_close(priv->fb_fd) != 0;
  priv->fb_fd = -1;
  return failed ? OMX_ErrorHardware : OMX_ErrorNone;
}

// Hands the caller's record unchanged to the driver. A refused request is printed but not returned
// as an error.
OMX_ERRORTYPE omx_fbdev_sink_LcdcControl(omx_fbdev_sink_component_PrivateType* priv,
                                         OMX_INDEXTYPE index, OMX_PTR config) {
  const uint32_t* w = static_cast<const uint32_t*>(config);
  switch (static_cast<uint32_t>(index)) {
    case PVL_INDEX_LCDC_ENABLE:
      std::printf("LCDC - Set Enable!\n");
      if (kvo_dev_ioctl(priv->fb_fd, FB_REQ_LAYER_ENABLE, config) != 0)
        std::printf("LCDC - Set Configuration Error!\n");
      break;
    case PVL_INDEX_LCDC_DISABLE:
      std::printf("LCDC - Set Disable!\n");
      if (kvo_dev_ioctl(priv->fb_fd, FB_REQ_LAYER_DISABLE, config) != 0)
        std::printf("LCDC - Set Configuration Error!\n");
      break;
    case PVL_INDEX_LCDC_BGCOLOR:
      std::printf("LCDC - Set BgColor! lcdc:%d, r:%d, g:%d, b:%d\n", static_cast<int>(w[0]),
                  static_cast<int>(w[1]), static_cast<int>(w[2]), static_cast<int>(w[3]));
      if (kvo_dev_ioctl(priv->fb_fd, FB_REQ_BG_COLOR, config) != 0)
        std::printf("LCDC - Set Configuration Error!\n");
      break;
    case PVL_INDEX_LCDC_ALPHA:
      std::printf("LCDC - Set Alpha! lcdc:%d, layer:%d, alpha:%d\n", static_cast<int>(w[0]),
                  static_cast<int>(w[1]), static_cast<int>(w[2]));
      if (kvo_dev_ioctl(priv->fb_fd, FB_REQ_ALPHA, config) != 0)
        std::printf("LCDC - Set Configuration Error!\n");
      break;
    default: break;
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_fbdev_sink_component_SetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                 OMX_PTR config) {
  if (!config) return OMX_ErrorBadParameter;
  omx_fbdev_sink_component_PrivateType* priv = priv_of(handle);
  switch (static_cast<uint32_t>(index)) {
    case OMX_IndexConfigCommonScale: {
      auto* c = static_cast<OMX_CONFIG_SCALEFACTORTYPE*>(config);
      if (OMX_ERRORTYPE e = check_config(c); e != OMX_ErrorNone) return e;
      // 0x10000 is 1.0 in 16.16 fixed point, so only unscaled output is accepted.
      if (c->xWidth != 0x10000 || c->xHeight != 0x10000) return OMX_ErrorUnsupportedSetting;
      priv->scale = *c;
      return OMX_ErrorNone;
    }
    case OMX_IndexConfigCommonMirror: {
      auto* c = static_cast<OMX_CONFIG_MIRRORTYPE*>(config);
      if (OMX_ERRORTYPE e = check_config(c); e != OMX_ErrorNone) return e;
      // In OMX these values are horizontal and both-way mirroring; none and vertical pass.
      if (c->eMirror == 2 || c->eMirror == 3) return OMX_ErrorUnsupportedSetting;
      priv->mirror = *c;
      return OMX_ErrorNone;
    }
    case OMX_IndexConfigCommonOutputPosition: {
      auto* c = static_cast<OMX_CONFIG_POINTTYPE*>(config);
      if (OMX_ERRORTYPE e = check_config(c); e != OMX_ErrorNone) return e;
      priv->output_position = *c;
      return OMX_ErrorNone;
    }
    case OMX_IndexConfigCommonInputCrop: {
      auto* c = static_cast<OMX_CONFIG_RECTTYPE*>(config);
      if (OMX_ERRORTYPE e = check_config(c); e != OMX_ErrorNone) return e;
      priv->input_crop = *c;
      return OMX_ErrorNone;
    }
    case OMX_IndexParamPortDefinition:
      return set_port_definition(priv, static_cast<const OMX_PARAM_PORTDEFINITIONTYPE*>(config));
    case PVL_INDEX_LCDC_ENABLE:
    case PVL_INDEX_LCDC_DISABLE:
    case PVL_INDEX_LCDC_BGCOLOR:
    case PVL_INDEX_LCDC_ALPHA: return omx_fbdev_sink_LcdcControl(priv, index, config);
    case PVL_INDEX_RENDER_STATE: {
      // The event carries a pointer to the shared frame record, and the mutex keeps that record
      // unchanged during the call. Nothing is sent before a frame has been shown.
      std::lock_guard<std::mutex> lock(g().mutex);
      if (priv->first_frames != 0)
        event(priv, OMX_EventDynamicResourcesAvailable, 8, 0, &g().current);
      return OMX_ErrorNone;
    }
    case PVL_INDEX_VIDEO_FORMAT: {
      const auto* f = static_cast<const pvl_video_format*>(config);
      // Size and crop change under one lock, so the buffer callback cannot compare a frame with a
      // new size and an old crop.
      std::lock_guard<std::mutex> lock(priv->format_mutex);
      OMX_VIDEO_PORTDEFINITIONTYPE& v = priv->ports[0]->sPortParam.format.video;
      v.nFrameWidth = f->video.nFrameWidth;
      v.nFrameHeight = f->video.nFrameHeight;
      v.xFramerate = f->video.xFramerate;
      priv->crop_top = f->crop_top;
      priv->crop_bottom = f->crop_bottom;
      priv->crop_left = f->crop_left;
      priv->crop_right = f->crop_right;
      priv->first_queued = 0;
      priv->print_count = 0;
      return OMX_ErrorNone;
    }
    case PVL_INDEX_VIDEO_CONFIG_NOP: return OMX_ErrorNone;
    default: return omx_base_component_SetConfig(handle, index, config);
  }
}

OMX_ERRORTYPE omx_fbdev_sink_component_MessageHandler(OMX_COMPONENTTYPE* handle,
                                                      internalRequestMessageType* message) {
  omx_fbdev_sink_component_PrivateType* priv = priv_of(handle);
  // Read before the base handler runs, since that call changes the state and the closing step
  // needs the one left behind.
  const OMX_STATETYPE previous = priv->state;
  if (message->messageType == OMX_CommandStateSet && previous == OMX_StateIdle &&
      message->messageParam == OMX_StateExecuting) {
    // The framebuffer is opened before the base handler sees the command, so a failure returns
    // early and the component stays in Idle.
    if (const OMX_ERRORTYPE e = omx_fbdev_sink_OpenFb(priv); e != OMX_ErrorNone) {
      std::printf("In %s Video Sink Init Failed Error=%x\n",
                  "omx_fbdev_sink_component_MessageHandler", e);
      return e;
    }
    // Starts from a known state: vsync off, display off and channel 0. Frames are dropped until a
    // display command switches the output on.
    vsync_end(priv);
    priv->display_on = 0;
    priv->vsync_restart = 0;
    priv->output_channel = 0;
  }
  OMX_ERRORTYPE err = omx_base_component_MessageHandler(handle, message);
  // Closing waits until the base handler has really reached Idle; a transition that failed leaves
  // the framebuffer open.
  if (message->messageType == OMX_CommandStateSet && priv->state == OMX_StateIdle &&
      (previous == OMX_StateExecuting || previous == OMX_StatePause)) {
    if (const OMX_ERRORTYPE e = omx_fbdev_sink_CloseFb(priv); e != OMX_ErrorNone)
      std::printf("In %s Video Sink Deinit Failed Error=%x\n",
                  "omx_fbdev_sink_component_MessageHandler", e);
    priv->first_queued = 0;
    // Neither on nor off: the lock and output path commands test for 1 or 0 and so do nothing
    // until the next start.
    priv->vsync = -1;
  }
  return err;
}

OMX_ERRORTYPE omx_fbdev_sink_component_Constructor(OMX_COMPONENTTYPE* h, const char* name) {
  // At most two sinks; the third is refused before anything is made.
  if (g().instances.fetch_add(1) >= kFbdevSinkMaxInstances) {
    // The slot is taken first and given back on refusal, so two constructors running at once
    // cannot both get the last one.
    g().instances.fetch_sub(1);
    std::printf("Reached Max Instances %d\n", kFbdevSinkMaxInstances);
    return OMX_ErrorInsufficientResources;
  }
  if (h->pComponentPrivate == nullptr) {
    auto* p = omx_new_record<omx_fbdev_sink_component_PrivateType>();
    if (!p) return OMX_ErrorInsufficientResources;
    h->pComponentPrivate = p;
  }
  {
    std::lock_guard<std::mutex> lock(g().mutex);
    // Without a camera region both words are cleared, so an address from an earlier lookup does
    // not remain.
    if (!kvo_pmap_get_region("camera", g().camera)) g().camera[0] = g().camera[1] = 0;
  }
  OMX_ERRORTYPE err = omx_base_sink_Constructor(h, name);
  if (err != OMX_ErrorNone) return err;
  omx_fbdev_sink_component_PrivateType* priv = priv_of(h);
  // 0 would be a valid descriptor number, so a closed framebuffer has to be marked with -1.
  priv->fb_fd = -1;
  priv->sPortTypesParam[OMX_PortDomainVideo].nPorts = 1;
  priv->sPortTypesParam[OMX_PortDomainVideo].nStartPortNumber = 0;
  if (!priv->ports) {
    priv->ports = omx_new_table<omx_base_PortType*>(1);
    if (!priv->ports) return OMX_ErrorInsufficientResources;
  }
  err = omx_base_video_port_Constructor(h, &priv->ports[0], 0, OMX_TRUE);
  if (err != OMX_ErrorNone) return err;
  omx_base_PortType* port = priv->ports[0];
  port->sPortParam.nBufferCountActual = kSinkBuffers;
  port->sPortParam.nBufferCountMin = kSinkBuffers;
  // Buffer and frame sizes are unknown until a port definition or format arrives; the zero frame
  // size makes the buffer callback drop frames until then.
  port->sPortParam.nBufferSize = 0;
  port->sPortParam.format.video.nFrameWidth = 0;
  port->sPortParam.format.video.nFrameHeight = 0;
  port->sPortParam.format.video.xFramerate = 30;
  port->sPortParam.format.video.eColorFormat = kYuv420Planar;
  static_cast<omx_base_video_PortType*>(port)->sVideoParam.eColorFormat = kYuv420Planar;
  setHeader(&priv->input_crop, sizeof priv->input_crop);
  setHeader(&priv->rotation, sizeof priv->rotation);
  setHeader(&priv->mirror, sizeof priv->mirror);
  setHeader(&priv->scale, sizeof priv->scale);
  setHeader(&priv->output_position, sizeof priv->output_position);
  // Unity scale, the one value that the config call accepts as well.
  priv->scale.xWidth = priv->scale.xHeight = 0x10000;
  priv->screen_mode = 2;
  priv->resize_percent = 0;
  // Installed after the base constructor, so these hooks replace whatever it has set.
  priv->BufferMgmtCallback = omx_fbdev_sink_component_BufferMgmtCallback;
  priv->messageHandler = omx_fbdev_sink_component_MessageHandler;
  priv->destructor = omx_fbdev_sink_component_Destructor;
  h->GetParameter = omx_fbdev_sink_component_GetParameter;
  h->SetParameter = omx_fbdev_sink_component_SetParameter;
  h->GetConfig = omx_fbdev_sink_component_GetConfig;
  h->SetConfig = omx_fbdev_sink_component_SetConfig;
  priv->first_frames = 0;
  priv->parental_lock = 0;
  g().check = nullptr;
  g().sync_check_off = 0;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_fbdev_sink_component_Create(OMX_HANDLETYPE handle) {
  return omx_fbdev_sink_component_Constructor(static_cast<OMX_COMPONENTTYPE*>(handle),
                                              kFbdevSinkName);
}

OMX_ERRORTYPE omx_fbdev_sink_component_Destructor(OMX_COMPONENTTYPE* h) {
  omx_fbdev_sink_component_PrivateType* priv = priv_of(h);
  // The capture thread uses this private record and sends its event through the handle, so it must
  // end before anything is torn down.
  if (priv->capture_thread) {
    priv->capture_thread->join();
    delete priv->capture_thread;
    priv->capture_thread = nullptr;
  }
  OMX_ERRORTYPE err = omx_base_sink_Destructor(h);
  if (priv->ports) {
    if (priv->ports[0]) priv->ports[0]->Destructor(priv->ports[0]);
    omx_free(priv->ports);
    priv->ports = nullptr;
  }
  // Still open when the component is destroyed without having gone back to Idle.
  if (priv->fb_fd >= 0) kvo_dev_close(priv->fb_fd);
  priv->fb_fd = -1;
  // Gives back the slot taken in the constructor, so another sink can be made.
  g().instances.fetch_sub(1);
  priv->first_frames = 0;
  return err;
}
