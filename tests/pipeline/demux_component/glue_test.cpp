// The demux glue on its own: in-band header and ring registry, the
// presentation-time check, video PTS interpolation, the audio sync search of
// the recording feed, packet-status history and recording status codes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/demux/mpeg_demux.h"
#include "pipeline/demux_component/es_ring.h"
#include "pipeline/demux_component/kvodemux.h"
#include "pipeline/demux_component/omx_pvl_demux_component.h"
#include "pipeline/demux_component/time_line.h"
#include "tests/common/capture.h"

namespace {

TEST(EsRing, HeaderRoundTripAndTagCheck) {
  uint8_t b[16] = {};
  qmrl_write_header(b, 0x01020304, 1);
  const uint8_t want[11] = {'Q', 'M', 'R', 'L', 0x04, 0x03, 0x02, 0x01, 0xAA, 0, 1};
  EXPECT_EQ(memcmp(b, want, 11), 0);
  qmrl_es_header h{};
  ASSERT_TRUE(qmrl_read_header(b, 11, &h));
  EXPECT_EQ(h.offset, 0x01020304u);
  EXPECT_EQ(h.decoder_index, 1u);
  b[8] = 0;  // without the marker byte the index is 0
  ASSERT_TRUE(qmrl_read_header(b, 11, &h));
  EXPECT_EQ(h.decoder_index, 0u);
  EXPECT_FALSE(qmrl_read_header(b, 10, &h));
  b[0] = 'X';
  EXPECT_FALSE(qmrl_read_header(b, 11, &h));
  EXPECT_FALSE(qmrl_read_header(nullptr, 11, &h));
}

TEST(EsRing, ResolveOnlyInsideThePublishedRing) {
  static uint8_t ring[1000];
  ASSERT_EQ(kvo_es_ring_publish(KVO_ES_KIND_AUDIO, 1, ring, sizeof ring), 0);
  struct Row {
    int32_t kind;
    uint32_t index, offset, length;
    const uint8_t* want;
  } rows[] = {
      {KVO_ES_KIND_AUDIO, 1, 0, 1000, ring},    {KVO_ES_KIND_AUDIO, 1, 999, 1, ring + 999},
      {KVO_ES_KIND_AUDIO, 1, 999, 2, nullptr},  {KVO_ES_KIND_AUDIO, 1, 1000, 0, ring + 1000},
      {KVO_ES_KIND_AUDIO, 1, 1001, 0, nullptr}, {KVO_ES_KIND_AUDIO, 1, 0xFFFFFFFF, 2, nullptr},
      {KVO_ES_KIND_AUDIO, 0, 0, 1, nullptr},  // nothing published there
      {KVO_ES_KIND_VIDEO, 1, 0, 1, nullptr},    {5, 1, 0, 1, nullptr},
      {KVO_ES_KIND_AUDIO, 2, 0, 1, nullptr},
  };
  for (const Row& r : rows)
    EXPECT_EQ(kvo_es_ring_resolve(r.kind, r.index, r.offset, r.length), r.want)
        << r.kind << "/" << r.index << " @" << r.offset << "+" << r.length;
  EXPECT_EQ(kvo_es_ring_offset_of(KVO_ES_KIND_AUDIO, 1, ring + 10), 10);
  EXPECT_EQ(kvo_es_ring_publish(KVO_ES_KIND_AUDIO, 1, nullptr, 10), -1);
  EXPECT_EQ(kvo_es_ring_withdraw(KVO_ES_KIND_AUDIO, 1), 0);
  EXPECT_EQ(kvo_es_ring_resolve(KVO_ES_KIND_AUDIO, 1, 0, 1), nullptr);
}

uint32_t g_glue_clock = 0;
uint32_t glue_clock(int, uint32_t) { return g_glue_clock; }

class Check : public ::testing::Test {
 protected:
  void SetUp() override {
    KVODEMUX_ResetStreams();  // a time line of its own
    KVODEMUX_SetClockReader(glue_clock);
    KVODEMUX_SetDescriptor(3);
    KVODEMUX_SetPcrPid(0, 0x1FF);
    KVODEMUX_SetPcrPid(1, 0xFFFF);
    g_glue_clock = 100000;
  }
  void TearDown() override {
    KVODEMUX_SetDescriptor(-1);
    KVODEMUX_SetClockReader(nullptr);
  }
};

TEST_F(Check, Boundaries) {
  const int64_t ref = 100000 - 200;
  struct Row {
    int32_t kind;
    int64_t d;
    int64_t result;
  } rows[] = {
      {0, 100, 0},   {0, 101, 1},  {0, -500, 0},  {0, -501, -1}, {0, 5199, 1},
      {0, 5200, -1}, {0, 0, 0},    {1, 50, 0},    {1, 51, 1},    {1, 199, 1},
      {1, 200, 3},   {1, 5199, 3}, {1, 5200, -1}, {1, -500, 0},  {1, -501, -1},
  };
  testing::internal::CaptureStdout();
  for (const Row& r : rows)
    EXPECT_EQ(KVODEMUX_CheckAVDrop(r.kind, ref + r.d, 0), r.result) << r.kind << " d=" << r.d;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[VOUT][0] DROP -501 \n"), std::string::npos);
  EXPECT_NE(out.find("[AOUT][0] DROP 5200 \n"), std::string::npos);
  // Any other kind: the reference itself.
  EXPECT_EQ(KVODEMUX_CheckAVDrop(-1, 0, 0), ref);
}

TEST_F(Check, NoPcrNoClockClosedInterface) {
  EXPECT_EQ(KVODEMUX_CheckAVDrop(1, 0, 1), 2) << "video without a PCR PID";
  EXPECT_EQ(KVODEMUX_CheckAVDrop(0, 0, 1), 0) << "audio without a PCR PID";
  EXPECT_EQ(KVODEMUX_CheckAVDrop(-1, 0, 1), 0);
  g_glue_clock = 0;
  EXPECT_EQ(KVODEMUX_CheckAVDrop(1, 123456, 0), 0);
  g_glue_clock = 100000;
  KVODEMUX_SetDescriptor(-1);
  EXPECT_EQ(KVODEMUX_CheckAVDrop(1, 99800, 0), 0) << "a closed interface reads clock 0";
}

// A restart of the stream clock (backwards, or forwards past the time
// passed) continues the line where it was; the time stamps of both bases land
// next to each other on it, whichever order they come in.
TEST(TimeLine, RestartsContinueTheLineAndBothBasesKeepTheirPlace) {
  struct Row {
    const char* name;
    int64_t jump_to;  // the new base's clock at the restart
  } rows[] = {{"loop point: backwards", 1000}, {"forwards", 900000}, {"slightly backwards", 59000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    kvo::demux::TimeLine line;
    EXPECT_EQ(line.clock(0, 5), 0) << "no clock yet";
    EXPECT_EQ(line.clock(60000, 10), 60000);
    EXPECT_EQ(line.clock(60040, 50), 60040) << "running with the time";
    EXPECT_EQ(line.clock(60040, 300), 60040) << "a held clock is no restart";
    EXPECT_EQ(line.restarts(), 0u);
    // An audio stream's last units of the old base still arrive after the
    // restart, then its first of the new one (300 ms ahead of the clock); a
    // video stream comes in with the new base at once; a stream that starts
    // only now is on the new base.
    kvo::demux::TimeLine::Follower audio, video, late;
    EXPECT_EQ(line.pts(audio, 60000), 60000);
    EXPECT_EQ(line.pts(video, 60100), 60100);
    // 20 ms later the clock reads the new base: the line runs on.
    EXPECT_EQ(line.clock(r.jump_to, 320), 60040 + 20);
    EXPECT_EQ(line.restarts(), 1u);
    EXPECT_EQ(line.clock(r.jump_to + 40, 360), 60040 + 60);
    EXPECT_EQ(line.pts(audio, 60260), 60260);
    EXPECT_EQ(line.pts(audio, 60280), 60280);
    EXPECT_EQ(line.pts(video, r.jump_to + 300), 60060 + 300);
    EXPECT_EQ(line.pts(audio, r.jump_to + 300), 60060 + 300);
    EXPECT_EQ(line.pts(audio, r.jump_to + 320), 60060 + 320);
    EXPECT_EQ(line.pts(late, r.jump_to + 400), 60060 + 400);
  }
  // Steps up to the limit (500 ms back; 500 ms beyond the time passed) are the
  // clock's own jitter.
  static_assert(kvo::demux::TimeLine::kRestartMs == 500);
  kvo::demux::TimeLine line;
  line.clock(1000, 0);
  EXPECT_EQ(line.clock(500, 1), 500);
  EXPECT_EQ(line.clock(1001, 2), 1001);
  EXPECT_EQ(line.restarts(), 0u);
  line.reset();
  EXPECT_EQ(line.clock(7, 3), 7) << "a new service starts a new line";
  EXPECT_EQ(line.clock(90000, 4), 8) << "a restart";
  EXPECT_EQ(line.clock(0, 5), 0);
  EXPECT_EQ(line.clock(50000, 6), 50000) << "after a tune (no clock for a while) a new line";
  kvo::demux::TimeLine::Follower audio;
  EXPECT_EQ(line.pts(audio, 50300), 50300);
}

// A sparse stream (a caption a loop) repeats its last time stamp after the
// broadcast went round: that unit is of the new base, not a late one of the old.
TEST(TimeLine, ASparseStreamsRepeatedStampAfterALoopIsOnTheNewBase) {
  kvo::demux::TimeLine line;
  kvo::demux::TimeLine::Follower caption;
  line.clock(1000, 0);
  line.clock(5000, 4000);
  EXPECT_EQ(line.pts(caption, 5300), 5300);
  line.clock(11000, 10000);
  EXPECT_EQ(line.clock(1000, 10040), 11040) << "the loop point";
  line.clock(4900, 13940);
  EXPECT_EQ(line.pts(caption, 5300), 5300 + 10040);
}

// The presentation-time check reads the stream clock on the line: at a
// restart it neither jumps back (dropping every unit still queued) nor holds.
TEST_F(Check, AClockRestartKeepsTheReferenceRunning) {
  EXPECT_EQ(KVODEMUX_CheckAVDrop(-1, 0, 0), 100000 - 200);
  EXPECT_EQ(KVODEMUX_CheckAVDrop(0, 100000 - 200 + 50, 0), 0);
  g_glue_clock = 2000;  // the broadcast went round
  const int64_t after = KVODEMUX_CheckAVDrop(-1, 0, 0);
  EXPECT_GE(after, 100000 - 200);
  EXPECT_EQ(KVODEMUX_GetClockRestarts(0), 1u);
  EXPECT_EQ(KVODEMUX_CheckAVDrop(0, 100000 - 200 + 50, 0), 0)
      << "a unit of the old base still plays";
  g_glue_clock = 2040;
  EXPECT_EQ(KVODEMUX_CheckAVDrop(-1, 0, 0), after + 40);
  EXPECT_EQ(KVODEMUX_GetClockRestarts(0), 1u);
  KVODEMUX_SetPcrPid(0, 0x1F0);  // another service
  EXPECT_EQ(KVODEMUX_CheckAVDrop(-1, 0, 0), 2040 - 200);
  EXPECT_EQ(KVODEMUX_GetClockRestarts(0), 0u);
}

TEST(Recording, AudioSyncSearch) {
  const uint8_t adts[] = {0x00, 0xFF, 0xF1, 0x50, 0x12, 0xFF, 0xF9, 0x00};
  uint32_t at = 99;
  EXPECT_EQ(KVODEMUX_FindAudioSync(15, adts, sizeof adts, &at, 0), 1);
  EXPECT_EQ(at, 1u);
  EXPECT_EQ(KVODEMUX_FindAudioSync(15, adts, sizeof adts, &at, 1), 1);
  EXPECT_EQ(at, 5u);
  const uint8_t loas[] = {0x11, 0x56, 0xE3, 0x00};
  EXPECT_EQ(KVODEMUX_FindAudioSync(17, loas, sizeof loas, &at, 0), 1);
  EXPECT_EQ(at, 1u);
  EXPECT_EQ(KVODEMUX_FindAudioSync(15, loas, sizeof loas, &at, 0), 0);
  EXPECT_EQ(at, 0u);
  EXPECT_EQ(KVODEMUX_FindAudioSync(15, adts + 1, 2, &at, 0), 0) << "shorter than 3 bytes";
}

TEST(Recording, StatusCodes) {
  const std::pair<int, uint32_t> rows[] = {{0, 0}, {-1, 1}, {-2, 2}, {-3, 3}, {-7, 1}, {5, 1}};
  for (auto [r, s] : rows) EXPECT_EQ(omx_pvl_demux_record_status(r), s) << r;
}

TEST(PacketStatus, HistoryNeeds24GoodChecksAfterABadOne) {
  uint32_t h = 0xFFFFFFFFu;
  EXPECT_EQ(omx_pvl_demux_judge_history(&h, true), 1);
  EXPECT_EQ(omx_pvl_demux_judge_history(&h, false), 0);
  for (int i = 0; i < 23; ++i) EXPECT_EQ(omx_pvl_demux_judge_history(&h, true), 0) << i;
  EXPECT_EQ(omx_pvl_demux_judge_history(&h, true), 1);
}

// A check without audio packets: a pause of the reading thread's own (under
// half a second) or one that follows a signalled splice is not judged; a
// longer unsignalled pause is.
TEST(PacketStatus, QuietChecksAreJudgedOnlyPastAShortOrSignalledPause) {
  struct Row {
    int64_t since_discontinuity, since_packets;
    bool judged;
  };
  const Row rows[] = {{-1, 100, false},   {-1, 499, false},  {-1, 500, true},   {-1, 3000, true},
                      {200, 3000, false}, {999, 700, false}, {1000, 700, true}, {5000, 100, false}};
  for (const Row& r : rows)
    EXPECT_EQ(omx_pvl_demux_judge_quiet_check(r.since_discontinuity, r.since_packets), r.judged)
        << r.since_discontinuity << " ms after a discontinuity, " << r.since_packets
        << " ms without packets";
}

}  // namespace

namespace {

class Interpolation : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    ASSERT_EQ(KVODEMUX_Init(), 0);
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override { KVODEMUX_DeInit(); }
  // Runs the head units through the interpolation as the sender does and
  // returns the PTS (ms) each went out with.
  std::vector<int64_t> send_all(int v, size_t n) {
    std::vector<int64_t> out;
    for (size_t i = 0; i < n; ++i) {
      int64_t ms = 0, p90 = 0;
      if (!KVODEMUX_InterpolateVideoPTS(v, &ms, &p90)) break;
      EXPECT_EQ(p90 / 90 / 10, ms / 10) << "the 90 kHz value moves with the ms value";
      out.push_back(ms);
      KVODEMUX_PopUnit(v);
    }
    return out;
  }
};

uint8_t g_unit[16];

TEST_F(Interpolation, Cases) {
  struct Row {
    const char* name;
    std::vector<int64_t> sent_before;  // units already sent (last PTS)
    std::vector<int64_t> queued;
    std::vector<int64_t> out;
  } rows[] = {
      {"equal PTS spread over the gap", {900}, {1000, 1000, 1000, 1100}, {1000, 1033, 1066, 1100}},
      {"30 ms steps are not interpolated", {}, {1000, 1000, 1060}, {1000, 1000, 1060}},
      {"a smaller PTS clears the state", {}, {1000, 1000, 900}, {1000, 1000, 900}},
      {"two equal then a step", {}, {2000, 2000, 2100}, {2000, 2050, 2100}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    KVODEMUX_FlushQueue(-1, 0);
    for (int64_t p : r.sent_before) {
      KVODEMUX_QueueUnit(0, g_unit, 4, p * 90, 0);
      int64_t ms, p90;
      KVODEMUX_InterpolateVideoPTS(0, &ms, &p90);
      KVODEMUX_PopUnit(0);
    }
    for (int64_t p : r.queued) KVODEMUX_QueueUnit(0, g_unit, 4, p * 90, 0);
    EXPECT_EQ(send_all(0, r.queued.size()), r.out);
  }
}

TEST_F(Interpolation, WaitsForTheNextDistinctPts) {
  KVODEMUX_QueueUnit(0, g_unit, 4, 1000 * 90, 0);
  int64_t ms, p90;
  ASSERT_EQ(KVODEMUX_InterpolateVideoPTS(0, &ms, &p90), 1);
  KVODEMUX_PopUnit(0);
  KVODEMUX_QueueUnit(0, g_unit, 4, 1000 * 90, 0);
  EXPECT_EQ(KVODEMUX_InterpolateVideoPTS(0, &ms, &p90), 0) << "one unit: wait";
  KVODEMUX_QueueUnit(0, g_unit, 4, 1000 * 90, 0);
  EXPECT_EQ(KVODEMUX_InterpolateVideoPTS(0, &ms, &p90), 0) << "no larger PTS yet: wait";
  // A control command ends the look-ahead: ready, uninterpolated.
  KVODEMUX_SendCommand(KVODEMUX_KIND_VIDEO, 0, KVODEMUX_CMD_SEND, 0);
  // (the command goes behind the head)
  ASSERT_EQ(KVODEMUX_InterpolateVideoPTS(0, &ms, &p90), 1);
  EXPECT_EQ(ms, 1000);
}

// A stream that keeps overrunning a decoder's ring (a short broadcast looping)
// refuses every unit: one "W-Buff err" line a second and the count, not one
// line per unit.
TEST(WriteEsBuffer, RefusedWritesPrintOneLineASecondAndTheirCount) {
  std::vector<uint8_t> ring(4096);
  MpegDemuxSlot slot;
  slot.content = MPEGDEMUX_CONTENT_ES;
  slot.base = ring.data();
  slot.size = static_cast<uint32_t>(ring.size());
  const uint8_t* past_the_ring = ring.data() + ring.size() - 100;  // 1000 bytes do not fit
  constexpr int kUnits = 500;
  kvo::test::StdoutCapture out;
  for (int i = 0; i < kUnits; ++i)
    EXPECT_EQ(KVODEMUX_WriteESBuffer(0, &slot, ring.data(), past_the_ring, 1000), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(KVODEMUX_WriteESBuffer(1, &slot, ring.data(), past_the_ring, 1000), 1);
  const std::string log = out.take();
  const int lines = kvo::test::count_of(log, "W-Buff err(");
  EXPECT_GE(lines, 1) << log;
  EXPECT_LT(lines, kUnits / 10) << "a line for each unit";
  EXPECT_NE(log.find("[TSDEMUX][1] W-Buff err("), std::string::npos) << "the line after the count";
  EXPECT_NE(log.find("[TSDEMUX] W-Buff err: "), std::string::npos) << "no count line: " << log;
}

}  // namespace
