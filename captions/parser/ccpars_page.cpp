// Page defaults, position initialisation and the cursor movements.
#include "captions/parser/ccpars_internal.h"
#include "captions/text/ccpars_conv.h"

namespace kvo::captions {
// Keeps the layout state of a subtitle_ctx: writing mode, font and spacing, area, origin, colours
// and active position. CCPARS_Parse_Pos_Init selects a reset by index, and its full page resets go
// from default sizes through management overrides, area and origin to the home position, which
// depends on those earlier steps. The cursor functions share a pattern: movable() checks the
// direction, Move takes a snapshot of cell and area, and then act_x, act_y and line are stepped
// with wrapping at the area's edges. Font and spacing must be set beforehand, since a cell without
// a positive size makes a movement return early.
bool one_seg(int isdbt_type) { return isdbt_type == 1 || isdbt_type == 2; }
}  // namespace kvo::captions

using namespace kvo::captions;

namespace {

// Horizontal wins when both direction bits are set, which is why vertical() also requires this bit
// to be clear. With neither bit set both return false and movable() refuses the movement.
bool horizontal(const subtitle_ctx* c) { return c->mode & SUBTITLE_MODE_HORIZONTAL; }
bool vertical(const subtitle_ctx* c) {
  return !horizontal(c) && (c->mode & SUBTITLE_MODE_VERTICAL);
}

// Active position at the start of the area, for the writing direction.
void home_position(subtitle_ctx* c) {
  if (c->mode & SUBTITLE_MODE_VERTICAL) {
    int s = (c->mode & SUBTITLE_MODE_HORIZONTAL) ? c->hspace : c->vspace;
    // Vertical columns are addressed by their centre line. With start_x 0, area_w 960, font_w 36
    // and vspace 24 the rightmost column is at 960 - 60 / 2 = 930.
    c->act_x = c->start_x + c->area_w - (c->font_w + s) / 2;
    c->act_y = c->start_y;
  } else {
    int s = (c->mode & SUBTITLE_MODE_HORIZONTAL) ? c->vspace : c->hspace;
    c->act_x = c->start_x;
    // Horizontal rows are addressed by their bottom edge, so font_h 36 and vspace 24 from start_y
    // 0 give 60, the row the cursor functions wrap to for a normal-size cell.
    c->act_y = c->start_y + c->font_h + s;
  }
}

void page_colours(subtitle_ctx* c) {
  for (auto& p : c->pol_colors) p = c->default_color;
  c->bg_color = c->default_color;
  c->fg_color = CCPARS_CLUT[7];
  c->half_fg_color = CCPARS_CLUT[15];
  c->half_bg_color = CCPARS_CLUT[30];
}

// Zero in a management field means "not set", and each field falls back on its own: a management
// width of 30 can be paired with the default height of 36. The def_ values must already be filled
// in.
void sizes_from_management(subtitle_ctx* c) {
  c->font_w = c->mngr_font_w ? c->mngr_font_w : c->def_font_w;
  c->font_h = c->mngr_font_h ? c->mngr_font_h : c->def_font_h;
  c->hspace = c->mngr_hspace ? c->mngr_hspace : c->def_hspace;
  c->vspace = c->mngr_vspace ? c->mngr_vspace : c->def_vspace;
}

void origin_from_management(subtitle_ctx* c) {
  // The origin is taken as a pair, so (0, 40) counts as set although its x is zero.
  if (c->mngr_start_x || c->mngr_start_y) {
    c->start_x = c->mngr_start_x;
    c->start_y = c->mngr_start_y;
  } else {
    c->start_x = c->start_y = 0;
  }
}

}  // namespace

