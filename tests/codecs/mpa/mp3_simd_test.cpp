// The AVX2 inverse MDCT across subbands gives the portable form's words, on
// both sides of the input range it takes, and leaves everything alone for
// inputs outside it; the AVX2 requantisation and alias reduction give the
// portable forms' words.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "codecs/mpa/mp3_alias.h"
#include "codecs/mpa/mp3_decoder.h"
#include "codecs/mpa/mp3_imdct.h"
#include "codecs/mpa/mp3_requant.h"
#include "codecs/mpa/mpa_tables.h"

namespace kvo::mpa {
namespace {

constexpr int32_t kTop = kImdctVectorLimit - 1;  // the largest line the vector form takes

// Line values of one subband for a pattern.
enum class Lines {
  kRandomQ27,
  kTopSameSign,
  kTopAlternating,
  kTopRandomSigns,
  kTopLargestWord,
  kAtLimit,
  kFullRange,
  kSilent,
  kOneLine
};

int32_t line(Lines p, int k, std::mt19937& rng) {
  const uint32_t r = rng();
  const int32_t sign = (r & 1) ? 1 : -1;
  switch (p) {
    case Lines::kRandomQ27: return int32_t(r) >> 5;
    case Lines::kTopSameSign: return kTop;
    case Lines::kTopAlternating: return (k & 1) ? -kTop : kTop;
    // The sign pattern that gives the largest intermediate word (about 28
    // times the input, in the first output of the odd half's 9-point DCT).
    case Lines::kTopLargestWord: return k < 9 ? -kTop : kTop;
    case Lines::kTopRandomSigns: return sign * (kTop - int32_t(r >> 1) % 3);
    case Lines::kAtLimit: return k == 17 ? -kImdctVectorLimit : int32_t(r) >> 8;
    case Lines::kFullRange: return sign * int32_t((r >> 1) % (1u << 30));
    case Lines::kSilent: return 0;
    case Lines::kOneLine: return k == int(r % 18) ? sign * kTop : 0;
  }
  return 0;
}

TEST(Mp3Simd, HybridFilterBankAcrossSubbandsEqualsThePortableForm) {
  struct Case {
    const char* name;
    int window_switching, block_type, mixed;
    // 576: the lines pass the alias reduction first; 0: they reach the
    // inverse MDCT as given (no alias reduction below the first line).
    int nonzero;
    Lines group[4];  // the lines of subbands 0-7, 8-15, 16-23, 24-31
  };
  using L = Lines;
  // clang-format off
  const Case cases[] = {
      {"random Q27 lines", 0, 0, 0, 576, {L::kRandomQ27, L::kRandomQ27, L::kRandomQ27, L::kRandomQ27}},
      {"largest lines taken, same sign", 0, 0, 0, 0, {L::kTopSameSign, L::kTopSameSign, L::kRandomQ27, L::kSilent}},
      {"largest lines taken, largest intermediate word", 0, 0, 0, 0, {L::kTopLargestWord, L::kTopLargestWord, L::kRandomQ27, L::kTopLargestWord}},
      {"largest lines taken, alternating", 0, 0, 0, 0, {L::kTopAlternating, L::kTopRandomSigns, L::kTopAlternating, L::kTopRandomSigns}},
      {"largest lines after alias reduction", 0, 0, 0, 576, {L::kTopLargestWord, L::kTopRandomSigns, L::kTopAlternating, L::kTopSameSign}},
      {"one line at the limit (portable path)", 0, 0, 0, 0, {L::kAtLimit, L::kRandomQ27, L::kAtLimit, L::kRandomQ27}},
      {"full range (portable path)", 0, 0, 0, 576, {L::kFullRange, L::kTopRandomSigns, L::kFullRange, L::kSilent}},
      {"silent groups carry the overlap", 0, 0, 0, 576, {L::kSilent, L::kOneLine, L::kSilent, L::kSilent}},
      {"start block", 1, 1, 0, 0, {L::kTopLargestWord, L::kRandomQ27, L::kOneLine, L::kSilent}},
      {"stop block", 1, 3, 0, 576, {L::kRandomQ27, L::kTopAlternating, L::kRandomQ27, L::kOneLine}},
      {"stop block, mixed flag (lowest subbands on the normal window)", 1, 3, 1, 576, {L::kRandomQ27, L::kRandomQ27, L::kTopRandomSigns, L::kRandomQ27}},
      {"short blocks between", 1, 2, 0, 576, {L::kRandomQ27, L::kRandomQ27, L::kRandomQ27, L::kRandomQ27}},
  };
  // clang-format on
  std::mt19937 rng(76);
  auto a = std::make_unique<Mp3Decoder>();
  auto b = std::make_unique<Mp3Decoder>();
  std::memset(static_cast<void*>(a.get()), 0, sizeof(Mp3Decoder));
  std::memset(static_cast<void*>(b.get()), 0, sizeof(Mp3Decoder));
  // Three passes over the table: each granule starts from the overlap the
  // case before left, in both decoders.
  for (int pass = 0; pass < 3; ++pass) {
    for (const Case& c : cases) {
      for (Mp3Decoder* d : {a.get(), b.get()}) {
        Mp3GranuleInfo& g = d->gi[0][0];
        g.window_switching = c.window_switching;
        g.block_type = c.block_type;
        g.mixed = c.mixed;
        d->hdr.sfi = 3;
        d->nonzero[0] = c.nonzero;
      }
      for (int i = 0; i < 576; ++i) a->xr[0][i] = line(c.group[i / 144], i % 18, rng);
      std::memcpy(b->xr[0], a->xr[0], sizeof a->xr[0]);
      if (!a->hybrid_avx2(0, 0)) GTEST_SKIP() << "this processor has no AVX2";
      b->hybrid_portable(0, 0);
      ASSERT_EQ(std::memcmp(a->tbuf[0], b->tbuf[0], sizeof a->tbuf[0]), 0) << c.name;
      ASSERT_EQ(std::memcmp(a->overlap[0], b->overlap[0], sizeof a->overlap[0]), 0) << c.name;
      ASSERT_EQ(std::memcmp(a->xr[0], b->xr[0], sizeof a->xr[0]), 0) << c.name;
    }
  }
}

TEST(Mp3Simd, InverseMdctAcrossSubbandsRefusesLinesOutsideItsRange) {
  int32_t x[8 * 18] = {};
  int32_t ov[18][32], tb[18][32];
  std::memset(ov, 0x55, sizeof ov);
  std::memset(tb, 0x55, sizeof tb);
  for (const int32_t v : {kImdctVectorLimit, -kImdctVectorLimit, INT32_MIN, INT32_MAX}) {
    for (const int at : {0, 77, 143}) {
      x[at] = v;
      if (!mp3_imdct36_x8_avx2(x, kL3WinLong[0], ov, tb, 8)) {
        for (int t = 0; t < 18; ++t)
          for (int s = 0; s < 32; ++s) {
            ASSERT_EQ(ov[t][s], 0x55555555) << v << " at " << at;
            ASSERT_EQ(tb[t][s], 0x55555555) << v << " at " << at;
          }
      } else {
        FAIL() << "took " << v << " at line " << at;
      }
      x[at] = 0;
    }
  }
  x[5] = kTop;
  x[140] = -kTop;
  const bool taken = mp3_imdct36_x8_avx2(x, kL3WinLong[0], ov, tb, 8);
  if (!taken) GTEST_SKIP() << "this processor has no AVX2";
  // Only subbands 8-15 change.
  for (int t = 0; t < 18; ++t) {
    for (int s = 0; s < 32; ++s) {
      if (s < 8 || s >= 16) {
        ASSERT_EQ(tb[t][s], 0x55555555) << t << " " << s;
      }
    }
  }
}

TEST(Mp3Simd, RequantisedLinesOfTheAvx2FormEqualThePortableForm) {
  std::mt19937 rng(4);
  // The decoder's four gains, and the extremes of a 32-bit gain.
  const int32_t muls[] = {
      kL3GainMul[0], kL3GainMul[1], kL3GainMul[2], kL3GainMul[3], INT32_MAX, INT32_MIN, -1, 0};
  // Both sides of 32, where the AVX2 form changes its method.
  const int shifts[] = {0, 1, 5, 16, 30, 31, 32, 33, 45, 62};
  for (const int32_t mul : muls) {
    for (const int sh : shifts) {
      for (int n = 0; n <= 19; ++n) {
        int32_t a[24], b[24];
        for (int i = 0; i < 24; ++i) {
          const uint32_t r = rng();
          switch ((i + n) % 5) {
            case 0: a[i] = int32_t(r); break;  // beyond what the decoder makes
            case 1: a[i] = (r & 1) ? INT32_MAX : INT32_MIN; break;
            case 2: a[i] = int32_t(r) >> 11; break;  // escaped magnitudes
            case 3: a[i] = int32_t(r) >> 20; break;
            default: a[i] = 0; break;
          }
        }
        std::memcpy(b, a, sizeof a);
        // Lines 1..n: the words either side stay as they were.
        if (!mp3_scale_lines_avx2(a + 1, n, mul, sh)) GTEST_SKIP() << "this processor has no AVX2";
        mp3_scale_lines_portable(b + 1, n, mul, sh);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0)
            << "mul " << mul << " shift " << sh << " lines " << n;
      }
    }
  }
}

TEST(Mp3Simd, AliasReductionOfTheAvx2FormEqualsThePortableForm) {
  std::mt19937 rng(31);
  for (int boundaries = 0; boundaries <= 31; ++boundaries) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      int32_t a[578], b[578];  // one guard word either side of the 576 lines
      for (int32_t& v : a) {
        const uint32_t r = rng();
        switch (pattern) {
          case 0: v = int32_t(r) >> 4; break;                   // the Q27 range the decoder makes
          case 1: v = (r & 1) ? INT32_MAX : INT32_MIN; break;   // the largest sums: clamped
          case 2: v = (r & 1) ? (1 << 30) : -(1 << 30); break;  // at the decoder's limit
          default: v = int32_t(r) >> (r % 31); break;
        }
      }
      std::memcpy(b, a, sizeof a);
      if (!mp3_alias_reduce_avx2(a + 1, boundaries)) GTEST_SKIP() << "this processor has no AVX2";
      mp3_alias_reduce_portable(b + 1, boundaries);
      ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << boundaries << " boundaries, pattern " << pattern;
    }
  }
}

}  // namespace
}  // namespace kvo::mpa
