// The frame's set-done timer in real time: one WAIT_TIMEOUT after 5 s, none
// after it was removed.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/kvo_memory.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/kvo_gui_event.h"

namespace {

// Runs a GLib main loop on the default context in a second thread, so sources attached there can
// fire while the test body sleeps. SetUp readies the event queue before that thread starts. The
// tests start or remove the frame's timer, wait in real time and compare what queued() drains,
// freeing each event it pops.
class SetDoneTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    kvo_gui_event_queue_init();
    loop_ = g_main_loop_new(nullptr, FALSE);
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }
  void TearDown() override {
    // Quitting lets the thread's run call return so that join can finish; the loop is released
    // only after that, as the thread still uses it.
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    while (void* p = kvo_gui_event_queue_pop(kvo_gui_event_queue_get())) KVO_free(p);
  }
  std::vector<int32_t> queued() {
    std::vector<int32_t> out;
    while (void* p = kvo_gui_event_queue_pop(kvo_gui_event_queue_get())) {
      out.push_back(*static_cast<int32_t*>(p));
      KVO_free(p);
    }
    return out;
  }
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

TEST_F(SetDoneTimer, FiresOnceAfterFiveSeconds) {
  kvo::ui::ScreenFrame frame("timer_test");
  frame.alloc();
  const auto start = std::chrono::steady_clock::now();
  frame.timer_create();
  frame.timer_create();  // running: changes nothing
  // Stops 300 ms short of the 5 s, so an early event shows here.
  std::this_thread::sleep_for(std::chrono::milliseconds(4700));
  EXPECT_TRUE(queued().empty());
  while (kvo_gui_event_queue_count(kvo_gui_event_queue_get()) == 0 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(7))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above ends at the first event; this pause gives a second one time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(queued(), (std::vector<int32_t>{KVO_GUI_EVENT_WAIT_TIMEOUT}));
  EXPECT_FALSE(frame.timer_running());
  frame.deinit();
}

TEST_F(SetDoneTimer, RemovedTimerPostsNothing) {
  kvo::ui::ScreenFrame frame("timer_test");
  frame.alloc();
  frame.timer_create(200);
  frame.timer_remove();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(queued().empty());
  frame.deinit();
}

}  // namespace
