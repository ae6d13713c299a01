// Video operations of the interface layer.
#include <atomic>

#include "pipeline/graph/kvo_pvl_api.h"
#include "pipeline/graph/kvo_pvl_layer_internal.h"
#include "pipeline/graph/kvo_pvl_service.h"

using namespace kvo_pvl;

namespace {
constexpr uint32_t VDEC = KVO_OMX_TYPE_VIDEO_DECODER;
constexpr uint32_t VSINK = KVO_OMX_TYPE_VIDEO_SINK;
// Only a record of state: Init and SetActive set it, ClearActive and the reset clear it, and no
// operation in this file tests it before acting.
std::atomic<int> g_video_active{0};
std::atomic<kvo_pvl_event_callback> g_video_callback{nullptr};
}  // namespace

void kvo_pvl_reset_video_state() {
  g_video_active = 0;
  g_video_callback = nullptr;
}

int KVO_PvL_VIDEO_Init() {
  g_video_active = 1;
  return 0;
}

// A stop is the start record with its last word 0. The codec word is filled with H264 whichever
// codec Start chose.
int KVO_PvL_VIDEO_Stop(int decoder_index) {
  pvl_decoder_start r{static_cast<uint32_t>(decoder_index), KVO_PVL_VIDEO_CODEC_H264, 0};
  return set(VDEC, PVL_INDEX_VIDEO_DECODER_START, &r, __func__, 0);
}

int KVO_PvL_VIDEO_EnableDisplay(int channel) {
  uint32_t r[2] = {1, static_cast<uint32_t>(channel)};
  return set(VSINK, PVL_INDEX_VIDEO_DISPLAY, r, __func__, 0);
}

int KVO_PvL_VIDEO_DisableDisplay(int channel) {
  uint32_t r[2] = {0, static_cast<uint32_t>(channel)};
  return set(VSINK, PVL_INDEX_VIDEO_DISPLAY, r, __func__, 0);
}

// The index is shared with the demux, where it flushes video. Sent to the sink it resets the
// vsync, so the component type decides the meaning.
int KVO_PvL_VIDEO_ResetVsync(int decoder_index) {
  uint32_t r[1] = {static_cast<uint32_t>(decoder_index)};
  return set(VSINK, PVL_INDEX_DEMUX_FLUSH_VIDEO, r, __func__);
}

// The function pointer itself takes the place of the record, so the sink must take the pointer's
// value and not read through it.
int KVO_PvL_VIDEO_SetSyncCheckCallback(AvSyncCheckFunc check) {
  return set(VSINK, PVL_INDEX_SYNC_CHECK_FUNCTION, reinterpret_cast<void*>(check), __func__, 0);
}

// A get whose record is an input: the path names the destination. The cast only fits the parameter
// type.
int KVO_PvL_VIDEO_Capture(const char* path) {
  return get(VSINK, PVL_INDEX_VIDEO_CAPTURE, const_cast<char*>(path), __func__);
}

int KVO_PvL_VIDEO_SetSupportCountry(int a, int country) {
  uint32_t r[2] = {static_cast<uint32_t>(a), static_cast<uint32_t>(country)};
  return set(VDEC, PVL_INDEX_VIDEO_SUPPORT_COUNTRY, r, __func__);
}

// No record goes along, so the return value is the whole answer.
int KVO_PvL_VIDEO_QueryRenderState() {
  return get(VSINK, PVL_INDEX_RENDER_STATE, nullptr, __func__);
}

int KVO_PvL_VIDEO_SetActive() {
  g_video_active = 1;
  return 0;
}

int KVO_PvL_VIDEO_ClearActive() {
  g_video_active = 0;
  return 0;
}

int kvo_pvl_video_get_active() { return g_video_active; }

int KVO_PvL_VIDEO_SetRenderConfig(int skip) {
  // Any nonzero skip counts as success with nothing sent to the sink.
  if (skip != 0) return 0;
  return set_config(VSINK, PVL_INDEX_RENDER_STATE, pvl_value(1), __func__);
}

int KVO_PvL_VIDEO_SetScreenMode(int channel, int mode) {
  // Mode 0 becomes code 5, mode 1 becomes 6, and every other value, negative ones included,
  // becomes 2. Mode 1 on channel 0 therefore sends {0, 6}.
  const uint32_t code = mode == 0 ? 5 : mode == 1 ? 6 : 2;
  uint32_t r[2] = {static_cast<uint32_t>(channel), code};
  set(VSINK, PVL_INDEX_VIDEO_SCREEN_MODE, r, __func__);
  // The sink's own result is not passed on, so 0 does not show that the mode was accepted.
  return 0;
}

// The sink reads a, b and c as percent, x and y.
int KVO_PvL_VIDEO_SetDisplayResize(int channel, int a, int b, int c) {
  uint32_t r[4] = {static_cast<uint32_t>(channel), static_cast<uint32_t>(a),
                   static_cast<uint32_t>(b), static_cast<uint32_t>(c)};
  set(VSINK, PVL_INDEX_VIDEO_DISPLAY_RESIZE, r, __func__);
  return 0;
}

// The sizes are written through the two pointers in the record. The return is 0 even when the
// decoder refuses, so preset both values to recognise that case.
int KVO_PvL_VIDEO_GetDecoderInfo(uint32_t a, uint32_t* width, uint32_t* height) {
  pvl_video_size_query r{a, width, height};
  get(VDEC, PVL_INDEX_VIDEO_DECODER_INFO, &r, __func__);
  return 0;
}

