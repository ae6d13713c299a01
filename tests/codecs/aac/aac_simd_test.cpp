// The AVX2 forms of the filterbank kernels agree word for word with the
// portable forms, on random full-range words and on the saturating corners
// (-2^31 inputs, -1.0 twiddles and windows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/aac_dequant_avx2.h"
#include "codecs/aac/aac_filterbank_avx2.h"
#include "codecs/aac/ps_avx2.h"
#include "codecs/aac/sbr_hf_avx2.h"
#include "codecs/aac/sbr_qmf_avx2.h"
#include "codecs/aac/sbr_tables.h"

namespace kvo::aac {
namespace {

std::vector<int32_t> words(std::mt19937& rng, size_t n, int round) {
  std::vector<int32_t> v(n);
  for (auto& x : v) {
    switch (round % 3) {
      case 0: x = static_cast<int32_t>(rng()); break;
      case 1: x = (rng() & 1) ? INT32_MIN : INT32_MAX - static_cast<int32_t>(rng() % 3); break;
      default: x = static_cast<int32_t>(rng()) >> (rng() % 24); break;
    }
  }
  return v;
}

std::vector<TwiddleQ15> twiddles(std::mt19937& rng, size_t n) {
  std::vector<TwiddleQ15> t(n);
  for (auto& x : t) {
    x.s = static_cast<int16_t>(rng());
    x.c = (rng() % 4) ? static_cast<int16_t>(rng()) : int16_t(-32768);
  }
  return t;
}

class AacSimd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!aacdec_avx2_usable()) GTEST_SKIP() << "this processor has no AVX2";
  }
  std::mt19937 rng{2048};
};

TEST_F(AacSimd, FftStagesEqualThePortableStages) {
  struct Stage {
    int radix, m, g;
  };
  for (const Stage st :
       {Stage{2, 256, 1}, Stage{2, 240, 1}, Stage{4, 64, 2}, Stage{4, 20, 6}, Stage{4, 4, 32}}) {
    for (int round = 0; round < 6; ++round) {
      const int n = st.radix * st.m * st.g;
      const auto x = words(rng, 2 * n, round);
      const auto tw = twiddles(rng, (st.radix - 1) * st.m);
      std::vector<int32_t> a(2 * n), want(2 * n);
      // The butterflies written out (sums wrap), then the portable twiddle.
      for (int p = 0; p < st.g; ++p)
        for (int k = 0; k < st.m; ++k) {
          auto in = [&](int r, int part) {
            return x[2 * (p * st.radix * st.m + r * st.m + k) + part];
          };
          int32_t yr[4], yi[4];
          auto w = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
          if (st.radix == 2) {
            yr[0] = w(int64_t(in(0, 0)) + in(1, 0));
            yi[0] = w(int64_t(in(0, 1)) + in(1, 1));
            yr[1] = w(int64_t(in(0, 0)) - in(1, 0));
            yi[1] = w(int64_t(in(0, 1)) - in(1, 1));
          } else {
            const int32_t s02r = w(int64_t(in(0, 0)) + in(2, 0)),
                          s02i = w(int64_t(in(0, 1)) + in(2, 1));
            const int32_t d02r = w(int64_t(in(0, 0)) - in(2, 0)),
                          d02i = w(int64_t(in(0, 1)) - in(2, 1));
            const int32_t s13r = w(int64_t(in(1, 0)) + in(3, 0)),
                          s13i = w(int64_t(in(1, 1)) + in(3, 1));
            const int32_t d13r = w(int64_t(in(1, 0)) - in(3, 0)),
                          d13i = w(int64_t(in(1, 1)) - in(3, 1));
            yr[0] = w(int64_t(s02r) + s13r);
            yi[0] = w(int64_t(s02i) + s13i);
            yr[2] = w(int64_t(s02r) - s13r);
            yi[2] = w(int64_t(s02i) - s13i);
            yr[1] = w(int64_t(d02r) - d13i);
            yi[1] = w(int64_t(d02i) + d13r);
            yr[3] = w(int64_t(d02r) + d13i);
            yi[3] = w(int64_t(d02i) - d13r);
          }
          for (int q = 0; q < st.radix; ++q) {
            int32_t z[2] = {yr[q], yi[q]};
            if (q) aacdec_rotate_portable(z, &tw[(q - 1) * st.m + k], 1);
            const int o = q * st.m * st.g + p * st.m + k;
            want[2 * o] = z[0];
            want[2 * o + 1] = z[1];
          }
        }
      if (st.radix == 2)
        aacdec_fft_radix2_stage_avx2(st.m, st.g, x.data(), a.data(), tw.data());
      else
        aacdec_fft_radix4_stage_avx2(st.m, st.g, x.data(), a.data(), tw.data());
      ASSERT_EQ(a, want) << "radix " << st.radix << " m " << st.m << " round " << round;
    }
  }
}

