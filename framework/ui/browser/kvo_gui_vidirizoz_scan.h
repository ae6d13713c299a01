// Channel scan (261): the user interface walks a list of channel-plan indexes
// (a band range of the country's plan, or a prefecture's channels) and asks the
// service to scan one channel at a time, moving on when the service reports the
// channel done or 20 s later; it shows the progress, the signal and the
// services found, and ends on a result page.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int kvo_gui_vidirizoz_scan_init(void);
int kvo_gui_vidirizoz_scan_alloc(void);
void kvo_gui_vidirizoz_scan_deinit(void);
int32_t kvo_gui_vidirizoz_scan_process(int32_t event);
int32_t kvo_gui_vidirizoz_scan_event_process(int32_t event);
int kvo_gui_vidirizoz_scan_destroy_window(void);
void kvo_gui_vidirizoz_scan_draw_frequency(void);
void kvo_gui_vidirizoz_scan_draw_progress(void);
void kvo_gui_vidirizoz_scan_draw_counts(void);
void kvo_gui_vidirizoz_scan_draw_signal(void);
void kvo_gui_vidirizoz_scan_anim_timer_start(void);
void kvo_gui_vidirizoz_scan_anim_timer_stop(void);
int kvo_gui_vidirizoz_scan_animation_timer_action(void* data);
void kvo_gui_vidirizoz_scan_guard_timer_start(void);
int kvo_gui_vidirizoz_scan_guard_timer_action(void* data);

#ifdef __cplusplus
}

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace kvo::ui {

// What the screen shows and walks, for tests.
struct ScanView {
  int32_t scan_state = 0;
  int32_t phase = -1;
  int32_t channel_count = 0;
  int32_t current_channel = 0;
  int32_t scanned_count = 0;
  int32_t window_built = 0;
  int32_t anim_frame = -1;
  std::string title, percent, signal_percent, channel, frequency, fullseg, oneseg;
  bool ok_shown = false, cancel_shown = false, guard_running = false;
};
ScanView scan_view();
// Rows of the found list: marker, three-digit text, name, service number.
struct ScanFoundRow {
  std::string marker, number, name;
  int32_t remote = 0, type = 0, three_digit = 0, service_no = 0;
};
std::vector<ScanFoundRow> scan_found_rows();
// The last drawn progress bar pixels (empty before the first drawing).
std::vector<uint8_t> scan_progress_pixels();

}  // namespace kvo::ui
#endif
