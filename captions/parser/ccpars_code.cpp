// The 8-unit code of caption statement bodies: designations, shifts, C0/C1
// controls, CSI extended controls, macros and colours.
#include <cstring>
#include <utility>

#include "captions/parser/ccpars_internal.h"
#include "captions/text/ccpars_conv.h"

using namespace kvo::captions;

namespace {

// CSI parameters hold at this value instead of overflowing.
constexpr int kCsiParamMax = 65535;
// Parameters past the fourth are counted but not stored, so a handler that wants exactly two still
// sees five as a mismatch.
constexpr int kCsiMaxParams = 4;

// Live code set state, indexed by type_index(): four designated sets, G0 to G3, plus the GL and GR
// indexes into them. Both entries start with the values that CCPARS_Set_Default_GSet installs for
// type 3.
CCPARS_GSet g_gset[SUBTITLE_TYPE_COUNT] = {{{1, 2, 5, 28}, 0, 2}, {{1, 2, 5, 28}, 0, 2}};
// State of a pending single shift (SS2 or SS3). GL points at the shifted set until
// CCPARS_Restore_GL puts saved_gl back; saved_gl means something only while active is nonzero.
struct SingleShift {
  int active = 0;
  int saved_gl = 0;
};
SingleShift g_shift[SUBTITLE_TYPE_COUNT];

// One observer serves both caption types; null turns notification off.
CCPARS_Observer g_observer = nullptr;
void* g_observer_user = nullptr;

// Any type other than 1, and a null context, shares entry 0, so the result is a valid index into
// g_gset and g_shift.
int type_index(const subtitle_ctx* c) { return (c && c->type == 1) ? 1 : 0; }
// Gate for types 0, 3 and 4. For the other types a gated code is logged and has no further effect.
bool full(int t) { return t == 0 || t == 3 || t == 4; }
// Wider gate, used for the shifts and ESC: type 2 passes here but not in full().
bool not1(int t) { return t != 1; }

// Reads bytes of one code from [pos, end); past the end gives 0 and marks it.
struct CodeReader {
  bitparser* bp;
  const uint8_t* start;
  // Sticky: nothing clears it, so several reads can be followed by a single check, as APS does.
  bool past_end = false;
  // A real zero byte also returns 0, so callers must test past_end and not the value.
  int next() {
    if (bp->remaining == 0) {
      past_end = true;
      return 0;
    }
    return static_cast<int>(read(bp, 8));
  }
  bool at_end() const { return bp->remaining == 0; }
  // Reads are whole bytes, so this is the next unread byte, which CCPARS_Ctrl_Code uses as the
  // start of the following code.
  const uint8_t* pos() const { return bp->cur; }
};

// Stores a set number in slot G0 to G3. A 0x20 before the final byte selects the DRCS mapping: 20
// 41 stores 13, while 4A alone stores 2. If the data ends first, the slot keeps its old set.
// two_byte affects the log text and nothing else.
void designate(CCPARS_GSet& gs, int which, CodeReader& r, bool two_byte) {
  int f = r.next();
  if (r.past_end) return;
  if (f == 0x20) {
    int d = r.next();
    if (r.past_end) return;
    CCPARS_Log(CCPARS_LOG_C0, " CONTROL-CODE] ARIB_ESC(1byte - DRCS)\n");
    gs.g[which] = CCPARS_DRCS_FinalByte(d);
  } else {
    CCPARS_Log(CCPARS_LOG_C0, two_byte ? " CONTROL-CODE] ARIB_ESC(2byte - GSet)\n"
                                       : " CONTROL-CODE] ARIB_ESC(1byte - GSet)\n");
    gs.g[which] = CCPARS_GSet_FinalByte(f);
  }
}

// Handles the bytes after ESC: 24 and 28 to 2B designate a set, 6E, 6F and 7C to 7E move GL or GR.
// An unknown byte is consumed and changes nothing.
void escape(CCPARS_GSet& gs, CodeReader& r) {
  int b = r.next();
  if (r.past_end) return;
  switch (b) {
    case 0x24: {
      int n = r.next();
      if (r.past_end) return;
      // The slot byte is optional. 24 29 39 gives slot 0x29 - 0x28 = 1, so G1 gets set 1; in 24 42
      // the second byte is already the final byte and goes to G0.
      if (n >= 0x28 && n <= 0x2B) {
        designate(gs, n - 0x28, r, true);
      } else {
        CCPARS_Log(CCPARS_LOG_C0, " CONTROL-CODE] ARIB_ESC(2byte - GSet)\n");
        gs.g[0] = CCPARS_GSet_FinalByte(n);
      }
      break;
    }
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B: designate(gs, b - 0x28, r, false); break;
    case 0x6E:
      gs.gl = 2;
      CCPARS_Log(CCPARS_LOG_C0, " CONTROL-CODE] ARIB_ESC(CTRLCODE_LS2)\n");
      break;
    case 0x6F:
      gs.gl = 3;
      CCPARS_Log(CCPARS_LOG_C0, " CONTROL-CODE] ARIB_ESC(CTRLCODE_LS3)\n");
      break;
    case 0x7E:
      // SingleShift saves GL alone, so a GR change stays in force until another shift, a macro or
      // a default reset.
      gs.gr = 1;
      CCPARS_Log(CCPARS_LOG_C0, " CONTROL-CODE] ARIB_ESC(CTRLCODE_LS1R)\n");
      break;
    case 0x7D:
      gs.gr = 2;
      CCPARS_Log(CCPARS_LOG_C0, " CONTROL-CODE] ARIB_ESC(CTRLCODE_LS2R)\n");
      break;
    case 0x7C:
      gs.gr = 3;
      CCPARS_Log(CCPARS_LOG_C0, " CONTROL-CODE] ARIB_ESC(CTRLCODE_LS3R)\n");
      break;
    default: break;
  }
}

// Collects decimal parameters separated by 3B, then 20 and the final byte. For example 31 37 30 3B
// 33 30 20 5F calls CCPARS_Ext_Ctrl_Code with 170 and 30, count 2 and final byte 5F.
void csi(subtitle_ctx* c, int mngr, CodeReader& r) {
  int first = r.next();
  if (r.past_end) return;
  // These three are complete after one byte; returning here leaves the next byte to be read as a
  // new code.
  if (first == 0x5B || first == 0x5C || first == 0x6F) {
    CCPARS_Log(CCPARS_LOG_CSI, " EXT-CTRL-CODE] ARIB_CSI_%s - Not implemented.\n",
               first == 0x5B   ? "PLD"
               : first == 0x5C ? "PLU"
                               : "SCS");
    return;
  }
  int params[kCsiMaxParams] = {};
  int count = 0;
  int current = 0;
  int b = first;
  for (;;) {
    if (b >= 0x30 && b <= 0x39) {
      // The limit is tested before multiplying, so the product cannot overflow. 6553 followed by
      // digit 5 gives exactly 65535; followed by 6 the limit is 65529 / 10 = 6552, so the value is
      // held.
      current =
          current > (kCsiParamMax - (b - 0x30)) / 10 ? kCsiParamMax : current * 10 + (b - 0x30);
    } else if (b == 0x3B || b == 0x20) {
      // The 0x20 closes the last parameter as well, so an empty one counts as 0: 20 53 arrives as
      // count 1 with value 0.
      if (count < kCsiMaxParams) params[count] = current;
      ++count;
      current = 0;
      if (b == 0x20) {
        int final_byte = r.next();
        if (r.past_end) return;
        CCPARS_Ext_Ctrl_Code(c, mngr, final_byte, count, params);
        return;
      }
    }
    // Bytes that are neither digits nor separators are passed over; the loop ends at the final
    // byte or at the end of the data.
    b = r.next();
    if (r.past_end) return;  // the sequence reached the end of the data
  }
}

// Sets refused when the renderer does not accept the page. CCPARS_Ctrl_Code then returns null and
// the statement walk stops with -1.
void time_control(subtitle_ctx* c, int mngr, CodeReader& r, bool& refused) {
  int p1 = r.next();
  if (r.past_end) return;
  const int t = c->isdbt_type;
  if (p1 == 0x20) {
    int p2 = r.next();
    if (r.past_end) return;
    if (p2 >= 0x40 && p2 <= 0x7F) {
      // The page built so far has to be emitted before the time step is passed on, so that text
      // ahead of the code is not held back behind the wait.
      if (CCPARS_Render(c, mngr, CCPARS_RENDER_EMIT_PAGE, 0, 0, nullptr) != 1) {
        refused = true;
        return;
      }
      // The low six bits count in steps of 100: 0x45 gives 5 * 100 = 500.
      CCPARS_Render(c, mngr, CCPARS_RENDER_TIME, 0, (p2 & 0x3F) * 100, nullptr);
    }
  } else if (p1 == 0x28) {
    CCPARS_Log(CCPARS_LOG_C1, " CONTROL-CODE] ARIB_TIME - Pass 2\n");
    if (!one_seg(t)) r.next();
  } else if (p1 == 0x29) {
    CCPARS_Log(CCPARS_LOG_C1, " CONTROL-CODE] ARIB_TIME - Pass 3\n");
    if (!one_seg(t)) {
      // Skips up to and including the first 0x20, or to the end of the unit if there is none.
      while (!r.at_end()) {
        if (r.next() == 0x20) break;
      }
      // Two more bytes, as far as the unit holds them.
      for (int i = 0; i < 2 && !r.at_end(); ++i) r.next();
    }
  }
}

void pol(subtitle_ctx* c, int p1) {
  if (p1 == 0x40) {
    CCPARS_Log(CCPARS_LOG_C1, "[POL0] cur[0x%08X, 0x%08X, 0x%08X, 0x%08X]\n", c->fg_color,
               c->bg_color, c->half_fg_color, c->half_bg_color);
    if (c->pol_saved) {
      c->fg_color = c->pol_colors[0];
      c->bg_color = c->pol_colors[1];
      c->half_fg_color = c->pol_colors[2];
      c->half_bg_color = c->pol_colors[3];
    }
    CCPARS_Log(CCPARS_LOG_C1, "[POL0] 0x%08X, 0x%08X, 0x%08X, 0x%08X\n", c->fg_color, c->bg_color,
               c->half_fg_color, c->half_bg_color);
  } else if (p1 == 0x41) {
    CCPARS_Log(CCPARS_LOG_C1, "[POL1] cur[0x%08X, 0x%08X, 0x%08X, 0x%08X]\n", c->fg_color,
               c->bg_color, c->half_fg_color, c->half_bg_color);
    if (!c->pol_saved) {
      // The save must come before the swap, or 0x40 would bring back the swapped colours.
      c->pol_colors[0] = c->fg_color;
      c->pol_colors[1] = c->bg_color;
      c->pol_colors[2] = c->half_fg_color;
      c->pol_colors[3] = c->half_bg_color;
      c->pol_saved = 1;
    }
    // The normal and half intensity pairs swap together. A second 0x41 in a row swaps them back.
    std::swap(c->fg_color, c->bg_color);
    std::swap(c->half_fg_color, c->half_bg_color);
    CCPARS_Log(CCPARS_LOG_C1, "[POL1] 0x%08X, 0x%08X, 0x%08X, 0x%08X\n", c->fg_color, c->bg_color,
               c->half_fg_color, c->half_bg_color);
  } else if (p1 == 0x42) {
    CCPARS_Log(CCPARS_LOG_C1, "[POL2] Not used.\n");
  }
}

// Clears the whole size group first, so a new size replaces the old one instead of combining with
// it. Other mode bits are kept.
void set_size(subtitle_ctx* c, uint16_t bits) {
  c->mode = static_cast<uint16_t>((c->mode & ~SUBTITLE_MODE_SIZE_BITS) | bits);
}

void log_c0(const char* name) { CCPARS_Log(CCPARS_LOG_C0, " CONTROL-CODE] ARIB_%s\n", name); }
void log_c1(const char* name) { CCPARS_Log(CCPARS_LOG_C1, " CONTROL-CODE] ARIB_%s\n", name); }

}  // namespace

