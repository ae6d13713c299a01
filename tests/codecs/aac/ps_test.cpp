// Parametric stereo: tables, parsing, parameter decoding and the slot kernels
// on hand-set states.
#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/ps.h"
#include "tests/codecs/aac/aac_test_util.h"
#include "tests/support/platform_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kvo::aac {
namespace {

bool have_ps_tables() {
  return std::ifstream(std::string(KVO_TABLES_DIR) + "/ps_iid_quant.txt").good();
}

TEST(PsTables, GeneratedSourceIsUpToDate) {
  if (!have_ps_tables()) GTEST_SKIP() << "numeric table files not present";
  if (!test::have_tool("python3")) GTEST_SKIP() << "python3 not installed";
  std::string out = kvo::test::root() + "/ps_tables.cpp";
  ASSERT_TRUE(test::run_tool(
      {"python3", std::string(KVO_SOURCE_DIR) + "/tools/gen-codec-tables/gen_ps_tables.py",
       KVO_TABLES_DIR, out}));
  EXPECT_TRUE(test::read_bytes(out) ==
              test::read_bytes(std::string(KVO_SOURCE_DIR) + "/codecs/aac/ps_tables.cpp"))
      << "run tools/gen-codec-tables/gen_ps_tables.py again";
}

int tree_walk(const uint16_t* book, uint32_t code, int len, int* used) {
  int n = 0;
  for (int i = len - 1; i >= 0; --i) {
    uint16_t node = book[n];
    int child = ((code >> i) & 1) ? (node & 0xFF) : (node >> 8);
    ++*used;
    if (child & 0x80) return static_cast<int8_t>(child) + 64;
    n = child;
  }
  return 1000;
}

// Every code of the six books walks its tree to its value, using all its bits.
TEST(PsTables, TreesDecodeEveryCode) {
  if (!have_ps_tables()) GTEST_SKIP() << "numeric table files not present";
  struct Book {
    const char* file;
    const uint16_t* tree;
  };
  for (Book b : {Book{"ps_huff_iid_dt_default.txt", aBookPsIidTimeDecode},
                 Book{"ps_huff_iid_df_default.txt", aBookPsIidFreqDecode},
                 Book{"ps_huff_iid_dt_fine.txt", aBookPsIidFineTimeDecode},
                 Book{"ps_huff_iid_df_fine.txt", aBookPsIidFineFreqDecode},
                 Book{"ps_huff_icc_dt.txt", aBookPsIccTimeDecode},
                 Book{"ps_huff_icc_df.txt", aBookPsIccFreqDecode}}) {
    std::ifstream in(std::string(KVO_TABLES_DIR) + "/" + b.file);
    std::string line;
    int codes = 0;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      int index, len, value;
      uint32_t code;
      std::string word;
      ls >> index >> len >> code >> word >> value;
      int used = 0;
      EXPECT_EQ(tree_walk(b.tree, code, len, &used), value) << b.file << " " << index;
      EXPECT_EQ(used, len) << b.file << " " << index;
      ++codes;
    }
    EXPECT_GT(codes, 7) << b.file;
  }
}

TEST(PsTables, DefinedValues) {
  EXPECT_EQ(scaleFactors[7], 16384);
  EXPECT_EQ(scaleFactorsFine[15], 16384);
  EXPECT_NEAR(scaleFactors[0], 23170, 40);  // about sqrt(2) at the ends
  for (int i = 0; i < 15; ++i)              // c1^2 + c2^2 = 2
    EXPECT_NEAR(double(scaleFactors[i]) * scaleFactors[i] +
                    double(scaleFactors[14 - i]) * scaleFactors[14 - i],
                2.0 * 16384 * 16384, 2.0 * 16384 * 4);
  EXPECT_EQ(alphas[0], 0);
  EXPECT_EQ(alphas[7], 25736);  // pi/2
  const int16_t proto8[13] = {244,  744,  1490, 2381, 3239, 3865, 4096,
                              3865, 3239, 2381, 1490, 744,  244};
  for (int n = 0; n < 13; ++n) EXPECT_EQ(psHybridProto8[n], proto8[n]);
  EXPECT_EQ(psHybridProto2[1], 622);
  EXPECT_EQ(psHybridProto2[3], -2390);
  EXPECT_EQ(psHybridProto2[5], 10026);
  EXPECT_EQ(trigData[0], 0);
  EXPECT_EQ(trigData[512], 32767);
  EXPECT_EQ(sbr_invIntTable[2], 16384);
  EXPECT_EQ(sbr_invIntTable[48], 0);
}

