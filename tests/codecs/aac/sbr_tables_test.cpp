// SBR tables: the checked-in source is a fresh generator run, and a few
// values that follow from their definitions.
#include "codecs/aac/sbr.h"
#include "codecs/aac/sbr_tables.h"
#include "tests/codecs/aac/aac_test_util.h"
#include "tests/support/platform_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace kvo::aac {
namespace {

// Checks the SBR constants at three levels: a byte comparison with fresh generator output, spot
// values and relations between entries, and a decode of the listed Huffman code words through
// sbr_huff_decode. The first and last need the numeric text files and skip when the one probed
// here cannot be opened. The middle one uses only the linked tables, so it runs without them. The
// tests share no state and may run in any order.
bool have_sbr_tables() {
  return std::ifstream(std::string(KVO_TABLES_DIR) + "/sbr_qmf_window_c640.txt").good();
}

TEST(SbrTables, GeneratedSourceIsUpToDate) {
  if (!have_sbr_tables()) GTEST_SKIP() << "numeric table files not present";
  if (!test::have_tool("python3")) GTEST_SKIP() << "python3 not installed";
  std::string out = kvo::test::root() + "/sbr_tables.cpp";
  ASSERT_TRUE(test::run_tool(
      {"python3", std::string(KVO_SOURCE_DIR) + "/tools/gen-codec-tables/gen_sbr_tables.py",
       KVO_TABLES_DIR, out}));
  auto fresh = test::read_bytes(out);
  auto checked_in = test::read_bytes(std::string(KVO_SOURCE_DIR) + "/codecs/aac/sbr_tables.cpp");
  // Two empty reads would compare equal, so emptiness is ruled out first.
  ASSERT_FALSE(fresh.empty());
  EXPECT_TRUE(fresh == checked_in) << "run tools/gen-codec-tables/gen_sbr_tables.py again";
}

TEST(SbrTables, DefinedValues) {
  const uint8_t goal[9] = {21, 23, 32, 43, 46, 64, 85, 93, 128};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(QZ_goalSBTab[i], goal[i]);
  EXPECT_EQ(QZ_log2Tab[0], 0);
  EXPECT_EQ(QZ_log2Tab[1], 0);
  // Log values carry 28 fractional bits: log2(64) = 6 is stored as 6 * 2^28.
  EXPECT_EQ(QZ_log2Tab[64], 6 << 28);
  EXPECT_EQ(QZ_sbrUncoupleTab[12], 0x40000000);
  EXPECT_EQ(QZ_sbrUncoupleTab[25], 0);
  EXPECT_EQ(QZ_sbrUncoupleTab[26], 0x20000000);
  EXPECT_EQ(QZ_sbrUncoupleTab[27], 0x2d413ccd);
  // 2/(1 + 2^(12 - c)) + 2/(1 + 2^(c - 12)) = 2.
  for (int c = 0; c < 25; ++c)
    EXPECT_NEAR(double(QZ_sbrUncoupleTab[c]) + QZ_sbrUncoupleTab[24 - c], 2.0 * (1 << 30), 2) << c;
  // 48000 Hz output: startMin 11, stopMin 21 (k0 of start 4 and k2 of stop 0).
  EXPECT_EQ(QZ_k0Tab[3][4], 12);
  EXPECT_EQ(QZ_k2Tab[3][0], 21);
  // Entry n is 1/n with 31 fractional bits. 1/1 would be 2^31, one more than an int32_t holds, so
  // it saturates; 1/64 is 2^25 = 0x02000000.
  EXPECT_EQ(QZ_sbrInvIntTab[1], 0x7fffffff);
  EXPECT_EQ(QZ_sbrInvIntTab[2], 0x40000000);
  EXPECT_EQ(QZ_sbrInvIntTab[64], 0x02000000);
  // With 15 fractional bits the five weights add up to 32765, just under 1.0 (32768).
  const int16_t smooth[5] = {10922, 9879, 7148, 3773, 1043};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(QZ_sbrSmoothTab[i], smooth[i]);
  EXPECT_EQ(QZ_sbrLimGainTab[0], 0x20138ca7);
  EXPECT_EQ(QZ_sbrLimGainTab[2], 0x7fb27dce);
  // Prototype symmetry at half scale: |c[320 + n]| = |c[320 - n]|.
  for (int n = 1; n < 320; ++n)
    EXPECT_EQ(std::abs(QZ_qmfWindowSynthesis[320 + n]), std::abs(QZ_qmfWindowSynthesis[320 - n]))
        << n;
  for (int n = 0; n < 320; ++n) EXPECT_EQ(QZ_qmfWindowAnalysis[n], QZ_qmfWindowSynthesis[2 * n]);
  // Noise table entries are distinct complex values of magnitude below 1.5.
  std::set<int32_t> seen(QZ_noiseTab, QZ_noiseTab + 512);
  // The set holds single int32_t values, not pairs, so a value repeated anywhere among the 512
  // fails.
  EXPECT_EQ(seen.size(), 512u);
}

// Every code of every SBR book decodes to its symbol from the data files.
TEST(SbrTables, EveryCodeDecodes) {
  if (!have_sbr_tables()) GTEST_SKIP() << "numeric table files not present";
  const char* books[10] = {"t_huffman_env_1_5dB",     "f_huffman_env_1_5dB",
                           "t_huffman_env_bal_1_5dB", "f_huffman_env_bal_1_5dB",
                           "t_huffman_env_3_0dB",     "f_huffman_env_3_0dB",
                           "t_huffman_env_bal_3_0dB", "f_huffman_env_bal_3_0dB",
                           "t_huffman_noise_3_0dB",   "t_huffman_noise_bal_3_0dB"};
  // The position in books is the book number given to sbr_huff_decode, so the order must follow
  // the decoder's numbering.
  for (int b = 0; b < 10; ++b) {
    std::ifstream in(std::string(KVO_TABLES_DIR) + "/sbr_huff_" + books[b] + ".txt");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      int index, len, value;
      unsigned code;
      char word[40];
      ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %u %39s %d", &index, &len, &code, word, &value),
                5);
      test::BitWriter w;
      w.put(code, len);
      // Three trailing bits follow the code word, so reading too far shows up in position(): a
      // 2-bit code leaves 5 bits to read, yet must stop at 2.
      w.put(0x5, 3);
      std::vector<uint8_t> bytes = w.bytes();
      BitReader r(bytes.data(), static_cast<int32_t>(bytes.size()));
      EXPECT_EQ(sbr_huff_decode(r, b), value) << books[b] << " " << index;
      EXPECT_EQ(r.position(), len) << books[b] << " " << index;
      ++n;
    }
    // A file that fails to open yields no lines and would otherwise pass with nothing checked.
    EXPECT_GT(n, 20) << books[b];
  }
}

}  // namespace
}  // namespace kvo::aac
