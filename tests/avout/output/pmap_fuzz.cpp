// Arbitrary "/proc/pmap" contents and names through the region lookup.
#include <cstddef>
#include <cstdint>
#include <string>

#include "avout/output/kvo_pmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t split = data[0] % 80;
  std::string name(reinterpret_cast<const char*>(data + 1), std::min(split, size - 1));
  std::string text(reinterpret_cast<const char*>(data + 1 + name.size()), size - 1 - name.size());
  if (text.size() > 2047) text.resize(2047);  // what the lookup reads of the file
  name = name.c_str();
  text = text.c_str();
  uint32_t out[2] = {0, 0};
  kvo_pmap_find_region(text.c_str(), name.c_str(), out);
  kvo_pmap_find_region(text.c_str(), "camera", out);
  return 0;
}
