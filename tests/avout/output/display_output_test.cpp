#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/avout/output/output_fixture.h"

namespace {

using kvo::test::OutputTest;

class DisplayOutput : public OutputTest {};

TEST_F(DisplayOutput, SelectOutputDefaultWritesTheTwelveProperties) {
  set_display(1);
  ASSERT_EQ(KVO_ExtendDisplay_SelectOutputDefault(1), 0);
  struct Want {
    const char* name;
    const char* value;
  } want[] = {
      {"persist.sys.output_mode", "1"},
      {"persist.sys.composite_mode", "0"},
      {"persist.sys.composite_resize", "0"},
      {"persist.sys.composite_detected", "0"},
      {"persist.sys.hdmi_resolution", "125"},
      {"persist.sys.hdmi_auto_select", "0"},
      {"persist.sys.hdmi_resize", "0"},
      {"persist.sys.hdmi_detected", "0"},
      {"persist.sys.component_detected", "0"},
      {"persist.sys.spdif_setting", "0"},
      {"kvo.hdmi.720p.fixed", "0"},
      {"kvo.alsa.sampling_rate", "1"},
  };
  for (const Want& w : want) EXPECT_EQ(prop(w.name), w.value) << w.name;
  // SelectOutput keeps its index for HDMI only.
  ASSERT_EQ(KVO_ExtendDisplay_SelectOutput(1, 2), 0);  // output-mode index 2: 1280x720p
  EXPECT_EQ(prop("persist.sys.hdmi_resolution"), "2");
  int w = 0, h = 0;
  ASSERT_EQ(KVO_ExtendDisplay_GetResolution(&w, &h), 0);
  EXPECT_EQ(w, 1280) << "the stand-in took the new resolution";
  EXPECT_EQ(h, 720);
  // Index 4 is passed on purpose with mode 2: it must not be stored, and the property goes back to
  // 125 instead of keeping the 2 from the HDMI selection above.
  ASSERT_EQ(KVO_ExtendDisplay_SelectOutput(2, 4), 0);
  EXPECT_EQ(prop("persist.sys.hdmi_resolution"), "125");
  // The selected mode also reaches the output-mode file, as a number with a newline.
  EXPECT_EQ(kvo::test::read_file("/proc/dispoutmode"), "2\n");
}

TEST_F(DisplayOutput, GetResolutionByModeAndStandard) {
  set_display(1);
  struct Case {
    int mode, standard, rc, width, height;
  } cases[] = {
      {2, 3, 0, 720, 480}, {2, 0, 0, 720, 480},   {2, 2, 0, 720, 576}, {2, 1, 0, 720, 576},
      {2, 7, -1, -5, -5},  {1, 0, 0, 1920, 1080}, {3, 0, -1, -5, -5},  {0, 0, -1, -5, -5},
  };
  for (const Case& c : cases) {
    prop_set("persist.sys.output_mode", c.mode);
    prop_set("persist.sys.composite_mode", c.standard);
    // The start value -5 can be no real size, so the failing rows show that the call leaves both
    // outputs untouched when it returns -1.
    int w = -5, h = -5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(KVO_ExtendDisplay_GetResolution(&w, &h), c.rc) << c.mode << "/" << c.standard;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(w, c.width) << c.mode << "/" << c.standard;
    EXPECT_EQ(h, c.height);
    // The message belongs to an unsupported mode only. Mode 2 with standard 7 also fails, but
    // silently, while modes 0 and 3 fail with the message.
    bool message = out.find("KVO_ExtendDisplay_GetResolution 143 error~~~~") != std::string::npos;
    EXPECT_EQ(message, c.mode != 1 && c.mode != 2);
  }
}

TEST_F(DisplayOutput, OutputModeFileAtStartUp) {
  // The number is read from the first four characters at most, so "123456789" gives 1234, and the
  // newline is optional. An empty file and an absent one both give mode 0, but only the absent one
  // prints the open failure.
  struct Case {
    const char* content;  // nullptr: no file
    int mode;
    const char* name;
  } cases[] = {
      {nullptr, 0, nullptr}, {"4\n", 4, "HDMI+COMPOSITE"},   {"5", 5, "COMPOSITE+COMPONENT"},
      {"9\n", 9, "unknown"}, {"123456789", 1234, "unknown"}, {"", 0, "none"},
  };
  for (const Case& c : cases) {
    // The file left by the previous row or by an earlier setup has to go first, or the row without
    // a file would read it.
    std::remove(kvo::test::prepare_path("/proc/dispoutmode").c_str());
    if (c.content) kvo::test::write_file("/proc/dispoutmode", c.content);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kvo_display_extend_device_get_dispoutput_mode_init(), c.mode)
        << (c.content ? c.content : "(none)");
    std::string out = testing::internal::GetCapturedStdout();
    if (!c.content) {
      EXPECT_NE(
          out.find(
              "kvo_display_extend_device_get_dispoutput_mode_init> /proc/dispoutmode file open fail"),
          std::string::npos);
    } else {
      EXPECT_NE(out.find(std::string("Dispoutput / ") + c.name + " mode [" +
                         std::to_string(c.mode) + "]"),
                std::string::npos)
          << out;
    }
  }
}

