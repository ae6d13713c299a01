// Broadcast station logos are 8-bit palette PNGs without a palette: their
// indexes refer to the receiver's common 128-colour table. Before decoding,
// the receiver puts that table in as the PLTE chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvo::si::db {

// The PNG with a PLTE chunk of the common colour table after its IHDR when
// it is a palette image without one; otherwise the bytes as they are.
std::vector<uint8_t> logo_with_palette(const uint8_t* png, size_t size);

}  // namespace kvo::si::db
