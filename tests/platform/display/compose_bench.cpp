// Cost of one screen picture when asked for: a 1440x1080 frame scaled to
// 1920x1080 with a caption window over it, and its PNG; and what the vsync
// thread costs while that screen stays as it is (CPU time of the process per
// second of real time: the goal is below 1 % of a core).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/device_seam.h"
#include "platform/devices/display/display.h"
#include "platform/platform_root.h"
#include "platform/png_writer.h"
#include "platform/pmap_writer.h"
#include "platform/standins.h"

namespace {

struct Screen {
  std::string root;
  Screen() {
    char dir[] = "/tmp/kvo-bench-XXXXXX";
    root = ::mkdtemp(dir);
    kvo::platform::set_root(root);
    kvo::platform::install_standins();
    int fb = kvo_dev_open("/dev/fb0", O_RDWR);
    kvo_dev_ioctl(fb, 96, reinterpret_cast<void*>(uintptr_t{5}));
    auto vpu = kvo::platform::pmap::find("vpu").value();
    const uint32_t w = 1440, h = 1080;
    int mem = kvo_dev_open("/dev/mem", O_RDWR);
    auto* p = static_cast<uint8_t*>(
        kvo_dev_mmap(nullptr, w * h * 2, PROT_READ | PROT_WRITE, MAP_SHARED, mem, vpu.base));
    for (uint32_t i = 0; i < w * h; ++i) p[i] = static_cast<uint8_t>(16 + (i % w) * 200 / w);
    std::memset(p + w * h, 128, w * h / 2);
    uint32_t r[29] = {2,
                      1,
                      w,
                      h,
                      1920,
                      1080,
                      0,
                      0,
                      vpu.base,
                      vpu.base + w * h,
                      vpu.base + w * h * 5 / 4,
                      28,
                      1,
                      0,
                      h,
                      0,
                      w,
                      0,
                      0,
                      0,
                      1,
                      0,
                      0,
                      1,
                      1,
                      0,
                      0,
                      0,
                      0};
    kvo_dev_ioctl(fb, 98, r);
    int cc = kvo_dev_open("/dev/ccfb", O_RDWR);
    auto ui = kvo::platform::pmap::find("cc_ui").value();
    uint32_t rec[10] = {0, 1, 0, 0, 960, 540, 17, 960, 540, 0};
    kvo_dev_ioctl(cc, 0x103, rec);
    auto* plane = static_cast<uint16_t*>(
        kvo_dev_mmap(nullptr, 960 * 540 * 2, PROT_READ | PROT_WRITE, MAP_SHARED, mem, ui.base));
    for (int i = 0; i < 960 * 540; ++i) plane[i] = (i / 960) % 60 < 30 ? 0xFFFF : 0;
    uint32_t address = ui.base;
    kvo_dev_ioctl(cc, 0x104, &address);
    kvo_dev_ioctl(cc, 0x105, nullptr);
    while (kvo::platform::display::shown_sequence() != 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Screen() {
    kvo::platform::display::uninstall();
    std::filesystem::remove_all(root);
  }
};

Screen& screen() {
  static Screen s;
  return s;
}

void BM_ComposeScreen(benchmark::State& state) {
  screen();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        kvo::platform::display::snapshot(kvo::platform::display::Plane::kScreen));
}
BENCHMARK(BM_ComposeScreen)->Unit(benchmark::kMillisecond);

// The same screen with the picture shrunk to 94 % at (24, 0) (fb0 request
// 0x44, as the player asks at start), then back to the whole output.
void BM_ComposePlacedScreen(benchmark::State& state) {
  screen();
  int fb = kvo_dev_open("/dev/fb0", O_RDWR);
  int32_t placed[5] = {3, 24, 0, 117, 65};
  kvo_dev_ioctl(fb, 0x44, placed);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        kvo::platform::display::snapshot(kvo::platform::display::Plane::kScreen));
  int32_t whole[5] = {3, 0, 0, 0, 0};
  kvo_dev_ioctl(fb, 0x44, whole);
  kvo_dev_close(fb);
}
BENCHMARK(BM_ComposePlacedScreen)->Unit(benchmark::kMillisecond);

void BM_ScreenPng(benchmark::State& state) {
  screen();
  auto p = kvo::platform::display::snapshot(kvo::platform::display::Plane::kScreen);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        kvo::platform::encode_png(p.rgba.data(), p.width, p.height, 4, size_t(p.width) * 4));
}
BENCHMARK(BM_ScreenPng)->Unit(benchmark::kMillisecond);

// One second with the frame on screen and nobody asking for a picture: the
// process's CPU time is the vsync thread's.
void BM_IdleVsyncSecond(benchmark::State& state) {
  screen();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(1));
}
BENCHMARK(BM_IdleVsyncSecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
