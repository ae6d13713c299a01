// Bars and texts of the scan screens.
#include "framework/ui/browser/scan_progress.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "framework/ui/kvo_gui_widget.h"

#include <cstdio>
#include <cstring>

namespace kvo::ui {

// Prepares what the scan screens draw. The full and the empty bar picture are each loaded once
// into a tightly packed RGBA buffer, and a bar is then put together row by row from the two, so
// drawing needs no pixbuf. The other functions keep no state and turn scan counts, service ids and
// frequencies into the values shown.
bool scan_bar_load(const char* path, ScanBarPixels& out) {
  out.loaded = false;
  GdkPixbuf* pb = kvo_gui_load_png(path);
  if (!pb) return false;
  bool ok = gdk_pixbuf_get_colorspace(pb) == GDK_COLORSPACE_RGB &&
            gdk_pixbuf_get_bits_per_sample(pb) == 8 && gdk_pixbuf_get_width(pb) == kScanBarWidth &&
            gdk_pixbuf_get_height(pb) == kScanBarHeight;
  if (ok && !gdk_pixbuf_get_has_alpha(pb)) {
    // gdk_pixbuf_add_alpha returns a new pixbuf, so the old reference is dropped here and pb stays
    // the one reference released at the end.
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    g_object_unref(pb);
    pb = with_alpha;
    ok = pb != nullptr;
  }
  if (ok && gdk_pixbuf_get_n_channels(pb) == 4 && gdk_pixbuf_get_rowstride(pb) >= kScanBarStride) {
    const guchar* src = gdk_pixbuf_get_pixels(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb);
    // Copied by row because the pixbuf may pad its rows beyond 628 bytes.
    for (int32_t y = 0; y < kScanBarHeight; ++y)
      std::memcpy(out.bytes + static_cast<size_t>(y) * kScanBarStride,
                  src + static_cast<size_t>(y) * stride, kScanBarStride);
    out.loaded = true;
  } else {
    std::printf("[%s] %s: not a %dx%d RGB picture\n", "scan_bar_load", path, kScanBarWidth,
                kScanBarHeight);
  }
  if (pb) g_object_unref(pb);
  return out.loaded;
}

bool scan_bar_draw(uint8_t* out, const ScanBarPixels& full, const ScanBarPixels& empty,
                   int32_t percent) {
  if (!out || !full.loaded || !empty.loaded) return false;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // Whole pixels, rounded down: 50 percent gives 7850 / 100 = 78 pixels, 312 bytes. At 100 the
  // second copy has length 0.
  const size_t k = static_cast<size_t>(percent * kScanBarWidth / 100) * 4;
  for (int32_t y = 0; y < kScanBarHeight; ++y) {
    const size_t row = static_cast<size_t>(y) * kScanBarStride;
    std::memcpy(out + row, full.bytes + row, k);
    std::memcpy(out + row + k, empty.bytes + row + k, kScanBarStride - k);
  }
  return true;
}

int32_t scan_percent(int32_t scanned, int32_t total) {
  if (total <= 0 || scanned <= 0) return 0;
  // The fraction is dropped: 7 of 13 gives 700 / 13 = 53.
  const uint32_t p = static_cast<uint32_t>(scanned) * 100u / static_cast<uint32_t>(total);
  return static_cast<int32_t>(p > 100 ? 100 : p);
}

const char* scan_found_marker(int32_t service_type) {
  if (service_type == 1) return "[F]";
  if (service_type == 192) return "[1]";
  return nullptr;
}

int32_t scan_service_number(int32_t service_id) {
  // Id 1032: (129 & 3) x 10 + 0 + 1 = 11.
  return ((service_id >> 3) & 3) * 10 + (service_id & 7) + 1;
}

std::string scan_frequency_text(int32_t khz) {
  char text[32];
  std::snprintf(text, sizeof text, "%3d.%03d", khz / 1000, khz % 1000);
  return text;
}

}  // namespace kvo::ui
