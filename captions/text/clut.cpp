// The caption colour table: 128 fixed colours, kept as 16-bit 4-bit ARGB.
#include "captions/text/ccpars_conv.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// Builds a fixed list of 128 RGBA colours at compile time and publishes it twice: unpacked as
// 32-bit components, and packed to 4 bits per component. Everything derives from kSource, which
// make_source fills and pack reads. The packed table is the only state that changes here. It
// starts with valid colours, and CCPARS_Palette_Init overwrites it in place when the component
// order has to change.
struct Rgba {
  std::uint8_t r, g, b, a;
};

// Indexed by one bit of the entry number: bit 0 gives red, bit 1 green, bit 2 blue. Entry 5
// (binary 101) is therefore 255, 0, 255.
constexpr std::uint8_t kFull[2] = {0, 255};
constexpr std::uint8_t kHalf[2] = {0, 170};

// Entries 0-7 the primaries at full intensity, 8 transparent, 9-15 the
// non-black primaries at 170, 16-64 the other combinations of the levels 0,
// 85, 170, 255 in ascending (R, G, B) order, 65-127 entries 0-7, 9-15 and
// 16-63 again at alpha 128.
constexpr std::array<Rgba, 128> make_source() {
  std::array<Rgba, 128> t{};
  int n = 0;
  for (int i = 0; i < 8; ++i)
    t[n++] = {kFull[i & 1], kFull[(i >> 1) & 1], kFull[(i >> 2) & 1], 255};
  t[n++] = {0, 0, 0, 0};
  for (int i = 1; i < 8; ++i)
    t[n++] = {kHalf[i & 1], kHalf[(i >> 1) & 1], kHalf[(i >> 2) & 1], 255};
  constexpr std::uint8_t levels[4] = {0, 85, 170, 255};
  for (int r = 0; r < 4; ++r)
    for (int g = 0; g < 4; ++g)
      for (int b = 0; b < 4; ++b) {
        const Rgba c{levels[r], levels[g], levels[b], 255};
        bool used = false;
        // Of the 64 combinations, 15 already stand in entries 0-7 and 9-15, so 49 are added and n
        // ends at 65. Entry 8 has the same RGB as black in entry 0, so skipping it loses no match.
        for (int k = 0; k < 16; ++k)
          if (k != 8 && t[k].r == c.r && t[k].g == c.g && t[k].b == c.b) used = true;
        if (!used) t[n++] = c;
      }
  // Copies 63 entries: k below 8 lands at 65 + k, k above 8 at 64 + k, so 63 lands at 127. Entry
  // 64 gets no half-transparent copy.
  for (int k = 0; k < 64; ++k) {
    if (k == 8) continue;
    t[n] = t[k];
    t[n++].a = 128;
  }
  return t;
}

constexpr std::array<Rgba, 128> kSource = make_source();
static_assert(kSource[64].r == 255 && kSource[64].g == 255 && kSource[64].b == 170);

constexpr std::uint16_t pack(int i, int format) {
  const Rgba c = kSource[static_cast<std::size_t>(i)];
  const std::uint32_t argb =
      format == 1
          ? (std::uint32_t{c.a} << 24 | std::uint32_t{c.b} << 16 | std::uint32_t{c.g} << 8 | c.r)
          : (std::uint32_t{c.a} << 24 | std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b);
  // Keeps the high nibble of each byte, so 85, 128, 170 and 255 become 5, 8, 10 and 15. Opaque red
  // is 0xFF00 in format 4 and 0xF00F in format 1.
  return static_cast<std::uint16_t>(((argb >> 28) & 0xF) << 12 | ((argb >> 20) & 0xF) << 8 |
                                    ((argb >> 12) & 0xF) << 4 | ((argb >> 4) & 0xF));
}

}  // namespace

#define KVO_SRC(i) \
  { kSource[i].r, kSource[i].g, kSource[i].b, kSource[i].a }
#define KVO_SRC8(i)                                                                           \
  KVO_SRC(i), KVO_SRC(i + 1), KVO_SRC(i + 2), KVO_SRC(i + 3), KVO_SRC(i + 4), KVO_SRC(i + 5), \
      KVO_SRC(i + 6), KVO_SRC(i + 7)
#define KVO_CLUT(i) pack(i, 4)
#define KVO_CLUT8(i)                                                               \
  KVO_CLUT(i), KVO_CLUT(i + 1), KVO_CLUT(i + 2), KVO_CLUT(i + 3), KVO_CLUT(i + 4), \
      KVO_CLUT(i + 5), KVO_CLUT(i + 6), KVO_CLUT(i + 7)

extern "C" {

const std::uint32_t CCPARS_clut_source[CCPARS_CLUT_SIZE][4] = {
    KVO_SRC8(0),  KVO_SRC8(8),   KVO_SRC8(16),  KVO_SRC8(24), KVO_SRC8(32), KVO_SRC8(40),
    KVO_SRC8(48), KVO_SRC8(56),  KVO_SRC8(64),  KVO_SRC8(72), KVO_SRC8(80), KVO_SRC8(88),
    KVO_SRC8(96), KVO_SRC8(104), KVO_SRC8(112), KVO_SRC8(120)};

// Holds the format-4 colours from the start, so that pixel writers used
// before the caption system starts still find real colours.
std::uint16_t CCPARS_CLUT[CCPARS_CLUT_SIZE] = {
    KVO_CLUT8(0),  KVO_CLUT8(8),   KVO_CLUT8(16),  KVO_CLUT8(24), KVO_CLUT8(32), KVO_CLUT8(40),
    KVO_CLUT8(48), KVO_CLUT8(56),  KVO_CLUT8(64),  KVO_CLUT8(72), KVO_CLUT8(80), KVO_CLUT8(88),
    KVO_CLUT8(96), KVO_CLUT8(104), KVO_CLUT8(112), KVO_CLUT8(120)};

int CCPARS_Palette_Init(int pixel_format) {
  // Starts from kSource and not from the current table, so repeated calls never swap red and blue
  // twice.
  for (int i = 0; i < CCPARS_CLUT_SIZE; ++i) CCPARS_CLUT[i] = pack(i, pixel_format);
  return 0;
}

}  // extern "C"
