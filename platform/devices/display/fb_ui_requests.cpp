// fb0 requests of the user interface: the LCD controller's resize (0x44: the
// picture shrunk and placed, see compose.cpp) and
// the positions of the duplicated outputs (0x25/0x26, 0x35/0x36); screen
// information writes and pans are logged with the geometry they set, so tests
// see a screen change's page flips.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/devices/display/device_internal.h"
#include "platform/devices/display/extensions.h"
#include "platform/devices/display/ui_panel.h"

namespace kvo::platform::display {
namespace {

UiPanelState g_panel;  // guarded by the device lock

// The words of fb_var_screeninfo a log line shows: xres, yres, xres_virtual,
// yres_virtual, xoffset, yoffset, bits_per_pixel.
constexpr int kVarLogWords = 7;

// 0x44: {output, x, y, horizontal reduction, vertical reduction}. The picture
// (video and caption planes) is shrunk and placed on the output, for every
// process of the platform root (the settings file); a rectangle that does not
// lie on the output is refused.
int resize_picture(State& s, void* arg) {
  if (!arg) return fail(EFAULT);
  int32_t r[5];
  std::memcpy(r, arg, sizeof r);
  std::memcpy(g_panel.resize, arg, sizeof g_panel.resize);
  const int x = r[1], y = r[2], h_reduction = r[3], v_reduction = r[4];
  const Settings& out = s.settings;
  if (h_reduction < 0 || v_reduction < 0 || h_reduction >= out.width || v_reduction >= out.height ||
      x < 0 || y < 0 || x >= out.width || y >= out.height) {
    std::printf("[DISPLAY] fb0 0x44: picture %dx%d at (%d,%d) is not on the %dx%d output\n",
                out.width - h_reduction, out.height - v_reduction, x, y, out.width, out.height);
    return fail(EINVAL);
  }
  Settings& st = s.settings;
  if (st.picture_x == x && st.picture_y == y && st.picture_h_reduction == h_reduction &&
      st.picture_v_reduction == v_reduction)
    return 0;
  st.picture_x = x;
  st.picture_y = y;
  st.picture_h_reduction = h_reduction;
  st.picture_v_reduction = v_reduction;
  s.store_settings();
  ++s.changes;
  return 0;
}

}  // namespace

void install_ui_fb_requests() {
  add_request(
      Node::kFb, FBIOPUT_VSCREENINFO, [](State& s, void* arg) { return pan_screen(s, arg, true); },
      LogArg::kRecord, kVarLogWords);
  add_request(
      Node::kFb, FBIOPAN_DISPLAY, [](State& s, void* arg) { return pan_screen(s, arg, false); },
      LogArg::kRecord, kVarLogWords);
  add_request(
      Node::kFb, 0x44, [](State& s, void* arg) { return resize_picture(s, arg); }, LogArg::kRecord,
      5);
  struct Pair {
    unsigned long read, write;
    uint32_t (*record)[6];
  };
  for (Pair p : {Pair{0x26, 0x25, &g_panel.duplicate1}, Pair{0x36, 0x35, &g_panel.duplicate2}}) {
    add_request(
        Node::kFb, p.read,
        [p](State&, void* arg) {
          if (!arg) return fail(EFAULT);
          std::memcpy(arg, *p.record, sizeof *p.record);
          return 0;
        },
        LogArg::kNone);
    add_request(
        Node::kFb, p.write,
        [p](State&, void* arg) {
          if (!arg) return fail(EFAULT);
          std::memcpy(*p.record, arg, sizeof *p.record);
          return 0;
        },
        LogArg::kRecord, 6);
  }
}

bool use_ui_panel_geometry() {
  Settings s = load_settings();
  s.graphics_width = 800;
  s.graphics_height = 480;
  s.graphics_virtual_height = 960;
  return save_settings(s);
}

UiPanelState ui_panel_state() {
  std::lock_guard<std::mutex> lock(device_mutex());
  return g_panel;
}

}  // namespace kvo::platform::display
