// The audio decoder component on its own buffer thread, driven as a client:
// real codecs, buffers given and taken back through the OpenMAX calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "avout/audio/omx_audiodec_component.h"
#include "common/kvo_memory.h"
#include "pipeline/demux_component/es_ring.h"
#include "pipeline/graph/pvl_vendor_index.h"
#include "pipeline/omx/omx_core.h"
#include "tests/support/platform_root.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A copy of one finished output buffer, made in FillBufferDone, because refill hands the buffer
// itself back to the component to be written again.
struct Output {
  Bytes data;
  int64_t timestamp;
  uint32_t decoder_index, frame_index;
};

// The ADTS frames of a file.
std::vector<Bytes> adts_frames(const Bytes& file) {
  std::vector<Bytes> out;
  for (size_t at = 0; at + 7 <= file.size();) {
    // The 13-bit frame length, header included, is spread over three bytes: two low bits of byte
    // 3, all of byte 4, three high bits of byte 5. With 0x80, 0x2A, 0x7F that is 0 + 336 + 3 =
    // 339.
    const size_t len = ((file[at + 3] & 3u) << 11) | (file[at + 4] << 3) | (file[at + 5] >> 5);
    // A length below the 7 header bytes is no frame, and a length of 0 would keep the loop in
    // place for ever. A frame cut off by the end of the file is left out.
    if (len < 7 || at + len > file.size()) break;
    out.emplace_back(file.begin() + static_cast<long>(at),
                     file.begin() + static_cast<long>(at + len));
    at += len;
  }
  return out;
}

// Turns the asynchronous component into one a test can call step by step. SetUp brings it to
// Executing with its output buffers handed over; feed then sends one input and blocks until that
// input returns. The callbacks pass results over through the members guarded by mutex_ and wake
// the waiting test through cv_.
class AudioDecoderTest : public ::testing::Test {
 protected:
  // Lies outside the decoder indices the tests put into headers, including the invalid index 2, so
  // feed can tell "no header" from a bad one.
  static constexpr uint32_t kUntagged = 0xFFFFFFFF;

  void SetUp() override {
    const std::string dir = kvo::test::testdata_dir();
    // Skipping here leaves handle_ null and capturing_ false, and TearDown relies on both to know
    // that there is nothing to undo.
    if (dir.empty()) GTEST_SKIP() << "no shared test data";
    std::ifstream in(dir + "/aac/lc_48k_ffmpeg.aac", std::ios::binary);
    frames_ = adts_frames(Bytes(std::istreambuf_iterator<char>(in), {}));
    ASSERT_GT(frames_.size(), 60u);
    handle_ = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    ASSERT_EQ(omx_audiodec_component_Create(handle_), OMX_ErrorNone);
    callbacks_ = {EventHandler, EmptyBufferDone, FillBufferDone};
    ASSERT_EQ(handle_->SetCallbacks(handle_, &callbacks_, this), OMX_ErrorNone);
    ASSERT_EQ(OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    for (OMX_U32 port = 0; port < 3; ++port) {
      // Ports 0 and 1 take the input of decoders 0 and 1, port 2 gives the PCM. All three must be
      // populated before Idle can be reached, so the wait follows the loop.
      const OMX_U32 count = port < 2 ? 32 : 20;
      for (OMX_U32 i = 0; i < count; ++i) {
        OMX_BUFFERHEADERTYPE* b = nullptr;
        ASSERT_EQ(OMX_AllocateBuffer(handle_, &b, port, nullptr, port < 2 ? 1024 : 131072),
                  OMX_ErrorNone);
        (port < 2 ? free_in_[port] : free_out_).push_back(b);
        if (port == 2) all_out_.push_back(b);
      }
    }
    ASSERT_TRUE(wait_state(OMX_StateIdle));
    ASSERT_EQ(OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateExecuting, nullptr),
              OMX_ErrorNone);
    ASSERT_TRUE(wait_state(OMX_StateExecuting));
    for (OMX_BUFFERHEADERTYPE* b : free_out_) OMX_FillThisBuffer(handle_, b);
    // The component holds these buffers now; FillBufferDone puts each one back on the list when it
    // is filled.
    free_out_.clear();
    ring_.assign(1 << 16, 0);
    // Both decoder indices get the same memory, so feed needs one write position for the two of
    // them.
    kvo_es_ring_publish(KVO_ES_KIND_AUDIO, 0, ring_.data(), static_cast<uint32_t>(ring_.size()));
    kvo_es_ring_publish(KVO_ES_KIND_AUDIO, 1, ring_.data(), static_cast<uint32_t>(ring_.size()));
    // Capturing starts last, so that a failed assertion earlier in SetUp is printed normally.
    // capturing_ tells TearDown that there is a capture to end.
    testing::internal::CaptureStdout();
    capturing_ = true;
  }