TEST_F(AacSimd, RotationsAndLongWindowEqualThePortableForms) {
  for (int round = 0; round < 9; ++round) {
    for (int q : {512, 64, 480, 60, 7}) {
      const auto tw = twiddles(rng, q);
      auto z = words(rng, 2 * q, round);
      auto z2 = z;
      aacdec_rotate_avx2(z.data(), tw.data(), q);
      aacdec_rotate_portable(z2.data(), tw.data(), q);
      ASSERT_EQ(z, z2) << q;
      const auto in = words(rng, 4 * q, round);
      std::vector<int32_t> o1(2 * q), o2(2 * q);
      aacdec_pre_rotate_avx2(in.data(), o1.data(), tw.data(), q, 2 * q);
      aacdec_pre_rotate_portable(in.data(), o2.data(), tw.data(), q, 2 * q);
      ASSERT_EQ(o1, o2) << q;
    }
    for (int L : {1024, 960, 13}) {
      const auto y = words(rng, 2 * L, round);
      auto wp = words(rng, L, round + 1), wc = words(rng, L, round + 2);
      wp[0] = wc[L - 1] = INT32_MIN;  // -1 times -1 saturates
      auto ov1 = words(rng, L, round), ov2 = ov1;
      std::vector<int32_t> out1(L), out2(L);
      aacdec_window_only_long_avx2(L, y.data(), out1.data(), ov1.data(), wp.data(), wc.data());
      aacdec_window_only_long_portable(L, y.data(), out2.data(), ov2.data(), wp.data(), wc.data());
      ASSERT_EQ(out1, out2) << L;
      ASSERT_EQ(ov1, ov2) << L;
    }
  }
}

TEST_F(AacSimd, QmfWindowsAndFftEqualThePortableForms) {
  for (int round = 0; round < 12; ++round) {
    // The input ring at every position, read newest first across its wrap.
    const auto x = words(rng, 320, round);
    auto w = words(rng, 640, round + 1);
    w[3] = INT32_MIN;
    int32_t u1[64], u2[64];
    for (int b = 0; b < 10; ++b) {
      const int top = 32 * b + 31;
      aacdec_qmf_analysis_window_avx2(x.data(), top, QZ_qmfWindowAnalysis, u1);
      aacdec_qmf_analysis_window_portable(x.data(), top, QZ_qmfWindowAnalysis, u2);
      ASSERT_EQ(std::vector<int32_t>(u1, u1 + 64), std::vector<int32_t>(u2, u2 + 64)) << b;
      // The first value written out: h[n] = x[(top - n) mod 320].
      int32_t first = 0;
      for (int j = 0; j < 5; ++j) {
        const int64_t p =
            (int64_t{x[(top - 64 * j + 320) % 320]} * QZ_qmfWindowAnalysis[64 * j]) >> 31;
        first = static_cast<int32_t>(static_cast<uint32_t>(first) +
                                     static_cast<uint32_t>(p > INT32_MAX ? INT32_MAX : p));
      }
      ASSERT_EQ(u2[0], first) << b;
      auto xm = x;
      xm[(top - 3 + 320) % 320] = INT32_MIN;  // -1 times -1 saturates
      aacdec_qmf_analysis_window_avx2(xm.data(), top, w.data(), u1);
      aacdec_qmf_analysis_window_portable(xm.data(), top, w.data(), u2);
      ASSERT_EQ(std::vector<int32_t>(u1, u1 + 64), std::vector<int32_t>(u2, u2 + 64)) << b;
    }
    const auto v = words(rng, 1280, round);
    const int32_t* a[5];
    const int32_t* b[5];
    for (int j = 0; j < 5; ++j) {
      a[j] = v.data() + 128 * ((7 * j) % 10);
      b[j] = v.data() + 128 * ((7 * j + 3) % 10) + 64;
    }
    aacdec_qmf_synthesis_window_avx2(a, b, w.data(), u1);
    aacdec_qmf_synthesis_window_portable(a, b, w.data(), u2);
    ASSERT_EQ(std::vector<int32_t>(u1, u1 + 64), std::vector<int32_t>(u2, u2 + 64));
    std::vector<QmfRot> rot(33);
    for (auto& r : rot) {
      r.c = static_cast<int32_t>(rng());
      r.s = (rng() % 4) ? static_cast<int32_t>(rng()) : INT32_MIN;
    }
    const auto z = words(rng, 66, round);
    std::vector<int32_t> r1(66), r2(66);
    aacdec_qmf_rotate(z.data(), rot.data(), r1.data(), 33);
    aacdec_qmf_rotate_portable(z.data(), rot.data(), r2.data(), 33);
    ASSERT_EQ(r1, r2) << round;
    auto f1 = words(rng, 64, round), f2 = f1;
    ASSERT_TRUE(aacdec_qmf_fft32_avx2(f1.data()));
    aacdec_qmf_fft32_portable(f2.data());
    ASSERT_EQ(f1, f2) << round;
  }
}

