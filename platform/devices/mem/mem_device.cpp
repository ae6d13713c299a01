#include "platform/devices/mem/mem_device.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/device_registry.h"
#include "platform/platform_root.h"

namespace kvo::platform::mem {
namespace {

constexpr const char* kPath = "/dev/mem";

std::mutex g_mutex;
int g_memory = -1;  // the physical memory, kept for the life of the process

int memory_fd() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_memory < 0) g_memory = ::memfd_create("kvo-physical-memory", MFD_CLOEXEC);
  return g_memory;
}

class MemFile : public DeviceFile {
 public:
  void* mmap(void* addr, size_t length, int prot, int flags, off_t offset) override {
    int fd = memory_fd();
    if (fd < 0 || offset < 0 || length == 0) {
      errno = fd < 0 ? ENOMEM : EINVAL;
      return MAP_FAILED;
    }
    {
      // Grow the (sparse) memory so the whole mapping is backed.
      std::lock_guard<std::mutex> lock(g_mutex);
      struct stat st {};
      off_t end = offset + static_cast<off_t>(length);
      if (::fstat(fd, &st) == 0 && st.st_size < end && ::ftruncate(fd, end) != 0) return MAP_FAILED;
    }
    return ::mmap(addr, length, prot, flags, fd, offset);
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
  if (g_memory < 0 || length == 0) return;
  ::fallocate(g_memory, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(address),
              static_cast<off_t>(length));
}

bool write_video_region(uint32_t address, uint32_t megabytes) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%x\n", address);
  if (!write_text("/proc/kvo/vcodec_addr", text)) return false;
  std::snprintf(text, sizeof text, "%u\n", megabytes);
  return write_text("/proc/kvo/vcodec_size", text);
}

}  // namespace kvo::platform::mem