  void TearDown() override {
    if (capturing_) log_ += testing::internal::GetCapturedStdout();
    if (HasFailure()) std::fprintf(stderr, "%s", log_.c_str());  // the failures were captured too
    if (!handle_) return;
    kvo_es_ring_withdraw(KVO_ES_KIND_AUDIO, 0);
    kvo_es_ring_withdraw(KVO_ES_KIND_AUDIO, 1);
    // Idle is still in the set from SetUp; without clearing it the wait below would succeed before
    // the component had stopped.
    forget_states();
    OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    EXPECT_TRUE(wait_state(OMX_StateIdle));
    forget_states();
    OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
    std::vector<OMX_BUFFERHEADERTYPE*> inputs[2];
    {
      // The lists are copied under the lock and the buffers freed outside it, so no component call
      // is made with mutex_ held.
      std::lock_guard lock(mutex_);
      inputs[0] = free_in_[0];
      inputs[1] = free_in_[1];
    }
    for (int p = 0; p < 2; ++p)
      for (auto* b : inputs[p]) OMX_FreeBuffer(handle_, p, b);
    // Output buffers are freed from all_out_, since free_out_ lacks those that were last handed to
    // the component.
    for (auto* b : all_out_) OMX_FreeBuffer(handle_, 2, b);
    EXPECT_TRUE(wait_state(OMX_StateLoaded));
    handle_->ComponentDeInit(handle_);
    free(handle_);
  }

  // The log so far (standard output of the component).
  std::string log() {
    // Reading the captured text also ends the capture, so a new one is started at once and log_
    // collects the pieces. Calling this repeatedly therefore loses nothing.
    log_ += testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return log_;
  }

  void forget_states() {
    std::lock_guard lock(mutex_);
    states_.clear();
  }