// The window sums without the saturation test: the decoder's two tables (which
// must hold no -2^31 for it) and windows reaching -2^31 + 1 and 2^31 - 1, over
// inputs with -2^31, against the portable sums.
TEST_F(AacSimd, QmfWindowsWithoutSaturationEqualThePortableForms) {
  for (const int32_t* table : {QZ_qmfWindowAnalysis, QZ_qmfWindowSynthesis}) {
    const int n = table == QZ_qmfWindowAnalysis ? 320 : 640;
    ASSERT_EQ(std::count(table, table + n, INT32_MIN), 0) << "a table word saturates";
  }
  struct Window {
    const char* name;
    std::vector<int32_t> w;
  };
  std::vector<Window> windows = {
      {"analysis table", {QZ_qmfWindowAnalysis, QZ_qmfWindowAnalysis + 320}},
      {"synthesis table", {QZ_qmfWindowSynthesis, QZ_qmfWindowSynthesis + 640}},
      {"ends", std::vector<int32_t>(640)},
      {"random", std::vector<int32_t>(640)},
  };
  for (int i = 0; i < 640; ++i) windows[2].w[i] = (i % 3) ? INT32_MAX : INT32_MIN + 1;
  for (auto& x : windows[3].w) x = std::max<int32_t>(static_cast<int32_t>(rng()), INT32_MIN + 1);
  for (int round = 0; round < 6; ++round) {
    for (const auto& win : windows) {
      const auto& w = win.w;
      auto x = words(rng, 320, round);
      x[0] = x[31] = x[100] = INT32_MIN;
      int32_t u1[64], u2[64];
      for (int b = 0; b < 10; ++b) {
        const int top = 32 * b + 31;
        aacdec_qmf_analysis_window_unsat_avx2(x.data(), top, w.data(), u1);
        aacdec_qmf_analysis_window_portable(x.data(), top, w.data(), u2);
        ASSERT_EQ(std::vector<int32_t>(u1, u1 + 64), std::vector<int32_t>(u2, u2 + 64))
            << win.name << ", ring position " << b << ", round " << round;
      }
      if (w.size() < 640) continue;
      auto v = words(rng, 1280, round);
      v[5] = v[128 * 3 + 64 + 7] = INT32_MIN;
      const int32_t* a[5];
      const int32_t* b[5];
      for (int j = 0; j < 5; ++j) {
        a[j] = v.data() + 128 * ((2 * j) % 10);
        b[j] = v.data() + 128 * ((2 * j + 3) % 10) + 64;
      }
      aacdec_qmf_synthesis_window_unsat_avx2(a, b, w.data(), u1);
      aacdec_qmf_synthesis_window_portable(a, b, w.data(), u2);
      ASSERT_EQ(std::vector<int32_t>(u1, u1 + 64), std::vector<int32_t>(u2, u2 + 64))
          << win.name << ", round " << round;
    }
  }
}

// The FFT between its two turns (the synthesis: both; the analysis: a
// conjugate and the first only): the portable form is the steps in turn, and
// the AVX2 form equals it, in place and not, on the decoder's tables and on
// rotations and inputs with -2^31 (the conjugate and the products wrap).
TEST_F(AacSimd, QmfTurnedFftEqualsTheStepsInTurn) {
  struct Case {
    const char* name;
    bool conj, post, tables;
  };
  for (const Case c :
       {Case{"synthesis tables", false, true, true}, Case{"analysis tables", true, false, true},
        Case{"random, both turns", false, true, false},
        Case{"random, conjugate and both turns", true, true, false},
        Case{"random, conjugate, first turn", true, false, false}}) {
    for (int round = 0; round < 9; ++round) {
      std::vector<QmfRot> pre(32), post(32);
      if (c.tables) {
        const QmfRot* p = c.conj ? QZ_qmfAnaPre : QZ_qmfSynPre;
        pre.assign(p, p + 32);
        post.assign(QZ_qmfSynPost, QZ_qmfSynPost + 32);
      } else {
        for (auto* t : {&pre, &post})
          for (auto& r : *t) {
            r.c = (rng() % 5) ? static_cast<int32_t>(rng()) : INT32_MIN;
            r.s = (rng() % 4) ? static_cast<int32_t>(rng()) : INT32_MIN;
          }
      }
      const QmfRot* post_or_none = c.post ? post.data() : nullptr;
      const auto in = words(rng, 64, round);
      // The steps in turn.
      auto want = in;
      if (c.conj)
        aacdec_qmf_conj_rotate_portable(want.data(), pre.data(), want.data(), 32);
      else
        aacdec_qmf_rotate_portable(want.data(), pre.data(), want.data(), 32);
      aacdec_qmf_fft32_portable(want.data());
      if (c.post) aacdec_qmf_rotate_portable(want.data(), post.data(), want.data(), 32);
      std::vector<int32_t> portable(64, 7), vec(64, 7);
      aacdec_qmf_fft32_turned_portable(in.data(), portable.data(), c.conj, pre.data(),
                                       post_or_none);
      ASSERT_EQ(portable, want) << c.name << ", round " << round;
      ASSERT_TRUE(
          aacdec_qmf_fft32_turned_avx2(in.data(), vec.data(), c.conj, pre.data(), post_or_none));
      ASSERT_EQ(vec, want) << c.name << ", round " << round;
      auto in_place = in;
      aacdec_qmf_fft32_turned_avx2(in_place.data(), in_place.data(), c.conj, pre.data(),
                                   post_or_none);
      ASSERT_EQ(in_place, want) << c.name << ", in place, round " << round;
    }
  }
}

// The synthesis row split at every band count (whole, partial and empty steps
// of eight), over full-range words: only the first 2 bands words are read.
TEST_F(AacSimd, QmfSynthesisSplitEqualsThePortableSplit) {
  for (int round = 0; round < 3; ++round) {
    for (int bands = 0; bands <= 64; ++bands) {
      auto row = words(rng, 128, round);
      // Words past the bands in use must not be read: poison them.
      std::vector<int32_t> used(row.begin(), row.begin() + 2 * bands);
      used.resize(128, INT32_MIN);
      int32_t r1[64], i1[64], r2[64], i2[64];
      std::fill(r1, r1 + 64, 5);
      std::fill(i1, i1 + 64, 5);
      aacdec_qmf_synthesis_split_avx2(used.data(), bands, r1, i1);
      aacdec_qmf_synthesis_split_portable(row.data(), bands, r2, i2);
      ASSERT_EQ(std::vector<int32_t>(r1, r1 + 64), std::vector<int32_t>(r2, r2 + 64))
          << "bands " << bands << ", round " << round;
      ASSERT_EQ(std::vector<int32_t>(i1, i1 + 64), std::vector<int32_t>(i2, i2 + 64))
          << "bands " << bands << ", round " << round;
      ASSERT_EQ(r2[0], bands > 0 ? row[0] : 0);
      ASSERT_EQ(i2[63], bands > 0 ? row[1] : 0);
    }
  }
}

