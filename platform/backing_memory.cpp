/*
 * Tries a named memfd first and anonymous memory second: a failure at any step of the first
 * attempt leaves the result at MAP_FAILED, which leads into the second.
 */
#include "platform/backing_memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kvo::platform {
namespace {

// Whether a file of `size` bytes keeps to the file-size limit (growing one
// past it raises SIGXFSZ).
bool file_may_grow_to(size_t size) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= size;
}

}  // namespace

void* map_backing_memory(const char* name, const char* what, size_t size, bool shared) {
  const int visibility = shared ? MAP_SHARED : MAP_PRIVATE;
  void* at = MAP_FAILED;
  if (file_may_grow_to(size)) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd >= 0) {
      // The memfd starts empty, so it gets its length before it is mapped; touching pages past the
      // end of a file raises SIGBUS.
      if (::ftruncate(fd, static_cast<off_t>(size)) == 0)
        at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
      ::close(fd);
    }
  }
  if (at == MAP_FAILED)
    at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, visibility | MAP_ANONYMOUS | MAP_NORESERVE,
                -1, 0);
  if (at != MAP_FAILED) return at;
  // Saved at once, because the stdio calls below may change errno.
  const int error = errno;
  std::fflush(stdout);
  // The size is rounded up to whole MiB: 1 byte gives (1 + 1048575) >> 20 = 1.
  std::fprintf(stderr, "[%s] %s: cannot reserve %zu MiB of memory for the stand-in: %s\n", name,
               what, (size + (1u << 20) - 1) >> 20, std::strerror(error));
  std::fflush(stderr);
  ::_exit(kNoBackingMemoryStatus);
}

}  // namespace kvo::platform