TEST_F(DisplayOutput, ChangingToTheCurrentStandardTouchesNoDevice) {
  set_display(2);
  kvo::platform::display::clear_request_log();
  testing::internal::CaptureStdout();
  // Code 2 stands for standard 0, which set_display() made current. The comparison is between
  // standards, hence "0 = 0" in the message and not "2 = 0".
  EXPECT_EQ(kvo_display_extend_device_change_composite_mode(2), 0);  // NTSC, already current
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("change mode is same!! (0 = 0)"), std::string::npos);
  // Not even the status read, composite request 70, may be sent when nothing changes.
  EXPECT_TRUE(requests().empty());
}

TEST_F(DisplayOutput, SetCompositeModeOfTheCombinedOutput) {
  set_display(4, 1, 0);
  kvo::platform::display::clear_request_log();
  // Code 1 selects standard 2, which is the value saved in the settings and returned by the getter
  // below.
  EXPECT_EQ(kvo_display_extend_device_set_composite_mode(1), 0);  // PAL_N
  EXPECT_EQ(requests(), (std::vector<std::string>{"fb0 1030 {0}", "fb0 1030 {1}"}));
  EXPECT_EQ(kvo::platform::display::load_settings().composite_standard, 2);
  // Without this clear the two requests of the first call would still be in the log and hide that
  // the second call sends none.
  kvo::platform::display::clear_request_log();
  EXPECT_EQ(kvo_display_extend_device_set_composite_mode(1), 0);  // already PAL_N on the device
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(kvo_display_extend_device_get_composite_mode(), 2);
}

TEST_F(DisplayOutput, OutputCycleAndFormatIndexes) {
  set_display(1);
  KVO_OutputCycle_Reset();
  std::vector<int> walk = {KVO_OutputCycle_GetState()};
  for (int i = 0; i < 4; ++i) walk.push_back(KVO_OutputCycle_Next());
  // After state 3 the cycle returns to 1, not 0: state 0 is where a reset or the panel selection
  // leaves it, and stepping on does not come back to it.
  EXPECT_EQ(walk, (std::vector<int>{0, 1, 2, 3, 1}));
  KVO_OutputCycle_SelectCompositePal();
  EXPECT_EQ(prop("persist.sys.output_mode"), "2");
  EXPECT_EQ(prop("persist.sys.composite_mode"), "1");
  KVO_OutputCycle_SelectPanel();
  EXPECT_EQ(prop("persist.sys.output_mode"), "0");
  EXPECT_EQ(KVO_OutputCycle_GetState(), 0);

  // A setter returns the index it took, or -1 for one that is not of its kind: 5 and 12 are HDMI
  // formats, 6 and 13 composite ones, and each is refused by the other setter where the table
  // tries it.
  struct Format {
    int (*set)(int);
    int (*get)();
    int index, result;
  } formats[] = {
      {KVO_OutputCycle_SetHdmiFormat, KVO_OutputCycle_GetHdmiFormat, 12, 12},
      {KVO_OutputCycle_SetHdmiFormat, KVO_OutputCycle_GetHdmiFormat, 6, -1},
      {KVO_OutputCycle_SetHdmiFormat, KVO_OutputCycle_GetHdmiFormat, -1, -1},
      {KVO_OutputCycle_SetHdmiFormat, KVO_OutputCycle_GetHdmiFormat, 5, 5},
      {KVO_OutputCycle_SetCompositeFormat, KVO_OutputCycle_GetCompositeFormat, 13, 13},
      {KVO_OutputCycle_SetCompositeFormat, KVO_OutputCycle_GetCompositeFormat, 12, -1},
      {KVO_OutputCycle_SetCompositeFormat, KVO_OutputCycle_GetCompositeFormat, 5, -1},
      {KVO_OutputCycle_SetCompositeFormat, KVO_OutputCycle_GetCompositeFormat, 6, 6},
  };
  for (const Format& f : formats) {
    // A refused index must leave the format as it was: after HDMI format 12, setting 6 returns -1
    // and the getter still gives 12.
    int before = f.get();
    EXPECT_EQ(f.set(f.index), f.result) << f.index;
    EXPECT_EQ(f.get(), f.result < 0 ? before : f.index) << f.index;
  }
  KVO_OutputCycle_InitDefault();
  int w = 0, h = 0;
  KVO_OutputCycle_GetResolution(&w, &h);
  EXPECT_EQ(KVO_OutputCycle_GetState(), 1);
  EXPECT_EQ(KVO_OutputCycle_GetHdmiFormat(), 1);
  EXPECT_EQ(KVO_OutputCycle_GetCompositeFormat(), 7);
  // Packs both sizes into one number, 1920 * 10000 + 1080 = 19201080, so a single check covers
  // width and height.
  EXPECT_EQ(w * 10000 + h, 19201080);
}

