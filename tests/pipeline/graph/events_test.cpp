// Event routing of the graph's handlers, the service callbacks table and the
// core tunnel call.
#include "pipeline/omx/omx_core.h"
#include "pipeline/omx/pvl_video_frame.h"
#include "tests/pipeline/graph/graph_fixture.h"

using namespace graphtest;

namespace graph_events {
namespace {

// These numbers serve both as component types and as indexes into the graph's semaphore table. The
// values 2 and 4 to 7 match the literals that the fixture's constructors pass to construct(), so
// changing one here would look up another slot's records.
constexpr uint32_t T = 1, DMX = 2, VDEC = 4, VSINK = 5, ADEC = 6, ASINK = 7;

// Holds what the callbacks last received. The lambdas capture nothing, so they share this one
// object. Result fields start at -1, which tells a callback that never ran from one that delivered
// 0. The field playing goes the other way: tests set it as the answer of is_playing.
struct Seen {
  int audio_class = -1, video_class = -1, aspect = -1, resolution_w = -1, resolution_h = -1;
  int demux_hook = -1, audio_hook = -1, sink_hook = -1, sink_value = -1;
  int playing = 0;
  int demux_cb_kind = -1;
  intptr_t demux_cb_data = -1, demux_cb_code = -1;
  int video_cb_kind = -1;
  intptr_t video_cb_code = -1;
} seen;

// Gives every test a newly initialised graph with the service table and both event callbacks in
// place. The tests call event handlers directly and then look at seen or at the recorder.
class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = Seen{};
    // Registration and the fault reset come before the initialisation, because construct() reads
    // its slot's faults while the graph is being built.
    install_test_components();
    reset_faults();
    testing::internal::CaptureStderr();
    ASSERT_EQ(KVO_PvL_Init(1), 0);
    testing::internal::GetCapturedStderr();
    kvo_pvl_service_callbacks c{};
    c.is_playing = [] { return seen.playing; };
    // The comma operator stores the argument first and then yields 0 as the callback's answer; the
    // other storing lambdas here work the same way.
    c.update_audio_info = [](int cls) { return seen.audio_class = cls, 0; };
    c.update_video_info = [](int cls, int aspect) {
      return seen.video_class = cls, seen.aspect = aspect, 0;
    };
    c.video_resolution_hook = [](int w, int h, int) {
      return seen.resolution_w = w, seen.resolution_h = h, 0;
    };
    c.demux_event_hook = [](void*, int v) { return seen.demux_hook = v, 0; };
    c.audio_event_hook = [](int v) { return seen.audio_hook = v, 0; };
    for (int i = 0; i < 6; ++i) c.sink_event_hook[i] = nullptr;
    // Only entry 4 is filled, so a sink_hook of 4 proves that the handler picked this entry of the
    // table.
    c.sink_event_hook[4] = [](int v) { return seen.sink_hook = 4, seen.sink_value = v, 0; };
    kvo_pvl_register_service_callbacks(&c);
    KVO_PvL_DEMUX_RegisterEventCallback([](intptr_t k, intptr_t d, intptr_t c2) {
      return seen.demux_cb_kind = static_cast<int>(k), seen.demux_cb_data = d,
             seen.demux_cb_code = c2, 0;
    });
    KVO_PvL_VIDEO_RegisterEventCallback([](intptr_t k, intptr_t, intptr_t c2) {
      return seen.video_cb_kind = static_cast<int>(k), seen.video_cb_code = c2, 0;
    });
    // Drops whatever the initialisation recorded, so that a test counts only the calls its own
    // events cause.
    world().take();
  }
  void TearDown() override {
    kvo_pvl_register_service_callbacks(nullptr);
    testing::internal::CaptureStderr();
    KVO_PvL_DeInit();
    testing::internal::GetCapturedStderr();
  }
  // Runs the slot's handler on the test's own thread, so its parameter calls are already recorded
  // on return. The cast lets the PVL event numbers through, and for question events the returned
  // value is an answer rather than an error code.
  static OMX_ERRORTYPE fire(uint32_t type, uint32_t event, OMX_U32 d1, OMX_U32 d2, OMX_PTR data) {
    return kvo_pvl_callbacks_of(type)->EventHandler(
        kvo_omx_get_component(type), kvo_omx_graph_get(), static_cast<OMX_EVENTTYPE>(event), d1, d2,
        data);
  }
  static int sem(uint32_t type) { return kvo_omx_graph_get()->sem[type]->semval.load(); }
  // Empties the whole recorder, not just the matching records, so a second lookup after the same
  // event finds nothing. Commands are left out because their index field holds a command number,
  // which could equal a parameter index; gets and config calls still pass the filter.
  static std::vector<Record> sets(uint32_t type, uint32_t index) {
    std::vector<Record> out;
    for (const Record& r : world().take())
      if (r.type == type && r.index == index && r.call != Call::Command) out.push_back(r);
    return out;
  }
};

