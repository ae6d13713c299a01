// vistrel with two probe screens for the service-link rig test: every event a
// screen gets is logged as "[probe] event 0x<code> screen <id>". The player
// (258) changes to the channel scan (261) on 0xD0C0 (stop-play done), and the
// channel scan back on 0xD0C1 (handover-stop done).
#include <cstdio>

#include "framework/ui/kvo_gui_event_codes.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "platform/standins.h"

namespace {

int32_t step(int32_t screen, int32_t event) {
  if (event == 0) return KVO_GUI_SCREEN_STAY;
  std::printf("[probe] event 0x%x screen %d\n", event, screen);
  if (screen == KVO_GUI_SCREEN_PLAYER && event == KVO_GUI_EVENT_PVL_STOPPLAYDONE) {
    std::printf("[probe] to screen 261\n");
    return KVO_GUI_SCREEN_SCAN_PROGRESS;
  }
  if (screen == KVO_GUI_SCREEN_SCAN_PROGRESS && event == KVO_GUI_EVENT_PVL_STOPHANDOVERDONE) {
    std::printf("[probe] to screen 258\n");
    return KVO_GUI_SCREEN_PLAYER;
  }
  return KVO_GUI_SCREEN_STAY;
}

int ready() {
  std::printf("[probe] ready\n");
  return 0;
}

const kvo_gui_screen_module_t kProbes[] = {
    {258, [](int32_t e) { return step(258, e); }, ready, nullptr},
    {261, [](int32_t e) { return step(261, e); }, nullptr, nullptr},
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  kvo::platform::install_standins();
  kvo_gui_set_screen_modules(kProbes, 2);
  return kvo_gui_main(argc, argv);
}