  bool wait_state(OMX_STATETYPE s) {
    std::unique_lock lock(mutex_);
    // states_ is a set, so a state counts as reached even if it was reported before the wait
    // began. To wait for a second visit, call forget_states first.
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return states_.count(s) > 0; });
  }

  void set(uint32_t index, std::initializer_list<uint32_t> words) {
    std::vector<uint32_t> w(words);
    // The words are passed as the raw parameter structure, so their number and order must match
    // what the index expects. A failed assertion leaves this helper, not the test that called it.
    ASSERT_EQ(OMX_SetParameter(handle_, pvl_index(index), w.data()), OMX_ErrorNone);
  }
  // The last word is the run flag: 1 starts the decoder, and RequestsAndModes sends 0 by hand to
  // stop it.
  void start(uint32_t decoder, uint32_t codec = KVO_PVL_AUDIO_CODEC_AAC_ADTS) {
    set(PVL_INDEX_AUDIO_DECODER_START, {decoder, codec, 1});
  }

  // Feeds one input buffer and waits until it comes back; returns the outputs
  // it produced. decoder: kUntagged (pBuffer holds the stream) or the in-band header's index.
  std::vector<Output> feed(const Bytes& es, int64_t ts, uint32_t decoder = kUntagged,
                           uint32_t country = OMX_DECODE_MODE_JAPAN, uint32_t packet_flags = 0) {
    // Any index but 1 goes in through port 0, which also lets a test send the invalid index 2.
    const int port = decoder == 1 ? 1 : 0;
    OMX_BUFFERHEADERTYPE* b;
    {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !free_in_[port].empty(); })) {
        ADD_FAILURE() << "no free input buffer";
        return {};
      }
      b = free_in_[port].back();
      free_in_[port].pop_back();
      // Results of the previous call are dropped under the lock before the new input is sent, so
      // what is collected below belongs to this one.
      outputs_.clear();
      returned_ = nullptr;
    }
    if (decoder == kUntagged) {
      // The stream must fit the 1024 bytes allocated for an input buffer; nothing here cuts it.
      std::memcpy(b->pBuffer, es.data(), es.size());
    } else {
      std::memcpy(ring_.data() + ring_at_, es.data(), es.size());
      qmrl_write_header(b->pBuffer, static_cast<uint32_t>(ring_at_), decoder);
      // Wrapping at half of the ring keeps each write from crossing its end, as long as a unit is
      // no longer than that half. At position 32700 a unit of 300 bytes ends at 33000, and the
      // next one starts at 33000 % 32768 = 232.
      ring_at_ = (ring_at_ + es.size()) % (ring_.size() / 2);
    }
    // For a tagged buffer this is the length of the unit in the ring, not of the header that
    // pBuffer holds.
    b->nFilledLen = static_cast<OMX_U32>(es.size());
    b->nOffset = 0;
    b->nTimeStamp = ts;
    b->nFlags = 0;
    b->nDecodeMode = country;
    b->nPacketFlags = packet_flags;
    EXPECT_EQ(OMX_EmptyThisBuffer(handle_, b), OMX_ErrorNone);
    std::vector<Output> got;
    {
      std::unique_lock lock(mutex_);
      // The returned input marks the end of its decoding, so the outputs are expected to have
      // arrived by then. Output that came later would be missing from the result.
      EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(5), [&] { return returned_ == b; }));
      got = outputs_;
    }
    refill();
    return got;
  }

  void refill() {
    std::vector<OMX_BUFFERHEADERTYPE*> again;
    {
      std::lock_guard lock(mutex_);
      // Swapping empties the shared list under the lock; the buffers are then handed over without
      // it, because FillBufferDone locks the same mutex.
      again.swap(free_out_);
    }
    for (auto* b : again) OMX_FillThisBuffer(handle_, b);
  }

  omx_audiodec_component_PrivateType* priv() {
    return static_cast<omx_audiodec_component_PrivateType*>(handle_->pComponentPrivate);
  }

  static OMX_ERRORTYPE EventHandler(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                    OMX_U32 d2, OMX_PTR) {
    auto* t = static_cast<AudioDecoderTest*>(app);
    std::lock_guard lock(t->mutex_);
    if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet)
      t->states_.insert(static_cast<OMX_STATETYPE>(d2));
    if (e == OMX_EventPortSettingsChanged) {
      ++t->port_settings_;
      // While the counter is above zero, each announcement of new port settings is answered with
      // an error and uses up one refusal. port_settings_ counts refused announcements too.
      if (t->refuse_settings_ > 0) {
        --t->refuse_settings_;
        t->cv_.notify_all();
        return OMX_ErrorUndefined;
      }
    }
    t->cv_.notify_all();
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE EmptyBufferDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    auto* t = static_cast<AudioDecoderTest*>(app);
    std::lock_guard lock(t->mutex_);
    // Sorts the buffer back to the port it was allocated on, as feed and TearDown both pick
    // buffers by port.
    t->free_in_[b->nInputPortIndex == 1 ? 1 : 0].push_back(b);
    t->returned_ = b;
    t->cv_.notify_all();
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE FillBufferDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    auto* t = static_cast<AudioDecoderTest*>(app);
    std::lock_guard lock(t->mutex_);
    // The bytes are copied here, before the buffer joins free_out_ and can be refilled.
    t->outputs_.push_back({Bytes(b->pBuffer, b->pBuffer + b->nFilledLen), b->nTimeStamp,
                           b->nDecoderIndex, b->nFrameIndex});
    t->free_out_.push_back(b);
    t->cv_.notify_all();
    return OMX_ErrorNone;
  }

  std::vector<Bytes> frames_;
  OMX_COMPONENTTYPE* handle_ = nullptr;
  OMX_CALLBACKTYPE callbacks_{};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::set<OMX_STATETYPE> states_;
  std::vector<OMX_BUFFERHEADERTYPE*> free_in_[2];
  std::vector<OMX_BUFFERHEADERTYPE*> free_out_;
  std::vector<OMX_BUFFERHEADERTYPE*> all_out_;
  std::vector<Output> outputs_;
  // The input buffer that came back last; feed sets it to null and waits until it equals the
  // buffer just sent.
  OMX_BUFFERHEADERTYPE* returned_ = nullptr;
  int port_settings_ = 0;
  int refuse_settings_ = 0;
  Bytes ring_;
  // Next write position in ring_, kept below half of its size by feed.
  size_t ring_at_ = 0;
  bool capturing_ = false;
  std::string log_;
};

