#include "platform/device_seam.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/device_registry.h"
#include "platform/platform_root.h"

namespace kvo::platform {
namespace {

struct Registry {
  std::mutex mutex;
  // std::less<> lets a string_view be looked up without building a std::string.
  std::map<std::string, DeviceFactory, std::less<>> devices;
  // Shared ownership keeps a file alive through a call in progress while another thread closes it.
  std::unordered_map<int, std::shared_ptr<DeviceFile>> open_files;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

// The counter starts at 0, so poll() reports no POLLIN yet. A failed eventfd leaves -1, which
// kvo_dev_open turns into EMFILE.
DeviceFile::DeviceFile() { fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

DeviceFile::~DeviceFile() {
  if (fd_ >= 0) ::close(fd_);
}

ssize_t DeviceFile::read(void*, size_t) {
  errno = EINVAL;
  return -1;
}

ssize_t DeviceFile::write(const void*, size_t) {
  errno = EINVAL;
  return -1;
}

int DeviceFile::ioctl(unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

void* DeviceFile::mmap(void*, size_t, int, int, off_t) {
  errno = ENODEV;
  return MAP_FAILED;
}

void DeviceFile::set_readable(bool readable) {
  // readable_ mirrors the eventfd counter, so a repeated value does nothing and the counter stays
  // at 0 or 1.
  if (fd_ < 0 || readable == readable_) return;
  if (readable) {
    uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  } else {
    // One read resets the whole counter to 0, which ends POLLIN.
    uint64_t value;
    (void)!::read(fd_, &value, sizeof value);
  }
  readable_ = readable;
}

void register_device(std::string system_path, DeviceFactory factory) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  registry().devices[std::move(system_path)] = std::move(factory);
}

void unregister_device(std::string_view system_path) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  auto it = registry().devices.find(system_path);
  if (it != registry().devices.end()) registry().devices.erase(it);
}

bool has_device(std::string_view system_path) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  return registry().devices.find(system_path) != registry().devices.end();
}

std::shared_ptr<DeviceFile> device_file(int fd) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  auto it = registry().open_files.find(fd);
  return it == registry().open_files.end() ? nullptr : it->second;
}

}  // namespace kvo::platform

using kvo::platform::device_file;
using kvo::platform::registry;

extern "C" int kvo_dev_open(const char* path, int flags, ...) {
  if (!path) {
    errno = EFAULT;
    return -1;
  }
  mode_t mode = 0;
  // O_TMPFILE shares its O_DIRECTORY bit: only the whole value asks for a mode.
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  kvo::platform::DeviceFactory factory;
  {
    // The factory is copied out and run without the lock: std::mutex is not recursive, and a
    // factory may itself use the registry.
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().devices.find(std::string_view(path));
    if (it != registry().devices.end()) factory = it->second;
  }
  if (!factory) return ::open(kvo::platform::path(path).c_str(), flags, mode);

  std::shared_ptr<kvo::platform::DeviceFile> file = factory(flags);
  if (!file) return -1;
  if (file->fd() < 0) {
    errno = EMFILE;
    return -1;
  }
  // Taken before the move below empties `file`.
  int fd = file->fd();
  std::lock_guard<std::mutex> lock(registry().mutex);
  registry().open_files[fd] = std::move(file);
  return fd;
}

extern "C" int kvo_dev_close(int fd) {
  std::shared_ptr<kvo::platform::DeviceFile> file;
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().open_files.find(fd);
    if (it != registry().open_files.end()) {
      // Moved out so that, if this is the last reference, the destructor runs after the lock is
      // released.
      file = std::move(it->second);
      registry().open_files.erase(it);
    }
  }
  if (file) return 0;  // the descriptor closes with the last reference
  return ::close(fd);
}

extern "C" ssize_t kvo_dev_read(int fd, void* buf, size_t count) {
  if (auto file = device_file(fd)) return file->read(buf, count);
  return ::read(fd, buf, count);
}

extern "C" ssize_t kvo_dev_write(int fd, const void* buf, size_t count) {
  if (auto file = device_file(fd)) return file->write(buf, count);
  return ::write(fd, buf, count);
}

extern "C" int kvo_dev_ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (auto file = device_file(fd)) return file->ioctl(request, arg);
  return ::ioctl(fd, request, arg);
}

extern "C" int kvo_dev_poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) {
  return ::poll(fds, nfds, timeout_ms);
}

extern "C" void* kvo_dev_mmap(void* addr, size_t length, int prot, int flags, int fd,
                              off_t offset) {
  if (auto file = device_file(fd)) return file->mmap(addr, length, prot, flags, offset);
  return ::mmap(addr, length, prot, flags, fd, offset);
}

extern "C" int kvo_dev_munmap(void* addr, size_t length) { return ::munmap(addr, length); }
