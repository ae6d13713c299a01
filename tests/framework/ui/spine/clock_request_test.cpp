// The CPU-clock request: "/dev/cpufreq_rem" is held open from a qualifying
// event until 5 s after the last one (real time).
#include <glib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "framework/ui/kvo_gui_screen.h"
#include "platform/devices/cpufreq_rem/cpufreq_rem_device.h"

namespace {

const kvo_gui_screen_module_t kScreen[] = {{258, [](int32_t) { return 255; }, nullptr, nullptr}};

long long ms_of(const std::string& line) { return std::stoll(line.substr(0, line.find(' '))); }

TEST(UiClockRequest, HeldFiveSecondsAfterTheLastQualifyingEvent) {
  kvo::platform::cpufreq_rem::install();
  kvo_gui_set_screen_modules(kScreen, 1);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread main_thread([loop] { g_main_loop_run(loop); });

  // Service events that do not count.
  for (int32_t e : {0xD0C6, 0xD0C7, 0xD0C9, 0}) kvo_gui_screen_dispatch(e);
  EXPECT_EQ(kvo_gui_clock_ctrl_fd(), -1);
  EXPECT_TRUE(kvo::platform::cpufreq_rem::log_lines().empty());

  kvo_gui_screen_dispatch(0xFF52);  // a key
  EXPECT_GE(kvo_gui_clock_ctrl_fd(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kvo_gui_screen_dispatch(0xD0BE);  // another qualifying event restarts the 5 s
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  kvo_gui_screen_dispatch(0xD0C7);  // does not extend
  for (int i = 0; i < 100 && kvo_gui_clock_ctrl_fd() >= 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(kvo_gui_clock_ctrl_fd(), -1);
  auto lines = kvo::platform::cpufreq_rem::log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" open"), std::string::npos);
  EXPECT_NE(lines[1].find(" close"), std::string::npos);
  const long long held = ms_of(lines[1]) - ms_of(lines[0]);
  EXPECT_GE(held, 6400);  // 1.5 s + 5 s after the second event
  EXPECT_LE(held, 7400);

  kvo_gui_screen_dispatch(0xFF53);  // opens again
  EXPECT_GE(kvo_gui_clock_ctrl_fd(), 0);
  EXPECT_EQ(kvo::platform::cpufreq_rem::log_lines().size(), 3u);
  kvo_gui_clock_ctrl_timer_remove();
  g_main_loop_quit(loop);
  main_thread.join();
  g_main_loop_unref(loop);
}

}  // namespace