// Whether a completion raises the semaphore depends on slot and command: for the demux, command 3
// raises it while 4 and 7 do not, but the video sink raises it for 0, 4 and 9 alike.
TEST_F(Events, CommandCompleteRaisesTheSlotSemaphore) {
  struct Row {
    uint32_t type;
    OMX_U32 command;
    int raised;
  } rows[] = {
      {T, 0, 1},    {DMX, 3, 1},   {DMX, 4, 0},   {DMX, 7, 0},   {VDEC, 1, 1},
      {ADEC, 2, 1}, {ASINK, 5, 0}, {VSINK, 4, 1}, {VSINK, 9, 1}, {VSINK, 0, 1},
  };
  for (const Row& r : rows) {
    // Several rows share a semaphore. Without the reset, the count left by demux command 3 would
    // still read 1 in the row for command 4, which expects 0.
    tsem_reset(kvo_omx_graph_get()->sem[r.type]);
    EXPECT_EQ(fire(r.type, OMX_EventCmdComplete, r.command, 0, nullptr), OMX_ErrorNone);
    EXPECT_EQ(sem(r.type), r.raised) << r.type << " cmd " << r.command;
  }
}

TEST_F(Events, DemuxEvents) {
  // 1005 packet status: status low 16 bits, decoder index high.
  struct Row {
    OMX_U32 status;
    // The first word is 1 when the low half of the status is 0, and the second is the decoder
    // index. So 0x00010000 gives {1, 1}, and 0x00000003 gives {0, 0}, since a nonzero low half
    // clears the first word.
    std::vector<uint32_t> record;
  } rows[] = {
      {0x00010000, {1, 1}}, {0x00010001, {0, 1}}, {0x00000000, {1, 0}}, {0x00000003, {0, 0}}};
  for (const Row& r : rows) {
    fire(DMX, OMX_EventDynamicResourcesAvailable, PVL_CODE_PACKET_STATUS, r.status, nullptr);
    auto rs = sets(ASINK, PVL_INDEX_AUDIO_PCM_DISABLE);
    ASSERT_EQ(rs.size(), 1u) << std::hex << r.status;
    EXPECT_EQ(rs[0].words, r.record) << std::hex << r.status;
  }
  // 1001 codec information starts both decoders of index 0; an unsupported
  // audio type fails the audio start and the video start is still made.
  pvl_codec_info info{6, 27};
  fire(DMX, OMX_EventDynamicResourcesAvailable, PVL_CODE_CODEC_INFO, 0, &info);
  // One batch is taken and searched for both start indexes, since calling sets() for the first
  // would discard the records needed for the second.
  auto all = world().take();
  int audio_starts = 0, video_starts = 0;
  for (const Record& r : all) {
    if (r.type == ADEC && r.index == PVL_INDEX_AUDIO_DECODER_START) ++audio_starts;
    if (r.type == VDEC && r.index == PVL_INDEX_VIDEO_DECODER_START) {
      ++video_starts;
      EXPECT_EQ(r.words, (std::vector<uint32_t>{0, 256, 1}));
    }
  }
  EXPECT_EQ(audio_starts, 0);
  EXPECT_EQ(video_starts, 1);
  info = {15, 2};
  fire(DMX, OMX_EventDynamicResourcesAvailable, PVL_CODE_CODEC_INFO, 0, &info);
  auto starts = sets(ADEC, PVL_INDEX_AUDIO_DECODER_START);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].words, (std::vector<uint32_t>{0, 257, 1}));
  // 1000 error: video decoder skip with data 2 as the value.
  fire(DMX, OMX_EventError, PVL_CODE_DEMUX_ERROR, 12, nullptr);
  // Skip is a value index, so the recorder keeps the parameter's own bits, here 12, instead of
  // reading memory through it.
  auto skip = sets(VDEC, PVL_INDEX_VIDEO_SKIP);
  ASSERT_EQ(skip.size(), 1u);
  EXPECT_EQ(skip[0].words[0], 12u);
  // 1003: tuner request (no tuner in the graph: nothing, no crash).
  EXPECT_EQ(fire(DMX, OMX_EventDynamicResourcesAvailable, PVL_CODE_TUNER_REQUEST, 0, nullptr),
            OMX_ErrorNone);
  // 1002 notice, 0x7f000025/1005, recording status go to the demux callback.
  int payload = 0;
  fire(DMX, OMX_EventDynamicResourcesAvailable, PVL_CODE_DEMUX_NOTICE, 33, &payload);
  EXPECT_EQ(seen.demux_cb_kind, 1);
  EXPECT_EQ(seen.demux_cb_data, reinterpret_cast<intptr_t>(&payload));
  EXPECT_EQ(seen.demux_cb_code, 33);
  // The same code 1005 that disabled PCM above takes another route under this event number: it
  // reaches the demux callback as kind 5, with data 2 as the code.
  fire(DMX, PVL_EVENT_CODE, PVL_CODE_PACKET_STATUS, 5, &payload);
  EXPECT_EQ(seen.demux_cb_kind, 5);
  EXPECT_EQ(seen.demux_cb_code, 5);
  fire(DMX, PVL_EVENT_STATUS, 3, 0, nullptr);
  EXPECT_EQ(seen.demux_cb_kind, 0);
  EXPECT_EQ(seen.demux_cb_data, 3);
  // Questions of the demux.
  seen.playing = 1;
  // The handler's return value carries the answer of is_playing itself, hence the cast back to int
  // before comparing with 1.
  EXPECT_EQ(static_cast<int>(fire(DMX, PVL_EVENT_IS_PLAYING, 0, 0, nullptr)), 1);
  seen.playing = 0;
  EXPECT_EQ(static_cast<int>(fire(DMX, PVL_EVENT_IS_PLAYING, 0, 0, nullptr)), 0);
  EXPECT_EQ(static_cast<int>(fire(DMX, PVL_EVENT_SIGNAL_STRENGTH, 0, 0, nullptr)), 0) << "no tuner";
  // Event 7 with data 1 = 0, data 2 = 3: the demux hook.
  fire(DMX, OMX_EventDynamicResourcesAvailable, 0, 3, &payload);
  EXPECT_EQ(seen.demux_hook, 3);
}

