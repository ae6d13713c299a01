// Real-time behaviour of the video plane's vsync thread.
#include <linux/fb.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "tests/platform/display/display_fixture.h"

namespace {

using kvo::test::value;
using Clock = std::chrono::steady_clock;

class VideoTiming : public kvo::test::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    fb_ = open_node("/dev/fb0");
    auto vpu = region("vpu");
    y_ = vpu.base;
    cb_ = y_ + 64 * 48;
    cr_ = cb_ + 32 * 24;
    ASSERT_EQ(kvo_dev_ioctl(fb_, 96, value(5)), 0);
  }

  int push(uint32_t seq, uint32_t pts, uint32_t clock) {
    auto r = push_record(seq, 64, 48, y_, cb_, cr_, 64, 48, 0, 0, pts, clock);
    return kvo_dev_ioctl(fb_, 98, r.data());
  }

  // Milliseconds until request 99 reports the sequence number (-1 after 2 s).
  double wait_shown(uint32_t seq, Clock::time_point from) {
    while (Clock::now() - from < std::chrono::seconds(2)) {
      if (kvo_dev_ioctl(fb_, 99, value(0)) == static_cast<int>(seq))
        return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
  }

  int fb_ = -1;
  uint32_t y_ = 0, cb_ = 0, cr_ = 0;
};

constexpr double kPeriod = 1000.0 / 60.0;
// How long a loaded machine may hold up the vsync thread and the poller
// (times are upper bounds only: a frame shown early is a fault at any load).
constexpr double kHeldUp = 100;

TEST_F(VideoTiming, FrameAheadOfTheClockShowsAtItsTime) {
  auto start = Clock::now();
  ASSERT_EQ(push(7, 10500, 10000), 0);
  EXPECT_EQ(kvo_dev_ioctl(fb_, 99, value(0)), 0) << "shown at once";
  double ms = wait_shown(7, start);
  EXPECT_GE(ms, 500 - kPeriod);
  EXPECT_LE(ms, 500 + kPeriod + kHeldUp);
  EXPECT_EQ(kvo::platform::display::queued_frames(), 0);
}

TEST_F(VideoTiming, LateFramesAndFramesWithoutClockShowAtOnce) {
  auto start = Clock::now();
  ASSERT_EQ(push(3, 9000, 10000), 0);  // 1 s late
  double late = wait_shown(3, start);
  EXPECT_GE(late, 0);
  EXPECT_LE(late, kPeriod + 3);
  start = Clock::now();
  ASSERT_EQ(push(4, 99000, 0), 0);  // no clock: word 23 is 1
  double now = wait_shown(4, start);
  EXPECT_GE(now, 0);
  EXPECT_LE(now, kPeriod + 3);
}

// Three frames 100 ms apart go on screen in order, none before its time. A
// poller held up by a loaded machine may miss a frame, and a vsync thread
// held up longer than 100 ms puts the last due one on screen at once: the
// frames seen must still come in order, the last one among them.
TEST_F(VideoTiming, FramesFollowOneAnotherInOrder) {
  auto start = Clock::now();
  for (uint32_t i = 1; i <= 3; ++i) ASSERT_EQ(push(i, 10000 + 100 * i, 10000), 0);
  std::vector<std::pair<int, double>> seen;  // sequence, ms when first seen
  while (Clock::now() - start < std::chrono::seconds(2)) {
    const int shown = kvo_dev_ioctl(fb_, 99, value(0));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (seen.empty() || seen.back().first != shown) seen.emplace_back(shown, ms);
    if (shown == 3) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().first, 3);
  for (size_t k = 0; k < seen.size(); ++k) {
    const auto [sequence, ms] = seen[k];
    if (k > 0) {
      EXPECT_GT(sequence, seen[k - 1].first) << "out of order";
    }
    if (sequence > 0) {
      EXPECT_GE(ms, 100.0 * sequence - 1) << "frame " << sequence << " before its time";
    }
  }
  EXPECT_LE(seen.back().second, 300 + kPeriod + kHeldUp) << "the last frame behind its time";
}

// With a frame on screen and nobody asking for a picture, the vsync thread
// sleeps between vsyncs: one wake-up per period at most (a thread held up by
// the machine catches up on at most ten missed periods) and no composition.
// What it costs in CPU time is printed by display_compose_bench.
TEST_F(VideoTiming, IdleVsyncSleepsBetweenVsyncs) {
  auto start = Clock::now();
  ASSERT_EQ(push(1, 0, 0), 0);
  ASSERT_GE(wait_shown(1, start), 0);
  const uint64_t wakeups = kvo::platform::display::vsync_wakeups();
  const uint64_t composed = kvo::platform::display::compositions();
  const auto from = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const uint64_t woke = kvo::platform::display::vsync_wakeups() - wakeups;
  const double periods =
      std::chrono::duration<double, std::milli>(Clock::now() - from).count() / kPeriod;
  EXPECT_LE(static_cast<double>(woke), periods + 12) << "over " << periods << " periods";
  EXPECT_EQ(kvo::platform::display::compositions(), composed)
      << "a picture composed while nobody asked";
}