// Reads in the byte order of the host and at any alignment; four bytes must be present from the
// given position on.
uint32_t word(const Bytes& b, size_t at) {
  uint32_t w;
  std::memcpy(&w, b.data() + at, 4);
  return w;
}

TEST_F(AudioDecoderTest, UntaggedBuffersDecodeOnInstanceZero) {
  start(0);
  EXPECT_TRUE(feed(frames_[0], 1000000).empty());  // the first buffer opens the codec
  EXPECT_TRUE(priv()->instances[0].initialised);
  std::vector<Output> all;
  for (int i = 1; i < 10; ++i) {
    // 21333 µs is the length of one AAC frame, 1024 samples at 48 kHz.
    auto got = feed(frames_[i], 1000000 + i * 21333);
    all.insert(all.end(), got.begin(), got.end());
  }
  // Nine frames go in after the opening one; the test accepts one missing output.
  ASSERT_GE(all.size(), 8u);
  for (const Output& o : all) {
    // PCM, then the sample rate and the channel count.
    ASSERT_EQ(o.data.size(), 1024u * 4 + 8);
    // 1024 samples of two channels at 2 bytes each fill bytes 0 to 4095, so the rate sits at 4096
    // and the channel count at 4100.
    EXPECT_EQ(word(o.data, 4096), 48000u);
    EXPECT_EQ(word(o.data, 4100), 2u);
    EXPECT_EQ(o.decoder_index, 0u);
    EXPECT_EQ(o.frame_index, 0u);
  }
  // Ten buffers of one format lead to a single announcement, not one for each buffer.
  EXPECT_EQ(port_settings_, 1);
  EXPECT_NE(log().find("[ADEC][0] Audio DEC Initialized."), std::string::npos);
}

TEST_F(AudioDecoderTest, TwoFramesOfOneBufferAreTimedApart) {
  start(0);
  feed(frames_[0], 0);
  Bytes two = frames_[1];
  two.insert(two.end(), frames_[2].begin(), frames_[2].end());
  ASSERT_LE(two.size(), 1024u);
  const auto got = feed(two, 5000000, 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].timestamp, 5000000);
  EXPECT_EQ(got[1].timestamp, 5000000 + 21000);  // 1024 samples at 48 kHz: 21 ms
  EXPECT_EQ(got[0].frame_index, 0u);
  // The index counts frames within one input buffer; with one frame per buffer it stays 0, as the
  // test above checks.
  EXPECT_EQ(got[1].frame_index, 1u);
}

TEST_F(AudioDecoderTest, BadReferencesAreDropped) {
  start(0);
  feed(frames_[0], 0, 0);
  // Decoder index 2 in the header, and a unit reaching past its ring.
  EXPECT_TRUE(feed(frames_[1], 0, 2).empty());
  // This buffer is built by hand, because feed places a unit completely inside the ring.
  OMX_BUFFERHEADERTYPE* b;
  {
    std::lock_guard lock(mutex_);
    b = free_in_[0].back();
    free_in_[0].pop_back();
    returned_ = nullptr;
  }
  // The unit starts at 65526 and claims 100 bytes, so it would end 90 bytes past the 65536 of the
  // ring.
  qmrl_write_header(b->pBuffer, static_cast<uint32_t>(ring_.size() - 10), 0);
  b->nFilledLen = 100;
  b->nDecodeMode = 1;
  ASSERT_EQ(OMX_EmptyThisBuffer(handle_, b), OMX_ErrorNone);
  {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(5), [&] { return returned_ == b; }));
    EXPECT_TRUE(outputs_.empty());
  }
  const std::string l = log();
  EXPECT_NE(l.find("[ADEC] input dropped: decoder index (2)"), std::string::npos);
  EXPECT_NE(l.find("[ADEC] input dropped: unit outside its ring"), std::string::npos);
  // The instance decodes on.
  EXPECT_EQ(feed(frames_[2], 0, 0).size(), 1u);
}

