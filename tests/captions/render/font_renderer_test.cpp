// The font renderer: cell geometry, blits, DRCS, enclosure, underline and
// clipping to the region; glyphs from the caption font by their properties.
#include <algorithm>
#include <vector>

#include "tests/captions/render/render_fixture.h"

using namespace rendertest;

namespace {

// Checks the caption font renderer by drawing into small guarded pixel buffers and comparing the
// result pixel by pixel. The renderer keeps its state between calls: a Canvas becomes the target,
// colours() sets the palette, then direction and size fix the cell that later draw calls fill.
// Direction is set before size where both change, because the cell geometry depends on both. The
// five colours differ from each other and from 0, so a pixel tells which role painted it, and the
// border around each Canvas shows writes that leave the region. The last tests draw real glyphs
// and skip themselves when the caption font is not installed.
constexpr uint16_t FG = 0xF111, SECOND = 0xF222, BG = 0x8333, FOURTH = 0xF444, LINE = 0xF555;

class FontTest : public RenderTest {
 protected:
  // The value given to kvo_font_set_mode is the line colour: the box and underline tests look for
  // LINE in their pixels. Tests that compare against 0 rely on none of these colours being 0.
  void colours() {
    kvo_font_set_color(FG, SECOND, BG, FOURTH);
    kvo_font_set_mode(LINE);
  }
};

// The expected cell is initialised by position: the size mode first, then glyph width and height,
// the two offsets, and cell width and height.
struct CellCase {
  int vertical, mode;
  kvo_font_cell cell;
};

TEST_F(FontTest, CellGeometryInBothDirections) {
  // w 36, h 30, a 4, b 24.
  const CellCase cases[] = {
      {0, 0, {0, 36, 30, 2, 12, 40, 54}},  {0, 1, {1, 18, 30, 1, 12, 22, 54}},
      {0, 2, {2, 18, 15, 1, 6, 22, 39}},   {0, 3, {3, 72, 30, 4, 12, 76, 54}},
      {0, 4, {4, 36, 60, 2, 36, 40, 108}}, {0, 5, {5, 72, 60, 4, 36, 76, 108}},
      {1, 0, {0, 36, 30, 12, 2, 60, 34}},  {1, 1, {1, 36, 15, 12, 1, 60, 19}},
      {1, 2, {2, 18, 15, 6, 1, 42, 19}},   {1, 3, {3, 72, 30, 24, 2, 96, 34}},
      {1, 4, {4, 36, 60, 12, 4, 60, 64}},  {1, 5, {5, 72, 60, 24, 4, 96, 64}},
  };
  for (const auto& c : cases) {
    kvo_font_set_direction(c.vertical, c.vertical ? 1 : 2);
    kvo_font_set_size(c.mode, 36, 30, 4, 24);
    const kvo_font_cell got = kvo_font_get_cell();
    SCOPED_TRACE(testing::Message() << "vertical " << c.vertical << " mode " << c.mode);
    EXPECT_EQ(got.glyph_w, c.cell.glyph_w);
    EXPECT_EQ(got.glyph_h, c.cell.glyph_h);
    EXPECT_EQ(got.off_x, c.cell.off_x);
    EXPECT_EQ(got.off_y, c.cell.off_y);
    EXPECT_EQ(got.cell_w, c.cell.cell_w);
    EXPECT_EQ(got.cell_h, c.cell.cell_h);
  }
  EXPECT_EQ(kvo_font_set_size(6, 36, 36, 4, 24), KVO_FONT_ERR_PARAM);
  EXPECT_EQ(kvo_font_set_size(0, 0, 36, 4, 24), KVO_FONT_ERR_PARAM);
  EXPECT_EQ(kvo_font_set_size(0, 36, 0, 4, 24), KVO_FONT_ERR_PARAM);
  // Sizes from the stream past 1024 pixels (after the size mode) are refused.
  kvo_font_set_direction(0, 2);
  EXPECT_EQ(kvo_font_set_size(0, 1025, 36, 4, 24), KVO_FONT_ERR_PARAM);
  // The limit applies to the scaled glyph: 600 is within 1024, but mode 3 doubles it to 1200.
  EXPECT_EQ(kvo_font_set_size(3, 600, 36, 4, 24), KVO_FONT_ERR_PARAM);
  // A refused size leaves no usable cell behind; the geometry of the last accepted size is not
  // kept.
  EXPECT_EQ(kvo_font_get_cell().cell_w, 0);
}

TEST_F(FontTest, PositionShiftClampsAtZero) {
  struct Case {
    int shift, x, y, ox, oy;
  } cases[] = {{2, 10, 100, 10, 100 - 60},
               {2, 10, 20, 10, 0},
               {1, 100, 10, 100 - 20, 10},
               {1, 5, 10, 0, 10}};
  kvo_font_set_size(0, 36, 36, 4, 24);  // cell 40 x 60
  for (const auto& c : cases) {
    kvo_font_set_direction(c.shift == 1, c.shift);
    // Vertically the last spacing widens the cell, so it drops from 24 to 4 to keep 36 + 4 = 40.
    // The size has to be set again here because the direction has just changed.
    if (c.shift == 1) kvo_font_set_size(0, 36, 36, 4, 4);  // vertical: cell 40 wide
    int ox, oy;
    kvo_font_cell_origin(c.x, c.y, &ox, &oy);
    EXPECT_EQ(ox, c.ox);
    EXPECT_EQ(oy, c.oy);
  }
}

TEST_F(FontTest, ClearedCellIsTheBackgroundRectangle) {
  Canvas cv(20, 20);
  cv.target();
  colours();
  kvo_font_set_size(0, 6, 4, 2, 2);         // cell 8 x 6
  ASSERT_EQ(kvo_font_clear_cell(3, 9), 6);  // origin (3, 3)
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(cv.at(x, y), (x >= 3 && x < 11 && y >= 3 && y < 9) ? BG : 0) << x << "," << y;
  EXPECT_TRUE(cv.border_intact());
}

TEST_F(FontTest, DrcsAtItsOwnSize) {
  Canvas cv(8, 4);
  cv.target();
  colours();
  // Depth 0: one bit a pixel, a continuous stream over rows of 5.
  const uint8_t mono[] = {0b10001'011, 0b10'10101'0};
  ASSERT_EQ(kvo_fontDraw_drawBitmapDRCS(0, 1, 0, 5, 3, mono), 0);
  EXPECT_EQ(cv.picture(),
            ".#...#..\n"
            "..###...\n"
            ".#.#.#..\n"
            "........\n");
  EXPECT_EQ(cv.count(FG), 8);
  // Depth 1: two bits; a row of 3 pixels ends inside a byte and the next row
  // continues in it. 0 leaves, 1 the fourth colour, 2 the second, 3 the foreground.
  Canvas c2(3, 2, 7);
  c2.target();
  const uint8_t two[] = {0b00'01'10'11, 0b11'10'00'00};
  ASSERT_EQ(kvo_fontDraw_drawBitmapDRCS(1, 0, 0, 3, 2, two), 0);
  EXPECT_EQ(c2.at(0, 0), 7);
  EXPECT_EQ(c2.at(1, 0), FOURTH);
  EXPECT_EQ(c2.at(2, 0), SECOND);
  EXPECT_EQ(c2.at(0, 1), FG);
  EXPECT_EQ(c2.at(1, 1), FG);
  EXPECT_EQ(c2.at(2, 1), SECOND);
  EXPECT_EQ(kvo_fontDraw_drawBitmapDRCS(2, 0, 0, 3, 2, two), KVO_FONT_ERR_PARAM);
}

TEST_F(FontTest, DrcsCellPlacesThePatternAtTheGlyphOffset) {
  Canvas cv(12, 10);
  cv.target();
  colours();
  kvo_font_set_size(0, 4, 4, 4, 4);  // cell 8 x 8, offsets 2, 2
  const uint8_t all[2] = {0xFF, 0xFF};
  ASSERT_EQ(kvo_font_draw_drcs(0, 0, 0, 4, 4, all), 0);  // y 0 clamps the origin to 0
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      // The whole 8 x 8 cell is painted with the background first, and the 4 x 4 pattern then lies
      // at offset 2 on both axes. Pixels past the cell keep the 0 of the canvas.
      uint16_t want = (x >= 2 && x < 6 && y >= 2 && y < 6) ? FG : (x < 8 && y < 8) ? BG : 0;
      EXPECT_EQ(cv.at(x, y), want) << x << "," << y;
    }
}

TEST_F(FontTest, ScaledDrcsIsNearestNeighbour) {
  // 3 x 2 source, columns 1, 0, 1 and rows alike, scaled to 7 x 5.
  const int sw = 3, sh = 2, dw = 7, dh = 5;
  const uint8_t pattern[] = {0b101'010'00};
  Canvas cv(dw, dh);
  cv.target();
  colours();
  kvo_font_set_size(0, dw, dh, 0, 0);  // cell = glyph, no offset
  // Passing dh as y puts the origin at row 0, since the cell height is taken off it.
  ASSERT_EQ(kvo_font_draw_drcs_scaled(0, 0, dh, dw, dh, sw, sh, pattern), 0);
  for (int i = 0; i < dh; ++i)
    for (int j = 0; j < dw; ++j) {
      // Integer division picks the source pixel. For j = 0 to 6, j * 3 / 7 gives 0, 0, 0, 1, 1, 2,
      // 2, and for i = 0 to 4, i * 2 / 5 gives 0, 0, 0, 1, 1. An implementation that rounds would
      // move these edges and fail.
      const int sy = i * sh / dh, sx = j * sw / dw;
      const bool on = (sy == 0) ? (sx != 1) : (sx == 1);
      EXPECT_EQ(cv.at(j, i), on ? FG : BG) << j << "," << i;
    }
  EXPECT_TRUE(cv.border_intact());
  // Scaling down by two keeps every other pixel.
  const uint16_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Canvas c2(2, 2);
  c2.target();
  // Destination 0 and 1 map to source 0 and 2 on each axis, so the picks are indices 0, 2, 8 and
  // 10, holding 1, 3, 9 and 11.
  ASSERT_EQ(kvo_fontDraw_scaleBitmapDRCS(src, 4, 4, 0, 0, 2, 2), 0);
  EXPECT_EQ(c2.at(0, 0), 1);
  EXPECT_EQ(c2.at(1, 0), 3);
  EXPECT_EQ(c2.at(0, 1), 9);
  EXPECT_EQ(c2.at(1, 1), 11);
}

TEST_F(FontTest, ScaledDrcsLargerThanTheUsualScratchPlane) {
  // A pattern of 100 x 90 (more pixels than a 72 x 72 plane holds), all set,
  // scaled down into a 10 x 9 cell: drawn whole, nothing outside the cell.
  const int sw = 100, sh = 90, dw = 10, dh = 9;
  // Rounds up to whole bytes: 9000 one-bit pixels need 1125. The plane named above would hold only
  // 5184.
  std::vector<uint8_t> pattern((sw * sh + 7) / 8, 0xFF);
  Canvas cv(dw, dh);
  cv.target();
  colours();
  kvo_font_set_size(0, dw, dh, 0, 0);
  ASSERT_EQ(kvo_font_draw_drcs_scaled(0, 0, dh, dw, dh, sw, sh, pattern.data()), 0);
  EXPECT_EQ(cv.count(FG), dw * dh);
  EXPECT_TRUE(cv.border_intact());
}

TEST_F(FontTest, EnclosureSidesInBothDirections) {
  // In the pictures '#' is the line colour, 'b' the background and '.' an untouched pixel. The
  // vertical pictures are the horizontal ones turned clockwise: bit 1 goes from the lower side to
  // the left, 4 from the top to the right, 8 from the left to the top and 2 from the right to the
  // lower side. Bit 2 also paints background just past the ends of its side.
  struct Case {
    int vertical, bits;
    const char* picture;
  } cases[] = {
      {0, 1, "......\n......\n......\n######\n......\n......\n"},
      {0, 4, "######\n......\n......\n......\n......\n......\n"},
      {0, 8, "#.....\n#.....\n#.....\n......\n......\n......\n"},
      {0, 2, "...#bb\n...#..\n...#..\n...#bb\n......\n......\n"},
      {1, 1, "#.....\n#.....\n#.....\n#.....\n#.....\n#.....\n"},
      {1, 4, "...#..\n...#..\n...#..\n...#..\n...#..\n...#..\n"},
      {1, 8, "###...\n......\n......\n......\n......\n......\n"},
      {1, 2, "......\n......\n......\n####..\nb..b..\nb..b..\n"},
  };
  for (const auto& c : cases) {
    Canvas cv(6, 6);
    cv.target();
    colours();
    kvo_font_set_direction(c.vertical, c.vertical ? 1 : 2);
    ASSERT_EQ(kvo_fontDraw_drawBox(0, 0, 6, 6, c.bits), 0);
    std::string got;
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 6; ++x) got += cv.at(x, y) == LINE ? '#' : cv.at(x, y) == BG ? 'b' : '.';
      got += '\n';
    }
    EXPECT_EQ(got, c.picture) << "vertical " << c.vertical << " bits " << c.bits;
  }
  EXPECT_EQ(kvo_fontDraw_drawBox(0, 0, 0, 6, 1), KVO_FONT_ERR_PARAM);
}

