// Arbitrary settings files through start-up: no fault, and the file left behind
// is always a whole, valid one.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/ui/kvo_isdbt_setting.h"
#include "platform/platform_root.h"

namespace {

// The store flushes every write (file and folder): on a disk that is a few
// milliseconds per input, on a memory file system nothing. The root goes to
// /dev/shm when there is one.
const std::string& root_once() {
  static char shm[] = "/dev/shm/kvo-settings-fuzz-XXXXXX";
  static char tmp[] = "/tmp/kvo-settings-fuzz-XXXXXX";
  static const std::string root = [] {
    static const char* dir = ::mkdtemp(shm);
    if (!dir) dir = ::mkdtemp(tmp);
    std::string r = dir ? dir : "/tmp";
    if (dir)
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      });
    kvo::platform::set_root(r);
    kvo::platform::make_dirs("/kvo_data");
    kvo::platform::make_dirs("/proc");
    return r;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  root_once();
  // The first byte picks what the fuzzer feeds: the settings file or the kernel command line.
  const bool cmdline = size > 0 && (data[0] & 1);
  const std::string target = kvo::platform::path(cmdline ? "/proc/cmdline" : KVO_SETTING_FILE_PATH);
  if (FILE* f = std::fopen(target.c_str(), "wb")) {
    if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  if (!cmdline) ::unlink(kvo::platform::path("/proc/cmdline").c_str());
  KVO_ISDBT_Setting_Init();
  KVO_ISDBT_Setting_GetLanguage();
  KVO_ISDBT_Setting_GetAreaIndex();
  if (FILE* f = std::fopen(kvo::platform::path(KVO_SETTING_FILE_PATH).c_str(), "rb")) {
    uint8_t bytes[KVO_SETTING_FILE_SIZE + 1];
    const size_t n = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    const uint32_t stored =
        bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    if (n != KVO_SETTING_FILE_SIZE ||
        stored != KVO_ISDBT_Setting_CalcCRC(bytes + 4, KVO_SETTING_RECORD_SIZE))
      abort();
  }
  return 0;
}
