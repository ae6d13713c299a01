/*
 * Wraps pointer and length for the common reflected CRC-32 routine, without copying.
 */
#include "platform/devices/demod/code_crc.h"

#include "common/kvo_crc.h"

namespace kvo::platform::demod {

uint32_t code_crc(const uint8_t* data, size_t length) {
  return kvo::crc::crc32_reflected({data, length});
}

}  // namespace kvo::platform::demod
