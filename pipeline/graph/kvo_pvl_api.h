// The component interface layer: the flat audio, demux, tuner, video and
// record-sink operations through which the service drives the graph's
// components, plus KVO_PvL_Init / KVO_PvL_DeInit.
//
// Each operation takes one component's handle from the graph, builds its
// record (pvl_vendor_index.h) on the stack and makes one OpenMAX call. Results:
// 0 success, 1 failure (the tuner's signal read: 9 for a time-out). An
// operation whose component is not in the graph logs a line and returns 1, or
// the absent result its comment names.
#pragma once

#include <cstdint>

#include "pipeline/graph/pvl_vendor_index.h"

// The service's event callbacks: (kind or event, data, size or code).
typedef int (*kvo_pvl_event_callback)(intptr_t kind, intptr_t data, intptr_t code);

// ---- Initialisation --------------------------------------------------------
int KVO_PvL_Init(int mode);
int KVO_PvL_DeInit();
int KVO_PvL_GetGraphMode();

// ---- Audio ------------------------------------------------------------------
int KVO_PvL_AUDIO_Init();
int KVO_PvL_AUDIO_SetMute(uint32_t decoder_index, uint32_t on, uint32_t keep);
int KVO_PvL_AUDIO_SetChannelMode(int mode);
int KVO_PvL_AUDIO_SetAudioMode(int mode);
int KVO_PvL_AUDIO_SetVolume(int volume);
int KVO_PvL_AUDIO_SetVolume2(int a, int b);
int KVO_PvL_AUDIO_SetPCMDisable(int flag, int decoder_index);
int KVO_PvL_AUDIO_SetStartSyncWithVideo(int on);
int KVO_PvL_AUDIO_SetAVSyncPattern(int pattern, int wait_gap, int drop_gap, int jump_gap);
int KVO_PvL_AUDIO_Flush();
int KVO_PvL_AUDIO_SetSyncCheckCallback(AvSyncCheckFunc check);
int KVO_PvL_AUDIO_SetDecoderParam(int decoder_index, int value);
int KVO_PvL_AUDIO_SetGlobalFlag(int a, int value);
int KVO_PvL_AUDIO_RecordStart(int a, int value);  // absent → 0
int KVO_PvL_AUDIO_RecordStop(void* record);       // absent → 0
int KVO_PvL_AUDIO_SetParentalLock(int on);
int KVO_PvL_AUDIO_RegisterEventCallback(kvo_pvl_event_callback callback);
int kvo_pvl_audio_notify_event(intptr_t a, intptr_t data, intptr_t b);
int KVO_PvL_AUDIO_SetOutputChannel(int decoder_index);
int KVO_PvL_AUDIO_Stop(int decoder_index);
int KVO_PvL_AUDIO_GetMediaInfo(pvl_media_info* info);
int KVO_PvL_GetMediaInfo(pvl_media_info* info);
int KVO_PvL_AUDIO_Start(int decoder_index, int stream_type, int keep);

// ---- Demux ------------------------------------------------------------------
int KVO_PvL_DEMUX_StartAVPID(int demux, pvl_av_pid_request* request);
int KVO_PvL_DEMUX_ChangeAVPID(int demux, uint32_t flags, pvl_av_pid_request* request);
int KVO_PvL_DEMUX_StopAVPID(int demux, int32_t flags, int wait_sinks);
int KVO_PvL_DEMUX_RegisterPESCallback(int demux, uint32_t pes_type, pvl_pes_notify_fn notify,
                                      pvl_pes_alloc_fn alloc, pvl_pes_free_fn free_fn);
int KVO_PvL_DEMUX_StartPESFilter(int demux, uint32_t pid, uint32_t pes_type, int32_t request_id);
int KVO_PvL_DEMUX_StopPESFilter(int demux, int32_t request_id);
int KVO_PvL_DEMUX_RegisterSectionCallback(int demux, pvl_section_notify_fn notify,
                                          pvl_section_alloc_fn alloc);
