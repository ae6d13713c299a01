// The presentation pass shows pages due now, too far ahead, or on a
// Brazilian service at once, without waiting on the clock.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/captions/decoder/decoder_fixture.h"

using namespace dectest;

namespace {

TEST_F(Presentation, PagesDueNowOrTooFarAheadAreShownAtOnce) {
  g_stc_ms = 100000;
  const int a = plane(), b = plane(), c = plane();
  put(0, a, -1, 100000 + 60000);
  put(0, b, -1, 100000 + 60001);
  put(0, c, -1, 99000);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(subtitle_display_run_once(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(shows(),
            (std::vector<uint32_t>{subtitle_memory_get_paddr(a), subtitle_memory_get_paddr(b),
                                   subtitle_memory_get_paddr(c)}));
  // The pages replaced went back to the pool; the one shown stays taken.
  EXPECT_EQ(subtitle_memory_get_used_count("test", 0), 1);
}

TEST_F(Presentation, BrazilShowsWithoutWaiting) {
  g_stc_ms = 1000;
  subtitle_display_set_nowait(1);
  const int a = plane();
  put(0, a, -1, 50000);  // 49 s ahead
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(subtitle_display_run_once(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(shows().size(), 1u);
}

// The process's threads but the display stand-in's vsync thread, which starts
// with the first picture shown and is not the caption path's.
int tasks() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != "sim-display") ++n;
  }
  closedir(d);
  return n;
}

// The presentation thread held in a show (the display lock stands for a
// device call that does not return) for longer than the stop's 10 s limit:
// the stop says so and waits on, the plane pool stays mapped until the thread
// has ended, and opening again runs one presentation loop, not two.
TEST_F(DecoderTest, DisplayThreadHeldPastTheStopLimit) {
  start(3, true);
  const int running = tasks();  // with the presentation thread
  open_pages();
  g_stc_ms = 1000;
  subtitle_display_lock();
  const int page = subtitle_memory_get_handle();
  subtitle_page pg{page, -1, 1000, nullptr, nullptr};
  ASSERT_EQ(subtitle_queue_put(0, &pg), 0);
  // The thread takes the page and waits for the display.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (subtitle_queue_count(0) > 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(subtitle_queue_count(0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  testing::internal::CaptureStdout();
  std::atomic<bool> exited{false};
  std::thread closer([&] {
    subtitle_demux_exit();
    exited = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(11000));
  const bool exited_while_held = exited.load();
  const int pool_while_held = subtitle_memory_get_count();
  subtitle_display_unlock();
  closer.join();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(exited_while_held) << "the pool was freed under the held thread";
  EXPECT_GT(pool_while_held, 0);
  EXPECT_NE(log.find("[subtitle_display_stop_thread] the thread did not end"), std::string::npos);
  EXPECT_EQ(tasks(), running - 1);

  // Open again: one presentation thread.
  started_ = false;
  start(3, true);
  EXPECT_EQ(tasks(), running);
}

// A removal reaches the presentation thread while it waits for a page's
// time: the page is not shown and its planes go back to the pool. A removal
// of the other type wakes the thread too, which then waits on for the page
// instead of showing it early.
TEST_F(DecoderTest, RemovalWhileAPageIsWaitedFor) {
  start(3, true);
  open_pages();
  kvo::platform::display::clear_caption_shows();
  g_stc_ms = 1000;
  auto eventually = [](auto f) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!f() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return f();
  };
  auto used = [] { return subtitle_memory_get_used_count("test", 0); };
  subtitle_page pg{subtitle_memory_get_handle(), -1, 1000 + 30000, nullptr, nullptr};
  ASSERT_EQ(subtitle_queue_put(0, &pg), 0);
  ASSERT_TRUE(eventually([] { return subtitle_queue_count(0) == 0; }));  // taken: waited for
  subtitle_display_remove_page(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(kvo::platform::display::caption_shows().empty());
  EXPECT_EQ(used(), 1);
  subtitle_display_remove_page(0);
  EXPECT_TRUE(eventually([&] { return used() == 0; }));
  EXPECT_TRUE(kvo::platform::display::caption_shows().empty());
  // Pages due later are shown as before.
  subtitle_page due{subtitle_memory_get_handle(), -1, 1000, nullptr, nullptr};
  ASSERT_EQ(subtitle_queue_put(0, &due), 0);
  EXPECT_TRUE(eventually([] { return kvo::platform::display::caption_shows().size() == 1; }));
}

}  // namespace
