// Caption plane shows as the display stand-in saw them: the plane's address
// and the time of each show, and (when asked) each shown plane as a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvo::platform::display {

struct CaptionShow {
  uint32_t address = 0;  // physical address given with ccfb request 0x104
  int64_t ms = 0;        // monotonic milliseconds of the show
  std::string png;       // the file written for it ("" when none)
};

// Every show since install (or the last clear).
std::vector<CaptionShow> caption_shows();
void clear_caption_shows();

// From now on, writes each shown caption plane (4-bit ARGB widened to 8-bit
// RGBA, each nibble times 17) to DIR/NNNN_<ms>.png, NNNN counting the shows
// from 0; an empty DIR stops it. A folder of the PC, not a system path.
void set_caption_capture_dir(const std::string& dir);

}  // namespace kvo::platform::display
