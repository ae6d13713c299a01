// How the display stand-in answers ioctl requests, and how to add some.
//
// Every node of the device ("/dev/fb0" and "/dev/graphics/fb0" are one node)
// looks a request up in one table of handlers. To add requests:
//   1. write them in a file of your own in this folder, e.g. fb_ui_requests.cpp,
//      with one function `void install_<name>_requests()` that calls
//      add_request() for each;
//   2. declare that function in extensions.h and call it from
//      install_extensions() in extensions.cpp (one line each).
// A handler runs with the device's lock held and the state below; it returns
// what the ioctl returns (0, a value, or -1 with errno set). It must check every
// size, address and rectangle it is given (EINVAL), and reach physical memory
// only through State::physical(). A request added again replaces the earlier
// handler. Keep state of your own in your file, or add fields to State.
// fb0's FBIO_WAITFORVSYNC is the one request outside the table: it blocks until
// the next vsync, so it never takes the device's lock (video_plane.cpp).
#pragma once

#include <linux/fb.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/display/display.h"

namespace kvo::platform::display {

enum class Node { kFb, kCcfb, kOverlay, kComposite, kHpd };

const char* node_name(Node node);

// One frame queued with fb0 request 98: the 29 words of the push record.
struct VideoFrame {
  uint32_t words[29] = {};
  int64_t due_ms = 0;  // monotonic time at which it goes on screen
};

struct State {
  Settings settings;  // re-read before each request when the file changed

  // Graphics plane (fb0).
  fb_var_screeninfo var{};
  uint32_t fb_base = 0;  // physical address and size of region "fb"
  uint32_t fb_size = 0;
  bool layer_enabled[8] = {true, true, true, true, true, true, true, true};
  uint32_t layer_alpha[8] = {255, 255, 255, 255, 255, 255, 255, 255};
  uint8_t background[3] = {0, 0, 0};  // r, g, b of the last colour set
  uint32_t composite_guard = 1;       // last word of request 33

  // Video plane.
  bool vsync_on = false;
  std::deque<VideoFrame> queue;
  std::optional<VideoFrame> shown;
  uint32_t shown_sequence = 0;

  // Caption plane (ccfb).
  uint32_t ccfb_record[10] = {};  // last 0x103 record
  bool ccfb_configured = false;
  bool ccfb_enabled = false;
  uint32_t ccfb_shown = 0;  // physical address of the plane shown, 0 none
  uint32_t ccfb_state = 0;  // word of request 0x102

  // Bumped whenever what a plane shows may have changed.
  uint64_t changes = 0;

  // A pointer to [address, address + length) of the shared physical memory
  // when that range lies inside one region of "/proc/pmap", else null.
  uint8_t* physical(uint64_t address, uint64_t length);

  // Saves the settings (for requests that change the output state).
  void store_settings();
};

// The word of a request that takes its argument by value.
inline uint32_t arg_value(void* arg) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
}

using Handler = std::function<int(State& state, void* arg)>;

// How a request is logged: `words` words of its record, or its value.
enum class LogArg { kNone, kValue, kRecord };

void add_request(Node node, unsigned long request, Handler handler, LogArg log = LogArg::kRecord,
                 int words = 0);

// Monotonic milliseconds (the vsync clock).
int64_t monotonic_ms();

}  // namespace kvo::platform::display
