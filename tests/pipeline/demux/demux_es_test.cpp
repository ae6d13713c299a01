// PES packets and elementary-stream units: PTS/DTS, announced lengths,
// continuity errors, scrambling and the ES ring.
#include <gtest/gtest.h>

#include "tests/pipeline/demux/demux_fixture.h"

namespace kvo::test {
namespace {

using ts::Bytes;

using DemuxEs = DemuxTest;

// Five PESs in one push, each with its own length (300, 397, 494, 591 and 688 bytes) and pattern,
// so that a mixed-up or joined unit would show. The last one is bounded and needs no following
// start to come out.
TEST_F(DemuxEs, AudioUnitsAreWholePesPayloadsWithTheirPts) {
  Collector audio;
  MpegDemuxSlot* slot = pes_filter(0x111, -3, TSDEMUX_PES_MAIN_AUDIO, &audio);
  ASSERT_NE(slot, nullptr);
  ts::Mux mux;
  std::vector<Bytes> es;
  for (int i = 0; i < 5; ++i) {
    es.push_back(ts::pattern(static_cast<size_t>(300 + 97 * i), static_cast<uint8_t>(i)));
    // The third PES is unbounded (PES_packet_length 0) and ends at the next start.
    mux.pes_packets(0x111, ts::pes(0xC0, es.back(), 90000 + 1920 * i, std::nullopt, i != 2));
  }
  EXPECT_EQ(push(mux.out), 0);
  ASSERT_EQ(audio.units.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(audio.units[i].data, es[i]) << i;
    EXPECT_EQ(audio.units[i].pts, 90000 + 1920 * i) << i;
    EXPECT_EQ(audio.units[i].flag, 0) << i;
    EXPECT_EQ(audio.units[i].id, -3);
  }
  int32_t stream_id = 0, flags = 0;
  EXPECT_EQ(TSDEMUXApi_GetPesStreamId(slot, &stream_id), 0);
  EXPECT_EQ(stream_id, 0xC0);
  EXPECT_EQ(TSDEMUXApi_GetPtsFlags(slot, &flags), 0);
  // PTS_DTS_flags of 2 means a PTS without a DTS.
  EXPECT_EQ(flags, 2);
}

// PTS arrives with each unit, but DTS and the flags are asked from the slot, which holds those of
// the latest header only. That is why the case with a DTS to read back needs a push of its own.
TEST_F(DemuxEs, PtsAndDtsOfThePesHeader) {
  Collector video;
  MpegDemuxSlot* slot = pes_filter(0x100, -1, TSDEMUX_PES_MAIN_VIDEO, &video);
  ts::Mux mux;
  const int64_t big = (int64_t{1} << 33) - 5;  // all 33 bits
  mux.pes_packets(0x100, ts::pes(0xE0, ts::pattern(500), big, big - 3003));
  mux.pes_packets(0x100, ts::pes(0xE0, ts::pattern(10), 12345));
  push(mux.out);
  ASSERT_EQ(video.units.size(), 2u);
  EXPECT_EQ(video.units[0].pts, big);
  int64_t dts = 0;
  int32_t flags = 0;
  TSDEMUXApi_GetDts(slot, &dts);
  TSDEMUXApi_GetPtsFlags(slot, &flags);
  EXPECT_EQ(flags, 2);  // of the last header
  // The second header has no DTS, and the value of the first must not linger.
  EXPECT_EQ(dts, 0);
  // The Mux is kept so that its counters run on; only the packets already pushed are cleared.
  mux.out.clear();
  mux.pes_packets(0x100, ts::pes(0xE0, ts::pattern(10), 777, 555));
  push(mux.out);
  TSDEMUXApi_GetDts(slot, &dts);
  TSDEMUXApi_GetPtsFlags(slot, &flags);
  // 3 means that both PTS and DTS are there.
  EXPECT_EQ(flags, 3);
  EXPECT_EQ(dts, 555);
}

TEST_F(DemuxEs, PesThatCarriedLessThanItAnnouncedIsNotDelivered) {
  Collector audio;
  pes_filter(0x111, -3, TSDEMUX_PES_MAIN_AUDIO, &audio);
  Bytes whole = ts::pes(0xC0, ts::pattern(2000), 1000);
  // Cut before it is split into packets, so the header still announces 2000 bytes while the
  // counters run without a gap. Only the length can give the loss away.
  Bytes cut(whole.begin(), whole.end() - 200);  // 1800 ES bytes, no continuity error
  ts::Mux mux;
  mux.pes_packets(0x111, cut);
  // This PES shows that the first has ended short, and that the slot recovers for the next one.
  mux.pes_packets(0x111, ts::pes(0xC0, ts::pattern(100), 2000));
  testing::internal::CaptureStdout();
  push(mux.out);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[SWDEMUXER] ES size mismatch(e: 2000, r:1800, pid[0x111])"),
            std::string::npos)
      << log;
  ASSERT_EQ(audio.units.size(), 1u);
  EXPECT_EQ(audio.units[0].pts, 2000);
}

TEST_F(DemuxEs, ContinuityErrorDropsTheUnitAndTheNextPacket) {
  TSDEMUXApi_SetDropDiscontinuity(1);
  Collector audio;
  MpegDemuxSlot* slot = pes_filter(0x111, -3, TSDEMUX_PES_MAIN_AUDIO, &audio);
  // Unbounded PESs of 4 packets each; counters 0..3, then 5 is lost.
  auto unit = [](int64_t pts) {
    // With the 14-byte header this makes exactly 4 * 184 bytes: four full packets, no stuffing.
    return ts::pes(0xC0, ts::pattern(4 * 184 - 14), pts, std::nullopt, false);
  };
  ts::Mux mux;
  mux.pes_packets(0x111, unit(100));  // cc 0..3
  Bytes second = unit(200);
  Bytes stream = mux.out;
  // A second Mux starts again at counter 0, which is why its packets are patched before they join
  // the stream.
  ts::Mux rest;
  rest.pes_packets(0x111, second);  // these get counters 4..7 patched below
  for (size_t i = 0; i < 4; ++i) {
    Bytes p(rest.out.begin() + static_cast<long>(i * 188),
            rest.out.begin() + static_cast<long>((i + 1) * 188));
    // Replaces the low four bits, the continuity counter, and keeps the scrambling and adaptation
    // bits above them.
    p[3] = static_cast<uint8_t>((p[3] & 0xF0) | ((4 + i) & 0x0F));
    if (i == 1) continue;  // counter 5 lost
    stream.insert(stream.end(), p.begin(), p.end());
  }
  ts::Mux third;
  // Uses up counters 0 to 7, so the third PES starts at 8, right after the last packet of the
  // second.
  for (int k = 0; k < 8; ++k) third.next_cc(0x111);
  third.pes_packets(0x111, unit(300));
  third.pes_packets(0x111, unit(400));
  stream.insert(stream.end(), third.out.begin(), third.out.end());

  std::vector<int> results;
  // One packet for each push, so that every result code belongs to a known packet.
  for (size_t i = 0; i < stream.size(); i += 188)
    results.push_back(push(
        Bytes(stream.begin() + static_cast<long>(i), stream.begin() + static_cast<long>(i + 188))));
  // packets: 0-3 first PES, 4 (cc4), 5 (cc6: error), 6 (cc7: dropped), 7.. third
  EXPECT_EQ(results[5], MPEGDEMUX_ERR_DISCONTINUITY);
  EXPECT_EQ(results[6], MPEGDEMUX_ERR_DISCONTINUITY);
  EXPECT_EQ(results[7], 0);
  uint32_t packets = 0, errors = 0;
  TSDEMUXApi_GetSlotCounters(slot, &packets, &errors);
  // Two pushes returned the code, but there was one jump and it is counted once.
  EXPECT_EQ(errors, 1u);
  // 4 packets of the first PES, 3 of the second and 8 of the last two; the packets that were
  // refused count as well.
  EXPECT_EQ(packets, 15u);
  // PTS 100 is whole; 200 lost; 300 delivered when 400 began, with the
  // discontinuity flag of the error.
  ASSERT_EQ(audio.units.size(), 2u);
  EXPECT_EQ(audio.units[0].pts, 100);
  EXPECT_EQ(audio.units[0].flag, 0);
  EXPECT_EQ(audio.units[1].pts, 300);
  EXPECT_EQ(audio.units[1].flag, 1);
}

TEST_F(DemuxEs, ScrambledPacketsAreKeptOutUnlessTheOptionLetsThemThrough) {
  Collector audio;
  pes_filter(0x111, -3, TSDEMUX_PES_MAIN_AUDIO, &audio);
  // Any value but 0 means scrambled, so all three must be refused.
  for (uint8_t control : {1, 2, 3}) {
    audio.units.clear();
    ts::Mux mux;
    Bytes p = ts::pes(0xC0, ts::pattern(100), 1000);
    ts::PacketOptions o;
    o.unit_start = true;
    o.scrambling = control;
    mux.add(0x111, p, o);
    EXPECT_EQ(push(mux.out), MPEGDEMUX_ERR_SCRAMBLED) << int(control);
  }
  // Takes effect on the filter that already exists; it need not be created again.
  TSDEMUXApi_SetOptions(1);
  ts::Mux mux;
  ts::PacketOptions o;
  o.unit_start = true;
  o.scrambling = 2;
  mux.add(0x111, ts::pes(0xC0, ts::pattern(100), 1000), o);
  EXPECT_EQ(push(mux.out), 0);
  // The list was last cleared before the push with control 3, so a single unit here also shows
  // that this push delivered nothing.
  EXPECT_EQ(audio.units.size(), 1u);
}

TEST_F(DemuxEs, WholePesPacketsForPesFiltersAndPayloadsForSubtitleFilters) {
  Collector whole, subtitle;
  pes_filter(0x30, 200000, TSDEMUX_PES_PES2, &whole);
  pes_filter(0x31, 206000, TSDEMUX_PES_ES2, &subtitle);
  Bytes p1 = ts::pes(0xBD, ts::pattern(400), 5000);
  Bytes p2 = ts::pes(0xBD, ts::pattern(50), 6000);
  // Built by hand: cut to the 6 bytes of start code, stream id and length, then given its length
  // and data. All that follows those 6 bytes is payload.
  Bytes private2 = ts::pes(0xBF, {}, std::nullopt);  // no optional header
  private2.resize(6);
  Bytes data = ts::pattern(30);
  // The low byte of PES_packet_length; 30 bytes fit in it.
  private2[5] = static_cast<uint8_t>(data.size());
  private2.insert(private2.end(), data.begin(), data.end());
  ts::Mux mux;
  mux.pes_packets(0x30, p1);
  mux.pes_packets(0x30, p2);
  mux.pes_packets(0x30, p1);  // brings p2 out
  mux.pes_packets(0x31, p1);
  mux.pes_packets(0x31, private2);
  push(mux.out);
  // Three PESs went in, but this filter type gives a packet out only when the next one starts, so
  // the third is still held.
  ASSERT_EQ(whole.units.size(), 2u);
  EXPECT_EQ(whole.units[0].data, p1);
  EXPECT_EQ(whole.units[1].data, p2);
  EXPECT_EQ(whole.units[0].flag, 1);
  ASSERT_EQ(subtitle.units.size(), 2u);  // bounded: each delivered at once
  // The subtitle filter strips the PES header, whereas the other filter type keeps it.
  EXPECT_EQ(subtitle.units[0].data, ts::pattern(400));
  EXPECT_EQ(subtitle.units[0].pts, 5000);
  EXPECT_EQ(subtitle.units[1].data, data);
}

// The audio ring is 0x9000 bytes with a reserve of 0x1000, and the first unit has 4106 bytes
// against 4096. All three PESs are unbounded: the second ends the first, and the third is there
// only to bring the second out.
TEST_F(DemuxEs, UnitLargerThanTheRingReserveIsDroppedWithALogLine) {
  // Set ahead of pes_filter, as the new slot is meant to use these sizes.
  TSDEMUXApi_SetBufferSize(0x480000, 0x80000, 0x9000, 0x1000, 0x120000, 0x20000, 0x12000, 8192);
  Collector audio;
  pes_filter(0x111, -3, TSDEMUX_PES_MAIN_AUDIO, &audio);
  ts::Mux mux;
  mux.pes_packets(0x111, ts::pes(0xC0, ts::pattern(0x1000 + 10), 100, std::nullopt, false));
  mux.pes_packets(0x111, ts::pes(0xC0, ts::pattern(100), 200, std::nullopt, false));
  mux.pes_packets(0x111, ts::pes(0xC0, ts::pattern(100), 300, std::nullopt, false));
  testing::internal::CaptureStdout();
  push(mux.out);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("ES unit larger than the reserve(4096) pid(0x111)"), std::string::npos) << log;
  ASSERT_EQ(audio.units.size(), 1u);
  EXPECT_EQ(audio.units[0].pts, 200);
}

