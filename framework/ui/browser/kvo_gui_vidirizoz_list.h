// Tree-view list helpers: the list stores of the list screens with their
// column layouts, and the stores' sort functions. The screens make the tree
// view, put the store in it, fill the rows and handle the keys.
#pragma once

#include <gtk/gtk.h>

#ifdef __cplusplus
extern "C" {
#endif

// Output resolutions: 0 row text, 1 row index.
GtkTreeModel* kvo_gui_vidirizoz_list_resolution_store_new(void);
void kvo_gui_vidirizoz_list_resolution_column_setup(GtkTreeView* view);
// Manual scan: 0 channel, 1 frequency, 2 int (sorted on column 1).
GtkTreeModel* kvo_gui_vidirizoz_list_manual_scan_store_new(void);
void kvo_gui_vidirizoz_list_manual_scan_column_setup(GtkTreeView* view);
// EPG events: 0 time, 1 programme name, 2 int (insertion order kept).
GtkTreeModel* kvo_gui_vidirizoz_list_epg_store_new(void);
void kvo_gui_vidirizoz_list_epg_column_setup(GtkTreeView* view);
// Channel-scan result: three texts and four ints.
GtkTreeModel* kvo_gui_vidirizoz_list_scan_result_store_new(void);
void kvo_gui_vidirizoz_list_scan_result_column_setup(GtkTreeView* view);
// Channel list: remote number, three-digit number, logo, name, six ints.
GtkTreeModel* kvo_gui_vidirizoz_list_chlist_store_new(void);
void kvo_gui_vidirizoz_list_chlist_column_setup(GtkTreeView* view);
// Channel list with the remote number as a picture.
GtkTreeModel* kvo_gui_vidirizoz_list_chlist_image_store_new(void);
void kvo_gui_vidirizoz_list_chlist_image_column_setup(GtkTreeView* view);

// Sort functions: data selects the compared column (manual scan: 0 or 1;
// channel list: 0 remote number, 1 name); other data values give 0.
gint kvo_gui_vidirizoz_manual_scan_sort_func(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b,
                                             gpointer data);
gint kvo_gui_vidirizoz_chlist_sort_func(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b,
                                        gpointer data);

#ifdef __cplusplus
}
#endif
