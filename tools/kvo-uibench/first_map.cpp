// kvo-firstmap [--timeout S] [--quiet MS] [--log FILE] -- CMD...
//
// Starts CMD and prints the milliseconds from just before its exec to the
// moment the X server maps its first top-level window ("map_ms=12.3"), and
// to the moment its first frame is drawn and settled ("frame_ms=45.6"): the
// window's pixels, read every few milliseconds after the map, last changed
// then and stayed the same for the quiet time after (default 400 ms; the
// reading stops at the time-out too). Then it ends CMD (SIGTERM, SIGKILL
// after 2 s). CMD's output goes to FILE
// (/dev/null by default). Exit status 0 when a window was mapped, 1 when CMD
// ended or the time-out (30 s) passed first, 2 on a usage or X error.
//
// It watches the root window's children, so it wants an X server of its own
// (the rig of kvo-ui-run): the first window anyone maps is taken as CMD's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

#include "tools/toolargs/tool_args.h"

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
  std::fprintf(stderr, "usage: kvo-firstmap [--timeout S] [--quiet MS] [--log FILE] -- CMD...\n");
  return 2;
}

// A window gone meanwhile (or not viewable yet) only fails the reading.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// A digest of the window's pixels; 0 when they cannot be read.
uint64_t window_digest(Display* dpy, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable || a.width <= 0 ||
      a.height <= 0)
    return 0;
  XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!img) return 0;
  uint64_t h = 1469598103934665603ull ^ (static_cast<uint64_t>(a.width) << 32 | a.height);
  const size_t bytes = static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(img->height);
  for (size_t k = 0; k < bytes; ++k)
    h = (h ^ static_cast<uint8_t>(img->data[k])) * 1099511628211ull;
  XDestroyImage(img);
  return h | 1;
}

// Reads the window's pixels every `step_ms` until they stay the same for
// `quiet_ms` (or the deadline passes); returns when they last changed.
Clock::time_point settled(Display* dpy, Window w, double quiet_ms, Clock::time_point deadline) {
  constexpr int step_ms = 10;
  uint64_t last = 0;
  Clock::time_point changed = Clock::now();
  for (;;) {
    const uint64_t d = window_digest(dpy, w);
    const Clock::time_point now = Clock::now();
    if (d != last) {
      last = d;
      changed = now;
    } else if (d != 0 &&
               std::chrono::duration<double, std::milli>(now - changed).count() >= quiet_ms) {
      return changed;
    }
    if (now >= deadline) return changed;
    usleep(step_ms * 1000);
  }
}

}  // namespace

constexpr const char* kHelp =
    "usage: kvo-firstmap [--timeout S] [--quiet MS] [--log FILE] -- CMD...\n"
    "Starts CMD and prints the milliseconds from just before its exec to the X server's\n"
    "map of its first top-level window (map_ms=) and to its first frame drawn and settled\n"
    "(frame_ms=: the window's pixels last changed then and stayed for the quiet time).\n"
    "Then it ends CMD. It wants an X server of its own (the rig of kvo-ui-run): the\n"
    "first window anyone maps is taken as CMD's. Status 0 when a window was mapped, 1\n"
    "when CMD ended or the time-out passed first, 2 on a usage or X error.\n"
    "  --timeout S   give up after S seconds (default 30)\n"
    "  --quiet MS    the pixels' quiet time that ends the frame (default 400)\n"
    "  --log FILE    where CMD's output goes (default /dev/null)\n"
    "  -- CMD...     the program started, with its arguments\n"
    "example: kvo-ui-run -- build/tools/kvo-firstmap -- build/tools/kvo-gtk-minimal\n";

int main(int argc, char** argv) {
  if (const auto status = kvo::tools::check_options(
          "kvo-firstmap", argc, argv, kHelp, {{"--timeout", 1}, {"--quiet", 1}, {"--log", 1}}))
    return *status;
  double timeout_s = 30;
  double quiet_ms = 400;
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
    } else if (a == "--quiet" && i + 1 < argc) {
      quiet_ms = std::atof(argv[++i]);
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
  XSetErrorHandler(ignore_x_error);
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
        std::fflush(stdout);
        const auto deadline =
            t0 + std::chrono::milliseconds(static_cast<int64_t>(timeout_s * 1000));
        const Clock::time_point done = settled(dpy, e.xmap.window, quiet_ms, deadline);
        std::printf("frame_ms=%.1f\n",
                    std::chrono::duration<double, std::milli>(done - t0).count());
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
