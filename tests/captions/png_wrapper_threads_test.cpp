// The caption thread and the service-information thread both decode PNGs:
// the wrapper serialises them, so concurrent calls each get their own image.
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "captions/png/kvo_isdbt_png.h"
#include "tests/captions/png_test_util.h"

namespace {

pngtest::Bytes grey_png(int w, int h, std::uint8_t base) {
  pngtest::Bytes raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(1);  // sub filter: each byte adds to the one on its left
    for (int x = 0; x < w; ++x) raw.push_back(static_cast<std::uint8_t>(x == 0 ? base + y : 1));
  }
  return pngtest::make_png(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 8, 0, 0,
                           {}, pngtest::zlib_stored(raw), 7);
}

TEST(PngWrapperThreads, ConcurrentDecodesStayApart) {
  struct Job {
    pngtest::Bytes png;
    int w, h;
    std::uint8_t base;
    int failures = 0;
  };
  std::vector<Job> jobs = {{grey_png(23, 11, 16), 23, 11, 16}, {grey_png(9, 30, 128), 9, 30, 128}};
  std::vector<std::thread> threads;
  for (Job& job : jobs) {
    threads.emplace_back([&job] {
      for (int round = 0; round < 150; ++round) {
        std::vector<std::uint32_t> dst(static_cast<std::size_t>(job.w * job.h));
        int w = 0, h = 0;
        if (kvo_isdbt_png_init(job.png.data(), static_cast<int>(job.png.size()), &w, &h) != 0 ||
            w != job.w)
          ++job.failures;
        if (kvo_isdbt_png_dec(job.png.data(), static_cast<int>(job.png.size()), dst.data(), job.w,
                              0, 0, job.w, job.h, 2, 1) != 0) {
          ++job.failures;
          continue;
        }
        // Row y, column x: the grey value base + y + x.
        for (int y = 0; y < job.h; ++y)
          for (int x = 0; x < job.w; ++x) {
            const int v = (job.base + y + x) & 0xFF;
            const std::uint32_t n = static_cast<std::uint32_t>(v) >> 4;
            const std::uint32_t want =
                0xFF000000u | (n * 0x11u) << 16 | (n * 0x11u) << 8 | n * 0x11u;
            if (dst[static_cast<std::size_t>(y * job.w + x)] != want) ++job.failures;
          }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const Job& job : jobs) EXPECT_EQ(job.failures, 0);
}

}  // namespace