// With word 4 at 2, word 10 decides: 1, 2 and 16 give classes 1, 2 and 3. With word 4 at 1, a word
// 10 of 16 still gives class 1.
TEST_F(Events, AudioChannelClasses) {
  struct Row {
    OMX_U32 word4, word10;
    int cls;
  } rows[] = {{0, 2, 0}, {1, 16, 1}, {2, 1, 1}, {2, 2, 2}, {2, 16, 3}, {6, 5, 2}};
  for (const Row& r : rows) {
    // The first word is the array's size in bytes, 28 words of 4. The recorder reads 11 words for
    // this index, so the array must reach at least word 10, the last one set here.
    OMX_U32 pcm[28] = {112};
    pcm[4] = r.word4;
    pcm[10] = r.word10;
    fire(ADEC, OMX_EventPortSettingsChanged, 0, 0, pcm);
    EXPECT_EQ(seen.audio_class, r.cls) << r.word4 << "/" << r.word10;
    EXPECT_EQ(sets(ASINK, OMX_IndexParamAudioPcm).size(), 1u);
  }
  // The sink's refusal is the handler's answer.
  set_result(ASINK, OMX_IndexParamAudioPcm, OMX_ErrorBadParameter);
  OMX_U32 pcm[28] = {112};
  EXPECT_EQ(fire(ADEC, OMX_EventPortSettingsChanged, 0, 0, pcm), OMX_ErrorBadParameter);
  // The sink is still set to refuse, so OMX_ErrorNone here shows that a null format never reaches
  // it.
  EXPECT_EQ(fire(ADEC, OMX_EventPortSettingsChanged, 0, 0, nullptr), OMX_ErrorNone);
  // The audio hook gets data 1 of this event, whereas the demux handler passed data 2 to its hook.
  fire(ADEC, OMX_EventDynamicResourcesAvailable, 4, 0, nullptr);
  EXPECT_EQ(seen.audio_hook, 4);
}