// The ring arithmetic the glue relies on before it hands a unit to a decoder.
TEST_F(DemuxEs, RingCheckKeepsTheReserveFreeInFrontOfTheReader) {
  TSDEMUXApi_SetBufferSize(0x480000, 0x80000, 1000, 100, 0x120000, 0x20000, 0x12000, 8192);
  Collector audio;
  MpegDemuxSlot* slot = pes_filter(0x111, -3, TSDEMUX_PES_MAIN_AUDIO, &audio);
  // The ring is 1000 bytes with a reserve of 100; all positions below are offsets from its base.
  uint8_t* base = slot->base;
  struct Case {
    const char* name;
    long read;  // offset of the read position, -1 = none
    long start;
    uint32_t length;
    int result;
    long write;  // expected write position after
  };
  // The reserve must stay free after the unit. From 0, 900 bytes plus 100 reach the end at 1000,
  // and 500 plus 100 reach a reader at 600; both fail. From 700, 250 bytes end at 950, too near
  // the end, so writing goes back to 0. That works with the reader at 300, but not at 100, where
  // the reserve would meet it.
  const Case cases[] = {
      {"no reader, room", -1, 0, 500, 0, 500},
      {"no reader, end reached", -1, 0, 900, MPEGDEMUX_ERR_OUTOFMEMORY, 0},
      {"behind reader, room", 600, 0, 400, 0, 400},
      {"behind reader, reserve reached", 600, 0, 500, MPEGDEMUX_ERR_OUTOFMEMORY, 0},
      {"ahead of reader, wraps", 300, 700, 250, 0, 0},
      {"ahead of reader, no room to wrap", 100, 700, 250, MPEGDEMUX_ERR_OUTOFMEMORY, 700},
      {"ahead of reader, room at end", 300, 200, 300, 0, 500},
  };
  for (const Case& c : cases) {
    // Put in place by hand, so that no case depends on where the one before left the ring.
    slot->write_pos = base + c.start;
    int r = TSDEMUXApi_CheckESWrite(slot, c.read < 0 ? nullptr : base + c.read, base + c.start,
                                    c.length);
    EXPECT_EQ(r, c.result) << c.name;
    // The write position is compared only after a success; for failing cases the last column is
    // not checked.
    if (r == 0) {
      EXPECT_EQ(slot->write_pos - base, c.write) << c.name;
    }
  }
  uint32_t space = 0;
  // Free space without the reserve taken off: 1000 - 200 with no reader, 600 - 200 up to a reader
  // in front, and 1000 - 600 + 200 around the end to a reader behind.
  TSDEMUXApi_GetESSpace(slot, nullptr, base + 200, &space);
  EXPECT_EQ(space, 800u);
  TSDEMUXApi_GetESSpace(slot, base + 600, base + 200, &space);
  EXPECT_EQ(space, 400u);
  TSDEMUXApi_GetESSpace(slot, base + 200, base + 600, &space);
  EXPECT_EQ(space, 600u);
  // A section slot is no elementary stream, so the ring check must refuse it.
  MpegDemuxSlot* section = section_filter(0x10, 105000, {0x40}, {0xFF});
  EXPECT_EQ(TSDEMUXApi_CheckESWrite(section, nullptr, section->base, 10),
            MPEGDEMUX_ERR_INVALID_HANDLE);
  // A reset moves the write position home and presets the reserve to 0xFF.
  slot->write_pos = base + 300;
  // Overwritten first, so that the 0xFF found below can only come from the reset.
  base[5] = 0;
  TSDEMUXApi_ResetSlot(slot);
  EXPECT_EQ(slot->write_pos, base);
  EXPECT_EQ(base[5], 0xFF);
}

