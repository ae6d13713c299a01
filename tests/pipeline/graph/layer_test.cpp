// One table over every operation of the interface layer: the component it
// reaches, the call, the index, the record words and the result.
#include <functional>

#include "tests/pipeline/graph/graph_fixture.h"

using namespace graphtest;

namespace {

// Checks what the interface layer passes down for its audio, demux, tuner and video operations. A
// test lists rows of operation and expected record, and run() performs them one after another on a
// live graph, comparing them with what the test components recorded in world(). Several tests then
// make components refuse chosen indexes and check how the layer turns that into a result. Refusals
// stay set until cleared, and the rows of a test share one graph, so the order of the steps
// counts. The constants name the component types used in rows and records.
constexpr uint32_t T = 1, DMX = 2, VDEC = 4, VSINK = 5, ADEC = 6, ASINK = 7;

// An operation that reaches several components has one row for each call to be checked:
// KVO_PvL_AUDIO_Start is listed against the decoder, the demux and the sink. With type 0 the call,
// index and words are ignored, and just the result and the silence of the components count.
struct Row {
  const char* name;
  std::function<int()> op;
  uint32_t type;  // 0: no component call expected
  Call call;
  uint32_t index;
  std::vector<uint32_t> words;  // leading words of the record (empty: not checked)
  int result;
};

class Layer : public ::testing::Test {
 protected:
  void SetUp() override {
    install_test_components();
    reset_faults();
    kvo_omx_set_wait_timeout_ms(2000);
    testing::internal::CaptureStderr();
    ASSERT_EQ(KVO_PvL_Init(1), 0);
    testing::internal::GetCapturedStderr();
    // The tuner is driven through parameters alone: a demux-shaped test
    // component stands in its slot, created and left Loaded.
    OMX_COMPONENTTYPE* h = nullptr;
    kvo_omx_table_entry e{1, demux_ctor};
    ASSERT_EQ(kvo_omx_get_handle(&e, &h, kvo_omx_graph_get(), kvo_pvl_callbacks_of(1)),
              OMX_ErrorNone);
    // Storing the handle in the graph makes it reachable by the tuner operations and lets
    // KVO_PvL_DeInit free it; otherwise the live count in TearDown would not reach 0.
    kvo_omx_graph_get()->handle[1] = h;
    // The constructor is the demux's, but the records and set results of this component have to go
    // under type 1 for the tuner rows to match.
    set_test_slot(h, 1);
    world().take();
  }
  void TearDown() override {
    testing::internal::CaptureStderr();
    KVO_PvL_DeInit();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(world().live.load(), 0);
  }
  // Runs each operation once and looks for its record among the calls made meanwhile. One match is
  // enough to pass the row, and other calls are not complained about, so a row proves that a call
  // was made but not that it was the only one.
  void run(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      // Without this the calls of set-up code, or of a direct call before run(), would count
      // towards the first row.
      world().take();
      EXPECT_EQ(r.op(), r.result);
      const auto rs = world().take();
      if (r.type == 0) {
        // Commands are let through here, so such a row rules out parameter and config calls but
        // not a flush.
        for (const Record& x : rs) EXPECT_EQ(x.call, Call::Command) << std::hex << x.index;
        continue;
      }
      bool found = false;
      for (const Record& x : rs) {
        // All three have to agree because one index can serve both directions: 0x7f0000fc is a Set
        // for choosing the country and a Get for reading it back.
        if (x.type != r.type || x.call != r.call || x.index != r.index) continue;
        found = true;
        // The loop stops at the shorter of the two lists to stay in bounds. A row with 2 words
        // against a record with 1 compares one word, and the size check below then fails it; words
        // beyond the row's are ignored.
        for (size_t i = 0; i < r.words.size() && i < x.words.size(); ++i)
          EXPECT_EQ(x.words[i], r.words[i]) << "word " << i;
        EXPECT_GE(x.words.size(), r.words.size());
      }
      EXPECT_TRUE(found) << "no call to type " << r.type << " index 0x" << std::hex << r.index;
    }
  }
};

// Global because the callback is a plain function pointer with no room for state; a test sets it
// to 0 before the event it counts.
int cb_calls = 0;
int counting_cb(intptr_t, intptr_t, intptr_t) {
  ++cb_calls;
  return 0;
}

