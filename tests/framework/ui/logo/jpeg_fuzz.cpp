// Arbitrary bytes through the boot logo's JPEG decoder.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "framework/ui/kvo_gui_logo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  static std::vector<uint8_t> bmp(1 << 20);
  // A copy of exactly `size` bytes, so reading past the input is caught.
  std::vector<uint8_t> jpeg(data, data + size);
  kvo_gui_jpeg_decode(jpeg.data(), jpeg.size(), bmp.data(), bmp.size(), nullptr, nullptr);
  return 0;
}
