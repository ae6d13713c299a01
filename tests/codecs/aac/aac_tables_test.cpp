// The generated AAC tables against the numeric table files and the formulas.
#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/aac_tables.h"
#include "tests/codecs/aac/aac_test_util.h"
#include "tests/support/platform_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kvo::aac {
namespace {

// Splits each data line on whitespace into string fields, so callers pick columns by position and
// convert them. Empty lines and lines starting with '#' yield no row. A file that cannot be opened
// gives an empty result instead of an error, and a loop over that result checks nothing.
std::vector<std::vector<std::string>> table_rows(const std::string& name) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(std::string(KVO_TABLES_DIR) + "/" + name);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::vector<std::string> row;
    std::string f;
    while (ss >> f) row.push_back(f);
    out.push_back(row);
  }
  return out;
}

// Probes one file to stand for the whole table directory.
bool have_aac_tables() {
  std::ifstream in(std::string(KVO_TABLES_DIR) + "/aac_scalefactor_hcb.txt");
  return in.good();
}

// GTEST_SKIP returns from the function it is expanded in, so this has to be a macro used directly
// in the test body.
#define SKIP_WITHOUT_TABLES() \
  if (!have_aac_tables()) GTEST_SKIP() << "numeric table files not present"

// Sign-extends the low bits of v. The left shift drops everything above the field, so callers need
// not mask first: sext(7, 3) becomes 0xE0000000 and shifts back to -1. bits must lie in 1..32.
int32_t sext(uint32_t v, int bits) { return static_cast<int32_t>(v << (32 - bits)) >> (32 - bits); }

// Every code of every spectral codebook decodes to its length and values.
TEST(AacTables, SpectralCodebooksDecodeEveryCode) {
  SKIP_WITHOUT_TABLES();
  for (int cb = 1; cb <= 11; ++cb) {
    char name[64];
    std::snprintf(name, sizeof name, "aac_spectrum_hcb%02d.txt", cb);
    auto rows = table_rows(name);
    ASSERT_FALSE(rows.empty()) << name;
    // These codebooks carry the sign inside the values. The others hold magnitudes, with one sign
    // bit in the stream for each nonzero value, so their packed word also stores the count of
    // nonzero values. Signed books store 0 there.
    bool is_signed = cb == 1 || cb == 2 || cb == 5 || cb == 6;
    for (const auto& r : rows) {
      int len = std::stoi(r[1]);
      uint32_t code = static_cast<uint32_t>(std::stoul(r[2]));
      uint32_t w = 0;
      // The code is left-aligned in a 32-bit window: code 5 of length 3 goes in as 0xA0000000.
      int got = huffman_decode(QZ_huffTabSpec, QZ_huffTabSpecInfo[cb - 1], code << (32 - len), &w);
      ASSERT_EQ(got, len) << name << " code " << r[3];
      std::vector<int> vals;
      for (size_t i = 4; i < r.size(); ++i) vals.push_back(std::stoi(r[i]));
      int nz = 0;
      for (int v : vals) nz += v != 0;
      if (cb <= 4) {
        // Four 3-bit signed fields, first value highest: i = 0 shifts by 9 and i = 3 by 0. The
        // nonzero count sits above them from bit 12.
        for (int i = 0; i < 4; ++i)
          EXPECT_EQ(sext(w >> (9 - 3 * i), 3), vals[i]) << name << " " << r[3];
        EXPECT_EQ(static_cast<int>((w >> 12) & 7), is_signed ? 0 : nz);
      } else if (cb <= 10) {
        EXPECT_EQ(sext(w >> 5, 5), vals[0]);
        EXPECT_EQ(sext(w, 5), vals[1]);
        EXPECT_EQ(static_cast<int>((w >> 10) & 3), is_signed ? 0 : nz);
      } else {
        // Codebook 11 goes up to the escape value 16, which a signed 5-bit field cannot hold. The
        // fields are therefore 6 bits wide and unsigned, and the count moves up to bit 12.
        EXPECT_EQ(static_cast<int>((w >> 6) & 63), vals[0]);
        EXPECT_EQ(static_cast<int>(w & 63), vals[1]);
        EXPECT_EQ(static_cast<int>((w >> 12) & 3), nz);
      }
    }
  }
}

