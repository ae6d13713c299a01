// Channel banner (259): logo, numbers, name, database icon, date and clock,
// the present programme with its times and progress bar, caption, video,
// audio and signal icons over the playing picture; closes by itself after
// 16 s or with 'm', Escape and F4.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int kvo_gui_vidirizoz_chinfo_init(void);
void kvo_gui_vidirizoz_chinfo_deinit(void);
int32_t kvo_gui_vidirizoz_chinfo_process(int32_t event);
int kvo_gui_vidirizoz_chinfo_draw_window(void);
int32_t kvo_gui_vidirizoz_chinfo_event_process(int32_t event);
int32_t kvo_gui_vidirizoz_chinfo_wait_event_process(int32_t event);
void kvo_gui_vidirizoz_chinfo_update_all(void);
int kvo_gui_vidirizoz_chinfo_fullsegoneseg_change_action(int32_t reason);

#ifdef __cplusplus
}

#include <gtk/gtk.h>

#include <string>

#include "framework/ui/browser/screen_frame.h"

namespace kvo::ui {

// Share of the present programme elapsed at hour:minute of the broadcast
// clock, 0 to 100. 0 when the duration is not given (hours 255) or is 0:00,
// and while the clock is still before the start within the start hour; a
// programme that began before midnight counts the day over.
int32_t chinfo_percent(int32_t start_h, int32_t start_m, int32_t dur_h, int32_t dur_m, int32_t h,
                       int32_t m);
// End time "%02d:%02d" (over midnight from 0), or "--:--" for duration hours 255.
std::string chinfo_end_time(int32_t start_h, int32_t start_m, int32_t dur_h, int32_t dur_m);
// Filled columns of the 560-pixel bar at a percent.
inline int32_t chinfo_bar_columns(int32_t percent) { return percent * 560 / 100; }

// The title scroll over a copy of the name taken when it starts, stepping
// whole UTF-8 characters.
class TitleScroll {
 public:
  static constexpr size_t kScrollOver = 60;  // longer names scroll
  // Starts over a copy of `name`, at its start.
  void start(const std::string& name);
  // One 500 ms step: the text to show; `keep` false when the scroll stops
  // here (the caller then waits before the next start).
  std::string step(bool* keep);
  bool restart = true;  // the next cycle begins by showing the whole name
  size_t position() const { return pos_; }

 private:
  std::string name_;
  size_t pos_ = 0;
};

// Test access.
GtkWidget* chinfo_bar_image();
GtkWidget* chinfo_label(int32_t index);  // the nine labels in table order
int32_t chinfo_last_percent();
ScreenFrame& chinfo_frame();

}  // namespace kvo::ui
#endif