TEST_F(FontTest, Underline) {
  for (int vertical : {0, 1}) {
    Canvas cv(5, 4);
    cv.target();
    colours();
    kvo_font_set_direction(vertical, vertical ? 1 : 2);
    ASSERT_EQ(kvo_fontDraw_drawUnderline(0, 0, 5, 4), 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        // Vertical text carries its line along the right edge of the cell, horizontal text along
        // the bottom.
        const bool on = vertical ? x == 4 : y == 3;
        EXPECT_EQ(cv.at(x, y), on ? LINE : 0) << vertical << " " << x << "," << y;
      }
  }
}

TEST_F(FontTest, EverythingIsClippedAtEachEdge) {
  // Pattern, box, underline, fill and scaled DRCS placed over each edge.
  static uint8_t full[255 * 255 / 4 + 1];
  std::fill(std::begin(full), std::end(full), 0xFF);
  // The first four positions overlap one edge each; a 24-pixel pattern at -20, for instance, keeps
  // 4 columns. The last two lie wholly outside, since 255 pixels from -300 end before 0.
  const int at[][2] = {{-20, 5}, {25, 5}, {5, -20}, {5, 25}, {-300, -300}, {300, 300}};
  for (auto [x, y] : at) {
    Canvas cv(30, 30);
    cv.target();
    colours();
    SCOPED_TRACE(testing::Message() << x << "," << y);
    kvo_fontDraw_drawBitmapDRCS(0, x, y, 24, 24, full);
    kvo_fontDraw_drawBitmapDRCS(1, x, y, 255, 255, full);
    kvo_fontDraw_drawBox(x, y, 40, 40, 0xF);
    kvo_font_set_direction(1, 1);
    kvo_fontDraw_drawBox(x, y, 40, 40, 0xF);
    kvo_fontDraw_drawUnderline(x, y, 40, 40);
    kvo_fontDraw_clearFontBG(x, y, 40, 40);
    kvo_fontDraw_scaleBitmapDRCS(cv.buf.data(), 16, 16, x, y, 255, 255);
    kvo_font_set_size(5, 100, 100, 24, 24);
    kvo_font_draw_drcs(1, x, y, 255, 255, full);
    kvo_font_draw_drcs_scaled(1, x, y, 200, 200, 255, 255, full);
    kvo_font_clear_cell(x, y);
    EXPECT_TRUE(cv.border_intact());
  }
  // A glyph bitmap wider than the region is refused whole; rows below are dropped.
  Canvas cv(8, 4);
  cv.target();
  const uint8_t bits[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The width check counts the position too: 1 + 8 is 9 in a region of 8. The next call fits
  // across but starts at row 2, so 2 of its 4 rows remain, 2 * 8 = 16 pixels.
  EXPECT_EQ(kvo_fontDraw_drawBitmapMono(1, 0, 8, 4, 1, bits), KVO_FONT_ERR_WIDTH);
  EXPECT_EQ(cv.count(FG), 0);
  EXPECT_EQ(kvo_fontDraw_drawBitmapMono(0, 2, 8, 4, 1, bits), 0);
  EXPECT_EQ(cv.count(FG), 16);
  EXPECT_TRUE(cv.border_intact());
  EXPECT_EQ(kvo_font_draw_drcs_scaled(0, 0, 0, 10, 10, 256, 4, full), KVO_FONT_ERR_PARAM);
}

TEST_F(FontTest, GreyLevels) {
  Canvas cv(5, 1);
  cv.target();
  colours();
  // Level 0 writes nothing, and 15 and above write the plain foreground. In between, the expected
  // pixel over 0 has 15 minus the level in its top four bits: 15 - 1 = 14 and 15 - 14 = 1.
  const uint8_t levels[5] = {0, 1, 14, 15, 255};
  ASSERT_EQ(kvo_fontDraw_drawBitmapGrey256(0, 0, 5, 1, 5, levels), 0);
  EXPECT_EQ(cv.at(0, 0), 0);
  EXPECT_EQ(cv.at(1, 0), 14 * 4096);
  EXPECT_EQ(cv.at(2, 0), 4096);
  EXPECT_EQ(cv.at(3, 0), FG);
  EXPECT_EQ(cv.at(4, 0), FG);
}

TEST_F(FontTest, NoTargetNoDrawing) {
  const uint8_t p[1] = {0xFF};
  // No test step has set a target yet, so this relies on kvo_fontDraw_init in the fixture leaving
  // the renderer without one.
  EXPECT_EQ(kvo_fontDraw_drawBitmapDRCS(0, 0, 0, 1, 1, p), KVO_FONT_ERR_TARGET);
  EXPECT_EQ(kvo_font_set_buffer(nullptr), KVO_FONT_ERR_PARAM);
  EXPECT_EQ(kvo_font_set_region(0, 5, 5), KVO_FONT_ERR_PARAM);
  EXPECT_EQ(kvo_font_draw_string(nullptr, 0, 0, 10), KVO_FONT_ERR_PARAM);
}

// ---- glyphs from the caption font ----

TEST_F(FontTest, GlyphsStayInTheirCellInBothModes) {
  REQUIRE_FONT();
  colours();
  const uint32_t codes[] = {0x5B57, 0x3042, 'A', 'g', 0x00C5, 0x00C9, '|', 0xFF21, 0x2015, 0x3000};
  for (int vertical : {0, 1})
    for (int flags : {0x00, 0x10})
      for (uint32_t code : codes) {
        Canvas cv(100, 100);
        cv.target();
        kvo_font_set_direction(vertical, vertical ? 1 : 2);
        ASSERT_EQ(kvo_font_set_size(0, 36, 36, 4, 24), 0);
        const kvo_font_cell cell = kvo_font_get_cell();
        // Keeps the whole cell inside the canvas. Horizontally it is 40 x 60 with its origin at
        // (10, 80 - 60); vertically it is 60 x 40 with its origin at (60 - 30, 10).
        const int x = vertical ? 60 : 10, y = vertical ? 10 : 80;
        int ox, oy;
        kvo_font_cell_origin(x, y, &ox, &oy);
        int r = kvo_font_draw_char(flags, 0, code, x, y);
        SCOPED_TRACE(testing::Message()
                     << std::hex << code << " flags " << flags << " vertical " << vertical);
        // The return value is the advance along the writing direction, without the spacing.
        EXPECT_EQ(r, vertical ? cell.glyph_h : cell.glyph_w);
        int ink = 0;
        for (int yy = 0; yy < 100; ++yy)
          for (int xx = 0; xx < 100; ++xx) {
            const uint16_t v = cv.at(xx, yy);
            const bool in_cell =
                xx >= ox && xx < ox + cell.cell_w && yy >= oy && yy < oy + cell.cell_h;
            if (!in_cell) {
              EXPECT_EQ(v, 0) << "outside the cell at " << xx << "," << yy;
              continue;
            }
            if (v == BG) continue;
            ++ink;
            // Mono glyphs never blend; ink starts at the glyph row, never above it.
            if (!(flags & 0x10)) {
              EXPECT_EQ(v, FG);
            }
            EXPECT_GE(yy, oy + cell.off_y);
          }
        // U+3000 is the ideographic space, which has no ink but still advances and clears its
        // cell.
        if (code != 0x3000) {
          EXPECT_GT(ink, 0);
        }
      }
}

TEST_F(FontTest, AdvanceIsTheGlyphWidthAndAccentsShareTheCell) {
  REQUIRE_FONT();
  colours();
  ASSERT_EQ(kvo_font_set_size(0, 36, 36, 4, 24), 0);
  Canvas cv(200, 80);
  cv.target();
  EXPECT_EQ(kvo_fontFT_drawChar(0, 0x5B57, 0, 0), 36);  // full-width glyph advance
  Canvas a(60, 80), b(60, 80);
  a.target();
  kvo_font_draw_char(0, 0, 'e', 0, 70);
  const int plain = a.count(FG);
  b.target();
  // The second argument is a further character drawn into the same cell. Without blending, each
  // inked pixel is exactly FG, so the count compares ink.
  kvo_font_draw_char(0, 0x00B4, 'e', 0, 70);  // acute over e, one cell
  EXPECT_GT(b.count(FG), plain);
}

TEST_F(FontTest, DrawStringWrapsAtTheRegionEdge) {
  REQUIRE_FONT();
  colours();
  ASSERT_EQ(kvo_font_set_size(0, 20, 20, 0, 0), 0);
  Canvas cv(50, 60);
  cv.target();
  const uint16_t text[] = {0x5B57, 0x5B57, 0x5B57, 0};
  ASSERT_EQ(kvo_font_draw_string(text, 0, 0, 25), 0);
  int bottom = 0;
  // The first line covers rows 5 to 24, because y = 25 less the cell height of 20 is 5. Two
  // characters take 40 of the 50 columns and a third would end at 60, so it belongs to the line
  // starting at row 25.
  for (int y = 25; y < 60; ++y)
    for (int x = 0; x < 50; ++x) bottom += cv.at(x, y) == FG;
  EXPECT_GT(bottom, 0);  // the third character went to the next line
  EXPECT_TRUE(cv.border_intact());
}

TEST_F(FontTest, StandInFontCoversTheCharacterTables) {
  REQUIRE_FONT();
  // Cells of the additional symbols the font has no glyph for.
  const uint16_t missing[] = {0x57B7, 0x73A8, 0x7421, 0x7575, 0x7B7F, 0x27A1};
  int checked = 0;
  for (int i = 0; i < 7808; ++i) {
    const uint16_t u = CCPARS_conv_tables.jis[i];
    if (!u) continue;
    ++checked;
    EXPECT_NE(kvo_fontFT_char_index(u), 0u) << "JIS cell " << i << " U+" << std::hex << u;
  }
  for (int i = 0; i < 940; ++i) {
    const uint16_t u = CCPARS_conv_tables.additional_symbols[i];
    // Zero marks an empty table cell, and U+E000 to U+F8FF is the private use area, where no
    // common glyph can be expected.
    if (!u || (u >= 0xE000 && u <= 0xF8FF)) continue;
    if (std::find(std::begin(missing), std::end(missing), u) != std::end(missing)) {
      // Listed symbols must really be absent, index 0 meaning no glyph, so the exception list
      // cannot outlive its reason.
      EXPECT_EQ(kvo_fontFT_char_index(u), 0u)
          << "now has U+" << std::hex << u << ": shorten the list";
      continue;
    }
    ++checked;
    EXPECT_NE(kvo_fontFT_char_index(u), 0u) << "additional symbol U+" << std::hex << u;
  }
  // Keeps the test from passing on empty tables, where both loops would skip each entry.
  EXPECT_GT(checked, 6000);
}

}  // namespace
