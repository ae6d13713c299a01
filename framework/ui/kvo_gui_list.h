// List items (two geometries chosen by the main window's display mode) and the
// raw-picture operations of menu items. Library code offered by the widget
// layer; callers hold the GDK lock.
#pragma once

#include <stdint.h>

#include "framework/ui/kvo_gui_widget.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares the record of one list entry and the C functions that load pictures, build widgets,
// move focus and restyle over a plain array of such records. There is no list object: callers pass
// the array each time, with its length as count or a single position as index. The by-index forms
// get no length, so they cannot tell an index past the end from a good one. Pictures, widgets and
// focus sit in the record itself, so successive calls work together through its fields.
typedef struct kvo_gui_list_item_t {
  int32_t reserved0;
  int32_t text_index;  // UI text row; 0: no label
  // First geometry (display mode 0).
  int32_t x, y, width, height;
  int32_t reserved1[2];
  int32_t focus_width, focus_height;
  // Second geometry (any other display mode).
  int32_t x2, y2, width2, height2;
  int32_t reserved2[2];
  int32_t focus_width2, focus_height2;
  int32_t font_size, font_size2;
  GtkWidget* image;
  GtkWidget* label;
  GtkWidget* image_event_box;
  GtkWidget* label_event_box;
  GtkWidget* box;  // vertical box holding both event boxes
  // GdkPixbuf objects are reference counted, so a reference held through one of these fields has
  // to be dropped before the pointer is overwritten, or the picture leaks.
  GdkPixbuf* normal_pixbuf;
  GdkPixbuf* focus_pixbuf;
  // Focus is kept per item, so the type itself does not stop two items from being focused at once;
  // code that sets this field directly has to clear the others.
  int32_t focused;
  int32_t changed;
  // The paths are stored inside the item, so each must fit KVO_GUI_PATH_SIZE bytes with its
  // terminating zero.
  char normal_path[KVO_GUI_PATH_SIZE];
  char focus_path[KVO_GUI_PATH_SIZE];
  char normal_path2[KVO_GUI_PATH_SIZE];
  char focus_path2[KVO_GUI_PATH_SIZE];
  int32_t reserved3;
  // GCallback is GLib's generic function pointer, so a handler is cast when stored and the
  // compiler no longer checks its parameters against the signal.
  GCallback button_callback;
  int32_t reserved4;
  // No size is kept beside the raw buffers, so their length has to follow from the picture's
  // dimensions.
  uint8_t* normal_raw;
  uint8_t* focus_raw;
} kvo_gui_list_item_t;

// Raw pictures of menu items.
int kvo_gui_create_widget_pixbuf_for_rawdata(const char* path, uint8_t* buffer, int32_t width,
                                             int32_t height);
void kvo_gui_create_widget_pixbuf_menu_for_rawdata(kvo_gui_menu_item_t* items, uint32_t count);
void kvo_gui_create_widget_pixbuf_menu_for_rawdata_by_index(kvo_gui_menu_item_t* items,
                                                            int32_t index);
void kvo_gui_create_widget_pixbuf_menu_pixbufonly_for_rawdata(kvo_gui_menu_item_t* items,
                                                              uint32_t count);
void kvo_gui_redraw_widget_for_rawdata(kvo_gui_menu_item_t* items, uint32_t count);

// Raw pictures of list items.
void create_widget_pixbuf_for_raw(kvo_gui_list_item_t* items, uint32_t count);
// This name has no prefix and C linkage allows no overloads, so another external function of the
// same name in the program would clash when linking.
void redraw_widget_for_rawdata(kvo_gui_list_item_t* items, uint32_t count);
void kvo_gui_convert_png_list_all(kvo_gui_list_item_t* items, uint32_t count);

// Focus.
int32_t kvo_gui_list_get_focus_index(kvo_gui_list_item_t* items, uint32_t count);
// index is signed and count unsigned, so comparing them directly turns an index of -1 into
// 4294967295; a range check has to treat negative values with that in mind.
void kvo_gui_list_set_focus_index(kvo_gui_list_item_t* items, uint32_t count, int32_t index);
void kvo_gui_list_focus_prev(kvo_gui_list_item_t* items, uint32_t count);
void kvo_gui_list_focus_next(kvo_gui_list_item_t* items, uint32_t count);
void kvo_gui_list_clear_focus_all(kvo_gui_list_item_t* items, uint32_t count);
// Without a count this call cannot walk the list to clear the focus of other items, unlike the
// forms that receive the length.
void kvo_gui_list_mark_focus_by_index(kvo_gui_list_item_t* items, int32_t index);
void kvo_gui_list_focus_first(kvo_gui_list_item_t* items, uint32_t count);
void kvo_gui_list_drop_focus(kvo_gui_list_item_t* items, uint32_t count);

// Pictures and images.
void kvo_gui_load_pixbuf_list_all(kvo_gui_list_item_t* items, uint32_t count);
void kvo_gui_load_pixbuf_list_by_index(kvo_gui_list_item_t* items, int32_t index);
// 0, or -1 when a path is 64 bytes or longer (refused with a log line, nothing changed for it).
int kvo_gui_change_image_list_by_index(kvo_gui_list_item_t* items, int32_t index,
                                       const char* normal_path, const char* focus_path);
