// The caption font renderer: character cells, glyphs through FreeType, DRCS
// patterns, enclosures and underlines, drawn into one 16-bit plane region at
// a time. Every write is clipped to the region.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "captions/render/subtitle_display.h"
#include "platform/platform_root.h"

namespace {

// DRCS patterns reach 255 x 255 pixels.
constexpr int kMaxPattern = 255;
// Sizes come from the stream (SSM): glyphs beyond this are refused rather
// than rendered into huge bitmaps.
constexpr int kMaxGlyph = 1024;

// Holds the state that the font calls share through a single instance: the target plane region,
// colours, writing direction, cell metrics and the FreeType face. A caller runs kvo_font_init,
// then sets buffer, region, colours and direction, then the size, and draws after that; init drops
// the target and the cell depends on the direction, so this order matters. Character drawing finds
// the cell origin, clears the cell and sends the glyph bitmap through clipped pixel writes. There
// is no lock here, so callers must not draw from two threads at once.
struct Renderer {
  uint16_t* target = nullptr;
  int region_w = 0, region_h = 0, stride = 0;
  uint16_t fg = 0, second = 0, bg = 0, fourth = 0;
  uint16_t line = 0;
  int vertical = 0;
  int shift_mode = 2;
  kvo_font_cell cell{};
  std::vector<uint16_t> scale_buf;  // a DRCS pattern drawn before scaling
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  unsigned baseline = 0;
};

Renderer g;

bool have_target() { return g.target && g.region_w > 0 && g.region_h > 0 && g.stride > 0; }
// A region wider than the stride is cut to the stride, so that a row cannot run on into the next.
int width_limit() { return std::min(g.region_w, g.stride); }

// Sets one pixel when it lies in the region.
inline void put(int x, int y, uint16_t v) {
  if (x < 0 || y < 0 || x >= width_limit() || y >= g.region_h) return;
  g.target[static_cast<size_t>(y) * g.stride + x] = v;
}

void fill(int x, int y, int w, int h, uint16_t v) {
  // Clips the rectangle once instead of per pixel. The right edge uses the original x, so x = -3
  // with width 10 fills columns 0 to 6.
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + w, width_limit()), y1 = std::min(y + h, g.region_h);
  for (int yy = y0; yy < y1; ++yy)
    for (int xx = x0; xx < x1; ++xx) g.target[static_cast<size_t>(yy) * g.stride + xx] = v;
}

// Both ends are included, and an end before the start draws nothing. kvo_fontDraw_drawBox relies
// on this for very small heights.
void hline(int x0, int x1, int y, uint16_t v) {
  for (int x = x0; x <= x1; ++x) put(x, y, v);
}
void vline(int x, int y0, int y1, uint16_t v) {
  for (int y = y0; y <= y1; ++y) put(x, y, v);
}

}  // namespace

