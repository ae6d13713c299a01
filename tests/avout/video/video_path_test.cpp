// The video path end to end on the stand-ins: elementary-stream units into the
// video decoder, its frames through the tunnel into the framebuffer sink and
// onto the display stand-in's video plane; afterwards every frame buffer of
// the decoder stand-in is free again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "avout/video/omx_fbdev_sink_component.h"
#include "avout/video/omx_videodec_component.h"
#include "pipeline/demux_component/es_ring.h"
#include "pipeline/omx/omx_core.h"
#include "platform/devices/display/display.h"
#include "platform/devices/vpu/vpu_device.h"
#include "platform/devices/vpu/vpu_stream.h"
#include "tests/avout/video/video_test_util.h"
#include "tests/support/platform_root.h"

namespace {

namespace vpu = kvo::platform::vpu;
namespace tv = kvo::test::video;

// Owns a decoder and a sink joined by a tunnel, and plays the layer above them: it passes decoder
// events on to the sink, recycles input buffers and logs events. Callbacks may run on component
// threads, so events_ and free_inputs_ are shared under mutex_, with cv_ signalled on each change.
class VideoPath : public ::testing::Test {
 protected:
  void SetUp() override {
    kvo::platform::display::install();
    vpu::install();
    // 4 MiB, sized once and never resized afterwards, because the published pointer must stay
    // valid until TearDown withdraws the ring.
    ring_.assign(4 << 20, 0);
    kvo_es_ring_publish(KVO_ES_KIND_VIDEO, 0, ring_.data(), static_cast<uint32_t>(ring_.size()));
    dec_ = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    sink_ = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    ASSERT_EQ(omx_videodec_component_Create(dec_), OMX_ErrorNone);
    ASSERT_EQ(omx_fbdev_sink_component_Create(sink_), OMX_ErrorNone);
    // The callback tables are fields because SetCallbacks is given their addresses. The decoder
    // needs no fill callback here: its output port is tunnelled, so its pictures go to the sink
    // and not to the test.
    dec_cb_ = {&VideoPath::on_decoder_event, &VideoPath::on_empty_done, nullptr};
    sink_cb_ = {&VideoPath::on_sink_event, nullptr, nullptr};
    dec_->SetCallbacks(dec_, &dec_cb_, this);
    sink_->SetCallbacks(sink_, &sink_cb_, this);
    // Joins decoder output port 2 to sink input port 0. This comes before any state command, since
    // a tunnel is set up while both components are still Loaded.
    ASSERT_EQ(OMX_SetupTunnel(dec_, 2, sink_, 0), OMX_ErrorNone);
  }
  // Also runs after a skipped or failed test, hence the null checks. The handles came from calloc,
  // so each is de-initialised first and then freed here. The ring is withdrawn only after the
  // decoder that reads from it is gone.
  void TearDown() override {
    if (sink_) {
      omx_base_component_ComponentDeInit(sink_);
      free(sink_);
    }
    if (dec_) {
      omx_base_component_ComponentDeInit(dec_);
      free(dec_);
    }
    kvo_es_ring_withdraw(KVO_ES_KIND_VIDEO, 0);
    kvo::platform::display::uninstall();
  }

