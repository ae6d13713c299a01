/*
 * Turns coded H.264 or MPEG-2 units into frame descriptors for the display, with two decoder
 * instances of which the output channel selects the one shown. A buffer thread pairs an input with
 * an output and runs the callback, which locates the unit, opens the instance at its first
 * sequence header, gives back displayed frames, decodes once and describes the picture that came
 * out. Start and stop requests run on the caller's thread; an instance's request mutex keeps them
 * apart from decoding, and sync_mutex, taken after it, guards the display references. An input
 * that keeps its length is offered again, with retry_wait_ms telling the thread how long it may
 * sleep. A failure closes one or both instances, and decoding then resumes at the next sequence
 * header.
 */
#include "avout/video/omx_videodec_component.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pipeline/demux_component/es_ring.h"
#include "pipeline/graph/pvl_vendor_index.h"
#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_video_port.h"
#include "pipeline/omx/omx_buffer_mgmt.h"
#include "platform/device_seam.h"

using namespace kvo::vpu;

namespace {

constexpr OMX_U32 kInputBuffers = 32;
constexpr OMX_U32 kSingleInputBuffers = 8;
constexpr OMX_U32 kOutputBuffers = 20;
// Pixels do not pass through these buffers: a tagged input carries a header that points into the
// demux's ring, and an output carries a pvl_video_frame. The size must therefore stay at least
// that of the descriptor, which the callback clears and fills in place.
constexpr OMX_U32 kBufferSize = 1024;
// How long an input may be tried again before the decoder gives up: the
// hold-back of one instance for the other, a full bitstream buffer with no
// picture out, no free frame buffer (299, 1000 and 1000 retries 2 ms apart).
constexpr int64_t kHoldBackMs = 299 * 2;
constexpr int64_t kBufferFullMs = 1000 * 2;
constexpr int64_t kNoFreeMs = 1000 * 2;
// The codec value of a start request that selects H.264; another value selects MPEG-2.
constexpr uint32_t kCodecRequestH264 = 256;
constexpr const char* kRoleAvc = "video_decoder.kvo_avc";
constexpr const char* kRoleMpeg2 = "video_decoder.mpeg2";

omx_videodec_component_PrivateType* priv_of(OMX_HANDLETYPE h) {
  return static_cast<omx_videodec_component_PrivateType*>(omx_private(h));
}

// Wall-clock time, used for the elapsed times that are printed; the retry limits use steady_ms
// instead.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Monotonic time for the retry limits, so that setting the system clock neither cuts a wait short
// nor stretches it.
int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The input goes back untouched to be tried again once a buffer arrives (a
// frame given back frees a frame buffer; the other input lets the held-back
// instance on), at the latest after one frame period and never past `due_ms`.
void retry_on_event(omx_videodec_component_PrivateType* priv, const omx_videodec_instance* inst,
                    int64_t due_ms) {
  // Without a known frame interval the wait is capped at 40 ms, one frame at 25 per second.
  const int64_t frame_ms = inst->interval_us > 0 ? inst->interval_us / 1000 : 40;
  const int64_t left = due_ms - steady_ms();
  // The wait is at least 1 ms even when the deadline has passed, because the buffer thread reads 0
  // as "no retry asked for". With 598 ms left and an interval of 33366 us it is 33 ms; with 5 ms
  // left it is 5.
  priv->retry_wait_ms = static_cast<int>(std::clamp<int64_t>(std::min(left, frame_ms), 1, 1000));
}

// Whether a run of retries that began at `since_ms` (0: none yet, it begins
// now) has lasted `limit_ms`.
bool retries_exhausted(int64_t* since_ms, int64_t limit_ms) {
  const int64_t now = steady_ms();
  // The first call of a run stores its start and so returns false for a positive limit. The caller
  // must put the value back to 0 when the run ends, or the next run would inherit the old start.
  if (*since_ms == 0) *since_ms = now;
  return now - *since_ms > limit_ms;
}

void event(omx_videodec_component_PrivateType* priv, OMX_U32 ev, OMX_U32 d1, OMX_U32 d2,
           OMX_PTR data) {
  omx_base_component_event(priv->handle, static_cast<OMX_EVENTTYPE>(ev), d1, d2, data);
}

// The output is port 1 in the single-input variants and port 2 when there are two inputs, hence
// the stored index.
omx_base_PortType* output_port(omx_videodec_component_PrivateType* priv) {
  return priv->ports[priv->output_port];
}

// ---- instance life ----

void reset_guard(omx_videodec_component_PrivateType* priv) {
  // The value -1 is no instance index, so after a reset neither instance counts as the one that
  // decoded last or the one held back.
  priv->last_decoded = -1;
  priv->last_held = -1;
  priv->last_status = -1;
  priv->hold_count = 0;
  priv->hold_since_ms = 0;
  priv->multi_error = 0;
}

}  // namespace

void omx_videodec_CloseInstance(omx_videodec_instance* inst) {
  // The caller holds the instance's request mutex. A second close is harmless to the codec, since
  // VDEC_CLOSE is sent only while open is set. The seq pointer is left as it was, so readers must
  // test initialised before they use it.
  inst->initialised = 0;
  if (inst->open && inst->func && inst->vpu) {
    int rc = inst->func(VDEC_CLOSE, inst->request.instance, nullptr, nullptr, inst->vpu);
    if (rc != 0) std::printf("[VDEC_CLOSE] [Err:%4d] video decoder Deinit \n", rc);
  }
  inst->open = 0;
  // Released even when open is 0: a start request reserves the device before the first sequence
  // header leads to VDEC_INIT.
  vpu_dec_release(inst->vpu);
}

void omx_videodec_ResetInstance(omx_videodec_component_PrivateType* priv,
                                omx_videodec_instance* inst) {
  // The caller holds the request mutex and has closed the device already: clearing open here sends
  // no VDEC_CLOSE, and a later CloseInstance would then skip it too.
  inst->open = 0;
  inst->initialised = 0;
  inst->frame_rate = 25;
  inst->first_shown = 0;
  inst->output_count = 0;
  inst->buffer_full_count = inst->buffer_full_count2 = inst->no_free_wait = 0;
  inst->buffer_full_since_ms = inst->no_free_since_ms = 0;
  inst->free_frames = inst->total_frames = inst->min_frames = inst->frame_delay = 0;
  inst->discontinuity_pending = inst->discontinuity_seen = 0;
  // The ring and the reference table belong to the component and serve both instances. The lock
  // order is request mutex first, then sync_mutex; keep to it in new code.
  std::lock_guard<std::mutex> lock(priv->sync_mutex);
  vdec_reset_ring(priv);
  std::memset(priv->display_reference, 0, sizeof priv->display_reference);
}

OMX_ERRORTYPE omx_videodec_SelectCodec(omx_videodec_component_PrivateType* priv,
                                       omx_videodec_instance* inst, const char* name) {
  std::memset(&inst->input, 0, sizeof inst->input);
  std::memset(&inst->output, 0, sizeof inst->output);
  std::memset(&inst->init, 0, sizeof inst->init);
  // seq points to the sequence record reported through output, which has just been cleared, so it
  // is dropped along with it.
  inst->seq = nullptr;
  inst->performance_level = 20;
  if (std::strcmp(name, kVideoDecoderAvcName) == 0) {
    inst->codec_format = static_cast<int>(kFormatH264);
    inst->codec_type = kVdecTypeH264;
  } else if (std::strcmp(name, kVideoDecoderMpeg2Name) == 0) {
    inst->codec_format = static_cast<int>(kFormatMpeg2);
    inst->codec_type = kVdecTypeMpeg2;
  } else {
    return OMX_ErrorInvalidComponentName;
  }
  inst->func = vdec_codec_table[inst->codec_format];
  // A codec can be absent from the table; the selection then fails here instead of at the first
  // call through a null pointer.
  if (!inst->func) return OMX_ErrorComponentNotFound;
  output_port(priv)->sPortParam.format.video.eColorFormat = kColorFormatYUV420Planar;
  return OMX_ErrorNone;
}

// Zeroing both copies of the size makes the next resolution check see a difference. A stream that
// restarts at the same 1920x1080 is thus announced again, because 0x0 no longer matches.
static void clear_output_size(omx_videodec_component_PrivateType* priv) {
  priv->format.video.nFrameWidth = 0;
  priv->format.video.nFrameHeight = 0;
  output_port(priv)->sPortParam.format.video.nFrameWidth = 0;
  output_port(priv)->sPortParam.format.video.nFrameHeight = 0;
}

// Start or stop request, applied under the instance mutex.
bool omx_videodec_ApplyRequest(omx_videodec_component_PrivateType* priv, int index) {
  omx_videodec_instance* inst = &priv->instances[index];
  std::lock_guard<std::mutex> lock(inst->request.mutex);
  // pending is 1 for a stop, 2 for a start and 0 when nothing is asked. The paths out of this
  // function leave it at 0, so a request is applied once.
  if (inst->request.pending == 1) {
    clear_output_size(priv);
    if (inst->active) {
      omx_videodec_CloseInstance(inst);
      inst->active = 0;
    }
    inst->started = 0;
  } else if (inst->request.pending == 2) {
    // Sequence numbers restart at 0 only while neither instance has its started flag. Otherwise
    // they run on, so frames queued before and after a restart keep different numbers.
    if (!priv->started_flags[0] && !priv->started_flags[1]) priv->frame_counter = 0;
    // A start of an instance that is already active is a restart: it has to be closed before the
    // reset below, which forgets the open state without closing anything.
    if (inst->active) {
      clear_output_size(priv);
      omx_videodec_CloseInstance(inst);
    }
    omx_videodec_ResetInstance(priv, inst);
    inst->active = 1;
    const int wanted = inst->request.codec == kCodecRequestH264 ? kVdecTypeH264 : kVdecTypeMpeg2;
    if (inst->codec_type != wanted)
      omx_videodec_SelectCodec(
          priv, inst, wanted == kVdecTypeH264 ? kVideoDecoderAvcName : kVideoDecoderMpeg2Name);
    // The device opens now, not at the first picture: a decoder whose
    // device cannot open (or whose device's thread cannot start) fails its
    // start instead of failing every picture later.
    if (vpu_dec_reserve(inst->vpu, inst->reset_request) != 0) {
      std::printf("[VDEC][%d] the decoder's device cannot open: no start\n", index);
      inst->active = 0;
      inst->started = 0;
      inst->request.pending = 0;
      return false;
    }
    inst->started = 1;
    inst->output_count = 0;
    // Lets the callback leave its wait_for_start state for this instance; until then it hands
    // units back untried.
    priv->started_flags[index] = 1;
  }
  inst->request.pending = 0;
  return true;
}

namespace {

// ---- failures ----

void fail(omx_videodec_component_PrivateType* priv, int index, int result, int kind,
          OMX_BUFFERHEADERTYPE* input, OMX_BUFFERHEADERTYPE* output) {
  // Runs with this instance's request mutex held. Emptying both buffers gives up the unit, so the
  // thread returns the input instead of offering it again.
  std::printf("[VDEC_DECODE][%d] ERROR(%d) type(%d) !!! \n", index, result, kind);
  if (input) input->nFilledLen = 0;
  if (output) output->nFilledLen = 0;
  omx_videodec_instance* self = &priv->instances[index];
  omx_videodec_instance* other = &priv->instances[1 - index];
  bool error_event = false;
  switch (kind) {
    case VDEC_ERR_OPEN:
    case VDEC_ERR_SEQ_HEADER:
      error_event = true;
      omx_videodec_CloseInstance(self);
      {
        // The other instance is closed under its own mutex. This one's is already held and must
        // not be locked again, as std::mutex is not recursive. This nesting belongs to the
        // decoding path; a second thread that held one mutex and waited for the other could
        // deadlock with it.
        std::lock_guard<std::mutex> lock(other->request.mutex);
        omx_videodec_CloseInstance(other);
      }
      // The next VDEC_INIT of either instance passes this on as its reset argument; the flag is
      // cleared once an init has succeeded.
      self->reset_request = 1;
      other->reset_request = 1;
      break;
    case VDEC_ERR_MULTI_INSTANCE:
      for (omx_videodec_instance* i : {self, other}) {
        // One loop treats both instances, but the lock is deferred so that it is taken for the
        // other one alone.
        std::unique_lock<std::mutex> lock(i->request.mutex, std::defer_lock);
        if (i == other) lock.lock();
        if (i->open && i->func && i->vpu)
          i->func(V_DEC_SWRESET, i->request.instance, nullptr, nullptr, i->vpu);
        omx_videodec_CloseInstance(i);
      }
      break;
    // A stall of one instance leaves the other running: no error event is raised and no reset is
    // asked for.
    case VDEC_ERR_BUFFER_FULL:
    case VDEC_ERR_NO_FREE_BUFFER: omx_videodec_CloseInstance(self); break;
    default:  // 2, 3, 7, 8
      error_event = true;
      omx_videodec_CloseInstance(self);
      {
        std::lock_guard<std::mutex> lock(other->request.mutex);
        omx_videodec_CloseInstance(other);
      }
      break;
  }
  if (error_event)
    event(priv, OMX_EventError, static_cast<OMX_U32>(OMX_ErrorHardware),
          static_cast<OMX_U32>(index), nullptr);
  // For the other kinds both instances are closed, so nothing is left to hold back. After a stall
  // the guard keeps its state, because the other instance may be in the middle of a picture.
  if (kind != VDEC_ERR_BUFFER_FULL && kind != VDEC_ERR_NO_FREE_BUFFER) {
    reset_guard(priv);
    priv->main_dropped = 0;
  }
  // A stall of the hidden instance leaves the display alone: no sink flush and no ring reset. The
  // failures that close both instances flush whichever one is shown.
  const bool shown = index == priv->output_channel.load();
  if (priv->display_sync &&
      ((kind != VDEC_ERR_BUFFER_FULL && kind != VDEC_ERR_NO_FREE_BUFFER) || shown)) {
    event(priv, PVL_EVENT_FLUSH_VIDEO_SINK, 0, 0, nullptr);
    // Request 100 is FB_REQ_RELEASE in the video sink's header. It is sent for the kinds that
    // raised no error event.
    if (!error_event && priv->fb_fd >= 0) kvo_dev_ioctl(priv->fb_fd, 100, nullptr);
    std::lock_guard<std::mutex> lock(priv->sync_mutex);
    // The queued references name frame buffers of a closed instance, so they must not be acted on
    // once the instance is open again.
    vdec_reset_ring(priv);
  }
}

}  // namespace

// ---- helpers ----

int vdec_find_start_code(const uint8_t* data, uint32_t length, uint32_t position, int codec_type,
                         bool want_sequence, bool want_picture, uint32_t* found) {
  uint32_t last = 0xFFFFFF00u;  // the three bytes before the first are 0xFF
  for (uint32_t i = position; i < length; ++i) {
    last = (last << 8) | data[i];
    // i stands on the byte after the 00 00 01 prefix, so the start code begins at i - 3: for 00 00
    // 01 B3 at position 0 it matches at i = 3 and reports 0. The index test matters because the
    // starting value ends in a zero byte: data beginning 00 01 B3 would otherwise match at i = 2,
    // and i - 3 would wrap around.
    if ((last & 0xFFFFFF00u) == 0x00000100u && i >= position + 3) {
      const uint8_t code = static_cast<uint8_t>(last);
      int kind = 0;
      if (codec_type == kVdecTypeMpeg2) {
        if (code == 0xB3)
          kind = 1;
        else if (code == 0x00)
          kind = 2;
      } else {
        // The NAL unit type is in the low five bits: 0x67 gives 7, a sequence parameter set, and
        // 0x65 gives 5, a slice of an IDR picture.
        const int nal = code & 0x1F;
        if (nal == 7)
          kind = 1;
        else if (nal == 1 || nal == 5)
          kind = 2;
      }
      // A start code of the kind not asked for is passed over and the search goes on behind it.
      if ((kind == 1 && want_sequence) || (kind == 2 && want_picture)) {
        if (found) *found = i - 3;
        return kind;
      }
    }
  }
  // Without a match the position is the end of the data, so a caller can treat the whole unit as
  // scanned.
  if (found) *found = length;
  return 0;
}

int vdec_parse_mpeg2_display_ext(const uint8_t* data, uint32_t length, uint32_t* horizontal,
                                 uint32_t* vertical) {
  // Looks for the extension start code 00 00 01 B5. The bound keeps the identifier byte behind it
  // inside the data.
  for (uint32_t i = 0; i + 4 < length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0xB5) continue;
    uint32_t p = i + 4;
    // Several extensions share this start code; the upper four bits tell them apart, and 2 is the
    // sequence display extension. The others are skipped and the search continues.
    if ((data[p] >> 4) != 2) continue;
    // video_format (3) and colour_description (1) after the identifier.
    uint32_t q = p + 1;
    // With the low bit set, three bytes of colour description come before the sizes. An identifier
    // byte of 0x2B has it set, so the sizes start four bytes after it instead of one.
    if (data[p] & 1) q += 3;
    // A cut-off extension counts as absent, and the caller's sizes keep their old values.
    if (q + 4 > length) return 0;
    // For 720x576 the four bytes are 0B 42 12 00. Shifting right by 18 leaves 720; shifting by 3
    // and masking 14 bits drops the marker and leaves 576.
    const uint32_t bits = (uint32_t{data[q]} << 24) | (uint32_t{data[q + 1]} << 16) |
                          (uint32_t{data[q + 2]} << 8) | data[q + 3];
    // display_horizontal_size (14), marker (1), display_vertical_size (14).
    if (horizontal) *horizontal = bits >> 18;
    if (vertical) *vertical = (bits >> 3) & 0x3FFF;
    return 1;
  }
  return 0;
}

