// Feeds generated files of each parsed extension to PROFILE_GetMetaData: the
// first byte picks the extension (mp3, mp2, wma, wav), the rest is the file.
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
    // One small file written per input: on a memory file system when there is one.
    static char shm[] = "/dev/shm/kvo-metafuzz-XXXXXX";
    static char tmp[] = "/tmp/kvo-metafuzz-XXXXXX";
    static const char* dir = mkdtemp(shm);
    if (!dir) dir = mkdtemp(tmp);
    if (!dir) return false;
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
