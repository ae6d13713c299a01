// Start-up and shutdown in one process, under the rig (X server, network and
// IPC namespaces for the transport): every module is initialised and freed in
// table order, the event thread ends, and the shutdown returns; once the GUI
// event thread runs, every widget is shown under the GDK lock; the main window
// is on screen before the sound device is woken.
#include <X11/Xlib.h>
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_gdk_lock.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "platform/devices/display/display.h"
#include "platform/standins.h"
#include "tests/framework/ui/rig/x_rig.h"

// The sound wake-up's PCM open, seen from this program: whether the main
// window was then mapped on the X server (-1 before any open, 0 not mapped or
// missing, 1 viewable). The call goes on to ALSA's own open.
std::atomic<int> g_window_at_sound_wakeup{-1};

extern "C" int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
  if (g_window_at_sound_wakeup.load() < 0) {
    int viewable = 0;
    if (GtkWidget* w = kvo_gui_get_main_window(); w && w->window) {
      XWindowAttributes a{};
      // A round trip: the server has handled every request sent before it.
      if (XGetWindowAttributes(GDK_WINDOW_XDISPLAY(w->window), GDK_WINDOW_XID(w->window), &a))
        viewable = a.map_state == IsViewable ? 1 : 0;
    }
    g_window_at_sound_wakeup = viewable;
  }
  using Open = int (*)(snd_pcm_t**, const char*, snd_pcm_stream_t, int);
  static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "snd_pcm_open"));
  return real ? real(pcm, name, stream, mode) : -ENOENT;
}

namespace {

std::vector<std::string> g_order;
int g_steps = 0;

const kvo_gui_screen_module_t kModules[] = {
    {258,
     [](int32_t) {
       ++g_steps;
       return 255;
     },
     [] {
       g_order.push_back("init 258");
       return 0;
     },
     [] { g_order.push_back("free 258"); }},
    {259, nullptr,
     [] {
       g_order.push_back("init 259");
       return 0;
     },
     [] { g_order.push_back("free 259"); }},
    {288, nullptr,
     [] {
       g_order.push_back("init 288");
       return 0;
     },
     [] { g_order.push_back("free 288"); }},
};

TEST(UiLifecycle, StartupThenShutdown) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under kvo-ui-run)";
  kvo::platform::install_standins();
  // No output in the kernel's mode file: "-vout" keeps its value (the
  // display-output monitor would make it 2 for HDMI).
  kvo::platform::display::Settings s = kvo::platform::display::load_settings();
  s.output_mode = 0;
  ASSERT_TRUE(kvo::platform::display::save_settings(s));
  kvo_gui_set_screen_modules(kModules, 3);
  char name[] = "vistrel";
  char vout[] = "-vout";
  char one[] = "1";
  char* argv[] = {name, vout, one, nullptr};
  kvo_gui_startup(3, argv);
  EXPECT_EQ(kvo_gui_get_option_vout(), 1);
  EXPECT_NE(kvo_gui_get_main_window(), nullptr);
  // The window goes on screen first; the settings file and the sound
  // device's wake-up (which waits 10 ms) come after its map.
  EXPECT_EQ(g_window_at_sound_wakeup.load(), 1)
      << "the main window was not viewable when the sound device was opened (-1: never opened)";
  for (int i = 0; i < 100 && g_steps < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(g_steps, 3) << "the player's step function is called every 20 ms";
  EXPECT_EQ(kvo_gui_event_thread_running(), 1);
  kvo_gui_shutdown();
  EXPECT_EQ(kvo_gui_event_thread_running(), 0);
  EXPECT_EQ(g_order, (std::vector<std::string>{"init 258", "init 259", "init 288", "free 258",
                                               "free 259", "free 288"}));
}

// Widgets shown or mapped while the GUI event thread runs, and those of them
// shown by a thread that did not hold the GDK lock.
std::atomic<int> g_shown{0}, g_unlocked{0};
std::atomic<int> g_drawn{0};
std::atomic<bool> g_started{false};

