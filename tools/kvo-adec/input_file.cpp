#include "tools/kvo-adec/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/toolio/tool_io.h"

InputFile::~InputFile() {
  if (map_) ::munmap(map_, map_len_);
}

bool InputFile::open(const char* tool, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      const size_t len = static_cast<size_t>(st.st_size);
      // Populated at once: one call maps every page instead of a fault per page.
      void* p = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p != MAP_FAILED) {
        ::madvise(p, len, MADV_SEQUENTIAL);
        map_ = p;
        map_len_ = len;
        bytes_ = {static_cast<const uint8_t*>(p), len};
        ::close(fd);
        return true;
      }
    }
    ::close(fd);
  }
  // Not a mappable file: the common reader takes it or says why not.
  if (!kvo::tools::read_input(tool, path, read_)) return false;
  bytes_ = read_;
  return true;
}
