// SBR payloads built by hand: grids, CRC, extensions, headers, truncation.
#include "codecs/aac/aac_decoder.h"
#include "codecs/aac/sbr.h"
#include "tests/codecs/aac/aac_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kvo::aac {
namespace {

using test::BitWriter;

// Canonical code of a symbol of an SBR book.
std::pair<uint32_t, int> sbr_code(int book, int value) {
  // Each length's first code is the previous length's first code plus its count, shifted left
  // once. With counts 1, 1, 2 the codes are 0, 10, 110 and 111, and the symbol table lists values
  // in that same order.
  const HuffInfo& info = QZ_huffTabSBRInfo[book];
  uint32_t code = 0;
  int index = info.offset;
  for (int len = 1; len <= info.max_len; ++len) {
    for (int i = 0; i < info.count[len - 1]; ++i) {
      if (QZ_huffTabSBR[index + i] == value) return {code + static_cast<uint32_t>(i), len};
    }
    code = (code + static_cast<uint32_t>(info.count[len - 1])) << 1;
    index += info.count[len - 1];
  }
  // ADD_FAILURE marks the test failed without leaving it, so the one-bit code below just lets the
  // caller finish its payload.
  ADD_FAILURE() << "no code for " << value;
  return {0, 1};
}

// Bitwise CRC, most significant bit first, starting from 0, with the polynomial x^10 + x^9 + x^5 +
// x^4 + x + 1 (0x233 without its top term). Bits past the end of the vector count as zeros.
uint32_t crc10(const std::vector<uint8_t>& bytes, size_t from_bit, size_t n) {
  uint32_t crc = 0;
  for (size_t i = from_bit; i < from_bit + n; ++i) {
    uint32_t bit = i / 8 < bytes.size() ? (bytes[i / 8] >> (7 - i % 8)) & 1u : 0;
    uint32_t top = (crc >> 9) & 1u;
    crc = (crc << 1) & 0x3FF;
    if (top ^ bit) crc ^= 0x233;
  }
  return crc;
}

// A decoder set up for SBR alone, with the core's stream parameters filled in by hand. The block
// is sized before its address is handed over and must not be resized or moved afterwards.
struct Decoder {
  std::vector<uint8_t> block;
  vqk_adec_mem_ops mem = test::std_mem();
  State* s = nullptr;
  explicit Decoder(int frame_length = 1024) {
    block.resize(aacdec_state_size());
    s = aacdec_create(block.data(), &mem);
    s->sample_rate = 24000;
    s->frame_length = frame_length;
    s->frame_channels = 1;
    EXPECT_EQ(aacdec_sbr_start(s), 0);
  }
  SbrState* sbr() { return s->sbr_state; }
};

// Header used by the payloads: 48000 Hz output, start 5, stop 6, defaults.
void put_header(BitWriter& w) {
  w.put(1, 1);  // amp_res
  w.put(5, 4);
  w.put(6, 4);
  w.put(0, 3);  // xover
  w.put(0, 2);
  w.put(0, 1);
  w.put(0, 1);
}

// The two counts must agree with what the bits function writes, because put_sce_rest takes the
// number of envelopes and noise floors from them.
struct GridSpec {
  std::function<void(BitWriter&)> bits;
  int n_env;
  int n_noise;
};

// The single-channel element after the grid, all values coded along
// frequency with zero deltas.
void put_sce_rest(BitWriter& w, const GridSpec& g, const SbrFreqTables& t, int amp_res,
                  int ps_extensions) {
  // The direction flags of all envelopes and then all noise floors come before any values; 0
  // selects coding along frequency.
  for (int l = 0; l < g.n_env + g.n_noise; ++l) w.put(0, 1);  // dtdf
  for (int i = 0; i < t.n_noise; ++i) w.put(2, 2);            // invf
  for (int l = 0; l < g.n_env; ++l) {
    // Resolution bit written as 1 by every grid below: high bands.
    w.put(amp_res ? 20 : 40, amp_res ? 6 : 7);
    // The first band was written as an absolute start value, so only n_high - 1 deltas follow. The
    // start is 60 dB at either resolution: 20 steps of 3 dB in 6 bits, or 40 steps of 1.5 dB in 7.
    auto z = sbr_code(amp_res ? kBookEnv30F : kBookEnv15F, 0);
    for (int k = 1; k < t.n_high; ++k) w.put(z.first, z.second);
  }
  for (int l = 0; l < g.n_noise; ++l) {
    w.put(5, 5);
    // Noise floors along frequency share the 3 dB envelope book, whatever amp_res is.
    auto z = sbr_code(kBookEnv30F, 0);
    for (int k = 1; k < t.n_noise; ++k) w.put(z.first, z.second);
  }
  w.put(0, 1);  // add_harmonic
  if (ps_extensions == 0) {
    w.put(0, 1);
    return;
  }
  w.put(1, 1);
  // The size field counts bytes, and 15 would announce an escape count, so ps_extensions must stay
  // below 15. Each extension is a 2-bit id and 6 bits of content, which makes exactly one byte.
  w.put(static_cast<uint32_t>(ps_extensions), 4);  // one byte per extension
  for (int i = 0; i < ps_extensions; ++i) {
    w.put(2, 2);  // PS
    w.put(0x15, 6);
  }
}

// One row of the payload table. Empty borders skip the grid checks, and a negative amp_res skips
// the resolution check.
struct Case {
  const char* name;
  GridSpec grid;
  int slots = 16;  // time slots of the frame (15 for 960 samples)
  int crc = 0;     // 0 none, 1 right, 2 wrong
  int ps_extensions = 0;
  int cut_bytes = 0;
  bool header = true;
  int32_t expect = 0;
  std::vector<int> borders = {};  // QMF slots, when parsed
  int amp_res = -1;               // frame amplitude resolution, when parsed
};

// Evenly spaced envelopes, 2^tmp of them, with one resolution bit for all. A tmp of 2 gives four
// envelopes and two noise floors; a tmp of 0 gives one of each.
GridSpec fixfix(int tmp) {
  return {[tmp](BitWriter& w) {
            w.put(kFixFix, 2);
            w.put(static_cast<uint32_t>(tmp), 2);
            w.put(1, 1);
          },
          1 << tmp, tmp ? 2 : 1};
}

// Two envelopes split by one border counted back from the frame's end by 2 * rel + 2 time slots.
// With rel 1 that is 4 slots, so the border lies at slot 12 of 16, which is QMF slot 24. The 2-bit
// pointer can hold 3, one more than the two envelopes allow.
GridSpec fixvar_one_border(int rel, int pointer) {
  return {[=](BitWriter& w) {
            w.put(kFixVar, 2);
            w.put(0, 2);  // trailing border offset
            w.put(1, 2);  // one relative border
            w.put(static_cast<uint32_t>(rel), 2);
            w.put(static_cast<uint32_t>(pointer), 2);
            w.put(3, 2);  // resolutions
          },
          2, 2};
}

std::vector<uint8_t> build(const Case& c, const SbrFreqTables& t) {
  BitWriter w;
  w.put(c.crc ? 14 : 13, 4);
  // Room for the checksum, which can be computed only after everything behind it has been written.
  if (c.crc) w.put(0, 10);
  w.put(c.header ? 1 : 0, 1);
  if (c.header) put_header(w);
  w.put(0, 1);  // data extra
  c.grid.bits(w);
  // The header asks for resolution 1, but a FIXFIX grid with a single envelope forces 0. The start
  // values and codebook written next have to follow that.
  int amp = c.grid.n_env == 1 ? 0 : 1;
  put_sce_rest(w, c.grid, t, amp, c.ps_extensions);
  w.align();
  std::vector<uint8_t> b = w.bytes();
  if (c.crc) {
    // Protection starts at bit 14, after the 4-bit type and the 10-bit checksum, and runs through
    // the alignment padding.
    uint32_t crc = crc10(b, 14, b.size() * 8 - 14);
    if (c.crc == 2) crc ^= 1;
    // The checksum straddles two bytes: its top 4 bits go beside the type and its low 6 bits above
    // the header flag and the first header bit. For 0x2A5 the first byte becomes 0xEA and the
    // second 0x94 plus its two kept bits.
    b[0] = static_cast<uint8_t>((b[0] & 0xF0) | (crc >> 6));
    b[1] = static_cast<uint8_t>(((crc & 0x3F) << 2) | (b[1] & 0x03));
  }
  // Cutting comes last, so the parser meets a well-formed start and then runs out of bits.
  b.resize(b.size() - static_cast<size_t>(c.cut_bytes));
  return b;
}

TEST(SbrPayload, HandBuiltCases) {
  const Case cases[] = {
      {"fixfix_one_envelope_forces_amp_res_0", fixfix(0), 16, 0, 0, 0, true, 0, {0, 32}, 0},
      {"fixfix_four_envelopes", fixfix(2), 16, 0, 0, 0, true, 0, {0, 8, 16, 24, 32}, 1},
      {"fixfix_eight_envelopes_refused", fixfix(3), 16, 0, 0, 0, true, kSbrErrPayload},
      {"fixfix_two_envelopes_960", fixfix(1), 15, 0, 0, 0, true, 0, {0, 16, 30}, 1},
      {"fixvar_pointer_0", fixvar_one_border(1, 0), 16, 0, 0, 0, true, 0, {0, 24, 32}},
      {"fixvar_pointer_2", fixvar_one_border(1, 2), 16, 0, 0, 0, true, 0, {0, 24, 32}},
      {"fixvar_pointer_3_refused", fixvar_one_border(1, 3), 16, 0, 0, 0, true, kSbrErrPayload},
      {"crc_right", fixfix(1), 16, 1, 0, 0, true, 0, {0, 16, 32}},
      {"crc_wrong", fixfix(1), 16, 2, 0, 0, true, kSbrErrPayload},
      {"two_ps_extensions", fixfix(1), 16, 0, 2, 0, true, 0, {0, 16, 32}},
      {"read_past_the_end", fixfix(2), 16, 0, 0, 3, true, kSbrErrPayload},
      {"no_header_yet", fixfix(1), 16, 0, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    // A fresh decoder per case keeps an earlier header from hiding a missing one. A 960-sample
    // frame has 15 time slots, hence a last border at QMF slot 30.
    Decoder d(c.slots == 15 ? 960 : 1024);
    SbrHeader h{};
    BitWriter hw;
    put_header(hw);
    std::vector<uint8_t> hb = hw.bytes();
    BitReader r2(hb.data(), static_cast<int32_t>(hb.size()));
    aacdec_sbr_parse_header(r2, &h);
    SbrFreqTables t{};
    // The builder needs the band counts before a payload exists, so the tables are derived here
    // from the same header. Index 3 is 48000 Hz, the output rate.
    ASSERT_EQ(aacdec_sbr_calc_freq_tables(h, 3, &t), 0);
    std::vector<uint8_t> bytes = build(c, t);
    SbrPayload p{};
    p.kind = 6;
    p.element_id = kSCE;
    p.ext_type = c.crc ? 14 : 13;
    p.bytes = static_cast<int32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), p.payload);
    EXPECT_EQ(aacdec_sbr_parse(d.s, &p, 0), c.expect) << c.name;
    const SbrGrid& g = d.sbr()->grid[0];
    if (c.expect == 0 && !c.borders.empty()) {
      ASSERT_EQ(g.n_env + 1, static_cast<int>(c.borders.size())) << c.name;
      for (size_t i = 0; i < c.borders.size(); ++i)
        EXPECT_EQ(g.borders[i], c.borders[i]) << c.name << " " << i;
      if (c.amp_res >= 0) {
        EXPECT_EQ(g.amp_res, c.amp_res) << c.name;
      }
      EXPECT_EQ(d.sbr()->header[0].count, 1) << c.name;
      EXPECT_EQ(d.sbr()->tables[0].kx, t.kx) << c.name;
    }
    // Data that arrives before any header is accepted without error, and the header count stays 0.
    if (!c.header) {
      EXPECT_EQ(d.sbr()->header[0].count, 0) << c.name;
    }
  }
}

