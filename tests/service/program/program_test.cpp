// The service program's support pieces: the console's clock setters over the
// clock-controller stand-in, and the program's end when the console thread
// cannot start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/devices/ckc/ckc_device.h"
#include "platform/devices/display/display.h"
#include "platform/standins.h"
#include "service/core/process_core.h"
#include "service/core/console.h"
#include "service/core/service_main.h"
#include "tests/common/capture.h"
#include "tests/support/netns.h"
#include "tests/support/platform_root.h"

namespace {

using kvo::test::StdoutCapture;

class ClockSetters : public ::testing::Test {
 protected:
  void SetUp() override { kvo::platform::ckc::install(); }
  void TearDown() override { kvo::platform::ckc::uninstall(); }
};

TEST_F(ClockSetters, EachHandsItsValueToItsClock) {
  using State = kvo::platform::ckc::State;
  // A row ties a setter to the one State field it has to change, so a setter that reached another
  // clock would leave the expected field wrong. The lines use both accepted spellings, "-c1" and
  // "-c 2".
  struct Case {
    int (*setter)(const char*);
    const char* name;
    const char* line;
    // The number as the setter prints it, whole: "fgio -c 262" has to print 262 although only its
    // low byte, 6, picks the clock.
    int value;
    uint32_t (*read)(const State&);
    uint32_t expected;
  } cases[] = {
      {KVO_CUI_Set_FGRPCLOCK, "KVO_CUI_Set_FGRPCLOCK", "fgrp -c1", 1,
       [](const State& s) { return s.bus[3]; }, 3120000},
      {KVO_CUI_Set_FVBUSCLOCK, "KVO_CUI_Set_FVBUSCLOCK", "fvbus -c 2", 2,
       [](const State& s) { return s.bus[5]; }, 2700000},
      {KVO_CUI_Set_FCODECCLOCK, "KVO_CUI_Set_FCODECCLOCK", "fcodec -c3", 3,
       [](const State& s) { return s.bus[6]; }, 2080000},
      {KVO_CUI_Set_FDDICLOCK, "KVO_CUI_Set_FDDICLOCK", "fddi -c4", 4,
       [](const State& s) { return s.bus[1]; }, 1875000},
      {KVO_CUI_Set_FSMUCLOCK, "KVO_CUI_Set_FSMUCLOCK", "fsmu -c29", 29,
       [](const State& s) { return s.bus[7]; }, 10000},
      {KVO_CUI_Set_FGIOCLOCK, "KVO_CUI_Set_FGIOCLOCK", "fgio -c 262", 262,
       [](const State& s) { return s.bus[4]; }, 1560000},  // the step is the low byte: 6
      {KVO_CUI_Set_MEMORYCLOCK, "KVO_CUI_Set_MEMORYCLOCK", "mem -c 42", 42,
       [](const State& s) { return s.mem_bus; }, 70000},
      {KVO_CUI_Set_CORECLOCK, "KVO_CUI_Set_CORECLOCK", "core -c 264", 264,
       [](const State& s) { return s.cpu; }, 6000000},  // entry 8 (the low byte)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StdoutCapture out;
    EXPECT_EQ(c.setter(c.line), 0);
    const std::string text = out.take();
    const std::string last = std::string(c.name) + " " + std::to_string(c.value) + " \n";
    // Without this guard a shorter output would wrap the unsigned subtraction below, and substr
    // would throw instead of failing with the text. Only the tail is compared, so a setter may
    // print other lines first.
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
    EXPECT_EQ(c.read(kvo::platform::ckc::state()), c.expected);
  }
}

// Refusal has to come before the device is asked. The memory row's 43 is one above the 42 that the
// test above sets.
TEST_F(ClockSetters, OutOfRangeOrMissingValuesChangeNothing) {
  struct Case {
    int (*setter)(const char*);
    const char* line;
    const char* message;
  } cases[] = {
      {KVO_CUI_Set_FGRPCLOCK, "fgrp", "Enter fbus value (1 ~ 30)\n"},  // no -c: 0
      {KVO_CUI_Set_FGRPCLOCK, "fgrp -c31", "Enter fbus value (1 ~ 30)\n"},
      {KVO_CUI_Set_MEMORYCLOCK, "mem -c43", "Enter BUS value (1 ~ 21)"},
      {KVO_CUI_Set_CORECLOCK, "core -c75", "Enter CPU value (1 ~ 75)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StdoutCapture out;
    EXPECT_EQ(c.setter(c.line), -1);
    EXPECT_NE(out.take().find(c.message), std::string::npos);
  }
  const auto s = kvo::platform::ckc::state();
  EXPECT_TRUE(s.requests.empty());
  // 5999999 differs from the 6000000 that core step 8 gives, so a core clock set by mistake to
  // that step would show here.
  EXPECT_EQ(s.cpu, 6000000u - 1);
}

TEST_F(ClockSetters, AFailingDeviceIsReported) {
  kvo::platform::ckc::uninstall();
  StdoutCapture out;
  // The value 8 is within range, so the -1 comes from the device that cannot be opened. The value
  // line is printed even then, and is no proof that the clock was set.
  EXPECT_EQ(KVO_CUI_Set_CORECLOCK("core -c 8"), -1);
  const std::string text = out.take();
  EXPECT_NE(text.find("Can't open device file : /dev/kvo-ioctl-ckc"), std::string::npos) << text;
  EXPECT_NE(text.find("KVO_CUI_Set_CORECLOCK 8 \n"), std::string::npos) << text;
  kvo::platform::ckc::install();
}

TEST(ServiceProgram, ConsoleAndOutputFollowStandAloneModeAndTheHotPlug) {
  namespace display = kvo::platform::display;
  struct Case {
    int standalone;
    int hotplug;  // -1: no "/dev/hpd"
    int console, vout;
  } cases[] = {
      {0, 1, 0, -3}, {0, -1, 0, -3},  // not stand-alone: console off, "-vout" as given
      {1, 1, 1, 2},  {1, 0, 1, 1},    // plugged HDMI, unplugged: composite
      {1, -1, 1, 2},                  // no hot-plug device: HDMI
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "standalone " << c.standalone << " hot-plug " << c.hotplug);
    display::Settings settings;
    settings.hdmi_hotplug = c.hotplug < 0 ? 1 : c.hotplug;
    ASSERT_TRUE(display::save_settings(settings));
    display::install();
    if (c.hotplug < 0) display::uninstall();
    ServiceOptions& o = kvo_service_options();
    // The options are shared by the whole process and the call below writes to them, so each row
    // starts from defaults.
    o = ServiceOptions{};
    o.standalone = c.standalone;
    o.uart_console = 1;  // "-uartconsole 1" alone does not keep the console on
    // No row expects the function to choose -3, so finding it afterwards proves the output was
    // left alone.
    o.vout = -3;
    StdoutCapture out;
    kvo_service_choose_console_and_output();
    out.take();
    EXPECT_EQ(o.uart_console, c.console);
    EXPECT_EQ(o.vout, c.vout);
    display::uninstall();
  }
  kvo_service_options() = ServiceOptions{};
}

// Fails the way pthread_create does, by returning the error number, and starts nothing.
int refuse_thread(pthread_t*, void* (*)(void*), void*, int, int) { return EAGAIN; }

// pelmora's run with that console thread, its lines on standard error.
[[noreturn]] void run_without_console_thread(const std::string& root) {
  setenv("KVO_PLATFORM_ROOT", root.c_str(), 1);
  // A death test matches only the child's standard error, so standard output is pointed there too.
  dup2(2, 1);
  KVO_PVL_VIDIRIZOZ_UI_PROCESS_SetThreadCreator(refuse_thread);
  kvo::platform::install_standins();  // as pelmora's main does before the service's
  char prog[] = "pelmora", a[] = "-standalone", v[] = "1";
  char* argv[] = {prog, a, v, nullptr};
  const int rc = kvo_service_main(3, argv);
  // _exit does not flush stdio, so lines still buffered would be lost to the match.
  std::fflush(nullptr);
  // The mask turns -1 into 255, the exit code the test expects.
  _exit(rc & 0xFF);
}

// The whole start-up, in a namespace of its own (the transport's ports and
// shared memory), with a console thread that cannot start: the program ends
// with -1 after its line, closing nothing.
TEST(ServiceProgram, AConsoleThreadThatCannotStartEndsWithMinusOne) {
  ASSERT_TRUE(kvo::test::enter_private_network());
  // The "fast" style forks the child from this process, so it is already inside the network
  // namespace entered above.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(run_without_console_thread(kvo::test::root()), ::testing::ExitedWithCode(255),
              "Init_stand_alone_processing\\(1\\)(.|\n)*UI_PROCESS_Thread create failed(.|\n)*"
              "\\[VIDIRIZOZ_PROC\\] UI Process Init Failed ");
}

}  // namespace
