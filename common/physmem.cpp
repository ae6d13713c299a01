/*
 * Hands out physical addresses from a reserved video memory region and wraps the opening, mapping
 * and closing of devices. The region's address and size come from two kernel files; the first
 * allocation reads them, and later ones just move an offset upwards, which a release moves back
 * like a stack. One process-wide record holds base, size, offset, region end and mark. Nothing
 * here locks it, so callers must take turns.
 */
#include "common/kvo_physmem.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/device_seam.h"
#include "platform/platform_root.h"

namespace {

VideoMemRecord g_video_mem{};

constexpr unsigned long kMiB = 1024UL * 1024UL;
constexpr const char* kPhysicalFailed =
    " sys_malloc_physical_addr error : Non-cachable Mem. alloc failed ";

// Reads one value from a kernel file in the given scanf form; false when the
// file is missing.
bool read_kernel_value(const char* system_path, const char* format, unsigned int* value) {
  FILE* f = std::fopen(kvo::platform::path(system_path).c_str(), "r");
  if (!f) return false;
  // A file that opens but holds no matching number counts as read, with value 0.
  if (std::fscanf(f, format, value) != 1) *value = 0;
  std::fclose(f);
  return true;
}

}  // namespace

extern "C" VideoMemRecord* KVO_VideoMem_Record(void) { return &g_video_mem; }

// Both outputs are written even on failure. If just the size file is missing, the address is still
// given, with size 0 and a return of -1.
extern "C" int KVO_VideoMem_GetRegion(unsigned long* address, unsigned long* size) {
  unsigned long a = 0, s = 0;
  int rc = 0;
  unsigned int value = 0;
  if (!read_kernel_value("/proc/kvo/vcodec_addr", "0x%x", &value)) {
    std::printf("can not open VIDEO ADDRESS\n");
    rc = -1;
  } else {
    a = value;
    std::printf("VPU ADDRESS : 0x%x\n", value);
    value = 0;
    // The file counts in MiB: 64 gives 60 * 1048576 = 62914560 bytes, and 4 or less gives 0.
    if (!read_kernel_value("/proc/kvo/vcodec_size", "%u", &value)) {
      std::printf("can not open VIDEO SIZE\n");
      rc = -1;
    } else {
      // The last 4 MiB of the reserved area are not the decoder's.
      s = value > 4 ? (value - 4UL) * kMiB : 0;
      std::printf("VPU SIZE : %d\n", static_cast<int>(s));
    }
  }
  std::fflush(stdout);
  if (address) *address = a;
  if (size) *size = s;
  return rc;
}

// The result of the read is not checked, so a missing address file yields an end of 0. With
// address 0x80000000 and 60 MiB the end is 0x83C00000.
extern "C" unsigned long KVO_VideoMem_InitRegionEnd(void) {
  unsigned long a = 0, s = 0;
  KVO_VideoMem_GetRegion(&a, &s);
  g_video_mem.region_end = a + s;
  return g_video_mem.region_end;
}

extern "C" unsigned long KVO_VideoMem_InitRegionEndWithMargin(void) {
  unsigned long a = 0, s = 0;
  KVO_VideoMem_GetRegion(&a, &s);
  // Adds 3 MiB, so the end reaches into the 4 MiB that the region size leaves out: 0x83C00000
  // becomes 0x83F00000.
  g_video_mem.region_end = a + s + 0x300000UL;
  return g_video_mem.region_end;
}

extern "C" unsigned long KVO_VideoMem_GetRegionEnd(void) { return g_video_mem.region_end; }

// Returning the offset to 0 means that addresses already handed out will be handed out again. A
// failed read leaves the offset alone.
extern "C" int KVO_VideoMem_GetRegionReset(unsigned long* address, unsigned long* size) {
  int rc = KVO_VideoMem_GetRegion(address, size);
  if (rc == 0) g_video_mem.offset = 0;
  return rc;
}

// Judges success by both values being non-zero, not by the return code, and restarts the
// allocation offset through the call below.
extern "C" int KVO_VideoMem_GetPhysical(unsigned long* base, unsigned long* size) {
  unsigned long b = 0, s = 0;
  KVO_VideoMem_GetRegionReset(&b, &s);
  if (base) *base = b;
  if (size) *size = s;
  if (b != 0 && s != 0) {
    std::printf("gsNcMemPhsicalAddr 0x%lX, gsNcMemSize %d \n", b, static_cast<int>(s));
    std::printf("SYS_PHYSICAL_BASE 0x%lX \n", b);
    std::printf("SYS_PHYSICAL_MEMSIZE %ld \n", static_cast<long>(s));
    std::fflush(stdout);
    return 0;
  }
  std::printf("%s\n", kPhysicalFailed);
  std::fflush(stdout);
  return -1;
}

