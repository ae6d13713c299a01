// The video decoder component "OMX.kvo.pvl.video.decoder" (component type 4):
// two inputs (instance 0 main, 1 sub) decoded on the hardware decoder through
// vdec_vpu, one output of frame descriptors (pvl_video_frame) tunnelled to the
// framebuffer sink; only the output channel's instance emits. The frame
// bookkeeping and the display sync live in vdec_display_sync.cpp.
//
// The single-input variants "OMX.kvo.video_decoder.avc" and
// "OMX.kvo.video_decoder.mpeg2" run both instances of one fixed codec on the
// base filter's buffer thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "avout/video/vdec_vpu.h"
#include "pipeline/omx/omx_base_filter.h"
#include "pipeline/omx/omx_queue.h"
#include "pipeline/omx/pvl_video_frame.h"

constexpr const char* kVideoDecoderName = "OMX.kvo.pvl.video.decoder";
constexpr const char* kVideoDecoderAvcName = "OMX.kvo.video_decoder.avc";
constexpr const char* kVideoDecoderMpeg2Name = "OMX.kvo.video_decoder.mpeg2";

// OMX_COLOR_FormatYUV420Planar of the standard's colour formats.
constexpr OMX_COLOR_FORMATTYPE kColorFormatYUV420Planar = static_cast<OMX_COLOR_FORMATTYPE>(19);

// Codec type codes (OpenMAX coding types).
constexpr int kVdecTypeH264 = 7;
constexpr int kVdecTypeMpeg2 = 2;

constexpr int kVdecFrameSlots = 32;
constexpr int kVdecRingSize = 5;
constexpr int kVdecReferenceSlots = 31;
constexpr int kVdecDisplayedQueue = 32;

// Error kinds of a failed decode.
enum VdecErrorKind : int {
  VDEC_ERR_OPEN = 0,
  VDEC_ERR_SEQ_HEADER = 1,
  VDEC_ERR_RELEASE = 2,
  VDEC_ERR_DECODE = 3,
  VDEC_ERR_MULTI_INSTANCE = 4,
  VDEC_ERR_BUFFER_FULL = 5,
  VDEC_ERR_NO_FREE_BUFFER = 6,
  VDEC_ERR_REINIT = 7,
  VDEC_ERR_RESOLUTION = 8,
};

// Standard role record (index OMX_IndexParamStandardComponentRole).
constexpr uint32_t kOmxIndexParamStandardComponentRole = 0x01000017;
struct OMX_PARAM_COMPONENTROLETYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U8 cRole[128];
};

// Frame information of a decoded picture, kept under its frame-buffer index.
struct vdec_frame_info {
  uint32_t picture_type;
  uint32_t pts_ms;
  uint32_t zero;
  uint32_t structure;
  uint32_t mpeg2_field;
  uint32_t field_mode;
  uint32_t device_word55;
  uint32_t device_word6;
  uint32_t device_word56;
  uint32_t top_field;
  uint32_t progressive;
  uint32_t width;
  uint32_t height;
  uint32_t crop_top;
  uint32_t crop_left;
  uint32_t crop_bottom;
  uint32_t crop_right;
};
static_assert(sizeof(vdec_frame_info) == 17 * 4, "17 words");

struct vdec_display_info {
  uint32_t mode;
  uint32_t codec_format;
  int32_t slot_index[kVdecFrameSlots];
  vdec_frame_info* record[kVdecFrameSlots];
};