extern "C" {

// Forgets the target, so drawing returns KVO_FONT_ERR_TARGET until buffer and region are set
// again. Direction, cell and face are kept.
int kvo_fontDraw_init(void) {
  g.target = nullptr;
  g.region_w = g.region_h = g.stride = 0;
  g.fg = g.second = g.bg = g.fourth = 0;
  g.line = 0;
  return 0;
}

// The pixel buffer belongs to the caller, so closing just drops the reference.
int kvo_fontDraw_close(void) { return kvo_fontDraw_init(); }

int kvo_fontFT_init(void) {
  if (g.library) kvo_fontFT_close();  // opened again: one face at a time
  FT_Error e = FT_Init_FreeType(&g.library);
  if (e) {
    std::printf("Error FT_Init_Freetype(%d)\n", e);
    g.library = nullptr;
    return -1;
  }
  const std::string path = kvo::platform::path(KVO_CAPTION_FONT_PATH);
  e = FT_New_Face(g.library, path.c_str(), 0, &g.face);
  if (e) {
    std::printf("Error FT_New_Face(%d) - %s \n", e, path.c_str());
    g.face = nullptr;
    // The library is released again, so a failed init leaves both pointers null and can simply be
    // retried.
    FT_Done_FreeType(g.library);
    g.library = nullptr;
    return -1;
  }
  g.baseline = 0;
  return 0;
}

int kvo_fontFT_close(void) {
  int result = 0;
  // The face goes first, because FT_Done_FreeType also destroys the faces that belong to the
  // library. Both pointers are cleared even when FreeType reports an error.
  if (g.face) {
    FT_Error e = FT_Done_Face(g.face);
    if (e) {
      std::printf("Error FT_Done_Face(%d)\n", e);
      result = -1;
    }
    g.face = nullptr;
  }
  if (g.library) {
    FT_Error e = FT_Done_FreeType(g.library);
    if (e) {
      std::printf("Error FT_DoneFreeType(%d)\n", e);
      result = -1;
    }
    g.library = nullptr;
  }
  return result;
}

// 0 is FreeType's index for a character the font lacks, and it is also the answer when no face is
// open.
unsigned kvo_fontFT_char_index(uint32_t code) {
  return g.face ? FT_Get_Char_Index(g.face, code) : 0;
}

int kvo_fontFT_setSize(int w, int h) {
  if (w <= 0 || h <= 0) {
    std::printf("Error Invalid Param(%d, %d)\n", w, h);
    return KVO_FONT_ERR_PARAM;
  }
  if (!g.face) return -1;
  FT_Error e = FT_Set_Char_Size(g.face, w * 64, h * 64, w, h);
  if (e) {
    std::printf("Error FT_Set_Char_Size(%d)\n", e);
    return -1;
  }
  // Pixel sizes replace the character size set just before, so this call determines the rendered
  // size.
  e = FT_Set_Pixel_Sizes(g.face, w, h);
  if (e) {
    std::printf("Error FT_Set_Pixel_Sizes(%d)\n", e);
    return -1;
  }
  const long ymax = g.face->bbox.yMax, ymin = g.face->bbox.yMin;
  // Guards the division below.
  if (ymax == ymin) {
    std::printf("Error Invalid Bounding Box(%ld, %ld)\n", ymax, ymin);
    return -1;
  }
  // Rounds h * ymax / (ymax - ymin) to the nearest row by doubling, adding one and halving. With h
  // = 36, ymax = 880 and ymin = -120 the quotient is 63, and (63 + 1) / 2 gives 32.
  g.baseline =
      static_cast<unsigned>((static_cast<unsigned long>(h) * ymax * 2 / (ymax - ymin) + 1) / 2);
  return 0;
}

int kvo_fontDraw_drawBitmapMono(int x, int y, int width, int rows, int pitch, const uint8_t* bits) {
  if (!have_target()) return KVO_FONT_ERR_TARGET;
  if (!bits && width > 0 && rows > 0) return KVO_FONT_ERR_PARAM;
  // A bitmap that crosses the right edge is refused whole, and kvo_font_draw_string takes this
  // code as its signal to wrap. Other edges are merely clipped.
  if (x + width > g.region_w) return KVO_FONT_ERR_WIDTH;
  for (int r = 0; r < rows; ++r) {
    // Rows start pitch bytes apart, and the highest bit of a byte is its leftmost pixel.
    const uint8_t* row = bits + static_cast<ptrdiff_t>(r) * pitch;
    for (int c = 0; c < width; ++c)
      if (row[c >> 3] & (0x80 >> (c & 7))) put(x + c, y + r, g.fg);
  }
  return 0;
}

int kvo_fontDraw_drawBitmapGrey256(int x, int y, int width, int rows, int pitch,
                                   const uint8_t* levels) {
  if (!have_target()) return KVO_FONT_ERR_TARGET;
  if (!levels && width > 0 && rows > 0) return KVO_FONT_ERR_PARAM;
  if (x + width > g.region_w) return KVO_FONT_ERR_WIDTH;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = levels + static_cast<ptrdiff_t>(r) * pitch;
    for (int c = 0; c < width; ++c) {
      const int l = row[c];
      if (l == 0) continue;
      // Levels from 15 up take the text colour. Levels 1 to 14 ignore it and give a value in the
      // top four bits, from 0xE000 for 1 down to 0x1000 for 14.
      put(x + c, y + r, l >= 15 ? g.fg : static_cast<uint16_t>((15 - l) * 4096));
    }
  }
  return 0;
}

