/*
 * Checks the video memory allocator and the two ways of mapping device memory against a simulated
 * platform. The fixture clears the allocator's shared record and installs the memory device before
 * a test, then uninstalls it afterwards. A test first writes a region of a chosen size, and the
 * allocator reads it back through kernel files and hands out addresses from its start. Printed
 * messages are captured and compared as part of the behaviour.
 */
#include "common/kvo_physmem.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/devices/mem/mem_device.h"
#include "tests/common/capture.h"
#include "tests/support/platform_root.h"

namespace {

using kvo::test::StdoutCapture;

constexpr unsigned long kMiB = 1024UL * 1024UL;

class PhysicalMemory : public ::testing::Test {
 protected:
  // The record outlives a single test, so a region or fill level left by the previous test would
  // shift the addresses expected here.
  void SetUp() override {
    *KVO_VideoMem_Record() = VideoMemRecord{};
    kvo::platform::mem::install();
  }
  void TearDown() override { kvo::platform::mem::uninstall(); }
};

TEST_F(PhysicalMemory, RegionFromTheKernelFiles) {
  // The size is given in MiB. Of the 20 written, 16 are reported: 16 * 1048576 = 16777216.
  ASSERT_TRUE(kvo::platform::mem::write_video_region(0x8c000000u, 20));
  unsigned long address = 0, size = 0;
  StdoutCapture out;
  EXPECT_EQ(KVO_VideoMem_GetRegion(&address, &size), 0);
  EXPECT_EQ(out.take(), "VPU ADDRESS : 0x8c000000\nVPU SIZE : 16777216\n");
  EXPECT_EQ(address, 0x8c000000UL);
  EXPECT_EQ(size, 16 * kMiB);  // the last 4 MiB are not the decoder's
  EXPECT_EQ(KVO_VideoMem_InitRegionEnd(), 0x8c000000UL + 16 * kMiB);
  // The margin adds 3 MiB to the usable end, 16 + 3 = 19, which stays inside the 20 MiB written.
  EXPECT_EQ(KVO_VideoMem_InitRegionEndWithMargin(), 0x8c000000UL + 19 * kMiB);
  EXPECT_EQ(KVO_VideoMem_GetRegionEnd(), 0x8c000000UL + 19 * kMiB);
}

TEST_F(PhysicalMemory, MissingKernelFiles) {
  // Non-zero start values show that a failed call overwrites both outputs with 0.
  unsigned long address = 7, size = 7;
  {
    StdoutCapture out;
    EXPECT_EQ(KVO_VideoMem_GetRegion(&address, &size), -1);
    EXPECT_EQ(out.take(), "can not open VIDEO ADDRESS\n");
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 0u);
  }
  kvo::test::write_file("/proc/kvo/vcodec_addr", "0x1000\n");
  StdoutCapture out;
  EXPECT_EQ(KVO_VideoMem_GetRegion(&address, &size), -1);
  EXPECT_NE(out.take().find("can not open VIDEO SIZE"), std::string::npos);
  EXPECT_EQ(address, 0x1000u);  // what was read so far
  EXPECT_EQ(size, 0u);
  StdoutCapture out2;
  EXPECT_EQ(KVO_VideoMem_Alloc(16), 0u);
  EXPECT_NE(out2.take().find(" sys_malloc_physical_addr error : Non-cachable Mem. alloc failed "),
            std::string::npos);
}

TEST_F(PhysicalMemory, BumpAllocationUpToTheEnd) {
  kvo::platform::mem::write_video_region(0x40000000u, 5);  // 1 MiB usable
  EXPECT_EQ(KVO_VideoMem_Alloc(0x1000), 0x40000000UL);
  EXPECT_EQ(KVO_VideoMem_Alloc(0x1000), 0x40001000UL);
  // Release returns the fill level from before the call, 0x2000 after two blocks of 0x1000, and
  // then steps it back to 0x1000. The next block therefore starts at 0x40001000 again.
  EXPECT_EQ(KVO_VideoMem_Release(0, 0x1000), 0x2000UL);
  EXPECT_EQ(KVO_VideoMem_Alloc(kMiB - 0x1000), 0x40001000UL);  // exactly the rest
}

TEST_F(PhysicalMemory, ExhaustedRegionMessage) {
  kvo::platform::mem::write_video_region(0x40000000u, 5);
  StdoutCapture out;
  // Running out of memory ends the process with status 255, so it has to happen in a child. Status
  // 1 means the first block was wrong, and 0 means the failing call returned.
  pid_t pid = fork();
  if (pid == 0) {
    if (KVO_VideoMem_Alloc(kMiB) != 0x40000000UL) _exit(1);  // exactly all of it
    KVO_VideoMem_Alloc(1);                                   // one byte more
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::string text = out.take();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
  // The number is the total that would be in use, 1048576 + 1, not the one byte requested.
  EXPECT_NE(text.find("sys_malloc_physical_addr error! 1048577 bytes \n"), std::string::npos)
      << text;
}

TEST_F(PhysicalMemory, DevMemMappingsShareThePhysicalBytes) {
  int fd = -1;
  auto* a = static_cast<unsigned char*>(KVO_DevMem_Map(&fd, 0x8c000000UL, 8192));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a, MAP_FAILED);
  EXPECT_GE(fd, 0);
  std::memcpy(a + 4096, "frame", 5);
  // 0x8c001000 is 4096 bytes past the first mapping's base, so b[0] and a[4096] are the same
  // physical byte.
  auto* b = static_cast<unsigned char*>(KVO_DevMem_Map(&fd, 0x8c001000UL, 4096));
  ASSERT_NE(b, MAP_FAILED);
  EXPECT_EQ(std::memcmp(b, "frame", 5), 0);
  EXPECT_EQ(KVO_DevMem_Unmap(0, a, 8192), 0);
  EXPECT_EQ(KVO_DevMem_Unmap(0, b, 4096), 0);

  kvo::platform::mem::uninstall();
  StdoutCapture out;
  // A failed open is reported as nullptr, which is distinct from mmap's MAP_FAILED.
  EXPECT_EQ(KVO_DevMem_Map(&fd, 0x8c000000UL, 4096), nullptr);
  EXPECT_EQ(out.take(), "mem dirver open fail\n");
}

TEST_F(PhysicalMemory, DeviceRecord) {
  DeviceRecord rec{};
  ASSERT_EQ(KVO_Device_Open(&rec, "/dev/mem"), 1);
  EXPECT_STREQ(rec.name, "/dev");
  void* p = KVO_Device_Map(&rec, 0x10000, 4096);
  ASSERT_NE(p, nullptr);
  static_cast<char*>(p)[0] = 1;
  // These calls return 1 for success and 0 for failure, the reverse of KVO_DevMem_Unmap, where 0
  // is success.
  EXPECT_EQ(KVO_Device_Unmap(&rec, p, 4096), 1);
  EXPECT_EQ(KVO_Device_Unmap(&rec, nullptr, 4096), 0);
  EXPECT_EQ(KVO_Device_Close(&rec), 1);
  EXPECT_EQ(rec.name[0], 0);
  EXPECT_EQ(KVO_Device_Map(&rec, 0, 4096), nullptr);  // no descriptor any more

  EXPECT_EQ(KVO_Device_Open(&rec, "/dev/kvo-none"), 0);
  EXPECT_EQ(rec.name[0], 0);
}

}  // namespace
