// kvo-uiscreen [--root DIR] [--start ID] [--prev ID] [vistrel options]
//
// The user-interface program with screen ID shown first, entered from PREV
// (defaults 258 and 255), so that screens no key reaches can be looked at.
// Other options go to the program as they are.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/ui/browser/kvo_gui_screen_modules.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "platform/platform_root.h"
#include "platform/standins.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-uiscreen [--root DIR] [--start ID] [--prev ID] [vistrel options]\n"
    "The user-interface program (vistrel) with screen ID shown first, entered from\n"
    "screen PREV, so that screens no key reaches can be looked at. Other options go\n"
    "to the program as they are (vistrel --help tells them); it needs $DISPLAY.\n"
    "  --root DIR  the platform root (an existing folder; default: KVO_PLATFORM_ROOT)\n"
    "  --start ID  the first screen (default 258, the player)\n"
    "  --prev ID   the screen it was entered from (default 255)\n"
    "example: kvo-ui-run -- kvo-uiscreen --start 268 --prev 265\n";

int32_t g_start = KVO_GUI_SCREEN_PLAYER;
int32_t g_prev = KVO_GUI_SCREEN_STAY;
std::vector<kvo_gui_screen_module_t> g_table;

// Runs after every module's init (last row): the first screen and its previous one.
int set_first_screen() {
  kvo_gui_screen_set_current(g_start, g_prev);
  std::printf("[kvo-uiscreen] first screen %d, previous %d\n", g_start, g_prev);
  return 0;
}

bool parse_id(const char* text, int32_t* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end || v < 0 || v > 65535) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (kvo::tools::wants_help(argc, argv, kHelp)) return 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--start") == 0 && has_value) {
      if (!parse_id(argv[++i], &g_start)) {
        std::fprintf(stderr, "kvo-uiscreen: bad screen id %s\n", argv[i]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--prev") == 0 && has_value) {
      if (!parse_id(argv[++i], &g_prev)) {
        std::fprintf(stderr, "kvo-uiscreen: bad screen id %s\n", argv[i]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--root") == 0 && has_value) {
      if (!kvo::tools::use_root("kvo-uiscreen", argv[++i])) return 1;
    } else {
      rest.push_back(argv[i]);
    }
  }
  const int done =
      kvo_gui_check_command_line("kvo-uiscreen", static_cast<int>(rest.size()), rest.data());
  if (done >= 0) return done;
  rest.push_back(nullptr);
  kvo::platform::install_standins();
  const kvo_gui_screen_module_t* modules = kvo_gui_screen_modules();
  const int32_t count = kvo_gui_screen_module_count();
  g_table.assign(modules, modules + count);
  g_table.push_back({0, nullptr, set_first_screen, nullptr});  // no screen of its own
  g_table.push_back({0, nullptr, nullptr, nullptr});
  kvo_gui_set_screen_modules(g_table.data(), count + 1);
  return kvo_gui_main(static_cast<int>(rest.size()) - 1, rest.data());
}
