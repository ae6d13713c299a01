// kvo-uiscreen under the rig's X server: the main menu's pictures on the
// screen, keys typed with xdotool through the menus to the system information
// and back.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/ui/kvo_isdbt_setting.h"
#include "platform/devices/display/ui_panel.h"
#include "tests/framework/ui/rig/x_rig.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"
#include "tools/kvo-uiassets/asset_colour.h"

namespace {

using namespace std::chrono_literals;

const std::string kBin = KVO_BINARY_DIR;

using kvo::test::file_text;

// The test samples a picture 20 pixels in from its top left corner, so x and y must match where
// the menu really puts it.
struct Picture {
  int x, y, w, h;
  const char* normal;
  const char* focus;
};
// The index is the menu's item number, row by row: three columns at x 110, 319 and 528, two rows
// at y 80 and 260. Item 4 is therefore the one at (319, 260). The numbers in the file names skip
// 02, so they can't be used as the index.
const Picture kSix[] = {
    {110, 80, 165, 159, "isdbt_main_setting_01_n_six.png", "isdbt_main_setting_01_f_six.png"},
    {319, 80, 165, 159, "isdbt_main_setting_03_n_six.png", "isdbt_main_setting_03_f_six.png"},
    {528, 80, 165, 159, "isdbt_main_setting_04_n_six.png", "isdbt_main_setting_04_f_six.png"},
    {110, 260, 165, 159, "isdbt_main_setting_05_n_six.png", "isdbt_main_setting_05_f_six.png"},
    {319, 260, 165, 159, "isdbt_main_setting_06_n_six.png", "isdbt_main_setting_06_f_six.png"},
    {528, 260, 165, 159, "isdbt_main_setting_07_n_six.png", "isdbt_main_setting_07_f_six.png"},
};

class MenuRig : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves pid_ at -1, so TearDown has no process to stop.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under kvo-ui-run)";
    kvo::platform::display::use_ui_panel_geometry();
    // The pictures and the command line have to be in the platform root before the fork, so that
    // the program finds them from its first moment.
    ASSERT_TRUE(kvo::test::lay_out_pictures());
    kvo::test::write_file("/proc/cmdline",
                          "console=ttyS0 [KE_VER:3.0.8-kvo+] [LK_VER:LK1.2.4] quiet\n");
    log_ = kvo::test::root() + "/uiscreen.log";
    const std::string root = kvo::test::root();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // Has the kernel kill the program if the test process dies before TearDown; the setting
      // survives the execl below.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The program's standard output becomes the log that wait_log searches and the failure
      // messages print. The child leaves with _exit so that it doesn't run the parent's exit
      // handlers or flush its copied buffers; 126 means no log, 127 means the program didn't
      // start.
      if (!std::freopen(log_.c_str(), "w", stdout)) _exit(126);
      setenv("KVO_PLATFORM_ROOT", root.c_str(), 1);
      const std::string tool = kBin + "/tools/kvo-uiscreen";
      execl(tool.c_str(), tool.c_str(), "--start", "265", static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string why;
    ASSERT_FALSE(kvo::test::xrig::find_and_focus("^main_window$", &why, pid_).empty())
        << why << "\n"
        << file_text(log_);
  }
  void TearDown() override {
    // The guard matters: kill with pid -1 would signal every process this user may signal. The
    // waitpid then reaps the child, so no zombie stays behind.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The colour at (x, y) of a fresh screenshot.
  kvo::uiassets::Rgb pixel(int x, int y) {
    kvo::uiassets::Rgb c{0, 0, 0};
    EXPECT_TRUE(kvo::test::xrig::pixel(x, y, &c)) << "no screenshot";
    return c;
  }
  static bool same(kvo::uiassets::Rgb a, kvo::uiassets::Rgb b) {
    return kvo::test::xrig::same_colour(a, b);
  }
  // Waits until the pixel at (x, y) has the colour of `picture`.
  bool wait_colour(int x, int y, const std::string& picture,
                   std::chrono::milliseconds limit = 5000ms) {
    return kvo::test::xrig::wait_colour(x, y, picture, limit);
  }
  // Reads the whole log again every 50 ms until the text turns up or the limit has passed. The
  // text may have been written before the call, so it should be one that only the awaited step
  // prints.
  bool wait_log(const std::string& text, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (file_text(log_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // One key, after the key guard's 300 ms.
  void key(const std::string& k) {
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(kvo::test::xrig::key(k)) << "xdotool key " << k;
  }

  pid_t pid_ = -1;
  std::string log_;
};

TEST_F(MenuRig, ThroughTheMenusToTheSystemInformationAndBack) {
  // Six pictures in place, item 0 focused.
  ASSERT_TRUE(wait_colour(110 + 20, 80 + 20, kSix[0].focus)) << file_text(log_);
  // Starts at 1 because item 0 shows its focus picture. These are single samples without waiting,
  // after item 0's colour has shown that the menu is drawn.
  for (int i = 1; i < 6; ++i) {
    const Picture& p = kSix[i];
    EXPECT_TRUE(same(pixel(p.x + 20, p.y + 20),
                     kvo::uiassets::fill_colour(std::string("/kvo_gtk/share/img/") + p.normal)))
        << "item " << i;
  }
  // Down, Right: Information; Return opens 274.
  key("Down");
  // Down moves the focus from item 0 to item 3, and Right from there to item 4.
  key("Right");
  ASSERT_TRUE(wait_colour(319 + 20, 260 + 20, kSix[4].focus));
  key("Return");
  ASSERT_TRUE(wait_colour(150, 360, "isdbt_main_setting_sub_bg_01.png")) << file_text(log_);
  // Return on "System Info Display": 278, each line with the model identification.
  key("Return");
  const std::string model = KVO_SETTING_MODEL_NAME;
  ASSERT_TRUE(
      wait_log("[kvo_gui_vidirizoz_sysinfo_draw_window] " + model + " / " + model + " / " + model))
      << file_text(log_);
  // 'm' twice: the information menu, then the main menu with Information focused.
  key("m");
  // Adds to the 400 ms inside key(), so the second 'm' comes at least 600 ms after the first;
  // nothing checks the screen between the two.
  std::this_thread::sleep_for(200ms);
  key("m");
  ASSERT_TRUE(wait_colour(319 + 20, 260 + 20, kSix[4].focus)) << file_text(log_);
  EXPECT_TRUE(
      same(pixel(110 + 20, 80 + 20),
           kvo::uiassets::fill_colour(std::string("/kvo_gtk/share/img/") + kSix[0].normal)));
  // Escape: the player (no menu picture left).
  key("Escape");
  // wait_colour can only wait for a colour to appear, so this loop polls for the focus colour to
  // disappear.
  const auto end = std::chrono::steady_clock::now() + 5s;
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < end) {
    gone = !same(pixel(319 + 20, 260 + 20),
                 kvo::uiassets::fill_colour(std::string("/kvo_gtk/share/img/") + kSix[4].focus));
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
