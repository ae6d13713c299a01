// The checksums of the receiver, one of each kind, table-driven:
//  - the MPEG CRC-32 of PSI/SI sections (polynomial 0x04C11DB7, most
//    significant bit first, initial 0xFFFFFFFF, no final XOR): a section run
//    through it with its CRC included gives 0;
//  - the CRC-16 with polynomial 0x8005, initial 0xFFFF, no final XOR, in both
//    bit orders: most significant bit first (MPEG audio and ADTS headers, and
//    bit-granular updates for them) and reflected (0xA001, least significant
//    bit first);
//  - the reflected CRC-32 (0xEDB88320) of PNG chunks and DSP code images.
// Header-only so that every library, the platform stand-ins included, shares
// the one implementation without a link dependency.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kvo::crc {

namespace detail {

// Slicing-by-4 tables of the MSB-first CRC-32: t[0] is the plain byte table.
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

inline constexpr Crc32Tables kCrc32{};

constexpr std::array<uint16_t, 256> make_crc16_msb_table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    for (int k = 0; k < 8; ++k) c = (c & 0x8000u) ? (c << 1) ^ 0x8005u : c << 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}

constexpr std::array<uint16_t, 256> make_crc16_lsb_table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xA001u : c >> 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}

constexpr std::array<uint32_t, 256> make_crc32_reflected_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}

inline constexpr auto kCrc32Reflected = make_crc32_reflected_table();
inline constexpr auto kCrc16Msb = make_crc16_msb_table();
inline constexpr auto kCrc16Lsb = make_crc16_lsb_table();

}  // namespace detail

inline constexpr uint32_t kMpegCrc32Init = 0xFFFFFFFFu;
inline constexpr uint16_t kCrc16Init = 0xFFFF;

// MPEG CRC-32, continued from `crc` (kMpegCrc32Init to start).
constexpr uint32_t mpeg_crc32(std::span<const uint8_t> bytes, uint32_t crc = kMpegCrc32Init) {
  const auto& t = detail::kCrc32.t;
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    crc ^= (uint32_t{p[i]} << 24) | (uint32_t{p[i + 1]} << 16) | (uint32_t{p[i + 2]} << 8) |
           uint32_t{p[i + 3]};
    crc = t[3][crc >> 24] ^ t[2][(crc >> 16) & 0xFF] ^ t[1][(crc >> 8) & 0xFF] ^ t[0][crc & 0xFF];
  }
  for (; i < n; ++i) crc = (crc << 8) ^ t[0][(crc >> 24) ^ p[i]];
  return crc;
}

// CRC-16 (0x8005), most significant bit first, over whole bytes.
constexpr uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc = kCrc16Init) {
  for (uint8_t b : bytes) {
    crc = static_cast<uint16_t>((crc << 8) ^ detail::kCrc16Msb[((crc >> 8) ^ b) & 0xFF]);
  }
  return crc;
}

// The same CRC-16 over the low `bits` bits of `value` (0..32), most
// significant of them first; whole bytes go through the table.
constexpr uint16_t crc16_bits(uint16_t crc, uint32_t value, int bits) {
  if (bits > 32) bits = 32;
  while (bits >= 8) {
    bits -= 8;
    uint8_t b = static_cast<uint8_t>(value >> bits);
    crc = static_cast<uint16_t>((crc << 8) ^ detail::kCrc16Msb[((crc >> 8) ^ b) & 0xFF]);
  }
  for (int i = bits - 1; i >= 0; --i) {
    uint32_t in = (value >> i) & 1u;
    uint32_t top = (crc >> 15) & 1u;
    crc = static_cast<uint16_t>(crc << 1);
    if (top ^ in) crc ^= 0x8005;
  }
  return crc;
}

// The same CRC-16 over `n` bits of `buf` starting at bit `start` (bit 0 is
// the most significant bit of buf[0]). The caller keeps start + n within buf.
constexpr uint16_t crc16_bitspan(uint16_t crc, std::span<const uint8_t> buf, size_t start,
                                 size_t n) {
  size_t i = start;
  size_t end = start + n;
  while (i < end && (i & 7) != 0) {
    crc = crc16_bits(crc, (buf[i >> 3] >> (7 - (i & 7))) & 1u, 1);
    ++i;
  }
  for (; i + 8 <= end; i += 8) {
    crc = static_cast<uint16_t>((crc << 8) ^ detail::kCrc16Msb[((crc >> 8) ^ buf[i >> 3]) & 0xFF]);
  }
  for (; i < end; ++i) crc = crc16_bits(crc, (buf[i >> 3] >> (7 - (i & 7))) & 1u, 1);
  return crc;
}

// The reflected CRC-32 of PNG chunks and code images (0xEDB88320, initial
// and final XOR 0xFFFFFFFF): not the section CRC.
constexpr uint32_t crc32_reflected(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) crc = (crc >> 8) ^ detail::kCrc32Reflected[(crc ^ b) & 0xFF];
  return crc ^ 0xFFFFFFFFu;
}

// CRC-16 (0x8005) reflected: least significant bit first (CRC-16/MODBUS).
constexpr uint16_t crc16_reflected(std::span<const uint8_t> bytes, uint16_t crc = kCrc16Init) {
  for (uint8_t b : bytes)
    crc = static_cast<uint16_t>((crc >> 8) ^ detail::kCrc16Lsb[(crc ^ b) & 0xFF]);
  return crc;
}

}  // namespace kvo::crc
