// PNG wrapper for caption bitmaps and station logos: header query and full
// decode into a caller's 16- or 32-bit pixel buffer. Calls are serialised by
// one lock (the decoder has a single global instance).
#pragma once

#include <stdint.h>

#include "captions/png/pngdec.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0 with the image size from the header, or -1.
int kvo_isdbt_png_init(const uint8_t* data, int size, int* width, int* height);

// Decodes the whole image into dst (stride in pixels) at (x_offset, y_offset).
// pixel_format 0 and 1 write 16-bit pixels, 2 one 32-bit word per pixel
// (0xAARRGGBB, each 4-bit component doubled); rgb_flag 0 maps palette indexes
// through the caption colour table, non-zero writes true colour with full
// alpha. Returns 0 when the whole image was decoded, the decoder's negative
// code when decoding fails, -1 for bad arguments, lack of memory, a decoder
// that cannot start, or an image whose size is not width x height.
int kvo_isdbt_png_dec(const uint8_t* data, int size, void* dst, int stride, int x_offset,
                      int y_offset, int width, int height, int pixel_format, int rgb_flag);

// The in-memory read callback; user points to a kvo_isdbt_png_source.
typedef struct kvo_isdbt_png_source {
  const uint8_t* data;
  int32_t left;
  int32_t pos;
} kvo_isdbt_png_source;
int kvo_isdbt_png_data_read(void* dst, int size, int count, void* user);

// Pixel writers (wrapper globals give destination, stride, offsets, width).
void kvo_isdbt_png_put_pal16(int v1, int v2, int v3, int alpha, int pixel_number, int x, int y,
                             int one);
void kvo_isdbt_png_put_pal16_swap(int v1, int v2, int v3, int alpha, int pixel_number, int x, int y,
                                  int one);
void kvo_isdbt_png_put_pal32(int v1, int v2, int v3, int alpha, int pixel_number, int x, int y,
                             int one);
void kvo_isdbt_png_put_rgb16(int v1, int v2, int v3, int alpha, int pixel_number, int x, int y,
                             int one);
void kvo_isdbt_png_put_rgb16_alt(int v1, int v2, int v3, int alpha, int pixel_number, int x, int y,
                                 int one);
void kvo_isdbt_png_put_rgb32(int v1, int v2, int v3, int alpha, int pixel_number, int x, int y,
                             int one);

#ifdef __cplusplus
}

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvo::captions {

// Decodes a PNG to 8-bit RGBA (rows top to bottom, no padding), under the
// wrapper's lock. Returns 0, the decoder's negative code, or -1 (also for
// images above max_pixels pixels).
int png_decode_rgba(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& rgba,
                    int& width, int& height, std::size_t max_pixels = std::size_t{1} << 26);

}  // namespace kvo::captions
#endif