TEST_F(AudioDecoderTest, OnlyTheOutputChannelIsHeard) {
  start(0);
  start(1);
  // The first buffer of each instance opens its codec and yields no PCM, so it is spent before
  // anything is counted.
  feed(frames_[0], 0, 0);
  feed(frames_[0], 0, 1);
  // Japan: both decode, only instance 0's PCM leaves.
  EXPECT_EQ(feed(frames_[1], 0, 0).size(), 1u);
  EXPECT_TRUE(feed(frames_[1], 0, 1).empty());
  // No PCM came out, yet the instance is open: the silence comes from the channel choice, not from
  // a decoder that was never started.
  EXPECT_TRUE(priv()->instances[1].initialised);
  set(PVL_INDEX_AUDIO_OUTPUT_CHANNEL, {1});
  EXPECT_TRUE(feed(frames_[2], 0, 0).empty());
  const auto sub = feed(frames_[2], 0, 1);
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub[0].decoder_index, 1u);
  // Elsewhere the other instance does not even decode.
  const uint32_t errors = priv()->instances[0].errors;
  // The bytes hold no ADTS frame, so decoding them would be expected to raise the error count. An
  // unchanged count shows that the unselected instance 0 left them alone.
  EXPECT_TRUE(feed(Bytes(300, 0x55), 0, 0, OMX_DECODE_MODE_OTHER).empty());
  EXPECT_EQ(priv()->instances[0].errors, errors);
  // Output disable: decoded, nothing emitted.
  set(PVL_INDEX_AUDIO_OUTPUT_DISABLE, {1, 1});
  EXPECT_TRUE(feed(frames_[3], 0, 1).empty());
  set(PVL_INDEX_AUDIO_OUTPUT_DISABLE, {1, 0});
  EXPECT_EQ(feed(frames_[4], 0, 1).size(), 1u);
  EXPECT_NE(log().find("[ADEC] Change Audio Output to Ch[1] \n"), std::string::npos);
}

TEST_F(AudioDecoderTest, DiscontinuityMutesFiveFrames) {
  start(0);
  feed(frames_[0], 0, 0);
  feed(frames_[1], 0, 0);
  std::vector<size_t> sizes;
  // Only frame 2 carries the discontinuity flag. Frames 2 to 6 are muted, the flagged one
  // included, and frame 7 is the first to be heard again.
  for (int i = 2; i < 10; ++i) sizes.push_back(feed(frames_[i], 0, 0, 1, i == 2 ? 1 : 0).size());
  EXPECT_EQ(sizes, (std::vector<size_t>{0, 0, 0, 0, 0, 1, 1, 1}));
  EXPECT_NE(log().find("!!! AdecDiscontinuity !!!"), std::string::npos);
}

TEST_F(AudioDecoderTest, ErrorsMuteAndReopenAfterTwenty) {
  start(0);
  feed(frames_[0], 0, 0);
  // Whole ADTS frames whose payload is noise: each one a decode error.
  Bytes junk = frames_[1];
  // The 7 header bytes stay as they were, so the frame length still matches and the error arises
  // in the payload. The pattern is computed, which makes each run the same.
  for (size_t k = 7; k < junk.size(); ++k) junk[k] = static_cast<uint8_t>(k * 37 + 11);
  for (int i = 0; i < 20; ++i) feed(junk, 0, 0);
  // Twenty errors are still tolerated with the codec open; the limit is passed by the next one.
  EXPECT_EQ(priv()->instances[0].errors, 20u);
  EXPECT_TRUE(priv()->instances[0].initialised);
  feed(junk, 0, 0);
  EXPECT_FALSE(priv()->instances[0].initialised);  // the 21st: re-open with the next buffer
  feed(frames_[1], 0, 0);                          // re-opens the codec
  EXPECT_TRUE(priv()->instances[0].initialised);
  EXPECT_EQ(priv()->instances[0].coding_type, ADEC_CODING_AAC);
  EXPECT_NE(log().find("vqk adec err("), std::string::npos);
}

