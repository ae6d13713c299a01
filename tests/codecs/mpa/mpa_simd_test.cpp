// The vector forms of the synthesis window agree word for word with the
// portable form, on extreme and random histories.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "codecs/mpa/mp2_scale.h"
#include "codecs/mpa/mp3_decoder.h"
#include "codecs/mpa/mpa_synth.h"

namespace kvo::mpa {
namespace {

TEST(MpaSimd, WindowSumsOfTheAvx2FormEqualThePortableForm) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  double h[16 * 32];
  for (int round = 0; round < 200; ++round) {
    for (double& v : h) {
      switch (round % 4) {
        case 0: v = any(rng); break;
        case 1: v = (rng() & 1) ? INT32_MAX : INT32_MIN; break;  // the largest sums
        case 2: v = any(rng) >> 12; break;
        default: v = (rng() % 3) - 1.0; break;
      }
    }
    const int pos = round % 16;
    double p[32], v[32];
    synth_window_sums_portable(h, pos, p);
    if (!synth_window_sums_avx2(h, pos, v)) GTEST_SKIP() << "this processor has no AVX2";
    EXPECT_EQ(std::memcmp(p, v, sizeof p), 0) << "round " << round;
    // The sums are exact integers.
    for (int n = 0; n < 32; ++n) EXPECT_EQ(p[n], double(int64_t(p[n])));
  }
}

TEST(MpaSimd, SynthBlocksOfTheAvx2FormEqualThePortableForm) {
  std::mt19937 rng(11);
  auto a = std::make_unique<SynthChannel>();
  auto b = std::make_unique<SynthChannel>();
  synth_reset(*a);
  synth_reset(*b);
  int32_t sub[7][32];
  int16_t o1[7 * 64] = {}, o2[7 * 64] = {};  // stride 2: the odd words stay 0
  int block = 0;
  for (int run = 0; run < 240; ++run) {
    // Runs of 1 to 7 blocks: four-block groups and the blocks left over.
    const int count = 1 + run % 7;
    for (int k = 0; k < count; ++k, ++block) {
      for (int i = 0; i < 32; ++i) {
        int32_t& v = sub[k][i];
        const uint32_t r = rng();
        // Full range (clamped inside), silence, the Q24 range, and both sides
        // of the largest inputs the four-block matrixing takes in doubles
        // (alternating signs give its largest intermediate words).
        const int32_t sign = (r & 1) ? 1 : -1;
        switch (block % 6) {
          case 0: v = int32_t(r); break;
          case 1: v = 0; break;
          case 2: v = sign * (14000000 + int32_t(r >> 1) % 2); break;
          case 3: v = (i & 1) ? -14000000 : 14000000; break;
          default: v = int32_t(r) >> (7 + r % 8); break;
        }
      }
    }
    // Every fifth run drops its samples and only moves the history on.
    const bool drop = run % 5 == 4;
    if (!synth_blocks_avx2(*a, sub, count, drop ? nullptr : o1, 2))
      GTEST_SKIP() << "this processor has no AVX2";
    synth_blocks_portable(*b, sub, count, drop ? nullptr : o2, 2);
    ASSERT_EQ(std::memcmp(o1, o2, sizeof o1), 0) << "run " << run;
  }
  // The same history: the two channels may sit at different alignments.
  EXPECT_EQ(a->pos, b->pos);
  EXPECT_EQ(std::memcmp(synth_view(*a, 0), synth_view(*b, 0), 2 * 16 * 32 * sizeof(double)), 0);
}

// Four blocks whose inputs all lie within +-14000000 take the matrixing in
// doubles: every block of each run here stays in that range, from silence
// to the range's ends with the signs that give the largest intermediate words.
TEST(MpaSimd, SynthBlocksInTheFourBlockRangeEqualThePortableForm) {
  std::mt19937 rng(17);
  constexpr int32_t kTop = 14000000;
  std::uniform_int_distribution<int32_t> within(-kTop, kTop);
  auto a = std::make_unique<SynthChannel>();
  auto b = std::make_unique<SynthChannel>();
  synth_reset(*a);
  synth_reset(*b);
  int32_t sub[8][32];
  int16_t o1[8 * 32], o2[8 * 32];
  for (int run = 0; run < 120; ++run) {
    const int count = 4 + 4 * (run % 2);
    for (int k = 0; k < count; ++k) {
      for (int i = 0; i < 32; ++i) {
        int32_t& v = sub[k][i];
        switch ((run + k) % 6) {
          case 0: v = within(rng); break;
          case 1: v = (i & 1) ? -kTop : kTop; break;
          case 2: v = ((i >> 1) & 1) ? -kTop : kTop; break;
          case 3: v = (rng() & 1) ? -kTop : kTop; break;
          case 4: v = i == int(rng() % 32) ? kTop : 0; break;
          default: v = within(rng) >> (rng() % 20); break;
        }
      }
    }
    if (!synth_blocks_avx2(*a, sub, count, o1, 1)) GTEST_SKIP() << "this processor has no AVX2";
    synth_blocks_portable(*b, sub, count, o2, 1);
    ASSERT_EQ(std::memcmp(o1, o2, sizeof(int16_t) * 32 * count), 0) << "run " << run;
  }
  EXPECT_EQ(a->pos, b->pos);
  for (int q = 0; q < 2; ++q)
    EXPECT_EQ(std::memcmp(synth_view(*a, q), synth_view(*b, q), 16 * 32 * sizeof(double)), 0);
}

TEST(MpaSimd, Layer2ScaleOfTheAvx2FormEqualsThePortableForm) {
  std::mt19937 rng(13);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  // Values and scale factors of real streams (Q25 codes, scale factors up to
  // 2^24), and of any words: the products' bits above the kept ones, the
  // signs of both factors and the extremes of the range.
  const auto value = [&](int kind, int i) -> int32_t {
    switch (kind) {
      case 0: return any(rng) >> 6;
      case 1: return any(rng);
      case 2: return (i & 1) ? INT32_MIN : INT32_MAX;
      case 3: return (i % 3) - 1;
      default: return 0;
    }
  };
  for (int round = 0; round < 100; ++round) {
    alignas(32) int32_t sf[32];
    int32_t a[5][32], b[5][32];
    for (int sb = 0; sb < 32; ++sb) sf[sb] = value((round / 5) % 4, sb + round);
    for (int k = 0; k < 5; ++k)
      for (int sb = 0; sb < 32; ++sb) a[k][sb] = b[k][sb] = value(round % 5, sb + k);
    const int count = 1 + round % 5;
    if (!mp2_scale_blocks_avx2(a, count, sf)) GTEST_SKIP() << "this processor has no AVX2";
    mp2_scale_blocks_portable(b, count, sf);
    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "round " << round;  // blocks past count untouched
  }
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
