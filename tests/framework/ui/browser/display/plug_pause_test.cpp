// Applying an output resolution pauses the display-output monitor's plug
// watch for the whole apply (about 2.1 s): a cable change meanwhile posts no
// event until the apply ends, then exactly one. The monitor runs for real on
// the display stand-in; commands to the service are caught where the
// transport would send them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "avout/output/kvo_display_output.h"
#include "client/kvo_cmd_process.h"
#include "common/kvo_msglist.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_resolution.h"
#include "framework/ui/kvo_gui_display_output.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "platform/devices/display/display.h"
#include "tests/common/capture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace display = kvo::platform::display;

std::mutex g_mutex;
std::vector<std::vector<int32_t>> g_resolutions;  // the 183s sent

int catch_command(CommandMessage* m, int32_t size, int32_t) {
  if (m->code != 183) return 0;
  std::vector<int32_t> w;
  for (int32_t i = 0; m->payload && i < size / 4; ++i) w.push_back(m->payload[i]);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_resolutions.push_back(w);
  return 0;
}

size_t resolutions() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_resolutions.size();
}

std::vector<int32_t> events() {
  std::vector<int32_t> e;
  while (void* p = kvo_gui_event_queue_pop(kvo_gui_event_queue_get())) {
    e.push_back(*static_cast<int32_t*>(p));
    std::free(p);
  }
  return e;
}

void hdmi_cable(int connected) {
  display::Settings s = display::load_settings();
  s.hdmi_hotplug = connected;
  ASSERT_TRUE(display::save_settings(s));
}

class PlugWatchPause : public ::testing::Test {
 protected:
  void SetUp() override {
    display::Settings s = display::load_settings();
    s.output_mode = 1;
    s.hdmi_hotplug = 1;
    display::save_settings(s);
    display::install();
    KVO_ISDBT_Setting_Init();
    KVO_ISDBT_Setting_SetResolutionIndex(1);
    kvo_gui_event_queue_init();
    KVO_MsgList_SetTransport(catch_command);
    const kvo_gui_options_t o = {2, 0, 0};
    kvo_gui_set_options(&o);
  }
  void TearDown() override {
    kvo_gui_display_output_stop();
    KVO_MsgList_SetTransport(nullptr);
    events();
    kvo_gui_event_queue_deinit();
    display::uninstall();
  }
  kvo::test::StdoutCapture quiet_;
};

TEST_F(PlugWatchPause, CableChangeDuringAnApplyIsReportedOnceAfterIt) {
  ASSERT_EQ(kvo_gui_display_output_init(), 0);
  const auto until = Clock::now() + 3s;
  while (resolutions() < 1 && Clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(resolutions(), 1u) << "the monitor's start";
  std::this_thread::sleep_for(300ms);
  events();
  ASSERT_EQ(kvo_gui_display_output_get_monitor(), 1);

  // The apply on a thread of its own, as the screens' event thread runs it.
  std::atomic<bool> done{false};
  const auto started = Clock::now();
  std::thread apply([&] {
    kvo_gui_vidirizoz_resolution_set_output(5);
    done = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(kvo_gui_display_output_get_monitor(), 0)
      << "watching paused from the start of the apply";
  hdmi_cable(0);  // unplugged while the HDMI resolution changes
  // Watched every 100 ms, the change would be seen within a few turns: the
  // queue stays empty for as long as the apply runs.
  std::vector<int32_t> during;
  while (!done) {
    for (int32_t e : events()) during.push_back(e);
    EXPECT_EQ(kvo_gui_display_output_get_monitor(), done ? 1 : 0);
    std::this_thread::sleep_for(50ms);
  }
  apply.join();
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  EXPECT_TRUE(during.empty()) << "an event while paused: 0x" << std::hex
                              << (during.empty() ? 0 : during[0]);
  EXPECT_GE(took, 2100) << "100 ms after the first 183, 2 s after the new resolution";
  EXPECT_LT(took, 4000);
  EXPECT_EQ(kvo_gui_display_output_get_monitor(), 1) << "watching again after the apply";
  // The apply told the service twice (0 x 0 first, then the new size).
  EXPECT_EQ(resolutions(), 3u);
  // Once watching again: the unplug is seen, once.
  std::this_thread::sleep_for(450ms);
  EXPECT_EQ(events(), std::vector<int32_t>{KVO_GUI_EVENT_HDMI_PLUG_OUT});
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(events().empty());
}

}  // namespace
