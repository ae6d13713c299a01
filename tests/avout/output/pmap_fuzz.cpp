// Arbitrary "/proc/pmap" contents and names through the region lookup: the
// name asked for, a fixed one, and each name the text's own lines carry (so
// that whole and cut names, tabs and carriage returns after them are met).
#include <cstddef>
#include <cstdint>
#include <sstream>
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
  std::istringstream lines(text);
  int looked = 0;
  for (std::string line; looked < 16 && std::getline(lines, line); ++looked) {
    std::istringstream words(line);
    std::string base, length, region;
    if (!(words >> base >> length >> region)) continue;
    uint32_t found[2] = {0, 0};
    kvo_pmap_find_region(text.c_str(), region.c_str(), found);
  }
  return 0;
}