TEST_F(DisplayOutput, CableDetectionFollowsHotPlug) {
  struct Case {
    // ask is the mode whose cable is asked about, if_mode the expected answer. Asking about a mode
    // other than the current one gives 0 even with hot plug at 1, as in the rows {1, 1, 2} and {2,
    // 1, 1}.
    int mode, hotplug, ask, if_mode, hdmi;
  } cases[] = {
      {1, 1, 1, 1, 1}, {1, 0, 1, 0, 0}, {1, 1, 2, 0, 1}, {2, 1, 2, 0, 0}, {2, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    set_display(c.mode, c.hotplug);
    prop_set("persist.sys.output_mode", c.mode);
    EXPECT_EQ(KVO_ExtendDisplay_CableDetectIfMode(c.ask), c.if_mode)
        << c.mode << c.hotplug << c.ask;
    EXPECT_EQ(KVO_ExtendDisplay_IsHdmiConnected(), c.hdmi) << c.mode << c.hotplug;
    // The raw hot-plug reading does not depend on the mode: in mode 2 it is still 1 although HDMI
    // counts as not connected.
    EXPECT_EQ(KVO_ExtendDisplay_ReadHotPlug(), c.hotplug);
  }
  kvo::platform::display::Settings s = kvo::platform::display::load_settings();
  // The composite answer follows this setting and not hot plug: asking about mode 2 in mode 2 gave
  // 0 in the table and gives 1 once the cable is set.
  s.composite_cable = 1;
  ASSERT_TRUE(kvo::platform::display::save_settings(s));
  prop_set("persist.sys.output_mode", 2);
  EXPECT_EQ(KVO_ExtendDisplay_CableDetectIfMode(2), 1);
  // Takes the device away to reach the open failure. TearDown uninstalls once more afterwards, so
  // uninstall() has to accept a second call.
  kvo::platform::display::uninstall();
  testing::internal::CaptureStdout();
  EXPECT_EQ(KVO_ExtendDisplay_ReadHotPlug(), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Can't open /dev/hpd!"), std::string::npos);
}

TEST_F(DisplayOutput, HdmiFbSizeOnlyInHdmiMode) {
  set_display(1);
  int w = 0, h = 0, t = 0;
  prop_set("persist.sys.output_mode", 1);
  ASSERT_EQ(KVO_ExtendDisplay_GetHdmiFbSize(&w, &h, &t), 0);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  prop_set("persist.sys.output_mode", 2);
  EXPECT_EQ(KVO_ExtendDisplay_GetHdmiFbSize(&w, &h, &t), -1);
}

// The link is made with system calls (no shell: PATH is empty) and names the
// root's own fb0.
TEST_F(DisplayOutput, InitMakesTheGraphicsLinkUnderTheRoot) {
  set_display(1);
  ::setenv("PATH", "", 1);
  kvo_display_output_settings s{1, 0, 125, 0, 1};
  EXPECT_EQ(KVO_ExtendDisplay_Init(&s), 0);
  std::string link = kvo::test::root() + "/dev/graphics/fb0";
  char target[256] = {};
  // readlink() does not terminate its result; the zeroed buffer and the one byte held back do.
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "../fb0");
  // The target is relative to /dev/graphics, so "../fb0" leads to /dev/fb0 under the same root and
  // not to the host's device.
  kvo::test::write_file("/dev/fb0", "x");  // the root's fb0 (no stand-in file)
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(link.c_str(), &a), 0);
  ASSERT_EQ(::stat((kvo::test::root() + "/dev/fb0").c_str(), &b), 0);
  // stat() follows the link, so equal inode numbers show that it ends at the root's own file.
  EXPECT_EQ(a.st_ino, b.st_ino);
  // A second init leaves an existing folder alone.
  EXPECT_EQ(KVO_ExtendDisplay_Init(&s), 0);
}

