// The ALSA sink on the shipped ALSA configuration in file mode (the output
// plug-in's real-time clock), with a scripted presentation-time check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "avout/audio/omx_alsasink_component.h"
#include "avout/output/kvo_volume.h"
#include "pipeline/omx/omx_core.h"
#include "tests/platform/alsa/alsa_fixture.h"

namespace {

// The scripted check: kind 0 answers `g_answer` and counts; kind -1 is the
// stream clock, made so that D = pts - (clock + delay) equals g_target_d.
std::atomic<int> g_answer{0};
std::atomic<int> g_checks{0};
std::atomic<int> g_target_d{0};
omx_alsasink_component_PrivateType* g_sink = nullptr;
std::atomic<int64_t> g_last_pts{0};

int64_t scripted_check(int32_t kind, int64_t pts_ms, int32_t) {
  if (kind == 0) {
    ++g_checks;
    g_last_pts = pts_ms;
    return g_answer;
  }
  // pts - delay was passed in, and the start lead on top until the device
  // of a newly configured stream runs.
  const int64_t lead = g_sink->stream_start_pending ? kAlsaStartLeadMs : 0;
  return g_last_pts - lead - g_target_d;
}

class AlsaSinkTest : public kvo::test::AlsaTest {
 protected:
  void SetUp() override {
    kvo::test::AlsaTest::SetUp();
    g_answer = 0;
    g_checks = 0;
    g_target_d = 0;
    handle_ = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    testing::internal::CaptureStdout();
    ASSERT_EQ(omx_alsasink_component_Create(handle_), OMX_ErrorNone);
    sink_ = static_cast<omx_alsasink_component_PrivateType*>(handle_->pComponentPrivate);
    g_sink = sink_;
    ASSERT_TRUE(sink_->ready);
    callbacks_ = {EventHandler, EmptyBufferDone, nullptr};
    ASSERT_EQ(handle_->SetCallbacks(handle_, &callbacks_, this), OMX_ErrorNone);
    ASSERT_EQ(OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    for (int i = 0; i < 20; ++i) {
      OMX_BUFFERHEADERTYPE* b = nullptr;
      ASSERT_EQ(OMX_AllocateBuffer(handle_, &b, 0, nullptr, 131072), OMX_ErrorNone);
      free_.push_back(b);
      all_.push_back(b);
    }
    ASSERT_TRUE(wait_state(OMX_StateIdle));
    ASSERT_EQ(OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateExecuting, nullptr),
              OMX_ErrorNone);
    ASSERT_TRUE(wait_state(OMX_StateExecuting));
  }
  void TearDown() override {
    if (handle_ && sink_) {
      forget();
      OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateIdle, nullptr);
      EXPECT_TRUE(wait_state(OMX_StateIdle));
      forget();
      OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
      for (auto* b : all_) OMX_FreeBuffer(handle_, 0, b);
      EXPECT_TRUE(wait_state(OMX_StateLoaded));
      handle_->ComponentDeInit(handle_);
    }
    free(handle_);
    const std::string log = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::fprintf(stderr, "%s", log.c_str());
  }

  void forget() {
    std::lock_guard lock(mutex_);
    states_.clear();
  }
  bool wait_state(OMX_STATETYPE s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return states_.count(s) > 0; });
  }
  void set(uint32_t index, std::vector<uint32_t> words) {
    ASSERT_EQ(OMX_SetParameter(handle_, pvl_index(index), words.data()), OMX_ErrorNone);
  }

  // Sends one PCM buffer of `frames` stereo frames of `value` with the trailer;
  // true when it came back within `ms`.
  bool play(int frames, int16_t value, int64_t pts_ms, uint32_t decoder = 0, int ms = 3000,
            bool big_endian = false) {
    OMX_BUFFERHEADERTYPE* b;
    {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !free_.empty(); }))
        return false;
      b = free_.back();
      free_.pop_back();
      returned_ = nullptr;
    }
    auto* s = reinterpret_cast<int16_t*>(b->pBuffer);
    const auto swapped = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(value)));
    for (int i = 0; i < frames * 2; ++i) s[i] = big_endian ? swapped : value;
    const uint32_t trailer[2] = {48000, 2};
    std::memcpy(b->pBuffer + frames * 4, trailer, 8);
    b->nFilledLen = static_cast<OMX_U32>(frames * 4 + 8);
    b->nOffset = 0;
    b->nTimeStamp = pts_ms * 1000;
    b->nDecoderIndex = decoder;
    EXPECT_EQ(OMX_EmptyThisBuffer(handle_, b), OMX_ErrorNone);
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return returned_ == b; });
  }

  static OMX_ERRORTYPE EventHandler(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                    OMX_U32 d2, OMX_PTR) {
    auto* t = static_cast<AlsaSinkTest*>(app);
    std::lock_guard lock(t->mutex_);
    if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet)
      t->states_.insert(static_cast<OMX_STATETYPE>(d2));
    t->cv_.notify_all();
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE EmptyBufferDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    auto* t = static_cast<AlsaSinkTest*>(app);
    std::lock_guard lock(t->mutex_);
    t->free_.push_back(b);
    t->returned_ = b;
    t->cv_.notify_all();
    return OMX_ErrorNone;
  }

  OMX_COMPONENTTYPE* handle_ = nullptr;
  omx_alsasink_component_PrivateType* sink_ = nullptr;
  OMX_CALLBACKTYPE callbacks_{};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::set<OMX_STATETYPE> states_;
  std::vector<OMX_BUFFERHEADERTYPE*> free_, all_;
  OMX_BUFFERHEADERTYPE* returned_ = nullptr;
};

