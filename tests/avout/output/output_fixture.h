// The display output control on a fresh stand-in platform.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "avout/output/kvo_display_output.h"
#include "platform/devices/display/display.h"
#include "platform/kvo_extend_display.h"
#include "platform/standins.h"
#include "tests/support/platform_root.h"

namespace kvo::test {

class OutputTest : public ::testing::Test {
 protected:
  // The stand-ins are installed once per process; the display again for each
  // case, after the last case's TearDown took it away.
  void SetUp() override {
    kvo::platform::install_standins();
    kvo::platform::display::install();
  }
  void TearDown() override { kvo::platform::display::uninstall(); }

  // The stand-in's output state, with the kernel's output-mode file read as at start-up.
  static void set_display(int mode, int hotplug = 1, int composite_standard = 0) {
    kvo::platform::display::Settings s = kvo::platform::display::load_settings();
    s.output_mode = mode;
    s.hdmi_hotplug = hotplug;
    s.composite_standard = composite_standard;
    ASSERT_TRUE(kvo::platform::display::save_settings(s));
    kvo_display_extend_device_get_dispoutput_mode_init();
  }

  static std::string prop(const char* name) {
    char value[KVO_PROPERTY_VALUE_MAX] = {};
    property_get(name, value, "");
    return value;
  }

  // The requests the display saw, as "node request" texts.
  static std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& r : kvo::platform::display::request_log()) {
      std::string line = r.node + " " + std::to_string(r.request);
      if (r.request == 33 || r.request == 1030) line += " {" + std::to_string(r.words.at(0)) + "}";
      out.push_back(line);
    }
    return out;
  }
};

}  // namespace kvo::test
