// Test support: runs a shell command line and captures its standard output,
// for tests that drive the project's tools (or python3, nm) as a user would.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kvo::test {

// The command's standard output. `status`, when given, receives its exit
// code, or -1 when it could not be started or did not exit by itself.
inline std::string run_command(const std::string& command, int* status = nullptr) {
  std::string out;
  if (status) *status = -1;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int rc = ::pclose(p);
  if (status) *status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace kvo::test
