// What the pipeline asks of the service, through one table of callbacks that
// the service registers at start (pipeline/ does not link service/). A
// callback left unset acts as the service's hooks do: it returns 0.
#pragma once

#include <cstdint>

struct kvo_pvl_service_callbacks {
  // 1 while the process layer plays (state 2), else 0.
  int (*is_playing)(void);
  // Audio channel class 0..3 of the playing service.
  int (*update_audio_info)(int channel_class);
  // Video resolution class 0..3 and aspect code.
  int (*update_video_info)(int resolution_class, int aspect);
  // The demux manager's feature word (bit 29 Japan, bit 28 parental rating).
  uint32_t (*get_feature_word)(void);
  // Service hooks.
  int (*video_config_hook)(void);
  int (*video_output_hook)(int value);
  int (*video_resolution_hook)(int width, int height, int value);
  int (*video_event_hook)(int aspect);
  int (*demux_event_hook)(void* event_data, int value);
  int (*audio_event_hook)(int value);
  int (*sink_event_hook[6])(int value);
};

// Copies the table (null clears it).
void kvo_pvl_register_service_callbacks(const kvo_pvl_service_callbacks* callbacks);

// Calls through the table (0 when a callback is unset).
int kvo_pvl_svc_is_playing();
int kvo_pvl_svc_update_audio_info(int channel_class);
int kvo_pvl_svc_update_video_info(int resolution_class, int aspect);
uint32_t kvo_pvl_svc_feature_word();
// Bit 29 of the feature word.
int kvo_pvl_svc_feature_japan();
int kvo_pvl_svc_video_config_hook();
int kvo_pvl_svc_video_output_hook(int value);
int kvo_pvl_svc_video_resolution_hook(int width, int height, int value);
int kvo_pvl_svc_video_event_hook(int aspect);
int kvo_pvl_svc_demux_event_hook(void* event_data, int value);
int kvo_pvl_svc_audio_event_hook(int value);
int kvo_pvl_svc_sink_event_hook(int kind, int value);
