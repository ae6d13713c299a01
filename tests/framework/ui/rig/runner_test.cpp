// kvo-ui-run ends everything it started and never leaves its caller waiting:
// an X server that sleeps through SIGTERM is killed, and a process the
// command left behind cannot hold the caller's output open. Runners started
// at once bring their servers up one after the other, and a server that ends
// before giving its display is reported with what it said. The X server is a
// stand-in script on PATH, so that the cases do not depend on the races of a
// real one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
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
  double marked = -1;  // when the output first held the mark (-1: never)
  int status = -1;
  std::string out;
  bool hung = false;
};

// Writes an executable "Xvfb" into `dir` running the shell lines `body`.
void write_xvfb(const std::string& dir, const std::string& body) {
  const std::string path = dir + "/Xvfb";
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

constexpr const char* kGiveDisplay = "echo 99 >&3\nexec 3>&-\nexec sleep 600\n";

// An X server that gives display 99 on its display descriptor and then
// sleeps (through SIGTERM when `deaf`).
void write_server(const std::string& dir, bool deaf) {
  write_xvfb(dir, std::string(deaf ? "trap '' TERM\n" : "") + kGiveDisplay);
}

// An X server that takes half a second to start and fails, as a real one
// does when another compiles its keymap at the same time, when it finds
// another stand-in starting.
void write_exclusive_server(const std::string& dir) {
  write_xvfb(
      dir,
      "mkdir '" + dir + "/starting' 2>/dev/null || " +
          "{ echo 'Fatal server error: Failed to activate virtual core keyboard' >&2; exit 1; }\n" +
          "sleep 0.5\nrmdir '" + dir + "/starting'\n" + kGiveDisplay);
}

std::string runner_path() { return std::string(KVO_BINARY_DIR) + "/tools/kvo-ui-run"; }

// Runs `argv` with the stand-in server first on PATH; reads its output and
// errors until they close (at most 60 s: the runner's start-up waits its turn
// behind every other runner's X server on the machine) and reaps it. Notes
// when the output first holds `mark`.
Outcome run_command(const std::string& bin_dir, const std::vector<std::string>& argv,
                    const std::string& mark = "") {
  int fds[2];
  Outcome o;
  if (pipe(fds) != 0) return o;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string path = bin_dir + ":" + std::getenv("PATH");
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    setenv("PATH", path.c_str(), 1);
    unsetenv("DISPLAY");
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  const auto end = start + std::chrono::seconds(60);
  char buf[256];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) {
      o.hung = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    o.out.append(buf, static_cast<size_t>(n));
    if (o.marked < 0 && !mark.empty() && o.out.find(mark) != std::string::npos)
      o.marked = std::chrono::duration<double>(Clock::now() - start).count();
  }
  close(fds[0]);
  if (o.hung) kill(-pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

// Runs kvo-ui-run -- sh -c `script`.
Outcome run_runner(const std::string& bin_dir, const std::string& script,
                   const std::string& mark = "") {
  return run_command(bin_dir, {runner_path(), "--", "sh", "-c", script}, mark);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A PC has no boot loader that names the versions on the kernel's command
// line: the runner's stand-in names the running kernel, so the system
// information screen has something to show.
TEST(UiRunner, BootCommandLineNamesTheVersions) {
  const std::string dir = kvo::test::root();
  write_server(dir, false);
  const Outcome o = run_runner(dir, "cat \"$KVO_PLATFORM_ROOT/proc/cmdline\"");
  ASSERT_FALSE(o.hung) << o.out;
  EXPECT_EQ(o.status, 0) << o.out;
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_NE(o.out.find(std::string("[KE_VER:") + u.release + "]"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("[LK_VER:PC stand-in]"), std::string::npos) << o.out;
}

TEST(UiRunner, AServerThatSleepsThroughSigtermIsKilled) {
  const std::string dir = kvo::test::root();
  write_server(dir, true);
  const Outcome o = run_runner(dir, "echo display $DISPLAY", "display :99\n");
  ASSERT_FALSE(o.hung) << "the runner waited on its X server: " << o.out;
  EXPECT_EQ(o.status, 0);
  ASSERT_GE(o.marked, 0) << o.out;
  // From the command's end: SIGTERM, then SIGKILL 2 s later (not the 600 s
  // the server would sleep).
  EXPECT_LT(o.seconds - o.marked, 10.0);
}

TEST(UiRunner, NothingTheCommandStartedOutlivesIt) {
  const std::string dir = kvo::test::root();
  write_server(dir, false);
  // The background sleep holds the output; it ends with the command.
  const Outcome o = run_runner(dir, "sleep 600 & echo started; exit 3", "started\n");
  ASSERT_FALSE(o.hung) << "a process the command left kept the output open: " << o.out;
  EXPECT_EQ(o.status, 3) << "the command's exit status";
  ASSERT_GE(o.marked, 0) << o.out;
  EXPECT_LT(o.seconds - o.marked, 10.0) << "from the command's end (not the 600 s of its sleep)";
}

TEST(UiRunner, RunnersStartedAtOnceBringTheirServersUpInTurn) {
  const std::string dir = kvo::test::root();
  write_exclusive_server(dir);
  const Outcome o = run_command(
      dir,
      {"/bin/sh", "-c",
       "for i in 1 2 3 4; do (\"$0\" -- sh -c 'echo display $DISPLAY'; echo \"status $?\") & done; wait",
       runner_path()});
  ASSERT_FALSE(o.hung) << o.out;
  EXPECT_EQ(count(o.out, "status 0\n"), 4u) << o.out;
  EXPECT_EQ(count(o.out, "display :99\n"), 4u) << o.out;
  EXPECT_EQ(count(o.out, "virtual core keyboard"), 0u) << o.out;
}

TEST(UiRunner, AServerThatEndsBeforeItsDisplayIsReportedWithWhatItSaid) {
  const std::string dir = kvo::test::root();
  write_xvfb(dir, "echo 'Fatal server error: no screens found' >&2\nexit 1\n");
  const Outcome o = run_runner(dir, "echo ran");
  ASSERT_FALSE(o.hung) << o.out;
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out.find("ran\n"), std::string::npos) << "the command does not run without a display";
  // Told from the end of the server's descriptor, not after the 30 s wait
  // for a display that cannot come (which reports a time-out).
  EXPECT_NE(o.out.find("Xvfb ended before giving its display"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Fatal server error: no screens found"), std::string::npos) << o.out;
}

}  // namespace
