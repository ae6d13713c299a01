// Loading the font configuration beside the start-up.
//
// The first label drawn needs the font configuration: the configuration
// files (with every rule file the font library reads on its own) and the
// font cache, some 10 to 20 ms of parsing on a PC. GTK's text layer loads it
// on its first use, on the main thread's first size request, by which time
// the window is already on screen and waits for it. Loaded here on a thread
// started with the program, it is done while GTK starts, the settings are
// read and the sound device wakes. The font library makes its one
// configuration current atomically, so a use that comes before the thread
// ends is still correct (it loads the configuration itself).
#include "framework/ui/font_warm_up.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

#include "common/kvo_joinable_thread.h"

namespace kvo::ui {
namespace {

std::mutex g_mutex;
KvoJoinableThread g_thread;
bool g_started = false;

}  // namespace

void start_font_warm_up() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_started) return;
  g_started = true;
  // A thread that cannot start leaves the loading to the first use.
  g_thread.start("font-warm-up", [] { FcInit(); });
}

void finish_font_warm_up() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_thread.joinable()) g_thread.join();
}

}  // namespace kvo::ui
