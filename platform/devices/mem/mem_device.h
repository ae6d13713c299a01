// Stand-in for "/dev/mem": physical memory is one shared region of the 32-bit
// physical address space per process, reserved at the first mmap (a page is
// committed when first touched; see backing_memory.h for what happens when it
// cannot be had); mmap at an offset maps that physical address, and two
// mappings of one address see the same bytes. Reads and writes are not
// offered, as on the device.
//
// The kernel files that tell where the video decoder's memory lies,
// "/proc/kvo/vcodec_addr" ("0x%x") and "/proc/kvo/vcodec_size" (MiB), are plain
// files under the platform root; write_video_region() writes them.
#pragma once

#include <cstdint>

namespace kvo::platform::mem {

// Registers the stand-in under "/dev/mem".
void install();
void uninstall();

// The memory of [address, address + length) is no longer in use (a device
// freed the buffer): its pages go back to the system, and the range reads as
// zeros until written again. Without this every address a buffer ever had
// stayed resident, and the memory grew with each new layout of buffers.
void release(uint64_t address, uint64_t length);

// Writes the two kernel files of the video decoder's region under the root.
bool write_video_region(uint32_t address, uint32_t megabytes);

}  // namespace kvo::platform::mem
