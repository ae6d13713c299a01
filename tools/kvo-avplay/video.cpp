// kvo-avplay --vpid PID --frames OUT.y4m: the video of a transport stream
// through the video decoder component on the decoder stand-in. The tool acts
// as the sink: it writes every frame descriptor's picture (cropped) to a
// YUV4MPEG2 file and hands the descriptor back at once with the display
// result -1, so the decoder releases the frame buffer. Each port-settings
// event (size, crop, aspect class, progressive) and each error is printed.
#include "tools/kvo-avplay/video.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "avout/video/omx_videodec_component.h"
#include "pipeline/demux/tsdemux_api.h"
#include "pipeline/demux_component/es_ring.h"
#include "pipeline/graph/pvl_vendor_index.h"
#include "platform/standins.h"

namespace {

// Demultiplexes one PID into coded units, queues them to the decoder component and writes the
// frames that come back. The calling thread and the component's callbacks meet in VideoPlayer: the
// callbacks change state, free_inputs and ended under its mutex and notify cv, and the caller
// waits on those with predicates. Input buffers circulate between free_inputs and on_empty, frame
// descriptors between the decoder and on_fill. The elementary stream has to be published before a
// unit is queued, and passing cleared before the buffers are freed.
struct VideoPlayer {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<OMX_BUFFERHEADERTYPE*> free_inputs;
  OMX_STATETYPE state = OMX_StateLoaded;
  FILE* y4m = nullptr;
  bool header = false;
  uint64_t frames = 0;
  bool passing = true;  // hand descriptors back (not while stopping)
  bool ended = false;   // the output marked end-of-stream came back
};

// Borrowed pointers for on_unit. The object lives on demux_pass's stack, so every way out of that
// function after it exists shuts the demultiplexer down first.
struct Collect {
  std::vector<uint8_t>* es;
  std::vector<KvoVideoUnit>* units;
};

// Appends one unit to es. The offset is the size of es before the append, so units lie back to
// back without gaps.
int on_unit(MpegDemuxSlot*, uint8_t* data, int32_t length, uint32_t, int64_t pts, int32_t,
            void* user) {
  auto* c = static_cast<Collect*>(user);
  // A negative length would become a huge size_t below, so it is dropped together with empty
  // units.
  if (length <= 0) return 0;
  // 90 kHz ticks to microseconds, multiplied first to keep precision: 90000 gives 1000000, 3003
  // gives 33366.
  c->units->push_back({c->es->size(), static_cast<size_t>(length), pts * 100 / 9});
  c->es->insert(c->es->end(), data, data + length);
  return 0;
}

}  // namespace

int kvo_avplay_video_codec(const std::vector<uint8_t>& es) {
  // Written as i + 3 < size so that a stream shorter than four bytes does not wrap the unsigned
  // bound. Start codes that match neither codec are passed over and the search goes on.
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
    const uint8_t c = es[i + 3];
    // MPEG-2 sequence header, group of pictures and picture start codes.
    if (c == 0xB3 || c == 0xB8 || c == 0x00) return 2;
    const int nal = c & 0x1F;
    // In an H.264 NAL header the top bit is zero and the low five bits are the type: 0x67 gives 7,
    // a sequence parameter set.
    if ((c & 0x80) == 0 && (nal == 9 || nal == 7 || nal == 8 || nal == 6 || nal == 5 || nal == 1))
      return 1;
  }
  return 0;
}

namespace {

OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2,
                       OMX_PTR data) {
  auto* p = static_cast<VideoPlayer*>(app);
  if (e == OMX_EventPortSettingsChanged && data) {
    const auto* f = static_cast<const pvl_video_format*>(data);
    std::printf("port settings: %ux%u crop %u,%u-%u,%u aspect class %u %s\n", f->video.nFrameWidth,
                f->video.nFrameHeight, f->crop_left, f->crop_top, f->crop_right, f->crop_bottom, d2,
                d1 ? "progressive" : "interlaced");
  } else if (e == OMX_EventError) {
    std::printf("decoder error 0x%x instance %u\n", d1, d2);
  }
  std::fflush(stdout);
  // The state changes under the mutex, so wait_state cannot miss it between testing its predicate
  // and going to sleep. For a completed state command d2 is the state reached.
  std::lock_guard<std::mutex> lock(p->mutex);
  if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet)
    p->state = static_cast<OMX_STATETYPE>(d2);
  p->cv.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE on_empty(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
  auto* p = static_cast<VideoPlayer*>(app);
  std::lock_guard<std::mutex> lock(p->mutex);
  p->free_inputs.push_back(b);
  p->cv.notify_all();
  return OMX_ErrorNone;
}

