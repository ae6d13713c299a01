/* Request numbers and records of the Linux i2c-dev and spidev interfaces, as
 * the kernel defines them: the tuner driver speaks them through the device
 * seam, and the simulated demodulator answers them. */
#ifndef KVO_PLATFORM_LINUX_BUS_H
#define KVO_PLATFORM_LINUX_BUS_H

#include <stdint.h>

#define KVO_I2C_SLAVE 0x0703UL

typedef struct KvoSpiTransfer {
  uint64_t tx_buf;
  uint64_t rx_buf;
  uint32_t len;
  uint32_t speed_hz;
  uint16_t delay_usecs;
  uint8_t bits_per_word;
  uint8_t cs_change;
  uint8_t tx_nbits;
  uint8_t rx_nbits;
  uint8_t word_delay_usecs;
  uint8_t pad;
} KvoSpiTransfer;

#ifdef __cplusplus
static_assert(sizeof(KvoSpiTransfer) == 32, "spidev transfer record");
#endif

/* _IOC(dir, 'k', nr, size) as the spidev interface numbers them. */
#define KVO_SPI_IOC(dir, nr, size) \
  ((unsigned long)(((dir) << 30) | ((size) << 16) | ('k' << 8) | (nr)))
#define KVO_SPI_IOC_RD_MODE KVO_SPI_IOC(2UL, 1UL, 1UL)
#define KVO_SPI_IOC_WR_MODE KVO_SPI_IOC(1UL, 1UL, 1UL)
#define KVO_SPI_IOC_RD_MAX_SPEED_HZ KVO_SPI_IOC(2UL, 4UL, 4UL)
#define KVO_SPI_IOC_WR_MAX_SPEED_HZ KVO_SPI_IOC(1UL, 4UL, 4UL)
#define KVO_SPI_IOC_MESSAGE(n) KVO_SPI_IOC(1UL, 0UL, (unsigned long)(n) * sizeof(KvoSpiTransfer))

#endif
