#include "platform/devices/console/console_device.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/kvo_joinable_thread.h"
#include "platform/device_registry.h"
#include "platform/platform_root.h"

namespace kvo::platform::console {
namespace {

class ConsoleFile : public DeviceFile {
 public:
  explicit ConsoleFile(int fifo) : fifo_(fifo) {}
  ~ConsoleFile() override {
    stop_ = true;
    watcher_.join();
    ::close(fifo_);
  }

  // The watcher that fills the lines; false when it cannot start (the open
  // then fails).
  bool start() {
    return watcher_.start("sim-console", [this] { watch(); }) == 0;
  }

  ssize_t read(void* buf, size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty()) {
      errno = EAGAIN;
      return -1;
    }
    // One line (its line feed included), or as much of a long line as fits.
    size_t n = pending_.find('\n');
    n = n == std::string::npos ? pending_.size() : n + 1;
    if (n > count) n = count;
    std::memcpy(buf, pending_.data(), n);
    pending_.erase(0, n);
    set_readable(has_line_locked());
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const void*, size_t count) override { return static_cast<ssize_t>(count); }

 private:
  // A whole line, or a piece as long as a terminal's line buffer.
  bool has_line_locked() const {
    return pending_.find('\n') != std::string::npos || pending_.size() >= 1024;
  }

  void watch() {
    char chunk[4096];
    while (!stop_) {
      pollfd p{fifo_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(fifo_, chunk, sizeof chunk);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.append(chunk, static_cast<size_t>(n));
      set_readable(has_line_locked());
    }
  }

  int fifo_;
  std::mutex mutex_;
  std::string pending_;
  std::atomic<bool> stop_{false};
  KvoJoinableThread watcher_;
};

}  // namespace

std::string fifo_path() { return kvo::platform::path("/dev/console"); }

bool make_fifo() {
  const std::string p = fifo_path();
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return S_ISFIFO(st.st_mode);
  kvo::platform::make_parent_dirs(p);
  return ::mkfifo(p.c_str(), 0600) == 0 || errno == EEXIST;
}

void install() {
  register_device("/dev/console", [](int) -> std::unique_ptr<DeviceFile> {
    if (!make_fifo()) return nullptr;
    // Read and write: the FIFO never reports an end while writers come and go.
    const int fd = ::open(fifo_path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto file = std::make_unique<ConsoleFile>(fd);
    if (!file->start()) {
      errno = EAGAIN;
      return nullptr;
    }
    return file;
  });
}

}  // namespace kvo::platform::console
