// Demux and record-sink operations of the interface layer.
#include <atomic>

#include "pipeline/graph/kvo_pvl_api.h"
#include "pipeline/graph/kvo_pvl_layer_internal.h"

using namespace kvo_pvl;

namespace {
constexpr uint32_t DEMUX = KVO_OMX_TYPE_DEMUX;
constexpr uint32_t RECSINK = KVO_OMX_TYPE_RECORD_SINK;
// Both callbacks are atomics because registration, reset and event delivery may run on different
// threads. Null means that nobody is listening.
std::atomic<kvo_pvl_event_callback> g_demux_callback{nullptr};
std::atomic<kvo_pvl_event_callback> g_recsink_callback{nullptr};

// Sends a two-word record to the demux for the operations that need nothing more. Callers pass
// their own __func__ as op, so the log line for an empty demux slot names the public operation and
// not this helper. The result is 0 on success and 1 on an OMX error or a missing demux.
int words2(uint32_t index, uint32_t a, uint32_t b, const char* op) {
  uint32_t r[2] = {a, b};
  return set(DEMUX, index, r, op);
}
}  // namespace

void kvo_pvl_reset_demux_callbacks() {
  g_demux_callback = nullptr;
  g_recsink_callback = nullptr;
}

int KVO_PvL_DEMUX_StartAVPID(int demux, pvl_av_pid_request* request) {
  // The record carries the caller's request pointer, not a copy of the request. The record itself
  // lives on this stack frame, so its address is valid only until the call returns.
  pvl_av_pid_start_request r{static_cast<uint32_t>(demux), request};
  return set(DEMUX, PVL_INDEX_DEMUX_AV_PID_START, &r, __func__);
}

int KVO_PvL_DEMUX_ChangeAVPID(int demux, uint32_t flags, pvl_av_pid_request* request) {
  // The stop must succeed before the new request is sent; if it fails, the change ends with 1 and
  // nothing is started. Unlike KVO_PvL_DEMUX_StopAVPID, this path clears no port buffers itself,
  // whatever the flags hold.
  if (words2(PVL_INDEX_DEMUX_AV_PID_STOP, static_cast<uint32_t>(demux), flags, __func__) != 0)
    return 1;
  return KVO_PvL_DEMUX_StartAVPID(demux, request);
}

int KVO_PvL_DEMUX_StopAVPID(int demux, int32_t flags, int wait_sinks) {
  const uint32_t f = static_cast<uint32_t>(flags);
  if (words2(PVL_INDEX_DEMUX_AV_PID_STOP, static_cast<uint32_t>(demux), f, __func__) != 0) return 1;
  // A flags value of -1 becomes 0xFFFFFFFF and widens the stop: all filters are stopped as well,
  // and the clear below gets a full mask. Other values reach the clear only if they share a bit
  // with PVL_AV_FLUSH_MASK; without one the function is done after the stop, and wait_sinks has no
  // effect.
  if (flags == -1) {
    uint32_t r[1] = {static_cast<uint32_t>(demux)};
    if (set(DEMUX, PVL_INDEX_DEMUX_STOP_ALL_FILTERS, r, __func__) != 0) return 1;
  } else if ((f & PVL_AV_FLUSH_MASK) == 0) {
    return 0;
  }
  kvo_omx_clear_port_buffer(f, wait_sinks);
  return 0;
}

int KVO_PvL_DEMUX_RegisterPESCallback(int demux, uint32_t pes_type, pvl_pes_notify_fn notify,
                                      pvl_pes_alloc_fn alloc, pvl_pes_free_fn free_fn) {
  pvl_pes_callbacks r{static_cast<uint32_t>(demux), pes_type, notify, alloc, free_fn};
  return set(DEMUX, PVL_INDEX_DEMUX_PES_CALLBACKS, &r, __func__);
}

int KVO_PvL_DEMUX_StartPESFilter(int demux, uint32_t pid, uint32_t pes_type, int32_t request_id) {
  pvl_pes_filter_request r{static_cast<uint32_t>(demux), pid, pes_type, request_id};
  return set(DEMUX, PVL_INDEX_DEMUX_PES_FILTER_START, &r, __func__);
}

int KVO_PvL_DEMUX_StopPESFilter(int demux, int32_t request_id) {
  return words2(PVL_INDEX_DEMUX_PES_FILTER_STOP, static_cast<uint32_t>(demux),
                static_cast<uint32_t>(request_id), __func__);
}

int KVO_PvL_DEMUX_RegisterSectionCallback(int demux, pvl_section_notify_fn notify,
                                          pvl_section_alloc_fn alloc) {
  pvl_section_callbacks r{static_cast<uint32_t>(demux), notify, alloc};
  return set(DEMUX, PVL_INDEX_DEMUX_SECTION_CALLBACKS, &r, __func__);
}

