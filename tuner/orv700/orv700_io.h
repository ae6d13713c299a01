/* The chips' command interface: I2C on "/dev/i2c-1" and the framed SPI
 * protocol (CSPI) on "/dev/spidev0.0". Both offer one read and one write
 * callback of the same shape; only module indexes 0 and 1 are supported. */
#ifndef KVO_TUNER_ORV700_IO_H
#define KVO_TUNER_ORV700_IO_H

#include <stdint.h>

#include "platform/linux_bus.h"

#ifdef __cplusplus
extern "C" {
#endif

/* (module, chip address, register, data, byte count) -> 0 or -1 */
typedef int32_t (*Orv700IoFn)(int32_t module, uint8_t chip_address, uint8_t reg, uint8_t* data,
                              int32_t count);

#define ORV700_CSPI_BUFFER_SIZE 2048
#define ORV700_CSPI_ACK 0x47
#define ORV700_SPI_SPEED_HZ 20000000

/* I2C. Open gives 0, or -1 when the device cannot be opened. */
int32_t RQ7X_IO_I2C_Open(int32_t module);
int32_t RQ7X_IO_I2C_Close(int32_t module);
int32_t RQ7X_IO_I2C_Write(int32_t module, uint8_t chip_address, uint8_t reg, uint8_t* data,
                          int32_t count);
int32_t RQ7X_IO_I2C_Read(int32_t module, uint8_t chip_address, uint8_t reg, uint8_t* data,
                         int32_t count);

/* CSPI. Open gives 0, or -1 when the device cannot be opened or set up. */
int32_t Orv700KvospiOpen(int32_t module);
int32_t Orv700KvospiClose(int32_t module);
int32_t SpiWrite1(int32_t module, const uint8_t* tx, uint8_t* rx, int32_t size);
int32_t Orv700CspiWrite(int32_t module, uint8_t chip_address, uint8_t reg, uint8_t* data,
                        int32_t count);
int32_t Orv700CspiRead(int32_t module, uint8_t chip_address, uint8_t reg, uint8_t* data,
                       int32_t count);
int32_t Orv700CspiBurstAccess(int32_t module, uint8_t chip_address, uint8_t reg, uint8_t* data,
                              int32_t length_minus_one, int32_t write);
int32_t Orv700CspiSingleAccess(int32_t module, uint8_t chip_address, uint8_t reg, uint8_t* data,
                               int32_t write);
int32_t Orv700CspiResync(int32_t module);

/* The 8-byte command field of a framed access (burst when is_burst), and the
 * CRC-7 (x^7 + x^3 + 1, initial 0, MSB first) over its first 36 bits. */
void Orv700CspiBuildCommand(uint8_t out[8], uint8_t chip_address, uint8_t reg, int32_t write,
                            int32_t is_burst, int32_t length_minus_one, uint8_t data_byte);
uint8_t Orv700Crc7(const uint8_t* bytes, int32_t bit_count);

/* Whether a transport's device is open (for tests of the open/close rules). */
int32_t Orv700IoI2cIsOpen(void);
int32_t Orv700IoSpiIsOpen(void);

#ifdef __cplusplus
}
#endif

#endif