gboolean on_show(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  if (kvo_gui_event_thread_running()) {
    ++g_shown;
    if (!kvo_gui_gdk_lock_held()) ++g_unlocked;
  }
  return TRUE;
}

// The first screen as the program's screens draw theirs: on the event thread,
// under the GDK lock, a container added to the main window and shown (after
// the start-up has returned, so that its own showing is always seen).
const kvo_gui_screen_module_t kDrawing[] = {
    {258,
     [](int32_t) {
       if (g_started.load() && g_drawn.load() < 5) {
         gdk_threads_enter();
         if (GtkWidget* w = kvo_gui_get_main_window()) {
           if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(w))) gtk_widget_destroy(old);
           GtkWidget* fixed = gtk_fixed_new();
           gtk_fixed_put(GTK_FIXED(fixed), gtk_label_new("first screen"), 10, 10);
           gtk_container_add(GTK_CONTAINER(w), fixed);
           gtk_widget_show_all(w);
         }
         gdk_threads_leave();
         ++g_drawn;
       }
       return static_cast<int32_t>(KVO_GUI_SCREEN_STAY);
     },
     [] { return 0; }, nullptr},
};

// The start-up shows the main window after the event thread and the
// display-output monitor have started: it must hold the GDK lock then, or its
// GTK calls race the first screen's drawing (a crash inside GTK on start-up).
TEST(UiLifecycle, StartupShowsWidgetsUnderTheGdkLockOnly) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under kvo-ui-run)";
  kvo::platform::install_standins();
  gtk_init_check(nullptr, nullptr);
  g_type_class_ref(GTK_TYPE_WIDGET);  // its signals exist before the hooks go on them
  for (const char* name : {"show", "map"})
    g_signal_add_emission_hook(g_signal_lookup(name, GTK_TYPE_WIDGET), 0, on_show, nullptr,
                               nullptr);
  kvo_gui_set_screen_modules(kDrawing, 1);
  char name[] = "vistrel";
  char* argv[] = {name, nullptr};
  kvo_gui_startup(1, argv);
  g_started = true;
  for (int i = 0; i < 200 && g_drawn.load() < 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kvo_gui_shutdown();
  EXPECT_EQ(g_drawn.load(), 5);
  EXPECT_GT(g_shown.load(), 0);
  EXPECT_EQ(g_unlocked.load(), 0) << "of " << g_shown.load()
                                  << " widgets shown while the event thread ran";
}

// The screens' set-up (pictures, fonts) runs on the event thread under the
// GDK lock and takes a while: the main window is on screen before it starts,
// not once the start-up is over. -1 until the set-up ran, then 1 when the
// window was mapped and viewable during it.
std::atomic<int> g_visible_in_setup{-1};
std::atomic<bool> g_search_timed_out{false};

const kvo_gui_screen_module_t kSlowSetUp[] = {
    {258, [](int32_t) { return static_cast<int32_t>(KVO_GUI_SCREEN_STAY); },
     [] {
       gdk_threads_enter();
       // A loaded machine can hold the X server's answers back for seconds:
       // the search has a minute, and running out of it says so.
       const auto r =
           kvo::test::xrig::run({"xdotool", "search", "--onlyvisible", "--name", "^main_window$"},
                                std::chrono::seconds(60));
       g_search_timed_out = r.timed_out;
       g_visible_in_setup = r.status == 0 && !r.out.empty() ? 1 : 0;
       gdk_threads_leave();
       return 0;
     },
     nullptr},
};

TEST(UiLifecycle, MainWindowIsOnScreenBeforeTheScreensAreSetUp) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under kvo-ui-run)";
  kvo::platform::install_standins();
  kvo_gui_set_screen_modules(kSlowSetUp, 1);
  char name[] = "vistrel";
  char* argv[] = {name, nullptr};
  kvo_gui_startup(1, argv);
  for (int i = 0; i < 9000 && g_visible_in_setup.load() < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kvo_gui_shutdown();
  ASSERT_FALSE(g_search_timed_out.load()) << "xdotool's search did not end within a minute";
  EXPECT_EQ(g_visible_in_setup.load(), 1) << "the main window was not viewable during the set-up";
}

}  // namespace