// The rows sit near the class limits: 640x479 is class 1 while 720x480 is class 2, and 1280x720
// already shares class 3 with 1920x1080. The one frame taller than it is wide, 720x1280, gets
// class 0.
TEST_F(Events, VideoResolutionClasses) {
  struct Row {
    OMX_U32 w, h;
    int cls;
  } rows[] = {{720, 1280, 0}, {720, 480, 2},  {1920, 1080, 3},
              {320, 240, 1},  {1280, 720, 3}, {640, 479, 1}};
  for (const Row& r : rows) {
    pvl_video_format format{};
    format.video.nFrameWidth = r.w;
    format.video.nFrameHeight = r.h;
    fire(VDEC, OMX_EventPortSettingsChanged, 1, 2, &format);
    EXPECT_EQ(seen.video_class, r.cls) << r.w << "x" << r.h;
    EXPECT_EQ(seen.aspect, 2);
    EXPECT_EQ(seen.resolution_w, static_cast<int>(r.w));
    auto rs = world().take();
    bool configured = false;
    // Searches the batch for the sink's format call rather than counting records, so other calls
    // made for the same event do not fail the row.
    for (const Record& x : rs)
      configured |=
          x.type == VSINK && x.call == Call::SetConfig && x.index == PVL_INDEX_VIDEO_FORMAT;
    EXPECT_TRUE(configured);
  }
}

