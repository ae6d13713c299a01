// kvo-avplay --vpid PID (without --frames): the video of a transport stream
// through the video decoder and the framebuffer sink onto the display
// stand-in's video plane, paced by a clock started at the first PTS, as the
// interface layer wires them (port settings to the sink's format, the first
// queued frame from the sink). Optional screen snapshots and a capture.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avout/video/omx_fbdev_sink_component.h"
#include "avout/video/omx_videodec_component.h"
#include "pipeline/demux_component/es_ring.h"
#include "pipeline/graph/pvl_vendor_index.h"
#include "pipeline/omx/omx_core.h"
#include "platform/devices/display/display.h"
#include "platform/devices/vpu/vpu_device.h"
#include "platform/png_writer.h"
#include "platform/standins.h"
#include "tools/kvo-avplay/av_clock.h"
#include "tools/kvo-avplay/video.h"

namespace {

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Wiring {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<OMX_BUFFERHEADERTYPE*> free_inputs;
  OMX_COMPONENTTYPE* dec = nullptr;
  OMX_COMPONENTTYPE* sink = nullptr;
  OMX_STATETYPE dec_state = OMX_StateLoaded, sink_state = OMX_StateLoaded;
  std::atomic<int> shown_events{0};
  std::atomic<int> capture_result{-1};
  OMX_COMPONENTTYPE* audio_sink = nullptr;
  std::function<unsigned long long()> audio_frames_written;
  bool ended = false;  // the sink saw the end of the stream
};

OMX_ERRORTYPE on_dec_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2,
                           OMX_PTR data) {
  auto* w = static_cast<Wiring*>(app);
  if (e == OMX_EventPortSettingsChanged && data) {
    const auto* f = static_cast<const pvl_video_format*>(data);
    std::printf("port settings: %ux%u crop %u,%u-%u,%u aspect class %u %s\n", f->video.nFrameWidth,
                f->video.nFrameHeight, f->crop_left, f->crop_top, f->crop_right, f->crop_bottom, d2,
                d1 ? "progressive" : "interlaced");
    std::fflush(stdout);
    OMX_SetConfig(w->sink, pvl_index(PVL_INDEX_VIDEO_FORMAT), data);
  } else if (static_cast<uint32_t>(e) == PVL_EVENT_FIRST_QUEUED) {
    OMX_GetParameter(w->sink, pvl_index(PVL_INDEX_VIDEO_FIRST_QUEUED), data);
  } else if (e == OMX_EventError) {
    std::printf("decoder error 0x%x instance %u\n", d1, d2);
    std::fflush(stdout);
  }
  std::lock_guard<std::mutex> lock(w->mutex);
  if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet)
    w->dec_state = static_cast<OMX_STATETYPE>(d2);
  w->cv.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE on_sink_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2,
                            OMX_PTR) {
  auto* w = static_cast<Wiring*>(app);
  if (static_cast<uint32_t>(e) == PVL_EVENT_FIRST_FRAME) {
    ++w->shown_events;
    std::printf("first frame shown\n");
    std::fflush(stdout);
  }
  // As the interface layer does: the second shown frame lets the sound start,
  // the lip-sync values go to the audio sink.
  if (static_cast<uint32_t>(e) == PVL_EVENT_AUDIO_SYNC_UNMUTE) {
    if (w->audio_sink) {
      // PCM frames the audio sink wrote until now (before the sound is let out).
      const unsigned long long written = w->audio_frames_written ? w->audio_frames_written() : 0;
      uint32_t one[1] = {1};
      OMX_SetParameter(w->audio_sink, pvl_index(PVL_INDEX_AUDIO_SYNC_UNMUTE), one);
      std::printf("second frame shown: sound let out after %llu PCM frames\n", written);
    } else {
      std::printf("second frame shown\n");
    }
    std::fflush(stdout);
  }
  if (w->audio_sink && static_cast<uint32_t>(e) == PVL_EVENT_LIPSYNC) {
    uint32_t ab[2] = {d1, d2};
    OMX_SetParameter(w->audio_sink, pvl_index(PVL_INDEX_AUDIO_LIPSYNC), ab);
  }
  if (static_cast<uint32_t>(e) == PVL_EVENT_STATUS) {
    std::printf("capture result %u\n", d2);
    std::fflush(stdout);
    w->capture_result = static_cast<int>(d2);
  }
  std::lock_guard<std::mutex> lock(w->mutex);
  if (e == OMX_EventBufferFlag && (d2 & OMX_BUFFERFLAG_EOS)) w->ended = true;
  if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet)
    w->sink_state = static_cast<OMX_STATETYPE>(d2);
  w->cv.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE on_empty(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
  auto* w = static_cast<Wiring*>(app);
  std::lock_guard<std::mutex> lock(w->mutex);
  w->free_inputs.push_back(b);
  w->cv.notify_all();
  return OMX_ErrorNone;
}

