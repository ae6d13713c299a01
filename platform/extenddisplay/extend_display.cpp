/*
 * Turns the output-mode properties into a picture size and stores it in the display settings.
 * extend_display_init reads the mode, takes the size from the HDMI index, the composite or
 * component mode or the panel's overlay, and saves the settings, so the properties have to be
 * written before it is called. Cable detection only reads flags from those same settings, and
 * deinit has nothing to undo.
 */
#include <cstdio>
#include <cstdlib>

#include "platform/devices/display/display.h"
#include "platform/kvo_extend_display.h"

namespace {

int int_property(const char* name) {
  // Text without leading digits comes back as 0, because strtol finds no number to convert.
  char value[KVO_PROPERTY_VALUE_MAX] = {};
  property_get(name, value, "");
  return static_cast<int>(std::strtol(value, nullptr, 10));
}

struct Size {
  int width, height;
};

// Output size of an HDMI resolution index (125: the detected one). The index
// is the display driver's output-mode index; modes of one code share a size.
Size hdmi_size(int index) {
  // Replaced once only: a detected index not listed below, such as 0, ends at 1920x1080.
  if (index == 125) index = int_property("persist.sys.hdmi_detected_res");
  switch (index) {
    case 2:
    case 13:
    case 14: return {1280, 720};
    case 15:
    case 16: return {720, 576};
    case 3:
    case 17: return {720, 480};
    case 4:
    case 19:
    case 21: return {640, 480};
    default: return {1920, 1080};
  }
}

}  // namespace

extern "C" int extend_display_init(void) {
  kvo::platform::display::Settings s = kvo::platform::display::load_settings();
  int mode = int_property("persist.sys.output_mode");
  // Refused before anything is saved, so the stored settings stay as they were.
  if (mode < 0 || mode > 5) {
    std::printf("[EXTEND_DISPLAY] output mode %d refused\n", mode);
    return -1;
  }
  s.output_mode = mode;
  Size size = {s.width, s.height};
  switch (mode) {
    case 1:
    case 4: size = hdmi_size(int_property("persist.sys.hdmi_resolution")); break;
    case 2:
    case 5: {
      int standard = int_property("persist.sys.composite_mode");
      // Standards 1 and 2 have 576 lines; the rest, 0 included, get 480.
      size = {720, (standard == 1 || standard == 2) ? 576 : 480};
      break;
    }
    case 3:
      size = int_property("persist.sys.component_mode") == 0 ? Size{1280, 720} : Size{1920, 1080};
      break;
    default:
      size = {s.overlay_width, s.overlay_height};  // the panel
      break;
  }
  s.width = size.width;
  s.height = size.height;
  std::printf("[EXTEND_DISPLAY] output mode %d, %dx%d\n", mode, s.width, s.height);
  return kvo::platform::display::save_settings(s) ? 0 : -1;
}

extern "C" int extend_display_deinit(void) { return 0; }

extern "C" int extend_display_CableDetect(int mode) {
  kvo::platform::display::Settings s = kvo::platform::display::load_settings();
  switch (mode) {
    case 1: return s.hdmi_hotplug != 0;
    case 2: return s.composite_cable != 0;
    case 3: return s.component_cable != 0;
    default: return 0;
  }
}