TEST_F(AlsaSinkTest, PresentationTimeCheckResults) {
  ASSERT_EQ(OMX_SetParameter(handle_, pvl_index(PVL_INDEX_SYNC_CHECK_FUNCTION),
                             reinterpret_cast<OMX_PTR>(scripted_check)),
            OMX_ErrorNone);
  const struct {
    int answer;
    bool returns;
    bool written;
  } rows[] = {
      {0, true, true}, {2, true, true}, {1, false, false}, {3, false, false}, {-1, true, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.answer);
    g_answer = r.answer;
    const uint64_t before = sink_->frames_written;
    const uint32_t recoveries = sink_->recoveries;
    const int checks = g_checks;
    const bool back = play(256, 1000, 1000, 0, r.returns ? 3000 : 60);
    EXPECT_EQ(back, r.returns);
    if (!r.returns) {
      // Held and asked again every 5 ms; released by a "play".
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_GE(g_checks - checks, 3);
      g_answer = 0;
      std::unique_lock lock(mutex_);
      EXPECT_TRUE(
          cv_.wait_for(lock, std::chrono::seconds(3), [&] { return returned_ != nullptr; }));
    }
    EXPECT_EQ(sink_->frames_written > before, r.written || !r.returns);
    if (r.answer == -1) {
      EXPECT_EQ(sink_->recoveries, recoveries + 1);  // reset: new priming
    }
  }
  // PTS 0 plays without a check.
  const int checks = g_checks;
  g_answer = -1;
  const uint64_t before = sink_->frames_written;
  EXPECT_TRUE(play(256, 1000, 0));
  EXPECT_EQ(g_checks, checks);
  EXPECT_GT(sink_->frames_written, before);
}

// A run of dropped buffers (the time stamps of a new time base, a stall)
// re-primes the device once; the next run once more.
TEST_F(AlsaSinkTest, ARunOfDroppedBuffersResetsTheDeviceOnce) {
  ASSERT_EQ(OMX_SetParameter(handle_, pvl_index(PVL_INDEX_SYNC_CHECK_FUNCTION),
                             reinterpret_cast<OMX_PTR>(scripted_check)),
            OMX_ErrorNone);
  ASSERT_TRUE(play(256, 1000, 1000));
  const uint32_t recoveries = sink_->recoveries;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    g_answer = -1;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(play(256, 1000, 1000 + i * 5));
    EXPECT_EQ(sink_->recoveries, recoveries + static_cast<uint32_t>(round));
    g_answer = 0;
    const uint64_t before = sink_->frames_written;
    ASSERT_TRUE(play(256, 1000, 2000));
    EXPECT_GT(sink_->frames_written, before);
  }
}

