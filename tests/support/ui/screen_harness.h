// Screen harness: the user interface's screens in the test's own process,
// under the rig's X server (kvo-ui-run) and in its private network: settings,
// transport, event queue, main window and the screen modules come up as in the
// program, a GTK main loop runs on a thread of its own, and the test thread
// stands in for the event thread, driving kvo_gui_screen_dispatch. A UDP peer
// on the service's command port records what the screens send.
//
//   kvo::test::ScreenHarness h;
//   ASSERT_TRUE(h.start(265));
//   h.post(0xff54);
//   ASSERT_TRUE(h.run_until([] { return ...; }));
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kvo::test {

struct SentCommand {
  int32_t code = -1;
  std::vector<int32_t> words;
};

class ScreenHarness {
 public:
  ScreenHarness() = default;
  ~ScreenHarness();
  ScreenHarness(const ScreenHarness&) = delete;
  ScreenHarness& operator=(const ScreenHarness&) = delete;

  // Brings everything up with `first` as the current screen entered from
  // `prev`. False (with the reason in error()) when there is no X display or
  // the peer's port cannot be bound.
  // Without `main_loop` nothing draws (no expose ever arrives).
  bool start(int32_t first, int32_t prev = 255, bool main_loop = true);
  // Leaves the current screen's window, stops the main loop and the transport.
  void stop();
  const std::string& error() const { return error_; }

  // Posts an event to the GUI event queue.
  void post(int32_t event);
  // One turn of the event thread: the next queued event, else 0.
  void turn();
  // Turns every 20 ms until `done` holds (true) or `timeout_ms` passed (false).
  bool run_until(const std::function<bool()>& done, int timeout_ms = 3000);
  // Turns for `ms`.
  void run_for(int ms);
  // Posts a key and turns until the queue is empty (at least one turn).
  void key(int32_t keyval);

  int32_t screen() const;
  int32_t prev_screen() const;

  // Commands the screens sent to the service since the last call, waiting up
  // to `wait_ms` for the first one.
  std::vector<SentCommand> commands(int wait_ms = 200);

  // The main window's picture (caller unrefs), after the GTK loop drew.
  GdkPixbuf* screenshot();

 private:
  std::string error_;
  int peer_ = -1;
  bool started_ = false;
  std::thread loop_;
};

// Writes the picture manifest's pictures under the current platform root.
bool lay_out_pictures();

// The X key symbols the screens' tests press.
namespace keys {
inline constexpr int32_t kLeft = 0xff51, kUp = 0xff52, kRight = 0xff53, kDown = 0xff54,
                         kReturn = 0xff0d, kEscape = 0xff1b, kF2 = 0xffbf, kF4 = 0xffc1;
}  // namespace keys

// "code [w0, w1, ...]" of a command, for messages.
std::string describe(const SentCommand& c);
// The codes of a command list.
std::vector<int32_t> codes(const std::vector<SentCommand>& list);

}  // namespace kvo::test
