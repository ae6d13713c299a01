// Arbitrary uevent texts through the hot-plug watcher's filter and parse.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/ui/kvo_hotplug.h"
#include "platform/platform_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    char tmpl[] = "/tmp/kvo-uevent-fuzz-XXXXXX";
    if (const char* dir = ::mkdtemp(tmpl)) kvo::platform::set_root(dir);
    kvo::platform::make_dirs("/sys/block/sda/sda1");
    if (FILE* f = std::fopen(kvo::platform::path("/sys/block/sda/sda1/uevent").c_str(), "w")) {
      std::fputs("PHYSDEVPATH=/devices/platform/ahci.0/host0\n", f);
      std::fclose(f);
    }
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)ready;
  std::string text(reinterpret_cast<const char*>(data),
                   std::min<size_t>(size, KVO_HOTPLUG_TEXT_SIZE - 1));
  kvo_hotplug_handle_text(text.c_str(), size);  // a length beyond the text is bounded by it
  kvo_hotplug_uevent_parse(text.c_str(), text.size());
  return 0;
}
