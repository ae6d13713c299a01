// kvo-avplay: plays an audio elementary stream through the audio decoder
// component, on the component's own buffer thread, and writes the PCM it
// emits to a WAV file.
//
//   kvo-avplay [--root DIR] [--codec adts|latm|mpa] [--pid PID] [--index 0|1]
//              [--country 0|1] [--chunk N] IN OUT.wav
//
// IN is an elementary stream (cut into buffers of N bytes, default 1024) or,
// with --pid, a transport stream whose PES on that PID the software
// demultiplexer turns into units with their PTS. Each buffer carries the
// in-band header with the unit's place in a published ES ring, for decoder
// instance --index (default 0), which is also the output channel. --country 1
// marks the buffers as outside Japan. Each port-settings event is printed; the
// component prints its decode errors. Exit 1 when nothing was decoded.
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

#include "avout/audio/omx_audiodec_component.h"
#include "pipeline/demux/tsdemux_api.h"
#include "pipeline/demux_component/es_ring.h"
#include "pipeline/graph/pvl_vendor_index.h"
#include "pipeline/omx/omx_core.h"
#include "platform/platform_root.h"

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
};

OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2,
                       OMX_PTR data) {
  auto* p = static_cast<Player*>(app);
  std::lock_guard lock(p->mutex);
  if (e == OMX_EventCmdComplete && d1 == OMX_CommandStateSet) p->state = static_cast<OMX_STATETYPE>(d2);
  if (e == OMX_EventPortSettingsChanged && data) {
    const auto* pcm = static_cast<const omx_audiodec_pcm_mode*>(data);
    std::printf("port settings: %u Hz, %u channels (stream %u), %u bits, channel type 0x%X\n",
                pcm->nSamplingRate, pcm->nChannels, pcm->nInputChannels, pcm->nBitPerSample,
                pcm->nChannelType);
    std::fflush(stdout);
    p->rate = pcm->nSamplingRate;
    p->channels = pcm->nChannels;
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
    TSDEMUXApi_PushData(ts.data() + at, static_cast<uint32_t>(std::min<size_t>(188 * 64, ts.size() - at)));
  TSDEMUXApi_EndOfStream();
  TSDEMUXApi_DeInit();
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: kvo-avplay [--root DIR] [--codec adts|latm|mpa] [--pid PID] [--index 0|1]\n"
               "                  [--country 0|1] [--chunk N] IN OUT.wav\n");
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

}  // namespace

int main(int argc, char** argv) {
  std::string codec = "adts";
  int32_t pid = -1;
  uint32_t index = 0, country = 0;
  size_t chunk = 1024;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--root") {
      if (!(v = next())) return usage();
      kvo::platform::set_root(v);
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
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return usage();
  std::ifstream in(files[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kvo-avplay: cannot read %s\n", files[0].c_str());
    return 1;
  }
  const Bytes input((std::istreambuf_iterator<char>(in)), {});
  Bytes es;
  std::vector<Unit> units;
  if (pid >= 0) {
    if (!is_ts(input) || !demux(input, pid, &es, &units)) {
      std::fprintf(stderr, "kvo-avplay: %s is not a transport stream with PID %d\n", files[0].c_str(), pid);
      return 1;
    }
  } else {
    es = input;
    for (size_t at = 0; at < es.size(); at += chunk) units.push_back({at, std::min(chunk, es.size() - at), 0});
  }
  if (units.empty()) {
    std::fprintf(stderr, "kvo-avplay: no audio units in %s\n", files[0].c_str());
    return 1;
  }
  Player p;
  p.wav = std::fopen(files[1].c_str(), "wb");
  if (!p.wav) {
    std::fprintf(stderr, "kvo-avplay: cannot write %s\n", files[1].c_str());
    return 1;
  }
  write_wav_header(p.wav, 48000, 2, 0);
  kvo_es_ring_publish(KVO_ES_KIND_AUDIO, index, es.data(), static_cast<uint32_t>(es.size()));

  auto* h = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
  OMX_CALLBACKTYPE callbacks = {on_event, on_empty, on_fill};
  if (omx_audiodec_component_Create(h) != OMX_ErrorNone || h->SetCallbacks(h, &callbacks, &p) != OMX_ErrorNone) {
    std::fprintf(stderr, "kvo-avplay: the audio decoder cannot be created\n");
    return 1;
  }
  OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  for (OMX_U32 port = 0; port < 3; ++port) {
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
  OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
  if (!wait_state(p, OMX_StateExecuting)) return 1;
  const uint32_t codec_code = codec == "adts" ? KVO_PVL_AUDIO_CODEC_AAC_ADTS
                              : codec == "latm" ? KVO_PVL_AUDIO_CODEC_AAC_LATM
                                                : KVO_PVL_AUDIO_CODEC_MPEG;
  pvl_decoder_start start{index, codec_code, 1};
  OMX_SetParameter(h, pvl_index(PVL_INDEX_AUDIO_DECODER_START), &start);
  uint32_t channel = index;
  OMX_SetParameter(h, pvl_index(PVL_INDEX_AUDIO_OUTPUT_CHANNEL), &channel);
  for (OMX_BUFFERHEADERTYPE* b : p.all_outputs) {
    b->nFilledLen = 0;
    OMX_FillThisBuffer(h, b);
  }

  const size_t inputs = p.free_inputs.size();
  for (const Unit& u : units) {
    if (!wait_flowing(p, h, [&] { return !p.free_inputs.empty(); }, 30)) {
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
  if (!wait_flowing(p, h, [&] { return p.free_inputs.size() == inputs; }, 30))
    std::fprintf(stderr, "kvo-avplay: inputs still held after 30 s\n");
  OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  wait_state(p, OMX_StateIdle);
  OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
  for (OMX_U32 k = 0; k < p.all_inputs.size(); ++k)
    OMX_FreeBuffer(h, k < 32 ? 0 : 1, p.all_inputs[k]);
  for (auto* b : p.all_outputs) OMX_FreeBuffer(h, 2, b);
  wait_state(p, OMX_StateLoaded);
  h->ComponentDeInit(h);
  free(h);
  kvo_es_ring_withdraw(KVO_ES_KIND_AUDIO, index);
  write_wav_header(p.wav, p.rate, p.channels, p.pcm_bytes);
  std::fclose(p.wav);
  std::printf("%zu units, %llu PCM buffers, %llu bytes at %u Hz, %u channels\n", units.size(),
              static_cast<unsigned long long>(p.buffers), static_cast<unsigned long long>(p.pcm_bytes),
              p.rate, p.channels);
  return p.pcm_bytes > 0 ? 0 : 1;
}
