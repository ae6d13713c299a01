// DRCS store and look-up, bitmap data units.
#include "tests/captions/parser/parser_fixture.h"
#include "tests/captions/parser/pes_builder.h"

using namespace captest;

namespace {

class DrcsTest : public ParserTest {
 protected:
  const uint8_t* store(const Bytes& unit, int parameter = 0x30) {
    return CCPARS_DRCS_Process(bp, unit.data(), static_cast<int>(unit.size()), parameter);
  }
};

// One code with fonts of mode 0 (one bit per pixel), patterns filled with `fill`.
Bytes drcs_unit(uint16_t code, std::initializer_list<std::pair<int, int>> sizes,
                uint8_t fill = 0xFF) {
  // The unit opens with the number of codes, here one, then the code high byte first and its
  // number of fonts.
  Bytes out = {1, uint8_t(code >> 8), uint8_t(code), uint8_t(sizes.size())};
  for (auto [w, h] : sizes) {
    out.insert(out.end(), {0x00, 1, uint8_t(w), uint8_t(h)});
    // Rounding is done over the whole pattern and not per row: 5 x 3 is 15 pixels, and (15 + 7) /
    // 8 gives 2 bytes.
    out.insert(out.end(), (w * h + 7) / 8, fill);
  }
  return out;
}

// The high byte 0x41 of the code picks the set, seen as 13 in look-ups and as 1 in
// CCPARS_DRCS_First. The low byte 0x21 is the key inside that set.
TEST_F(DrcsTest, OneByteCodeIsFoundByItsByte) {
  ASSERT_NE(store(drcs_unit(0x4121, {{16, 16}})), nullptr);
  ASSERT_NE(CCPARS_DRCS_First(1), nullptr);
  EXPECT_EQ(CCPARS_DRCS_First(1)->character_code, 0x4121);
  // The two bytes differ only in the top bit, which the look-up must ignore. A 16 x 16 font at one
  // bit per pixel takes 256 / 8 = 32 bytes.
  for (uint8_t b : {0x21, 0xA1}) {
    const uint8_t bytes[2] = {b, 0};
    const CCPARS_DRCS_Font* f = CCPARS_Get_DRCS(bytes, 13, 16, 16);
    ASSERT_NE(f, nullptr) << int(b);
    EXPECT_EQ(f->pattern_size, 32u);
  }
  const uint8_t other[2] = {0x22, 0};
  EXPECT_EQ(CCPARS_Get_DRCS(other, 13, 16, 16), nullptr);
  // Nothing was stored for set 14, so this covers an empty set, while the line before covers a
  // filled set without the code.
  EXPECT_EQ(CCPARS_Get_DRCS(other, 14, 16, 16), nullptr);
}

TEST_F(DrcsTest, AUnitReplacesOnlyTheSetsItNames) {
  ASSERT_NE(store(drcs_unit(0x4121, {{8, 8}})), nullptr);
  ASSERT_NE(store(drcs_unit(0x4221, {{8, 8}})), nullptr);
  // This second unit for 0x41 drops the earlier 0x4121 from set 13. Set 14, filled by 0x4221, is
  // not named here and must keep its font.
  ASSERT_NE(store(drcs_unit(0x4122, {{8, 8}})), nullptr);
  const uint8_t b21[2] = {0x21, 0}, b22[2] = {0x22, 0};
  EXPECT_EQ(CCPARS_Get_DRCS(b21, 13, 8, 8), nullptr);
  EXPECT_NE(CCPARS_Get_DRCS(b22, 13, 8, 8), nullptr);
  EXPECT_NE(CCPARS_Get_DRCS(b21, 14, 8, 8), nullptr);
}

TEST_F(DrcsTest, SizeChoiceAmongSeveralFonts) {
  ASSERT_NE(store(drcs_unit(0x4121, {{16, 16}, {24, 24}})), nullptr);
  const uint8_t b[2] = {0x21, 0};
  const CCPARS_DRCS_Font* f = CCPARS_Get_DRCS(b, 13, 24, 24);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->width, 24u);
  // With two fonts under one code the size must match; 20 x 20 lies between them and gets no
  // nearest fit.
  EXPECT_EQ(CCPARS_Get_DRCS(b, 13, 20, 20), nullptr);
  // A single font answers any size.
  ASSERT_NE(store(drcs_unit(0x4221, {{16, 16}})), nullptr);
  EXPECT_NE(CCPARS_Get_DRCS(b, 14, 99, 3), nullptr);
}