TEST_F(Layer, AudioOperations) {
  // The refusal stays in force for later steps until clear_results() is called for the component.
  auto fail = [](uint32_t type, uint32_t index) { set_result(type, index, OMX_ErrorUndefined); };
  // The start rows show how a stream type becomes the decoder's second word: 128 and 129 give 256,
  // 15 gives 257, 17 gives 258, and 3 and 4 give 259. The third word is 1 for a start and 0 for a
  // stop. Type 6 is not accepted, so nothing is sent and the result is 1. The seventh word of the
  // channel mode rows is mapped too: 3 becomes 2, 1 becomes 3, 0 stays 0, and 7 becomes 9.
  std::vector<Row> rows = {
      {"mute",
       [] { return KVO_PvL_AUDIO_SetMute(1, 1, 0); },
       ASINK,
       Call::Set,
       0x7f000019,
       {1, 1, 0},
       0},
      {"audio mode 2",
       [] { return KVO_PvL_AUDIO_SetAudioMode(2); },
       ADEC,
       Call::Set,
       0x7f000014,
       {2},
       0},
      {"audio mode 5 sent as 0",
       [] { return KVO_PvL_AUDIO_SetAudioMode(5); },
       ADEC,
       Call::Set,
       0x7f000014,
       {0},
       0},
      {"volume",
       [] { return KVO_PvL_AUDIO_SetVolume(30); },
       ASINK,
       Call::Set,
       0x7f000016,
       {30, 30},
       0},
      {"volume2",
       [] { return KVO_PvL_AUDIO_SetVolume2(3, 4); },
       ASINK,
       Call::Set,
       0x7f000016,
       {3, 4},
       0},
      {"pcm disable",
       [] { return KVO_PvL_AUDIO_SetPCMDisable(1, 0); },
       ASINK,
       Call::Set,
       0x7f000017,
       {1, 0},
       0},
      {"start sync",
       [] { return KVO_PvL_AUDIO_SetStartSyncWithVideo(1); },
       ASINK,
       Call::Set,
       0x7f00001b,
       {1},
       0},
      {"sync pattern",
       [] { return KVO_PvL_AUDIO_SetAVSyncPattern(1, 2, 3, 4); },
       ASINK,
       Call::Set,
       0x7f00001c,
       {1, 2, 3, 4},
       0},
      {"flush", [] { return KVO_PvL_AUDIO_Flush(); }, ADEC, Call::Command, OMX_CommandFlush, {}, 0},
      {"decoder param",
       [] { return KVO_PvL_AUDIO_SetDecoderParam(1, 1); },
       ADEC,
       Call::Set,
       0x7f000015,
       {1, 1},
       0},
      {"global flag",
       [] { return KVO_PvL_AUDIO_SetGlobalFlag(0, 1); },
       ASINK,
       Call::Set,
       0x7f000018,
       {0, 1},
       0},
      {"record start",
       [] { return KVO_PvL_AUDIO_RecordStart(5, 6); },
       ADEC,
       Call::Set,
       0x7f0000cc,
       {5, 6},
       0},
      {"parental lock",
       [] { return KVO_PvL_AUDIO_SetParentalLock(1); },
       ASINK,
       Call::Set,
       0x7a000005,
       {1},
       0},
      {"output channel",
       [] { return KVO_PvL_AUDIO_SetOutputChannel(1); },
       ASINK,
       Call::Set,
       0x7a000004,
       {1},
       0},
      {"output channel to decoder",
       [] { return KVO_PvL_AUDIO_SetOutputChannel(1); },
       ADEC,
       Call::Set,
       0x7a000004,
       {1},
       0},
      {"stop mutes",
       [] { return KVO_PvL_AUDIO_Stop(1); },
       ASINK,
       Call::Set,
       0x7f000019,
       {1, 1, 0},
       0},
      {"stop", [] { return KVO_PvL_AUDIO_Stop(1); }, ADEC, Call::Set, 0x7a000001, {1, 257, 0}, 0},
      {"start type 6 sends nothing",
       [] { return KVO_PvL_AUDIO_Start(0, 6, 0); },
       0,
       Call::Set,
       0,
       {},
       1},
      {"start AC-3 128",
       [] { return KVO_PvL_AUDIO_Start(0, 128, 0); },
       ADEC,
       Call::Set,
       0x7a000001,
       {0, 256, 1},
       0},
      {"start AC-3 129",
       [] { return KVO_PvL_AUDIO_Start(0, 129, 0); },
       ADEC,
       Call::Set,
       0x7a000001,
       {0, 256, 1},
       0},
      {"start ADTS",
       [] { return KVO_PvL_AUDIO_Start(1, 15, 0); },
       ADEC,
       Call::Set,
       0x7a000001,
       {1, 257, 1},
       0},
      {"start LATM",
       [] { return KVO_PvL_AUDIO_Start(0, 17, 0); },
       ADEC,
       Call::Set,
       0x7a000001,
       {0, 258, 1},
       0},
      {"start MPEG 3",
       [] { return KVO_PvL_AUDIO_Start(0, 3, 0); },
       ADEC,
       Call::Set,
       0x7a000001,
       {0, 259, 1},
       0},
      {"start MPEG 4",
       [] { return KVO_PvL_AUDIO_Start(0, 4, 0); },
       ADEC,
       Call::Set,
       0x7a000001,
       {0, 259, 1},
       0},
      {"start sends the type to the demux",
       [] { return KVO_PvL_AUDIO_Start(0, 15, 0); },
       DMX,
       Call::Set,
       0x7f00011a,
       {15, 0xFFFFFFFF},
       0},
      {"start unmutes with keep",
       [] { return KVO_PvL_AUDIO_Start(0, 15, 1); },
       ASINK,
       Call::Set,
       0x7f000019,
       {0, 0, 1},
       0},
      {"channel mode 3",
       [] { return KVO_PvL_AUDIO_SetChannelMode(3); },
       ADEC,
       Call::Set,
       0x0400000B,
       {32, 0x00000101, 0, 0, 0, 0, 2},
       0},
      {"channel mode 1",
       [] { return KVO_PvL_AUDIO_SetChannelMode(1); },
       ADEC,
       Call::Set,
       0x0400000B,
       {32, 0x00000101, 0, 0, 0, 0, 3},
       0},
      {"channel mode 0",
       [] { return KVO_PvL_AUDIO_SetChannelMode(0); },
       ADEC,
       Call::Set,
       0x0400000B,
       {32, 0x00000101, 0, 0, 0, 0, 0},
       0},
      {"channel mode 7 as read",
       [] { return KVO_PvL_AUDIO_SetChannelMode(7); },
       ADEC,
       Call::Set,
       0x0400000B,
       {32, 0x00000101, 0, 0, 0, 0, 9},
       0},
      {"media info",
       [] {
         // Passed in zeroed, yet the record has to begin 164, 0x00000101, 1, so those words are
         // filled in by the layer and not by the caller.
         pvl_media_info info{};
         return KVO_PvL_AUDIO_GetMediaInfo(&info);
       },
       ADEC,
       Call::Set,
       PVL_INDEX_EXT_MEDIAINFO,
       {164, 0x00000101, 1},
       0},
      {"sync check callback",
       [] { return KVO_PvL_AUDIO_SetSyncCheckCallback(test_check); },
       ASINK,
       Call::Set,
       0x7f0000c8,
       {},
       0},
  };
  run(rows);
  // Failures.
  fail(ADEC, 0x7a000001);
  // Run after the refusal is set: the start now fails at the decoder, and its result is 1 where
  // the same call gave 0 above.
  std::vector<Row> failures = {
      {"start fails: no unmute",
       [] { return KVO_PvL_AUDIO_Start(0, 15, 0); },
       ADEC,
       Call::Set,
       0x7a000001,
       {},
       1},
  };
  run(failures);
  for (const Record& r : world().take()) EXPECT_NE(r.index, 0x7f000019u);
  clear_results(ADEC);
  fail(ASINK, 0x7a000004);
  // The decoder accepts the channel and only the sink refuses it; one refusal out of two is enough
  // for 1.
  EXPECT_EQ(KVO_PvL_AUDIO_SetOutputChannel(0), 1);
  fail(ADEC, 0x0400000B);
  EXPECT_EQ(KVO_PvL_AUDIO_SetChannelMode(1), 1);
  set_result(ADEC, PVL_INDEX_EXT_MEDIAINFO, OMX_ErrorBadParameter);
  pvl_media_info info{};
  EXPECT_EQ(KVO_PvL_AUDIO_GetMediaInfo(&info), 1);
  // Stored callback.
  EXPECT_EQ(kvo_pvl_audio_notify_event(1, 2, 3), 1);
  // Before this the event had no receiver and gave 1; from here on it reaches the callback and
  // gives 0.
  KVO_PvL_AUDIO_RegisterEventCallback(counting_cb);
  cb_calls = 0;
  EXPECT_EQ(kvo_pvl_audio_notify_event(1, 2, 3), 0);
  EXPECT_EQ(cb_calls, 1);
}

