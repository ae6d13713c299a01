#include <alsa/asoundlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "avout/output/kvo_gpio.h"
#include "avout/output/kvo_volume.h"
#include "platform/alsa/alsa_config.h"
#include "platform/standins.h"
#include "tests/support/platform_root.h"

namespace {

class Volume : public ::testing::Test {
 protected:
  void SetUp() override {
    kvo::platform::install_standins();
    kvo::platform::alsa::Settings s;
    s.mode = kvo::platform::alsa::OutputMode::kDiscard;
    ASSERT_TRUE(kvo::platform::alsa::set_settings(s));
    // Pin -1 means no mute pin, so cases that do not look at a pin need none;
    // MutePinFollowsPolarity sets up pin 7 itself.
    KVO_Init_Mute_GPIO(-1, 1);
    // The volume state lives as long as the process: each case starts from
    // the service's start-up values (an earlier case may have left the
    // output off, which keeps volume changes out of the mixer).
    KVO_Init_Volume();
  }

  // A control's first value, read through the real control interface.
  static long mixer(int numid, int channel = 0) {
    // Failures come back as -1000 when the control cannot be opened and -1001 when the read fails,
    // so neither can pass for a level of 0.
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, "default", 0) < 0) return -1000;
    snd_ctl_elem_value_t* v;
    snd_ctl_elem_value_alloca(&v);
    snd_ctl_elem_value_set_numid(v, static_cast<unsigned>(numid));
    long out = snd_ctl_elem_read(ctl, v) < 0 ? -1001 : snd_ctl_elem_value_get_integer(v, channel);
    snd_ctl_close(ctl);
    return out;
  }

  static std::string pin_file(int pin, const char* file) {
    return kvo::test::read_file("/sys/class/gpio/gpio" + std::to_string(pin) + "/" + file);
  }
};

TEST_F(Volume, MixerValuesFollowVolumeMuteAndOutputEnable) {
  KVO_Init_Volume();
  EXPECT_EQ(mixer(1), 205);
  EXPECT_EQ(mixer(1, 1), 205) << "every channel";
  // The steps run in order, and each starts from the state the one before left. Nonzero volumes
  // here map to 155 plus the volume, so 30 gives 185 and 60 gives 215, while volume 0 gives level
  // 0.
  struct Step {
    const char* what;
    void (*op)(int);
    int arg;
    long mixer;
    int volume, mute, enable;
  } steps[] = {
      {"volume 0", KVO_Set_Volume, 0, 0, 0, 0, 1},
      {"volume 100", KVO_Set_Volume, 100, 255, 100, 0, 1},
      {"volume 101 ignored", KVO_Set_Volume, 101, 255, 100, 0, 1},
      {"volume -1 ignored", KVO_Set_Volume, -1, 255, 100, 0, 1},
      {"output off", KVO_Set_Output_Enable, 0, 0, 100, 0, 0},
      {"volume while off is kept", KVO_Set_Volume, 30, 0, 30, 0, 0},
      {"output on writes it", KVO_Set_Output_Enable, 1, 185, 30, 0, 1},
      {"mute", KVO_Set_Mute, 1, 0, 30, 1, 1},
      {"output off while muted", KVO_Set_Output_Enable, 0, 0, 30, 1, 0},
      {"output on stays muted", KVO_Set_Output_Enable, 1, 0, 30, 1, 1},
      {"volume while muted unmutes", KVO_Set_Volume, 60, 215, 60, 0, 1},
      {"mute again", KVO_Set_Mute, 1, 0, 60, 1, 1},
      {"unmute", KVO_Set_Mute, 0, 215, 60, 0, 1},
  };
  for (const Step& s : steps) {
    s.op(s.arg);
    EXPECT_EQ(mixer(1), s.mixer) << s.what;
    EXPECT_EQ(KVO_Get_Volume(), s.volume) << s.what;
    EXPECT_EQ(KVO_Get_Mute(), s.mute) << s.what;
    EXPECT_EQ(KVO_Get_Output_Enable(), s.enable) << s.what;
  }
  EXPECT_EQ(KVO_Volume_To_Mixer_Value(1), 156);
  EXPECT_EQ(KVO_Volume_To_Mixer_Value(200), 0);
}

