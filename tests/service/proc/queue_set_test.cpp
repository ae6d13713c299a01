// The message queue and its posters, and the set sequence and switch run on
// the test graph (components that record every call).
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "common/kvo_thread.h"
#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "service/managers/kvo_demux_manager.h"
#include "service/managers/kvo_tuner_manager.h"
#include "service/proc/kvo_pvl_proc.h"
#include "tests/pipeline/graph/graph_fixture.h"
#include "tests/service/proc/proc_fixture.h"

using namespace proctest;
using namespace graphtest;

namespace {

constexpr uint32_t TUNER = 1, VDEC = 4, ADEC = 6, ASINK = 7, DMX = 2;

// A recording component in the tuner's slot, so that a set's tune has a tuner
// to take it (or refuse it, by its result).
uint32_t test_tuner(void* handle) {
  auto* h = static_cast<OMX_COMPONENTTYPE*>(handle);
  const OMX_ERRORTYPE rc = audio_sink_ctor(h);
  if (rc == OMX_ErrorNone) set_test_slot(h, TUNER);
  return rc;
}
uint32_t tuner_kinds_size(int32_t) { return 1; }
kvo_omx_tuner_ctor tuner_default(int32_t kind) { return kind == 1 ? test_tuner : nullptr; }
kvo_omx_tuner_ctor tuner_entry(int32_t kind, uint32_t) { return kind == 1 ? test_tuner : nullptr; }
const kvo_omx_tuner_kinds kTestTuner{tuner_kinds_size, tuner_default, tuner_entry};

class ProcQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    install_recorder();
    testing::internal::CaptureStdout();
    KVOPvLProc_InitForTest(0, PROC_STATE_READY);
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    KVOPvLProc_DeInitForTest();
    KVOPvLProc_SetNotify(nullptr);
  }
};

TEST_F(ProcQueue, ASetDiscardsEveryQueuedMessage) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) KVOPvLProc_Scan(0, 0, 0, 3);
  KVOPvLProc_ScanOneChannel(27, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(KVOPvLProc_GetQueueCount(), 4);
  const ProcSetRecord r = two_service_record(0);
  KVOPvLProc_Set(&r);
  ASSERT_EQ(KVOPvLProc_GetQueueCount(), 1);
  ProcMessage* m = KVOPvLProc_PopMessage();
  EXPECT_EQ(m->type, PROC_MSG_SET);
  KVOPvLProc_FreeMessage(m);
  EXPECT_EQ(KVOPvLProc_PopMessage(), nullptr);
}

TEST_F(ProcQueue, TheSetCarriesItsAudioListsByValue) {
  ProcSetRecord r = two_service_record(0);
  KVOPvLProc_Set(&r);
  r.main_audio_pids[0] = 0x999;
  r.sub_audio_types[0] = 3;
  ProcMessage* m = KVOPvLProc_PopMessage();
  ASSERT_NE(m, nullptr);
  const auto* copy = static_cast<const ProcSetRecord*>(m->payload);
  EXPECT_EQ(copy->main_audio_pids[0], 0x110);
  EXPECT_EQ(copy->sub_audio_types[0], 17);
  KVOPvLProc_FreeMessage(m);
}

TEST_F(ProcQueue, AFullQueueRefusesAndFreesTheMessage) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < kProcQueueCapacity; ++i) KVOPvLProc_ScanOneChannel(i, 0);
  EXPECT_EQ(KVOPvLProc_GetQueueCount(), kProcQueueCapacity);
  auto* extra = static_cast<ProcMessage*>(calloc(1, sizeof(ProcMessage)));
  extra->type = PROC_MSG_SCAN;
  extra->payload = calloc(4, sizeof(int32_t));
  EXPECT_EQ(KVOPvLProc_PostMessage(extra), 1);  // freed by the queue (the leak check sees it)
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(KVOPvLProc_GetQueueCount(), kProcQueueCapacity);
  // First in, first out.
  ProcMessage* m = KVOPvLProc_PopMessage();
  EXPECT_EQ(static_cast<const int32_t*>(m->payload)[0], 0);
  KVOPvLProc_FreeMessage(m);
}