// The synthesis' ring block from its two transforms, over full-range words
// (the 33-bit sums and differences floored, then wrapped to 32 bits), with
// the first words checked against the sums written out.
TEST_F(AacSimd, QmfSynthesisCombineEqualsThePortableCombine) {
  for (int round = 0; round < 9; ++round) {
    auto c = words(rng, 64, round), s = words(rng, 64, round + 1);
    c[0] = s[0] = INT32_MIN;
    c[1] = INT32_MAX;
    s[1] = INT32_MIN;
    int32_t b1[128], b2[128];
    aacdec_qmf_synthesis_combine_avx2(c.data(), s.data(), b1);
    aacdec_qmf_synthesis_combine_portable(c.data(), s.data(), b2);
    ASSERT_EQ(std::vector<int32_t>(b1, b1 + 128), std::vector<int32_t>(b2, b2 + 128))
        << "round " << round;
    for (int n : {0, 1, 2, 63}) {
      // The odd words negated in 32 bits (-(-2^31) wraps to -2^31).
      const int64_t sn = (n & 1) ? static_cast<int32_t>(0u - static_cast<uint32_t>(s[n])) : s[n];
      auto floor8 = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v >> 3)); };
      ASSERT_EQ(b2[n], floor8(sn - c[n])) << "n " << n;
      ASSERT_EQ(b2[127 - n], floor8(sn + c[n])) << "n " << n;
    }
  }
}

// The analysis' conjugate and turn: whole and partial steps of four, in place
// and not, rotations with -2^31 and inputs at the 32-bit ends (the negation of
// -2^31 wraps).
TEST_F(AacSimd, QmfConjRotateEqualsThePortableForm) {
  for (int round = 0; round < 12; ++round) {
    std::vector<QmfRot> rot(32);
    for (auto& r : rot) {
      r.c = (rng() % 5) ? static_cast<int32_t>(rng()) : INT32_MIN;
      r.s = (rng() % 4) ? static_cast<int32_t>(rng()) : INT32_MIN;
    }
    const auto z = words(rng, 64, round);
    for (int n : {32, 29, 4, 3}) {
      std::vector<int32_t> a(64, 7), b(64, 7);
      aacdec_qmf_conj_rotate_avx2(z.data(), rot.data(), a.data(), n);
      aacdec_qmf_conj_rotate_portable(z.data(), rot.data(), b.data(), n);
      ASSERT_EQ(a, b) << "round " << round << " n " << n;
      auto in_place = z;
      aacdec_qmf_conj_rotate_avx2(in_place.data(), rot.data(), in_place.data(), n);
      ASSERT_EQ(std::vector<int32_t>(in_place.begin(), in_place.begin() + 2 * n),
                std::vector<int32_t>(b.begin(), b.begin() + 2 * n))
          << "in place, round " << round << " n " << n;
    }
  }
}

// The parametric-stereo all-pass chain: delay lines, inputs and gains of
// every range (full-scale words saturate at every step), over a run of slots
// with the ring positions moving as the decoder moves them.
TEST_F(AacSimd, PsAllpassEqualsThePortableChain) {
  for (int round = 0; round < 9; ++round) {
    PsState a;
    aacdec_ps_reset(&a);
    auto fill = [&](PsCx* p, size_t n) {
      const auto w = words(rng, 2 * n, round);
      for (size_t i = 0; i < n; ++i) p[i] = {w[2 * i], w[2 * i + 1]};
    };
    fill(&a.frac_delay[0][0], 2 * kPsDecorr);
    fill(&a.link0[0][0], 3 * kPsDecorr);
    fill(&a.link1[0][0], 4 * kPsDecorr);
    fill(&a.link2[0][0], 5 * kPsDecorr);
    PsState b = a;
    for (int slot = 0; slot < 12; ++slot) {
      PsCx in[kPsDecorr], o1[kPsDecorr], o2[kPsDecorr];
      int32_t gain[kPsDecorr];
      fill(in, kPsDecorr);
      for (auto& g : gain) {
        const uint32_t pick = rng() % 4;
        g = pick == 0 ? 32767 : pick == 1 ? 0 : static_cast<int32_t>(rng() % 32768);
      }
      aacdec_ps_allpass_avx2(&a, in, gain, o1);
      aacdec_ps_allpass_portable(&b, in, gain, o2);
      for (int j = 0; j < kPsDecorr; ++j) {
        ASSERT_EQ(o1[j].re, o2[j].re) << "round " << round << " slot " << slot << " band " << j;
        ASSERT_EQ(o1[j].im, o2[j].im) << "round " << round << " slot " << slot << " band " << j;
      }
      for (PsState* p : {&a, &b}) {
        p->pos2 ^= 1;
        for (int m = 0; m < 3; ++m)
          p->link_pos[m] = static_cast<int16_t>((p->link_pos[m] + 1) % (3 + m));
      }
    }
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "delay lines differ, round " << round;
  }
}

