/*
 * Sits between the service process layer and the component interface. Almost every function hands
 * its arguments straight to one KVO_PvL_AUDIO_ or KVO_PvL_VIDEO_ call and returns that call's
 * result, so neither checks nor state live here. The two register functions come first in use:
 * each initialises its component and then installs the event callback defined above it. Those
 * callbacks do no work on the events beyond a log line on the audio side.
 */
#include "service/managers/kvo_av_managers.h"

#include <cstdio>

#include "pipeline/graph/kvo_pvl_api.h"

// Logs the event number, cut to int, and the data word as a pointer. The data is not dereferenced,
// and the third argument is ignored.
int kvo_audio_event(intptr_t event, intptr_t data, intptr_t) {
  printf("%s:[%d][%p]", "kvo_audio_event", static_cast<int>(event), reinterpret_cast<void*>(data));
  return 0;
}

// Init runs before the callback is registered. The results of both calls are dropped, so 0 tells
// the caller nothing about the component.
int kvo_audio_manager_register_event() {
  KVO_PvL_AUDIO_Init();
  KVO_PvL_AUDIO_RegisterEventCallback(kvo_audio_event);
  return 0;
}

int kvo_audio_manager_set_av_sync_pattern(int pattern, int wait_gap, int drop_gap, int jump_gap) {
  return KVO_PvL_AUDIO_SetAVSyncPattern(pattern, wait_gap, drop_gap, jump_gap);
}
int kvo_audio_manager_set_start_sync(int on) { return KVO_PvL_AUDIO_SetStartSyncWithVideo(on); }
int kvo_audio_manager_set_audio_mode(int mode) { return KVO_PvL_AUDIO_SetAudioMode(mode); }
int kvo_audio_manager_set_output_channel(int decoder_index) {
  return KVO_PvL_AUDIO_SetOutputChannel(decoder_index);
}
int kvo_audio_manager_set_pcm_disable(int flag, int decoder_index) {
  return KVO_PvL_AUDIO_SetPCMDisable(flag, decoder_index);
}
int kvo_audio_manager_set_volume(int volume) { return KVO_PvL_AUDIO_SetVolume(volume); }
int kvo_audio_manager_set_channel_mode(int mode) { return KVO_PvL_AUDIO_SetChannelMode(mode); }
int kvo_audio_manager_stop(int decoder_index) { return KVO_PvL_AUDIO_Stop(decoder_index); }
int kvo_audio_manager_start(int decoder_index, int stream_type, int keep) {
  return KVO_PvL_AUDIO_Start(decoder_index, stream_type, keep);
}

int kvo_video_event(intptr_t, intptr_t, intptr_t) { return 0; }

int kvo_video_manager_register_event() {
  KVO_PvL_VIDEO_Init();
  KVO_PvL_VIDEO_RegisterEventCallback(kvo_video_event);
  return 0;
}

int kvo_video_manager_set_support_country(int a, int country) {
  return KVO_PvL_VIDEO_SetSupportCountry(a, country);
}
int kvo_video_manager_set_output_path_mode(int channel, int mode, int width, int height) {
  return KVO_PvL_VIDEO_SetOutputPathMode(channel, mode, width, height);
}
int kvo_video_manager_query_render_state() { return KVO_PvL_VIDEO_QueryRenderState(); }
// The index is ignored: 0 clears the active state and any other value of on sets it, so 1 and 2
// act alike.
int kvo_video_manager_set_active(int, int on) {
  return on != 0 ? KVO_PvL_VIDEO_SetActive() : KVO_PvL_VIDEO_ClearActive();
}
int kvo_video_manager_set_output_channel(int decoder_index) {
  return KVO_PvL_VIDEO_SetOutputChannel(decoder_index);
}
// Ignores the index and returns 0 whatever the capture reports.
int kvo_video_manager_capture(int, const char* path) {
  KVO_PvL_VIDEO_Capture(path);
  return 0;
}
int kvo_video_manager_set_decoder_option() { return KVO_PvL_VIDEO_SetDecoderOption(); }
int kvo_video_manager_set_display_resize(int channel, int percent, int x, int y) {
  return KVO_PvL_VIDEO_SetDisplayResize(channel, percent, x, y);
}
int kvo_video_manager_set_screen_mode(int channel, int mode) {
  return KVO_PvL_VIDEO_SetScreenMode(channel, mode);
}
int kvo_video_manager_disable_display(int channel) { return KVO_PvL_VIDEO_DisableDisplay(channel); }
int kvo_video_manager_enable_display(int channel) { return KVO_PvL_VIDEO_EnableDisplay(channel); }
int kvo_video_manager_stop(int decoder_index) { return KVO_PvL_VIDEO_Stop(decoder_index); }
int kvo_video_manager_start(int decoder_index, int stream_type) {
  return KVO_PvL_VIDEO_Start(decoder_index, stream_type);
}
int kvo_video_manager_nop() { return 0; }
