/*
 * Makes and reads PNG data for tests by two routes. The hand-built route goes from raw bytes or
 * BitWriter output through zlib_wrap into make_png, which cuts the stream into chunks that carry
 * real CRCs, so headers and bit patterns can be chosen freely. The libpng route writes packed rows
 * to a vector and reads a file back as RGBA through memory callbacks, which gives an independent
 * reference. The functions share no state; a BitWriter keeps a partly filled byte, so finish must
 * be called before its bytes are wrapped.
 */
#include "tests/captions/png_test_util.h"

#include <png.h>

#include <cstring>
#include <stdexcept>

namespace pngtest {

// Works bit by bit on the reflected polynomial, without a table. Empty input gives 0, because the
// initial and final inversions cancel.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return c ^ 0xFFFFFFFFu;
}

// Big-endian, as PNG and the zlib trailer need: 0x0102 becomes 00 00 01 02.
static void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// type must point to at least four characters; exactly four are copied.
void chunk(Bytes& png, const char* type, const Bytes& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  // Taken after the length is written, because the CRC covers the type and the data but not the
  // length.
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put32(png, crc32(png.data() + start, png.size() - start));
}

Bytes signature() { return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}; }

// Values are written unchecked, so a test can also ask for an illegal depth or color type. The two
// zeros are the compression and filter methods.
Bytes ihdr(std::uint32_t w, std::uint32_t h, int depth, int color_type, int interlace) {
  Bytes d;
  put32(d, w);
  put32(d, h);
  d.push_back(static_cast<std::uint8_t>(depth));
  d.push_back(static_cast<std::uint8_t>(color_type));
  d.push_back(0);
  d.push_back(0);
  d.push_back(static_cast<std::uint8_t>(interlace));
  return d;
}

Bytes make_png(std::uint32_t w, std::uint32_t h, int depth, int color_type, int interlace,
               const std::vector<Chunk>& before, const Bytes& zlib_data, std::size_t idat_size,
               bool with_iend) {
  Bytes png = signature();
  chunk(png, "IHDR", ihdr(w, h, depth, color_type, interlace));
  for (const Chunk& c : before) chunk(png, c.type.c_str(), c.data);
  // A step of 0 would keep the loop below from ever advancing. With 10 bytes and a size of 4 the
  // chunks hold 4, 4 and 2 bytes; empty data gives no IDAT at all.
  if (idat_size == 0) idat_size = zlib_data.size() ? zlib_data.size() : 1;
  for (std::size_t at = 0; at < zlib_data.size(); at += idat_size) {
    const std::size_t n = std::min(idat_size, zlib_data.size() - at);
    chunk(png, "IDAT",
          Bytes(zlib_data.begin() + static_cast<long>(at),
                zlib_data.begin() + static_cast<long>(at + n)));
  }
  if (with_iend) chunk(png, "IEND", {});
  return png;
}

// Fills each byte from its low bit up. On an empty writer put(6, 3) adds 0, 1, 1 and leaves acc_
// at 6. n must not exceed 32, the width of value.
void BitWriter::put(std::uint32_t value, int n) {
  for (int i = 0; i < n; ++i) {
    acc_ |= ((value >> i) & 1u) << n_;
    if (++n_ == 8) {
      bytes.push_back(static_cast<std::uint8_t>(acc_));
      acc_ = 0;
      n_ = 0;
    }
  }
}

// Deflate packs Huffman codes from their top bit, the reverse of other fields, hence the one-bit
// puts: put_huffman(6, 3) adds 1, 1, 0 and leaves acc_ at 3 on an empty writer.
void BitWriter::put_huffman(std::uint32_t code, int len) {
  for (int i = len - 1; i >= 0; --i) put((code >> i) & 1u, 1);
}

void BitWriter::align() {
  // With 3 bits pending this adds 5 zeros, and put then flushes the byte. On a byte boundary
  // nothing is added.
  if (n_) put(0, 8 - n_);
}

Bytes BitWriter::finish() {
  align();
  return bytes;
}

// Maps a symbol to its fixed code by range: 65 gives 0x71 in 8 bits, 144 gives 0x190 in 9, and
// 256, the end of block, gives seven zero bits. Extra bits of length symbols are left to the
// caller, through put.
void fixed_symbol(BitWriter& w, int sym) {
  if (sym < 144)
    w.put_huffman(0x30 + static_cast<std::uint32_t>(sym), 8);
  else if (sym < 256)
    w.put_huffman(0x190 + static_cast<std::uint32_t>(sym - 144), 9);
  else if (sym < 280)
    w.put_huffman(static_cast<std::uint32_t>(sym - 256), 7);
  else
    w.put_huffman(0xC0 + static_cast<std::uint32_t>(sym - 280), 8);
}

void fixed_distance(BitWriter& w, int sym) { w.put_huffman(static_cast<std::uint32_t>(sym), 5); }

