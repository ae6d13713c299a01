// Start-up and shutdown in one process, under the rig (X server, network and
// IPC namespaces for the transport): every module is initialised and freed in
// table order, the event thread ends, and the shutdown returns.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "platform/devices/display/display.h"
#include "platform/standins.h"

namespace {

std::vector<std::string> g_order;
int g_steps = 0;

const kvo_gui_screen_module_t kModules[] = {
    {258, [](int32_t) { ++g_steps; return 255; }, [] { g_order.push_back("init 258"); return 0; },
     [] { g_order.push_back("free 258"); }},
    {259, nullptr, [] { g_order.push_back("init 259"); return 0; }, [] { g_order.push_back("free 259"); }},
    {288, nullptr, [] { g_order.push_back("init 288"); return 0; }, [] { g_order.push_back("free 288"); }},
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
  for (int i = 0; i < 100 && g_steps < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(g_steps, 3) << "the player's step function is called every 20 ms";
  EXPECT_EQ(kvo_gui_event_thread_running(), 1);
  kvo_gui_shutdown();
  EXPECT_EQ(kvo_gui_event_thread_running(), 0);
  EXPECT_EQ(g_order, (std::vector<std::string>{"init 258", "init 259", "init 288", "free 258", "free 259",
                                                "free 288"}));
}

}  // namespace
