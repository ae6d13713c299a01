// The program's options, monitor registration, sound wake-up, start-up and shutdown.
#include <alsa/asoundlib.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avout/output/kvo_volume.h"
#include "client/kvo_ipc_ui.h"
#include "common/kvo_monitoring.h"
#include "framework/ui/font_warm_up.h"
#include "framework/ui/kvo_gui_display_output.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_gdk_lock.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_popup.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_gui_service_link.h"
#include "framework/ui/kvo_isdbt_setting.h"

namespace {

kvo_gui_options_t g_options = {2, 0, 0};

// SIGTERM and SIGINT end the GTK main loop, and the shutdown after it runs as
// on any end of the loop. The watches stay for the program's life: a further
// stop signal while the shutdown runs is left, where the signal's own action
// would end the program before the process monitor is told and with the
// transport's shared-memory block left behind.
bool g_stopping = false;  // the GTK main thread's

gboolean on_stop_signal(gpointer data) {
  const char* name = static_cast<const char*>(data);
  if (g_stopping) {
    std::printf("[%s] %s during the end: left\n", "kvo_gui_main", name);
  } else {
    g_stopping = true;
    std::printf("[%s] %s: exit\n", "kvo_gui_main", name);
    gtk_main_quit();
  }
  return G_SOURCE_CONTINUE;
}

void watch_stop_signals() {
  g_unix_signal_add(SIGTERM, on_stop_signal, const_cast<char*>("SIGTERM"));
  g_unix_signal_add(SIGINT, on_stop_signal, const_cast<char*>("SIGINT"));
}

}  // namespace

extern "C" {

kvo_gui_options_t kvo_gui_parse_options(int argc, char** argv) {
  kvo_gui_options_t o = {2, 0, 0};
  for (int i = 1; i < argc; ++i) {
    int32_t* target = nullptr;
    int32_t upper = 0;
    if (std::strcmp(argv[i], "-vout") == 0) {
      target = &o.vout;
      upper = 2;
    } else if (std::strcmp(argv[i], "-monitor") == 0) {
      target = &o.monitor;
      upper = 1;
    } else if (std::strcmp(argv[i], "-notskipsameprog") == 0) {
      target = &o.notskipsameprog;
      upper = 1;
    }
    if (!target || i + 1 >= argc) continue;
    int32_t v = static_cast<int32_t>(std::strtol(argv[i + 1], nullptr, 10));
    if (v > upper) v = upper;
    *target = v;
    ++i;
  }
  return o;
}

int kvo_gui_check_command_line(const char* program, int argc, char** argv) {
  static const char kHelp[] =
      "usage: vistrel [-vout 0-2] [-monitor 0|1] [-notskipsameprog 0|1] [GTK options]\n"
      "The user interface: player, channel and EPG lists, scans, menus and settings,\n"
      "in an 800x480 window on $DISPLAY; it drives the service (pelmora) over UDP on\n"
      "the loopback interface. On a PC it runs on the stand-in devices under the\n"
      "platform root of KVO_PLATFORM_ROOT (default: the build's platform-root).\n"
      "  -vout 0-2             the video output (default 2)\n"
      "  -monitor 0|1          register with the process-monitor daemon (default 0)\n"
      "  -notskipsameprog 0|1  tune again to the program already playing (default 0)\n"
      "  --display DISPLAY     and GTK's other options (--sync, --name, --class, ...)\n"
      "example: KVO_PLATFORM_ROOT=build/run-root build/bin/vistrel -monitor 1\n";
  // Options with a value: the program's, then GTK's (which also take
  // "--NAME=VALUE").
  static const char* const kValued[] = {
      "-vout",       "-monitor",       "-notskipsameprog", "--display",   "--screen",
      "--name",      "--class",        "--gtk-module",     "--gtk-debug", "--gtk-no-debug",
      "--gdk-debug", "--gdk-no-debug", "--gxid-host",      "--gxid-port"};
  static const char* const kFlags[] = {"--sync", "--g-fatal-warnings"};
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') continue;
    const char* eq = std::strchr(a, '=');
    const size_t name = eq != nullptr ? static_cast<size_t>(eq - a) : std::strlen(a);
    auto is = [&](const char* word) {
      return std::strlen(word) == name && std::strncmp(a, word, name) == 0;
    };
    bool known = false;
    for (const char* word : kFlags) known = known || (eq == nullptr && is(word));
    for (const char* word : kValued) {
      if (!is(word)) continue;
      known = true;
      if (eq == nullptr) ++i;  // its value, whatever it looks like
      break;
    }
    if (!known) {
      std::fprintf(stderr, "%s: unknown option %s (%s --help tells the options)\n", program, a,
                   program);
      return 2;
    }
  }
  return -1;
}

// The display monitor's thread sets the output while the event thread reads
// the options: each field is stored and loaded atomically.
const kvo_gui_options_t* kvo_gui_get_options(void) { return &g_options; }
void kvo_gui_set_options(const kvo_gui_options_t* options) {
  if (!options) return;
  std::atomic_ref(g_options.vout).store(options->vout);
  std::atomic_ref(g_options.monitor).store(options->monitor);
  std::atomic_ref(g_options.notskipsameprog).store(options->notskipsameprog);
}
int32_t kvo_gui_get_option_vout(void) { return std::atomic_ref(g_options.vout).load(); }
int32_t kvo_gui_get_option_monitor(void) { return std::atomic_ref(g_options.monitor).load(); }
int32_t kvo_gui_get_option_notskipsameprog(void) {
  return std::atomic_ref(g_options.notskipsameprog).load();
}

