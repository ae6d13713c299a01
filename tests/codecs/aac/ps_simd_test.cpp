// The AVX2 forms of the parametric-stereo kernels agree word for word with
// the portable forms: quiet values (the vector paths without clamps), values
// at the edge of saturation, full-scale words with -2^31 and 2^31 - 1, and
// one loud band among quiet ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/aac/aac_filterbank_avx2.h"
#include "codecs/aac/ps.h"
#include "codecs/aac/ps_avx2.h"

namespace kvo::aac {
namespace {

// How the words of a case are drawn.
enum class Level { kQuiet, kLoud, kFull, kEdges, kOneLoud };

struct Draw {
  std::mt19937& rng;
  Level level;
  int32_t word(size_t i, size_t loud_at) {
    switch (level) {
      case Level::kQuiet: return static_cast<int32_t>(rng()) >> 8;
      case Level::kLoud: return static_cast<int32_t>(rng()) >> 1;
      case Level::kFull: return static_cast<int32_t>(rng());
      case Level::kEdges:
        return (rng() & 1) ? INT32_MIN : INT32_MAX - static_cast<int32_t>(rng() % 2);
      case Level::kOneLoud:
        return i / 2 == loud_at ? ((rng() & 1) ? INT32_MIN : INT32_MAX)
                                : static_cast<int32_t>(rng()) >> 10;
    }
    return 0;
  }
  std::vector<int32_t> words(size_t n, size_t loud_at = 0) {
    std::vector<int32_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = word(i, loud_at);
    return v;
  }
};

constexpr Level kLevels[] = {Level::kQuiet, Level::kLoud, Level::kFull, Level::kEdges,
                             Level::kOneLoud};

// Running mixing values (Q30): the decoder's range (a Q14 target shifted up,
// with the low bits an increment leaves), the 32-bit ends, and one value past
// them that sends the whole form to the portable path. The low end is
// -2^31 + 1: with -2^31 the portable sum of two products -2^31 x -2^31 would
// overflow 64 bits (the decoder's targets stay far inside).
void fill_coefs(std::mt19937& rng, int64_t (*h)[4], int round) {
  for (int g = 0; g < kPsGroups; ++g)
    for (int i = 0; i < 4; ++i) {
      switch ((round + g + i) % 5) {
        case 0: h[g][i] = static_cast<int32_t>(rng()); break;
        case 1:
          h[g][i] = (static_cast<int64_t>(static_cast<int16_t>(rng())) << 16) + (rng() & 0xFFFF);
          break;
        case 2: h[g][i] = (rng() & 1) ? INT32_MIN + 1 : INT32_MAX; break;
        case 3: h[g][i] = int64_t{1} << 30; break;
        default: h[g][i] = static_cast<int32_t>(rng()) >> (rng() % 20); break;
      }
    }
  // Past 32 bits, the value's partner in its output (h11 with h21, h12 with
  // h22) is kept within 2^30, so that no sum overflows 64 bits.
  auto past = [&](int64_t v) {
    const int g = static_cast<int>(rng() % kPsGroups), i = static_cast<int>(rng() % 4);
    h[g][i] = v;
    h[g][i ^ 2] /= 2;
  };
  if (round % 7 == 6) past(int64_t{INT32_MAX} + 1 + rng() % 9);
  if (round % 7 == 5) past(int64_t{INT32_MIN} - 1 - rng() % 9);
}

class PsSimd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!aacdec_avx2_usable()) GTEST_SKIP() << "this processor has no AVX2";
  }
  std::mt19937 rng{4711};
};

