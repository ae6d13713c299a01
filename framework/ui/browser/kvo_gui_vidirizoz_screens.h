// The screen modules' C entry points (the dispatcher's table and tests).
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Main menus (265 six items, 264 seven items): one module.
int kvo_gui_vidirizoz_mainmenu_init(void);
// Declared with (void) because a C caller would read empty parentheses as unspecified arguments
// and lose the compiler's check.
int kvo_gui_vidirizoz_mainmenu_alloc(void);
void kvo_gui_vidirizoz_mainmenu_deinit(void);
int32_t kvo_gui_vidirizoz_mainmenu_process(int32_t event);
// The process, draw_window, event_process and destroy_window entries each have a segchange_ twin,
// while the set-done check, its timer and the two GTK callbacks are declared once. A changed
// signature in one of the paired entries usually has to be repeated in its twin.
int32_t kvo_gui_vidirizoz_mainmenu_segchange_process(int32_t event);
int kvo_gui_vidirizoz_mainmenu_draw_window(void);
int kvo_gui_vidirizoz_mainmenu_segchange_draw_window(void);
int32_t kvo_gui_vidirizoz_mainmenu_event_process(int32_t event);
int32_t kvo_gui_vidirizoz_mainmenu_segchange_event_process(int32_t event);
int32_t kvo_gui_vidirizoz_mainmenu_setdone_check_event_process(int32_t event);
int kvo_gui_vidirizoz_mainmenu_destroy_window(void);
int kvo_gui_vidirizoz_mainmenu_segchange_destroy_window(void);
// Neither create nor remove passes a timer id, so the module itself has to remember which timer is
// running.
void kvo_gui_vidirizoz_mainmenu_setdone_check_timer_create(void);
void kvo_gui_vidirizoz_mainmenu_setdone_check_timer_remove(void);
// Has the shape of a GLib timeout function: returning FALSE ends the timeout, TRUE keeps it
// repeating.
gboolean kvo_gui_vidirizoz_mainmenu_setdone_check_timer_callback(gpointer data);
// Has the shape of a GTK 2 expose-event handler: TRUE stops the remaining handlers, FALSE lets
// them run.
gboolean kvo_gui_vidirizoz_mainmenu_expose_callback(GtkWidget* widget, GdkEventExpose* event,
                                                    gpointer data);
// Has the shape of a GTK 2 destroy handler; GTK 2 passes the object as GtkObject, a type GTK 3 no
// longer has.
void kvo_gui_vidirizoz_mainmenu_destroy_callback(GtkObject* object, gpointer data);
void kvo_gui_vidirizoz_mainmenu_load_settings(void);
int kvo_gui_vidirizoz_mainmenu_fullsegoneseg_change_action(int32_t reason);
int32_t kvo_gui_vidirizoz_mainmenu_receiving_action(void);
int32_t kvo_gui_vidirizoz_mainmenu_segchange_action(void);
int32_t kvo_gui_vidirizoz_mainmenu_scan_action(void);
int32_t kvo_gui_vidirizoz_mainmenu_list_action(void);
int32_t kvo_gui_vidirizoz_mainmenu_signalchange_action(void);
int32_t kvo_gui_vidirizoz_mainmenu_information_action(void);
int32_t kvo_gui_vidirizoz_mainmenu_setting_action(void);

// Information menu (274).
int kvo_gui_vidirizoz_information_init(void);
void kvo_gui_vidirizoz_information_deinit(void);
int32_t kvo_gui_vidirizoz_information_process(int32_t event);
int kvo_gui_vidirizoz_information_draw_window(void);
int32_t kvo_gui_vidirizoz_information_event_process(int32_t event);
// The reason is passed through as a plain number, so C and C++ callers need no shared enum for it.
int kvo_gui_vidirizoz_information_fullsegoneseg_change_action(int32_t reason);

// System information (278).
int kvo_gui_vidirizoz_sysinfo_init(void);
void kvo_gui_vidirizoz_sysinfo_deinit(void);
int32_t kvo_gui_vidirizoz_sysinfo_process(int32_t event);
int kvo_gui_vidirizoz_sysinfo_draw_window(void);
int32_t kvo_gui_vidirizoz_sysinfo_event_process(int32_t event);
int kvo_gui_vidirizoz_sysinfo_fullsegoneseg_change_action(int32_t reason);

// Licence viewer (279).
int kvo_gui_vidirizoz_license_init(void);
void kvo_gui_vidirizoz_license_deinit(void);
int32_t kvo_gui_vidirizoz_license_process(int32_t event);
int kvo_gui_vidirizoz_license_draw_window(void);
int32_t kvo_gui_vidirizoz_license_event_process(int32_t event);
int kvo_gui_vidirizoz_license_fullsegoneseg_change_action(int32_t reason);
// Scrolls the text: 0 up, 1 down. The number of cursor moves made.
int kvo_gui_vidirizoz_license_scroll(int32_t direction);

#ifdef __cplusplus
}
#endif