TEST(AacTables, ScalefactorCodebookDecodesEveryCode) {
  SKIP_WITHOUT_TABLES();
  auto rows = table_rows("aac_scalefactor_hcb.txt");
  ASSERT_EQ(rows.size(), 121u);
  int sum = 0;
  for (int c : QZ_huffTabScaleFactInfo.count) sum += static_cast<uint8_t>(c);
  EXPECT_EQ(sum, 121);
  for (const auto& r : rows) {
    int len = std::stoi(r[1]);
    uint32_t code = static_cast<uint32_t>(std::stoul(r[2]));
    // The scale-factor values are stored as 16-bit signed words.
    const HuffInfo& info = QZ_huffTabScaleFactInfo;
    // Canonical code search: first is the lowest code of length l, index the number of shorter
    // codes. With one 1-bit code and no 2-bit codes, first runs 0, 2, 4, so the 3-bit code 100
    // lands on index 1.
    uint32_t first = 0;
    int index = 0;
    int found = -1;
    for (int l = 1; l <= info.max_len; ++l) {
      uint32_t c = (code << (32 - len)) >> (32 - l);
      uint32_t n = static_cast<uint8_t>(info.count[l - 1]);
      // The subtraction is unsigned, so a c below first wraps to a huge value and this one
      // comparison tests both ends of the range.
      if (c - first < n) {
        found = index + static_cast<int>(c - first);
        EXPECT_EQ(l, len);
        break;
      }
      index += static_cast<int>(n);
      first = (first + n) << 1;
    }
    ASSERT_GE(found, 0);
    EXPECT_EQ(QZ_huffTabScaleFact[found], std::stoi(r[4]));
  }
}

TEST(AacTables, BandOffsetsAndPerRateLimits) {
  SKIP_WITHOUT_TABLES();
  struct File {
    const char* name;
    const int16_t* tab;
    const int16_t* off;
    const uint8_t* total;
  } files[] = {
      {"aac_swb_offset_long_1024.txt", QZ_sfBandTabLong, QZ_sfBandTabLongOffset,
       QZ_sfBandTotalLong},
      {"aac_swb_offset_short_128.txt", QZ_sfBandTabShort, QZ_sfBandTabShortOffset,
       QZ_sfBandTotalShort},
      {"aac_swb_offset_short_120.txt", QZ_sfBandTabShort960, QZ_sfBandTabShort960Offset,
       sfBandTotalShort120},
  };
  for (const auto& f : files) {
    auto rows = table_rows(f.name);
    ASSERT_EQ(rows.size(), 12u) << f.name;
    for (const auto& r : rows) {
      int sf = std::stoi(r[0]);
      int num = std::stoi(r[2]);
      EXPECT_EQ(f.total[sf], num) << f.name << " rate index " << sf;
      // num bands have num + 1 edges, hence the inclusive bound; the last edge ends the last band.
      for (int i = 0; i <= num; ++i)
        EXPECT_EQ(f.tab[f.off[sf] + i], std::stoi(r[3 + i])) << f.name << " " << sf << " " << i;
    }
  }
  // The 960 long table is the 1024 table clamped at 960.
  for (const auto& r : table_rows("aac_swb_offset_long_960.txt")) {
    int sf = std::stoi(r[0]);
    int num = std::stoi(r[2]);
    // Clamping alone would leave empty bands once an edge reaches 960, so the band count has a
    // table of its own.
    EXPECT_EQ(sfBandTotalLong960[sf], num);
    for (int i = 0; i <= num; ++i)
      EXPECT_EQ(std::min<int>(QZ_sfBandTabLong[QZ_sfBandTabLongOffset[sf] + i], 960),
                std::stoi(r[3 + i]));
  }
  for (const auto& r : table_rows("aac_per_rate_params.txt")) {
    int sf = std::stoi(r[0]);
    EXPECT_EQ(QZ_sampRateTab[sf], std::stoi(r[1]));
    EXPECT_EQ(QZ_predSFBMax[sf], std::stoi(r[6]));
    // Both TNS limit tables are read from entry 12 on, one entry per rate index; the entries
    // before that are not compared here.
    EXPECT_EQ(QZ_tnsMaxBandsLong[12 + sf], std::stoi(r[7]));
    EXPECT_EQ(QZ_tnsMaxBandsShort[12 + sf], std::stoi(r[8]));
  }
}

