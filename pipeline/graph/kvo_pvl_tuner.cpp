// Tuner operations of the interface layer. In graph mode 1 the tuner stays
// Loaded and is driven through these parameters alone.
#include <atomic>
#include <cstring>

#include "pipeline/graph/kvo_pvl_api.h"
#include "pipeline/graph/kvo_pvl_layer_internal.h"

using namespace kvo_pvl;

namespace {
constexpr uint32_t TUNER = KVO_OMX_TYPE_TUNER;
// Becomes 1 only when the Open request is refused, and goes back to 0 in Init or
// kvo_pvl_reset_tuner_state. While it is 1, the calls that drive the tuner return 1 without
// reaching the component.
std::atomic<int> g_failed{0};
std::atomic<kvo_pvl_event_callback> g_tuner_callback{nullptr};

// The failure-flag rule, then one call.
int tset(uint32_t index, void* record, const char* op) {
  if (g_failed) return 1;
  return set(TUNER, index, record, op);
}
int tget(uint32_t index, void* record, const char* op) {
  if (g_failed) return 1;
  return get(TUNER, index, record, op);
}
}  // namespace

// Drops the callback as well, so kvo_pvl_tuner_notify_event returns 1 until one is registered
// again.
void kvo_pvl_reset_tuner_state() {
  g_failed = 0;
  g_tuner_callback = nullptr;
}

int kvo_pvl_tuner_failed() { return g_failed; }

// Clearing the flag here is what makes a new Open possible after a refused one.
int KVO_PvL_TUNER_Init(int kind, uint32_t index) {
  kvo_omx_select_tuner_ctor(kind, index);
  g_failed = 0;
  return 0;
}

// A refusal is latched: a second Open returns 1 without trying until Init or the reset has run.
int KVO_PvL_TUNER_Open(int32_t* record) {
  if (g_failed) return 1;
  if (set(TUNER, PVL_INDEX_TUNER_OPEN, record, __func__) != 0) {
    printf("%s: Error !!!!", "KVO_PvL_TUNER_Open");
    g_failed = 1;
    return 1;
  }
  return 0;
}

// The 1 travels in the pointer argument itself, so the receiver must read it as a number and not
// follow it.
int KVO_PvL_TUNER_Close() { return tset(PVL_INDEX_TUNER_CLOSE, pvl_value(1), __func__); }

int KVO_PvL_TUNER_SetCountryCode(int country) {
  return tset(PVL_INDEX_TUNER_COUNTRY, pvl_value(country), __func__);
}

int KVO_PvL_TUNER_SetFrequencyBand(int band) {
  return tset(PVL_INDEX_TUNER_BAND, pvl_value(band), __func__);
}

// In graph mode 2 the demux is told as well: first the channel, then the stream word, which is
// read from the tuner only after the tuner has been given the new channel.
int KVO_PvL_TUNER_SetChannel(int channel) {
  if (g_failed) return 1;
  int rc = tset(PVL_INDEX_TUNER_CHANNEL, pvl_value(channel), __func__);
  if (mode2()) {
    set(KVO_OMX_TYPE_DEMUX, PVL_INDEX_DEMUX_CHANNEL, pvl_value(channel), __func__);
    // Starts at 0, so the demux gets a defined word even if the tuner fills in nothing.
    uint32_t word = 0;
    tget(PVL_INDEX_TUNER_STREAM_WORD, &word, __func__);
    rc = set(KVO_OMX_TYPE_DEMUX, PVL_INDEX_TUNER_STREAM_WORD, &word, __func__);
  }
  return rc;
}

int KVO_PvL_TUNER_SetChannel_NoWaitLock(int channel) {
  return tset(PVL_INDEX_TUNER_CHANNEL_NOWAIT, pvl_value(channel), __func__);
}

// The answer comes back through the pointer inside the record, so out must stay valid for the
// call.
int KVO_PvL_TUNER_GetChannelIndex(int32_t frequency_khz, int32_t* out) {
  struct {
    int32_t frequency;
    int32_t* channel;
  } r{frequency_khz, out};
  return tget(PVL_INDEX_TUNER_FREQUENCY_TO_CHANNEL, &r, __func__);
}