TEST_F(AudioDecoderTest, RequestsAndModes) {
  start(0);
  feed(frames_[0], 0, 0);
  // AC-3 keeps the current codec.
  start(0, KVO_PVL_AUDIO_CODEC_AC3);
  // One more buffer goes through before the check, so that a codec change made only when input
  // arrives would show.
  feed(frames_[1], 0, 0);
  EXPECT_EQ(priv()->instances[0].coding_type, ADEC_CODING_AAC);
  EXPECT_EQ(priv()->instances[0].framing, 1);
  EXPECT_EQ(feed(frames_[2], 0, 0).size(), 1u);
  // Stop: inputs are taken and dropped; a restart opens again.
  set(PVL_INDEX_AUDIO_DECODER_START, {0, KVO_PVL_AUDIO_CODEC_AAC_ADTS, 0});
  // feed also checks that the input comes back, so a stopped decoder must still return its buffers
  // or the client would run out of them.
  EXPECT_TRUE(feed(frames_[3], 0, 0).empty());
  EXPECT_EQ(priv()->instances[0].running.load(), 0);
  start(0);
  // Empty again because this buffer opens the codec after the restart; the next one gives PCM.
  EXPECT_TRUE(feed(frames_[4], 0, 0).empty());
  EXPECT_EQ(feed(frames_[5], 0, 0).size(), 1u);
  // Audio mode above 2 is stored as 2; index 2 of output-disable is ignored.
  set(PVL_INDEX_AUDIO_MODE, {3});
  EXPECT_EQ(priv()->audio_mode.load(), 2u);
  set(PVL_INDEX_AUDIO_OUTPUT_DISABLE, {2, 1});
  // Output from instance 0 shows that the out-of-range index was not applied to it by mistake.
  EXPECT_EQ(feed(frames_[6], 0, 0).size(), 1u);
  // MPEG audio request switches the codec.
  start(0, KVO_PVL_AUDIO_CODEC_MPEG);
  feed(frames_[7], 0, 0);
  EXPECT_EQ(priv()->instances[0].coding_type, ADEC_CODING_MP2);
}

TEST_F(AudioDecoderTest, RefusedPortSettingsAreAnnouncedAgain) {
  start(0);
  feed(frames_[0], 0, 0);
  // One refusal: the frame that triggered the announcement is not emitted, and the next frame
  // causes a second announcement, which is accepted. That makes two in port_settings_.
  refuse_settings_ = 1;
  EXPECT_TRUE(feed(frames_[1], 0, 0).empty());
  EXPECT_EQ(feed(frames_[2], 0, 0).size(), 1u);
  EXPECT_EQ(port_settings_, 2);
}

