// Applying an output resolution and fitting the display area.
#include <unistd.h>

#include "avout/output/kvo_display_output.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/display_area.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_resolution.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_isdbt_setting.h"

#include "framework/ui/kvo_gui_display_output.h"

namespace {

// Switches the HDMI output to a resolution index with plug monitoring off throughout, which blocks
// the caller for at least 2.1 s, and separately scales and places the picture from the stored size
// and position. The scaling uses the output's current size, so after a switch it has to come
// second.
void set_monitor(int32_t on) { kvo_gui_display_output_set_monitor(on); }

}  // namespace

extern "C" {

int kvo_gui_vidirizoz_resolution_set_output(int32_t index) {
  set_monitor(0);
  const int32_t mode = kvo_gui_resolution_index_to_mode(index);
  KVO_PVL_VIDIRIZOZ_GUI_SetResolution(0, 0, 0, 0);
  usleep(100 * 1000);
  KVO_ExtendDisplay_SetHdmiResolution(mode);
  // The size, mode and detected resolution are read after this wait, so the values passed on are
  // those the output reports, not the ones asked for.
  usleep(2000 * 1000);
  int w = 0, h = 0;
  KVO_ExtendDisplay_GetResolution(&w, &h);
  const int detected = KVO_ExtendDisplay_GetHdmiDetectedRes();
  KVO_PVL_VIDIRIZOZ_GUI_SetResolution(
      w, h, kvo_gui_resolution_mode_to_index(KVO_ExtendDisplay_GetHdmiResolution()),
      kvo_gui_resolution_mode_to_index(detected));
  KVO_ISDBT_Setting_SetHdmiDetectedRes(detected);
  set_monitor(1);
  return 0;
}

void kvo_gui_vidirizoz_resolution_set_display_area(void) {
  const int32_t p = KVO_ISDBT_Setting_GetDisplaySize();
  const int32_t x = KVO_ISDBT_Setting_GetDisplayPosX();
  const int32_t y = KVO_ISDBT_Setting_GetDisplayPosY();
  const int32_t type = kvo::ui::display_output_type(KVO_ExtendDisplay_GetOutputMode());
  int w = 0, h = 0;
  KVO_ExtendDisplay_GetResolution(&w, &h);
  kvo_gui_display_set_resize(type, kvo::ui::display_reduction(w, p),
                             kvo::ui::display_reduction(h, p), x, y);
  KVO_UI_ISDBT_Set_VideoWindow(p, x, y);
}

}  // extern "C"
