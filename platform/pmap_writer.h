// The one writer of the kernel file "/proc/pmap": the reserved regions of
// physical memory by name, one line "0x%08x 0x%08x %s" (base, size, name) each
// after a header line. Stand-ins add their regions here (never by writing the
// file themselves); regions never overlap. The physical memory behind them is
// the "/dev/mem" stand-in's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::platform::pmap {

struct Region {
  std::string name;
  uint32_t base = 0;
  uint32_t size = 0;
};

// Adds (or, for a name already listed, moves) a region at a fixed place and
// rewrites the file. False, with a log line, for an empty size, a name that is
// empty, longer than 31 bytes or holds white space, a range past 4 GiB, or one
// that overlaps another region.
bool add_region(std::string_view name, uint32_t base, uint32_t size);

// Adds several regions as add_region does, in order, and rewrites the file
// once; the names of the regions refused.
std::vector<std::string> add_regions(const std::vector<Region>& list);

// Places a region of `size` bytes (rounded up to 1 MiB) above every listed
// region, at or above `floor`, and rewrites the file; the region as placed.
// A name already listed keeps its place when its size suffices.
std::optional<Region> reserve(std::string_view name, uint32_t size, uint32_t floor = 0x20000000u);

// The region of a name, as listed.
std::optional<Region> find(std::string_view name);

// The region holding [address, address + length), if any.
std::optional<Region> containing(uint64_t address, uint64_t length);

std::vector<Region> regions();

// Forgets every region and removes the file (for tests).
void reset();

}  // namespace kvo::platform::pmap
