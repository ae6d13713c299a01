// Drawing by character set, the renderer callback of the code interpreter,
// and the scaled drawing primitives over the font renderer.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "captions/decoder/subtitle_decoder.h"
#include "captions/png/kvo_isdbt_png.h"
#include "captions/render/subtitle_display.h"
#include "captions/text/ccpars_conv.h"

namespace {

// Null means nobody listens. The drawing primitives report through it after setting up target,
// size and colours; a DRCS pattern has no character code and is reported with code 0 and
// nonspacing 0.
subtitle_draw_observer g_observer = nullptr;
void* g_observer_user = nullptr;
subtitle_drcs_observer g_drcs_observer = nullptr;
void* g_drcs_user = nullptr;
// draw_repeated sets this before each draw, to null for an ordinary character, and leaves it set
// afterwards. subtitle_draw_drcs therefore compares its pattern pointer with the one it was given
// before it tells the DRCS observer.
const CCPARS_DRCS_Font* g_drawing_font = nullptr;  // the pattern being drawn

// The code is held without the top bit of its bytes: two bytes packed as first << 8 | second for
// kanji, one byte for kana. The replacement is the Unicode value that goes to the font renderer.
struct VerticalForm {
  uint16_t code;
  uint16_t replacement;
};

constexpr VerticalForm kKanjiVertical[] = {
    {0x2122, 0xFE11}, {0x2123, 0xFE12}, {0x2131, 0xFE1A}, {0x2132, 0xFE33}, {0x213C, 0xFE1D},
    {0x213D, 0xFE31}, {0x213E, 0xFE32}, {0x2141, 0xFE1B}, {0x2142, 0xFE1C}, {0x2143, 0x2212},
    {0x2144, 0xFE19}, {0x2145, 0xFE30}, {0x214A, 0xFE35}, {0x214B, 0xFE36}, {0x214C, 0xFE39},
    {0x214D, 0xFE3A}, {0x214E, 0xFE47}, {0x214F, 0xFE48}, {0x2150, 0xFE37}, {0x2151, 0xFE38},
    {0x2152, 0xFE3F}, {0x2153, 0xFE40}, {0x2154, 0xFE3D}, {0x2155, 0xFE3E}, {0x2156, 0xFE41},
    {0x2157, 0xFE42}, {0x2158, 0xFE43}, {0x2159, 0xFE44}, {0x215A, 0xFE3B}, {0x215B, 0xFE3C},
    {0x2161, 0x2016}, {0x7C50, 0x25BC}, {0x7C51, 0x25B2}, {0x7C52, 0xFE17}, {0x7C53, 0xFE18},
};
constexpr VerticalForm kKanaVertical[] = {
    {0x79, 0xFE1D}, {0x7A, 0xFE12}, {0x7B, 0xFE41}, {0x7C, 0xFE42}, {0x7D, 0xFE11},
};

subtitle_sys_ctx* sys() { return subtitle_demux_get_sys_ctx(); }

// Both flags together, or neither, do not count as vertical here: glyph replacement needs the
// vertical flag alone. set_target decides the direction by the horizontal flag only.
bool vertical_writing(int mode) {
  return (mode & SUBTITLE_MODE_VERTICAL) && !(mode & SUBTITLE_MODE_HORIZONTAL);
}

// A page without a plane yields null, which the callers test before they draw.
uint16_t* page_pixels(const subtitle_ctx* c) {
  return c->plane >= 0 ? subtitle_memory_get_vaddr(c->plane) : nullptr;
}

// The page plane of disp_w x disp_h pixels lies inside one pool plane.
bool page_fits(const subtitle_ctx* c) {
  // The areas are compared, not the sides, because a page is packed with disp_w as its own row
  // stride. A 1920x540 page (1036800 pixels) fits a 1440x1080 plane (1555200). The product is
  // taken in 64 bits so that large sizes from the context cannot overflow an int.
  return c->disp_w > 0 && c->disp_h > 0 &&
         int64_t(c->disp_w) * c->disp_h <=
             int64_t(subtitle_memory_get_width()) * subtitle_memory_get_height();
}

// The font renderer keeps buffer, region and direction between calls, so each drawing function
// calls this before its own size and colour setup; otherwise it would draw into the page used
// last.
void set_target(subtitle_ctx* c, uint16_t* pixels, int mode) {
  kvo_font_set_direction((mode & SUBTITLE_MODE_HORIZONTAL) ? 0 : 1,
                         (mode & SUBTITLE_MODE_HORIZONTAL) ? 2 : 1);
  kvo_font_set_buffer(pixels);
  kvo_font_set_region(c->disp_w, c->disp_h, c->disp_w);
}

// Only bits 5 to 8 count, and they must match a case as a whole: 0x60 gives 2, while 0x40 alone
// falls to the default 0.
int size_mode(int mode) {
  switch (mode & 0x1E0) {
    case 0x20: return 1;
    case 0x60: return 2;
    case 0x80: return 3;
    case 0x100: return 4;
    case 0x180: return 5;
    default: return 0;
  }
}

// The drawing loop every set shares: the character as often as the repeat
// count says, moving forward after each. `drcs` draws a pattern instead.
void draw_repeated(subtitle_ctx* c, uint32_t code, uint16_t fg, uint16_t bg,
                   const CCPARS_DRCS_Font* drcs) {
  // A count of zero or less draws nothing, yet the code after the loop still resets the count and
  // the held nonspacing character.
  while (c->repeat_count > 0) {
    // This must precede the drawing: it runs the line-break check on the cursor, and act_x and
    // act_y are read only afterwards. It can also cut repeat_count to 1, which makes the current
    // pass the last one: a count of 5 becomes 1, the character is drawn, and the decrement ends
    // the loop.
    subtitle_charset_check_disp_spec(c);
    // Without a plane only the drawing is skipped; cursor, repeat count and char_count still
    // advance.
    if (uint16_t* px = page_pixels(c)) {
      g_drawing_font = drcs;
      if (drcs)
        subtitle_draw_drcs(c, px, c->act_x, c->act_y, drcs->width, drcs->height, drcs->pattern,
                           CCPARS_DRCS_Bits(drcs->mode) - 1);
      else
        subtitle_draw_char(c, px, c->act_x, c->act_y, code,
                           static_cast<uint32_t>(c->nonspacing_char), fg, bg, c->mode);
    }
    CCPARS_Cursor_Forward(c, 0, 1, 0);
    --c->repeat_count;
    ++c->char_count;
  }
  // The repeat count holds for one character; the next one starts again from 1.
  c->repeat_count = 1;
  // The held nonspacing character is dropped after the loop and not inside it, so that each
  // repetition is drawn with it.
  if (c->mode & SUBTITLE_MODE_NONSPACING) {
    c->mode &= ~SUBTITLE_MODE_NONSPACING;
    c->nonspacing_char = 0;
  }
}

void draw_code(subtitle_ctx* c, uint32_t code) {
  draw_repeated(c, code, c->fg_color, c->bg_color, nullptr);
}

// Setting the handle to -1 makes a second release of the same variable do nothing, which the
// failure path of subtitle_charset_make_bitmap relies on.
void release(int& plane) {
  if (plane >= 0) subtitle_memory_put_handle(plane);
  plane = -1;
}

// The page type is marked as having new content before the code is converted, so the mark is set
// even for a code that turns out to have no glyph. A set type outside the cases and the DRCS range
// draws nothing.
void draw_renderer_char(subtitle_ctx* c, int set_type, const uint8_t* bytes) {
  subtitle_demux_mark_new_content(c->type);
  switch (set_type) {
    case CCPARS_CS_KANJI: subtitle_charset_kanji(c, bytes); break;
    case CCPARS_CS_ALNUM: subtitle_charset_alnum(c, bytes); break;
    case CCPARS_CS_LATIN_EXT: subtitle_charset_latin_extension(c, bytes); break;
    case CCPARS_CS_LATIN_SPECIAL: subtitle_charset_latin_special(c, bytes); break;
    case CCPARS_CS_HIRAGANA: subtitle_charset_hiragana(c, bytes); break;
    case CCPARS_CS_KATAKANA: subtitle_charset_katakana(c, bytes); break;
    default:
      if (set_type >= CCPARS_CS_DRCS0 && set_type <= CCPARS_CS_DRCS15)
        subtitle_charset_drcs(c, bytes, set_type);
      break;
  }
}

}  // namespace

