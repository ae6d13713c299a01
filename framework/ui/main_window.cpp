// The main window, the key handler with its key queue and input block, the
// redraw handshake and the Escape-repeat timer.
//
// Keys are never dropped for coming fast: a remote repeats at about ten a
// second and the viewer expects every press to count. The handler gives the
// screens one key at a time: the next key is held (in order) until the screen
// has handled the previous one and drawn once more, and while the input block
// is set. A key held for longer than kHeldKeyLimit is dropped, so that presses
// during a long block do not act on a screen the viewer no longer sees.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>

#include "common/kvo_memory.h"
#include "common/kvo_sem.h"
#include "framework/ui/gui_timer.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_gui_widget.h"

namespace {

struct MainState {
  std::atomic<int32_t> redraw_wait{0};
  GtkWidget* window = nullptr;
  std::atomic<GtkWidget*> fixed{nullptr};
  std::atomic<int32_t> display_mode{0};
  std::atomic<int32_t> input_blocked{0};
  Semaphore* redraw_sem = nullptr;
  // Set while a key is with the screens: from its push until the event
  // thread has dispatched it and made one more pass.
  std::atomic<int32_t> key_guard{0};
  std::atomic<const void*> key_payload{nullptr};
  std::atomic<int32_t> key_dispatched{0};
};
MainState g_main;

using Clock = std::chrono::steady_clock;
constexpr auto kHeldKeyLimit = std::chrono::seconds(5);
constexpr size_t kHeldKeyMax = 64;
constexpr guint kFeedPeriodMs = 10;

struct HeldKey {
  guint key;
  Clock::time_point at;
};
// Only the GTK main thread touches the held keys.
std::deque<HeldKey> g_held;

kvo::ui::GuiTimer& key_guard_timer() {
  static kvo::ui::GuiTimer t([] { return kvo_gui_key_guard_timer_action(nullptr) != 0; });
  return t;
}

bool screens_take_key() { return !g_main.input_blocked && !g_main.key_guard; }

// Queues `key` for the event thread; the guard holds the next until it is taken.
void push_key(guint key) {
  auto* payload = static_cast<int32_t*>(KVO_malloc(sizeof(int32_t)));
  if (!payload) return;
  *payload = static_cast<int32_t>(key);
  g_main.key_dispatched = 0;
  g_main.key_payload = payload;
  g_main.key_guard = 1;
  if (kvo_gui_event_queue_push(kvo_gui_event_queue_get(), payload) < 0) {
    // The queue is full (and has freed the payload): nothing to wait for.
    g_main.key_payload = nullptr;
    g_main.key_guard = 0;
  }
}
kvo::ui::GuiTimer& esc_repeat_timer() {
  static kvo::ui::GuiTimer t([] { return kvo_gui_esc_repeat_timer_action(nullptr) != 0; });
  return t;
}

void destroy_handler(GtkWidget*, gpointer) {}

}  // namespace

extern "C" {

void kvo_gui_main_window_init(void) { kvo_gui_main_window_create(); }

void kvo_gui_main_window_create(void) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_main.window = w;
  gtk_window_set_title(GTK_WINDOW(w), "main_window");
  gtk_window_set_default_size(GTK_WINDOW(w), 800, 480);
  kvo_gui_main_window_resize(0);
  gtk_widget_set_app_paintable(w, TRUE);
  gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
  GdkScreen* screen = gtk_widget_get_screen(w);
  GdkColormap* rgba = screen ? gdk_screen_get_rgba_colormap(screen) : nullptr;
  if (rgba) {
    gtk_widget_set_default_colormap(rgba);
    gtk_widget_set_colormap(w, rgba);
  } else {
    std::printf("[%s] no RGBA colormap: the default colormap is used\n",
                "kvo_gui_main_window_create");
  }
  kvo_gui_set_widget_bg_color(w, 1);
  g_signal_connect(w, "key-press-event", G_CALLBACK(kvo_gui_event_key_callback), nullptr);
  g_signal_connect(w, "destroy", G_CALLBACK(destroy_handler), nullptr);
  g_main.redraw_sem = static_cast<Semaphore*>(KVO_malloc(sizeof(Semaphore)));
  if (g_main.redraw_sem) kvo_pvl_sem_init(g_main.redraw_sem, 0);
  g_main.redraw_wait = 0;
}

void kvo_gui_main_window_resize(int32_t mode) {
  if (!g_main.window) return;
  const int w = mode == 0 ? 800 : mode == 1 ? 1280 : 1920;
  const int h = mode == 0 ? 480 : mode == 1 ? 720 : 1080;
  gtk_window_resize(GTK_WINDOW(g_main.window), w, h);
  g_main.display_mode = mode;
}

void kvo_gui_main_window_destroy(void) {
  if (g_main.redraw_sem) {
    kvo_pvl_sem_deinit(g_main.redraw_sem);
    KVO_free(g_main.redraw_sem);
    g_main.redraw_sem = nullptr;
  }
  g_main.redraw_wait = 0;
  if (g_main.window) {
    gtk_widget_destroy(g_main.window);
    g_main.window = nullptr;
  }
}

