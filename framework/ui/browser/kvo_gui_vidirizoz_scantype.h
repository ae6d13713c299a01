// Scan-type menu (268): the channel database (HOME or AUTO) scans go into and
// the player tunes from, and the start of an automatic scan.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int kvo_gui_vidirizoz_scantype_init(void);
void kvo_gui_vidirizoz_scantype_deinit(void);
int32_t kvo_gui_vidirizoz_scantype_process(int32_t event);
int kvo_gui_vidirizoz_scantype_draw_window(void);
int32_t kvo_gui_vidirizoz_scantype_event_process(int32_t event);
// Switches the player to the chosen database: 1 when a channel was tuned.
int kvo_gui_vidirizoz_scantype_apply_channel_db(void);
int kvo_gui_vidirizoz_scantype_fullsegoneseg_change_action(int32_t reason);

#ifdef __cplusplus
}

#include <span>

#include "framework/ui/browser/screen_frame.h"

namespace kvo::ui {
std::span<kvo_gui_menu_item_t> scantype_items();
int32_t scantype_chosen_db();
ScreenFrame& scantype_frame();
}  // namespace kvo::ui
#endif
