// The generated MPEG audio tables against the numeric tables they come from,
// and the checked-in sources against a fresh run of the generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/mpa/mpa_tables.h"
#include "tests/codecs/mpa/mpa_test_util.h"
#include "tests/support/platform_root.h"

namespace kvo::mpa {
namespace {

using Row = std::vector<std::string>;

// Reads one whitespace-separated table, dropping blank lines and those that start with '#'. A file
// that cannot be opened gives no rows, just like an empty one, so a test that loops over the
// result checks nothing unless it also asserts that rows came back.
std::vector<Row> rows(const std::string& name) {
  std::ifstream f(std::string(KVO_TABLES_DIR) + "/" + name);
  std::vector<Row> out;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    Row r;
    std::string w;
    while (is >> w) r.push_back(w);
    out.push_back(r);
  }
  return out;
}

class MpaTables : public ::testing::Test {
 protected:
  // One file stands for the whole folder. A skip raised in SetUp also keeps the test body from
  // running, so no test reads tables that are absent.
  void SetUp() override {
    if (!std::filesystem::exists(std::string(KVO_TABLES_DIR) + "/mp_header_bitrates.txt"))
      GTEST_SKIP() << "numeric tables folder absent";
  }
};

TEST_F(MpaTables, HeaderBitRates) {
  for (const Row& r : rows("mp_header_bitrates.txt")) {
    // Any id other than "1" selects the row at index 0.
    const int id = r[0] == "1" ? 1 : 0;
    const int layer = std::stoi(r[1]);
    if (layer == 1) continue;
    const int16_t* t = layer == 2 ? t_bitrate_2[id] : kBitrateL3[id];
    for (int i = 0; i < 15; ++i) EXPECT_EQ(t[i], std::stoi(r[2 + i])) << r[0] << " " << layer;
    // The file supplies the 15 values for indexes 0 to 14; the last index has no column there and
    // must hold 0.
    EXPECT_EQ(t[15], 0);
  }
}

TEST_F(MpaTables, Layer2AllocationTables) {
  // The allocation tables store indexes into this list, not level counts: an entry of 4 stands for
  // 9 levels, an entry of 17 for 65535.
  static const int kLevels[18] = {0,   3,   5,    7,    9,    15,   31,    63,    127,
                                  255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
  struct Case {
    const char* file;
    const uint8_t* nbal;
    const uint8_t (*alloc)[16];
  } cases[] = {{"mp2_l2_alloc_B2a.txt", t_nbal1, t_alloc1},
               {"mp2_l2_alloc_B2b.txt", t_nbal1, t_alloc1},
               {"mp2_l2_alloc_B2c.txt", t_nbal3, t_alloc3},
               {"mp2_l2_alloc_B2d.txt", t_nbal3, t_alloc3},
               {"mp2_l2_alloc_lsf_B1.txt", t_nbalMPG2, t_allocMPG2}};
  // B2a and B2b are checked against the same arrays, as are B2c and B2d. Only the subbands a file
  // lists are compared, so a shared array has to satisfy the rows of both of its files.
  for (const Case& c : cases) {
    auto rs = rows(c.file);
    ASSERT_FALSE(rs.empty()) << c.file;
    for (const Row& r : rs) {
      const int sb = std::stoi(r[0]);
      EXPECT_EQ(c.nbal[sb], std::stoi(r[1])) << c.file << " sb " << sb;
      // Columns 0 and 1 hold the subband and its nbal value, so column v describes allocation code
      // v - 2.
      for (size_t v = 2; v < r.size(); ++v)
        EXPECT_EQ(kLevels[c.alloc[sb][v - 2]], std::stoi(r[v])) << c.file << " sb " << sb;
    }
  }
}

TEST_F(MpaTables, Layer2ScalefactorsAndClasses) {
  for (const Row& r : rows("mp2_scalefactors.txt")) {
    const int i = std::stoi(r[0]);
    // The table is in Q22, where 1.0 is 4194304. The check below allows a difference of about one
    // unit of the last place.
    const double want = std::stod(r[1]) * (1 << 22);
    EXPECT_NEAR(t_scalefactor[i], want, i == 0 ? 1.0 : 1.0001) << i;
  }
  EXPECT_EQ(t_scalefactor[63], 0);
  // Every code of every class requantises to (2v - n + 1) / n.
  for (const Row& r : rows("mp2_l2_quant_classes.txt")) {
    // The file numbers the classes from 0, the tables from 1.
    const int cls = std::stoi(r[0]) + 1;
    const int n = std::stoi(r[1]);
    // For a grouped class the entry is its number of levels; 0 marks a class whose samples are not
    // grouped.
    EXPECT_EQ(t_grouping[cls], r[2] == "yes" ? n : 0);
    EXPECT_EQ(t_bpc[cls], std::stoi(r[4]));
    EXPECT_NEAR(t_c[cls] / double(1 << 22), std::stod(r[5]), 1e-6) << cls;
    for (int v = 0; v < n; ++v) {
      // The same fixed-point steps in integers: x and t_c are both Q22, so their product is Q44
      // and needs 64 bits, and the shift by 19 leaves Q25. With n = 3 the codes 0, 1 and 2 must
      // come out near -2/3, 0 and 2/3.
      const int64_t x = int64_t(t_nlevels2[cls] >> 1) * v + (t_d[cls] >> 1);
      const double y = double((x * t_c[cls]) >> 19) / (1 << 25);
      EXPECT_NEAR(y, double(2 * v - n + 1) / n, 3e-6) << "class " << cls << " code " << v;
    }
  }
}

// The fold is compared by magnitude only, so this test does not cover the signs. Row j takes every
// 32nd word of D starting at j: kSynthWindow[5][2] is held against D[69]. Row 16 must be 0 at its
// even positions.
TEST_F(MpaTables, SynthesisWindow) {
  auto rs = rows("mp2_synthesis_window_D.txt");
  ASSERT_EQ(rs.size(), 512u);
  for (const Row& r : rs) EXPECT_EQ(kSynthWindowD[std::stoi(r[0])], std::stoi(r[1]));
  // The folded window is D with the matrixing's signs.
  for (int j = 0; j < 32; ++j)
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(std::abs(kSynthWindow[j][i]),
                (i % 2 == 0 && j == 16) ? 0 : std::abs(kSynthWindowD[j + 32 * i]));
}

TEST_F(MpaTables, Layer3BandsAndSmallTables) {
  // The position of a rate in this list is its index in the band tables, so 44100 maps to 3 and
  // 8000 to 8.
  const int rates[9] = {22050, 24000, 16000, 44100, 48000, 32000, 11025, 12000, 8000};
  std::map<int, int> sfi;
  for (int i = 0; i < 9; ++i) sfi[rates[i]] = i;
  for (const Row& r : rows("mp3_l3_sfb_long.txt")) {
    if (r[2] != "start") continue;
    // The 23 start values bound 22 bands; the short table below has 14 values for 13 bands in the
    // same way.
    for (int b = 0; b < 23; ++b)
      EXPECT_EQ(kL3BandLong[sfi[std::stoi(r[0])]][b], std::stoi(r[3 + b]));
  }
  for (const Row& r : rows("mp3_l3_sfb_short.txt")) {
    if (r[2] != "start") continue;
    for (int b = 0; b < 14; ++b)
      EXPECT_EQ(kL3BandShort[sfi[std::stoi(r[0])]][b], std::stoi(r[3 + b]));
  }
  for (const Row& r : rows("mp3_l3_slen.txt")) {
    EXPECT_EQ(kL3Slen[std::stoi(r[0])][0], std::stoi(r[1]));
    EXPECT_EQ(kL3Slen[std::stoi(r[0])][1], std::stoi(r[2]));
  }
  // Gives the second index of kL3NrOfSfb for each block kind named in the file. Looking up with
  // at() makes an unknown name throw instead of reading a wrong row.
  const std::map<std::string, int> kind = {{"long", 0}, {"short", 1}, {"mixed", 2}};
  for (const Row& r : rows("mp3_l3_lsf_nr_of_sfb.txt"))
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(kL3NrOfSfb[std::stoi(r[0])][kind.at(r[1])][k], std::stoi(r[2 + k]));
  for (const Row& r : rows("mp3_l3_pretab.txt"))
    EXPECT_EQ(kL3Pretab[std::stoi(r[0])], std::stoi(r[1]));
  for (const Row& r : rows("mp3_l3_huffman_table_select.txt"))
    EXPECT_EQ(kL3Linbits[std::stoi(r[0])], std::stoi(r[3]));
  for (const Row& r : rows("mp3_l3_alias_ci.txt")) {
    const int i = std::stoi(r[0]);
    // Both coefficient tables are Q31, hence the division by 2^31.
    EXPECT_NEAR(kL3AliasCs[i] / 2147483648.0, std::stod(r[2]), 1e-9);
    EXPECT_NEAR(kL3AliasCa[i] / 2147483648.0, std::stod(r[3]), 1e-9);
  }
  // Power law and gain tables (formulas).
  EXPECT_EQ(kL3GainMul[0], 0x40000000);
  // Entry k is 2^(k/4) in Q30, so entry 0 is exactly 1.0 and entry 2 is the square root of 2.
  EXPECT_EQ(kL3GainMul[1], 0x4C1BF829);
  EXPECT_EQ(kL3GainMul[2], 0x5A82799A);
  EXPECT_EQ(kL3GainMul[3], 0x6BA27E65);
  for (int x = 0; x < 16; ++x)
    EXPECT_EQ(kL3Pow43Small[x], std::lround(std::pow(x, 4.0 / 3) * 8192));
  // From 57 on the powers are rounded directly in Q17: 64 gives 256 * 131072 = 33554432.
  for (int x = 57; x < 1039; ++x)
    EXPECT_EQ(kL3Pow43[x], std::lround(std::pow(x, 4.0 / 3) * 131072));
  // Up to 56 the value is rounded in Q13 first and then scaled to Q17, so it is a multiple of 16.
  // For x = 2 that gives 16 * 20643 = 330288, where rounding directly in Q17 would give 330281.
  for (int x = 0; x <= 56; ++x)
    EXPECT_EQ(kL3Pow43[x], 16 * std::lround(std::pow(x, 4.0 / 3) * 8192));
}

// Walks the generated decoding tree with the bits of `code`.
bool tree_decode(int ts, uint32_t code, int len, int& used, int& x, int& y) {
  int pos = 0;  // bits consumed
  // Looks at the next n bits without consuming them. Positions past the end of the code read as 0,
  // so a short code can still fill a whole lookup index.
  auto peek = [&](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      int b = pos + i < len ? (code >> (len - 1 - pos - i)) & 1 : 0;
      v = (v << 1) | b;
    }
    return v;
  };
  int bits = kL3HuffRootBits[ts];
  uint32_t e = kL3HuffTree[kL3HuffStart[ts] + peek(bits)];
  // The top bit marks a leaf. An inner entry keeps the width of the next lookup in bits 24 to 30
  // and the start of its subtable in the low 24 bits.
  while (!(e & 0x80000000u)) {
    // The width of the lookup just made has to be added before `bits` is replaced by the next one,
    // or the following peek would start at the wrong bit.
    pos += bits;
    bits = (e >> 24) & 0x7F;
    e = kL3HuffTree[(e & 0xFFFFFF) + peek(bits)];
    // A code fits in 32 bits, so going deeper means the tree is broken. Giving up here keeps a
    // cycle in the table from looping forever; the outputs are then left unset.
    if (pos > 32) return false;
  }
  // A leaf counts only the bits its code uses in the last lookup, which may be fewer than the
  // lookup's width, so the total is the length of the code itself.
  used = pos + int((e >> 16) & 0xFF);
  x = (e >> 8) & 0xFF;
  y = e & 0xFF;
  return true;
}

TEST_F(MpaTables, HuffmanTreesDecodeEveryCode) {
  // Each selectable table is walked from its own root, even where several of them name the same
  // code file.
  for (const Row& sel : rows("mp3_l3_huffman_table_select.txt")) {
    const int ts = std::stoi(sel[0]);
    if (sel[1] == "none") continue;
    char name[64];
    std::snprintf(name, sizeof name, "mp3_l3_huffman_table%02d.txt", std::stoi(sel[1]));
    auto rs = rows(name);
    ASSERT_FALSE(rs.empty()) << name;
    for (const Row& r : rs) {
      int used = 0, x = -1, y = -1;
      const int len = std::stoi(r[1]);
      ASSERT_TRUE(tree_decode(ts, uint32_t(std::stoul(r[2])), len, used, x, y));
      // The length has to match too: it shows that the zeros padded behind the code were not taken
      // as part of it.
      EXPECT_EQ(used, len) << name << " " << r[3];
      EXPECT_EQ(x, std::stoi(r[4])) << name << " " << r[3];
      EXPECT_EQ(y, std::stoi(r[5])) << name << " " << r[3];
    }
  }
  for (const Row& r : rows("mp3_l3_count1_tableA.txt")) {
    const int len = std::stoi(r[1]);
    // The lookup below drops the first bit of the code, so the one-bit code has nothing left to
    // index with.
    if (len == 1) continue;
    const uint32_t code = uint32_t(std::stoul(r[2]));
    const int rest = len - 1;
    // The index is the code without its first bit, left-aligned in six bits. A code of length 4
    // has three bits left, which are shifted up by 3. The low byte of the entry still counts the
    // full length, first bit included.
    const uint16_t e = kL3Count1A[(code & ((1u << rest) - 1)) << (6 - rest)];
    EXPECT_EQ(e & 0xFF, len);
    const int flags =
        std::stoi(r[4]) * 8 + std::stoi(r[5]) * 4 + std::stoi(r[6]) * 2 + std::stoi(r[7]);
    EXPECT_EQ((e >> 8) & 0xF, flags);
  }
}

TEST_F(MpaTables, CheckedInSourcesMatchTheGenerator) {
  // The generator writes below the test root, so the checked-in sources are never overwritten.
  const std::string out = kvo::test::root() + "/gen";
  std::filesystem::create_directories(out);
  const std::string cmd = "python3 '" KVO_SOURCE_DIR
                          "/tools/gen-mpa-tables/gen_mpa_tables.py' '" KVO_TABLES_DIR "' '" +
                          out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* f : {"mpa_tables.h", "mpa_tables.cpp"}) {
    auto fresh = kvo::mpa::test::read_bytes(out + "/" + f);
    auto in_tree = kvo::mpa::test::read_bytes(std::string(KVO_SOURCE_DIR) + "/codecs/mpa/" + f);
    // An unreadable file also reads as empty, and two empty results would compare equal; this
    // check rules that out.
    EXPECT_FALSE(fresh.empty());
    EXPECT_TRUE(fresh == in_tree) << f << " differs from a fresh run of the generator";
  }
}

}  // namespace
}  // namespace kvo::mpa
