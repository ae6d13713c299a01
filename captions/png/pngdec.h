// PNG decoder with its own inflate. One image at a time from one global
// instance: callers serialise its use (the wrapper in kvo_isdbt_png.h does).
// The caller supplies all memory: a 49412-byte working block for operation 0
// and a row heap of the reported size for operation 1. Pixels go one by one
// to a writer callback; no image-sized buffer is needed.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PNGDEC_WORK_MEM_SIZE = 49412,  // working block handed in by the caller
  PNGDEC_OPT_INDEX = 0x10,       // deliver palette indexes instead of colours
  PNGDEC_ERR = -1,               // format, memory, Huffman, zlib or read fault
  PNGDEC_ERR_INPUT_END = -100,   // the data ended before the image did
};

// (destination, 1, count, user) -> bytes delivered.
typedef int (*pngdec_read_fn)(void* dst, int size, int count, void* user);
// (R or grey or index, G, B, alpha, pixel number, x, y, 1). The pixel number
// is y * maximum width + x; x and y include the offsets.
typedef void (*pngdec_pixel_fn)(int v1, int v2, int v3, int alpha, int pixel_number, int x, int y,
                                int one);

typedef struct pngdec_info {
  int32_t max_width;       // in: the area the output must fit
  int32_t max_height;      // in
  int32_t width;           // out: image size
  int32_t height;          // out
  int32_t alpha;           // out: 1 with an alpha channel or a tRNS chunk
  int32_t heap_size;       // out: bytes of row memory operation 1 needs
  void* work_mem;          // in: PNGDEC_WORK_MEM_SIZE bytes
  void* read_user;         // in: handed to the read callback
  int32_t input_size;      // in: bytes of PNG data
  int32_t bits_per_pixel;  // out: 0 on failure
  int32_t options;         // in: PNGDEC_OPT_INDEX
  int32_t reserved;
} pngdec_info;

typedef struct pngdec_decode_param {
  void* heap;  // at least heap_size bytes
  int32_t reserved;
  int32_t speed;              // 0: 2 steps per call, 1: 5, 2: 10, 3: 15, other: 100
  int32_t alpha_delivery;     // 1: pass alpha to the writer for images with alpha
  int32_t explicit_position;  // 0: centre in the maximum area, else the offsets
  int32_t x_offset;
  int32_t y_offset;
  pngdec_pixel_fn writer;
} pngdec_decode_param;

// Operation 0: pngdec_read_header(pngdec_info*, read) -> 0 or -1.
// Operation 1: pngdec_decode_image(pngdec_decode_param*) -> 1 while work
// remains, 0 when the image is complete, negative on error (-100 when the
// data ends before the image). Other operations -1.
int pngdec_api(int operation, void* record, pngdec_read_fn read, void* unused);

#ifdef __cplusplus
}
#endif