struct Ps {
  PsState ps{};
  Ps() { aacdec_ps_reset(&ps); }
};

// Hybrid analysis: tones in subband 0 land in their hybrid band with the
// prototype's passband gain; subband 1's constant and alternating signals
// land in bands 6 and 7 at unit gain.
TEST(PsKernels, HybridBandGains) {
  struct Case {
    int subband;
    double w;  // radians per slot
    int band;
    double gain;
  };
  for (Case c :
       {Case{0, 2 * M_PI * 3.5 / 8, 3, 0.92}, Case{0, 2 * M_PI * 0.5 / 8, 0, 0.86},
        Case{1, 0.0, 6, 1.0}, Case{1, M_PI, 7, 1.0}, Case{2, 0.0, 8, 1.0}, Case{2, M_PI, 9, 1.0}}) {
    Ps p;
    PsCx s[10];
    double e[10] = {};
    const double amp = 1 << 24;
    for (int t = 0; t < 64; ++t) {
      int32_t ahead[6] = {};
      ahead[2 * c.subband] = static_cast<int32_t>(std::lround(amp * std::cos(c.w * t)));
      ahead[2 * c.subband + 1] =
          c.subband == 0 ? static_cast<int32_t>(std::lround(amp * std::sin(c.w * t))) : 0;
      aacdec_ps_hybrid_analysis(&p.ps, ahead, s);
      if (t < 32) continue;
      for (int j = 0; j < 10; ++j) e[j] += double(s[j].re) * s[j].re + double(s[j].im) * s[j].im;
    }
    int best = 0;
    for (int j = 1; j < 10; ++j)
      if (e[j] > e[best]) best = j;
    EXPECT_EQ(best, c.band) << c.subband << " " << c.w;
    const double g = std::sqrt(e[best] / (amp * amp * 32));
    EXPECT_NEAR(g, c.gain, 0.02) << c.subband << " " << c.w;
  }
}

// A stereo band whose smoothed power never falls below 1.5 times its smoothed
// difference keeps the neutral gain; a sudden drop after a peak lowers it.
TEST(PsKernels, TransientGains) {
  Ps p;
  int64_t power[kPsBands];
  for (int slot = 0; slot < 64; ++slot) {
    for (auto& v : power) v = 1000000;
    aacdec_ps_transient_gains(&p.ps, power);
  }
  for (int b = 0; b < kPsBands; ++b) EXPECT_EQ(p.ps.gain[b], 0x7FFF) << b;
  for (auto& v : power) v = 1000000000;
  aacdec_ps_transient_gains(&p.ps, power);
  for (int slot = 0; slot < 3; ++slot) {
    for (auto& v : power) v = 1000;
    aacdec_ps_transient_gains(&p.ps, power);
  }
  EXPECT_LT(p.ps.gain[0], 0x7FFF);
}

