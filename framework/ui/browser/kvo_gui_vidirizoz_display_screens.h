// The display screens: display setting (284), display size and position
// (285), output resolution (286) and output-change confirmation (287), with
// the resolution module's two operations other screens call.
#pragma once

#include <stdint.h>

#include "framework/ui/browser/kvo_gui_vidirizoz_resolution.h"

#ifdef __cplusplus
extern "C" {
#endif

// Display setting (284).
int kvo_gui_vidirizoz_display_init(void);
void kvo_gui_vidirizoz_display_deinit(void);
int32_t kvo_gui_vidirizoz_display_process(int32_t event);
int kvo_gui_vidirizoz_display_draw_window(void);
int32_t kvo_gui_vidirizoz_display_event_process(int32_t event);
int kvo_gui_vidirizoz_display_fullsegoneseg_change_action(int32_t reason);

// Display size and position (285).
int kvo_gui_vidirizoz_display_size_init(void);
void kvo_gui_vidirizoz_display_size_deinit(void);
int32_t kvo_gui_vidirizoz_display_size_process(int32_t event);
int kvo_gui_vidirizoz_display_size_draw_window(void);
int32_t kvo_gui_vidirizoz_display_size_event_process(int32_t event);
int kvo_gui_vidirizoz_display_size_fullsegoneseg_change_action(int32_t reason);

// Output resolution (286).
int kvo_gui_vidirizoz_resolution_init(void);
void kvo_gui_vidirizoz_resolution_deinit(void);
int32_t kvo_gui_vidirizoz_resolution_process(int32_t event);
int kvo_gui_vidirizoz_resolution_draw_window(void);
void kvo_gui_vidirizoz_resolution_fill_store(void);
int32_t kvo_gui_vidirizoz_resolution_event_process(int32_t event);
int kvo_gui_vidirizoz_resolution_set_cursor(void);
int kvo_gui_vidirizoz_resolution_fullsegoneseg_change_action(int32_t reason);

// Output-change confirmation (287).
int kvo_gui_vidirizoz_output_confirm_init(void);
void kvo_gui_vidirizoz_output_confirm_deinit(void);
int32_t kvo_gui_vidirizoz_output_confirm_process(int32_t event);
int kvo_gui_vidirizoz_output_confirm_draw_window(void);
int32_t kvo_gui_vidirizoz_output_confirm_event_process(int32_t event);
void kvo_gui_vidirizoz_output_confirm_set_display_area(void);
int kvo_gui_vidirizoz_output_confirm_fullsegoneseg_change_action(int32_t reason);

#ifdef __cplusplus
}

#include <gtk/gtk.h>

#include <span>

#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/kvo_gui_widget.h"

namespace kvo::ui {

// The picture's size and place on one output, as the size screen edits it.
struct DisplayWindow {
  int32_t percent = 94;
  int32_t x = 24;
  int32_t y = 0;
  int32_t width = 0;  // output size
  int32_t height = 0;
  int32_t h_reduction = 0;
  int32_t v_reduction = 0;

  // Reductions from percent and the output size.
  void calc_margin();
  // Room left for the position: W - W*p/100 (and H).
  int32_t h_room() const;
  int32_t v_room() const;
  // The size screen's steps; true when something changed.
  bool right();
  bool left();
  bool down();
  bool up();
  bool enlarge();
  bool shrink();
  void reset();  // 94 %, (24, 0)
};

// Align to 4: down, but up from a remainder of 3 (signed remainder).
int32_t display_align4(int32_t v);

// Display setting: the seven entries, the display-output mode read at the
// last build, the selected aspect.
std::span<kvo_gui_menu_item_t> display_entries();
int32_t display_output_mode();
int32_t display_selected_aspect();
ScreenFrame& display_frame();
// Size screen: the working window and the mode (0 Move, 1 Size).
DisplayWindow display_size_window();
int32_t display_size_mode();
ScreenFrame& display_size_frame();
// Resolution: tree view (null while not shown), selected row, row count.
GtkWidget* resolution_view();
int32_t resolution_selected_row();
ScreenFrame& resolution_frame();
// Confirmation: countdown label, OK and CANCEL, fitted position.
GtkWidget* output_confirm_countdown_label();
std::span<kvo_gui_txt_item_t> output_confirm_buttons();
int32_t output_confirm_new_x();
int32_t output_confirm_new_y();
ScreenFrame& output_confirm_frame();

}  // namespace kvo::ui

// The size screen's reductions from the record's percent and output size.
extern "C" void kvo_gui_vidirizoz_display_size_calc_margin(kvo::ui::DisplayWindow* record);
#endif