const char* vdec_picture_type_label(int codec_type, uint32_t picture_type) {
  switch (picture_type) {
    case 0: return "I :";
    case 1: return "P :";
    case 2: return "B :";
    default:
      if (codec_type == 2) return "D :";
      if (codec_type == 3) return picture_type == 258 ? "pB:" : "S :";
      return "U :";
  }
}

// Gives the rate in whole frames per second and the interval in microseconds. Both outputs are
// written in every case, with 25 and 40000 when the stream states no usable rate.
void vdec_frame_interval(int codec_type, uint32_t numerator, uint32_t divisor, uint32_t structure,
                         uint32_t* rate, uint32_t* interval_us) {
  uint32_t interval = 0;
  if (numerator != 0 && divisor != 0) {
    // The product needs 64 bits: a divisor above 4294 would overflow 32. For 30000/1001 the
    // interval is 33366 us and the rate comes out as 29, since both divisions round down.
    interval = static_cast<uint32_t>(uint64_t{divisor} * 1000000u / numerator);
    // An H.264 stream of 60000/1001 with a structure other than 1 goes from 16683 to 33366 us,
    // which is 29 frames per second and not 59.
    if (codec_type == kVdecTypeH264 && structure != 1) interval *= 2;
  }
  uint32_t r = 0;
  // Zero also results when the division rounds down to nothing, as with 2000000/1, so this test
  // protects the division of 1000000 by the interval below.
  if (interval == 0) {
    interval = 40000;
    r = 25;
  } else {
    r = 1000000u / interval;
    // Slower streams are treated as 15 frames per second: 10 per second gives 100000 us, which
    // becomes 66666.
    if (r < 15) {
      r = 15;
      interval = 66666;
    } else if (r > 60) {
      r = 60;
      interval = 33000;
    }
  }
  *rate = r;
  *interval_us = interval;
}

// Returns 1 for a 4:3 picture and 2 for a wide one. The code's meaning depends on the codec: 3 is
// class 2 in MPEG-2 but class 1 in H.264.
int vdec_aspect_class(int codec_type, uint32_t aspect_code, uint32_t width, uint32_t height) {
  if (codec_type == kVdecTypeMpeg2) {
    if (aspect_code == 2) return 1;
    if (aspect_code == 3) return 2;
  } else {
    if (aspect_code == 2 || aspect_code == 3) return 1;
    if (aspect_code == 4 || aspect_code == 5) return 2;
  }
  // Guards the division below; a picture without a height counts as wide.
  if (height == 0) return 2;
  // Without a known code the size decides, in whole percent: 640x480 gives 133 and class 1, while
  // 720x576 gives 125 and class 2.
  return width * 100 / height == 133 ? 1 : 2;
}