// Slot processing from the start level and with disabled IID/ICC (a PS frame
// without a header): both channels carry the mono signal.
TEST(PsKernels, StartLevelGivesTheMonoSignalOnBothChannels) {
  Ps p;
  EXPECT_EQ(p.ps.h[0][0], 16384);
  EXPECT_EQ(p.ps.h[0][1], 16384);
  p.ps.valid = 1;
  p.ps.n_env = 1;
  p.ps.frame_class = 0;
  aacdec_ps_decode_params(&p.ps, 32);
  std::vector<std::vector<int32_t>> rows(40, std::vector<int32_t>(128));
  for (int r = 0; r < 40; ++r)
    for (int k = 0; k < 64; ++k) {
      rows[r][2 * k] = static_cast<int32_t>(std::lround(std::sin(r * 0.37 + k) * (1 << 22)));
      rows[r][2 * k + 1] =
          static_cast<int32_t>(std::lround(std::cos(r * 0.51 + 2 * k) * (1 << 22)));
    }
  std::vector<std::vector<int32_t>> mono = rows;
  int32_t right[128];
  double err = 0, sig = 0;
  for (int l = 0; l < 32; ++l) {
    if (l == 0) aacdec_ps_setup_mixing(&p.ps, 0, 40);
    aacdec_ps_process_slot(&p.ps, rows[l + 2].data(), rows[l + 8].data(), right);
    for (int k = 0; k < 40; ++k) {
      ASSERT_EQ(rows[l + 2][2 * k], right[2 * k]) << l << " " << k;
      ASSERT_EQ(rows[l + 2][2 * k + 1], right[2 * k + 1]) << l << " " << k;
      if (k >= 3) {
        EXPECT_EQ(rows[l + 2][2 * k], mono[l + 2][2 * k]);
      } else if (l >= 6) {
        // The hybrid bank reconstructs the subband: near the mono value.
        double d = rows[l + 2][2 * k] - mono[l + 2][2 * k];
        err += d * d;
        sig += double(mono[l + 2][2 * k]) * mono[l + 2][2 * k];
      }
    }
    for (int k = 40; k < 64; ++k) EXPECT_EQ(right[2 * k], 0);
  }
  EXPECT_GT(10 * std::log10(sig / err), 60.0);
}

// Parameter decoding: borders of the variable class, time coding across modes,
// the 34-to-20 mapping.
TEST(PsParams, BordersAndModes) {
  {
    // Borders 30, 31, 31 become 0, 29, 30, 31, 32 with a fourth envelope.
    Ps p;
    p.ps.valid = 1;
    p.ps.icc_enable = 1;
    p.ps.frame_class = 1;
    p.ps.n_env = 3;
    p.ps.borders[1] = 30;
    p.ps.borders[2] = 31;
    p.ps.borders[3] = 31;
    for (int e = 0; e < 3; ++e)
      for (int b = 0; b < 10; ++b) p.ps.icc[e][b] = static_cast<int16_t>(b == 0 ? e + 1 : 0);
    aacdec_ps_decode_params(&p.ps, 32);
    ASSERT_EQ(p.ps.env_count, 4);
    const int16_t want[5] = {0, 29, 30, 31, 32};
    for (int e = 0; e <= 4; ++e) EXPECT_EQ(p.ps.env_borders[e], want[e]) << e;
    EXPECT_EQ(p.ps.icc20[3][0], p.ps.icc20[2][0]);
    EXPECT_EQ(p.ps.icc20[2][0], 3);
  }
  {
    // Last variable border below 32: an extra envelope up to 32.
    Ps p;
    p.ps.valid = 1;
    p.ps.frame_class = 1;
    p.ps.n_env = 1;
    p.ps.borders[1] = 20;
    aacdec_ps_decode_params(&p.ps, 32);
    ASSERT_EQ(p.ps.env_count, 2);
    EXPECT_EQ(p.ps.env_borders[1], 20);
    EXPECT_EQ(p.ps.env_borders[2], 32);
  }
  {
    // Mode 0 (10 values, doubled), then a time-coded mode-0 frame: every
    // second stored value is the reference.
    Ps p;
    p.ps.valid = 1;
    p.ps.iid_enable = 1;
    p.ps.iid_mode = 0;
    p.ps.n_env = 1;
    for (int b = 0; b < 10; ++b)
      p.ps.iid[0][b] = static_cast<int16_t>(b == 0 ? -3 : (b % 2 ? 1 : 0));
    aacdec_ps_decode_params(&p.ps, 32);
    // -3, -2, -2, -1, -1, 0, 0, 1, 1, 2 doubled.
    EXPECT_EQ(p.ps.iid20[0][0], -3);
    EXPECT_EQ(p.ps.iid20[0][1], -3);
    EXPECT_EQ(p.ps.iid20[0][19], 2);
    p.ps.valid = 1;
    p.ps.dt[0] = 1;
    for (int b = 0; b < 10; ++b) p.ps.iid[0][b] = 1;
    aacdec_ps_decode_params(&p.ps, 32);
    EXPECT_EQ(p.ps.iid20[0][0], -2);
    EXPECT_EQ(p.ps.iid20[0][2], -1);
    EXPECT_EQ(p.ps.iid20[0][19], 3);
  }
  {
    // Mode 2: the mixing uses 20 bands, the stored values keep 34.
    Ps p;
    p.ps.valid = 1;
    p.ps.iid_enable = 1;
    p.ps.iid_mode = 2;
    p.ps.n_env = 1;
    for (int b = 0; b < 34; ++b)
      p.ps.iid[0][b] = static_cast<int16_t>(b == 0 ? -6 : (b == 33 ? 6 : 0));
    aacdec_ps_decode_params(&p.ps, 32);
    // Values -6 for bands 0..32, 0 for band 33.
    EXPECT_EQ(p.ps.prev_iid[0], -6);
    EXPECT_EQ(p.ps.prev_iid[32], -6);
    EXPECT_EQ(p.ps.prev_iid[33], 0);
    EXPECT_EQ(p.ps.iid20[0][0], -6);   // (2 v0 + v1) / 3
    EXPECT_EQ(p.ps.iid20[0][19], -3);  // (v32 + v33) / 2, toward zero
  }
}