int KVO_PvL_DEMUX_StartSectionFilter(int demux, uint32_t pid, int32_t request_id, uint32_t repeat,
                                     uint32_t length, const uint8_t* values, const uint8_t* masks,
                                     const uint8_t* modes, uint32_t crc_check) {
  // Only the three pointers go into the record; this layer neither copies nor checks the bytes
  // behind them.
  pvl_section_filter_request r{static_cast<uint32_t>(demux),
                               pid,
                               request_id,
                               repeat,
                               length,
                               values,
                               masks,
                               modes,
                               crc_check};
  return set(DEMUX, PVL_INDEX_DEMUX_SECTION_FILTER_START, &r, __func__);
}

int KVO_PvL_DEMUX_StopSectionFilter(int demux, int32_t request_id) {
  return words2(PVL_INDEX_DEMUX_SECTION_FILTER_STOP, static_cast<uint32_t>(demux),
                static_cast<uint32_t>(request_id), __func__);
}

int KVO_PvL_DEMUX_StopAllFilters(int demux) {
  uint32_t r[1] = {static_cast<uint32_t>(demux)};
  return set(DEMUX, PVL_INDEX_DEMUX_STOP_ALL_FILTERS, r, __func__);
}

// The addresses high and low travel inside the record and nothing is written to them here, so they
// keep their old contents when the demux slot is empty and 1 is returned.
int KVO_PvL_DEMUX_GetSTC(int demux, uint32_t channel, uint32_t* high, uint32_t* low) {
  pvl_stc_request r{static_cast<uint32_t>(demux), channel, high, low};
  return get(DEMUX, PVL_INDEX_DEMUX_STC, &r, __func__);
}

// Here out itself is the record. It stays untouched when the demux is missing, so callers preset
// it to null before asking.
int KVO_PvL_DEMUX_GetSyncCheckCallback(AvSyncCheckFunc* out) {
  return get(DEMUX, PVL_INDEX_SYNC_CHECK_FUNCTION, out, __func__);
}

int KVO_PvL_DEMUX_FlushVideo(uint32_t decoder_index) {
  uint32_t r[1] = {decoder_index};
  return set(DEMUX, PVL_INDEX_DEMUX_FLUSH_VIDEO, r, __func__);
}

int KVO_PvL_DEMUX_FlushAudio(void* record) {
  return set(DEMUX, PVL_INDEX_DEMUX_FLUSH_AUDIO, record, __func__);
}

int KVO_PvL_DEMUX_RecordStart(int demux, const char* path) {
  pvl_record_start_request r{static_cast<uint32_t>(demux), path};
  return set(DEMUX, PVL_INDEX_RECORD_START, &r, __func__);
}

int KVO_PvL_DEMUX_RecordStop(void* record) {
  return set(DEMUX, PVL_INDEX_RECORD_STOP, record, __func__);
}

int KVO_PvL_DEMUX_SetParentalLock(int demux, int on) {
  return words2(PVL_INDEX_DEMUX_PARENTAL_LOCK, static_cast<uint32_t>(demux),
                static_cast<uint32_t>(on), __func__);
}

int KVO_PvL_DEMUX_SetStreamType(int32_t audio_type, int32_t video_type) {
  return words2(PVL_INDEX_DEMUX_STREAM_TYPE, static_cast<uint32_t>(audio_type),
                static_cast<uint32_t>(video_type), __func__);
}

// Only stores the pointer, so it works before a graph exists. Passing null unregisters.
int KVO_PvL_DEMUX_RegisterEventCallback(kvo_pvl_event_callback callback) {
  g_demux_callback = callback;
  return 0;
}

int kvo_pvl_demux_notify_event(intptr_t kind, intptr_t data, intptr_t size) {
  // A single load into a local makes the null test and the call use the same pointer, even if
  // another thread resets the callback in between. A result of 1 means only that no callback was
  // set.
  kvo_pvl_event_callback cb = g_demux_callback;
  if (cb == nullptr) return 1;
  cb(kind, data, size);
  return 0;
}

int KVO_PvL_DEMUX_SetTSIFPacketCount(int demux, uint32_t count) {
  return words2(PVL_INDEX_DEMUX_TSIF_PACKET_COUNT, static_cast<uint32_t>(demux), count, __func__);
}

int KVO_PvL_DEMUX_SetTSIFReadPacket(int demux, uint32_t count) {
  return words2(PVL_INDEX_DEMUX_TSIF_READ_PACKET, static_cast<uint32_t>(demux), count, __func__);
}

int KVO_PvL_DEMUX_ChangeOutput(int demux, uint32_t output) {
  return words2(PVL_INDEX_DEMUX_OUTPUT, static_cast<uint32_t>(demux), output, __func__);
}