// In graph mode 2 these five operations have to fail in the layer itself. The components would
// accept the calls, as the same operations succeed in the other tests, so the 1 comes from the
// mode.
TEST_F(Layer, Mode2Refusals) {
  kvo_omx_set_graph_mode(2);
  std::vector<Row> rows = {
      {"audio start", [] { return KVO_PvL_AUDIO_Start(0, 15, 0); }, 0, Call::Set, 0, {}, 1},
      {"audio stop", [] { return KVO_PvL_AUDIO_Stop(0); }, 0, Call::Set, 0, {}, 1},
      {"audio output", [] { return KVO_PvL_AUDIO_SetOutputChannel(0); }, 0, Call::Set, 0, {}, 1},
      {"video output", [] { return KVO_PvL_VIDEO_SetOutputChannel(0); }, 0, Call::Set, 0, {}, 1},
      {"video enable", [] { return KVO_PvL_VIDEO_SetDecoderEnable(1); }, 0, Call::Set, 0, {}, 1},
  };
  run(rows);
  // Put back so that the teardown and later tests do not run in mode 2.
  kvo_omx_set_graph_mode(1);
}

int64_t some_check(int32_t, int64_t, int32_t) { return 0; }

TEST_F(Layer, DemuxOperations) {
  // These are static so that the lambdas can use them without a capture, and so that their
  // addresses stay valid for as long as a component might hold them.
  static pvl_av_pid_request req{};
  static const uint8_t v = 0x42, m = 0xFF, md = 0;
  static uint32_t hi = 0, lo = 0;
  static int32_t reserved = 0;
  // KVO_PvL_DEMUX_ChangeAVPID is a stop followed by a start, so it has a row for index 0x7f0000db
  // and one for 0x7f0000da. Flags of -1 have all bits set: that stop also deletes the filters
  // through 0x7f0000f5 and sends flushes. The record sink has no component in this graph, yet its
  // start and stop return 0.
  std::vector<Row> rows = {
      {"start av pid",
       [] { return KVO_PvL_DEMUX_StartAVPID(0, &req); },
       DMX,
       Call::Set,
       0x7f0000da,
       {0},
       0},
      {"change av pid stops",
       [] { return KVO_PvL_DEMUX_ChangeAVPID(0, 4, &req); },
       DMX,
       Call::Set,
       0x7f0000db,
       {0, 4},
       0},
      {"change av pid starts",
       [] { return KVO_PvL_DEMUX_ChangeAVPID(0, 4, &req); },
       DMX,
       Call::Set,
       0x7f0000da,
       {0},
       0},
      {"stop pcr only: no flush",
       [] { return KVO_PvL_DEMUX_StopAVPID(0, 3, 0); },
       DMX,
       Call::Set,
       0x7f0000db,
       {0, 3},
       0},
      {"stop all deletes filters",
       [] { return KVO_PvL_DEMUX_StopAVPID(0, -1, 1); },
       DMX,
       Call::Set,
       0x7f0000f5,
       {0},
       0},
      {"stop all flushes",
       [] { return KVO_PvL_DEMUX_StopAVPID(0, -1, 1); },
       ASINK,
       Call::Command,
       OMX_CommandFlush,
       {},
       0},
      {"pes callbacks",
       [] { return KVO_PvL_DEMUX_RegisterPESCallback(0, 3, nullptr, nullptr, nullptr); },
       DMX,
       Call::Set,
       0x7f0000dc,
       {0, 3},
       0},
      {"pes filter",
       [] { return KVO_PvL_DEMUX_StartPESFilter(0, 0x130, 3, 6000); },
       DMX,
       Call::Set,
       0x7f0000dd,
       {0, 0x130, 3, 6000},
       0},
      {"pes stop",
       [] { return KVO_PvL_DEMUX_StopPESFilter(0, 6000); },
       DMX,
       Call::Set,
       0x7f0000de,
       {0, 6000},
       0},
      {"section callbacks",
       [] { return KVO_PvL_DEMUX_RegisterSectionCallback(0, nullptr, nullptr); },
       DMX,
       Call::Set,
       0x7f0000df,
       {0},
       0},
      {"section filter",
       [] { return KVO_PvL_DEMUX_StartSectionFilter(0, 0x11, 3000, 1, 1, &v, &m, &md, 1); },
       DMX,
       Call::Set,
       0x7f0000e0,
       {0, 0x11},
       0},
      {"section stop",
       [] { return KVO_PvL_DEMUX_StopSectionFilter(0, 3000); },
       DMX,
       Call::Set,
       0x7f0000e1,
       {0, 3000},
       0},
      {"stop all filters",
       [] { return KVO_PvL_DEMUX_StopAllFilters(0); },
       DMX,
       Call::Set,
       0x7f0000f5,
       {0},
       0},
      {"stc",
       [] { return KVO_PvL_DEMUX_GetSTC(0, 1, &hi, &lo); },
       DMX,
       Call::Get,
       0x7f0000e2,
       {0, 1},
       0},
      {"flush video",
       [] { return KVO_PvL_DEMUX_FlushVideo(1); },
       DMX,
       Call::Set,
       0x7f0000e5,
       {1},
       0},
      {"flush audio",
       [] { return KVO_PvL_DEMUX_FlushAudio(nullptr); },
       DMX,
       Call::Set,
       0x7f0000e6,
       {},
       0},
      {"record start",
       [] { return KVO_PvL_DEMUX_RecordStart(0, "/tmp/x.ts"); },
       DMX,
       Call::Set,
       0x7f0000cc,
       {0},
       0},
      {"record stop",
       [] { return KVO_PvL_DEMUX_RecordStop(nullptr); },
       DMX,
       Call::Set,
       0x7f0000cd,
       {},
       0},
      {"parental",
       [] { return KVO_PvL_DEMUX_SetParentalLock(0, 1); },
       DMX,
       Call::Set,
       0x7f0000ed,
       {0, 1},
       0},
      {"stream type",
       [] { return KVO_PvL_DEMUX_SetStreamType(15, -1); },
       DMX,
       Call::Set,
       0x7f00011a,
       {15, 0xFFFFFFFF},
       0},
      {"packet count",
       [] { return KVO_PvL_DEMUX_SetTSIFPacketCount(0, 512); },
       DMX,
       Call::Set,
       0x7f0000f4,
       {0, 512},
       0},
      {"read packet",
       [] { return KVO_PvL_DEMUX_SetTSIFReadPacket(0, 1); },
       DMX,
       Call::Set,
       0x7f0000e3,
       {0, 1},
       0},
      {"output",
       [] { return KVO_PvL_DEMUX_ChangeOutput(0, 1); },
       DMX,
       Call::Set,
       0x7f0000e4,
       {0, 1},
       0},
      {"reserve pid",
       [] { return KVO_PvL_DEMUX_ReservePID(0, 0x100, &reserved); },
       DMX,
       Call::Set,
       0x7f0000e7,
       {0, 0x100},
       0},
      {"release pid",
       [] { return KVO_PvL_DEMUX_ReleasePID(7); },
       DMX,
       Call::Set,
       0x7f0000e8,
       {7},
       0},
      {"e9", [] { return KVO_PvL_DEMUX_GetPIDInfo(1, 2); }, DMX, Call::Get, 0x7f0000e9, {1, 2}, 0},
      {"f0", [] { return KVO_PvL_DEMUX_SetConfigF0(1, 2); }, DMX, Call::Set, 0x7f0000f0, {1, 2}, 0},
      {"f3",
       [] { return KVO_PvL_DEMUX_SetConfigF3(1, 2, 3); },
       DMX,
       Call::Set,
       0x7f0000f3,
       {1, 2, 3},
       0},
      {"reset", [] { return KVO_PvL_DEMUX_Reset(0); }, DMX, Call::Set, 0x7f0000f1, {0, 0, 0, 0}, 0},
      {"reset reinstalls the check",
       [] { return KVO_PvL_DEMUX_Reset(0); },
       VSINK,
       Call::Set,
       0x7f0000c8,
       {},
       0},
      {"recsink start absent", [] { return KVO_PvL_RECSINK_Start(1, 2); }, 0, Call::Set, 0, {}, 0},
      {"recsink stop absent", [] { return KVO_PvL_RECSINK_Stop(nullptr); }, 0, Call::Set, 0, {}, 0},
  };
  run(rows);
  // The demux's refusal is 1 for every one of them.
  set_result(DMX, 0x7f0000db, OMX_ErrorUndefined);
  world().take();
  // The stop half is refused, so the change must end there with 1. Starting the new streams while
  // the old ones still run is what the loop below rules out.
  EXPECT_EQ(KVO_PvL_DEMUX_ChangeAVPID(0, 4, &req), 1);
  for (const Record& r : world().take())
    EXPECT_NE(r.index, 0x7f0000dau) << "no start after a failed stop";
  EXPECT_EQ(KVO_PvL_DEMUX_StopAVPID(0, 0x10, 0), 1);
  set_result(DMX, 0x7f0000f0, OMX_ErrorUnsupportedIndex);
  // For the demux an unsupported index also becomes 1, whereas KVO_PvL_TUNER_SetConfigD1 hands
  // that error through.
  EXPECT_EQ(KVO_PvL_DEMUX_SetConfigF0(0, 0), 1);
  // Check function fetched.
  AvSyncCheckFunc f = some_check;
  // The pointer starts as some_check, so a fetch that returns 0 without writing would show in the
  // comparison.
  EXPECT_EQ(KVO_PvL_DEMUX_GetSyncCheckCallback(&f), 0);
  EXPECT_EQ(f, &test_check);
  int available = 0;
  EXPECT_EQ(KVO_PvL_RECSINK_IsAvailable(&available), 0);
  // Availability is reported as 1 although no record sink is loaded, so it says nothing about the
  // slot.
  EXPECT_EQ(available, 1);
  EXPECT_EQ(kvo_pvl_demux_notify_event(0, 0, 0), 1);
  EXPECT_EQ(kvo_pvl_recsink_notify_event(0, 0, 0), 1);
  // The second argument is the high word: 1 * 2^32 + 2 = 0x100000002.
  EXPECT_EQ(KVO_PvL_MakeU64(2, 1), 0x100000002ull);
  EXPECT_EQ(KVO_PvL_Identity(5), 5);
  uint32_t w = 9;
  EXPECT_EQ(KVO_PvL_ClearWord(&w), 0);
  EXPECT_EQ(w, 0u);
}