int KVO_PvL_DEMUX_StartSectionFilter(int demux, uint32_t pid, int32_t request_id, uint32_t repeat,
                                     uint32_t length, const uint8_t* values, const uint8_t* masks,
                                     const uint8_t* modes, uint32_t crc_check);
int KVO_PvL_DEMUX_StopSectionFilter(int demux, int32_t request_id);
int KVO_PvL_DEMUX_StopAllFilters(int demux);
int KVO_PvL_DEMUX_GetSTC(int demux, uint32_t channel, uint32_t* high, uint32_t* low);
int KVO_PvL_DEMUX_GetSyncCheckCallback(AvSyncCheckFunc* out);
int KVO_PvL_DEMUX_FlushVideo(uint32_t decoder_index);
int KVO_PvL_DEMUX_FlushAudio(void* record);
int KVO_PvL_DEMUX_RecordStart(int demux, const char* path);
int KVO_PvL_DEMUX_RecordStop(void* record);
int KVO_PvL_DEMUX_SetParentalLock(int demux, int on);
int KVO_PvL_DEMUX_SetStreamType(int32_t audio_type, int32_t video_type);
int KVO_PvL_DEMUX_RegisterEventCallback(kvo_pvl_event_callback callback);
int kvo_pvl_demux_notify_event(intptr_t kind, intptr_t data, intptr_t size);
int KVO_PvL_DEMUX_SetTSIFPacketCount(int demux, uint32_t count);
int KVO_PvL_DEMUX_SetTSIFReadPacket(int demux, uint32_t count);
int KVO_PvL_DEMUX_ChangeOutput(int demux, uint32_t output);
// Operations without a caller in the service.
int KVO_PvL_DEMUX_ReservePID(int a, uint32_t pid, int32_t* index);
int KVO_PvL_DEMUX_ReleasePID(int32_t index);
int KVO_PvL_DEMUX_GetPIDInfo(int a, int value);
int KVO_PvL_DEMUX_SetConfigEE(int a, const uint32_t words[11]);
int KVO_PvL_DEMUX_SetConfigF0(int a, int value);
int KVO_PvL_DEMUX_SetConfigF2(int a, int value);
int KVO_PvL_DEMUX_SetConfigF3(int a, int value1, int value2);
int KVO_PvL_DEMUX_Reset(int a);
// Small helpers of the layer.
intptr_t KVO_PvL_Identity(intptr_t value);
uint64_t KVO_PvL_MakeU64(uint32_t low, uint32_t high);
int KVO_PvL_ClearWord(uint32_t* out);

// ---- Record sink (not created in graph mode 1) -------------------------------
int KVO_PvL_RECSINK_Start(int a, int value);  // absent → 0
int KVO_PvL_RECSINK_Stop(void* record);       // absent → 0
int KVO_PvL_RECSINK_RegisterEventCallback(kvo_pvl_event_callback callback);
int kvo_pvl_recsink_notify_event(intptr_t a, intptr_t b, intptr_t c);
int KVO_PvL_RECSINK_IsAvailable(int* out);

// ---- Tuner -----------------------------------------------------------------
// The signal query of the tuner (Get 0x7f000124).
struct pvl_signal_query {
  int32_t one_seg_strength;
  int32_t full_seg_strength;
  void* info;  // signal information record or null
  int32_t info_size;
};