TEST_F(AlsaSinkTest, LipSyncTrim) {
  ASSERT_EQ(OMX_SetParameter(handle_, pvl_index(PVL_INDEX_SYNC_CHECK_FUNCTION),
                             reinterpret_cast<OMX_PTR>(scripted_check)),
            OMX_ErrorNone);
  set(PVL_INDEX_AUDIO_START_SYNC, {1});
  set(PVL_INDEX_AUDIO_LIPSYNC, {5000, 5000});
  const struct {
    int d;
    int64_t expect_frames;
  } rows[] = {{-120, 255}, {-50, 256}, {-200, 0}};
  int64_t pts = 10000;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.d);
    g_target_d = r.d;
    pts += 1000;  // a new 100 ms bucket: the trim is evaluated again
    // Enough queued audio for a delay above the minimum time (priming alone: 128 ms).
    const uint64_t before = sink_->frames_written;
    ASSERT_TRUE(play(256, 1000, pts));
    EXPECT_EQ(static_cast<int64_t>(sink_->frames_written - before), r.expect_frames);
  }
}

TEST_F(AlsaSinkTest, ChannelsMuteAndDisable) {
  // Another decoder's buffer never reaches the device.
  uint64_t before = sink_->frames_written;
  EXPECT_TRUE(play(256, 1000, 0, 1));
  EXPECT_EQ(sink_->frames_written, before);
  // A channel no decoder has is taken: nothing is heard until another is set.
  set(PVL_INDEX_AUDIO_OUTPUT_CHANNEL, {2});
  EXPECT_TRUE(play(256, 1000, 0, 0));
  EXPECT_TRUE(play(256, 1000, 0, 1));
  EXPECT_EQ(sink_->frames_written, before);
  // A channel change resets the device: the fade starts again over five buffers.
  set(PVL_INDEX_AUDIO_OUTPUT_CHANNEL, {1});
  EXPECT_EQ(sink_->fade_step, 0);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_TRUE(play(256, 1000, 0, 1));
    EXPECT_EQ(sink_->fade_step, std::min(i, 5));
  }
  // PCM disable fades out over five buffers, then silence keeps playing.
  set(PVL_INDEX_AUDIO_PCM_DISABLE, {1, 1});
  for (int i = 4; i >= 0; --i) {
    EXPECT_TRUE(play(256, 1000, 0, 1));
    EXPECT_EQ(sink_->fade_step, i);
  }
  before = sink_->frames_written;
  EXPECT_TRUE(play(256, 1000, 0, 1));
  EXPECT_EQ(sink_->frames_written, before + 256);
  // Mute drops buffers; unmute with start-sync and keep waits for the video.
  set(PVL_INDEX_AUDIO_START_SYNC, {1});
  set(PVL_INDEX_AUDIO_MUTE, {1, 1, 0});
  EXPECT_EQ(KVO_Get_Output_Enable(), 0);
  before = sink_->frames_written;
  EXPECT_TRUE(play(256, 1000, 0, 1));
  EXPECT_EQ(sink_->frames_written, before);
  set(PVL_INDEX_AUDIO_MUTE, {1, 0, 1});
  EXPECT_EQ(KVO_Get_Output_Enable(), 0);
  ASSERT_EQ(OMX_SetParameter(handle_, pvl_index(PVL_INDEX_AUDIO_SYNC_UNMUTE), nullptr),
            OMX_ErrorNone);
  EXPECT_EQ(KVO_Get_Output_Enable(), 1);
}

TEST_F(AlsaSinkTest, RecordsAndIndexesAreChecked) {
  omx_audiodec_pcm_mode pcm{};
  setHeader(&pcm, sizeof pcm);
  pcm.nChannels = 2;
  pcm.nBitPerSample = 16;
  pcm.nSamplingRate = 48000;
  pcm.eEndian = 1;
  const struct {
    uint32_t rate, channels, bits;
  } bad[] = {{0, 2, 16}, {48000, 0, 16}, {48000, 9, 16}, {48000, 2, 8}};
  for (const auto& b : bad) {
    omx_audiodec_pcm_mode p = pcm;
    p.nSamplingRate = b.rate;
    p.nChannels = b.channels;
    p.nBitPerSample = b.bits;
    EXPECT_EQ(OMX_SetParameter(handle_, OMX_IndexParamAudioPcm, &p), OMX_ErrorBadParameter);
  }
  uint32_t disable[2] = {1, 2};
  EXPECT_EQ(OMX_SetParameter(handle_, pvl_index(PVL_INDEX_AUDIO_PCM_DISABLE), disable),
            OMX_ErrorBadParameter);
  // Endianness word 0: signed 16-bit big-endian is what the device is asked for.
  pcm.eEndian = 0;
  EXPECT_EQ(OMX_SetParameter(handle_, OMX_IndexParamAudioPcm, &pcm), OMX_ErrorNone);
  snd_pcm_format_t format;
  ASSERT_EQ(snd_pcm_hw_params_get_format(sink_->hw, &format), 0);
  EXPECT_EQ(format, SND_PCM_FORMAT_S16_BE);
  // A second sink cannot be made while this one exists.
  auto* second = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
  EXPECT_EQ(omx_alsasink_component_Create(second), OMX_ErrorInsufficientResources);
  free(second);
}

