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
#include "tools/toolargs/tool_args.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-monitord [--log FILE]\n"
    "The process-monitor daemon stand-in: runs under the platform root of\n"
    "KVO_PLATFORM_ROOT (or the build's default) until SIGTERM or SIGINT and prints\n"
    "one line per frame the monitored programs send.\n"
    "  --log FILE  append the lines to FILE too\n"
    "example: KVO_PLATFORM_ROOT=build/run-root kvo-monitord --log monitor.log\n";

// The one piece of state shared by the signal handler and the daemon's loop, which reads it on
// each round.
std::atomic<bool> g_stop{false};

// Does no more than set the flag, since little else may be done inside a signal handler. Removing
// the files and writing the last log line are left to normal code after run() returns.
void on_signal(int) { g_stop.store(true); }

}  // namespace

int main(int argc, char** argv) {
  if (const auto done =
          kvo::tools::check_options("kvo-monitord", argc, argv, kHelp, {{"--log", 1}}))
    return *done;
  const char* log_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      log_path = argv[++i];
    } else {
      return kvo::tools::bad_argument("kvo-monitord",
                                      std::strcmp(argv[i], "--log") == 0
                                          ? std::string("--log needs a file")
                                          : std::string("unexpected argument ") + argv[i]);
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
  // With SIGPIPE ignored, printing to a pipe whose reader has gone gives a write error instead of
  // killing the process before it can clean up.
  std::signal(SIGPIPE, SIG_IGN);

  int status = 0;
  {
    // The inner block makes the daemon's destructor run before the log is closed: it calls
    // close(), which still records "stopped" through this FILE.
    kvo::monitord::Daemon daemon(log);
    if (daemon.open())
      daemon.run(g_stop);
    else
      status = 1;
  }
  if (log) std::fclose(log);
  return status;
}
