// The vector forms of the synthesis window agree word for word with the
// portable form, on extreme and random histories.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "codecs/mpa/mp3_decoder.h"
#include "codecs/mpa/mpa_synth.h"

namespace kvo::mpa {
namespace {

TEST(MpaSimd, WindowSumsOfTheAvx2FormEqualThePortableForm) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  double h[17 * 32 + 16];
  for (int round = 0; round < 200; ++round) {
    for (double& v : h) {
      switch (round % 4) {
        case 0: v = any(rng); break;
        case 1: v = (rng() & 1) ? INT32_MAX : INT32_MIN; break;  // the largest sums
        case 2: v = any(rng) >> 12; break;
        default: v = (rng() % 3) - 1.0; break;
      }
    }
    double p0[17], p1[17], v0[17], v1[17];
    synth_window_sums_portable(h, p0, p1);
    if (!synth_window_sums_avx2(h, v0, v1)) GTEST_SKIP() << "this processor has no AVX2";
    EXPECT_EQ(std::memcmp(p0, v0, sizeof p0), 0) << "round " << round;
    EXPECT_EQ(std::memcmp(p1, v1, sizeof p1), 0) << "round " << round;
    // The sums are exact integers.
    for (int j = 0; j < 17; ++j) EXPECT_EQ(p0[j], double(int64_t(p0[j])));
  }
}

TEST(MpaSimd, SynthBlockOfTheAvx2FormEqualsThePortableForm) {
  std::mt19937 rng(11);
  auto a = std::make_unique<SynthChannel>();
  auto b = std::make_unique<SynthChannel>();
  synth_reset(*a);
  synth_reset(*b);
  int32_t sub[32];
  int16_t o1[64] = {}, o2[64] = {};  // stride 2: the odd words stay 0
  for (int block = 0; block < 400; ++block) {
    for (int32_t& v : sub) {
      const uint32_t r = rng();
      // Full range (clamped inside), the Q24 range, and silence.
      v = block % 5 == 0 ? int32_t(r) : block % 5 == 1 ? 0 : int32_t(r) >> (7 + r % 8);
    }
    if (!synth_block_avx2(*a, sub, o1, 2)) GTEST_SKIP() << "this processor has no AVX2";
    synth_block_portable(*b, sub, o2, 2);
    ASSERT_EQ(std::memcmp(o1, o2, sizeof o1), 0) << "block " << block;
  }
  EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof(SynthChannel)), 0);
}

TEST(MpaSimd, HybridFilterBankOfTheAvx2FormEqualsThePortableForm) {
  std::mt19937 rng(12);
  auto a = std::make_unique<Mp3Decoder>();
  auto b = std::make_unique<Mp3Decoder>();
  std::memset(static_cast<void*>(a.get()), 0, sizeof(Mp3Decoder));
  struct Case {
    int window_switching, block_type, mixed, sfi, nonzero;
  };
  const Case cases[] = {{0, 0, 0, 3, 576}, {1, 1, 0, 3, 400}, {1, 2, 0, 4, 576}, {1, 2, 1, 8, 300},
                        {1, 3, 0, 0, 576}, {1, 3, 1, 2, 100}, {0, 0, 0, 1, 0}};
  for (int round = 0; round < 4; ++round) {
    for (const Case& c : cases) {
      Mp3GranuleInfo& g = a->gi[0][1];
      g.window_switching = c.window_switching;
      g.block_type = c.block_type;
      g.mixed = c.mixed;
      a->hdr.sfi = c.sfi;
      a->nonzero[1] = c.nonzero;
      for (int i = 0; i < 576; ++i) {
        const uint32_t r = rng();
        // Requantised lines are limited to +-2^30; some subbands silent.
        a->xr[1][i] = (i / 18) % 7 == 3 ? 0 : int32_t(r) >> (2 + round * 5 + r % 3);
      }
      std::memcpy(static_cast<void*>(b.get()), a.get(), sizeof(Mp3Decoder));
      if (!a->hybrid_avx2(0, 1)) GTEST_SKIP() << "this processor has no AVX2";
      b->hybrid_portable(0, 1);
      ASSERT_EQ(std::memcmp(a->tbuf, b->tbuf, sizeof a->tbuf), 0) << "block type " << c.block_type;
      ASSERT_EQ(std::memcmp(a->overlap, b->overlap, sizeof a->overlap), 0);
      ASSERT_EQ(std::memcmp(a->xr, b->xr, sizeof a->xr), 0);
    }
  }
}

}  // namespace
}  // namespace kvo::mpa