TEST_F(AlsaSinkTest, DevicePrimingAndDelay) {
  EXPECT_EQ(KVOALSA_DelayMs(4000, 48000), 258);
  EXPECT_EQ(KVOALSA_DelayMs(16385, 48000), 0);
  EXPECT_EQ(KVOALSA_DelayMs(100, 0), 0);
  // After a reset the device holds exactly the priming: 6144 frames, not started.
  ASSERT_EQ(KVOALSA_SoundReset(sink_), 0);
  snd_pcm_state_t state;
  const int delay = KVOALSA_GetOutputDelay(sink_, &state);
  EXPECT_EQ(state, SND_PCM_STATE_PREPARED);
  EXPECT_EQ(delay, 6144 * 1000 / 48000);
}

TEST(AlsaFadeTest, FivePartRamp) {
  constexpr int kPairs = 100;
  std::vector<int16_t> s(2 * kPairs, 10000);
  KVOALSA_FadePcm(reinterpret_cast<uint8_t*>(s.data()), kPairs * 4, 2 * kPairs, 1);
  for (int i = 0; i < kPairs; i += 33) {
    EXPECT_EQ(s[2 * i], static_cast<int16_t>(10000.0f * (2 * kPairs + i) / (5 * kPairs))) << i;
    EXPECT_EQ(s[2 * i + 1], s[2 * i]);
  }
  std::vector<int16_t> t(2 * kPairs, -10000);
  KVOALSA_FadePcm(reinterpret_cast<uint8_t*>(t.data()), kPairs * 4, kPairs, 0);
  EXPECT_EQ(t[0], static_cast<int16_t>(-10000.0f * kPairs / (5 * kPairs)));
  EXPECT_EQ(t[2 * (kPairs - 1)], static_cast<int16_t>(-10000.0f * 1 / (5 * kPairs)));
}

}  // namespace

namespace {

// The device end to end: what the output plug-in wrote to kvo.wav, for a
// little-endian and a big-endian play format (the plug-in writes both as the
// same little-endian samples).
class AlsaSinkFormats : public AlsaSinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AlsaSinkFormats, PrimingThenFadeInThenThePcm) {
  const bool big_endian = GetParam();
  set_mixer(kvo::alsa::kVolumeNumid, kvo::alsa::kVolumeMax,
            kvo::alsa::kVolumeMax);  // 0 dB: samples as sent
  if (big_endian) {
    omx_audiodec_pcm_mode pcm{};
    setHeader(&pcm, sizeof pcm);
    pcm.nChannels = 2;
    pcm.nBitPerSample = 16;
    pcm.nSamplingRate = 48000;
    pcm.eEndian = 0;
    ASSERT_EQ(OMX_SetParameter(handle_, OMX_IndexParamAudioPcm, &pcm), OMX_ErrorNone);
  }
  constexpr int kFrames = 1024;
  constexpr int kBuffers = 12;
  for (int i = 0; i < kBuffers; ++i) ASSERT_TRUE(play(kFrames, 8000, 0, 0, 3000, big_endian));
  // Played in real time: the priming, then the buffers (0.39 s in all).
  const size_t want = (6144 + kBuffers * kFrames) * 2;
  std::vector<int16_t> wav;
  for (int i = 0; i < 300 && wav.size() < want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    wav = wav_samples();
  }
  ASSERT_GE(wav.size(), want);
  for (size_t k = 0; k < 6144 * 2; ++k) ASSERT_EQ(wav[k], 0) << k;  // the priming
  const int16_t* pcm = wav.data() + 6144 * 2;
  // Five buffers fade in by (s N + i) / 5N; from the sixth on the PCM as sent.
  const int16_t full = pcm[2 * (kBuffers - 1) * kFrames];
  ASSERT_EQ(full, 8000);
  for (int b = 0; b < 5; ++b) {
    for (int i : {0, kFrames / 2, kFrames - 1}) {
      const double expect = full * static_cast<double>(b * kFrames + i) / (5 * kFrames);
      EXPECT_NEAR(pcm[2 * (b * kFrames + i)], expect, 2.0) << b << " " << i;
    }
  }
  for (int k = 5 * kFrames; k < kBuffers * kFrames; ++k) ASSERT_EQ(pcm[2 * k], full) << k;
}

