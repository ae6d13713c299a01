// Throughput of the demux path without pacing: a full-seg broadcast pushed
// into the demultiplexer as fast as it goes, through the demux component's
// glue and sender threads into null decoders (every unit read through its
// in-band header). The figure to read is items_per_second: bytes of TS per
// second; "x_realtime_23M" is that rate over 23 Mbit/s.
//   --ts=PATH  the broadcast (default: channel 27 of the sample air of the
//              build tree, made by the demux component tests)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/demux/tsdemux_api.h"
#include "tests/pipeline/demux_component/shared_air.h"
#include "pipeline/demux_component/kvodemux.h"
#include "pipeline/demux_component/omx_pvl_demux_component.h"
#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "tools/kvo-esdump/null_decoder.h"

namespace {

std::string g_path;  // default: channel 27 of the tests' sample air

std::vector<uint8_t> load() {
  if (g_path.empty()) g_path = kvo::test::shared_sample_air() + "/557143.ts";
  std::ifstream in(g_path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  b.resize(b.size() / 188 * 188);
  return b;
}

void BM_DemuxPathUnpaced(benchmark::State& state) {
  static const std::vector<uint8_t> ts = load();
  if (ts.empty()) {
    state.SkipWithError(("no broadcast at " + g_path).c_str());
    return;
  }
  kvo_omx_register_component_ctor(KVO_OMX_TYPE_VIDEO_DECODER, kvo::esdump::null_video_decoder_ctor);
  kvo_omx_register_component_ctor(KVO_OMX_TYPE_AUDIO_DECODER, kvo::esdump::null_audio_decoder_ctor);
  kvo_omx_register_demux_ctor(omx_pvl_demux_component_Create);
  kvo_omx_reset_tables();
  omx_pvl_demux_inject_faults(2);  // no TS interface: the data comes from here
  kvo::esdump::keep_bytes(false);
  KVO_PvL_Init(1);
  pvl_av_pid_request r{};
  r.flags = PVL_AV_VIDEO_MAIN | PVL_AV_AUDIO_MAIN | PVL_AV_AUDIO_SUB | PVL_AV_VIDEO_SUB;
  r.video_pid = 0x100;
  r.video_type = 2;
  r.audio_pid = 0x110;
  r.audio_type = 15;
  r.video_sub_pid = 0x181;
  r.video_sub_type = 27;
  r.audio_sub_pid = 0x183;
  r.audio_sub_type = 17;
  KVO_PvL_DEMUX_StartAVPID(0, &r);
  constexpr size_t kChunk = 512 * 188;
  uint64_t lost = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < ts.size(); at += kChunk) {
      // Back-pressure: the senders keep up, the queues stay short.
      for (int s = 0; s < 4; ++s)
        while (KVODEMUX_QueueCount(s) > 600) std::this_thread::yield();
      TSDEMUXApi_PushData(ts.data() + at, static_cast<uint32_t>(std::min(kChunk, ts.size() - at)));
    }
    for (int s = 0; s < 4; ++s)
      while (KVODEMUX_QueueCount(s) > 0) std::this_thread::yield();
  }
  for (int s = 0; s < 4; ++s) lost += KVODEMUX_GetLostUnits(s);
  const double bytes = static_cast<double>(ts.size()) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(bytes));
  state.counters["x_realtime_23M"] =
      benchmark::Counter(bytes * 8 / 23e6, benchmark::Counter::kIsRate);
  state.counters["units"] = static_cast<double>(kvo::esdump::units_received());
  state.counters["lost"] = static_cast<double>(lost);
  KVO_PvL_DeInit();
  omx_pvl_demux_inject_faults(0);
}
BENCHMARK(BM_DemuxPathUnpaced)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--ts=", 5) == 0) g_path = argv[i] + 5;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
