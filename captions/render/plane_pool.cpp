// The plane pool: 16-bit planes in the reserved region "cc_ui", mapped through
// the caption framebuffer device, named by handle.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "avout/output/kvo_pmap.h"
#include "captions/render/subtitle_display.h"
#include "platform/device_seam.h"

namespace {

// Splits one reserved memory region into equal 16-bit planes, lends them out by index, and copies
// or merges pixels between them. subtitle_memory_create maps the region and fills the single
// global pool; while its count is 0, the calls that take or look up a handle fail. A caller takes
// a handle, turns it into a CPU address for drawing or a physical address for output, and puts it
// back. Taking and returning hold different mutexes, so the used flags they share are accessed
// atomically, while create and destroy hold both mutexes.
struct Pool {
  int width = 0, height = 0;
  int count = 0;
  // Index where the next search starts. It equals count after the last plane is handed out, and
  // the next get wraps it to 0.
  int next = 0;
  uint8_t* map = nullptr;
  size_t map_length = 0;
  std::vector<subtitle_plane_handle> handles;
};

Pool g_pool;
std::mutex g_get_mutex;
std::mutex g_put_mutex;

bool valid(int h) { return h >= 0 && h < g_pool.count; }

}  // namespace

extern "C" {

int subtitle_memory_create(int w, int h) {
  static const char* fn = "subtitle_memory_create";
  const int fd = subtitle_display_get_ccfb_fd();
  if (fd < 0) {
    std::printf("[%s] ccfb_fd is not initialized yet!\n", fn);
    return -1;
  }
  // region[0] is the physical base and region[1] the size in bytes.
  uint32_t region[2] = {0, 0};
  if (!kvo_pmap_get_region("cc_ui", region)) return -1;
  if (g_pool.count > 0) {
    std::printf("[%s] subtitle memory is already created.\n", fn);
    return -1;
  }
  if (w <= 0 || h <= 0) return -1;
  // Widened to 64 bits before multiplying. For 960x540 a plane takes 1,036,800 bytes, so an 8 MiB
  // region holds 8 planes and the remainder stays unused.
  const uint64_t plane_bytes = uint64_t(w) * h * 2;
  const uint64_t n = region[1] / plane_bytes;
  if (n == 0) {
    std::printf("[%s] Not enough memory for subtitle plane.(0x%X,%d,%d,%d)\n", fn, region[0],
                region[1], w, h);
    return -1;
  }
  std::vector<subtitle_plane_handle> table;
  try {
    // Allocated before the mapping, so a failure here leaves nothing to unmap.
    table.resize(n);
  } catch (...) {
    std::printf("[%s] Not enough memory for context.\n", fn);
    return -1;
  }
  const long page = sysconf(_SC_PAGESIZE);
  // Rounds up to whole pages: with 4096-byte pages, 10000 bytes become 12288. The plane count
  // still comes from the unrounded size.
  const size_t length = (region[1] + page - 1) / page * page;
  void* map = kvo_dev_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                           static_cast<off_t>(region[0]));
  if (map == MAP_FAILED || !map) {
    std::printf("mmap failed.(%s : %p)\n", std::strerror(errno), map);
    return -1;
  }
  // Create and destroy take the two mutexes in this same order, so they cannot deadlock against
  // each other.
  std::lock_guard<std::mutex> a(g_get_mutex);
  std::lock_guard<std::mutex> b(g_put_mutex);
  g_pool.width = w;
  g_pool.height = h;
  g_pool.count = static_cast<int>(n);
  g_pool.next = 0;
  g_pool.map = static_cast<uint8_t*>(map);
  g_pool.map_length = length;
  g_pool.handles = std::move(table);
  for (int i = 0; i < g_pool.count; ++i) {
    g_pool.handles[i].used = 0;
    g_pool.handles[i].paddr = static_cast<uint32_t>(region[0] + i * plane_bytes);
    g_pool.handles[i].vaddr = reinterpret_cast<uintptr_t>(g_pool.map + i * plane_bytes);
    std::memset(g_pool.map + i * plane_bytes, 0, plane_bytes);
  }
  return g_pool.count;
}

int subtitle_memory_destroy(void) {
  std::lock_guard<std::mutex> a(g_get_mutex);
  std::lock_guard<std::mutex> b(g_put_mutex);
  if (g_pool.count == 0) return -1;
  // Must come before the reset, which discards the address and length needed here.
  kvo_dev_munmap(g_pool.map, g_pool.map_length);
  g_pool = Pool{};
  return 0;
}

int subtitle_memory_get_handle(void) {
  std::lock_guard<std::mutex> lock(g_get_mutex);
  if (g_pool.count == 0) return -1;
  if (g_pool.next >= g_pool.count) g_pool.next = 0;
  const int start = g_pool.next;
  int i = start;
  // Round-robin search: with 4 planes and next at 3, it tries 3, 0, 1, 2 and stops on returning to
  // 3. A plane just put back is therefore not normally the first one reused.
  do {
    auto* used = reinterpret_cast<volatile uint32_t*>(&g_pool.handles[i].used);
    if (!__atomic_load_n(used, __ATOMIC_ACQUIRE)) {
      __atomic_store_n(used, 1u, __ATOMIC_RELEASE);
      g_pool.next = i + 1;
      return i;
    }
    i = (i + 1) % g_pool.count;
  } while (i != start);
  std::printf("[%s] No free memory found.(max:%d)\n", "subtitle_memory_get_handle", g_pool.count);
  return -1;
}

