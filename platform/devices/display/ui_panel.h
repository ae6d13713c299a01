// The user interface's view of fb0: an 800x480 panel with 960 virtual lines
// (two pages for the copy-and-pan of a screen change), and what the LCD
// controller's private requests 0x44, 0x25/0x26 and 0x35/0x36 last received.
#pragma once

#include <cstdint>

namespace kvo::platform::display {

// Makes the graphics plane 800x480 with 960 virtual lines (in the settings file,
// for every process of the platform root).
bool use_ui_panel_geometry();

// Last records of the private requests (for tests).
struct UiPanelState {
  uint32_t resize[5] = {};      // 0x44: output, x, y, horizontal and vertical reduction
  uint32_t duplicate1[6] = {};  // 0x25 / 0x26
  uint32_t duplicate2[6] = {};  // 0x35 / 0x36
};
UiPanelState ui_panel_state();

}  // namespace kvo::platform::display
