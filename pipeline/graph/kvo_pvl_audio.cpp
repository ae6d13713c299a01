// Audio operations of the interface layer.
#include <atomic>
#include <cstring>

#include "pipeline/graph/kvo_pvl_api.h"
#include "pipeline/graph/kvo_pvl_layer_internal.h"

using namespace kvo_pvl;

namespace {
// Turns flat audio calls into records for two components: mute, volume, PCM disable and sync
// settings go to the audio sink, while codec start and stop, channel mode and recording go to the
// decoder. Start unmutes the sink only once the decoder has accepted its start, and Stop mutes the
// sink before it stops the decoder. Both, like SetOutputChannel, which addresses the two
// components together, return 1 at once when mode2() holds. The one piece of state kept here is
// the event callback.
constexpr uint32_t ADEC = KVO_OMX_TYPE_AUDIO_DECODER;
constexpr uint32_t ASINK = KVO_OMX_TYPE_AUDIO_SINK;
// Atomic, so registration and notification may run on different threads without a data race.
std::atomic<kvo_pvl_event_callback> g_audio_callback{nullptr};
}  // namespace

void kvo_pvl_reset_audio_callback() { g_audio_callback = nullptr; }

int KVO_PvL_AUDIO_Init() { return 0; }

int KVO_PvL_AUDIO_SetMute(uint32_t decoder_index, uint32_t on, uint32_t keep) {
  pvl_audio_mute r{decoder_index, on, keep};
  return set(ASINK, PVL_INDEX_AUDIO_MUTE, &r, __func__);
}

int KVO_PvL_AUDIO_SetChannelMode(int mode) {
  OMX_COMPONENTTYPE* h = component(ADEC, __func__);
  if (h == nullptr) return 1;
  pvl_channel_mode_record r{};
  r.nSize = sizeof(r);
  r.nVersion.s = {OMX_VERSION_MAJOR, OMX_VERSION_MINOR, OMX_VERSION_REVISION, OMX_VERSION_STEP};
  r.nPortIndex = 0;  // the decoder keeps this record for its input port 0
  // Read first, so that the fields other than words[3] go back with the values the decoder
  // reported.
  if (OMX_GetParameter(h, pvl_index(PVL_INDEX_AUDIO_CHANNEL_MODE_RECORD), &r) != OMX_ErrorNone)
    return 1;
  // Modes 1 and 2 both become 3, and mode 3 becomes 2. Any other mode, such as 5, leaves words[3]
  // as read and writes it back unchanged.
  if (mode == 0)
    r.words[3] = 0;
  else if (mode == 3)
    r.words[3] = 2;
  else if (mode == 1 || mode == 2)
    r.words[3] = 3;
  return rule(OMX_SetParameter(h, pvl_index(PVL_INDEX_AUDIO_CHANNEL_MODE_RECORD), &r));
}

int KVO_PvL_AUDIO_SetAudioMode(int mode) {
  // Out-of-range modes fall back to 0 instead of failing: both 3 and -1 send 0.
  uint32_t r[1] = {static_cast<uint32_t>(mode >= 0 && mode <= 2 ? mode : 0)};
  return set(ADEC, PVL_INDEX_AUDIO_MODE, r, __func__);
}

int KVO_PvL_AUDIO_SetVolume(int volume) { return KVO_PvL_AUDIO_SetVolume2(volume, volume); }