extern "C" {

// The interpreter's two ways into the drawing code: control requests go to
// ISDBTCap_ControlCharDisp, characters of a selected set to draw_renderer_char.
const CCPARS_Renderer subtitle_renderer = {ISDBTCap_ControlCharDisp, draw_renderer_char};

// The user pointer is handed back on each report. Patterns are reported only when drawn at scale
// 1.0 in both directions.
void subtitle_set_drcs_observer(subtitle_drcs_observer observer, void* user) {
  g_drcs_observer = observer;
  g_drcs_user = user;
}

void subtitle_set_draw_observer(subtitle_draw_observer observer, void* user) {
  g_observer = observer;
  g_observer_user = user;
}

// Adding 0.9 before truncation rounds most fractions up: 7 at 0.5 is 3.5, plus 0.9 is 4.4, giving
// 4. A fraction below 0.1 is dropped, and at ratio 1.0 a non-negative value comes back unchanged.
int subtitle_scaled(int v, double ratio) { return static_cast<int>(v * ratio + 0.9); }

// Writes *out and returns 1 only when a replacement exists. The character functions here put the
// ordinary code into *out first and ignore the result, so a miss keeps that code.
int subtitle_charset_get_vertical_code(int mode, const uint8_t* bytes, uint32_t* out,
                                       int set_type) {
  if (!bytes || !out || !vertical_writing(mode)) return 0;
  if (set_type == CCPARS_CS_KANJI) {
    // Masking lets both byte ranges find the same entry: 0xA1 0xCA and 0x21 0x4A both become
    // 0x214A, which is replaced by 0xFE35.
    const uint16_t code = static_cast<uint16_t>(((bytes[0] & 0x7F) << 8) | (bytes[1] & 0x7F));
    for (const auto& v : kKanjiVertical)
      if (v.code == code) return *out = v.replacement, 1;
  } else if (set_type == CCPARS_CS_HIRAGANA || set_type == CCPARS_CS_KATAKANA) {
    const uint16_t code = bytes[0] & 0x7F;
    for (const auto& v : kKanaVertical)
      if (v.code == code) return *out = v.replacement, 1;
  }
  return 0;
}

// Returns 0 to go on, -1 for a null context and -2 when the line limit is passed. draw_repeated
// ignores the result; the limit reaches it through repeat_count.
int subtitle_charset_check_disp_spec(subtitle_ctx* c) {
  if (!c) {
    std::printf("[%s] Null pointer exception\n", "subtitle_charset_check_disp_spec");
    return -1;
  }
  CCPARS_Cursor_CRLF(c, 0, 1, 1);
  // For these two types a line number above 2 ends a repetition and registers no flash box.
  if ((c->isdbt_type == 1 || c->isdbt_type == 2) && c->line > 2) {
    c->repeat_count = 1;
    return -2;
  }
  // For flashing text the box of this cell is queued with its position, in unscaled caption units,
  // before the character is drawn.
  if (c->mode & SUBTITLE_MODE_FLASH) {
    const int m = (c->mode & SUBTITLE_MODE_DOUBLE_WIDTH) ? 2 : 1;
    const int k = (c->mode & SUBTITLE_MODE_DOUBLE_HEIGHT) ? 2 : 1;
    int w, h;
    if (c->mode & SUBTITLE_MODE_HORIZONTAL) {
      // In horizontal writing the character gap widens the box and the line gap heightens it. With
      // font 36x36, hspace 4, vspace 24 and double width this gives w = 4 + 72 = 76 and h = 60.
      w = c->hspace + m * c->font_w;
      h = k * (c->font_h + c->vspace);
    } else {
      // In vertical writing the gaps change sides: the same font at normal size gives w = 36 + 24
      // = 60 and h = 4 + 36 = 40.
      w = m * c->font_w + k * c->vspace;
      h = c->hspace + k * c->font_h;
    }
    // Halving comes last and so takes the gap with it: (4 + 36) / 2 = 20.
    if (c->mode & SUBTITLE_MODE_HALF_WIDTH) w /= 2;
    if (c->mode & SUBTITLE_MODE_HALF_HEIGHT) h /= 2;
    if (subtitle_queue_pos_put(c->type, c->act_x, c->act_y, w, h) != 0)
      std::printf("[%s] ERROR - Can't add flash position data\n",
                  "subtitle_charset_check_disp_spec");
  }
  return 0;
}

// A code the table cannot convert returns early: nothing is drawn, the cursor stays, and a pending
// repeat count is kept.
void subtitle_charset_kanji(subtitle_ctx* c, const uint8_t* bytes) {
  uint32_t u = 0;
  const uint8_t code[2] = {static_cast<uint8_t>(bytes[0] & 0x7F),
                           static_cast<uint8_t>(bytes[1] & 0x7F)};
  if (CCPARS_Kanji_To_UCS2(code, &u) != 1) return;
  subtitle_charset_get_vertical_code(c->mode, code, &u, CCPARS_CS_KANJI);
  // The first byte goes into the low half here, the reverse of the vertical lookup: 0x21 0x4A
  // becomes 0x4A21.
  const uint16_t value = static_cast<uint16_t>(code[0] | (code[1] << 8));
  // A nonspacing character is not drawn by itself. It waits in the context, without moving the
  // cursor or using up the repeat count, until draw_repeated passes it along with the next
  // character and clears it.
  if (CCPARS_Is_NonSpacing(&value)) {
    c->nonspacing_char = static_cast<int32_t>(u);
    c->mode |= SUBTITLE_MODE_NONSPACING;
    return;
  }
  draw_code(c, u);
}

void subtitle_charset_alnum(subtitle_ctx* c, const uint8_t* bytes) {
  const uint8_t b = bytes[0] & 0x7F;
  if (b < 0x21 || b > 0x7E) return;
  uint32_t u = b;
  // Types 1 and 3 use the full-width forms: 0x41 + 0xFEE0 = 0xFF21. The codes 0x5C and 0x7E stand
  // for the yen sign and the overline instead of backslash and tilde, so they are mapped one by
  // one. Other types keep the ASCII value.
  if (c->isdbt_type == 1 || c->isdbt_type == 3)
    u = b == 0x5C ? 0xFFE5 : b == 0x7E ? 0xFFE3 : b + 0xFEE0;
  draw_code(c, u);
}

// The byte goes to the table with its top bit intact, unlike in the alphanumeric set, and an
// unknown code is skipped.
void subtitle_charset_latin_extension(subtitle_ctx* c, const uint8_t* bytes) {
  uint32_t u = 0;
  if (CCPARS_LatinExt_To_UCS2(bytes[0], &u) == 1) draw_code(c, u);
}

void subtitle_charset_latin_special(subtitle_ctx* c, const uint8_t* bytes) {
  uint32_t u = 0;
  if (CCPARS_LatinSpecial_To_UCS2(bytes[0], &u) == 1) draw_code(c, u);
}

void subtitle_charset_hiragana(subtitle_ctx* c, const uint8_t* bytes) {
  uint32_t u = 0;
  if (CCPARS_Hiragana_To_UCS2(bytes[0], &u) != 1) return;
  // The lookup masks the byte itself, so the raw byte can be passed. It must follow the
  // conversion, which would otherwise overwrite the vertical form.
  subtitle_charset_get_vertical_code(c->mode, bytes, &u, CCPARS_CS_HIRAGANA);
  draw_code(c, u);
}

void subtitle_charset_katakana(subtitle_ctx* c, const uint8_t* bytes) {
  uint32_t u = 0;
  if (CCPARS_Katakana_To_UCS2(bytes[0], &u) != 1) return;
  subtitle_charset_get_vertical_code(c->mode, bytes, &u, CCPARS_CS_KATAKANA);
  draw_code(c, u);
}

// The pattern is looked up by code, set and cell size. Types 1 and 2 use a fixed 16x18 cell; the
// others use the current font size, so a 36x36 font at half width asks for 18x36.
void subtitle_charset_drcs(subtitle_ctx* c, const uint8_t* bytes, int set_type) {
  int w, h;
  if (c->isdbt_type == 1 || c->isdbt_type == 2) {
    w = 16;
    h = 18;
  } else {
    w = c->font_w;
    h = c->font_h;
    if (c->mode & SUBTITLE_MODE_HALF_WIDTH) w /= 2;
    if (c->mode & SUBTITLE_MODE_HALF_HEIGHT) h /= 2;
  }
  const CCPARS_DRCS_Font* f = CCPARS_Get_DRCS(bytes, set_type, w, h);
  // draw_repeated passes the bit count minus one as the depth, so a mode with no bits would give
  // -1 and is turned away here.
  if (!f || !f->pattern || CCPARS_DRCS_Bits(f->mode) == 0) return;
  draw_repeated(c, 0, c->fg_color, c->bg_color, f);
}

// Position and sizes arrive in unscaled caption units and are scaled here. Target, size, colours
// and line mode are set in the renderer before the one call that draws.
void subtitle_draw_char(subtitle_ctx* c, uint16_t* pixels, int x, int y, uint32_t code,
                        uint32_t nonspacing, uint16_t fg, uint16_t bg, int mode) {
  // This checks width and height of the caption area separately, in addition to page_fits, which
  // compares the page's area only.
  if (subtitle_memory_get_width() < c->area_w || subtitle_memory_get_height() < c->area_h) {
    std::printf("Display plane is larger than allocated subtitle memory");
    return;
  }
  if (!pixels || !page_fits(c)) return;
  set_target(c, pixels, mode);
  const int gw = subtitle_scaled(c->font_w, c->ratio_x),
            gh = subtitle_scaled(c->font_h, c->ratio_y);
  // The cell size passed is that of a normal character; doubling and halving go along as the size
  // mode. If the renderer refuses the parameters, nothing is drawn and the observer is not told.
  if (kvo_font_set_size(size_mode(mode), gw, gh, subtitle_scaled(c->hspace, c->ratio_x),
                        subtitle_scaled(c->vspace, c->ratio_y)) == KVO_FONT_ERR_PARAM)
    return;
  kvo_font_set_color(fg, fg, bg, bg);
  // The line colour comes from the context and not from the fg argument, because control request 4
  // may pass the background colour as fg.
  kvo_font_set_mode((mode & (SUBTITLE_MODE_UNDERLINE | SUBTITLE_MODE_ENCLOSURE)) ? c->fg_color
                                                                                 : c->bg_color);
  int flags = 0;
  if (mode & SUBTITLE_MODE_UNDERLINE) flags |= 0x20;
  // The low four bits of hlc are joined to the underline bit: underline with hlc 0x0F gives 0x2F.
  if (mode & SUBTITLE_MODE_ENCLOSURE) flags |= c->hlc & 0x0F;
  if (g_observer) g_observer(g_observer_user, c->type, code, nonspacing);
  kvo_font_draw_char(flags, nonspacing, code, subtitle_scaled(x, c->ratio_x),
                     subtitle_scaled(y, c->ratio_y));
}

// The size is scaled by the page ratio times the DRCS ratio, the position in the scaled path by
// the page ratio alone. With ratio_x 1.0 and drcs_ratio_x 0.5 a 36-wide pattern becomes 18 wide
// while x = 100 stays 100.
void subtitle_draw_drcs(subtitle_ctx* c, uint16_t* pixels, int x, int y, int width, int height,
                        const uint8_t* pattern, int depth) {
  if (!pixels || !pattern || !page_fits(c) || width <= 0 || height <= 0) return;
  set_target(c, pixels, c->mode);
  const double sx = c->ratio_x * c->drcs_ratio_x, sy = c->ratio_y * c->drcs_ratio_y;
  const int gw = subtitle_scaled(width, sx), gh = subtitle_scaled(height, sy);
  if (gw <= 0 || gh <= 0) return;
  kvo_font_set_size(0, gw, gh, subtitle_scaled(c->hspace, c->ratio_x),
                    subtitle_scaled(c->vspace, c->ratio_y));
  kvo_font_set_color(c->fg_color, c->half_fg_color, c->bg_color, c->half_bg_color);
  if (g_observer) g_observer(g_observer_user, c->type, 0, 0);
  if (sx == 1.0 && sy == 1.0) {
    kvo_font_draw_drcs(depth, x, y, width, height, pattern);
    // The observer gets the pixel position of the pattern itself: the cell's origin plus the
    // pattern's offset inside the cell.
    if (g_drcs_observer && g_drawing_font && g_drawing_font->pattern == pattern) {
      int ox, oy;
      kvo_font_cell_origin(x, y, &ox, &oy);
      const kvo_font_cell cell = kvo_font_get_cell();
      g_drcs_observer(g_drcs_user, c, pixels, ox + cell.off_x, oy + cell.off_y, g_drawing_font);
    }
  } else
    kvo_font_draw_drcs_scaled(depth, subtitle_scaled(x, c->ratio_x), subtitle_scaled(y, c->ratio_y),
                              gw, gh, width, height, pattern);
}

void subtitle_draw_space(subtitle_ctx* c, uint16_t* pixels, int x, int y, int width, int height) {
  if (!pixels || !page_fits(c)) return;
  set_target(c, pixels, c->mode);
  const int w = subtitle_scaled(width, c->ratio_x), h = subtitle_scaled(height, c->ratio_y);
  if (w <= 0 || h <= 0) return;
  // Zero gaps keep the cleared cell to exactly the scaled box.
  kvo_font_set_size(0, w, h, 0, 0);
  kvo_font_set_color(c->fg_color, c->fg_color, c->bg_color, c->bg_color);
  kvo_font_clear_cell(subtitle_scaled(x, c->ratio_x), subtitle_scaled(y, c->ratio_y));
}

// The box runs from x0, y0 up to but not including x1, y1, in page pixels that are already scaled.
void ISDBTCap_FillBox(subtitle_ctx* c, uint16_t* pixels, int x0, int y0, int x1, int y1,
                      uint16_t colour) {
  if (!pixels) {
    std::printf("[%s] target buffer is NULL.\n", "ISDBTCap_FillBox");
    return;
  }
  if (y0 == y1 || x0 > x1 || y0 > y1 || !page_fits(c)) return;
  // The system-wide type takes precedence; the page's own type serves only when there is no system
  // context. Type 1 writes 0 whatever colour is asked for, types 2 to 4 write the colour, and
  // other types leave the page untouched.
  const int type = sys() ? sys()->isdbt_type : c->isdbt_type;
  uint16_t value;
  if (type == 1)
    value = 0;
  else if (type >= 2 && type <= 4)
    value = colour;
  else
    return;
  // The box comes from the stream: clip it to the page plane.
  const int cx0 = std::max(x0, 0), cy0 = std::max(y0, 0);
  // On a 960-wide page a box from 900 to 1000 is cut to 900..960; one wholly outside ends up empty
  // and returns.
  const int cx1 = std::min(x1, c->disp_w), cy1 = std::min(y1, c->disp_h);
  if (cx0 >= cx1 || cy0 >= cy1) return;
  // A clear-screen fills the whole plane: fill one row, copy it down.
  const size_t stride = static_cast<size_t>(c->disp_w), width = static_cast<size_t>(cx1 - cx0);
  uint16_t* first = pixels + static_cast<size_t>(cy0) * stride + cx0;
  std::fill_n(first, width, value);
  for (int y = cy0 + 1; y < cy1; ++y)
    std::memcpy(first + (y - cy0) * stride, first, width * sizeof(uint16_t));
}

// Decodes the picture once per slot: slot 0 as it is, slot 1 with its flashing colours replaced.
// On success the planes belong to the context through bitmap_plane. The caller sets bitmap_count
// and releases older planes beforehand.
int subtitle_charset_make_bitmap(subtitle_ctx* c, const CCPARS_Bitmap* b) {
  static const char* fn = "subtitle_charset_make_bitmap";
  static const char* pair = "subtitle_charset_make_pair_bitmap";
  if (!c || !b) {
    std::printf("[%s] Null pointer inputted.(%p, %p)\n", fn, static_cast<void*>(c),
                static_cast<const void*>(b));
    return -1;
  }
  const int pw = subtitle_memory_get_width(), ph = subtitle_memory_get_height();
  int src = -1, dst = -1;
  // Gives back the working planes and also a slot 0 plane finished earlier, so a failure in slot 1
  // leaves the context with no bitmap at all.
  auto fail = [&] {
    release(src);
    release(dst);
    for (int& p : c->bitmap_plane) release(p);
    return -1;
  };
  for (int slot = 0; slot < c->bitmap_count && slot < 2; ++slot) {
    src = subtitle_memory_get_handle();
    if (src < 0) {
      std::printf("[%s] png_dec_src_handle get fail.\n", fn);
      return fail();
    }
    dst = subtitle_memory_get_handle();
    if (dst < 0) {
      std::printf("[%s] png_dec_dst_handle get fail.\n", fn);
      return fail();
    }
    int w = 0, h = 0;
    int r = kvo_isdbt_png_init(b->png_data, b->png_length, &w, &h);
    if (r != 0) {
      std::printf("[%s] image init fail(%d)\n", fn, r);
      return fail();
    }
    // The picture must fit one plane before it is decoded into one.
    if (w <= 0 || h <= 0 || w > pw || h > ph) {
      std::printf("[%s] image init fail(%d)\n", fn, -1);
      return fail();
    }
    // Bitmap planes are addressed with the pool plane's width as stride, whereas pages use disp_w.
    uint16_t* s = subtitle_memory_get_vaddr(src);
    const int rgb = (c->isdbt_type == 1 || c->isdbt_type == 3) ? 0 : 1;
    r = kvo_isdbt_png_dec(b->png_data, b->png_length, s, pw, 0, 0, w, h, 0, rgb);
    if (r != 0) {
      std::printf("[%s] image dec fail(%d)\n", fn, r);
      return fail();
    }
    if (slot == 1) {
      if (b->flc_count <= 0 || !b->flc_indexes) {
        std::printf("[%s] pBuf:%p, flc_clr_num:%d - error\n", pair, static_cast<void*>(s),
                    b->flc_count);
      } else {
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // Pixels are compared by colour value, not by palette index, so a pixel equal to a
            // listed entry is changed to entry 8 whichever index produced it.
            uint16_t& v = s[static_cast<size_t>(y) * pw + x];
            for (int i = 0; i < b->flc_count; ++i) {
              // An index with the top bit set counts as entry 0: 0x85 gives 0, 0x05 gives 5.
              const int idx = (b->flc_indexes[i] & 0x80) ? 0 : b->flc_indexes[i];
              if (v == CCPARS_CLUT[idx]) {
                v = CCPARS_CLUT[8];
                break;
              }
            }
          }
      }
    }
    // Bitmaps are shown at ratio 1.0 only; at another ratio the whole call fails and its planes go
    // back.
    if (c->ratio_x != 1.0 || c->ratio_y != 1.0) {
      std::printf("[%s] scale fail.\n", fn);
      return fail();
    }
    // The picture may cover only part of the plane, so what an earlier user left there must go
    // first.
    subtitle_memory_clear_plane(dst);
    const int dx = subtitle_scaled(c->start_x + b->x_position, c->ratio_x);
    const int dy = subtitle_scaled(c->start_y + b->y_position, c->ratio_y);
    // The copy is clipped to the plane.
    const int cw = std::min(w, pw - dx), chh = std::min(h, ph - dy);
    if (dx >= 0 && dy >= 0 && cw > 0 && chh > 0)
      subtitle_display_copy_rect(s, 0, 0, cw, chh, pw, subtitle_memory_get_vaddr(dst), dx, dy, pw);
    // Ownership moves to the context; dst is reset so that a later failure does not release the
    // same handle twice.
    c->bitmap_plane[slot] = dst;
    dst = -1;
    release(src);
  }
  return 0;
}

