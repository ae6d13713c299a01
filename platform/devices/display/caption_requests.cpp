// "/dev/ccfb": the caption plane's window and format (0x103), the plane shown
// (0x104), enable (0x105) and disable (0x106), state (0x102); "/dev/overlay":
// the LCD size (0x14).
#include <cerrno>
#include <cstring>

#include "platform/devices/display/device_internal.h"
#include "platform/devices/display/extensions.h"
#include "platform/pmap_writer.h"

namespace kvo::platform::display {
namespace {

constexpr uint32_t kMaxSide = 8192;

}  // namespace

int show_caption_plane(State& s, void* arg) {
  if (!arg) return fail(EFAULT);
  uint32_t address;
  std::memcpy(&address, arg, sizeof address);
  if (!s.ccfb_configured) return fail(EINVAL);
  auto cc = pmap::find("cc_ui");
  uint64_t bytes = uint64_t{s.ccfb_record[7]} * s.ccfb_record[8] * 2;
  if (!cc || address < cc->base || uint64_t{address} + bytes > uint64_t{cc->base} + cc->size)
    return fail(EINVAL);
  s.ccfb_shown = address;
  ++s.changes;
  return 0;
}

void install_caption_requests() {
  add_request(
      Node::kCcfb, 0x102,
      [](State& s, void* arg) {
        if (!arg) return fail(EFAULT);
        std::memcpy(arg, &s.ccfb_state, sizeof s.ccfb_state);
        return 0;
      },
      LogArg::kNone);

  // {lcdc, 1, x, y, w, h, mode, plane w, plane h, 0}
  add_request(
      Node::kCcfb, 0x103,
      [](State& s, void* arg) {
        if (!arg) return fail(EFAULT);
        uint32_t r[10];
        std::memcpy(r, arg, sizeof r);
        for (int i = 2; i <= 5; ++i) {
          if (r[i] > kMaxSide) return fail(EINVAL);
        }
        if (r[7] == 0 || r[8] == 0 || r[7] > kMaxSide || r[8] > kMaxSide) return fail(EINVAL);
        auto cc = pmap::find("cc_ui");
        if (!cc || uint64_t{r[7]} * r[8] * 2 > cc->size) return fail(EINVAL);
        std::memcpy(s.ccfb_record, r, sizeof r);
        s.ccfb_configured = true;
        s.ccfb_shown = 0;  // a new format shows nothing until a plane is given
        claim_plane_files();
        ++s.changes;
        return 0;
      },
      LogArg::kRecord, 10);

  add_request(
      Node::kCcfb, 0x104, [](State& s, void* arg) { return show_caption_plane(s, arg); },
      LogArg::kRecord, 1);

  add_request(
      Node::kCcfb, 0x105,
      [](State& s, void*) {
        s.ccfb_enabled = true;
        s.ccfb_state = 1;
        ++s.changes;
        return 0;
      },
      LogArg::kValue);
  add_request(
      Node::kCcfb, 0x106,
      [](State& s, void*) {
        s.ccfb_enabled = false;
        s.ccfb_state = 0;
        ++s.changes;
        return 0;
      },
      LogArg::kValue);

  // {x, y, width, height} of the LCD panel.
  add_request(
      Node::kOverlay, 0x14,
      [](State& s, void* arg) {
        if (!arg) return fail(EFAULT);
        uint32_t r[4] = {0, 0, static_cast<uint32_t>(s.settings.overlay_width),
                         static_cast<uint32_t>(s.settings.overlay_height)};
        std::memcpy(arg, r, sizeof r);
        return 0;
      },
      LogArg::kNone);
}

}  // namespace kvo::platform::display
