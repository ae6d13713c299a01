// kvo-avplay: plays an audio elementary stream through the audio decoder
// component, on the component's own buffer thread, and writes the PCM it
// emits to a WAV file.
//
//   kvo-avplay [--root DIR] [--codec adts|latm|mpa] [--pid PID] [--index 0|1]
//              [--country 0|1] [--chunk N] [--clock pts|none] [--lipsync A,B]
//              [--stall SEC,MS|drain] [--volume N] [--loop N] IN [OUT.wav]
//
// Without OUT.wav the PCM goes, through a tunnel, to the ALSA sink and the PCM
// "plug:kvo" of the platform root (a file or the PC's card, see
// platform/alsa/alsa_config.h). --clock pts (the default) holds each buffer
// until a clock started at the first PTS says it is due (the audio thresholds
// of the demux's presentation-time check); none plays at once. --lipsync feeds
// the sink's lip-sync values, --stall pauses the input for MS milliseconds
// after SEC seconds (MS "drain": until the device has played all it was given
// and reports the underrun, whatever the machine's load), --volume sets the
// output volume. Once a second it prints
// the buffers played, held and dropped, the frames written, the device delay
// and the measured start delay; at the end "played in N ms, sound for M ms"
// (from the start, and from the sink's first write of the stream's sound, to
// the device's drain). --loop N plays a transport stream N times
// back to back, as the air goes round: the stream's clock restarts at each
// loop point and the play carries on across it (the units' PTS and the pcr
// clock on one continuous line, see av_clock.h).
//
// IN is an elementary stream (cut into buffers of N bytes, default 1024) or,
// with --pid, a transport stream whose PES on that PID the software
// demultiplexer turns into units with their PTS. Each buffer carries the
// in-band header with the unit's place in a published ES ring, for decoder
// instance --index (default 0), which is also the output channel. --country 1
// marks the buffers as outside Japan. Each port-settings event is printed; the
// component prints its decode errors. Exit 1 when nothing was decoded.
//
// With --vpid PID --frames OUT.y4m the video of that PID of the transport
// stream IN goes through the video decoder component instead; with --vpid
// alone through the decoder and the framebuffer sink onto the display
// stand-in, with optional snapshots and a capture (video.h).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "avout/audio/omx_alsasink_component.h"
#include "avout/audio/omx_audiodec_component.h"
#include "avout/output/kvo_volume.h"
#include "pipeline/demux/tsdemux_api.h"
#include "pipeline/demux_component/es_ring.h"
#include "pipeline/graph/pvl_vendor_index.h"
#include "pipeline/omx/omx_core.h"
#include "platform/platform_root.h"
#include "platform/standins.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"
#include "tools/kvo-avplay/av_clock.h"
#include "tools/kvo-avplay/video.h"

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

struct Unit {
  size_t offset;
  size_t length;
  int64_t pts_us;
};

