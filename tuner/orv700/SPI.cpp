// Framed SPI (CSPI) side of the command interface on "/dev/spidev0.0".
#include <fcntl.h>

#include <cstdint>
#include <cstring>

#include "platform/device_seam.h"
#include "tuner/orv700/orv700_io.h"
#include "tuner/orv700/orv700_os.h"

namespace {

// One descriptor and one set of buffers serve both modules. Nothing in this state is locked, so
// callers must not run two accesses at once.
struct SpiState {
  int fd = -1;
  bool used[2] = {false, false};
  uint8_t tx[ORV700_CSPI_BUFFER_SIZE];
  uint8_t scratch[ORV700_CSPI_BUFFER_SIZE];
  uint8_t rx[ORV700_CSPI_BUFFER_SIZE];
};
SpiState g_spi;

bool valid(int32_t module) { return module == 0 || module == 1; }

// Resetting fd to -1 makes a second call harmless and lets the next open start afresh.
void close_device() {
  if (g_spi.fd >= 0) kvo_dev_close(g_spi.fd);
  g_spi.fd = -1;
}

}  // namespace

extern "C" {

// Bitwise CRC-7, highest bit of each byte first, starting from 0. The length is in bits because a
// command is covered up to the middle of its fifth byte. A single 1 bit gives 0x09.
uint8_t Orv700Crc7(const uint8_t* bytes, int32_t bit_count) {
  uint8_t crc = 0;
  for (int32_t i = 0; i < bit_count; ++i) {
    const int bit = (bytes[i / 8] >> (7 - i % 8)) & 1;
    const int top = (crc >> 6) & 1;
    crc = static_cast<uint8_t>((crc << 1) & 0x7F);
    if (bit ^ top) crc ^= 0x09;  // x^3 + 1
  }
  return crc;
}

// Packs register, direction and length or data into the first 36 bits, then the CRC. A single read
// of register 0x45 starts 0x21, 0x14 after the chip address. A burst write of 4 bytes to 0x85 has
// length 3 and gives 0xE0, 0x14, 0x00, 0x30 before the CRC is added.
void Orv700CspiBuildCommand(uint8_t out[8], uint8_t chip_address, uint8_t reg, int32_t write,
                            int32_t is_burst, int32_t length_minus_one, uint8_t data_byte) {
  std::memset(out, 0, 8);
  out[0] = chip_address;
  // The field has 14 bits and holds the length less one; it is split 2, 8 and 4 bits over bytes 2
  // to 4.
  const uint32_t len = static_cast<uint32_t>(length_minus_one) & 0x3FFF;
  if (is_burst) {
    out[1] =
        static_cast<uint8_t>(0x80 | (write ? 0x40 : 0) | ((reg >> 7) & 1) << 5 | ((reg >> 6) & 1));
    out[2] = static_cast<uint8_t>(((reg & 0x3F) << 2) | ((len >> 12) & 0x03));
    out[3] = static_cast<uint8_t>((len >> 4) & 0xFF);
    out[4] = static_cast<uint8_t>((len & 0x0F) << 4);
  } else {
    out[1] = static_cast<uint8_t>(0x20 | (write ? 0x40 : 0) | ((reg >> 6) & 0x03));
    out[2] = static_cast<uint8_t>((reg & 0x3F) << 2);
    out[3] = write ? data_byte : 0;
    out[4] = 0;
  }
  // Computed while the low half of out[4] is still zero, then split: the upper four CRC bits go
  // there and the lower three to the top of out[5]. A CRC of 0x55 gives 0xA and 0xBF.
  const uint8_t crc = Orv700Crc7(out, 36);
  out[4] = static_cast<uint8_t>(out[4] | ((crc >> 3) & 0x0F));
  out[5] = static_cast<uint8_t>(((crc & 0x07) << 5) | 0x1F);
  // Filler that keeps the clock running while the chip answers: a single read finds its data in
  // received byte 6, and the acknowledge is in byte 7.
  out[6] = 0xFF;
  out[7] = 0xFF;
}

// The first module to open sets up the device and the second shares it. The buffers are cleared on
// each successful open, so a module must not be opened during the other's transfer.
int32_t Orv700KvospiOpen(int32_t module) {
  if (!valid(module)) {
    Orv700OsPrint("Not supported, moduleidx=%d\n", module);
    return 0;
  }
  // Opening a module again when it is the sole user closes the device first, which forces a full
  // new set-up. If the other module is in use, the descriptor is kept.
  if (g_spi.used[module] && !g_spi.used[1 - module]) close_device();
  g_spi.used[module] = true;
  if (g_spi.fd < 0) {
    g_spi.fd = kvo_dev_open("/dev/spidev0.0", O_RDWR | O_NONBLOCK);
    if (g_spi.fd < 0) {
      Orv700OsPrint("ghSPI INVALID_HANDLE_VALUE\n");
      g_spi.used[module] = false;
      return -1;
    }
    uint8_t mode = 0;
    if (kvo_dev_ioctl(g_spi.fd, KVO_SPI_IOC_RD_MODE, &mode) < 0) {
      Orv700OsPrintError("[ORV700] kvospi mode read failed\n");
    }
    Orv700OsPrint("[ORV700] kvospi mode:%d\n", mode);
    // SPI mode 3: the clock idles high and data is sampled on the rising edge. Failing to read the
    // old mode is only logged, but failing to set this one or the speed ends the open.
    mode = 3;
    uint32_t speed = ORV700_SPI_SPEED_HZ;
    if (kvo_dev_ioctl(g_spi.fd, KVO_SPI_IOC_WR_MODE, &mode) < 0 ||
        kvo_dev_ioctl(g_spi.fd, KVO_SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
      Orv700OsPrintError("[ORV700] kvospi set-up failed\n");
      close_device();
      g_spi.used[module] = false;
      return -1;
    }
    speed = 0;
    kvo_dev_ioctl(g_spi.fd, KVO_SPI_IOC_RD_MAX_SPEED_HZ, &speed);
    Orv700OsPrint("[ORV700] spi_max_clock:%d\n", static_cast<int>(speed));
    Orv700OsPrint("[ORV700] KvoSpi open Success\n");
  }
  std::memset(g_spi.tx, 0, sizeof g_spi.tx);
  std::memset(g_spi.scratch, 0, sizeof g_spi.scratch);
  std::memset(g_spi.rx, 0, sizeof g_spi.rx);
  return 0;
}

// The device is closed only when the other module no longer uses it.
int32_t Orv700KvospiClose(int32_t module) {
  if (!valid(module)) return 0;
  g_spi.used[module] = false;
  if (!g_spi.used[1 - module] && g_spi.fd >= 0) {
    Orv700OsPrint("[%d] Orv700KvospiClose \n", module);
    close_device();
  }
  return 0;
}

// Full duplex: size bytes go out while the same number come in, so rx needs as much room as tx. A
// transfer shorter than size counts as a failure. The module is unused because both share one
// device.
int32_t SpiWrite1(int32_t /*module*/, const uint8_t* tx, uint8_t* rx, int32_t size) {
  KvoSpiTransfer t{};
  t.tx_buf = reinterpret_cast<uintptr_t>(tx);
  t.rx_buf = reinterpret_cast<uintptr_t>(rx);
  t.len = static_cast<uint32_t>(size);
  t.speed_hz = ORV700_SPI_SPEED_HZ;
  t.bits_per_word = 8;
  const int ret = g_spi.fd < 0 ? -1 : kvo_dev_ioctl(g_spi.fd, KVO_SPI_IOC_MESSAGE(1), &t);
  if (ret != size) {
    Orv700OsPrintError("[SPI] Error SpiWrite1(size:%d, ret:%d)\n", size, ret);
    return -1;
  }
  return 0;
}

// Sends 64 one bits, the same filler that ends a command; cspi_access uses it after a failed
// access.
int32_t Orv700CspiResync(int32_t module) {
  uint8_t ones[8];
  uint8_t rx[8];
  std::memset(ones, 0xFF, sizeof ones);
  return SpiWrite1(module, ones, rx, 8);
}

// Runs three transfers in order: command, data, and a trailer of eight 0xFF bytes. Data moves only
// after the command is acknowledged. A failed trailer makes a read return -1 although data has
// already been filled.
int32_t Orv700CspiBurstAccess(int32_t module, uint8_t chip_address, uint8_t reg, uint8_t* data,
                              int32_t length_minus_one, int32_t write) {
  if (length_minus_one < 0 || length_minus_one + 1 > ORV700_CSPI_BUFFER_SIZE || !data) return -1;
  uint8_t cmd[8];
  uint8_t ack[8];
  Orv700CspiBuildCommand(cmd, chip_address, reg, write, 1, length_minus_one, 0);
  if (SpiWrite1(module, cmd, ack, 8) != 0) return -1;
  if (ack[7] != ORV700_CSPI_ACK) {
    Orv700OsPrintError("[ORV700] Burst %s ACK error\n", write ? "Write" : "Read");
    Orv700OsPrintError("[ORV700] [%x][%x][%x][%x] [%x][%x][%x][%x]//[%x]\n", ack[0], ack[1], ack[2],
                       ack[3], ack[4], ack[5], ack[6], ack[7], Orv700Crc7(cmd, 36));
    return -1;
  }
  const int32_t len = length_minus_one + 1;
  int32_t rc;
  if (write) {
    std::memcpy(g_spi.tx, data, static_cast<size_t>(len));
    rc = SpiWrite1(module, g_spi.tx, g_spi.rx, len);
  } else {
    // A read must send something to clock the bytes in, so it sends 0xFF. The caller's buffer is
    // written only if the transfer succeeds.
    std::memset(g_spi.scratch, 0xFF, static_cast<size_t>(len));
    rc = SpiWrite1(module, g_spi.scratch, g_spi.rx, len);
    if (rc == 0) std::memcpy(data, g_spi.rx, static_cast<size_t>(len));
  }
  if (rc != 0) return -1;
  uint8_t trailer[8];
  std::memset(trailer, 0xFF, sizeof trailer);
  return SpiWrite1(module, trailer, ack, 8);
}

// The whole access fits in one 8-byte exchange. A read also passes *data to the builder, which
// sends 0 in its place.
int32_t Orv700CspiSingleAccess(int32_t module, uint8_t chip_address, uint8_t reg, uint8_t* data,
                               int32_t write) {
  if (!data) return -1;
  uint8_t cmd[8];
  uint8_t rx[8];
  Orv700CspiBuildCommand(cmd, chip_address, reg, write, 0, 0, *data);
  if (SpiWrite1(module, cmd, rx, 8) != 0) return -1;
  if (rx[7] != ORV700_CSPI_ACK) {
    Orv700OsPrintError("[ORV700] Single %s ACK error", write ? "Write" : "Read");
    Orv700OsPrintError("[ORV700] [%02x][%02x][%02x][%02x] [%02x][%02x][%02x][%02x]//[%02x]\n",
                       rx[0], rx[1], rx[2], rx[3], rx[4], rx[5], rx[6], rx[7], Orv700Crc7(cmd, 36));
    return -1;
  }
  if (!write) *data = rx[6];
  return 0;
}

namespace {

// Chooses the transfer by count: one byte goes as a single access, a multiple of 4 as bursts of at
// most the buffer size, and other counts byte by byte. Six bytes at register 0x10 go to 0x10 up to
// 0x15, while at 0x80 all six use 0x80.
int32_t cspi_access(int32_t module, uint8_t chip_address, uint8_t reg, uint8_t* data, int32_t count,
                    int32_t write) {
  int32_t rc = 0;
  if (count <= 0 || !data) {
    rc = -1;
  } else if (count == 1) {
    rc = Orv700CspiSingleAccess(module, chip_address, reg, data, write);
  } else if (count % 4 == 0) {
    int32_t done = 0;
    while (rc == 0 && done < count) {
      const int32_t n =
          count - done >= ORV700_CSPI_BUFFER_SIZE ? ORV700_CSPI_BUFFER_SIZE : count - done;
      rc = Orv700CspiBurstAccess(module, chip_address, reg, data + done, n - 1, write);
      done += n;
    }
  } else {
    // Byte by byte; a register with bit 7 set is a fixed-address data port.
    for (int32_t i = 0; rc == 0 && i < count; ++i) {
      const uint8_t r = (reg & 0x80) ? reg : static_cast<uint8_t>(reg + i);
      rc = Orv700CspiSingleAccess(module, chip_address, r, data + i, write);
    }
  }
  // Any failure, a bad argument included, is followed by a resync. Its own result is ignored, as
  // the access has already failed.
  if (rc != 0) {
    Orv700CspiResync(module);
    return -1;
  }
  return 0;
}

}  // namespace

int32_t Orv700CspiWrite(int32_t module, uint8_t chip_address, uint8_t reg, uint8_t* data,
                        int32_t count) {
  return cspi_access(module, chip_address, reg, data, count, 1);
}

int32_t Orv700CspiRead(int32_t module, uint8_t chip_address, uint8_t reg, uint8_t* data,
                       int32_t count) {
  return cspi_access(module, chip_address, reg, data, count, 0);
}

// Tells whether the shared device is open, not which module opened it.
int32_t Orv700IoSpiIsOpen(void) { return g_spi.fd >= 0 ? 1 : 0; }

}  // extern "C"
