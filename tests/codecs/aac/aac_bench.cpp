// Decode speed: 60 s of 48 kHz stereo AAC-LC (made with ffmpeg from the shared
// source signal, or a synthetic one) decoded through the operation function.
// Reports the speed as a multiple of real time.
#include "tests/codecs/aac/aac_test_util.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Returns an empty vector when the folder, the encoder run or the read fails; the benchmark turns
// that into a skip.
std::vector<uint8_t> make_stream() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/kvo-aac-bench-XXXXXX";
  if (!mkdtemp(dir)) return {};
  std::string out = std::string(dir) + "/bench.aac";
  std::string src = std::string(KVO_TESTDATA_DIR) + "/aac/src48k.wav";
  // With the shared WAV present, ffmpeg loops it without end and -t 60 cuts the output; otherwise
  // 60 s of pink noise is encoded, so both ways give the same length.
  bool ok = !kvo::aac::test::read_bytes(src).empty()
                ? kvo::aac::test::run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y",
                                            "-stream_loop", "-1", "-i", src, "-t", "60", "-c:a",
                                            "aac", "-b:a", "128k", out})
                : kvo::aac::test::run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f",
                                            "lavfi", "-i", "anoisesrc=d=60:r=48000:a=0.1:c=pink",
                                            "-ac", "2", "-c:a", "aac", "-b:a", "128k", out});
  std::vector<uint8_t> data = ok ? kvo::aac::test::read_bytes(out) : std::vector<uint8_t>{};
  // The file has to go first, since rmdir removes only an empty directory.
  unlink(out.c_str());
  rmdir(dir);
  return data;
}

void BM_AacDecode60s(benchmark::State& state) {
  // Static, because the library may call this function several times while it looks for an
  // iteration count; the encoder then runs once, outside the timed loop.
  static const std::vector<uint8_t> stream = make_stream();
  if (stream.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    kvo::aac::test::DecodeResult d = kvo::aac::test::decode_stream(stream);
    // pcm counts the samples of both channels together: 5,760,000 / 2 / 48000 = 60 s. A rate of 0
    // means nothing was decoded and would divide by zero.
    seconds = d.rate ? static_cast<double>(d.pcm.size()) / d.channels / d.rate : 0;
    benchmark::DoNotOptimize(d.pcm.data());
  }
  state.counters["audio_s"] = seconds;
  // kIsRate divides the value by the measured time, so 10 iterations of 60 s done in 2 s report
  // 300.
  state.counters["x_realtime"] = benchmark::Counter(
      seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AacDecode60s)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// HE-AAC v1 and v2, 48 kHz stereo: the shared 6 s ADTS stream ten times over
// (ADTS frames simply follow each other), 61 s of audio.
void he_decode(benchmark::State& state, const char* file) {
  // Not static, since the file differs between callers. A missing file gives ten empty copies, so
  // the emptiness test below still catches it.
  const std::vector<uint8_t> stream = [file] {
    std::vector<uint8_t> one =
        kvo::aac::test::read_bytes(std::string(KVO_TESTDATA_DIR) + "/aac/" + file);
    std::vector<uint8_t> all;
    for (int i = 0; i < 10; ++i) all.insert(all.end(), one.begin(), one.end());
    return all;
  }();
  if (stream.empty()) {
    state.SkipWithError("test data folder not present");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    kvo::aac::test::DecodeResult d = kvo::aac::test::decode_stream(stream);
    seconds = d.rate ? static_cast<double>(d.pcm.size()) / d.channels / d.rate : 0;
    benchmark::DoNotOptimize(d.pcm.data());
  }
  state.counters["audio_s"] = seconds;
  state.counters["x_realtime"] = benchmark::Counter(
      seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_HeAacV1Decode60s(benchmark::State& state) { he_decode(state, "he1_48k_implicit.aac"); }
void BM_HeAacV2Decode60s(benchmark::State& state) { he_decode(state, "he2_48k_implicit.aac"); }
BENCHMARK(BM_HeAacV1Decode60s)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HeAacV2Decode60s)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
