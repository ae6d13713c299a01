// Component-info cache of an SL-packetised programme: PAT, PMT with its IOD,
// then the object descriptor section read with the OD stream's SL header.
#include <gtest/gtest.h>

#include "captions/bits/bitparser.h"
#include "si/component_cache.h"
#include "tests/si/section_builder.h"

using namespace kvo::si::test;

namespace {

// The length is a single byte, so a body must stay below 128 bytes: in MPEG-4 descriptors the top
// bit of a size byte means that another follows.
Bytes tagged(uint8_t tag, const Bytes& body) {
  return cat({{tag, static_cast<uint8_t>(body.size())}, body});
}

Bytes decoder_config(uint8_t oti, uint8_t stream_type, const Bytes& dsi) {
  // The stream type sits above the upstream bit and a reserved bit that is set: type 4 gives 0x11,
  // type 5 gives 0x15. Buffer size and the two bit rates follow.
  Bytes b = cat({{oti, static_cast<uint8_t>((stream_type << 2) | 1)},
                 {0, 0x10, 0},
                 {0, 1, 0, 0},
                 {0, 0, 0x80, 0}});
  if (!dsi.empty()) b = cat({b, tagged(0x05, dsi)});
  return tagged(0x04, b);
}

Bytes es_descriptor(uint16_t es_id, const Bytes& config, const Bytes& sl) {
  // The zero flags byte announces no dependency, URL or clock reference stream, so the decoder
  // configuration follows at once.
  return tagged(0x03, cat({u16(es_id), {0x00}, config, sl}));
}

// SL configuration with access-unit start and end flags only.
Bytes sl_start_end() {
  return tagged(0x06,
                cat({{0x00, 0xC0}, {0, 0, 0x03, 0xE8}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0x00, 0x03}}));
}

TEST(SiComponentCache, PatPmtAndObjectDescriptorsFillTheCache) {
  bitparser* bp = nullptr;
  bitparser_create(&bp);
  // The cache is reached without a handle, so what an earlier test left has to be cleared first.
  ISDBT_COMP_Reset();

  // 0xFFC8 is PID 0x1FC8 with the three reserved bits set.
  Bytes pat = long_section(0x00, 0x7ED0, 2, 0, 0, cat({u16(0x4980), u16(0xFFC8)}));
  EXPECT_EQ(ISDBT_COMP_ProcessSection(bp, pat.data(), 1), 0x00);
  EXPECT_EQ(ISDBT_COMP_GetState(), 1);

  Bytes od_es = es_descriptor(101, decoder_config(0x01, 1, {}), sl_start_end());
  // 0x004F holds descriptor id 1 in its top ten bits, then a clear URL flag.
  Bytes initial_od = tagged(0x02, cat({{0x00, 0x4F}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, od_es}));
  Bytes iod = desc(0x1D, cat({{0x10, 0x01}, initial_od}));
  // The ES ids join the two halves: the PMT ties 201 to PID 0x111, and the object descriptors
  // later say what 201 carries.
  Bytes streams = cat({pmt_stream(0x13, 0x100, desc(0x1E, u16(101))),
                       pmt_stream(0x1B, 0x111, desc(0x1E, u16(201))),
                       pmt_stream(0x0F, 0x112, desc(0x1E, u16(301)))});
  Bytes pmt = long_section(0x02, 0x4980, 7, 0, 0, cat({u16(0xE111), loop12(iod), streams}));
  EXPECT_EQ(ISDBT_COMP_ProcessSection(bp, pmt.data(), 2), 0x02);
  EXPECT_EQ(ISDBT_COMP_GetState(), 2);
  EXPECT_EQ(ISDBT_COMP_GetPMTVersion(), 7);
  EXPECT_EQ(ISDBT_COMP_GetODPID(), 0x100);
  EXPECT_EQ(ISDBT_COMP_GetSLConfig(0)->useAccessUnitStartFlag, 1);
  EXPECT_EQ(ISDBT_COMP_GetInfo(), nullptr) << "not complete before the object descriptors";

  Bytes video =
      es_descriptor(201, decoder_config(0x21, 4, {0x01, 0x42, 0xC0}), tagged(0x06, {0x02}));
  Bytes audio = es_descriptor(301, decoder_config(0x40, 5, {0x13, 0x90}), tagged(0x06, {0x02}));
  Bytes od = tagged(0x01, cat({{0x00, 0x9F}, video, audio}));
  // Both tags are 0x01 but come from separate numberings: the inner is an object descriptor, the
  // outer the command that updates it.
  Bytes update = tagged(0x01, od);
  // The SL header configured above is two bits long, so 0xC0 is both flags set, padded to a byte.
  Bytes od_section =
      long_section(0x05, 0x4980, 0, 0, 0, cat({{0xC0}, update}));  // SL header: start, end
  EXPECT_EQ(ISDBT_COMP_ProcessSection(bp, od_section.data(), 3), 0x05);
  EXPECT_EQ(ISDBT_COMP_GetState(), 8);
  ASSERT_NE(ISDBT_COMP_GetInfo(), nullptr);
  EXPECT_EQ(ISDBT_COMP_GetVideoPID(), 0x111);
  EXPECT_EQ(ISDBT_COMP_GetAudioPID(), 0x112);
  int n = 0;
  const uint8_t* dsi = ISDBT_COMP_GetAudioDSI(&n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(dsi[0], 0x13);
  EXPECT_EQ(dsi[1], 0x90);
  uint8_t oti = 0, st = 0;
  uint16_t es = 0;
  EXPECT_EQ(ISDBT_COMP_GetByPID(0x111, &oti, &st, &es), 0);
  EXPECT_EQ(oti, 0x21);
  EXPECT_EQ(st, 4);
  EXPECT_EQ(es, 201);
  // A PID that the PMT did not list is answered with -1.
  EXPECT_EQ(ISDBT_COMP_GetByPID(0x555, &oti, &st, &es), -1);

  // Other tables: NIT passes, an unknown decoded table answers -2.
  Bytes tdt = short_section(0x70, {0xE6, 0x40, 0x12, 0x00, 0x00}, false);
  EXPECT_EQ(ISDBT_COMP_ProcessSection(bp, tdt.data(), 4), 0x70);
  Bytes tot = short_section(0x73, cat({{0xE6, 0x40, 0x12, 0x00, 0x00}, loop12({})}), true);
  EXPECT_EQ(ISDBT_COMP_ProcessSection(bp, tot.data(), 5), -2);
  ISDBT_COMP_Reset();
  // 0xFFFF stands for no PID, which shows that the reset dropped the video stream.
  EXPECT_EQ(ISDBT_COMP_GetVideoPID(), 0xFFFF);
  bitparser_destroy(bp);
}

}  // namespace