// Returns the address at the current offset and moves it on by n, without any rounding, so
// alignment depends on the sizes asked for. From base 0x80000000, two requests of 0x1000 give
// 0x80000000 and 0x80001000. Returns 0 when the region cannot be read, but ends the process when
// the request does not fit.
extern "C" unsigned long KVO_VideoMem_Alloc(unsigned long n) {
  // Both zero means not read yet. A failure puts them back to zero, so the next call tries again.
  if (g_video_mem.base == 0 && g_video_mem.size == 0) {
    if (KVO_VideoMem_GetPhysical(&g_video_mem.base, &g_video_mem.size) != 0) {
      std::printf("%s\n", kPhysicalFailed);
      std::fflush(stdout);
      g_video_mem.base = g_video_mem.size = 0;
      return 0;
    }
  }
  unsigned long old = g_video_mem.offset;
  unsigned long next = old + n;
  g_video_mem.offset = next;
  // The second test catches a sum that wrapped round. A request that ends exactly at the region's
  // size still fits.
  if (next > g_video_mem.size || next < old) {
    std::printf("sys_malloc_physical_addr error! %d bytes \n", static_cast<int>(next));
    std::fflush(stdout);
    std::exit(-1);
  }
  return g_video_mem.base + old;
}

// The address is ignored: the last n bytes are given back, so releases must run in reverse order
// with matching sizes. Too large an n stops at 0. The return value is the offset before the
// release.
extern "C" unsigned long KVO_VideoMem_Release(unsigned long, unsigned long n) {
  unsigned long previous = g_video_mem.offset;
  g_video_mem.offset = n <= previous ? previous - n : 0;
  return previous;
}

extern "C" void KVO_VideoMem_SetMark(unsigned long a, unsigned long b) { g_video_mem.mark = a + b; }

extern "C" int KVO_VideoMem_ClearMark(void) {
  g_video_mem.mark = 0;
  return 0;
}

// Returns null when the open fails; otherwise the mapping call's result is passed on as it is,
// whereas KVO_Device_Map turns MAP_FAILED into null. As for any mmap, the physical address must be
// a multiple of the page size.
extern "C" void* KVO_DevMem_Map(int* fd, unsigned long physical, size_t size) {
  int d = kvo_dev_open("/dev/mem", O_RDWR | O_NONBLOCK);
  if (fd) *fd = d;
  if (d < 0) {
    std::printf("mem dirver open fail\n");
    std::fflush(stdout);
    return nullptr;
  }
  void* p = kvo_dev_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, d,
                         static_cast<off_t>(physical));
  // A mapping outlives its descriptor, so it stays usable. The number left in *fd is closed by
  // then, and the unmap function ignores it.
  kvo_dev_close(d);
  return p;
}

extern "C" int KVO_DevMem_Unmap(int, void* address, size_t length) {
  return kvo_dev_munmap(address, length);
}

// A positive fd marks an open record and 0 a closed one. The name keeps only the first four
// characters of the path, "/dev" for "/dev/mem".
extern "C" int KVO_Device_Open(DeviceRecord* record, const char* path) {
  if (!record || !path) return 0;
  std::memset(record->name, 0, sizeof record->name);
  std::strncpy(record->name, path, 4);
  record->fd = kvo_dev_open(path, O_RDWR);
  if (record->fd > 0) return 1;
  std::memset(record->name, 0, sizeof record->name);
  return 0;
}

// Returns 1 even for a null or closed record, so closing twice does no harm.
extern "C" int KVO_Device_Close(DeviceRecord* record) {
  if (record && record->fd > 0) {
    kvo_dev_close(record->fd);
    record->fd = 0;
    std::memset(record->name, 0, sizeof record->name);
  }
  return 1;
}

extern "C" void* KVO_Device_Map(DeviceRecord* record, long offset, size_t length) {
  if (!record || record->fd <= 0) return nullptr;
  void* p = kvo_dev_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, record->fd, offset);
  return p == MAP_FAILED ? nullptr : p;
}

// Works only while the record is open, so unmap before closing.
extern "C" int KVO_Device_Unmap(DeviceRecord* record, void* address, size_t length) {
  if (!record || record->fd <= 0 || !address) return 0;
  kvo_dev_munmap(address, length);
  return 1;
}
