// Continuity counters: a jump the multiplexer signalled with the adaptation
// field's discontinuity_indicator is no error; any other jump is. The slot's
// error counter here is what the demux component's packet-status monitor
// reads (an unchanged count with packets coming is a good check).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pipeline/demux/demux_fixture.h"

namespace kvo::test {
namespace {

using ts::Bytes;

constexpr uint16_t kCcAudioPid = 0x111;
constexpr uint16_t kCcOtherPid = 0x112;

// One bounded audio PES in four packets: 184, 182 (after an adaptation field
// of flags only, or with discontinuity_indicator), 184 and 184 bytes.
Bytes audio_pes(int64_t pts, const uint8_t cc[4], bool signalled) {
  const Bytes pes = ts::pes(0xC0, ts::pattern(734 - 14, static_cast<uint8_t>(pts)), pts);
  const size_t sizes[4] = {184, 182, 184, 184};
  Bytes out;
  size_t at = 0;
  for (int k = 0; k < 4; ++k) {
    ts::PacketOptions o;
    o.unit_start = k == 0;
    if (k == 1) {
      o.force_adaptation = true;
      o.discontinuity = signalled;
    }
    const Bytes payload(pes.begin() + static_cast<long>(at),
                        pes.begin() + static_cast<long>(at + sizes[k]));
    at += sizes[k];
    const Bytes p = ts::packet(kCcAudioPid, cc[k], payload, o);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// An adaptation-field-only packet with discontinuity_indicator.
Bytes cc_marker(uint16_t pid, uint8_t cc) {
  ts::PacketOptions o;
  o.discontinuity = true;
  return ts::packet(pid, cc, {}, o);
}

int push_packet(const Bytes& b) {
  return TSDEMUXApi_PushData(b.data(), static_cast<uint32_t>(b.size()));
}

struct CcCase {
  const char* name;
  uint8_t cc[4];   // counters of the second PES (the first runs 0..3)
  bool signalled;  // its second packet carries discontinuity_indicator
  int marker_pid;  // an adaptation-only marker before that packet (-1 none)
  uint8_t marker_cc;
  uint32_t errors;    // the slot's continuity errors afterwards
  bool second_whole;  // the second PES is delivered
};

TEST(DemuxContinuity, OnlyUnsignalledJumpsAreErrors) {
  const CcCase cases[] = {
      {"counters run on", {4, 5, 6, 7}, false, -1, 0, 0, true},
      {"unsignalled jump", {4, 9, 10, 11}, false, -1, 0, 1, false},
      {"jump on a signalled packet", {4, 9, 10, 11}, true, -1, 0, 0, true},
      {"signalled packet without a jump", {4, 5, 6, 7}, true, -1, 0, 0, true},
      {"jump after an adaptation-only marker", {4, 9, 10, 11}, false, kCcAudioPid, 8, 0, true},
      {"marker on another PID", {4, 9, 10, 11}, false, kCcOtherPid, 8, 1, false},
      {"signalled jump, then an unsignalled one", {4, 9, 12, 13}, true, -1, 0, 1, false},
  };
  for (const CcCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(TSDEMUXApi_Init(0), 0);
    struct Release {
      ~Release() { TSDEMUXApi_DeInit(); }
    } release;
    // As the service runs it: a unit hit by a continuity error is dropped.
    TSDEMUXApi_SetDropDiscontinuity(1);
    Collector audio, other;
    MpegDemuxSlot* slot =
        TSDEMUXApi_CreatePESFilter(kCcAudioPid, -3, TSDEMUX_PES_MAIN_AUDIO, &audio, collect);
    MpegDemuxSlot* other_slot =
        TSDEMUXApi_CreatePESFilter(kCcOtherPid, -4, TSDEMUX_PES_SUB_AUDIO, &other, collect);
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(other_slot, nullptr);
    ASSERT_EQ(TSDEMUXApi_EnableFilter(slot), 0);
    ASSERT_EQ(TSDEMUXApi_EnableFilter(other_slot), 0);

    const uint8_t first[4] = {0, 1, 2, 3};
    Bytes stream = audio_pes(100, first, false);
    Bytes second = audio_pes(200, c.cc, c.signalled);
    if (c.marker_pid >= 0) {
      const Bytes m = cc_marker(static_cast<uint16_t>(c.marker_pid), c.marker_cc);
      second.insert(second.begin() + 188, m.begin(), m.end());
    }
    stream.insert(stream.end(), second.begin(), second.end());
    const uint8_t third[4] = {
        static_cast<uint8_t>((c.cc[3] + 1) & 0x0F), static_cast<uint8_t>((c.cc[3] + 2) & 0x0F),
        static_cast<uint8_t>((c.cc[3] + 3) & 0x0F), static_cast<uint8_t>((c.cc[3] + 4) & 0x0F)};
    const Bytes last = audio_pes(300, third, false);
    stream.insert(stream.end(), last.begin(), last.end());

    bool dropped = false;
    for (size_t i = 0; i < stream.size(); i += 188) {
      const int r = push_packet(Bytes(stream.begin() + static_cast<long>(i),
                                      stream.begin() + static_cast<long>(i + 188)));
      if (r == MPEGDEMUX_ERR_DISCONTINUITY) dropped = true;
    }
    uint32_t packets = 0, errors = 0;
    TSDEMUXApi_GetSlotCounters(slot, &packets, &errors);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(dropped, c.errors != 0);
    EXPECT_EQ(packets, c.marker_pid == kCcAudioPid ? 13u : 12u);
    std::vector<int64_t> pts;
    for (const auto& u : audio.units) pts.push_back(u.pts);
    const std::vector<int64_t> whole = {100, 200, 300};
    const std::vector<int64_t> lost = {100, 300};
    EXPECT_EQ(pts, c.second_whole ? whole : lost);
    if (c.second_whole && audio.units.size() == 3) {
      EXPECT_EQ(audio.units[1].data, ts::pattern(720, 200));
      EXPECT_EQ(audio.units[1].flag, 0);
    }
    // What the packet-status monitor asks to excuse the pause of a splice.
    EXPECT_EQ(TSDEMUXApi_MsSinceSignalledDiscontinuity() >= 0, c.signalled || c.marker_pid >= 0);
    uint32_t other_packets = 0, other_errors = 0;
    TSDEMUXApi_GetSlotCounters(other_slot, &other_packets, &other_errors);
    EXPECT_EQ(other_errors, 0u);
  }
}

}  // namespace
}  // namespace kvo::test