// Output resolution check of instance i (the shown instance is the output channel).
int omx_videodec_CheckOutputResolution(omx_videodec_component_PrivateType* priv, int i) {
  // Returns -2 when the decoded size no longer matches the sequence header, 1 when a new output
  // format was announced, and otherwise the result of the limit check. The callback runs it under
  // the instance's request mutex, before it describes the picture.
  omx_videodec_instance* inst = &priv->instances[i];
  const uint32_t w = inst->output.area[kOutDecodedWidth], h = inst->output.area[kOutDecodedHeight];
  if (w == 0 || h == 0) return 0;
  int result = 0;
  // 0x1FE000 is 1920 x 1088, so that size just passes. The product is formed in 64 bits because
  // the height has no limit of its own here.
  if (w > 1920 || uint64_t{w} * h > 0x1FE000) {
    std::printf("%ld x %ld ==> MAX-Resolution(%ld x %ld) over!! \n", static_cast<long>(w),
                static_cast<long>(h), 1920L, 1088L);
    result = -1;
  } else if (w < 64 || h < 64) {
    std::printf("%ld x %ld ==> MIN-Resolution(%ld x %ld) less!! \n", static_cast<long>(w),
                static_cast<long>(h), 64L, 64L);
    result = -1;
  }
  const bool shown = i == priv->output_channel.load();
  // Comes before the test for the shown instance, as a hidden decoder must also be reopened when
  // its stream changes size. For the shown one the stored format is cleared first, so the new size
  // will be announced.
  if (inst->seq && (w != inst->seq->width || h != inst->seq->height)) {
    if (shown) {
      clear_output_size(priv);
      priv->format.crop_top = priv->format.crop_bottom = priv->format.crop_left =
          priv->format.crop_right = 0;
      priv->format.aspect_code = 0;
    }
    std::printf("[%d] Itself Resolution change (%ldx%ld ==> %ldx%ld) \n", i,
                static_cast<long>(inst->seq->width), static_cast<long>(inst->seq->height),
                static_cast<long>(w), static_cast<long>(h));
    return -2;
  }
  if (!shown) return result;
  uint32_t ow = w, oh = h;
  if (inst->codec_type == kVdecTypeH264) {
    // The H.264 decoded size is made of whole macroblocks, and the crop gives the visible part:
    // 1088 lines with a bottom crop of 8 become 1080. A crop that would leave nothing is ignored.
    const uint32_t cl = inst->output.area[kOutCropLeft], cr = inst->output.area[kOutCropRight];
    const uint32_t ct = inst->output.area[kOutCropTop], cb = inst->output.area[kOutCropBottom];
    if (cl + cr < w) ow = w - cl - cr;
    if (ct + cb < h) oh = h - ct - cb;
  }
  const uint32_t aspect = inst->output.area[kOutAspectCode];
  pvl_video_format& f = priv->format;
  // Runs for each picture about to be shown, so an unchanged format has to return here; otherwise
  // every picture would raise a settings event.
  if (f.video.nFrameWidth == ow && f.video.nFrameHeight == oh && f.crop_top == inst->crop_top &&
      f.crop_bottom == inst->crop_bottom && f.crop_left == inst->crop_left &&
      f.crop_right == inst->crop_right && f.aspect_code == aspect)
    return result;
  std::printf(
      "[VDEC][%d] Output Resolution Change [%d:%d][%d:%d:%d:%d](%d) => [%d:%d][%d:%d:%d:%d](%d)(%d) \n",
      i, static_cast<int>(f.video.nFrameWidth), static_cast<int>(f.video.nFrameHeight),
      static_cast<int>(f.crop_top), static_cast<int>(f.crop_bottom), static_cast<int>(f.crop_left),
      static_cast<int>(f.crop_right), static_cast<int>(f.aspect_code), static_cast<int>(ow),
      static_cast<int>(oh), static_cast<int>(inst->crop_top), static_cast<int>(inst->crop_bottom),
      static_cast<int>(inst->crop_left), static_cast<int>(inst->crop_right),
      static_cast<int>(aspect), static_cast<int>(inst->codec_type));
  uint32_t* o = inst->output.area;
  const uint32_t seq_structure = inst->seq ? inst->seq->structure : 0;
  bool interlaced;
  // The two codecs differ in how they use the sequence's structure: in MPEG-2 a nonzero value is
  // enough to make the picture interlaced, while in H.264 a value of 0 counts, and only together
  // with picture structure 1.
  if (inst->codec_type == kVdecTypeH264) {
    interlaced = (o[kOutProgressiveFrame] == 0 && o[kOutPicStructure] == 3) ||
                 o[kOutInterlace] != 0 || (o[kOutPicStructure] == 1 && seq_structure == 0);
    if (o[kOutPicStructure] == 1 && (o[kOutInterlace] != 0 || seq_structure == 0))
      o[kOutTopField] = 1;
  } else {
    interlaced = seq_structure != 0 || (o[kOutProgressiveFrame] == 0 && o[kOutPicStructure] == 3) ||
                 o[kOutInterlace] != 0;
  }
  std::printf(interlaced ? "Interlaced Frame!!! " : "NON-Interlaced Frame!!! ");
  // Atomic, because GetParameter reads it on the caller's thread without taking the request mutex.
  priv->progressive = interlaced ? 0 : 1;
  f.video.nFrameWidth = ow;
  f.video.nFrameHeight = oh;
  f.video.nStride = static_cast<OMX_S32>(ow);
  f.video.nSliceHeight = oh;
  f.video.xFramerate = output_port(priv)->sPortParam.format.video.xFramerate;
  f.video.eColorFormat = kColorFormatYUV420Planar;
  f.crop_top = inst->crop_top;
  f.crop_bottom = inst->crop_bottom;
  f.crop_left = inst->crop_left;
  f.crop_right = inst->crop_right;
  f.aspect_code = aspect;
  output_port(priv)->sPortParam.format.video.nFrameWidth = ow;
  output_port(priv)->sPortParam.format.video.nFrameHeight = oh;
  const int aspect_class = vdec_aspect_class(inst->codec_type, aspect, ow, oh);
  // The event carries a pointer to the component's own format record, so its fields have to be
  // complete before this call.
  event(priv, OMX_EventPortSettingsChanged, static_cast<OMX_U32>(priv->progressive.load()),
        static_cast<OMX_U32>(aspect_class), &priv->format);
  return 1;
}

namespace {

// First buffer of an instance: sequence header, device open, frame buffers.
// false when the call is over (input consumed or failed).
bool first_buffer(omx_videodec_component_PrivateType* priv, int index, OMX_BUFFERHEADERTYPE* in,
                  OMX_BUFFERHEADERTYPE* out) {
  omx_videodec_instance* inst = &priv->instances[index];
  std::memset(&inst->init, 0, sizeof inst->init);
  inst->init.codec_format = static_cast<uint32_t>(inst->codec_format);
  inst->init.width = output_port(priv)->sPortParam.format.video.nFrameWidth;
  inst->init.height = output_port(priv)->sPortParam.format.video.nFrameHeight;
  inst->init.stream_mode = 0;
  inst->init.reorder_enable = 1;
  inst->init.file_play = 1;
  vdec_display_info_ctrl(inst, 0, 0, nullptr);
  uint32_t at = 0;
  // Decoding can begin only at a sequence header. A unit without one is consumed, and the instance
  // stays uninitialised until a later unit brings one.
  if (vdec_find_start_code(priv->cursor, priv->cursor_length, 0, inst->codec_type, true, false,
                           &at) == 0) {
    in->nFilledLen = 0;
    return false;
  }
  if (inst->codec_type == kVdecTypeMpeg2)
    vdec_parse_mpeg2_display_ext(priv->cursor, priv->cursor_length, &inst->display_h,
                                 &inst->display_v);
  // Cursor and length move together, so the copy below starts at the sequence header and leaves
  // out what came before it.
  priv->cursor += at;
  priv->cursor_length -= at;
  in->nFilledLen = priv->cursor_length;

  const int64_t t0 = now_ms();
  // The codec gets a copy of the flag. The instance's own is cleared after a successful init, and
  // fail() sets it on both instances after an error.
  int reset = inst->reset_request;
  int rc = inst->func(VDEC_INIT, index, &inst->init, &reset, inst->vpu);
  if (rc != 0) {
    std::printf("[VDEC_INIT][%d] [Err:%ld] video decoder init \n", index, static_cast<long>(rc));
    fail(priv, index, rc, VDEC_ERR_OPEN, in, out);
    return false;
  }
  std::printf("[VDEC_INIT][%d] elapsed %dmS \n", index, static_cast<int>(now_ms() - t0));
  inst->open = 1;
  inst->reset_request = 0;
  inst->input.bitstream_physical = static_cast<uint32_t>(vpu_dec_get_bitstream_addr(0, inst->vpu));
  inst->input.bitstream_virtual =
      reinterpret_cast<uint8_t*>(vpu_dec_get_bitstream_addr(1, inst->vpu));
  inst->input.length = priv->cursor_length;
  // The sequence header is decoded from the bitstream buffer, so the unit is copied there first,
  // up to 2 MiB. The callback later copies the same unit again for its first decode.
  if (inst->input.bitstream_virtual)
    std::memmove(inst->input.bitstream_virtual, priv->cursor,
                 std::min<uint32_t>(priv->cursor_length, 0x200000));

  // Only instance 1 in decode mode 1 or 2 passes 3 here. The call precedes the sequence header
  // decode, and the frame counts are read after it.
  const int extra = (index == 1 && (in->nDecodeMode == 1 || in->nDecodeMode == 2)) ? 3 : 0;
  vpu_dec_set_frame_reserve(extra, 5, 0, inst->vpu);
  const int64_t t1 = now_ms();
  rc = inst->func(VDEC_DEC_SEQ_HEADER, index, &inst->input, &inst->output, inst->vpu);
  if (rc != 0) {
    if (rc == -17 || rc == -10 || rc == -99 || rc == -16)
      std::printf("don't support the resolution ");
    std::printf("[VDEC_DEC_SEQ_HEADER][%d] [Err:%ld] video decoder init \n", index,
                static_cast<long>(rc));
    // A unit may be shorter than ten bytes; the array is zeroed and the copy limited so that the
    // print reads nothing beyond the unit.
    uint8_t b[10] = {};
    std::memcpy(b, priv->cursor, std::min<uint32_t>(10, priv->cursor_length));
    std::printf("IN-Buffer :: 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x \n", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9]);
    fail(priv, index, rc, VDEC_ERR_SEQ_HEADER, in, out);
    return false;
  }
  std::printf("[VDEC_DEC_SEQ_HEADER][%d] elapsed %dmS \n", index, static_cast<int>(now_ms() - t1));
  // From here the sequence's size is the reference that later decodes are compared with; a
  // difference makes them fail and closes both instances.
  inst->seq = inst->output.seq_info;
  inst->initialised = 1;
  event(priv, OMX_EventBufferFlag, 1024, 0, nullptr);

