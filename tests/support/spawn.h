// Test support: starts a program beside the test, its standard output going
// to a log file the test reads while it runs.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvo::test {

// Starts args[0] (a path, or a name looked up in PATH) with the rest as its
// arguments and its standard output in `log`; `input`, when not null, gets
// the write end of a pipe to its standard input. The program is killed when
// the test process ends. Its pid, or -1.
inline pid_t spawn_logged(const std::vector<std::string>& args, const std::string& log,
                          int* input = nullptr) {
  int fds[2] = {-1, -1};
  if (input && pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (input) {
      dup2(fds[0], 0);
      close(fds[1]);
    }
    FILE* f = std::freopen(log.c_str(), "w", stdout);
    (void)f;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (input) {
    close(fds[0]);
    if (pid < 0) {
      close(fds[1]);
      return -1;
    }
    *input = fds[1];
  }
  return pid;
}

// The whole of a file (a started program's log so far); "" when absent.
inline std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kvo::test