TEST_F(ProcQueue, AWaitingTakerIsWokenByThePost) {
  EXPECT_EQ(KVOPvLProc_WaitMessage(1), nullptr);
  // The post wakes the taker: the ten-minute limit is only a guard.
  ProcMessage* got = nullptr;
  std::thread taker([&] { got = KVOPvLProc_WaitMessage(600000); });
  const ProcSetRecord r = two_service_record(0);
  KVOPvLProc_Set(&r);
  taker.join();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->type, PROC_MSG_SET);
  KVOPvLProc_FreeMessage(got);
  EXPECT_EQ(KVOPvLProc_GetQueueCount(), 0);
}

TEST_F(ProcQueue, MessagesInStateNoneAnswerASetWithZeroAndAScanWithMinusOne) {
  KVOPvLProc_SetState(PROC_STATE_NONE);
  const ProcSetRecord r = two_service_record(0);
  KVOPvLProc_Set(&r);
  testing::internal::CaptureStdout();
  KVOPvLProc_Scan(0, 0, 0, 3);
  KVOPvLProc_RunMessage(KVOPvLProc_PopMessage());
  KVOPvLProc_RunMessage(KVOPvLProc_PopMessage());
  auto* odd = static_cast<ProcMessage*>(calloc(1, sizeof(ProcMessage)));
  odd->type = 9;
  KVOPvLProc_RunMessage(odd);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[kvo_pvl_proc_msg_thread] unknown command received(9)"), std::string::npos);
  // No tuner: the scan is not run, and its asker hears so with the cause.
  EXPECT_NE(out.find("[proc_scan] the tuner could not be opened: no scan, the stored list stays"),
            std::string::npos);
  const auto notes = take_notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].code, 120);
  EXPECT_EQ(notes[0].words[0], 0);
  EXPECT_EQ(notes[1].code, 116);
  EXPECT_EQ(notes[1].words[0], -1);
  EXPECT_EQ(KVOPvLProc_GetState(), PROC_STATE_NONE);
}

TEST_F(ProcQueue, StopScanWhileNoScanRunsOnlyClearsTheStopFlag) {
  kvo_tuner_set_scan_stop();
  testing::internal::CaptureStdout();
  KVOPvLProc_StopScan();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(kvo_tuner_get_scan_stop(), 0);
}

TEST_F(ProcQueue, SmallOperations) {
  const struct { int service_id, type; } cases[] = {{100, 1}, {200, 0xC0}, {5, 0xC0}};
  play_without_set(two_service_record(0));
  for (const auto& c : cases) {
    int type = 0;
    KVOPvLProc_GetServiceType(c.service_id, &type);
    EXPECT_EQ(type, c.type) << c.service_id;
  }
  int a, v, st, si;
  KVOPvLProc_GetCurrentPIDs(&a, &v, &st, &si);
  EXPECT_EQ(a, 0x110);
  EXPECT_EQ(v, 0x100);
  EXPECT_EQ(st, 0x130);
  EXPECT_EQ(si, 0xFFFF);
  // Signal reads outside play, scan and handover give 0 without a call.
  KVOPvLProc_SetState(PROC_STATE_READY);
  TunerSignalQuery q{};
  EXPECT_EQ(KVOPvLProc_GetSignalInfo(&q), 0);
  // The tuner power switch answers with its argument when nothing changes.
  EXPECT_EQ(KVOPvLProc_SetTunerPower(0), 0);
}