  // What the interface layer does with the decoder's events.
  static OMX_ERRORTYPE on_decoder_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                        OMX_U32, OMX_PTR data) {
    auto* self = static_cast<VideoPath*>(app);
    // The sink is called before record() takes mutex_. Holding the mutex across these calls would
    // deadlock if the sink raised an event on the same thread, because on_sink_event locks it too
    // and it is not recursive.
    if (e == OMX_EventPortSettingsChanged)
      self->sink_->SetConfig(self->sink_, pvl_index(PVL_INDEX_VIDEO_FORMAT), data);
    // Handing the decoder's own data pointer to GetParameter lets the sink write its answer
    // straight to where the decoder reads it.
    if (static_cast<uint32_t>(e) == PVL_EVENT_FIRST_QUEUED)
      self->sink_->GetParameter(self->sink_, pvl_index(PVL_INDEX_VIDEO_FIRST_QUEUED), data);
    self->record(self->dec_, e, d1);
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE on_sink_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                     OMX_U32, OMX_PTR) {
    auto* self = static_cast<VideoPath*>(app);
    self->record(self->sink_, e, d1);
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    auto* self = static_cast<VideoPath*>(app);
    // Returns the buffer to the pool that send() draws from; without this, send() would run dry
    // after 32 units.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->free_inputs_.push_back(b);
    self->cv_.notify_all();
    return OMX_ErrorNone;
  }
  void record(OMX_COMPONENTTYPE* who, OMX_EVENTTYPE e, OMX_U32 d1) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({who, static_cast<uint32_t>(e), d1});
    cv_.notify_all();
  }
  // Polls the component itself and not the event log, up to 1000 times 10 ms, so about 10 seconds
  // before it gives up and returns false.
  bool wait_state(OMX_COMPONENTTYPE* who, OMX_STATETYPE state) {
    for (int k = 0; k < 1000; ++k) {
      OMX_STATETYPE s;
      who->GetState(who, &s);
      if (s == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Only issues the commands, to the sink first; the change completes later, so callers follow up
  // with wait_state. A failed ASSERT leaves just this function and not the calling test.
  void set_state(OMX_STATETYPE state) {
    ASSERT_EQ(sink_->SendCommand(sink_, OMX_CommandStateSet, state, nullptr), OMX_ErrorNone);
    ASSERT_EQ(dec_->SendCommand(dec_, OMX_CommandStateSet, state, nullptr), OMX_ErrorNone);
  }

  // Stores one coded unit in the ring and submits a buffer whose payload is a small header with
  // the unit's ring position. nFilledLen carries the length of the unit, not of that header.
  // Blocks up to 10 seconds for a free input buffer.
  void send(const uint8_t* unit, size_t length, int64_t pts_ms) {
    OMX_BUFFERHEADERTYPE* b = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ASSERT_TRUE(
          cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !free_inputs_.empty(); }));
      b = free_inputs_.front();
      free_inputs_.pop_front();
    }
    // A unit is never split over the ring's end. With 4194304 bytes, a 500-byte unit at position
    // 4194000 would end at 4194500, so it goes to 0 instead.
    if (ring_pos_ + length > ring_.size()) ring_pos_ = 0;
    std::memcpy(ring_.data() + ring_pos_, unit, length);
    qmrl_write_header(b->pBuffer, static_cast<uint32_t>(ring_pos_), 0);
    // Rounds the step up to a multiple of 16: a 1000-byte unit advances the position by 1008. The
    // header above must be written first, while ring_pos_ still points at this unit.
    ring_pos_ += (length + 15) & ~size_t{15};
    b->nFilledLen = static_cast<OMX_U32>(length);
    // Milliseconds become the microseconds OpenMAX time stamps count in.
    b->nTimeStamp = pts_ms * 1000;
    b->nDecodeMode = 1;
    b->nDecoderIndex = 0;
    ASSERT_EQ(dec_->EmptyThisBuffer(dec_, b), OMX_ErrorNone);
  }

  int count(OMX_COMPONENTTYPE* who, uint32_t event) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    // Each comparison adds 0 or 1, so the sum is the number of matching events from that
    // component.
    for (const Ev& e : events_) n += e.who == who && e.event == event;
    return n;
  }

  struct Ev {
    OMX_COMPONENTTYPE* who;
    uint32_t event;
    OMX_U32 d1;
  };
  OMX_COMPONENTTYPE* dec_ = nullptr;
  OMX_COMPONENTTYPE* sink_ = nullptr;
  OMX_CALLBACKTYPE dec_cb_{}, sink_cb_{};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Ev> events_;
  std::deque<OMX_BUFFERHEADERTYPE*> free_inputs_;
  // Every allocated input by port, kept for FreeBuffer at the end; free_inputs_ holds just those
  // of port 0 that are not with the decoder.
  std::vector<OMX_BUFFERHEADERTYPE*> inputs_[2];
  std::vector<uint8_t> ring_;
  size_t ring_pos_ = 0;
};

