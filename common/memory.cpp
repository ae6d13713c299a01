#include "common/kvo_memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// The blocks handed out, spread over a few shards so that threads allocating
// at the same time rarely meet on one mutex.
constexpr size_t kShards = 16;

struct Shard {
  std::mutex mutex;
  std::unordered_set<const void*> blocks;
};

Shard* shards() {
  static Shard* s = new Shard[kShards];  // never destroyed: used until exit
  return s;
}

Shard& shard_of(const void* p) {
  auto v = reinterpret_cast<uintptr_t>(p);
  return shards()[(v >> 4 ^ v >> 12) % kShards];
}

void remember(void* p) {
  Shard& s = shard_of(p);
  std::lock_guard<std::mutex> lock(s.mutex);
  s.blocks.insert(p);
}

// Removes the block from the record; false when it was not there.
bool forget(void* p) {
  Shard& s = shard_of(p);
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.blocks.erase(p) == 1;
}

constexpr const char* kDashes = "--------------------------------------------------";

void report_wrong_address(const char* function, const void* p) {
  std::puts(kDashes);
  std::printf("In %s, This 0x%08lx Address is wrong \n", function,
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  std::puts(kDashes);
  std::fflush(stdout);
}

void report_failure(const char* function, size_t size) {
  std::printf("In %s, %zu bytes allocation failed \n", function, size);
  std::fflush(stdout);
}

}  // namespace

extern "C" void* KVO_malloc(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) {
    report_failure("KVO_malloc", size);
    return nullptr;
  }
  remember(p);
  return p;
}

extern "C" void* KVO_calloc(size_t count, size_t size) {
  void* p = (count && size) ? std::calloc(count, size) : std::calloc(1, 1);
  if (!p) {
    // calloc also fails (null) when count x size overflows
    report_failure("KVO_calloc", count * size);
    return nullptr;
  }
  remember(p);
  return p;
}

extern "C" void* KVO_realloc(void* block, size_t size) {
  if (!block) return KVO_malloc(size);
  // Taken off the record first, so that no other thread can see the old
  // address as ours once realloc has let go of it.
  if (!forget(block)) {
    report_wrong_address("KVO_realloc", block);
    return nullptr;
  }
  void* p = std::realloc(block, size ? size : 1);
  if (!p) {
    remember(block);  // the old block stays valid and ours
    report_failure("KVO_realloc", size);
    return nullptr;
  }
  remember(p);
  return p;
}

extern "C" int KVO_free(void* block) {
  if (!block || !forget(block)) {
    report_wrong_address("KVO_free", block);
    return -1;
  }
  std::free(block);
  return 1;
}

extern "C" size_t KVO_mem_outstanding(void) {
  size_t n = 0;
  for (size_t i = 0; i < kShards; ++i) {
    std::lock_guard<std::mutex> lock(shards()[i].mutex);
    n += shards()[i].blocks.size();
  }
  return n;
}

extern "C" void* kvo_pvl_malloc(size_t size) { return std::malloc(size); }
extern "C" void* kvo_pvl_calloc(size_t count, size_t size) { return std::calloc(count, size); }
extern "C" void* kvo_pvl_realloc(void* block, size_t size) { return std::realloc(block, size); }
extern "C" void kvo_release_free_memory(void) {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

extern "C" int kvo_pvl_free(void* block) {
  std::free(block);
  return 0;
}
