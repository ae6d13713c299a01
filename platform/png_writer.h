// PNG writer for the stand-ins' pictures (screen and plane snapshots): 8-bit
// RGB or RGBA, non-interlaced, zlib-compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvo::platform {

// Encodes width x height pixels of `channels` bytes each (3 RGB, 4 RGBA), rows
// `stride` bytes apart. Returns an empty vector for a bad size or channel count.
std::vector<uint8_t> encode_png(const uint8_t* pixels, int width, int height, int channels,
                                size_t stride);

// Writes the encoded picture to a file of the PC (a path the caller chose, not a
// system path); false when it cannot be written.
bool write_png(const std::string& file, const uint8_t* pixels, int width, int height, int channels,
               size_t stride);

}  // namespace kvo::platform