// Subbands in use growing: the new subbands' decorrelation history is cleared.
TEST(PsParams, GrowingSubbandsStartEmpty) {
  Ps p;
  p.ps.n_used = 20;
  for (auto& row : p.ps.frac_delay)
    for (auto& v : row) v = {77, 77};
  for (auto& row : p.ps.delay14)
    for (auto& v : row) v = {55, 55};
  p.ps.env_count = 1;
  p.ps.env_borders[1] = 32;
  aacdec_ps_setup_mixing(&p.ps, 0, 30);
  EXPECT_EQ(p.ps.frac_delay[0][10 + 19 - 3].re, 77);  // subband 19 kept
  EXPECT_EQ(p.ps.frac_delay[0][10 + 20 - 3].re, 0);   // subband 20 cleared
  EXPECT_EQ(p.ps.delay14[0][0].re, 0);                // subband 23 cleared
  EXPECT_EQ(p.ps.delay14[0][29 - 23].re, 0);
  EXPECT_EQ(p.ps.delay14[0][34 - 23].re, 55);  // beyond the new count: untouched
  EXPECT_EQ(p.ps.n_used, 30);
}

// Parsing: modes 6 and 7 skip the extension; data past the extension fails.
TEST(PsParse, UnsupportedModesAndOverrun) {
  std::vector<uint8_t> block(aacdec_state_size());
  vqk_adec_mem_ops mem = test::std_mem();
  State* s = aacdec_create(block.data(), &mem);
  ASSERT_TRUE(s);
  {
    test::BitWriter w;
    w.put(1, 1);  // header
    w.put(1, 1);  // IID on
    w.put(6, 3);  // mode 6
    w.put(0, 16);
    std::vector<uint8_t> b = w.bytes();
    BitReader r(b.data(), static_cast<int32_t>(b.size()));
    s->ps->valid = 1;
    EXPECT_EQ(aacdec_ps_parse(s, r, 24), 0);
    EXPECT_EQ(r.position(), 24);
    EXPECT_EQ(s->ps->valid, 0);
  }
  {
    test::BitWriter w;
    w.put(1, 1);                               // header
    w.put(0, 1);                               // IID off
    w.put(1, 1);                               // ICC on
    w.put(1, 3);                               // mode 1: 20 values
    w.put(0, 1);                               // no extension
    w.put(0, 1);                               // fixed class
    w.put(1, 2);                               // one envelope
    w.put(0, 1);                               // along frequency
    for (int b = 0; b < 20; ++b) w.put(0, 1);  // ICC delta 0 is the 1-bit code 0
    w.align();
    std::vector<uint8_t> b = w.bytes();
    BitReader r(b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(aacdec_ps_parse(s, r, 32), 31);
    EXPECT_EQ(s->ps->valid, 1);
    BitReader r2(b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(aacdec_ps_parse(s, r2, 20), -1);  // claims more than the extension holds
    EXPECT_EQ(s->ps->valid, 0);
  }
  aacdec_close(s);
}

}  // namespace
}  // namespace kvo::aac
