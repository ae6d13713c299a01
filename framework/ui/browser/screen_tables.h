// Building a screen's widget tables: item makers for the static tables and the
// build sequences of the frame (caller holds the GDK lock).
#pragma once

#include <stdint.h>

#include "framework/ui/kvo_gui_widget.h"

namespace kvo::ui {

struct Box {
  int32_t x, y, w, h;
};

kvo_gui_menu_item_t make_menu(int32_t text, Box label, Box image, int32_t font, const char* normal,
                              const char* focus, kvo_gui_menu_action_t action = nullptr);
kvo_gui_txt_item_t make_txt(int32_t text, Box box, int32_t font);
kvo_gui_image_item_t make_image(Box box, const char* path);

// Images: load, create, event boxes, put.
void build_images(GtkWidget* fixed, kvo_gui_image_item_t* items, uint32_t count);
// Menus: load, create, labels, event boxes (hidden), put, restyle all labels.
void build_menus(GtkWidget* fixed, kvo_gui_menu_item_t* items, uint32_t count, int32_t kind,
                 int32_t align);
// Texts: labels, event boxes, put, restyle.
void build_txts(GtkWidget* fixed, kvo_gui_txt_item_t* items, uint32_t count, int32_t kind,
                int32_t align);

// The window of most setting screens: a background picture and over it the
// title row, an icon beside the title text (font 24, style kind 7, left).
struct TitledWindow {
  Box background;
  const char* background_path;
  int32_t title_text;
  Box title_label, title_icon;
  const char* icon_path;
};
// Fills both items and builds them, background first (caller holds the GDK lock).
void build_titled_window(GtkWidget* fixed, kvo_gui_image_item_t& background,
                         kvo_gui_menu_item_t& title, const TitledWindow& window);
void destroy_titled_window(kvo_gui_image_item_t& background, kvo_gui_menu_item_t& title);

// Radio items: the chosen or the unchosen picture on the item's image
// (caller holds the GDK lock).
inline constexpr const char* kRadioPictureOff = "/kvo_gtk/share/img/isdbt_radio_n.png";
inline constexpr const char* kRadioPictureOn = "/kvo_gtk/share/img/isdbt_radio_f.png";
void set_radio_picture(kvo_gui_menu_item_t& item, bool chosen);

}  // namespace kvo::ui