// Checks parameters and constructors on components that stay in Loaded, so it needs neither
// buffers nor test data and does not use the fixture.
TEST(AudioDecoderParamsTest, RolesExtensionsAndVariants) {
  auto* h = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
  ASSERT_EQ(omx_audiodec_component_Create(h), OMX_ErrorNone);
  OMX_PARAM_COMPONENTROLETYPE role{};
  setHeader(&role, sizeof role);
  std::strcpy(reinterpret_cast<char*>(role.cRole), "audio_decoder.mp2_dec");
  EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamStandardComponentRole, &role), OMX_ErrorNone);
  // The name is wiped first, so the comparison below can succeed only if the component writes the
  // role back.
  std::memset(role.cRole, 0, sizeof role.cRole);
  EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamStandardComponentRole, &role), OMX_ErrorNone);
  EXPECT_STREQ(reinterpret_cast<char*>(role.cRole), "audio_decoder.mp2_dec");
  std::strcpy(reinterpret_cast<char*>(role.cRole), "audio_decoder.none");
  testing::internal::CaptureStdout();
  EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamStandardComponentRole, &role), OMX_ErrorBadParameter);
  EXPECT_NE(
      testing::internal::GetCapturedStdout().find("ERROR omx_audiodec_component_SetParameter"),
      std::string::npos);
  omx_audiodec_pcm_mode pcm{};
  setHeader(&pcm, sizeof pcm);
  pcm.nPortIndex = 2;
  EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamAudioPcm, &pcm), OMX_ErrorNone);
  EXPECT_EQ(pcm.nChannels, 2u);
  EXPECT_EQ(pcm.nSamplingRate, 48000u);
  EXPECT_EQ(pcm.nChannelType, 2u);
  // The ports are numbered 0 to 2, so 3 is the first invalid one.
  pcm.nPortIndex = 3;
  EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamAudioPcm, &pcm), OMX_ErrorBadPortIndex);
  OMX_INDEXTYPE index;
  EXPECT_EQ(
      h->GetExtensionIndex(h, const_cast<char*>("OMX.kvo.index.config.dec.mediainfo"), &index),
      OMX_ErrorNone);
  EXPECT_EQ(static_cast<uint32_t>(index), 0x7f000002u);
  EXPECT_EQ(h->GetExtensionIndex(h, const_cast<char*>("OMX.kvo.other"), &index),
            OMX_ErrorBadParameter);
  h->ComponentDeInit(h);
  free(h);

  // Each row names a constructor with the coding and framing it must preset. Coding is checked on
  // instance 0 and framing on instance 1, so both instances are looked at.
  const struct {
    OMX_ERRORTYPE (*create)(OMX_HANDLETYPE);
    int32_t coding, framing;
  } variants[] = {{omx_audiodec_component_CreateAacAdts, ADEC_CODING_AAC, 1},
                  {omx_audiodec_component_CreateAacLatm, ADEC_CODING_AAC, 2},
                  {omx_audiodec_component_CreateMp2, ADEC_CODING_MP2, 0},
                  {omx_audiodec_component_CreateAc3, ADEC_CODING_AC3, 0}};
  for (const auto& v : variants) {
    auto* hv = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    ASSERT_EQ(v.create(hv), OMX_ErrorNone);
    auto* p = static_cast<omx_audiodec_component_PrivateType*>(hv->pComponentPrivate);
    EXPECT_EQ(p->instances[0].coding_type, v.coding);
    EXPECT_EQ(p->instances[1].framing, v.framing);
    // The variants have their output on port 1, unlike the full component, whose output is port 2.
    EXPECT_EQ(p->output_port, 1u);
    hv->ComponentDeInit(hv);
    free(hv);
  }
  auto* bad = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
  testing::internal::CaptureStdout();
  EXPECT_EQ(omx_audiodec_component_VariantConstructor(bad, "OMX.kvo.other", ADEC_CODING_MP2, 0),
            OMX_ErrorInvalidComponentName);
  EXPECT_NE(
      testing::internal::GetCapturedStdout().find("OMX_ErrorInvalidComponentName OMX.kvo.other"),
      std::string::npos);
  // The constructor refused the name, so just the handle memory is released, without
  // ComponentDeInit.
  free(bad);
}

}  // namespace

namespace {

// Unlike a discontinuity, where the flagged frame is itself one of the five, the mute here follows
// the bad frame: frame 2 fails, frames 3 to 7 are silent, and 8 and 9 are heard.
TEST_F(AudioDecoderTest, PreviousErrorMutesFiveFrames) {
  start(0);
  feed(frames_[0], 0, 0);
  // Shows that PCM was flowing before the error, so the silence afterwards is due to it.
  EXPECT_EQ(feed(frames_[1], 0, 0).size(), 1u);
  Bytes junk = frames_[2];
  for (size_t k = 7; k < junk.size(); ++k) junk[k] = static_cast<uint8_t>(k * 37 + 11);
  EXPECT_TRUE(feed(junk, 0, 0).empty());
  std::vector<size_t> sizes;
  for (int i = 3; i < 10; ++i) sizes.push_back(feed(frames_[i], 0, 0).size());
  EXPECT_EQ(sizes, (std::vector<size_t>{0, 0, 0, 0, 0, 1, 1}));
  EXPECT_NE(log().find("!!! Previous Error !!!"), std::string::npos);
}

}  // namespace