// The hybrid bands: every level of input against every kind of running value;
// the words past the ten bands stay untouched.
TEST_F(PsSimd, MixHybridEqualsThePortableMix) {
  for (int round = 0; round < 28; ++round) {
    int64_t h[kPsGroups][4];
    fill_coefs(rng, h, round);
    for (Level level : kLevels) {
      Draw draw{rng, level};
      const auto sw = draw.words(24, rng() % 10), dw = draw.words(24, rng() % 10);
      std::vector<PsCx> s(12), d(12);
      for (int j = 0; j < 12; ++j) {
        s[j] = {sw[2 * j], sw[2 * j + 1]};
        d[j] = {dw[2 * j], dw[2 * j + 1]};
      }
      std::vector<PsCx> l1(12, PsCx{7, 7}), r1(12, PsCx{7, 7}), l2 = l1, r2 = r1;
      aacdec_ps_mix_hybrid_avx2(h, s.data(), d.data(), l1.data(), r1.data());
      aacdec_ps_mix_hybrid_portable(h, s.data(), d.data(), l2.data(), r2.data());
      for (int j = 0; j < 12; ++j) {
        ASSERT_EQ(l1[j].re, l2[j].re) << "round " << round << " band " << j;
        ASSERT_EQ(l1[j].im, l2[j].im) << "round " << round << " band " << j;
        ASSERT_EQ(r1[j].re, r2[j].re) << "round " << round << " band " << j;
        ASSERT_EQ(r1[j].im, r2[j].im) << "round " << round << " band " << j;
      }
      ASSERT_EQ(l1[10].re, 7);
      ASSERT_EQ(r1[11].im, 7);
    }
  }
}

// The QMF groups, every count of subbands in use (the words from there on
// stay as they were), every level of input and kind of running value.
TEST_F(PsSimd, MixQmfEqualsThePortableMix) {
  for (int round = 0; round < 14; ++round) {
    int64_t h[kPsGroups][4];
    fill_coefs(rng, h, round);
    for (Level level : kLevels) {
      Draw draw{rng, level};
      const auto row = draw.words(128, 3 + rng() % 61), right = draw.words(128, 3 + rng() % 61);
      for (int n_used = 0; n_used <= 64; ++n_used) {
        auto r1 = row, r2 = row, d1 = right, d2 = right;
        aacdec_ps_mix_qmf_avx2(h, r1.data(), d1.data(), n_used);
        aacdec_ps_mix_qmf_portable(h, r2.data(), d2.data(), n_used);
        ASSERT_EQ(r1, r2) << "round " << round << " subbands " << n_used;
        ASSERT_EQ(d1, d2) << "round " << round << " subbands " << n_used;
      }
    }
  }
}

// The stereo bands' powers from the QMF subbands, added to what the bands
// hold, at every count of subbands in use; subband 3 alone written out.
TEST_F(PsSimd, QmfPowerEqualsThePortablePower) {
  for (int round = 0; round < 4; ++round) {
    for (Level level : kLevels) {
      Draw draw{rng, level};
      const auto row = draw.words(128, 3 + rng() % 61);
      std::vector<int64_t> start(kPsBands);
      for (auto& p : start) p = static_cast<int64_t>(rng()) << (rng() % 20);
      for (int n_used = 0; n_used <= 64; ++n_used) {
        auto p1 = start, p2 = start;
        aacdec_ps_qmf_power_avx2(row.data(), p1.data(), n_used);
        aacdec_ps_qmf_power(row.data(), p2.data(), n_used);
        ASSERT_EQ(p1, p2) << "round " << round << " subbands " << n_used;
      }
      auto p = start;
      aacdec_ps_qmf_power_avx2(row.data(), p.data(), 4);
      const int64_t re = row[6] >> 6, im = row[7] >> 6;
      ASSERT_EQ(p[8], start[8] + re * re + im * im);
      ASSERT_EQ(p[9], start[9]);
    }
  }
}

