// PNG wrapper: in-memory source, lock, memory for the decoder, pixel writers.
#include "captions/png/kvo_isdbt_png.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "captions/text/ccpars_conv.h"

namespace {

// One decode at a time: the decoder and these globals are single instances.
std::mutex g_png_lock;

// Where the put_pal and put_rgb writers store pixels. kvo_isdbt_png_dec fills it under the lock
// before the first decode call; stride counts pixels, not bytes, and width is a divisor in
// pixel_at, hence the default of 1.
struct WriterTarget {
  void* dst = nullptr;
  int stride = 0;
  int x_offset = 0;
  int y_offset = 0;
  int width = 1;
};
WriterTarget g_target;

// These limits do not cap what kvo_isdbt_png_init reports: the decoder returns the header's own
// size and uses the limits to plan scaling.
constexpr int kMaxPixelsInit = 960;
constexpr int kMaxLinesInit = 540;

// Turns the decoder's running pixel number back into a row and column. With width 10, number 23 is
// row 2, column 3; with stride 16 and no offsets that is element 35. T must match the pixel size
// of the destination buffer.
template <typename T>
T& pixel_at(int pixel_number) {
  const long row = g_target.y_offset + pixel_number / g_target.width;
  const long col = g_target.x_offset + pixel_number % g_target.width;
  return static_cast<T*>(g_target.dst)[row * g_target.stride + col];
}

// An index outside 0-127 takes entry 0 instead of reading past the table.
std::uint16_t clut_entry(int index) { return CCPARS_CLUT[index >= 0 && index < 128 ? index : 0]; }

inline std::uint32_t nib(int v) { return static_cast<std::uint32_t>(v) >> 4 & 0xF; }

// Owns the blocks that the decoder keeps pointers into between calls, so it has to live until the
// last pngdec_api call of a decode.
struct WorkMem {
  std::unique_ptr<std::uint8_t[]> instance;
  std::unique_ptr<pngdec_info> info;
};

}  // namespace

extern "C" {

// Copies what is left when less than the requested amount remains, and returns a count of bytes,
// not of items. The source record advances with each copy; 0 means bad arguments or no data.
int kvo_isdbt_png_data_read(void* dst, int size, int count, void* user) {
  auto* src = static_cast<kvo_isdbt_png_source*>(user);
  const long n = static_cast<long>(size) * count;
  if (!src || !dst || n < 1 || src->left < 1) {
    std::printf("[%s] read_bytes:%d, total_size:%d\n", "kvo_isdbt_png_data_read",
                static_cast<int>(n), src ? src->left : 0);
    return 0;
  }
  const int copy = n < src->left ? static_cast<int>(n) : src->left;
  std::memcpy(dst, src->data + src->pos, static_cast<std::size_t>(copy));
  src->pos += copy;
  src->left -= copy;
  return copy;
}

void kvo_isdbt_png_put_pal16(int v1, int, int, int, int pn, int, int, int) {
  pixel_at<std::uint16_t>(pn) = clut_entry(v1);
}

void kvo_isdbt_png_put_pal16_swap(int v1, int, int, int, int pn, int, int, int) {
  const std::uint16_t c = clut_entry(v1);
  // Rotates the top nibble to the bottom: 0xF123 becomes 0x123F. The cast drops the bits shifted
  // above 16.
  pixel_at<std::uint16_t>(pn) = static_cast<std::uint16_t>(c << 4 | c >> 12);
}

void kvo_isdbt_png_put_pal32(int v1, int, int, int, int pn, int, int, int) {
  const std::uint32_t c = clut_entry(v1);
  std::uint32_t out = 0;
  // Goes from the top nibble down and writes each one twice, so 0xF123 becomes 0xFF112233.
  for (int k = 3; k >= 0; --k) {
    const std::uint32_t n = c >> (k * 4) & 0xF;
    out = out << 8 | n << 4 | n;
  }
  pixel_at<std::uint32_t>(pn) = out;
}

void kvo_isdbt_png_put_rgb16(int r, int g, int b, int, int pn, int, int, int) {
  // Keeps the high nibble of each component under a full alpha nibble: (0xAB, 0xCD, 0xEF) gives
  // 0xFACE.
  pixel_at<std::uint16_t>(pn) =
      static_cast<std::uint16_t>(0xF000 | nib(r) << 8 | nib(g) << 4 | nib(b));
}

void kvo_isdbt_png_put_rgb16_alt(int r, int g, int b, int, int pn, int, int, int) {
  // Same reduction with alpha in the low nibble: (0xAB, 0xCD, 0xEF) gives 0xACEF.
  pixel_at<std::uint16_t>(pn) =
      static_cast<std::uint16_t>(nib(r) << 12 | nib(g) << 8 | nib(b) << 4 | 0xF);
}

void kvo_isdbt_png_put_rgb32(int r, int g, int b, int, int pn, int, int, int) {
  // Multiplying by 0x11 doubles the nibble, so 0xAB is stored as 0xAA and the output has the same
  // 16 levels per component as the palette path.
  pixel_at<std::uint32_t>(pn) =
      0xFF000000u | (nib(r) * 0x11u) << 16 | (nib(g) * 0x11u) << 8 | nib(b) * 0x11u;
}

}  // extern "C"

