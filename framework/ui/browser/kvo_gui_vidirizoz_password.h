// Parental password screens: enter the password (282) and set a new one (283).
// The dispatcher has no entry for them; their step functions are library code.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What a correct password opens: 1 the new-password screen, 2 factory
// initialisation; nothing in the program sets it (0).
extern int32_t kvo_gui_password_purpose;

int kvo_gui_vidirizoz_enter_password_init(void);
void kvo_gui_vidirizoz_enter_password_deinit(void);
int32_t kvo_gui_vidirizoz_enter_password_process(int32_t event);
int kvo_gui_vidirizoz_enter_password_load_set_value(void);
int32_t kvo_gui_vidirizoz_enter_password_get_txt_index(int32_t key);
int32_t kvo_gui_vidirizoz_enter_password_edit(int32_t text_index);
int32_t kvo_gui_vidirizoz_enter_password_event_process(int32_t event);

int kvo_gui_vidirizoz_new_password_init(void);
void kvo_gui_vidirizoz_new_password_deinit(void);
int32_t kvo_gui_vidirizoz_new_password_process(int32_t event);
int kvo_gui_vidirizoz_new_password_draw_window(void);
int32_t kvo_gui_vidirizoz_new_password_get_txt_index(int32_t key);
int32_t kvo_gui_vidirizoz_new_password_edit(int32_t text_index);
int32_t kvo_gui_vidirizoz_new_password_event_process(int32_t event);

#ifdef __cplusplus
}
#endif
