// The AVX2 forms of the SBR and QMF kernels agree word for word with the
// portable forms, on full-range words and the corners -2^31 and 2^31 - 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/aac_filterbank_avx2.h"
#include "codecs/aac/sbr_hf_avx2.h"
#include "codecs/aac/sbr_qmf_avx2.h"
#include "codecs/aac/sbr_tables.h"

namespace kvo::aac {
namespace {

constexpr int32_t kCorners[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};

// The QMF FFT turns by its twiddle (0, -1) with a shuffle, which holds only
// while the table's word is exactly (0, -2^31): then the rotation is exact,
// (im, -re) with the negation wrapping, at every corner.
TEST(SbrSimd, QmfFftQuarterTurnIsExact) {
  ASSERT_EQ(QZ_qmfFftTwiddle[8].c, 0);
  ASSERT_EQ(QZ_qmfFftTwiddle[8].s, INT32_MIN);
  for (int32_t re : kCorners) {
    for (int32_t im : kCorners) {
      const int32_t z[2] = {re, im};
      int32_t out[2];
      aacdec_qmf_rotate_portable(z, &QZ_qmfFftTwiddle[8], out, 1);
      EXPECT_EQ(out[0], im) << re << " " << im;
      EXPECT_EQ(out[1], static_cast<int32_t>(0u - static_cast<uint32_t>(re))) << re << " " << im;
    }
  }
}

// Words over the whole range with the corners mixed in.
std::vector<int32_t> ring_words(std::mt19937& rng, size_t n) {
  std::vector<int32_t> v(n);
  for (auto& x : v)
    x = (rng() % 4) ? static_cast<int32_t>(rng()) : kCorners[rng() % std::size(kCorners)];
  return v;
}

// A window of the given length: the decoder's own, or random words in
// [-2^30, 2^30) with both ends of that range in it.
std::vector<int32_t> window(std::mt19937& rng, const int32_t* table, size_t n) {
  if (table) return {table, table + n};
  std::vector<int32_t> w(n);
  for (auto& x : w) x = static_cast<int32_t>(rng()) >> 1;
  w[0] = -(1 << 30);
  w[n - 1] = (1 << 30) - 1;
  w[n / 2] = -(1 << 30);
  w[n / 2 + 1] = (1 << 30) - 1;
  return w;
}

// The doubled-window sums against the portable sums with the window itself,
// at every ring position, over rings holding -2^31 and 2^31 - 1.
TEST(SbrSimd, QmfDoubledWindowSumsEqualThePortableSums) {
  if (!aacdec_avx2_usable()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(76);
  struct Case {
    const char* name;
    const int32_t* analysis;
    const int32_t* synthesis;
  };
  for (const Case c : {Case{"decoder tables", QZ_qmfWindowAnalysis, QZ_qmfWindowSynthesis},
                       Case{"random windows", nullptr, nullptr}}) {
    for (int round = 0; round < 6; ++round) {
      const auto wa = window(rng, c.analysis, 320);
      const auto ws = window(rng, c.synthesis, 640);
      QmfWindow2 ta, ts;
      ASSERT_TRUE(aacdec_qmf_window2_analysis(wa.data(), &ta)) << c.name;
      ASSERT_TRUE(aacdec_qmf_window2_synthesis(ws.data(), &ts)) << c.name;
      auto x = ring_words(rng, 320);
      if (round == 0) std::fill(x.begin(), x.end(), INT32_MIN);
      if (round == 1) std::fill(x.begin(), x.end(), INT32_MAX);
      for (int b = 0; b < 10; ++b) {
        const int top = 32 * b + 31;
        std::vector<int32_t> want(64), got(64, 7);
        aacdec_qmf_analysis_window_portable(x.data(), top, wa.data(), want.data());
        aacdec_qmf_analysis_window2_avx2(x.data(), top, ta, got.data());
        ASSERT_EQ(got, want) << c.name << ", analysis, round " << round << ", position " << b;
      }
      auto v = ring_words(rng, 1280);
      if (round == 0) std::fill(v.begin(), v.end(), INT32_MIN);
      if (round == 1) std::fill(v.begin(), v.end(), INT32_MAX);
      for (int b = 0; b < 10; ++b) {
        const int32_t* first[5];
        const int32_t* second[5];
        for (int j = 0; j < 5; ++j) {
          const int b0 = (b - 2 * j + 20) % 10, b1 = (b0 + 9) % 10;
          first[j] = v.data() + 128 * b0;
          second[j] = v.data() + 128 * b1 + 64;
        }
        std::vector<int32_t> want(64), got(64, 7);
        aacdec_qmf_synthesis_window_portable(first, second, ws.data(), want.data());
        aacdec_qmf_synthesis_window2_avx2(first, second, ts, got.data());
        ASSERT_EQ(got, want) << c.name << ", synthesis, round " << round << ", position " << b;
      }
    }
  }
}

// A word that does not double within 32 bits is refused, anywhere in the table.
TEST(SbrSimd, QmfDoubledWindowRefusesWordsOutOfRange) {
  for (int32_t bad : {int32_t{1} << 30, -(int32_t{1} << 30) - 1, INT32_MIN, INT32_MAX}) {
    for (size_t at : {size_t{0}, size_t{7}, size_t{319}}) {
      std::vector<int32_t> wa(QZ_qmfWindowAnalysis, QZ_qmfWindowAnalysis + 320);
      std::vector<int32_t> ws(QZ_qmfWindowSynthesis, QZ_qmfWindowSynthesis + 640);
      wa[at] = bad;
      ws[2 * at + 1] = bad;
      QmfWindow2 t;
      EXPECT_FALSE(aacdec_qmf_window2_analysis(wa.data(), &t)) << bad << " at " << at;
      EXPECT_FALSE(aacdec_qmf_window2_synthesis(ws.data(), &t)) << bad << " at " << 2 * at + 1;
    }
  }
}

// Zeroing a run of words: every length a row's high band can have, at every
// start within a vector, the words around it untouched.
TEST(SbrSimd, QmfZeroWordsEqualsThePortableForm) {
  if (!aacdec_avx2_usable()) GTEST_SKIP() << "this processor has no AVX2";
  for (int start = 0; start < 8; ++start) {
    for (int n = 0; n <= 128; ++n) {
      std::vector<int32_t> got(8 + 128 + 8, 7), want(got);
      aacdec_qmf_zero_words_avx2(got.data() + 8 + start, std::min(n, 128 - start));
      aacdec_qmf_zero_words_portable(want.data() + 8 + start, std::min(n, 128 - start));
      ASSERT_EQ(got, want) << n << " words from " << start;
    }
  }
}

// The analysis row from the split halves at every kind of subband count
// (whole runs of four, a part run, none), over halves with the corners: the
// first 2 kx words as the portable steps give them, the rest untouched.
TEST(SbrSimd, QmfAnalysisRowEqualsThePortableSteps) {
  if (!aacdec_avx2_usable()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(31);
  // Halves all -2^31, all 2^31 - 1, one of each, then mixed words.
  const int32_t fills[3][2] = {
      {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}};
  for (int round = 0; round < 8; ++round) {
    auto e = ring_words(rng, 64), o = ring_words(rng, 64);
    if (round < 3) {
      std::fill(e.begin(), e.end(), fills[round][0]);
      std::fill(o.begin(), o.end(), fills[round][1]);
    }
    for (int kx : {32, 31, 30, 29, 28, 20, 17, 4, 3, 1, 0}) {
      std::vector<int32_t> got(128, 7), want(128, 7);
      aacdec_qmf_analysis_row_avx2(e.data(), o.data(), kx, got.data());
      aacdec_qmf_analysis_row_portable(e.data(), o.data(), kx, want.data());
      ASSERT_EQ(got, want) << "kx " << kx << ", round " << round;
    }
  }
}

// The synthesis' folding straight from the row at every band count, over
// rows with the corners (the words past 2 bands hold values that must not
// show), and the folding back into the combination.
TEST(SbrSimd, QmfSynthesisFoldingsEqualThePortableSteps) {
  if (!aacdec_avx2_usable()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(64);
  for (int round = 0; round < 4; ++round) {
    auto row = ring_words(rng, 128);
    if (round == 0) std::fill(row.begin(), row.end(), INT32_MIN);
    if (round == 1) std::fill(row.begin(), row.end(), INT32_MAX);
    for (int bands = 0; bands <= 64; ++bands) {
      std::vector<int32_t> tr(64, 7), ti(64, 7), wr(64, 7), wi(64, 7);
      aacdec_qmf_synthesis_fold_in_avx2(row.data(), bands, tr.data(), ti.data());
      aacdec_qmf_synthesis_fold_in_portable(row.data(), bands, wr.data(), wi.data());
      ASSERT_EQ(tr, wr) << "real parts, " << bands << " bands, round " << round;
      ASSERT_EQ(ti, wi) << "imaginary parts, " << bands << " bands, round " << round;
    }
    auto tc = ring_words(rng, 64), ts = ring_words(rng, 64);
    if (round == 0) std::fill(tc.begin(), tc.end(), INT32_MIN);
    if (round == 1) std::fill(ts.begin(), ts.end(), INT32_MAX);
    std::vector<int32_t> got(128, 7), want(128, 7);
    aacdec_qmf_synthesis_combine_folded_avx2(tc.data(), ts.data(), got.data());
    aacdec_qmf_synthesis_combine_folded_portable(tc.data(), ts.data(), want.data());
    ASSERT_EQ(got, want) << "combination, round " << round;
  }
}

// The analysis window sums run straight into the FFT, and the synthesis' new
// block made from its row in one step, against the portable steps in turn:
// every ring position, rows and rings with the corners, the decoder's own
// tables and a random doubled window.
TEST(SbrSimd, QmfFusedStepsEqualThePortableStepsInTurn) {
  if (!aacdec_avx2_usable()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(128);
  for (const int32_t* table : {QZ_qmfWindowAnalysis, static_cast<const int32_t*>(nullptr)}) {
    const auto wa = window(rng, table, 320);
    QmfWindow2 ta;
    ASSERT_TRUE(aacdec_qmf_window2_analysis(wa.data(), &ta));
    for (int round = 0; round < 4; ++round) {
      auto x = ring_words(rng, 320);
      if (round == 0) std::fill(x.begin(), x.end(), INT32_MIN);
      if (round == 1) std::fill(x.begin(), x.end(), INT32_MAX);
      for (int b = 0; b < 10; ++b) {
        const int top = 32 * b + 31;
        std::vector<int32_t> u(64), want(64, 7), got(64, 7);
        aacdec_qmf_analysis_window_portable(x.data(), top, wa.data(), u.data());
        aacdec_qmf_fft32_turned_portable(u.data(), want.data(), true, QZ_qmfAnaPre, nullptr);
        aacdec_qmf_analysis_window_fft_avx2(x.data(), top, ta, got.data());
        ASSERT_EQ(got, want) << (table ? "decoder" : "random") << " window, round " << round
                             << ", position " << b;
      }
    }
  }
  // The synthesis takes the high words of its first rotation's products for
  // their halves, which holds for inputs in [-2^30, 2^30) while no rotation
  // has both words -2^31 (a product of 2^62 would not fit).
  for (int k = 0; k < 32; ++k)
    ASSERT_FALSE(QZ_qmfSynPre[k].c == INT32_MIN && QZ_qmfSynPre[k].s == INT32_MIN) << k;
  for (int round = 0; round < 4; ++round) {
    auto row = ring_words(rng, 128);
    if (round == 0) std::fill(row.begin(), row.end(), INT32_MIN);
    if (round == 1) std::fill(row.begin(), row.end(), INT32_MAX);
    for (int bands : {64, 63, 50, 41, 32, 1, 0}) {
      std::vector<int32_t> tr(64), ti(64), want(128, 7), got(128, 7);
      aacdec_qmf_synthesis_fold_in_portable(row.data(), bands, tr.data(), ti.data());
      aacdec_qmf_fft32_turned_portable(tr.data(), tr.data(), false, QZ_qmfSynPre, QZ_qmfSynPost);
      aacdec_qmf_fft32_turned_portable(ti.data(), ti.data(), false, QZ_qmfSynPre, QZ_qmfSynPost);
      aacdec_qmf_synthesis_combine_folded_portable(tr.data(), ti.data(), want.data());
      aacdec_qmf_synthesis_block_avx2(row.data(), bands, got.data());
      ASSERT_EQ(got, want) << bands << " bands, round " << round;
      std::vector<int32_t> portable(128, 7);
      aacdec_qmf_synthesis_block_portable(row.data(), bands, portable.data());
      ASSERT_EQ(portable, want) << bands << " bands, round " << round;
    }
  }
}

// The gain step's noise entries at every start near the table's end (four
// in a row read at once, or across the wrap one by one) and elsewhere, over
// rows, gains and noise levels with the corners.
TEST(SbrSimd, SbrApplyGainsNoiseEntriesAtEveryStart) {
  if (!aacdec_avx2_usable()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(512);
  std::vector<int32_t> starts = {0, 1, 2, 3, 255, 256};
  for (int32_t i = 500; i < 512; ++i) starts.push_back(i);
  // Whole runs of four and a part run after them (run as a whole one with
  // its own words stored, or word by word where the run would pass the
  // row's end at kx + M = 64), with and without a sinusoid in the part run.
  struct Shape {
    int kx, M;
    bool sine_last;
  };
  for (const Shape sh :
       {Shape{20, 4, false}, Shape{20, 8, false}, Shape{20, 13, false}, Shape{20, 22, false},
        Shape{20, 23, false}, Shape{20, 23, true}, Shape{41, 23, false}, Shape{40, 22, true}}) {
    const int M = sh.M;
    const auto row = ring_words(rng, 128);
    const auto gains = ring_words(rng, static_cast<size_t>(M));
    const auto noises = ring_words(rng, static_cast<size_t>(M));
    std::vector<int32_t> sines(static_cast<size_t>(M), 0);
    if (sh.sine_last) sines[M - 1] = 1 << 20;
    for (int32_t start : starts) {
      auto got = row, want = row;
      int32_t ig = start, iw = start;
      aacdec_sbr_apply_gains_avx2(got.data(), sh.kx, M, gains.data(), noises.data(), sines.data(),
                                  true, &ig, 1);
      aacdec_sbr_apply_gains_portable(want.data(), sh.kx, M, gains.data(), noises.data(),
                                      sines.data(), true, &iw, 1);
      ASSERT_EQ(got, want) << M << " subbands from " << sh.kx << ", noise entry " << start;
      ASSERT_EQ(ig, iw) << M << " subbands from " << sh.kx << ", noise entry " << start;
    }
  }
}

// The slots of an envelope that share its gains run as one call over their
// rows: the same words, noise index and phase as the slot-by-slot kernel,
// with the phase stepping once per row and the noise index carried across
// rows (sinusoids at each phase, noise on and off).
TEST(SbrSimd, GainsOverRowsEqualTheSlotBySlotKernel) {
  std::mt19937 rng(88);
  constexpr int kx = 12, M = 29;
  std::vector<int32_t> gains(M), noises(M), sines(M);
  for (int m = 0; m < M; ++m) {
    gains[m] = static_cast<int32_t>(rng() % (1 << 24));
    noises[m] = static_cast<int32_t>(rng() % (1 << 20));
    sines[m] = m % 7 == 3 ? static_cast<int32_t>(rng() % (1 << 22)) : 0;
  }
  for (const bool noise_on : {true, false})
    for (int rows = 1; rows <= 9; rows += 4) {
      std::vector<int32_t> x(40 * 128);
      for (auto& w : x) w = static_cast<int32_t>(rng()) >> 6;
      auto want = x;
      auto* X = reinterpret_cast<int32_t(*)[128]>(x.data());
      int32_t ni = 505, phase = 3, wi = 505, wphase = 3;
      aacdec_sbr_apply_gains_fast(X, 4, rows, kx, M, gains.data(), noises.data(), sines.data(),
                                  noise_on, &ni, &phase);
      for (int r = 4; r < 4 + rows; ++r) {
        aacdec_sbr_apply_gains_portable(&want[128 * r], kx, M, gains.data(), noises.data(),
                                        sines.data(), noise_on, &wi, wphase);
        wphase = (wphase + 1) & 3;
      }
      ASSERT_EQ(x, want) << rows << " rows, noise " << noise_on;
      EXPECT_EQ(ni, wi);
      EXPECT_EQ(phase, wphase);
    }
}

// The covariances of four subbands at once against each subband's column and
// sums on their own: every start subband, with the four columns at scales
// of their own (one all zero, one at full range with -2^31 and 2^31 - 1 in
// it, one just over 28 bits, one quiet), the scales rotated over the rounds.
TEST(SbrSimd, SbrCovarianceOfFourSubbandsEqualsThePortableColumns) {
  if (!aacdec_avx2_usable()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(76);
  auto same = [](const SbrCovariance& a, const SbrCovariance& b) {
    return a.r01r == b.r01r && a.r01i == b.r01i && a.r02r == b.r02r && a.r02i == b.r02i &&
           a.r11 == b.r11 && a.r12r == b.r12r && a.r12i == b.r12i && a.r22 == b.r22;
  };
  struct Scale {
    const char* name;
    int shift;         // random words >> shift; 32: zero
    unsigned corners;  // one word in this many a corner (1: all, 0: none)
  };
  constexpr Scale kScales[] = {{"zero", 32, 0},
                               {"full range with corners", 0, 5},
                               {"just over 28 bits", 3, 0},
                               {"quiet", 20, 0},
                               {"corners only", 0, 1}};
  for (int round = 0; round < 5; ++round) {
    std::vector<int32_t> x(40 * 128);
    for (int r = 0; r < 40; ++r)
      for (int k = 0; k < 64; ++k) {
        const Scale& sc = kScales[(k + round) % std::size(kScales)];
        for (int w = 0; w < 2; ++w) {
          int32_t v = sc.shift >= 32 ? 0 : static_cast<int32_t>(rng()) >> sc.shift;
          if (sc.corners && rng() % sc.corners == 0) v = kCorners[rng() % std::size(kCorners)];
          x[128 * r + 2 * k + w] = v;
        }
      }
    const auto* X = reinterpret_cast<const int32_t(*)[128]>(x.data());
    for (int p = 0; p + 4 <= 64; ++p) {
      int sh1[4], sh2[4];
      SbrCovariance c1[4], c2[4];
      aacdec_sbr_covariance4_avx2(X, p, sh1, c1);
      aacdec_sbr_covariance4_portable(X, p, sh2, c2);
      for (int j = 0; j < 4; ++j) {
        const char* name = kScales[(p + j + round) % std::size(kScales)].name;
        ASSERT_EQ(sh1[j], sh2[j]) << name << ", subband " << p + j;
        if (sh1[j] >= 0) {
          ASSERT_TRUE(same(c1[j], c2[j])) << name << ", subband " << p + j;
        }
      }
    }
  }
}

// The patch filter and the gain step over values small enough that nothing
// saturates (every result taken as it is), then with one value at a corner
// in each run of four subbands (that run saturated lane by lane).
TEST(SbrSimd, SbrPatchAndGainsWithAndWithoutSaturation) {
  if (!aacdec_avx2_usable()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(28);
  auto rows = [](std::vector<int32_t>& v) { return reinterpret_cast<int32_t(*)[128]>(v.data()); };
  for (bool corners : {false, true}) {
    for (int round = 0; round < 4; ++round) {
      std::vector<int32_t> x(40 * 128);
      for (auto& v : x) v = static_cast<int32_t>(rng()) >> 6;
      if (corners)
        for (size_t i = static_cast<size_t>(round); i < x.size(); i += 9)
          x[i] = kCorners[i % std::size(kCorners)];
      std::vector<int32_t> coef(4 * 16);
      for (auto& c : coef) c = static_cast<int32_t>(rng()) >> (corners ? 1 : 4);
      auto got = x, want = x;
      aacdec_sbr_hf_patch_avx2(rows(got), 40, 4, 16, coef.data(), 2, 40);
      aacdec_sbr_hf_patch_portable(rows(want), 40, 4, 16, coef.data(), 2, 40);
      ASSERT_EQ(got, want) << (corners ? "corners" : "small values") << ", patch, round " << round;

      std::vector<int32_t> gains(24), noises(24), sines(24, 0);
      for (auto& g : gains) g = static_cast<int32_t>(rng() % (1u << 21));  // up to 2 in Q20
      for (auto& q : noises) q = static_cast<int32_t>(rng()) >> 8;
      if (corners) {
        gains[5] = INT32_MAX;
        noises[13] = INT32_MIN;
      }
      std::vector<int32_t> row(x.begin(), x.begin() + 128);
      auto g1 = row, g2 = row;
      int32_t i1 = 100 * round, i2 = 100 * round;
      aacdec_sbr_apply_gains_avx2(g1.data(), 16, 24, gains.data(), noises.data(), sines.data(),
                                  true, &i1, round);
      aacdec_sbr_apply_gains_portable(g2.data(), 16, 24, gains.data(), noises.data(), sines.data(),
                                      true, &i2, round);
      ASSERT_EQ(g1, g2) << (corners ? "corners" : "small values") << ", gains, round " << round;
    }
  }
}

// The AAC filterbank's AVX2 rotations and FFT stages read the decoder's own
// twiddle tables as doubles made once: against the portable rotations, and
// the stages against the same stages given a copy of the twiddles (which the
// AVX2 stage converts word by word, proven against the portable stage in
// aac_simd_test), at every table and offset the transforms use.
TEST(SbrSimd, FilterbankTwiddleTablesEqualThePortableRotations) {
  if (!aacdec_avx2_usable()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(2026);
  struct Rotation {
    const TwiddleQ15* table;
    int q;
  };
  for (const Rotation r : {Rotation{eaac_MdctTab_2048, 512}, Rotation{eaac_MdctTab_256, 64},
                           Rotation{eaac_MdctTab_1920, 480}, Rotation{eaac_MdctTab_240, 60}}) {
    for (int round = 0; round < 4; ++round) {
      auto z = ring_words(rng, 2 * r.q);
      if (round == 0) std::fill(z.begin(), z.end(), INT32_MIN);
      if (round == 1) std::fill(z.begin(), z.end(), INT32_MAX);
      auto want = z;
      aacdec_rotate_avx2(z.data(), r.table, r.q);
      aacdec_rotate_portable(want.data(), r.table, r.q);
      ASSERT_EQ(z, want) << "rotation of " << r.q << ", round " << round;
      auto in = ring_words(rng, 4 * r.q);
      if (round == 0) std::fill(in.begin(), in.end(), INT32_MIN);
      if (round == 1) std::fill(in.begin(), in.end(), INT32_MAX);
      std::vector<int32_t> got(2 * r.q, 7), pre(2 * r.q, 7);
      aacdec_pre_rotate_avx2(in.data(), got.data(), r.table, r.q, 2 * r.q);
      aacdec_pre_rotate_portable(in.data(), pre.data(), r.table, r.q, 2 * r.q);
      ASSERT_EQ(got, pre) << "pre-rotation of " << r.q << ", round " << round;
    }
  }
  // The rotations of these tables leave out the cap of a product at 2^31 - 1,
  // which only a -1.0 twiddle word could reach.
  for (const Rotation r : {Rotation{eaac_MdctTab_2048, 512}, Rotation{eaac_MdctTab_256, 64},
                           Rotation{eaac_MdctTab_1920, 480}, Rotation{eaac_MdctTab_240, 60},
                           Rotation{eaac_CfftTab_512, 508}, Rotation{eaac_CfftTab_128, 124},
                           Rotation{eaac_CfftTab_64, 60}})
    for (int k = 0; k < r.q; ++k)
      ASSERT_TRUE(r.table[k].c != INT16_MIN && r.table[k].s != INT16_MIN) << r.q << " " << k;
  struct Stage {
    int radix, m, g;
    const TwiddleQ15* tw;
  };
  for (const Stage st :
       {Stage{2, 256, 1, eaac_CfftTab_512}, Stage{4, 64, 2, eaac_CfftTab_512 + 256},
        Stage{4, 16, 8, eaac_CfftTab_512 + 448}, Stage{4, 4, 32, eaac_CfftTab_512 + 496},
        Stage{2, 240, 1, eaac_CfftTab_480}, Stage{4, 20, 6, eaac_CfftTab_480 + 400},
        Stage{4, 16, 1, eaac_CfftTab_64}, Stage{4, 4, 4, eaac_CfftTab_64 + 48}}) {
    const int n = st.radix * st.m * st.g;
    const std::vector<TwiddleQ15> copy(st.tw, st.tw + (st.radix - 1) * st.m);
    for (int round = 0; round < 4; ++round) {
      auto x = ring_words(rng, 2 * n);
      if (round == 0) std::fill(x.begin(), x.end(), INT32_MIN);
      if (round == 1) std::fill(x.begin(), x.end(), INT32_MAX);
      std::vector<int32_t> got(2 * n, 7), want(2 * n, 7);
      auto stage = st.radix == 2 ? aacdec_fft_radix2_stage_avx2 : aacdec_fft_radix4_stage_avx2;
      stage(st.m, st.g, x.data(), got.data(), st.tw);
      stage(st.m, st.g, x.data(), want.data(), copy.data());
      ASSERT_EQ(got, want) << "radix " << st.radix << ", m " << st.m << ", round " << round;
    }
  }
}

// The inverse MDCT's unfolding at each transform's size (and small sizes
// with only the word-by-word rest), over values with the corners: -2^31
// negated stays -2^31.
TEST(SbrSimd, ImdctUnfoldEqualsThePortableUnfold) {
  if (!aacdec_avx2_usable()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(1024);
  for (int Q : {512, 64, 480, 60, 8, 6, 2}) {
    for (int round = 0; round < 4; ++round) {
      auto z = ring_words(rng, 2 * static_cast<size_t>(Q));
      if (round == 0) std::fill(z.begin(), z.end(), INT32_MIN);
      if (round == 1) std::fill(z.begin(), z.end(), INT32_MAX);
      std::vector<int32_t> got(4 * Q, 7), want(4 * Q, 7);
      aacdec_imdct_unfold_avx2(z.data(), got.data(), Q);
      aacdec_imdct_unfold_portable(z.data(), want.data(), Q);
      ASSERT_EQ(got, want) << "Q " << Q << ", round " << round;
    }
  }
  // The first words written out for Q = 4 (E = 2).
  const std::vector<int32_t> z = {1, 2, 3, 4, 5, 6, 7, INT32_MIN};
  std::vector<int32_t> out(16);
  aacdec_imdct_unfold_portable(z.data(), out.data(), 4);
  EXPECT_EQ(out, (std::vector<int32_t>{6, -3, INT32_MIN, -1, 1, INT32_MIN, 3, -6, 5, -4, 7, -2, -2,
                                       7, -4, 5}));
}

// The long-window overlap-add without the saturation test, with each of the
// decoder's windows (which must hold no -2^31 for it), over values with the
// corners, against the portable form.
TEST(SbrSimd, LongWindowWithoutSaturationEqualsThePortableForm) {
  if (!aacdec_avx2_usable()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(960);
  struct Window {
    const int32_t* w;
    int L;
  };
  for (const Window win : {Window{eaac_SineWinTab_1024, 1024}, Window{eaac_KbdWinTab_1024, 1024},
                           Window{eaac_SineWinTab_128, 128}, Window{eaac_KbdWinTab_128, 128},
                           Window{eaac_SineWinTab_960, 960}, Window{eaac_KbdWinTab_960, 960},
                           Window{eaac_SineWinTab_120, 120}, Window{eaac_KbdWinTab_120, 120}}) {
    ASSERT_EQ(std::count(win.w, win.w + win.L, INT32_MIN), 0) << "a window word saturates";
    for (int round = 0; round < 4; ++round) {
      auto y = ring_words(rng, 2 * static_cast<size_t>(win.L));
      if (round == 0) std::fill(y.begin(), y.end(), INT32_MIN);
      if (round == 1) std::fill(y.begin(), y.end(), INT32_MAX);
      auto ov1 = ring_words(rng, static_cast<size_t>(win.L)), ov2 = ov1;
      std::vector<int32_t> out1(win.L), out2(win.L);
      aacdec_window_only_long_unsat_avx2(win.L, y.data(), out1.data(), ov1.data(), win.w, win.w);
      aacdec_window_only_long_portable(win.L, y.data(), out2.data(), ov2.data(), win.w, win.w);
      ASSERT_EQ(out1, out2) << win.L << ", round " << round;
      ASSERT_EQ(ov1, ov2) << win.L << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace kvo::aac