struct omx_videodec_instance {
  int active;
  int codec_type;
  queue_t* displayed;  // display indexes + 1 waiting for their release
  int performance_level;
  vdec_input_t input;
  vdec_output_t output;
  const kvo::vpu::SeqInfo* seq;
  vdec_init_t init;
  int initialised;
  std::atomic<int> open;
  uint32_t output_count;
  vdec_display_info display_info;
  vdec_frame_info frames[kVdecFrameSlots];
  int current_display_index;
  int codec_format;
  uint32_t mpeg2_frame_rate;
  std::atomic<int> started;
  std::atomic<int> output_hold;
  struct {
    int instance;
    std::atomic<int> pending;  // 1 stop, 2 start
    uint32_t codec;            // 256 H.264, else MPEG-2
    std::mutex mutex;          // held for a whole decode and by start/stop
  } request;
  int buffer_full_count, buffer_full_count2, no_free_wait;
  // When the current run of full-buffer or no-free-frame retries began (ms).
  int64_t buffer_full_since_ms, no_free_since_ms;
  int32_t free_frames;
  int total_frames, min_frames, frame_delay;
  std::atomic<int> reset_request;
  int discontinuity_pending, discontinuity_seen, first_shown;
  uint32_t display_h, display_v;
  uint32_t crop_top, crop_bottom, crop_left, crop_right;
  vpu_dec_handle* vpu;
  int64_t last_pts_ms;
  uint32_t interval_us;
  int64_t base_pts_ms;
  uint32_t frames_since_base;
  vdec_func_t func;
  uint32_t frame_rate;
};

struct omx_videodec_component_PrivateType : omx_base_filter_PrivateType {
  std::atomic<int> started_flags[2];
  uint8_t* cursor;
  uint32_t cursor_length;
  std::atomic<int> wait_for_start[2];
  omx_videodec_instance* instances;
  // Display sync (the output port's send-buffer method and the decode thread).
  std::mutex sync_mutex;
  int ring_read, ring_write;
  std::atomic<uint32_t> frame_counter;
  uint32_t ring_sequence[kVdecRingSize];
  uint32_t ring_reference[kVdecRingSize];
  int ring_size;
  int ring_count;
  uint32_t display_reference[kVdecReferenceSlots];
  // Set while the output port is flushed: frames coming back are not waited
  // for on the display (vdec_begin_output_flush).
  std::atomic<int> output_flushing;
  // Skip request.
  std::atomic<int> skip_flag;
  std::atomic<int> skip_countdown;
  std::atomic<int> progressive;
  int fb_fd;
  int display_sync;
  std::atomic<uint8_t> output_channel;
  // Multi-instance guard.
  std::atomic<int> last_decoded, last_held, last_status, hold_count, multi_error;
  int64_t hold_since_ms;  // when the current hold-back began
  // Set by the decode callback when it returned an input untouched to try it
  // again: the buffer thread then waits for a buffer to arrive (a frame given
  // back, the other input), at most this long (buffer thread only).
  int retry_wait_ms;
  std::atomic<uint32_t> support_country;
  std::atomic<int> main_dropped;
  pvl_video_format format;  // the output port's format as last reported
  int single;               // single-input variant
  int output_port;          // 2, or 1 in the single-input variant
};

OMX_ERRORTYPE omx_videodec_component_Create(OMX_HANDLETYPE handle);
OMX_ERRORTYPE omx_videodec_component_CreateAvc(OMX_HANDLETYPE handle);
OMX_ERRORTYPE omx_videodec_component_CreateMpeg2(OMX_HANDLETYPE handle);
OMX_ERRORTYPE omx_videodec_component_Constructor(OMX_COMPONENTTYPE* handle, const char* name);
OMX_ERRORTYPE omx_videodec_component_ConstructorSingle(OMX_COMPONENTTYPE* handle, const char* name);
OMX_ERRORTYPE omx_videodec_component_Destructor(OMX_COMPONENTTYPE* handle);

OMX_ERRORTYPE omx_videodec_component_GetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                  OMX_PTR param);
OMX_ERRORTYPE omx_videodec_component_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                  OMX_PTR param);
OMX_ERRORTYPE omx_videodec_component_SetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                               OMX_PTR config);
OMX_ERRORTYPE omx_videodec_component_GetExtensionIndex(OMX_HANDLETYPE handle, OMX_STRING name,
                                                       OMX_INDEXTYPE* index);
OMX_ERRORTYPE omx_videodec_component_ComponentRoleEnum(OMX_HANDLETYPE handle, OMX_U8* role,
                                                       OMX_U32 index);
OMX_ERRORTYPE omx_videodec_component_MessageHandler(OMX_COMPONENTTYPE* handle,
                                                    internalRequestMessageType* message);
void* omx_videodec_component_BufferMgmtFunction(void* handle);
void omx_videodec_component_BufferMgmtCallback(OMX_COMPONENTTYPE* handle,
                                               OMX_BUFFERHEADERTYPE* input,
                                               OMX_BUFFERHEADERTYPE* output);

