// kvo-uevent [--root DIR] FILE: passes each line of FILE as one uevent through
// the hot-plug watcher's filter, parse and apply (sysfs "uevent" files read
// under the platform root) and prints per line "ignored" or
// "state=N slot=S attached=0|1". The watcher's own lines go to standard error.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "framework/ui/kvo_hotplug.h"
#include "platform/platform_root.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-uevent [--root DIR] FILE\n"
    "Passes each line of FILE as one uevent through the hot-plug watcher's filter,\n"
    "parse and apply (the sysfs \"uevent\" files are read under the platform root) and\n"
    "prints per line \"ignored\" or \"state=N slot=S attached=0|1\". The watcher's own\n"
    "lines go to standard error.\n"
    "  --root DIR  the platform root (an existing folder; default: KVO_PLATFORM_ROOT)\n"
    "example: kvo-uevent --root build/run-root events.txt\n";

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options("kvo-uevent", argc, argv, kHelp, {{"--root", 1}}))
    return *done;
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
    if (!kvo::tools::use_root("kvo-uevent", argv[i + 1])) return 1;
    i += 2;
  }
  if (argc - i != 1) return kvo::tools::bad_argument("kvo-uevent", "one file of uevents is needed");
  if (!kvo::tools::check_input("kvo-uevent", argv[i])) return 1;
  std::ifstream in(argv[i]);
  if (!in) {
    std::fprintf(stderr, "kvo-uevent: cannot read %s\n", argv[i]);
    return 1;
  }
  FILE* out = stdout;
  stdout = stderr;
  kvo_hotplug_reset(nullptr);
  for (std::string line; std::getline(in, line);) {
    if (line.size() >= KVO_HOTPLUG_TEXT_SIZE) line.resize(KVO_HOTPLUG_TEXT_SIZE - 1);
    if (!kvo_hotplug_usb_gadget_lun_set(line.c_str())) {
      std::fprintf(out, "ignored\n");
      continue;
    }
    const int32_t state = kvo_hotplug_get_state();
    if (state != KVO_HOTPLUG_STATE_OFFLINE && state != KVO_HOTPLUG_STATE_ONLINE)
      kvo_hotplug_uevent_parse(line.c_str(), line.size());
    const int32_t applied = kvo_hotplug_get_state();
    kvo_hotplug_apply_state(applied);
    const int32_t slot = kvo_hotplug_slot_of_state(applied);
    std::fprintf(out, "state=%d slot=%d attached=%d\n", applied, slot,
                 kvo_hotplug_slot_get_attached(slot));
  }
  return 0;
}