// The all-pass chain at the magnitudes the decoder feeds it (no step clamps,
// the vector form's unclamped blocks), at the edge where the first clamps
// come in, and with one loud band among quiet ones (its block alone clamped).
TEST_F(AacSimd, PsAllpassUnclampedBlocksEqualThePortableChain) {
  struct Case {
    const char* name;
    int shift;      // inputs and delay lines: full-range words >> shift
    int loud_band;  // this band's input and lines full-range (-1: none)
  };
  for (const Case c : {Case{"decoder range", 4, -1}, Case{"quiet", 16, -1}, Case{"edge", 1, -1},
                       Case{"one loud band", 6, 13}, Case{"loud last vector band", 6, 27},
                       Case{"loud scalar band", 6, 29}}) {
    PsState a;
    aacdec_ps_reset(&a);
    auto fill = [&](PsCx* p, size_t n, int stride) {
      for (size_t i = 0; i < n; ++i) {
        const int band = static_cast<int>(i % stride);
        const int sh = band == c.loud_band ? 0 : c.shift;
        p[i] = {static_cast<int32_t>(rng()) >> sh, static_cast<int32_t>(rng()) >> sh};
      }
    };
    fill(&a.frac_delay[0][0], 2 * kPsDecorr, kPsDecorr);
    fill(&a.link0[0][0], 3 * kPsDecorr, kPsDecorr);
    fill(&a.link1[0][0], 4 * kPsDecorr, kPsDecorr);
    fill(&a.link2[0][0], 5 * kPsDecorr, kPsDecorr);
    if (c.loud_band >= 0) a.link2[0][c.loud_band] = {INT32_MIN, INT32_MAX};
    PsState b = a;
    for (int slot = 0; slot < 16; ++slot) {
      PsCx in[kPsDecorr], o1[kPsDecorr], o2[kPsDecorr];
      int32_t gain[kPsDecorr];
      fill(in, kPsDecorr, kPsDecorr);
      for (auto& g : gain) g = (rng() % 3) ? static_cast<int32_t>(rng() % 32768) : 32767;
      aacdec_ps_allpass_avx2(&a, in, gain, o1);
      aacdec_ps_allpass_portable(&b, in, gain, o2);
      for (int j = 0; j < kPsDecorr; ++j) {
        ASSERT_EQ(o1[j].re, o2[j].re) << c.name << ", slot " << slot << ", band " << j;
        ASSERT_EQ(o1[j].im, o2[j].im) << c.name << ", slot " << slot << ", band " << j;
      }
      for (PsState* p : {&a, &b}) {
        p->pos2 ^= 1;
        for (int m = 0; m < 3; ++m)
          p->link_pos[m] = static_cast<int16_t>((p->link_pos[m] + 1) % (3 + m));
      }
    }
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "delay lines differ: " << c.name;
  }
}

// The high-band generation's covariances over the 40 rows of a subband, at
// the largest magnitudes the generation feeds in (2^28) and below.
TEST_F(AacSimd, SbrCovarianceEqualsThePortableSums) {
  auto same = [](const SbrCovariance& a, const SbrCovariance& b) {
    return a.r01r == b.r01r && a.r01i == b.r01i && a.r02r == b.r02r && a.r02i == b.r02i &&
           a.r11 == b.r11 && a.r12r == b.r12r && a.r12i == b.r12i && a.r22 == b.r22;
  };
  constexpr int32_t kMax = 1 << 28;
  for (int round = 0; round < 30; ++round) {
    int32_t xr[40], xi[40];
    for (int t = 0; t < 40; ++t) {
      switch (round % 3) {
        case 0:
          xr[t] = static_cast<int32_t>(rng() % (2u * kMax + 1)) - kMax;
          xi[t] = static_cast<int32_t>(rng() % (2u * kMax + 1)) - kMax;
          break;
        case 1:
          xr[t] = (rng() & 1) ? kMax : -kMax;
          xi[t] = (rng() & 1) ? kMax : -kMax;
          break;
        default:
          xr[t] = static_cast<int32_t>(rng()) >> (4 + rng() % 28);
          xi[t] = static_cast<int32_t>(rng()) >> (4 + rng() % 28);
          break;
      }
    }
    SbrCovariance a{}, b{};
    aacdec_sbr_covariance_avx2(xr, xi, &a);
    aacdec_sbr_covariance_portable(xr, xi, &b);
    ASSERT_TRUE(same(a, b)) << "round " << round;
    // The sums written out once more, as the definition reads.
    int64_t r01r = 0, r11 = 0, r02i = 0;
    for (int t = 0; t < 38; ++t) {
      r01r += int64_t{xr[t + 2]} * xr[t + 1] + int64_t{xi[t + 2]} * xi[t + 1];
      r11 += int64_t{xr[t + 1]} * xr[t + 1] + int64_t{xi[t + 1]} * xi[t + 1];
      r02i += int64_t{xi[t + 2]} * xr[t] - int64_t{xr[t + 2]} * xi[t];
    }
    ASSERT_EQ(a.r01r, r01r);
    ASSERT_EQ(a.r11, r11);
    ASSERT_EQ(a.r02i, r02i);
  }
}

