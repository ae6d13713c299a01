// Fixed-point kernels: FFT, inverse and forward MDCT against their formulas,
// windowing/overlap, inverse quantisation and the PCM converters.
#include "tests/codecs/aac/aac_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace kvo::aac {
namespace {

using test::StateBlock;

TEST(AacDsp, FftMatchesDft) {
  for (int n : {512, 480, 64, 60}) {
    std::mt19937 rng(n);
    std::uniform_int_distribution<int32_t> d(-1 << 20, 1 << 20);
    std::vector<int32_t> src(2 * n), dst(2 * n), copy;
    for (auto& v : src) v = d(rng);
    copy = src;
    aacdec_fft(n, src.data(), dst.data());
    double max_err = 0, max_val = 0;
    for (int k = 0; k < n; ++k) {
      double re = 0, im = 0;
      for (int i = 0; i < n; ++i) {
        double a = 2 * M_PI * i * k / n;
        re += copy[2 * i] * std::cos(a) - copy[2 * i + 1] * std::sin(a);
        im += copy[2 * i] * std::sin(a) + copy[2 * i + 1] * std::cos(a);
      }
      max_err = std::max({max_err, std::fabs(re - dst[2 * k]), std::fabs(im - dst[2 * k + 1])});
      max_val = std::max({max_val, std::fabs(re), std::fabs(im)});
    }
    EXPECT_LT(max_err / max_val, 2e-4) << "size " << n;
  }
  // An unsupported size leaves the result buffer as it was.
  std::vector<int32_t> src(256, 7), dst(256, 3);
  aacdec_fft(128, src.data(), dst.data());
  EXPECT_EQ(dst, std::vector<int32_t>(256, 3));
}

TEST(AacDsp, ImdctMatchesFormula) {
  for (int N : {2048, 256, 1920, 240}) {
    std::mt19937 rng(N);
    std::uniform_int_distribution<int32_t> d(-1 << 16, 1 << 16);
    std::vector<int32_t> in(N / 2), out(N), copy;
    for (auto& v : in) v = d(rng);
    copy = in;
    aacdec_imdct(N, in.data(), out.data());
    double g = (N == 1920 || N == 240) ? 16.0 / 15.0 : 1.0;
    double n0 = (N / 2.0 + 1) / 2.0;
    double max_err = 0, max_val = 0;
    for (int n = 0; n < N; ++n) {
      double acc = 0;
      for (int k = 0; k < N / 2; ++k)
        acc += copy[k] * std::cos(2 * M_PI / N * (n + n0) * (k + 0.5));
      acc *= g;
      max_err = std::max(max_err, std::fabs(acc - out[n]));
      max_val = std::max(max_val, std::fabs(acc));
    }
    EXPECT_LT(max_err / max_val, 5e-4) << "N " << N;
  }
}

TEST(AacDsp, ForwardMdctMatchesFormula) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int32_t> d(-1 << 24, 1 << 24);
  std::vector<int32_t> x(2048), out(2048), copy;
  for (auto& v : x) v = d(rng);
  copy = x;
  aacdec_mdct(x.data(), out.data());
  double max_err = 0, max_val = 0;
  for (int k = 0; k < 1024; ++k) {
    double acc = 0;
    for (int n = 0; n < 2048; ++n)
      acc += copy[n] * std::cos(2 * M_PI / 2048 * (n + 512.5) * (k + 0.5));
    acc /= 512.0;
    max_err = std::max(max_err, std::fabs(acc - out[k]));
    max_val = std::max(max_val, std::fabs(acc));
    EXPECT_EQ(out[2047 - k], -out[k]);
  }
  EXPECT_LT(max_err / max_val, 5e-4);
}

TEST(AacDsp, FilterbankInitSetsUpTheRecordForTheFrameLength) {
  for (int len : {1024, 960}) {
    StateBlock b;
    State* s = b.s;
    s->frame_length = len;
    EXPECT_EQ(aacdec_filterbank_init(s), 0);
    const aacdec_filterbank& fb = s->fb;
    EXPECT_EQ(fb.frame_length, len);
    EXPECT_EQ(fb.work, s->fb_work);
    EXPECT_EQ(fb.short_tx, &fb.short_slot.mdct);
    EXPECT_EQ(fb.long_tx, &fb.long_slot.mdct);
    EXPECT_EQ(fb.short_tx->fft, &fb.short_slot.fft);
    EXPECT_EQ(fb.long_tx->fft, &fb.long_slot.fft);
    EXPECT_EQ(fb.short_tx->n, len / 4);
    EXPECT_EQ(fb.long_tx->n, 2 * len);
    EXPECT_EQ(fb.long_tx->fft->n, len / 2);
    EXPECT_EQ(fb.windows[0], len == 1024 ? eaac_SineWinTab_1024 : eaac_SineWinTab_960);
    EXPECT_EQ(fb.windows[1], len == 1024 ? eaac_KbdWinTab_1024 : eaac_KbdWinTab_960);
    EXPECT_EQ(fb.windows[2], len == 1024 ? eaac_SineWinTab_128 : eaac_SineWinTab_120);
    EXPECT_EQ(fb.windows[3], len == 1024 ? eaac_KbdWinTab_128 : eaac_KbdWinTab_120);
    EXPECT_EQ(s->filterbank_ready, 1);
  }
}

