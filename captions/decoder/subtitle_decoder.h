// The caption decoder: drawing by character set and the renderer callback,
// the decoder that turns a caption PES into a page, the page queues and the
// presentation thread, and the caption manager with its decoder thread.
// Callable from C.
#pragma once

#include <stdint.h>

#include "captions/parser/ccpars.h"
#include "captions/parser/subtitle_context.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- What the caption path needs of the demultiplexer ---------------------------

typedef int (*subtitle_pes_alloc_fn)(uint32_t length, uint8_t** buffer);
typedef int (*subtitle_pes_free_fn)(uint8_t* buffer);
typedef int (*subtitle_pes_notify_fn)(int32_t demux, uint8_t* data, uint32_t length, int64_t pts_ms,
                                      int32_t request_id, int32_t type);

// Filled by the service's start-up with the interface layer's demux calls;
// tests and tools fill their own. Null entries do nothing (get_stc: STC 0).
typedef struct subtitle_demux_ops {
  int (*register_pes_callback)(int demux, uint32_t pes_type, subtitle_pes_notify_fn notify,
                               subtitle_pes_alloc_fn alloc, subtitle_pes_free_fn free_fn);
  int (*start_pes_filter)(int demux, uint32_t pid, uint32_t pes_type, int32_t request_id);
  int (*stop_pes_filter)(int demux, int32_t request_id);
  int (*get_stc)(int demux, uint32_t decoder_index, uint32_t* high, uint32_t* low);
  int (*feature_japan)(void);  // non-zero when the service runs for Japan
} subtitle_demux_ops;
void subtitle_set_demux_ops(const subtitle_demux_ops* ops);
const subtitle_demux_ops* subtitle_get_demux_ops(void);

// ---- Drawing (the renderer the interpreter drives) ----------------------------------

// The table given to CCPARS_Set_Renderer: ISDBTCap_ControlCharDisp and the
// drawing of each character set.
extern const CCPARS_Renderer subtitle_renderer;

int ISDBTCap_ControlCharDisp(subtitle_ctx* ctx, int mngr, int request, int arg, int amount,
                             CCPARS_Bitmap* bitmap);
void subtitle_charset_kanji(subtitle_ctx* ctx, const uint8_t* bytes);
void subtitle_charset_alnum(subtitle_ctx* ctx, const uint8_t* bytes);
void subtitle_charset_latin_extension(subtitle_ctx* ctx, const uint8_t* bytes);
void subtitle_charset_latin_special(subtitle_ctx* ctx, const uint8_t* bytes);
void subtitle_charset_hiragana(subtitle_ctx* ctx, const uint8_t* bytes);
void subtitle_charset_katakana(subtitle_ctx* ctx, const uint8_t* bytes);
void subtitle_charset_drcs(subtitle_ctx* ctx, const uint8_t* bytes, int set_type);
int subtitle_charset_check_disp_spec(subtitle_ctx* ctx);
int subtitle_charset_get_vertical_code(int mode, const uint8_t* bytes, uint32_t* out, int set_type);
int subtitle_charset_make_bitmap(subtitle_ctx* ctx, const CCPARS_Bitmap* bitmap);
void subtitle_draw_char(subtitle_ctx* ctx, uint16_t* pixels, int x, int y, uint32_t code,
                        uint32_t nonspacing, uint16_t fg, uint16_t bg, int mode);
void subtitle_draw_drcs(subtitle_ctx* ctx, uint16_t* pixels, int x, int y, int width, int height,
                        const uint8_t* pattern, int depth);
void subtitle_draw_space(subtitle_ctx* ctx, uint16_t* pixels, int x, int y, int width, int height);
void ISDBTCap_FillBox(subtitle_ctx* ctx, uint16_t* pixels, int x0, int y0, int x1, int y1,
                      uint16_t colour);

// Every code point handed to the font renderer, for tools and tests (null
// removes it): the caption type, the code point and the non-spacing one held.
typedef void (*subtitle_draw_observer)(void* user, int type, uint32_t code, uint32_t nonspacing);
void subtitle_set_draw_observer(subtitle_draw_observer observer, void* user);