TEST_F(DisplayOutput, RefreshFbAndUpdateProperties) {
  set_display(1);
  EXPECT_EQ(KVO_ExtendDisplay_RefreshFb(), 0);
  kvo_display_output_settings s{0, 1, 7, 1, 2};
  EXPECT_EQ(KVO_ExtendDisplay_UpdateProperties(&s), 0);
  EXPECT_EQ(prop("persist.sys.hdmi_resolution"), "7");
  EXPECT_EQ(prop("kvo.alsa.sampling_rate"), "2");
  // prop() falls back to an empty string for a property without a value, which is how an unwritten
  // one shows.
  EXPECT_EQ(prop("persist.sys.hdmi_resize"), "") << "not one of the five";
  kvo::platform::display::uninstall();
  s.output_mode = 1;
  // A refresh that fails makes the whole update return -1.
  EXPECT_EQ(KVO_ExtendDisplay_UpdateProperties(&s), -1) << "no fb0 to refresh";
}

// The user interface selects the HDMI output by output-mode index and reports
// the resolution row of that mode to the service, which records the row in the
// same property. The output keeps the mode it was given; only the display
// output control changes it.
TEST_F(DisplayOutput, HdmiOutputKeepsTheSelectedModeWhenTheReportedRowIsRecorded) {
  set_display(1);
  // Asks the control anew at each use, so a check made after a property change sees the effect of
  // that change, if there is one.
  auto size = [] {
    int w = 0, h = 0;
    EXPECT_EQ(KVO_ExtendDisplay_GetResolution(&w, &h), 0);
    return std::to_string(w) + "x" + std::to_string(h);
  };
  ASSERT_EQ(KVO_ExtendDisplay_SelectOutput(1, 3), 0);  // output-mode index 3: 720x480p
  EXPECT_EQ(size(), "720x480");
  ASSERT_EQ(prop_set("persist.sys.hdmi_resolution", 7),
            0);  // row 7 of the resolution entries: 720x480
  // The two numberings differ: 7 is 720x480 as a resolution row but 1920x1080 as an output-mode
  // index. Had the recorded 7 been taken as an index, the size here would have become 1920x1080.
  EXPECT_EQ(size(), "720x480") << "a recorded row is no order to the display";
  EXPECT_EQ(kvo::platform::display::load_settings().width, 720)
      << "the screen the video is placed on";
  struct Case {
    int mode;
    const char* size;
  } cases[] = {{7, "1920x1080"}, {2, "1280x720"}, {16, "720x576"}, {4, "640x480"}, {3, "720x480"}};
  // Here the same kind of number goes through the control and does change the output, index 7 now
  // giving 1920x1080.
  for (const Case& c : cases) {
    ASSERT_EQ(KVO_ExtendDisplay_SetHdmiResolution(c.mode), 0) << c.mode;
    EXPECT_EQ(size(), c.size) << "output-mode index " << c.mode;
  }
}

class PropertyStore : public OutputTest {};

TEST_F(PropertyStore, NamesValuesAndDamage) {
  char value[KVO_PROPERTY_VALUE_MAX];
  EXPECT_EQ(prop_set("persist.sys.output_mode", -42), 0);
  // The result is the length of the text, 3 for "-42"; for a name without a value it is the length
  // of the default, 4 for "dflt".
  EXPECT_EQ(property_get("persist.sys.output_mode", value, "x"), 3);
  EXPECT_STREQ(value, "-42");
  EXPECT_EQ(property_get("no.such.name", value, "dflt"), 4);
  EXPECT_STREQ(value, "dflt");
  // A name becomes a file name in the property folder, so a slash, an empty name or two dots in a
  // row, even inside as in "x..y", are refused by both calls. The reader still fills the buffer
  // with the default.
  for (const char* bad : {"a/b", "..", "x..y", "../../etc/passwd", ""}) {
    EXPECT_EQ(prop_set(bad, 1), -1) << bad;
    EXPECT_EQ(property_get(bad, value, ""), -1) << bad;
    EXPECT_STREQ(value, "");
  }
  // Only a whole integer with an optional newline counts as a value; "1 2" and "--1" are not cut
  // to a number but read as the default.
  struct Case {
    const char* content;
    const char* read;
  } cases[] = {
      {"12\n", "12"}, {"abc\n", ""}, {"1 2", ""}, {"", ""}, {"--1", ""}, {"7", "7"},
  };
  for (const Case& c : cases) {
    kvo::test::write_file("/standin/properties/test.value", c.content);
    // Filled with other bytes first, so that the empty results must have been written by the call
    // and are not left from the row before.
    std::memset(value, 'z', sizeof value);
    property_get("test.value", value, "");
    EXPECT_STREQ(value, c.read) << c.content;
  }
  // A long value is cut to 91 bytes and terminated; nothing past the buffer.
  std::string digits(150, '9');
  kvo::test::write_file("/standin/properties/test.long", digits);
  // Eight bytes more than the size the call may use; they must keep their G when the 150 digits
  // are cut.
  char guarded[KVO_PROPERTY_VALUE_MAX + 8];
  std::memset(guarded, 'G', sizeof guarded);
  EXPECT_EQ(property_get("test.long", guarded, ""), 91);
  // Building the string stops at the first zero byte, so equality also shows that the terminator
  // follows directly after digit 91.
  EXPECT_EQ(std::string(guarded), digits.substr(0, 91));
  for (size_t i = KVO_PROPERTY_VALUE_MAX; i < sizeof guarded; ++i) EXPECT_EQ(guarded[i], 'G');
}

