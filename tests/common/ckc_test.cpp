/*
 * Drives the KVO_CKC clock functions against a simulated device and checks their return values,
 * their exact console text and the requests that reach the device. Each test installs the device,
 * may preset its state, makes calls while standard output is captured, and then reads the state
 * back. The tests pin down how one-based or wrapping indexes map to device ids, and that refused
 * indexes and device failures give -1. The last test needs no device, since it only looks up a
 * table.
 */
#include "common/kvo_ckc.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/devices/ckc/ckc_device.h"
#include "tests/common/capture.h"

namespace {

using kvo::platform::ckc::State;
using kvo::test::StdoutCapture;

class ClockControl : public ::testing::Test {
 protected:
  void SetUp() override { kvo::platform::ckc::install(); }
  void TearDown() override { kvo::platform::ckc::uninstall(); }
  // state() is copied, changed and written back whole, so a test can alter one field and keep the
  // rest.
  static void with_state(const std::function<void(State&)>& change) {
    State s = kvo::platform::ckc::state();
    change(s);
    kvo::platform::ckc::set_state(s);
  }
};

TEST_F(ClockControl, CpuStepFromTheReadBack) {
  // A step is found only on an exact match: 5999999 is step 1, while 6000000, just one more, gives
  // 0.
  struct Case {
    uint32_t read_back;
    int step;
  } cases[] = {{5999999, 1}, {5062499, 2}, {404999, 41}, {6000000, 0}, {123, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read_back);
    with_state([&](State& s) { s.cpu = c.read_back; });
    StdoutCapture out;
    EXPECT_EQ(KVO_CKC_GetClockStep(0), c.step);
    EXPECT_EQ(out.take(), "--> CPU Clock :0 " + std::to_string(c.read_back) + "\n");
  }
}

TEST_F(ClockControl, BusStepFromTheReadBack) {
  struct Case {
    int kind;
    uint32_t read_back;
    int step;
  } cases[] = {{1, 2640000, 1}, {1, 60000, 31}, {6, 754300, 11}, {3, 1234, 0}, {5, 292500, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The read-back is stored under the selector, not the kind: kind 6 reads bus[4].
    with_state([&](State& s) { s.bus[KVO_CKC_BusSelector(c.kind)] = c.read_back; });
    StdoutCapture out;
    EXPECT_EQ(KVO_CKC_GetClockStep(c.kind), c.step);
    out.take();
  }
  // Kinds 0 and 7 both map to selector 0, so the mapping cannot be inverted.
  const int selectors[] = {0, 3, 5, 6, 1, 7, 4, 0};
  for (int kind = 0; kind < 8; ++kind) EXPECT_EQ(KVO_CKC_BusSelector(kind), selectors[kind]);
}

TEST_F(ClockControl, SetBusClockRequestsAndReadsBack) {
  with_state([](State& s) { s.bus[5] = 1234; });
  StdoutCapture out;
  // 0x101 is cut to step 1. Kind 2 has selector 5, so the new frequency lands in bus[5].
  EXPECT_EQ(KVO_CKC_SetBusClock(0x100 + 1, 2), 0);  // only the low byte counts
  EXPECT_EQ(out.take(),
            "fbus_ckc_set 2\nckc_src : 3120000\nBefore PeriFreq(FBUS) : 1234\nckc_src 2: 3120000\n"
            "After PeriFreq(FBUS) : 3120000\n");
  State s = kvo::platform::ckc::state();
  EXPECT_EQ(s.bus[5], 3120000u);
  // The order matters: read the old value, set the new one, read again. The two reads produce the
  // Before and After lines.
  EXPECT_EQ(s.requests, (std::vector<unsigned long>{0xF70C, 0xF711, 0xF70C}));

  StdoutCapture out2;
  // Kind 1 has selector 3, which is why bus[3] is checked.
  EXPECT_EQ(KVO_CKC_SetBusClock(30, 1), 0);  // the last step asks for 0
  out2.take();
  EXPECT_EQ(kvo::platform::ckc::state().bus[3], 0u);
}

TEST_F(ClockControl, SetCpuAndMemoryBusClocks) {
  StdoutCapture out;
  EXPECT_EQ(KVO_CKC_SetCPUClock(8), 0);
  EXPECT_EQ(KVO_CKC_SetMemBusClock(42), 0);
  EXPECT_EQ(out.take(),
            "ckc_src : 6000000\nBefore PeriFreq(CPU) : 5999999\nAfter CPU CLOCK : 6000000\n"
            "ckc_src : 70000\nBefore PeriFreq(MBUS) : 0\nAfter PeriFreq(MBUS) : 70000\n");
  State s = kvo::platform::ckc::state();
  EXPECT_EQ(s.cpu, 6000000u);
  EXPECT_EQ(s.mem_bus, 70000u);
  // Both setters follow the same read, set, read sequence, each with its own pair of request
  // codes.
  EXPECT_EQ(s.requests,
            (std::vector<unsigned long>{0xF707, 0xF70F, 0xF707, 0xF708, 0xF710, 0xF708}));
}

TEST_F(ClockControl, BusEnablesAndConfigurations) {
  // Only the end of the output is compared, because some calls print more lines before it. The
  // cases run in order on one device, and the checks after the loop depend on that.
  struct Case {
    std::function<int()> call;
    std::string line;  // the last line printed
  } cases[] = {
      {[] { return KVO_CKC_EnableIOBus(5); }, "IOBUS : 4 - Enabled\n"},
      {[] { return KVO_CKC_DisableIOBus(4); }, "IOBUS : 4 - Disabled\n"},
      {[] { return KVO_CKC_EnableIOBus(43); }, "IOBUS : 0 - Enabled\n"},  // one past the end: id 0
      {[] { return KVO_CKC_SetDDICfg(2, 1); }, "DDI : 2 - Disabled\n"},
      {[] { return KVO_CKC_SetDDICfg(9, 0); }, "DDI : 9 - Enabled\n"},
      {[] { return KVO_CKC_SetVBusCfg(0, 1); }, "Video Bus Cfg : 3 - Disabled\n"},  // index 0: id 3
      {[] { return KVO_CKC_SetVBusCfg(2, 0); }, "Video Bus Cfg : 1 - Enabled\n"},
      {[] { return KVO_CKC_SetPeriClock(3); }, "AFTER  PERI CLOCK : 10000 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StdoutCapture out;
    EXPECT_EQ(c.call(), 0);
    std::string text = out.take();
    // Stops here if the text is too short; otherwise the subtraction in the next line would wrap
    // around.
    ASSERT_GE(text.size(), c.line.size());
    EXPECT_EQ(text.substr(text.size() - c.line.size()), c.line) << text;
  }
  State s = kvo::platform::ckc::state();
  // Index 5 enabled id 4 and index 4 disabled it again, so 0 is the result of the second call. Id
  // 0 was switched on through index 43.
  EXPECT_EQ(s.io_bus[4], 0u);
  EXPECT_EQ(s.io_bus[0], 1u);
  EXPECT_EQ(s.peri_freq[3], 10000u);

  // The last index wraps to id 0 here too, as it does for the video-bus value and the DDI bit
  // below.
  EXPECT_EQ(KVO_CKC_SetPeriClockEnable(56), 0);  // id 0, enable field
  EXPECT_EQ(KVO_CKC_SetVBusValue(4, 7), 0);      // index 4: id 0
  EXPECT_EQ(KVO_CKC_SetVBusValue(2, 9), 0);
  EXPECT_EQ(KVO_CKC_SetDDIBit(6), 0);  // index 6: bit 0
  EXPECT_EQ(KVO_CKC_SetDDIBit(3), 0);
  s = kvo::platform::ckc::state();
  EXPECT_EQ(s.peri_enabled[0], 1u);
  EXPECT_EQ(s.vbus_value[0], 7u);
  EXPECT_EQ(s.vbus_value[2], 9u);
  // Each call adds its own bit: index 6 sets bit 0 and index 3 sets bit 3, together 0x9.
  EXPECT_EQ(s.ddi_bits, 0x9u);
}

// An index out of range is reported and refused; nothing reaches the device
// and the program carries on.
TEST_F(ClockControl, OutOfRangeIndexesAreRefused) {
  // Mostly the nearest values outside each range. The setters do not share a lower limit: index 0
  // is refused for the buses and the peripheral clocks, but the CPU and memory bus clocks accept
  // it.
  struct Case {
    std::function<int()> call;
    std::string message;
  } cases[] = {
      {[] { return KVO_CKC_SetBusClock(0, 1); }, "fbus_ckc_set 1\nEnter fbus value (1 ~ 30)\n"},
      {[] { return KVO_CKC_SetBusClock(31, 1); }, "fbus_ckc_set 1\nEnter fbus value (1 ~ 30)\n"},
      {[] { return KVO_CKC_SetMemBusClock(43); }, "Enter BUS value (1 ~ 21)\n"},
      {[] { return KVO_CKC_SetCPUClock(75); }, "Enter CPU value (1 ~ 75)\n"},
      {[] { return KVO_CKC_SetCPUClock(-1); }, "Enter CPU value (1 ~ 75)\n"},
      {[] { return KVO_CKC_SetVBusValue(0, 1); }, "Enter value (1 ~ 4)\n"},
      {[] { return KVO_CKC_SetVBusCfg(5, 1); }, "Enter value (1 ~ 4)\n"},
      {[] { return KVO_CKC_EnableIOBus(0); }, "Enter value (1 ~ 43)\n"},
      {[] { return KVO_CKC_DisableIOBus(44); }, "Enter value (1 ~ 43)\n"},
      {[] { return KVO_CKC_SetPeriClock(57); }, "Enter value (1 ~ 56)\n"},
      {[] { return KVO_CKC_SetPeriClockEnable(0); }, "Enter value (1 ~ 56)\n"},
      {[] { return KVO_CKC_SetDDIBit(7); }, "Enter value (1 ~ 6)\n"},
      {[] { return KVO_CKC_SetDDICfg(10, 0); }, "Enter value (1 ~ 10)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    StdoutCapture out;
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(out.take(), c.message);
  }
  // The list is empty only if the index is checked before the first request, so not even the read
  // of the old value was sent.
  EXPECT_TRUE(kvo::platform::ckc::state().requests.empty());
}

TEST_F(ClockControl, DeviceFailures) {
  // Only the set request fails; the read before it still works.
  with_state([](State& s) { s.failing_request = 0xF70F; });
  {
    StdoutCapture out;
    EXPECT_EQ(KVO_CKC_SetCPUClock(0), -1);
    std::string text = out.take();
    EXPECT_NE(text.find("ioctl error\nioctl_set_msg failed: -1\n"), std::string::npos) << text;
    // After a failed set the function returns at once, without reading back or printing an After
    // line.
    EXPECT_EQ(text.find("After"), std::string::npos);
  }
  // Now the read itself fails, which GetClockStep reports as -1, distinct from the 0 for an
  // unknown frequency.
  with_state([](State& s) { s.failing_request = 0xF707; });
  {
    StdoutCapture out;
    EXPECT_EQ(KVO_CKC_GetClockStep(0), -1);
    EXPECT_EQ(out.take(), "ioctl error\n");
  }
  // TearDown uninstalls the device once more, so uninstall() has to tolerate being called twice.
  kvo::platform::ckc::uninstall();
  StdoutCapture out;
  EXPECT_EQ(KVO_CKC_GetClockStep(1), -1);
  EXPECT_EQ(KVO_CKC_EnableIOBus(1), -1);
  EXPECT_EQ(
      out.take(),
      "Can't open device file : /dev/kvo-ioctl-ckc\nCan't open device file : /dev/kvo-ioctl-ckc\n");
}

// Every setter answers -1 when its set request fails and when the device
// cannot be opened; the program carries on.
TEST_F(ClockControl, EverySetterReturnsMinusOneOnFailure) {
  // Pairs each setter with the code of the request that changes the device. Enabling and disabling
  // an I/O bus share one code, as do the peripheral clock and its enable.
  struct Case {
    const char* what;
    unsigned long set_request;
    std::function<int()> call;
  } cases[] = {
      {"bus clock", 0xF711, [] { return KVO_CKC_SetBusClock(1, 1); }},
      {"memory bus clock", 0xF710, [] { return KVO_CKC_SetMemBusClock(0); }},
      {"CPU clock", 0xF70F, [] { return KVO_CKC_SetCPUClock(0); }},
      {"video-bus value", 0xF71A, [] { return KVO_CKC_SetVBusValue(1, 1); }},
      {"video-bus configuration", 0xF718, [] { return KVO_CKC_SetVBusCfg(1, 1); }},
      {"I/O bus on", 0xF702, [] { return KVO_CKC_EnableIOBus(1); }},
      {"I/O bus off", 0xF702, [] { return KVO_CKC_DisableIOBus(1); }},
      {"peripheral clock", 0xF700, [] { return KVO_CKC_SetPeriClock(1); }},
      {"peripheral clock enable", 0xF700, [] { return KVO_CKC_SetPeriClockEnable(1); }},
      {"DDI bit", 0xF715, [] { return KVO_CKC_SetDDIBit(1); }},
      {"DDI configuration", 0xF713, [] { return KVO_CKC_SetDDICfg(1, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the failure left by the previous case. The call must succeed first, so that the -1
    // further down can only come from the injected failure.
    with_state([](State& s) { s.failing_request = 0; });
    {
      // GoogleTest allows one capture of standard output at a time, so this one has to end with
      // its block before the next starts.
      StdoutCapture out;
      EXPECT_EQ(c.call(), 0);
    }
    with_state([&](State& s) { s.failing_request = c.set_request; });
    {
      StdoutCapture out;
      EXPECT_EQ(c.call(), -1);
      // Searched for and not compared whole, because setters that read the old value first print
      // other lines before the error.
      EXPECT_NE(out.take().find("ioctl error\n"), std::string::npos);
    }
  }
  // With the device gone, the same calls must fail on opening it, whatever request they would have
  // sent.
  kvo::platform::ckc::uninstall();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StdoutCapture out;
    EXPECT_EQ(c.call(), -1);
    EXPECT_NE(out.take().find("Can't open device file : /dev/kvo-ioctl-ckc\n"), std::string::npos);
  }
}

TEST(ClockTables, BusStepFrequency) {
  // Steps without an entry, negative ones included, give 0 and not an error; 21 is the last step
  // here with a frequency, and 22 already gives 0.
  struct Case {
    int step, freq;
  } cases[] = {{0, 0}, {1, 3300000}, {11, 2300000}, {21, 1410000}, {22, 0}, {-3, 0}};
  for (const Case& c : cases) EXPECT_EQ(KVO_CKC_GetBusStepFreq(c.step), c.freq) << c.step;
}

}  // namespace
