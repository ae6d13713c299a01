// kvo-monitord: the process-monitor daemon stand-in.
//
//   kvo-monitord [--log FILE]
//
// Runs under the platform root of KVO_PLATFORM_ROOT (or the build's default)
// until SIGTERM or SIGINT; prints one line per frame received.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tools/kvo-monitord/monitor_daemon.h"

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop.store(true); }

}  // namespace

int main(int argc, char** argv) {
  const char* log_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      log_path = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--log FILE]\n", argv[0]);
      return 2;
    }
  }
  FILE* log = nullptr;
  if (log_path && !(log = std::fopen(log_path, "a"))) {
    std::perror(log_path);
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  int status = 0;
  {
    kvo::monitord::Daemon daemon(log);
    if (daemon.open())
      daemon.run(g_stop);
    else
      status = 1;
  }
  if (log) std::fclose(log);
  return status;
}
