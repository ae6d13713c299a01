// Stand-in devices, registered by the system path they stand for.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kvo::platform {

// One open of a stand-in device. The base class owns an eventfd that serves as
// the descriptor handed to the caller: a stand-in marks it readable when a read
// would not block (set_readable), so poll() on it works as on the device.
class DeviceFile {
 public:
  DeviceFile();
  virtual ~DeviceFile();
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  // The descriptor the caller gets back from open.
  int fd() const { return fd_; }

  // Each returns what the system call would, with errno set on failure.
  virtual ssize_t read(void* buf, size_t count);
  virtual ssize_t write(const void* buf, size_t count);
  virtual int ioctl(unsigned long request, void* arg);
  virtual void* mmap(void* addr, size_t length, int prot, int flags, off_t offset);

 protected:
  // Makes poll() report POLLIN on fd() (or stop reporting it).
  void set_readable(bool readable);

 private:
  int fd_ = -1;
  bool readable_ = false;
};

// Creates one open file of a stand-in; returns null (and sets errno) to refuse.
using DeviceFactory = std::function<std::unique_ptr<DeviceFile>(int flags)>;

// Registers the stand-in for a system path (e.g. "/dev/kvo-tsif"); replaces any
// earlier one.
void register_device(std::string system_path, DeviceFactory factory);
void unregister_device(std::string_view system_path);
bool has_device(std::string_view system_path);

// The stand-in behind an open descriptor, or null (for tests of stand-ins).
std::shared_ptr<DeviceFile> device_file(int fd);

}  // namespace kvo::platform