namespace {

// Allocates the decoder's blocks and runs operation 0; nullptr on failure
// (the message is printed with the caller's name).
bool start_decoder(const char* who, const std::uint8_t* data, int size, int max_w, int max_h,
                   int options, kvo_isdbt_png_source* src, WorkMem& mem) {
  mem.instance.reset(
      new (std::nothrow)
          std::uint8_t[PNGDEC_WORK_MEM_SIZE]);  // not cleared: the decoder sets what it reads
  if (!mem.instance) {
    std::printf("[%s] pInstanceMem alloc ERROR\n", who);
    return false;
  }
  mem.info.reset(new (std::nothrow) pngdec_info{});
  if (!mem.info) {
    std::printf("[%s] pPD_init_Mem alloc ERROR\n", who);
    return false;
  }
  *src = {data, size, 0};
  pngdec_info& info = *mem.info;
  info.max_width = max_w;
  info.max_height = max_h;
  info.work_mem = mem.instance.get();
  // The decoder keeps this pointer and reads through it during operation 1 too, so src must
  // outlive the decode; both callers hold it on their stack.
  info.read_user = src;
  info.input_size = size;
  info.options = options;
  if (pngdec_api(0, &info, kvo_isdbt_png_data_read, nullptr) == -1) {
    std::printf("[%s] Initialization Failure\n", who);
    return false;
  }
  return true;
}

}  // namespace

extern "C" int kvo_isdbt_png_init(const std::uint8_t* data, int size, int* width, int* height) {
  if (!data || size <= 0 || !width || !height) {
    std::printf("[%s] Input parameter error(0x%p, %d)\n", "kvo_isdbt_png_init",
                static_cast<const void*>(data), size);
    return -1;
  }
  // Taken before the work memory is declared, so that memory is released while the lock is still
  // held.
  std::lock_guard<std::mutex> lock(g_png_lock);
  WorkMem mem;
  kvo_isdbt_png_source src{};
  if (!start_decoder("kvo_isdbt_png_init", data, size, kMaxPixelsInit, kMaxLinesInit,
                     PNGDEC_OPT_INDEX, &src, mem))
    return -1;
  *width = mem.info->width;
  *height = mem.info->height;
  return 0;
}

extern "C" int kvo_isdbt_png_dec(const std::uint8_t* data, int size, void* dst, int stride,
                                 int x_offset, int y_offset, int width, int height,
                                 int pixel_format, int rgb_flag) {
  static const char* const kWho = "kvo_isdbt_png_dec";
  if (!data || size <= 0 || !dst || width <= 0 || height <= 0 || stride < width || x_offset < 0 ||
      y_offset < 0 || pixel_format < 0 || pixel_format > 2) {
    std::printf("[%s] Input parameter error(src:0x%p, %d, dst:0x%p, %d, %d, %d)\n", kWho,
                static_cast<const void*>(data), size, dst, stride, width, height);
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_png_lock);
  WorkMem mem;
  kvo_isdbt_png_source src{};
  // The expected size is passed as the limit. An image of that size is then neither scaled nor
  // shifted, and the decoder's pixel number equals y * width + x, which is what pixel_at undoes.
  if (!start_decoder(kWho, data, size, width, height, rgb_flag ? 0 : PNGDEC_OPT_INDEX, &src, mem))
    return -1;
  const pngdec_info& info = *mem.info;
  // Refused before any pixel is written, so dst is untouched on a size mismatch.
  if (info.width != width || info.height != height) {
    std::printf("[%s] Invalid image size(%d:%d != %d:%d)\n", kWho, info.width, info.height, width,
                height);
    return -1;
  }
  g_target = {dst, stride, x_offset, y_offset, width};
  // The size is known only after operation 0 has read the header.
  std::unique_ptr<std::uint8_t[]> heap(
      new (std::nothrow) std::uint8_t[static_cast<std::size_t>(info.heap_size)]());
  if (!heap) {
    std::printf("==> pHeapBuf allocation error\n");
    return -1;
  }
  // Row is pixel_format, column is rgb_flag; the range check on pixel_format above protects this
  // lookup.
  static const pngdec_pixel_fn kWriters[3][2] = {
      {kvo_isdbt_png_put_pal16, kvo_isdbt_png_put_rgb16},
      {kvo_isdbt_png_put_pal16_swap, kvo_isdbt_png_put_rgb16_alt},
      {kvo_isdbt_png_put_pal32, kvo_isdbt_png_put_rgb32},
  };
  pngdec_decode_param param{};
  param.heap = heap.get();
  param.speed = 0;
  param.alpha_delivery = 0;
  param.explicit_position = 0;
  param.writer = kWriters[pixel_format][rgb_flag ? 1 : 0];
  int r;
  // A positive result means more work is left, 0 a complete image, negative an error. Rows
  // delivered before an error stay in dst.
  do {
    r = pngdec_api(1, &param, kvo_isdbt_png_data_read, nullptr);
  } while (r > 0);
  if (r < 0) std::printf(" Decoding Failure [Error_code: %d]!!!\n", r);
  return r;
}