  const uint32_t sw = inst->seq ? inst->seq->width : 0, sh = inst->seq ? inst->seq->height : 0;
  // The load class follows the width: 1920 gives 40, 1280 gives 30 and 640 gives 15. Only the
  // smallest class passes the real size; the other two state 1920x1088.
  if (sw >= 1440) {
    inst->performance_level = 40;
    vpu_mgr_set_size_info(40, 30, 1920, 1088, inst->vpu);
  } else if (sw < 720) {
    inst->performance_level = 15;
    vpu_mgr_set_size_info(15, 30, static_cast<int>(sw), static_cast<int>(sh), inst->vpu);
  } else {
    inst->performance_level = 30;
    vpu_mgr_set_size_info(30, 30, 1920, 1088, inst->vpu);
  }
  // A rate needs both numbers. If one is missing, 25 frames per second and 40000 us stay in force
  // and nothing is printed.
  const bool have_rate = inst->seq && inst->seq->frame_rate_num && inst->seq->frame_rate_div;
  uint32_t rate = 25, interval = 40000;
  if (have_rate)
    vdec_frame_interval(inst->codec_type, inst->seq->frame_rate_num, inst->seq->frame_rate_div,
                        inst->seq->structure, &rate, &interval);
  inst->interval_us = interval;
  inst->frame_rate = rate;
  output_port(priv)->sPortParam.format.video.xFramerate = rate;
  if (have_rate)
    std::printf("[VDEC][%d] FrameRate[%d] Interval[%d] \n", index, static_cast<int>(rate),
                static_cast<int>(interval));

  // The instance starts out searching for its first picture. The callback clears frame_search and
  // changes the skip settings once a picture has been decoded.
  inst->input.skip_count = 1;
  inst->input.skip_mode = 1;
  inst->input.frame_search = inst->codec_type == kVdecTypeMpeg2 ? 1 : 0x201;
  inst->total_frames = vpu_dec_get_frame_count(inst->vpu);
  inst->min_frames = vpu_dec_get_min_frame_count(inst->vpu);
  inst->frame_delay = vpu_dec_get_frame_delay(inst->vpu);
  // Starts at the full count and goes down by one for each decoded picture that is kept; the
  // callback tests it before it decodes.
  inst->free_frames = inst->total_frames;
  inst->first_shown = 0;
  inst->no_free_wait = 0;
  std::lock_guard<std::mutex> lock(priv->sync_mutex);
  priv->ring_size = kVdecRingSize;
  return true;
}

// The end of the stream was reached and every held picture has come out: the
// end-of-stream mark moves from the input onto the output, which goes back
// even when it carries no picture.
void end_drain(OMX_BUFFERHEADERTYPE* in, OMX_BUFFERHEADERTYPE* out) {
  in->nFilledLen = 0;
  // With the mark gone and the length 0, the buffer thread returns the input; while the mark is
  // set it keeps offering the same empty input for one more picture.
  in->nFlags &= ~static_cast<OMX_U32>(OMX_BUFFERFLAG_EOS);
  out->nFlags |= OMX_BUFFERFLAG_EOS;
}

// Used for the first picture shown and for the end of a discontinuity. In H.264 both type 0 and
// type 1 qualify.
bool is_i_picture(const omx_videodec_instance* inst, uint32_t type) {
  return inst->codec_type == kVdecTypeMpeg2 ? type == 0 : (type == 0 || type == 1);
}

}  // namespace