// The all-pass chain over a run of slots, the ring positions moving as the
// decoder moves them: delay lines within [-2^27, 2^27) up to both ends (the
// vector form's path without saturation), just outside, far outside, gains at
// and past +-2^15, one loud band in a full block or in the last two bands
// (the masked block). The whole state and every output word must match, and
// the output past the last band stays untouched.
TEST_F(PsSimd, AllpassEqualsThePortableChain) {
  constexpr int32_t kEdge = 1 << 27;
  enum class Lines { kInRange, kEnds, kJustOutside, kEnds2, kEnds4, kLoud, kFull };
  enum class Gains { kDecoder, kEnds, kPast };
  struct Case {
    const char* name;
    Lines lines;
    Gains gains;
    int loud_band;    // this band's values full-scale (-1: none)
    int loud_line;    // ... in the fractional delay (0), a link (1..3) or all (-1)
    int32_t aligned;  // the first slot's lines at this magnitude, signs
                      // aligned to drive one value up (0: not)
    int target;       // that value: the output (0) or a link's new value
  };
  const Case cases[] = {
      {"in range", Lines::kInRange, Gains::kDecoder, -1, -1, 0, 0},
      {"at the range's ends", Lines::kEnds, Gains::kEnds, -1, -1, 0, 0},
      {"just outside the range", Lines::kJustOutside, Gains::kDecoder, -1, -1, 0, 0},
      {"at twice the range", Lines::kEnds2, Gains::kEnds, -1, -1, 0, 0},
      {"at four times the range", Lines::kEnds4, Gains::kEnds, -1, -1, 0, 0},
      {"loud", Lines::kLoud, Gains::kDecoder, -1, -1, 0, 0},
      {"full scale", Lines::kFull, Gains::kEnds, -1, -1, 0, 0},
      {"gains past 2^15", Lines::kInRange, Gains::kPast, -1, -1, 0, 0},
      {"one loud band in a block", Lines::kInRange, Gains::kDecoder, 17, -1, 0, 0},
      {"one loud band in the last two", Lines::kInRange, Gains::kDecoder, 29, -1, 0, 0},
      {"one loud fractional delay", Lines::kInRange, Gains::kDecoder, 5, 0, 0, 0},
      {"one loud first link", Lines::kInRange, Gains::kDecoder, 9, 1, 0, 0},
      {"one loud second link", Lines::kInRange, Gains::kDecoder, 14, 2, 0, 0},
      {"one loud third link", Lines::kInRange, Gains::kDecoder, 28, 3, 0, 0},
      {"aligned at the range's end: output", Lines::kInRange, Gains::kEnds, -1, -1, kEdge - 1, 0},
      {"aligned at the range's end: link 1", Lines::kInRange, Gains::kEnds, -1, -1, kEdge - 1, 1},
      {"aligned at the range's end: link 2", Lines::kInRange, Gains::kEnds, -1, -1, kEdge - 1, 2},
      {"aligned at the range's end: link 3", Lines::kInRange, Gains::kEnds, -1, -1, kEdge - 1, 3},
      {"aligned at 2^30: output", Lines::kInRange, Gains::kEnds, -1, -1, (1 << 30) - 1, 0},
      {"aligned at 2^30: link 1", Lines::kInRange, Gains::kEnds, -1, -1, (1 << 30) - 1, 1},
      {"aligned at 2^30: link 2", Lines::kInRange, Gains::kEnds, -1, -1, (1 << 30) - 1, 2},
      {"aligned at 2^30: link 3", Lines::kInRange, Gains::kEnds, -1, -1, (1 << 30) - 1, 3},
  };
  // The sign of each delay-line word's share in each band's output and in
  // the links' new values (real parts), from an impulse in that word of
  // every band at once.
  int sign[4][8][kPsDecorr];
  for (int w = 0; w < 8; ++w) {
    PsState st;
    aacdec_ps_reset(&st);
    PsCx* rows[4] = {st.frac_delay[0], st.link0[0], st.link1[0], st.link2[0]};
    for (int j = 0; j < kPsDecorr; ++j) (w % 2 ? rows[w / 2][j].im : rows[w / 2][j].re) = 1 << 20;
    PsCx in[kPsDecorr] = {}, out[kPsDecorr];
    int32_t gain[kPsDecorr];
    for (auto& g : gain) g = 32767;
    aacdec_ps_allpass_portable(&st, in, gain, out);
    for (int j = 0; j < kPsDecorr; ++j) {
      const int32_t v[4] = {out[j].re, st.link0[0][j].re, st.link1[0][j].re, st.link2[0][j].re};
      for (int t = 0; t < 4; ++t) sign[t][w][j] = v[t] < 0 ? -1 : 1;
    }
  }
  for (const Case& c : cases) {
    auto value = [&](int band, int line) -> int32_t {
      if (band == c.loud_band && (c.loud_line < 0 || c.loud_line == line))
        return (rng() & 1) ? INT32_MIN : INT32_MAX;
      switch (c.lines) {
        case Lines::kInRange: return static_cast<int32_t>(rng() % (2 * kEdge)) - kEdge;
        case Lines::kEnds: return (rng() & 1) ? -kEdge : kEdge - 1;
        case Lines::kEnds2: return (rng() & 1) ? -2 * kEdge : 2 * kEdge - 1;
        case Lines::kEnds4: return (rng() & 1) ? -4 * kEdge : 4 * kEdge - 1;
        case Lines::kJustOutside:
          return (rng() % 8) ? static_cast<int32_t>(rng() % (2 * kEdge)) - kEdge
                             : ((rng() & 1) ? -kEdge - 1 : kEdge);
        case Lines::kLoud: return static_cast<int32_t>(rng()) >> 1;
        case Lines::kFull:
          return (rng() % 3) ? static_cast<int32_t>(rng()) : ((rng() & 1) ? INT32_MIN : INT32_MAX);
      }
      return 0;
    };
    auto fill = [&](PsCx* p, int rows, int line) {
      for (int i = 0; i < rows * kPsDecorr; ++i)
        p[i] = {value(i % kPsDecorr, line), value(i % kPsDecorr, line)};
    };
    PsState a;
    aacdec_ps_reset(&a);
    fill(&a.frac_delay[0][0], 2, 0);
    fill(&a.link0[0][0], 3, 1);
    fill(&a.link1[0][0], 4, 2);
    fill(&a.link2[0][0], 5, 3);
    if (c.aligned) {
      PsCx* rows[4] = {a.frac_delay[0], a.link0[0], a.link1[0], a.link2[0]};
      for (int w = 0; w < 8; ++w)
        for (int j = 0; j < kPsDecorr; ++j)
          (w % 2 ? rows[w / 2][j].im : rows[w / 2][j].re) = sign[c.target][w][j] * c.aligned;
    }
    PsState b = a;
    for (int slot = 0; slot < 20; ++slot) {
      PsCx in[kPsDecorr];
      fill(in, 1, -1);
      int32_t gain[kPsDecorr];
      for (auto& g : gain) {
        switch (c.gains) {
          case Gains::kDecoder: g = static_cast<int32_t>(rng() % 32768); break;
          case Gains::kEnds: g = (rng() & 1) ? 32767 : -32768; break;
          case Gains::kPast:
            g = (rng() % 4) ? static_cast<int32_t>(rng() % 32768)
                            : ((rng() & 1) ? 32768 : INT32_MIN);
            break;
        }
      }
      std::vector<PsCx> o1(kPsDecorr + 2, PsCx{5, 5}), o2 = o1;
      aacdec_ps_allpass_avx2(&a, in, gain, o1.data());
      aacdec_ps_allpass_portable(&b, in, gain, o2.data());
      for (int j = 0; j < kPsDecorr + 2; ++j) {
        ASSERT_EQ(o1[j].re, o2[j].re) << c.name << ", slot " << slot << ", band " << j;
        ASSERT_EQ(o1[j].im, o2[j].im) << c.name << ", slot " << slot << ", band " << j;
      }
      ASSERT_EQ(o1[kPsDecorr].re, 5);
      for (PsState* p : {&a, &b}) {
        p->pos2 ^= 1;
        for (int m = 0; m < 3; ++m)
          p->link_pos[m] = static_cast<int16_t>((p->link_pos[m] + 1) % (3 + m));
      }
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c.name << ", slot " << slot;
    }
  }
}

