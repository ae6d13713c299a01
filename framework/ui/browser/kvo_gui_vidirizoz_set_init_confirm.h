// Factory initialisation screen (288).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <span>

#include "framework/ui/kvo_gui_widget.h"
namespace kvo::ui {
std::span<kvo_gui_txt_item_t> set_init_confirm_items();  // OK, CANCEL
int32_t set_init_confirm_substate();
}  // namespace kvo::ui
extern "C" {
#endif

int kvo_gui_vidirizoz_set_init_confirm_init(void);
void kvo_gui_vidirizoz_set_init_confirm_deinit(void);
// Returns KVO_GUI_SCREEN_STAY while open, then the screen to show next: the setting screen after
// CANCEL or a back key, the player after a reset.
int32_t kvo_gui_vidirizoz_set_init_confirm_process(int32_t event);
int kvo_gui_vidirizoz_set_init_confirm_draw_window(void);
int32_t kvo_gui_vidirizoz_set_init_confirm_event_process(int32_t event);
// Returns 4 while still waiting, 5 after the deletion report or the timeout.
int32_t kvo_gui_vidirizoz_set_init_confirm_deletedone_check_event_process(int32_t event);
int kvo_gui_vidirizoz_set_init_confirm_fullsegoneseg_change_action(int32_t reason);

#ifdef __cplusplus
}
#endif