// Runs with p->mutex held by on_fill, which guards header, frames and the file position. A picture
// without a luma address, with an empty crop or with a crop beyond the decoded size is skipped and
// not counted.
void write_frame(VideoPlayer* p, const pvl_video_frame& f) {
  // Rows are the decoded width apart; the crop selects the picture.
  const uint32_t stride = f.width, left = f.crop_left, top = f.crop_top;
  const uint32_t w = f.crop_right - f.crop_left, h = f.crop_bottom - f.crop_top;
  if (!f.y_virtual || w == 0 || h == 0 || f.crop_right > f.width || f.crop_bottom > f.height)
    return;
  // The file header is written once, with the crop size of the first picture written.
  if (!p->header) {
    std::fprintf(p->y4m, "YUV4MPEG2 W%u H%u F25:1 Ip A0:0 C420jpeg\n", w, h);
    p->header = true;
  }
  std::fputs("FRAME\n", p->y4m);
  const uint8_t* planes[3] = {f.y_virtual, f.cb_virtual, f.cr_virtual};
  for (int k = 0; k < 3; ++k) {
    // Chroma planes have half the stride and half the crop origin. With stride 1920 and crop top
    // 8, luma starts at byte 15360 and chroma at 4 * 960 = 3840.
    const uint32_t s = k ? (stride + 1) / 2 : stride, x = k ? left / 2 : left,
                   y = k ? top / 2 : top;
    // Odd sizes round up for chroma, as 4:2:0 needs: a width of 5 gives 3 samples.
    const uint32_t rw = k ? (w + 1) / 2 : w, rh = k ? (h + 1) / 2 : h;
    for (uint32_t r = 0; r < rh; ++r) std::fwrite(planes[k] + size_t{y + r} * s + x, 1, rw, p->y4m);
  }
  ++p->frames;
}

// pBuffer holds a frame descriptor, not pixels; the planes are reached through its addresses.
OMX_ERRORTYPE on_fill(OMX_HANDLETYPE h, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
  auto* p = static_cast<VideoPlayer*>(app);
  auto* frame = reinterpret_cast<pvl_video_frame*>(b->pBuffer);
  bool again;
  {
    // The lock ends before FillThisBuffer, since a callback made from inside that call would
    // deadlock on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(p->mutex);
    // An empty descriptor can still carry the end-of-stream flag, so the flag is tested
    // separately.
    if (b->nFilledLen > 0) write_frame(p, *frame);
    if (b->nFlags & OMX_BUFFERFLAG_EOS) {
      p->ended = true;
      p->cv.notify_all();
    }
    again = p->passing;
  }
  b->nFlags = 0;
  // While stopping, the descriptor stays with the tool until it is freed.
  if (!again) return OMX_ErrorNone;
  frame->instance = -1;  // not shown: the decoder releases the frame buffer
  b->nFilledLen = 0;
  return static_cast<OMX_COMPONENTTYPE*>(h)->FillThisBuffer(h, b);
}

// The predicate also covers a state reached before the call. False after ten seconds.
bool wait_state(VideoPlayer& p, OMX_STATETYPE s) {
  std::unique_lock<std::mutex> lock(p.mutex);
  return p.cv.wait_for(lock, std::chrono::seconds(10), [&] { return p.state == s; });
}

}  // namespace