// Parameter 0x31 stores a two-byte code, which is looked up through set 12.
TEST_F(DrcsTest, TwoByteSetKeysOnTheWholeCode) {
  ASSERT_NE(store(drcs_unit(0x2A3B, {{8, 8}}), 0x31), nullptr);
  // Without their top bits 0xAA 0xBB become 0x2A 0x3B, the stored code. The miss shares the first
  // byte and differs in the second, so matching on the first byte alone would fail the test.
  const uint8_t hit[2] = {0xAA, 0xBB}, miss[2] = {0x2A, 0x3C};
  EXPECT_NE(CCPARS_Get_DRCS(hit, 12, 8, 8), nullptr);
  EXPECT_EQ(CCPARS_Get_DRCS(miss, 12, 8, 8), nullptr);
}

TEST_F(DrcsTest, PatternSizesByMode) {
  // Mode 1 packs 4 pixels a byte: 5 x 3 pixels take 4 bytes; mode 0 takes 2.
  Bytes u = {2,    0x41, 0x21, 1, 0x01, 2, 5, 3, 0x1B, 0xE4, 0x1B,
             0xC0, 0x41, 0x22, 1, 0x00, 0, 5, 3, 0xFF, 0x80};
  // On success the result points just past the last byte read. Comparing it with the end shows
  // that both pattern sizes were computed right: a wrong first size would shift the reading of the
  // second code.
  ASSERT_EQ(store(u), u.data() + u.size());
  const uint8_t b21[2] = {0x21, 0}, b22[2] = {0x22, 0};
  EXPECT_EQ(CCPARS_Get_DRCS(b21, 13, 5, 3)->pattern_size, 4u);
  EXPECT_EQ(CCPARS_DRCS_Bits(CCPARS_Get_DRCS(b21, 13, 5, 3)->mode), 2);
  EXPECT_EQ(CCPARS_Get_DRCS(b22, 13, 5, 3)->pattern_size, 2u);
  EXPECT_EQ(CCPARS_DRCS_Bits(0), 1);
  // Mode 2 has no bit depth and yields 0, so a caller must not divide by this result unchecked.
  EXPECT_EQ(CCPARS_DRCS_Bits(2), 0);
}

