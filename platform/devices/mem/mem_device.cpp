#include "platform/devices/mem/mem_device.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/backing_memory.h"
#include "platform/device_registry.h"
#include "platform/platform_root.h"

namespace kvo::platform::mem {
namespace {

constexpr const char* kPath = "/dev/mem";

// The physical address space the stand-in offers: 32 bits, as on the device.
constexpr uint64_t kSpan = uint64_t{1} << 32;

std::mutex g_mutex;
// The physical memory: one shared mapping of the whole span, reserved at the
// first mmap and kept for the life of the process (see backing_memory.h).
// Each mmap of the device is a second mapping of the same pages.
uint8_t* g_memory = nullptr;

uint8_t* memory() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_memory)
    g_memory = static_cast<uint8_t*>(map_backing_memory("kvo-physical-memory", kPath, kSpan, true));
  return g_memory;
}

// Every page of a new mapping in at once (what MAP_POPULATE asks of mmap).
void populate(void* at, size_t length, int prot) {
#ifndef MADV_POPULATE_READ
  constexpr int MADV_POPULATE_READ = 22;
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  const bool write = (prot & PROT_WRITE) != 0;
  if (::madvise(at, length, write ? MADV_POPULATE_WRITE : MADV_POPULATE_READ) == 0) return;
  if (!(prot & PROT_READ)) return;
  // A kernel without it: each page read once.
  const auto* bytes = static_cast<const volatile uint8_t*>(at);
  for (size_t k = 0; k < length; k += 4096) (void)bytes[k];
}

class MemFile : public DeviceFile {
 public:
  void* mmap(void* addr, size_t length, int prot, int flags, off_t offset) override {
    if (offset < 0 || length == 0 || (offset & 4095) != 0 ||
        static_cast<uint64_t>(offset) + length > kSpan) {
      errno = EINVAL;
      return MAP_FAILED;
    }
    uint8_t* base = memory();
    // A zero old size makes a new mapping of the same shared pages.
    int remap = MREMAP_MAYMOVE;
    if (flags & MAP_FIXED) remap |= MREMAP_FIXED;
    void* p = ::mremap(base + offset, 0, length, remap, addr);
    if (p == MAP_FAILED) return MAP_FAILED;
    const int wanted = prot & (PROT_READ | PROT_WRITE | PROT_EXEC);
    if (wanted != (PROT_READ | PROT_WRITE) && ::mprotect(p, length, wanted) != 0) {
      const int error = errno;
      ::munmap(p, length);
      errno = error;
      return MAP_FAILED;
    }
    if (flags & MAP_POPULATE) populate(p, length, wanted);
    return p;
  }
};

bool write_text(const char* system_path, const char* text) {
  std::string p = path(system_path);
  if (!make_parent_dirs(p)) return false;
  FILE* f = std::fopen(p.c_str(), "w");
  if (!f) return false;
  bool ok = std::fputs(text, f) >= 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

void install() {
  register_device(kPath, [](int) { return std::make_unique<MemFile>(); });
}

void uninstall() { unregister_device(kPath); }

void release(uint64_t address, uint64_t length) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_memory || length == 0 || address >= kSpan) return;
  const uint64_t end = std::min(address + length, kSpan);
  // Whole pages go back; the bytes of the range on a page it shares with a
  // neighbour are zeroed in place.
  const uint64_t first_page = (address + 4095) & ~uint64_t{4095};
  const uint64_t end_page = end & ~uint64_t{4095};
  if (end_page > first_page) {
    ::madvise(g_memory + first_page, end_page - first_page, MADV_REMOVE);
    std::memset(g_memory + address, 0, first_page - address);
    std::memset(g_memory + end_page, 0, end - end_page);
  } else {
    std::memset(g_memory + address, 0, end - address);
  }
}

bool write_video_region(uint32_t address, uint32_t megabytes) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%x\n", address);
  if (!write_text("/proc/kvo/vcodec_addr", text)) return false;
  std::snprintf(text, sizeof text, "%u\n", megabytes);
  return write_text("/proc/kvo/vcodec_size", text);
}

}  // namespace kvo::platform::mem
