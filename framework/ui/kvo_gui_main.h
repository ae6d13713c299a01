// The main window, key input with its guard and input block, the redraw
// handshake, the framebuffer requests, and the program's start-up and shutdown.
#pragma once

#include <stdint.h>

#include <gtk/gtk.h>

#ifdef __cplusplus
extern "C" {
#endif

// Window and state.
void kvo_gui_main_window_init(void);
void kvo_gui_main_window_create(void);
void kvo_gui_main_window_resize(int32_t mode);
void kvo_gui_main_window_destroy(void);
GtkWidget* kvo_gui_get_main_window(void);
GtkWidget* kvo_gui_get_screen_fixed(void);
void kvo_gui_set_screen_fixed(GtkWidget* fixed);
int32_t kvo_gui_get_display_mode(void);
void kvo_gui_set_display_mode(int32_t mode);
void kvo_gui_set_key_block(int32_t flag);
int32_t kvo_gui_get_key_block(void);

// Keys and the redraw handshake.
gboolean kvo_gui_event_key_callback(GtkWidget* widget, GdkEventKey* event, gpointer data);
void kvo_gui_key_guard_timer_create(void);
void kvo_gui_key_guard_timer_remove(void);
int kvo_gui_key_guard_timer_action(void* data);
int32_t kvo_gui_key_guard_active(void);
// Told by the event thread after each dispatch, with the event's payload
// (nullptr for a pass without an event): the key guard lifts one pass after
// the dispatch of the key it waits for.
void kvo_gui_key_dispatched(const void* payload);
// 1 while the guard waits for that pass (the event thread must not idle).
int32_t kvo_gui_key_awaits_pass(void);
void kvo_gui_set_redraw_wait(int32_t flag);
int32_t kvo_gui_get_redraw_wait(void);
void kvo_gui_emit_key_event(GtkWidget* widget, guint keyval);
// Waits for the redraw-end marker: 0, or -1 after 2 s (the wait is disarmed).
int kvo_gui_redraw_wait(void);
void kvo_gui_redraw_end_post(void);
void kvo_gui_esc_repeat_timer_create(void);
int kvo_gui_esc_repeat_timer_action(void* data);

// Framebuffer ("/dev/fb0").
int kvo_gui_fb_set_bpp(int32_t keep);
void kvo_gui_fb_freeze(int32_t rows, int32_t delay);
int kvo_gui_display_set_resize(int32_t output, int32_t h_reduction, int32_t v_reduction, int32_t x,
                               int32_t y);
int kvo_gui_display_set_duplicate_slave_position(int32_t output, int32_t x, int32_t y);
void kvo_gui_fb_pan_refresh(void);

// Options, monitor registration, sound, start-up and shutdown.
typedef struct kvo_gui_options_t {
  int32_t vout;             // "-vout", default 2, above 2 becomes 2
  int32_t monitor;          // "-monitor", default 0, above 1 becomes 1
  int32_t notskipsameprog;  // "-notskipsameprog", default 0, above 1 becomes 1
} kvo_gui_options_t;
kvo_gui_options_t kvo_gui_parse_options(int argc, char** argv);
// The command line's first look, before anything starts (no display needed):
// --help (or -h) prints what the program does, its options and an example on
// standard output and gives 0; an option neither the program nor GTK takes is
// named in one line on standard error ("PROGRAM: unknown option ...") and gives
// 2; otherwise -1. Other words, and an option left without its value at the
// end, are passed over as kvo_gui_parse_options does.
int kvo_gui_check_command_line(const char* program, int argc, char** argv);
const kvo_gui_options_t* kvo_gui_get_options(void);
// Sets the options (start-up does it from the command line; tests too).
void kvo_gui_set_options(const kvo_gui_options_t* options);
int32_t kvo_gui_get_option_vout(void);
int32_t kvo_gui_get_option_monitor(void);
int32_t kvo_gui_get_option_notskipsameprog(void);
#define KVO_GUI_MONITOR_LINE_SIZE 256
#define KVO_GUI_PROGRAM_PATH "/kvo_gtk/bin/./VISTREL"
// The monitor command line, bounded to 255 characters.
void kvo_gui_monitor_command_line(int argc, char** argv, char out[KVO_GUI_MONITOR_LINE_SIZE]);
int kvo_gui_monitor_register(int argc, char** argv);
void kvo_gui_alsa_wakeup(void);
// Stores the default audio state (volume 50, mute off, output enabled); 1.
int kvo_gui_audio_set_default(void);
void kvo_gui_audio_init(void);
// Start-up steps 1 to 11 (everything before the GTK main loop).
void kvo_gui_startup(int argc, char** argv);
// The shutdown sequence after the main loop.
void kvo_gui_shutdown(void);
// The program: start-up, the GTK main loop, shutdown; exit status 0.
int kvo_gui_main(int argc, char** argv);

#ifdef __cplusplus
}
#endif