int KVO_PvL_TUNER_GetBandCount(int32_t* out) {
  return tget(PVL_INDEX_TUNER_BAND_COUNT, out, __func__);
}
int KVO_PvL_TUNER_GetMinChannel(int32_t* out) {
  return tget(PVL_INDEX_TUNER_MIN_CHANNEL, out, __func__);
}
int KVO_PvL_TUNER_GetMaxChannel(int32_t* out) {
  return tget(PVL_INDEX_TUNER_MAX_CHANNEL, out, __func__);
}
// The index is the one SetChannel uses, but a get fills three words. The array size in the
// signature is not enforced, so the caller must provide room for three.
int KVO_PvL_TUNER_GetChannelRange(int32_t out[3]) {
  return tget(PVL_INDEX_TUNER_CHANNEL, out, __func__);
}
int KVO_PvL_TUNER_GetCountryCode(int32_t* out) {
  return tget(PVL_INDEX_TUNER_COUNTRY, out, __func__);
}
int KVO_PvL_TUNER_GetLockStatus(int32_t* out) { return tget(PVL_INDEX_TUNER_LOCK, out, __func__); }
int KVO_PvL_TUNER_GetEmergencyFlag(int32_t* out) {
  return tget(PVL_INDEX_TUNER_EMERGENCY, out, __func__);
}

// Calls the component directly instead of through tget, because a hardware error must stay
// distinct: 0 is success, 9 is OMX_ErrorHardware and 1 is any other failure.
int KVO_PvL_TUNER_GetSignalInfo(pvl_signal_query* query) {
  if (g_failed) return 1;
  OMX_COMPONENTTYPE* h = component(TUNER, __func__);
  if (h == nullptr) return 1;
  const OMX_ERRORTYPE err = OMX_GetParameter(h, pvl_index(PVL_INDEX_TUNER_SIGNAL), query);
  if (err == OMX_ErrorNone) return 0;
  return err == OMX_ErrorHardware ? 9 : 1;
}

int KVO_PvL_TUNER_RegisterEventCallback(kvo_pvl_event_callback callback) {
  g_tuner_callback = callback;
  return 0;
}

int kvo_pvl_tuner_notify_event(intptr_t a, intptr_t b, intptr_t c) {
  // One read into a local, so the null test and the call use the same pointer even if another
  // thread registers in between.
  kvo_pvl_event_callback cb = g_tuner_callback;
  if (cb == nullptr) return 1;
  cb(a, b, c);
  return 0;
}

int KVO_PvL_TUNER_SetFrequency(int32_t frequency_khz, int32_t value) {
  int32_t r[2] = {frequency_khz, value};
  return tset(PVL_INDEX_TUNER_FREQUENCY, r, __func__);
}

int KVO_PvL_TUNER_SetConfigCE(void* record) { return tset(PVL_INDEX_TUNER_CE, record, __func__); }
int KVO_PvL_TUNER_SetConfigCF(void* record) { return tset(PVL_INDEX_TUNER_CF, record, __func__); }
// Unlike its neighbours it hands back the component's own error number, with only
// OMX_ErrorBadParameter turned into 1. OpenMAX error codes have the top bit set and come out
// negative, so test for nonzero, not for greater than zero.
int KVO_PvL_TUNER_SetConfigD1(void* record) {
  if (g_failed) return 1;
  OMX_COMPONENTTYPE* h = component(TUNER, __func__);
  if (h == nullptr) return 1;
  const OMX_ERRORTYPE err = OMX_SetParameter(h, pvl_index(PVL_INDEX_TUNER_D1), record);
  return err == OMX_ErrorBadParameter ? 1 : static_cast<int>(err);
}
int KVO_PvL_TUNER_SetConfigD2(void* record) { return tset(PVL_INDEX_TUNER_D2, record, __func__); }
int KVO_PvL_TUNER_SetConfigD3(void* record) { return tset(PVL_INDEX_TUNER_D3, record, __func__); }
int KVO_PvL_TUNER_SetConfigD4(void* record) { return tset(PVL_INDEX_TUNER_D4, record, __func__); }
int KVO_PvL_TUNER_SetConfigF8(void* record) { return tset(PVL_INDEX_TUNER_F8, record, __func__); }