// The checksum is taken over raw, so raw must be what the deflate bytes expand to. For the single
// byte 1, a and b both end at 2 and the trailer is 00 02 00 02.
Bytes zlib_wrap(const Bytes& deflate, const Bytes& raw) {
  Bytes z = {0x78, 0x01};
  z.insert(z.end(), deflate.begin(), deflate.end());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, b << 16 | a);
  return z;
}

Bytes zlib_stored(const Bytes& raw) {
  Bytes d;
  std::size_t at = 0;
  // The body runs once even for empty input, which gives a final block of length 0. 70000 bytes
  // become two blocks, of 65535 and 4465, since the length field has 16 bits.
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    d.push_back(last ? 1 : 0);
    d.push_back(static_cast<std::uint8_t>(n));
    d.push_back(static_cast<std::uint8_t>(n >> 8));
    // The length is followed by its complement, low byte first: 5 is stored as 05 00 FA FF.
    d.push_back(static_cast<std::uint8_t>(~n));
    d.push_back(static_cast<std::uint8_t>(~n >> 8));
    d.insert(d.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    at += n;
  } while (at < raw.size());
  return zlib_wrap(d, raw);
}

namespace {

void write_to_vector(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Needed because a null flush callback makes libpng use its default, which treats the io pointer
// as a FILE*.
void flush_nothing(png_structp) {}

struct ReadSource {
  const Bytes* data;
  std::size_t pos;
};
void read_from_vector(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<ReadSource*>(png_get_io_ptr(png));
  // png_error does not return; it jumps to the setjmp in libpng_read_rgba, so a truncated file
  // ends as false.
  if (src->pos + n > src->data->size()) png_error(png, "read past the end");
  std::memcpy(out, src->data->data() + src->pos, n);
  src->pos += n;
}

}  // namespace

// rows_packed holds h rows of equal length without filter bytes. The row length is found by
// dividing by h, so h must not be 0.
Bytes libpng_write(int w, int h, int depth, int color_type, int interlace, const Bytes& rows_packed,
                   const WriteOptions& opt) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng write failed");
  }
  png_set_write_fn(png, &out, write_to_vector, flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth,
               color_type, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!opt.palette.empty()) {
    std::vector<png_color> pal(opt.palette.size() / 3);
    for (std::size_t i = 0; i < pal.size(); ++i)
      pal[i] = {opt.palette[3 * i], opt.palette[3 * i + 1], opt.palette[3 * i + 2]};
    png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
  }
  // The alpha list wins over a color key when both are set.
  if (!opt.trns.empty()) {
    png_set_tRNS(png, info, opt.trns.data(), static_cast<int>(opt.trns.size()), nullptr);
  } else if (opt.trns_gray >= 0 || opt.trns_rgb[0] >= 0) {
    png_color_16 key{};
    key.gray = static_cast<png_uint_16>(opt.trns_gray);
    key.red = static_cast<png_uint_16>(opt.trns_rgb[0]);
    key.green = static_cast<png_uint_16>(opt.trns_rgb[1]);
    key.blue = static_cast<png_uint_16>(opt.trns_rgb[2]);
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (opt.filter >= 0) {
    // Turns the filter number 0-4 into libpng's bit flag; a larger number would index past the
    // table.
    static const int masks[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                                 PNG_FILTER_PAETH};
    png_set_filter(png, PNG_FILTER_TYPE_BASE, masks[opt.filter]);
  }
  png_set_compression_level(png, opt.level);
  png_set_compression_strategy(png, opt.strategy);
  // libpng emits an IDAT chunk when this buffer fills, so its size sets the chunk size.
  if (opt.idat_size > 0)
    png_set_compression_buffer_size(png, static_cast<png_size_t>(opt.idat_size));
  png_write_info(png, info);
  const std::size_t stride = rows_packed.size() / static_cast<std::size_t>(h);
  std::vector<png_bytep> rows(static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y)
    rows[static_cast<std::size_t>(y)] =
        const_cast<png_bytep>(rows_packed.data() + stride * static_cast<std::size_t>(y));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// On false, w, h and rgba may already have been changed, so callers must not use them.
bool libpng_read_rgba(const Bytes& data, Bytes& rgba, int& w, int& h) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ReadSource src{&data, 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &src, read_from_vector);
  png_read_info(png, info);
  // Together these settings bring each color type to four 8-bit channels; the 0xFF filler goes
  // only to images that have no alpha of their own. They must come before png_read_update_info,
  // which applies them to the row layout.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  w = static_cast<int>(png_get_image_width(png, info));
  h = static_cast<int>(png_get_image_height(png, info));
  rgba.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
  std::vector<png_bytep> rows(static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y)
    rows[static_cast<std::size_t>(y)] =
        rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace pngtest
