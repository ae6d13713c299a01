// Plane files: how another process (kvo-screen, a test) gets a picture of the
// running display. The process whose display first shows video or captions
// publishes "<root>/standin/display/<plane>.plane" for the planes "screen",
// "video", "caption" and "graphics": a 64-byte header, then RGBA pixels. A
// reader adds one to `requests`; the display composes the plane at its next
// vsync, writes the pixels and sets `served` to the request count it answered.
// Nothing is composed while nobody asks.
#pragma once

#include <cstdint>

#include "platform/devices/display/display.h"

namespace kvo::platform::display {

struct PlaneFileHeader {
  char magic[8];     // "KVOPLANE"
  uint32_t version;  // 1
  uint32_t width;    // pixels after the header: height rows of stride bytes, RGBA
  uint32_t height;
  uint32_t stride;
  uint64_t changes;   // the display's change counter when composed
  uint64_t requests;  // incremented by readers
  uint64_t served;    // the request count answered by the pixels
  uint8_t reserved[16];
};
static_assert(sizeof(PlaneFileHeader) == 64);

// Asks the display of the current platform root for a plane and waits up to
// timeout_ms for it. False (with a reason in *error) when no display publishes
// or it does not answer in time.
bool request_plane(Plane plane, Picture& out, int timeout_ms, std::string* error = nullptr);

}  // namespace kvo::platform::display
