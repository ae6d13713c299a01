// Current area code (277): the stored prefecture and the question whether to
// scan it: OK goes to the channel scan (261), CANCEL back to the scan menu (268).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int kvo_gui_vidirizoz_curareacode_init(void);
void kvo_gui_vidirizoz_curareacode_deinit(void);
int32_t kvo_gui_vidirizoz_curareacode_process(int32_t event);
int kvo_gui_vidirizoz_curareacode_draw_window(void);
// Logs the stored area and shows its prefecture name in the area label.
void kvo_gui_vidirizoz_curareacode_update_areacode_info(void);
int32_t kvo_gui_vidirizoz_curareacode_event_process(int32_t event);
int kvo_gui_vidirizoz_curareacode_fullsegoneseg_change_action(int32_t reason);

#ifdef __cplusplus
}

#include <gtk/gtk.h>

#include <span>

#include "framework/ui/browser/screen_frame.h"

namespace kvo::ui {
GtkWidget* curareacode_area_label();
std::span<kvo_gui_txt_item_t> curareacode_buttons();
ScreenFrame& curareacode_frame();
}  // namespace kvo::ui
#endif
