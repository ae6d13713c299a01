// TS, PES and SL header parsers.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "captions/bits/bitparser.h"
#include "si/component_cache.h"
#include "si/ts_headers.h"

namespace {

// Feeds hand-built headers to the TS, PES and SL parsers and checks the decoded fields together
// with the payload pointer, which each parser sets into the caller's own buffer. The TS parser
// returns the PID, the PES parsers the payload length or -1, and the SL parser the number of
// header bytes. Header records are reused between calls in several tests, so a parser also has to
// clear what an earlier call left behind.
class SiHeaders : public ::testing::Test {
 protected:
  void SetUp() override { bitparser_create(&bp); }
  void TearDown() override { bitparser_destroy(bp); }
  bitparser* bp = nullptr;
};

TEST_F(SiHeaders, TsPayloadOffsets) {
  struct Case {
    const char* name;
    uint8_t afc;
    uint8_t af_len;
    int offset;
  };
  // The payload starts after 4 header bytes, plus one length byte and the field itself when there
  // is an adaptation field: 4 + 1 + 7 = 12. With 183 the sum is 188, the end of the packet, so
  // there is no payload.
  const Case cases[] = {{"payload only", 1, 0, 4},
                        {"adaptation 7 and payload", 3, 7, 12},
                        {"adaptation only", 2, 183, 188}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> p(188, 0xFF);
    p[0] = 0x47;
    p[1] = 0x41;  // PUSI, PID 0x100
    p[2] = 0x00;
    p[3] = static_cast<uint8_t>((c.afc << 4) | 5);
    if (c.afc & 2) {
      p[4] = c.af_len;
      p[5] = 0x10;  // PCR flag
      p[6] = 0x12;
      p[7] = 0x34;
      p[8] = 0x56;
      p[9] = 0x78;
      p[10] = 0x80;  // PCR base bit 0 = 1
      p[11] = 0x05;  // extension 5
    }
    ISDBT_TS_HEADER h{};
    const uint8_t* payload = nullptr;
    EXPECT_EQ(ISDBT_PARSER_ParseTSHeader(bp, p.data(), &payload, &h), 0x100);
    EXPECT_EQ(payload - p.data(), c.offset);
    EXPECT_EQ(h.payload_unit_start_indicator, 1);
    EXPECT_EQ(h.continuity_counter, 5);
    if (c.afc == 3) {
      EXPECT_EQ(h.PCR_flag, 1);
      // The 33-bit PCR base is split: pcr_base_hi holds the upper 32 bits and pcr_base_lo the last
      // one, taken from the top bit of p[10].
      EXPECT_EQ(h.pcr_base_hi, 0x12345678u);
      EXPECT_EQ(h.pcr_base_lo, 1);
      EXPECT_EQ(h.pcr_ext, 5);
    }
  }
  EXPECT_EQ(ISDBT_PARSER_ParseTSHeader(nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(SiHeaders, TsAdaptationClocksAndSpliceCountdown) {
  std::vector<uint8_t> p(188, 0xFF);
  p[0] = 0x47;
  p[1] = 0x01;  // PID 0x101
  p[2] = 0x01;
  p[3] = 0x30;
  // One flags byte, 6 for the PCR, 6 for the OPCR and 1 for the countdown make 14, so the payload
  // starts at 4 + 1 + 14 = 19.
  p[4] = 14;
  p[5] = 0x80 | 0x20 | 0x10 | 0x08 | 0x04;  // discontinuity, priority, PCR, OPCR, splicing point
  // The first four bytes give pcr_base_hi = 2. The top bit of 0x7F is 0, so the base is 2 * 2 + 0
  // = 4, and its lowest bit joins 0x2B to form the 9-bit extension 0x12B.
  const uint8_t pcr[6] = {0x00, 0x00, 0x00,
                          0x02, 0x7F, 0x2B};  // base 4, extension 0x12B (out of range, kept)
  const uint8_t opcr[6] = {0xAB, 0xCD, 0xEF, 0x01, 0xFE, 0x07};  // base bit 0 set, extension 7
  std::copy(pcr, pcr + 6, p.begin() + 6);
  std::copy(opcr, opcr + 6, p.begin() + 12);
  p[18] = 0xFE;
  ISDBT_TS_HEADER h{};
  const uint8_t* payload = nullptr;
  EXPECT_EQ(ISDBT_PARSER_ParseTSHeader(bp, p.data(), &payload, &h), 0x101);
  EXPECT_EQ(payload - p.data(), 19);
  EXPECT_EQ(h.adaptation_field_control, 3);
  EXPECT_EQ(h.adaptation_field_length, 14);
  EXPECT_EQ(h.discontinuity_indicator, 1);
  EXPECT_EQ(h.elementary_stream_priority_indicator, 1);
  EXPECT_EQ(h.random_access_indicator, 0);
  EXPECT_EQ(h.PCR_flag, 1);
  EXPECT_EQ(h.pcr_base_hi, 2u);
  EXPECT_EQ(h.pcr_base_lo, 0);
  EXPECT_EQ(h.pcr_ext, 0x12B);
  // The position is that of the fifth clock byte, the one with the last base bit, and not of the
  // first: the PCR starts at 6, which gives 10, and the OPCR at 12, which gives 16.
  EXPECT_EQ(h.pcr_pos, 10);
  EXPECT_EQ(h.OPCR_flag, 1);
  EXPECT_EQ(h.opcr_base_hi, 0xABCDEF01u);
  EXPECT_EQ(h.opcr_base_lo, 1);
  EXPECT_EQ(h.opcr_ext, 7);
  EXPECT_EQ(h.opcr_pos, 16);
  EXPECT_EQ(h.splicing_point_flag, 1);
  EXPECT_EQ(h.splice_countdown, 0xFE);

  // A field longer than the packet: no payload, and nothing read from it.
  p[4] = 190;
  // 5 + 190 runs past 188, so the payload pointer is held at the packet's end. The stated length
  // is still reported, but PCR_flag has to be cleared, since h still holds 1 from the call before.
  EXPECT_EQ(ISDBT_PARSER_ParseTSHeader(bp, p.data(), &payload, &h), 0x101);
  EXPECT_EQ(payload - p.data(), 188);
  EXPECT_EQ(h.adaptation_field_length, 190);
  EXPECT_EQ(h.PCR_flag, 0);
}

// Builds a PES packet of at least 64 bytes, filled up with 0xAA, so callers can pass 64 as the
// size. len is written as given and need not match the real size.
std::vector<uint8_t> pes(uint8_t stream_id, uint16_t len, std::vector<uint8_t> rest) {
  std::vector<uint8_t> p(std::max<size_t>(6 + rest.size(), 64), 0xAA);
  const uint8_t head[6] = {
      0, 0, 1, stream_id, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  std::copy(head, head + 6, p.begin());
  std::copy(rest.begin(), rest.end(), p.begin() + 6);
  return p;
}

TEST_F(SiHeaders, PesPayloadLengthsAndPts) {
  ISDBT_PES_HEADER h{};
  const uint8_t* payload = nullptr;
  auto padding = pes(0xBE, 20, {});
  // Padding streams have no optional header: the payload follows the 6 fixed bytes and the stated
  // length is returned unchanged.
  EXPECT_EQ(ISDBT_PARSER_ParsePESHeader(bp, padding.data(), 64, &payload, &h), 20);
  EXPECT_EQ(payload - padding.data(), 6);

  // PTS 0x1FFFFFFFF: marker bits set, all value bits one.
  auto video = pes(0xE0, 0, {0x80, 0x80, 5, 0x2F, 0xFF, 0xFF, 0xFF, 0xFF});
  for (auto fn : {ISDBT_PARSER_ParsePESHeader, ISDBT_PARSER_ParsePESHeaderEx}) {
    EXPECT_EQ(fn(bp, video.data(), 64, &payload, &h), 0) << "length 0 gives a payload length of 0";
    // 6 fixed bytes, 3 bytes of flags and header length, and 5 bytes of PTS put the payload at 14.
    EXPECT_EQ(payload - video.data(), 14);
    // The PTS has 33 bits and the record keeps the upper 32, so all ones become 0xFFFFFFFF and a
    // PTS of 1, as below, becomes 0.
    EXPECT_EQ(h.PTS, 0xFFFFFFFFu);
    EXPECT_EQ(h.PTS_DTS_flags, 2);
  }
  auto audio = pes(0xC0, 100, {0x80, 0x80, 5, 0x21, 0x00, 0x01, 0x00, 0x03});  // PTS 0x00000001
  // The packet length counts what follows it, so the 3 flag and length bytes and the 5 PTS bytes
  // are taken off: 92 remain.
  EXPECT_EQ(ISDBT_PARSER_ParsePESHeader(bp, audio.data(), 64, &payload, &h), 100 - 5 - 3);
  EXPECT_EQ(h.PTS, 0u) << "bit 0 is dropped";

  auto bad = pes(0xE0, 10, {});
  // Spoils the start code, which has to be 0, 0, 1. The calls below fail the same way for a
  // missing reader and for a size too small to hold the 6 fixed bytes.
  bad[2] = 2;
  EXPECT_EQ(ISDBT_PARSER_ParsePESHeader(bp, bad.data(), 64, &payload, &h), -1);
  EXPECT_EQ(ISDBT_PARSER_ParsePESHeader(nullptr, audio.data(), 64, &payload, &h), -1);
  EXPECT_EQ(ISDBT_PARSER_ParsePESHeader(bp, audio.data(), 3, &payload, &h), -1);
}

TEST_F(SiHeaders, SlHeaderFollowsItsConfiguration) {
  const uint8_t bytes[] = {0xC5, 0x12, 0x34, 0x56};
  ISDBT_SL_CONFIG none{};
  ISDBT_SL_HEADER h{};
  const uint8_t* payload = nullptr;
  // The SL parser reads from the reader's current position, so the reader has to be set to the
  // buffer first, and again before the second parse.
  bitparser_init(bp, bytes, sizeof bytes);
  // With every field switched off the header takes no bits, so the result is 0 and the payload is
  // the buffer itself.
  EXPECT_EQ(ISDBT_PARSER_ParseSLHeader(bp, bytes, &payload, &none, &h), 0);
  EXPECT_EQ(payload, bytes);

  ISDBT_SL_CONFIG c{};
  c.useAccessUnitStartFlag = 1;
  c.useAccessUnitEndFlag = 1;
  c.useRandomAccessPointFlag = 1;
  c.packetSeqNumLength = 4;
  bitparser_init(bp, bytes, sizeof bytes);
  // 1 1 | 0001 | 0 | 1 pad -> start, end, sequence 1, RAP 0, then to the byte boundary.
  EXPECT_EQ(ISDBT_PARSER_ParseSLHeader(bp, bytes, &payload, &c, &h), 1);
  EXPECT_EQ(h.accessUnitStartFlag, 1);
  EXPECT_EQ(h.accessUnitEndFlag, 1);
  EXPECT_EQ(h.packetSequenceNumber, 1u);
  EXPECT_EQ(h.randomAccessPointFlag, 0);
  // 1 + 1 + 4 + 1 = 7 bits are used, and the payload starts at the next whole byte.
  EXPECT_EQ(payload, bytes + 1);
  EXPECT_EQ(ISDBT_PARSER_ParseSLHeader(nullptr, bytes, &payload, &c, &h), -1);
  EXPECT_NE(ISDBT_COMP_GetSLConfig(0), nullptr);
  EXPECT_EQ(ISDBT_COMP_GetSLConfig(3), nullptr);
}

}  // namespace