namespace {

// One pass of the demultiplexer over the PID; stream_type 0 gives the PES
// payloads as they are.
bool demux_pass(const std::vector<uint8_t>& ts, int32_t vpid, int32_t stream_type,
                std::vector<uint8_t>* es, std::vector<KvoVideoUnit>* units) {
  // Both passes fill the same vectors, so offsets must start from zero again.
  es->clear();
  units->clear();
  if (TSDEMUXApi_Init(0) != 0) return false;
  TSDEMUXApi_SetBufferSize(16 << 20, 8 << 20, 1 << 20, 1 << 16, 16 << 20, 8 << 20, 1 << 20,
                           1 << 16);
  Collect c{es, units};
  MpegDemuxSlot* slot = TSDEMUXApi_CreatePESFilter(vpid, -1, TSDEMUX_PES_MAIN_VIDEO, &c, on_unit);
  if (!slot) {
    TSDEMUXApi_DeInit();
    return false;
  }
  if (stream_type) TSDEMUXApi_SetStreamType(slot, stream_type, 1);
  if (TSDEMUXApi_EnableFilter(slot) != 0) {
    TSDEMUXApi_DeInit();
    return false;
  }
  // Pushes 64 packets (12032 bytes) at a time, the last push being shorter: 30000 bytes go as
  // 12032, 12032 and 5936.
  for (size_t at = 0; at < ts.size(); at += 188 * 64)
    TSDEMUXApi_PushData(ts.data() + at,
                        static_cast<uint32_t>(std::min<size_t>(188 * 64, ts.size() - at)));
  // Has to come before DeInit, while the filter and c still exist to take any unit released here.
  TSDEMUXApi_EndOfStream();
  TSDEMUXApi_DeInit();
  return !units->empty();
}

}  // namespace

bool kvo_avplay_video_units(const std::vector<uint8_t>& ts, int32_t vpid, std::vector<uint8_t>* es,
                            std::vector<KvoVideoUnit>* units, int* codec) {
  // The first pass tells the codec; the second cuts access units as the demux
  // does for the decoder (a PES need not hold exactly one picture).
  if (!demux_pass(ts, vpid, 0, es, units)) return false;
  *codec = kvo_avplay_video_codec(*es);
  if (*codec == 0) return false;
  // 0x1B and 0x02 are the transport stream types of H.264 and MPEG-2 video.
  return demux_pass(ts, vpid, *codec == 1 ? 0x1B : 0x02, es, units);
}

