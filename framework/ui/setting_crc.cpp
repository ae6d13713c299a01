// CRC of the settings file: reflected table-driven CRC-32 over 0xD8018001,
// register starting at 1, no final XOR.
#include <array>

#include "framework/ui/kvo_isdbt_setting.h"

namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xD8018001u : (c >> 1);
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

extern "C" uint32_t KVO_ISDBT_Setting_CalcCRC(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t reg = 1;
  for (size_t i = 0; i < length; ++i) reg = kTable[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}
