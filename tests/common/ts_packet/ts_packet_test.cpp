/*
 * Checks the parser for 188-byte transport stream packets, from the four header bytes to the
 * optional clock and splice fields, and the test for PIDs that can carry a stream. Packets are
 * built in memory, then individual bytes are overwritten to shape the adaptation field. A
 * malformed adaptation field does not make the read fail; flags in the header report it. Absent
 * values are marked, with -1 for a clock and 0 for an offset.
 */
#include "common/kvo_ts_packet.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using kvo::ts::PacketHeader;
using kvo::ts::read_header;

// The PID is 13 bits: its upper five share byte 1 with the flags, and its lower eight fill byte 2.
// A PID above 0x1FFF would spill into the flags. The rest is 0xFF, so tests must set any
// adaptation bytes they rely on.
std::array<uint8_t, 188> packet(uint16_t pid, uint8_t b1_flags, uint8_t b3) {
  std::array<uint8_t, 188> p{};
  p.fill(0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(b1_flags | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid);
  p[3] = b3;
  return p;
}

TEST(TsPacketReader, HeaderFieldsAndPayloadOfAPlainPacket) {
  // Byte 3 is 0x9B: the top two bits give scrambling 2, the next two say payload only, and the low
  // four are counter 11.
  auto p = packet(0x1ABC, 0x80 | 0x40, 0x80 | 0x10 | 0x0B);
  PacketHeader h;
  ASSERT_TRUE(read_header(p, h));
  EXPECT_EQ(h.pid, 0x1ABC);
  EXPECT_TRUE(h.transport_error);
  EXPECT_TRUE(h.payload_unit_start);
  EXPECT_EQ(h.scrambling, 2);
  EXPECT_EQ(h.continuity_counter, 0x0B);
  EXPECT_FALSE(h.has_adaptation);
  EXPECT_TRUE(h.has_payload);
  EXPECT_EQ(h.payload_offset, 4u);
  EXPECT_EQ(h.payload_size(), 184u);
  EXPECT_FALSE(h.has_pcr);
  EXPECT_EQ(h.pcr, -1);
}

TEST(TsPacketReader, RejectsAWrongSizeOrSyncByte) {
  auto p = packet(0x100, 0, 0x10);
  PacketHeader h;
  // The sync byte is still right here, so the size alone causes the refusal.
  EXPECT_FALSE(read_header(std::span<const uint8_t>(p).first(187), h));
  p[0] = 0x48;
  EXPECT_FALSE(read_header(p, h));
}

TEST(TsPacketReader, AdaptationFieldLengthsAndPcr) {
  // The payload starts at 5 + length, after four header bytes and the length byte: length 7 gives
  // 12. Length 183 reaches 188 exactly, while 184 would give 189, so the field is marked bad and
  // the offset is held at 188. A PCR needs length 7, one flags byte plus six clock bytes.
  struct Case {
    uint8_t afc;
    uint8_t length;
    uint8_t flags;
    bool ok;
    size_t payload_offset;
    bool pcr;
    bool pcr_short;
  } cases[] = {
      {3, 0, 0x00, true, 5, false, false},       // empty field, then payload
      {3, 7, 0x10, true, 12, true, false},       // PCR
      {3, 6, 0x10, true, 11, false, true},       // PCR flag, field too short
      {3, 182, 0x80, true, 187, false, false},   // one payload byte
      {3, 183, 0x00, true, 188, false, false},   // field fills the packet: no payload
      {3, 184, 0x10, false, 188, false, false},  // past the end
      {2, 183, 0x10, true, 188, true, false},    // field only
      {2, 255, 0x10, false, 188, false, false},
  };
  for (const auto& c : cases) {
    auto p = packet(0x101, 0, static_cast<uint8_t>(c.afc << 4));
    p[4] = c.length;
    p[5] = c.flags;
    // PCR base 0x123456789 >> 1 pattern, extension 0x155.
    const uint8_t pcr[6] = {0x91, 0xA2, 0xB3, 0xC4, 0x80 | 0x7E | 0x01, 0x55};
    // The clock bytes are written even where the field is too short for them, so a reader that
    // ignores the length would wrongly report a PCR.
    for (int i = 0; i < 6; ++i) p[6 + i] = pcr[i];
    PacketHeader h;
    ASSERT_TRUE(read_header(p, h));
    SCOPED_TRACE(testing::Message() << "afc " << int(c.afc) << " length " << int(c.length));
    EXPECT_EQ(h.adaptation_ok, c.ok);
    EXPECT_EQ(h.payload_offset, c.payload_offset);
    EXPECT_EQ(h.has_pcr, c.pcr);
    EXPECT_EQ(h.pcr_short, c.pcr_short);
    // With length 0, byte 5 is already payload, so its bits say nothing about a discontinuity.
    if (c.ok && c.length > 0) {
      EXPECT_EQ(h.discontinuity, (c.flags & 0x80) != 0);
    }
    if (c.pcr) {
      // The 33-bit base is the first four bytes and the top bit of the fifth: 0x91A2B3C4 * 2 + 1 =
      // 0x123456789. The fifth byte's lowest bit and the 0x55 make the extension 0x155.
      int64_t base = (int64_t{0x91} << 25) | (int64_t{0xA2} << 17) | (int64_t{0xB3} << 9) |
                     (int64_t{0xC4} << 1) | 1;
      EXPECT_EQ(h.pcr, base * 300 + 0x155);
    }
  }
}

TEST(TsPacketReader, OpcrAndSpliceCountdownFollowWhatPrecedesThem) {
  const uint8_t clock[6] = {0x00, 0x00, 0x00, 0x01, 0x80 | 0x7E, 0x02};  // base 3, extension 2
  // In the first case the length is 1 flags byte + 6 + 6 + 1 = 14, which puts the fields at 6, 12
  // and 18. In the third, length 12 leaves 5 bytes after the PCR, one too few for the OPCR.
  struct Case {
    uint8_t length;
    uint8_t flags;
    uint8_t pcr_offset, opcr_offset;
    bool pcr_short, countdown;
    size_t countdown_at;
  } cases[] = {
      {14, 0x10 | 0x08 | 0x04, 6, 12, false, true, 18},  // PCR, OPCR, countdown
      {8, 0x08 | 0x04, 0, 6, false, true, 12},           // OPCR first when there is no PCR
      {12, 0x10 | 0x08, 6, 0, false, false, 0},          // OPCR does not fit
      {3, 0x10 | 0x04, 0, 0, true, true, 6},    // short PCR: the countdown is read in its place
      {1, 0x04 | 0x20, 0, 0, false, false, 0},  // no room for the countdown
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << int(c.length) << " flags " << int(c.flags));
    auto p = packet(0x102, 0, 0x30);
    p[4] = c.length;
    p[5] = c.flags;
    for (int k = 0; k < 6; ++k) p[6 + k] = p[12 + k] = clock[k];
    // Must follow the clock bytes, because in two cases the countdown lies at 12 or 6, where a
    // clock byte was just written. 0xFD read as a signed byte is -3.
    if (c.countdown) p[c.countdown_at] = 0xFD;  // -3
    PacketHeader h;
    ASSERT_TRUE(read_header(p, h));
    EXPECT_EQ(h.adaptation_flags, c.flags);
    EXPECT_EQ(h.es_priority, (c.flags & 0x20) != 0);
    EXPECT_EQ(h.pcr_offset, c.pcr_offset);
    EXPECT_EQ(h.has_pcr, c.pcr_offset != 0);
    EXPECT_EQ(h.pcr_short, c.pcr_short);
    EXPECT_EQ(h.opcr_offset, c.opcr_offset);
    EXPECT_EQ(h.has_opcr, c.opcr_offset != 0);
    if (h.has_opcr) {
      EXPECT_EQ(h.opcr, 3 * 300 + 2);
    }
    EXPECT_EQ(h.has_splice_countdown, c.countdown);
    if (c.countdown) {
      EXPECT_EQ(h.splice_countdown, -3);
    }
    // The payload position follows from the length alone, even when a flagged field did not fit.
    EXPECT_EQ(h.payload_offset, 5u + c.length);
  }
}