// Returns 1 on each path, even for a null context or a failed request; failures show in the log or
// in the context's handles and counts.
int ISDBTCap_ControlCharDisp(subtitle_ctx* c, int mngr, int request, int arg, int amount,
                             CCPARS_Bitmap* bitmap) {
  static const char* fn = "ISDBTCap_ControlCharDisp";
  if (!c) return 1;
  switch (request) {
    case 0:
      if (c->plane >= 0) break;  // the page already has its plane
      // A non-zero arg asks for a fresh plane. With arg 0 the page continues from a copy of the
      // previous one; if there is none, it stays without a plane and later drawing is skipped.
      if (arg) {
        c->plane = subtitle_memory_get_handle();
        if (c->plane < 0) std::printf("[%s:%d] subtitle_memory_get_handle fail.\n", fn, 1002);
      } else if (c->prev_plane >= 0) {
        c->plane = subtitle_memory_get_handle();
        if (c->plane < 0)
          std::printf("[%s:%d] subtitle_memory_get_handle fail.\n", fn, 1009);
        else
          subtitle_display_copy_plane(c->prev_plane, c->disp_w, c->disp_h, c->plane);
      }
      break;
    case 3:
      if (uint16_t* px = page_pixels(c)) {
        ISDBTCap_FillBox(c, px, 0, 0, c->disp_w, c->disp_h, c->default_color);
        kvo_font_set_size(0, std::max(1, subtitle_scaled(c->font_w, c->ratio_x)),
                          std::max(1, subtitle_scaled(c->font_h, c->ratio_y)), 0, 0);
      }
      ++c->char_count;
      break;
    case 4:
    case 5: {
      uint32_t u = 0;
      const uint8_t space[2] = {0x21, 0x21};
      // The ideographic space is taken through the same table as other kanji, so both requests
      // draw a full cell of the current size.
      if (CCPARS_Kanji_To_UCS2(space, &u) != 1) {
        std::printf(" ISDB-T] It's a bad conversion code! (0x%02X%02X)\n", 0x21, 0x21);
        break;
      }
      if (request == 4) {
        // With a nonspacing character held, the space is drawn in the foreground colour so that
        // the held character shows; otherwise the cell is plain background.
        const uint16_t fg = (c->mode & SUBTITLE_MODE_NONSPACING) ? c->fg_color : c->bg_color;
        draw_repeated(c, u, fg, c->bg_color, nullptr);
        c->nonspacing_char = 0;
        c->mode &= ~SUBTITLE_MODE_NONSPACING;
      } else {
        // The held character stays for the next one.
        const int32_t held = c->nonspacing_char;
        // draw_repeated clears both the held character and its flag, so both are saved here and
        // put back after the cell is filled with the foreground colour.
        const uint16_t mode = c->mode & SUBTITLE_MODE_NONSPACING;
        draw_repeated(c, u, c->fg_color, c->fg_color, nullptr);
        c->nonspacing_char = held;
        c->mode |= mode;
      }
      (void)mngr;
      break;
    }
    case 6: {
      if (c->plane < 0) break;
      // The page is composed from a copy, so drawing can go on in c->plane. The copy's handle is
      // passed on and not released here.
      int copy = subtitle_memory_get_handle();
      if (copy < 0) break;
      subtitle_display_copy_plane(c->plane, c->disp_w, c->disp_h, copy);
      subtitle_demux_compose_page(c, copy, c->pts, c->flash_seen);
      break;
    }
    case 7:
      if (arg == 0)
        c->pts += amount;
      else
        c->pts = amount >= c->pts ? 0 : c->pts - amount;
      break;
    case 8:
      if (uint16_t* px = page_pixels(c)) {
        // A non-zero arg fills the line from the left edge of the area, zero from the cursor. Both
        // run to the right edge, start_x + area_w, and one font height down.
        const int x0 = subtitle_scaled(arg ? c->start_x : c->act_x, c->ratio_x);
        ISDBTCap_FillBox(c, px, x0, subtitle_scaled(c->act_y, c->ratio_y),
                         subtitle_scaled(c->start_x + c->area_w, c->ratio_x),
                         subtitle_scaled(c->act_y + c->font_h, c->ratio_y), c->bg_color);
      }
      break;
    case 9:
      if (uint16_t* px = page_pixels(c))
        ISDBTCap_FillBox(c, px, subtitle_scaled(c->start_x, c->ratio_x),
                         subtitle_scaled(c->start_y, c->ratio_y),
                         subtitle_scaled(c->start_x + c->area_w, c->ratio_x),
                         subtitle_scaled(c->start_y + c->area_h, c->ratio_y), c->raster_color);
      break;
    case 11:
      if (!bitmap) break;
      // Planes of an earlier bitmap of this PES go back first.
      for (int& p : c->bitmap_plane) release(p);
      // A picture with flashing colours needs two planes, one for each phase; otherwise one is
      // enough. A failure sets the count back to 0 to match the released planes.
      c->bitmap_count = bitmap->flc_count > 0 ? 2 : 1;
      subtitle_demux_mark_new_content(c->type);
      if (subtitle_charset_make_bitmap(c, bitmap) != 0)
        c->bitmap_count = 0;
      else
        c->char_count += c->bitmap_count;
      break;
    default: break;
  }
  return 1;
}

}  // extern "C"