TEST(AacDsp, StageKernelsComposeTheFft) {
  // 64 points: two twiddled radix-4 stages and the last radix-4 stage,
  // alternating between the two arrays, equal the whole transform.
  std::mt19937 rng(64);
  std::vector<int32_t> src(128), a(128), b(128), want(128);
  for (auto& v : src) v = static_cast<int32_t>(rng());  // full range: sums wrap
  a = src;
  aacdec_fft(64, src.data(), want.data());
  aacdec_fft_radix4_stage(16, 1, a.data(), b.data(), eaac_CfftTab_64);
  aacdec_fft_radix4_stage(4, 4, b.data(), a.data(), eaac_CfftTab_64 + 3 * 16);
  aacdec_fft_radix4_last(16, a.data(), b.data());
  EXPECT_EQ(b, want);
}

TEST(AacDsp, FilterbankOverlapRules) {
  StateBlock b;
  State* s = b.s;
  s->frame_length = 1024;
  aacdec_filterbank_init(s);
  // Zeros after zeros give zeros; the first frame overlaps with zeros.
  s->fb.window_sequence = kOnlyLong;
  aacdec_synthesis_filterbank(s, 0);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(s->spectrum[0][i], 0);
  // LONG_START leaves 448 unwindowed samples, 128 under the short window, 448 zeros.
  std::mt19937 rng(1);
  for (int i = 0; i < 1024; ++i) s->spectrum[0][i] = static_cast<int32_t>(rng() % 20000) - 10000;
  s->fb.window_sequence = kLongStart;
  aacdec_synthesis_filterbank(s, 0);
  for (int i = 576; i < 1024; ++i) ASSERT_EQ(s->overlap[0][i], 0) << i;
  // EIGHT_SHORT keeps the first 448 samples equal to the previous overlap.
  std::vector<int32_t> prev(s->overlap[0], s->overlap[0] + 1024);
  for (int i = 0; i < 1024; ++i) s->spectrum[0][i] = static_cast<int32_t>(rng() % 20000) - 10000;
  s->fb.window_sequence = kEightShort;
  aacdec_synthesis_filterbank(s, 0);
  for (int i = 0; i < 448; ++i) ASSERT_EQ(s->spectrum[0][i], prev[i]) << i;
  for (int i = 576; i < 1024; ++i) ASSERT_EQ(s->overlap[0][i], 0) << i;
}

TEST(AacDsp, SameLevelAt960And1024) {
  // One spectral line: both frame lengths give the standard's output (2/N times
  // the sum) at the same PCM scale, so the 960 frame peaks 2048/1920 higher.
  double peak[2] = {0, 0};
  int lens[2] = {1024, 960};
  for (int t = 0; t < 2; ++t) {
    StateBlock b;
    State* s = b.s;
    s->frame_length = lens[t];
    aacdec_filterbank_init(s);
    s->fb.window_sequence = kOnlyLong;
    for (int f = 0; f < 3; ++f) {
      for (int i = 0; i < 2048; ++i) s->spectrum[0][i] = 0;
      s->spectrum[0][lens[t] / 8] = 1 << 20;
      aacdec_synthesis_filterbank(s, 0);
    }
    for (int i = 0; i < lens[t]; ++i)
      peak[t] = std::max(peak[t], std::fabs(static_cast<double>(s->spectrum[0][i])));
  }
  EXPECT_NEAR(peak[1] / peak[0], 2048.0 / 1920.0, 0.005);
}

struct DequantCase {
  int32_t x;
  int32_t sf;
  bool is_short;
  int32_t expect;
};