// Each unit breaks one rule and must give null. The set bytes 0x40 and 0x50 fall outside the
// accepted sets, and the other units end before what their own counts or sizes ask for: a 16 x 16
// pattern needs 32 bytes and gets one, and the geometric length 0x0009 is followed by two bytes.
TEST_F(DrcsTest, RefusedUnits) {
  struct Case {
    const char* name;
    Bytes unit;
  } cases[] = {
      {"set byte 0x50", drcs_unit(0x5021, {{8, 8}})},
      {"set byte 0x40", drcs_unit(0x4021, {{8, 8}})},
      {"empty", {}},
      {"code cut", {1, 0x41}},
      {"font header cut", {1, 0x41, 0x21, 1, 0x00, 0, 16}},
      {"pattern cut", {1, 0x41, 0x21, 1, 0x00, 0, 16, 16, 0xFF}},
      {"geometric data cut", {1, 0x41, 0x21, 1, 0x02, 4, 4, 0x00, 0x09, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store(c.unit), nullptr);
  }
  EXPECT_EQ(CCPARS_DRCS_Process(nullptr, cases[0].unit.data(), 4, 0x30), nullptr);
}

TEST_F(DrcsTest, CodesBeforeAnErrorStayAndGeometricFontsAreSkipped) {
  Bytes u = {3,    0x41, 0x21, 1,    0x00, 0, 8,    1,    0xAA,        // kept
             0x41, 0x22, 1,    0x02, 4,    4, 0x00, 0x02, 0x55, 0x66,  // geometric, no pattern
             0x41, 0x23, 1,    0x00, 0,    8, 8};                      // pattern missing
  // The third code asks for 8 bytes of pattern and has none, so the whole call reports failure. A
  // null result therefore does not mean that the store is unchanged.
  EXPECT_EQ(store(u), nullptr);
  const uint8_t b21[2] = {0x21, 0}, b22[2] = {0x22, 0};
  ASSERT_NE(CCPARS_Get_DRCS(b21, 13, 8, 1), nullptr);
  // The size 0 x 0 works because a lone font answers any size. Its pattern is null, so users of a
  // found font must check the pattern before reading it.
  const CCPARS_DRCS_Font* g = CCPARS_Get_DRCS(b22, 13, 0, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->pattern, nullptr);
  EXPECT_EQ(g->geometric_length, 2);
}

TEST_F(DrcsTest, FreeingANodeLinksItsNeighbours) {
  // Each code has zero fonts, which is accepted; three bare nodes are enough to test the links.
  Bytes u = {3, 0x41, 0x21, 0, 0x41, 0x22, 0, 0x41, 0x23, 0};
  ASSERT_NE(store(u), nullptr);
  CCPARS_DRCS_Code* first = CCPARS_DRCS_First(1);
  CCPARS_DRCS_Code* middle = first->next;
  // Freeing returns the older neighbour when there is one, here the first node, and joins the
  // nodes on both sides.
  EXPECT_EQ(CCPARS_Free_DRCS_Code(middle), first);
  EXPECT_EQ(first->next->character_code, 0x4123);
  EXPECT_EQ(first->next->prev, first);
  // Taken before the first node is freed, because its next pointer cannot be read afterwards.
  CCPARS_DRCS_Code* last = first->next;
  EXPECT_EQ(CCPARS_Free_DRCS_Code(first), last);  // no older one: the newer
  EXPECT_EQ(CCPARS_DRCS_First(1), last);
  EXPECT_EQ(CCPARS_Free_DRCS_Code(last), nullptr);
  EXPECT_EQ(CCPARS_DRCS_First(1), nullptr);
  EXPECT_EQ(CCPARS_Free_DRCS_Code(nullptr), nullptr);
}

TEST_F(DrcsTest, BitmapUnits) {
  // The fifth byte counts the flashing indexes, so 0x07 and 0x08 are those two and whatever
  // follows is PNG data: 107 bytes less 5 less 2 leaves 100.
  Bytes unit = {0x01, 0x02, 0x00, 0x30, 2, 0x07, 0x08};
  unit.insert(unit.end(), 100, 0x89);
  ASSERT_EQ(CCPARS_Bitmap_Process(&ctx, bp, unit.data(), static_cast<int>(unit.size())), 0);
  ASSERT_EQ(rec.requests.size(), 1u);
  EXPECT_EQ(rec.requests[0].request, 11);
  EXPECT_EQ(rec.requests[0].png_length, 100);
  EXPECT_EQ(rec.requests[0].flc_count, 2);
  struct Case {
    const char* name;
    Bytes unit;
  } refused[] = {
      {"header cut", {0, 0, 0, 0}},
      {"flashing indexes past the unit", {0, 0, 0, 0, 3, 1, 2}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the check for no requests cannot be upset by an earlier bitmap.
    rec = Recorder{};
    EXPECT_EQ(CCPARS_Bitmap_Process(&ctx, bp, c.unit.data(), static_cast<int>(c.unit.size())), -1);
    EXPECT_TRUE(rec.requests.empty());
  }
  EXPECT_EQ(CCPARS_Bitmap_Process(nullptr, bp, unit.data(), 10), -1);
  EXPECT_EQ(CCPARS_Bitmap_Process(&ctx, bp, unit.data(), 0), -1);
  // No PNG bytes at all is still a (empty) bitmap.
  rec = Recorder{};
  Bytes bare = {0, 1, 0, 2, 0};
  EXPECT_EQ(CCPARS_Bitmap_Process(&ctx, bp, bare.data(), 5), 0);
  EXPECT_EQ(rec.requests.at(0).png_length, 0);
}

}  // namespace
