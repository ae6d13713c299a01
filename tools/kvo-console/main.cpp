// kvo-console --root DIR [--timeout SECONDS] [LINE...]: writes lines into the
// service's console (the "/dev/console" FIFO under the platform root), or,
// without lines, every line of its standard input.
//
// Each line is written and then waited for: it counts as delivered once the
// service has taken it out of the FIFO. A line nobody takes within the time-out
// (10 s unless given; a service not running, or one without its console) is a
// failure: the tool says so and exits with 1. A line written before the
// service opens its console is taken when it does, within the time-out.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/devices/console/console_device.h"
#include "platform/platform_root.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-console --root DIR [--timeout SECONDS] [LINE...]\n"
    "Writes lines into the service's console (the \"/dev/console\" FIFO under the\n"
    "platform root), or, without lines, every line of its standard input. Each line\n"
    "counts as delivered once the service has read it; a line nobody reads within\n"
    "the time-out is a failure (status 1).\n"
    "  --root DIR         the platform root of the running service (an existing folder)\n"
    "  --timeout SECONDS  how long a line may wait to be read (default 10)\n"
    "example: kvo-console --root build/run-root \"show\"\n";

using Clock = std::chrono::steady_clock;

// Bytes written and not yet read out of the FIFO.
int unread(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Writes the text (the FIFO is non-blocking: a full FIFO is waited on) and
// waits until it has been read, up to the deadline.
bool deliver(int fd, const std::string& text, Clock::time_point deadline) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      std::perror("kvo-console");
      return false;
    }
    if (Clock::now() >= deadline) return false;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 20);
  }
  for (;;) {
    const int left = unread(fd);
    if (left == 0) return true;
    if (left < 0) {
      std::perror("kvo-console");
      return false;
    }
    if (Clock::now() >= deadline) return false;
    usleep(10 * 1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options("kvo-console", argc, argv, kHelp,
                                                  {{"--root", 1}, {"--timeout", 1}}))
    return *done;
  std::vector<std::string> lines;
  bool have_root = false;
  double timeout_s = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) {
      if (!kvo::tools::use_root("kvo-console", argv[++i])) return 1;
      have_root = true;
    } else if (a == "--timeout" && i + 1 < argc) {
      char* end = nullptr;
      timeout_s = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(timeout_s > 0) || timeout_s > 3600) {
        std::fprintf(stderr, "kvo-console: --timeout wants seconds (above 0, at most 3600)\n");
        return 2;
      }
    } else {
      lines.push_back(a);
    }
  }
  if (!have_root) return kvo::tools::bad_argument("kvo-console", "no --root DIR given");
  if (!kvo::platform::console::make_fifo()) {
    std::fprintf(stderr, "kvo-console: cannot make %s\n",
                 kvo::platform::console::fifo_path().c_str());
    return 1;
  }
  // Read and write, so the open never waits for the service (and the lines
  // stay in the FIFO until it opens its end).
  const int fd =
      ::open(kvo::platform::console::fifo_path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::perror("kvo-console");
    return 1;
  }
  const auto timeout =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
  auto send = [&](const std::string& line) {
    if (deliver(fd, line + "\n", Clock::now() + timeout)) return true;
    std::fprintf(
        stderr,
        "kvo-console: nothing read \"%s\" within %g s (is the service running with its console?)\n",
        line.c_str(), timeout_s);
    return false;
  };
  bool ok = true;
  if (!lines.empty()) {
    for (const std::string& l : lines) ok = ok && send(l);
  } else {
    std::string l;
    while (ok && std::getline(std::cin, l)) ok = send(l);
  }
  ::close(fd);
  return ok ? 0 : 1;
}