extern "C" {

// Derives mode and the def_ sizes from disp_format; the active sizes change only once
// sizes_from_management() copies them. Mode is assigned outright, so size and repeat flags are
// dropped too. For one-seg types it returns before touching anything, leaving the caller's mode
// and def_ values in force.
void CCPARS_Parse_Default_Init(subtitle_ctx* c) {
  if (!c) return;
  CCPARS_Log(CCPARS_LOG_C0, "[%s] disp_format(%d)\n", "CCPARS_Parse_Default_Init", c->disp_format);
  if (one_seg(c->isdbt_type)) return;
  c->def_font_w = c->def_font_h = 36;
  switch (c->disp_format) {
    case 2:
      c->mode = SUBTITLE_MODE_VERTICAL;
      c->def_hspace = 12;
      c->def_vspace = 24;
      break;
    case 3:
      c->mode = SUBTITLE_MODE_HORIZONTAL;
      c->def_hspace = 4;
      c->def_vspace = 16;
      break;
    case 4:
      c->mode = SUBTITLE_MODE_VERTICAL;
      c->def_hspace = 8;
      c->def_vspace = 24;
      break;
    // Formats 0 and 1 both land here, as does any value outside 2 to 4.
    default:
      c->mode = SUBTITLE_MODE_HORIZONTAL;
      c->def_hspace = 4;
      c->def_vspace = 24;
      break;
  }
  CCPARS_Log(CCPARS_LOG_C0, "[%s] def[%d:%d - %d:%d], mode:0x%X\n", "CCPARS_Parse_Default_Init",
             c->def_hspace, c->def_vspace, c->def_font_w, c->def_font_h, c->mode);
}

void CCPARS_Parse_Pos_Init(subtitle_ctx* c, int mngr, int index, int data) {
  static const char* fn = "CCPARS_Parse_Pos_Init";
  if (!c) return;
  CCPARS_Log(CCPARS_LOG_C0, "[%s] index:0x%x, mngr:%d, data:%d\n", fn, index, mngr, data);
  switch (index) {
    // Clears the management overrides, so that a following reset falls back to the def_ sizes and
    // a zero origin. The active position and current font stay as they were.
    case 1:
      c->mngr_sdf_w = c->disp_w;
      c->mngr_sdf_h = c->disp_h;
      c->raster_color = c->default_color;
      for (auto& p : c->pol_colors) p = c->default_color;
      c->bg_color = c->default_color;
      c->pol_saved = c->char_count = 0;
      c->mngr_font_w = c->mngr_font_h = c->mngr_hspace = c->mngr_vspace = 0;
      c->mngr_start_x = c->mngr_start_y = c->start_x = c->start_y = 0;
      break;
    case 2:
    case 16:
      page_colours(c);
      c->repeat_count = 1;
      c->page_state = 2;
      c->line = c->page_flag = c->palette = c->pol_saved = c->flash_seen = c->char_count = 0;
      c->nonspacing_char = 0;
      c->raster_color = c->default_color;
      // The order matters from here: defaults feed the sizes, and sizes, area and origin all feed
      // home_position().
      CCPARS_Parse_Default_Init(c);
      sizes_from_management(c);
      if (c->mngr_sdf_w || c->mngr_sdf_h) {
        c->area_w = c->mngr_sdf_w;
        c->area_h = c->mngr_sdf_h;
      } else {
        c->area_w = c->disp_w;
        c->area_h = c->disp_h;
      }
      origin_from_management(c);
      home_position(c);
      CCPARS_Log(CCPARS_LOG_C0, "[%s:%d] ACT[%d,%d]\n", fn, index, c->act_x, c->act_y);
      CCPARS_Set_Default_GSet(c->type, c->isdbt_type);
      break;
    case 4:
    case 8: c->char_count = 0; break;
    case 32: {
      // Leaves before any state changes, and keeps the table index below within 0 to 3.
      if (data < 7 || data > 10) break;
      CCPARS_Parse_Default_Init(c);
      // Rows stand for data 7 to 10 and repeat the direction and spacing that
      // CCPARS_Parse_Default_Init uses for disp_format 1 to 4, so a change in one place usually
      // needs the other.
      static const struct {
        int w, h, writing, hs, vs;
      } kSwf[4] = {
          {960, 540, SUBTITLE_MODE_HORIZONTAL, 4, 24},
          {960, 540, SUBTITLE_MODE_VERTICAL, 12, 24},
          {720, 480, SUBTITLE_MODE_HORIZONTAL, 4, 16},
          {720, 480, SUBTITLE_MODE_VERTICAL, 8, 24},
      };
      const auto& s = kSwf[data - 7];
      // Swaps just the direction bits. This matters for one-seg, where the default initialisation
      // kept the old mode and its other flags must survive.
      c->mode = static_cast<uint16_t>(
          (c->mode & ~(SUBTITLE_MODE_HORIZONTAL | SUBTITLE_MODE_VERTICAL)) | s.writing);
      if (mngr) {
        c->mngr_sdf_w = s.w;
        c->mngr_sdf_h = s.h;
      } else {
        c->swf_w = s.w;
        c->swf_h = s.h;
      }
      c->def_hspace = s.hs;
      c->def_vspace = s.vs;
      sizes_from_management(c);
      // A management size outranks swf_w and swf_h, which count only while both mngr_sdf fields
      // are zero.
      if (c->mngr_sdf_w || c->mngr_sdf_h) {
        c->area_w = c->mngr_sdf_w;
        c->area_h = c->mngr_sdf_h;
      } else {
        c->area_w = c->swf_w;
        c->area_h = c->swf_h;
      }
      origin_from_management(c);
      home_position(c);
      CCPARS_Log(CCPARS_LOG_C0, "[%s:%d] ACT[%d,%d], font[%d:%d-%d:%d]\n", fn, index, c->act_x,
                 c->act_y, c->font_w, c->font_h, c->hspace, c->vspace);
      page_colours(c);
      c->char_count = c->pol_saved = c->palette = 0;
      c->raster_color = c->default_color;
      CCPARS_Set_Default_GSet(c->type, c->isdbt_type);
      break;
    }
    default: break;
  }
  CCPARS_Log(CCPARS_LOG_C0, "[%s] act_pos[%d,%d] font[%dx%d - %d:%d]\n", fn, c->act_x, c->act_y,
             c->font_w, c->font_h, c->hspace, c->vspace);
}

// Gives the advance of one cell in pixels. Font 36x36 with spacing 4 and 24 makes a horizontal
// cell 40 by 60; double width makes it 76, because hspace is added once, while double height gives
// 120, because vspace is doubled as well. Halving comes last, covers the spacing too and rounds
// down. Either output pointer may be null, but c may not.
void CCPARS_Cell_Size(const subtitle_ctx* c, int* width, int* height) {
  int w = (c->mode & SUBTITLE_MODE_DOUBLE_WIDTH) ? 2 : 1;
  int h = (c->mode & SUBTITLE_MODE_DOUBLE_HEIGHT) ? 2 : 1;
  int cw, ch;
  if (horizontal(c)) {
    cw = c->hspace + w * c->font_w;
    ch = h * (c->font_h + c->vspace);
  } else {
    cw = w * c->font_w + h * c->vspace;
    ch = c->hspace + h * c->font_h;
  }
  if (c->mode & SUBTITLE_MODE_HALF_WIDTH) cw /= 2;
  if (c->mode & SUBTITLE_MODE_HALF_HEIGHT) ch /= 2;
  if (width) *width = cw;
  if (height) *height = ch;
}

}  // extern "C"

