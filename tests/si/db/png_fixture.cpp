/*
 * Builds small PNG files in memory: scanline bytes are deflated with zlib, wrapped in chunks that
 * carry a length and a CRC, and placed behind the PNG signature. One entry point takes real RGB
 * pixels, the other only a picture size for the header and a few fixed bytes as data.
 */
#include <zlib.h>

#include "tests/si/db/channel_db_fixture.h"

namespace dbtest {

namespace {
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
// The length counts the data alone, but the CRC covers type and data, so start is taken after the
// length is written.
void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  uLong crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
  put32(png, static_cast<uint32_t>(crc));
}
std::vector<uint8_t> build(uint32_t w, uint32_t h, const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  // Eight bits a sample, colour type 2 (RGB without a palette), deflate, standard filtering, no
  // interlace.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> z(size);
  compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
  // compress2 sets size to the bytes it wrote; without the trim, IDAT would end in unused zeros up
  // to the bound.
  z.resize(size);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
}
}  // namespace

std::vector<uint8_t> make_png(int w, int h, const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // filter none
    raw.insert(raw.end(), rgb.begin() + y * w * 3, rgb.begin() + (y + 1) * w * 3);
  }
  return build(static_cast<uint32_t>(w), static_cast<uint32_t>(h), raw);
}

// The data is four bytes whatever w and h say, so a header can declare a huge picture without its
// pixels being allocated.
std::vector<uint8_t> png_with_header(uint32_t w, uint32_t h) { return build(w, h, {0, 1, 2, 3}); }

}  // namespace dbtest
