// SBR high band: generation, adjustment and the per-channel synthesis on
// small hand-set states.
#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/sbr.h"
#include "tests/codecs/aac/aac_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kvo::aac {
namespace {

struct Fixture {
  std::vector<uint8_t> block;
  vqk_adec_mem_ops mem = test::std_mem();
  State* s = nullptr;
  SbrState* sbr = nullptr;
  explicit Fixture(int frame_length = 1024) {
    block.resize(aacdec_state_size());
    s = aacdec_create(block.data(), &mem);
    s->sample_rate = 24000;
    s->frame_length = frame_length;
    s->frame_channels = 1;
    EXPECT_EQ(aacdec_sbr_start(s), 0);
    sbr = s->sbr_state;
    SbrHeader& h = sbr->header[0];
    h.count = 1;
    h.start_freq = 5;
    h.stop_freq = 6;
    h.freq_scale = 2;
    h.alter_scale = 1;
    h.noise_bands = 2;
    h.limiter_bands = 0;
    h.limiter_gains = 3;
    h.interpol_freq = 1;
    h.smoothing_mode = 1;
    EXPECT_EQ(aacdec_sbr_calc_freq_tables(h, 3, &sbr->tables[0]), 0);
  }
  const SbrFreqTables& t() { return sbr->tables[0]; }
  SbrGrid& grid() { return sbr->grid[0]; }
  SbrChannel& ch() { return sbr->ch[0]; }
  // One envelope over the frame; every band at energy index e (3 dB steps), no noise.
  void flat_envelope(int e, int n_env = 1) {
    SbrGrid& g = grid();
    g = SbrGrid{};
    g.frame_class = kFixFix;
    g.n_env = static_cast<uint8_t>(n_env);
    for (int l = 0; l <= n_env; ++l) g.borders[l] = static_cast<uint8_t>(32 * l / n_env);
    for (int l = 0; l < n_env; ++l) g.freq_res[l] = 1;
    g.n_noise = 1;
    g.noise_borders[1] = 32;
    g.amp_res = 1;
    for (int l = 0; l < n_env; ++l) {
      sbr->dq[0].env_exp[l] = static_cast<uint8_t>(e + 6);
      for (int k = 0; k < t().n_high; ++k) sbr->dq[0].env[l][k] = 0x20000000;
    }
    for (auto& row : sbr->dq[0].noise)
      for (auto& v : row) v = 0;
  }
  // Constant complex value in every subband of every row.
  void fill(int32_t re, int32_t im) {
    for (auto& row : sbr->X)
      for (int k = 0; k < 64; ++k) {
        row[2 * k] = re;
        row[2 * k + 1] = im;
      }
  }
};

double row_energy(const int32_t* row, int k0, int k1) {
  double e = 0;
  for (int k = k0; k < k1; ++k)
    e += double(row[2 * k]) * row[2 * k] + double(row[2 * k + 1]) * row[2 * k + 1];
  return e;
}

// A chirp factor that falls just below 1/64 becomes 0 and the patch a plain
// copy; at 1/64 the prediction filter acts.
TEST(SbrHf, ChirpBelowThresholdCopies) {
  for (int32_t prev : {0x7FFFFFF, 0x8000000}) {
    Fixture f;
    // A tone inside each low subband: well predicted, so the filter shows.
    for (int r = 0; r < kQmfRows; ++r)
      for (int k = 0; k < 32; ++k) {
        double ph = 0.7 * r + k;
        f.sbr->X[r][2 * k] = static_cast<int32_t>(std::cos(ph) * (1 << 24));
        f.sbr->X[r][2 * k + 1] = static_cast<int32_t>(std::sin(ph) * (1 << 24));
      }
    f.flat_envelope(10);
    for (int i = 0; i < f.t().n_noise; ++i) {
      f.ch().invf_prev[i] = 0;
      f.ch().invf[i] = 0;
      f.ch().chirp[i] = prev;
    }
    aacdec_sbr_hf_generate(f.sbr, f.grid(), f.t(), f.ch());
    EXPECT_EQ(f.ch().chirp[0], prev == 0x7FFFFFF ? 0 : 0x2000000);
    const int kx = f.t().kx, p = f.t().patch_start[0];
    bool copy = true;
    for (int r = 2; r < 34; ++r)
      if (f.sbr->X[r][2 * kx] != f.sbr->X[r][2 * p] ||
          f.sbr->X[r][2 * kx + 1] != f.sbr->X[r][2 * p + 1])
        copy = false;
    EXPECT_EQ(copy, prev == 0x7FFFFFF) << std::hex << prev;
  }
}

// Limiter setting 3: every subband reaches its transmitted energy. Setting 1:
// a subband whose estimate is far below the band's average is held back.
// A band transmitted at zero energy gets all gains 0.
TEST(SbrHf, LimiterSettings) {
  struct Case {
    int gains;
    bool weak_reaches_target;
    int energy_index;
  };
  for (Case c : {Case{3, true, 12}, Case{1, false, 12}, Case{3, true, -1}}) {
    Fixture f;
    f.sbr->header[0].limiter_gains = static_cast<uint8_t>(c.gains);
    f.fill(1 << 12, 0);
    const int kx = f.t().kx, M = f.t().M;
    // One subband 40 dB weaker than the rest.
    const int weak = kx + M / 2;
    for (auto& row : f.sbr->X) {
      row[2 * weak] = (1 << 12) / 100;
      row[2 * weak + 1] = 0;
    }
    f.flat_envelope(c.energy_index < 0 ? 0 : c.energy_index);
    if (c.energy_index < 0)
      for (int k = 0; k < f.t().n_high; ++k) f.sbr->dq[0].env[0][k] = 0;
    aacdec_sbr_hf_adjust(f.sbr, f.sbr->header[0], f.grid(), f.t(), f.ch(), f.sbr->dq[0]);
    // Target energy per subband sample in row units: 2^(e + 6) * 1024.
    const double target = std::ldexp(1.0, c.energy_index + 16);
    double weak_e = 0, strong_e = 0;
    for (int r = 2; r < 34; ++r) {
      weak_e += row_energy(f.sbr->X[r], weak, weak + 1) / 32;
      strong_e += row_energy(f.sbr->X[r], kx, kx + 1) / 32;
    }
    if (c.energy_index < 0) {
      EXPECT_EQ(weak_e, 0);
      EXPECT_EQ(strong_e, 0);
      continue;
    }
    EXPECT_NEAR(10 * std::log10(strong_e / target), 0.0, 0.5) << c.gains;
    if (c.weak_reaches_target) {
      EXPECT_NEAR(10 * std::log10(weak_e / target), 0.0, 0.5) << c.gains;
    } else {
      EXPECT_LT(10 * std::log10(weak_e / target), -10.0) << c.gains;
    }
  }
}

// With smoothing on, the first slots of an envelope blend the new gain into
// the old; the first envelope after a frame whose transient was its last
// envelope, and an envelope at the transient, take the new gain at once.
TEST(SbrHf, TransientEnvelopeIsNotSmoothed) {
  enum Mode { kNormal, kAfterTransient, kAtTransient };
  for (Mode mode : {kNormal, kAfterTransient, kAtTransient}) {
    Fixture f;
    f.sbr->header[0].smoothing_mode = 0;
    f.flat_envelope(10);
    f.fill(1 << 12, 0);
    aacdec_sbr_hf_adjust(f.sbr, f.sbr->header[0], f.grid(), f.t(), f.ch(), f.sbr->dq[0]);
    f.ch().reset = 0;
    EXPECT_EQ(f.ch().prev_transient, -1);
    // Next frame 12 dB louder.
    f.flat_envelope(14, 2);
    SbrGrid& g = f.grid();
    if (mode == kAfterTransient) f.ch().prev_transient = 0;
    if (mode == kAtTransient) {
      g.frame_class = kFixVar;
      g.pointer = 3;  // transient envelope n_env + 1 - pointer = 0
    }
    f.fill(1 << 12, 0);
    aacdec_sbr_hf_adjust(f.sbr, f.sbr->header[0], g, f.t(), f.ch(), f.sbr->dq[0]);
    const int kx = f.t().kx;
    const double ratio = row_energy(f.sbr->X[2], kx, kx + 1) / row_energy(f.sbr->X[10], kx, kx + 1);
    if (mode == kNormal) {
      EXPECT_LT(ratio, 0.5);
    } else {
      EXPECT_NEAR(ratio, 1.0, 0.01) << mode;
    }
  }
}

// With no high-band signal the rows carry the noise floor alone, at
// q / (1 + q) of the envelope: each subband takes the floor of its own noise
// band, also where neighbouring subbands share one envelope energy.
TEST(SbrHf, NoiseLevelFollowsItsNoiseBand) {
  Fixture f;
  f.flat_envelope(10);
  f.fill(0, 0);
  f.ch().prev_transient = -1;  // not a transient: the noise is added
  const SbrFreqTables& t = f.t();
  ASSERT_GE(t.n_noise, 2);
  // q = 1 in the even noise bands, 1/16 in the odd ones.
  for (int nb = 0; nb < t.n_noise; ++nb) f.sbr->dq[0].noise[0][nb] = nb & 1 ? 1 << 20 : 1 << 24;
  aacdec_sbr_hf_adjust(f.sbr, f.sbr->header[0], f.grid(), f.t(), f.ch(), f.sbr->dq[0]);
  double band_e[2] = {0, 0};
  for (int r = 2; r < 34; ++r) {
    band_e[0] += row_energy(f.sbr->X[r], t.noise[0], t.noise[1]) / (t.noise[1] - t.noise[0]);
    band_e[1] += row_energy(f.sbr->X[r], t.noise[1], t.noise[2]) / (t.noise[2] - t.noise[1]);
  }
  ASSERT_GT(band_e[1], 0);
  // (1/2) / (1/17): 9.3 dB, within the spread of the noise table's values.
  EXPECT_NEAR(10 * std::log10(band_e[0] / band_e[1]), 10 * std::log10(8.5), 2.0);
}

// 960-sample frames synthesise 30 slots: 1920 samples, nothing past them.
// The largest borders (trailing border at QMF slot 38) stay inside the rows.
TEST(SbrHf, FrameLengthsAndLargestBorders) {
  struct Case {
    int frame_length;
    int last_border;
  };
  for (Case c : {Case{1024, 38}, Case{960, 36}, Case{1024, 32}}) {
    Fixture f(c.frame_length);
    f.flat_envelope(10, 2);
    SbrGrid& g = f.grid();
    g.frame_class = kVarVar;
    g.borders[1] = 12;
    g.borders[2] = static_cast<uint8_t>(c.last_border);
    f.sbr->ch[0].reset = 0;
    int32_t* buf = f.s->spectrum[0];
    for (int i = 0; i < 2048; ++i)
      buf[i] = i < c.frame_length ? static_cast<int32_t>((i * 2654435761u) >> 8) - (1 << 23)
                                  : 0x5A5A5A5A;
    std::vector<int32_t> scratch_before(f.sbr->scratch, f.sbr->scratch + 256);
    ASSERT_EQ(aacdec_sbr_channel(f.s, 0, 0, 0, nullptr, nullptr), 0);
    const int out = 2 * c.frame_length;
    for (int i = out; i < 2048; ++i)
      ASSERT_EQ(buf[i], 0x5A5A5A5A) << c.frame_length << " sample " << i;
    EXPECT_EQ(std::vector<int32_t>(f.sbr->scratch, f.sbr->scratch + 256), scratch_before);
    double e = 0;
    for (int i = 0; i < out; ++i) e += double(buf[i]) * buf[i];
    EXPECT_GT(e, 0);
    // The high band written up to the last border's row went into the history.
    const int n = c.frame_length == 960 ? 30 : 32;
    const int last_row = c.last_border + 1;
    if (last_row >= n) {
      EXPECT_GT(row_energy(f.ch().hist[last_row - n], f.t().kx, f.t().kx + f.t().M), 0);
    }
  }
}

// kx rising between frames: the rows before the first envelope keep, in the
// subbands between the old and the new kx, the values of the previous frame.
TEST(SbrHf, KxRisingKeepsThePreviousHighBand) {
  Fixture f;
  f.flat_envelope(10);
  SbrFreqTables& t = f.sbr->tables[0];
  const int new_kx = t.kx;
  t.kx_prev = new_kx - 3;
  SbrGrid& g = f.grid();
  g.frame_class = kVarFix;
  g.borders[0] = 4;
  f.sbr->ch[0].reset = 0;
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 64; ++k) {
      f.ch().hist[r][2 * k] = 1000 * r + k;
      f.ch().hist[r][2 * k + 1] = -(1000 * r + k);
    }
  for (int i = 0; i < 1024; ++i) f.s->spectrum[0][i] = (i % 7) << 20;
  ASSERT_EQ(aacdec_sbr_channel(f.s, 0, 0, 0, nullptr, nullptr), 0);
  for (int r = 2; r <= g.borders[0] + 1; ++r)
    for (int k = new_kx - 3; k < new_kx; ++k) {
      EXPECT_EQ(f.sbr->X[r][2 * k], 1000 * r + k) << r << " " << k;
      EXPECT_EQ(f.sbr->X[r][2 * k + 1], -(1000 * r + k)) << r << " " << k;
    }
}

