// kvo-firstmap [--timeout S] [--log FILE] -- CMD...
//
// Starts CMD and prints the milliseconds from just before its exec to the
// moment the X server maps its first top-level window ("map_ms=12.3"), then
// ends CMD (SIGTERM, SIGKILL after 2 s). CMD's output goes to FILE
// (/dev/null by default). Exit status 0 when a window was mapped, 1 when CMD
// ended or the time-out (30 s) passed first, 2 on a usage or X error.
//
// It watches the root window's children, so it wants an X server of its own
// (the rig of kvo-ui-run): the first window anyone maps is taken as CMD's.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void end_child(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int usage() {
  std::fprintf(stderr, "usage: kvo-firstmap [--timeout S] [--log FILE] -- CMD...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double timeout_s = 30;
  std::string log = "/dev/null";
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--timeout" && i + 1 < argc) {
      timeout_s = std::atof(argv[++i]);
    } else if (a == "--log" && i + 1 < argc) {
      log = argv[++i];
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "kvo-firstmap: no X display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);

  const Clock::time_point t0 = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("kvo-firstmap: fork");
    return 2;
  }
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> args(argv + i, argv + argc);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }

  const int xfd = ConnectionNumber(dpy);
  int status = 1;
  while (status == 1) {
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == MapNotify && e.xmap.event == root && !e.xmap.override_redirect) {
        std::printf("map_ms=%.1f\n", ms_since(t0));
        status = 0;
        break;
      }
    }
    if (status == 0) break;
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "kvo-firstmap: %s ended before mapping a window\n", argv[i]);
      XCloseDisplay(dpy);
      return 1;
    }
    const double left = timeout_s * 1000 - ms_since(t0);
    if (left <= 0) {
      std::fprintf(stderr, "kvo-firstmap: no window within %.0f s\n", timeout_s);
      break;
    }
    pollfd p{xfd, POLLIN, 0};
    poll(&p, 1, left < 50 ? static_cast<int>(left) + 1 : 50);
  }
  std::fflush(stdout);
  end_child(pid);
  XCloseDisplay(dpy);
  return status;
}