INSTANTIATE_TEST_SUITE_P(Endianness, AlsaSinkFormats, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "BigEndian" : "LittleEndian");
                         });

// A buffer larger than the room in the device is written over several waits
// (here the room after the priming and five small buffers, then what the
// device has played when it wakes the write); every frame reaches the device
// once, in order.
TEST_F(AlsaSinkTest, PartialWritesSendEachFrameOnceInOrder) {
  set_mixer(kvo::alsa::kVolumeNumid, kvo::alsa::kVolumeMax, kvo::alsa::kVolumeMax);  // 0 dB
  constexpr int kSmall = 256, kLarge = 10960;  // 6144 + 5 x 256 = 7424 queued: room for 8960
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(play(kSmall, 0, 0));  // past the fade-in
  OMX_BUFFERHEADERTYPE* b;
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !free_.empty(); }));
    b = free_.back();
    free_.pop_back();
    returned_ = nullptr;
  }
  auto* s = reinterpret_cast<int16_t*>(b->pBuffer);
  for (int k = 0; k < kLarge; ++k) {
    s[2 * k] = static_cast<int16_t>(k + 1);
    s[2 * k + 1] = static_cast<int16_t>(-(k + 1));
  }
  const uint32_t trailer[2] = {48000, 2};
  std::memcpy(b->pBuffer + kLarge * 4, trailer, 8);
  b->nFilledLen = kLarge * 4 + 8;
  b->nOffset = 0;
  b->nTimeStamp = 0;
  b->nDecoderIndex = 0;
  const uint64_t before = sink_->frames_written;
  const uint32_t recoveries = sink_->recoveries;
  ASSERT_EQ(OMX_EmptyThisBuffer(handle_, b), OMX_ErrorNone);
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(3), [&] { return returned_ == b; }));
  }
  EXPECT_EQ(sink_->frames_written - before, static_cast<uint64_t>(kLarge));
  EXPECT_EQ(sink_->recoveries, recoveries);  // no stall, no underrun
  const std::vector<int16_t> wav = wav_samples();
  const size_t at = (6144 + 5 * kSmall) * 2;
  ASSERT_GE(wav.size(), at + kLarge * 2);
  for (int k = 0; k < kLarge; ++k) {
    ASSERT_EQ(wav[at + 2 * k], k + 1) << k;
    ASSERT_EQ(wav[at + 2 * k + 1], -(k + 1)) << k;
  }
}

// A device that is full and never plays (its start threshold above its
// buffer): a write waits for room with the device's lock released. Nothing
// frees room: it gives up after the budget's time (34 waits of 10 ms at
// 48 kHz), says so and recovers. A reset on another thread while it waits
// wakes it at once: the rest goes into the re-primed device, no give-up.
TEST_F(AlsaSinkTest, AFullDeviceWaitsForRoomUntilTheBudgetOrAReset) {
  sink_->start_threshold = 1 << 20;
  sink_->configure_pending = 1;
  ASSERT_EQ(KVOALSA_SoundSetting(sink_), 0);
  constexpr int kRoom = 16384 - 6144;  // after the priming
  constexpr int kFrames = kRoom + 2000;
  std::vector<int16_t> pcm(kFrames * 2, 100);
  auto write = [&] {
    return KVOALSA_SoundWrite(sink_, reinterpret_cast<const uint8_t*>(pcm.data()), kFrames * 4);
  };
  const std::string hang_up = "[ALSAOUT] Write Hang Up";
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();

  // Nothing frees room.
  uint32_t recoveries = sink_->recoveries;
  uint64_t before = sink_->frames_written;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(write(), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(335));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(sink_->frames_written - before, static_cast<uint64_t>(kRoom));
  EXPECT_EQ(sink_->recoveries, recoveries + 1);
  std::string log = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_NE(log.find(hang_up), std::string::npos) << log;

  // A reset while it waits. The first part is counted under the device lock,
  // which the write gives up only to wait: the reset comes during the wait.
  recoveries = sink_->recoveries;
  before = sink_->frames_written;
  std::thread reset([&] {
    while (sink_->frames_written - before < static_cast<uint64_t>(kRoom)) std::this_thread::yield();
    KVOALSA_SoundReset(sink_);
  });
  EXPECT_EQ(write(), 0);
  reset.join();
  EXPECT_EQ(sink_->frames_written - before, static_cast<uint64_t>(kFrames));
  EXPECT_EQ(sink_->recoveries, recoveries + 1);  // the reset's own
  log = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_EQ(log.find(hang_up), std::string::npos) << log;
  // The device holds the priming and the rest of the buffer.
  snd_pcm_state_t state;
  EXPECT_EQ(KVOALSA_GetOutputDelay(sink_, &state), (6144 + kFrames - kRoom) * 1000 / 48000);
  EXPECT_EQ(state, SND_PCM_STATE_PREPARED);
}

