// Fuzz harness for the PNG decoder. An input that starts with the PNG
// signature is decoded as it is; any other input is shaped into a PNG (its
// first bytes give the header, the rest becomes the zlib data in IDAT chunks
// of a chosen size) so that mutations reach the inflater and the row code.
// Every pixel must land inside the output area.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "captions/png/kvo_isdbt_png.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kMaxW = 48;
constexpr int kMaxH = 40;

void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(Bytes& png, const char* type, const std::uint8_t* data, std::size_t n) {
  put32(png, static_cast<std::uint32_t>(n));
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data, data + n);
  put32(png, 0);  // the decoder does not check CRCs
}

Bytes shape(const std::uint8_t* d, std::size_t n) {
  Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const std::uint8_t w = static_cast<std::uint8_t>(1 + d[0] % 96),
                     h = static_cast<std::uint8_t>(1 + d[1] % 80);
  static const std::uint8_t kDepth[] = {1, 2, 4, 8, 16};
  static const std::uint8_t kType[] = {0, 2, 3, 4, 6};
  const std::uint8_t ihdr[13] = {0,
                                 0,
                                 0,
                                 w,
                                 0,
                                 0,
                                 0,
                                 h,
                                 kDepth[d[2] % 5],
                                 kType[d[3] % 5],
                                 0,
                                 0,
                                 static_cast<std::uint8_t>(d[4] & 1)};
  chunk(png, "IHDR", ihdr, sizeof ihdr);
  if (ihdr[9] == 3) {
    std::uint8_t pal[3 * 16];
    for (int i = 0; i < 48; ++i) pal[i] = static_cast<std::uint8_t>(i * 37);
    chunk(png, "PLTE", pal, sizeof pal);
    if (d[5] & 1) chunk(png, "tRNS", pal, d[5] % 20);
  }
  const std::size_t split = 1 + d[6] % 64;
  Bytes z = {0x78, 0x9C};
  z.insert(z.end(), d + 8, d + n);
  for (std::size_t at = 0; at < z.size(); at += split)
    chunk(png, "IDAT", z.data() + at, std::min(split, z.size() - at));
  if (d[7] & 1) chunk(png, "IEND", nullptr, 0);
  return png;
}

void check_pixel(int, int, int, int alpha, int pn, int x, int y, int one) {
  if (x < 0 || y < 0 || x >= kMaxW || y >= kMaxH || pn != y * kMaxW + x || one != 1 || alpha < 0 ||
      alpha > 255)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9 || size > (1u << 20)) return 0;
  const bool raw = std::memcmp(data, "\x89PNG", 4) == 0;
  const Bytes png = raw ? Bytes(data, data + size) : shape(data, size);
  const int options = data[size - 1] & 0x10;

  // The decoder straight: a small area, so large images take the scaled path.
  std::vector<std::uint8_t> work(PNGDEC_WORK_MEM_SIZE + 3);
  kvo_isdbt_png_source src{png.data(), static_cast<int>(png.size()), 0};
  pngdec_info info{};
  info.max_width = kMaxW;
  info.max_height = kMaxH;
  info.work_mem = work.data() + (data[0] & 3);  // unaligned blocks too
  info.read_user = &src;
  info.input_size = static_cast<int>(png.size());
  info.options = options;
  if (pngdec_api(0, &info, kvo_isdbt_png_data_read, nullptr) == 0) {
    std::vector<std::uint8_t> heap(static_cast<std::size_t>(info.heap_size));
    pngdec_decode_param p{};
    p.heap = heap.data();
    p.speed = data[1] % 5;
    p.alpha_delivery = 1;
    p.writer = check_pixel;
    int r, calls = 0;
    do {
      r = pngdec_api(1, &p, kvo_isdbt_png_data_read, nullptr);
    } while (r > 0 && ++calls < 1000000);
    if (r > 0) std::abort();  // the step-wise decode must end
  }

  // The wrapper into a buffer of exactly the image size.
  int w = 0, h = 0;
  if (kvo_isdbt_png_init(png.data(), static_cast<int>(png.size()), &w, &h) == 0 && w > 0 && h > 0 &&
      w <= 96 && h <= 96) {
    std::vector<std::uint32_t> dst(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    kvo_isdbt_png_dec(png.data(), static_cast<int>(png.size()), dst.data(), w, 0, 0, w, h,
                      data[2] % 3, data[3] & 1);
  }
  return 0;
}