// The prediction's subband column: every scale from an all-zero column (no
// prediction) through values already within 28 bits to -2^31 and 2^31 - 1
// (the largest shift), -2^31 alone (taken as 2^31 - 1), a single power of
// two on the 28-bit edge, and every subband of the rows.
TEST_F(AacSimd, SbrPredictionColumnEqualsThePortableColumn) {
  struct Case {
    const char* name;
    int32_t only;  // every value this (with its sign varied), or 0: random words >> shift
    int shift;
  };
  for (const Case c : {Case{"zero", 0, 32}, Case{"within 28 bits", 0, 4}, Case{"full range", 0, 0},
                       Case{"just over 28 bits", 0, 3}, Case{"-2^31 only", INT32_MIN, 0},
                       Case{"2^28 only", 1 << 28, 0}, Case{"-2^28 only", -(1 << 28), 0},
                       Case{"2^31 - 1 only", INT32_MAX, 0}}) {
    std::vector<int32_t> rows(40 * 128);
    for (auto& v : rows) {
      if (c.only)
        v = (c.only == INT32_MIN || (rng() & 1)) ? c.only : -c.only;
      else
        v = c.shift >= 32 ? 0 : static_cast<int32_t>(rng()) >> c.shift;
    }
    const auto* X = reinterpret_cast<const int32_t(*)[128]>(rows.data());
    for (int p = 0; p < 64; ++p) {
      int32_t r1[40], i1[40], r2[40], i2[40];
      const int s1 = aacdec_sbr_prediction_column_avx2(X, p, r1, i1);
      const int s2 = aacdec_sbr_prediction_column_portable(X, p, r2, i2);
      ASSERT_EQ(s1, s2) << c.name << ", subband " << p;
      if (c.shift >= 32) {
        ASSERT_EQ(s1, -1) << c.name;
      }
      if (s1 < 0) continue;
      for (int r = 0; r < 40; ++r) {
        ASSERT_EQ(r1[r], r2[r]) << c.name << ", subband " << p << ", row " << r;
        ASSERT_EQ(i1[r], i2[r]) << c.name << ", subband " << p << ", row " << r;
        ASSERT_EQ(r2[r], X[r][2 * p] >> s2) << c.name;
        ASSERT_LE(std::abs(int64_t{r2[r]}), int64_t{1} << 28) << c.name;
      }
    }
  }
}

// The parametric-stereo 8-band hybrid filter over full-scale delay lines.
TEST_F(AacSimd, PsHybridFilter8EqualsThePortableFilter) {
  for (int round = 0; round < 24; ++round) {
    const auto w = words(rng, 26, round);
    PsCx delay[13], q1[8], q2[8];
    for (int n = 0; n < 13; ++n) delay[n] = {w[2 * n], w[2 * n + 1]};
    aacdec_ps_hybrid_filter8_avx2(delay, q1);
    aacdec_ps_hybrid_filter8(delay, q2);
    for (int k = 0; k < 8; ++k) {
      ASSERT_EQ(q1[k].re, q2[k].re) << "round " << round << " band " << k;
      ASSERT_EQ(q1[k].im, q2[k].im) << "round " << round << " band " << k;
    }
  }
}

// The high-band patch filter: full-scale rows (saturating sums), the largest
// coefficients the prediction yields (|c| < 2^30, and zero for copies),
// patches of every width below and above the source, any row range.
TEST_F(AacSimd, SbrPatchEqualsThePortableFilter) {
  struct Patch {
    int k0, p0, n, r0, r1;
  };
  for (const Patch pt : {Patch{32, 2, 13, 2, 34}, Patch{20, 1, 4, 4, 40}, Patch{48, 30, 2, 2, 32},
                         Patch{40, 8, 24, 9, 38}, Patch{10, 24, 7, 2, 40}}) {
    for (int round = 0; round < 6; ++round) {
      std::vector<int32_t> a(40 * 128);
      const auto w = words(rng, a.size(), round);
      std::copy(w.begin(), w.end(), a.begin());
      auto b = a;
      std::vector<int32_t> coef(4 * static_cast<size_t>(pt.n));
      for (auto& c : coef)
        c = (rng() % 5 == 0) ? 0 : static_cast<int32_t>(rng() % (1u << 31)) - (1 << 30) + 1;
      auto rows = [](std::vector<int32_t>& v) {
        return reinterpret_cast<int32_t(*)[128]>(v.data());
      };
      aacdec_sbr_hf_patch_avx2(rows(a), pt.k0, pt.p0, pt.n, coef.data(), pt.r0, pt.r1);
      aacdec_sbr_hf_patch_portable(rows(b), pt.k0, pt.p0, pt.n, coef.data(), pt.r0, pt.r1);
      ASSERT_EQ(a, b) << "patch at " << pt.k0 << " round " << round;
    }
  }
}

