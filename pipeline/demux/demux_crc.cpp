// Checksums of the demultiplexer: CRC-32 of PSI/SI sections and a CRC-16.
#include <array>

#include "pipeline/demux/mpeg_demux.h"

namespace {

// Slicing-by-4 tables of the MSB-first CRC-32 with polynomial 0x04C11DB7.
struct Crc32Tables {
  std::array<std::array<uint32_t, 256>, 4> t{};
  constexpr Crc32Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (int s = 1; s < 4; ++s) t[s][i] = (t[s - 1][i] << 8) ^ t[0][t[s - 1][i] >> 24];
    }
  }
};

constexpr Crc32Tables kCrc32{};

}  // namespace

uint32_t MpegDemux_crc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    crc ^= (uint32_t{data[i]} << 24) | (uint32_t{data[i + 1]} << 16) | (uint32_t{data[i + 2]} << 8) |
           uint32_t{data[i + 3]};
    crc = kCrc32.t[3][crc >> 24] ^ kCrc32.t[2][(crc >> 16) & 0xFF] ^ kCrc32.t[1][(crc >> 8) & 0xFF] ^
          kCrc32.t[0][crc & 0xFF];
  }
  for (; i < length; ++i) crc = (crc << 8) ^ kCrc32.t[0][(crc >> 24) ^ data[i]];
  return crc;
}

uint16_t MpegDemux_crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}
