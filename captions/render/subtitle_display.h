// Caption output: the plane pool over the reserved region "cc_ui", the display
// back-ends behind one operation table, the display geometry for the LCD,
// HDMI, composite and component outputs, and the FreeType font renderer.
// Callable from C.
#pragma once

#include <stdint.h>

#include "captions/parser/subtitle_context.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Plane pool ------------------------------------------------------------

typedef struct subtitle_plane_handle {
  // 0 when free, 1 when handed out.
  uint32_t used;
  // Physical address of the plane's first pixel: the region base plus index times plane size. With
  // a base of 0x1000 and planes of 0x200 bytes, plane 2 is at 0x1400.
  uint32_t paddr;
  // The same plane as seen through this process's mapping, kept as an integer. It stops being
  // usable once the pool is destroyed.
  uintptr_t vaddr;
} subtitle_plane_handle;

// Needs an open ccfb descriptor first, and fails while a pool already exists, so changing the
// plane size means destroying the pool and creating it again.
int subtitle_memory_create(int width, int height);  // number of planes, or -1
// Ends every handle and plane pointer at once, whether or not the handles were put back, so
// drawing must have stopped. Returns -1 when there is no pool.
int subtitle_memory_destroy(void);
// Returns an index from 0 to count - 1, or -1 when there is no pool or no free plane. The plane
// keeps its previous owner's pixels, so clear it if it will not be fully overwritten.
int subtitle_memory_get_handle(void);
// Putting back a plane that is already free also returns 0. The pixels are left alone.
int subtitle_memory_put_handle(int handle);
// Points to width * height pixels with no padding between rows, so the row stride equals the pool
// width. Null for a bad handle or when there is no pool.
uint16_t* subtitle_memory_get_vaddr(int handle);
// 0 stands for a bad handle or no pool, so check for it before passing the address on.
uint32_t subtitle_memory_get_paddr(int handle);
void subtitle_memory_clear_plane(int handle);
// Counts the flags without taking a lock, so the result is a snapshot that may be out of date when
// gets and puts run alongside. caller and line only label the printed message.
int subtitle_memory_get_used_count(const char* caller, int line);
// The pool's plane width, which is 0 until a pool is created; height and count behave the same
// way.
int subtitle_memory_get_width(void);
int subtitle_memory_get_height(void);
int subtitle_memory_get_count(void);

// ---- Display back-ends -------------------------------------------------------

typedef struct subtitle_display_ops {
  // Each entry's signature matches the _ccfb and _surface functions declared below, so a change to
  // one has to be made in the table type and in both sets.
  int (*init)(int arch, int output_mode, int stb);
  int (*open)(int lcdc, int x, int y, int w, int h, int mode, int plane_w, int plane_h);
  int (*close)(void);
  int (*clear)(void);
  // Takes a physical address, not a pool handle; subtitle_memory_get_paddr turns one into the
  // other.
  int (*update)(uint32_t paddr);
  int (*enable)(int on);
} subtitle_display_ops;

extern const subtitle_display_ops subtitle_display_ccfb_ops;
extern const subtitle_display_ops subtitle_display_surface_ops;
// The two tables' operations.
int subtitle_display_init_ccfb(int arch, int output_mode, int stb);
int subtitle_display_open_ccfb(int lcdc, int x, int y, int w, int h, int mode, int plane_w,
                               int plane_h);
int subtitle_display_close_ccfb(void);
int subtitle_display_clear_ccfb(void);
int subtitle_display_update_ccfb(uint32_t paddr);
int subtitle_display_enable_ccfb(int on);
int subtitle_display_init_surface(int arch, int output_mode, int stb);
int subtitle_display_open_surface(int lcdc, int x, int y, int w, int h, int mode, int plane_w,
                                  int plane_h);
int subtitle_display_close_surface(void);
int subtitle_display_clear_surface(void);
int subtitle_display_update_surface(uint32_t paddr);
int subtitle_display_enable_surface(int on);

// The service's caption-surface hooks (the surface back-end). The defaults
// report no surface.
typedef struct subtitle_surface_hooks {
  int (*open)(int width, int height, int format);
  int (*init)(void);
  void* (*buffer)(void);
  // Takes an int surface, unlike the update in subtitle_display_ops, which takes a physical
  // address.
  int (*update)(int surface);
  int (*close)(void);
} subtitle_surface_hooks;
void subtitle_display_set_surface_hooks(const subtitle_surface_hooks* hooks);  // null: the defaults

int subtitle_display_open(int arch);
void subtitle_display_exit(void);
int subtitle_display_open_device(int lcdc, int x, int y, int w, int h, int mode, int plane_w,
                                 int plane_h);
void subtitle_display_call_hooks(void);
int subtitle_display_clear(void);
// Takes a pool handle, where the back-ends' update takes an address.
int subtitle_display_show_plane(int handle);
void subtitle_display_enable(int on);
int subtitle_display_get_enable(void);
void subtitle_display_set_enable(int on);
int subtitle_display_get_state_ccfb(void);
int subtitle_display_get_lcdnum(void);
const subtitle_display_ops* subtitle_display_get_ops(void);
// subtitle_memory_create maps the planes through this descriptor and fails while it is negative,
// so the device has to be opened before the pool is created.
int subtitle_display_get_ccfb_fd(void);
int subtitle_display_get_surface_fd(void);
// Closes the graphic (LCD) device's descriptor when it is open.
void subtitle_display_close_graphic(void);
// The display mutex (taken around font drawing and shows).
void subtitle_display_lock(void);
// C callers have no scope guard, so every path out of a locked section, early returns included,
// must reach this call.
void subtitle_display_unlock(void);

