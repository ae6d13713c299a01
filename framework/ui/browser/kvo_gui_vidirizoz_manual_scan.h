// Manual scan (260): every channel of the country's plan with its frequency;
// Return asks the service to scan the chosen channel and the screen shows the
// lock, the quality, the services found and the first one's name. Playback
// stops while the screen is open; it can be left once nothing is scanned.
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int kvo_gui_vidirizoz_manual_scan_init(void);
int kvo_gui_vidirizoz_manual_scan_alloc(void);
void kvo_gui_vidirizoz_manual_scan_deinit(void);
int32_t kvo_gui_vidirizoz_manual_scan_process(int32_t event);
int32_t kvo_gui_vidirizoz_manual_scan_event_process(int32_t event);
int kvo_gui_vidirizoz_manual_scan_draw_window(void);
int kvo_gui_vidirizoz_manual_scan_destroy_window(void);
void kvo_gui_vidirizoz_manual_scan_fill_store(void);
int kvo_gui_vidirizoz_manual_scan_set_cursor(void);
// The tree view's "row_activated" and "cursor-changed" handlers, and a
// selection "changed" handler that stores the selected row.
void kvo_gui_vidirizoz_manual_scan_row_activated_callback(GtkTreeView* view, GtkTreePath* path,
                                                          GtkTreeViewColumn* column, gpointer data);
void kvo_gui_vidirizoz_manual_scan_cursor_changed_callback(GtkTreeView* view, gpointer data);
void kvo_gui_vidirizoz_manual_scan_selection_changed_callback(GtkTreeSelection* selection,
                                                              gpointer data);

#ifdef __cplusplus
}

#include <gtk/gtk.h>

#include <string>

namespace kvo::ui {

// What the screen shows, for tests.
struct ManualScanView {
  int32_t row_count = 0;
  int32_t selected_row = -1;
  std::string channel, lock, quality, status, service;
  bool guard_running = false;
};
ManualScanView manual_scan_view();
GtkWidget* manual_scan_tree_view();

}  // namespace kvo::ui
#endif