TEST_F(ProcQueue, SwitchRefusesBadIndexesAndAMissingSub) {
  ProcSetRecord r = two_service_record(0);
  r.sub_audio_pids[0] = 0x1FFF;
  r.sub_video_pid = 0;
  play_without_set(r);
  testing::internal::CaptureStdout();
  EXPECT_EQ(KVOPvLProc_SetDualChannel(2), 0);
  EXPECT_EQ(KVOPvLProc_SetDualChannel(0), 0);
  EXPECT_EQ(KVOPvLProc_SetDualChannel(1), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Invalid parameter(2)"), std::string::npos);
  EXPECT_NE(out.find("Already current Index(0)"), std::string::npos);
  EXPECT_NE(out.find("Not exist SUB"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The set on the test graph
// ---------------------------------------------------------------------------
class ProcSet : public ::testing::Test {
 protected:
  void SetUp() override {
    install_test_components();
    kvo_omx_register_tuner_kinds(&kTestTuner);
    kvo_omx_select_tuner_ctor(1, 0);
    reset_faults();
    testing::internal::CaptureStderr();
    ASSERT_EQ(KVO_PvL_Init(1), 0);
    testing::internal::GetCapturedStderr();
    kvo_manager_set_hooks(nullptr);
    kvo_manager_demux_reset_requests();
    kvo_manager_demux_set_flags(0xE0000008);
    install_recorder();
    testing::internal::CaptureStdout();
    KVOPvLProc_InitForTest(0, PROC_STATE_READY);
    testing::internal::GetCapturedStdout();
    world().take();
  }
  void TearDown() override {
    KVOPvLProc_DeInitForTest();
    KVOPvLProc_SetNotify(nullptr);
    testing::internal::CaptureStderr();
    KVO_PvL_DeInit();
    testing::internal::GetCapturedStderr();
    kvo_omx_register_tuner_kinds(nullptr);
  }
  void run_set(const ProcSetRecord& r) {
    KVOPvLProc_Set(&r);
    testing::internal::CaptureStdout();
    KVOPvLProc_RunMessage(KVOPvLProc_PopMessage());
    output_ = testing::internal::GetCapturedStdout();
  }
  static std::vector<std::vector<uint32_t>> calls(const std::vector<Record>& rs, uint32_t type,
                                                  uint32_t index) {
    std::vector<std::vector<uint32_t>> out;
    for (const Record& r : rs)
      if (r.type == type && r.index == index) out.push_back(r.words);
    return out;
  }
  // Decoder start records ({index, codec, 1}; a stop carries 0).
  static size_t starts(const std::vector<Record>& rs, uint32_t type, uint32_t index) {
    size_t n = 0;
    for (const auto& w : calls(rs, type, index))
      if (w.size() > 2 && w[2] == 1) ++n;
    return n;
  }
  ProcState state() {
    ProcState s{};
    KVOPvLProc_GetCurrentInfo(&s);
    return s;
  }
  std::string output_;
};

TEST_F(ProcSet, AFullSetStartsBothServicesAndAnswersOne) {
  run_set(two_service_record(0));
  const auto rs = world().take();
  const ProcState s = state();
  EXPECT_EQ(s.state, PROC_STATE_PLAYING);
  EXPECT_EQ(s.dual_mode, 2);
  EXPECT_EQ(s.shown, 0);
  EXPECT_EQ(s.service_id, 100);
  EXPECT_EQ(s.audio_pid, 0x110);
  EXPECT_EQ(starts(rs, ADEC, PVL_INDEX_AUDIO_DECODER_START), 2u);
  EXPECT_EQ(starts(rs, VDEC, PVL_INDEX_VIDEO_DECODER_START), 2u);
  // The video decoder started and a video sink exists: the sound waits for it.
  const auto sync = calls(rs, ASINK, PVL_INDEX_AUDIO_START_SYNC);
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0][0], 1u);
  EXPECT_FALSE(calls(rs, DMX, PVL_INDEX_DEMUX_AV_PID_START).empty());
  const auto done = notes_of(take_notes(), 120);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].words[0], 1);
}

// A tune joins a running broadcast: the first video unit can come with the
// first packets the demux takes. Both video decoders are started before the
// demux routes any stream (and before the sound starts), on a first set and on
// a change from a playing service alike, so no picture reaches a decoder that
// is not ready for it.
TEST_F(ProcSet, VideoDecodersStartBeforeTheStreamsAreRoutedAndBeforeTheSound) {
  auto first_at = [](const std::vector<Record>& rs, uint32_t type, uint32_t index,
                     bool start_only) {
    for (size_t i = 0; i < rs.size(); ++i)
      if (rs[i].type == type && rs[i].index == index &&
          (!start_only || (rs[i].words.size() > 2 && rs[i].words[2] == 1)))
        return i;
    return rs.size();
  };
  auto last_video_start = [](const std::vector<Record>& rs) {
    size_t at = rs.size(), n = 0;
    for (size_t i = 0; i < rs.size(); ++i)
      if (rs[i].type == VDEC && rs[i].index == PVL_INDEX_VIDEO_DECODER_START &&
          rs[i].words.size() > 2 && rs[i].words[2] == 1) {
        at = i;
        ++n;
      }
    return std::make_pair(at, n);
  };
  ProcSetRecord forced = two_service_record(0);
  forced.force = 1;
  for (const ProcSetRecord& r : {two_service_record(0), forced}) {
    SCOPED_TRACE(r.force ? "change from a playing service" : "first set");
    run_set(r);
    const auto rs = world().take();
    const auto [video, count] = last_video_start(rs);
    ASSERT_EQ(count, 2u);
    const size_t routed = first_at(rs, DMX, PVL_INDEX_DEMUX_AV_PID_START, false);
    ASSERT_LT(routed, rs.size()) << "no stream routed";
    EXPECT_LT(video, routed) << "a video decoder started after the demux routed its stream";
    const size_t sound = first_at(rs, ADEC, PVL_INDEX_AUDIO_DECODER_START, true);
    ASSERT_LT(sound, rs.size());
    EXPECT_LT(video, sound) << "a video decoder started after the sound";
  }
}

