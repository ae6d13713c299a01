// The scan rig: kvo-fakesvc and the user interface (vistrel, or kvo-uiscreen
// on a chosen screen) under the rig's X server in the case's platform root,
// keys typed with xdotool, the service's log read back as commands.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/display/ui_panel.h"
#include "tests/framework/ui/rig/x_rig.h"
#include "tests/support/platform_root.h"
#include "tests/support/spawn.h"
#include "tests/support/ui/screen_harness.h"

namespace kvo::test {

using RigCommand = xrig::Cmd;

class ScanRig {
 public:
  ~ScanRig() {
    xrig::stop(ui_);
    xrig::stop(svc_);
  }
  // False, with the reason in why(), when the rig cannot run here.
  bool start(const std::vector<std::string>& service_options, const std::vector<std::string>& ui) {
    if (!std::getenv("DISPLAY")) {
      why_ = "no X display (run under kvo-ui-run)";
      return false;
    }
    kvo::platform::display::use_ui_panel_geometry();
    if (!lay_out_pictures()) {
      why_ = "the pictures could not be laid out";
      return false;
    }
    const std::string root = kvo::test::root();
    setenv("KVO_PLATFORM_ROOT", root.c_str(), 1);
    svc_log_ = root + "/svc.log";
    ui_log_ = root + "/ui.log";
    std::vector<std::string> svc = {bin() + "/tools/kvo-fakesvc"};
    svc.insert(svc.end(), service_options.begin(), service_options.end());
    svc_ = spawn_logged(svc, svc_log_);
    if (!wait([this] { return file_text(svc_log_).find("ready") != std::string::npos; }, 5000)) {
      why_ = "kvo-fakesvc did not start";
      return false;
    }
    std::vector<std::string> args = ui;
    args[0] = bin() + args[0];
    ui_ = spawn_logged(args, ui_log_);
    return !xrig::find_and_focus("^main_window$", &why_, ui_).empty();
  }
  const std::string& why() const { return why_; }

  // One key, after the key guard of the main window.
  void key(const std::string& k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(xrig::key(k)) << "xdotool key " << k;
  }
  // The commands the service got (183, the alive answer, left out).
  std::vector<RigCommand> commands() const { return xrig::parse_commands(file_text(svc_log_)); }
  std::vector<RigCommand> commands(int code) const {
    std::vector<RigCommand> out;
    for (auto& c : commands())
      if (c.code == code) out.push_back(c);
    return out;
  }
  std::string ui_log() const { return file_text(ui_log_); }
  std::string svc_log() const { return file_text(svc_log_); }
  bool ui_says(const std::string& text) const { return ui_log().find(text) != std::string::npos; }

  static bool wait(const std::function<bool()>& done, int ms) {
    return xrig::wait_until(done, std::chrono::milliseconds(ms));
  }

 private:
  static std::string bin() { return KVO_BINARY_DIR; }
  std::string why_, svc_log_, ui_log_;
  pid_t svc_ = -1, ui_ = -1;
};

}  // namespace kvo::test

// Starts `rig` (a ScanRig) in a test body: skips without an X display, fails
// with the reason and the UI's log otherwise.
#define RIG_START(rig, svc, ui)                                                            \
  do {                                                                                     \
    if (!(rig).start(svc, ui)) {                                                           \
      if ((rig).why().find("X display") != std::string::npos) GTEST_SKIP() << (rig).why(); \
      FAIL() << (rig).why() << "\n" << (rig).ui_log();                                     \
    }                                                                                      \
  } while (0)
