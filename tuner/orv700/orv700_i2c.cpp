// I2C side of the command interface.
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/device_seam.h"
#include "tuner/orv700/orv700_io.h"
#include "tuner/orv700/orv700_os.h"

// Carries register reads and writes for module indexes 0 and 1 over one shared I2C file
// descriptor. An open call must come first: it opens the device if no descriptor exists yet and
// marks the module as a user, and the descriptor is closed once neither module uses it. Transfers
// select the chip address, then move the data in chunks of up to 512 bytes, each beginning with
// the register number.
static_assert(sizeof(KvoSpiTransfer) == 32, "spidev transfer record");
// The request number carries the record size from bit 16 up (0x20 = 32 bytes), so the two checks
// belong together.
static_assert(KVO_SPI_IOC_MESSAGE(1) == 0x40206b00UL, "spidev message request");

namespace {

constexpr int kChunk = 512;

struct I2cState {
  int fd = -1;
  bool used[2] = {false, false};
  int cached_address[2] = {-1, -1};
};
I2cState g_i2c;

int set_slave(int32_t module, uint8_t chip_address) {
  if (g_i2c.cached_address[module] == chip_address) return 0;
  g_i2c.cached_address[module] = chip_address;
  // The address arrives in its 8-bit form with the read/write bit lowest, while the kernel wants
  // the 7-bit form: 0x20 becomes 0x10.
  return kvo_dev_ioctl(g_i2c.fd, KVO_I2C_SLAVE, static_cast<unsigned long>(chip_address >> 1));
}

bool valid(int32_t module) { return module == 0 || module == 1; }

}  // namespace

extern "C" {

int32_t RQ7X_IO_I2C_Open(int32_t module) {
  if (module >= 2 || module < 0) {
    Orv700OsPrint("Not supported, moduleidx=%d\n", module);
    return 0;
  }
  g_i2c.used[module] = true;
  if (g_i2c.fd < 0) {
    g_i2c.fd = kvo_dev_open("/dev/i2c-1", O_RDWR);
    if (g_i2c.fd < 0) {
      Orv700OsPrint("ghI2C INVALID_HANDLE_VALUE");
      Orv700OsPrint("\n");
      // Withdraws the claim made above; left set, it would keep the other module's close from
      // releasing the descriptor.
      g_i2c.used[module] = false;
      return -1;
    }
    Orv700OsPrint("[ORV700] I2C open Success\n");
  }
  g_i2c.cached_address[module] = -1;
  return 0;
}

int32_t RQ7X_IO_I2C_Close(int32_t module) {
  if (!valid(module)) return 0;
  g_i2c.used[module] = false;
  if (!g_i2c.used[1 - module] && g_i2c.fd >= 0) {
    Orv700OsPrint("[%d] RQ7X_IO_I2C_Close \n", module);
    kvo_dev_close(g_i2c.fd);
    g_i2c.fd = -1;
  }
  return 0;
}

int32_t RQ7X_IO_I2C_Write(int32_t module, uint8_t chip_address, uint8_t reg, uint8_t* data,
                          int32_t count) {
  if (!valid(module) || g_i2c.fd < 0 || count < 0 || (count > 0 && !data)) return -1;
  set_slave(module, chip_address);
  uint8_t buf[kChunk + 1];
  int32_t done = 0;
  // Whole chunks, then the remainder; each write starts with the register.
  while (done < count) {
    // 1300 bytes go out as 512, 512 and 276, all to the same register number, which isn't advanced
    // between chunks.
    const int32_t n = std::min(kChunk, count - done);
    buf[0] = reg;
    std::memcpy(buf + 1, data + done, static_cast<size_t>(n));
    if (kvo_dev_write(g_i2c.fd, buf, static_cast<size_t>(n) + 1) <= 0) {
      Orv700OsPrintError("I2C Multi write 8 Error!!\n");
      return -1;
    }
    done += n;
  }
  return 0;
}

int32_t RQ7X_IO_I2C_Read(int32_t module, uint8_t chip_address, uint8_t reg, uint8_t* data,
                         int32_t count) {
  if (!valid(module) || g_i2c.fd < 0 || count < 0 || (count > 0 && !data)) return -1;
  set_slave(module, chip_address);
  int32_t done = 0;
  while (done < count) {
    const int32_t n = std::min(kChunk, count - done);
    if (kvo_dev_write(g_i2c.fd, &reg, 1) <= 0) {
      Orv700OsPrintError("I2C Multi read 8 Addr Error!!\n");
      return -1;
    }
    // A short read counts as a failure; chunks stored earlier stay in data.
    if (kvo_dev_read(g_i2c.fd, data + done, static_cast<size_t>(n)) != n) {
      Orv700OsPrintError("I2C Multi read 8 data Error!!\n");
      return -1;
    }
    done += n;
  }
  return 0;
}

int32_t Orv700IoI2cIsOpen(void) { return g_i2c.fd >= 0 ? 1 : 0; }

}  // extern "C"