// Draws a pattern of one or two bits per pixel at its own size. The pattern must hold width *
// height * (depth + 1) bits: 36 x 36 at depth 1 takes 324 bytes.
int kvo_fontDraw_drawBitmapDRCS(int depth, int x, int y, int width, int height,
                                const uint8_t* pattern) {
  if (depth > 1 || depth < 0 || width < 0 || height < 0) return KVO_FONT_ERR_PARAM;
  if (!have_target()) return KVO_FONT_ERR_TARGET;
  if (!pattern) return KVO_FONT_ERR_PARAM;
  const int bits = depth + 1;
  // Runs on across row ends, as rows are packed without padding: in a pattern 5 wide at depth 0
  // the second row starts at bit 5.
  uint32_t bit = 0;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      int v = 0;
      for (int k = 0; k < bits; ++k, ++bit)
        v = (v << 1) | ((pattern[bit >> 3] >> (7 - (bit & 7))) & 1);
      if (v == 0) continue;
      uint16_t colour = g.fg;
      // At depth 1 the byte 0xB4 holds the values 2, 3, 1 and 0, drawn as second colour, text
      // colour, fourth colour and not at all.
      if (depth == 1) colour = v == 1 ? g.fourth : v == 2 ? g.second : g.fg;
      put(x + c, y + r, colour);
    }
  }
  return 0;
}

int kvo_fontDraw_clearFontBG(int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return KVO_FONT_ERR_PARAM;
  if (!have_target()) return KVO_FONT_ERR_TARGET;
  fill(x, y, width, height, g.bg);
  return 0;
}