struct Player {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<OMX_BUFFERHEADERTYPE*> free_inputs;
  std::vector<OMX_BUFFERHEADERTYPE*> free_outputs;
  std::vector<OMX_BUFFERHEADERTYPE*> all_outputs;
  std::vector<OMX_BUFFERHEADERTYPE*> all_inputs;
  OMX_STATETYPE state = OMX_StateLoaded;
  FILE* wav = nullptr;
  uint64_t pcm_bytes = 0;
  uint32_t rate = 48000, channels = 2;
  uint64_t buffers = 0;
  OMX_COMPONENTTYPE* sink = nullptr;  // the ALSA sink, when playing to the device
};

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2,
                       OMX_PTR data) {
  auto* p = static_cast<Player*>(app);
  std::lock_guard lock(p->mutex);
  if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet)
    p->state = static_cast<OMX_STATETYPE>(d2);
  if (e == OMX_EventPortSettingsChanged && data) {
    const auto* pcm = static_cast<const omx_audiodec_pcm_mode*>(data);
    std::printf("port settings: %u Hz, %u channels (stream %u), %u bits, channel type 0x%X\n",
                pcm->nSamplingRate, pcm->nChannels, pcm->nInputChannels, pcm->nBitPerSample,
                pcm->nChannelType);
    std::fflush(stdout);
    p->rate = pcm->nSamplingRate;
    p->channels = pcm->nChannels;
    if (p->sink) return OMX_SetParameter(p->sink, OMX_IndexParamAudioPcm, data);
  }
  if (e == OMX_EventError) {
    std::printf("component error 0x%x %u\n", d1, d2);
    std::fflush(stdout);
  }
  p->cv.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE on_empty(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
  auto* p = static_cast<Player*>(app);
  std::lock_guard lock(p->mutex);
  p->free_inputs.push_back(b);
  p->cv.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE on_fill(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
  auto* p = static_cast<Player*>(app);
  std::lock_guard lock(p->mutex);
  if (b->nFilledLen > 8 && p->wav) {
    const size_t n = b->nFilledLen - 8;  // the trailer: rate and channels
    std::fwrite(b->pBuffer, 1, n, p->wav);
    p->pcm_bytes += n;
    ++p->buffers;
  }
  p->free_outputs.push_back(b);
  p->cv.notify_all();
  return OMX_ErrorNone;
}

void put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
void put16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, 2); }

void write_wav_header(FILE* f, uint32_t rate, uint32_t channels, uint64_t bytes) {
  uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  put32(h + 4, static_cast<uint32_t>(36 + bytes));
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, static_cast<uint16_t>(channels));
  put32(h + 24, rate);
  put32(h + 28, rate * channels * 2);
  put16(h + 32, static_cast<uint16_t>(channels * 2));
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, static_cast<uint32_t>(bytes));
  std::fseek(f, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, f);
}

bool is_ts(const Bytes& d) {
  if (d.size() < 188 * 3) return false;
  for (size_t s = 0; s < 188; ++s)
    if (d[s] == 0x47 && d[s + 188] == 0x47 && d[s + 376] == 0x47) return true;
  return false;
}

// The demultiplexer's ES units of one PID, back to back in `es`.
struct Collect {
  Bytes* es;
  std::vector<Unit>* units;
};

int on_unit(MpegDemuxSlot*, uint8_t* data, int32_t length, uint32_t, int64_t pts, int32_t,
            void* user) {
  auto* c = static_cast<Collect*>(user);
  if (length <= 0) return 0;
  c->units->push_back({c->es->size(), static_cast<size_t>(length), pts * 100 / 9});
  c->es->insert(c->es->end(), data, data + length);
  return 0;
}

bool demux(const Bytes& ts, int32_t pid, Bytes* es, std::vector<Unit>* units) {
  if (TSDEMUXApi_Init(0) != 0) return false;
  TSDEMUXApi_SetBufferSize(1 << 20, 1 << 16, 1 << 20, 1 << 16, 1 << 20, 1 << 16, 1 << 20, 1 << 16);
  Collect c{es, units};
  MpegDemuxSlot* slot = TSDEMUXApi_CreatePESFilter(pid, -3, TSDEMUX_PES_MAIN_AUDIO, &c, on_unit);
  if (!slot || TSDEMUXApi_EnableFilter(slot) != 0) {
    TSDEMUXApi_DeInit();
    return false;
  }
  for (size_t at = 0; at < ts.size(); at += 188 * 64)
    TSDEMUXApi_PushData(ts.data() + at,
                        static_cast<uint32_t>(std::min<size_t>(188 * 64, ts.size() - at)));
  TSDEMUXApi_EndOfStream();
  TSDEMUXApi_DeInit();
  return true;
}

