/*
 * Encodes 8-bit RGB or RGBA pixels as a PNG in memory and, on request, writes it to a file.
 * encode_png filters the rows, compresses them with zlib in one go and wraps the result in three
 * chunks through put_chunk. An empty vector means failure, and write_png checks for it before
 * opening the file, so bad input leaves an existing file untouched.
 */
#include "platform/png_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace kvo::platform {
namespace {

// PNG stores its integers with the highest byte first.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t length) {
  put_u32(out, static_cast<uint32_t>(length));
  // Marks the spot after the length field, because the checksum covers the type and the data but
  // not the length.
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (length) out.insert(out.end(), data, data + length);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + start, static_cast<uInt>(4 + length));
  put_u32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::vector<uint8_t> encode_png(const uint8_t* pixels, int width, int height, int channels,
                                size_t stride) {
  // The size limit also keeps the filtered data near 1 GiB at most (16384 rows of 65537 bytes),
  // within zlib's 32-bit counts.
  if (!pixels || width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
      (channels != 3 && channels != 4))
    return {};
  size_t row = static_cast<size_t>(width) * static_cast<size_t>(channels);
  // Rows may be padded, but a stride shorter than a row would make rows overlap.
  if (stride < row) return {};

  // Each row with filter type 1 (difference to the pixel on the left): small
  // output for the flat areas of a screen at little cost.
  std::vector<uint8_t> raw((row + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = pixels + static_cast<size_t>(y) * stride;
    uint8_t* dst = raw.data() + static_cast<size_t>(y) * (row + 1);
    dst[0] = 1;
    for (size_t i = 0; i < row; ++i) {
      // Looks back one whole pixel, so red is compared with red; the first pixel has no neighbour
      // and uses 0.
      uint8_t left = i >= static_cast<size_t>(channels) ? src[i - channels] : 0;
      // The difference wraps at 256, as a decoder's addition does: 5 after 250 is stored as 11,
      // and 250 + 11 gives 5 again.
      dst[1 + i] = static_cast<uint8_t>(src[i] - left);
    }
  }
  // Starts as the worst-case size for the buffer; compress2 then sets it to the bytes really used,
  // which is why the IDAT chunk takes packed_size and not packed.size().
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
    return {};

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  uint8_t header[13];
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  for (int i = 0; i < 4; ++i) {
    // Highest byte first again: a width of 1280 gives 0, 0, 5, 0.
    header[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    header[4 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
  }
  header[8] = 8;                      // bit depth
  header[9] = channels == 4 ? 6 : 2;  // RGBA or RGB
  // Deflate compression, the standard filter set and no interlacing.
  header[10] = header[11] = header[12] = 0;
  put_chunk(out, "IHDR", header, sizeof header);
  put_chunk(out, "IDAT", packed.data(), packed_size);
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

bool write_png(const std::string& file, const uint8_t* pixels, int width, int height, int channels,
               size_t stride) {
  std::vector<uint8_t> png = encode_png(pixels, width, height, channels, stride);
  if (png.empty()) return false;
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // Closes the file even after a short write, and counts an error while flushing as failure.
  return std::fclose(f) == 0 && ok;
}

}  // namespace kvo::platform