// Values replaced by one process while another reads are whole.
TEST_F(PropertyStore, ReadsAreNeverTorn) {
  // The two texts differ in length, 1 and 11 characters, so a partly written or mixed value, such
  // as "-123", matches neither.
  const char* a = "1";
  const char* b = "-1234567890";
  // Set before the fork, so that a read made before the child's first write finds a value; an
  // empty one would count as bad.
  prop_set("test.race", 1);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit(), which skips the exit handlers and buffered output it
  // inherited from the test program.
  if (child == 0) {
    for (int i = 0; i < 2000; ++i) prop_set("test.race", i % 2 ? -1234567890 : 1);
    ::_exit(0);
  }
  int reads = 0, bad = 0;
  for (;;) {
    char value[KVO_PROPERTY_VALUE_MAX] = {};
    property_get("test.race", value, "");
    ++reads;
    if (std::strcmp(value, a) != 0 && std::strcmp(value, b) != 0) ++bad;
    int status = 0;
    // WNOHANG makes this return 0 while the child still writes, so reading goes on until it ends.
    // The read comes first in the loop, so there is at least one even if the child is already
    // done.
    if (::waitpid(child, &status, WNOHANG) == child) break;
  }
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}

// kvo-display runs the calls in its own process; a second one sees the result.
TEST_F(PropertyStore, KvoDisplaySelectThenGetInAnotherProcess) {
  const std::string tool = std::string(KVO_BINARY_DIR) + "/tools/kvo-display";
  if (::access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "kvo-display is not built";
  const std::string root = kvo::test::root();
  // Nothing but the files under the root passes from this process to the one started for "get".
  ASSERT_EQ(std::system((tool + " --root " + root + " select 1 125 >/dev/null").c_str()), 0);
  std::string out_file = root + "/get.txt";
  ASSERT_EQ(std::system((tool + " --root " + root + " get >" + out_file).c_str()), 0);
  std::ifstream in(out_file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* line :
       {"persist.sys.output_mode=1\n", "persist.sys.hdmi_resolution=125\n",
        "kvo.alsa.sampling_rate=1\n", "output mode: 1 (HDMI)\n", "resolution: 1920x1080\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  // Standard output holds the results only: the libraries' lines ("[PROPERTY]
  // ...", the display's own) go to standard error.
  std::istringstream lines(text);
  int results = 0;
  for (std::string line; std::getline(lines, line); ++results)
    EXPECT_TRUE(line.rfind("persist.sys.", 0) == 0 || line.rfind("kvo.", 0) == 0 ||
                line.rfind("output mode: ", 0) == 0 || line.rfind("composite standard: ", 0) == 0 ||
                line.rfind("resolution: ", 0) == 0)
        << "not a result: " << line;
  // The exact count catches a result that is missing or printed twice, which the prefix check
  // above would let through.
  EXPECT_EQ(results, 16) << text;
  const std::string err_file = root + "/get.err";
  ASSERT_EQ(std::system((tool + " --root " + root + " get 2>" + err_file + " >/dev/null").c_str()),
            0);
  EXPECT_NE(kvo::test::read_file("/get.err").find("[PROPERTY]"), std::string::npos);
  // The property was written by the tool's process and is read here by the test's own, with the
  // default of 0 that the selection gave it.
  EXPECT_EQ(prop("persist.sys.spdif_setting"), "0");
  // A refused property name and an unknown command must both show in the exit status, so that
  // scripts can notice them.
  EXPECT_NE(std::system((tool + " --root " + root + " prop set a/b 1 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((tool + " --root " + root + " bogus 2>/dev/null").c_str()), 0);
}

}  // namespace
