#include <fcntl.h>
#include <linux/fb.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/kvo_monitoring.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "platform/device_registry.h"
#include "platform/device_seam.h"
#include "platform/devices/display/display.h"
#include "platform/devices/display/ui_panel.h"
#include "platform/platform_root.h"
#include "tests/common/capture.h"
#include "tests/support/platform_root.h"
#include "tests/support/run_command.h"

namespace {

// The returned pointers refer to the characters inside args, so args must outlive the result and
// must not be changed while it is in use. The closing null matches the argv convention and is not
// part of the count that callers pass.
std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> v;
  for (auto& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

// An unusable -vout value such as 7 leaves the default 2, yet -1 is accepted and text without
// digits reads as 0. The two switches turn a non-zero value into 1, so 5 and 3 both give 1. A
// repeated option takes its last value, and an option at the end without a value is ignored.
TEST(UiOptions, CommandLineCases) {
  struct Case {
    std::vector<std::string> args;
    int32_t vout, monitor, notskip;
  } cases[] = {
      {{"vistrel"}, 2, 0, 0},
      {{"vistrel", "-vout", "7"}, 2, 0, 0},
      {{"vistrel", "-vout", "1", "-monitor", "5", "-notskipsameprog", "3"}, 1, 1, 1},
      {{"vistrel", "-vout", "-1"}, -1, 0, 0},
      {{"vistrel", "-vout"}, 2, 0, 0},
      {{"vistrel", "junk", "-monitor", "1"}, 2, 1, 0},
      {{"vistrel", "-vout", "0", "-vout", "1"}, 1, 0, 0},
      {{"vistrel", "-vout", "abc"}, 0, 0, 0},
      {{"vistrel", "-monitor", "-vout", "1"},
       2,
       0,
       0},  // "-vout" is -monitor's value (0); "1" stands alone
      {{"vistrel", "-notskipsameprog", "1", "-monitor"}, 2, 0, 1},
  };
  for (auto& c : cases) {
    auto argv = argv_of(c.args);
    const kvo_gui_options_t o = kvo_gui_parse_options(static_cast<int>(c.args.size()), argv.data());
    std::string what;
    for (auto& a : c.args) what += a + " ";
    EXPECT_EQ(o.vout, c.vout) << what;
    EXPECT_EQ(o.monitor, c.monitor) << what;
    EXPECT_EQ(o.notskipsameprog, c.notskip) << what;
  }
}

TEST(UiOptions, MonitorCommandLineIsBounded) {
  std::vector<std::string> args = {"vistrel", "-monitor", "1"};
  auto argv = argv_of(args);
  char line[KVO_GUI_MONITOR_LINE_SIZE];
  kvo_gui_monitor_command_line(3, argv.data(), line);
  EXPECT_STREQ(line, "/kvo_gtk/bin/./VISTREL -monitor 1");
  std::vector<std::string> many = {"vistrel"};
  for (int i = 0; i < 40; ++i) many.push_back("-argument" + std::to_string(i));
  auto margv = argv_of(many);
  // The forty arguments with their spaces need 470 characters, far more than the line holds.
  // Filling the buffer with 'x' first means that a length of 255 also proves the terminator was
  // written.
  std::memset(line, 'x', sizeof line);
  kvo_gui_monitor_command_line(static_cast<int>(many.size()), margv.data(), line);
  EXPECT_EQ(std::strlen(line), 255u);
  EXPECT_EQ(std::string(line).rfind("/kvo_gtk/bin/./VISTREL -argument0 -argument1", 0), 0u);
}

// Registration with the monitor daemon stand-in: the command line, then
// heartbeats once monitoring starts; nothing without the marker file.
class UiMonitor : public ::testing::Test {
 protected:
  // The client is stopped before its daemon goes away.
  void TearDown() override {
    kvo_monitoring_stop();
    kvo_monitoring_reset();
    // The check matters because daemon_ starts at -1, and kill with -1 would signal every process
    // this user may signal. waitpid then reaps the child so that no zombie is left.
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
  }
  void start_daemon() {
    const std::string tool = std::string(KVO_BINARY_DIR) + "/tools/kvo-monitord";
    const std::string env = "KVO_PLATFORM_ROOT=" + kvo::test::root();
    log_ = kvo::test::root() + "/monitord.log";
    daemon_ = fork();
    ASSERT_GE(daemon_, 0);
    if (daemon_ == 0) {
      // If the test program dies before TearDown, the kernel ends the daemon too.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int out = open("/dev/null", O_WRONLY);
      dup2(out, STDOUT_FILENO);
      char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("--log"), log_.data(),
                      nullptr};
      // The child gets this one variable as its whole environment, so both sides resolve system
      // paths under the same root.
      char* envp[] = {const_cast<char*>(env.c_str()), nullptr};
      execve(tool.c_str(), argv, envp);
      // Reached only when execve fails. _exit skips the exit handlers and buffered output that the
      // child copied from the test program.
      _exit(127);
    }
    // The daemon's marker file shows that it is ready. The wait lasts up to 200 * 20 ms = 4 s, and
    // registering earlier would take the path without monitoring.
    const std::string active = kvo::platform::path("/tmp/kvo_monitoring_active");
    for (int i = 0; i < 200 && access(active.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(access(active.c_str(), F_OK), 0) << "the daemon did not start";
  }
  std::string log_text() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  pid_t daemon_ = -1;
  std::string log_;
};

// Formats text the way the daemon's log shows bytes, so "vi" becomes "76 69". Each byte takes
// three characters plus the terminator, which fills b exactly. The text must not be empty, since
// pop_back removes the space after the last byte.
std::string hex_of(const std::string& text) {
  std::string out;
  char b[4];
  for (unsigned char c : text) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  out.pop_back();
  return out;
}

TEST_F(UiMonitor, RegistersCommandLineAndSendsHeartbeats) {
  start_daemon();
  std::vector<std::string> args = {"vistrel", "-monitor", "1"};
  auto argv = argv_of(args);
  kvo_gui_options_t o = kvo_gui_parse_options(3, argv.data());
  kvo_gui_set_options(&o);
  EXPECT_EQ(kvo_gui_monitor_register(3, argv.data()), 0);
  std::string log;
  // Rereads the whole log on each turn, for up to 3 s. The heartbeat comes after the registration,
  // so once it is found the same text must hold the command line as well.
  for (int i = 0; i < 150 && log.find("AC 12 05 00 C3") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = log_text();
  }
  EXPECT_NE(log.find(hex_of("/kvo_gtk/bin/./VISTREL -monitor 1")), std::string::npos) << log;
  EXPECT_NE(log.find("AC 12 05 00 C3"), std::string::npos) << "a heartbeat";
}

// start_daemon is not called here, so the marker is absent. Registration still returns 0, and the
// printed message is the only sign that monitoring did not start.
TEST_F(UiMonitor, NoMarkerNoMonitoring) {
  std::vector<std::string> args = {"vistrel", "-monitor", "1"};
  auto argv = argv_of(args);
  kvo_gui_options_t o = kvo_gui_parse_options(3, argv.data());
  kvo_gui_set_options(&o);
  kvo::test::StdoutCapture out;
  EXPECT_EQ(kvo_gui_monitor_register(3, argv.data()), 0);
  EXPECT_NE(out.take().find("monitoring client 1> server check fail!!"), std::string::npos);
}

// Framebuffer requests on the display stand-in, set up as the user interface's panel.
class UiFramebuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    kvo::platform::display::use_ui_panel_geometry();
    kvo::platform::display::install();
    // Starts from an empty log, so the exact request counts below cover only what the test itself
    // causes.
    kvo::platform::display::clear_request_log();
  }
  void TearDown() override { kvo::platform::display::uninstall(); }
  // Picks the fb0 entries with one request number and keeps their order, so pans[0] is the first
  // pan and pans[1] the second.
  std::vector<kvo::platform::display::LoggedRequest> fb_requests(unsigned long request) {
    std::vector<kvo::platform::display::LoggedRequest> r;
    for (auto& l : kvo::platform::display::request_log())
      if (l.node == "fb0" && l.request == request) r.push_back(l);
    return r;
  }
};

TEST_F(UiFramebuffer, SetBppAsks32Bits) {
  EXPECT_EQ(kvo_gui_fb_set_bpp(0), 0);
  auto puts = fb_requests(FBIOPUT_VSCREENINFO);
  ASSERT_EQ(puts.size(), 1u);
  // The words follow the layout of the kernel's fb_var_screeninfo: 0 is the visible width, 3 the
  // virtual height and 6 the bits per pixel. A virtual height of 960 leaves room for two pages of
  // 480 rows.
  EXPECT_EQ(puts[0].words[0], 800u);
  EXPECT_EQ(puts[0].words[3], 960u);
  EXPECT_EQ(puts[0].words[6], 32u);
}

TEST_F(UiFramebuffer, FreezeCopiesTheFirstPageAndPans) {
  const int fd = kvo_dev_open("/dev/fb0", O_RDWR);
  ASSERT_GE(fd, 0);
  // One page is 800 * 480 * 4 = 1536000 bytes, the figure expected in the printed message.
  const size_t page = 800 * 480 * 4;
  auto* fb = static_cast<uint8_t*>(
      kvo_dev_mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(fb, MAP_FAILED);
  // The pattern repeats every 256 bytes while a row has 3200, so neighbouring rows differ and a
  // copy that is one row off is noticed. Clearing the second page rules out a match that was there
  // beforehand.
  for (size_t i = 0; i < page; ++i) fb[i] = static_cast<uint8_t>(i * 7);
  std::memset(fb + page, 0, page);
  kvo::test::StdoutCapture out;
  kvo_gui_fb_freeze(480, 0);
  EXPECT_NE(out.take().find("copied 480 rows (1536000 bytes)"), std::string::npos);
  EXPECT_EQ(std::memcmp(fb, fb + page, page), 0);
  auto pans = fb_requests(FBIOPAN_DISPLAY);
  ASSERT_EQ(pans.size(), 1u);
  // Word 5 is the vertical offset, so the panel now shows the copy that starts at row 480.
  EXPECT_EQ(pans[0].words[5], 480u);
  const auto start = std::chrono::steady_clock::now();
  // Pans back to row 0. The second argument of 50 must keep the call from returning for at least
  // 500 ms.
  kvo_gui_fb_freeze(0, 50);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  pans = fb_requests(FBIOPAN_DISPLAY);
  ASSERT_EQ(pans.size(), 2u);
  EXPECT_EQ(pans[1].words[5], 0u);
  // More rows than a page holds: nothing is copied past the mapping.
  kvo::test::StdoutCapture out2;
  kvo_gui_fb_freeze(481, 0);
  EXPECT_NE(out2.take().find("do not fit two pages"), std::string::npos);
  kvo_dev_munmap(fb, page * 2);
  kvo_dev_close(fd);
}

TEST_F(UiFramebuffer, ResizeAndDuplicatePositions) {
  EXPECT_EQ(kvo_gui_display_set_resize(1, 116, 64, 58, 32), 0);
  auto r = fb_requests(0x44);
  ASSERT_EQ(r.size(), 1u);
  // The request carries the two pairs in the opposite order to the arguments: 58 and 32 come
  // before 116 and 64.
  EXPECT_EQ(r[0].words, (std::vector<uint32_t>{1, 58, 32, 116, 64}));
  kvo::test::StdoutCapture out;
  EXPECT_EQ(kvo_gui_display_set_duplicate_slave_position(1, 10, 20), 0);
  EXPECT_EQ(kvo_gui_display_set_duplicate_slave_position(1, 30, 40), 0);
  EXPECT_EQ(kvo_gui_display_set_duplicate_slave_position(2, 5, 6), 0);
  EXPECT_EQ(kvo_gui_display_set_duplicate_slave_position(3, 7, 8),
            0);  // no such output: nothing sent
  const std::string text = out.take();
  // The second call for output 1 reports the position set by the first, so the last position is
  // remembered between calls.
  EXPECT_NE(text.find("376 > prev pos: (10,20)"), std::string::npos) << text;
  const auto panel = kvo::platform::display::ui_panel_state();
  EXPECT_EQ(panel.duplicate1[4], 30u);
  EXPECT_EQ(panel.duplicate1[5], 40u);
  EXPECT_EQ(panel.duplicate2[4], 5u);
  // Output 1 uses request 0x25 and output 2 uses 0x35. Output 3 adds to neither count although its
  // call returned 0.
  EXPECT_EQ(fb_requests(0x25).size(), 2u);
  EXPECT_EQ(fb_requests(0x35).size(), 1u);
}

TEST(UiFramebufferMissing, EveryRequestFailsCleanly) {
  // No stand-in registered: "/dev/fb0" does not exist under the root.
  kvo::test::StdoutCapture out;
  EXPECT_EQ(kvo_gui_fb_set_bpp(0), -1);
  // The freeze calls return nothing, so the test can only require that they come back without a
  // device and that the open failure is printed.
  kvo_gui_fb_freeze(480, 0);
  kvo_gui_fb_freeze(0, 0);
  EXPECT_EQ(kvo_gui_display_set_resize(0, 0, 0, 0, 0), -1);
  EXPECT_EQ(kvo_gui_display_set_duplicate_slave_position(1, 0, 0), -1);
  const std::string text = out.take();
  EXPECT_NE(text.find("can't open /dev/fb0"), std::string::npos);
  EXPECT_NE(text.find("kvo_gui_display_set_resize 352 > /dev/fb0 file open fail..."),
            std::string::npos);
}

// Dispatcher: step functions return scripted results; the table checks what the
// screen saw and the current and previous ids afterwards.
std::vector<std::pair<int32_t, int32_t>> g_calls;  // (screen, event)
std::vector<int32_t> g_results;                    // what the next step calls return

// Records the call, then takes the next scripted result off the front. With the script empty it
// answers "stay", so an unexpected extra call shows up in g_calls without also changing the
// screen.
int32_t step_of(int32_t screen, int32_t event) {
  g_calls.push_back({screen, event});
  if (g_results.empty()) return KVO_GUI_SCREEN_STAY;
  const int32_t r = g_results.front();
  g_results.erase(g_results.begin());
  return r;
}
const kvo_gui_screen_module_t kScreens[] = {
    {258, [](int32_t e) { return step_of(258, e); }, nullptr, nullptr},
    {259, [](int32_t e) { return step_of(259, e); }, nullptr, nullptr},
    {282, nullptr, nullptr, nullptr},  // a module without a dispatcher entry
};

// The rows form one sequence, each starting from the screen the row before left. For example 'c'
// returns 259 while 258 is current, so 259 becomes current and 258 previous, and the next event
// goes to 259. Inserting or moving a row changes what the later ones must expect.
TEST(UiDispatcher, ScreenChangesAndEventsTable) {
  struct Step {
    int32_t event;
    int32_t result;     // what the current screen's step returns
    int32_t called;     // screen whose step ran (0 none)
    int32_t seen;       // event it saw
    int32_t cur, prev;  // afterwards
  } steps[] = {
      {0, 255, 258, 0, 258, 255},            // start: previous 255
      {0xFF52, 258, 258, 0xFF52, 258, 255},  // own id: nothing changes
      {0xD006, 255, 258, 0, 258, 255},       // composite detect on reaches the screen as 0
      {0xD004, 255, 258, 0xD004, 258, 255},  // HDMI plug events pass unchanged
      {0xD005, 255, 258, 0xD005, 258, 255}, {0xD007, 255, 258, 0, 258, 255},
      {0xD0F0, 255, 258, 0, 258, 255},      {0xD0EF, 255, 258, 0, 258, 255},
      {'c', 259, 258, 'c', 259, 258},        // change: previous takes the old id
      {0, 255, 259, 0, 259, 258},            // 255 on the first call keeps both
      {0xD0BE, 282, 259, 0xD0BE, 282, 259},  // to a screen without a step function
      {0xFF52, 0, 0, 0, 282, 259},           // nothing is called, nothing changes
  };
  kvo_gui_set_screen_modules(kScreens, 3);
  kvo_gui_screen_init_all();
  for (const Step& s : steps) {
    g_calls.clear();
    // Assigning instead of appending discards a result that was never used, as in the last row,
    // where no step function runs.
    g_results = {s.result};
    kvo_gui_screen_dispatch(s.event);
    if (s.called) {
      ASSERT_EQ(g_calls.size(), 1u) << std::hex << s.event;
      EXPECT_EQ(g_calls[0].first, s.called);
      EXPECT_EQ(g_calls[0].second, s.seen) << std::hex << s.event;
    } else {
      EXPECT_TRUE(g_calls.empty());
    }
    EXPECT_EQ(kvo_gui_get_cur_screen(), s.cur) << std::hex << s.event;
    EXPECT_EQ(kvo_gui_get_prev_screen(), s.prev) << std::hex << s.event;
  }
  // Dispatching can leave these timers pending, so both are removed before the test ends.
  kvo_gui_display_timer_remove();
  kvo_gui_clock_ctrl_timer_remove();
}

// A result of 1 marks the events that the dispatcher passes on to the screen as 0. The plug events
// 0xD004 and 0xD005 are not among them.
TEST(UiDispatcher, DisplayFilter) {
  struct {
    int32_t event;
    int swallowed;
  } cases[] = {{0xD004, 0}, {0xD005, 0}, {0xD006, 1}, {0xD007, 1}, {0xD0EF, 1},
               {0xD0F0, 1}, {0xD0BE, 0}, {0, 0},      {0xFF1B, 0}};
  for (auto c : cases)
    EXPECT_EQ(kvo_gui_display_event_filter(c.event), c.swallowed) << std::hex << c.event;
  kvo_gui_display_timer_remove();
}

}  // namespace

namespace {

// vistrel carries no service-only code: no OpenMAX components, no process
// layer, no tuner driver.
TEST(UiProgram, NoServiceCodeInVistrel) {
  // The -C option demangles C++ names, so the plain text searches below can match them.
  const std::string cmd = "nm -C " KVO_BINARY_DIR "/bin/vistrel";
  int status = -1;
  const std::string symbols = kvo::test::run_command(cmd, &status);
  ASSERT_EQ(status, 0);
  // A name that must be present proves the listing is usable. With an empty one, each of the
  // absence checks below would pass without testing anything.
  ASSERT_NE(symbols.find("kvo_gui_main"), std::string::npos);
  for (const char* forbidden : {"omx_base_component", "OMX_SetupTunnel", "KVOPvLProc", "ORV700",
                                "orv700", "KVO_PVL_VIDIRIZOZ_PROCESS", "TSDEMUXApi_"})
    EXPECT_EQ(symbols.find(forbidden), std::string::npos) << forbidden;
}

}  // namespace
