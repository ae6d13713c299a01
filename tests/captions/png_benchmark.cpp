// Decoding speed against libpng, in the same run: an 800x480 RGBA picture
// and a small palette logo.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "captions/png/kvo_isdbt_png.h"
#include "tests/captions/png_test_util.h"

namespace {

using pngtest::Bytes;

// A picture-like image: gradients with noise and flat areas.
const Bytes& picture() {
  // The static local is filled on the first call, so the costly encode runs once and before the
  // timed loop, and later calls return the same bytes.
  static const Bytes png = [] {
    const int w = 800, h = 480;
    // A fixed seed gives the same noise, and so the same compressed file, from run to run.
    std::mt19937 rng(42);
    Bytes rows(static_cast<std::size_t>(w * h * 4));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = &rows[static_cast<std::size_t>((y * w + x) * 4)];
        // Tiles of 100 x 80 pixels: x = 250, y = 100 gives 2 + 1 = 3, which is flat, while x = 150
        // there gives 2, a noisy gradient.
        const bool flat = (x / 100 + y / 80) % 3 == 0;
        p[0] = static_cast<std::uint8_t>(flat ? 40 : x * 255 / w + (rng() & 7));
        p[1] = static_cast<std::uint8_t>(flat ? 90 : y * 255 / h + (rng() & 7));
        p[2] = static_cast<std::uint8_t>(flat ? 200 : (x + y) & 0xFF);
        p[3] = static_cast<std::uint8_t>(y < 40 ? 128 : 255);
      }
    return pngtest::libpng_write(w, h, 8, 6, 0, rows, pngtest::WriteOptions{});
  }();
  return png;
}

// A station-logo-sized palette image (64 x 36, 8-bit indexes, transparency).
const Bytes& logo() {
  static const Bytes png = [] {
    const int w = 64, h = 36;
    pngtest::WriteOptions opt;
    for (int i = 0; i < 16; ++i)
      opt.palette.insert(opt.palette.end(), {static_cast<std::uint8_t>(i * 16),
                                             static_cast<std::uint8_t>(255 - i * 16), 128});
    opt.trns = {0};
    Bytes rows(static_cast<std::size_t>(w * h));
    // Tiles of 8 x 6 pixels: x = 20, y = 13 gives 2 ^ 2 = 0, the transparent entry.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        rows[static_cast<std::size_t>(y * w + x)] =
            static_cast<std::uint8_t>(((x / 8) ^ (y / 6)) & 15);
    return pngtest::libpng_write(w, h, 8, 3, 0, rows, opt);
  }();
  return png;
}

void own(benchmark::State& state, const Bytes& png) {
  std::vector<std::uint8_t> rgba;
  int w, h;
  for (auto _ : state) {
    if (kvo::captions::png_decode_rgba(png.data(), png.size(), rgba, w, h) != 0)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(rgba.data());
  }
  // The rate counts decoded output, not compressed input: 800 * 480 * 4 = 1,536,000 bytes per pass
  // for the picture.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(rgba.size()));
}

// Same loop shape and same byte count as own(), so the two rates can be compared directly.
void reference(benchmark::State& state, const Bytes& png) {
  std::vector<std::uint8_t> rgba;
  int w, h;
  for (auto _ : state) {
    if (!pngtest::libpng_read_rgba(png, rgba, w, h)) state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(rgba.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(rgba.size()));
}

// The wrapper as the caption and logo code use it: 32-bit pixels out.
void own_wrapper_logo(benchmark::State& state) {
  const Bytes& png = logo();
  // Must hold the whole logo; 64 and 36 here and in the call have to change together with logo().
  std::vector<std::uint32_t> dst(64 * 36);
  for (auto _ : state) {
    // Format 2 writes 32-bit pixels and the last argument takes the RGB path, which uses the
    // file's own palette.
    if (kvo_isdbt_png_dec(png.data(), static_cast<int>(png.size()), dst.data(), 64, 0, 0, 64, 36, 2,
                          1) != 0)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(dst.data());
  }
}

BENCHMARK_CAPTURE(own, picture_800x480_rgba, picture());
BENCHMARK_CAPTURE(reference, picture_800x480_rgba, picture());
BENCHMARK_CAPTURE(own, logo_64x36_palette, logo());
BENCHMARK_CAPTURE(reference, logo_64x36_palette, logo());
BENCHMARK(own_wrapper_logo);

}  // namespace

BENCHMARK_MAIN();
