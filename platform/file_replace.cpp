/*
 * Replaces a file's contents as a whole. replace_file returns early when holds finds the same
 * bytes already there; otherwise it writes the text under a temporary name in the same folder and
 * renames that over the target, which keeps both names on one file system.
 */
#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform_root.h"

namespace kvo::platform {
namespace {

bool holds(const std::string& file, std::string_view text) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string have;
  char buf[4096];
  bool same = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      same = false;
      break;
    }
    if (n == 0) break;
    have.append(buf, static_cast<size_t>(n));
    // Stops at the first surplus byte block, so a much larger file is not read to its end.
    if (have.size() > text.size()) {
      same = false;
      break;
    }
  }
  ::close(fd);
  return same && have == text;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    // A write may take only part of the text; the loop carries on with the rest.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool replace_file(const std::string& mapped_path, std::string_view text) {
  if (holds(mapped_path, text)) return true;
  if (!make_parent_dirs(mapped_path)) return false;
  // One name per thread, so two writers never share the file beside it.
  std::string tmp = mapped_path + ".tmp." + std::to_string(::getpid()) + "." +
                    std::to_string(static_cast<long>(::syscall(SYS_gettid)));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, text);
  // close comes first in the expression so that it runs even after a failed write; its own error
  // also prevents the rename.
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), mapped_path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

}  // namespace kvo::platform
