// kvo-ui-run ends everything it started and never leaves its caller waiting:
// an X server that sleeps through SIGTERM is killed, and a process the
// command left behind cannot hold the caller's output open. The X server is a
// stand-in script on PATH, so that the cases do not depend on the race that
// makes a real one miss its SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/platform_root.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
  double seconds = 0;  // until the output closed and the runner ended
  int status = -1;
  std::string out;
  bool hung = false;
};

// Writes an executable "Xvfb" into `dir` that gives display 99 on its
// display descriptor and then sleeps (through SIGTERM when `deaf`).
void write_server(const std::string& dir, bool deaf) {
  const std::string path = dir + "/Xvfb";
  std::ofstream(path) << "#!/bin/sh\n"
                      << (deaf ? "trap '' TERM\n" : "") << "echo 99 >&3\nexec 3>&-\nexec sleep 600\n";
  chmod(path.c_str(), 0755);
}

// Runs kvo-ui-run -- sh -c `script` with the stand-in server first on PATH;
// reads its output until it closes (at most 20 s) and reaps it.
Outcome run_runner(const std::string& bin_dir, const std::string& script) {
  int fds[2];
  Outcome o;
  if (pipe(fds) != 0) return o;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    const std::string path = bin_dir + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    unsetenv("DISPLAY");
    const std::string runner = std::string(KVO_BINARY_DIR) + "/tools/kvo-ui-run";
    execl(runner.c_str(), runner.c_str(), "--", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  const auto end = start + std::chrono::seconds(20);
  char buf[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) {
      o.hung = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    o.out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (o.hung) kill(-pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

TEST(UiRunner, AServerThatSleepsThroughSigtermIsKilled) {
  const std::string dir = kvo::test::root();
  write_server(dir, true);
  const Outcome o = run_runner(dir, "echo display $DISPLAY");
  ASSERT_FALSE(o.hung) << "the runner waited on its X server: " << o.out;
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("display :99\n"), std::string::npos) << o.out;
  EXPECT_LT(o.seconds, 10.0) << "SIGTERM, then SIGKILL 2 s later";
}

TEST(UiRunner, NothingTheCommandStartedOutlivesIt) {
  const std::string dir = kvo::test::root();
  write_server(dir, false);
  // The background sleep holds the output; it ends with the command.
  const Outcome o = run_runner(dir, "sleep 600 & echo started; exit 3");
  ASSERT_FALSE(o.hung) << "a process the command left kept the output open: " << o.out;
  EXPECT_EQ(o.status, 3) << "the command's exit status";
  EXPECT_NE(o.out.find("started\n"), std::string::npos) << o.out;
  EXPECT_LT(o.seconds, 10.0);
}

}  // namespace
