// Setting screen (280).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <span>

#include "framework/ui/kvo_gui_widget.h"
namespace kvo::ui {
// Declares the setting screen's C entry points, usable from C and C++, together with C++ accessors
// for its menu items, title and captions, which C callers do not see; the spans view the items
// without owning them.
std::span<kvo_gui_menu_item_t> setting_items();
kvo_gui_menu_item_t* setting_title();
std::span<kvo_gui_txt_item_t> setting_captions();
}  // namespace kvo::ui
extern "C" {
#endif

int kvo_gui_vidirizoz_setting_init(void);
void kvo_gui_vidirizoz_setting_deinit(void);
int32_t kvo_gui_vidirizoz_setting_process(int32_t event);
int kvo_gui_vidirizoz_setting_draw_window(void);
void kvo_gui_vidirizoz_setting_relabel(void);
int32_t kvo_gui_vidirizoz_setting_event_process(int32_t event);
int kvo_gui_vidirizoz_setting_fullsegoneseg_change_action(int32_t reason);

#ifdef __cplusplus
}
#endif
