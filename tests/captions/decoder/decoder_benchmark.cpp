// Decoding and composing a full-seg page of two 16-character lines (goal:
// below 5 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "captions/decoder/subtitle_decoder.h"
#include "captions/render/subtitle_display.h"
#include "platform/devices/display/display.h"
#include "platform/platform_root.h"
#include "platform/standins.h"
#include "tests/captions/parser/pes_builder.h"

namespace {

int64_t g_stc_ms = 0;
int stc(int, uint32_t, uint32_t* hi, uint32_t* lo) {
  const uint64_t v = static_cast<uint64_t>(g_stc_ms) * 90;
  *hi = static_cast<uint32_t>(v >> 32);
  *lo = static_cast<uint32_t>(v);
  return 0;
}

void BM_FullSegPage(benchmark::State& state) {
  using namespace captest;
  const std::string root = std::filesystem::temp_directory_path() / "kvo-capbench";
  kvo::platform::set_root(root);
  const std::string font = kvo::platform::path(KVO_CAPTION_FONT_PATH);
  kvo::platform::make_parent_dirs(font);
  std::error_code ec;
  std::filesystem::create_symlink(KVO_CAPTION_FONT, font, ec);
  kvo::platform::install_standins();
  kvo::platform::display::install();
  static subtitle_demux_ops ops{};
  ops.get_stc = stc;
  subtitle_set_demux_ops(&ops);
  // The decoder's log lines go nowhere; the benchmark reports on standard error.
  std::freopen("/dev/null", "w", stdout);
  if (subtitle_demux_init(13, 0, 1920, 1080, 1920, 1080) != 0) {
    state.SkipWithError("caption decoder init failed (caption font?)");
    return;
  }
  subtitle_display_stop_thread();
  subtitle_display_set_run(1);
  subtitle_display_set_nowait(1);
  // CS, then two lines of 16 kanji.
  Bytes body = {0x0C};
  for (int line = 0; line < 2; ++line) {
    body.insert(body.end(), {0x1C, uint8_t(0x45 + line), 0x41});
    for (int i = 0; i < 16; ++i) body.insert(body.end(), {0x30, uint8_t(0x21 + i + line * 16)});
  }
  const Bytes p =
      pes({group(0x00, management({language()})), group(0x01, statement(unit(0x20, body)))});
  int64_t t = 1000;
  for (auto _ : state) {
    t += 1000;
    g_stc_ms = t;  // every page is due when decoded
    subtitle_demux_dec(0, p.data(), static_cast<int>(p.size()), t);
    state.PauseTiming();
    subtitle_display_run_once();
    state.ResumeTiming();
  }
  subtitle_demux_exit();
  kvo::platform::display::uninstall();
}
BENCHMARK(BM_FullSegPage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Standard output is taken over by the decoder's log; report on standard error.
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