int KVO_PvL_VIDEO_RegisterEventCallback(kvo_pvl_event_callback callback) {
  g_video_callback = callback;
  return 0;
}

int KVO_PvL_VIDEO_SetDecoderFlag(int decoder_index, int value) {
  uint32_t r[2] = {static_cast<uint32_t>(decoder_index), static_cast<uint32_t>(value)};
  return set(VDEC, PVL_INDEX_VIDEO_HOLD_WORD, r, __func__);
}

// Sends no flags despite the name: the single word is the decoder index, and the request restarts
// the decoder's search.
int KVO_PvL_VIDEO_SetDecodeFlags(int decoder_index) {
  uint32_t r[1] = {static_cast<uint32_t>(decoder_index)};
  return set(VDEC, PVL_INDEX_VIDEO_RESTART_SEARCH, r, __func__);
}

// The second word is the record's "off" word, so value says whether the sink's sync check is off,
// not on.
int KVO_PvL_VIDEO_SetGlobalFlag(int a, int value) {
  uint32_t r[2] = {static_cast<uint32_t>(a), static_cast<uint32_t>(value)};
  return set(VSINK, PVL_INDEX_SYNC_CHECK_OFF, r, __func__);
}

int kvo_pvl_video_notify_event(intptr_t kind, intptr_t data, intptr_t event) {
  // Copied once, so a callback cleared by another thread after the null test cannot turn this call
  // into a null call.
  kvo_pvl_event_callback cb = g_video_callback;
  if (cb == nullptr) return 1;
  cb(kind, data, event);
  return 0;
}

int KVO_PvL_VIDEO_SetSinkOption(void* record) {
  return set(VSINK, PVL_INDEX_VIDEO_SINK_OPTION, record, __func__);
}

int KVO_PvL_VIDEO_SetOutputPathMode(int channel, int mode, int width, int height) {
  uint32_t r[4] = {static_cast<uint32_t>(channel), static_cast<uint32_t>(mode),
                   static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  return set(VSINK, PVL_INDEX_VIDEO_OUTPUT_PATH, r, __func__);
}

int KVO_PvL_VIDEO_SetParentalLock(int on) {
  uint32_t r[1] = {static_cast<uint32_t>(on)};
  return set(VSINK, PVL_INDEX_VIDEO_PARENTAL_LOCK, r, __func__);
}

int KVO_PvL_VIDEO_ClearDecoderOption() {
  uint32_t r[1] = {0};
  // The service hook runs only after the decoder has accepted the 0; a refusal returns before it.
  if (set(VDEC, PVL_INDEX_VIDEO_DECODER_OPTION, r, __func__) != 0) return 1;
  kvo_pvl_svc_video_config_hook();
  return 0;
}

int KVO_PvL_VIDEO_SetDecoderOption() {
  // Here the hook comes first, the reverse of ClearDecoderOption, so it has already run if the
  // decoder then refuses the option.
  kvo_pvl_svc_video_output_hook(0);
  uint32_t r[1] = {1};
  return set(VDEC, PVL_INDEX_VIDEO_DECODER_OPTION, r, __func__);
}

int KVO_PvL_VIDEO_SetOutputChannel(int decoder_index) {
  if (mode2()) return 1;
  uint32_t r[1] = {static_cast<uint32_t>(decoder_index)};
  // Both components are asked even if the first refuses, and the results are joined afterwards: a
  // = 0 and b = 1 give 1. Joining the calls with || would skip the sink after a decoder failure.
  const int a = set(VDEC, PVL_INDEX_VIDEO_OUTPUT_CHANNEL, r, __func__);
  const int b = set(VSINK, PVL_INDEX_VIDEO_OUTPUT_CHANNEL, r, __func__);
  return (a | b) != 0 ? 1 : 0;
}

// The decoder's flag holds its output (1 = emit nothing): "on" lets pictures through.
int KVO_PvL_VIDEO_SetDecoderEnable(int on) {
  if (mode2()) return 1;
  // The value is inverted and reduced to 0 or 1: on = 5 sends 0, on = 0 sends 1.
  uint32_t r[1] = {on != 0 ? 0u : 1u};
  return set(VDEC, PVL_INDEX_VIDEO_OUTPUT_HOLD, r, __func__);
}

// Turns the stream type into a codec request code: 27 gives H264 (256), 1 and 2 give MPEG2 (257).
// Type 2 on decoder 0 thus sends {0, 257, 1}. An unsupported type returns 1 before the demux or
// the decoder has been told anything.
int KVO_PvL_VIDEO_Start(int decoder_index, int stream_type) {
  uint32_t codec;
  if (stream_type == 27)
    codec = KVO_PVL_VIDEO_CODEC_H264;
  else if (stream_type == 1 || stream_type == 2)
    codec = KVO_PVL_VIDEO_CODEC_MPEG2;
  else {
    printf("[%s] stream type %d not supported\n", __func__, stream_type);
    return 1;
  }
  // The demux learns the type before the decoder is started; its result does not stop the start.
  KVO_PvL_DEMUX_SetStreamType(-1, stream_type);
  pvl_decoder_start r{static_cast<uint32_t>(decoder_index), codec, 1};
  return set(VDEC, PVL_INDEX_VIDEO_DECODER_START, &r, __func__, 0);
}