extern "C" {

// user is stored as given and handed back with each notification.
void CCPARS_Set_Observer(CCPARS_Observer observer, void* user) {
  g_observer = observer;
  g_observer_user = user;
}

// Gives out the live state and not a copy: a write through the pointer changes how the following
// codes are read.
CCPARS_GSet* CCPARS_Get_GSet(int type) {
  return (type == 0 || type == 1) ? &g_gset[type] : nullptr;
}

// Maps a designation final byte to the set number kept in CCPARS_GSet. Several bytes can share a
// number: 42, 39, 3A and 3B give 1. An unknown byte is logged and falls back to 2 for type 2 and
// to 1 otherwise, so the slot still gets a usable set.
int CCPARS_GSet_FinalByte(int f) {
  switch (f) {
    case 0x42:
    case 0x39:
    case 0x3A:
    case 0x3B: return 1;
    case 0x4A:
    case 0x36: return 2;
    case 0x4B: return 3;
    case 0x4C: return 4;
    case 0x30:
    case 0x37: return 5;
    case 0x31:
    case 0x38: return 6;
    case 0x32: return 7;
    case 0x33: return 8;
    case 0x34: return 9;
    case 0x35: return 10;
    case 0x49: return 11;
    default:
      CCPARS_Log(CCPARS_LOG_ERROR, " GSET_FINAL_BYTE] The Final Byte is wrong!set to default\n");
      return CCPARS_Get_IsdbtType(0) == 2 ? 2 : 1;
  }
}

// The DRCS sets are numbered in a row: 0x40 gives 12, 0x41 gives 13 and 0x4F gives 27. 0x70 gives
// 28, the number that a macro call also puts in G3.
int CCPARS_DRCS_FinalByte(int f) {
  if (f >= 0x40 && f <= 0x4F) return 12 + (f - 0x40);
  if (f == 0x70) return 28;
  CCPARS_Log(CCPARS_LOG_ERROR, " DRCS_FINAL_BYTE] The Final Byte is wrong!\n");
  return CCPARS_Get_IsdbtType(0) == 2 ? 3 : 13;
}

// Resets the designations and GL/GR for one caption type; other type values are ignored.
void CCPARS_Set_Default_GSet(int type, int isdbt_type) {
  if (type != 0 && type != 1) return;
  CCPARS_GSet& gs = g_gset[type];
  switch (isdbt_type) {
    case 2:
    case 4: gs = CCPARS_GSet{{2, 2, 3, 4}, 0, 2}; break;
    case 3: gs = CCPARS_GSet{{1, 2, 5, 28}, 0, 2}; break;
    default: gs = CCPARS_GSet{{1, 2, 5, 13}, 3, 0}; break;
  }
  // A pending single shift is dropped too; otherwise the next restore would write a GL index from
  // the old state over the new one.
  g_shift[type] = SingleShift{};
}

// Loads G0 to G2 from one table row and sets G3, GL and GR to fixed values. Codes outside 60 to 6F
// leave the sets alone and still return 0.
int CCPARS_Macro_Process(subtitle_ctx* c, uint8_t macro) {
  if (!c) {
    CCPARS_Log(CCPARS_LOG_ERROR, "[%s] Null pointer error\n", "CCPARS_Macro_Process");
    return -1;
  }
  static const uint8_t kMacros[16][3] = {
      {1, 2, 5},    {1, 6, 5},    {1, 13, 5},   {7, 9, 10},   {7, 8, 10},   {7, 13, 10},
      {13, 14, 15}, {16, 17, 18}, {19, 20, 21}, {22, 23, 24}, {25, 26, 27}, {1, 14, 5},
      {1, 15, 5},   {1, 16, 5},   {6, 5, 2},    {2, 7, 13},
  };
  // Bit 7 is dropped so that a macro called through GL or GR picks the same row: 0x61 and 0xE1
  // both select row 1.
  const int m = macro & 0x7F;
  CCPARS_Log(CCPARS_LOG_FLOW, "[CCPARS:%d] macro:0x%X\n", c->type, m);
  if (m < 0x60 || m > 0x6F) return 0;
  CCPARS_GSet& gs = g_gset[type_index(c)];
  for (int i = 0; i < 3; ++i) gs.g[i] = kMacros[m - 0x60][i];
  gs.g[3] = 28;
  gs.gl = 0;
  gs.gr = 2;
  return 0;
}

// Ends a pending single shift by putting the saved GL back. With none pending it changes nothing,
// so the walker can call it after each character.
int CCPARS_Restore_GL(int type) {
  if (type != 0 && type != 1) return 0;
  if (g_shift[type].active) {
    CCPARS_Log(CCPARS_LOG_FLOW, "[CCPARS:%d] restore GL(%d) -> GL(%d)\n", type, g_gset[type].gl,
               g_shift[type].saved_gl);
    g_gset[type].gl = g_shift[type].saved_gl;
    g_shift[type].active = 0;
  }
  return 0;
}

// Looks up a colour in the current palette and stores it in one of four fields: back selects
// foreground or background, intensity 16 the normal and 32 the half colour.
void CCPARS_Set_Color(subtitle_ctx* c, int /*mngr*/, int /*kind*/, int back, int intensity,
                      int index) {
  if (!c) return;
  CCPARS_Log(CCPARS_LOG_C1, "Color Setting!(%d,%d,%d)\n", back, intensity, index);
  // Each palette takes 16 entries: palette 2 with index 3 gives entry 35. Entries outside the
  // table leave the colours unchanged.
  const int entry = c->palette * 16 + (index & 0xF);
  if (entry < 0 || entry >= CCPARS_CLUT_SIZE) return;
  const uint16_t colour = CCPARS_CLUT[entry];
  if (intensity != 16 && intensity != 32) {
    CCPARS_Log(CCPARS_LOG_ERROR, "E_DISP_CTRL_SET_COLOR - Invalid intensity of color(%d)\n",
               intensity);
    return;
  }
  if (!back) {
    CCPARS_Log(CCPARS_LOG_C1, "E_SET_COLOR_FORE(palette:0x%X, CMLA:0x%X, index:%d)\n", c->palette,
               intensity, index);
    (intensity == 16 ? c->fg_color : c->half_fg_color) = colour;
  } else {
    CCPARS_Log(CCPARS_LOG_C1, "E_SET_COLOR_BACK(palette:0x%X, CMLA:0x%X, index:%d)\n", c->palette,
               intensity, index);
    (intensity == 16 ? c->bg_color : c->half_bg_color) = colour;
  }
  CCPARS_Log(CCPARS_LOG_C1, "E_DISP_CTRL_SET_COLOR - [0x%08X:0x%08X - 0x%08X:0x%08X]\n",
             c->fg_color, c->bg_color, c->half_fg_color, c->half_bg_color);
}

// Applies one complete CSI sequence. For SDF, SSM, SHS, SVS and SDP a nonzero mngr selects the
// mngr_ fields; zero selects the fields used for statement text. Parameters that were not sent
// read as 0, and the result is 0 even for unknown final bytes.
int CCPARS_Ext_Ctrl_Code(subtitle_ctx* c, int mngr, int final_byte, int count, const int* p) {
  if (!c) return 0;
  const int p1 = count > 0 ? p[0] : 0;
  const int p2 = count > 1 ? p[1] : 0;
  switch (final_byte) {
    case 0x53:  // SWF
      if (count == 1) {
        if (p1 >= 7 && p1 <= 10)
          CCPARS_Parse_Pos_Init(c, mngr, 32, p1);
        else
          CCPARS_Log(CCPARS_LOG_CSI, " EXT-CTRL-CODE] ARIB_CSI_SWF(Unknow:%d)\n", p1);
      } else {
        CCPARS_Log(CCPARS_LOG_CSI, " EXT-CTRL-CODE] ARIB_CSI_SWF - Not implemented yet!!\n");
      }
      break;
    case 0x56:  // SDF
      CCPARS_Log(CCPARS_LOG_CSI, " EXT-CTRL-CODE] ARIB_CSI_SDF (mgr:%d, %dx%d)\n", mngr, p1, p2);
      if (count != 2) {
        CCPARS_Log(CCPARS_LOG_CSI, "EXT-CTRL-CODE] ARIB_CSI_SDF - ERROR\n");
      } else if (mngr) {
        c->mngr_sdf_w = p1;
        c->mngr_sdf_h = p2;
      } else {
        c->area_w = p1;
        c->area_h = p2;
      }
      break;
    case 0x57:  // SSM
      CCPARS_Log(CCPARS_LOG_CSI, " EXT-CTRL-CODE] ARIB_CSI_SSM (mgr:%d, %dx%d)\n", mngr, p1, p2);
      if (mngr) {
        c->mngr_font_w = p1;
        c->mngr_font_h = p2;
      } else {
        // The position must be adjusted before font_w and font_h are overwritten, since it depends
        // on the old size. In horizontal writing act_y is the bottom of the line and the top stays
        // fixed: act_y 100 with height 36 changing to 18 becomes 82.
        if (c->mode & SUBTITLE_MODE_HORIZONTAL) {
          int y = c->act_y - (c->font_h - p2);
          if (y >= 0) c->act_y = y;
        } else {
          // In vertical writing act_x is the centre of the column and its right edge stays fixed:
          // width 36 changing to 18 moves act_x 9 to the right. A result outside the area is
          // dropped.
          int x = c->act_x + (c->font_w - p1) / 2;
          if (x >= c->start_x && x < c->start_x + c->area_w) c->act_x = x;
        }
        c->font_w = p1;
        c->font_h = p2;
      }
      break;
    case 0x58:  // SHS
      CCPARS_Log(CCPARS_LOG_CSI, " EXT-CTRL-CODE] ARIB_CSI_SHS (mgr:%d, %d)\n", mngr, p1);
      (mngr ? c->mngr_hspace : c->hspace) = p1;
      break;
    case 0x59:  // SVS
      CCPARS_Log(CCPARS_LOG_CSI, " EXT-CTRL-CODE] ARIB_CSI_SVS (mgr:%d, %d)\n", mngr, p1);
      (mngr ? c->mngr_vspace : c->vspace) = p1;
      break;
    case 0x5F:  // SDP
      CCPARS_Log(CCPARS_LOG_CSI, " EXT-CTRL-CODE] ARIB_CSI_SDP (mgr:%d, %d,%d)\n", mngr, p1, p2);
      if (count != 2) {
        CCPARS_Log(CCPARS_LOG_CSI, "EXT-CTRL-CODE] ARIB_CSI_SDP - ERROR\n");
      } else if (mngr) {
        c->mngr_start_x = p1;
        c->mngr_start_y = p2;
      } else {
        int cw, ch;
        CCPARS_Cell_Size(c, &cw, &ch);
        c->start_x = p1;
        c->start_y = p2;
        if (c->mode & SUBTITLE_MODE_HORIZONTAL) {
          c->act_x = p1;
          c->act_y = p2 + ch;
        } else {
          // Vertical text starts at the right edge, half a cell in: p1 100, area_w 620 and cell
          // width 40 give act_x 700. area_w is read here, so an SDF that comes later does not move
          // this position.
          c->act_y = p2;
          c->act_x = p1 + c->area_w - cw / 2;
        }
      }
      break;
    case 0x61:  // ACPS
      CCPARS_Log(CCPARS_LOG_CSI, " EXT-CTRL-CODE] ARIB_CSI_ACPS (mgr:%d, %d,%d)\n", mngr, p1, p2);
      if (count != 2) {
        CCPARS_Log(CCPARS_LOG_CSI, "EXT-CTRL-CODE] ARIB_CSI_ACPS - ERROR\n");
      } else {
        c->act_x = p1;
        c->act_y = p2;
      }
      break;
    case 0x63:  // ORN
      // The second parameter holds two decimal fields, for example 407 is logged as 4 and 7.
      // Nothing is stored.
      if (count >= 2)
        CCPARS_Log(
            CCPARS_LOG_CSI,
            "ORN:%d, Upper 4 Bit of Color Map Address:%d, Lower 4 Bit of Color Map Address:%d\n",
            p1, p2 / 100, p2 % 100);
      else
        CCPARS_Log(CCPARS_LOG_CSI, "ORN:%d\n", p1);
      break;
    case 0x6E:  // RCS
      CCPARS_Log(CCPARS_LOG_CSI, " EXT-CTRL-CODE] ARIB_CSI_RCS (%d)\n", p1);
      if (p1 < CCPARS_CLUT_SIZE) {
        c->raster_color = CCPARS_CLUT[p1];
        CCPARS_Render(c, mngr, CCPARS_RENDER_RCS, 0, 0, nullptr);
      }
      break;
    case 0x42:
    case 0x54:
    case 0x5D:
    case 0x5E:
    case 0x62:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x68:
    case 0x69: {
      const char* name = final_byte == 0x42   ? "GSM"
                         : final_byte == 0x54 ? "CCC"
                         : final_byte == 0x5D ? "GAA"
                         : final_byte == 0x5E ? "SRC"
                         : final_byte == 0x62 ? "TCC"
                         : final_byte == 0x64 ? "MDF"
                         : final_byte == 0x65 ? "CFS"
                         : final_byte == 0x66 ? "XCS"
                         : final_byte == 0x68 ? "PRA"
                                              : "ACS";
      CCPARS_Log(CCPARS_LOG_ERROR, " EXT-CTRL-CODE] ARIB_CSI_%s - Not implemented yet!!\n", name);
      break;
    }
    case 0x67:
      CCPARS_Log(CCPARS_LOG_ERROR, " EXT-CTRL-CODE] ARIB_CSI_SCR[%d, %d] - Not implemented yet!!\n",
                 p1, p2);
      break;
    default:
      CCPARS_Log(CCPARS_LOG_CSI, " EXT-CTRL-CODE] Unknown Code = 0x%02X\n", final_byte);
      break;
  }
  return 0;
}

// Handles one code with its parameters and returns the start of the next, or null for bad
// arguments or a refused page. out describes a character for graphic codes and for SS3 in type 2;
// for other codes it is zeroed.
const uint8_t* CCPARS_Ctrl_Code(subtitle_ctx* c, int mngr, bitparser* bp, const uint8_t* code,
                                const uint8_t* end, CCPARS_Char* out) {
  if (!bp || !c || !code || !end || code >= end) return nullptr;
  // The parser is limited to the bytes from this code to end, so parameter reads stop at the end
  // of the unit.
  point(bp, code, static_cast<int>(end - code));
  CodeReader r{bp, code};
  CCPARS_Char ch{};
  const int b = r.next();
  const int t = c->isdbt_type;
  const int ti = type_index(c);
  CCPARS_GSet& gs = g_gset[ti];

  if (!mngr) {
    // The first statement code opens a page before it takes effect; the flag tells the renderer
    // whether that code is itself a clear screen (0x0C). Management data neither opens a page nor
    // counts.
    if (c->code_count == 0)
      CCPARS_Render(c, mngr, CCPARS_RENDER_NEW_PAGE, b == 0x0C ? 1 : 0, 0, nullptr);
    ++c->code_count;
  }
  CCPARS_Log(CCPARS_LOG_FLOW, "==>> ISDBT_CAPTION] Control Code = 0x%X\n", b);

  bool refused = false;
  // The set reached through GL or GR decides the length: KANJI and DRCS0 take a second byte, which
  // reads as 0 if the data ends. Bit 7 stays in the bytes.
  auto graphic = [&](int set_index) {
    ch.set_type = gs.g[set_index & 3];
    ch.byte1 = static_cast<uint8_t>(b);
    if (ch.set_type == CCPARS_CS_KANJI || ch.set_type == CCPARS_CS_DRCS0)
      ch.byte2 = static_cast<uint8_t>(r.next());
  };

  // 0x20 and 0x7F lie just outside this range and are handled as SP and DEL below; 0xA0 and 0xFF
  // end up as undefined codes.
  if (b >= 0x21 && b <= 0x7E) {
    graphic(gs.gl);
  } else if (b >= 0xA1 && b <= 0xFE) {
    graphic(gs.gr);
  } else {
    switch (b) {
      case 0x00: log_c0("NUL"); break;
      case 0x07:
        log_c0("BEL");
        if (full(t)) CCPARS_Render(c, mngr, CCPARS_RENDER_BEL, 0, 0, nullptr);
        break;
      case 0x08:
        log_c0("APB");
        if (full(t)) CCPARS_Cursor_Backward(c, mngr, 1, 0);
        break;
      case 0x09:
        log_c0("APF");
        if (full(t)) CCPARS_Cursor_Forward(c, mngr, 1, 0);
        break;
      case 0x0A:
        log_c0("APD");
        if (full(t)) CCPARS_Cursor_Down(c, mngr, 1, 0);
        break;
      case 0x0B:
        log_c0("APU");
        if (full(t)) CCPARS_Cursor_Up(c, mngr, 1, 0);
        break;
      case 0x0C:
        log_c0("CS");
        c->cs_seen = 1;
        c->mode &= 0xFE1B;
        CCPARS_Render(c, mngr, CCPARS_RENDER_CS, 0, 0, nullptr);
        break;
      case 0x0D:
        log_c0("APR");
        CCPARS_Cursor_CRLF(c, mngr, 1, 0);
        break;
      case 0x0E:
        log_c0("LS1");
        if (not1(t)) gs.gl = 1;
        break;
      case 0x0F:
        log_c0("LS0");
        if (not1(t)) gs.gl = 0;
        break;
      case 0x16: {
        log_c0("PAPF");
        if (!full(t)) break;
        int p1 = r.next();
        // The count is in the low six bits: 0x45 moves 5 cells, while 0x40 means 0 and is ignored.
        if (!r.past_end && p1 >= 0x40 && p1 <= 0x7F && (p1 & 0x3F))
          CCPARS_Cursor_Forward(c, mngr, p1 & 0x3F, 0);
        break;
      }
      case 0x18:
        log_c0("CAN");
        if (full(t)) CCPARS_Render(c, mngr, CCPARS_RENDER_CAN, 0, 0, nullptr);
        break;
      case 0x19:
        log_c0("SS2");
        if (not1(t)) {
          // GL is saved only if no shift is pending. Otherwise SS2 followed by SS3 would save 2,
          // and the original GL would be lost.
          if (!g_shift[ti].active) g_shift[ti].saved_gl = gs.gl;
          g_shift[ti].active = 1;
          gs.gl = 2;
        }
        break;
      case 0x1B:
        log_c0("ESC");
        if (not1(t)) escape(gs, r);
        break;
      case 0x1C: {
        log_c0("APS");
        if (!full(t)) break;
        // Both bytes are read before either is applied, so a truncated APS moves nothing.
        int p1 = r.next();
        int p2 = r.next();
        if (r.past_end) break;
        if (p1 >= 0x40 && p1 <= 0x7F && (p1 & 0x3F)) CCPARS_Cursor_Down(c, mngr, p1 & 0x3F, 1);
        if (p2 >= 0x40 && p2 <= 0x7F && (p2 & 0x3F)) CCPARS_Cursor_Forward(c, mngr, p2 & 0x3F, 0);
        break;
      }
      case 0x1D:
        log_c0("SS3");
        // Type 2 takes the shifted character from G3 at once and leaves GL alone, so no restore is
        // needed for it.
        if (t == 2) {
          int n = r.next();
          if (!r.past_end) {
            ch.set_type = gs.g[3];
            ch.byte1 = static_cast<uint8_t>(n);
          }
        } else if (not1(t)) {
          if (!g_shift[ti].active) g_shift[ti].saved_gl = gs.gl;
          g_shift[ti].active = 1;
          gs.gl = 3;
        }
        break;
      case 0x1E: log_c0("RS"); break;
      case 0x1F: log_c0("US"); break;
      case 0x20:
        log_c0("SP");
        CCPARS_Render(c, mngr, CCPARS_RENDER_SP, 0, 0, nullptr);
        break;
      case 0x7F:
        log_c0("DEL");
        CCPARS_Render(c, mngr, CCPARS_RENDER_DEL, 0, 0, nullptr);
        break;
      case 0x80:
      case 0x81:
      case 0x82:
      case 0x83:
      case 0x84:
      case 0x85:
      case 0x86:
      case 0x87:
        log_c1("COLOR");
        CCPARS_Set_Color(c, mngr, 2, 0, 16, b - 0x80);
        break;
      case 0x88:
        log_c1("SSZ");
        set_size(c, SUBTITLE_MODE_HALF_WIDTH | SUBTITLE_MODE_HALF_HEIGHT);
        break;
      case 0x89:
        log_c1("MSZ");
        set_size(c, SUBTITLE_MODE_HALF_WIDTH);
        break;
      case 0x8A:
        log_c1("NSZ");
        set_size(c, 0);
        break;
      case 0x8B: {
        log_c1("SZX");
        if (!full(t)) break;
        int p1 = r.next();
        if (r.past_end) break;
        // Back to normal size first; a parameter not listed below therefore leaves normal size.
        set_size(c, 0);
        if (p1 == 0x41) set_size(c, SUBTITLE_MODE_DOUBLE_HEIGHT);
        if (p1 == 0x44) set_size(c, SUBTITLE_MODE_DOUBLE_WIDTH);
        if (p1 == 0x45) set_size(c, SUBTITLE_MODE_DOUBLE_WIDTH | SUBTITLE_MODE_DOUBLE_HEIGHT);
        break;
      }
      case 0x90: {
        log_c1("COL");
        if (!full(t)) break;
        int p1 = r.next();
        if (r.past_end) break;
        // The 0x20 form selects the palette for later colour codes: 20 42 selects palette 2.
        if (p1 == 0x20) {
          int p2 = r.next();
          if (!r.past_end && p2 >= 0x40 && p2 <= 0x4F) c->palette = p2 & 0xF;
        } else if (p1 >= 0x48 && p1 <= 0x7F) {
          // The high half picks the target: 48 to 4F foreground, 50 to 5F background, 60 to 6F
          // half foreground, 70 to 7F half background. 0x53 sets the background to index 3.
          int hi = p1 & 0xF0;
          CCPARS_Set_Color(c, mngr, 2, (hi == 0x50 || hi == 0x70) ? 1 : 0, p1 < 0x60 ? 16 : 32,
                           p1 & 0xF);
        }
        break;
      }
      case 0x91: {
        log_c1("FLC");
        int p1 = r.next();
        if (r.past_end) break;
        if (p1 == 0x40 || p1 == 0x47) {
          c->mode |= SUBTITLE_MODE_FLASH;
          c->flash_seen = 1;
        } else {
          c->mode &= ~SUBTITLE_MODE_FLASH;
        }
        break;
      }
      case 0x92: {
        log_c1("CDC");
        if (!full(t)) break;
        // A first byte of 0x20 announces one more; both are consumed so that they are not read as
        // codes.
        if (r.next() == 0x20 && !r.past_end) r.next();
        break;
      }
      case 0x93: {
        log_c1("POL");
        if (!full(t)) break;
        int p1 = r.next();
        if (!r.past_end) pol(c, p1);
        break;
      }
      case 0x94:
        log_c1("WMM");
        if (full(t)) r.next();
        break;
      case 0x95: {
        log_c1("MACRO");
        if (!full(t)) break;
        int p1 = r.next();
        if (r.past_end || (p1 != 0x40 && p1 != 0x41)) break;
        // The macro body is skipped, not stored, which keeps its bytes from being read as text. It
        // ends at 4F, or at 95 together with the byte after it.
        while (!r.at_end()) {
          int d = r.next();
          if (d == 0x4F) break;
          if (d == 0x95) {
            if (!r.at_end()) r.next();
            break;
          }
        }
        break;
      }
      case 0x97: {
        log_c1("HLC");
        if (!full(t)) break;
        int p1 = r.next();
        if (r.past_end || p1 < 0x40 || p1 > 0x4E) break;
        // 0x40 gives 0 and turns the enclosure off; 0x45 gives 5 and turns it on.
        c->hlc = p1 & 0xF;
        if (c->hlc)
          c->mode |= SUBTITLE_MODE_ENCLOSURE;
        else
          c->mode &= ~SUBTITLE_MODE_ENCLOSURE;
        break;
      }
      case 0x98: {
        log_c1("RPC");
        if (!full(t)) break;
        int p1 = r.next();
        if (r.past_end) break;
        // 0x40 asks for repetition to the end and leaves repeat_count alone; 0x43 sets a count of
        // 3.
        if (p1 == 0x40)
          c->mode |= SUBTITLE_MODE_REPEAT_TO_END;
        else if (p1 >= 0x41 && p1 <= 0x7E)
          c->repeat_count = p1 & 0x3F;
        break;
      }
      case 0x99:
        log_c1("SPL");
        if (full(t)) c->mode &= ~SUBTITLE_MODE_UNDERLINE;
        break;
      case 0x9A:
        log_c1("STL");
        if (full(t)) c->mode |= SUBTITLE_MODE_UNDERLINE;
        break;
      case 0x9B:
        log_c1("CSI");
        if (full(t)) csi(c, mngr, r);
        break;
      case 0x9D:
        log_c1("TIME");
        time_control(c, mngr, r, refused);
        break;
      default:
        CCPARS_Log(CCPARS_LOG_C0, " CONTROL-CODE] Undefined Control Code! (0x%02X)\n", b);
        break;
    }
  }
  // A refused page leaves out untouched and skips the observer.
  if (refused) return nullptr;
  if (out) *out = ch;
  const uint8_t* next = r.pos();
  // Keeps the result between code + 1 and end, so the walker advances at least one byte and stays
  // inside the unit.
  if (next > end) next = end;
  if (next <= code) next = code + 1;
  if (g_observer) {
    // The parameters are a view into the caller's buffer without the code byte: 90 20 42 has
    // length 2. info is local, so an observer must copy what it wants to keep.
    CCPARS_CodeInfo info{static_cast<uint8_t>(b), code + 1, static_cast<int32_t>(next - code - 1),
                         ch};
    g_observer(g_observer_user, c, mngr, &info);
  }
  return next;
}

// Runs a whole statement body through CCPARS_Ctrl_Code and draws the characters it yields. Returns
// 0 when done, and also for null or empty input; a negative result means the walk stopped early,
// with the earlier codes already applied.
int CCPARS_Walk_Statement(subtitle_ctx* c, int mngr, bitparser* bp, const uint8_t* data, int size) {
  static const char* fn = "subtitle_demux_dec";
  if (!c || !bp || !data || size <= 0) return 0;
  const uint8_t* end = data + size;
  const uint8_t* pos = data;
  const CCPARS_Renderer* rd = CCPARS_Get_Renderer();
  while (pos < end) {
    CCPARS_Char ch{};
    const uint8_t* next = CCPARS_Ctrl_Code(c, mngr, bp, pos, end, &ch);
    if (!next) {
      CCPARS_Log(CCPARS_LOG_ERROR, "[%s] Control Code Handling Error!\n", fn);
      return -1;
    }
    if (next <= pos) {
      CCPARS_Log(CCPARS_LOG_ERROR, "[%s] Invalid Pointer After Statement Data Unit Parsing!\n", fn);
      return -2;
    }
    if (next - data > size) {
      CCPARS_Log(CCPARS_LOG_ERROR, "[%s] Parsing Data Size(%d) exceeds Data Unit Size(%d)!\n", fn,
                 static_cast<int>(next - data), size);
      return -3;
    }
    pos = next;
    const int st = ch.set_type;
    // Control codes skip the restore below, so a single shift stays pending until a character uses
    // it.
    if (st == CCPARS_CS_NONE) continue;
    if (st == CCPARS_CS_MACRO) {
      // The restore has to come before the macro. Done afterwards, it would overwrite the GL that
      // the macro has just set.
      CCPARS_Restore_GL(type_index(c));
      CCPARS_Macro_Process(c, ch.byte1);
    } else if ((st >= CCPARS_CS_KANJI && st <= CCPARS_CS_KATAKANA) ||
               (st >= CCPARS_CS_DRCS0 && st <= CCPARS_CS_DRCS15)) {
      if (rd && rd->draw_char) {
        uint8_t bytes[2] = {ch.byte1, ch.byte2};
        rd->draw_char(c, st, bytes);
      }
    } else {
      CCPARS_Log(CCPARS_LOG_ERROR, "[%s] Unknown Character Set Type:%d\n", fn, st);
    }
    // The character has used up the single shift, even if its set was unknown or no renderer drew
    // it.
    CCPARS_Restore_GL(type_index(c));
  }
  return 0;
}

}  // extern "C"