// Every DRCS pattern drawn at its own size, for tests (null removes it):
// the page's pixels (disp_w wide) and where the pattern's top-left landed.
typedef void (*subtitle_drcs_observer)(void* user, const subtitle_ctx* ctx, const uint16_t* pixels,
                                       int x, int y, const CCPARS_DRCS_Font* font);
void subtitle_set_drcs_observer(subtitle_drcs_observer observer, void* user);

// Page coordinate to plane pixels: v x ratio + 0.9, truncated.
int subtitle_scaled(int v, double ratio);

// ---- Decoder ------------------------------------------------------------------------------

int subtitle_demux_init(int segments, int country, int raw_w, int raw_h, int view_w, int view_h);
int subtitle_demux_exit(void);
int subtitle_demux_dec(int type, const uint8_t* pes, int length, int64_t pts_ms);
int subtitle_demux_change_sub_res(subtitle_sys_ctx* sys);
void subtitle_demux_select_subtitle_lang(int index);
void subtitle_demux_select_superimpose_lang(int index);
subtitle_sys_ctx* subtitle_demux_get_sys_ctx(void);
void subtitle_demux_start_clear_timer(void);
int subtitle_demux_check_clear_timer(void);
void subtitle_demux_reset_timeout(void);
int subtitle_demux_check_timeout(int type);
void subtitle_demux_proc_mngr_data(int type, const CCPARS_DataGroup* group);
int subtitle_check_data_group(subtitle_ctx* ctx, const CCPARS_DataGroup* groups);
void subtitle_demux_compose_page(subtitle_ctx* ctx, int plane, int64_t pts, int flashing);
// Marks that a character, macro or bitmap of the type was drawn.
void subtitle_demux_mark_new_content(int type);

// ---- Page queues, flash positions, presentation, time ----------------------------------

typedef struct subtitle_page {
  int32_t plane;
  int32_t flash_plane;  // -1 when the page does not blink
  int64_t pts;          // milliseconds
  struct subtitle_page* prev;
  struct subtitle_page* next;
} subtitle_page;

typedef struct subtitle_flash_pos {
  int32_t x, y, width, height;
  struct subtitle_flash_pos* next;
} subtitle_flash_pos;

int subtitle_queue_init(void);
void subtitle_queue_exit(void);
int subtitle_queue_put(int type, const subtitle_page* page);
int subtitle_queue_put_first(int type, const subtitle_page* page);
int subtitle_queue_get(int type, subtitle_page* out);
int subtitle_queue_peek(int type, subtitle_page* out);
int subtitle_queue_remove_all(int type);
int subtitle_queue_count(int type);
void subtitle_queue_print(int type);

int subtitle_queue_pos_init(void);
void subtitle_queue_pos_exit(void);
int subtitle_queue_pos_put(int type, int x, int y, int width, int height);
int subtitle_queue_pos_count(int type);
int subtitle_queue_pos_get(int type, int index, subtitle_flash_pos* out);
int subtitle_queue_pos_take(int type, subtitle_flash_pos* out);
int subtitle_queue_pos_remove_all(int type);
// The per-type forms the two above dispatch to (0 captions "st", 1 superimpose "si").
int subtitle_st_queue_pos_put(int x, int y, int width, int height);
int subtitle_si_queue_pos_put(int x, int y, int width, int height);
int subtitle_st_queue_pos_remove_all(void);
int subtitle_si_queue_pos_remove_all(void);
void subtitle_queue_pos_print(int type);

int subtitle_display_open_thread(void);
void subtitle_display_stop_thread(void);
void subtitle_display_set_cls(int type, int value);
int subtitle_display_get_cls(int type);
// Takes the type's page off the screen at once (-1: both types): its queued
// pages and the page waited for go, and the page shown is blanked. Any thread.
void subtitle_display_remove_page(int type);
void subtitle_display_set_nowait(int value);
int subtitle_display_get_nowait(void);
void subtitle_display_set_run(int value);
int subtitle_display_get_run(void);
void subtitle_display_check_flash_condition(int type, const subtitle_page* shown, int64_t t);
void subtitle_display_init_disp_ctx(subtitle_page* page);
// Runs one pass of the presentation loop (what the thread does per turn;
// for tools that drive the presentation without the thread). Returns 1 when
// a page was taken.
int subtitle_display_run_once(void);

