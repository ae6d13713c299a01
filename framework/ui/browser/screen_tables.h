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
void build_menus(GtkWidget* fixed, kvo_gui_menu_item_t* items, uint32_t count, int32_t kind, int32_t align);
// Texts: labels, event boxes, put, restyle.
void build_txts(GtkWidget* fixed, kvo_gui_txt_item_t* items, uint32_t count, int32_t kind, int32_t align);

// Radio items: the chosen or the unchosen picture on the item's image
// (caller holds the GDK lock).
inline constexpr const char* kRadioPictureOff = "/kvo_gtk/share/img/isdbt_radio_n.png";
inline constexpr const char* kRadioPictureOn = "/kvo_gtk/share/img/isdbt_radio_f.png";
void set_radio_picture(kvo_gui_menu_item_t& item, bool chosen);

}  // namespace kvo::ui
