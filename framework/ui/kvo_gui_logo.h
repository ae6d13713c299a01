// The boot logo: a baseline JPEG decoder into an in-memory 24-bit BMP, and a
// thread that draws the logo on the 800x480 32-bit framebuffer every 4 ms until
// the player ends it (state 2). Nothing in the program starts the thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_LOGO_PATH "/kvo_gtk/share/img/logo/logo_ostrim.jpg"
#define KVO_LOGO_JPEG_MAX 1152000
#define KVO_LOGO_WIDTH 800
#define KVO_LOGO_HEIGHT 480
#define KVO_LOGO_BMP_SIZE (54 + KVO_LOGO_WIDTH * KVO_LOGO_HEIGHT * 3)
#define KVO_BMP_HEADER_SIZE 54

// Decoder results.
#define KVO_JPEG_OK 0
#define KVO_JPEG_ERR_ALLOC 1
#define KVO_JPEG_ERR_NOT_FOUND 2
#define KVO_JPEG_ERR_FORMAT 3
#define KVO_JPEG_ERR_TOO_LARGE 4  // the picture does not fit the BMP buffer

// Decodes a baseline JPEG into a BMP buffer of bmp_size bytes (header, then
// bottom-up rows of blue, green, red). Returns a result code; width and height
// (either may be null) are set once the frame header is read.
int kvo_gui_jpeg_decode(const uint8_t* jpeg, size_t jpeg_size, uint8_t* bmp, size_t bmp_size,
                        int32_t* width, int32_t* height);
// As above; returns the pixel rows (bmp + 54), or null after printing the
// decoder's message ("File format error!").
uint8_t* kvo_gui_jpeg_decode_to_bmp(const uint8_t* jpeg, size_t jpeg_size, uint8_t* bmp,
                                    size_t bmp_size);
// The decoder's integer inverse DCT on one block of 64 dequantised
// coefficients (row-major), in place; results clamped to -256..255.
void kvo_gui_jpeg_idct(int32_t block[64]);

// Copies an 800x480 BMP's rows to a 32-bit framebuffer (first BMP row to row
// 479), pixels 0x00RRGGBB; `line_bytes` is the framebuffer's line length.
void kvo_gui_logo_blit(const uint8_t* bmp, uint8_t* framebuffer, size_t line_bytes);

// Logo state: 0 shown, 2 ended by the player.
void kvo_gui_logo_set_state(int32_t state);
int32_t kvo_gui_logo_get_state(void);
int kvo_gui_logo_thread_create(int priority);
int kvo_gui_logo_thread_start(void);  // priority 7
// Waits for the logo thread to end (tests).
void kvo_gui_logo_thread_join(void);

#ifdef __cplusplus
}
#endif
