/*
 * Exercises the bit reader through its C interface: the tests that read point a parser at a small
 * byte array, run reads and then inspect the struct. A read returns only a status, so the value is
 * taken from result32 and the position from remaining, bit_pos and cur. The error flag outlives a
 * new init, so tests that expect it to be clear set it to 0 by hand first.
 */
#include "captions/bits/bitparser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Owns one parser for a scope, so it is destroyed even when an ASSERT leaves the test early.
struct Reader {
  bitparser* bp = nullptr;
  Reader() { EXPECT_EQ(bitparser_create(&bp), 0); }
  ~Reader() { bitparser_destroy(bp); }
};

struct ReadCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<int> widths;         // reads in order
  std::vector<uint32_t> expected;  // value of each read
  // A partly read byte still counts as remaining: four single bits of 0xA0 leave remaining 1 and
  // bit_pos 4.
  int end_remaining;
  int end_bit;
};

TEST(SiBitParser, ReadsFieldsMostSignificantBitFirst) {
  // In "3then13", 0xE1 is 1110 0001: the first read takes 111 (7), the second joins 00001 to 0x23
  // and gives 0x0123.
  const ReadCase cases[] = {
      {"aligned16", {0x12, 0x34}, {16}, {0x1234}, 0, 0},
      {"3then13", {0xE1, 0x23}, {3, 13}, {7, 0x0123}, 0, 0},
      {"12 from bit 4", {0xA5, 0xBC, 0xDE}, {4, 12}, {0xA, 0x5BC}, 1, 0},
      {"aligned32", {0x12, 0x34, 0x56, 0x78}, {32}, {0x12345678}, 0, 0},
      {"aligned24", {0xAB, 0xCD, 0xEF}, {24}, {0xABCDEF}, 0, 0},
      {"unaligned20", {0xF1, 0x23, 0x45}, {4, 20}, {0xF, 0x12345}, 0, 0},
      {"single bits", {0xA0}, {1, 1, 1, 1}, {1, 0, 1, 0}, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r;
    bitparser_init(r.bp, c.bytes.data(), static_cast<uint16_t>(c.bytes.size()));
    r.bp->error = 0;
    for (size_t i = 0; i < c.widths.size(); ++i) {
      ASSERT_EQ(bitparser_read_bits(r.bp, c.widths[i]), 0);
      EXPECT_EQ(r.bp->result32, c.expected[i]) << "read " << i;
    }
    EXPECT_EQ(r.bp->remaining, c.end_remaining);
    EXPECT_EQ(r.bp->bit_pos, c.end_bit);
    EXPECT_EQ(r.bp->error, 0);
  }
}

TEST(SiBitParser, ThirtyTwoBitsAtBitOneSpanFiveBytes) {
  // 1 bit, then 32 bits: 0b1 | 0001 0010 0011 0100 0101 0110 0111 1000 | 0000000
  const uint8_t bytes[] = {0x89, 0x1A, 0x2B, 0x3C, 0x00};
  Reader r;
  bitparser_init(r.bp, bytes, 5);
  bitparser_read_bits(r.bp, 1);
  bitparser_read_bits(r.bp, 32);
  EXPECT_EQ(r.bp->result32, 0x12345678u);
  // 33 of 40 bits are used: four whole bytes plus one bit of the fifth, which therefore still
  // counts as remaining.
  EXPECT_EQ(r.bp->bit_pos, 1);
  EXPECT_EQ(r.bp->remaining, 1);
}

TEST(SiBitParser, EndOfBufferSetsErrorAndNeverReadsBeyond) {
  const uint8_t bytes[] = {0x11, 0x22, 0x33};
  Reader r;
  bitparser_init(r.bp, bytes, 2);  // the third byte lies outside the buffer
  r.bp->error = 0;
  bitparser_read_bits(r.bp, 8);
  bitparser_read_bits(r.bp, 8);
  EXPECT_EQ(r.bp->result32, 0x22u);
  EXPECT_EQ(r.bp->error, 0);
  bitparser_read_bits(r.bp, 8);
  EXPECT_EQ(r.bp->error, 1);
  EXPECT_EQ(r.bp->result32, 0u) << "bytes past the end read as 0, never the next byte in memory";
  EXPECT_EQ(bitparser_next_byte(r.bp), -4);
  // Wide reads past the end stay inside too.
  bitparser_read_bits(r.bp, 32);
  EXPECT_EQ(r.bp->result32, 0u);
  // The flag survives a new init until a user clears it.
  bitparser_init(r.bp, bytes, 3);
  EXPECT_EQ(r.bp->error, 1);
}

TEST(SiBitParser, BudgetOverdrawSetsErrorButStillAdvances) {
  const uint8_t bytes[] = {1, 2, 3, 4};
  Reader r;
  bitparser_init(r.bp, bytes, 4);
  r.bp->error = 0;
  r.bp->budget = 2;
  r.bp->budget_enabled = 1;
  EXPECT_EQ(bitparser_next_byte(r.bp), 0);
  EXPECT_EQ(bitparser_next_byte(r.bp), 0);
  EXPECT_EQ(r.bp->error, 0);
  // The third byte exceeds the budget of 2, yet the call returns 0 and cur moves on; only the
  // error flag shows it.
  EXPECT_EQ(bitparser_next_byte(r.bp), 0);
  EXPECT_EQ(r.bp->error, 1);
  EXPECT_EQ(r.bp->cur, bytes + 3);
}

TEST(SiBitParser, PrevByteRereadsAndNullReaderIsRefused) {
  const uint8_t bytes[] = {0x5A, 0x6B};
  Reader r;
  bitparser_init(r.bp, bytes, 2);
  bitparser_read_bits(r.bp, 8);
  bitparser_prev_byte(r.bp);
  bitparser_read_bits(r.bp, 8);
  EXPECT_EQ(r.bp->result32, 0x5Au);
  // Stepping back never leaves the buffer.
  bitparser_init(r.bp, bytes, 2);
  bitparser_prev_byte(r.bp);
  EXPECT_EQ(r.bp->cur, bytes);

  EXPECT_EQ(bitparser_init(nullptr, bytes, 2), -1);
  EXPECT_EQ(bitparser_next_byte(nullptr), -1);
  EXPECT_EQ(bitparser_read_bits(nullptr, 8), -1);
  EXPECT_EQ(bitparser_read_bit(nullptr), 255);
  EXPECT_EQ(bitparser_destroy(nullptr), -1);
}

// '[' and '{' come right after 'Z' and 'z', so they catch a range that is one too long. 0xE1 lies
// outside ASCII and must pass unchanged.
TEST(SiBitParser, AsciiCaseHelpersTouchOnlyLetters) {
  EXPECT_EQ(si_ascii_to_lower('J'), 'j');
  EXPECT_EQ(si_ascii_to_lower('['), '[');
  EXPECT_EQ(si_ascii_to_upper('b'), 'B');
  EXPECT_EQ(si_ascii_to_upper('{'), '{');
  EXPECT_EQ(si_ascii_to_upper(0xE1), 0xE1);
}

}  // namespace
