// Memory the stand-ins keep for a device (physical memory, a FIFO): asked for
// lazily, and never a reason for a signal.
//
// The region is a memfd of its own name where the process's file-size limit
// allows one of that size (so it shows by name in the memory map), else plain
// anonymous memory; either way nothing is committed before a page is touched.
// When not even that can be had, the process ends with one line on standard
// error naming the stand-in and the size, and status kNoBackingMemoryStatus:
// the device could not run at all.
#pragma once

#include <cstddef>

namespace kvo::platform {

inline constexpr int kNoBackingMemoryStatus = 71;

// `size` bytes of read-write memory, MAP_SHARED (so that mremap can make more
// mappings of the same pages) or private; `what` names the stand-in in the
// failure line (e.g. "/dev/mem"). Never null.
void* map_backing_memory(const char* name, const char* what, size_t size, bool shared);

}  // namespace kvo::platform