TEST_F(VideoPath, FramesReachTheScreenAndTheBuffersComeBack) {
  std::string clip = kvo::test::root() + "/a.m2v";
  if (!tv::make_clip(clip, "720x480", "25", 40, "-c:v mpeg2video -bf 2 -g 12 -f mpeg2video"))
    GTEST_SKIP() << "ffmpeg cannot make the test clip";
  std::vector<uint8_t> stream = tv::read_binary(clip);
  std::vector<size_t> starts = vpu::find_unit_starts(vpu::Codec::kMpeg2, stream);
  // One unit per frame is what the send loop and its time stamps rely on.
  ASSERT_EQ(starts.size(), 40u);

  // Going from Loaded to Idle completes only once the ports have their buffers, so the command
  // goes out first, then the allocation, and the wait comes last. Waiting before allocating would
  // time out.
  set_state(OMX_StateIdle);
  for (OMX_U32 port = 0; port < 2; ++port) {
    for (int k = 0; k < 32; ++k) {
      OMX_BUFFERHEADERTYPE* b = nullptr;
      ASSERT_EQ(dec_->AllocateBuffer(dec_, &b, port, nullptr, 1024), OMX_ErrorNone);
      inputs_[port].push_back(b);
      // Port 1 gets its buffers too, as the state change needs them, but this test never sends on
      // it.
      if (port == 0) free_inputs_.push_back(b);
    }
  }
  ASSERT_TRUE(wait_state(sink_, OMX_StateIdle));
  ASSERT_TRUE(wait_state(dec_, OMX_StateIdle));
  set_state(OMX_StateExecuting);
  ASSERT_TRUE(wait_state(sink_, OMX_StateExecuting));
  ASSERT_TRUE(wait_state(dec_, OMX_StateExecuting));

  // The service's play: output path, display on, decoder start.
  uint32_t path[4] = {0, 1, 1920, 1080};
  ASSERT_EQ(sink_->SetParameter(sink_, pvl_index(PVL_INDEX_VIDEO_OUTPUT_PATH), path),
            OMX_ErrorNone);
  uint32_t on[2] = {1, 0};
  ASSERT_EQ(sink_->SetParameter(sink_, pvl_index(PVL_INDEX_VIDEO_DISPLAY), on), OMX_ErrorNone);
  pvl_decoder_start start{0, KVO_PVL_VIDEO_CODEC_MPEG2, 1};
  ASSERT_EQ(dec_->SetParameter(dec_, pvl_index(PVL_INDEX_VIDEO_DECODER_START), &start),
            OMX_ErrorNone);

  // The service changes the picture's place meanwhile.
  std::atomic<bool> done{false};
  // Runs against the playing sink until done is set, cycling through four modes. Odd rounds ask
  // for 90 with margins of 8, even rounds for 0 without margins, and alpha wraps from 255 to 0. No
  // ASSERT may stand directly in the test body before the join: returning early would destroy a
  // joinable thread, which ends the process.
  std::thread settings([&] {
    const uint32_t modes[] = {1, 2, 5, 6};
    for (int k = 0; !done; ++k) {
      uint32_t mode[2] = {0, modes[k % 4]};
      sink_->SetParameter(sink_, pvl_index(PVL_INDEX_VIDEO_SCREEN_MODE), mode);
      // 90 % placed 8 pixels in, or the whole output: every rectangle fits
      // the output (the display refuses one that runs past its edge).
      const uint32_t margin = k % 2 ? 8u : 0u;
      uint32_t resize[4] = {0, k % 2 ? 90u : 0u, margin, margin};
      sink_->SetParameter(sink_, pvl_index(PVL_INDEX_VIDEO_DISPLAY_RESIZE), resize);
      uint32_t alpha[3] = {0, 1, static_cast<uint32_t>(k & 0xFF)};
      sink_->SetConfig(sink_, pvl_index(PVL_INDEX_LCDC_ALPHA), alpha);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    // 40 ms is one frame at 25 per second, so stamps run from 1000 to 2560 for k = 39. They follow
    // the order of the units in the stream, which with B pictures is not display order.
    send(stream.data() + starts[k], end - starts[k], 1000 + static_cast<int64_t>(k) * 40);
  }
  // Frames go on screen in order.
  uint32_t last = 0;
  bool rising = true;
  // Ends at 30 of the 40 frames or after 300 polls of 10 ms, about 3 seconds. Polls come faster
  // than frames, so an unchanged number is normal and only a falling one clears rising.
  for (int k = 0; k < 300 && kvo::platform::display::shown_sequence() < 30; ++k) {
    uint32_t now = kvo::platform::display::shown_sequence();
    rising = rising && now >= last;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Must be set before join(), or the settings loop would never end.
  done = true;
  settings.join();
  EXPECT_TRUE(rising);
  EXPECT_GE(kvo::platform::display::shown_sequence(), 30u);
  EXPECT_EQ(count(sink_, PVL_EVENT_FIRST_FRAME), 1);
  EXPECT_EQ(count(sink_, PVL_EVENT_AUDIO_SYNC_UNMUTE), 1);
  EXPECT_EQ(count(dec_, OMX_EventError), 0);
  kvo::platform::display::Picture video =
      kvo::platform::display::snapshot(kvo::platform::display::Plane::kVideo);
  EXPECT_GT(video.width, 0);

  // Stop and back to Loaded: every frame buffer of the stand-in is free.
  pvl_decoder_start stop{0, KVO_PVL_VIDEO_CODEC_MPEG2, 0};
  // The same request as the start with the last field 0, sent while both components are still
  // Executing.
  ASSERT_EQ(dec_->SetParameter(dec_, pvl_index(PVL_INDEX_VIDEO_DECODER_START), &stop),
            OMX_ErrorNone);
  set_state(OMX_StateIdle);
  ASSERT_TRUE(wait_state(dec_, OMX_StateIdle));
  ASSERT_TRUE(wait_state(sink_, OMX_StateIdle));
  // As on the way up, the command comes first: Loaded is reached only after the buffers below are
  // freed.
  set_state(OMX_StateLoaded);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits for all 32 port 0 inputs to come home before they are freed. The result is not
    // checked; after 5 seconds the test goes on and relies on the state checks below.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return free_inputs_.size() == 32; });
  }
  for (OMX_U32 port = 0; port < 2; ++port)
    for (OMX_BUFFERHEADERTYPE* b : inputs_[port]) dec_->FreeBuffer(dec_, port, b);
  ASSERT_TRUE(wait_state(dec_, OMX_StateLoaded));
  ASSERT_TRUE(wait_state(sink_, OMX_StateLoaded));
  // Checked last, when both components have reached Loaded and no longer hold pictures.
  EXPECT_EQ(vpu::allocated_bytes(), 0u);
}

}  // namespace
