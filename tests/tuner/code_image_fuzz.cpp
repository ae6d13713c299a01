// Fuzz harness: the code-image section parser and the TMCC decoder take bytes
// from a file and from the chip; neither may read outside what it was given.
#include <cstdint>
#include <cstring>
#include <vector>

#include "tuner/orv700/orv700_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> image(data, data + size);
  int32_t offset = -1, length = -1;
  if (Orv700ParseCodeImage(image.data(), static_cast<int32_t>(image.size()), &offset, &length) ==
      0) {
    if (offset < 8 || length < 8 ||
        static_cast<size_t>(offset) + static_cast<size_t>(length) > size)
      __builtin_trap();
  }
  uint32_t words[4] = {0, 0, 0, 0};
  if (size > 0) std::memcpy(words, data, size < sizeof words ? size : sizeof words);
  Orv700TmccInfo info;
  Orv700DecodeTmcc(words, &info);
  if (info.valid != (info.current_layer[0] != 0 ? 1 : 0)) __builtin_trap();
  return 0;
}