int KVO_PvL_AUDIO_SetVolume2(int a, int b) {
  uint32_t r[2] = {static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
  return set(ASINK, PVL_INDEX_AUDIO_VOLUME, r, "KVO_PvL_AUDIO_SetVolume");
}

int KVO_PvL_AUDIO_SetPCMDisable(int flag, int decoder_index) {
  // The flag comes first and the decoder index second, the reverse of SetDecoderParam.
  uint32_t r[2] = {static_cast<uint32_t>(flag), static_cast<uint32_t>(decoder_index)};
  return set(ASINK, PVL_INDEX_AUDIO_PCM_DISABLE, r, __func__);
}

int KVO_PvL_AUDIO_SetStartSyncWithVideo(int on) {
  uint32_t r[1] = {static_cast<uint32_t>(on)};
  return set(ASINK, PVL_INDEX_AUDIO_START_SYNC, r, __func__);
}

int KVO_PvL_AUDIO_SetAVSyncPattern(int pattern, int wait_gap, int drop_gap, int jump_gap) {
  pvl_av_sync_pattern r{pattern, wait_gap, drop_gap, jump_gap};
  return set(ASINK, PVL_INDEX_AUDIO_AV_SYNC_PATTERN, &r, __func__);
}

int KVO_PvL_AUDIO_Flush() {
  OMX_COMPONENTTYPE* h = component(ADEC, __func__);
  if (h == nullptr) return 1;
  // The command is asynchronous, so a result of 0 means the flush of all ports was accepted, not
  // that it has finished.
  return rule(OMX_SendCommand(h, OMX_CommandFlush, OMX_ALL, nullptr));
}

int KVO_PvL_AUDIO_SetSyncCheckCallback(AvSyncCheckFunc check) {
  // The function pointer itself travels as the record pointer; it is not the address of a variable
  // holding it.
  return set(ASINK, PVL_INDEX_SYNC_CHECK_FUNCTION, reinterpret_cast<void*>(check), __func__);
}

int KVO_PvL_AUDIO_SetDecoderParam(int decoder_index, int value) {
  uint32_t r[2] = {static_cast<uint32_t>(decoder_index), static_cast<uint32_t>(value)};
  return set(ADEC, PVL_INDEX_AUDIO_OUTPUT_DISABLE, r, __func__);
}

int KVO_PvL_AUDIO_SetGlobalFlag(int a, int value) {
  uint32_t r[2] = {static_cast<uint32_t>(a), static_cast<uint32_t>(value)};
  return set(ASINK, PVL_INDEX_SYNC_CHECK_OFF, r, __func__);
}

int KVO_PvL_AUDIO_RecordStart(int a, int value) {
  uint32_t r[2] = {static_cast<uint32_t>(a), static_cast<uint32_t>(value)};
  return set(ADEC, PVL_INDEX_RECORD_START, r, __func__, 0);
}

int KVO_PvL_AUDIO_RecordStop(void* record) {
  return set(ADEC, PVL_INDEX_RECORD_STOP, record, __func__, 0);
}

int KVO_PvL_AUDIO_SetParentalLock(int on) {
  uint32_t r[1] = {static_cast<uint32_t>(on)};
  return set(ASINK, PVL_INDEX_AUDIO_PARENTAL_LOCK, r, __func__);
}

int KVO_PvL_AUDIO_RegisterEventCallback(kvo_pvl_event_callback callback) {
  g_audio_callback = callback;
  return 0;
}

int kvo_pvl_audio_notify_event(intptr_t a, intptr_t data, intptr_t b) {
  // Loaded once into a local, so a callback cleared by another thread after the null test cannot
  // turn the call into one through null.
  kvo_pvl_event_callback cb = g_audio_callback;
  if (cb == nullptr) return 1;
  cb(a, data, b);
  return 0;
}

int KVO_PvL_AUDIO_SetOutputChannel(int decoder_index) {
  if (mode2()) return 1;
  uint32_t r[1] = {static_cast<uint32_t>(decoder_index)};
  const int a = set(ADEC, PVL_INDEX_AUDIO_OUTPUT_CHANNEL, r, __func__);
  const int b = set(ASINK, PVL_INDEX_AUDIO_OUTPUT_CHANNEL, r, __func__);
  // Both components are tried even if the first fails, so a result of 1 can mean that only one of
  // them took the new channel.
  return (a | b) != 0 ? 1 : 0;
}

int KVO_PvL_AUDIO_Stop(int decoder_index) {
  if (mode2()) return 1;
  // The mute result is dropped, so a failing sink does not keep the decoder from being stopped.
  KVO_PvL_AUDIO_SetMute(static_cast<uint32_t>(decoder_index), 1, 0);
  pvl_decoder_start r{static_cast<uint32_t>(decoder_index), KVO_PVL_AUDIO_CODEC_AAC_ADTS, 0};
  return set(ADEC, PVL_INDEX_AUDIO_DECODER_START, &r, __func__);
}

int KVO_PvL_AUDIO_GetMediaInfo(pvl_media_info* info) {
  OMX_COMPONENTTYPE* h = component(ADEC, __func__);
  if (h == nullptr || info == nullptr) return 1;
  OMX_INDEXTYPE index = OMX_IndexMax;
  char name[] = "OMX.kvo.index.config.dec.mediainfo";
  if (h->GetExtensionIndex == nullptr || OMX_ErrorNone != h->GetExtensionIndex(h, name, &index))
    return 1;
  info->words[0] = kPvlMediaInfoSize;
  OMX_VERSIONTYPE v{};
  v.s = {OMX_VERSION_MAJOR, OMX_VERSION_MINOR, OMX_VERSION_REVISION, OMX_VERSION_STEP};
  // The version union packs the four version bytes into the single word that the record's header
  // holds.
  info->words[1] = v.nVersion;
  info->words[2] = 1;
  info->words[5] = 0;
  info->words[7] = 0;
  OMX_SetParameter(h, index, info);
  return 0;
}

int KVO_PvL_GetMediaInfo(pvl_media_info* info) { return KVO_PvL_AUDIO_GetMediaInfo(info); }

int KVO_PvL_AUDIO_Start(int decoder_index, int stream_type, int keep) {
  if (mode2()) return 1;
  uint32_t codec;
  // The codec is settled before anything is sent, so an unsupported type returns 1 with demux,
  // decoder and mute untouched. For example, 17 selects AAC LATM.
  switch (stream_type) {
    case 128:
    case 129: codec = KVO_PVL_AUDIO_CODEC_AC3; break;
    case 15: codec = KVO_PVL_AUDIO_CODEC_AAC_ADTS; break;
    case 17: codec = KVO_PVL_AUDIO_CODEC_AAC_LATM; break;
    case 3:
    case 4: codec = KVO_PVL_AUDIO_CODEC_MPEG; break;
    default: printf("[%s] stream type %d not supported\n", __func__, stream_type); return 1;
  }
  KVO_PvL_DEMUX_SetStreamType(stream_type, -1);
  pvl_decoder_start r{static_cast<uint32_t>(decoder_index), codec, 1};
  // A refused start returns before the unmute, leaving the sink's mute state as it was, though the
  // demux has already been given the new stream type.
  if (set(ADEC, PVL_INDEX_AUDIO_DECODER_START, &r, __func__) != 0) return 1;
  KVO_PvL_AUDIO_SetMute(static_cast<uint32_t>(decoder_index), 0, static_cast<uint32_t>(keep));
  return 0;
}
