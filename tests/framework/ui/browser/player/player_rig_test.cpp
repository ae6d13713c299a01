// vistrel beside kvo-fakesvc --auto under the rig's X server, in a fresh
// platform root: the player's first start as the service sees it.
#include <signal.h>
#include <sys/prctl.h>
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
#include "platform/platform_root.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"

namespace {

using namespace std::chrono_literals;
const std::string kBin = KVO_BINARY_DIR;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

pid_t spawn(const std::vector<std::string>& args, const std::string& out) {
  const std::string root = kvo::test::root();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!std::freopen(out.c_str(), "w", stdout)) _exit(126);
    setenv("KVO_PLATFORM_ROOT", root.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

struct Cmd {
  long ms;
  int code;
  std::string words;
};

// "<ms> cmd <code> kind=<k> words=<w0,...>" lines, 183 left out.
std::vector<Cmd> commands(const std::string& log) {
  std::vector<Cmd> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    Cmd c{};
    std::string cmd, kind, words;
    if (!(l >> c.ms >> cmd >> c.code >> kind >> words) || cmd != "cmd") continue;
    if (c.code == 183) continue;
    c.words = words.substr(words.find('=') + 1);
    out.push_back(c);
  }
  return out;
}

TEST(PlayerRig, FirstStartAgainstTheFakeService) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under kvo-ui-run)";
  kvo::platform::display::use_ui_panel_geometry();
  ASSERT_TRUE(kvo::test::lay_out_pictures());
  const std::string root = kvo::test::root();
  const pid_t svc = spawn({kBin + "/tools/kvo-fakesvc", "--auto", "--seconds", "30"}, root + "/svc.log");
  std::this_thread::sleep_for(300ms);
  const pid_t ui = spawn({kBin + "/bin/vistrel"}, root + "/ui.log");
  std::vector<Cmd> got;
  const auto end = std::chrono::steady_clock::now() + 20s;  // a first run builds font caches
  while (std::chrono::steady_clock::now() < end) {
    got = commands(slurp(root + "/svc.log"));
    if (got.size() >= 12) break;
    std::this_thread::sleep_for(100ms);
  }
  stop(ui);
  stop(svc);
  const std::vector<std::pair<int, std::string>> want = {
      {159, "0"}, {154, "0"}, {166, "0"}, {161, "2"}, {170, ""}, {177, "0"},
      {159, "0"}, {156, "1"}, {174, "23"}, {150, "0"}, {166, "0"}, {164, "50"},
  };
  ASSERT_GE(got.size(), want.size()) << slurp(root + "/svc.log") << slurp(root + "/ui.log");
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].code, want[i].first) << "#" << i;
    if (!want[i].second.empty()) {
      EXPECT_EQ(got[i].words.substr(0, got[i].words.find(',')), want[i].second) << "#" << i;
    }
  }
  // Nothing but the database index before the start time-out.
  EXPECT_GE(got[1].ms - got[0].ms, 2800) << "the first draw waits for the 3 s start time-out";
  // The display area: a resize request for the present output.
  EXPECT_NE(slurp(root + "/standin/display/requests.log").find("fb0 68 "), std::string::npos);
}

// Factory initialisation from the player's 'l' key, typed with xdotool: the
// service's answers come from kvo-fakesvc --auto (7 -> 121, 175 -> 123).
TEST(PlayerRig, FactoryInitialisationThroughTheKeys) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under kvo-ui-run)";
  kvo::platform::display::use_ui_panel_geometry();
  ASSERT_TRUE(kvo::test::lay_out_pictures());
  const std::string root = kvo::test::root();
  kvo::test::write_file("/proc/cmdline", "console=ttyS0 [KE_VER:3.0.8-kvo+] [LK_VER:LK1.2.4]\n");
  const pid_t svc = spawn({kBin + "/tools/kvo-fakesvc", "--auto", "--alive", "500", "--seconds", "40"},
                          root + "/svc.log");
  std::this_thread::sleep_for(300ms);
  const pid_t ui = spawn({kBin + "/bin/vistrel"}, root + "/ui.log");
  auto wait_for = [&](size_t n) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    std::vector<Cmd> got;
    while (std::chrono::steady_clock::now() < end) {
      got = commands(slurp(root + "/svc.log"));
      if (got.size() >= n) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  };
  ASSERT_GE(wait_for(12).size(), 12u) << slurp(root + "/svc.log");
  std::string window;
  {
    const std::string out = root + "/xdo.out";
    const pid_t p = spawn({"/usr/bin/xdotool", "search", "--sync", "--name", "^main_window$"}, out);
    waitpid(p, nullptr, 0);
    window = slurp(out);
    window = window.substr(0, window.find('\n'));
  }
  ASSERT_FALSE(window.empty());
  waitpid(spawn({"/usr/bin/xdotool", "windowfocus", "--sync", window}, root + "/xdo2.out"), nullptr, 0);
  const size_t before = commands(slurp(root + "/svc.log")).size();
  for (const char* key : {"l", "Right", "Return"}) {
    std::this_thread::sleep_for(700ms);
    waitpid(spawn({"/usr/bin/xdotool", "key", key}, root + "/xdo3.out"), nullptr, 0);
  }
  const std::vector<Cmd> got = wait_for(before + 2 + 1 + 4 + 12);
  stop(ui);
  stop(svc);
  std::vector<int> codes;
  for (size_t i = before; i < got.size(); ++i) codes.push_back(got[i].code);
  // Opening 288 (177, 153), OK (7), the reset after 121 (159, 156, 164, 175),
  // then after 123 the player's first start again.
  const std::vector<int> want = {177, 153, 7, 159, 156, 164, 175, 159, 154, 166, 161, 170,
                                 177, 159, 156, 174, 150, 166, 164};
  ASSERT_GE(codes.size(), want.size()) << slurp(root + "/svc.log") << slurp(root + "/ui.log");
  EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + static_cast<long>(want.size())), want)
      << slurp(root + "/svc.log");
  const std::string settings = slurp(kvo::platform::path("/kvo_data/isdbt_setting_file"));
  EXPECT_NE(settings.find("3.0.8-kvo+"), std::string::npos) << "versions of /proc/cmdline";
}

}  // namespace
