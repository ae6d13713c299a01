// The audio and video managers: thin forwarders from the service process
// layer to the component interface layer, and the managers' event callbacks.
#pragma once

#include <cstdint>

// Audio manager (the first argument is the decoder index; the process layer
// passes 0).
int kvo_audio_manager_register_event();
int kvo_audio_manager_set_av_sync_pattern(int pattern, int wait_gap, int drop_gap, int jump_gap);
int kvo_audio_manager_set_start_sync(int on);
int kvo_audio_manager_set_audio_mode(int mode);
int kvo_audio_manager_set_output_channel(int decoder_index);
int kvo_audio_manager_set_pcm_disable(int flag, int decoder_index);
int kvo_audio_manager_set_volume(int volume);
int kvo_audio_manager_set_channel_mode(int mode);
int kvo_audio_manager_stop(int decoder_index);
int kvo_audio_manager_start(int decoder_index, int stream_type, int keep);
int kvo_audio_event(intptr_t event, intptr_t data, intptr_t code);

// Video manager.
int kvo_video_manager_register_event();
int kvo_video_manager_set_support_country(int a, int country);
int kvo_video_manager_set_output_path_mode(int channel, int mode, int width, int height);
int kvo_video_manager_query_render_state();
int kvo_video_manager_set_active(int index, int on);
int kvo_video_manager_set_output_channel(int decoder_index);
int kvo_video_manager_capture(int index, const char* path);
int kvo_video_manager_set_decoder_option();
int kvo_video_manager_set_display_resize(int channel, int percent, int x, int y);
int kvo_video_manager_set_screen_mode(int channel, int mode);
int kvo_video_manager_disable_display(int channel);
int kvo_video_manager_enable_display(int channel);
int kvo_video_manager_stop(int decoder_index);
int kvo_video_manager_start(int decoder_index, int stream_type);
int kvo_video_manager_nop();
int kvo_video_event(intptr_t event, intptr_t data, intptr_t code);
