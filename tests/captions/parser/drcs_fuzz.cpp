// Fuzz harness: DRCS and bitmap data units on their own.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "captions/bits/bitparser.h"
#include "captions/parser/ccpars.h"

namespace {

// Touches each flashing index below flc_count and the first and last PNG byte, so a count or
// length beyond its buffer becomes a real out-of-range read that a memory checker can report. The
// volatile locals keep those reads from being optimised away.
int answer(subtitle_ctx*, int, int, int, int, CCPARS_Bitmap* bmp) {
  if (bmp) {
    for (int i = 0; i < bmp->flc_count; ++i) {
      volatile uint8_t v = bmp->flc_indexes[i];
      (void)v;
    }
    if (bmp->png_length > 0) {
      volatile uint8_t v = bmp->png_data[0] ^ bmp->png_data[bmp->png_length - 1];
      (void)v;
    }
  }
  return 1;
}
const CCPARS_Renderer kRenderer = {answer, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 40000) return 0;
  // Initialised on the first input only; the bit reader then serves every later input.
  static bitparser* bp = [] {
    bitparser* b = nullptr;
    bitparser_create(&b);
    CCPARS_Set_LogStream(fopen("/dev/null", "w"));
    CCPARS_Set_Renderer(&kRenderer);
    return b;
  }();
  subtitle_ctx ctx{};
  const uint8_t* unit = data + 1;
  const int n = static_cast<int>(size - 1);
  switch (data[0] % 3) {
    case 0: CCPARS_DRCS_Process(bp, unit, n, 0x30); break;
    case 1: CCPARS_DRCS_Process(bp, unit, n, 0x31); break;
    default: CCPARS_Bitmap_Process(&ctx, bp, unit, n); break;
  }
  for (int set = 12; set <= 27; ++set) {
    const uint8_t bytes[2] = {data[0], static_cast<uint8_t>(size)};
    if (const CCPARS_DRCS_Font* f = CCPARS_Get_DRCS(bytes, set, data[0] % 40, data[0] % 40)) {
      // A zero pattern_size must be ruled out first, or the index below would not be a valid last
      // byte.
      if (f->pattern && f->pattern_size) {
        volatile uint8_t v = f->pattern[f->pattern_size - 1];
        (void)v;
      }
    }
  }
  // Without the top bit the store is left filled, so look-ups on later inputs can meet fonts from
  // this one.
  if (data[0] & 0x80) CCPARS_DRCS_Clear();
  return 0;
}