// The decorrelation runs the hybrid bands and the QMF subbands as two
// ranges of the all-pass chain: any split of the bands, in either form, gives
// the words of one run over all of them, and leaves the bands outside the
// range alone (tails of one, two and three bands past the last group of four).
TEST_F(PsSimd, AllpassRangesEqualOneRunOverEveryBand) {
  struct Split {
    int first, count;
  };
  const std::vector<std::vector<Split>> splits = {
      {{0, 10}, {10, 20}}, {{0, 3}, {3, 27}}, {{0, 5}, {5, 6}, {11, 19}}, {{0, 29}, {29, 1}}};
  for (const auto& split : splits) {
    PsState whole;
    aacdec_ps_reset(&whole);
    for (int j = 0; j < kPsDecorr; ++j)
      for (int m = 0; m < 2; ++m)
        whole.frac_delay[m][j] = {static_cast<int32_t>(rng() >> 4),
                                  static_cast<int32_t>(rng() >> 4)};
    PsState a = whole, b = whole;
    for (int slot = 0; slot < 12; ++slot) {
      PsCx in[kPsDecorr];
      int32_t gain[kPsDecorr];
      for (int j = 0; j < kPsDecorr; ++j) {
        in[j] = {static_cast<int32_t>(rng()) >> 3, static_cast<int32_t>(rng()) >> 3};
        gain[j] = static_cast<int32_t>(rng() % 32768);
      }
      PsCx want[kPsDecorr], got_avx[kPsDecorr], got_portable[kPsDecorr];
      aacdec_ps_allpass_portable(&whole, in, gain, want);
      for (auto& o : got_avx) o = PsCx{7, 7};
      for (auto& o : got_portable) o = PsCx{7, 7};
      for (const Split& p : split) {
        aacdec_ps_allpass_avx2(&a, in, gain, got_avx, p.first, p.count);
        aacdec_ps_allpass_portable(&b, in, gain, got_portable, p.first, p.count);
        for (int j = p.first + p.count; j < kPsDecorr; ++j) {
          ASSERT_EQ(got_avx[j].re, 7) << "band " << j << " past the range";
          ASSERT_EQ(got_portable[j].re, 7) << "band " << j << " past the range";
        }
      }
      for (int j = 0; j < kPsDecorr; ++j) {
        ASSERT_EQ(got_avx[j].re, want[j].re) << "slot " << slot << ", band " << j;
        ASSERT_EQ(got_avx[j].im, want[j].im) << "slot " << slot << ", band " << j;
        ASSERT_EQ(got_portable[j].re, want[j].re) << "slot " << slot << ", band " << j;
        ASSERT_EQ(got_portable[j].im, want[j].im) << "slot " << slot << ", band " << j;
      }
      for (PsState* p : {&whole, &a, &b}) {
        p->pos2 ^= 1;
        for (int m = 0; m < 3; ++m)
          p->link_pos[m] = static_cast<int16_t>((p->link_pos[m] + 1) % (3 + m));
      }
      ASSERT_EQ(std::memcmp(&a, &whole, sizeof a), 0) << "slot " << slot;
      ASSERT_EQ(std::memcmp(&b, &whole, sizeof b), 0) << "slot " << slot;
    }
  }
}