TEST(AacDsp, InverseQuantisation) {
  const DequantCase cases[] = {
      {1, 100, false, 16},   {1, 100, true, 128},
      {-1, 100, false, -16}, {8192, 100, false, 0},  // only 13 bits are kept
      {0, 100, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dequant_line(c.x, c.sf, c.is_short), c.expect) << c.x << " " << c.sf;
  // 1024 uses the direct entry; 1025 and 8191 interpolate between multiples of 8.
  auto expect = [](int a, int sf) {
    return std::pow(a, 4.0 / 3.0) * std::pow(2.0, (sf - 100) / 4.0) * 16;
  };
  for (int a : {1024, 1025, 4097, 8191}) {
    double want = expect(a, 100);
    EXPECT_NEAR(dequant_line(a, 100, false), want, want * 2e-4) << a;
  }
  EXPECT_NEAR(dequant_line(3, 113, false), expect(3, 113), 2.0);
  EXPECT_EQ(dequant_line(8191, 400, false), INT32_MAX);  // saturates
}

TEST(AacDsp, PcmConverters) {
  StateBlock b;
  State* s = b.s;
  s->frame_length = 1024;
  s->frame_channels = 1;
  s->pattern[0] = 1;
  s->pattern_count = 1;
  aacdec_detect_layout(s);
  s->spectrum[0][0] = INT32_MAX;
  s->spectrum[0][1] = INT32_MIN;
  s->spectrum[0][2] = 3 << 13;
  s->spectrum[0][3] = -(3 << 13);
  std::vector<int16_t> out16(1024);
  std::vector<int32_t> out24(1024);
  void* route[8] = {};
  route[VQK_POS_FRONT_LEFT] = out16.data();
  ASSERT_EQ(aacdec_write_pcm(s, route, 1, false, false, 16), 0);
  EXPECT_EQ(out16[0], 32767);
  EXPECT_EQ(out16[1], -32768);
  EXPECT_EQ(out16[2], 2);
  EXPECT_EQ(out16[3], -1);
  route[VQK_POS_FRONT_LEFT] = out24.data();
  ASSERT_EQ(aacdec_write_pcm(s, route, 1, false, false, 24), 0);
  EXPECT_EQ(out24[0], 0x7FFFFF);
  EXPECT_EQ(out24[1], -0x800000);
  // Layout code 10 (no such pattern) writes nothing.
  s->layout_row = -1;
  EXPECT_EQ(aacdec_write_pcm(s, route, 1, false, false, 16), -1);
}

TEST(AacDsp, NoiseGeneratorStartsFromZeroState) {
  StateBlock b;
  State* s = b.s;
  s->frame_length = 1024;
  s->sampling_index = 3;
  Channel& c = s->ch[0];
  c.ics.window_sequence = kOnlyLong;
  c.ics.num_window_groups = 1;
  c.ics.window_group_length[0] = 1;
  c.ics.max_sfb = 1;
  c.sect_cb[0] = 13;
  c.sf[0] = 0;
  c.pns_used = 1;
  aacdec_pns(s, 0, 0, false);
  // The first line is 1013904223 >> 16 before scaling; the scaling keeps its sign.
  EXPECT_GT(s->spectrum[0][0], 0);
  EXPECT_EQ(s->pns_state, 1013904223u * 1664525u * 1664525u * 1664525u +
                              1013904223u * 1664525u * 1664525u + 1013904223u * 1664525u +
                              1013904223u);
}

// Long-term prediction: the estimate from the history, windowed and transformed,
// is added to the bands that use it. With TNS in the same frame the estimate
// first passes the TNS analysis filter and the sum the synthesis filter, so a
// zero residual gives back the plain estimate.
TEST(AacDsp, LongTermPredictionWithAndWithoutTns) {
  const int N = 1024;
  std::vector<double> want(N);
  int32_t num_swb = 0;
  for (int with_tns = 0; with_tns < 2; ++with_tns) {
    StateBlock b;
    State* s = b.s;
    s->frame_length = N;
    s->sampling_index = 3;
    s->profile = kLTP;
    aacdec_filterbank_init(s);
    for (int i = 0; i < 3 * N; ++i)
      s->ltp_history[0][i] =
          static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000.0 * i / 48000.0));
    Channel& c = s->ch[0];
    c.ics.window_sequence = kOnlyLong;
    c.ics.max_sfb = 49;
    c.ics.num_window_groups = 1;
    c.ics.window_group_length[0] = 1;
    c.ltp.data_present = 1;
    c.ltp.lag = 1024;
    c.ltp.coef = 3;
    for (auto& u : c.ltp.long_used) u = 1;
    if (with_tns) {
      c.tns.present = 1;
      c.tns.n_filt[0] = 1;
      c.tns.coef_res[0] = 1;
      c.tns.filt[0][0] = TnsFilter{40, 4, 0, 0, 0};
      const int8_t k[4] = {3, -2, 1, 1};
      for (int i = 0; i < 4; ++i) c.tns.coef[i] = k[i];
    }
    aacdec_ltp_predict(s, 0);
    aacdec_tns_decode(s, 0);
    const int16_t* off = band_table(s, false, &num_swb);
    int top = off[40];
    if (!with_tns) {
      for (int k = 0; k < N; ++k) {
        double acc = 0;
        for (int n = 0; n < 2 * N; ++n) {
          int h = 2 * N - 1024 + n;
          double est = h < 3 * N ? s->ltp_history[0][h] * 14931.0 : 0.0;
          double w = std::sin(M_PI * ((n < N ? n : 2 * N - 1 - n) + 0.5) / (2 * N));
          acc += est * w * std::cos(2 * M_PI / (2 * N) * (n + 512.5) * (k + 0.5));
        }
        want[k] = acc / 512.0;
      }
    }
    double max_err = 0, max_val = 0;
    for (int k = 0; k < N; ++k) {
      double expect = k < top ? want[k] : 0.0;
      max_err = std::max(max_err, std::fabs(expect - s->spectrum[0][k]));
      max_val = std::max(max_val, std::fabs(expect));
    }
    EXPECT_LT(max_err / max_val, 2e-3) << "with TNS " << with_tns;
  }
}

