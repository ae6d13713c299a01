// Mute, reset, reconfiguration and output-channel changes while the sink
// plays (also run under the thread sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "avout/audio/omx_alsasink_component.h"
#include "pipeline/omx/omx_core.h"
#include "tests/platform/alsa/alsa_fixture.h"

namespace {

// Plays PCM through the sink on a feeder thread while the test thread keeps changing its settings,
// so that both reach the component at once. The Client is what the threads share: on_empty puts
// returned buffers on its free list, the feeder takes them off again, and on_event records the
// state last reached. Both callbacks lock the mutex and notify the one condition variable, which
// serves the feeder and wait_state alike. The component is led from Loaded through Idle to
// Executing and back, with the feeder running only in between.
struct Client {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<OMX_BUFFERHEADERTYPE*> free;
  OMX_STATETYPE state = OMX_StateLoaded;
};

OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2,
                       OMX_PTR) {
  auto* c = static_cast<Client*>(app);
  std::lock_guard lock(c->mutex);
  if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet)
    c->state = static_cast<OMX_STATETYPE>(d2);
  c->cv.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE on_empty(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
  auto* c = static_cast<Client*>(app);
  std::lock_guard lock(c->mutex);
  c->free.push_back(b);
  c->cv.notify_all();
  return OMX_ErrorNone;
}

bool wait_state(Client& c, OMX_STATETYPE s) {
  std::unique_lock lock(c.mutex);
  // The predicate is tested before sleeping, so a state reached before the call is not missed.
  // After 5 s the result is false instead of a hang.
  return c.cv.wait_for(lock, std::chrono::seconds(5), [&] { return c.state == s; });
}

class AlsaSinkThreadsTest : public kvo::test::AlsaTest {};

TEST_F(AlsaSinkThreadsTest, ChangesDuringPlayback) {
  testing::internal::CaptureStdout();
  Client client;
  auto* h = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
  ASSERT_EQ(omx_alsasink_component_Create(h), OMX_ErrorNone);
  OMX_CALLBACKTYPE callbacks = {on_event, on_empty, nullptr};
  h->SetCallbacks(h, &callbacks, &client);
  OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  std::vector<OMX_BUFFERHEADERTYPE*> all;
  for (int i = 0; i < 20; ++i) {
    OMX_BUFFERHEADERTYPE* b = nullptr;
    // Allocation comes between the Idle command and the wait for it: in OpenMAX the move from
    // Loaded to Idle completes only when the enabled ports have their buffers.
    ASSERT_EQ(OMX_AllocateBuffer(h, &b, 0, nullptr, 131072), OMX_ErrorNone);
    all.push_back(b);
    client.free.push_back(b);
  }
  ASSERT_TRUE(wait_state(client, OMX_StateIdle));
  OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
  ASSERT_TRUE(wait_state(client, OMX_StateExecuting));

  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    int sent = 0;
    while (!stop) {
      OMX_BUFFERHEADERTYPE* b = nullptr;
      {
        std::unique_lock lock(client.mutex);
        // The 50 ms limit lets the loop look at stop again even when no buffer comes back, so join
        // cannot wait for ever.
        if (!client.cv.wait_for(lock, std::chrono::milliseconds(50),
                                [&] { return !client.free.empty(); }))
          continue;
        b = client.free.back();
        client.free.pop_back();
      }
      auto* s = reinterpret_cast<int16_t*>(b->pBuffer);
      for (int i = 0; i < 2 * 480; ++i) s[i] = static_cast<int16_t>(i * 13);
      const uint32_t trailer[2] = {48000, 2};
      // The rate and channel count follow the samples: 480 stereo 16-bit frames take 1920 bytes,
      // the trailer 8 more, so nFilledLen is 1928.
      std::memcpy(b->pBuffer + 480 * 4, trailer, 8);
      b->nFilledLen = 480 * 4 + 8;
      b->nTimeStamp = 0;
      b->nDecoderIndex = static_cast<OMX_U32>(sent++ % 2);
      // Called with the mutex released, because on_empty takes the same non-recursive mutex.
      OMX_EmptyThisBuffer(h, b);
    }
  });
  omx_audiodec_pcm_mode pcm{};
  setHeader(&pcm, sizeof pcm);
  pcm.nChannels = 2;
  pcm.nBitPerSample = 16;
  pcm.eEndian = 1;
  // The settings repeat every 2, 3 and 4 rounds, so 12 rounds run through their whole common
  // cycle. Round 9, for example, has channel 1, mute, 44100 Hz and disable together.
  for (int round = 0; round < 12; ++round) {
    uint32_t channel[1] = {static_cast<uint32_t>(round % 2)};
    EXPECT_EQ(OMX_SetParameter(h, pvl_index(PVL_INDEX_AUDIO_OUTPUT_CHANNEL), channel),
              OMX_ErrorNone);
    pvl_audio_mute mute{0, static_cast<uint32_t>(round % 3 == 0), 0};
    OMX_SetParameter(h, pvl_index(PVL_INDEX_AUDIO_MUTE), &mute);
    pcm.nSamplingRate = round % 2 ? 44100 : 48000;
    OMX_SetParameter(h, OMX_IndexParamAudioPcm, &pcm);
    uint32_t disable[2] = {static_cast<uint32_t>(round % 4 == 1), 0};
    OMX_SetParameter(h, pvl_index(PVL_INDEX_AUDIO_PCM_DISABLE), disable);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  // The feeder is joined before the sink leaves Executing, so no buffer is sent during the
  // shutdown.
  stop = true;
  feeder.join();
  auto* sink = static_cast<omx_alsasink_component_PrivateType*>(h->pComponentPrivate);
  EXPECT_GT(sink->frames_written.load(), 0u);
  OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  EXPECT_TRUE(wait_state(client, OMX_StateIdle));
  OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
  // The wait for Loaded comes after this loop, since that transition completes once the buffers
  // are freed.
  for (auto* b : all) OMX_FreeBuffer(h, 0, b);
  EXPECT_TRUE(wait_state(client, OMX_StateLoaded));
  h->ComponentDeInit(h);
  free(h);
  testing::internal::GetCapturedStdout();
}

}  // namespace
