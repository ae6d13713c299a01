/*
 * Checks the table-driven CRC functions against fixed check values and against slow loops that
 * handle one bit at a time. The references share no code with the functions under test, so an
 * error in a table or in the stride shows up as a mismatch. Random input comes from fixed seeds,
 * which makes a failure repeatable. Further tests cover chaining a CRC over pieces and starting at
 * any bit.
 */
#include "common/kvo_crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using kvo::crc::crc16;
using kvo::crc::crc16_bits;
using kvo::crc::crc16_bitspan;
using kvo::crc::crc16_reflected;
using kvo::crc::mpeg_crc32;

// Bit-at-a-time references, written straight from the polynomials.
uint32_t ref_crc32(const std::vector<uint8_t>& b) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t x : b) {
    for (int i = 7; i >= 0; --i) {
      // The register's top bit and the message bit together decide whether the polynomial is
      // applied, so no zero bits have to be appended to the message.
      uint32_t top = (crc >> 31) ^ ((x >> i) & 1u);
      crc <<= 1;
      if (top) crc ^= 0x04C11DB7u;
    }
  }
  return crc;
}

uint16_t ref_crc16_msb_bit(uint16_t crc, unsigned bit) {
  unsigned top = ((crc >> 15) & 1u) ^ bit;
  crc = static_cast<uint16_t>(crc << 1);
  if (top) crc ^= 0x8005;
  return crc;
}

uint16_t ref_crc16_lsb(const std::vector<uint8_t>& b) {
  uint16_t crc = 0xFFFF;
  for (uint8_t x : b) {
    crc ^= x;
    // Here bits leave at the low end, so the polynomial is 0x8005 with its bits reversed, 0xA001.
    for (int k = 0; k < 8; ++k)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& x : v) x = static_cast<uint8_t>(rng());
  return v;
}

const std::vector<uint8_t> kCheck{'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Checksums, StandardCheckValuesAndEmptyInput) {
  EXPECT_EQ(mpeg_crc32(kCheck), 0x0376E6E7u);
  EXPECT_EQ(crc16(kCheck), 0xAEE7);            // 0x8005, MSB first, initial 0xFFFF
  EXPECT_EQ(crc16_reflected(kCheck), 0x4B37);  // the same polynomial reflected
  // This form inverts its result at the end, so empty input gives 0; mpeg_crc32 does not, and
  // returns its initial value.
  EXPECT_EQ(kvo::crc::crc32_reflected(kCheck), 0xCBF43926u);
  EXPECT_EQ(kvo::crc::crc32_reflected({}), 0u);
  EXPECT_EQ(mpeg_crc32({}), 0xFFFFFFFFu);
  EXPECT_EQ(crc16({}), 0xFFFF);
  EXPECT_EQ(crc16_reflected({}), 0xFFFF);
  static_assert(mpeg_crc32(std::span<const uint8_t>{}) == 0xFFFFFFFFu, "usable at compile time");
}

TEST(Checksums, TablesAgreeWithBitwiseReferencesAtEveryLength) {
  // Lengths around the four-byte stride of the CRC-32, and a section-sized one.
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 183u, 1021u, 4096u}) {
    auto b = random_bytes(n, static_cast<uint32_t>(n) + 1);
    EXPECT_EQ(mpeg_crc32(b), ref_crc32(b)) << n;
    EXPECT_EQ(crc16_reflected(b), ref_crc16_lsb(b)) << n;
    uint32_t ref32 = 0xFFFFFFFFu;
    for (uint8_t x : b) {
      ref32 ^= x;
      // Negating the low bit gives a mask of all ones or all zeros, so the polynomial is applied
      // only when a 1 is shifted out.
      for (int k = 0; k < 8; ++k) ref32 = (ref32 >> 1) ^ (0xEDB88320u & (0u - (ref32 & 1u)));
    }
    EXPECT_EQ(kvo::crc::crc32_reflected(b), ref32 ^ 0xFFFFFFFFu) << n;
    uint16_t ref = 0xFFFF;
    for (uint8_t x : b)
      for (int i = 7; i >= 0; --i) ref = ref_crc16_msb_bit(ref, (x >> i) & 1u);
    EXPECT_EQ(crc16(b), ref) << n;
  }
}

TEST(Checksums, SectionWithItsCrcAppendedChecksToZeroAndContinues) {
  auto s = random_bytes(40, 7);
  uint32_t crc = mpeg_crc32(s);
  // The CRC must follow most significant byte first, the order in which the register shifts, for
  // the remainder to become 0.
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  EXPECT_EQ(mpeg_crc32(s), 0u);
  // Running in two pieces gives the same as one run.
  std::span<const uint8_t> all(s);
  // The second argument is the running value. With no final inversion, the result for the first 13
  // bytes can be passed on as it is.
  EXPECT_EQ(mpeg_crc32(all.subspan(13), mpeg_crc32(all.first(13))), 0u);
  EXPECT_EQ(crc16(all.subspan(5), crc16(all.first(5))), crc16(all));
}

TEST(Checksums, BitGranularCrc16MatchesTheBitLoop) {
  auto b = random_bytes(64, 99);
  // Any split of a value into bits, and any bit range of a buffer.
  for (int bits : {0, 1, 3, 7, 8, 9, 15, 16, 17, 24, 31, 32}) {
    uint32_t v = 0x9E3779B9u;
    uint16_t ref = 0x1234;
    for (int i = bits - 1; i >= 0; --i) ref = ref_crc16_msb_bit(ref, (v >> i) & 1u);
    // Shifting a 32-bit 1 by 32 is undefined, so the full width skips the mask.
    EXPECT_EQ(crc16_bits(0x1234, bits == 32 ? v : v & ((1u << bits) - 1), bits), ref) << bits;
  }
  for (size_t start : {0u, 1u, 5u, 8u, 13u}) {
    for (size_t n : {0u, 1u, 6u, 8u, 11u, 16u, 100u, 300u}) {
      uint16_t ref = 0xFFFF;
      // Bits count from the top of each byte: bit 13 is in byte 1 under the mask 0x04. The longest
      // range ends at bit 313, inside the 512 available.
      for (size_t i = start; i < start + n; ++i)
        ref = ref_crc16_msb_bit(ref, (b[i / 8] >> (7 - i % 8)) & 1u);
      EXPECT_EQ(crc16_bitspan(0xFFFF, b, start, n), ref) << start << "+" << n;
    }
  }
}

}  // namespace