// 16-bit PCM: rounding half up, then saturation, for the core scale (2^14)
// and the SBR scale (2^3), interleaved and planar, at the rounding
// boundaries and the ends of the 32-bit range.
TEST(AacPcm, SixteenBitConversionRoundsHalfUpAndSaturates) {
  std::vector<int32_t> x = {0,          1,          -1,        8191,      8192,      -8192,
                            -8193,      16383,      16384,     -16384,    3,         4,
                            -4,         -5,         INT32_MAX, INT32_MIN, 536854528, 536854527,
                            -536879104, -536879105, 262140,    262139,    -262148,   -262149};
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) x.push_back(static_cast<int32_t>(rng()) >> (rng() % 20));
  const int32_t n = static_cast<int32_t>(x.size());
  auto want = [](int32_t v, int shift) {
    const int64_t r = (int64_t{v} + (int64_t{1} << (shift - 1))) >> shift;
    return static_cast<int16_t>(std::clamp<int64_t>(r, -32768, 32767));
  };
  for (const bool sbr : {false, true}) {
    const int shift = sbr ? 3 : 14;
    std::vector<int16_t> planar(n), inter(2 * static_cast<size_t>(n));
    (sbr ? aacdec_pcm16_from_sbr : aacdec_pcm16_from_core)(x.data(), n, planar.data(), 1);
    std::vector<int32_t> y(x.rbegin(), x.rend());
    const int32_t* src[2] = {x.data(), y.data()};
    void* out[2] = {inter.data(), inter.data() + 1};
    ASSERT_EQ(aacdec_write_channels(out, src, n, 2, 2, sbr, 16), 0);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(planar[i], want(x[i], shift)) << x[i] << " sbr " << sbr;
      ASSERT_EQ(inter[2 * i], want(x[i], shift)) << x[i] << " sbr " << sbr;
      ASSERT_EQ(inter[2 * i + 1], want(y[i], shift)) << y[i] << " sbr " << sbr;
    }
  }
}

// TNS limits by profile: a Main-profile stream may send long-window filters
// up to order 20, and its filter runs with every coefficient sent; an LC
// stream's filter stops at order 12. Order 15 against the same filter cut to
// 12: different for Main, the same for LC.
TEST(AacDsp, TnsOrderLimitFollowsTheProfile) {
  auto run = [](Profile profile, uint8_t order) {
    StateBlock b;
    State* s = b.s;
    s->frame_length = 1024;
    s->sampling_index = 3;
    s->profile = profile;
    Channel& c = s->ch[0];
    c.ics.window_sequence = kOnlyLong;
    c.ics.max_sfb = 40;
    c.ics.num_window_groups = 1;
    c.ics.window_group_length[0] = 1;
    c.tns.present = 1;
    c.tns.n_filt[0] = 1;
    c.tns.coef_res[0] = 1;
    c.tns.filt[0][0] = TnsFilter{40, order, 0, 0, 0};
    const int8_t k[15] = {3, -2, 1, 1, -1, 2, 1, -3, 1, 1, -1, 1, 4, -4, 3};
    for (int i = 0; i < 15; ++i) c.tns.coef[i] = k[i];
    for (int i = 0; i < 1024; i += 37) s->spectrum[0][i] = 1 << 20;
    aacdec_tns_decode(s, 0);
    return std::vector<int32_t>(s->spectrum[0], s->spectrum[0] + 1024);
  };
  EXPECT_NE(run(kMain, 15), run(kMain, 12)) << "a Main stream's order-15 filter was cut";
  EXPECT_EQ(run(kLC, 15), run(kLC, 12));
}

}  // namespace
}  // namespace kvo::aac