// The high band's gains on one slot's row: subband ranges that do and do not
// fill whole steps of four, a sinusoid in some steps (left to the portable
// form) or none, noise on and off, every phase, a noise index about to wrap,
// and rows, gains and noise levels at the 32-bit ends (the sums saturate).
TEST_F(AacSimd, SbrApplyGainsEqualThePortableForm) {
  struct Range {
    int kx, M;
  };
  for (const Range rg : {Range{32, 32}, Range{20, 37}, Range{11, 53}, Range{60, 3}, Range{8, 1}}) {
    for (int round = 0; round < 12; ++round) {
      const auto row = words(rng, 128, round);
      const auto gains = words(rng, static_cast<size_t>(rg.M), round + 1);
      const auto noises = words(rng, static_cast<size_t>(rg.M), round + 2);
      std::vector<int32_t> sines(static_cast<size_t>(rg.M));
      if (round % 2)
        for (auto& x : sines) x = (rng() % 9 == 0) ? static_cast<int32_t>(rng()) : 0;
      for (bool noise_on : {false, true}) {
        for (int phase = 0; phase < 4; ++phase) {
          const int32_t start = (round % 3 == 0) ? 510 : static_cast<int32_t>(rng() % 512);
          auto a = row, b = row;
          int32_t ia = start, ib = start;
          aacdec_sbr_apply_gains_avx2(a.data(), rg.kx, rg.M, gains.data(), noises.data(),
                                      sines.data(), noise_on, &ia, phase);
          aacdec_sbr_apply_gains_portable(b.data(), rg.kx, rg.M, gains.data(), noises.data(),
                                          sines.data(), noise_on, &ib, phase);
          ASSERT_EQ(a, b) << "subbands " << rg.kx << "+" << rg.M << " round " << round << " noise "
                          << noise_on << " phase " << phase;
          ASSERT_EQ(ia, ib);
        }
      }
    }
  }
}

// Inverse quantisation of a band's lines: small values (the table), values
// above 1024 (interpolated, which the vector form leaves to the portable
// steps), values beyond 8191 and the 32-bit ends, every multiplier, shifts
// that saturate and shifts that clear.
TEST_F(AacSimd, DequantLinesEqualThePortableLines) {
  for (int round = 0; round < 40; ++round) {
    const int n = 1 + static_cast<int>(rng() % 64);
    std::vector<int32_t> x(n);
    for (auto& v : x) {
      switch (rng() % 8) {
        case 0: v = 0; break;
        case 1: v = static_cast<int32_t>(rng() % 16384) - 8192; break;
        case 2: v = (rng() & 1) ? INT32_MIN : INT32_MAX; break;
        default: v = static_cast<int32_t>(rng() % 65) - 32; break;
      }
    }
    if (round % 2 == 0)  // blocks without interpolated lines
      for (auto& v : x) v = std::clamp(v, -1024, 1024);
    const uint32_t mul = static_cast<uint32_t>(QZ_pow2QuarterTab[round % 4]);
    const int rs = 1 + static_cast<int>(rng() % 63);
    auto a = x, b = x;
    aacdec_dequant_lines_avx2(a.data(), n, mul, rs);
    aacdec_dequant_lines_portable(b.data(), n, mul, rs);
    ASSERT_EQ(a, b) << "round " << round << " shift " << rs;
  }
}

// Mid/side lines: quiet and loud bands within (-2^30, 2^30) (sums taken as
// they are), bands with the range's edges -2^30 and 2^30 and the 32-bit ends
// (saturated halves), and one line out of range among quiet ones, at
// lengths with and without a part step of eight.
TEST_F(AacSimd, MidSideLinesEqualThePortableLines) {
  struct Case {
    const char* name;
    int32_t lo, hi;   // random lines in [lo, hi]
    int32_t odd_one;  // put at one line when non-zero
  };
  constexpr int32_t kEdge = 1 << 30;
  for (const Case c :
       {Case{"quiet", -64, 64, 0}, Case{"loud within range", -kEdge + 1, kEdge - 1, 0},
        Case{"range edges", -kEdge, kEdge, 0}, Case{"32-bit ends", INT32_MIN, INT32_MAX, 0},
        Case{"one at -2^30", -64, 64, -kEdge}, Case{"one at 2^30", -64, 64, kEdge},
        Case{"one at -2^31", -64, 64, INT32_MIN}, Case{"one at 2^31 - 1", -64, 64, INT32_MAX}}) {
    for (int n : {1, 7, 8, 12, 16, 31, 96}) {
      std::uniform_int_distribution<int64_t> d(c.lo, c.hi);
      std::vector<int32_t> l(n), r(n);
      for (int k = 0; k < n; ++k) {
        l[k] = static_cast<int32_t>(d(rng));
        r[k] = static_cast<int32_t>(d(rng));
        if (c.lo == -kEdge && k % 3 == 0) l[k] = (k & 4) ? kEdge : -kEdge;
      }
      if (c.odd_one) (n % 2 ? r : l)[n / 2] = c.odd_one;
      auto la = l, ra = r, lb = l, rb = r;
      aacdec_ms_lines_avx2(la.data(), ra.data(), n);
      aacdec_ms_lines_portable(lb.data(), rb.data(), n);
      ASSERT_EQ(la, lb) << c.name << ", " << n << " lines";
      ASSERT_EQ(ra, rb) << c.name << ", " << n << " lines";
    }
  }
}