int KVO_PvL_DEMUX_ReservePID(int a, uint32_t pid, int32_t* index) {
  pvl_reserve_pid_request r{static_cast<uint32_t>(a), pid, index};
  return set(DEMUX, PVL_INDEX_DEMUX_RESERVE_PID, &r, __func__);
}

int KVO_PvL_DEMUX_ReleasePID(int32_t index) {
  return set(DEMUX, PVL_INDEX_DEMUX_RELEASE_PID, pvl_value(index), __func__);
}

int KVO_PvL_DEMUX_GetPIDInfo(int a, int value) {
  uint32_t r[2] = {static_cast<uint32_t>(a), static_cast<uint32_t>(value)};
  return get(DEMUX, PVL_INDEX_DEMUX_E9, r, __func__);
}

// A non-null words must hold 11 entries, but words[0] is ignored because a takes its place: with a
// = 2, the input {9, 5, ...} is sent as {2, 5, ...}. A null words sends zeros after a. The second
// query runs only if the set succeeded, and reuses the same array.
int KVO_PvL_DEMUX_SetConfigEE(int a, const uint32_t words[11]) {
  uint32_t r[11] = {};
  if (words != nullptr)
    for (int i = 0; i < 11; ++i) r[i] = words[i];
  r[0] = static_cast<uint32_t>(a);
  if (set(DEMUX, PVL_INDEX_DEMUX_EE, r, __func__) != 0) return 1;
  return get(DEMUX, PVL_INDEX_DEMUX_EF, r, __func__);
}

int KVO_PvL_DEMUX_SetConfigF0(int a, int value) {
  return words2(PVL_INDEX_DEMUX_F0, static_cast<uint32_t>(a), static_cast<uint32_t>(value),
                __func__);
}

int KVO_PvL_DEMUX_SetConfigF2(int a, int value) {
  return words2(PVL_INDEX_DEMUX_F2, static_cast<uint32_t>(a), static_cast<uint32_t>(value),
                __func__);
}

int KVO_PvL_DEMUX_SetConfigF3(int a, int value1, int value2) {
  uint32_t r[3] = {static_cast<uint32_t>(a), static_cast<uint32_t>(value1),
                   static_cast<uint32_t>(value2)};
  return set(DEMUX, PVL_INDEX_DEMUX_F3, r, __func__);
}

int KVO_PvL_DEMUX_Reset(int a) {
  // Buffers are cleared on all ports, with waiting requested, before the demux is reset.
  kvo_omx_clear_port_buffer(0xFFFFFFFFu, 1);
  uint32_t r[4] = {static_cast<uint32_t>(a), 0, 0, 0};
  const int rc = set(DEMUX, PVL_INDEX_DEMUX_RESET, r, __func__);
  // The sync check function is fetched again after the reset and handed to audio and video, as
  // KVO_PvL_Init does. This happens even if the reset failed, and check stays null if the demux is
  // missing. The caller sees only the result of the reset.
  AvSyncCheckFunc check = nullptr;
  KVO_PvL_DEMUX_GetSyncCheckCallback(&check);
  KVO_PvL_AUDIO_SetSyncCheckCallback(check);
  KVO_PvL_VIDEO_SetSyncCheckCallback(check);
  return rc;
}

intptr_t KVO_PvL_Identity(intptr_t value) { return value; }
uint64_t KVO_PvL_MakeU64(uint32_t low, uint32_t high) {
  // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined. For
  // example, low = 2 and high = 1 give 0x100000002.
  return (static_cast<uint64_t>(high) << 32) | low;
}
int KVO_PvL_ClearWord(uint32_t* out) {
  if (out != nullptr) *out = 0;
  return 0;
}

// ---- Record sink ---------------------------------------------------------------
int KVO_PvL_RECSINK_Start(int a, int value) {
  uint32_t r[2] = {static_cast<uint32_t>(a), static_cast<uint32_t>(value)};
  // The last argument is the result for an empty slot: without a record sink, start and stop are
  // logged but count as success, while the demux calls report 1.
  return set(RECSINK, PVL_INDEX_RECORD_START, r, __func__, 0);
}

int KVO_PvL_RECSINK_Stop(void* record) {
  return set(RECSINK, PVL_INDEX_RECORD_STOP, record, __func__, 0);
}

int KVO_PvL_RECSINK_RegisterEventCallback(kvo_pvl_event_callback callback) {
  g_recsink_callback = callback;
  return 0;
}

int kvo_pvl_recsink_notify_event(intptr_t a, intptr_t b, intptr_t c) {
  kvo_pvl_event_callback cb = g_recsink_callback;
  if (cb == nullptr) return 1;
  cb(a, b, c);
  return 0;
}

int KVO_PvL_RECSINK_IsAvailable(int* out) {
  if (out != nullptr) *out = 1;
  return 0;
}