int64_t subtitle_system_get_stc(void);
int64_t subtitle_system_get_delay(int64_t pts);
int subtitle_system_check_timeout(int64_t t);
int subtitle_time_init(void);
void subtitle_time_exit(void);
void subtitle_time_wait(int ms);
void subtitle_time_signal(void);
void subtitle_system_set_stc_index(int index);
int subtitle_system_get_stc_index(void);

// ---- Manager -----------------------------------------------------------------------------

typedef struct subtitle_queue_msg {
  int32_t kind;     // 0 data, 1 control
  int32_t command;  // control: 0 init, 1 exit, 2 and 3 nothing
  int32_t signal;   // control: the sender waits
  void* params;     // control command 0: subtitle_start_params
  int32_t request_id;
  int32_t length;
  int32_t pts_low;  // milliseconds, low 32 bits
  void* pointer;    // data: the PES copy; control: the completion record
  int32_t type;     // data: 0 caption, 1 superimpose
} subtitle_queue_msg;
// The demultiplexer's control-command record is the same one.
typedef subtitle_queue_msg DemuxControlCommand;

typedef struct subtitle_start_params {
  int32_t caption_pid, superimpose_pid, segments, country, raw_w, raw_h, view_w, view_h;
} subtitle_start_params;

typedef struct subtitle_output_mode {
  int32_t output_mode, hdmi_mode, hdmi_res, composite_mode, component_mode;
} subtitle_output_mode;

struct RingQueue;
// Posts a control command to a decoder queue; with the signal flag, waits up
// to 5 s for it to be handled. 0 when taken (and handled in time), 1 otherwise.
// A command outlives a sender that gave up: sender and consumer each hold it,
// and the last of them frees it.
int kvo_demux_send_dec_ctrl_cmd(struct RingQueue* queue, int command, int signal, void* params);
// The consumer's side: raises the sender's wait (when it still waits) and
// drops the consumer's hold. Frees the message when the sender is gone.
void kvo_demux_release_ctrl_cmd(subtitle_queue_msg* msg);
// The control-command wait in milliseconds (5000; tests shorten it).
void kvo_demux_set_ctrl_cmd_timeout(int ms);

int kvo_demux_alloc_buffer(uint32_t size, uint8_t** address);
int kvo_demux_free_buffer(uint8_t* address);

int kvo_manager_demux_subtitle_init(void);
int kvo_manager_demux_subtitle_deinit(void);
int kvo_manager_demux_subtitle_start(int caption_pid, int superimpose_pid, int segments,
                                     int country, int raw_w, int raw_h, int view_w, int view_h);
int kvo_manager_demux_subtitle_stop(void);
void kvo_manager_demux_subtitle_lock(void);
void kvo_manager_demux_subtitle_unlock(void);
void kvo_manager_demux_subtitle_mutex_init(void);
void kvo_manager_demux_subtitle_mutex_destroy(void);
int kvo_demux_subtitle_notify(int32_t demux, uint8_t* data, uint32_t length, int64_t pts_ms,
                              int32_t request_id, int32_t type);
int kvo_demux_superimpose_notify(int32_t demux, uint8_t* data, uint32_t length, int64_t pts_ms,
                                 int32_t request_id, int32_t type);
int kvo_demux_subtitle_check_output_mode(subtitle_output_mode* mode);
// State for tests: running flag, decoder initialised (1) or not (0).
int kvo_manager_demux_subtitle_running(void);
int kvo_manager_demux_subtitle_decoder_ready(void);
struct RingQueue* kvo_manager_demux_subtitle_queue(void);

#ifdef __cplusplus
}
#endif