namespace {

// Cell and area as they were when the movement began, so clearing the repeat flag afterwards does
// not alter the step. The constructor reads through ctx, so callers check for null first.
struct Move {
  subtitle_ctx* c;
  int W, H, x0, y0, aw, ah;
  explicit Move(subtitle_ctx* ctx) : c(ctx) {
    CCPARS_Cell_Size(c, &W, &H);
    x0 = c->start_x;
    y0 = c->start_y;
    aw = c->area_w;
    ah = c->area_h;
  }
  // Guards the divisions by W and H in the repeat counts.
  bool usable() const { return W > 0 && H > 0; }
};

// Refuses movements the writing mode or the broadcast type cannot make.
bool movable(subtitle_ctx* c, const char* tag) {
  if (one_seg(c->isdbt_type) && vertical(c)) {
    CCPARS_Log(CCPARS_LOG_C0, "[%s] - Vertical writing not supported for 1seg.\n", tag);
    return false;
  }
  if (!horizontal(c) && !vertical(c)) {
    CCPARS_Log(CCPARS_LOG_C0, "[%s] Invalid direction writing\n", tag);
    return false;
  }
  return true;
}

void log_inputs(const char* tag, const subtitle_ctx* c, int count) {
  CCPARS_Log(
      CCPARS_LOG_C0,
      "[%s] - Font[%d:%d,%d:%d], Start[%d:%d], Active[%d:%d:%d:%d], Mode:0x%X, count:%d, line:%d\n",
      tag, c->font_w, c->font_h, c->hspace, c->vspace, c->start_x, c->start_y, c->act_x, c->act_y,
      c->area_w, c->area_h, c->mode, count, c->line);
}
void log_result(const char* tag, const subtitle_ctx* c) {
  CCPARS_Log(CCPARS_LOG_C0, "[%s] - ACT[%d:%d], line:%d\n", tag, c->act_x, c->act_y, c->line);
}

}  // namespace