// Makes at most one VDEC_DECODE call for one unit. An input whose length stays nonzero is offered
// again; an output is handed on when its length is nonzero or it carries the end-of-stream mark,
// and otherwise serves the next call.
void omx_videodec_component_BufferMgmtCallback(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* in,
                                               OMX_BUFFERHEADERTYPE* out) {
  omx_videodec_component_PrivateType* priv = priv_of(handle);
  if (priv->state != OMX_StateExecuting) {
    std::printf("=> omx_private->state != OMX_StateExecuting ");
    // The buffers stay as they are, so the pause keeps the calling thread from spinning on them.
    usleep(5000);
    return;
  }
  // The in-band header: the stream lies in the demux's ring.
  const uint8_t* stream = in->pBuffer + in->nOffset;
  uint32_t length = in->nFilledLen;
  // An input marked end-of-stream with no bytes left drains the decoder: each
  // pass asks it for one picture it still holds for reordering.
  const bool draining = (in->nFlags & OMX_BUFFERFLAG_EOS) != 0 && length == 0;
  int index = 0;
  qmrl_es_header header{};
  // A tagged buffer names its decoder and the place of the unit in that decoder's ring. One
  // without a header holds the stream bytes itself and belongs to instance 0, unless the
  // single-input rule below picks another.
  if (in->nAllocLen >= kQmrlHeaderSize && qmrl_read_header(in->pBuffer, in->nAllocLen, &header)) {
    if (header.decoder_index >= 2) {
      std::printf("[VDEC] tagged buffer for decoder %u dropped \n", header.decoder_index);
      in->nFilledLen = 0;
      out->nFilledLen = 0;
      return;
    }
    index = static_cast<int>(header.decoder_index);
    // A drain has no bytes to locate. stream then keeps its earlier value, which passes the null
    // test below.
    if (!draining)
      stream = kvo_es_ring_resolve(KVO_ES_KIND_VIDEO, header.decoder_index, header.offset, length);
    if (!stream) {
      std::printf("[VDEC][%d] unit at %u (%u bytes) outside its ring, dropped \n", index,
                  header.offset, length);
      in->nFilledLen = 0;
      out->nFilledLen = 0;
      return;
    }
  }
  // The single-input variants take the instance from the buffer header: 1 selects instance 1 and
  // other values select 0.
  if (priv->single) index = static_cast<int>(in->nDecoderIndex) == 1 ? 1 : 0;
  omx_videodec_instance* inst = &priv->instances[index];
  // Held until the callback returns, so a start, a stop or a size query waits for the decode in
  // progress and cannot close the device underneath it.
  std::lock_guard<std::mutex> lock(inst->request.mutex);
  if (draining) {
    out->nFilledLen = 0;
    // An instance that is stopped or has no open device holds no pictures, so the end-of-stream
    // mark goes straight to the output.
    if (!inst->started || inst->request.pending == 1 || !inst->initialised || !inst->open ||
        priv->wait_for_start[index]) {
      end_drain(in, out);
      return;
    }
  } else if (!inst->started || inst->request.pending == 1 || length < 2 || stream[0] != 0 ||
             stream[1] != 0) {
    // Drops a unit for a stopped instance, and one that does not begin with two zero bytes as a
    // start code does. The length is tested before those two bytes are read.
    in->nFilledLen = 0;
    out->nFilledLen = 0;
    return;
  }
  if (!draining && priv->wait_for_start[index]) {
    // The unit is kept for later while the start is outstanding, and the pause keeps the retries
    // from spinning.
    if (!priv->started_flags[index]) {
      usleep(5000);
      return;
    }
    priv->wait_for_start[index] = 0;
  }
  // Country rule.
  if (!draining && priv->support_country == 1 && index == 0 && priv->last_status == 1) {
    // While channel 1 is shown, the units of instance 0 are thrown away, so later pictures would
    // lack their references. main_dropped remembers this: the first unit after the switch back
    // ends in VDEC_ERR_REINIT, which closes both instances so that decoding restarts from a
    // sequence header.
    if (priv->output_channel == 1) {
      in->nFilledLen = 0;
      out->nFilledLen = 0;
      priv->main_dropped = 1;
      return;
    }
    if (priv->main_dropped) {
      priv->main_dropped = 0;
      std::printf("[VDEC][%d] Need to re-init VPU instance \n", index);
      fail(priv, index, 0, VDEC_ERR_REINIT, in, out);
      return;
    }
  }
  // Multi-instance guard.
  if (draining) {
    // Nothing is held back at the end of the stream.
  } else if (priv->last_status == static_cast<int>(kStatusPartial)) {
    // After a partial decode the same instance must deliver the rest of its picture before the
    // other may decode. If the held-back instance is still waiting after more than 598 ms, both
    // are reset and closed.
    if (priv->last_held == index) {
      ++priv->hold_count;
      if (retries_exhausted(&priv->hold_since_ms, kHoldBackMs)) {
        priv->multi_error = 1;
        std::printf("[VDEC][%d] Multi Instance Error need to reset \n", index);
        fail(priv, index, 0, VDEC_ERR_MULTI_INSTANCE, in, out);
        return;
      }
    }
    if (priv->last_decoded != index) {
      priv->last_held = index;
      out->nFilledLen = 0;
      // The start of the wait is set here on the first hold, because last_held still names the
      // other instance then and the test above was skipped.
      if (priv->hold_since_ms == 0) priv->hold_since_ms = steady_ms();
      // The extra millisecond puts the last retry beyond the limit, which is tested with
      // greater-than: a hold that began at 1000 is due at 1599, and 599 exceeds 598.
      retry_on_event(priv, inst, priv->hold_since_ms + kHoldBackMs + 1);
      return;
    }
  } else {
    priv->hold_count = 0;
    priv->hold_since_ms = 0;
  }

  priv->cursor = const_cast<uint8_t*>(stream);
  priv->cursor_length = length;
  // The output is empty until a picture is placed in it, so an early return leaves it with the
  // thread for the next unit.
  out->nFilledLen = 0;
  out->nOffset = 0;
  out->nDecoderIndex = static_cast<OMX_U32>(index);

  // On success the call goes on to decode the same unit, since the first picture can follow the
  // sequence header in it.
  if (!inst->initialised && !first_buffer(priv, index, in, out)) return;

  if (!inst->open) {
    std::printf("[VDEC_DECODE][%d] Now VPU has been closed , return  \n", index);
    in->nFilledLen = 0;
    return;
  }
  const bool shown_instance = index == priv->output_channel.load();
  if (in->nPacketFlags != 0 && shown_instance) {
    if (!inst->discontinuity_pending)
      std::printf("[VDEC][%d] P[%d] !!! VdecDiscontinuity !!! \n", index,
                  static_cast<int>(in->nTimeStamp / 1000));
    inst->discontinuity_pending = 1;
  }
  // Done before the decode so that frame buffers the display has finished with can be used again
  // for it.
  int rc = delete_vpu_displayed_index(priv, index);
  if (rc != 0) {
    fail(priv, index, rc, VDEC_ERR_RELEASE, in, out);
    return;
  }
  // With a frame delay below 2, two free buffers are required, otherwise one: with one free
  // buffer, a delay of 0 waits and a delay of 2 decodes. A drain supplies no new picture and is
  // let through. After more than two seconds of waiting the instance is closed.
  if (!draining && ((inst->frame_delay < 2 && inst->free_frames < 2) ||
                    (inst->frame_delay >= 2 && inst->free_frames < 1))) {
    ++inst->no_free_wait;
    if (!retries_exhausted(&inst->no_free_since_ms, kNoFreeMs)) {
      retry_on_event(priv, inst, inst->no_free_since_ms + kNoFreeMs + 1);
      return;
    }
    fail(priv, index, 0, VDEC_ERR_NO_FREE_BUFFER, in, out);
    return;
  }
  inst->no_free_wait = 0;
  inst->no_free_since_ms = 0;
  if (priv->skip_flag) {
    inst->input.skip_count = 1000;
    inst->input.skip_mode = 2;
  }
  const uint32_t copy = std::min<uint32_t>(priv->cursor_length, 0x200000);
  if (inst->input.bitstream_virtual)
    std::memmove(inst->input.bitstream_virtual, priv->cursor, copy);
  // In a drain this is 0: the decoder gets no data and is asked for a picture it still holds.
  inst->input.length = copy;
  rc = inst->func(VDEC_DECODE, index, &inst->input, &inst->output, inst->vpu);
  if (rc != 0) {
    std::printf("[VDEC_DECODE] Err(%ld) Len(%d) AvailBuf(%d) \n", static_cast<long>(rc),
                static_cast<int>(copy), static_cast<int>(inst->free_frames));
    fail(priv, index, rc, VDEC_ERR_DECODE, in, out);
    return;
  }
  const uint32_t* o = inst->output.area;
  const int status = static_cast<int>(o[kOutDecodingStatus]);
  // No picture came out, so the decoder is empty and the drain is over. Returning here also keeps
  // this call out of the guard's state.
  if (draining && static_cast<int32_t>(o[kOutOutputStatus]) != 1) {
    end_drain(in, out);
    return;
  }
  // Updated only after a completed decode. Naming the same instance as last_held makes a later
  // hold of the other one count as new.
  priv->last_decoded = index;
  priv->last_held = index;
  priv->last_status = status;
  if (inst->codec_type == kVdecTypeMpeg2)
    vdec_parse_mpeg2_display_ext(priv->cursor, priv->cursor_length, &inst->display_h,
                                 &inst->display_v);
  const bool ready = static_cast<int32_t>(o[kOutOutputStatus]) == 1;
  if (status == static_cast<int>(kStatusBufFull)) {
    // A full bitstream buffer means that the unit was not taken in. Its length is kept so that it
    // is offered again, and only a run without a picture counts towards the limit.
    if (!ready) {
      ++inst->buffer_full_count;
      if (retries_exhausted(&inst->buffer_full_since_ms, kBufferFullMs)) {
        std::printf(
            "[VDEC_DECODE][%d] Too many VPU_DEC_BUF_FULL Count(%d) AvailBuf(%d) Size(%d) \n", index,
            inst->buffer_full_count, static_cast<int>(inst->free_frames), static_cast<int>(copy));
        fail(priv, index, 0, VDEC_ERR_BUFFER_FULL, in, out);
        return;
      }
      retry_on_event(priv, inst, inst->buffer_full_since_ms + kBufferFullMs + 1);
      return;
    }
    // A picture came out: the same input is tried again once the buffer
    // thread has an output for the next one.
    inst->buffer_full_count = inst->buffer_full_count2 = 0;
    inst->buffer_full_since_ms = 0;
  } else {
    // The decoder took the unit in, so the input can go back whether or not a picture came out.
    in->nFilledLen = 0;
    if (ready) {
      inst->buffer_full_count = inst->buffer_full_count2 = 0;
      inst->buffer_full_since_ms = 0;
    }
  }

  const int32_t decoded = static_cast<int32_t>(o[kOutDecodedIndex]);
  const int32_t display = static_cast<int32_t>(o[kOutDisplayIndex]);
  // A partial decode has no finished picture yet, so its size is not compared and no record is
  // stored.
  if (status != static_cast<int>(kStatusPartial)) {
    if (inst->seq &&
        (o[kOutDecodedWidth] != inst->seq->width || o[kOutDecodedHeight] != inst->seq->height)) {
      std::printf("[VDEC_DECODE][%d] Itself Resolution change (%ldx%ld ==> %ldx%ld) \n", index,
                  static_cast<long>(inst->seq->width), static_cast<long>(inst->seq->height),
                  static_cast<long>(o[kOutDecodedWidth]), static_cast<long>(o[kOutDecodedHeight]));
      fail(priv, index, 0, VDEC_ERR_RESOLUTION, in, out);
      return;
    }
    // A negative index means that this call kept no picture; the upper bound protects the slot
    // table.
    if (status == static_cast<int>(kStatusSuccess) && decoded >= 0 && decoded < kVdecFrameSlots) {
      vdec_frame_info info;
      // Time is kept in whole milliseconds, so the fraction is lost on the way to the output:
      // 33366 us is stored as 33 and leaves as 33000.
      vdec_build_frame_info(inst, in->nTimeStamp / 1000, &info);
      if (inst->codec_type == kVdecTypeMpeg2) inst->mpeg2_frame_rate = o[kOutMpeg2FrameRate];
      inst->crop_top = info.crop_top;
      inst->crop_bottom = info.crop_bottom;
      inst->crop_left = info.crop_left;
      inst->crop_right = info.crop_right;
      // Pictures come out in display order, not decode order. The record, with its time and crop,
      // is therefore filed under the decoded index and fetched by display index once that picture
      // is due.
      vdec_display_info_ctrl(inst, 1, decoded, &info);
      if (inst->free_frames > 0) --inst->free_frames;
    }
  }

  int taken = -1;  // display index taken for output (released unless emitted)
  bool released_now = false;
  bool emitted = false;
  if (ready && display >= 0 && display < kVdecFrameSlots) {
    // For MPEG-2 nothing is shown until the search has found its first picture; the branch further
    // down takes such a picture for release.
    if (shown_instance && !(inst->codec_type == kVdecTypeMpeg2 && inst->input.frame_search != 0)) {
      // Checked before the descriptor is filled, so the settings event goes out ahead of the first
      // picture in the new format.
      if (omx_videodec_CheckOutputResolution(priv, index) < 0) {
        fail(priv, index, 0, VDEC_ERR_RESOLUTION, in, out);
        return;
      }
      vdec_frame_info* info = vdec_display_info_ctrl(inst, 2, display, nullptr);
      if (!info) {
        std::printf("[%s:%d][%d] Exception error !!! \n",
                    "omx_videodec_component_BufferMgmtCallback", 2729, index);
        out->nTimeStamp = in->nTimeStamp;
        fail(priv, index, 0, VDEC_ERR_DECODE, in, out);
        return;
      }
      // From here the frame buffer is owed back: it leaves with the output, is released at once,
      // or is queued for release at the end.
      taken = display;
      if (static_cast<int32_t>(info->device_word6) > 0 ||
          static_cast<int32_t>(info->device_word56) > 0)
        inst->discontinuity_seen = 1;
      if (is_i_picture(inst, info->picture_type)) inst->discontinuity_pending = 0;
      bool drop = false;
      if (!inst->first_shown) {
        if (is_i_picture(inst, info->picture_type)) {
          inst->first_shown = 1;
        } else if (info->picture_type == 2) {
          // Released directly; released_now keeps the end of the callback from queuing the same
          // index a second time.
          vdec_release_index(inst, display);
          released_now = true;
          drop = true;
        }
      }
      if (!drop) {
        auto* frame = reinterpret_cast<pvl_video_frame*>(out->pBuffer);
        const uint32_t counter = priv->frame_counter;
        std::memset(frame, 0, sizeof *frame);
        out->nTimeStamp = static_cast<OMX_TICKS>(info->pts_ms) * 1000;
        frame->y_physical = o[kOutDisplayY];
        frame->cb_physical = o[kOutDisplayCb];
        frame->cr_physical = o[kOutDisplayCr];
        frame->y_virtual = inst->output.display_virtual[0];
        frame->cb_virtual = inst->output.display_virtual[1];
        frame->cr_virtual = inst->output.display_virtual[2];
        frame->sequence = counter;
        frame->instance = index;
        frame->top_field = info->top_field;
        frame->progressive = info->progressive;
        frame->picture_type = info->picture_type;
        frame->width = info->width;
        frame->height = info->height;
        frame->crop_top = info->crop_top;
        frame->crop_left = info->crop_left;
        frame->crop_bottom = info->crop_bottom;
        frame->crop_right = info->crop_right;
        // The very first frame is not marked, as there is nothing before it to be discontinuous
        // with.
        frame->discontinuity =
            (counter != 0 && (inst->discontinuity_pending || inst->discontinuity_seen)) ? 1 : 0;
        {
          std::lock_guard<std::mutex> sync(priv->sync_mutex);
          // The reference packs index and instance, plus 1 so that 0 can mean "none": display
          // index 5 of instance 1 is stored as 5 + 65536 + 1 = 65542. The slot follows from the
          // sequence number, so a newer frame takes over the slot of an old one.
          priv->display_reference[counter % kVdecReferenceSlots] =
              static_cast<uint32_t>(display) + static_cast<uint32_t>(index) * 65536u + 1;
        }
        ++inst->output_count;
        priv->frame_counter = counter + 1;
        emitted = true;
      }
    } else if (shown_instance) {
      // Still searching its first picture: nothing is shown, the buffer goes back.
      if (vdec_display_info_ctrl(inst, 2, display, nullptr)) taken = display;
    } else {
      // The hidden instance fails only for a size that differs from its sequence header; the limit
      // check matters for pictures that are shown.
      if (omx_videodec_CheckOutputResolution(priv, index) == -2) {
        fail(priv, index, 0, VDEC_ERR_RESOLUTION, in, out);
        return;
      }
      if (vdec_display_info_ctrl(inst, 2, display, nullptr)) taken = display;
    }
  }

  // Picture search.
  const uint32_t type = o[kOutPicType] & 7;
  // Counts B pictures that were passed over, which report a decoded index of -2. With a countdown
  // of 2, the first two lower it to 0 and the third returns to normal decoding.
  if (priv->skip_flag && type == 2 && decoded == -2 && status == static_cast<int>(kStatusSuccess)) {
    if (priv->skip_countdown <= 0) {
      priv->skip_flag = 0;
      inst->input.skip_count = 0;
      inst->input.skip_mode = 0;
    } else {
      --priv->skip_countdown;
    }
  }
  if (status == static_cast<int>(kStatusSuccess)) {
    // The first decoded picture ends the search. H.264 goes straight to normal decoding, while
    // MPEG-2 stays in skip mode 2 until the next decoded picture, when the branch below clears it
    // unless a requested skip is still running.
    if (inst->input.frame_search != 0 && decoded >= 0) {
      if (inst->codec_type == kVdecTypeMpeg2) {
        inst->input.skip_mode = 2;
        inst->input.skip_count = 1;
      } else {
        inst->input.skip_mode = 0;
        inst->input.skip_count = 0;
      }
      inst->input.frame_search = 0;
    } else if (inst->input.frame_search == 0 && inst->codec_type == kVdecTypeMpeg2 &&
               inst->input.skip_mode == 2 && decoded >= 0 && !priv->skip_flag) {
      inst->input.skip_mode = 0;
      inst->input.skip_count = 0;
    }
  }

  if (emitted) {
    auto* frame = reinterpret_cast<pvl_video_frame*>(out->pBuffer);
    // A held output keeps its picture off the display; the frame is then released below like one
    // that was not shown.
    if (shown_instance && inst->output_hold != 1) {
      // States the size of a 4:2:0 picture, 3110400 for 1920x1080, although the buffer holds just
      // the descriptor. Being nonzero is what makes the thread send the output on.
      out->nFilledLen = frame->width * frame->height * 3 / 2;
      return;
    }
  }
  out->nFilledLen = 0;
  // A frame that does not leave with the output is queued for release here; without this its
  // buffer would stay occupied and decoding would run out of free ones.
  if (taken >= 0 && !released_now) {
    if (vdec_queue_displayed(inst, taken, "omx_videodec_component_BufferMgmtCallback", true) != 0) {
      std::printf("[%s:%d] VDEC_BUF_FLAG_CLEAR Err : [%d] index : %d \n",
                  "omx_videodec_component_BufferMgmtCallback", 2875, 0, taken);
      fail(priv, index, 0, VDEC_ERR_RELEASE, in, out);
    }
    if (emitted) {
      // The descriptor stays here: its reference must not release the index again.
      std::lock_guard<std::mutex> sync(priv->sync_mutex);
      // frame_counter has already moved on, so the slot of this frame is that of the number before
      // it.
      priv->display_reference[(priv->frame_counter - 1) % kVdecReferenceSlots] = 0;
    }
  }
}