// The same CRC payload decodes once its checksum is right, and fails with a
// flipped bit anywhere in the protected part.
TEST(SbrPayload, CrcCoversThePayload) {
  Decoder d;
  SbrHeader h{};
  BitWriter hw;
  put_header(hw);
  std::vector<uint8_t> hb = hw.bytes();
  BitReader r(hb.data(), static_cast<int32_t>(hb.size()));
  aacdec_sbr_parse_header(r, &h);
  SbrFreqTables t{};
  ASSERT_EQ(aacdec_sbr_calc_freq_tables(h, 3, &t), 0);
  Case c{"crc", fixfix(1), 16, 1};
  std::vector<uint8_t> good = build(c, t);
  // Steps of 7 bits touch a different position in each successive byte: bits 14, 21 and 28 are bit
  // 6 of byte 1, bit 5 of byte 2 and bit 4 of byte 3. One flipped bit always changes this CRC.
  for (size_t bit = 14; bit < good.size() * 8; bit += 7) {
    std::vector<uint8_t> b = good;
    b[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    SbrPayload p{};
    p.kind = 6;
    p.element_id = kSCE;
    p.ext_type = 14;
    p.bytes = static_cast<int32_t>(b.size());
    std::copy(b.begin(), b.end(), p.payload);
    EXPECT_EQ(aacdec_sbr_parse(d.s, &p, 0), kSbrErrPayload) << bit;
  }
}

// The payload's first nibble must repeat the fill element's extension type;
// element types other than single and pair are refused.
TEST(SbrPayload, TypeMismatchAndOtherElements) {
  Decoder d;
  SbrPayload p{};
  p.kind = 6;
  p.element_id = kSCE;
  p.ext_type = 14;
  p.bytes = 4;
  p.payload[0] = 0xD0;  // 13
  EXPECT_EQ(aacdec_sbr_parse(d.s, &p, 0), kSbrErrPayload);
  p.ext_type = 13;
  p.payload[0] = 0xD8;  // header follows
  p.element_id = kLFE;
  p.payload[1] = 0x8A;
  p.payload[2] = 0xC0;
  EXPECT_EQ(aacdec_sbr_parse(d.s, &p, 0), kSbrErrPayload);
  // Implicit entries and LFE markers carry no data to parse.
  p.ext_type = 0;
  EXPECT_EQ(aacdec_sbr_parse(d.s, &p, 0), 0);
  p.kind = 3;
  EXPECT_EQ(aacdec_sbr_parse(d.s, &p, 0), 0);
}

}  // namespace
}  // namespace kvo::aac