// Twelve units of 700 bytes are 8400 bytes, more than twice the ring of 4000, so the ring must
// wrap and no unit may be spoilt by a later one.
TEST_F(DemuxEs, UnitsFollowEachOtherInTheRingWhenTheReceiverMovesOn) {
  TSDEMUXApi_SetBufferSize(0x480000, 0x80000, 4000, 1000, 0x120000, 0x20000, 0x12000, 8192);
  Collector audio;
  // Makes the receiver move the write position on after each unit, inside the single push.
  audio.advance_ring = true;
  MpegDemuxSlot* slot = pes_filter(0x111, -3, TSDEMUX_PES_MAIN_AUDIO, &audio);
  ts::Mux mux;
  for (int i = 0; i < 12; ++i)
    mux.pes_packets(0x111, ts::pes(0xC0, ts::pattern(700, static_cast<uint8_t>(i)), i));
  push(mux.out);
  ASSERT_EQ(audio.units.size(), 12u);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(audio.units[i].data, ts::pattern(700, static_cast<uint8_t>(i))) << i;
  // The write position must stay inside the ring after all the wraps.
  EXPECT_LT(slot->write_pos, slot->base + 4000);
}

}  // namespace
}  // namespace kvo::test

namespace kvo::test {
namespace {

// Global because the callback gets only a PID and a state, with no pointer to hand a collector
// through.
std::vector<std::pair<int32_t, int32_t>> g_scramble_changes;
int scramble_changed(int32_t pid, int32_t scrambled) {
  g_scramble_changes.emplace_back(pid, scrambled);
  return 0;
}

// Two views of one PID: the callback reports a change only once 32 packets agree, while
// TSDEMUXApi_GetScrambleState follows the latest packet.
TEST_F(DemuxEs, ScramblingStateChangesOnlyAfterAUniformHistory) {
  g_scramble_changes.clear();
  TSDEMUXApi_SetScrambleCallback(scramble_changed);
  Collector audio;
  pes_filter(0x111, -3, TSDEMUX_PES_MAIN_AUDIO, &audio);
  int32_t index = -1;
  // The state is asked for by the index returned here, not by PID.
  ASSERT_EQ(TSDEMUXApi_ReservePID(0x111, &index), 0);
  ts::Mux mux;
  // Pushes a run of packets with one control value. The Mux is shared, so counters run on between
  // runs.
  auto send = [&](int count, uint8_t control) {
    for (int i = 0; i < count; ++i) {
      ts::PacketOptions o;
      o.scrambling = control;
      mux.add(0x111, ts::pattern(184), o);
    }
    push(mux.out);
    mux.out.clear();
  };
  send(32, 0);
  // 32 clear packets are enough for the first report, and it comes once only.
  EXPECT_EQ(g_scramble_changes, (std::vector<std::pair<int32_t, int32_t>>{{0x111, 0}}));
  int32_t state = -1;
  TSDEMUXApi_GetScrambleState(index, &state);
  EXPECT_EQ(state, 1);  // clear
  // One short of 32, so a clear packet is still in the history and no change is reported.
  send(31, 2);
  EXPECT_EQ(g_scramble_changes.size(), 1u);  // not yet uniform
  TSDEMUXApi_GetScrambleState(index, &state);
  EXPECT_EQ(state, 0);  // the last packet was scrambled (even key)
  // The 32nd scrambled packet completes the history. It has control 3 after a run of 2, so a
  // change of key does not break uniformity.
  send(1, 3);
  EXPECT_EQ(g_scramble_changes.back(), std::make_pair(0x111, 1));
  EXPECT_EQ(TSDEMUXApi_GetScrambleState(63, &state), MPEGDEMUX_ERR_BAD_PARAMETER);
  TSDEMUXApi_ReleasePID(index);
}

}  // namespace
}  // namespace kvo::test