// index is both the input port and the decoder instance, so it must be 0 or 1: port 2 is the
// output.
int kvo_avplay_video(const std::vector<uint8_t>& ts, int32_t vpid, const char* frames_path,
                     uint32_t index) {
  kvo::platform::install_standins();
  std::vector<uint8_t> es;
  std::vector<KvoVideoUnit> units;
  int codec = 0;
  if (!kvo_avplay_video_units(ts, vpid, &es, &units, &codec)) {
    std::fprintf(stderr, "kvo-avplay: no MPEG-2 or H.264 video on PID %d\n", vpid);
    return 1;
  }
  VideoPlayer p;
  p.y4m = std::fopen(frames_path, "wb");
  if (!p.y4m) {
    std::fprintf(stderr, "kvo-avplay: cannot write %s\n", frames_path);
    return 1;
  }
  // Input buffers carry only an offset into es, so es must stay unchanged from here until the ring
  // is withdrawn.
  kvo_es_ring_publish(KVO_ES_KIND_VIDEO, index, es.data(), static_cast<uint32_t>(es.size()));
  auto* h = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
  OMX_CALLBACKTYPE callbacks = {on_event, on_empty, on_fill};
  if (omx_videodec_component_Create(h) != OMX_ErrorNone ||
      h->SetCallbacks(h, &callbacks, &p) != OMX_ErrorNone) {
    std::fprintf(stderr, "kvo-avplay: the video decoder cannot be created\n");
    return 1;
  }
  std::vector<OMX_BUFFERHEADERTYPE*> inputs[2], outputs;
  // In OpenMAX the move to Idle completes only once the ports have their buffers, so the command
  // goes first, then the allocations, then the wait.
  h->SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  for (OMX_U32 port = 0; port < 3; ++port) {
    for (OMX_U32 k = 0; k < (port < 2 ? 32u : 20u); ++k) {
      OMX_BUFFERHEADERTYPE* b = nullptr;
      h->AllocateBuffer(h, &b, port, nullptr, 1024);
      (port < 2 ? inputs[port] : outputs).push_back(b);
      // Both input ports get buffers, but only the 32 of the chosen port are ever queued.
      if (port == index) p.free_inputs.push_back(b);
    }
  }
  if (!wait_state(p, OMX_StateIdle)) return 1;
  h->SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
  if (!wait_state(p, OMX_StateExecuting)) return 1;
  pvl_decoder_start start{index, codec == 1 ? KVO_PVL_VIDEO_CODEC_H264 : KVO_PVL_VIDEO_CODEC_MPEG2,
                          1};
  h->SetParameter(h, pvl_index(PVL_INDEX_VIDEO_DECODER_START), &start);
  uint32_t channel[1] = {index};
  h->SetParameter(h, pvl_index(PVL_INDEX_VIDEO_OUTPUT_CHANNEL), channel);
  for (OMX_BUFFERHEADERTYPE* b : outputs) h->FillThisBuffer(h, b);

  for (const KvoVideoUnit& u : units) {
    OMX_BUFFERHEADERTYPE* b = nullptr;
    {
      std::unique_lock<std::mutex> lock(p.mutex);
      // Waiting for a free buffer paces the feed to the decoder. On a timeout the loop ends, but
      // the end-of-stream step below is still tried.
      if (!p.cv.wait_for(lock, std::chrono::seconds(30), [&] { return !p.free_inputs.empty(); })) {
        std::fprintf(stderr, "kvo-avplay: the decoder holds every input buffer\n");
        break;
      }
      b = p.free_inputs.front();
      p.free_inputs.pop_front();
    }
    qmrl_write_header(b->pBuffer, static_cast<uint32_t>(u.offset), index);
    // The length of the unit in the ring, not of data in this buffer, so it may exceed the 1024
    // bytes allocated.
    b->nFilledLen = static_cast<OMX_U32>(u.length);
    b->nOffset = 0;
    b->nTimeStamp = u.pts_us;
    b->nDecodeMode = OMX_DECODE_MODE_JAPAN;
    b->nDecoderIndex = index;
    b->nPacketFlags = 0;
    b->nFlags = 0;
    // Called without the mutex, which on_empty takes when the buffer comes back.
    h->EmptyThisBuffer(h, b);
  }
  // The end of the stream: the decoder gives out the pictures it still holds.
  OMX_BUFFERHEADERTYPE* last = nullptr;
  {
    std::unique_lock<std::mutex> lock(p.mutex);
    if (p.cv.wait_for(lock, std::chrono::seconds(30), [&] { return !p.free_inputs.empty(); })) {
      last = p.free_inputs.front();
      p.free_inputs.pop_front();
    }
  }
  if (last) {
    qmrl_write_header(last->pBuffer, 0, index);
    last->nFilledLen = 0;
    last->nOffset = 0;
    last->nDecoderIndex = index;
    last->nPacketFlags = 0;
    last->nFlags = OMX_BUFFERFLAG_EOS;
    h->EmptyThisBuffer(h, last);
  }
  {
    std::unique_lock<std::mutex> lock(p.mutex);
    // Without a free buffer no end mark was sent, so there is nothing to wait for.
    if (last && !p.cv.wait_for(lock, std::chrono::seconds(30), [&] { return p.ended; }))
      std::fprintf(stderr, "kvo-avplay: the decoder did not finish the stream\n");
    // Waits for all 32 inputs to come home; a timeout does not stop the shutdown.
    p.cv.wait_for(lock, std::chrono::seconds(30), [&] { return p.free_inputs.size() == 32; });
    p.passing = false;
  }
  h->SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  wait_state(p, OMX_StateIdle);
  // The reverse of the start: Loaded completes only after the buffers are freed, so the wait
  // follows the FreeBuffer calls.
  h->SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
  for (OMX_U32 port = 0; port < 2; ++port)
    for (OMX_BUFFERHEADERTYPE* b : inputs[port]) h->FreeBuffer(h, port, b);
  for (OMX_BUFFERHEADERTYPE* b : outputs) h->FreeBuffer(h, 2, b);
  wait_state(p, OMX_StateLoaded);
  // The callbacks point at p on this stack and write to its file, so the component goes before the
  // file is closed.
  h->ComponentDeInit(h);
  free(h);
  kvo_es_ring_withdraw(KVO_ES_KIND_VIDEO, index);
  std::fclose(p.y4m);
  std::printf("%zu video units, %llu frames\n", units.size(),
              static_cast<unsigned long long>(p.frames));
  return p.frames > 0 ? 0 : 1;
}
