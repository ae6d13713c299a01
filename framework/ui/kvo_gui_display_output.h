// The display-output monitor: a thread that chooses the output at start (the
// kernel's output mode, else the "-vout" option), tells the service the
// picture size, then watches the cable-detect inputs every 100 ms and turns
// each plug change into a GUI event; an HDMI plug-in re-applies a resolution.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_GUI_DISPLAY_OUTPUT_PRIORITY 5
#define KVO_GUI_DISPLAY_OUTPUT_PERIOD_MS 100

// Starts the thread with priority 5 (start-up).
int kvo_gui_display_output_init(void);
// Starts the thread with explicit scheduling, SCHED_RR at `priority`
// (inherited scheduling when refused). 0, or the creation error; a second
// start while one runs does nothing and returns 0.
int kvo_gui_display_output_thread_create(int priority);
// 1 enables the plug watching, 0 pauses it (while a screen changes the HDMI
// resolution); written atomically.
void kvo_gui_display_output_set_monitor(int32_t flag);
int32_t kvo_gui_display_output_get_monitor(void);
// 1 while HDMI counts as connected.
int32_t kvo_gui_display_output_get_hdmi_state(void);
// Bit 0: an HDMI cable on the selected HDMI output; bit 1: a composite cable
// on the selected composite output.
int32_t kvo_display_get_plug_flags(void);
// Ends the thread and waits for it (the program never does; for tests).
void kvo_gui_display_output_stop(void);

#ifdef __cplusplus
}
#endif
