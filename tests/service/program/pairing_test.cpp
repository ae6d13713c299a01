// The set handlers on a channel database written by the database writer: which
// main and sub services they pair, what they hand to the process layer, and
// the stop a change of channel database brings first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "service/core/process_core.h"
#include "service/proc/kvo_pvl_proc.h"
#include "tests/common/capture.h"
#include "tests/si/db/channel_db_fixture.h"

namespace {

using kvo::test::StdoutCapture;

constexpr int kFullSeg = 0x5C08;  // remote key 1: three-digit 011
constexpr int kOneSeg = 0x5D88;   // its partner: 611
constexpr int kAlone = 0x6390;    // a one-seg service without full-seg (channel 30, key 5): 651

ISDBT_SI_STATE service(int channel, int id, int type, int video_type, int key, const char* name) {
  ISDBT_SI_STATE s = dbtest::si(channel, id, type, name);
  s.video_stream_type = static_cast<uint8_t>(video_type);
  s.remote_control_key_id = static_cast<uint8_t>(key);
  return s;
}

// The sample's kind of channel 27 (full-seg with the given video type and its
// one-seg partner) and channel 30 with a one-seg service alone, written into
// the channel database of the given index.
void write_database(int index, int full_seg_video_type) {
  SetDB_ChannelDBIndex(index);
  SetDB_Basic_Handle();
  dbtest::add_service(service(27, kFullSeg, 1, full_seg_video_type, 1, "Full"));
  dbtest::add_service(service(27, kOneSeg, 192, 0x1B, 1, "One"));
  dbtest::flush(27);
  dbtest::add_service(service(30, kAlone, 192, 0x1B, 5, "Alone"));
  dbtest::flush(30);
}

// What a set handed to the process layer (the only queued message).
ProcSetRecord posted_set() {
  ProcSetRecord r{};
  ProcMessage* m = KVOPvLProc_PopMessage();
  EXPECT_NE(m, nullptr) << "nothing was handed to the process layer";
  if (m == nullptr) return r;
  EXPECT_EQ(m->type, PROC_MSG_SET);
  std::memcpy(&r, m->payload, sizeof r);
  KVOPvLProc_FreeMessage(m);
  EXPECT_EQ(KVOPvLProc_PopMessage(), nullptr);
  return r;
}

class SetPairing : public dbtest::ChannelDb {
 protected:
  void SetUp() override {
    StdoutCapture quiet;
    dbtest::ChannelDb::SetUp();
    KVOPvLProc_InitForTest(0, PROC_STATE_READY);
    ProcessState& s = kvo_process_state();
    s.country = 0;
    s.dual_decoding = 1;
    KVO_PVL_VIDIRIZOZ_PROCESS_ResetChannelState();
  }
  void TearDown() override {
    KVOPvLProc_DeInitForTest();
    dbtest::ChannelDb::TearDown();
  }
  // Runs a set (49 by three-digit number, 50 by service id); its log and result.
  std::string set(int code, int channel, int number_or_id, int32_t* result = nullptr) {
    int32_t p[6] = {channel, number_or_id, 0, 0, 0, -1};
    StdoutCapture out;
    if (code == 49)
      KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set(p);
    else
      KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set2(p);
    if (result) *result = p[5];
    return out.take();
  }
};

TEST_F(SetPairing, JapaneseH264FullSegHasNoPartnerByServiceIdButOneByNumber) {
  write_database(0, 0x1B);
  int32_t result = 0;
  set(50, 27, kFullSeg, &result);
  EXPECT_EQ(result, 1);
  ProcSetRecord r = posted_set();
  EXPECT_EQ(r.main_service_id, kFullSeg);
  EXPECT_EQ(r.sub_service_id, 0xFFFF)
      << "no one-seg partner for an H.264 full-seg service in Japan";
  EXPECT_EQ(r.show_index, 0);
  EXPECT_EQ(kvo_process_state().sub_service_id, 0);
  EXPECT_EQ(kvo_process_state().sub_three_digit, 0);

  KVO_PVL_VIDIRIZOZ_PROCESS_ResetChannelState();
  set(49, 27, 11, &result);
  EXPECT_EQ(result, 1);
  r = posted_set();
  EXPECT_EQ(r.main_service_id, kFullSeg);
  EXPECT_EQ(r.sub_service_id, kOneSeg) << "by three-digit number the partner is searched";
  EXPECT_EQ(r.sub_pmt_pid, 0x1F0 + (kOneSeg & 0xF));
  EXPECT_EQ(kvo_process_state().sub_three_digit, 611);
  EXPECT_EQ(kvo_process_state().three_digit, 11);
  EXPECT_EQ(kvo_process_state().channel, 27);
}

// The set at a handover search's end goes through the core, under its process
// mutex: a stop of the search that came before it (every stopping command
// holds that mutex) leaves the channel unset.
TEST_F(SetPairing, HandoverEndSetsNothingOnceTheSearchWasStopped) {
  write_database(0, 0x1B);
  const ProcCoreCallbacks core = kvo_process_core_callbacks();
  int32_t words[6] = {27, 11, 0, 0, 1, 0};
  {
    StdoutCapture out;
    core.cmd_set(words);
  }
  EXPECT_EQ(posted_set().main_service_id, kFullSeg);
  KVO_PVL_VIDIRIZOZ_PROCESS_ResetChannelState();
  StdoutCapture out;
  KVOPvLProc_StopHandOver();
  core.cmd_set(words);
  EXPECT_EQ(KVOPvLProc_PopMessage(), nullptr) << "a set after the stop";
  EXPECT_NE(out.take().find("handover stopped: channel 27 not set"), std::string::npos);
}

TEST_F(SetPairing, MpegTwoFullSegFindsItsPartnerByServiceId) {
  write_database(0, 0x02);
  const std::string log = set(50, 27, kFullSeg);
  const ProcSetRecord r = posted_set();
  EXPECT_EQ(r.sub_service_id, kOneSeg);
  EXPECT_EQ(r.sub_video_type, 0x1B);
  EXPECT_EQ(kvo_process_state().sub_service_id, kOneSeg);
  EXPECT_NE(
      log.find("Success to find ChannelNo[27], Sub-ServiceID[" + std::to_string(kOneSeg) + "]"),
      std::string::npos)
      << log;
  // The one-seg service asked for by id plays as the sub, paired with the main.
  set(50, 27, kOneSeg);
  const ProcSetRecord one = posted_set();
  EXPECT_EQ(one.show_index, 1);
  EXPECT_EQ(one.main_service_id, kFullSeg);
  EXPECT_EQ(kvo_process_state().service_id, kOneSeg);
  EXPECT_EQ(kvo_process_state().sub_playing, 1);
}

TEST_F(SetPairing, OneSegServiceAlonePlaysAsTheSub) {
  write_database(0, 0x1B);
  for (const int code : {49, 50}) {
    SCOPED_TRACE(code);
    KVO_PVL_VIDIRIZOZ_PROCESS_ResetChannelState();
    int32_t result = 0;
    const std::string log = set(code, 30, code == 49 ? 651 : kAlone, &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(log.find("Failed to find Main ChannelNo[30]"), std::string::npos) << log;
    const ProcSetRecord r = posted_set();
    EXPECT_EQ(r.show_index, 1);
    EXPECT_EQ(r.sub_service_id, kAlone);
    EXPECT_EQ(r.main_pmt_pid, 0xFFFF) << "no main service";
    EXPECT_EQ(r.main_audio_count, 0);
    EXPECT_EQ(r.sub_audio_count, 1);
    const ProcessState& s = kvo_process_state();
    EXPECT_EQ(s.channel, 30);
    EXPECT_EQ(s.service_id, kAlone);
    EXPECT_EQ(s.three_digit, 651);
    EXPECT_EQ(s.main_three_digit, 0);
    EXPECT_EQ(s.sub_playing, 1);
  }
}

// A set of a channel that is not in the list is refused before anything is
// stopped: what plays keeps playing with its channel state, and the asker
// gets notification 120 with 0 (and the result 0) instead of no answer.
TEST_F(SetPairing, MissingRowKeepsThePlayAndAnswersSetDoneZero) {
  write_database(0, 0x1B);
  const struct {
    int code, channel, number_or_id;
  } cases[] = {
      {49, 26, 999},     // no such channel
      {49, 27, 99},      // the channel, not the number
      {50, 20, 0x9999},  // no such channel by service id
      {50, 27, 0x1234},  // the channel, not the service
      {49, 200, 5},      // outside every plan
      {49, -1, -1},      // nonsense
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.code << " (" << c.channel << ", " << c.number_or_id << ")");
    ProcSetRecord playing{};
    playing.channel = 27;
    playing.main_service_id = kFullSeg;
    KVOPvLProc_LoadForTest(&playing);
    ProcessState& s = kvo_process_state();
    s.channel = 27;
    s.service_id = kFullSeg;
    s.main_three_digit = 11;
    s.db_index = 0;
    int32_t result = -1;
    const std::string log = set(c.code, c.channel, c.number_or_id, &result);
    EXPECT_EQ(result, 0) << "nothing was set";
    EXPECT_NE(log.find("Failed to find ChannelNo[" + std::to_string(c.channel) + "]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("KVOPvLEvent_SetDone::161::[0]"), std::string::npos)
        << "no answer to the set: " << log;
    EXPECT_EQ(KVOPvLProc_PopMessage(), nullptr);
    EXPECT_EQ(KVOPvLProc_GetState(), PROC_STATE_PLAYING) << "the play was stopped";
    EXPECT_EQ(s.channel, 27);
    EXPECT_EQ(s.service_id, kFullSeg);
    EXPECT_EQ(s.main_three_digit, 11);
    EXPECT_EQ(s.db_index, 0);
  }
}

TEST_F(SetPairing, AnotherChannelDatabaseStopsThePlayFirst) {
  write_database(0, 0x1B);
  write_database(1, 0x1B);
  struct Case {
    int last_index, index;
    bool stopped;
  } cases[] = {{0, 1, true}, {1, 1, false}, {-1, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.last_index << " -> " << c.index);
    SetDB_ChannelDBIndex(c.index);
    SetDB_Basic_Handle();
    ProcSetRecord playing{};
    playing.channel = 27;
    playing.main_service_id = kFullSeg;
    KVOPvLProc_LoadForTest(&playing);
    kvo_process_state().db_index = c.last_index;
    set(49, 27, 11);
    EXPECT_EQ(KVOPvLProc_GetState() != PROC_STATE_PLAYING, c.stopped);
    EXPECT_EQ(posted_set().main_service_id, kFullSeg);
    EXPECT_EQ(kvo_process_state().db_index, c.index);
  }
}

}  // namespace
