// Widget tables: text, menu and image items that screens declare as static
// tables and this layer turns into GTK widgets inside the screen's GtkFixed,
// restyles by focus, redraws and destroys again. The layer keeps no state: all
// of it lives in the tables. Callers hold the GDK lock.
#pragma once

#include <stdint.h>

#include <gtk/gtk.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_GUI_PATH_SIZE 64
#define KVO_GUI_LABEL_FONT_FAMILY "DroidSansFallback_PvL"

typedef int32_t (*kvo_gui_menu_action_t)(void);

typedef struct kvo_gui_txt_item_t {
  int32_t text_index;  // UI text row; 0: no label
  int32_t x, y;
  int32_t x2, y2;  // read by nothing
  int32_t width, height;
  int32_t font_size;     // pixels; 0 keeps the default font
  GtkWidget* label;      // run time (GtkLabel)
  GtkWidget* event_box;  // run time (GtkEventBox)
  int32_t focused;       // text focus operations compare with exactly 1
  int32_t changed;
  int32_t reserved0;
  GCallback button_callback;  // "button_press_event" of the event box, label as data
  int32_t reserved1;
} kvo_gui_txt_item_t;

typedef struct kvo_gui_menu_item_t {
  int32_t text_index;
  int32_t label_x, label_y;
  int32_t label_x2, label_y2;
  int32_t label_width, label_height;
  int32_t image_x, image_y;
  int32_t image_x2, image_y2;
  int32_t image_width, image_height;
  int32_t font_size;
  GtkWidget* image;            // run time (GtkImage)
  GtkWidget* label;            // run time (GtkLabel)
  GtkWidget* image_event_box;  // run time
  GtkWidget* label_event_box;  // run time
  GtkWidget* extra;            // set by a screen: placed instead of image and label
  GdkPixbuf* normal_pixbuf;
  GdkPixbuf* focus_pixbuf;
  int32_t focused;
  int32_t changed;
  char normal_path[KVO_GUI_PATH_SIZE];
  char focus_path[KVO_GUI_PATH_SIZE];
  uint8_t* normal_raw;
  uint8_t* focus_raw;
  kvo_gui_menu_action_t action;
  GCallback button_callback;  // "button_press_event" of the image event box, image as data
  int32_t reserved;
} kvo_gui_menu_item_t;

typedef struct kvo_gui_image_item_t {
  int32_t x, y;
  int32_t x2, y2;
  int32_t width, height;  // requested size; also the raw picture's dimensions
  GtkWidget* image;
  GtkWidget* event_box;
  GtkWidget* extra;  // destroyed with the item, never placed
  GdkPixbuf* normal_pixbuf;
  GdkPixbuf* focus_pixbuf;
  int32_t focused;
  int32_t changed;
  char normal_path[KVO_GUI_PATH_SIZE];
  char focus_path[KVO_GUI_PATH_SIZE];
  uint8_t* normal_raw;
  uint8_t* focus_raw;
  int32_t reserved0;
  GCallback button_callback;
  int32_t reserved1;
} kvo_gui_image_item_t;

// Copies a path into a 64-byte field, cut to 63 bytes and terminated; 0, or
// -1 when the path did not fit (the field then holds the cut path).
int kvo_gui_set_path(char field[KVO_GUI_PATH_SIZE], const char* path);

// Palette.
void kvo_gui_get_color(int32_t index, GdkColor* color);
void kvo_gui_set_widget_fg_color(GtkWidget* widget, int32_t index);
void kvo_gui_set_widget_bg_color(GtkWidget* widget, int32_t index);
const char* kvo_gui_get_color_name(int32_t index);
// The label font (family and absolute size) on a label, in place on its style.
void kvo_gui_set_label_font(GtkWidget* label, int32_t font_size);

// Pictures.
void kvo_gui_load_pixbuf_menu_all(kvo_gui_menu_item_t* items, uint32_t count);
void kvo_gui_load_pixbuf_menu_by_index(kvo_gui_menu_item_t* items, int32_t index);
void kvo_gui_load_pixbuf_image_all(kvo_gui_image_item_t* items, uint32_t count);
void kvo_gui_create_widget_pixbuf_image_for_rawdata(kvo_gui_image_item_t* items, uint32_t count);

// Images.
void kvo_gui_create_widget_menu_all(kvo_gui_menu_item_t* items, uint32_t count);
void kvo_gui_create_widget_menu_by_index(kvo_gui_menu_item_t* items, int32_t index);
void kvo_gui_create_widget_image_all(kvo_gui_image_item_t* items, uint32_t count);

// Labels.
void kvo_gui_create_label_txt_all(kvo_gui_txt_item_t* items, uint32_t count);
void kvo_gui_create_label_menu_all(kvo_gui_menu_item_t* items, uint32_t count);
void kvo_gui_create_label_menu_by_index(kvo_gui_menu_item_t* items, int32_t index);
void kvo_gui_create_label_menu_by_index_with_text(kvo_gui_menu_item_t* items, int32_t index,
                                                  const char* text);

