// The screen dispatcher: current and previous screen, the display filter and
// its timer, and the CPU-clock request held while the user is active.
//
// The screens come from one table of screen modules (id, step, init, deinit)
// that the program registers before the event thread starts; its row order is
// the order of initialisation and of freeing.
#pragma once

#include <stdint.h>

#include "framework/ui/kvo_gui_event_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvo_gui_screen_module_t {
  int32_t id;                      // screen id 258..288
  int32_t (*step)(int32_t event);  // null: no dispatcher entry
  int (*init)(void);
  void (*deinit)(void);
} kvo_gui_screen_module_t;

// Registers the module table (kept by pointer; rows in init and free order).
void kvo_gui_set_screen_modules(const kvo_gui_screen_module_t* modules, int32_t count);

void kvo_gui_screen_dispatch(int32_t event);
// A screen that has nothing to do until its next event says so through its
// idle check: while the current screen's check answers nonzero and no event
// waits, the event thread sleeps until one is queued instead of calling the
// screen with 0 every 20 ms. A screen without a check is called every 20 ms.
// The check runs on the event thread; registering again replaces it, null
// removes it, and kvo_gui_set_screen_modules forgets every check.
void kvo_gui_screen_set_idle_check(int32_t id, int (*idle)(void));
// Nonzero when the current screen has an idle check that answers nonzero.
int kvo_gui_screen_idle(void);
int32_t kvo_gui_get_cur_screen(void);
int32_t kvo_gui_get_prev_screen(void);
// Sets the current and previous screen (after kvo_gui_screen_init_all, before
// the first dispatch): the first screen shown and where it was entered from.
void kvo_gui_screen_set_current(int32_t cur, int32_t prev);
void kvo_gui_screen_init_all(void);
// Frees every module in table order (program shutdown).
void kvo_gui_screen_free_all(void);

int kvo_gui_display_event_filter(int32_t event);
void kvo_gui_display_timer_create(void);
void kvo_gui_display_timer_remove(void);
int kvo_gui_display_timer_action(void* data);
void kvo_gui_clock_ctrl_timer_create(void);
void kvo_gui_clock_ctrl_timer_remove(void);
int kvo_gui_clock_ctrl_timer_action(void* data);
// The descriptor of "/dev/cpufreq_rem", -1 while the request is not held.
int kvo_gui_clock_ctrl_fd(void);

#ifdef __cplusplus
}
#endif