TEST_F(Volume, MutePinFollowsPolarity) {
  KVO_Init_Volume();
  KVO_Set_Mute(1);
  KVO_Set_Mute(0);
  EXPECT_EQ(kvo::test::read_file("/sys/class/gpio/gpio-1/value"), "");
  EXPECT_EQ(KVO_Drive_Mute_GPIO(1), -1) << "no pin: its number back";

  struct Case {
    int polarity;
    const char* muted;
    const char* playing;
  } cases[] = {{0, "0", "1"}, {1, "1", "0"}, {2, "1", "0"}};
  // Polarity 0 drives the pin low for mute, and 1 and 2 both drive it high. Switching the output
  // off has to give the muted level although the mute flag is clear, so both flags are tried for
  // each polarity.
  for (const Case& c : cases) {
    KVO_Init_Mute_GPIO(7, c.polarity);
    KVO_Set_Mute(1);
    EXPECT_EQ(pin_file(7, "direction").substr(0, 3), "out");
    EXPECT_EQ(pin_file(7, "value").substr(0, 1), c.muted) << c.polarity;
    KVO_Set_Mute(0);
    EXPECT_EQ(pin_file(7, "value").substr(0, 1), c.playing) << c.polarity;
    KVO_Set_Output_Enable(0);
    EXPECT_EQ(pin_file(7, "value").substr(0, 1), c.muted) << c.polarity;
    KVO_Set_Output_Enable(1);
    EXPECT_EQ(pin_file(7, "value").substr(0, 1), c.playing) << c.polarity;
    gpio_unexport(7);
  }
}

TEST_F(Volume, ControlsByNameAndNumid) {
  EXPECT_EQ(KVO_Find_Volume_Control(), 1);
  EXPECT_EQ(KVO_Set_Volume_Control(99), 0);
  EXPECT_EQ(mixer(1), 99);
  EXPECT_EQ(KVO_Write_Mixer_Pair(77), 0);
  EXPECT_EQ(mixer(1), 77);
  EXPECT_EQ(mixer(17), 77);
  EXPECT_EQ(mixer(17, 1), 77);
  KVO_Set_Mute_Switch(1);
  EXPECT_EQ(mixer(2), 1);
  // The value comes first and the control number second. Control 2 is the switch set just above,
  // so 5 becomes 0 instead of being stored.
  EXPECT_EQ(KVO_Write_Mixer_Value(5, 2), 0) << "a switch gets zeros";
  EXPECT_EQ(mixer(2), 0);
  EXPECT_LT(KVO_Write_Mixer_Value(5, 99), 0);
  KVO_Set_Volume(10);  // stored volume 10: mixer 165
  // The argument is a mixer level, not a volume. 160 lies below the 165 of volume 10 and 170 above
  // it, so the ramp is tried downwards and upwards.
  KVO_Ramp_Volume(160);
  EXPECT_EQ(mixer(1), 160);
  KVO_Ramp_Volume(170);
  EXPECT_EQ(mixer(1), 170);
}

TEST_F(Volume, DamagedMixerFileGivesDefaults) {
  KVO_Set_Volume(1);
  EXPECT_EQ(mixer(1), 156);
  // Replaces the stored mixer state behind the back of the volume code; the next read must not
  // give the 156 written before.
  kvo::test::write_file("/standin/alsa/mixer", "1 999 abc\n\x01\x02");
  EXPECT_EQ(mixer(1), 205);
  EXPECT_EQ(mixer(2), 0);
  KVO_Set_Volume(100);  // writing repairs the file
  EXPECT_EQ(mixer(1), 255);
}

// amixer in another process sees what KVO_Set_Volume wrote, and the reverse.
// Not in sanitizer builds: amixer cannot load a plug-in built with a sanitizer.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(Volume, AmixerSeesOneMixer) {
  if (std::system("amixer --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "amixer (alsa-utils) is not installed";
  KVO_Set_Volume(42);
  std::string out = kvo::test::root() + "/amixer.txt";
  ASSERT_EQ(std::system(("amixer -D default cget numid=1 >" + out).c_str()), 0);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(": values=197,197"), std::string::npos) << text;
  EXPECT_NE(text.find("name='kvovol'"), std::string::npos) << text;
  ASSERT_EQ(std::system("amixer -q -D default cset numid=1 12,34"), 0);
  EXPECT_EQ(mixer(1, 0), 12);
  EXPECT_EQ(mixer(1, 1), 34);
}
#endif