TEST_F(ProcSet, TheSameServicesWithAnotherIndexOnlySwitch) {
  run_set(two_service_record(0));
  world().take();
  take_notes();
  run_set(two_service_record(1));
  auto rs = world().take();
  EXPECT_EQ(state().shown, 1);
  EXPECT_EQ(state().service_id, 200);
  EXPECT_EQ(starts(rs, VDEC, PVL_INDEX_VIDEO_DECODER_START), 0u);
  EXPECT_NE(output_.find("SetDualChannel elapsed"), std::string::npos);
  auto done = notes_of(take_notes(), 120);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].words[0], 1);
  // Forced, the whole sequence runs.
  ProcSetRecord forced = two_service_record(0);
  forced.force = 1;
  run_set(forced);
  rs = world().take();
  EXPECT_EQ(starts(rs, VDEC, PVL_INDEX_VIDEO_DECODER_START), 2u);
  // After a back-scan update, too.
  const ProcSetRecord update = two_service_record(0);
  testing::internal::CaptureStdout();
  KVOPvLProc_UpdateSet(&update);
  KVOPvLProc_UpdateSet(&update);  // once per set: the latch holds
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
  run_set(two_service_record(1));
  rs = world().take();
  EXPECT_EQ(starts(rs, VDEC, PVL_INDEX_VIDEO_DECODER_START), 2u);
  EXPECT_NE(output_.find("uiNeedReSet(1)"), std::string::npos);
}

TEST_F(ProcSet, NoSubServiceMeansDualModeOneAndTheMainShown) {
  ProcSetRecord r = two_service_record(1);
  r.sub_audio_pids[0] = 0x1FFF;
  r.sub_video_pid = 0;
  run_set(r);
  const ProcState s = state();
  EXPECT_EQ(s.dual_mode, 1);
  EXPECT_EQ(s.shown, 0);
  EXPECT_EQ(s.service_id, 100);
}

TEST_F(ProcSet, ATrackPastTheListPlaysTheFirstEntry) {
  ProcSetRecord r = two_service_record(0);
  r.track = 3;
  run_set(r);
  EXPECT_EQ(state().main_audio_pid_used, 0x110);
  EXPECT_EQ(state().main_audio_entry, 0);
  r.track = 1;
  r.force = 1;
  run_set(r);
  EXPECT_EQ(state().main_audio_pid_used, 0x111);
  // The track change re-selects the entry and restarts both decoders.
  world().take();
  KVOPvLProc_ChangeAudioTrack(0);
  const auto rs = world().take();
  EXPECT_EQ(state().audio_pid, 0x110);
  EXPECT_EQ(starts(rs, ADEC, PVL_INDEX_AUDIO_DECODER_START), 2u);
}

TEST_F(ProcSet, FailedDecodersLoseTheirPidsAndTheSoundDoesNotWaitForAPicture) {
  set_result(VDEC, PVL_INDEX_VIDEO_DECODER_START, OMX_ErrorHardware);
  run_set(two_service_record(0));
  auto rs = world().take();
  EXPECT_EQ(state().main_video_pid, 0xFFFF);
  EXPECT_EQ(state().sub_video_pid, 0xFFFF);
  const auto sync = calls(rs, ASINK, PVL_INDEX_AUDIO_START_SYNC);
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0][0], 0u);
  EXPECT_EQ(notes_of(take_notes(), 120).at(0).words[0], 1);  // the sound started
  // Neither audio nor video of the shown service: 120 carries 0.
  set_result(ADEC, PVL_INDEX_AUDIO_DECODER_START, OMX_ErrorHardware);
  ProcSetRecord r = two_service_record(0);
  r.force = 1;
  run_set(r);
  EXPECT_EQ(state().main_audio_pid_used, 0xFFFF);
  EXPECT_EQ(notes_of(take_notes(), 120).at(0).words[0], 0);
  EXPECT_EQ(state().state, PROC_STATE_PLAYING);
}

