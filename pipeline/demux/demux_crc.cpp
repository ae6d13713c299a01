// Checksums of the demultiplexer: CRC-32 of PSI/SI sections and a CRC-16,
// both from the receiver's one checksum helper.
#include "common/kvo_crc.h"
#include "pipeline/demux/mpeg_demux.h"

uint32_t MpegDemux_crc32(const uint8_t* data, size_t length) {
  return kvo::crc::mpeg_crc32({data, length});
}

uint16_t MpegDemux_crc16(const uint8_t* data, size_t length) {
  return kvo::crc::crc16_reflected({data, length});
}
