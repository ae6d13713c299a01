// The screen dispatcher, the display filter and the CPU-clock request.
#include <fcntl.h>
#include <glib.h>

#include <atomic>
#include <cstdio>

#include "framework/ui/gui_timer.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_popup.h"
#include "platform/device_seam.h"

namespace {

// Runs the user interface as a table of screens, handing each event to the current screen's step
// function and switching to the screen it returns. Display events pass a filter first, and some of
// them go no further than that. Other events, apart from a few routine service ones, also restart
// a timer that keeps a CPU-clock device open. The module table has to be set before the screens
// are initialised, and idle checks registered after it, because setting the table clears them.
const kvo_gui_screen_module_t* g_modules = nullptr;
int32_t g_module_count = 0;
std::atomic<int32_t> g_cur{KVO_GUI_SCREEN_PLAYER};
std::atomic<int32_t> g_prev{KVO_GUI_SCREEN_STAY};
std::atomic<int> g_clock_fd{-1};

// Idle checks by screen id (ids 256 to 319; the screens use 258 to 288).
constexpr int32_t kFirstCheckId = 256;
std::atomic<int (*)(void)> g_idle_checks[64];

std::atomic<int (*)(void)>* idle_slot(int32_t id) {
  // Id 256 maps to slot 0, 288 to slot 32 and 319 to slot 63; 255 or 320 gives null, which callers
  // treat as having no check.
  const int32_t i = id - kFirstCheckId;
  return i >= 0 && i < 64 ? &g_idle_checks[i] : nullptr;
}

kvo::ui::GuiTimer& display_timer() {
  static kvo::ui::GuiTimer t([] { return kvo_gui_display_timer_action(nullptr) != 0; });
  return t;
}
kvo::ui::GuiTimer& clock_timer() {
  static kvo::ui::GuiTimer t([] { return kvo_gui_clock_ctrl_timer_action(nullptr) != 0; });
  return t;
}

const kvo_gui_screen_module_t* find(int32_t id) {
  for (int32_t i = 0; g_modules && i < g_module_count; ++i)
    if (g_modules[i].id == id) return &g_modules[i];
  return nullptr;
}

}  // namespace

extern "C" {

void kvo_gui_set_screen_modules(const kvo_gui_screen_module_t* modules, int32_t count) {
  g_modules = modules;
  g_module_count = modules ? count : 0;
  // Checks registered for the earlier table must not be called for the new one.
  for (auto& check : g_idle_checks) check = nullptr;
}

void kvo_gui_screen_set_idle_check(int32_t id, int (*idle)(void)) {
  if (auto* slot = idle_slot(id)) *slot = idle;
}

int kvo_gui_screen_idle(void) {
  const auto* slot = idle_slot(g_cur);
  int (*check)(void) = slot ? slot->load() : nullptr;
  return check && check() ? 1 : 0;
}

int32_t kvo_gui_get_cur_screen(void) { return g_cur; }
int32_t kvo_gui_get_prev_screen(void) { return g_prev; }
void kvo_gui_screen_set_current(int32_t cur, int32_t prev) {
  g_cur = cur;
  g_prev = prev;
}

void kvo_gui_screen_dispatch(int32_t event) {
  // A swallowed event still runs the screen's step, as event 0, but does not touch the clock
  // timer.
  if (kvo_gui_display_event_filter(event)) event = 0;
  if (event != 0 && event != KVO_GUI_EVENT_PVL_SERVICEALIVE &&
      event != KVO_GUI_EVENT_PVL_SIGNALSTATUS && event != KVO_GUI_EVENT_PVL_SERVICETIMEUPDATE) {
    kvo_gui_clock_ctrl_timer_remove();
    // Removing and starting again moves the deadline: with events at 0 s and 3 s, the device is
    // closed at about 8 s.
    kvo_gui_clock_ctrl_timer_create();
  }
  const int32_t cur = g_cur;
  const kvo_gui_screen_module_t* m = find(cur);
  if (!m || !m->step) return;
  const int32_t next = m->step(event);
  // Staying put leaves the previous screen unchanged.
  if (next == KVO_GUI_SCREEN_STAY || next == cur) return;
  // Stored before g_cur, so a reader that sees the new screen also finds its predecessor in place.
  g_prev = cur;
  g_cur = next;
}

void kvo_gui_screen_init_all(void) {
  g_cur = KVO_GUI_SCREEN_PLAYER;
  g_prev = KVO_GUI_SCREEN_STAY;
  kvo_gui_popup_lock_init();
  for (int32_t i = 0; g_modules && i < g_module_count; ++i)
    if (g_modules[i].init) g_modules[i].init();
  display_timer().remove();
}

void kvo_gui_screen_free_all(void) {
  for (int32_t i = 0; g_modules && i < g_module_count; ++i)
    if (g_modules[i].deinit) g_modules[i].deinit();
}

int kvo_gui_display_event_filter(int32_t event) {
  switch (event) {
    case KVO_GUI_EVENT_HDMI_PLUG_IN: kvo_gui_display_timer_create(); return 0;
    case KVO_GUI_EVENT_HDMI_PLUG_OUT: kvo_gui_display_timer_remove(); return 0;
    // Starts the same timer as an HDMI plug-in, but returns 1 to hide the event from the screen.
    case KVO_GUI_EVENT_CVBS_DETECT_ON: kvo_gui_display_timer_create(); return 1;
    case KVO_GUI_EVENT_CVBS_DETECT_OFF:
    case KVO_GUI_EVENT_DISPLAY_RESERVED:
    case KVO_GUI_EVENT_DISPLAY_TIMER_END: return 1;
    default: return 0;
  }
}

void kvo_gui_display_timer_create(void) { display_timer().start(30); }

void kvo_gui_display_timer_remove(void) { display_timer().remove(); }

// One shot: the timer ends when the action returns 0.
int kvo_gui_display_timer_action(void*) {
  kvo_gui_event_send(KVO_GUI_EVENT_DISPLAY_TIMER_END);
  return 0;
}

void kvo_gui_clock_ctrl_timer_create(void) {
  if (!clock_timer().start(5000)) return;
  if (g_clock_fd < 0) {
    std::printf("[%s:%d] \n", "kvo_gui_clock_ctrl_timer_create", 310);
    g_clock_fd = kvo_dev_open("/dev/cpufreq_rem", O_RDWR);
  }
}

// Leaves the descriptor open, so a restarted timer goes on using it.
void kvo_gui_clock_ctrl_timer_remove(void) { clock_timer().remove(); }

int kvo_gui_clock_ctrl_timer_action(void*) {
  // The exchange hands the descriptor to one caller only, so it cannot be closed twice.
  const int fd = g_clock_fd.exchange(-1);
  if (fd >= 0) {
    std::printf("[%s:%d] \n", "kvo_gui_clock_ctrl_timer_action", 286);
    kvo_dev_close(fd);
  }
  return 0;
}

int kvo_gui_clock_ctrl_fd(void) { return g_clock_fd; }

}  // extern "C"