// Without a header, and for an LFE marker, the channel is only resampled: the
// same as a plain resample of the same input.
TEST(SbrHf, NoHeaderAndLfeAreResampledOnly) {
  struct Case {
    int kind;
    int header_count;
  };
  for (Case c : {Case{6, 0}, Case{3, 1}}) {
    Fixture f, ref;
    f.sbr->header[0].count = c.header_count;
    std::vector<int32_t> in(1024);
    for (int i = 0; i < 1024; ++i) in[i] = static_cast<int32_t>(std::sin(i * 0.3) * (1 << 26));
    std::memcpy(f.s->spectrum[0], in.data(), 4096);
    std::memcpy(ref.s->spectrum[0], in.data(), 4096);
    SbrPayload p{};
    p.kind = c.kind;
    p.element_id = kSCE;
    p.ext_type = 13;
    ASSERT_EQ(aacdec_sbr_process(f.s, &p, 0), 0);
    aacdec_sbr_resample(ref.s, 0);
    EXPECT_EQ(std::memcmp(f.s->spectrum[0], ref.s->spectrum[0], 2048 * 4), 0) << c.kind;
  }
}

TEST(SbrHf, IntegerSquareRootIsTheExactFloor) {
  // Bit-by-bit reference.
  auto ref = [](uint64_t v) {
    uint64_t r = 0, bit = uint64_t{1} << 62;
    while (bit > v) bit >>= 2;
    while (bit) {
      if (v >= r + bit) {
        v -= r + bit;
        r = (r >> 1) + bit;
      } else {
        r >>= 1;
      }
      bit >>= 2;
    }
    return r;
  };
  std::vector<uint64_t> cases = {0,
                                 1,
                                 2,
                                 3,
                                 4,
                                 15,
                                 16,
                                 17,
                                 UINT64_MAX,
                                 UINT64_MAX - 1,
                                 uint64_t{1} << 62,
                                 (uint64_t{1} << 62) - 1,
                                 uint64_t{1} << 63};
  for (uint64_t r :
       {uint64_t{3037000499}, uint64_t{0xFFFFFFFF}, uint64_t{1} << 26, uint64_t{94906265}}) {
    cases.push_back(r * r);
    cases.push_back(r * r - 1);
    cases.push_back(r * r + 1);
  }
  uint64_t x = 88172645463325252ull;  // xorshift
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    cases.push_back(x >> (i % 64));
  }
  for (uint64_t v : cases) ASSERT_EQ(sbr_isqrt64(v), ref(v)) << v;
}