// ---- buffer thread (two inputs) ----

void* omx_videodec_component_BufferMgmtFunction(void* arg) {
  // Keeps at most one buffer per port: held has the buffer and need says that one is wanted. Both
  // inputs share the single held output, and an input stays held across passes until the callback
  // has used it up.
  auto* handle = static_cast<OMX_COMPONENTTYPE*>(arg);
  omx_videodec_component_PrivateType* priv = priv_of(handle);
  const char* fn = "omx_videodec_component_BufferMgmtFunction";
  omx_base_PortType* ports[3] = {priv->ports[0], priv->ports[1], priv->ports[2]};
  OMX_BUFFERHEADERTYPE* held[3] = {nullptr, nullptr, nullptr};
  bool need[3] = {true, true, true};
  std::printf("[%s]->[%s] TID(%d) \n", priv->name, fn, static_cast<int>(syscall(SYS_gettid)));
  auto flushing = [&] {
    return ports[0]->bBeingFlushed == OMX_TRUE || ports[1]->bBeingFlushed == OMX_TRUE ||
           ports[2]->bBeingFlushed == OMX_TRUE;
  };
  auto take = [&](int p) -> bool {
    // The semaphore counts queued buffers, so it is lowered first and without blocking; a port
    // with nothing queued just leaves need set.
    if (!tsem_trydown(ports[p]->pBufferSem)) return false;
    OMX_BUFFERHEADERTYPE* b = omx_bmgmt_take(ports[p]);
    if (!b) {
      if (p < 2)
        std::fprintf(stderr, "Had NULL input buffer[%d]!!\n", p);
      else
        std::fprintf(stderr, "Had NULL output buffer[%d]!! op is=%d,iq=%d\n", p,
                     static_cast<int>(ports[2]->pBufferSem->semval),
                     queue_get_count(ports[2]->pBufferQueue));
      return false;
    }
    if (checkHeader(b, sizeof(OMX_BUFFERHEADERTYPE)) != OMX_ErrorNone) {
      if (p < 2)
        std::fprintf(stderr, "In %s, crashed input buffer[%d]!!\n", fn, p);
      else
        std::fprintf(stderr, "crashed output buffer[%d] !!\n", p);
      // A buffer whose header does not check out goes straight back to its port and is not
      // decoded.
      ports[p]->ReturnBufferFunction(ports[p], b);
      return false;
    }
    if (p == 2) b->nFlags = 0;  // an output comes back with the marks of its last use
    held[p] = b;
    need[p] = false;
    return true;
  };

  while (omx_bmgmt_should_run(priv, true)) {
    // Flushes are answered before the thread may sleep, as it can itself be holding buffers of the
    // port being flushed.
    omx_bmgmt_flush_step(priv, ports, held, need, 3);
    if (need[0] && need[1] && ports[0]->pBufferSem->semval == 0 &&
        ports[1]->pBufferSem->semval == 0) {
      // Tested before the wait as well as after it, so that a thread told to stop does not sleep
      // first.
      if (omx_bmgmt_below_idle(priv)) break;
      omx_bmgmt_wait_for_work(priv);
    }
    if (omx_bmgmt_below_idle(priv)) break;
    if (need[2] && ports[2]->pBufferSem->semval == 0 && !flushing()) {
      omx_bmgmt_wait_for_work(priv);
      if (omx_bmgmt_below_idle(priv)) break;
    }
    // Input 0 needs two queued outputs, input 1 one queued or one already held. With a single
    // output queued and none held, input 0 is passed over, the output is taken, and input 1 can
    // then use it.
    if (need[0] && ports[0]->pBufferSem->semval > 0 && ports[2]->pBufferSem->semval >= 2) take(0);
    if (need[2] && ports[2]->pBufferSem->semval > 0) take(2);
    if (need[1] && ports[1]->pBufferSem->semval > 0 &&
        (ports[2]->pBufferSem->semval >= 1 || !need[2]))
      take(1);

    bool worked = false;
    bool progress = false;  // a callback that did not ask to try its input again
    int retry_ms = 0;       // the shortest wait asked for by those that did
    for (int p = 0; p < 2; ++p) {
      if (!held[p] || !held[2]) continue;
      OMX_BUFFERHEADERTYPE* in = held[p];
      OMX_BUFFERHEADERTYPE* out = held[2];
      // A default: the callback replaces it with the picture's own time, which can belong to an
      // earlier unit because of reordering.
      out->nTimeStamp = in->nTimeStamp;
      // The end-of-stream mark stays on the input while the decoder drains;
      // the callback moves it onto the output once the drain is over.
      const OMX_U32 eos = OMX_BUFFERFLAG_EOS;
      const bool executing = priv->state == OMX_StateExecuting && priv->BufferMgmtCallback;
      // An empty input is passed on only if it carries the end-of-stream mark. In other states
      // than executing its data is discarded, so the buffer can go back.
      if (executing && (in->nFilledLen != 0 || (in->nFlags & eos))) {
        // Cleared before the call, so a positive value afterwards means that this very call asked
        // for a retry.
        priv->retry_wait_ms = 0;
        priv->BufferMgmtCallback(handle, in, out);
        worked = true;
        const int asked = priv->retry_wait_ms;
        if (asked > 0)
          retry_ms = retry_ms == 0 ? asked : std::min(retry_ms, asked);
        else
          progress = true;
      } else {
        in->nFilledLen = 0;
      }
      // While executing, end-of-stream stays on the input until the callback moves it. The other
      // flags go to the output at once and are wiped from the input, so a retry does not pass them
      // on a second time.
      const OMX_U32 keep = executing ? (in->nFlags & eos) : 0;
      out->nFlags |= in->nFlags & ~keep;
      in->nFlags = keep;
      if (out->nFilledLen != 0 || (out->nFlags & eos)) {
        // Read before the buffer is returned, since it belongs to the receiver afterwards. The
        // event follows the buffer that carries the mark.
        const bool ended = (out->nFlags & eos) != 0;
        ports[2]->ReturnBufferFunction(ports[2], out);
        held[2] = nullptr;
        need[2] = true;
        if (ended) event(priv, OMX_EventBufferFlag, ports[2]->sPortParam.nPortIndex, eos, nullptr);
      }
      // Kept when bytes remain, for a retry, or when the mark is still set, for the next picture
      // of the drain.
      if (in->nFilledLen == 0 && !(in->nFlags & eos)) {
        ports[p]->ReturnBufferFunction(ports[p], in);
        held[p] = nullptr;
        need[p] = true;
      }
      // Fetches a fresh output at once so that the second input can still be served in this pass.
      if (!held[2] && need[2] && ports[2]->pBufferSem->semval > 0) take(2);
    }
    if (!worked && !flushing()) {
      // Nothing to decode: wait for a buffer (or a state change) to arrive.
      // A flush that began while this thread waited above has used up its
      // wake-up: it is answered at once, not after a recheck period.
      omx_bmgmt_wait_for_work(priv);
    } else if (!progress && retry_ms > 0) {
      // Waits on the same semaphore that signals work, so an arriving buffer ends the sleep early.
      // The wait is left out if either input made progress, as that one may be able to continue.
      tsem_down_timewait_ms(priv->bMgmtSem, static_cast<uint32_t>(retry_ms));
    }
    priv->retry_wait_ms = 0;
  }
  // Buffers still held when the loop ends go back to their ports, so none is lost at shutdown.
  for (int p = 0; p < 3; ++p)
    if (held[p]) ports[p]->ReturnBufferFunction(ports[p], held[p]);
  return nullptr;
}

// ---- OpenMAX slots ----

