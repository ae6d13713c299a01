// The check value the simulated demodulator computes over a downloaded DSP
// code image (register 44), shared with the firmware generator: CRC-32
// (reflected polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvo::platform::demod {

uint32_t code_crc(const uint8_t* data, size_t length);

}  // namespace kvo::platform::demod
