/*
 * Keeps one process-wide table of service callbacks and calls through it for the pipeline.
 * Registration replaces the whole table under a mutex, and each call works on a copy taken under
 * that mutex. An unset callback yields 0, so the pipeline can run before anything is registered.
 */
#include "pipeline/graph/kvo_pvl_service.h"

#include <mutex>

namespace {

std::mutex g_mutex;
kvo_pvl_service_callbacks g_callbacks = {};

// The lock is released before the callback runs, so a callback may register a new table or call
// back in here without deadlocking. A call already under way may still use the previous table.
kvo_pvl_service_callbacks snapshot() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_callbacks;
}

}  // namespace

void kvo_pvl_register_service_callbacks(const kvo_pvl_service_callbacks* callbacks) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_callbacks = callbacks != nullptr ? *callbacks : kvo_pvl_service_callbacks{};
}

int kvo_pvl_svc_is_playing() {
  auto c = snapshot();
  return c.is_playing != nullptr ? c.is_playing() : 0;
}
int kvo_pvl_svc_update_audio_info(int channel_class) {
  auto c = snapshot();
  return c.update_audio_info != nullptr ? c.update_audio_info(channel_class) : 0;
}
int kvo_pvl_svc_update_video_info(int resolution_class, int aspect) {
  auto c = snapshot();
  return c.update_video_info != nullptr ? c.update_video_info(resolution_class, aspect) : 0;
}
uint32_t kvo_pvl_svc_feature_word() {
  auto c = snapshot();
  return c.get_feature_word != nullptr ? c.get_feature_word() : 0;
}
// Shifting by 29 and masking leaves one bit: 0x20000000 gives 1 and 0x10000000 gives 0.
int kvo_pvl_svc_feature_japan() { return (kvo_pvl_svc_feature_word() >> 29) & 1; }
int kvo_pvl_svc_video_config_hook() {
  auto c = snapshot();
  return c.video_config_hook != nullptr ? c.video_config_hook() : 0;
}
int kvo_pvl_svc_video_output_hook(int value) {
  auto c = snapshot();
  return c.video_output_hook != nullptr ? c.video_output_hook(value) : 0;
}
int kvo_pvl_svc_video_resolution_hook(int width, int height, int value) {
  auto c = snapshot();
  return c.video_resolution_hook != nullptr ? c.video_resolution_hook(width, height, value) : 0;
}
int kvo_pvl_svc_video_event_hook(int aspect) {
  auto c = snapshot();
  return c.video_event_hook != nullptr ? c.video_event_hook(aspect) : 0;
}
int kvo_pvl_svc_demux_event_hook(void* event_data, int value) {
  auto c = snapshot();
  return c.demux_event_hook != nullptr ? c.demux_event_hook(event_data, value) : 0;
}
int kvo_pvl_svc_audio_event_hook(int value) {
  auto c = snapshot();
  return c.audio_event_hook != nullptr ? c.audio_event_hook(value) : 0;
}
int kvo_pvl_svc_sink_event_hook(int kind, int value) {
  // The range check must precede the array access, as there are six hooks, 0 to 5.
  if (kind < 0 || kind > 5) return 0;
  auto c = snapshot();
  return c.sink_event_hook[kind] != nullptr ? c.sink_event_hook[kind](value) : 0;
}
