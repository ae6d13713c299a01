#include "tools/toolio/tool_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform_root.h"

namespace kvo::tools {
namespace {

bool refuse(const char* tool, const std::string& path, const char* why) {
  std::fprintf(stderr, "%s: cannot read %s: %s\n", tool, path.c_str(), why);
  return false;
}

// Whether the path names a regular file; prints the reason when it does not.
bool is_file(const char* tool, const std::string& path, struct stat& st) {
  if (path.empty()) return refuse(tool, "''", "no such file");
  if (::stat(path.c_str(), &st) != 0) return refuse(tool, path, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return refuse(tool, path, "it is a directory");
  return true;
}

}  // namespace

bool read_input(const char* tool, const std::string& path, std::vector<uint8_t>& data,
                bool allow_empty) {
  data.clear();
  struct stat st {};
  if (!is_file(tool, path, st)) return false;
  // Room for the size the file has now (a pipe has none), filled from a small
  // reused buffer: the input is written once into place, never cleared first.
  if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  return stream_input(
      tool, path,
      [&](std::span<const uint8_t> piece, bool) {
        data.insert(data.end(), piece.begin(), piece.end());
        return piece.size();
      },
      allow_empty);
}

bool stream_input(const char* tool, const std::string& path, const InputTaker& take,
                  bool allow_empty) {
  struct stat st {};
  if (!is_file(tool, path, st)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refuse(tool, path, std::strerror(errno));
  if (S_ISREG(st.st_mode)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // 64 KiB: a piece stays in the cache between the read and its use, and the
  // buffer's first touch costs 16 pages, not 256.
  constexpr size_t kPiece = 1u << 16;
  std::vector<uint8_t> buffer(kPiece);
  size_t held = 0;  // bytes left by the last piece, at the buffer's start
  bool any = false;
  int err = 0;
  for (;;) {
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);  // one unit larger than a piece
    const ssize_t n = ::read(fd, buffer.data() + held, buffer.size() - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n > 0) any = true;
    const size_t have = held + static_cast<size_t>(n);
    const bool last = n == 0;
    if (last && !any) break;
    const size_t used = std::min(take(std::span<const uint8_t>(buffer.data(), have), last), have);
    if (last) break;
    held = have - used;
    if (used > 0 && held > 0) std::memmove(buffer.data(), buffer.data() + used, held);
  }
  ::close(fd);
  if (err != 0) return refuse(tool, path, std::strerror(err));
  if (!any && !allow_empty) return refuse(tool, path, "the file is empty");
  return true;
}

bool check_input(const char* tool, const std::string& path) {
  struct stat st {};
  if (!is_file(tool, path, st)) return false;
  if (::access(path.c_str(), R_OK) != 0) return refuse(tool, path, std::strerror(errno));
  if (S_ISREG(st.st_mode) && st.st_size == 0) return refuse(tool, path, "the file is empty");
  return true;
}

bool use_root(const char* tool, const std::string& dir) {
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0) {
    std::fprintf(stderr, "%s: no platform root at %s (the tool does not create one)\n", tool,
                 dir.c_str());
    return false;
  }
  if (!S_ISDIR(st.st_mode) || !kvo::platform::set_root(dir)) {
    std::fprintf(stderr, "%s: %s cannot be the platform root (not a directory)\n", tool,
                 dir.c_str());
    return false;
  }
  return true;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const char* tool, const std::string& path) {
  discard();
  tool_ = tool;
  path_ = path;
  struct stat st {};
  if (path.empty() || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    std::fprintf(stderr, "%s: cannot write %s: it is a directory\n", tool, path.c_str());
    return false;
  }
  // A device or a pipe (/dev/null, /dev/stdout) is written in place: a
  // temporary file renamed over it would replace the device node.
  const bool in_place = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  if (!in_place) temp_ = path + ".partial-" + std::to_string(::getpid());
  file_ = std::fopen(in_place ? path.c_str() : temp_.c_str(), "wb");
  if (!file_) {
    const int err = errno;
    temp_.clear();
    std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, path.c_str(), std::strerror(err));
    return false;
  }
  return true;
}

bool OutputFile::commit() {
  if (!file_) return false;
  const bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  const int err = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!written || !closed) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", tool_, path_.c_str(), std::strerror(err));
    discard();
    return false;
  }
  if (temp_.empty()) return true;  // written in place
  if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", tool_, path_.c_str(), std::strerror(errno));
    discard();
    return false;
  }
  temp_.clear();
  return true;
}

void OutputFile::discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    std::remove(temp_.c_str());
    temp_.clear();
  }
}

bool write_output(const char* tool, const std::string& path, std::span<const uint8_t> data) {
  OutputFile out;
  if (!out.open(tool, path)) return false;
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), out.get()) != data.size()) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, path.c_str(), std::strerror(errno));
    return false;
  }
  return out.commit();
}

}  // namespace kvo::tools
