// "/dev/ccfb" request 0x104 with a record of each show, and the shown plane
// written to PNG when a capture folder is set.
#include "platform/devices/display/caption_capture.h"

#include <cstdio>
#include <mutex>

#include "platform/devices/display/device_internal.h"
#include "platform/devices/display/extensions.h"
#include "platform/png_writer.h"

namespace kvo::platform::display {
namespace {

std::mutex g_mutex;  // guards the two below (taken inside the device lock)
std::vector<CaptionShow> g_shows;
std::string g_dir;
int g_count = 0;

}  // namespace

std::vector<CaptionShow> caption_shows() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_shows;
}

void clear_caption_shows() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_shows.clear();
}

void set_caption_capture_dir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_dir = dir;
  g_count = 0;
}

void install_caption_capture_requests() {
  add_request(
      Node::kCcfb, 0x104,
      [](State& s, void* arg) {
        if (show_caption_plane(s, arg) != 0) return -1;
        CaptionShow show{s.ccfb_shown, monotonic_ms(), ""};
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_dir.empty()) {
          Picture p = compose_locked(Plane::kCaption);
          char name[64];
          std::snprintf(name, sizeof name, "/%04d_%lld.png", g_count++,
                        static_cast<long long>(show.ms));
          show.png = g_dir + name;
          if (!write_png(show.png, p.rgba.data(), p.width, p.height, 4,
                         static_cast<size_t>(p.width) * 4))
            show.png.clear();
        }
        g_shows.push_back(std::move(show));
        return 0;
      },
      LogArg::kRecord, 1);
}

}  // namespace kvo::platform::display
