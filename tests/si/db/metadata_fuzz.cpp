// Feeds generated files of each parsed extension to PROFILE_GetMetaData.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform_root.h"
#include "si/query/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    static char dir[] = "/tmp/kvo-metafuzz-XXXXXX";
    if (!mkdtemp(dir)) return false;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return kvo::platform::set_root(dir);
  }();
  if (!ready || size == 0) return 0;
  static const char* kNames[] = {"/f.mp3", "/f.mp2", "/f.wma", "/f.wav"};
  const char* name = kNames[data[0] % 4];
  std::string path = kvo::platform::path(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  PROFILE_GetMetaData(name);
  return 0;
}
