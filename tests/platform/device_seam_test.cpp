/*
 * Drives the kvo_dev_* calls against an in-memory echo device, and against a plain file under the
 * test root. The fixture registers a factory for /dev/echo before each case and removes it
 * afterwards. An open of that path gets an EchoFile of its own from the factory, so bytes written
 * through one descriptor wait in that object's queue until the same descriptor reads them. Poll
 * learns of waiting bytes through set_readable, which write and a successful read call after
 * changing the queue.
 */
#include "platform/device_seam.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/device_registry.h"
#include "tests/support/platform_root.h"

namespace {

// A small echo device: what is written can be read back; ioctl 1 returns the
// number of bytes waiting.
class EchoFile : public kvo::platform::DeviceFile {
 public:
  ssize_t write(const void* buf, size_t n) override {
    std::lock_guard<std::mutex> lock(m_);
    auto* p = static_cast<const char*>(buf);
    data_.insert(data_.end(), p, p + n);
    // Set from the queue itself while the lock is held, so the flag cannot drift from the data
    // when another thread reads.
    set_readable(!data_.empty());
    return static_cast<ssize_t>(n);
  }
  ssize_t read(void* buf, size_t n) override {
    std::lock_guard<std::mutex> lock(m_);
    // An empty queue is an error with EAGAIN, not 0, which a caller would take for end of file.
    if (data_.empty()) {
      errno = EAGAIN;
      return -1;
    }
    // With 3 bytes waiting and 8 asked for, k is 3; the queue is then empty and no longer
    // readable.
    size_t k = std::min(n, data_.size());
    std::copy_n(data_.begin(), k, static_cast<char*>(buf));
    data_.erase(data_.begin(), data_.begin() + static_cast<long>(k));
    set_readable(!data_.empty());
    return static_cast<ssize_t>(k);
  }
  int ioctl(unsigned long req, void* arg) override {
    if (req != 1) return kvo::platform::DeviceFile::ioctl(req, arg);
    std::lock_guard<std::mutex> lock(m_);
    *static_cast<int*>(arg) = static_cast<int>(data_.size());
    return 0;
  }

 private:
  std::mutex m_;
  std::deque<char> data_;
};

class DeviceSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    kvo::platform::register_device("/dev/echo", [](int) { return std::make_unique<EchoFile>(); });
  }
  void TearDown() override { kvo::platform::unregister_device("/dev/echo"); }
};

TEST_F(DeviceSeam, StandInServesReadWriteIoctlAndPoll) {
  int fd = kvo_dev_open("/dev/echo", O_RDWR);
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(kvo_dev_poll(&p, 1, 0), 0) << "nothing to read yet";

  ASSERT_EQ(kvo_dev_write(fd, "abc", 3), 3);
  EXPECT_EQ(kvo_dev_poll(&p, 1, 100), 1);
  EXPECT_TRUE(p.revents & POLLIN);
  int waiting = 0;
  ASSERT_EQ(kvo_dev_ioctl(fd, 1UL, &waiting), 0);
  EXPECT_EQ(waiting, 3);

  char buf[8] = {};
  EXPECT_EQ(kvo_dev_read(fd, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "abc");
  p.revents = 0;
  EXPECT_EQ(kvo_dev_poll(&p, 1, 0), 0);

  // EchoFile knows only request 1, so 99 falls through to the base class. It has no mmap of its
  // own either.
  EXPECT_EQ(kvo_dev_ioctl(fd, 99UL, nullptr), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(kvo_dev_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0), MAP_FAILED);
  EXPECT_EQ(kvo_dev_close(fd), 0);
}

TEST_F(DeviceSeam, EveryOpenIsItsOwnFile) {
  int a = kvo_dev_open("/dev/echo", O_RDWR);
  int b = kvo_dev_open("/dev/echo", O_RDWR);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  ASSERT_EQ(kvo_dev_write(a, "x", 1), 1);
  char c;
  // b's own queue is empty, so the byte written through a must not turn up here.
  EXPECT_EQ(kvo_dev_read(b, &c, 1), -1);
  EXPECT_EQ(kvo_dev_close(a), 0);
  EXPECT_EQ(kvo_dev_close(b), 0);
}

TEST_F(DeviceSeam, UnregisteredPathsOpenFilesUnderTheRoot) {
  kvo::test::write_file("/proc/dispoutmode", "hdmi\n");
  int fd = kvo_dev_open("/proc/dispoutmode", O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[16] = {};
  // One byte is held back so that buf stays zero-terminated for the string comparison.
  EXPECT_EQ(kvo_dev_read(fd, buf, sizeof buf - 1), 5);
  EXPECT_STREQ(buf, "hdmi\n");
  EXPECT_EQ(kvo_dev_close(fd), 0);

  // (A path no stand-in registers: the stand-ins installed by another case
  // of this program stay registered.)
  EXPECT_EQ(kvo_dev_open("/dev/kvo-no-such-device", O_RDWR), -1) << "no stand-in, no real device";
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(DeviceSeam, FactoryMayRefuseAnOpen) {
  kvo::platform::register_device("/dev/busy",
                                 [](int) -> std::unique_ptr<kvo::platform::DeviceFile> {
                                   // The errno set here has to reach the caller of kvo_dev_open
                                   // unchanged.
                                   errno = EBUSY;
                                   return nullptr;
                                 });
  EXPECT_EQ(kvo_dev_open("/dev/busy", O_RDWR), -1);
  EXPECT_EQ(errno, EBUSY);
  // TearDown removes only /dev/echo, so this case takes its own path out again.
  kvo::platform::unregister_device("/dev/busy");
  EXPECT_FALSE(kvo::platform::has_device("/dev/busy"));
}

}  // namespace
