// A demultiplexer per test, and collectors for what its filters deliver.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "pipeline/demux/tsdemux_api.h"
#include "tests/pipeline/demux/ts_builder.h"

namespace kvo::test {

// One delivery as collect() saw it: the bytes are a copy, and the id is that of the slot that
// delivered them.
struct Unit {
  int32_t id;
  ts::Bytes data;
  int64_t pts;
  int32_t flag;
};

// Filters hold a plain pointer to their collector as user data, so it must stay alive for as long
// as they can deliver.
struct Collector {
  std::vector<Unit> units;
  bool advance_ring = false;          // move the ES write position on like the glue does
  const uint8_t* read_pos = nullptr;  // oldest unit a decoder still holds

  ts::Bytes joined() const {
    ts::Bytes all;
    for (const Unit& u : units) all.insert(all.end(), u.data.begin(), u.data.end());
    return all;
  }
};

// The user pointer must be a Collector, since it is used without a null check. Copying the bytes
// keeps them valid for the test even after the ring they came from is written again.
inline int collect(MpegDemuxSlot* slot, uint8_t* data, int32_t length, uint32_t, int64_t pts,
                   int32_t flag, void* user) {
  auto* c = static_cast<Collector*>(user);
  c->units.push_back({slot->id, ts::Bytes(data, data + length), pts, flag});
  if (c->advance_ring) {
    c->read_pos = data;  // the decoder holds the unit just delivered
    EXPECT_EQ(TSDEMUXApi_CheckESWrite(slot, c->read_pos, data, static_cast<uint32_t>(length)), 0);
  }
  return 0;
}

class DemuxTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running without an engine.
  void SetUp() override { ASSERT_EQ(TSDEMUXApi_Init(0), 0); }
  void TearDown() override { TSDEMUXApi_DeInit(); }

  // The mask must be as long as the value, whose size is the only one passed on; the mode is
  // brought to that size with zeros. Without a collector of its own the filter delivers into
  // `sections`. A null slot goes back to the caller, who has to check it.
  MpegDemuxSlot* section_filter(uint16_t pid, int32_t id, std::vector<uint8_t> value,
                                std::vector<uint8_t> mask, int32_t repeat = 1, int32_t crc = 1,
                                Collector* into = nullptr, std::vector<uint8_t> mode = {}) {
    mode.resize(value.size(), 0);
    MpegDemuxSectionFilter* param = TSDEMUXApi_NewSectionFilterParam(
        value.data(), mask.data(), mode.data(), static_cast<int32_t>(value.size()));
    MpegDemuxSlot* slot = TSDEMUXApi_CreateSectionFilter(pid, id, repeat, crc, collect,
                                                         into ? into : &sections, param);
    TSDEMUXApi_FreeSectionFilterParam(param);
    if (slot) {
      EXPECT_EQ(TSDEMUXApi_EnableFilter(slot), 0);
    }
    return slot;
  }

  // The stream type is set before the filter is enabled, so the first bytes already meet the right
  // parser. A type of 0 leaves the slot as it was created.
  MpegDemuxSlot* pes_filter(uint16_t pid, int32_t id, int32_t pes_type, Collector* into,
                            int32_t stream_type = 0, int32_t parser = 0) {
    MpegDemuxSlot* slot = TSDEMUXApi_CreatePESFilter(pid, id, pes_type, into, collect);
    if (!slot) return nullptr;
    if (stream_type) TSDEMUXApi_SetStreamType(slot, stream_type, parser);
    EXPECT_EQ(TSDEMUXApi_EnableFilter(slot), 0);
    return slot;
  }

  static int push(const ts::Bytes& b) {
    return TSDEMUXApi_PushData(b.data(), static_cast<uint32_t>(b.size()));
  }

  // As a member it outlives TearDown(), so a delivery during DeInit still finds it.
  Collector sections;
};

}  // namespace kvo::test
