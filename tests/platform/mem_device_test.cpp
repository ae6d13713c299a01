// The /dev/mem stand-in: mappings of one physical address share their bytes,
// a released range reads as zeros, and its memory is had without growing a
// file (a file-size limit does not end the process); where the address space
// cannot be had, one line and status 71.
#include "platform/devices/mem/mem_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstring>

#include "platform/backing_memory.h"
#include "platform/device_seam.h"

namespace {

constexpr size_t kPage = 4096;

uint8_t* map_physical(uint64_t address, size_t length, int prot = PROT_READ | PROT_WRITE) {
  const int fd = kvo_dev_open("/dev/mem", O_RDWR);
  if (fd < 0) return nullptr;
  void* p = kvo_dev_mmap(nullptr, length, prot, MAP_SHARED, fd, static_cast<off_t>(address));
  kvo_dev_close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

class MemDevice : public ::testing::Test {
 protected:
  void SetUp() override { kvo::platform::mem::install(); }
};

TEST_F(MemDevice, MappingsOfOneAddressShareTheirBytes) {
  // The video decoder's region ends at 896 MiB: the old backing file's size.
  const uint64_t at = 0x37F00000;
  uint8_t* a = map_physical(at, 16 * kPage);
  uint8_t* b = map_physical(at + 4 * kPage, 4 * kPage);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a[4 * kPage + 7] = 0x5A;
  EXPECT_EQ(b[7], 0x5A);
  b[kPage] = 0xA5;
  EXPECT_EQ(a[5 * kPage], 0xA5);
  // Read-only as asked.
  uint8_t* r = map_physical(at, kPage, PROT_READ);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[0], a[0]);
  // Offsets the device has not: refused as by mmap.
  EXPECT_EQ(map_physical(at + 1, kPage), nullptr);
  EXPECT_EQ(map_physical((uint64_t{1} << 32) - kPage, 2 * kPage), nullptr);
  ::munmap(a, 16 * kPage);
  ::munmap(b, 4 * kPage);
  ::munmap(r, kPage);
}

TEST_F(MemDevice, AReleasedRangeReadsAsZerosAndItsNeighboursStay) {
  const uint64_t at = 0x20000000;
  uint8_t* m = map_physical(at, 4 * kPage);
  ASSERT_NE(m, nullptr);
  std::memset(m, 0x77, 4 * kPage);
  // From the middle of page 0 to the middle of page 3.
  kvo::platform::mem::release(at + 100, 3 * kPage);
  EXPECT_EQ(m[99], 0x77);
  for (size_t k : {size_t{100}, kPage, 2 * kPage + 5, 3 * kPage + 99}) EXPECT_EQ(m[k], 0) << k;
  EXPECT_EQ(m[3 * kPage + 100], 0x77);
  ::munmap(m, 4 * kPage);
}

// In a child of its own (a fresh process: nothing reserved yet), under `limit`
// for `resource`, maps 896 MiB of physical memory and touches its last page.
void map_under_limit(int resource, rlim_t limit) {
  rlimit r{limit, limit};
  if (::setrlimit(resource, &r) != 0) std::_Exit(90);
  kvo::platform::mem::install();
  uint8_t* m = map_physical(0, 896u << 20);
  if (!m) std::_Exit(91);
  m[(896u << 20) - 1] = 1;
  std::_Exit(0);
}

TEST_F(MemDevice, AFileSizeLimitDoesNotEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(map_under_limit(RLIMIT_FSIZE, 1 << 20), ::testing::ExitedWithCode(0), "");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(MemDevice, NoAddressSpaceIsOneLineAndAStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Far less address space than the 4 GiB of physical addresses.
  EXPECT_EXIT(map_under_limit(RLIMIT_AS, rlim_t{2} << 30),
              ::testing::ExitedWithCode(kvo::platform::kNoBackingMemoryStatus),
              "\\[kvo-physical-memory\\] /dev/mem: cannot reserve 4096 MiB of memory for the "
              "stand-in: Cannot allocate memory");
}
#endif

}  // namespace
