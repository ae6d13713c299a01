// Fuzz harness: the code image as the driver takes it from its file (the
// section parser, then the download to the simulated chip and its CRC check
// through Orv700Init) and the TMCC decoder on words from the chip; neither may
// read outside what it was given.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/devices/demod/demod.h"
#include "platform/platform_root.h"
#include "tools/kvo-fwgen/fwgen.h"
#include "tuner/adapter/orv700_adapter.h"
#include "tuner/orv700/orv700_core.h"

namespace {

// The simulated chip brought up once over the CSPI interface (one device),
// in a platform root of the harness's own; false when that cannot be had.
bool bring_up() {
  static char dir[] = "/dev/shm/kvo-tfuzz-XXXXXX";
  static char tmp[] = "/tmp/kvo-tfuzz-XXXXXX";
  static const char* root = mkdtemp(dir) ? dir : mkdtemp(tmp);
  if (!root || !kvo::platform::set_root(root)) return false;
  std::atexit([] {
    orv700_power_off();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  kvo::platform::demod::register_devices();
  kvo::platform::demod::reset_chip();
  if (!kvo::fwgen::write_images(nullptr)) return false;
  static const uint32_t kCspiOneDevice[2] = {0x0022, 0x1112928};
  return orv700_init(2, kCspiOneDevice) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool chip = bring_up();
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> image(data, data + size);
  int32_t offset = -1, length = -1;
  const int32_t parsed =
      Orv700ParseCodeImage(image.data(), static_cast<int32_t>(image.size()), &offset, &length);
  if (parsed == 0 && (offset < 8 || length < 8 ||
                      static_cast<size_t>(offset) + static_cast<size_t>(length) > size))
    __builtin_trap();
  if (chip && size > 0) {
    // The download (no image at all means none, a start without code): a
    // malformed image is refused before anything reaches the chip.
    kvo::platform::demod::reset_chip();
    const int32_t rc = Orv700Init(0, image.data(), static_cast<int32_t>(image.size()));
    if (parsed != 0 && (rc == 0 || kvo::platform::demod::code_loaded())) __builtin_trap();
  }
  uint32_t words[4] = {0, 0, 0, 0};
  if (size > 0) std::memcpy(words, data, size < sizeof words ? size : sizeof words);
  Orv700TmccInfo info;
  Orv700DecodeTmcc(words, &info);
  if (info.valid != (info.current_layer[0] != 0 ? 1 : 0)) __builtin_trap();
  return 0;
}
