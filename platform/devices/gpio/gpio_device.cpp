/*
 * Turns writes of a pin number to the two control files into directories of plain files under the
 * platform root. Both registered paths open the same device type, and a flag fixed at open time
 * chooses between creating and removing. No pin state is kept in memory: whether a pin is exported
 * is decided by whether its directory exists.
 */
#include "platform/devices/gpio/gpio_device.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/device_registry.h"
#include "platform/platform_root.h"

namespace kvo::platform::gpio {
namespace {

constexpr int kMaxPin = 4095;

bool write_text(const std::string& file, const char* text) {
  FILE* f = std::fopen(file.c_str(), "w");
  if (!f) return false;
  bool ok = std::fputs(text, f) >= 0;
  // The close flushes the buffered text, so its result counts too; it runs even when the write
  // failed.
  return std::fclose(f) == 0 && ok;
}

// The pin number of a write ("17", "17\n", "17\0"), or -1.
int pin_of(const void* buf, size_t count) {
  std::string text(static_cast<const char*>(buf), count > 16 ? 16 : count);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  // Five characters leave room for leading zeros: "00017" gives 17, while "4096" passes here and
  // fails the range check below.
  if (text.empty() || text.size() > 5) return -1;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end || v < 0 || v > kMaxPin) return -1;
  return static_cast<int>(v);
}

class ExportFile : public DeviceFile {
 public:
  explicit ExportFile(bool do_export) : export_(do_export) {}

  ssize_t write(const void* buf, size_t count) override {
    int pin = pin_of(buf, count);
    if (pin < 0) {
      errno = EINVAL;
      return -1;
    }
    std::string dir = path("/sys/class/gpio/gpio" + std::to_string(pin));
    if (export_) {
      if (::access(dir.c_str(), F_OK) == 0) {
        errno = EBUSY;  // as the kernel: exported already
        return -1;
      }
      // The directory has to exist before the first file can be opened in it.
      if (!make_parent_dirs(dir + "/value") || !write_text(dir + "/direction", "in\n") ||
          !write_text(dir + "/value", "0\n") || !write_text(dir + "/edge", "none\n")) {
        errno = EIO;
        return -1;
      }
    } else {
      if (::access(dir.c_str(), F_OK) != 0) {
        errno = EINVAL;
        return -1;
      }
      // The files go first because rmdir removes only an empty directory.
      for (const char* f : {"/direction", "/value", "/edge"}) std::remove((dir + f).c_str());
      ::rmdir(dir.c_str());
    }
    return static_cast<ssize_t>(count);
  }

 private:
  bool export_;
};

}  // namespace

void install() {
  register_device("/sys/class/gpio/export", [](int) { return std::make_unique<ExportFile>(true); });
  register_device("/sys/class/gpio/unexport",
                  [](int) { return std::make_unique<ExportFile>(false); });
}

void uninstall() {
  unregister_device("/sys/class/gpio/export");
  unregister_device("/sys/class/gpio/unexport");
}

}  // namespace kvo::platform::gpio