TEST_F(Events, VideoAndSinkEvents) {
  OMX_U32 word = 0x55;
  fire(VDEC, PVL_EVENT_SINK_FRAME, 0, 0, &word);
  auto rs = world().take();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].type, VSINK);
  EXPECT_EQ(rs[0].index, PVL_INDEX_VIDEO_SINK_FRAME);
  EXPECT_EQ(rs[0].words[0], 0x55u);
  // The same event number travels both ways: sent by the decoder it became a parameter of the
  // sink, and sent by the sink it goes to the decoder.
  fire(VSINK, PVL_EVENT_SINK_FRAME, 0, 0, &word);
  rs = world().take();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].type, VDEC);
  fire(VDEC, OMX_EventError, OMX_ErrorHardware, 1, nullptr);
  auto vs = sets(VSINK, PVL_INDEX_DEMUX_FLUSH_VIDEO);
  ASSERT_EQ(vs.size(), 1u);
  EXPECT_EQ(vs[0].words[0], 1u);
  // This flush goes out as a command, not as a parameter. The fixture records a command on the
  // caller's thread before passing it on, so the record is present as soon as the handler returns.
  fire(VDEC, PVL_EVENT_FLUSH_VIDEO_SINK, 0, 0, nullptr);
  rs = world().take();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].type, VSINK);
  EXPECT_EQ(rs[0].call, Call::Command);
  fire(VDEC, PVL_EVENT_FIRST_QUEUED, 0, 0, &word);
  EXPECT_EQ(sets(VSINK, PVL_INDEX_VIDEO_FIRST_QUEUED).size(), 1u);
  fire(VDEC, PVL_EVENT_VIDEO_NOTICE, 0, 0, &word);
  EXPECT_EQ(seen.video_cb_kind, 2);
  // The video callback receives the event number as its code, unlike the demux callback, whose
  // code came from data 2.
  EXPECT_EQ(seen.video_cb_code, static_cast<intptr_t>(PVL_EVENT_VIDEO_NOTICE));
  fire(VSINK, PVL_EVENT_FIRST_FRAME, 1, 0, nullptr);
  EXPECT_EQ(seen.video_cb_kind, 0);
  EXPECT_EQ(seen.video_cb_code, static_cast<intptr_t>(PVL_EVENT_FIRST_FRAME));
  fire(VSINK, PVL_EVENT_STATUS, 0, 0, &word);
  EXPECT_EQ(seen.video_cb_kind, 1);
  fire(VSINK, PVL_EVENT_AUDIO_SYNC_UNMUTE, 0, 0, nullptr);
  // The event carries no data, yet the sink gets the value 1, kept as a single word because this
  // is a value index.
  auto un = sets(ASINK, PVL_INDEX_AUDIO_SYNC_UNMUTE);
  ASSERT_EQ(un.size(), 1u);
  EXPECT_EQ(un[0].words[0], 1u);
  fire(VSINK, PVL_EVENT_LIPSYNC, 1200, 1300, nullptr);
  auto lip = sets(ASINK, PVL_INDEX_AUDIO_LIPSYNC);
  ASSERT_EQ(lip.size(), 1u);
  EXPECT_EQ(lip[0].words, (std::vector<uint32_t>{1200, 1300}));
  // Event 7 of the video sink: the hook only while video is active; a
  // negative answer becomes OMX_ErrorInvalidState.
  KVO_PvL_VIDEO_SetActive();
  fire(VSINK, OMX_EventDynamicResourcesAvailable, 8, 0, &word);
  EXPECT_EQ(seen.demux_hook, 8);
  // From here on the hook answers -1, so the handler's result alone shows whether the hook was
  // consulted.
  kvo_pvl_service_callbacks c{};
  c.demux_event_hook = [](void*, int) { return -1; };
  kvo_pvl_register_service_callbacks(&c);
  EXPECT_EQ(fire(VSINK, OMX_EventDynamicResourcesAvailable, 8, 0, &word), OMX_ErrorInvalidState);
  KVO_PvL_VIDEO_ClearActive();
  // The hook would still answer -1, so OMX_ErrorNone means that it is not asked once video is
  // inactive.
  EXPECT_EQ(fire(VSINK, OMX_EventDynamicResourcesAvailable, 8, 0, &word), OMX_ErrorNone);
  // Audio sink.
  EXPECT_EQ(fire(ASINK, OMX_EventDynamicResourcesAvailable, 0, 0, nullptr), OMX_ErrorInvalidState);
}

TEST_F(Events, AudioSinkHooksAndUnsetCallbacks) {
  // Data 1 selects the entry of the hook table and data 2 is the value handed to it, so 4 and 77
  // must arrive as hook and value.
  fire(ASINK, OMX_EventResourcesAcquired, 4, 77, nullptr);
  EXPECT_EQ(seen.sink_hook, 4);
  EXPECT_EQ(seen.sink_value, 77);
  // With no table registered, the service wrappers answer 0 and a sink event still succeeds, so
  // callers need no check of their own.
  kvo_pvl_register_service_callbacks(nullptr);
  EXPECT_EQ(kvo_pvl_svc_is_playing(), 0);
  EXPECT_EQ(kvo_pvl_svc_feature_word(), 0u);
  EXPECT_EQ(fire(ASINK, OMX_EventResourcesAcquired, 2, 0, nullptr), OMX_ErrorNone);
  kvo_pvl_service_callbacks c{};
  c.get_feature_word = [] { return 0xE0000008u; };
  kvo_pvl_register_service_callbacks(&c);
  EXPECT_EQ(kvo_pvl_svc_feature_japan(), 1);
  // This word differs from 0xE0000008 only in bits 28 and 29, so the changed answer comes from
  // those two and not from the bits both words share.
  c.get_feature_word = [] { return 0xD0000008u; };
  kvo_pvl_register_service_callbacks(&c);
  EXPECT_EQ(kvo_pvl_svc_feature_japan(), 0);
}

