// The one reader of 188-byte transport stream packet headers: PID, flags,
// continuity counter, adaptation field (its length checked against the
// packet) and PCR. Header-only so the platform stand-ins can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kvo::ts {

inline constexpr size_t kPacketSize = 188;
inline constexpr uint8_t kSyncByte = 0x47;
inline constexpr uint16_t kNullPid = 0x1FFF;

// Whether PID can carry an elementary stream such as captions: 0x0010 to
// 0x1FFE. Below that the PIDs are fixed tables or reserved, 0x1FFF is the
// null packet, and 0 and 0xFFFF are what the SI state and the channel rows
// hold for "no stream".
constexpr bool is_stream_pid(int pid) { return pid >= 0x0010 && pid < kNullPid; }

struct PacketHeader {
  uint16_t pid = 0;
  bool transport_error = false;
  bool payload_unit_start = false;
  uint8_t scrambling = 0;  // transport_scrambling_control
  uint8_t continuity_counter = 0;
  bool has_adaptation = false;
  bool has_payload = false;
  uint8_t adaptation_length = 0;
  // The adaptation field fits in the packet; when false there is no usable
  // payload and no flags are read.
  bool adaptation_ok = true;
  uint8_t adaptation_flags = 0;  // the field's flag byte as it stands (0 without one)
  bool discontinuity = false;
  bool random_access = false;
  bool es_priority = false;  // elementary_stream_priority_indicator
  bool has_pcr = false;
  bool pcr_short = false;  // PCR_flag set in a field too short for the PCR
  int64_t pcr = -1;        // 27 MHz, -1 without one
  bool has_opcr = false;   // OPCR_flag set and the OPCR inside the field
  int64_t opcr = -1;
  bool has_splice_countdown = false;  // splicing_point_flag set and the count inside the field
  int8_t splice_countdown = 0;
  // Offsets in the packet of the PCR and OPCR fields (6 bytes each), 0 without.
  uint8_t pcr_offset = 0;
  uint8_t opcr_offset = 0;
  // Offset of the payload in the packet; kPacketSize when there is none.
  size_t payload_offset = kPacketSize;

  size_t payload_size() const { return kPacketSize - payload_offset; }
};

// 27 MHz value of a 6-byte PCR field.
constexpr int64_t read_pcr(const uint8_t* p) {
  int64_t base = (int64_t{p[0]} << 25) | (int64_t{p[1]} << 17) | (int64_t{p[2]} << 9) |
                 (int64_t{p[3]} << 1) | (p[4] >> 7);
  int64_t ext = ((p[4] & 1) << 8) | p[5];
  return base * 300 + ext;
}

constexpr uint16_t packet_pid(const uint8_t* p) {
  return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
}

// Reads the header fields of a 188-byte packet whatever its first byte (for
// callers that checked or resynchronised on the sync byte themselves).
constexpr void read_header_fields(const uint8_t* p, PacketHeader& h) {
  h = PacketHeader{};
  h.pid = packet_pid(p);
  h.transport_error = (p[1] & 0x80) != 0;
  h.payload_unit_start = (p[1] & 0x40) != 0;
  h.scrambling = static_cast<uint8_t>(p[3] >> 6);
  h.has_adaptation = (p[3] & 0x20) != 0;
  h.has_payload = (p[3] & 0x10) != 0;
  h.continuity_counter = p[3] & 0x0F;
  size_t at = 4;
  if (h.has_adaptation) {
    h.adaptation_length = p[4];
    at += 1 + size_t{p[4]};
    if (at > kPacketSize) {
      h.adaptation_ok = false;
      return;
    }
    if (h.adaptation_length >= 1) {
      const uint8_t flags = p[5];
      const size_t end = at;  // first byte after the field
      size_t next = 6;
      h.adaptation_flags = flags;
      h.discontinuity = (flags & 0x80) != 0;
      h.random_access = (flags & 0x40) != 0;
      h.es_priority = (flags & 0x20) != 0;
      if (flags & 0x10) {
        if (next + 6 <= end) {
          h.has_pcr = true;
          h.pcr = read_pcr(p + next);
          h.pcr_offset = static_cast<uint8_t>(next);
          next += 6;
        } else {
          h.pcr_short = true;
        }
      }
      if ((flags & 0x08) && next + 6 <= end) {
        h.has_opcr = true;
        h.opcr = read_pcr(p + next);
        h.opcr_offset = static_cast<uint8_t>(next);
        next += 6;
      }
      if ((flags & 0x04) && next + 1 <= end) {
        h.has_splice_countdown = true;
        h.splice_countdown = static_cast<int8_t>(p[next]);
      }
    }
  }
  if (h.has_payload && at < kPacketSize) h.payload_offset = at;
}

// Reads the header of one packet; false when it is not 188 bytes starting
// with the sync byte.
constexpr bool read_header(std::span<const uint8_t> pkt, PacketHeader& h) {
  h = PacketHeader{};
  if (pkt.size() != kPacketSize || pkt[0] != kSyncByte) return false;
  read_header_fields(pkt.data(), h);
  return true;
}

}  // namespace kvo::ts
