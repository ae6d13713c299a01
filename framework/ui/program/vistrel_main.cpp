// vistrel: the user-interface program.
#include "framework/ui/browser/kvo_gui_screen_modules.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"

#include <cstdio>

#if KVO_STANDINS
#include "platform/standins.h"
#endif

int main(int argc, char** argv) {
  // Answered before the stand-ins lay out the platform root.
  if (const int done = kvo_gui_check_command_line("vistrel", argc, argv); done >= 0) return done;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // log lines reach a file or pipe as they are printed
#if KVO_STANDINS
  kvo::platform::install_ui_standins();  // the PC build: the devices the interface opens
#endif
  kvo_gui_set_screen_modules(kvo_gui_screen_modules(), kvo_gui_screen_module_count());
  return kvo_gui_main(argc, argv);
}
