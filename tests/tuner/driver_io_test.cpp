// Command interface over the simulated chip: framing, chunking, open rules.
#include <fcntl.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "common/kvo_memory.h"
#include "platform/device_seam.h"
#include "tests/tuner/sim_fixture.h"
#include "tuner/orv700/orv700_io.h"
#include "tuner/orv700/orv700_os.h"

namespace {

using kvo::platform::demod::Bus;
using kvo::platform::demod::BusEvent;

// Open state outlives a test object, so TearDown closes both modules on both interfaces. This also
// covers a test that stopped early at an ASSERT.
class CommandInterface : public kvo::test::SimTuner {
 protected:
  void TearDown() override {
    RQ7X_IO_I2C_Close(0);
    RQ7X_IO_I2C_Close(1);
    Orv700KvospiClose(0);
    Orv700KvospiClose(1);
  }
  // Returns a copy in bus order, so the result stays valid when the test clears the log for its
  // next step.
  static std::vector<BusEvent> log_of(Bus bus) {
    std::vector<BusEvent> out;
    for (const auto& e : kvo::platform::demod::bus_log())
      if (e.bus == bus) out.push_back(e);
    return out;
  }
};

// The 36 covered bits are bytes 0 to 3 and the high nibble of byte 4. The CRC follows directly:
// four bits in the low nibble of byte 4 and three at the top of byte 5.
TEST(Crc7, CoversOnlyTheFirst36BitsOfTheCommandField) {
  uint8_t a[8], b[8];
  Orv700CspiBuildCommand(a, 0x54, 0x10, 1, 1, 2047, 0);
  // The CRC sits in byte 4's low nibble and byte 5's top bits.
  const uint8_t crc = static_cast<uint8_t>((a[4] & 0x0F) << 3 | a[5] >> 5);
  EXPECT_EQ(crc, Orv700Crc7(a, 36));
  // The bits after the CRC, five in byte 5 and all of bytes 6 and 7, are filled with ones.
  EXPECT_EQ(a[5] & 0x1F, 0x1F);
  EXPECT_EQ(a[6], 0xFF);
  EXPECT_EQ(a[7], 0xFF);
  std::memcpy(b, a, 8);
  b[4] ^= 0x0F;  // the CRC nibble itself is not covered
  b[5] ^= 0xE0;
  EXPECT_EQ(Orv700Crc7(b, 36), crc);
  // Walks the covered bits from the top of each byte. The last one, bit 35, is mask 0x10 of byte
  // 4, the lowest bit above the CRC. A CRC detects any single flipped bit, so each flip must
  // change the result.
  for (int bit = 0; bit < 36; ++bit) {
    std::memcpy(b, a, 8);
    b[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    EXPECT_NE(Orv700Crc7(b, 36), crc) << "bit " << bit;
  }
}

TEST(Crc7, FieldLayoutOfBurstAndSingle) {
  uint8_t f[8];
  // The 14-bit length 0x2ABC is spread over three bytes: its top two bits (2) go into byte 2, the
  // next eight (0xAB) into byte 3 and the last four (0xC) into the high nibble of byte 4.
  Orv700CspiBuildCommand(f, 0x54, 0xC5, 1, 1, 0x2ABC, 0);  // register bits 7 and 6 set
  EXPECT_EQ(f[0], 0x54);
  // In byte 1, 0x80 marks a burst and 0x40 a write, and 0x20 is set in all three commands here.
  // For register 0xC5 the low bits are 01 in a burst but 11 in the single access below.
  EXPECT_EQ(f[1], 0x80 | 0x40 | 0x20 | 0x01);
  EXPECT_EQ(f[2], ((0xC5 & 0x3F) << 2) | 0x2);
  EXPECT_EQ(f[3], 0xAB);
  EXPECT_EQ(f[4] >> 4, 0xC);
  Orv700CspiBuildCommand(f, 0x54, 0xC5, 0, 0, 0, 0x77);
  EXPECT_EQ(f[1], 0x20 | 0x03);
  EXPECT_EQ(f[3], 0);  // a read carries no data byte
  Orv700CspiBuildCommand(f, 0x54, 0x05, 1, 0, 0, 0x77);
  EXPECT_EQ(f[1], 0x60);
  EXPECT_EQ(f[3], 0x77);
}

TEST_F(CommandInterface, CspiSplitsByCountIntoBurstsAndSingles) {
  ASSERT_EQ(Orv700KvospiOpen(0), 0);
  // Counts that are a multiple of four go out as bursts of at most 2048 bytes, so 2052 becomes
  // 2048 and 4. The other counts go byte by byte. Singles step the register from 0x10 to 0x12 but
  // stay on 0x90, and both bursts of a split write use register 170.
  struct Case {
    uint8_t reg;
    int count;
    std::vector<std::pair<uint8_t, int>> bursts;  // (register, data bytes)
    std::vector<uint8_t> singles;
  } cases[] = {
      {170, 2048, {{170, 2048}}, {}},    {170, 2052, {{170, 2048}, {170, 4}}, {}},
      {191, 4, {{191, 4}}, {}},          {0x90, 3, {}, {0x90, 0x90, 0x90}},
      {0x10, 3, {}, {0x10, 0x11, 0x12}}, {0x05, 1, {}, {0x05}},
  };
  std::vector<uint8_t> data(4096, 0x5A);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    kvo::platform::demod::set_bus_logging(true);
    // Clearing per case ties the counted transfers to this one write.
    kvo::platform::demod::clear_bus_log();
    ASSERT_EQ(Orv700CspiWrite(0, 0x54, c.reg, data.data(), c.count), 0);
    const auto bursts = log_of(Bus::SpiBurst);
    ASSERT_EQ(bursts.size(), c.bursts.size());
    for (size_t i = 0; i < bursts.size(); ++i) {
      EXPECT_EQ(bursts[i].reg, c.bursts[i].first);
      EXPECT_EQ(bursts[i].length, c.bursts[i].second);
      EXPECT_TRUE(bursts[i].write);
    }
    const auto singles = log_of(Bus::SpiSingle);
    ASSERT_EQ(singles.size(), c.singles.size());
    for (size_t i = 0; i < singles.size(); ++i) EXPECT_EQ(singles[i].reg, c.singles[i]);
  }
  // The chip checks the CRC of the commands it receives, so zero errors means the frames of all
  // cases were well formed.
  EXPECT_EQ(kvo::platform::demod::crc_errors(), 0);
}

TEST_F(CommandInterface, CspiReadsTheChipAndResyncsOnBadCounts) {
  ASSERT_EQ(Orv700KvospiOpen(0), 0);
  uint8_t id = 0;
  ASSERT_EQ(Orv700CspiRead(0, 0x54, 12, &id, 1), 0);
  EXPECT_EQ(id, 0x33);
  // A register written as a burst reads back as a burst.
  uint8_t word[4] = {1, 2, 3, 4}, back[4] = {};
  ASSERT_EQ(Orv700CspiWrite(0, 0x54, 33, word, 4), 0);
  ASSERT_EQ(Orv700CspiRead(0, 0x54, 33, back, 4), 0);
  EXPECT_EQ(std::memcmp(word, back, 4), 0);

  kvo::platform::demod::set_bus_logging(true);
  kvo::platform::demod::clear_bus_log();
  // A count of zero is refused, and one resync goes out on the bus, which the log check on the
  // next line counts.
  EXPECT_EQ(Orv700CspiWrite(0, 0x54, 33, word, 0), -1);
  EXPECT_EQ(log_of(Bus::SpiResync).size(), 1u);
  // The length argument is one less than the byte count, so 2048 is one byte over the largest
  // burst. The buffer holds only four bytes, so the refusal has to come before any data is used.
  EXPECT_EQ(Orv700CspiBurstAccess(0, 0x54, 170, word, 2048, 1), -1);  // 2049 bytes
}

TEST_F(CommandInterface, CspiRefusesBadFramesAndReportsFailedTransfers) {
  ASSERT_EQ(Orv700KvospiOpen(0), 0);
  // A command field with a wrong CRC is not acknowledged.
  uint8_t cmd[8], rx[8];
  Orv700CspiBuildCommand(cmd, 0x54, 12, 0, 0, 0, 0);
  // Flips one CRC bit and leaves the command itself intact. The transfer still returns 0; the
  // rejection shows only in the last received byte, which is not the acknowledge, and in the
  // chip's error count.
  cmd[4] ^= 0x01;
  ASSERT_EQ(SpiWrite1(0, cmd, rx, 8), 0);
  EXPECT_NE(rx[7], ORV700_CSPI_ACK);
  EXPECT_EQ(kvo::platform::demod::crc_errors(), 1);
  // Starting from 1 makes sure 0x33 really came from the chip, and that one bad frame does not
  // disturb the next access.
  uint8_t v = 1;
  EXPECT_EQ(Orv700CspiSingleAccess(0, 0x54, 12, &v, 0), 0);
  EXPECT_EQ(v, 0x33);

  // With the chip powered off every transfer fails, is printed and reported.
  const int ctrl = kvo_dev_open("/dev/kvo_pvl_ctrl", O_RDWR);
  ASSERT_GE(ctrl, 0);
  int32_t group = 0;
  ASSERT_EQ(kvo_dev_ioctl(ctrl, kvo::platform::pvl_ctrl::kPowerOff, &group), 0);
  kvo::platform::demod::set_bus_logging(true);
  kvo::platform::demod::clear_bus_log();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Orv700CspiRead(0, 0x54, 12, &v, 1), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[SPI] Error SpiWrite1(size:8, ret:-1)\n"), std::string::npos);
  // The SPI device is not reopened: once power is back, the same open module reads again.
  ASSERT_EQ(kvo_dev_ioctl(ctrl, kvo::platform::pvl_ctrl::kPowerOn, &group), 0);
  kvo_dev_close(ctrl);
  EXPECT_EQ(Orv700CspiRead(0, 0x54, 12, &v, 1), 0);
}

TEST_F(CommandInterface, I2cWritesInChunksOf512WithTheRegisterInFront) {
  ASSERT_EQ(RQ7X_IO_I2C_Open(0), 0);
  // 1025 bytes split into 512, 512 and 1. Each message carries the register byte in front, so the
  // bus sees 513, 513 and 2 bytes, all addressed to register 170.
  std::vector<uint8_t> data(1025, 0x11);
  kvo::platform::demod::set_bus_logging(true);
  kvo::platform::demod::clear_bus_log();
  ASSERT_EQ(RQ7X_IO_I2C_Write(0, 0xA8, 170, data.data(), 1025), 0);
  const auto writes = log_of(Bus::I2cWrite);
  ASSERT_EQ(writes.size(), 3u);
  const int sizes[3] = {513, 513, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(writes[i].length, sizes[i]);
    EXPECT_EQ(writes[i].reg, 170);
  }
  kvo::platform::demod::clear_bus_log();
  std::vector<uint8_t> back(600);
  // On reads the register byte is not part of the logged length, so 600 bytes appear as 512 and
  // 88.
  ASSERT_EQ(RQ7X_IO_I2C_Read(0, 0xA8, 12, back.data(), 600), 0);
  const auto reads = log_of(Bus::I2cRead);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].length, 512);
  EXPECT_EQ(reads[1].length, 88);
  EXPECT_EQ(back[0], 0x33);
}

