// Receiving setting (266) and full-seg/one-seg change (267).
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

#ifdef __cplusplus
#include <span>

#include "framework/ui/kvo_gui_widget.h"
namespace kvo::ui {
// Declares two setting screens with parallel sets of functions, so that the same screen logic can
// drive either: init prepares a screen, process feeds it events and deinit ends it. For the
// receiving screen, process works through draw_window, event_process, setdone_check_event_process
// and destroy_window, while the callbacks serve GTK signals and the time-out. The two item
// accessors are for C++ callers; the other functions have C linkage.
std::span<kvo_gui_menu_item_t> receiving_items();
std::span<kvo_gui_menu_item_t> segchange_items();
}  // namespace kvo::ui
extern "C" {
#endif

int kvo_gui_vidirizoz_receiving_init(void);
// init sets the creation step first and then calls this, so a caller needs one of the two, not
// both.
int kvo_gui_vidirizoz_receiving_alloc(void);
void kvo_gui_vidirizoz_receiving_deinit(void);
int32_t kvo_gui_vidirizoz_receiving_process(int32_t event);
int kvo_gui_vidirizoz_receiving_draw_window(void);
// Returns the number of the next screen, or kStayInEvents while the page stays open.
int32_t kvo_gui_vidirizoz_receiving_event_process(int32_t event);
int32_t kvo_gui_vidirizoz_receiving_setdone_check_event_process(int32_t event);
int kvo_gui_vidirizoz_receiving_destroy_window(void);
void kvo_gui_vidirizoz_receiving_setdone_check_timer_create(void);
void kvo_gui_vidirizoz_receiving_setdone_check_timer_remove(void);
// Returns FALSE, so the time-out fires once and has to be created anew.
gboolean kvo_gui_vidirizoz_receiving_setdone_check_timer_callback(gpointer data);
gboolean kvo_gui_vidirizoz_receiving_expose_callback(GtkWidget* widget, GdkEventExpose* event,
                                                     gpointer data);
void kvo_gui_vidirizoz_receiving_destroy_callback(GtkObject* object, gpointer data);
int kvo_gui_vidirizoz_receiving_fullsegoneseg_change_action(int32_t reason);
int kvo_gui_vidirizoz_receiving_fullsegoneseg_select(int32_t to_fullseg);

int kvo_gui_vidirizoz_segchange_init(void);
int kvo_gui_vidirizoz_segchange_alloc(void);
void kvo_gui_vidirizoz_segchange_deinit(void);
int32_t kvo_gui_vidirizoz_segchange_process(int32_t event);
int kvo_gui_vidirizoz_segchange_draw_window(void);
int32_t kvo_gui_vidirizoz_segchange_event_process(int32_t event);
int32_t kvo_gui_vidirizoz_segchange_setdone_check_event_process(int32_t event);
int kvo_gui_vidirizoz_segchange_destroy_window(void);
void kvo_gui_vidirizoz_segchange_setdone_check_timer_create(void);
void kvo_gui_vidirizoz_segchange_setdone_check_timer_remove(void);
gboolean kvo_gui_vidirizoz_segchange_setdone_check_timer_callback(gpointer data);
gboolean kvo_gui_vidirizoz_segchange_expose_callback(GtkWidget* widget, GdkEventExpose* event,
                                                     gpointer data);
void kvo_gui_vidirizoz_segchange_destroy_callback(GtkObject* object, gpointer data);
int kvo_gui_vidirizoz_segchange_fullsegoneseg_change_action(int32_t reason);
int kvo_gui_vidirizoz_segchange_fullsegoneseg_select(int32_t to_fullseg);

#ifdef __cplusplus
}
#endif
