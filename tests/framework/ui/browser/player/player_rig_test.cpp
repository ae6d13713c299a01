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
#include "tests/framework/ui/rig/x_rig.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"

namespace {

using namespace std::chrono_literals;
// Runs the real program and the fake service as two child processes and judges the player by the
// service's log alone. Each test starts the service first, then the UI, and polls the log until
// enough commands have arrived or 20 s have passed. Both children are stopped before the command
// sequences are compared. The first test covers a plain first start, the second a factory
// initialisation typed as keys, which has to end in the same first start again.
const std::string kBin = KVO_BINARY_DIR;

using kvo::test::file_text;
using kvo::test::xrig::Cmd;
using kvo::test::xrig::stop;

// The child's stdout goes to a file, which is what the tests poll. The environment is changed
// after the fork, so the test process keeps its own. The child leaves through _exit, because a
// plain exit would run the test program's exit handlers and flush its copied buffers a second
// time.
pid_t spawn(const std::vector<std::string>& args, const std::string& out) {
  const std::string root = kvo::test::root();
  const pid_t pid = fork();
  if (pid == 0) {
    // Has the kernel kill the child when its parent dies, so an aborted test leaves no service or
    // UI running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!std::freopen(out.c_str(), "w", stdout)) _exit(126);
    setenv("KVO_PLATFORM_ROOT", root.c_str(), 1);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which stay alive until execv replaces the
    // process.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

std::vector<Cmd> commands(const std::string& log) { return kvo::test::xrig::parse_commands(log); }

TEST(PlayerRig, FirstStartAgainstTheFakeService) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under kvo-ui-run)";
  kvo::platform::display::use_ui_panel_geometry();
  ASSERT_TRUE(kvo::test::lay_out_pictures());
  const std::string root = kvo::test::root();
  pid_t svc = spawn({kBin + "/tools/kvo-fakesvc", "--auto", "--seconds", "30"}, root + "/svc.log");
  std::this_thread::sleep_for(300ms);
  pid_t ui = spawn({kBin + "/bin/vistrel"}, root + "/ui.log");
  std::vector<Cmd> got;
  const auto end = std::chrono::steady_clock::now() + 20s;  // a first run builds font caches
  while (std::chrono::steady_clock::now() < end) {
    // The whole log is parsed anew on each pass, so got holds the full run so far and not just the
    // latest commands.
    got = commands(file_text(root + "/svc.log"));
    if (got.size() >= 12) break;
    std::this_thread::sleep_for(100ms);
  }
  stop(ui);
  stop(svc);
  // An empty second field, as for 170, means that the first word is not compared.
  const std::vector<std::pair<int, std::string>> want = {
      {159, "0"}, {154, "0"}, {166, "0"},  {161, "2"}, {170, ""},  {177, "0"},
      {159, "0"}, {156, "1"}, {174, "23"}, {150, "0"}, {166, "0"}, {164, "50"},
  };
  ASSERT_GE(got.size(), want.size()) << file_text(root + "/svc.log") << file_text(root + "/ui.log");
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].code, want[i].first) << "#" << i;
    if (!want[i].second.empty()) {
      ASSERT_FALSE(got[i].words.empty()) << "#" << i;
      EXPECT_EQ(std::to_string(got[i].words[0]), want[i].second) << "#" << i;
    }
  }
  // Nothing but the database index before the start time-out.
  EXPECT_GE(got[1].ms - got[0].ms, 2800) << "the first draw waits for the 3 s start time-out";
  // The display area: a resize request for the present output.
  EXPECT_NE(file_text(root + "/standin/display/requests.log").find("fb0 68 "), std::string::npos);
}

// Factory initialisation from the player's 'l' key, typed with xdotool: the
// service's answers come from kvo-fakesvc --auto (7 -> 121, 175 -> 123).
TEST(PlayerRig, FactoryInitialisationThroughTheKeys) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under kvo-ui-run)";
  kvo::platform::display::use_ui_panel_geometry();
  ASSERT_TRUE(kvo::test::lay_out_pictures());
  const std::string root = kvo::test::root();
  kvo::test::write_file("/proc/cmdline", "console=ttyS0 [KE_VER:3.0.8-kvo+] [LK_VER:LK1.2.4]\n");
  pid_t svc = spawn({kBin + "/tools/kvo-fakesvc", "--auto", "--alive", "500", "--seconds", "40"},
                    root + "/svc.log");
  std::this_thread::sleep_for(300ms);
  pid_t ui = spawn({kBin + "/bin/vistrel"}, root + "/ui.log");
  // Returns what it has when the 20 s are over, even if that is fewer than n, so the caller has to
  // check the size.
  auto wait_for = [&](size_t n) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    std::vector<Cmd> got;
    while (std::chrono::steady_clock::now() < end) {
      got = commands(file_text(root + "/svc.log"));
      if (got.size() >= n) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  };
  // The keys have to wait for all twelve commands of the first start; a late one would otherwise
  // be counted among those the keys cause.
  ASSERT_GE(wait_for(12).size(), 12u) << file_text(root + "/svc.log");
  std::string why;
  ASSERT_FALSE(kvo::test::xrig::find_and_focus("^main_window$", &why, ui).empty())
      << why << "\n"
      << file_text(root + "/ui.log");
  const size_t before = commands(file_text(root + "/svc.log")).size();
  // The pause before each key gives the screen opened by l time to appear before it gets the next
  // two.
  for (const char* key : {"l", "Right", "Return"}) {
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(kvo::test::xrig::key(key)) << "xdotool key " << key;
  }
  // The sum is 2 for opening 288, 1 for OK, 4 for the reset and 12 for the new first start: 19,
  // the length of the list below.
  const std::vector<Cmd> got = wait_for(before + 2 + 1 + 4 + 12);
  stop(ui);
  stop(svc);
  std::vector<int> codes;
  for (size_t i = before; i < got.size(); ++i) codes.push_back(got[i].code);
  // Opening 288 (177, 153), OK (7), the reset after 121 (159, 156, 164, 175),
  // then after 123 the player's first start again.
  const std::vector<int> want = {177, 153, 7,   159, 156, 164, 175, 159, 154, 166,
                                 161, 170, 177, 159, 156, 174, 150, 166, 164};
  ASSERT_GE(codes.size(), want.size())
      << file_text(root + "/svc.log") << file_text(root + "/ui.log");
  // Just the first 19 codes are compared, so commands that follow them do no harm.
  EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + static_cast<long>(want.size())), want)
      << file_text(root + "/svc.log");
  const std::string settings = file_text(kvo::platform::path("/kvo_data/isdbt_setting_file"));
  EXPECT_NE(settings.find("3.0.8-kvo+"), std::string::npos) << "versions of /proc/cmdline";
}

}  // namespace