namespace {

// The decode callback called directly (no buffer thread), with buffers of
// exact sizes: an output too small for a frame gets nothing and is never
// written past; the configuration gathered before the codec opens never runs
// past its 32768 bytes.
struct DirectComponent {
  // A constructor cannot use ASSERT, so the result is kept in ok, which a test has to check before
  // it uses the component.
  explicit DirectComponent(OMX_ERRORTYPE (*create)(OMX_HANDLETYPE)) {
    h = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    ok = create(h) == OMX_ErrorNone;
  }
  ~DirectComponent() {
    h->ComponentDeInit(h);
    free(h);
  }
  omx_audiodec_component_PrivateType* priv() {
    return static_cast<omx_audiodec_component_PrivateType*>(h->pComponentPrivate);
  }
  // One call with an untagged input of `es` and an output of `out_size` bytes;
  // the bytes emitted.
  Bytes call(const Bytes& es, size_t out_size, size_t in_size = 0) {
    // The vectors have just the requested sizes, so under an address sanitizer a single byte read
    // or written past the end is reported. in_size can make the input buffer larger than its
    // content.
    Bytes in_buffer(std::max(in_size, es.size())), out_buffer(out_size);
    std::memcpy(in_buffer.data(), es.data(), es.size());
    OMX_BUFFERHEADERTYPE in{}, out{};
    setHeader(&in, sizeof in);
    setHeader(&out, sizeof out);
    in.pBuffer = in_buffer.data();
    in.nAllocLen = static_cast<OMX_U32>(in_buffer.size());
    in.nFilledLen = static_cast<OMX_U32>(es.size());
    in.nDecodeMode = OMX_DECODE_MODE_JAPAN;
    out.pBuffer = out_buffer.data();
    out.nAllocLen = static_cast<OMX_U32>(out_buffer.size());
    // Runs on the calling thread and is finished on return, so no lock or wait is needed. The
    // headers are new for each call, while the codec state lives on in the component between
    // calls.
    omx_audiodec_component_BufferMgmtCallback(h, &in, &out);
    EXPECT_LE(out.nFilledLen, out.nAllocLen);
    return Bytes(out_buffer.begin(), out_buffer.begin() + out.nFilledLen);
  }
  OMX_COMPONENTTYPE* h;
  bool ok;
};

TEST(AudioDecoderDirect, OutputsTooSmallForAFrameGetNothing) {
  const std::string dir = kvo::test::testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared test data";
  std::ifstream file(dir + "/aac/lc_48k_ffmpeg.aac", std::ios::binary);
  const auto frames = adts_frames(Bytes(std::istreambuf_iterator<char>(file), {}));
  ASSERT_GT(frames.size(), 10u);
  testing::internal::CaptureStdout();
  DirectComponent c(omx_audiodec_component_Create);
  ASSERT_TRUE(c.ok);
  pvl_decoder_start start{0, KVO_PVL_AUDIO_CODEC_AAC_ADTS, 1};
  ASSERT_EQ(OMX_SetParameter(c.h, pvl_index(PVL_INDEX_AUDIO_DECODER_START), &start), OMX_ErrorNone);
  EXPECT_TRUE(c.call(frames[0], 131072).empty());  // opens the codec
  const struct {
    size_t out;
    size_t emitted;
  } rows[] = {{16, 0},
              {1000, 0},
              {4096 + 8, 0} /* room is kept for the longest frame */,
              {131072, 4096 + 8}};
  // Frame 0 has opened the codec, so the rows use frames 1 to 4 in stream order.
  size_t k = 1;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.out);
    const Bytes got = c.call(frames[k++], r.out);
    // The third row would hold this frame exactly, 4096 + 8 bytes, and still gets nothing, so an
    // output buffer must not be sized by the usual frame length.
    EXPECT_EQ(got.size(), r.emitted);
    if (!got.empty()) {
      EXPECT_EQ(word(got, got.size() - 8), 48000u);
    }
  }
  testing::internal::GetCapturedStdout();
}

TEST(AudioDecoderDirect, ConfigurationStaysInsideItsBuffer) {
  // The AC-3 variant has no codec here: every first buffer is gathered as
  // configuration and the open tried again.
  testing::internal::CaptureStdout();
  DirectComponent c(omx_audiodec_component_CreateAc3);
  ASSERT_TRUE(c.ok);
  // The rows share one component, so config_len carries over and their order matters. 20000 +
  // 12768 = 32768 just fits; one more byte would make 32769, so gathering restarts at 1; 1 + 20000
  // = 20001; another 40000 would pass the end, so it restarts and keeps 32768.
  const struct {
    size_t bytes;
    uint32_t config_after;
  } rows[] = {
      {20000, 20000},                  // gathered
      {12768, 32768},                  // exactly full
      {1, 1},                          // would pass the end: starts again
      {20000, 20001}, {40000, 32768},  // a longer buffer: its first 32768 bytes, from the start
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.bytes);
    Bytes es(r.bytes, 0x5A);
    EXPECT_TRUE(c.call(es, 131072).empty());
    EXPECT_EQ(c.priv()->instances[0].config_len, r.config_after);
    // The codec has to stay closed for the next row to be gathered as configuration too.
    EXPECT_FALSE(c.priv()->instances[0].initialised);
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