// A receiver without a video output (no video sink in the graph): the video
// decoders start, but no picture will come, so the sound does not wait for one.
TEST_F(ProcSet, WithoutAVideoSinkTheSoundDoesNotWaitForAPicture) {
  testing::internal::CaptureStderr();
  KVO_PvL_DeInit();
  kvo_omx_register_component_ctor(5, nullptr);
  ASSERT_EQ(KVO_PvL_Init(1), 0);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(kvo_omx_get_component(5), nullptr);
  world().take();
  run_set(two_service_record(0));
  const auto rs = world().take();
  EXPECT_EQ(starts(rs, VDEC, PVL_INDEX_VIDEO_DECODER_START), 2u);
  const auto sync = calls(rs, ASINK, PVL_INDEX_AUDIO_START_SYNC);
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0][0], 0u);
  EXPECT_EQ(notes_of(take_notes(), 120).at(0).words[0], 1);
}

// A service whose record names no stream to play (no audio PID and no video
// PID, as "none" is written: 0x1FFF, 0xFFFF, or 0 for the video): the set
// runs, but nothing plays, and the answer says so.
TEST_F(ProcSet, AServiceWithoutAValidPidAnswersZero) {
  const struct {
    const char* what;
    int audio, video;
  } cases[] = {
      {"0x1FFF", 0x1FFF, 0x1FFF},
      {"0xFFFF", 0xFFFF, 0xFFFF},
      {"no audio, video PID 0", 0x1FFF, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcSetRecord r = two_service_record(0);
    r.force = 1;
    r.sub_audio_pids[0] = 0x1FFF;  // one service: the main one is shown
    r.sub_video_pid = 0;
    for (int& pid : r.main_audio_pids) pid = c.audio;
    r.main_video_pid = c.video;
    take_notes();
    run_set(r);
    const auto done = notes_of(take_notes(), 120);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].words[0], 0);
  }
  // The same service with its streams plays and answers 1.
  ProcSetRecord r = two_service_record(0);
  r.force = 1;
  run_set(r);
  EXPECT_EQ(notes_of(take_notes(), 120).at(0).words[0], 1);
}

TEST_F(ProcSet, StopPlayClearsTheShownService) {
  run_set(two_service_record(0));
  take_notes();
  testing::internal::CaptureStdout();
  KVOPvLProc_Stop();
  testing::internal::GetCapturedStdout();
  const ProcState s = state();
  EXPECT_EQ(s.state, PROC_STATE_READY);
  EXPECT_EQ(s.last_tuned, -1);
  EXPECT_EQ(s.service_id, 0xFFFF);
  EXPECT_EQ(s.pmt_pid, 0xFFFF);
  EXPECT_EQ(s.dual_mode, 0);
  // The channel information went out cleared.
  const auto info = notes_of(take_notes(), 139);
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.back().words, (std::array<int32_t, 4>{0, 0, 0, 0}));
}

// The caption flag of the channel information (the banner's CC) follows the
// shown service's caption PID: only a PID a stream can be carried on counts.
// Channel rows of services without captions hold 0x1FFF.
TEST_F(ProcSet, CaptionPresentOnlyForAPidThatCanCarryCaptions) {
  struct Case {
    int pid;
    int flag;
  } cases[] = {{0, 0}, {0x1FFF, 0}, {0xFFFF, 0}, {0x130, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    ProcSetRecord r = two_service_record(0);
    r.main_caption_pid = c.pid;
    run_set(r);
    int info[4] = {-1, -1, -1, -1};
    KVOPvLProc_GetChannelInfo(info);
    EXPECT_EQ(info[0], c.flag);
    testing::internal::CaptureStdout();
    KVOPvLProc_Stop();
    testing::internal::GetCapturedStdout();
  }
}

// A channel the tuner does not take: nothing plays, and the set says so; the
// next set tunes again and plays.
TEST_F(ProcSet, ATuneTheTunerRefusesIsAFailedSet) {
  run_set(two_service_record(0));
  world().take();
  take_notes();
  set_result(TUNER, PVL_INDEX_TUNER_CHANNEL_NOWAIT, OMX_ErrorBadParameter);
  ProcSetRecord other = two_service_record(0);
  other.channel = 33;
  run_set(other);
  auto rs = world().take();
  ProcState s = state();
  EXPECT_NE(output_.find("[kvo_pvl_proc_set] Ch[33] tune fail"), std::string::npos) << output_;
  EXPECT_EQ(s.state, PROC_STATE_READY);
  EXPECT_EQ(s.last_tuned, -1);
  EXPECT_EQ(s.service_id, 0xFFFF);
  EXPECT_EQ(starts(rs, ADEC, PVL_INDEX_AUDIO_DECODER_START), 0u)
      << "nothing started on a channel not tuned";
  auto done = notes_of(take_notes(), 120);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].words[0], 0);

  clear_results(TUNER);
  run_set(other);
  rs = world().take();
  EXPECT_EQ(calls(rs, TUNER, PVL_INDEX_TUNER_CHANNEL_NOWAIT).size(), 1u) << "tuned again";
  EXPECT_EQ(state().state, PROC_STATE_PLAYING);
  done = notes_of(take_notes(), 120);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].words[0], 1);
}