// Event boxes.
void kvo_gui_create_eventbox_txt_all(kvo_gui_txt_item_t* items, uint32_t count, int32_t visible);
void kvo_gui_create_eventbox_menu_all(kvo_gui_menu_item_t* items, uint32_t count, int32_t visible);
void kvo_gui_create_eventbox_menu_by_index(kvo_gui_menu_item_t* items, int32_t index,
                                           int32_t visible);
void kvo_gui_create_eventbox_image_all(kvo_gui_image_item_t* items, uint32_t count,
                                       int32_t visible);

// Placing.
void kvo_gui_put_widget_txt_all(GtkWidget* fixed, kvo_gui_txt_item_t* items, uint32_t count);
void kvo_gui_put_widget_menu_all(GtkWidget* fixed, kvo_gui_menu_item_t* items, uint32_t count);
void kvo_gui_put_widget_menu_by_index(GtkWidget* fixed, kvo_gui_menu_item_t* items, int32_t index);
void kvo_gui_put_widget_image_all(GtkWidget* fixed, kvo_gui_image_item_t* items, uint32_t count);

// Restyles.
void kvo_gui_draw_widget_all_list_txt(kvo_gui_txt_item_t* items, uint32_t count, int32_t kind,
                                      int32_t align);
void kvo_gui_draw_widget_all_list_menu_txt(kvo_gui_menu_item_t* items, uint32_t count, int32_t kind,
                                           int32_t align);
void kvo_gui_draw_txt_widget_all_list_text_by_index(kvo_gui_txt_item_t* items, int32_t index,
                                                    int32_t kind, int32_t align);
void kvo_gui_draw_txt_widget_all_list_menu_by_index(kvo_gui_menu_item_t* items, int32_t index,
                                                    int32_t kind, int32_t align);
// The palette indexes a restyle uses: foreground (-1 unchanged) and background.
void kvo_gui_style_colors(int32_t kind, int32_t focused, int32_t* fg, int32_t* bg);

// Redraw and show.
void kvo_gui_redraw_widget_for_file(kvo_gui_menu_item_t* items, uint32_t count);
void kvo_gui_image_show_by_index(kvo_gui_image_item_t* items, int32_t index);

// Focus.
int32_t kvo_gui_menu_get_focus_index(kvo_gui_menu_item_t* items, uint32_t count);
int32_t kvo_gui_txt_get_focus_index(kvo_gui_txt_item_t* items, uint32_t count);
int32_t kvo_gui_image_get_focus_index(kvo_gui_image_item_t* items, uint32_t count);
void kvo_gui_menu_set_focus_index(kvo_gui_menu_item_t* items, uint32_t count, int32_t index);
void kvo_gui_txt_set_focus_index(kvo_gui_txt_item_t* items, uint32_t count, int32_t index);
void kvo_gui_image_set_focus_index(kvo_gui_image_item_t* items, uint32_t count, int32_t index);
void kvo_gui_menu_focus_prev(kvo_gui_menu_item_t* items, uint32_t count);
void kvo_gui_menu_focus_next(kvo_gui_menu_item_t* items, uint32_t count);
void kvo_gui_txt_focus_prev(kvo_gui_txt_item_t* items, uint32_t count);
void kvo_gui_txt_focus_next(kvo_gui_txt_item_t* items, uint32_t count);
void kvo_gui_txt_clear_focus_all(kvo_gui_txt_item_t* items, uint32_t count);
void kvo_gui_menu_clear_focus_all(kvo_gui_menu_item_t* items, uint32_t count);

// Hiding.
void kvo_gui_txt_hide_by_index(kvo_gui_txt_item_t* items, int32_t index);
void kvo_gui_menu_hide_label_by_index(kvo_gui_menu_item_t* items, int32_t index);
void kvo_gui_image_hide_by_index(kvo_gui_image_item_t* items, int32_t index);

// Release and destroy (each safe to repeat).
void kvo_gui_release_pixbuf_image_all(kvo_gui_image_item_t* items, uint32_t count);
void kvo_gui_destroy_widget_txt_all(kvo_gui_txt_item_t* items, uint32_t count);
void kvo_gui_destroy_widget_menu_all(kvo_gui_menu_item_t* items, uint32_t count);
void kvo_gui_destroy_widget_image_all(kvo_gui_image_item_t* items, uint32_t count);

// Helpers shared with the list items and the pop-up: destroy a widget (placed
// or not) and null the field; unref a pixbuf and null the field; free a raw
// buffer and null the field; the size in bytes of a raw picture (0 when a
// dimension is 0 or less or the product overflows).
void kvo_gui_destroy_widget(GtkWidget** widget);
void kvo_gui_unref_pixbuf(GdkPixbuf** pixbuf);
void kvo_gui_free_raw(uint8_t** buffer);
size_t kvo_gui_raw_size(int32_t width, int32_t height);
// Loads a PNG, writing the loader's message to standard error on failure.
GdkPixbuf* kvo_gui_load_png(const char* path);

#ifdef __cplusplus
}
#endif