extern "C" {

void CCPARS_Cursor_Forward(subtitle_ctx* c, int /*mngr*/, int count, int need_init) {
  if (!c || !movable(c, "FORWARD")) return;
  Move m(c);
  log_inputs("FORWARD", c, count);
  if (!m.usable()) return;
  const bool hz = horizontal(c);
  // Resets the position within the first line's horizontal axis only; act_y is kept.
  if (need_init) c->act_x = hz ? m.x0 : m.x0 + m.aw - m.W / 2;
  // Turns the one-shot flag into the number of whole cells left from the current position, before
  // moving: at act_x 800 in a 960 wide area, cells of 40 give 4. The loop below still uses count.
  if (c->mode & SUBTITLE_MODE_REPEAT_TO_END) {
    c->mode &= ~SUBTITLE_MODE_REPEAT_TO_END;
    c->repeat_count = hz ? (m.x0 + m.aw - c->act_x) / m.W : (m.y0 + m.ah - c->act_y) / m.H;
  }
  const bool oneseg = one_seg(c->isdbt_type);
  for (int i = 0; i < count; ++i) {
    if (hz) {
      c->act_x += m.W;
      // One-seg may rest exactly on the right edge. Stepping by 40 from 920 to 960 in a 960 wide
      // area wraps otherwise, but stays for one-seg.
      bool wrap = oneseg ? c->act_x > m.x0 + m.aw : c->act_x >= m.x0 + m.aw;
      if (wrap) {
        c->act_x = m.x0;
        c->act_y = (c->act_y + m.H > m.y0 + m.ah) ? m.y0 + m.H : c->act_y + m.H;
        ++c->line;
      }
    } else {
      c->act_y += m.H;
      if (c->act_y >= m.y0 + m.ah) {
        c->act_y = m.y0;
        // Columns run right to left, so a new line subtracts W, and passing the left edge returns
        // to the rightmost column.
        c->act_x = (c->act_x - m.W <= m.x0) ? m.x0 + m.aw - m.W / 2 : c->act_x - m.W;
        ++c->line;
      }
    }
  }
  log_result("FORWARD", c);
}

void CCPARS_Cursor_Backward(subtitle_ctx* c, int /*mngr*/, int count, int need_init) {
  if (!c || !movable(c, "BACKWARD")) return;
  Move m(c);
  log_inputs("BACKWARD", c, count);
  if (!m.usable()) return;
  const bool hz = horizontal(c);
  if (need_init) c->act_x = hz ? m.x0 : m.x0 + m.aw - m.W / 2;
  // Unlike the other movements, a count of zero or less still moves one cell.
  if (count < 1) count = 1;
  if (!hz && (c->mode & SUBTITLE_MODE_REPEAT_TO_END)) {
    c->mode &= ~SUBTITLE_MODE_REPEAT_TO_END;
    // Counts the cells between the top and the current position, as backward repetition runs
    // upwards.
    c->repeat_count = (c->act_y - m.y0) / m.H;
  }
  for (int i = 0; i < count; ++i) {
    if (hz) {
      c->act_x -= m.W;
      if (c->act_x < 0) {
        c->act_x = m.x0 + m.aw - m.W;
        c->act_y -= m.H;
        if (c->act_y < 1) c->act_y = m.y0 + m.ah;
        --c->line;
      }
    } else {
      c->act_y -= m.H;
      if (c->act_y < m.y0) {
        c->act_y = m.y0 + m.ah - m.H;
        c->act_x = (c->act_x + m.W >= m.x0 + m.aw) ? m.x0 + m.W / 2 : c->act_x + m.W;
        --c->line;
      }
    }
  }
  log_result("BACKWARD", c);
}

// Moves by whole lines: rows downwards in horizontal writing, columns leftwards in vertical. With
// need_init the position is set to the first line before count is applied, so a count of 1 ends on
// the second line. The line counter keeps rising when the position wraps.
void CCPARS_Cursor_Down(subtitle_ctx* c, int /*mngr*/, int count, int need_init) {
  if (!c || !movable(c, "DOWN")) return;
  Move m(c);
  log_inputs("DOWN", c, count);
  if (!m.usable()) return;
  const bool hz = horizontal(c);
  if (need_init) {
    if (hz) {
      c->act_x = m.x0;
      c->act_y = m.y0 + m.H;
    } else {
      c->act_y = m.y0;
      c->act_x = m.x0 + m.aw - m.W / 2;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (hz)
      c->act_y = (c->act_y + m.H > m.y0 + m.ah) ? m.y0 + m.H : c->act_y + m.H;
    else
      c->act_x = (c->act_x - m.W > m.x0) ? c->act_x - m.W : m.x0 + m.aw - m.W / 2;
    ++c->line;
  }
  log_result("DOWN", c);
}

// The reverse of moving down, so vertical writing goes one column to the right and line decreases.
// The need_init argument has no effect.
void CCPARS_Cursor_Up(subtitle_ctx* c, int /*mngr*/, int count, int /*need_init*/) {
  if (!c || !movable(c, "UP")) return;
  Move m(c);
  log_inputs("UP", c, count);
  if (!m.usable()) return;
  const bool hz = horizontal(c);
  for (int i = 0; i < count; ++i) {
    if (hz) {
      c->act_y -= m.H;
      if (c->act_y <= 0) c->act_y = m.y0 + m.ah;
    } else {
      c->act_x = (c->act_x + m.W < m.x0 + m.aw) ? c->act_x + m.W : m.x0 + m.W / 2;
    }
    --c->line;
  }
  log_result("UP", c);
}

void CCPARS_Cursor_CRLF(subtitle_ctx* c, int /*mngr*/, int /*count*/, int check) {
  if (!c || !movable(c, "CRLF")) return;
  Move m(c);
  if (!m.usable()) return;
  const bool hz = horizontal(c);
  // With check set, the break happens only if the next cell would not fit. At act_x 920 a cell of
  // 40 ends exactly at 960 and still fits, so nothing changes.
  if (check) {
    if (hz && c->act_x + m.W <= m.x0 + m.aw) return;
    if (!hz && c->act_y + m.H <= m.y0 + m.ah) return;
  }
  if (hz) {
    c->act_x = m.x0;
    c->act_y = (c->act_y + m.H > m.y0 + m.ah) ? m.y0 + m.H : c->act_y + m.H;
  } else {
    c->act_x -= m.W;
    if (c->act_x < 0) c->act_x = m.aw - m.W;
    c->act_y = m.y0;
  }
  ++c->line;
  log_result("CRLF", c);
}

}  // extern "C"