// A component whose tunnel request answers as told, for OMX_SetupTunnel.
struct TunnelStub {
  OMX_COMPONENTTYPE handle{};
  std::vector<OMX_ERRORTYPE> answers;  // one per call, then OMX_ErrorNone
  // The set-up pointers are kept only for null checks; the records behind them may be gone once
  // OMX_SetupTunnel has returned.
  std::vector<std::pair<OMX_HANDLETYPE, OMX_TUNNELSETUPTYPE*>> calls;
  static OMX_ERRORTYPE request(OMX_HANDLETYPE h, OMX_U32, OMX_HANDLETYPE peer, OMX_U32,
                               OMX_TUNNELSETUPTYPE* setup) {
    auto* self =
        reinterpret_cast<TunnelStub*>(static_cast<OMX_COMPONENTTYPE*>(h)->pApplicationPrivate);
    self->calls.push_back({peer, setup});
    // The call is already in the list, so its size is the one-based number of this call: with one
    // answer stored, call 1 returns answers[0] and call 2 falls through to OMX_ErrorNone.
    if (self->calls.size() <= self->answers.size()) return self->answers[self->calls.size() - 1];
    return OMX_ErrorNone;
  }
  TunnelStub() {
    // The handle points back to this object so that the static request function can find it. A
    // copied stub would still point to its source, so stubs are used in place.
    handle.pApplicationPrivate = this;
    handle.ComponentTunnelRequest = request;
  }
};

// The output is asked before the input. If the input then refuses, the output gets a second
// request that cancels the first, and a failing cancel replaces OMX_ErrorPortsNotCompatible with
// its own error. Without an output there is nothing to cancel.
TEST(SetupTunnel, Results) {
  struct Row {
    const char* name;
    bool out, in;
    std::vector<OMX_ERRORTYPE> out_answers, in_answers;
    OMX_ERRORTYPE result;
    size_t out_calls, in_calls;
  } rows[] = {
      {"both null", false, false, {}, {}, OMX_ErrorBadParameter, 0, 0},
      {"no input: only the output is asked", true, false, {}, {}, OMX_ErrorNone, 1, 0},
      {"both accept", true, true, {}, {}, OMX_ErrorNone, 1, 1},
      {"output refuses", true, true, {OMX_ErrorBadPortIndex}, {}, OMX_ErrorBadPortIndex, 1, 0},
      {"input refuses, cancel works",
       true,
       true,
       {},
       {OMX_ErrorBadParameter},
       OMX_ErrorPortsNotCompatible,
       2,
       1},
      {"input refuses, cancel fails",
       true,
       true,
       {OMX_ErrorNone, OMX_ErrorUndefined},
       {OMX_ErrorBadParameter},
       OMX_ErrorUndefined,
       2,
       1},
      {"no output, input refuses",
       false,
       true,
       {},
       {OMX_ErrorBadParameter},
       OMX_ErrorPortsNotCompatible,
       0,
       1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TunnelStub out, in;
    out.answers = r.out_answers;
    in.answers = r.in_answers;
    // Captured anew for each row, so that a message from an earlier row cannot satisfy the search
    // below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(OMX_SetupTunnel(r.out ? &out.handle : nullptr, 2, r.in ? &in.handle : nullptr, 0),
              r.result);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.calls.size(), r.out_calls);
    EXPECT_EQ(in.calls.size(), r.in_calls);
    if (r.out_calls == 2) {
      EXPECT_EQ(out.calls[1].first, nullptr) << "the cancel names no peer";
      EXPECT_NE(out.calls[1].second, nullptr) << "the cancel carries the set-up record";
      // The number in the message is OMX_ErrorBadParameter, the input's own answer, which the
      // returned code no longer shows.
      EXPECT_NE(err.find("Tunneling failed: input port rejects it - err = 80001005"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace graph_events
