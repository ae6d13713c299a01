// The simulated tuner/demodulator chip behind "/dev/i2c-1" and
// "/dev/spidev0.0" (both paths lead to this one chip, whatever chip address
// the driver uses).
//
// It answers the driver's register, OP-window, memory and mailbox traffic:
// chip id 0x33, the boot mailbox (version word), the code download with the
// CRC of the downloaded code in register 44, the DSP start mail, TMCC, lock
// bits that come up over time after the DSP starts, and the signal readings
// (SNR, MER, loop gains, per-layer error counters), with the TMCC emergency
// alarm flag set inside the profile's emergency windows. It locks only where the
// simulated air has a broadcast on the tuned frequency, takes the signal
// figures from that broadcast's profile, and tells the air which frequency is
// tuned so that the TS-interface stand-in plays it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kvo::platform::demod {

// Registers both bus devices and the board-control device (idempotent).
void register_devices();

struct ChipConfig {
  uint8_t chip_id = 0x33;
  int chip_version = 1;         // 2 sets bit 31 of the boot version word
  bool mailbox_stuck = false;   // the mailbox never reports completion
  uint32_t rf_id = 0x52F00700;  // OP page 2 address 0
  // TMCC layer descriptors A, B, C (low four bits: segments; 0x1FFF unused):
  // QPSK 2/3 one segment, 64QAM 3/4 twelve segments, C unused.
  uint16_t tmcc_layers[3] = {(1u << 10) | (1u << 7) | (2u << 4) | 1u,
                             (3u << 10) | (2u << 7) | (2u << 4) | 12u, 0x1FFF};
};

// Resets the chip to power-on state with a configuration.
void reset_chip(const ChipConfig& config = ChipConfig{});

// Lock timeline after the DSP start mail, in ms: carrier (bits 0 and 2),
// frame (bit 3), TMCC and lock (bits 4 and 6).
constexpr int kCarrierMs = 20;
constexpr int kFrameMs = 60;
constexpr int kTmccMs = 110;
// Below these C/N (dB) the frame, and the TMCC, never lock.
constexpr double kFrameMinCn = 3.0;
constexpr double kTmccMinCn = 5.0;

// ---- observation, for tests ----
enum class Bus { I2cWrite, I2cRead, SpiSingle, SpiBurst, SpiResync };
struct BusEvent {
  Bus bus;
  uint8_t reg;
  int length;  // I2C: bytes on the wire (register byte included); SPI: data bytes
  bool write;
};
void set_bus_logging(bool on);
std::vector<BusEvent> bus_log();
void clear_bus_log();
int crc_errors();  // CSPI command fields refused for a bad CRC-7
uint32_t op_word(int page, int address);
uint8_t gpio_register(int port, int reg);  // reg 16..22
int32_t tuned_frequency();                 // frequency decoded from the last DSP block (kHz)
bool code_loaded();
uint32_t downloaded_crc();
size_t downloaded_size();
std::vector<uint32_t> mailbox_commands();
// OP-window writes (page, address) seen while bus logging is on.
std::vector<std::pair<int, int>> op_writes();  // commands received, in order
int start_count();                             // DSP start mails received

}  // namespace kvo::platform::demod
