// The player screen (258): life cycle, first start and display area.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int kvo_gui_vidirizoz_player_init(void);
int kvo_gui_vidirizoz_player_alloc(void);
void kvo_gui_vidirizoz_player_deinit(void);
int32_t kvo_gui_vidirizoz_player_process(int32_t event);
void kvo_gui_vidirizoz_player_load_settings(void);
int32_t kvo_gui_vidirizoz_player_draw_window(int32_t event);
int32_t kvo_gui_vidirizoz_player_event_process(int32_t event);
int32_t kvo_gui_vidirizoz_player_wait_event_process(int32_t event);
int32_t kvo_gui_vidirizoz_player_leave_event_process(int32_t event);
int32_t kvo_gui_vidirizoz_player_number_event_process(int32_t event);
int32_t kvo_gui_vidirizoz_player_reserved_event_process(int32_t event);
int kvo_gui_vidirizoz_player_destroy_window(void);
// Applies the stored display size and position to the output (first start).
void kvo_gui_vidirizoz_player_set_display_area(void);
// Starts the 5000 ms tune-wait time-out unless it runs.
void kvo_gui_vidirizoz_player_tune_wait_timer_create(void);
int32_t kvo_gui_vidirizoz_player_get_substate(void);
// The player's idle check (kvo_gui_screen_set_idle_check): nonzero while only
// an event can move it on.
int kvo_gui_vidirizoz_player_idle(void);
// Stores the playing channel and its partner in the other list (settings written).
void kvo_gui_vidirizoz_player_save_channel_setting(void);
int kvo_gui_vidirizoz_player_fullsegoneseg_select(int32_t to_fullseg);
// Channel up and down: 4 when a tune was started, else 3.
int32_t kvo_gui_vidirizoz_player_next_action_func(void);
int32_t kvo_gui_vidirizoz_player_prev_action_func(void);
// Selects the stored channel of the list to play: 1 when one was selected.
int32_t kvo_gui_vidirizoz_player_seg_restore(void);
// The creation step's drawing: the banner with its contents and the overlays
// that are active.
void kvo_gui_vidirizoz_player_draw_overlays(void);
int kvo_gui_vidirizoz_player_fullsegoneseg_change_action(int32_t reason);

#ifdef __cplusplus
}
#endif
