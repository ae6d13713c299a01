// The caption display back end shared by two threads: the command thread
// switching captions on and off, and the caption thread opening its device,
// showing planes and closing it again. Meant for the thread sanitizer (which
// reports any access to the descriptor or the operation table that the back
// end does not order); in the plain build it checks that nothing fails.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "captions/render/subtitle_display.h"
#include "platform/devices/display/display.h"
#include "platform/standins.h"
#include "tests/support/platform_root.h"

namespace {

class DisplayRace : public ::testing::Test {
 protected:
  void SetUp() override {
    kvo::platform::install_standins();
    kvo::platform::display::install();
  }
  void TearDown() override {
    subtitle_display_call_hooks();
    subtitle_display_exit();
    subtitle_display_set_enable(1);
    kvo::platform::display::uninstall();
  }
};

TEST_F(DisplayRace, CaptionsOnAndOffWhileTheCaptionThreadOpensAndClosesItsDevice) {
  testing::internal::CaptureStdout();
  std::atomic<bool> done{false};
  std::atomic<int> opened{0};
  // The caption thread: the device opened, a plane shown, the device closed.
  std::thread captions([&] {
    for (int round = 0; round < 150; ++round) {
      if (subtitle_display_open(round % 2 ? 1 : 4) == 0) ++opened;
      subtitle_display_open_device(0, 0, 0, 64, 32, 0, 64, 32);
      subtitle_display_show_plane(-1);
      subtitle_display_clear();
      subtitle_display_get_state_ccfb();
      subtitle_display_call_hooks();
    }
    done = true;
  });
  // The command thread: captions on and off (the enable goes to the device).
  std::thread commands([&] {
    int on = 0;
    while (!done) {
      subtitle_display_enable(on);
      on ^= 1;
      subtitle_display_get_ccfb_fd();
    }
  });
  captions.join();
  commands.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(opened.load(), 150) << "every open of the device succeeds";
}

}  // namespace
