// The pop-up window over the main window: notices with a picture and a text.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void kvo_gui_popup_lock_init(void);
void kvo_gui_popup_lock_deinit(void);
void kvo_gui_popup_hide(void);

#ifdef __cplusplus
}
#endif
