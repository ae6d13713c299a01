// The pop-up window over the main window: one item of a menu-widget table at a
// time (the built-in table's notices, item 0 hiding itself after 2 s).
//
// Locks: the pop-up lock only serialises callers of show and is always taken
// before the GDK lock. Hide (the auto-hide action on the GTK main thread, close,
// shutdown) takes only the GDK lock, which is recursive, so a caller that holds
// it already may call hide.
#pragma once

#include <stdint.h>

#include "framework/ui/kvo_gui_widget.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_GUI_POPUP_ITEMS 3
#define KVO_GUI_POPUP_AUTO_HIDE_MS 2000

int kvo_gui_popup_show(kvo_gui_menu_item_t* table, int32_t index, int32_t text_row,
                       const char* text);
int kvo_gui_popup_show_index(int32_t index);
int kvo_gui_popup_show_value(int32_t index, int32_t text_row);
void kvo_gui_popup_close(void);
void kvo_gui_popup_hide(void);
void kvo_gui_popup_timeout(void);
int kvo_gui_popup_exists(void);
void kvo_gui_popup_lock_init(void);
void kvo_gui_popup_lock_deinit(void);
kvo_gui_menu_item_t* kvo_gui_popup_get_table(void);
// 1 while an item is shown.
int kvo_gui_popup_shown(void);
// The pop-up window (null before the first show), for tests and tools.
GtkWidget* kvo_gui_popup_window(void);

#ifdef __cplusplus
}
#endif