constexpr const char* kHelp =
    "usage: kvo-avplay [--root DIR] [--codec adts|latm|mpa] [--pid PID] [--index 0|1]\n"
    "                  [--country 0|1] [--chunk N] [--clock pts|pcr|none] [--lipsync A,B]\n"
    "                  [--stall SEC,MS] [--volume N] [--loop N] IN [OUT.wav]\n"
    "       kvo-avplay [--root DIR] [--index 0|1] --vpid PID --frames OUT.y4m IN.ts\n"
    "       kvo-avplay [--root DIR] [--index 0|1] --vpid PID [--screen-mode N] [--png DIR\n"
    "                  [--png-every N]] [--capture-at SEC PATH] [--pid PID [--codec C]\n"
    "                  [--clock pts|pcr] [--start-sync] [--volume N] [--loop N]] IN.ts\n"
    "Plays a broadcast's audio (and video) through the decoder components and sinks:\n"
    "the PCM to OUT.wav, or to the ALSA sink of the platform root; the video to a\n"
    "YUV4MPEG2 file or onto the display stand-in. Prints each second the buffers\n"
    "played, held and dropped; status 1 when nothing was decoded.\n"
    "  --root DIR         the platform root (an existing folder; default:\n"
    "                     KVO_PLATFORM_ROOT)\n"
    "  --codec C          the audio's framing: adts (default), latm or mpa\n"
    "  --pid PID          IN is a transport stream: play that audio PID\n"
    "  --index 0|1        the decoder instance and output channel (default 0)\n"
    "  --country 0|1      1 marks the buffers as outside Japan\n"
    "  --chunk N          an elementary stream's buffer size (default 1024)\n"
    "  --clock C          pts (default) holds each buffer until due; pcr; none at once\n"
    "  --lipsync A,B      the sink's lip-sync values\n"
    "  --stall SEC,MS     pause the input MS milliseconds after SEC seconds\n"
    "  --volume N         the output volume\n"
    "  --loop N           play a transport stream N times back to back\n"
    "  --vpid PID         the video PID; --frames OUT.y4m writes its pictures\n"
    "  --screen-mode N, --png DIR, --png-every N, --capture-at SEC PATH, --start-sync\n"
    "                     the display's mode, snapshots and capture\n"
    "example: kvo-avplay --root build/run-root --codec adts --pid 0x111\n"
    "         build/run-root/sim/air/557143.ts out.wav\n";

int usage() {
  std::fprintf(
      stderr,
      "usage: kvo-avplay [--root DIR] [--codec adts|latm|mpa] [--pid PID] [--index 0|1]\n"
      "                  [--country 0|1] [--chunk N] [--clock pts|pcr|none] [--lipsync A,B]\n"
      "                  [--stall SEC,MS|drain] [--volume N] [--loop N] IN [OUT.wav]\n"
      "       kvo-avplay [--root DIR] [--index 0|1] --vpid PID --frames OUT.y4m IN.ts\n"
      "       kvo-avplay [--root DIR] [--index 0|1] --vpid PID [--screen-mode N] [--png DIR\n"
      "                  [--png-every N]] [--capture-at SEC PATH] [--pid PID [--codec C]\n"
      "                  [--clock pts|pcr] [--start-sync] [--volume N] [--loop N]] IN.ts\n");
  return 2;
}

// Gives every output buffer that came back to the component again.
void refill(Player& p, OMX_COMPONENTTYPE* h) {
  std::vector<OMX_BUFFERHEADERTYPE*> again;
  {
    std::lock_guard lock(p.mutex);
    again.swap(p.free_outputs);
  }
  for (auto* o : again) {
    o->nFilledLen = 0;  // a buffer the flush at the end hands back carries nothing new
    OMX_FillThisBuffer(h, o);
  }
}

// Waits until pred holds (false after `seconds`), keeping the outputs flowing.
template <typename Pred>
bool wait_flowing(Player& p, OMX_COMPONENTTYPE* h, Pred pred, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    refill(p, h);
    std::unique_lock lock(p.mutex);
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    p.cv.wait_for(lock, std::chrono::milliseconds(10));
  }
}

bool wait_state(Player& p, OMX_STATETYPE s) {
  std::unique_lock lock(p.mutex);
  return p.cv.wait_for(lock, std::chrono::seconds(5), [&] { return p.state == s; });
}