namespace kvo::captions {

namespace {
std::uint8_t* g_rgba = nullptr;
int g_rgba_width = 0;

// Places pixels by x and y and ignores the pixel number, which is computed with a row length of
// INT_MAX here and does not fit an int beyond the first rows.
void put_rgba(int r, int g, int b, int a, int, int x, int y, int) {
  std::uint8_t* p = g_rgba + (static_cast<std::size_t>(y) * static_cast<std::size_t>(g_rgba_width) +
                              static_cast<std::size_t>(x)) *
                                 4;
  p[0] = static_cast<std::uint8_t>(r);
  p[1] = static_cast<std::uint8_t>(g);
  p[2] = static_cast<std::uint8_t>(b);
  p[3] = static_cast<std::uint8_t>(a);
}
}  // namespace

int png_decode_rgba(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& rgba,
                    int& width, int& height, std::size_t max_pixels) {
  rgba.clear();
  width = height = 0;
  if (!data || size == 0 || size > INT_MAX) return -1;
  // The whole file is at hand: a chunk that claims more bytes than the file
  // holds is a truncated file, even where the rows came out before its end.
  for (std::size_t p = 8; p < size;) {
    // A chunk takes 12 bytes besides its data: length, type and CRC. This test also keeps size - p
    // - 12 below from wrapping.
    if (size - p < 12) return -1;
    const std::uint32_t len = static_cast<std::uint32_t>(data[p]) << 24 | data[p + 1] << 16 |
                              data[p + 2] << 8 | data[p + 3];
    if (len > size - p - 12) return -1;
    if (std::memcmp(data + p + 4, "IEND", 4) == 0) break;
    p += 12 + static_cast<std::size_t>(len);
  }
  std::lock_guard<std::mutex> lock(g_png_lock);
  std::unique_ptr<std::uint8_t[]> work(new std::uint8_t[PNGDEC_WORK_MEM_SIZE]);
  kvo_isdbt_png_source src{data, static_cast<int>(size), 0};
  pngdec_info info{};
  // With no practical limit the image is never scaled.
  info.max_width = INT_MAX;
  info.max_height = INT_MAX;
  info.work_mem = work.get();
  info.read_user = &src;
  info.input_size = static_cast<int>(size);
  if (pngdec_api(0, &info, kvo_isdbt_png_data_read, nullptr) != 0) return -1;
  // Checked before the output is allocated, so a small file with a huge declared size costs no
  // pixel memory.
  if (static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height) > max_pixels)
    return -1;
  width = info.width;
  height = info.height;
  rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  std::unique_ptr<std::uint8_t[]> heap(new std::uint8_t[static_cast<std::size_t>(info.heap_size)]);
  g_rgba = rgba.data();
  g_rgba_width = width;
  pngdec_decode_param param{};
  param.heap = heap.get();
  param.speed = 4;
  param.alpha_delivery = 1;
  // The offsets stay 0 from param{}. Centring would instead move the image towards the middle of
  // an INT_MAX-wide area and put_rgba would write far outside the buffer.
  param.explicit_position = 1;
  param.writer = put_rgba;
  int r;
  do {
    r = pngdec_api(1, &param, kvo_isdbt_png_data_read, nullptr);
  } while (r > 0);
  // On a decode error rgba, width and height keep their values, with undelivered pixels left at
  // zero.
  g_rgba = nullptr;
  return r;
}

}  // namespace kvo::captions
