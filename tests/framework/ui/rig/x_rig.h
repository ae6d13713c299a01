// The X test rig's helpers, shared by every test that drives a user-interface
// program under kvo-ui-run: programs (xdotool, kvo-xshot) run with a time
// limit, windows found by name within a limit and with the reason when they
// never come, keys typed, screenshots read, and kvo-fakesvc's log read back
// as commands. No wait here can outlast its limit: a window that never comes
// fails the case with a message instead of stalling it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/platform_root.h"
#include "tests/support/spawn.h"
#include "tools/kvo-uiassets/asset_colour.h"

namespace kvo::test::xrig {

using namespace std::chrono_literals;

inline const std::string kBin = KVO_BINARY_DIR;

// How a program run by run() ended.
struct Run {
  int status = -1;         // its exit status; -1 when a signal or the limit ended it
  bool timed_out = false;  // killed at the limit
  std::string out;         // its standard output
};

// Runs a program (a path, or a name looked up in PATH) to its end, killing it
// once `limit` has passed.
inline Run run(const std::vector<std::string>& args, std::chrono::milliseconds limit = 10s) {
  static int n = 0;
  const std::string file =
      kvo::test::root() + "/xrig-" + std::to_string(getpid()) + "-" + std::to_string(++n) + ".out";
  Run r;
  const pid_t pid = spawn_logged(args, file);
  if (pid < 0) return r;
  const auto end = std::chrono::steady_clock::now() + limit;
  int st = 0;
  for (;;) {
    const pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) break;
    if (w < 0) return r;
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  r.out = file_text(file);
  std::remove(file.c_str());
  if (!r.timed_out && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

// "" while `pid` runs; once it has ended, how (it is left for its owner to reap).
inline std::string ended(pid_t pid) {
  if (pid <= 0) return {};
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != pid)
    return {};
  if (info.si_code == CLD_EXITED) return "exited with status " + std::to_string(info.si_status);
  return std::string("killed by signal ") + std::to_string(info.si_status) + " (" +
         strsignal(info.si_status) + ")";
}

// The id of the first window whose name matches `name` (a regular
// expression), waiting at most `limit`. "" when none came, with the reason in
// `why`: the limit passed, or `program` (when given) ended first.
inline std::string find_window(const std::string& name, std::string* why, pid_t program = -1,
                               std::chrono::milliseconds limit = 30s) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const Run r = run({"xdotool", "search", "--name", name}, 5s);
    if (r.status == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
    if (const std::string how = ended(program); !how.empty()) {
      if (why) *why = "the program " + how + " before a window named " + name + " appeared";
      return {};
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent >= limit) {
      if (why)
        *why =
            "no window named " + name + " within " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) +
            " ms";
      return {};
    }
    std::this_thread::sleep_for(100ms);
  }
}

// Gives `window` the input focus (xdotool waits until it has it). False, with
// the reason in `why`, when that did not happen within `limit`.
inline bool focus(const std::string& window, std::string* why,
                  std::chrono::milliseconds limit = 10s) {
  const Run r = run({"xdotool", "windowfocus", "--sync", window}, limit);
  if (r.status == 0) return true;
  if (why)
    *why = r.timed_out
               ? "window " + window + " did not get the input focus in time"
               : "xdotool windowfocus " + window + " failed (" + std::to_string(r.status) + ")";
  return false;
}

// Finds the window named `name` and focuses it: its id, or "" with the reason.
inline std::string find_and_focus(const std::string& name, std::string* why, pid_t program = -1,
                                  std::chrono::milliseconds limit = 30s) {
  const std::string window = find_window(name, why, program, limit);
  if (window.empty() || !focus(window, why)) return {};
  return window;
}

// Types keys (xdotool key ARGS...); false when xdotool failed or hung.
inline bool key(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"xdotool", "key"};
  args.insert(args.end(), keys.begin(), keys.end());
  return run(args, 5s).status == 0;
}
inline bool key(const std::string& k) { return key(std::vector<std::string>{k}); }

// The colour at (x, y) of a fresh screenshot (kvo-xshot; tried three times,
// as a window being replaced can fail one); false when none was taken.
inline bool pixel(int x, int y, kvo::uiassets::Rgb* c) {
  const std::string shot = kvo::test::root() + "/shot.png";
  GdkPixbuf* pb = nullptr;
  for (int i = 0; i < 3 && !pb; ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    if (run({kBin + "/tools/kvo-xshot", shot}).status == 0)
      pb = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
  }
  if (!pb) return false;
  const guchar* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) +
                    x * gdk_pixbuf_get_n_channels(pb);
  *c = {p[0], p[1], p[2]};
  g_object_unref(pb);
  return true;
}

inline bool same_colour(kvo::uiassets::Rgb a, kvo::uiassets::Rgb b) {
  return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

// Waits until `done` holds, checking every `step`; false after `limit`.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                       std::chrono::milliseconds step = 50ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// Waits until the pixel at (x, y) has the fill colour of `picture` (a file
// of "/kvo_gtk/share/img/").
inline bool wait_colour(int x, int y, const std::string& picture,
                        std::chrono::milliseconds limit = 5000ms) {
  const auto want = kvo::uiassets::fill_colour("/kvo_gtk/share/img/" + picture);
  return wait_until(
      [&] {
        kvo::uiassets::Rgb c{};
        return pixel(x, y, &c) && same_colour(c, want);
      },
      limit, 100ms);
}

// One command as kvo-fakesvc logged it: "<ms> cmd <code> kind=<k> words=<w0,...>".
struct Cmd {
  long ms = 0;  // since the fake service started
  int code = 0;
  std::vector<int32_t> words;
};

// The commands of kvo-fakesvc's log, the display-output monitor's 183 left out.
inline std::vector<Cmd> parse_commands(const std::string& log) {
  std::vector<Cmd> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    Cmd c;
    std::string cmd, kind, words;
    if (!(l >> c.ms >> cmd >> c.code >> kind >> words) || cmd != "cmd" || c.code == 183) continue;
    std::istringstream w(words.substr(words.find('=') + 1));
    std::string v;
    while (std::getline(w, v, ','))
      if (!v.empty()) c.words.push_back(static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 10)));
    out.push_back(c);
  }
  return out;
}

// Ends a started program (SIGKILL) and reaps it; the pid becomes -1.
inline void stop(pid_t& pid) {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

}  // namespace kvo::test::xrig
