// The whole program on the X test rig: vistrel beside kvo-fakesvc in the
// case's platform root, with channel databases written by the service's own
// writers before it starts; keys typed with xdotool; the commands the service
// received read from kvo-fakesvc's log; screens told apart by the colour of
// their background pictures on kvo-xshot's screenshot.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/display/ui_panel.h"
#include "tests/framework/ui/browser/player_db_fixture.h"
#include "tests/framework/ui/rig/x_rig.h"
#include "tests/support/platform_root.h"
#include "tests/support/spawn.h"
#include "tests/support/ui/screen_harness.h"

namespace kvo::test::rig {

using namespace std::chrono_literals;

inline const std::string kBin = KVO_BINARY_DIR;

using xrig::Cmd;
using xrig::parse_commands;

inline std::string describe(const std::vector<Cmd>& list, size_t from = 0) {
  std::string s;
  for (size_t i = from; i < list.size(); ++i) {
    s += std::to_string(list[i].code) + " [";
    for (size_t k = 0; k < list[i].words.size() && k < 4; ++k)
      s += (k ? "," : "") + std::to_string(list[i].words[k]);
    s += "]; ";
  }
  return s;
}

using kvo::test::head;
using kvo::test::Words;
using kvo::test::write_service;

class Rig : public ::testing::Test {
 protected:
  void TearDown() override {
    xrig::stop(ui_);
    xrig::stop(svc_);
  }

  // Writes the HOME database with `write`, then starts kvo-fakesvc --auto
  // (with `svc_args`) and vistrel, and waits until the player plays (the
  // first 50 answered) with its window focused. False (after a failure or a
  // skip) when the rig cannot come up.
  bool start(const std::function<void()>& write, const std::vector<std::string>& svc_args) {
    if (!std::getenv("DISPLAY")) {
      skip_ = "no X display (run under kvo-ui-run)";
      return false;
    }
    kvo::platform::display::use_ui_panel_geometry();
    if (!lay_out_pictures()) {
      ADD_FAILURE() << "pictures not laid out";
      return false;
    }
    write_home_database(write);
    if (::testing::Test::HasFailure()) return false;
    const std::string root = kvo::test::root();
    setenv("KVO_PLATFORM_ROOT", root.c_str(), 1);
    svc_log_ = root + "/svc.log";
    ui_log_ = root + "/ui.log";
    std::vector<std::string> svc = {
        kBin + "/tools/kvo-fakesvc", "--auto", "--alive", "500", "--seconds", "60"};
    svc.insert(svc.end(), svc_args.begin(), svc_args.end());
    svc_ = spawn_logged(svc, svc_log_);
    std::this_thread::sleep_for(300ms);
    ui_ = spawn_logged({kBin + "/bin/vistrel"}, ui_log_);
    // The first start, then play: a 50 (answered by 120).
    if (!wait_for(
            [](const std::vector<Cmd>& c) {
              for (const Cmd& x : c)
                if (x.code == 50) return true;
              return false;
            },
            20s)) {
      ADD_FAILURE() << "the player never tuned\n" << file_text(svc_log_) << file_text(ui_log_);
      return false;
    }
    std::string why;
    if (xrig::find_and_focus("^main_window$", &why, ui_).empty()) {
      ADD_FAILURE() << why << "\n" << file_text(ui_log_);
      return false;
    }
    std::this_thread::sleep_for(500ms);
    return true;
  }

  std::vector<Cmd> commands() const { return parse_commands(file_text(svc_log_)); }

  // Waits until `done` holds for the commands so far.
  bool wait_for(const std::function<bool(const std::vector<Cmd>&)>& done,
                std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done(commands())) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done(commands());
  }
  // Waits until `n` commands after the first `from` arrived; those commands.
  std::vector<Cmd> wait_new(size_t from, size_t n, std::chrono::milliseconds limit = 5000ms) {
    wait_for([&](const std::vector<Cmd>& c) { return c.size() >= from + n; }, limit);
    const auto all = commands();
    return std::vector<Cmd>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }

  // One key, after the screens' key guards.
  void key(const std::string& k) {
    std::this_thread::sleep_for(450ms);
    EXPECT_TRUE(xrig::key(k)) << "xdotool key " << k;
  }

  // Runs a program to its end (at most 10 s); its standard output in `out`.
  static int run(const std::vector<std::string>& args, std::string* out = nullptr) {
    const xrig::Run r = xrig::run(args);
    if (out) *out = r.out;
    return r.status;
  }

  // Waits until the pixel at (x, y) has the fill colour of `picture`.
  bool wait_colour(int x, int y, const std::string& picture,
                   std::chrono::milliseconds limit = 5000ms) {
    return xrig::wait_colour(x, y, picture, limit);
  }

  std::string skip_;
  std::string svc_log_, ui_log_;
  pid_t svc_ = -1, ui_ = -1;
};

#define RIG_START(...)                           \
  do {                                           \
    if (!start(__VA_ARGS__)) {                   \
      if (!skip_.empty()) GTEST_SKIP() << skip_; \
      return;                                    \
    }                                            \
  } while (0)

}  // namespace kvo::test::rig