TEST_F(CommandInterface, OneDeviceSharedByTwoModules) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(RQ7X_IO_I2C_Open(0), 0);
  ASSERT_EQ(RQ7X_IO_I2C_Open(1), 0);
  // Module 2 does not exist, yet the call returns 0. Only the printed line tells the caller that
  // nothing was opened.
  EXPECT_EQ(RQ7X_IO_I2C_Open(2), 0);
  // Closing one module leaves the shared device open as long as the other still uses it; the last
  // close releases it. The SPI half below follows the same rule.
  RQ7X_IO_I2C_Close(0);
  EXPECT_EQ(Orv700IoI2cIsOpen(), 1);
  RQ7X_IO_I2C_Close(1);
  EXPECT_EQ(Orv700IoI2cIsOpen(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // First and last position are the same when the message occurs once, so the second module joined
  // the open device without opening it again.
  EXPECT_EQ(out.find("[ORV700] I2C open Success\n"), out.rfind("[ORV700] I2C open Success\n"));
  EXPECT_NE(out.find("Not supported, moduleidx=2\n"), std::string::npos);
  EXPECT_NE(out.find("[1] RQ7X_IO_I2C_Close \n"), std::string::npos);

  ASSERT_EQ(Orv700KvospiOpen(0), 0);
  ASSERT_EQ(Orv700KvospiOpen(1), 0);
  Orv700KvospiClose(0);
  EXPECT_EQ(Orv700IoSpiIsOpen(), 1);
  Orv700KvospiClose(1);
  EXPECT_EQ(Orv700IoSpiIsOpen(), 0);
}

TEST_F(CommandInterface, AFailedOpenIsReported) {
  kvo::platform::unregister_device("/dev/i2c-1");
  kvo::platform::unregister_device("/dev/spidev0.0");
  testing::internal::CaptureStdout();
  EXPECT_EQ(RQ7X_IO_I2C_Open(0), -1);
  EXPECT_EQ(Orv700KvospiOpen(0), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ghI2C INVALID_HANDLE_VALUE"), std::string::npos);
  EXPECT_NE(out.find("ghSPI INVALID_HANDLE_VALUE"), std::string::npos);
  uint8_t v = 0;
  // After a failed open there is no usable handle, and the read has to report that with -1.
  EXPECT_EQ(RQ7X_IO_I2C_Read(0, 0xA8, 12, &v, 1), -1);
}

// The driver's waits and time-outs count on the monotonic clock: a change of
// the wall clock (the broadcast's time is set into it) moves none of them.
TEST(Orv700Os, TickIsTheMonotonicClock) {
  // Seconds are widened to 64 bits before the multiplication, so the result cannot overflow where
  // time_t is 32 bits wide.
  auto monotonic_ms = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
  };
  const int64_t before = monotonic_ms();
  // The tick is read between two readings of the same clock, so it must lie between them whatever
  // delay the scheduler adds.
  const int64_t tick = Orv700OsGetTickMs();
  const int64_t after = monotonic_ms();
  EXPECT_GE(tick, before);
  EXPECT_LE(tick, after);
}

TEST(Orv700Os, ClockMemoryAndSemaphores) {
  // 999 ms of one second to 1 ms of the next.
  EXPECT_EQ(Orv700OsTickFrom(11, 1000) - Orv700OsTickFrom(10, 999000), 2);
  EXPECT_EQ(Orv700OsMalloc(0), nullptr);
  char dst[4] = {'a', 'b', 'c', 'd'};
  // A null source returns null and leaves the destination as it was, which the check of its first
  // byte confirms.
  EXPECT_EQ(Orv700OsMemcpy(dst, nullptr, 4), nullptr);
  EXPECT_EQ(dst[0], 'a');
  EXPECT_EQ(Orv700OsMemset(nullptr, 0, 4), nullptr);
  const int64_t t = Orv700OsGetTickMs();
  Orv700OsSleepMs(5);
  EXPECT_GE(Orv700OsElapsedMs(t), 5);
  // The driver's blocks and semaphores come from the system's allocation
  // wrappers, so that they count among its outstanding blocks.
  const size_t blocks = KVO_mem_outstanding();
  void* block = Orv700OsMalloc(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KVO_mem_outstanding(), blocks + 1);
  Orv700OsFree(block);
  // Freeing null must not lower the block count. If it did, the count after the semaphore is
  // created would be one short.
  Orv700OsFree(nullptr);
  Orv700OsSem sem = nullptr;
  ASSERT_EQ(Orv700OsSemInit(&sem, "test", 1), 0);
  EXPECT_EQ(KVO_mem_outstanding(), blocks + 1);
  // The semaphore is created with 1, so this wait returns at once. Nothing else in the test would
  // post it.
  EXPECT_EQ(Orv700OsSemWait(&sem), 0);
  EXPECT_EQ(Orv700OsSemPost(&sem), 0);
  // Destroy takes the address of the handle: it gives the block back and sets the handle to null,
  // so a stale handle cannot be used by mistake.
  EXPECT_EQ(Orv700OsSemDestroy(&sem), 0);
  EXPECT_EQ(sem, nullptr);
  EXPECT_EQ(KVO_mem_outstanding(), blocks);
}

}  // namespace
