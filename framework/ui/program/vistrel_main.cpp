// vistrel: the user-interface program.
#include "framework/ui/browser/kvo_gui_screen_modules.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "platform/standins.h"

#include <cstdio>

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // log lines reach a file or pipe as they are printed
  kvo::platform::install_standins();
  kvo_gui_set_screen_modules(kvo_gui_screen_modules(), kvo_gui_screen_module_count());
  return kvo_gui_main(argc, argv);
}