// The rows' preparation at 32 times their scale: the row's first 64 words and
// the later row's first 6 shifted by 5, wrapping at 32 bits; the row's upper
// half and the later row untouched.
TEST(PsPrepareRows, ShiftsByFiveAndWraps) {
  std::vector<int32_t> row(128), later(128);
  for (int i = 0; i < 128; ++i) {
    row[i] = i % 3 == 0 ? INT32_MIN + i : (i % 3 == 1 ? 0x04000000 + i : -i);
    later[i] = 1000 * i - 70000;
  }
  const auto row0 = row, later0 = later;
  int32_t hybrid[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  aacdec_ps_prepare_rows(row.data(), later.data(), hybrid);
  for (int i = 0; i < 128; ++i) {
    const int32_t want =
        i < 64 ? static_cast<int32_t>(static_cast<uint32_t>(row0[i]) << 5) : row0[i];
    ASSERT_EQ(row[i], want) << "word " << i;
  }
  EXPECT_EQ(row[1], static_cast<int32_t>((0x04000000u + 1u) << 5));  // wraps to negative
  EXPECT_LT(row[1], 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(hybrid[i], later0[i] * 32) << "hybrid word " << i;
  EXPECT_EQ(hybrid[6], 9);
  EXPECT_EQ(later, later0);
}

// A delay line times its gain: gains inside (-2^15, 2^15), where no product
// saturates, at -2^15 and past, against every level of line words.
TEST_F(PsSimd, DelayScaleEqualsThePortableScale) {
  for (const int32_t gain :
       {0, 1, 16384, 32767, -1, -32767, -32768, 32768, 65536, INT32_MAX, INT32_MIN}) {
    for (Level level : kLevels) {
      Draw draw{rng, level};
      for (int n : {12, 29, 4, 1}) {
        const auto w = draw.words(2 * static_cast<size_t>(n), rng() % n);
        const auto in = draw.words(2 * static_cast<size_t>(n));
        std::vector<PsCx> l1(n);
        for (int i = 0; i < n; ++i) l1[i] = {w[2 * i], w[2 * i + 1]};
        auto l2 = l1;
        std::vector<int32_t> o1(2 * static_cast<size_t>(n) + 2, 9), o2 = o1;
        aacdec_ps_delay_scale_avx2(l1.data(), in.data(), o1.data(), n, gain);
        aacdec_ps_delay_scale_portable(l2.data(), in.data(), o2.data(), n, gain);
        ASSERT_EQ(o1, o2) << "gain " << gain << " length " << n;
        for (int i = 0; i < n; ++i) ASSERT_EQ(l1[i].re, in[2 * i]);
      }
    }
  }
}

// The 8-band filter of the lowest subband over every level of input.
TEST_F(PsSimd, HybridFilter8EqualsThePortableFilter) {
  for (int round = 0; round < 8; ++round) {
    for (Level level : kLevels) {
      Draw draw{rng, level};
      const auto w = draw.words(26, rng() % 13);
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
}

// The transient detector over a run of slots: band powers at the decoder's
// magnitudes, steady and jumping, large enough for the 128-bit division, and
// signed state and powers the decoder never makes (the shifts and divisions
// by 4 and 2 must round as the portable ones do). Gains and whole state
// must match after every slot.
TEST_F(PsSimd, TransientGainsEqualThePortableGains) {
  enum class Powers { kDecoder, kSteady, kJumps, kLarge, kSigned, kZero };
  struct Case {
    const char* name;
    Powers powers;
    bool signed_state;
  };
  const Case cases[] = {
      {"decoder range", Powers::kDecoder, false}, {"steady", Powers::kSteady, false},
      {"jumps", Powers::kJumps, false},           {"large", Powers::kLarge, false},
      {"signed", Powers::kSigned, true},          {"zero", Powers::kZero, true},
  };
  auto big = [&](int bits) {  // a signed value of up to `bits` bits
    const int64_t v = static_cast<int64_t>((uint64_t{rng()} << 32) | rng());
    return v >> (64 - bits);
  };
  for (const Case& c : cases) {
    PsState a;
    aacdec_ps_reset(&a);
    if (c.signed_state)
      for (int b = 0; b < kPsBands; ++b) {
        a.peak[b] = big(58);
        a.power_smooth[b] = big(58);
        a.diff_smooth[b] = big(58);
      }
    PsState b = a;
    int64_t steady[kPsBands];
    for (auto& p : steady) p = big(40) & ((int64_t{1} << 40) - 1);
    for (int slot = 0; slot < 64; ++slot) {
      int64_t power[kPsBands];
      for (int i = 0; i < kPsBands; ++i) {
        switch (c.powers) {
          case Powers::kDecoder: power[i] = big(42) & ((int64_t{1} << 42) - 1); break;
          case Powers::kSteady: power[i] = steady[i]; break;
          case Powers::kJumps: power[i] = (slot % 9 == 0) ? steady[i] << 12 : steady[i] >> 4; break;
          case Powers::kLarge: power[i] = big(58) & ((int64_t{1} << 57) - 1); break;
          case Powers::kSigned: power[i] = big(58); break;
          case Powers::kZero: power[i] = 0; break;
        }
      }
      aacdec_ps_transient_gains_avx2(&a, power);
      aacdec_ps_transient_gains(&b, power);
      for (int i = 0; i < kPsBands; ++i)
        ASSERT_EQ(a.gain[i], b.gain[i]) << c.name << ", slot " << slot << ", band " << i;
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c.name << ", slot " << slot;
    }
  }
}

// A hand-worked subband in both forms: round(h11 s + h21 d) at 2^30 = 1.0,
// a sum just under a half, and the saturation at both ends.
TEST_F(PsSimd, MixQmfWorkedValues) {
  using Mix = void (*)(const int64_t(*)[4], int32_t*, int32_t*, int);
  for (Mix mix : {Mix{aacdec_ps_mix_qmf_avx2}, Mix{aacdec_ps_mix_qmf_portable}}) {
    int64_t h[kPsGroups][4] = {};
    h[10][0] = int64_t{1} << 30;  // h11 = 1.0
    h[10][1] = int64_t{1} << 29;  // h12 = 0.5
    h[10][2] = INT32_MIN;         // h21 = -2.0
    h[10][3] = INT32_MAX;         // h22 = 2.0 - 2^-30
    std::vector<int32_t> row(128, 0), right(128, 0);
    row[6] = 3, row[7] = INT32_MIN;
    right[6] = 1, right[7] = INT32_MIN;
    mix(h, row.data(), right.data(), 4);
    EXPECT_EQ(row[6], 1);            // 3 - 2
    EXPECT_EQ(row[7], INT32_MAX);    // -2^31 + 2^32, saturated
    EXPECT_EQ(right[6], 3);          // 1.5 + 2 - 2^-30, rounded down
    EXPECT_EQ(right[7], INT32_MIN);  // -2^30 - 2^32 + 2, saturated
    EXPECT_EQ(row[8], 0);
  }
}

}  // namespace
}  // namespace kvo::aac
