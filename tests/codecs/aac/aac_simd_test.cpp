// The AVX2 forms of the filterbank kernels agree word for word with the
// portable forms, on random full-range words and on the saturating corners
// (-2^31 inputs, -1.0 twiddles and windows).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/aac_filterbank_avx2.h"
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
    const auto h = words(rng, 320, round);
    auto w = words(rng, 640, round + 1);
    w[3] = INT32_MIN;
    int32_t u1[64], u2[64];
    aacdec_qmf_analysis_window_avx2(h.data(), QZ_qmfWindowAnalysis, u1);
    aacdec_qmf_analysis_window_portable(h.data(), QZ_qmfWindowAnalysis, u2);
    ASSERT_EQ(std::vector<int32_t>(u1, u1 + 64), std::vector<int32_t>(u2, u2 + 64));
    auto hm = h;
    hm[3] = INT32_MIN;  // -1 times -1 saturates
    aacdec_qmf_analysis_window_avx2(hm.data(), w.data(), u1);
    aacdec_qmf_analysis_window_portable(hm.data(), w.data(), u2);
    ASSERT_EQ(std::vector<int32_t>(u1, u1 + 64), std::vector<int32_t>(u2, u2 + 64));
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

}  // namespace
}  // namespace kvo::aac