int KVO_PvL_TUNER_Init(int kind, uint32_t index);
int KVO_PvL_TUNER_Open(int32_t* record);  // {country code, 1}
int KVO_PvL_TUNER_Close();
int KVO_PvL_TUNER_SetCountryCode(int country);
int KVO_PvL_TUNER_SetFrequencyBand(int band);
int KVO_PvL_TUNER_SetChannel(int channel);
int KVO_PvL_TUNER_SetChannel_NoWaitLock(int channel);
int KVO_PvL_TUNER_GetChannelIndex(int32_t frequency_khz, int32_t* out);
int KVO_PvL_TUNER_GetBandCount(int32_t* out);
int KVO_PvL_TUNER_GetMinChannel(int32_t* out);
int KVO_PvL_TUNER_GetMaxChannel(int32_t* out);
int KVO_PvL_TUNER_GetChannelRange(int32_t out[3]);
int KVO_PvL_TUNER_GetSignalInfo(pvl_signal_query* query);
int KVO_PvL_TUNER_GetCountryCode(int32_t* out);
int KVO_PvL_TUNER_GetLockStatus(int32_t* out);
int KVO_PvL_TUNER_GetEmergencyFlag(int32_t* out);  // the broadcast's TMCC emergency alarm flag
int KVO_PvL_TUNER_RegisterEventCallback(kvo_pvl_event_callback callback);
int kvo_pvl_tuner_notify_event(intptr_t a, intptr_t b, intptr_t c);
int KVO_PvL_TUNER_SetFrequency(int32_t frequency_khz, int32_t value);
// Operations without a caller in the service (the caller's record passed on).
int KVO_PvL_TUNER_SetConfigCE(void* record);
int KVO_PvL_TUNER_SetConfigCF(void* record);
int KVO_PvL_TUNER_SetConfigD1(void* record);  // the component's own result; 1 for a bad parameter
int KVO_PvL_TUNER_SetConfigD2(void* record);
int KVO_PvL_TUNER_SetConfigD3(void* record);
int KVO_PvL_TUNER_SetConfigD4(void* record);
int KVO_PvL_TUNER_SetConfigF8(void* record);
// Test support: the failure flag.
int kvo_pvl_tuner_failed();

// ---- Video -----------------------------------------------------------------
int KVO_PvL_VIDEO_Init();
int KVO_PvL_VIDEO_Stop(int decoder_index);      // absent → 0
int KVO_PvL_VIDEO_EnableDisplay(int channel);   // absent → 0
int KVO_PvL_VIDEO_DisableDisplay(int channel);  // absent → 0
int KVO_PvL_VIDEO_ResetVsync(int decoder_index);
int KVO_PvL_VIDEO_SetSyncCheckCallback(AvSyncCheckFunc check);  // absent → 0
int KVO_PvL_VIDEO_Capture(const char* path);
int KVO_PvL_VIDEO_SetSupportCountry(int a, int country);
int KVO_PvL_VIDEO_QueryRenderState();
int KVO_PvL_VIDEO_SetActive();
int KVO_PvL_VIDEO_ClearActive();
int kvo_pvl_video_get_active();
int KVO_PvL_VIDEO_SetRenderConfig(int skip);
int KVO_PvL_VIDEO_SetScreenMode(int channel, int mode);                           // 0 always
int KVO_PvL_VIDEO_SetDisplayResize(int channel, int a, int b, int c);             // 0 always
int KVO_PvL_VIDEO_GetDecoderInfo(uint32_t a, uint32_t* width, uint32_t* height);  // 0 always
int KVO_PvL_VIDEO_RegisterEventCallback(kvo_pvl_event_callback callback);
int KVO_PvL_VIDEO_SetDecoderFlag(int decoder_index, int value);
int KVO_PvL_VIDEO_SetDecodeFlags(int decoder_index);
int KVO_PvL_VIDEO_SetGlobalFlag(int a, int value);
int kvo_pvl_video_notify_event(intptr_t kind, intptr_t data, intptr_t event);
int KVO_PvL_VIDEO_SetSinkOption(void* record);
int KVO_PvL_VIDEO_SetOutputPathMode(int channel, int mode, int width, int height);
int KVO_PvL_VIDEO_SetParentalLock(int on);
int KVO_PvL_VIDEO_ClearDecoderOption();
int KVO_PvL_VIDEO_SetDecoderOption();
int KVO_PvL_VIDEO_SetOutputChannel(int decoder_index);
int KVO_PvL_VIDEO_SetDecoderEnable(int on);
int KVO_PvL_VIDEO_Start(int decoder_index, int stream_type);  // absent → 0

// Clears the layer's flags and stored callbacks (tests and a fresh start).
void kvo_pvl_reset_layer();