// Nearest-neighbour scaling that copies background pixels as well. From 16 to 24 columns the step
// is 0.67, so columns 0 and 1 come from source column 0 and column 2 from source column 1.
int kvo_fontDraw_scaleBitmapDRCS(const uint16_t* src, int sw, int sh, int x, int y, int dw,
                                 int dh) {
  if (!src || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return KVO_FONT_ERR_PARAM;
  if (!have_target()) return KVO_FONT_ERR_TARGET;
  const double step_y = static_cast<double>(sh) / dh, step_x = static_cast<double>(sw) / dw;
  double fy = 0;
  for (int i = 0; i < dh; ++i, fy += step_y) {
    // The position is a running sum of doubles, so the limit keeps rounding from reaching one row
    // past the source.
    const int sy = std::min(static_cast<int>(fy), sh - 1);
    double fx = 0;
    for (int j = 0; j < dw; ++j, fx += step_x) {
      const int sx = std::min(static_cast<int>(fx), sw - 1);
      put(x + j, y + i, src[static_cast<size_t>(sy) * sw + sx]);
    }
  }
  return 0;
}

// Bits 1, 4, 8 and 2 select the bottom, top, left and right sides. n reaches from the cell top to
// the glyph's lower edge, not to the end of the cell.
int kvo_fontDraw_drawBox(int x, int y, int cw, int n, int bits) {
  if (cw < 1 || n < 1) return KVO_FONT_ERR_PARAM;
  if (!have_target()) return KVO_FONT_ERR_TARGET;
  const uint16_t L = g.line, B = g.bg;
  if (!g.vertical) {
    if (bits & 1) hline(x, x + cw - 1, y + n - 3, L);
    if (bits & 4) hline(x, x + cw - 1, y, L);
    if (bits & 8) vline(x, y, y + n - 4, L);
    if (bits & 2) {
      vline(x + cw - 3, y, y + n - 3, L);
      // The top and bottom lines run the full cell width while the right side stands three pixels
      // in. Their last two pixels are painted back to background, so in a 40-wide cell the corner
      // ends at column 37. This must follow the lines.
      for (int k = 1; k <= 2; ++k) {
        put(x + cw - 3 + k, y, B);
        put(x + cw - 3 + k, y + n - 3, B);
      }
    }
  } else {
    // In vertical writing the sides turn a quarter clockwise: bottom becomes left, top right, left
    // top and right bottom.
    if (bits & 1) vline(x, y, y + n - 1, L);
    if (bits & 4) vline(x + cw - 3, y, y + n - 1, L);
    if (bits & 8) hline(x, x + cw - 4, y, L);
    if (bits & 2) {
      hline(x, x + cw - 3, y + n - 3, L);
      for (int k = 1; k <= 2; ++k) {
        put(x, y + n - 3 + k, B);
        put(x + cw - 3, y + n - 3 + k, B);
      }
    }
  }
  return 0;
}

int kvo_fontDraw_drawUnderline(int x, int y, int cw, int n) {
  if (cw < 1 || n < 1) return KVO_FONT_ERR_PARAM;
  if (!have_target()) return KVO_FONT_ERR_TARGET;
  if (!g.vertical)
    hline(x, x + cw - 1, y + n - 1, g.line);
  else
    vline(x + cw - 1, y, y + n - 1, g.line);
  return 0;
}

// Renders one glyph with (x, y) as the top left of its box and returns the advance in pixels, or a
// negative error. Pixels without ink are left alone, so glyphs can be laid over each other.
int kvo_fontFT_drawChar(int flags, uint32_t code, int x, int y) {
  if (!g.face) return KVO_FONT_ERR_FREETYPE;
  FT_UInt index = FT_Get_Char_Index(g.face, code);
  // An unknown character is only logged; glyph 0, the font's replacement shape, is drawn in its
  // place.
  if (index == 0) std::printf("Err FT_Get_Char_Index(%d 0x%04X)\n", index, code);
  const bool grey = flags & 0x10;
  if (FT_Load_Glyph(g.face, index, FT_LOAD_NO_BITMAP) ||
      FT_Render_Glyph(g.face->glyph, grey ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO)) {
    std::printf("Err FT_Render_Glyph(%d 0x%04X)\n", index, code);
    return KVO_FONT_ERR_FREETYPE;
  }
  const FT_GlyphSlot s = g.face->glyph;
  const FT_Bitmap& b = s->bitmap;
  const int bx = x + s->bitmap_left;
  const int top = s->bitmap_top;
  // bitmap_top counts rows from the baseline up, so a baseline of 32 and a top of 28 start the
  // bitmap 4 rows down. A glyph reaching above the box starts at y instead.
  const int by = top < static_cast<int>(g.baseline) ? y + static_cast<int>(g.baseline) - top : y;
  // A space has no bitmap but still returns its advance.
  if (b.rows > 0 && b.width > 0) {
    int r;
    if (b.pixel_mode == FT_PIXEL_MODE_GRAY) {
      r = kvo_fontDraw_drawBitmapGrey256(bx, by, b.width, b.rows, b.pitch, b.buffer);
      if (r < 0) {
        std::printf("Err kvo_fontDraw_drawBitmapGrey256(%d)\n", r);
        return r;
      }
    } else {
      r = kvo_fontDraw_drawBitmapMono(bx, by, b.width, b.rows, b.pitch, b.buffer);
      if (r < 0) {
        std::printf("Err kvo_fontDraw_drawBitmapMono(%d)\n", r);
        return r;
      }
    }
  }
  // FreeType gives the advance in 1/64 pixel.
  return static_cast<int>(s->advance.x / 64);
}

int kvo_font_init(void) {
  int r = kvo_fontFT_init();
  if (r != 0) std::printf("Error kvo_fontFT_init(%d)\n", r);
  // Runs even when the font could not be opened, so patterns can still be drawn. It clears the
  // target, so buffer and region have to be set afterwards.
  kvo_fontDraw_init();
  g.scale_buf.assign(static_cast<size_t>(kMaxPattern) * kMaxPattern, 0);
  return r;
}

int kvo_font_close(void) {
  g.scale_buf.clear();
  g.scale_buf.shrink_to_fit();
  kvo_fontDraw_close();
  int r = kvo_fontFT_close();
  if (r != 0) std::printf("Error kvo_fontFT_close(%d)\n", r);
  return r;
}

int kvo_font_set_buffer(uint16_t* pixels) {
  if (!pixels) return KVO_FONT_ERR_PARAM;
  g.target = pixels;
  return 0;
}

// The stride counts pixels, not bytes. The buffer must hold stride * height of them, which cannot
// be checked here.
int kvo_font_set_region(int width, int height, int stride) {
  if (width <= 0 || height <= 0 || stride <= 0) return KVO_FONT_ERR_PARAM;
  g.region_w = width;
  g.region_h = height;
  g.stride = stride;
  return 0;
}

void kvo_font_set_color(uint16_t fg, uint16_t second, uint16_t bg, uint16_t fourth) {
  g.fg = fg;
  g.second = second;
  g.bg = bg;
  g.fourth = fourth;
}

void kvo_font_set_mode(uint16_t line_color) { g.line = line_color; }

// Does not recompute the cell, so set the size again after changing direction. Shift modes other
// than 1 and 2 leave the position unshifted.
void kvo_font_set_direction(int vertical, int shift_mode) {
  g.vertical = vertical ? 1 : 0;
  g.shift_mode = shift_mode;
}

// Derives glyph size, glyph offset and cell size from the base size w x h, with a as the spacing
// along the line and b as the spacing across it. The cell is stored before the face is tested, so
// patterns can be drawn without a font.
int kvo_font_set_size(int mode, int w, int h, int a, int b) {
  if (w <= 0 || h <= 0) {
    std::printf("Err Invalid Param(uiWidth:%d, uiHeight:%d)\n", w, h);
    return KVO_FONT_ERR_PARAM;
  }
  if (mode < 0 || mode > 5) {
    std::printf("Err Invalid Param(Size:%d)\n", mode);
    return KVO_FONT_ERR_PARAM;
  }
  kvo_font_cell& c = g.cell;
  c.size_mode = mode;
  if (!g.vertical) {
    switch (mode) {
      // A 36 x 36 glyph with spacing 4 and 24 sits at offset (2, 12) in a 40 x 60 cell.
      case 0: c = {0, w, h, a / 2, b / 2, w + a, h + b}; break;
      case 1: c = {1, w / 2, h, a / 4, b / 2, w / 2 + a, h + b}; break;
      case 2: c = {2, w / 2, h / 2, a / 4, b / 4, w / 2 + a, h / 2 + b}; break;
      case 3: c = {3, 2 * w, h, a, b / 2, 2 * w + a, h + b}; break;
      // Double height spans two ordinary rows: with h = 36 and b = 24 the cell is 72 + 48 = 120
      // high and the glyph starts at row 36.
      case 4: c = {4, w, 2 * h, a / 2, 3 * (b / 2), w + a, 2 * h + 4 * (b / 2)}; break;
      default: c = {5, 2 * w, 2 * h, a, 3 * (b / 2), 2 * w + a, 2 * h + 4 * (b / 2)}; break;
    }
  } else {
    switch (mode) {
      // Vertical writing swaps the spacings, so the same numbers give offset (12, 2) and a 60 x 40
      // cell.
      case 0: c = {0, w, h, b / 2, a / 2, w + b, h + a}; break;
      case 1: c = {1, w, h / 2, b / 2, a / 4, w + b, h / 2 + a}; break;
      case 2: c = {2, w / 2, h / 2, b / 4, a / 4, w / 2 + b, h / 2 + a}; break;
      case 3: c = {3, 2 * w, h, b, a / 2, 2 * w + b, h + a}; break;
      case 4: c = {4, w, 2 * h, b / 2, a, w + b, 2 * h + a}; break;
      default: c = {5, 2 * w, 2 * h, b, a, 2 * w + b, 2 * h + a}; break;
    }
  }
  if (c.glyph_w <= 0 || c.glyph_h <= 0 || c.glyph_w > kMaxGlyph || c.glyph_h > kMaxGlyph) {
    // An empty cell makes later clears fail with a parameter error instead of using half-valid
    // metrics. Halving can lead here too, as a width of 1 becomes 0.
    c = kvo_font_cell{};
    return KVO_FONT_ERR_PARAM;
  }
  if (!g.face) return KVO_FONT_ERR_FREETYPE;
  return kvo_fontFT_setSize(c.glyph_w, c.glyph_h);
}

kvo_font_cell kvo_font_get_cell(void) { return g.cell; }

// Turns the caller's position into the cell's top left corner: mode 1 centres the cell on x, mode
// 2 puts its bottom at y. With a 60-high cell, y = 60 gives 0, and smaller values are held at 0.
void kvo_font_cell_origin(int x, int y, int* ox, int* oy) {
  if (g.shift_mode == 1) x = std::max(0, x - g.cell.cell_w / 2);
  if (g.shift_mode == 2) y = std::max(0, y - g.cell.cell_h);
  *ox = x;
  *oy = y;
}

int kvo_font_draw_char(int flags, uint32_t nonspacing, uint32_t code, int x, int y) {
  int ox, oy;
  kvo_font_cell_origin(x, y, &ox, &oy);
  const kvo_font_cell& c = g.cell;
  int r = kvo_fontDraw_clearFontBG(ox, oy, c.cell_w, c.cell_h);
  if (r < 0) std::printf("Err kvo_fontDraw_clearFontBG(%d)\n", r);
  // The mark is drawn at the same place as the base character, and its failure is only logged. A
  // failure of the base character ends the call before any lines are drawn.
  if (nonspacing) {
    r = kvo_fontFT_drawChar(flags, nonspacing, ox + c.off_x, oy + c.off_y);
    if (r < 0) std::printf("Err kvo_fontFT_drawChar(non-space character %d)\n", r);
  }
  r = kvo_fontFT_drawChar(flags, code, ox + c.off_x, oy + c.off_y);
  if (r < 0) {
    std::printf("Err kvo_fontFT_drawChar(%d)\n", r);
    return r;
  }
  // Lines follow the glyph's lower edge and leave out the spacing below it: offset 12 and height
  // 36 put it at 48 in a 60-high cell.
  const int n = c.off_y + c.glyph_h;
  if (flags & 0x0F) {
    r = kvo_fontDraw_drawBox(ox, oy, c.cell_w, n, flags & 0x0F);
    if (r < 0) std::printf("Err kvo_fontDraw_drawUnderline(%d)\n", r);
  }
  if (flags & 0x20) {
    r = kvo_fontDraw_drawUnderline(ox, oy, c.cell_w, n);
    if (r < 0) std::printf("Err kvo_fontDraw_drawUnderline(%d)\n", r);
  }
  // The glyph's extent along the writing direction, without spacing, which the caller has to add.
  return g.vertical ? c.glyph_h : c.glyph_w;
}

int kvo_font_clear_cell(int x, int y) {
  int ox, oy;
  kvo_font_cell_origin(x, y, &ox, &oy);
  int r = kvo_fontDraw_clearFontBG(ox, oy, g.cell.cell_w, g.cell.cell_h);
  if (r < 0) return r;
  return g.vertical ? g.cell.glyph_h : g.cell.glyph_w;
}

// The pattern keeps its own size and is clipped to the region, not to the cell. A failed clear is
// logged and the pattern is still drawn.
int kvo_font_draw_drcs(int depth, int x, int y, int width, int height, const uint8_t* pattern) {
  int ox, oy;
  kvo_font_cell_origin(x, y, &ox, &oy);
  int r = kvo_fontDraw_clearFontBG(ox, oy, g.cell.cell_w, g.cell.cell_h);
  if (r < 0) std::printf("Err kvo_fontDraw_clearFontBG(%d)\n", r);
  return kvo_fontDraw_drawBitmapDRCS(depth, ox + g.cell.off_x, oy + g.cell.off_y, width, height,
                                     pattern);
}

int kvo_font_draw_drcs_scaled(int depth, int x, int y, int width, int height, int pw, int ph,
                              const uint8_t* pattern) {
  if (pw <= 0 || ph <= 0 || pw > kMaxPattern || ph > kMaxPattern || width <= 0 || height <= 0)
    return KVO_FONT_ERR_PARAM;
  // kvo_font_init reserves room for the largest pattern, so this grows the buffer only if init has
  // not run or the font was closed.
  if (g.scale_buf.size() < static_cast<size_t>(pw) * ph)
    g.scale_buf.assign(static_cast<size_t>(pw) * ph, 0);
  // Draw the pattern at its own size into the scratch plane.
  Renderer saved = {};
  saved.target = g.target;
  saved.region_w = g.region_w;
  saved.region_h = g.region_h;
  saved.stride = g.stride;
  // The global target is pointed at the scratch plane for one drawing call. It has to be restored
  // before any return, which is why the result is tested after the restore.
  g.target = g.scale_buf.data();
  g.region_w = g.stride = pw;
  g.region_h = ph;
  // Pixels that the pattern leaves out must hold the background, since scaling copies the whole
  // scratch plane.
  fill(0, 0, pw, ph, g.bg);
  int r = kvo_fontDraw_drawBitmapDRCS(depth, 0, 0, pw, ph, pattern);
  g.target = saved.target;
  g.region_w = saved.region_w;
  g.region_h = saved.region_h;
  g.stride = saved.stride;
  if (r < 0) {
    std::printf("Err kvo_fontDraw_drawBitmapDRCS(%d)\n", r);
    return r;
  }
  int ox, oy;
  kvo_font_cell_origin(x, y, &ox, &oy);
  r = kvo_fontDraw_clearFontBG(ox, oy, g.cell.cell_w, g.cell.cell_h);
  if (r < 0) std::printf("Err kvo_fontDraw_clearFontBG(%d)\n", r);
  return kvo_fontDraw_scaleBitmapDRCS(g.scale_buf.data(), pw, ph, ox + g.cell.off_x,
                                      oy + g.cell.off_y, width, height);
}

// Draws zero-terminated text, one code per 16-bit unit, with (x, y) as the top left. Cells and
// shift mode play no part and the background is not cleared.
int kvo_font_draw_string(const uint16_t* text, int x, int y, int line_step) {
  if (!text) {
    std::printf("Err Invalid Param(pusString:0)");
    return KVO_FONT_ERR_PARAM;
  }
  for (const uint16_t* p = text; *p; ++p) {
    int r = kvo_fontFT_drawChar(0, *p, x, y);
    // Wrapping goes back to column 0, not to the starting x. The character is retried once, so one
    // too wide for the region ends the call with an error instead of looping.
    if (r == KVO_FONT_ERR_WIDTH) {
      x = 0;
      y += line_step;
      r = kvo_fontFT_drawChar(0, *p, x, y);
    }
    if (r < 0) return r;
    x += r;
  }
  return 0;
}

}  // extern "C"