// A thread that the play needs and that cannot start on the set's way (a
// device whose worker the system refuses, as the TS interface's and the video
// decoder's stand-ins start one when they open or start their transfer) fails
// the set as a failed tune does: 120 says 0, a line names the thread, what
// started is stopped and the next set tunes again. The TS input's refusal
// without a lost thread fails it too. A thread lost on another thread meanwhile
// (the captions' threads start on the caption decoder's) leaves it playing.
TEST_F(ProcSet, AThreadThePlayNeedsThatCannotStartFailsTheSet) {
  static const auto refuse = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
  };
  const auto lose = [](const char* name) {
    return [name] {
      const kvo_thread_creator before = kvo_thread_set_creator(refuse);
      pthread_t t{};
      kvo_thread_start(
          &t, nullptr, [](void*) -> void* { return nullptr; }, nullptr, name);
      kvo_thread_set_creator(before);
    };
  };
  const struct {
    const char* what;
    uint32_t type, index;
    const char* thread;  // null: no thread lost, the index only refused
    const char* line;
  } cases[] = {
      {"video decoder's device", VDEC, PVL_INDEX_VIDEO_DECODER_START, "sim-vpu",
       "[kvo_pvl_proc_set] Ch[27] sim-vpu cannot start: no play"},
      {"audio decoder", ADEC, PVL_INDEX_AUDIO_DECODER_START, "audio path",
       "[kvo_pvl_proc_set] Ch[27] audio path cannot start: no play"},
      {"TS interface's transfer", DMX, PVL_INDEX_DEMUX_TSIF_PACKET_COUNT, "sim-tsif",
       "[kvo_pvl_proc_set] Ch[27] sim-tsif cannot start: no play"},
      {"TS input refused", DMX, PVL_INDEX_DEMUX_TSIF_PACKET_COUNT, nullptr,
       "[kvo_pvl_proc_set] Ch[27] the TS input does not start: no play"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_set(two_service_record(0));  // something plays before
    world().take();
    take_notes();
    set_result(c.type, c.index, OMX_ErrorInsufficientResources);
    if (c.thread != nullptr)
      edit_faults(c.type, [&](Faults& f) { f.actions[c.index] = lose(c.thread); });
    ProcSetRecord r = two_service_record(0);
    r.force = 1;
    run_set(r);
    EXPECT_NE(output_.find(c.line), std::string::npos) << output_;
    const auto done = notes_of(take_notes(), 120);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].words[0], 0);
    const ProcState s = state();
    EXPECT_EQ(s.state, PROC_STATE_READY);
    EXPECT_EQ(s.last_tuned, -1);
    EXPECT_EQ(s.service_id, 0xFFFF);
    const auto rs = world().take();
    EXPECT_FALSE(calls(rs, DMX, PVL_INDEX_DEMUX_STOP_ALL_FILTERS).empty()) << "what started stops";

    reset_faults();
    run_set(r);
    EXPECT_EQ(calls(world().take(), TUNER, PVL_INDEX_TUNER_CHANNEL_NOWAIT).size(), 1u)
        << "tuned again";
    EXPECT_EQ(state().state, PROC_STATE_PLAYING);
    EXPECT_EQ(notes_of(take_notes(), 120).at(0).words[0], 1);
  }

  // Lost on another thread during the set: not the set's.
  edit_faults(ASINK, [&](Faults& f) {
    f.actions[PVL_INDEX_AUDIO_START_SYNC] = [&] { std::thread(lose("caption thread")).join(); };
  });
  ProcSetRecord r = two_service_record(0);
  r.force = 1;
  run_set(r);
  EXPECT_EQ(state().state, PROC_STATE_PLAYING);
  EXPECT_EQ(notes_of(take_notes(), 120).at(0).words[0], 1);
}

}  // namespace
