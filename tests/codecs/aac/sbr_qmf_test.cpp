// QMF filterbanks of the SBR tool against a double-precision model of the
// standard's banks, and their edge cases.
#include "codecs/aac/sbr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace kvo::aac {
namespace {

using C = std::complex<double>;

std::vector<double> prototype() {
  std::vector<double> c(640);
  // The table is taken as fixed point with 30 fraction bits, so 2^30 stands for 1.0.
  for (int i = 0; i < 640; ++i) c[i] = QZ_qmfWindowSynthesis[i] / double(1 << 30);
  return c;
}

// Standard analysis bank; its subband samples divided by 512.
struct AnalysisModel {
  std::vector<double> x = std::vector<double>(320, 0.0);  // x[0] newest
  std::vector<double> c = prototype();
  std::vector<C> slot(const int32_t* in, int kx) {
    // Running downwards reads each sample before it is overwritten; x[319] takes x[287] first.
    for (int n = 319; n >= 32; --n) x[n] = x[n - 32];
    // The last of the 32 new samples is the newest, so the block goes in reversed.
    for (int n = 0; n < 32; ++n) x[n] = in[31 - n];
    double u[64];
    for (int m = 0; m < 64; ++m) {
      u[m] = 0;
      // The analysis window is every second word of the 640-word prototype. For m = 3 and j = 2
      // the term is x[131] * c[262].
      for (int j = 0; j < 5; ++j) u[m] += x[m + 64 * j] * c[2 * (m + 64 * j)];
    }
    std::vector<C> row(64);
    // Subbands from kx up keep the zeros the row was made with, which is what the decoder's bank
    // is held to as well.
    for (int k = 0; k < kx; ++k) {
      C s = 0;
      for (int m = 0; m < 64; ++m)
        s += 2.0 * u[m] * std::polar(1.0, M_PI * (k + 0.5) * (2 * m - 0.5) / 64);
      row[k] = s / 512.0;
    }
    return row;
  }
};

// Standard synthesis bank; one quarter of its output.
struct SynthesisModel {
  std::vector<double> v = std::vector<double>(1280, 0.0);
  std::vector<double> c = prototype();
  void slot(const int32_t* row, int bands, double* out) {
    // The history holds ten blocks of 128 values, newest first, and moves from the far end so that
    // nothing is overwritten before it is read.
    for (int n = 1279; n >= 128; --n) v[n] = v[n - 128];
    for (int n = 0; n < 128; ++n) {
      double s = 0;
      for (int k = 0; k < bands; ++k) {
        C X(row[2 * k], row[2 * k + 1]);
        s += (X * std::polar(1.0, M_PI * (k + 0.5) * (2 * n - 255) / 128)).real() / 64;
      }
      v[n] = s;
    }
    double g[640];
    for (int j = 0; j < 5; ++j)
      for (int n = 0; n < 64; ++n) {
        // Each 256-value stretch of the history gives its first and last 64 values. For j = 1,
        // g[128..191] comes from v[256..319] and g[192..255] from v[448..511].
        g[128 * j + n] = v[256 * j + n];
        g[128 * j + 64 + n] = v[256 * j + 192 + n];
      }
    for (int n = 0; n < 64; ++n) {
      double s = 0;
      for (int j = 0; j < 10; ++j) s += g[n + 64 * j] * c[n + 64 * j];
      out[n] = s / 4;
    }
  }
};

// An exact match would divide by zero, so it reports 300 dB, above the thresholds used below.
double snr_db(double sig, double err) { return err > 0 ? 10 * std::log10(sig / err) : 300; }

TEST(SbrQmf, Fft32MatchesTheDft) {
  std::mt19937 rng(1);
  // With inputs up to 2^28 the largest possible sum of 32 complex values, divided by 8, is about
  // 1.41 * 2^30, which still fits 32 bits.
  std::uniform_int_distribution<int32_t> d(-(1 << 28), 1 << 28);
  int32_t buf[64];
  C in[32];
  for (int i = 0; i < 32; ++i) {
    buf[2 * i] = d(rng);
    buf[2 * i + 1] = d(rng);
    // The transform works in place, so the reference needs its own copy of the input.
    in[i] = C(buf[2 * i], buf[2 * i + 1]);
  }
  aacdec_qmf_fft32(buf);
  for (int k = 0; k < 32; ++k) {
    C s = 0;
    for (int n = 0; n < 32; ++n) s += in[n] * std::polar(1.0, -2 * M_PI * n * k / 32);
    s /= 8.0;
    EXPECT_NEAR(buf[2 * k], s.real(), 12) << k;
    EXPECT_NEAR(buf[2 * k + 1], s.imag(), 12) << k;
  }
}

// Random input over more slots than the ring holds (the position wraps).
TEST(SbrQmf, AnalysisMatchesTheModel) {
  for (int kx : {32, 19, 11}) {
    std::mt19937 rng(kx);
    std::uniform_int_distribution<int32_t> d(-(1 << 29), 1 << 29);
    AnalysisModel model;
    // The ring and its position carry over from frame to frame, as the model's delay line does, so
    // errors at frame joins would show.
    int32_t ring[320] = {}, pos = 0;
    double sig = 0, err = 0;
    std::vector<int32_t> rows(128 * 32);
    for (int frame = 0; frame < 3; ++frame) {
      std::vector<int32_t> in(1024);
      for (auto& v : in) v = d(rng);
      aacdec_qmf_analysis(in.data(), ring, rows.data(), &pos, kx, 32);
      for (int l = 0; l < 32; ++l) {
        std::vector<C> ref = model.slot(in.data() + 32 * l, kx);
        for (int k = 0; k < 64; ++k) {
          C got(rows[128 * l + 2 * k], rows[128 * l + 2 * k + 1]);
          if (k >= kx) {
            // Unused subbands must be exactly zero, and they are left out of the noise ratio.
            ASSERT_EQ(got, C(0, 0)) << "kx " << kx << " subband " << k;
            continue;
          }
          sig += std::norm(ref[k]);
          err += std::norm(got - ref[k]);
        }
      }
    }
    // The position counts slots modulo 10: 96 slots leave it at 6.
    EXPECT_EQ(pos, (3 * 32) % 10);
    EXPECT_GE(snr_db(sig, err), 100.0) << "kx " << kx;
  }
}

TEST(SbrQmf, SynthesisMatchesTheModel) {
  for (int bands : {64, 41, 32}) {
    std::mt19937 rng(bands);
    std::uniform_int_distribution<int32_t> d(-(1 << 27), 1 << 27);
    SynthesisModel model;
    int32_t ring[1280] = {}, pos = 0;
    double sig = 0, err = 0;
    for (int l = 0; l < 50; ++l) {
      int32_t row[128];
      // All 64 subbands get random values even when fewer bands are in use, so a bank that read
      // past its band count would differ from the model.
      for (auto& v : row) v = d(rng);
      int32_t out[64];
      double ref[64];
      aacdec_qmf_synthesis(row, ring, &pos, bands, out);
      model.slot(row, bands, ref);
      for (int n = 0; n < 64; ++n) {
        sig += ref[n] * ref[n];
        err += (out[n] - ref[n]) * (out[n] - ref[n]);
      }
    }
    // Fifty slots go round the ten-block ring five times and end where they began.
    EXPECT_EQ(pos, 0);
    EXPECT_GE(snr_db(sig, err), 100.0) << bands << " bands";
  }
}

// A sine at 1/16 of the core rate, 2^26 in, comes out at 2^15 at twice the
// rate, at the same frequency.
TEST(SbrQmf, SineThroughBothBanks) {
  int32_t ana[320] = {}, syn[1280] = {};
  int32_t apos = 0, spos = 0;
  std::vector<int32_t> rows(128 * 32);
  std::vector<double> out;
  // The sample counter runs on across frames to keep the sine's phase continuous.
  long t = 0;
  for (int frame = 0; frame < 4; ++frame) {
    std::vector<int32_t> in(1024);
    for (auto& v : in)
      v = static_cast<int32_t>(std::lround(std::sin(2 * M_PI * (t++) / 16.0) * (1 << 26)));
    aacdec_qmf_analysis(in.data(), ana, rows.data(), &apos, 32, 32);
    for (int l = 0; l < 32; ++l) {
      int32_t o[64];
      // Each slot of 32 input samples yields 64 output samples, with only the lower 32 of the 64
      // subbands in use.
      aacdec_qmf_synthesis(&rows[128 * l], syn, &spos, 32, o);
      out.insert(out.end(), o, o + 64);
    }
  }
  // Past the filterbank delay: peak and period (32 output samples).
  double peak = 0;
  // The first 2048 outputs, one frame's worth, are skipped to leave out the start-up.
  for (size_t i = 2048; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
  EXPECT_NEAR(peak, 32768.0, 32768.0 * 0.01);
  double corr = 0, energy = 0;
  // One period is 16 input samples and so 32 output samples. Correlating the output with itself at
  // that lag gives a ratio near 1 only if the signal repeats there.
  for (size_t i = 2048; i + 32 < out.size(); ++i) {
    corr += out[i] * out[i + 32];
    energy += out[i] * out[i];
  }
  EXPECT_GT(corr / energy, 0.999);
}

TEST(SbrQmf, BandsInUseAndZeroRows) {
  struct Case {
    int bands;
    int subband;
    bool heard;
  };
  // Bands count from 0, so subband 40 is silent with 40 bands in use and heard with 41.
  for (Case c :
       {Case{40, 40, false}, Case{41, 40, true}, Case{64, 63, true}, Case{32, 32, false}}) {
    int32_t ring[1280] = {}, pos = 0;
    int32_t row[128] = {};
    row[2 * c.subband] = 1 << 26;
    double energy = 0;
    // Twelve slots outlast the ten-block history, so the subband has time to reach the output.
    for (int l = 0; l < 12; ++l) {
      int32_t o[64];
      aacdec_qmf_synthesis(row, ring, &pos, c.bands, o);
      for (int32_t v : o) energy += double(v) * v;
    }
    EXPECT_EQ(energy > 0, c.heard) << c.bands << " bands, subband " << c.subband;
  }
  // Zero rows after a zero history: zero output, and the positions still move.
  int32_t ring[1280] = {}, ana[320] = {};
  // Starting at 9, the last position, makes the first slot wrap.
  int32_t spos = 9, apos = 9;
  int32_t row[128] = {}, o[64];
  aacdec_qmf_synthesis(row, ring, &spos, 64, o);
  for (int32_t v : o) EXPECT_EQ(v, 0);
  EXPECT_EQ(spos, 0);
  // The rows start at 7 so that the zeros checked below must have been written by the call.
  std::vector<int32_t> in(32 * 3, 0), rows(128 * 3, 7);
  aacdec_qmf_analysis(in.data(), ana, rows.data(), &apos, 32, 3);
  for (int32_t v : rows) EXPECT_EQ(v, 0);
  // Three slots from position 9 reach 12, which wraps to 2.
  EXPECT_EQ(apos, 2);
}

TEST(SbrQmf, CopyRowsMovesWholeRows) {
  std::vector<int32_t> src(8 * 128), dst(8 * 128, -1);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int32_t>(i);
  aacdec_qmf_copy_rows(dst.data(), src.data(), 8 * 128);
  EXPECT_EQ(dst, src);
  std::vector<int32_t> small(128, -1);
  aacdec_qmf_copy_rows(small.data(), src.data(), 0);  // at least 64 words
  // A count of 0 still writes 64 words, so both buffers must have room for them; word 64 keeping
  // its -1 shows the copy stops there.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(small[i], i);
  EXPECT_EQ(small[64], -1);
}

}  // namespace
}  // namespace kvo::aac