TEST(TsPacketReader, FieldsWithoutTheSyncCheck) {
  auto p = packet(0x1FFF, 0x40, 0x1C);
  p[0] = 0x00;
  PacketHeader h;
  EXPECT_FALSE(read_header(p, h));
  // Takes a bare pointer with no size and does not look at the sync byte, so the caller must
  // supply enough bytes.
  kvo::ts::read_header_fields(p.data(), h);
  EXPECT_EQ(h.pid, 0x1FFF);
  EXPECT_TRUE(h.payload_unit_start);
  EXPECT_EQ(h.continuity_counter, 0x0C);
  EXPECT_EQ(h.payload_offset, 4u);
}

// The PIDs a stream (captions, say) can be found on: the ones a PMT may
// assign, not the fixed tables below 0x10, the null packet PID or the "none"
// values 0 and 0xFFFF.
TEST(TsPacketReader, StreamPids) {
  // The accepted range is 0x0010 to 0x1FFE. The argument is a plain int, so -1 and values wider
  // than 13 bits can be passed and are refused.
  struct Case {
    int pid;
    bool stream;
  } cases[] = {{0, false},     {0x0001, false}, {0x000F, false}, {0x0010, true},  {0x0130, true},
               {0x1FFE, true}, {0x1FFF, false}, {0x2000, false}, {0xFFFF, false}, {-1, false}};
  for (const Case& c : cases) EXPECT_EQ(kvo::ts::is_stream_pid(c.pid), c.stream) << c.pid;
}

}  // namespace