// A write that fails with an error other than an underrun (here the device
// was dropped under the sink, so it is no longer prepared) says so, loses the
// rest of its buffer and recovers the device: the next buffer plays.
TEST_F(AlsaSinkTest, AWriteErrorRecoversTheDevice) {
  std::vector<int16_t> pcm(1024 * 2, 100);
  auto write = [&] {
    return KVOALSA_SoundWrite(sink_, reinterpret_cast<const uint8_t*>(pcm.data()), 1024 * 4);
  };
  ASSERT_EQ(snd_pcm_drop(sink_->handle_pcm), 0);
  ASSERT_EQ(snd_pcm_state(sink_->handle_pcm), SND_PCM_STATE_SETUP);
  const uint32_t recoveries = sink_->recoveries;
  testing::internal::CaptureStderr();
  EXPECT_EQ(write(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Cannot send any data to the audio device default ("), std::string::npos)
      << err;
  EXPECT_EQ(sink_->recoveries, recoveries + 1);
  EXPECT_EQ(sink_->ready, 1);
  snd_pcm_state_t state;
  EXPECT_EQ(KVOALSA_GetOutputDelay(sink_, &state), 6144 * 1000 / 48000) << "primed again";
  EXPECT_EQ(state, SND_PCM_STATE_PREPARED);
  const uint64_t before = sink_->frames_written;
  EXPECT_EQ(write(), 0);
  EXPECT_EQ(sink_->frames_written - before, 1024u);
  EXPECT_EQ(sink_->recoveries, recoveries + 1);
}

// Start supervision. The output plug-in's test hook holds each start of the
// stream: held 300 ms, the stream starts later than the 170 ms the start
// threshold lasts at 48 kHz after the first complete write, and the next
// check recovers it (new priming, fade again). Without the hold the start
// delay is measured and logged once.
TEST_F(AlsaSinkTest, StartHeldTooLongIsRecovered) {
  ASSERT_EQ(OMX_SetParameter(handle_, pvl_index(PVL_INDEX_SYNC_CHECK_FUNCTION),
                             reinterpret_cast<OMX_PTR>(scripted_check)),
            OMX_ErrorNone);
  g_answer = 0;
  const std::string line = "[ALSASINK] Threshold(8192-48000-170) Output Delay(";
  auto count_lines = [&](const std::string& log) {
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  ASSERT_EQ(setenv("KVO_ALSA_START_HOLD_MS", "300", 1), 0);
  const uint32_t recoveries = sink_->recoveries;
  int64_t pts = 5000;
  // Priming (6144) + the first buffer: below the threshold; the second starts
  // the stream (held); the third's check finds it started too late.
  for (int i = 0; i < 3; ++i, pts += 21) ASSERT_TRUE(play(1024, 1000, pts));
  unsetenv("KVO_ALSA_START_HOLD_MS");
  EXPECT_EQ(sink_->recoveries, recoveries + 1);
  EXPECT_EQ(sink_->start_delay_measured, 0);
  std::string log = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_EQ(count_lines(log), 0) << log;
  // The third buffer was the first write after the recovery; the fourth
  // starts the stream at once; the fifth's check measures the start delay.
  for (int i = 0; i < 6; ++i, pts += 21) ASSERT_TRUE(play(1024, 1000, pts));
  EXPECT_EQ(sink_->recoveries, recoveries + 1);
  EXPECT_EQ(sink_->start_delay_measured, 1);
  EXPECT_LE(sink_->start_delay_ms, 170);
  log = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_EQ(count_lines(log), 1) << log;
}

}  // namespace