void kvo_gui_create_widget_list_all(kvo_gui_list_item_t* items, uint32_t count);
void kvo_gui_create_widget_list_by_index(kvo_gui_list_item_t* items, int32_t index);
void kvo_gui_list_show_image_by_index(kvo_gui_list_item_t* items, int32_t index);

// Labels.
void kvo_gui_create_label_list_all(kvo_gui_list_item_t* items, uint32_t count);
void kvo_gui_create_label_list_by_index(kvo_gui_list_item_t* items, int32_t index);
void kvo_gui_create_label_list_by_index_with_text(kvo_gui_list_item_t* items, int32_t index,
                                                  const char* text);
// No count is passed, so the array must have room for as many items as the text has tokens. The
// text is const and must not be split in place.
void kvo_gui_set_label_text_list_tokens(kvo_gui_list_item_t* items, const char* text,
                                        const char* delimiters);

// Event boxes, boxes, placing, moving, hiding.
void kvo_gui_create_eventbox_list_all(kvo_gui_list_item_t* items, uint32_t count);
void kvo_gui_create_eventbox_list_by_index(kvo_gui_list_item_t* items, int32_t index);
void kvo_gui_create_eventbox_list_all_clickable(kvo_gui_list_item_t* items, uint32_t count);
void kvo_gui_create_eventbox_list_label_all(kvo_gui_list_item_t* items, uint32_t count);
void kvo_gui_create_eventbox_list_all_with_bg(kvo_gui_list_item_t* items, uint32_t count,
                                              int32_t colour);
void kvo_gui_create_vbox_list_all(kvo_gui_list_item_t* items, uint32_t count);
void kvo_gui_create_vbox_list_by_index(kvo_gui_list_item_t* items, int32_t index);
// The container is typed as a plain GtkWidget, so passing one that is not a GtkFixed still
// compiles.
void kvo_gui_put_widget_list_all(GtkWidget* fixed, kvo_gui_list_item_t* items, uint32_t count);
void kvo_gui_put_widget_list_by_index(GtkWidget* fixed, kvo_gui_list_item_t* items, int32_t index);
void kvo_gui_move_widget_list_all(GtkWidget* fixed, kvo_gui_list_item_t* items, uint32_t count);
void kvo_gui_move_widget_list_changed(GtkWidget* fixed, kvo_gui_list_item_t* items, uint32_t count);
void kvo_gui_list_hide_label_all(kvo_gui_list_item_t* items, uint32_t count);
void kvo_gui_list_hide_label_by_index(kvo_gui_list_item_t* items, int32_t index);
void kvo_gui_list_hide_image_by_index(kvo_gui_list_item_t* items, int32_t index);

// Restyles (style kinds of the widget layer).
void redraw_widget_image(kvo_gui_list_item_t* items, uint32_t count, int32_t kind);
void redraw_widget_all(kvo_gui_list_item_t* items, uint32_t count, int32_t kind);
void redraw_widget_all_list(kvo_gui_list_item_t* items, uint32_t count, int32_t kind);
void redraw_widget_all_list_leftalign(kvo_gui_list_item_t* items, uint32_t count, int32_t kind);
void redraw_widget(kvo_gui_list_item_t* items, uint32_t count, int32_t kind);
void kvo_gui_redraw_list_label_by_index(kvo_gui_list_item_t* items, int32_t index, int32_t kind);
void kvo_gui_redraw_list_label_changed_by_index(kvo_gui_list_item_t* items, int32_t index,
                                                int32_t kind);
void kvo_gui_redraw_list_label_justify_by_index(kvo_gui_list_item_t* items, int32_t index,
                                                int32_t kind);
void kvo_gui_redraw_list_label_justify_changed(kvo_gui_list_item_t* items, uint32_t count,
                                               int32_t kind);

// The palette indexes of one list restyle (-1: foreground unchanged).
typedef enum kvo_gui_list_restyle_t {
  // Values run from 0 here to 6 for KVO_LIST_RESTYLE_LABEL_JUSTIFY; inserting one in the middle
  // renumbers those after it, so code using them must be rebuilt together.
  KVO_LIST_RESTYLE_ALL,
  KVO_LIST_RESTYLE_ALL_LIST,
  KVO_LIST_RESTYLE_LEFTALIGN,
  KVO_LIST_RESTYLE_WIDGET,
  KVO_LIST_RESTYLE_LABEL_BY_INDEX,
  KVO_LIST_RESTYLE_LABEL_CHANGED,
  KVO_LIST_RESTYLE_LABEL_JUSTIFY,
} kvo_gui_list_restyle_t;
// Works from plain numbers, without an item or widget in the call, and hands both colours back
// through pointers. The caller must test *fg for -1 before using it as a palette index.
void kvo_gui_list_style_colors(kvo_gui_list_restyle_t restyle, int32_t kind, int32_t focused,
                               int32_t* fg, int32_t* bg);

// Colours.
void kvo_gui_set_list_label_fg_all(kvo_gui_list_item_t* items, uint32_t count, int32_t colour);
void kvo_gui_set_list_unfocused_fg(kvo_gui_list_item_t* items, uint32_t count, int32_t colour);

void kvo_gui_destroy_widget_list_all(kvo_gui_list_item_t* items, uint32_t count);

#ifdef __cplusplus
}
#endif
