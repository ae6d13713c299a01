/*
 * Runs recordings through the KVOPVLMUX calls against a faked mount table, faked block devices and
 * faked file system sizes, then checks return codes, logged text and the bytes of the written
 * file. The fixture builds that world before a test and shuts the muxer down after it, because the
 * calls take no handle and so share one recording. Tests either drive Open, Write, WritePCR and
 * Stop, or ask for the free space alone through the DiskStat calls.
 */
#include "pipeline/mux/kvopvl_mux.h"

#include <gtest/gtest.h>

#include "platform/fs/fs.h"
#include "platform/platform_root.h"
#include "tests/pipeline/mux/ts_reader.h"
#include "tests/support/platform_root.h"

namespace {

using kvo::platform::fake_block_device;
using kvo::platform::fake_file_system;

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    kvo::platform::clear_fake_file_systems();
    kvo::test::write_file("/proc/mounts",
                          "rootfs / rootfs rw 0 0\n"
                          "/dev/root / ext4 rw 0 0\n"
                          "/dev/mmcblk0p1 /mnt/SD vfat rw 0 0\n"
                          "/dev/mmcblk1p1 /mnt/SD0 vfat rw 0 0\n"
                          "proc /proc proc rw 0 0\n");
    fake_block_device("/dev/root");
    fake_block_device("/dev/mmcblk0p1");
    fake_block_device("/dev/mmcblk1p1");
    // The last argument counts free blocks: 1 << 19 blocks of 4 KB leave 1 << 21 KB on "/", and 1
    // << 18 leave 1 << 20 KB on /mnt/SD.
    fake_file_system("/", 4096, 1 << 20, 1 << 19);
    fake_file_system("/mnt/SD", 4096, 1 << 20, 1 << 18);
    // The directory has to exist before kRec can be created in it; its size is left to the tests
    // that need one.
    kvo::platform::make_dirs("/mnt/SD0");
  }
  void TearDown() override {
    KVOPVLMUX_DeInit();
    kvo::platform::clear_fake_file_systems();
  }
  static constexpr const char* kRec = "/mnt/SD0/rec.ts";
  std::string file_path() { return kvo::platform::path(kRec); }
};

TEST_F(Recording, FreeSpaceLimitIsExact) {
  ASSERT_EQ(KVOPVLMUX_Open(kRec, 27, 15, 0, 0), 0);
  uint8_t unit[64] = {};
  fake_file_system("/mnt/SD0", 1024, 1000000, 51200);
  EXPECT_EQ(KVOPVLMUX_DiskStat_GetFreeKB(), 51200u);
  EXPECT_EQ(KVOPVLMUX_Write(0, unit, sizeof unit, 0, 90000, 0), 0);
  EXPECT_EQ(KVOPVLMUX_WritePCR(80000, 0, 0), 0);
  // One KB below 51200 is enough to refuse both kinds of write. The figure changes while the
  // recording is open, so a value remembered from the earlier write would fail here.
  fake_file_system("/mnt/SD0", 1024, 1000000, 51199);
  testing::internal::CaptureStdout();
  EXPECT_EQ(KVOPVLMUX_Write(1, unit, sizeof unit, 0, 90000, 0), -2);
  EXPECT_EQ(KVOPVLMUX_WritePCR(81000, 0, 0), -2);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("KVOPVLMUX_Write close 51199Kbyte"), std::string::npos) << log;
  // A refused write does not end the recording: the first Stop still succeeds and the second finds
  // nothing to stop.
  EXPECT_EQ(KVOPVLMUX_Stop(), 0);
  EXPECT_EQ(KVOPVLMUX_Stop(), -1);
}

struct MountCase {
  const char* path;
  uint32_t free_kb;  // 0: no file system found
};

TEST_F(Recording, MountPointIsMatchedByDirectory) {
  fake_file_system("/mnt/SD0", 1024, 1000, 300);
  const MountCase cases[] = {
      {"/mnt/SD0/rec.ts", 300},                          // the longest directory prefix wins
      {"/mnt/SD/x.ts", 1u << 20},                        // /mnt/SD, 4 KB blocks
      {"/mnt/SD00/x.ts", 1u << 21},                      // neither /mnt/SD nor /mnt/SD0: "/"
      {"/data/x.ts", 1u << 21},     {"relative.ts", 0},  // nothing holds it
  };
  for (const MountCase& c : cases) {
    KVOPVLMUX_DiskStat_Open(c.path);
    EXPECT_EQ(KVOPVLMUX_DiskStat_GetFreeKB(), c.free_kb) << c.path;
    KVOPVLMUX_DiskStat_Close();
  }
}