// The instances' life: start/stop requests (under the instance mutex), device
// close, reset, codec selection by component name, the output resolution
// check of a decoded frame (1 changed, 0 same, -1 out of bounds, -2 the
// instance's own size changed), the input cursor's reset, and the close of
// both instances at the change to Loaded.
// False when a start request fails (the instance's device cannot open).
bool omx_videodec_ApplyRequest(omx_videodec_component_PrivateType* priv, int index);
void omx_videodec_CloseInstance(omx_videodec_instance* inst);
void omx_videodec_ResetInstance(omx_videodec_component_PrivateType* priv,
                                omx_videodec_instance* inst);
OMX_ERRORTYPE omx_videodec_SelectCodec(omx_videodec_component_PrivateType* priv,
                                       omx_videodec_instance* inst, const char* name);
int omx_videodec_CheckOutputResolution(omx_videodec_component_PrivateType* priv, int i);
void omx_videodec_ResetInputCursor(omx_videodec_component_PrivateType* priv);
OMX_ERRORTYPE omx_videodec_Deinit(omx_videodec_component_PrivateType* priv);

// Helpers (exposed for tests).
// Start-code search from `position`: 1 sequence header, 2 picture (with the
// offset of the prefix's first 00 in *found), 0 none (*found = the end).
int vdec_find_start_code(const uint8_t* data, uint32_t length, uint32_t position, int codec_type,
                         bool want_sequence, bool want_picture, uint32_t* found);
// MPEG-2 sequence display extension: 1 and the display sizes when found.
int vdec_parse_mpeg2_display_ext(const uint8_t* data, uint32_t length, uint32_t* horizontal,
                                 uint32_t* vertical);
const char* vdec_picture_type_label(int codec_type, uint32_t picture_type);
// Frame rate and interval from the sequence: {rate, interval µs}.
void vdec_frame_interval(int codec_type, uint32_t numerator, uint32_t divisor, uint32_t structure,
                         uint32_t* rate, uint32_t* interval_us);
// Aspect class of a frame: 1 4:3, 2 16:9.
int vdec_aspect_class(int codec_type, uint32_t aspect_code, uint32_t width, uint32_t height);

// Frame bookkeeping and display sync (vdec_display_sync.cpp).
void vdec_build_frame_info(const omx_videodec_instance* inst, int64_t pts_ms,
                           vdec_frame_info* info);
// Operations on the display-info table: 0 init, 1 register, 2 take, 3 reset.
vdec_frame_info* vdec_display_info_ctrl(omx_videodec_instance* inst, int op, int index,
                                        const vdec_frame_info* info);
OMX_ERRORTYPE omx_videodec_SendBufferFunction(omx_base_PortType* port,
                                              OMX_BUFFERHEADERTYPE* buffer);
// Takes the oldest ring entry into its instance's displayed-index queue
// (caller holds sync_mutex; a full queue puts the entry into `overflow` for
// the caller to release once it let go of the lock).
void clear_front_vpu_buffer(omx_videodec_component_PrivateType* priv,
                            std::vector<uint32_t>* overflow);
int delete_vpu_displayed_index(omx_videodec_component_PrivateType* priv, int instance);
// Releases one display index to the hardware at once (VDEC_BUF_FLAG_CLEAR).
int vdec_release_index(omx_videodec_instance* inst, int index);
// Queues a display index for release by the decode thread (full queue:
// released at once, -1). `locked`: the caller holds the instance's mutex.
int vdec_queue_displayed(omx_videodec_instance* inst, int index, const char* caller, bool locked);
// Empties the display-sync ring (caller holds sync_mutex).
void vdec_reset_ring(omx_videodec_component_PrivateType* priv);
// A flush of the output port: the pictures still queued at the display are
// taken back from it, every frame of the ring but the one on screen goes back
// to the decoder at once, and until vdec_end_output_flush the frames the sink
// hands back are not waited for (a give-back waiting for the display stops
// waiting). The picture on screen stays until the display moves past it.
void vdec_begin_output_flush(omx_videodec_component_PrivateType* priv);
void vdec_end_output_flush(omx_videodec_component_PrivateType* priv);