// A user volume command and the sink's output-disable at once: whatever the
// order, the mixer ends as the final flags say.
TEST_F(Volume, VolumeAndOutputEnableFromTwoThreads) {
  KVO_Init_Volume();
  std::thread user([] {
    // Runs through volumes 1 to 100 and never 0, so a mixer left at 0 at the end cannot be the
    // level of a volume set here.
    for (int i = 0; i < 100; ++i) KVO_Set_Volume(i % 100 + 1);
  });
  std::thread sink([] {
    // The last pass has i = 99 and so enables the output, which is why the flag must read 1
    // afterwards.
    for (int i = 0; i < 100; ++i) KVO_Set_Output_Enable(i % 2);
  });
  user.join();
  sink.join();
  EXPECT_EQ(KVO_Get_Output_Enable(), 1);
  EXPECT_EQ(mixer(1), KVO_Volume_To_Mixer_Value(KVO_Get_Volume()));
  // Setting a volume and clearing mute would each put a level in the mixer if the output were on.
  // With it off, neither order may do so.
  KVO_Set_Output_Enable(0);
  std::thread a([] { KVO_Set_Volume(80); });
  std::thread b([] { KVO_Set_Mute(0); });
  a.join();
  b.join();
  EXPECT_EQ(mixer(1), 0) << "disabled output stays silent";
}

TEST(Gpio, ExportCreatesAndUnexportRemovesThePinFiles) {
  kvo::platform::install_standins();
  EXPECT_EQ(gpio_export(12), 0);
  EXPECT_EQ(kvo::test::read_file("/sys/class/gpio/gpio12/direction"), "in\n");
  EXPECT_EQ(gpio_set_dir(12, 1), 0);
  // The length is given so that the NUL counts: the direction is written with its terminator, four
  // bytes for out.
  EXPECT_EQ(kvo::test::read_file("/sys/class/gpio/gpio12/direction"), std::string("out\0", 4));
  EXPECT_EQ(gpio_set_value(12, 1), 0);
  int v = -1;
  EXPECT_EQ(gpio_get_value(12, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(gpio_set_value(12, 0), 0);
  EXPECT_EQ(gpio_get_value(12, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(gpio_set_edge(12, "rising"), 0);
  EXPECT_EQ(kvo::test::read_file("/sys/class/gpio/gpio12/edge"), std::string("rising\0", 7));
  int fd = gpio_fd_open(12);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(gpio_fd_close(fd), 0);
  EXPECT_EQ(gpio_unexport(12), 0);
  EXPECT_NE(::access((kvo::test::root() + "/sys/class/gpio/gpio12").c_str(), F_OK), 0);
  EXPECT_LT(gpio_set_value(12, 1), 0) << "not exported";
  EXPECT_LT(gpio_get_value(13, &v), 0);
  EXPECT_LT(gpio_fd_open(13), 0);
}

// A pin that cannot take or give its level reports a failure, never a level.
TEST(Gpio, AFailedWriteOrReadIsAFailure) {
  kvo::platform::install_standins();
  ASSERT_EQ(gpio_export(14), 0);
  ASSERT_EQ(gpio_set_dir(14, 1), 0);
  // The value file can take no byte (a full file system as the kernel reports
  // it for the size limit): the write fails in a child of its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A write past the size limit raises SIGXFSZ, which would kill the child by default. Ignored,
    // it turns into a failed write that gpio_set_value can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit none = {0, 0};
    // The limit applies to the whole process, so it is set only in the child; the parent must
    // still write files afterwards.
    setrlimit(RLIMIT_FSIZE, &none);
    // _exit skips the exit handlers and buffered output that the child inherited from the parent.
    // Status 0 means the write was refused.
    _exit(gpio_set_value(14, 1) < 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the refused write reported as done";
  EXPECT_EQ(kvo::test::read_file("/sys/class/gpio/gpio14/value"), "0\n");

  const std::string value = kvo::test::root() + "/sys/class/gpio/gpio14/value";
  const struct {
    const char* name;
    bool directory;
  } unreadable[] = {{"an empty value file", false}, {"a value that cannot be read", true}};
  // Each round first clears the path, whatever was there: unlink removes a file, rmdir an empty
  // directory, and the call that does not apply simply fails.
  for (const auto& c : unreadable) {
    ::unlink(value.c_str());
    ::rmdir(value.c_str());
    if (c.directory)
      ASSERT_EQ(::mkdir(value.c_str(), 0755), 0);
    else
      kvo::test::write_file("/sys/class/gpio/gpio14/value", "");
    int v = 7;
    EXPECT_LT(gpio_get_value(14, &v), 0) << c.name;
    EXPECT_EQ(v, 7) << c.name << ": no level is made up";
  }
  ::rmdir(value.c_str());
  kvo::test::write_file("/sys/class/gpio/gpio14/value", "0\n");
  EXPECT_EQ(gpio_unexport(14), 0);
}

}  // namespace