bool wait_states(Wiring& w, OMX_STATETYPE s) {
  std::unique_lock<std::mutex> lock(w.mutex);
  return w.cv.wait_for(lock, std::chrono::seconds(10),
                       [&] { return w.dec_state == s && w.sink_state == s; });
}

void snapshot(const std::string& dir) {
  using namespace kvo::platform::display;
  // The frame on screen: the display's sequence number, its PTS from the sink.
  // (taken again when the display moved on meanwhile).
  uint32_t shown = 0;
  Picture p;
  for (int tries = 0; tries < 5; ++tries) {
    shown = shown_sequence();
    p = kvo::platform::display::snapshot(Plane::kScreen);
    if (shown_sequence() == shown) break;
  }
  const int64_t pts = omx_fbdev_sink_pts_of(shown);
  if (p.width <= 0 || pts < 0) return;
  const std::string file = dir + "/pts-" + std::to_string(pts) + ".png";
  if (!kvo::platform::write_png(file, p.rgba.data(), p.width, p.height, 4, size_t(p.width) * 4))
    std::fprintf(stderr, "kvo-avplay: cannot write %s\n", file.c_str());
}

}  // namespace

int kvo_avplay_video_display(const std::vector<uint8_t>& ts, int32_t vpid, uint32_t index,
                             const VideoDisplayOptions& options) {
  kvo::platform::install_standins();
  std::vector<uint8_t> es;
  std::vector<KvoVideoUnit> units;
  int codec = 0;
  if (!kvo_avplay_video_units(ts, vpid, &es, &units, &codec)) {
    std::fprintf(stderr, "kvo-avplay: no MPEG-2 or H.264 video on PID %d\n", vpid);
    return 1;
  }
  // On the line that continues across the stream's clock restarts (found by
  // the caller with the audio; none otherwise).
  AvFollower video_line;
  for (KvoVideoUnit& u : units) u.pts_us = video_line.pts_us(u.pts_us);
  kvo_es_ring_publish(KVO_ES_KIND_VIDEO, index, es.data(), static_cast<uint32_t>(es.size()));
  Wiring w;
  w.audio_sink = options.audio_sink;
  w.audio_frames_written = options.audio_frames_written;
  w.dec = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
  w.sink = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
  OMX_CALLBACKTYPE dec_cb = {on_dec_event, on_empty, nullptr},
                   sink_cb = {on_sink_event, nullptr, nullptr};
  if (omx_videodec_component_Create(w.dec) != OMX_ErrorNone ||
      omx_fbdev_sink_component_Create(w.sink) != OMX_ErrorNone ||
      w.dec->SetCallbacks(w.dec, &dec_cb, &w) != OMX_ErrorNone ||
      w.sink->SetCallbacks(w.sink, &sink_cb, &w) != OMX_ErrorNone ||
      OMX_SetupTunnel(w.dec, 2, w.sink, 0) != OMX_ErrorNone) {
    std::fprintf(stderr, "kvo-avplay: the video decoder and sink cannot be set up\n");
    return 1;
  }
  std::vector<OMX_BUFFERHEADERTYPE*> inputs[2];
  OMX_SendCommand(w.sink, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  OMX_SendCommand(w.dec, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  for (OMX_U32 port = 0; port < 2; ++port)
    for (int k = 0; k < 32; ++k) {
      OMX_BUFFERHEADERTYPE* b = nullptr;
      OMX_AllocateBuffer(w.dec, &b, port, nullptr, 1024);
      inputs[port].push_back(b);
      if (port == index) w.free_inputs.push_back(b);
    }
  if (!wait_states(w, OMX_StateIdle)) return 1;
  OMX_SendCommand(w.sink, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
  OMX_SendCommand(w.dec, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
  if (!wait_states(w, OMX_StateExecuting)) return 1;

  // The service's play: check function, output path from the display, display on, start.
  const kvo::platform::display::Settings screen = kvo::platform::display::load_settings();
  OMX_SetParameter(w.sink, pvl_index(PVL_INDEX_SYNC_CHECK_FUNCTION),
                   reinterpret_cast<OMX_PTR>(av_clock_check));
  uint32_t channel[1] = {index};
  OMX_SetParameter(w.sink, pvl_index(PVL_INDEX_VIDEO_OUTPUT_CHANNEL), channel);
  OMX_SetParameter(w.dec, pvl_index(PVL_INDEX_VIDEO_OUTPUT_CHANNEL), channel);
  uint32_t path[4] = {index, 1, static_cast<uint32_t>(screen.width),
                      static_cast<uint32_t>(screen.height)};
  OMX_SetParameter(w.sink, pvl_index(PVL_INDEX_VIDEO_OUTPUT_PATH), path);
  uint32_t mode[2] = {index, static_cast<uint32_t>(options.screen_mode)};
  OMX_SetParameter(w.sink, pvl_index(PVL_INDEX_VIDEO_SCREEN_MODE), mode);
  uint32_t on[2] = {1, index};
  OMX_SetParameter(w.sink, pvl_index(PVL_INDEX_VIDEO_DISPLAY), on);
  if (w.audio_sink && options.start_sync) {
    // As the service starts a channel: start-in-sync on, muted, then unmuted
    // with the keep mark: the sound stays off until the second shown frame.
    uint32_t sync_on[1] = {1};
    OMX_SetParameter(w.audio_sink, pvl_index(PVL_INDEX_AUDIO_START_SYNC), sync_on);
    pvl_audio_mute mute{index, 1, 0};
    OMX_SetParameter(w.audio_sink, pvl_index(PVL_INDEX_AUDIO_MUTE), &mute);
    mute = pvl_audio_mute{index, 0, 1};
    OMX_SetParameter(w.audio_sink, pvl_index(PVL_INDEX_AUDIO_MUTE), &mute);
  }
  pvl_decoder_start start{index, codec == 1 ? KVO_PVL_VIDEO_CODEC_H264 : KVO_PVL_VIDEO_CODEC_MPEG2,
                          1};
  OMX_SetParameter(w.dec, pvl_index(PVL_INDEX_VIDEO_DECODER_START), &start);
  if (options.on_ready) options.on_ready(units.front().pts_us / 1000);

  // Once a second: frames on screen, drops, PTS on screen; snapshots; capture.
  std::atomic<bool> done{false};
  const int64_t began = now_ms();
  std::thread report([&] {
    int seconds = 0;
    bool captured = false;
    while (!done) {
      for (int i = 0; i < 10 && !done; ++i) {
        usleep(100000);
        if (!captured && options.capture_at >= 0 &&
            now_ms() - began >= int64_t(options.capture_at * 1000)) {
          captured = true;
          OMX_GetParameter(w.sink, pvl_index(PVL_INDEX_VIDEO_CAPTURE),
                           const_cast<char*>(options.capture_path.c_str()));
        }
      }
      ++seconds;
      // Measured as the next frame reaches the screen: a frame stays up for
      // a frame period, and the PTS on screen alone would step by as much.
      uint32_t on_screen = kvo::platform::display::shown_sequence();
      for (int i = 0; i < 100 && !done && kvo::platform::display::shown_sequence() == on_screen;
           ++i)
        usleep(1000);
      on_screen = kvo::platform::display::shown_sequence();
      const int64_t video_pts = omx_fbdev_sink_pts_of(on_screen);
      std::printf("shown %u dropped %llu pts on screen %lld ms\n", on_screen,
                  static_cast<unsigned long long>(av_clock_counts().video_dropped.load()),
                  static_cast<long long>(video_pts));
      if (w.audio_sink) {
        // While the device still plays: the PTS being heard.
        const int64_t audio_pts = av_clock_audio_now();
        const int delay = options.audio_delay ? options.audio_delay() : 0;
        if (audio_pts >= 0 && video_pts >= 0 && delay > 0)
          std::printf("A/V offset %lld ms (video %lld, audio %lld)\n",
                      static_cast<long long>(video_pts - audio_pts),
                      static_cast<long long>(video_pts), static_cast<long long>(audio_pts));
      }
      std::fflush(stdout);
      if (!options.png_dir.empty() && options.png_every > 0 && seconds % options.png_every == 0)
        snapshot(options.png_dir);
    }
  });

  const int64_t first_pts = units.front().pts_us / 1000;
  for (const KvoVideoUnit& u : units) {
    // A live source: about a second ahead of the stream's time.
    while (u.pts_us / 1000 - first_pts > now_ms() - began + 1000) usleep(10000);
    OMX_BUFFERHEADERTYPE* b = nullptr;
    {
      std::unique_lock<std::mutex> lock(w.mutex);
      if (!w.cv.wait_for(lock, std::chrono::seconds(30), [&] { return !w.free_inputs.empty(); }))
        break;
      b = w.free_inputs.front();
      w.free_inputs.pop_front();
    }
    qmrl_write_header(b->pBuffer, static_cast<uint32_t>(u.offset), index);
    b->nFilledLen = static_cast<OMX_U32>(u.length);
    b->nOffset = 0;
    b->nTimeStamp = u.pts_us;
    b->nDecodeMode = OMX_DECODE_MODE_JAPAN;
    b->nDecoderIndex = index;
    b->nPacketFlags = 0;
    b->nFlags = 0;
    OMX_EmptyThisBuffer(w.dec, b);
  }
  // The end of the stream: the decoder gives out the pictures it still holds
  // and the mark reaches the sink after the last of them.
  {
    std::unique_lock<std::mutex> lock(w.mutex);
    if (w.cv.wait_for(lock, std::chrono::seconds(30), [&] { return !w.free_inputs.empty(); })) {
      OMX_BUFFERHEADERTYPE* b = w.free_inputs.front();
      w.free_inputs.pop_front();
      lock.unlock();
      qmrl_write_header(b->pBuffer, 0, index);
      b->nFilledLen = 0;
      b->nOffset = 0;
      b->nDecoderIndex = index;
      b->nPacketFlags = 0;
      b->nFlags = OMX_BUFFERFLAG_EOS;
      OMX_EmptyThisBuffer(w.dec, b);
      lock.lock();
      w.cv.wait_for(lock, std::chrono::seconds(30), [&] { return w.ended; });
    }
    w.cv.wait_for(lock, std::chrono::seconds(30), [&] { return w.free_inputs.size() == 32; });
  }
  usleep(1200000);  // the last frames reach the screen
  if (options.capture_at >= 0)
    for (int i = 0; i < 100 && w.capture_result < 0; ++i) usleep(50000);
  done = true;
  report.join();
  // The last frame stays on screen: a snapshot of it too, so that the end of
  // the play is among the snapshots however few a loaded machine let through.
  if (!options.png_dir.empty() && options.png_every > 0) snapshot(options.png_dir);
  pvl_decoder_start stop{index, start.codec, 0};
  OMX_SetParameter(w.dec, pvl_index(PVL_INDEX_VIDEO_DECODER_START), &stop);
  OMX_SendCommand(w.dec, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  OMX_SendCommand(w.sink, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  wait_states(w, OMX_StateIdle);
  OMX_SendCommand(w.dec, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
  OMX_SendCommand(w.sink, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
  for (OMX_U32 port = 0; port < 2; ++port)
    for (OMX_BUFFERHEADERTYPE* b : inputs[port]) OMX_FreeBuffer(w.dec, port, b);
  wait_states(w, OMX_StateLoaded);
  const uint32_t shown = kvo::platform::display::shown_sequence();
  w.sink->ComponentDeInit(w.sink);
  w.dec->ComponentDeInit(w.dec);
  free(w.sink);
  free(w.dec);
  kvo_es_ring_withdraw(KVO_ES_KIND_VIDEO, index);
  std::printf("%zu video units, last frame shown %u, dropped %llu\n", units.size(), shown,
              static_cast<unsigned long long>(av_clock_counts().video_dropped.load()));
  // After the stop every frame buffer is back with the decoder's device.
  std::printf("decoder memory in use after the stop: %u bytes\n",
              kvo::platform::vpu::allocated_bytes());
  if (options.capture_at >= 0 && w.capture_result != 0) {
    std::fprintf(stderr, "kvo-avplay: no capture written to %s (result %d)\n",
                 options.capture_path.c_str(), w.capture_result.load());
    return 1;
  }
  return shown > 0 ? 0 : 1;
}