OMX_ERRORTYPE omx_videodec_component_GetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                  OMX_PTR param) {
  if (!param) return OMX_ErrorBadParameter;
  omx_videodec_component_PrivateType* priv = priv_of(handle);
  const int shown = priv->output_channel.load();
  switch (static_cast<uint32_t>(index)) {
    case PVL_INDEX_VIDEO_PROGRESSIVE:
      *static_cast<uint32_t*>(param) = static_cast<uint32_t>(priv->progressive.load());
      return OMX_ErrorNone;
    case PVL_INDEX_VIDEO_DECODER_INFO: {
      auto* q = static_cast<pvl_video_size_query*>(param);
      omx_videodec_instance* inst = &priv->instances[shown];
      // Taken because a stop or a failure on another thread may be closing this instance while the
      // size is read.
      std::lock_guard<std::mutex> lock(inst->request.mutex);
      // initialised is tested along with seq, since the pointer survives a close; a closed decoder
      // reports 0x0.
      const uint32_t w = inst->seq && inst->initialised ? inst->seq->width : 0;
      const uint32_t h = inst->seq && inst->initialised ? inst->seq->height : 0;
      if (w == 0 || h == 0) {
        if (q->width) *q->width = 0;
        if (q->height) *q->height = 0;
      } else {
        if (q->width) *q->width = w;
        if (q->height) *q->height = h;
      }
      return OMX_ErrorNone;
    }
    case kOmxIndexParamStandardComponentRole: {
      auto* r = static_cast<OMX_PARAM_COMPONENTROLETYPE*>(param);
      if (checkHeader(r, sizeof *r) != OMX_ErrorNone) return OMX_ErrorNone;
      const int type = priv->instances[shown].codec_type;
      const char* role = type == kVdecTypeH264    ? kRoleAvc
                         : type == kVdecTypeMpeg2 ? kRoleMpeg2
                                                  : "";
      std::snprintf(reinterpret_cast<char*>(r->cRole), sizeof r->cRole, "%s", role);
      return OMX_ErrorNone;
    }
    default: return omx_base_component_GetParameter(handle, index, param);
  }
}

OMX_ERRORTYPE omx_videodec_component_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                  OMX_PTR param) {
  omx_videodec_component_PrivateType* priv = priv_of(handle);
  const uint32_t idx = static_cast<uint32_t>(index);
  // This index and the next come before the null test because neither reads a record here: the
  // value goes through pvl_value_of, and the restart ignores it.
  if (idx == PVL_INDEX_VIDEO_SKIP) {
    priv->skip_countdown = static_cast<int>(pvl_value_of(param));
    priv->skip_flag = 1;
    return OMX_ErrorNone;
  }
  if (idx == PVL_INDEX_VIDEO_RESTART_SEARCH) {
    omx_videodec_instance* inst = &priv->instances[priv->output_channel.load()];
    std::lock_guard<std::mutex> lock(inst->request.mutex);
    // The same settings as after a new sequence header, so the instance looks for a starting
    // picture again without reopening the device.
    inst->input.frame_search = inst->codec_type == kVdecTypeMpeg2 ? 1 : 0x201;
    inst->input.skip_mode = 1;
    inst->input.skip_count = 1;
    return OMX_ErrorNone;
  }
  if (!param) return OMX_ErrorBadParameter;
  const uint32_t* w = static_cast<const uint32_t*>(param);
  switch (idx) {
    case PVL_INDEX_VIDEO_DECODER_START: {
      const auto* r = static_cast<const pvl_decoder_start*>(param);
      // The index selects one of two instances, so it is checked before the array is touched.
      if (r->decoder_index > 1) return OMX_ErrorBadParameter;
      const int i = static_cast<int>(r->decoder_index);
      omx_videodec_instance* inst = &priv->instances[i];
      {
        // The scope ends before omx_videodec_ApplyRequest, which locks the same mutex again.
        std::lock_guard<std::mutex> lock(inst->request.mutex);
        inst->request.instance = i;
        inst->request.codec = r->codec;
      }
      if (r->start) {
        inst->request.pending = 2;
        priv->main_dropped = 0;
        // A start asks for a device reset: the flag is passed when the device is reserved, and
        // again at VDEC_INIT.
        inst->reset_request = 1;
        reset_guard(priv);
      } else {
        inst->request.pending = 1;
        inst->reset_request = 0;
      }
      // The request is applied on the caller's thread, so a device that cannot be opened shows up
      // as the result of this call.
      return omx_videodec_ApplyRequest(priv, i) ? OMX_ErrorNone : OMX_ErrorInsufficientResources;
    }
    case PVL_INDEX_VIDEO_OUTPUT_HOLD:
      priv->instances[priv->output_channel.load()].output_hold = static_cast<int>(w[0]);
      return OMX_ErrorNone;
    case PVL_INDEX_VIDEO_HOLD_WORD:
      priv->instances[priv->output_channel.load()].output_hold = static_cast<int>(w[1]);
      return OMX_ErrorNone;
    case PVL_INDEX_VIDEO_OUTPUT_CHANNEL:
      // Only the low byte counts: 1 selects instance 1, while 256 has a low byte of 0 and selects
      // instance 0.
      priv->output_channel = static_cast<uint8_t>(w[0] & 0xFF) ? 1 : 0;
      return OMX_ErrorNone;
    case PVL_INDEX_VIDEO_DECODER_OPTION: return OMX_ErrorNone;
    case PVL_INDEX_VIDEO_SUPPORT_COUNTRY:
      priv->support_country = w[1];
      std::printf("[%s] iDecod_Support_Country = %d \n", "omx_videodec_component_SetParameter",
                  static_cast<int>(w[1]));
      return OMX_ErrorNone;
    case kOmxIndexParamStandardComponentRole: {
      const auto* r = static_cast<const OMX_PARAM_COMPONENTROLETYPE*>(param);
      const char* role = reinterpret_cast<const char*>(r->cRole);
      omx_videodec_instance* inst = &priv->instances[priv->output_channel.load()];
      if (std::strncmp(role, kRoleAvc, sizeof r->cRole) == 0)
        inst->codec_type = kVdecTypeH264;
      else if (std::strncmp(role, kRoleMpeg2, sizeof r->cRole) == 0)
        inst->codec_type = kVdecTypeMpeg2;
      else
        return OMX_ErrorBadParameter;
      return OMX_ErrorNone;
    }
    // Accepted without effect: the buffer counts are set at construction and the picture size
    // comes from the stream.
    case OMX_IndexParamPortDefinition: return OMX_ErrorNone;
    default: return omx_base_component_SetParameter(handle, index, param);
  }
}

OMX_ERRORTYPE omx_videodec_component_SetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                               OMX_PTR config) {
  if (!config) return OMX_ErrorBadParameter;
  return omx_base_component_SetConfig(handle, index, config);
}