GtkWidget* kvo_gui_get_main_window(void) { return g_main.window; }
GtkWidget* kvo_gui_get_screen_fixed(void) { return g_main.fixed; }
void kvo_gui_set_screen_fixed(GtkWidget* fixed) { g_main.fixed = fixed; }
int32_t kvo_gui_get_display_mode(void) { return g_main.display_mode; }
void kvo_gui_set_display_mode(int32_t mode) { g_main.display_mode = mode; }
void kvo_gui_set_key_block(int32_t flag) { g_main.input_blocked = flag; }
int32_t kvo_gui_get_key_block(void) { return g_main.input_blocked; }

gboolean kvo_gui_event_key_callback(GtkWidget*, GdkEventKey* event, gpointer) {
  if (!event) return TRUE;
  const guint key = event->keyval;
  if (key == GTK_REMOTE_DRAW_END) {
    if (g_main.redraw_wait.exchange(0)) {
      kvo_gui_redraw_end_post();
      std::printf("%s %d GTK_REMOTE_DRAW_END \n", "kvo_gui_event_key_callback", 553);
    }
    return TRUE;
  }
  if (g_held.empty() && screens_take_key()) {
    push_key(key);
    return TRUE;
  }
  if (g_held.size() >= kHeldKeyMax) {
    std::printf("[%s] %zu keys held: key 0x%x dropped\n", "kvo_gui_event_key_callback",
                g_held.size(), key);
    return TRUE;
  }
  g_held.push_back({key, Clock::now()});
  kvo_gui_key_guard_timer_create();
  return TRUE;
}

// Starts feeding the held keys to the screens.
void kvo_gui_key_guard_timer_create(void) { key_guard_timer().start(kFeedPeriodMs); }

void kvo_gui_key_guard_timer_remove(void) { key_guard_timer().remove(); }

// Gives the screens the next held key once they take one; keeps running while
// keys are held.
int kvo_gui_key_guard_timer_action(void*) {
  while (!g_held.empty() && screens_take_key()) {
    const HeldKey held = g_held.front();
    g_held.pop_front();
    if (Clock::now() - held.at > kHeldKeyLimit) {
      std::printf("[%s] key 0x%x held too long: dropped\n", "kvo_gui_key_guard_timer_action",
                  held.key);
      continue;
    }
    push_key(held.key);
  }
  return g_held.empty() ? 0 : 1;
}

void kvo_gui_key_dispatched(const void* payload) {
  if (!g_main.key_guard) return;
  if (payload && payload == g_main.key_payload.load()) {
    g_main.key_dispatched = 1;
    return;
  }
  // One more pass after the key: a screen that the key opened has built itself.
  if (g_main.key_dispatched) {
    g_main.key_payload = nullptr;
    g_main.key_dispatched = 0;
    g_main.key_guard = 0;
  }
}

int32_t kvo_gui_key_awaits_pass(void) { return g_main.key_dispatched; }

int32_t kvo_gui_key_guard_active(void) { return g_main.key_guard; }

void kvo_gui_set_redraw_wait(int32_t flag) { g_main.redraw_wait = flag; }
int32_t kvo_gui_get_redraw_wait(void) { return g_main.redraw_wait; }

void kvo_gui_emit_key_event(GtkWidget* widget, guint keyval) {
  if (!widget) return;
  GdkEventKey event{};
  event.type = GDK_KEY_PRESS;
  event.window = widget->window;
  event.keyval = keyval;
  gboolean handled = FALSE;
  g_signal_emit_by_name(widget, "key-press-event", &event, &handled);
}

int kvo_gui_redraw_wait(void) {
  if (!g_main.redraw_sem) return -1;
  if (kvo_pvl_sem_down_timewait(g_main.redraw_sem, 2000)) return 0;
  // A window that is never drawn must not hold the event thread for good.
  g_main.redraw_wait = 0;
  std::printf("[%s] no redraw-end marker within 2 s\n", "kvo_gui_redraw_wait");
  return -1;
}

void kvo_gui_redraw_end_post(void) {
  if (g_main.redraw_sem) kvo_pvl_sem_up(g_main.redraw_sem);
}

void kvo_gui_esc_repeat_timer_create(void) {
  if (esc_repeat_timer().running()) return;
  g_main.input_blocked = 1;
  esc_repeat_timer().start(200);
}

// Keeps repeating Escape every 200 ms until the current screen is 256.
int kvo_gui_esc_repeat_timer_action(void*) {
  if (kvo_gui_get_cur_screen() == 256) {
    kvo_gui_event_send(KVO_GUI_EVENT_ESC_REPEAT_END);
    return 0;
  }
  kvo_gui_event_send(KVO_GUI_KEY_ESCAPE);
  return 1;
}

}  // extern "C"
