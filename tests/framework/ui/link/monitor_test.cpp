// The display-output monitor on the display stand-in, with the plug states
// changed at run time in the stand-in's settings file. Commands to the service
// are caught where the transport would send them. Real 100 ms turns and the
// re-apply sleeps: labelled timing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avout/output/kvo_display_output.h"
#include "client/kvo_cmd_process.h"
#include "common/kvo_msglist.h"
#include "framework/ui/kvo_gui_display_output.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "platform/devices/display/display.h"
#include "platform/kvo_extend_display.h"
#include "tests/common/capture.h"

namespace {

using namespace std::chrono_literals;
namespace display = kvo::platform::display;

struct Sent {
  int32_t code;
  std::vector<int32_t> words;
};
std::mutex g_sent_mutex;
std::vector<Sent> g_sent;

int catch_command(CommandMessage* m, int32_t size, int32_t) {
  Sent s{m->code, {}};
  for (int32_t i = 0; m->payload && i < size / 4; ++i) s.words.push_back(m->payload[i]);
  std::lock_guard<std::mutex> lock(g_sent_mutex);
  g_sent.push_back(s);
  return 0;
}

class DisplayMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    display::install();
    KVO_ISDBT_Setting_Init();
    KVO_ISDBT_Setting_SetResolutionIndex(0);
    kvo_gui_event_queue_init();
    {
      std::lock_guard<std::mutex> lock(g_sent_mutex);
      g_sent.clear();
    }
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
  // Output state of the stand-in, changed as a cable would.
  void outputs(int mode, int hdmi, int composite) {
    display::Settings s = display::load_settings();
    s.output_mode = mode;
    s.hdmi_hotplug = hdmi;
    s.composite_cable = composite;
    ASSERT_TRUE(display::save_settings(s));
  }
  void plug(int hdmi, int composite) {
    display::Settings s = display::load_settings();
    s.hdmi_hotplug = hdmi;
    s.composite_cable = composite;
    ASSERT_TRUE(display::save_settings(s));
  }
  std::vector<int32_t> events() {
    std::vector<int32_t> e;
    while (void* p = kvo_gui_event_queue_pop(kvo_gui_event_queue_get())) {
      e.push_back(*static_cast<int32_t*>(p));
      std::free(p);
    }
    return e;
  }
  std::vector<Sent> sent(int32_t code) {
    std::lock_guard<std::mutex> lock(g_sent_mutex);
    std::vector<Sent> r;
    for (const Sent& s : g_sent)
      if (s.code == code) r.push_back(s);
    return r;
  }
  // Waits until `n` commands of `code` were sent (at most `limit`).
  bool wait_sent(int32_t code, size_t n, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (sent(code).size() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  int property(const char* name) {
    char value[KVO_PROPERTY_VALUE_MAX] = {};
    property_get(name, value, "");
    return std::atoi(value);
  }
  // Leaves the watch loop a few turns.
  void turns(int n = 4) { std::this_thread::sleep_for(std::chrono::milliseconds(n * 100 + 50)); }
};

// The kernel's output mode decides before "-vout": composite (2) with -vout 2
// selects composite and makes -vout 1.
TEST_F(DisplayMonitor, CompositeModeFileWinsOverVout) {
  outputs(2, 0, 0);
  ASSERT_EQ(kvo_gui_display_output_init(), 0);
  ASSERT_TRUE(wait_sent(183, 1));
  EXPECT_EQ(sent(183)[0].words, (std::vector<int32_t>{2, 720, 480, 0, 0, 0}));
  EXPECT_EQ(kvo_gui_get_option_vout(), 1);
  EXPECT_EQ(KVO_ExtendDisplay_GetOutputMode(), 2);
  EXPECT_EQ(property("persist.sys.hdmi_resolution"), 125);
  // Composite cable on, then lost: each change once.
  plug(0, 1);
  turns();
  EXPECT_EQ(events(), std::vector<int32_t>{KVO_GUI_EVENT_CVBS_DETECT_ON});
  plug(0, 0);
  turns();
  EXPECT_EQ(events(), std::vector<int32_t>{KVO_GUI_EVENT_CVBS_DETECT_OFF});
}

// No output in the mode file: "-vout" decides.
TEST_F(DisplayMonitor, VoutDecidesWithoutModeFile) {
  struct Row {
    int32_t vout;
    int output_mode;  // the property afterwards
    int commands;     // resolutions told to the service
  };
  for (const Row& r : {Row{0, 0, 0}, Row{1, 2, 1}}) {
    SCOPED_TRACE(r.vout);
    outputs(0, 0, 0);
    const kvo_gui_options_t o = {r.vout, 0, 0};
    kvo_gui_set_options(&o);
    ASSERT_EQ(kvo_gui_display_output_init(), 0);
    turns(2);
    kvo_gui_display_output_stop();
    EXPECT_EQ(KVO_ExtendDisplay_GetOutputMode(), r.output_mode);
    EXPECT_EQ(sent(183).size(), static_cast<size_t>(r.commands));
    EXPECT_EQ(kvo_gui_get_option_vout(), r.vout);
    std::lock_guard<std::mutex> lock(g_sent_mutex);
    g_sent.clear();
  }
}

// HDMI connected at start with resolution index 0: mode 125, no plug event at
// start; unplug posts 0xD005 once, replug 0xD004 once and re-applies the
// detected resolution, then automatic after one second.
TEST_F(DisplayMonitor, HdmiAtStartThenReplugReappliesDetected) {
  outputs(1, 1, 0);
  prop_set("persist.sys.hdmi_detected_res", 2);
  kvo::test::StdoutCapture out;
  ASSERT_EQ(kvo_gui_display_output_init(), 0);
  ASSERT_TRUE(wait_sent(183, 1));
  EXPECT_EQ(property("persist.sys.hdmi_resolution"), 125);
  EXPECT_EQ(KVO_ExtendDisplay_GetOutputMode(), 1);
  // 125 shows the detected resolution: the size the output has now.
  int width = 0, height = 0;
  ASSERT_EQ(KVO_ExtendDisplay_GetResolution(&width, &height), 0);
  const std::vector<int32_t> first = sent(183)[0].words;
  EXPECT_EQ(first[0], 1);
  EXPECT_EQ(first[1], width);
  EXPECT_EQ(first[2], height);
  EXPECT_EQ(first[3], 125);
  EXPECT_EQ(kvo_gui_display_output_get_hdmi_state(), 1);
  turns();
  EXPECT_TRUE(events().empty());

  plug(0, 0);
  turns();
  EXPECT_EQ(events(), std::vector<int32_t>{KVO_GUI_EVENT_HDMI_PLUG_OUT});
  EXPECT_EQ(kvo_gui_display_output_get_hdmi_state(), 0);

  plug(1, 0);
  ASSERT_TRUE(wait_sent(183, 3, 5000ms));  // (0, 0) first, then the applied size
  const std::vector<Sent> r = sent(183);
  EXPECT_EQ(r[1].words, (std::vector<int32_t>{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(r[2].words[1], width);
  EXPECT_EQ(r[2].words[2], height);
  EXPECT_EQ(property("persist.sys.hdmi_resolution"), 125);
  EXPECT_EQ(KVO_ISDBT_Setting_GetHdmiDetectedRes(), 2);
  EXPECT_EQ(events(), std::vector<int32_t>{KVO_GUI_EVENT_HDMI_PLUG_IN});
  // Captions off during the change, on afterwards.
  const std::vector<Sent> captions = sent(KVO_CMD_SETSUBTITLE_DISPLAY);
  if (captions.size() == 2) {
    EXPECT_EQ(captions[0].words[0], 0);
    EXPECT_EQ(captions[1].words[0], 1);
  }
  ASSERT_EQ(captions.size(), 2u);
  const std::string printed = out.take();
  const std::string start = "kvo_gui_display_output_thread > HDMI_PLUG_IN (" +
                            std::to_string(width) + " x " + std::to_string(height) + ") 125\n";
  EXPECT_NE(printed.find(start), std::string::npos) << printed;
  EXPECT_NE(printed.find("kvo_gui_display_output_thread > HDMI_PLUG_IN : 2 -> 125\n"),
            std::string::npos);
}

// Watching paused: a plug-in posts nothing until watching resumes, then once.
// HDMI missing at start leaves the stored mode pending, which the plug-in applies.
TEST_F(DisplayMonitor, PausedWatchReportsOnceWhenResumed) {
  outputs(0, 0, 0);
  KVO_ISDBT_Setting_SetHdmiDetectedRes(2);
  kvo::test::StdoutCapture out;
  ASSERT_EQ(kvo_gui_display_output_init(), 0);
  ASSERT_TRUE(wait_sent(183, 1));
  EXPECT_EQ(kvo_gui_display_output_get_hdmi_state(), 0);
  EXPECT_EQ(property("persist.sys.hdmi_resolution"),
            2);  // the stored detected mode stands in for 125
  kvo_gui_display_output_set_monitor(0);
  plug(1, 0);
  turns(5);
  EXPECT_TRUE(events().empty());
  kvo_gui_display_output_set_monitor(1);
  ASSERT_TRUE(wait_sent(183, 2));
  turns();
  EXPECT_EQ(events(), std::vector<int32_t>{KVO_GUI_EVENT_HDMI_PLUG_IN});
  const std::string printed = out.take();
  EXPECT_NE(printed.find("kvo_gui_display_output_thread > prev detected mode (125 -> 2)\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("kvo_gui_display_output_thread > HDMI_PLUG_IN : 125\n"),
            std::string::npos);
}

}  // namespace
