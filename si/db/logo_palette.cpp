/*
 * Copies a PNG and, if it is a palette image with no PLTE ahead of its first IDAT, splices in one
 * built from CCPARS_clut_source right after IHDR. Input that fails a check comes back as an
 * unchanged copy.
 */
#include "si/db/logo_palette.h"

#include <cstring>

#include "captions/text/ccpars_conv.h"
#include "common/kvo_crc.h"

namespace kvo::si::db {

namespace {

uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// The PNG chunk CRC (reflected CRC-32 of type and data).
uint32_t png_crc(const uint8_t* p, size_t n) { return kvo::crc::crc32_reflected({p, n}); }

}  // namespace

std::vector<uint8_t> logo_with_palette(const uint8_t* png, size_t size) {
  std::vector<uint8_t> out(png, png + size);
  // Signature, then IHDR: length 13, "IHDR", fields, CRC.
  constexpr size_t kIhdrEnd = 8 + 8 + 13 + 4;
  if (size < kIhdrEnd || be32(png + 8) != 13 || std::memcmp(png + 12, "IHDR", 4) != 0) return out;
  if (png[8 + 8 + 9] != 3) return out;  // not a palette image
  for (size_t at = kIhdrEnd; at + 8 <= size;) {
    uint32_t length = be32(png + at);
    if (std::memcmp(png + at + 4, "PLTE", 4) == 0) return out;  // has its own
    if (std::memcmp(png + at + 4, "IDAT", 4) == 0) break;
    // Subtracting avoids overflow from a huge length, and the loop condition keeps the difference
    // from wrapping. The CRC is not counted, so a cut-off one moves at past size and ends the
    // loop.
    if (length > size - at - 8) return out;
    at += 12 + static_cast<size_t>(length);
  }
  // The type leads this buffer because the CRC covers it, while the length field does not: 128
  // colours make 388 bytes here but a length of 384.
  std::vector<uint8_t> chunk = {'P', 'L', 'T', 'E'};
  for (int i = 0; i < CCPARS_CLUT_SIZE; ++i)
    for (int c = 0; c < 3; ++c) chunk.push_back(static_cast<uint8_t>(CCPARS_clut_source[i][c]));
  std::vector<uint8_t> plte;
  put32(plte, static_cast<uint32_t>(chunk.size() - 4));
  plte.insert(plte.end(), chunk.begin(), chunk.end());
  put32(plte, png_crc(chunk.data(), chunk.size()));
  out.insert(out.begin() + static_cast<long>(kIhdrEnd), plte.begin(), plte.end());
  return out;
}

}  // namespace kvo::si::db
