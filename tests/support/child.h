// Test support: runs a piece of a test in a child process of its own (a
// process limit, a changed user, a signal disposition that must not touch
// the test program), its standard output captured.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace kvo::test {

struct ChildRun {
  int status = -1;  // what waitpid gave (WIFEXITED, WEXITSTATUS, ...)
  std::string out;  // the child's standard output
  bool started = false;
};

// Forks, runs `body` in the child and ends it with body's value as its exit
// status (standard output flushed first); the parent reads the child's output
// to its end and waits for it.
inline ChildRun run_in_child(const std::function<int()>& body) {
  ChildRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  const pid_t child = fork();
  if (child < 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    const int rc = body();
    std::fflush(stdout);
    _exit(rc);
  }
  run.started = true;
  close(out[1]);
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    run.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  if (waitpid(child, &run.status, 0) != child) run.status = -1;
  return run;
}

}  // namespace kvo::test
