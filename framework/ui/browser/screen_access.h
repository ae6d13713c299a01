// Read access to the shown screens' widget tables (tests and tools).
#pragma once

#include <stdint.h>

#include <span>

#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/kvo_gui_widget.h"

namespace kvo::ui {

// Main menus: the table of screen 265 or 264.
std::span<kvo_gui_menu_item_t> mainmenu_items(int32_t screen);
ScreenFrame& mainmenu_frame();
// Information menu entries (System Info, GPL License, CANCEL).
std::span<kvo_gui_txt_item_t> information_entries();
ScreenFrame& information_frame();
// System information: value labels (boot, kernel, application).
std::span<kvo_gui_txt_item_t> sysinfo_values();
ScreenFrame& sysinfo_frame();
// Licence viewer: the text view (null while not shown).
GtkWidget* license_view();
ScreenFrame& license_frame();

}  // namespace kvo::ui