// Holds the input until the sink's device has played everything it was given
// and stands in an underrun (30 s at most), then says so with the sink's
// counters at that moment.
void hold_until_drained(Player& p, OMX_COMPONENTTYPE* h) {
  auto* s = static_cast<omx_alsasink_component_PrivateType*>(p.sink->pComponentPrivate);
  const int64_t from = now_ms();
  bool drained = false;
  while (!drained && now_ms() - from < 30000) {
    refill(p, h);
    snd_pcm_state_t st = SND_PCM_STATE_RUNNING;
    KVOALSA_GetOutputDelay(s, &st);
    drained = st == SND_PCM_STATE_XRUN;
    if (!drained) usleep(10000);
  }
  std::printf("stall: input held %lld ms, %s; recoveries %u frames %llu\n",
              static_cast<long long>(now_ms() - from),
              drained ? "the device drained" : "the device never drained", s->recoveries.load(),
              static_cast<unsigned long long>(s->frames_written.load()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options("kvo-avplay", argc, argv, kHelp,
                                                  {{"--root", 1},
                                                   {"--codec", 1},
                                                   {"--pid", 1},
                                                   {"--index", 1},
                                                   {"--country", 1},
                                                   {"--chunk", 1},
                                                   {"--clock", 1},
                                                   {"--lipsync", 1},
                                                   {"--stall", 1},
                                                   {"--vpid", 1},
                                                   {"--frames", 1},
                                                   {"--png", 1},
                                                   {"--png-every", 1},
                                                   {"--screen-mode", 1},
                                                   {"--capture-at", 2},
                                                   {"--loop", 1},
                                                   {"--start-sync", 0},
                                                   {"--volume", 1}}))
    return *done;
  std::string codec = "adts";
  int32_t pid = -1;
  uint32_t index = 0, country = 0;
  size_t chunk = 1024;
  std::string clock = "pts";
  int lipsync_a = 0, lipsync_b = 0, volume = -1;
  double stall_at = -1;
  int stall_ms = 0;  // -1: until the device has drained
  int loops = 1;
  std::string root;
  int32_t vpid = -1;
  std::string frames;
  VideoDisplayOptions display;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--root") {
      if (!(v = next())) return usage();
      root = v;
      if (!kvo::tools::use_root("kvo-avplay", v)) return 1;
    } else if (a == "--codec") {
      if (!(v = next())) return usage();
      codec = v;
      if (codec != "adts" && codec != "latm" && codec != "mpa") return usage();
    } else if (a == "--pid") {
      if (!(v = next())) return usage();
      pid = static_cast<int32_t>(std::strtol(v, nullptr, 0));
      if (pid < 0 || pid > 8191) return usage();
    } else if (a == "--index") {
      if (!(v = next())) return usage();
      index = static_cast<uint32_t>(std::atoi(v));
      if (index > 1) return usage();
    } else if (a == "--country") {
      if (!(v = next())) return usage();
      country = static_cast<uint32_t>(std::atoi(v));
    } else if (a == "--chunk") {
      if (!(v = next())) return usage();
      chunk = static_cast<size_t>(std::atol(v));
      if (chunk == 0 || chunk > (1 << 20)) return usage();
    } else if (a == "--clock") {
      if (!(v = next())) return usage();
      clock = v;
      if (clock != "pts" && clock != "pcr" && clock != "none") return usage();
    } else if (a == "--lipsync") {
      if (!(v = next()) || std::sscanf(v, "%d,%d", &lipsync_a, &lipsync_b) != 2) return usage();
    } else if (a == "--stall") {
      char until[8] = {};
      if (!(v = next())) return usage();
      if (std::sscanf(v, "%lf,%7s", &stall_at, until) == 2 && std::strcmp(until, "drain") == 0)
        stall_ms = -1;
      else if (std::sscanf(v, "%lf,%d", &stall_at, &stall_ms) != 2 || stall_ms < 0)
        return usage();
    } else if (a == "--vpid") {
      if (!(v = next())) return usage();
      vpid = static_cast<int32_t>(std::strtol(v, nullptr, 0));
      if (vpid < 0 || vpid > 8191) return usage();
    } else if (a == "--frames") {
      if (!(v = next())) return usage();
      frames = v;
    } else if (a == "--png") {
      if (!(v = next())) return usage();
      display.png_dir = v;
    } else if (a == "--png-every") {
      if (!(v = next())) return usage();
      display.png_every = std::atoi(v);
    } else if (a == "--screen-mode") {
      if (!(v = next())) return usage();
      display.screen_mode = std::atoi(v);
    } else if (a == "--capture-at") {
      if (!(v = next()) || i + 1 >= argc) return usage();
      display.capture_at = std::atof(v);
      display.capture_path = argv[++i];
    } else if (a == "--loop") {
      if (!(v = next())) return usage();
      loops = std::atoi(v);
      if (loops < 1 || loops > 100) return usage();
    } else if (a == "--start-sync") {
      display.start_sync = true;
    } else if (a == "--volume") {
      if (!(v = next())) return usage();
      volume = std::atoi(v);
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      files.push_back(a);
    }
  }
  // With --pid as well (and no --frames), audio and video play together.
  const bool with_audio = vpid >= 0 && pid >= 0 && frames.empty();
  if (vpid >= 0 && !with_audio) {
    if (files.size() != 1) return usage();
    std::ifstream video_in(files[0], std::ios::binary);
    const Bytes ts((std::istreambuf_iterator<char>(video_in)), {});
    if (!video_in && ts.empty()) {
      std::fprintf(stderr, "kvo-avplay: cannot read %s\n", files[0].c_str());
      return 1;
    }
    if (!is_ts(ts)) {
      std::fprintf(stderr, "kvo-avplay: %s is not a transport stream\n", files[0].c_str());
      return 1;
    }
    if (display.png_dir.empty() == false && display.png_every <= 0) display.png_every = 1;
    return frames.empty() ? kvo_avplay_video_display(ts, vpid, index, display)
                          : kvo_avplay_video(ts, vpid, frames.c_str(), index);
  }
  if (files.size() != 1 && files.size() != 2) return usage();
  if (with_audio && files.size() != 1) return usage();
  const bool to_device = files.size() == 1;
  std::ifstream in(files[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kvo-avplay: cannot read %s\n", files[0].c_str());
    return 1;
  }
  Bytes input((std::istreambuf_iterator<char>(in)), {});
  if (loops > 1 && pid >= 0) {
    // Played round as the air does: the clock restarts at each loop point.
    const size_t once = input.size() / 188 * 188;
    input.resize(once);
    input.reserve(once * static_cast<size_t>(loops));
    for (int k = 1; k < loops; ++k)
      input.insert(input.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(once));
  }
  Bytes es;
  std::vector<Unit> units;
  if (pid >= 0) {
    if (!is_ts(input) || !demux(input, pid, &es, &units)) {
      std::fprintf(stderr, "kvo-avplay: %s is not a transport stream with PID %d\n",
                   files[0].c_str(), pid);
      return 1;
    }
    // The units' PTS on the line that continues across the clock restarts.
    const std::vector<AvRestart>& restarts = av_clock_find_restarts(input, pid, vpid);
    if (!restarts.empty()) {
      std::printf("clock restarts: %zu\n", restarts.size());
      std::fflush(stdout);
    }
    AvFollower audio_line;
    for (Unit& u : units) u.pts_us = audio_line.pts_us(u.pts_us);
  } else {
    es = input;
    for (size_t at = 0; at < es.size(); at += chunk)
      units.push_back({at, std::min(chunk, es.size() - at), 0});
  }
  if (units.empty()) {
    std::fprintf(stderr, "kvo-avplay: no audio units in %s\n", files[0].c_str());
    return 1;
  }
  Player p;
  if (!to_device) {
    p.wav = std::fopen(files[1].c_str(), "wb");
    if (!p.wav) {
      std::fprintf(stderr, "kvo-avplay: cannot write %s\n", files[1].c_str());
      return 1;
    }
    write_wav_header(p.wav, 48000, 2, 0);
  } else {
    kvo::platform::install_standins();  // the ALSA configuration of the root
  }
  kvo_es_ring_publish(KVO_ES_KIND_AUDIO, index, es.data(), static_cast<uint32_t>(es.size()));

  auto* h = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
  OMX_CALLBACKTYPE callbacks = {on_event, on_empty, on_fill};
  if (omx_audiodec_component_Create(h) != OMX_ErrorNone ||
      h->SetCallbacks(h, &callbacks, &p) != OMX_ErrorNone) {
    std::fprintf(stderr, "kvo-avplay: the audio decoder cannot be created\n");
    return 1;
  }
  Player sink_events;
  OMX_CALLBACKTYPE sink_callbacks = {on_event, on_empty, nullptr};
  if (to_device) {
    p.sink = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    if (omx_alsasink_component_Create(p.sink) != OMX_ErrorNone ||
        p.sink->SetCallbacks(p.sink, &sink_callbacks, &sink_events) != OMX_ErrorNone ||
        OMX_SetupTunnel(h, 2, p.sink, 0) != OMX_ErrorNone) {
      std::fprintf(stderr, "kvo-avplay: the ALSA sink cannot be set up\n");
      return 1;
    }
    if (clock != "none")
      OMX_SetParameter(p.sink, pvl_index(PVL_INDEX_SYNC_CHECK_FUNCTION),
                       reinterpret_cast<OMX_PTR>(av_clock_check));
    if (lipsync_a || lipsync_b) {
      uint32_t on[1] = {1};
      OMX_SetParameter(p.sink, pvl_index(PVL_INDEX_AUDIO_START_SYNC), on);
      uint32_t ab[2] = {static_cast<uint32_t>(lipsync_a), static_cast<uint32_t>(lipsync_b)};
      OMX_SetParameter(p.sink, pvl_index(PVL_INDEX_AUDIO_LIPSYNC), ab);
    }
    uint32_t channel_word[1] = {index};
    OMX_SetParameter(p.sink, pvl_index(PVL_INDEX_AUDIO_OUTPUT_CHANNEL), channel_word);
    if (volume >= 0) KVO_Set_Volume(volume);
    OMX_SendCommand(p.sink, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  }
  OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  for (OMX_U32 port = 0; port < (to_device ? 2u : 3u); ++port) {
    const OMX_U32 count = port < 2 ? 32 : 20;
    for (OMX_U32 k = 0; k < count; ++k) {
      OMX_BUFFERHEADERTYPE* b = nullptr;
      OMX_AllocateBuffer(h, &b, port, nullptr, port < 2 ? 1024 : 131072);
      if (port == index) p.free_inputs.push_back(b);
      if (port < 2) p.all_inputs.push_back(b);
      if (port == 2) p.all_outputs.push_back(b);
    }
  }
  if (!wait_state(p, OMX_StateIdle)) return 1;
  if (to_device && !wait_state(sink_events, OMX_StateIdle)) return 1;
  if (to_device) OMX_SendCommand(p.sink, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
  OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
  if (!wait_state(p, OMX_StateExecuting)) return 1;
  if (to_device && !wait_state(sink_events, OMX_StateExecuting)) return 1;
  // The video beside the audio: its own thread, through the framebuffer sink;
  // the clock and the audio start once the video is set up.
  std::thread video;
  std::atomic<int> video_result{1};
  int64_t audio_first_pts_ms = units.front().pts_us / 1000;
  if (with_audio) {
    std::mutex ready_mutex;
    std::condition_variable ready_cv;
    int64_t video_first_pts = -1;
    display.audio_sink = p.sink;
    display.audio_delay = [&] {
      return KVOALSA_GetOutputDelay(
          static_cast<omx_alsasink_component_PrivateType*>(p.sink->pComponentPrivate), nullptr);
    };
    display.audio_frames_written = [&]() -> unsigned long long {
      return static_cast<omx_alsasink_component_PrivateType*>(p.sink->pComponentPrivate)
          ->frames_written.load();
    };
    display.on_ready = [&](int64_t first) {
      std::lock_guard lock(ready_mutex);
      video_first_pts = first;
      ready_cv.notify_all();
    };
    video =
        std::thread([&] { video_result = kvo_avplay_video_display(input, vpid, index, display); });
    std::unique_lock lock(ready_mutex);
    if (!ready_cv.wait_for(lock, std::chrono::seconds(30), [&] { return video_first_pts >= 0; }))
      std::fprintf(stderr, "kvo-avplay: the video did not start\n");
    if (video_first_pts >= 0) audio_first_pts_ms = std::min(audio_first_pts_ms, video_first_pts);
  }
  if (clock == "pcr") {
    if (pid < 0 || !av_clock_start_pcr(input, pid, vpid)) {
      std::fprintf(stderr,
                   "kvo-avplay: --clock pcr needs a transport stream with a PCR for PID %d\n", pid);
      return 1;
    }
  } else if (clock == "pts" && with_audio) {
    av_clock_start_pts(audio_first_pts_ms);
  }
  // Once a second: what the sink did. Every 10 ms: whether it has begun to
  // write the stream's sound (the time the device's playing is counted from).
  std::atomic<bool> done{false};
  std::atomic<int64_t> sound_from{-1};
  std::thread stats;
  if (to_device) {
    stats = std::thread([&] {
      auto* s = static_cast<omx_alsasink_component_PrivateType*>(p.sink->pComponentPrivate);
      uint64_t last = 0;
      while (!done) {
        for (int i = 0; i < 100 && !done; ++i) {
          usleep(10000);
          if (sound_from < 0 && s->frames_written > 0) sound_from = now_ms();
        }
        const uint64_t frames = s->frames_written;
        const AvClockCounts& c = av_clock_counts();
        std::printf(
            "played %llu held %llu dropped %llu frames %llu (+%llu) delay %d ms start delay %d ms recoveries %u\n",
            static_cast<unsigned long long>(c.audio_played.load()),
            static_cast<unsigned long long>(c.audio_held.load()),
            static_cast<unsigned long long>(c.audio_dropped.load()),
            static_cast<unsigned long long>(frames), static_cast<unsigned long long>(frames - last),
            KVOALSA_GetOutputDelay(s, nullptr), s->start_delay_ms.load(), s->recoveries.load());
        std::fflush(stdout);
        last = frames;
      }
    });
  }
  const int64_t started = now_ms();
  bool stalled = false;
  const uint32_t codec_code = codec == "adts"   ? KVO_PVL_AUDIO_CODEC_AAC_ADTS
                              : codec == "latm" ? KVO_PVL_AUDIO_CODEC_AAC_LATM
                                                : KVO_PVL_AUDIO_CODEC_MPEG;
  pvl_decoder_start start{index, codec_code, 1};
  OMX_SetParameter(h, pvl_index(PVL_INDEX_AUDIO_DECODER_START), &start);
  uint32_t channel = index;
  OMX_SetParameter(h, pvl_index(PVL_INDEX_AUDIO_OUTPUT_CHANNEL), &channel);
  if (!to_device) {
    for (OMX_BUFFERHEADERTYPE* b : p.all_outputs) {
      b->nFilledLen = 0;
      OMX_FillThisBuffer(h, b);
    }
  }

  const size_t inputs = p.free_inputs.size();
  const int64_t first_pts_ms = audio_first_pts_ms;
  for (const Unit& u : units) {
    // Playing to the device, the source keeps about a second ahead of the
    // stream's time, as a live input does (so a stall starves the output).
    if (to_device && u.pts_us != 0) {
      while (u.pts_us / 1000 - first_pts_ms > now_ms() - started + 1000) {
        refill(p, h);
        usleep(10000);
      }
    }
    if (!stalled && stall_at >= 0 && now_ms() - started >= static_cast<int64_t>(stall_at * 1000)) {
      stalled = true;
      if (stall_ms >= 0)
        usleep(static_cast<useconds_t>(stall_ms) * 1000);
      else if (to_device)
        hold_until_drained(p, h);
    }
    if (!wait_flowing(
            p, h, [&] { return !p.free_inputs.empty(); }, 30)) {
      std::fprintf(stderr, "kvo-avplay: the decoder holds every input buffer\n");
      break;
    }
    OMX_BUFFERHEADERTYPE* b;
    {
      std::lock_guard lock(p.mutex);
      b = p.free_inputs.back();
      p.free_inputs.pop_back();
    }
    qmrl_write_header(b->pBuffer, static_cast<uint32_t>(u.offset), index);
    b->nFilledLen = static_cast<OMX_U32>(u.length);
    b->nOffset = 0;
    b->nTimeStamp = u.pts_us;
    b->nFlags = 0;
    b->nDecodeMode = country == 0 ? OMX_DECODE_MODE_JAPAN : OMX_DECODE_MODE_OTHER;
    b->nPacketFlags = 0;
    OMX_EmptyThisBuffer(h, b);
  }
  // Every input back: all its PCM has been delivered.
  if (!wait_flowing(
          p, h, [&] { return p.free_inputs.size() == inputs; }, 30))
    std::fprintf(stderr, "kvo-avplay: inputs still held after 30 s\n");
  if (to_device) {
    // Until the sink has played what it was given.
    auto* s = static_cast<omx_alsasink_component_PrivateType*>(p.sink->pComponentPrivate);
    for (int i = 0; i < 300; ++i) {
      snd_pcm_state_t st;
      if (KVOALSA_GetOutputDelay(s, &st) == 0 || st != SND_PCM_STATE_RUNNING) break;
      usleep(10000);
    }
    const int64_t ended = now_ms();
    if (video.joinable()) video.join();
    done = true;
    stats.join();
    av_clock_stop();
    std::printf("played in %lld ms", static_cast<long long>(ended - started));
    if (sound_from >= 0)
      std::printf(", sound for %lld ms", static_cast<long long>(ended - sound_from));
    std::printf("\n");
    OMX_SendCommand(p.sink, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  }
  OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  wait_state(p, OMX_StateIdle);
  if (to_device) {
    wait_state(sink_events, OMX_StateIdle);
    OMX_SendCommand(p.sink, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
  }
  OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
  for (OMX_U32 k = 0; k < p.all_inputs.size(); ++k)
    OMX_FreeBuffer(h, k < 32 ? 0 : 1, p.all_inputs[k]);
  for (auto* b : p.all_outputs) OMX_FreeBuffer(h, 2, b);
  wait_state(p, OMX_StateLoaded);
  if (to_device) {
    wait_state(sink_events, OMX_StateLoaded);
    p.sink->ComponentDeInit(p.sink);
    free(p.sink);
  }
  h->ComponentDeInit(h);
  free(h);
  kvo_es_ring_withdraw(KVO_ES_KIND_AUDIO, index);
  if (with_audio && video_result != 0) return 1;
  if (to_device) return av_clock_counts().audio_played.load() > 0 || clock == "none" ? 0 : 1;
  write_wav_header(p.wav, p.rate, p.channels, p.pcm_bytes);
  std::fclose(p.wav);
  std::printf("%zu units, %llu PCM buffers, %llu bytes at %u Hz, %u channels\n", units.size(),
              static_cast<unsigned long long>(p.buffers),
              static_cast<unsigned long long>(p.pcm_bytes), p.rate, p.channels);
  return p.pcm_bytes > 0 ? 0 : 1;
}
