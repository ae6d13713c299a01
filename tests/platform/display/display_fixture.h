// A display stand-in installed in a fresh platform root, with helpers to
// reach its nodes and the shared physical memory.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/device_seam.h"
#include "platform/devices/display/display.h"
#include "platform/pmap_writer.h"
#include "platform/standins.h"

namespace kvo::test {

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { install(); }
  void TearDown() override {
    for (int fd : fds_) kvo_dev_close(fd);
    for (auto& [p, n] : maps_) ::munmap(p, n);
    kvo::platform::display::uninstall();
  }

  // Installs the stand-ins (after a test has written settings or kernel files).
  void install() {
    kvo::platform::install_standins();
    kvo::platform::display::install();
  }

  int open_node(const char* path) {
    int fd = kvo_dev_open(path, O_RDWR);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

  // Physical memory at an address, through "/dev/mem".
  uint8_t* physical(uint32_t address, size_t length) {
    int mem = kvo_dev_open("/dev/mem", O_RDWR);
    EXPECT_GE(mem, 0);
    void* p = kvo_dev_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, mem, address);
    kvo_dev_close(mem);
    EXPECT_NE(p, MAP_FAILED);
    if (p == MAP_FAILED) return nullptr;
    maps_.emplace_back(p, length);
    return static_cast<uint8_t*>(p);
  }

  kvo::platform::pmap::Region region(const char* name) {
    auto r = kvo::platform::pmap::find(name);
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(kvo::platform::pmap::Region{});
  }

  // A push record for fb0 request 98.
  static std::vector<uint32_t> push_record(uint32_t seq, uint32_t w, uint32_t h, uint32_t y,
                                           uint32_t cb, uint32_t cr, uint32_t dst_w, uint32_t dst_h,
                                           uint32_t dst_x, uint32_t dst_y, uint32_t pts,
                                           uint32_t clock) {
    std::vector<uint32_t> r(29, 0);
    r[0] = 2;
    r[1] = 1;
    r[2] = w;
    r[3] = h;
    r[4] = dst_w;
    r[5] = dst_h;
    r[6] = dst_x;
    r[7] = dst_y;
    r[8] = y;
    r[9] = cb;
    r[10] = cr;
    r[11] = 28;
    r[12] = 1;
    r[13] = 0;
    r[14] = h;
    r[15] = 0;
    r[16] = w;
    r[17] = pts;
    r[18] = clock;
    r[20] = seq;
    r[23] = clock == 0 ? 1 : 0;
    r[24] = 1;
    return r;
  }

 private:
  std::vector<int> fds_;
  std::vector<std::pair<void*, size_t>> maps_;
};

// By-value argument of a request.
inline void* value(uint32_t v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }

}  // namespace kvo::test
