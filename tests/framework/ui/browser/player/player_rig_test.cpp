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
  const auto end = std::chrono::steady_clock::now() + 12s;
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

}  // namespace