TEST_F(Recording, LargeFileSystemsUseFullBlockCounts) {
  // 8 TB card, 4 KB blocks: more blocks than 32 bits hold.
  fake_file_system("/mnt/SD0", 4096, 1ull << 31, (1ull << 32) + 100);
  KVOPVLMUX_DiskStat_Open("/mnt/SD0/rec.ts");
  // 2^32 + 100 blocks of 4 KB are 2^34 + 400 KB, which would read as 400 KB if cut to 32 bits.
  EXPECT_EQ(KVOPVLMUX_DiskStat_GetFreeKB(), UINT32_MAX) << "clamped, not wrapped to a small figure";
  KVOPVLMUX_DiskStat_Close();
}

TEST_F(Recording, EntryThatIsNotABlockDeviceCountsAsFull) {
  // The entry matches the path, but its device column is not one of the faked block devices.
  kvo::test::write_file("/proc/mounts", "tmpfs /mnt/SD0 tmpfs rw 0 0\n");
  KVOPVLMUX_DiskStat_Open("/mnt/SD0/rec.ts");
  EXPECT_EQ(KVOPVLMUX_DiskStat_GetFreeKB(), 0u);
  KVOPVLMUX_DiskStat_Close();
}

TEST_F(Recording, WriteWithoutRecordingFails) {
  uint8_t unit[4] = {};
  testing::internal::CaptureStdout();
  EXPECT_EQ(KVOPVLMUX_Write(0, unit, 4, 0, 0, 0), -1);
  EXPECT_EQ(KVOPVLMUX_WritePCR(0, 0, 0), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("KVOPVLMUX_Write ghTsm NULL"),
            std::string::npos);
  EXPECT_EQ(KVOPVLMUX_Stop(), -1);
}

TEST_F(Recording, BothStreamsAbsentGiveAProgramWithoutStreams) {
  ASSERT_EQ(KVOPVLMUX_Open(kRec, 27, 15, 0xFFFF, 0xFFFF), 0);
  EXPECT_EQ(KVOPVLMUX_Stop(), 0);
  auto file = kvo::mux::test::read_all(file_path());
  EXPECT_EQ(file.size(), 188u) << "only the trailer";
}

TEST_F(Recording, OpenFailureLeavesNothingOpen) {
  EXPECT_EQ(KVOPVLMUX_Open("/nonexistent-dir/rec.ts", 27, 15, 0, 0), -1);
  EXPECT_EQ(KVOPVLMUX_Open(kRec, 0x99, 15, 0, 0), -1) << "unknown video type";
  EXPECT_EQ(KVOPVLMUX_Stop(), -1);
}

TEST_F(Recording, RecordedUnitsCarryTheirTimes) {
  fake_file_system("/mnt/SD0", 1024, 1000000, 900000);
  ASSERT_EQ(KVOPVLMUX_Open(kRec, 27, 15, 0, 0xFFFF), 0);
  uint8_t unit[32] = {};
  ASSERT_EQ(KVOPVLMUX_WritePCR(90000, 0, 0), 0);
  ASSERT_EQ(KVOPVLMUX_Write(0, unit, sizeof unit, 0, 180000, 0), 0);  // 2 s
  ASSERT_EQ(KVOPVLMUX_Stop(), 0);
  auto file = kvo::mux::test::read_all(file_path());
  for (const auto& p : kvo::mux::test::packets(file)) {
    if (p.pid() == 1010 && p.start() && (p.afc() & 1)) {
      // 180000 ticks of 90 kHz are 2000 ms, and the file's PTS adds 135000 to that: 315000.
      EXPECT_EQ(kvo::mux::test::pts_of(p.b + p.payload_offset() + 9), 2000u * 90 + 135000);
    }
  }
  const auto all = kvo::mux::test::packets(file);
  const auto& trailer = all.back();
  EXPECT_EQ(trailer.b[24] | trailer.b[25] << 8, 2000) << "the unit's time in ms";
}

}  // namespace
