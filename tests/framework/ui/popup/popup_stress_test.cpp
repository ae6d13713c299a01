// Item 0 shown from an "event thread" every 1990 to 2010 ms, racing its own
// 2000 ms auto-hide on the GTK main loop, for 30 s.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "tests/framework/ui/popup/popup_fixture.h"

namespace {

using namespace std::chrono_literals;
using kvo::test::PopupTest;

TEST_F(PopupTest, ShowsRacingTheAutoHideNeverDeadlock) {
  auto racer = std::async(std::launch::async, [] {
    std::mt19937 rng(7);
    const auto end = std::chrono::steady_clock::now() + 30s;
    int shows = 0;
    while (std::chrono::steady_clock::now() < end) {
      kvo_gui_popup_show_index(0);
      ++shows;
      std::this_thread::sleep_for(std::chrono::milliseconds(1990 + rng() % 21));
    }
    return shows;
  });
  ASSERT_EQ(racer.wait_for(45s), std::future_status::ready) << "deadlock";
  EXPECT_GE(racer.get(), 14);
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(100ms);
    // The flag and the window agree, whichever side won the last race.
    gdk_threads_enter();
    GtkWidget* w = kvo_gui_popup_window();
    const bool visible = w && gtk_widget_get_visible(w);
    const int shown = kvo_gui_popup_shown();
    gdk_threads_leave();
    EXPECT_EQ(shown == 1, visible);
  }
  std::this_thread::sleep_for(2100ms);
  EXPECT_EQ(kvo_gui_popup_shown(), 0);
  EXPECT_FALSE(window_visible());
}

}  // namespace
