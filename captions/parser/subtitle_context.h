// The caption system context and the per-type caption contexts that the
// caption parser, the code interpreter and the renderer share. Callable
// from C; field order is part of the interface.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Broadcast-system type of a caption stream.
enum {
  ISDBT_TYPE_NONE = 0,
  ISDBT_TYPE_JAPAN_ONESEG = 1,
  ISDBT_TYPE_BRAZIL_ONESEG = 2,
  ISDBT_TYPE_JAPAN_FULLSEG = 3,
  ISDBT_TYPE_BRAZIL_FULLSEG = 4,
};

// Caption types.
enum { SUBTITLE_TYPE_CAPTION = 0, SUBTITLE_TYPE_SUPERIMPOSE = 1, SUBTITLE_TYPE_COUNT = 2 };

// Bits of the `mode` word.
enum {
  SUBTITLE_MODE_HORIZONTAL = 0x001,
  SUBTITLE_MODE_VERTICAL = 0x002,
  SUBTITLE_MODE_UNDERLINE = 0x004,
  SUBTITLE_MODE_FLASH = 0x008,
  SUBTITLE_MODE_ENCLOSURE = 0x010,
  SUBTITLE_MODE_HALF_WIDTH = 0x020,
  SUBTITLE_MODE_HALF_HEIGHT = 0x040,
  SUBTITLE_MODE_DOUBLE_WIDTH = 0x080,
  SUBTITLE_MODE_DOUBLE_HEIGHT = 0x100,
  SUBTITLE_MODE_REPEAT_TO_END = 0x200,
  SUBTITLE_MODE_NONSPACING = 0x400,
  SUBTITLE_MODE_SIZE_BITS = 0x1E0,
};

// Per caption type: page geometry, attributes and working state.
typedef struct subtitle_ctx {
  int32_t isdbt_type;  // copy of the system's broadcast-system type
  int32_t type;        // 0 caption, 1 superimpose
  int32_t stmt_word;   // working word, 0 before each PES
  int32_t page_state;
  int32_t page_flag;
  int32_t palette;         // CLUT palette number for colour indexes
  int32_t pol_saved;       // 1 while the four colours are saved
  uint16_t pol_colors[4];  // fg, bg, half-tone fg, half-tone bg
  uint16_t fg_color, bg_color, half_fg_color, half_bg_color, raster_color, default_color;
  uint16_t mode;
  int32_t repeat_count;
  int32_t char_count;
  int32_t reserved0;
  int32_t disp_w, disp_h;  // page plane size in pixels (also the drawing stride)
  int32_t mngr_sdf_w, mngr_sdf_h;
  int32_t swf_w, swf_h;
  int32_t area_w, area_h;
  int32_t def_font_w, def_font_h, def_hspace, def_vspace;
  int32_t font_w, font_h, hspace, vspace;
  int32_t mngr_font_w, mngr_font_h, mngr_hspace, mngr_vspace;
  int32_t mngr_start_x, mngr_start_y;
  int32_t start_x, start_y;
  int32_t act_x, act_y;
  int32_t line;
  int32_t reserved1[3];  // cleared with `line` before each PES
  double ratio_x, ratio_y;
  int32_t disp_format;
  int32_t rollup_mode, flash_seen, hlc;
  int32_t nonspacing_char;
  int32_t bitmap_count;
  int32_t bitmap_plane[2];
  double drcs_ratio_x, drcs_ratio_y;
  int32_t plane;
  int32_t prev_plane;
  int32_t cs_seen, code_count;
  int64_t pts;
} subtitle_ctx;

// The caption system context (one instance).
typedef struct subtitle_sys_ctx {
  int32_t lcdc;
  int32_t isdbt_type;
  int32_t arch;
  int32_t stb;
  int32_t output_mode, hdmi_mode, hdmi_res, composite_mode, component_mode;
  int32_t disp_mode;
  int32_t disp_opened;
  int32_t reserved[3];  // the three zero words of system init
  int32_t raw_w, raw_h, view_w, view_h;
  int32_t disp_x, disp_y, disp_w, disp_h;
  int32_t plane_mode;
  int32_t plane_w, plane_h;
  double ratio_x, ratio_y;
  subtitle_ctx ctx[SUBTITLE_TYPE_COUNT];
} subtitle_sys_ctx;

#ifdef __cplusplus
}
#endif