// FBIO_WAITFORVSYNC blocks until the next vsync without the device's lock
// (the vsync thread needs it to show anything): a frame 100 ms ahead is on
// screen after a handful of waits, one per period at most (a thread held up
// catches up on at most ten missed periods). Only display 0 exists.
TEST_F(VideoTiming, WaitForVsyncReturnsOncePerVsync) {
  uint32_t display = 0;
  const auto start = Clock::now();
  ASSERT_EQ(push(5, 10100, 10000), 0);
  int waits = 0;
  while (kvo_dev_ioctl(fb_, 99, value(0)) != 5 && Clock::now() - start < std::chrono::seconds(2)) {
    ASSERT_EQ(kvo_dev_ioctl(fb_, FBIO_WAITFORVSYNC, &display), 0) << strerror(errno);
    ++waits;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  EXPECT_EQ(kvo_dev_ioctl(fb_, 99, value(0)), 5);
  EXPECT_GE(ms, 100 - kPeriod);
  EXPECT_LE(waits, ms / kPeriod + 12) << "in " << ms << " ms";

  const struct {
    uint32_t* arg;
    uint32_t display;
    int error;
  } bad[] = {{nullptr, 0, EFAULT}, {&display, 1, EINVAL}};
  for (const auto& b : bad) {
    display = b.display;
    errno = 0;
    EXPECT_EQ(kvo_dev_ioctl(fb_, FBIO_WAITFORVSYNC, b.arg), -1);
    EXPECT_EQ(errno, b.error);
  }
}

}  // namespace

// A process that never shows video (the user interface's) opens fb0 and
// keeps it: the vsync thread sleeps until vsync mode goes on, then puts a
// frame queued ahead of the clock on screen at its time.
class VsyncIdle : public kvo::test::DisplayTest {};

// The user interface opens the nodes and sets fb0's colour depth before its
// window is on screen: none of that starts the vsync thread; vsync mode does.
TEST_F(VsyncIdle, OpeningTheNodesAndGraphicsRequestsStartNoThread) {
  const int fb = open_node("/dev/fb0");
  open_node("/dev/ccfb");
  open_node("/dev/overlay");
  fb_var_screeninfo var{};
  ASSERT_EQ(kvo_dev_ioctl(fb, FBIOGET_VSCREENINFO, &var), 0);
  var.bits_per_pixel = 32;
  ASSERT_EQ(kvo_dev_ioctl(fb, FBIOPUT_VSCREENINFO, &var), 0);
  ASSERT_EQ(kvo_dev_ioctl(fb, FBIOPAN_DISPLAY, &var), 0);
  EXPECT_FALSE(kvo::platform::display::vsync_thread_running());
  EXPECT_EQ(kvo_dev_ioctl(fb, 0x7fff, nullptr), -1) << "an unknown request";
  EXPECT_FALSE(kvo::platform::display::vsync_thread_running());

  ASSERT_EQ(kvo_dev_ioctl(fb, 96, value(5)), 0);
  EXPECT_TRUE(kvo::platform::display::vsync_thread_running());
}

TEST_F(VsyncIdle, SleepsUntilVsyncModeGoesOn) {
  const int fb = open_node("/dev/fb0");
  const uint64_t before = kvo::platform::display::vsync_wakeups();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(kvo::platform::display::vsync_wakeups(), before) << "woke with nothing shown";

  ASSERT_EQ(kvo_dev_ioctl(fb, 96, value(5)), 0);
  const auto vpu = region("vpu");
  auto r = push_record(9, 64, 48, vpu.base, vpu.base + 64 * 48, vpu.base + 64 * 48 + 32 * 24, 64,
                       48, 0, 0, 10100, 10000);
  ASSERT_EQ(kvo_dev_ioctl(fb, 98, r.data()), 0);
  EXPECT_EQ(kvo_dev_ioctl(fb, 99, value(0)), 0) << "shown before its time";
  const auto start = Clock::now();
  while (kvo_dev_ioctl(fb, 99, value(0)) != 9 && Clock::now() - start < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(kvo_dev_ioctl(fb, 99, value(0)), 9) << "the frame never went on screen";
  EXPECT_GT(kvo::platform::display::vsync_wakeups(), before);
}

// Without a vsync thread a wait for vsync gives up (ETIMEDOUT, after about
// 100 ms). Once the thread runs, vsyncs go on while someone waits, also with
// nothing shown (vsync mode off again): the wait returns.
TEST_F(VsyncIdle, WaitForVsyncWithNothingShown) {
  const int fb = open_node("/dev/fb0");
  uint32_t display = 0;
  auto start = Clock::now();
  EXPECT_EQ(kvo_dev_ioctl(fb, FBIO_WAITFORVSYNC, &display), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
  EXPECT_FALSE(kvo::platform::display::vsync_thread_running());

  ASSERT_EQ(kvo_dev_ioctl(fb, 96, value(5)), 0);
  ASSERT_EQ(kvo_dev_ioctl(fb, 97, value(0)), 0);
  ASSERT_TRUE(kvo::platform::display::vsync_thread_running());
  start = Clock::now();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(kvo_dev_ioctl(fb, FBIO_WAITFORVSYNC, &display), 0) << i << ": " << strerror(errno);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}
