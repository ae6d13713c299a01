// Decoding speed of the Layer II and Layer III decoders on 48 kHz stereo,
// side by side with mpg123 and ffmpeg's decoders on the same files (run as
// programs, so their figures include one process start per iteration).
// The counter "x_realtime" is seconds of audio decoded per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "codecs/codec_api.h"
#include "tests/codecs/mpa/mpa_test_util.h"

namespace {

// Times the in-process decoders and external players on the same two synthesised streams. The
// first call to files() makes the streams or finds them in the temporary folder, and both runners
// skip when that failed. run_kvo decodes from memory with a new decoder per iteration, run_tool
// launches a shell command, and both report through the same kind of rate counter so that the
// figures compare directly.
constexpr int kRate = 48000;
constexpr int kSeconds = 120;

// The paths are filled in before the files exist, so ok must be checked before they are used;
// early returns leave it false.
struct Files {
  std::string mp2, mp3;
  bool ok = false;
};

const Files& files() {
  static Files f = [] {
    Files r;
    const std::string dir = (std::filesystem::temp_directory_path() / "kvo_mpa_bench").string();
    std::filesystem::create_directories(dir);
    const std::string src = dir + "/src.raw";
    r.mp2 = dir + "/bench.mp2";
    r.mp3 = dir + "/bench.mp3";
    // Existing files are reused as they are, so a change to the signal, length or encoder options
    // takes effect only once they are deleted.
    if (!std::filesystem::exists(r.mp2) || !std::filesystem::exists(r.mp3)) {
      FILE* out = std::fopen(src.c_str(), "wb");
      if (!out) return r;
      // The fixed seed makes the noise the same on each generation.
      uint32_t noise = 1;
      for (int i = 0; i < kRate * kSeconds; ++i) {
        const double t = double(i) / kRate;
        for (int c = 0; c < 2; ++c) {
          noise = noise * 1664525u + 1013904223u;
          // The amplitudes add up to 0.45, so samples stay within about 14746 and fit 16 bits
          // without clipping.
          const double v = 0.25 * std::sin(2 * M_PI * (220 + 110 * c) * t) +
                           0.15 * std::sin(2 * M_PI * (100 + 40 * std::fmod(t, 100.0)) * t) +
                           0.05 * (int32_t(noise >> 16) - 32768) / 32768.0;
          const int16_t s = int16_t(std::lround(v * 32767));
          std::fwrite(&s, 2, 1, out);
        }
      }
      std::fclose(out);
      const std::string a =
          "twolame --quiet -r -s 48000 -N 2 -m j -b 256 '" + src + "' '" + r.mp2 + "'";
      const std::string b = "lame --quiet -r -s 48 -t -m j -b 192 '" + src + "' '" + r.mp3 + "'";
      if (std::system(a.c_str()) != 0 || std::system(b.c_str()) != 0) return r;
    }
    r.ok = true;
    return r;
  }();
  return f;
}

void run_kvo(benchmark::State& state, vqk_adec_codec_fn fn, const std::string& path) {
  if (!files().ok) {
    state.SkipWithError("twolame/lame not available to make the files");
    return;
  }
  const auto bits = kvo::mpa::test::read_bytes(path);
  // A cut-off frame can stay unconsumed at the end of the input, so the loop must stop on this
  // code or it would never finish. Other errors add no samples and decoding goes on with the
  // remaining bytes.
  const int32_t need_more =
      fn == mp2dec_api ? VQK_ADEC_ERR_NEED_MORE_L2 : VQK_ADEC_ERR_NEED_MORE_L3;
  double audio = 0;
  for (auto _ : state) {
    // Built inside the timed loop: each iteration starts from fresh state and includes the setup
    // cost.
    kvo::mpa::test::ApiDecoder d(fn);
    d.stream.data = bits.data();
    d.stream.bytes = int32_t(bits.size());
    uint64_t samples = 0;
    while (d.stream.bytes > 0) {
      const int32_t rc = d.fn(VQK_ADEC_OP_DECODE, &d.handle, &d.stream, &d.pcm);
      if (rc == 0)
        samples += uint64_t(d.pcm.samples_per_channel);
      else if (rc == need_more)
        break;
    }
    // Iterations decode the same input, so the last value stands for all of them; 5760000 samples
    // per channel make 120 seconds.
    audio = double(samples) / kRate;
    benchmark::DoNotOptimize(d.buf.data());
  }
  // The library multiplies by the iteration count and divides by elapsed time: 120 seconds decoded
  // in 0.5 per iteration reads 240.
  state.counters["x_realtime"] =
      benchmark::Counter(audio, benchmark::Counter::kIsIterationInvariantRate);
}

void run_tool(benchmark::State& state, const std::string& cmd) {
  if (!files().ok) {
    state.SkipWithError("twolame/lame not available to make the files");
    return;
  }
  // Looks up the command's first word, such as mpg123, so a missing program is told apart from one
  // that fails.
  if (std::system(("command -v " + cmd.substr(0, cmd.find(' ')) + " >/dev/null 2>&1").c_str()) !=
      0) {
    state.SkipWithError("tool not installed");
    return;
  }
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("tool failed");
  }
  // A program hands back no sample count, so the nominal length is used.
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Kvo_Layer2(benchmark::State& s) { run_kvo(s, mp2dec_api, files().mp2); }
void BM_Kvo_Layer3(benchmark::State& s) { run_kvo(s, mp3dec_api, files().mp3); }
void BM_Mpg123_Layer2(benchmark::State& s) { run_tool(s, "mpg123 -q -t '" + files().mp2 + "'"); }
void BM_Mpg123_Layer3(benchmark::State& s) { run_tool(s, "mpg123 -q -t '" + files().mp3 + "'"); }
void BM_Ffmpeg_Layer2(benchmark::State& s) {
  run_tool(s, "ffmpeg -v error -threads 1 -c:a mp2 -i '" + files().mp2 + "' -f null -");
}
void BM_Ffmpeg_Layer3(benchmark::State& s) {
  run_tool(s, "ffmpeg -v error -threads 1 -c:a mp3 -i '" + files().mp3 + "' -f null -");
}

// Wall-clock time is needed because work in child processes does not show in this process's own
// CPU time.
BENCHMARK(BM_Kvo_Layer2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mpg123_Layer2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ffmpeg_Layer2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Kvo_Layer3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mpg123_Layer3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ffmpeg_Layer3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