// Each flag group picks the components to flush: 0x04 the video decoder, 0x30 the audio decoder,
// 0x80 the demux, 0x300 both sinks, while 0x03 flushes nothing. 0x3BC is 0x300 + 0x80 + 0x30 +
// 0x0C and so reaches all five.
TEST_F(Layer, StopAvPidFlushFollowsTheFlagBits) {
  struct Case {
    int32_t flags;
    std::vector<uint32_t> flushed;
  } cases[] = {
      {0x03, {}},    {0x04, {VDEC}},          {0x30, {ADEC}},
      {0x80, {DMX}}, {0x300, {VSINK, ASINK}}, {0x3BC, {VSINK, VDEC, ASINK, ADEC, DMX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    world().take();
    EXPECT_EQ(KVO_PvL_DEMUX_StopAVPID(0, c.flags, 1), 0);
    std::vector<uint32_t> got;
    for (const Record& r : world().take())
      if (r.call == Call::Command && r.index == OMX_CommandFlush) got.push_back(r.type);
    // Comparing the vectors checks the order as well: a sink is flushed before the decoder that
    // feeds it, and the demux comes last. A component flushed twice would also fail here.
    EXPECT_EQ(got, c.flushed);
  }
}

TEST_F(Layer, TunerOperationsAndFailureFlag) {
  static int32_t out = 0, range[3] = {};
  static int32_t open_rec[2] = {0, 1};
  // Close stands before open so that the table leaves the tuner opened. The range and channel rows
  // share index 0x7f0000f9 and differ in being a Get and a Set.
  std::vector<Row> rows = {
      {"country", [] { return KVO_PvL_TUNER_SetCountryCode(1); }, T, Call::Set, 0x7f0000fc, {1}, 0},
      {"band", [] { return KVO_PvL_TUNER_SetFrequencyBand(2); }, T, Call::Set, 0x7f0000fd, {2}, 0},
      {"channel", [] { return KVO_PvL_TUNER_SetChannel(26); }, T, Call::Set, 0x7f0000f9, {26}, 0},
      {"channel nowait",
       [] { return KVO_PvL_TUNER_SetChannel_NoWaitLock(26); },
       T,
       Call::Set,
       0x7f0000fa,
       {26},
       0},
      {"channel index",
       [] { return KVO_PvL_TUNER_GetChannelIndex(557143, &out); },
       T,
       Call::Get,
       0x7f0000d0,
       {557143},
       0},
      {"band count",
       [] { return KVO_PvL_TUNER_GetBandCount(&out); },
       T,
       Call::Get,
       0x7f0000fe,
       {},
       0},
      {"min", [] { return KVO_PvL_TUNER_GetMinChannel(&out); }, T, Call::Get, 0x7f0000ff, {}, 0},
      {"max", [] { return KVO_PvL_TUNER_GetMaxChannel(&out); }, T, Call::Get, 0x7f000100, {}, 0},
      {"range",
       [] { return KVO_PvL_TUNER_GetChannelRange(range); },
       T,
       Call::Get,
       0x7f0000f9,
       {},
       0},
      {"country get",
       [] { return KVO_PvL_TUNER_GetCountryCode(&out); },
       T,
       Call::Get,
       0x7f0000fc,
       {},
       0},
      {"lock", [] { return KVO_PvL_TUNER_GetLockStatus(&out); }, T, Call::Get, 0x7f000107, {}, 0},
      {"frequency",
       [] { return KVO_PvL_TUNER_SetFrequency(557143, 1); },
       T,
       Call::Set,
       0x7f0000fb,
       {557143, 1},
       0},
      {"close", [] { return KVO_PvL_TUNER_Close(); }, T, Call::Set, 0x7f000116, {1}, 0},
      {"open", [] { return KVO_PvL_TUNER_Open(open_rec); }, T, Call::Set, 0x7f000115, {0, 1}, 0},
  };
  run(rows);
  pvl_signal_query q{};
  EXPECT_EQ(KVO_PvL_TUNER_GetSignalInfo(&q), 0);
  // The query was zeroed, so the 42 shows that it comes back filled.
  EXPECT_EQ(q.one_seg_strength, 42);
  set_result(T, 0x7f000124, OMX_ErrorHardware);
  // A hardware error has a result of its own, 9, while the OMX_ErrorUndefined below gives the
  // general 1.
  EXPECT_EQ(KVO_PvL_TUNER_GetSignalInfo(&q), 9);
  set_result(T, 0x7f000124, OMX_ErrorUndefined);
  EXPECT_EQ(KVO_PvL_TUNER_GetSignalInfo(&q), 1);
  clear_results(T);
  set_result(T, 0x7f0000d1, OMX_ErrorBadParameter);
  // Two errors, two treatments: a bad parameter is reduced to 1, but an unsupported index comes
  // back as the OMX code itself, so callers have to test for non-zero rather than for 1.
  EXPECT_EQ(KVO_PvL_TUNER_SetConfigD1(nullptr), 1);
  set_result(T, 0x7f0000d1, OMX_ErrorUnsupportedIndex);
  EXPECT_EQ(KVO_PvL_TUNER_SetConfigD1(nullptr), static_cast<int>(OMX_ErrorUnsupportedIndex));
  // A failed open disables every tuner operation until Init.
  set_result(T, 0x7f000115, OMX_ErrorHardware);
  EXPECT_EQ(KVO_PvL_TUNER_Open(open_rec), 1);
  EXPECT_EQ(kvo_pvl_tuner_failed(), 1);
  // The component accepts calls again from here, so the refusals that follow can come from the
  // failure flag alone.
  clear_results(T);
  world().take();
  // Opening again is refused too, so a failed open cannot be repaired by a second one. Type 0
  // checks that the layer stops these calls before they reach the component.
  std::vector<Row> refused = {
      {"channel", [] { return KVO_PvL_TUNER_SetChannel(26); }, 0, Call::Set, 0, {}, 1},
      {"signal",
       [] {
         pvl_signal_query q2{};
         return KVO_PvL_TUNER_GetSignalInfo(&q2);
       },
       0,
       Call::Set,
       0,
       {},
       1},
      {"close", [] { return KVO_PvL_TUNER_Close(); }, 0, Call::Set, 0, {}, 1},
      {"open", [] { return KVO_PvL_TUNER_Open(open_rec); }, 0, Call::Set, 0, {}, 1},
  };
  run(refused);
  EXPECT_EQ(KVO_PvL_TUNER_RegisterEventCallback(counting_cb), 0);  // no flag check
  // Clears the flag without building the tuner anew; the component in the slot is the same one and
  // takes the next channel call.
  EXPECT_EQ(KVO_PvL_TUNER_Init(0, 0), 0);
  EXPECT_EQ(kvo_pvl_tuner_failed(), 0);
  EXPECT_EQ(KVO_PvL_TUNER_SetChannel(26), 0);
  cb_calls = 0;
  EXPECT_EQ(kvo_pvl_tuner_notify_event(1, 2, 3), 0);
  EXPECT_EQ(cb_calls, 1);
}

TEST_F(Layer, VideoOperations) {
  static uint32_t w = 0, h = 0;
  // The decoder's second word again comes from the stream type: 27 gives 256, 1 and 2 give 257,
  // and 36 is refused before anything is sent. Several values are translated on the way: screen
  // modes 0, 1, 2 and 7 become 5, 6, 2 and 2, and the enable argument is inverted, so 1 sends 0
  // and 0 sends 1. A render config of 0 sends 1, and a render config of 1 sends nothing.
  std::vector<Row> rows = {
      {"stop", [] { return KVO_PvL_VIDEO_Stop(1); }, VDEC, Call::Set, 0x7b000002, {1, 256, 0}, 0},
      {"enable display",
       [] { return KVO_PvL_VIDEO_EnableDisplay(0); },
       VSINK,
       Call::Set,
       0x7f0000b7,
       {1, 0},
       0},
      {"disable display",
       [] { return KVO_PvL_VIDEO_DisableDisplay(1); },
       VSINK,
       Call::Set,
       0x7f0000b7,
       {0, 1},
       0},
      {"reset vsync",
       [] { return KVO_PvL_VIDEO_ResetVsync(1); },
       VSINK,
       Call::Set,
       0x7f0000e5,
       {1},
       0},
      {"capture",
       [] { return KVO_PvL_VIDEO_Capture("/tmp/a.jpg"); },
       VSINK,
       Call::Get,
       0x7f0000b6,
       {},
       0},
      {"country",
       [] { return KVO_PvL_VIDEO_SetSupportCountry(0, 1); },
       VDEC,
       Call::Set,
       0x7f0000bb,
       {0, 1},
       0},
      {"render state",
       [] { return KVO_PvL_VIDEO_QueryRenderState(); },
       VSINK,
       Call::Get,
       0x7e000005,
       {},
       0},
      {"render config",
       [] { return KVO_PvL_VIDEO_SetRenderConfig(0); },
       VSINK,
       Call::SetConfig,
       0x7e000005,
       {1},
       0},
      {"render config skipped",
       [] { return KVO_PvL_VIDEO_SetRenderConfig(1); },
       0,
       Call::Set,
       0,
       {},
       0},
      {"screen mode 0",
       [] { return KVO_PvL_VIDEO_SetScreenMode(0, 0); },
       VSINK,
       Call::Set,
       0x7f0000b9,
       {0, 5},
       0},
      {"screen mode 1",
       [] { return KVO_PvL_VIDEO_SetScreenMode(0, 1); },
       VSINK,
       Call::Set,
       0x7f0000b9,
       {0, 6},
       0},
      {"screen mode 2",
       [] { return KVO_PvL_VIDEO_SetScreenMode(0, 2); },
       VSINK,
       Call::Set,
       0x7f0000b9,
       {0, 2},
       0},
      {"screen mode 7",
       [] { return KVO_PvL_VIDEO_SetScreenMode(1, 7); },
       VSINK,
       Call::Set,
       0x7f0000b9,
       {1, 2},
       0},
      {"resize",
       [] { return KVO_PvL_VIDEO_SetDisplayResize(0, 90, 5, 6); },
       VSINK,
       Call::Set,
       0x7f0000ba,
       {0, 90, 5, 6},
       0},
      {"decoder info",
       [] { return KVO_PvL_VIDEO_GetDecoderInfo(3, &w, &h); },
       VDEC,
       Call::Get,
       0x7f0000b3,
       {3},
       0},
      {"decoder flag",
       [] { return KVO_PvL_VIDEO_SetDecoderFlag(0, 1); },
       VDEC,
       Call::Set,
       0x7f0000b0,
       {0, 1},
       0},
      {"decode flags",
       [] { return KVO_PvL_VIDEO_SetDecodeFlags(1); },
       VDEC,
       Call::Set,
       0x7f0000b1,
       {1},
       0},
      {"global flag",
       [] { return KVO_PvL_VIDEO_SetGlobalFlag(0, 1); },
       VSINK,
       Call::Set,
       0x7f000018,
       {0, 1},
       0},
      {"sink option",
       [] {
         static uint32_t rec[2] = {4, 5};
         return KVO_PvL_VIDEO_SetSinkOption(rec);
       },
       VSINK,
       Call::Set,
       0x7f0000b5,
       {4},
       0},
      {"output path",
       [] { return KVO_PvL_VIDEO_SetOutputPathMode(0, 1, 1280, 720); },
       VSINK,
       Call::Set,
       0x7f0000b8,
       {0, 1, 1280, 720},
       0},
      {"parental",
       [] { return KVO_PvL_VIDEO_SetParentalLock(1); },
       VSINK,
       Call::Set,
       0x7b000005,
       {1},
       0},
      {"clear option",
       [] { return KVO_PvL_VIDEO_ClearDecoderOption(); },
       VDEC,
       Call::Set,
       0x7f0000b2,
       {0},
       0},
      {"set option",
       [] { return KVO_PvL_VIDEO_SetDecoderOption(); },
       VDEC,
       Call::Set,
       0x7f0000b2,
       {1},
       0},
      {"output channel",
       [] { return KVO_PvL_VIDEO_SetOutputChannel(1); },
       VDEC,
       Call::Set,
       0x7b000004,
       {1},
       0},
      {"output channel sink",
       [] { return KVO_PvL_VIDEO_SetOutputChannel(1); },
       VSINK,
       Call::Set,
       0x7b000004,
       {1},
       0},
      {"enable on lets pictures through",
       [] { return KVO_PvL_VIDEO_SetDecoderEnable(1); },
       VDEC,
       Call::Set,
       0x7b000003,
       {0},
       0},
      {"enable off holds",
       [] { return KVO_PvL_VIDEO_SetDecoderEnable(0); },
       VDEC,
       Call::Set,
       0x7b000003,
       {1},
       0},
      {"start H.264",
       [] { return KVO_PvL_VIDEO_Start(0, 27); },
       VDEC,
       Call::Set,
       0x7b000002,
       {0, 256, 1},
       0},
      {"start MPEG-2 1",
       [] { return KVO_PvL_VIDEO_Start(0, 1); },
       VDEC,
       Call::Set,
       0x7b000002,
       {0, 257, 1},
       0},
      {"start MPEG-2 2",
       [] { return KVO_PvL_VIDEO_Start(1, 2); },
       VDEC,
       Call::Set,
       0x7b000002,
       {1, 257, 1},
       0},
      {"start type to demux",
       [] { return KVO_PvL_VIDEO_Start(1, 2); },
       DMX,
       Call::Set,
       0x7f00011a,
       {0xFFFFFFFF, 2},
       0},
      {"start 36 refused", [] { return KVO_PvL_VIDEO_Start(0, 36); }, 0, Call::Set, 0, {}, 1},
  };
  run(rows);
  // "0 always" operations and failures.
  set_result(VSINK, 0x7f0000b9, OMX_ErrorUndefined);
  // The sink refuses the call, but this operation drops the error and still returns 0.
  EXPECT_EQ(KVO_PvL_VIDEO_SetScreenMode(0, 0), 0);
  set_result(VDEC, 0x7f0000b2, OMX_ErrorUndefined);
  // Setting and clearing the option share index 0x7f0000b2, so the one refusal fails both.
  EXPECT_EQ(KVO_PvL_VIDEO_ClearDecoderOption(), 1);
  EXPECT_EQ(KVO_PvL_VIDEO_SetDecoderOption(), 1);
  set_result(VSINK, 0x7b000004, OMX_ErrorUndefined);
  EXPECT_EQ(KVO_PvL_VIDEO_SetOutputChannel(0), 1);
  // Active flag.
  KVO_PvL_VIDEO_ClearActive();
  // Cleared first so that the 1 after KVO_PvL_VIDEO_Init is a real change and not a left-over from
  // set-up.
  EXPECT_EQ(kvo_pvl_video_get_active(), 0);
  KVO_PvL_VIDEO_Init();
  EXPECT_EQ(kvo_pvl_video_get_active(), 1);
  EXPECT_EQ(kvo_pvl_video_notify_event(0, 0, 0), 1);
}

}  // namespace
