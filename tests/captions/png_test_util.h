// Test helpers: PNG files built byte by byte, a deflate bit writer for
// hand-made streams, and libpng as the reference reader and writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pngtest {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t crc32(const std::uint8_t* p, std::size_t n);

// Appends one chunk with its length and CRC.
void chunk(Bytes& png, const char* type, const Bytes& data);
Bytes ihdr(std::uint32_t w, std::uint32_t h, int depth, int color_type, int interlace);
Bytes signature();
// A complete PNG: signature, IHDR, the extra chunks before IDAT, the zlib
// data split into IDAT chunks of idat_size bytes (0: one chunk), IEND.
struct Chunk {
  std::string type;
  Bytes data;
};
Bytes make_png(std::uint32_t w, std::uint32_t h, int depth, int color_type, int interlace,
               const std::vector<Chunk>& before, const Bytes& zlib_data, std::size_t idat_size = 0,
               bool with_iend = true);

// Deflate bits, least significant first.
class BitWriter {
 public:
  void put(std::uint32_t value, int n);
  void put_huffman(std::uint32_t code, int len);  // code most significant bit first
  void align();
  Bytes finish();
  Bytes bytes;

 private:
  std::uint32_t acc_ = 0;
  int n_ = 0;
};
// A fixed-Huffman literal (0-287 lit/len symbol) and distance symbol.
void fixed_symbol(BitWriter& w, int sym);
void fixed_distance(BitWriter& w, int sym);
// zlib header + the deflate bytes + an Adler-32 of raw.
Bytes zlib_wrap(const Bytes& deflate, const Bytes& raw);
// Raw image data as one stored block, zlib-wrapped.
Bytes zlib_stored(const Bytes& raw);

// libpng: compress raw pixel rows into a PNG.
struct WriteOptions {
  int filter = -1;                    // PNG_FILTER_VALUE_* (0-4) or -1 for libpng's choice
  int level = 6;                      // 0 gives stored blocks
  int strategy = 0;                   // 4 gives fixed Huffman blocks
  int idat_size = 0;                  // 0 default
  std::vector<std::uint8_t> palette;  // RGB triples
  std::vector<std::uint8_t> trns;     // palette alphas
  int trns_gray = -1;                 // grey key
  int trns_rgb[3] = {-1, -1, -1};     // colour key
};
Bytes libpng_write(int w, int h, int depth, int color_type, int interlace, const Bytes& rows_packed,
                   const WriteOptions& opt);
// libpng: decode any PNG to 8-bit RGBA (16-bit samples truncated to their
// high byte). Returns false on error.
bool libpng_read_rgba(const Bytes& png, Bytes& rgba, int& w, int& h);

}  // namespace pngtest
