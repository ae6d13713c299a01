// The display screens in the screen harness, on the display stand-in with an
// HDMI output: settings file bytes, the settings writes, the fb0 resize log and
// the commands sent to the service.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "avout/output/kvo_display_output.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_display_screens.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"
#include "platform/devices/display/display.h"
#include "platform/platform_root.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"

namespace kvo::test {

using namespace keys;

class DisplayScreens : public ::testing::Test {
 protected:
  // The stand-ins are registered once a process, but each case ends by
  // uninstalling the display: the next case brings it back.
  void SetUp() override { kvo::platform::display::install(); }
  void TearDown() override {
    h_.stop();
    if (watch_fd_ >= 0) close(watch_fd_);
    kvo::platform::display::uninstall();
  }

  // Harness up on `first` (entered from `prev`), the display output in
  // `mode` at w x h (HDMI at the stored resolution), the stored values given,
  // the settings file written once; the first screen not built yet.
  bool start(int32_t first, int32_t prev, int32_t mode = 1, int32_t stored_index = 1) {
    if (!h_.start(first, prev)) {
      if (h_.error().find("X display") != std::string::npos) {
        skip_ = h_.error();
        return false;
      }
      ADD_FAILURE() << h_.error();
      return false;
    }
    kvo::platform::display::Settings s = kvo::platform::display::load_settings();
    s.output_mode = mode;
    s.hdmi_hotplug = 1;
    s.width = 1920;
    s.height = 1080;
    kvo::platform::display::save_settings(s);
    kvo_display_extend_device_get_dispoutput_mode_init();
    KVO_ISDBT_Setting_SetResolutionIndex(stored_index);
    if (mode == 1 || mode == 4)
      KVO_ExtendDisplay_SelectOutput(mode, kvo_gui_resolution_index_to_mode(stored_index));
    KVO_ISDBT_Setting_Write();
    kvo::platform::display::clear_request_log();
    h_.commands(0);
    watch_writes();
    return true;
  }

  // The screen entered again from `prev` (the current window is gone).
  void enter(int32_t screen, int32_t prev) {
    kvo_gui_set_key_block(0);
    kvo_gui_screen_set_current(screen, prev);
    h_.turn();
  }

  static std::string file() { return read_file(KVO_SETTING_FILE_PATH); }
  static int32_t word_at(const std::string& bytes, size_t offset) {
    int32_t v = 0;
    if (bytes.size() >= offset + 4) std::memcpy(&v, bytes.data() + offset, 4);
    return v;
  }

  // Counts the settings file's replacements from now on.
  void watch_writes() {
    if (watch_fd_ >= 0) close(watch_fd_);
    watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const std::string folder = kvo::platform::path("/kvo_data");
    // Creations of the temporary file keep two replacements from merging into one event.
    inotify_add_watch(watch_fd_, folder.c_str(), IN_MOVED_TO | IN_CREATE);
  }
  int writes() {
    int n = 0;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t len = read(watch_fd_, buf, sizeof buf);
      if (len <= 0) break;
      for (ssize_t i = 0; i < len;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + i);
        if ((e->mask & IN_MOVED_TO) && e->len && std::strcmp(e->name, "isdbt_setting_file") == 0)
          ++n;
        i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return n;
  }

  // The fb0 resize requests (0x44) since the last call.
  static std::vector<std::vector<uint32_t>> resizes() {
    std::vector<std::vector<uint32_t>> out;
    for (const auto& r : kvo::platform::display::request_log())
      if (r.node == "fb0" && r.request == 0x44) out.push_back(r.words);
    kvo::platform::display::clear_request_log();
    return out;
  }

  static std::vector<SentCommand> only(const std::vector<SentCommand>& list, int32_t code) {
    std::vector<SentCommand> out;
    for (const auto& c : list)
      if (c.code == code) out.push_back(c);
    return out;
  }

  static std::string text(int32_t row) {
    return get_isdbt_text_data(KVO_ISDBT_Setting_GetLanguage(), row);
  }
  static std::string label(GtkWidget* l) {
    if (!l) return "(none)";
    gdk_threads_enter();
    std::string t = gtk_label_get_text(GTK_LABEL(l));
    gdk_threads_leave();
    return t;
  }

  ScreenHarness h_;
  std::string skip_;
  int watch_fd_ = -1;
};

#define DISPLAY_START(...)                       \
  do {                                           \
    if (!start(__VA_ARGS__)) {                   \
      if (!skip_.empty()) GTEST_SKIP() << skip_; \
      return;                                    \
    }                                            \
  } while (0)

}  // namespace kvo::test