OMX_ERRORTYPE omx_videodec_component_GetExtensionIndex(OMX_HANDLETYPE, OMX_STRING, OMX_INDEXTYPE*) {
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_videodec_component_ComponentRoleEnum(OMX_HANDLETYPE handle, OMX_U8* role,
                                                       OMX_U32 index) {
  // One role is listed, that of the shown instance's codec; a higher index ends the enumeration.
  if (index != 0) return OMX_ErrorUnsupportedIndex;
  if (!role) return OMX_ErrorBadParameter;
  omx_videodec_component_PrivateType* priv = priv_of(handle);
  const char* r = priv->instances[priv->output_channel.load()].codec_type == kVdecTypeH264
                      ? kRoleAvc
                      : kRoleMpeg2;
  // Copies the terminator too, so the caller's array must have room for the whole name.
  std::memcpy(role, r, std::strlen(r) + 1);
  return OMX_ErrorNone;
}

void omx_videodec_ResetInputCursor(omx_videodec_component_PrivateType* priv) {
  priv->cursor = nullptr;
  priv->cursor_length = 0;
  // Both instances wait for their started flag again before their units are decoded.
  priv->wait_for_start[0] = 1;
  priv->wait_for_start[1] = 1;
}

OMX_ERRORTYPE omx_videodec_Deinit(omx_videodec_component_PrivateType* priv) {
  for (int i = 0; i < 2; ++i) {
    omx_videodec_instance* inst = &priv->instances[i];
    std::lock_guard<std::mutex> lock(inst->request.mutex);
    inst->active = 0;
    omx_videodec_CloseInstance(inst);
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_videodec_component_MessageHandler(OMX_COMPONENTTYPE* handle,
                                                    internalRequestMessageType* message) {
  omx_videodec_component_PrivateType* priv = priv_of(handle);
  // Saved first, because the base handler changes the state and the code after it must know where
  // the transition began.
  const OMX_STATETYPE previous = priv->state;
  if (message->messageType == OMX_CommandStateSet) {
    const OMX_U32 target = message->messageParam;
    if (previous == OMX_StateLoaded && target == OMX_StateIdle) {
      omx_videodec_ResetInputCursor(priv);
    } else if (previous == OMX_StateIdle && target == OMX_StateExecuting) {
      for (int i = 0; i < 2; ++i) {
        omx_videodec_instance* inst = &priv->instances[i];
        // An instance that a start request has already made active keeps its device and settings;
        // only an idle one is reset here.
        if (inst->active) continue;
        std::lock_guard<std::mutex> lock(inst->request.mutex);
        inst->request.pending = 0;
        inst->request.instance = i;
        omx_videodec_ResetInstance(priv, inst);
        inst->active = 1;
      }
    } else if (previous == OMX_StateIdle && target == OMX_StateLoaded) {
      // The devices are closed before the base handler carries out the move to Loaded.
      const OMX_ERRORTYPE deinit = omx_videodec_Deinit(priv);
      if (deinit != OMX_ErrorNone) {
        std::printf("In %s Video Decoder Deinit Failed Error=%x\n",
                    "omx_videodec_component_MessageHandler", static_cast<unsigned>(deinit));
        return deinit;
      }
    }
  }
  // A flush of the output takes the pictures in flight back from the display
  // instead of waiting for them to be shown.
  const bool flushes_output = message->messageType == OMX_CommandFlush &&
                              (message->messageParam == OMX_ALL ||
                               message->messageParam == static_cast<OMX_U32>(priv->output_port));
  // The begin and end calls enclose the base handler's flush, and the end call runs whatever the
  // handler returned.
  if (flushes_output) vdec_begin_output_flush(priv);
  OMX_ERRORTYPE err = omx_base_component_MessageHandler(handle, message);
  if (flushes_output) vdec_end_output_flush(priv);
  // Checked against the state actually reached, so a refused transition closes nothing. Clearing
  // active makes the next move to Executing reset the instance afresh.
  if (message->messageType == OMX_CommandStateSet && priv->state == OMX_StateIdle &&
      (previous == OMX_StateExecuting || previous == OMX_StatePause)) {
    for (int i = 0; i < 2; ++i) {
      omx_videodec_instance* inst = &priv->instances[i];
      std::lock_guard<std::mutex> lock(inst->request.mutex);
      if (!inst->active) continue;
      inst->active = 0;
      omx_videodec_CloseInstance(inst);
    }
  }
  return err;
}

// ---- construction ----

namespace {

OMX_ERRORTYPE construct(OMX_COMPONENTTYPE* h, const char* name, bool single) {
  // Records that already exist are reused, so a further construction of the same handle does not
  // allocate them again.
  if (h->pComponentPrivate == nullptr) {
    auto* p = omx_new_record<omx_videodec_component_PrivateType>();
    if (!p) return OMX_ErrorInsufficientResources;
    h->pComponentPrivate = p;
  }
  omx_videodec_component_PrivateType* priv = priv_of(h);
  if (!priv->instances) {
    priv->instances = omx_new_records<omx_videodec_instance>(2);
    if (!priv->instances) return OMX_ErrorInsufficientResources;
  }
  OMX_ERRORTYPE err = omx_base_filter_Constructor(h, name);
  if (err != OMX_ErrorNone) return err;
  priv->single = single ? 1 : 0;
  priv->output_port = single ? 1 : 2;
  const OMX_U32 ports = single ? 2 : 3;
  priv->sPortTypesParam[OMX_PortDomainVideo].nPorts = ports;
  priv->sPortTypesParam[OMX_PortDomainVideo].nStartPortNumber = 0;
  if (!priv->ports) {
    priv->ports = omx_new_table<omx_base_PortType*>(ports);
    if (!priv->ports) return OMX_ErrorInsufficientResources;
  }
  for (OMX_U32 i = 0; i < ports; ++i) {
    // The last port is the output: with one input the ports are 0 in and 1 out, with two they are
    // 0 and 1 in and 2 out.
    const bool input = i + 1 < ports;
    err = omx_base_video_port_Constructor(h, &priv->ports[i], i, input ? OMX_TRUE : OMX_FALSE);
    if (err != OMX_ErrorNone) return err;
    omx_base_PortType* port = priv->ports[i];
    const OMX_U32 count = input ? (single ? kSingleInputBuffers : kInputBuffers) : kOutputBuffers;
    port->sPortParam.nBufferCountActual = count;
    port->sPortParam.nBufferCountMin = count;
    port->sPortParam.nBufferSize = kBufferSize;
    port->sPortParam.format.video.nFrameWidth = 0;
    port->sPortParam.format.video.nFrameHeight = 0;
    port->sPortParam.format.video.xFramerate = 30;
    if (!input) {
      port->sPortParam.format.video.eColorFormat = kColorFormatYUV420Planar;
      static_cast<omx_base_video_PortType*>(port)->sVideoParam.xFramerate = 30;
      // Outputs that come back to this port pass through the decoder's own function instead of the
      // base port's.
      port->SendBufferFunction = omx_videodec_SendBufferFunction;
    }
  }
  for (int i = 0; i < 2; ++i) {
    omx_videodec_instance* inst = &priv->instances[i];
    std::memset(&inst->input, 0, sizeof inst->input);
    std::memset(&inst->output, 0, sizeof inst->output);
    std::memset(&inst->init, 0, sizeof inst->init);
    if (!inst->vpu) inst->vpu = vpu_dec_handle_new();
    if (!inst->displayed) {
      inst->displayed = omx_new_record<queue_t>();
      if (!inst->displayed || queue_init_ex(inst->displayed, kVdecDisplayedQueue) != 0)
        return OMX_ErrorInsufficientResources;
    }
    if (!inst->vpu) return OMX_ErrorInsufficientResources;
    inst->request.instance = i;
    inst->codec_type = kVdecTypeH264;
    inst->codec_format = static_cast<int>(kFormatH264);
    inst->func = vdec_codec_table[kFormatH264];
    inst->frame_rate = 25;
    inst->interval_us = 40000;
    inst->performance_level = 20;
    for (int s = 0; s < kVdecFrameSlots; ++s) {
      // A slot index of -1 marks an entry without a picture; the record pointers lead to storage
      // inside the instance and are not freed separately.
      inst->display_info.slot_index[s] = -1;
      inst->display_info.record[s] = &inst->frames[s];
    }
  }
  if (!priv->instances[0].func) return OMX_ErrorComponentNotFound;
  priv->BufferMgmtCallback = omx_videodec_component_BufferMgmtCallback;
  // Two inputs need the thread function above; the base filter's own function stays in place for
  // one input.
  if (!single) priv->BufferMgmtFunction = omx_videodec_component_BufferMgmtFunction;
  // The single-input variants run on the base filter's thread: it keeps the
  // end-of-stream mark on the input while the held pictures come out.
  priv->bDrainsAtEndOfStream = single ? OMX_TRUE : OMX_FALSE;
  priv->messageHandler = omx_videodec_component_MessageHandler;
  priv->destructor = omx_videodec_component_Destructor;
  h->GetParameter = omx_videodec_component_GetParameter;
  h->SetParameter = omx_videodec_component_SetParameter;
  h->SetConfig = omx_videodec_component_SetConfig;
  h->GetExtensionIndex = omx_videodec_component_GetExtensionIndex;
  h->ComponentRoleEnum = omx_videodec_component_ComponentRoleEnum;
  priv->display_sync = 1;
  // A missing framebuffer does not stop construction: fb_fd stays negative, and fail() then leaves
  // out its release request.
  priv->fb_fd = kvo_dev_open("/dev/graphics/fb0", O_RDWR);
  if (priv->fb_fd < 0) std::printf("fb driver open fail ");
  priv->ring_size = kVdecRingSize;
  priv->instances[0].active = priv->instances[1].active = 0;
  priv->instances[0].started = priv->instances[1].started = 0;
  reset_guard(priv);
  priv->output_channel = 0;
  return OMX_ErrorNone;
}

}  // namespace

OMX_ERRORTYPE omx_videodec_component_Constructor(OMX_COMPONENTTYPE* h, const char* name) {
  OMX_ERRORTYPE err = construct(h, name, false);
  if (err != OMX_ErrorNone) return err;
  omx_videodec_component_PrivateType* priv = priv_of(h);
  // Trial open of instance 0's device.
  omx_videodec_instance* inst = &priv->instances[0];
  // A failed trial is printed but does not fail the constructor; the device is opened again when a
  // decoder is started.
  vdec_init_t init{};
  init.codec_format = kFormatH264;
  init.width = 1920;
  init.height = 1080;
  init.reorder_enable = 1;
  init.file_play = 1;
  int reset = 0;
  const int64_t t0 = now_ms();
  int rc = inst->func(VDEC_INIT, 0, &init, &reset, inst->vpu);
  if (rc == 0)
    std::printf("[VDEC_VPU_INIT][%d] elapsed %dmS \n", 0, static_cast<int>(now_ms() - t0));
  else
    std::printf("[VDEC_VPU_INIT][%d] [Err:%ld] video decoder init \n", 0, static_cast<long>(rc));
  // Asks the device itself instead of going by rc, so a device left open by a failed init is
  // closed too.
  if (vpu_dec_is_opened(inst->vpu)) inst->func(VDEC_CLOSE, 0, nullptr, nullptr, inst->vpu);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_videodec_component_ConstructorSingle(OMX_COMPONENTTYPE* h, const char* name) {
  if (!name || (std::strcmp(name, kVideoDecoderAvcName) != 0 &&
                std::strcmp(name, kVideoDecoderMpeg2Name) != 0))
    return OMX_ErrorInvalidComponentName;
  OMX_ERRORTYPE err = construct(h, name, true);
  if (err != OMX_ErrorNone) return err;
  omx_videodec_component_PrivateType* priv = priv_of(h);
  // Both instances get the codec of the component's name and count as started, so these variants
  // decode without a start request.
  for (int i = 0; i < 2; ++i) {
    err = omx_videodec_SelectCodec(priv, &priv->instances[i], name);
    if (err != OMX_ErrorNone) return err;
    priv->instances[i].started = 1;
    priv->started_flags[i] = 1;
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_videodec_component_Create(OMX_HANDLETYPE handle) {
  return omx_videodec_component_Constructor(static_cast<OMX_COMPONENTTYPE*>(handle),
                                            kVideoDecoderName);
}

OMX_ERRORTYPE omx_videodec_component_CreateAvc(OMX_HANDLETYPE handle) {
  return omx_videodec_component_ConstructorSingle(static_cast<OMX_COMPONENTTYPE*>(handle),
                                                  kVideoDecoderAvcName);
}

OMX_ERRORTYPE omx_videodec_component_CreateMpeg2(OMX_HANDLETYPE handle) {
  return omx_videodec_component_ConstructorSingle(static_cast<OMX_COMPONENTTYPE*>(handle),
                                                  kVideoDecoderMpeg2Name);
}

OMX_ERRORTYPE omx_videodec_component_Destructor(OMX_COMPONENTTYPE* h) {
  omx_videodec_component_PrivateType* priv = priv_of(h);
  // Read before the base destructor runs, because the loop that destroys the ports needs the count
  // afterwards.
  const OMX_U32 ports = priv->sPortTypesParam[OMX_PortDomainVideo].nPorts;
  OMX_ERRORTYPE err = omx_base_filter_Destructor(h);
  if (priv->ports) {
    for (OMX_U32 i = 0; i < ports; ++i)
      if (priv->ports[i]) priv->ports[i]->Destructor(priv->ports[i]);
    omx_free(priv->ports);
    priv->ports = nullptr;
  }
  if (priv->fb_fd >= 0 && kvo_dev_close(priv->fb_fd) != 0) std::printf("fb driver close fail ");
  // Marks the descriptor as gone, so that it cannot be closed or used a second time.
  priv->fb_fd = -1;
  if (priv->instances) {
    for (int i = 0; i < 2; ++i) {
      omx_videodec_instance* inst = &priv->instances[i];
      if (inst->displayed) {
        queue_deinit_ex(inst->displayed, kVdecDisplayedQueue);
        omx_free(inst->displayed);
        inst->displayed = nullptr;
      }
      if (inst->vpu) vpu_dec_handle_free(inst->vpu);
      inst->vpu = nullptr;
      // The instances are freed as plain memory, so their mutexes are destroyed by hand first. No
      // thread may hold or wait for one at this point.
      inst->request.mutex.~mutex();
    }
    omx_free(priv->instances);
    priv->instances = nullptr;
  }
  // Likewise destroyed explicitly, after the instances, as the last member this destructor
  // touches.
  priv->sync_mutex.~mutex();
  return err;
}