void kvo_gui_monitor_command_line(int argc, char** argv, char out[KVO_GUI_MONITOR_LINE_SIZE]) {
  std::snprintf(out, KVO_GUI_MONITOR_LINE_SIZE, "%s", KVO_GUI_PROGRAM_PATH);
  for (int i = 1; i < argc; ++i) {
    const size_t used = std::strlen(out);
    if (used + 1 >= KVO_GUI_MONITOR_LINE_SIZE) break;
    std::snprintf(out + used, KVO_GUI_MONITOR_LINE_SIZE - used, " %s",
                  argv[i]);  // cut at 255 characters
  }
}

int kvo_gui_monitor_register(int argc, char** argv) {
  char line[KVO_GUI_MONITOR_LINE_SIZE];
  kvo_gui_monitor_command_line(argc, argv, line);
  if (kvo_monitoring_register(line, 1, static_cast<int>(getpid())) && g_options.monitor)
    kvo_monitoring_start();
  return 0;
}

void kvo_gui_alsa_wakeup(void) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "plug:kvo", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
    std::printf("snd pcm open error!!!!! \n");
    return;
  }
  snd_pcm_hw_params_t* hw = nullptr;
  if (snd_pcm_hw_params_malloc(&hw) < 0) {
    std::printf("snd_pcm_hw_params_malloc error!!!!! \n");
    snd_pcm_close(pcm);
    return;
  }
  if (snd_pcm_hw_params_any(pcm, hw) < 0) {
    std::printf("snd_pcm_hw_params_any error!!!!! \n");
  } else if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) {
    std::printf("snd_pcm_hw_params_set_access error!!!!! \n");
  } else if (snd_pcm_hw_params(pcm, hw) < 0) {
    std::printf("snd_pcm_hw_params error!!!!! \n");
  } else if (snd_pcm_prepare(pcm) < 0) {
    std::printf("snd_pcm_prepare error!!!!! \n");
  } else {
    // Awake once it can take samples: a prepared device can at once, so the
    // start-up (and the first screen behind it) does not sit out a fixed
    // 10 ms here; a device slower to come up is waited for up to that long.
    snd_pcm_wait(pcm, 10);
  }
  snd_pcm_hw_params_free(hw);
  snd_pcm_close(pcm);
}

int kvo_gui_audio_set_default(void) {
  // The program's default audio state: volume 50, not muted, output enabled.
  KVO_Init_Volume();
  return 1;
}

void kvo_gui_audio_init(void) {
  kvo_gui_alsa_wakeup();
  kvo_gui_audio_set_default();
  KVO_Set_Volume(KVO_Get_Volume());
}

void kvo_gui_startup(int argc, char** argv) {
  // The font configuration loads beside the steps below (it touches nothing
  // they use): the first screen's labels find it ready.
  kvo::ui::start_font_warm_up();
  g_options = kvo_gui_parse_options(argc, argv);
  kvo_gui_monitor_register(argc, argv);
  kvo_gui_fb_set_bpp(0);
  // GDK's lock functions and thread support come before any GTK call.
  kvo_gui_gdk_threads_init();
  gtk_init(&argc, &argv);
  watch_stop_signals();
  // The main window goes on screen as soon as GTK is up: the settings file,
  // the sound device's wake-up, the transport and the screens'
  // initialisation (pictures, fonts, on the event thread under the GDK lock)
  // all come after its map. Nothing in the window depends on them: it is the
  // same empty 800x480 window until the first screen draws into it, and no
  // key reaches the event queue before the GTK main loop runs. The flush
  // hands the map to the X server at once.
  kvo_gui_main_window_init();
  gdk_threads_enter();
  gtk_widget_show_all(kvo_gui_get_main_window());
  gdk_flush();
  gdk_threads_leave();
  KVO_ISDBT_Setting_Init();
  kvo_gui_audio_init();
  kvo_gui_event_queue_init();
  // Notifications become GUI events from the transport's first message on.
  kvo_gui_service_link_init();
  if (kvo_ipc_ui_open() != 0) std::printf("[%s] transport not opened\n", "kvo_gui_startup");
  kvo_gui_event_init();
  kvo_gui_display_output_init();
  // The GUI event thread draws the first screen from here on: the main
  // thread's GTK calls hold the GDK lock as well. What the screens' set-up
  // put into the window is shown with it.
  gdk_threads_enter();
  gtk_widget_show_all(kvo_gui_get_main_window());
  gdk_threads_leave();
}

void kvo_gui_shutdown(void) {
  // The monitor posts GUI events: it ends before the queue's lock is destroyed.
  kvo_gui_display_output_stop();
  kvo_gui_event_thread_stop();
  kvo_gui_event_queue_deinit();
  // No screen changes a setting any more: the record is stored as it stands.
  KVO_ISDBT_Setting_Write();
  kvo_ipc_ui_close();
  kvo_gui_screen_free_all();
  kvo_gui_popup_lock_deinit();
  kvo_gui_popup_hide();
  if (g_options.monitor) kvo_monitoring_stop();
  kvo_monitoring_reset();
  kvo::ui::finish_font_warm_up();
}

int kvo_gui_main(int argc, char** argv) {
  if (const int done = kvo_gui_check_command_line("vistrel", argc, argv); done >= 0) return done;
  kvo_gui_startup(argc, argv);
  gdk_threads_enter();
  gtk_main();
  gdk_threads_leave();
  kvo_gui_shutdown();
  return 0;
}

}  // extern "C"
