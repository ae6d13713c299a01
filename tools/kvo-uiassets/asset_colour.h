// The colour of a generated user-interface picture, from its system path: the
// name without its "_n"/"_f" suffix and extension picks the colour; the "_f"
// (focus) picture is brighter than the "_n" one; the 1-pixel border is the
// colour at half brightness.
#pragma once

#include <cstdint>
#include <string>

namespace kvo::uiassets {

struct Rgb {
  uint8_t r, g, b;
};

inline std::string base_name(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  if (name.size() > 2 &&
      (name.compare(name.size() - 2, 2, "_n") == 0 || name.compare(name.size() - 2, 2, "_f") == 0))
    name.erase(name.size() - 2);
  return name;
}

inline bool is_focus_picture(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name.size() > 2 && name.compare(name.size() - 2, 2, "_f") == 0;
}

inline Rgb fill_colour(const std::string& path) {
  uint32_t h = 2166136261u;
  for (unsigned char c : base_name(path)) h = (h ^ c) * 16777619u;
  const int add = is_focus_picture(path) ? 80 : 0;
  return Rgb{static_cast<uint8_t>(40 + (h & 0x7F) + add),
             static_cast<uint8_t>(40 + ((h >> 8) & 0x7F) + add),
             static_cast<uint8_t>(40 + ((h >> 16) & 0x7F) + add)};
}

inline Rgb border_colour(const std::string& path) {
  const Rgb c = fill_colour(path);
  return Rgb{static_cast<uint8_t>(c.r / 2), static_cast<uint8_t>(c.g / 2),
             static_cast<uint8_t>(c.b / 2)};
}

}  // namespace kvo::uiassets
