// The pop-up needs a GTK main loop (its auto-hide timer) and an "event thread"
// that shows and closes: the loop runs on a thread of its own, the test body
// plays the event thread.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

#include "framework/ui/kvo_gui_gdk_lock.h"
#include "framework/ui/kvo_gui_popup.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/support/platform_root.h"

namespace kvo::test {

class PopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool started = gtk_init_check(nullptr, nullptr);
    if (!started) GTEST_SKIP() << "no X display (run under kvo-ui-run)";
    kvo_gui_gdk_threads_init();
    KVO_ISDBT_Setting_Init();
    const std::string tool = std::string(KVO_BINARY_DIR) + "/tools/kvo-uiassets";
    const std::string cmd = tool + " --flat " + root() +
                            " " KVO_SOURCE_DIR "/framework/ui/ui-pictures.manifest >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    kvo_gui_popup_lock_init();
    loop_ = std::thread([] {
      gdk_threads_enter();
      gtk_main();
      gdk_threads_leave();
    });
  }
  void TearDown() override {
    if (!loop_.joinable()) return;
    kvo_gui_popup_hide();
    // An idle source wakes the loop on its own thread, which then quits.
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return FALSE;
        },
        nullptr);
    loop_.join();
  }
  // Runs on the loop thread and waits (the GDK lock is taken there).
  static bool window_visible() {
    gdk_threads_enter();
    GtkWidget* w = kvo_gui_popup_window();
    const bool visible = w && gtk_widget_get_visible(w);
    gdk_threads_leave();
    return visible;
  }
  std::thread loop_;
};

}  // namespace kvo::test