TEST(AacTables, LtpCoefficientsAndWindows) {
  SKIP_WITHOUT_TABLES();
  auto ltp = table_rows("aac_ltp_coef.txt");
  ASSERT_EQ(ltp.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(QZ_ltpCoef[i], std::stod(ltp[i][1]) * 16384.0, 0.51);
  // Keyed by the transform length N of the data files. Each table holds N / 2 entries, so 2048
  // maps to the 1024 window.
  std::map<int, const int32_t*> sine = {{2048, eaac_SineWinTab_1024},
                                        {256, eaac_SineWinTab_128},
                                        {1920, eaac_SineWinTab_960},
                                        {240, eaac_SineWinTab_120}};
  std::map<int, const int32_t*> kbd = {{2048, eaac_KbdWinTab_1024},
                                       {256, eaac_KbdWinTab_128},
                                       {1920, eaac_KbdWinTab_960},
                                       {240, eaac_KbdWinTab_120}};
  size_t n = 0;
  for (const auto& r : table_rows("aac_window_sine.txt")) {
    int N = std::stoi(r[0]), i = std::stoi(r[1]);
    // Q31 values. A tolerance of 1.0 also admits a value near 1.0 held at 2147483647, as 2^31 does
    // not fit in int32_t.
    EXPECT_NEAR(sine[N][i], std::stod(r[2]) * 2147483648.0, 1.0) << N << " " << i;
    ++n;
  }
  for (const auto& r : table_rows("aac_window_kbd.txt")) {
    int N = std::stoi(r[0]), i = std::stoi(r[2]);
    EXPECT_NEAR(kbd[N][i], std::stod(r[3]) * 2147483648.0, 1.0) << N << " " << i;
    ++n;
  }
  // 2232 entries per window shape. This catches a missing or shortened file, for which the loops
  // above would simply run fewer checks.
  EXPECT_EQ(n, 2u * (1024 + 128 + 960 + 120));
}

TEST(AacTables, FormulaTables) {
  for (int i = 0; i <= 1024; ++i) {
    // Q17: i = 8 gives 16 * 131072 = 2097152. Entries below 128 may differ by up to 8 units, the
    // others must be the rounded value.
    double v = std::pow(i, 4.0 / 3.0) * 131072.0;
    EXPECT_NEAR(static_cast<double>(QZ_pow43Tab[i]), v, i < 128 ? 8.5 : 0.51) << i;
  }
  EXPECT_EQ(QZ_pow2QuarterTab[0], 0x40000000);
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(QZ_pow2QuarterTab[k], std::pow(2.0, k / 4.0) / 2 * 2147483648.0, 0.51);
  for (int idx = 0; idx < 16; ++idx) {
    // idx is a 4-bit two's complement number: 8 stands for -8 and 15 for -1.
    int i = idx >= 8 ? idx - 16 : idx;
    for (int res : {3, 4}) {
      // The divisor depends on the sign: with res 3 it is 3.5 for i >= 0 and 4.5 below. So i = 1
      // gives -sin(pi / 7), about -0.434.
      double d = i >= 0 ? (1 << (res - 1)) - 0.5 : (1 << (res - 1)) + 0.5;
      double v = -std::sin(i * M_PI / 2 / d) * 2147483648.0;
      v = std::min(v, 2147483647.0);
      EXPECT_NEAR(res == 3 ? QZ_tnsCoefTab3[idx] : QZ_tnsCoefTab4[idx], v, 0.51) << res << " " << i;
    }
  }
  const TwiddleQ15* rot[] = {eaac_MdctTab_2048, eaac_MdctTab_256, eaac_MdctTab_1920,
                             eaac_MdctTab_240};
  int sizes[] = {2048, 256, 1920, 240};
  for (int t = 0; t < 4; ++t) {
    for (int k = 0; k < sizes[t] / 4; ++k) {
      double th = 2 * M_PI * (k + 0.125) / sizes[t];
      // A cosine close to 1.0 would round to 32768, one more than a 16-bit value can hold, hence
      // the limit.
      EXPECT_NEAR(rot[t][k].s, std::min(32767.0, std::sin(th) * 32768.0), 0.51);
      EXPECT_NEAR(rot[t][k].c, std::min(32767.0, std::cos(th) * 32768.0), 0.51);
    }
  }
}

// The checked-in table source is what the generator makes from the data today.
TEST(AacTables, GeneratedSourceIsUpToDate) {
  SKIP_WITHOUT_TABLES();
  if (!test::have_tool("python3")) GTEST_SKIP() << "python3 not installed";
  std::string out = kvo::test::root() + "/aac_tables.cpp";
  ASSERT_TRUE(test::run_tool(
      {"python3", std::string(KVO_SOURCE_DIR) + "/tools/gen-codec-tables/gen_aac_tables.py",
       KVO_TABLES_DIR, out}));
  auto fresh = test::read_bytes(out);
  auto checked_in = test::read_bytes(std::string(KVO_SOURCE_DIR) + "/codecs/aac/aac_tables.cpp");
  // An unreadable file comes back empty, and two empty vectors would compare equal below.
  ASSERT_FALSE(fresh.empty());
  EXPECT_TRUE(fresh == checked_in) << "run tools/gen-codec-tables/gen_aac_tables.py again";
}

}  // namespace
}  // namespace kvo::aac
