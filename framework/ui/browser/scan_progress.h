// What the scan screens show, apart from their widgets: the 157x18 bars drawn
// from the full and the empty bar picture, the found-list row of a service and
// the texts of a plan entry.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace kvo::ui {

inline constexpr int32_t kScanBarWidth = 157;
inline constexpr int32_t kScanBarHeight = 18;
inline constexpr int32_t kScanBarStride = kScanBarWidth * 4;
inline constexpr size_t kScanBarBytes =
    static_cast<size_t>(kScanBarStride) * kScanBarHeight;  // 11304

// The pixels of one bar picture: 157x18 RGBA, 628 bytes a row.
struct ScanBarPixels {
  uint8_t bytes[kScanBarBytes] = {};
  bool loaded = false;
};

// Reads a bar picture into `out` (with an alpha channel added when the file has
// none). False, with `out` unloaded, when the file cannot be read or is not
// 157x18 RGB(A) at 8 bits.
bool scan_bar_load(const char* path, ScanBarPixels& out);

// Draws a bar of `percent` (clamped to 0..100) into `out` (kScanBarBytes): the
// first percent x 157 / 100 pixels of every row from `full`, the rest from
// `empty`. False, with `out` untouched, when either picture is not loaded.
bool scan_bar_draw(uint8_t* out, const ScanBarPixels& full, const ScanBarPixels& empty,
                   int32_t percent);

// Progress of a walk: scanned x 100 / total; 0 when there is nothing to walk.
int32_t scan_percent(int32_t scanned, int32_t total);

// The marker of a found service: "[F]" for a full-seg service (type 1), "[1]"
// for a one-seg service (type 192), null for any other type.
const char* scan_found_marker(int32_t service_type);
// The service number shown in the found list: ((id >> 3) & 3) x 10 + (id & 7) + 1.
int32_t scan_service_number(int32_t service_id);
// A centre frequency in kHz as MHz with three decimals, "%3d.%03d".
std::string scan_frequency_text(int32_t khz);

}  // namespace kvo::ui