int subtitle_display_copy_plane(int src, int width, int height, int dst);
// a and b must differ, even when both are invalid, or the call returns -1. To use a single layer,
// pass -1 for the other.
int subtitle_display_mixer(int a, int b, int d);
// Strides count pixels, not bytes. A null buffer or an empty size makes the call do nothing.
void subtitle_display_copy_rect(const uint16_t* src, int sx, int sy, int w, int h, int src_stride,
                                uint16_t* dst, int dx, int dy, int dst_stride);

// ---- Geometry ------------------------------------------------------------------

int subtitle_system_init(subtitle_sys_ctx* sys, int segments, int country, int zero1, int zero2,
                         int zero3, int raw_w, int raw_h, int view_w, int view_h);
void subtitle_system_get_sys_info(subtitle_sys_ctx* sys);
void subtitle_system_get_output_mode(int* output_mode, int* hdmi_mode, int* hdmi_res,
                                     int* composite_mode, int* component_mode);
int subtitle_display_get_ratio_info(const subtitle_sys_ctx* sys, double* scale, double* rx,
                                    double* ry);
int subtitle_display_init(int type, subtitle_sys_ctx* sys);
int subtitle_system_get_disp_info(subtitle_sys_ctx* sys);
int subtitle_system_get_lcd_info(subtitle_sys_ctx* sys);
int subtitle_system_get_hdmi_info(subtitle_sys_ctx* sys);
int subtitle_system_get_composite_info(subtitle_sys_ctx* sys);
int subtitle_system_get_component_info(subtitle_sys_ctx* sys);
int subtitle_system_get_act_lcdc_num(int arch, int output_mode, int flag);

// The caption system-info record: 120 bytes holding the STC source index.
typedef struct subtitle_system_info {
  int32_t stc_index;
  // Fills the record up to its 120 bytes: 4 for the index plus 29 * 4. A field added here has to
  // take its space from this array to keep that size.
  int32_t unused[29];
} subtitle_system_info;
subtitle_system_info* subtitle_system_get_info_record(void);
void subtitle_system_clear_info_record(void);

// A property read as a decimal integer (empty or unset: 0).
int subtitle_property_int(const char* name);

// ---- Font renderer --------------------------------------------------------------

enum {
  // The named codes start at -2, so a plain -1 matches none of them.
  KVO_FONT_ERR_PARAM = -2,
  KVO_FONT_ERR_TARGET = -3,
  KVO_FONT_ERR_FREETYPE = -4,
  KVO_FONT_ERR_WIDTH = -5,
};

// The caption font's system path.
#define KVO_CAPTION_FONT_PATH "/kvo_gtk/share/fonts/DroidSansFallback_PvL.ttf"

int kvo_font_init(void);
int kvo_font_close(void);
// Takes the same pointer type that subtitle_memory_get_vaddr returns, so a pool plane can be
// passed without a cast.
int kvo_font_set_buffer(uint16_t* pixels);
int kvo_font_set_region(int width, int height, int stride);
void kvo_font_set_color(uint16_t fg, uint16_t second, uint16_t bg, uint16_t fourth);
void kvo_font_set_mode(uint16_t line_color);
void kvo_font_set_direction(int vertical, int shift_mode);
int kvo_font_set_size(int mode, int width, int height, int hspace, int vspace);
int kvo_font_draw_char(int flags, uint32_t nonspacing, uint32_t code, int x, int y);
int kvo_font_clear_cell(int x, int y);
int kvo_font_draw_drcs(int depth, int x, int y, int width, int height, const uint8_t* pattern);
int kvo_font_draw_drcs_scaled(int depth, int x, int y, int width, int height, int pattern_w,
                              int pattern_h, const uint8_t* pattern);
// No length is passed. subtitle_conv_string zero-fills its 256-entry output first, so any result
// shorter than that is followed by a 0.
int kvo_font_draw_string(const uint16_t* text, int x, int y, int line_step);

// The cell geometry set by kvo_font_set_size (for tests and tools).
typedef struct kvo_font_cell {
  int size_mode, glyph_w, glyph_h, off_x, off_y, cell_w, cell_h;
} kvo_font_cell;
// Returned by value, so the caller's copy does not follow later size changes.
kvo_font_cell kvo_font_get_cell(void);
// The origin of the cell drawn for an active position (the position shift).
void kvo_font_cell_origin(int x, int y, int* ox, int* oy);

int kvo_fontDraw_init(void);
int kvo_fontDraw_close(void);
int kvo_fontDraw_clearFontBG(int x, int y, int width, int height);
int kvo_fontDraw_drawBitmapGrey256(int x, int y, int width, int rows, int pitch,
                                   const uint8_t* levels);
int kvo_fontDraw_drawBitmapMono(int x, int y, int width, int rows, int pitch, const uint8_t* bits);
int kvo_fontDraw_drawBitmapDRCS(int depth, int x, int y, int width, int height,
                                const uint8_t* pattern);
int kvo_fontDraw_scaleBitmapDRCS(const uint16_t* src, int sw, int sh, int x, int y, int dw, int dh);
int kvo_fontDraw_drawBox(int x, int y, int cw, int n, int bits);
int kvo_fontDraw_drawUnderline(int x, int y, int cw, int n);

int kvo_fontFT_init(void);
int kvo_fontFT_close(void);
int kvo_fontFT_setSize(int width, int height);
int kvo_fontFT_drawChar(int flags, uint32_t code, int x, int y);
// FT_Get_Char_Index of the open face (0 when none is open).
unsigned kvo_fontFT_char_index(uint32_t code);

#ifdef __cplusplus
}
#endif