// A weak source subband gets its whole gain: the same envelope over a source
// 48 dB weaker gives the same high band. Gains are kept with room for 66 dB;
// at a scale whose largest gain were 42 dB this one would be cut short.
TEST(SbrHf, WeakSourceGetsItsWholeGain) {
  const int32_t amplitude[2] = {1 << 12, 1 << 4};
  double energy[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    Fixture f;
    ASSERT_EQ(f.sbr->header[0].limiter_gains, 3) << "no limiter";
    f.flat_envelope(10);
    f.fill(amplitude[i], 0);
    aacdec_sbr_hf_adjust(f.sbr, f.sbr->header[0], f.grid(), f.t(), f.ch(), f.sbr->dq[0]);
    const int kx = f.t().kx, M = f.t().M;
    for (int r = 2; r < 34; ++r) energy[i] += row_energy(f.sbr->X[r], kx, kx + M) / (32.0 * M);
  }
  // The strong source's own gain, so that the weak one needs more than 42 dB.
  const double gain = std::sqrt(energy[0]) / amplitude[0];
  ASSERT_GT(gain, 0.6);
  ASSERT_LT(gain, 6.0);
  EXPECT_NEAR(10 * std::log10(energy[1] / energy[0]), 0.0, 1.0);
}

}  // namespace
}  // namespace kvo::aac