int subtitle_memory_put_handle(int h) {
  std::lock_guard<std::mutex> lock(g_put_mutex);
  if (g_pool.count == 0) {
    std::printf("[%s] subtitle memory is not initialized yet!\n", "subtitle_memory_put_handle");
    return -1;
  }
  if (!valid(h)) return -1;
  // The release store pairs with the acquire load in subtitle_memory_get_handle, so writes made
  // before the put are visible to the next owner.
  __atomic_store_n(&g_pool.handles[h].used, 0u, __ATOMIC_RELEASE);
  return 0;
}

uint16_t* subtitle_memory_get_vaddr(int h) {
  if (g_pool.count == 0) {
    std::printf("[%s] subtitle memory is not initialized yet!\n", "subtitle_memory_get_vaddr");
    return nullptr;
  }
  return valid(h) ? reinterpret_cast<uint16_t*>(g_pool.handles[h].vaddr) : nullptr;
}

uint32_t subtitle_memory_get_paddr(int h) {
  if (g_pool.count == 0) {
    std::printf("[%s] subtitle memory is not initialized yet!\n", "subtitle_memory_get_paddr");
    return 0;
  }
  return valid(h) ? g_pool.handles[h].paddr : 0;
}

void subtitle_memory_clear_plane(int h) {
  if (uint16_t* p = subtitle_memory_get_vaddr(h))
    std::memset(p, 0, size_t(g_pool.width) * g_pool.height * 2);
}

int subtitle_memory_get_used_count(const char* caller, int line) {
  int used = 0;
  for (int i = 0; i < g_pool.count; ++i)
    used += __atomic_load_n(&g_pool.handles[i].used, __ATOMIC_ACQUIRE) ? 1 : 0;
  std::printf("[%s:%d] used_count(%d/%d)\n", caller ? caller : "", line, used, g_pool.count);
  return used;
}

int subtitle_memory_get_width(void) { return g_pool.width; }
int subtitle_memory_get_height(void) { return g_pool.height; }
int subtitle_memory_get_count(void) { return g_pool.count; }

int subtitle_display_copy_plane(int src, int width, int height, int dst) {
  uint16_t* s = subtitle_memory_get_vaddr(src);
  uint16_t* d = subtitle_memory_get_vaddr(dst);
  if (!s || !d || width <= 0 || height <= 0) return -1;
  // Copies a linear run of pixels, not a rectangle. In a 960x540 pool, 480x540 means 259,200
  // pixels, which is the first 270 full rows. The cap keeps the run within one plane.
  const uint64_t pixels =
      std::min<uint64_t>(uint64_t(width) * height, uint64_t(g_pool.width) * g_pool.height);
  if (s != d) std::memmove(d, s, pixels * 2);
  return 0;
}

int subtitle_display_mixer(int a, int b, int d) {
  if (a == b) {
    std::printf("[ERROR] (%d,%d)handle conflicted or need more memory.\n", a, b);
    return -1;
  }
  const size_t pixels = size_t(g_pool.width) * g_pool.height;
  if (pixels == 0) {
    std::printf("[%s] buffer size is zero\n", "subtitle_display_mixer");
    return -1;
  }
  // An invalid a or b counts as an absent layer; only d has to be valid.
  uint16_t* pa = valid(a) ? subtitle_memory_get_vaddr(a) : nullptr;
  uint16_t* pb = valid(b) ? subtitle_memory_get_vaddr(b) : nullptr;
  uint16_t* pd = valid(d) ? subtitle_memory_get_vaddr(d) : nullptr;
  if (!pd) return -1;
  if (pa && pa != pd) std::memmove(pd, pa, pixels * 2);
  if (pb) {
    if (!pa) {
      if (pb != pd) std::memmove(pd, pb, pixels * 2);
    } else {
      // ORs the raw pixel values, so a 0 in one layer keeps the other's pixel, while 0x00F0 over
      // 0x0F00 gives 0x0FF0.
      for (size_t i = 0; i < pixels; ++i) pd[i] |= pb[i];
    }
  }
  return 0;
}

void subtitle_display_copy_rect(const uint16_t* src, int sx, int sy, int w, int h, int src_stride,
                                uint16_t* dst, int dx, int dy, int dst_stride) {
  if (!src || !dst || w <= 0 || h <= 0) return;
  // Each row is located separately: with dy 10, r 2, stride 960 and dx 5, the target starts at
  // pixel 11525. Nothing is clipped to the buffers.
  for (int r = 0; r < h; ++r)
    std::memmove(dst + size_t(dy + r) * dst_stride + dx, src + size_t(sy + r) * src_stride + sx,
                 size_t(w) * 2);
}

}  // extern "C"
