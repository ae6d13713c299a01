// vistrel with probe screens under the rig's X server: keys by xdotool, the
// window by screenshot, page flips from the framebuffer stand-in's log.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/display/ui_panel.h"
#include "tests/common/capture.h"
#include "tests/framework/ui/rig/x_rig.h"
#include "tests/support/platform_root.h"
#include "tests/support/spawn.h"

namespace {

using namespace std::chrono_literals;

const std::string kBin = KVO_BINARY_DIR;

using kvo::test::count_of;
using kvo::test::file_text;

// Runs a program to its end (at most 20 s); its standard output is returned.
std::string run(const std::vector<std::string>& args, int* status = nullptr) {
  const kvo::test::xrig::Run r = kvo::test::xrig::run(args, 20s);
  if (status) *status = r.status;
  return r.out;
}

class Rig : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under kvo-ui-run)";
    kvo::platform::display::use_ui_panel_geometry();
    log_ = kvo::test::root() + "/probe.log";
    const std::string root = kvo::test::root();
    // env sets the platform root for the probe alone and runs it in its place.
    pid_ = kvo::test::spawn_logged(
        {"env", "KVO_PLATFORM_ROOT=" + root, kBin + "/tests/framework/ui/rig/vistrel_probe"}, log_);
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(wait_for("[probe] ready screen 258")) << log();
    // The display-output monitor has chosen the output (its pan is done).
    ASSERT_TRUE(wait_for("kvo_gui_display_output_thread > ")) << log();
    // Keys go to the window that has the input focus.
    std::string why;
    window_ = kvo::test::xrig::find_and_focus("^main_window$", &why, pid_);
    ASSERT_FALSE(window_.empty()) << why << "\n" << log();
  }
  void TearDown() override { kvo::test::xrig::stop(pid_); }
  std::string log() const { return file_text(log_); }
  bool wait_for(const std::string& text, int times = 1, std::chrono::milliseconds limit = 8000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (count_of(log(), text) >= times) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void key(const std::string& k) { run({"xdotool", "key", k}); }

  pid_t pid_ = -1;
  std::string log_;
  std::string window_;
};

TEST_F(Rig, BlackMainWindowAt32Bits) {
  const std::string geometry = run({"xdotool", "getwindowgeometry", window_});
  EXPECT_NE(geometry.find("Geometry: 800x480"), std::string::npos) << geometry;
  const std::string shot = kvo::test::root() + "/shot.png",
                    expect = kvo::test::root() + "/expect.txt";
  int st = 0;
  run({kBin + "/tools/kvo-xshot", shot}, &st);
  ASSERT_EQ(st, 0);
  std::ofstream(expect) << "rect 0 0 800 90 #000000 0\n"
                           "rect 0 90 90 390 #000000 0\n"
                           "rect 400 200 400 280 #000000 0\n"
                           "rect 102 102 10 10 #c8c8c2 2\n"
                           "ink 100 100 200 60 #c8c8c2 30\n";
  const std::string failures = run({kBin + "/tools/kvo-imgcheck", shot, expect}, &st);
  EXPECT_EQ(st, 0) << failures;
  // The first screen information written asks for 32 bits per pixel.
  std::istringstream requests(file_text(kvo::test::root() + "/standin/display/requests.log"));
  std::string line;
  bool found = false;
  while (std::getline(requests, line))
    if (line.rfind("fb0 17921 ", 0) == 0) {
      EXPECT_EQ(line.substr(line.rfind(' ') + 1), "32") << line;
      found = true;
      break;
    }
  EXPECT_TRUE(found);
}

// A remote repeats at about ten keys a second: every key reaches the screen,
// in the order typed.
TEST_F(Rig, KeysAtTenASecondAllReachTheScreenInOrder) {
  run({"xdotool", "key", "--delay", "100", "x", "y", "a", "x", "y", "a", "x", "y", "a", "z"});
  ASSERT_TRUE(wait_for("[probe] event 0x7a")) << log();
  const std::string text = log();
  EXPECT_EQ(count_of(text, "[probe] event 0x78"), 3);
  EXPECT_EQ(count_of(text, "[probe] event 0x79"), 3);
  EXPECT_EQ(count_of(text, "[probe] event 0x61"), 3);
  std::string order;
  for (size_t at = text.find("[probe] event 0x"); at != std::string::npos;
       at = text.find("[probe] event 0x", at + 1))
    order += static_cast<char>(std::strtol(text.c_str() + at + 16, nullptr, 16));
  EXPECT_EQ(order, "xyaxyaxyaz");
}

// Keys typed while a screen blocks input wait for the block's end, in order.
TEST_F(Rig, KeysDuringTheInputBlockWaitForItsEnd) {
  key("b");
  ASSERT_TRUE(wait_for("[probe] blocked"));
  key("x");
  key("y");
  ASSERT_TRUE(wait_for("[probe] event 0x79")) << log();
  const std::string text = log();
  const size_t unblocked = text.find("[probe] unblocked");
  ASSERT_NE(unblocked, std::string::npos) << text;
  EXPECT_GT(text.find("[probe] event 0x78"), unblocked) << text;
  EXPECT_GT(text.find("[probe] event 0x79"), text.find("[probe] event 0x78")) << text;
}

TEST_F(Rig, RedrawMarkerReleasesTheWaiterAndIsNeverQueued) {
  key("w");
  ASSERT_TRUE(wait_for("[probe] redraw wait")) << log();
  EXPECT_EQ(count_of(log(), "[probe] redraw wait 0"), 1) << "released during the input block\n"
                                                         << log();
  EXPECT_EQ(count_of(log(), "GTK_REMOTE_DRAW_END"), 1);
  std::this_thread::sleep_for(350ms);
  key("n");
  ASSERT_TRUE(wait_for("[probe] marker sent without waiter"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count_of(log(), "GTK_REMOTE_DRAW_END"), 1) << "ignored without a waiter";
  EXPECT_EQ(count_of(log(), "event 0xfff0"), 0);
}

TEST_F(Rig, ScreenChangeCopiesAndPansThePages) {
  const std::string requests = kvo::test::root() + "/standin/display/requests.log";
  const size_t before = file_text(requests).size();
  key("c");
  ASSERT_TRUE(wait_for("[probe] ready screen 259")) << log();
  EXPECT_EQ(count_of(log(), "copied 480 rows (1536000 bytes) to the second page"), 2)
      << "start-up and the change";
  // fb0 pans (request 0x4606) after the key: to 480, then back to 0.
  std::istringstream in(file_text(requests).substr(before));
  std::vector<std::string> pans;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("fb0 17926 ", 0) == 0) {
      std::istringstream words(line);
      std::string w;
      std::vector<std::string> v;
      while (words >> w) v.push_back(w);
      pans.push_back(v.at(7));  // yoffset
    }
  EXPECT_EQ(pans, (std::vector<std::string>{"480", "0"}));
}

TEST_F(Rig, KeysOnThePopupGoThroughTheSameQueue) {
  key("p");
  ASSERT_TRUE(wait_for("[probe] popup shown")) << log();
  std::string why;
  ASSERT_FALSE(kvo::test::xrig::find_and_focus("^Popup Window$", &why, pid_).empty()) << why << "\n"
                                                                                      << log();
  run({"xdotool", "key", "--delay", "100", "x", "y", "q"});
  ASSERT_TRUE(wait_for("[probe] popup closed")) << log();
  const std::string text = log();
  EXPECT_EQ(count_of(text, "[probe] event 0x78"), 1);
  EXPECT_EQ(count_of(text, "[probe] event 0x79"), 1);
}

}  // namespace