// The parametric-stereo delay lines of the high subbands, scaled by their
// transient gain, at the two lengths the decoder uses and a short one.
TEST_F(AacSimd, PsDelayScaleEqualsThePortableScale) {
  for (int round = 0; round < 18; ++round) {
    for (int n : {12, 29, 3}) {
      const auto w = words(rng, 2 * static_cast<size_t>(n), round);
      const auto in = words(rng, 2 * static_cast<size_t>(n), round + 1);
      std::vector<PsCx> l1(n), l2;
      for (int i = 0; i < n; ++i) l1[i] = {w[2 * i], w[2 * i + 1]};
      l2 = l1;
      const int32_t gain = round % 3 == 0 ? 32767 : static_cast<int32_t>(rng() % 32768);
      std::vector<int32_t> o1(2 * static_cast<size_t>(n)), o2(o1.size());
      aacdec_ps_delay_scale_avx2(l1.data(), in.data(), o1.data(), n, gain);
      aacdec_ps_delay_scale_portable(l2.data(), in.data(), o2.data(), n, gain);
      ASSERT_EQ(o1, o2) << "round " << round << " length " << n;
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(l1[i].re, in[2 * i]);
        ASSERT_EQ(l1[i].im, in[2 * i + 1]);
        ASSERT_EQ(l2[i].re, in[2 * i]);
      }
    }
  }
}

// Subband energies of the envelope estimate over full-scale rows, with and
// without the per-value shift, for runs of subbands of every length.
TEST_F(AacSimd, SbrEnergiesEqualThePortableSums) {
  for (int round = 0; round < 12; ++round) {
    const auto w = words(rng, 40 * 128, round);
    const auto* rows = reinterpret_cast<const int32_t(*)[128]>(w.data());
    for (int n : {1, 4, 7, 13, 32}) {
      const int k0 = static_cast<int>(rng() % (65 - n));
      const int r0 = 2 + static_cast<int>(rng() % 8), r1 = r0 + static_cast<int>(rng() % 31);
      for (int shift : {0, 4}) {
        std::vector<uint64_t> a(n), b(n);
        aacdec_sbr_energies_avx2(rows, r0, r1, k0, n, shift, a.data());
        aacdec_sbr_energies_portable(rows, r0, r1, k0, n, shift, b.data());
        ASSERT_EQ(a, b) << "round " << round << " subbands " << k0 << "+" << n;
      }
    }
  }
}

// The folding around the synthesis DCT-IV's FFT: halved on the way in,
// negated (wrapping at -2^31) on the way out.
TEST_F(AacSimd, QmfFoldEqualsThePortableFold) {
  for (int round = 0; round < 12; ++round) {
    const auto x = words(rng, 64, round);
    for (const bool negate : {false, true}) {
      const int shift = negate ? 0 : 1;
      std::vector<int32_t> a(64), b(64);
      aacdec_qmf_fold_avx2(x.data(), a.data(), shift, negate);
      aacdec_qmf_fold_portable(x.data(), b.data(), shift, negate);
      ASSERT_EQ(a, b) << "round " << round << " negate " << negate;
      ASSERT_EQ(b[1],
                negate ? static_cast<int32_t>(0u - static_cast<uint32_t>(x[63])) : x[63] >> 1);
    }
  }
}

// The split of the analysis FFT's outputs into even and odd parts, full-scale
// words (the halves wrap as the portable ones do), every subband count.
TEST_F(AacSimd, QmfSplitEqualsThePortableSplit) {
  for (int round = 0; round < 12; ++round) {
    const auto f = words(rng, 64, round);
    for (int kx : {32, 31, 20, 17, 4, 1, 0}) {
      std::vector<int32_t> e1(64, 7), o1(64, 7), e2(64, 7), o2(64, 7);
      aacdec_qmf_split_avx2(f.data(), kx, e1.data(), o1.data());
      aacdec_qmf_split_portable(f.data(), kx, e2.data(), o2.data());
      ASSERT_EQ(e1, e2) << "round " << round << " kx " << kx;
      ASSERT_EQ(o1, o2) << "round " << round << " kx " << kx;
    }
    // Subband 0 written out: E = floor((conj f0 + f31) / 2) per part.
    std::vector<int32_t> e(2), o(2);
    aacdec_qmf_split_portable(f.data(), 1, e.data(), o.data());
    ASSERT_EQ(e[0], static_cast<int32_t>((int64_t{f[0]} + f[62]) >> 1));
    ASSERT_EQ(o[0],
              static_cast<int32_t>(
                  (int64_t{static_cast<int32_t>(0u - static_cast<uint32_t>(f[1]))} - f[63]) >> 1));
  }
}

// The mixing of the QMF groups: running values inside 32 bits (the vector
// path) and outside (the portable path kept), full-scale rows, every count of
// subbands in use.
TEST_F(AacSimd, PsMixQmfEqualsThePortableMix) {
  for (int round = 0; round < 24; ++round) {
    int64_t h[kPsGroups][4];
    for (auto& g : h)
      for (auto& v : g) v = static_cast<int64_t>(static_cast<int16_t>(rng())) << 16;
    if (round % 4 == 3) h[15][2] = int64_t{INT32_MAX} + 1 + rng() % 1000;  // outside 32 bits
    const auto row = words(rng, 128, round), right = words(rng, 128, round + 1);
    for (int n_used : {64, 40, 23, 9, 3}) {
      auto r1 = row, r2 = row, d1 = right, d2 = right;
      aacdec_ps_mix_qmf_avx2(h, r1.data(), d1.data(), n_used);
      aacdec_ps_mix_qmf_portable(h, r2.data(), d2.data(), n_used);
      ASSERT_EQ(r1, r2) << "round " << round << " subbands " << n_used;
      ASSERT_EQ(d1, d2) << "round " << round << " subbands " << n_used;
    }
  }
}

}  // namespace
}  // namespace kvo::aac
