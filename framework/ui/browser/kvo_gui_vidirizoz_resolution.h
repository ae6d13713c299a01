// Output resolution operations other screens call: apply a resolution index
// to the HDMI output, and fit the display area to the stored size and position.
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Applies resolution index `index` (plug monitoring paused meanwhile); 0.
int kvo_gui_vidirizoz_resolution_set_output(int32_t index);
void kvo_gui_vidirizoz_resolution_set_display_area(void);
// The tree view's "row_activated" and "cursor-changed" handlers, and a
// selection "changed" handler that stores the selected row.
void kvo_gui_vidirizoz_resolution_row_activated(GtkTreeView* view, GtkTreePath* path,
                                                GtkTreeViewColumn* column, gpointer data);
void kvo_gui_vidirizoz_resolution_cursor_changed(GtkTreeView* view, gpointer data);
void kvo_gui_vidirizoz_resolution_selection_changed(GtkTreeSelection* selection, gpointer data);

#ifdef __cplusplus
}
#endif
