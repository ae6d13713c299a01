// The 8-unit code: designations, shifts, controls, CSI, macros, colours and
// cursor movement.
#include <string>

#include "tests/captions/parser/parser_fixture.h"

using namespace captest;

namespace {

using Bytes = std::vector<uint8_t>;

// Adds nothing to ParserTest; it gives these tests a suite name of their own and the use of ctx,
// rec, walk() and init(). What one walk leaves in ctx stays for the next walk of the same test, so
// several tests below depend on the order of their steps.
class CodeTest : public ParserTest {};

TEST_F(CodeTest, DefaultDesignationsPerType) {
  struct Case {
    int isdbt_type;
    CCPARS_GSet expected;
  } cases[] = {
      {1, {{1, 2, 5, 13}, 3, 0}}, {0, {{1, 2, 5, 13}, 3, 0}}, {2, {{2, 2, 3, 4}, 0, 2}},
      {4, {{2, 2, 3, 4}, 0, 2}},  {3, {{1, 2, 5, 28}, 0, 2}},
  };
  for (const auto& c : cases) {
    // The first argument picks the designation table and the second the service type. Types 0 and
    // 1 share a row, as do 2 and 4; type 3 differs from type 1 by set 28 in G3, GL on G0 and GR on
    // G2.
    CCPARS_Set_Default_GSet(1, c.isdbt_type);
    const CCPARS_GSet* g = CCPARS_Get_GSet(1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g->g[i], c.expected.g[i]) << c.isdbt_type << " G" << i;
    EXPECT_EQ(g->gl, c.expected.gl) << c.isdbt_type;
    EXPECT_EQ(g->gr, c.expected.gr) << c.isdbt_type;
  }
}

TEST_F(CodeTest, GraphicCharactersThroughGlAndGr) {
  // Nine bytes give six characters: 0x30 0x21 pair up as one kanji, 0x0E and 0x19 only shift and
  // draw nothing, and the other five bytes are one character each.
  ASSERT_EQ(walk({0x30, 0x21, 0xA4, 0xA2, 0x0E, 0x41, 0x19, 0x21, 0x42}), 0);
  ASSERT_EQ(rec.drawn.size(), 6u);
  EXPECT_EQ(rec.drawn[0].set_type, CCPARS_CS_KANJI);  // GL = G0, two bytes
  EXPECT_EQ(rec.drawn[0].byte1, 0x30);
  EXPECT_EQ(rec.drawn[0].byte2, 0x21);
  EXPECT_EQ(rec.drawn[1].set_type, CCPARS_CS_HIRAGANA);  // GR = G2, one byte as received
  EXPECT_EQ(rec.drawn[1].byte1, 0xA4);
  EXPECT_EQ(rec.drawn[2].set_type, CCPARS_CS_HIRAGANA);
  EXPECT_EQ(rec.drawn[3].set_type, CCPARS_CS_ALNUM);     // after LS1
  EXPECT_EQ(rec.drawn[4].set_type, CCPARS_CS_HIRAGANA);  // single shift to G2 for one character
  EXPECT_EQ(rec.drawn[4].byte1, 0x21);
  EXPECT_EQ(rec.drawn[5].set_type, CCPARS_CS_ALNUM);  // back to GL = G1
  EXPECT_EQ(rec.drawn[5].byte1, 0x42);
}

TEST_F(CodeTest, SingleShiftEndsAfterOneCharacter) {
  // Once the shift is spent, 0x30 0x21 must be read as one two-byte kanji. If it lasted longer,
  // the three bytes would come out as three hiragana.
  ASSERT_EQ(walk({0x19, 0x21, 0x30, 0x21}), 0);
  ASSERT_EQ(rec.drawn.size(), 2u);
  EXPECT_EQ(rec.drawn[0].set_type, CCPARS_CS_HIRAGANA);
  EXPECT_EQ(rec.drawn[1].set_type, CCPARS_CS_KANJI);
}

TEST_F(CodeTest, EscapeDesignations) {
  // ESC ( J: G0 alphanumeric; ESC $ ) B: G1 kanji; ESC + 0x20 A: G3 DRCS-1; ESC o: GL = G3.
  ASSERT_EQ(
      walk({0x1B, 0x28, 0x4A, 0x1B, 0x24, 0x29, 0x42, 0x1B, 0x2B, 0x20, 0x41, 0x1B, 0x6F, 0x21}),
      0);
  // The pointer is fetched once and read again after the second walk, so CCPARS_Get_GSet has to
  // give the live table and not a snapshot.
  const CCPARS_GSet* g = CCPARS_Get_GSet(0);
  EXPECT_EQ(g->g[0], 2);
  EXPECT_EQ(g->g[1], 1);
  EXPECT_EQ(g->g[3], 13);
  EXPECT_EQ(g->gl, 3);
  ASSERT_EQ(rec.drawn.size(), 1u);
  EXPECT_EQ(rec.drawn[0].set_type, 13);
  // ESC $ B designates G0; ESC | sets GR = G3.
  ASSERT_EQ(walk({0x1B, 0x24, 0x42, 0x1B, 0x7C}), 0);
  EXPECT_EQ(g->g[0], 1);
  EXPECT_EQ(g->gr, 3);
}

TEST_F(CodeTest, FinalByteTables) {
  const std::pair<int, int> gsets[] = {{0x42, 1}, {0x39, 1},  {0x4A, 2},  {0x36, 2}, {0x4B, 3},
                                       {0x4C, 4}, {0x30, 5},  {0x37, 5},  {0x31, 6}, {0x38, 6},
                                       {0x32, 7}, {0x35, 10}, {0x49, 11}, {0x7A, 1}};
  // 0x7A designates no set and falls back to 1, the kanji set.
  for (auto [f, set] : gsets) EXPECT_EQ(CCPARS_GSet_FinalByte(f), set) << std::hex << f;
  // DRCS final bytes count up from 12: 0x40 gives 12, 0x41 gives 13 and 0x4F gives 12 + 15 = 27.
  // 0x70 is the macro set, 28, while 0x50, just past the run, falls back to 13.
  EXPECT_EQ(CCPARS_DRCS_FinalByte(0x40), 12);
  EXPECT_EQ(CCPARS_DRCS_FinalByte(0x4F), 27);
  EXPECT_EQ(CCPARS_DRCS_FinalByte(0x70), 28);
  EXPECT_EQ(CCPARS_DRCS_FinalByte(0x50), 13);
  CCPARS_Set_IsdbtType(0, 2);  // Brazil: wrong bytes fall back to the Latin sets
  EXPECT_EQ(CCPARS_GSet_FinalByte(0x7A), 2);
  EXPECT_EQ(CCPARS_DRCS_FinalByte(0x50), 3);
}

TEST_F(CodeTest, JapanOneSegConsumesShiftsAlone) {
  init(1);
  // ESC alone; the byte after it (0x28) is a GL character: DRCS-1.
  ASSERT_EQ(walk({0x1B, 0x28, 0x0E, 0x19, 0xB0, 0xA1}), 0);
  // Six bytes give two characters: ESC, 0x0E and 0x19 are each swallowed without effect, and 0xB0
  // 0xA1 are read together through GR.
  ASSERT_EQ(rec.drawn.size(), 2u);
  EXPECT_EQ(rec.drawn[0].set_type, 13);
  EXPECT_EQ(rec.drawn[0].byte1, 0x28);
  EXPECT_EQ(rec.drawn[1].set_type, CCPARS_CS_KANJI);  // GR = G0 kanji
  EXPECT_EQ(CCPARS_Get_GSet(0)->gl, 3);
}

TEST_F(CodeTest, BrazilOneSegSs3TakesTheNextByteFromG3) {
  init(2);
  // 0x1D reaches into G3 for 0x61 only; 0x41 comes from G0 again, and GL itself is never changed.
  ASSERT_EQ(walk({0x1D, 0x61, 0x41}), 0);
  ASSERT_EQ(rec.drawn.size(), 2u);
  EXPECT_EQ(rec.drawn[0].set_type, CCPARS_CS_LATIN_SPECIAL);
  EXPECT_EQ(rec.drawn[0].byte1, 0x61);
  EXPECT_EQ(rec.drawn[1].set_type, CCPARS_CS_ALNUM);
  EXPECT_EQ(CCPARS_Get_GSet(0)->gl, 0);
}

TEST_F(CodeTest, FirstCodeOpensThePage) {
  ASSERT_EQ(walk({0x0C, 0x0E, 0x41}), 0);
  // Request 0 opens the page and comes before the request of the code that caused it. Its argument
  // is 1 when that first code is CS (0x0C) and 0 for anything else, as the second walk shows with
  // 0x20.
  EXPECT_EQ(requests(), (std::vector<int>{0, 3}));
  EXPECT_EQ(rec.requests[0].arg, 1);
  EXPECT_EQ(ctx.cs_seen, 1);
  // A zero count makes the next code the first one again; without this the second walk would not
  // open a page.
  ctx.code_count = 0;
  rec = Recorder{};
  ASSERT_EQ(walk({0x20, 0x7F}), 0);
  EXPECT_EQ(requests(), (std::vector<int>{0, 4, 5}));
  EXPECT_EQ(rec.requests[0].arg, 0);
  // Management bodies do not open pages.
  rec = Recorder{};
  ctx.code_count = 0;
  ASSERT_EQ(walk({0x0C}, 1), 0);
  EXPECT_EQ(requests(), (std::vector<int>{3}));
}

TEST_F(CodeTest, ModeBitsOfControls) {
  struct Case {
    const char* name;
    Bytes code;
    // Whole mode words, so a row also shows which bits must survive. SSZ on 0x0181 drops the
    // double-size bits 0x0180 and sets 0x0060; CS on 0x05FD clears 0x01E4 and leaves 0x0419, which
    // includes 0x0010, the bit HLC sets.
    uint16_t before, after;
  } cases[] = {
      {"SSZ", {0x88}, 0x0181, 0x0061},
      {"MSZ", {0x89}, 0x0041, 0x0021},
      {"NSZ", {0x8A}, 0x01E1, 0x0001},
      {"SZX double height", {0x8B, 0x41}, 0x0021, 0x0101},
      {"SZX double width", {0x8B, 0x44}, 0x0001, 0x0081},
      {"SZX both", {0x8B, 0x45}, 0x0001, 0x0181},
      {"CS keeps flash and held accent", {0x0C}, 0x05FD, 0x0419},
      {"STL", {0x9A}, 0x0001, 0x0005},
      {"SPL", {0x99}, 0x0005, 0x0001},
      {"FLC on", {0x91, 0x40}, 0x0001, 0x0009},
      {"FLC on 0x47", {0x91, 0x47}, 0x0001, 0x0009},
      {"FLC off", {0x91, 0x4F}, 0x0009, 0x0001},
      {"HLC sides", {0x97, 0x45}, 0x0001, 0x0011},
      {"HLC end", {0x97, 0x40}, 0x0011, 0x0001},
      {"RPC to end", {0x98, 0x40}, 0x0001, 0x0201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.mode = c.before;
    ASSERT_EQ(walk(c.code), 0);
    EXPECT_EQ(ctx.mode, c.after);
  }
  // flash_seen stays at 1 although a later row switched flashing off: it records that flashing
  // occurred, not that it is on. hlc, in contrast, is back at 0 after the closing HLC.
  EXPECT_EQ(ctx.flash_seen, 1);
  EXPECT_EQ(ctx.hlc, 0);
}

TEST_F(CodeTest, ColoursAndPalettes) {
  struct Case {
    const char* name;
    Bytes code;
    // The entry is palette * 16 + colour. COL takes the colour from its low four bits, so 0x4A
    // gives 10; GRF is colour 2, which under palette 1 is 16 + 2 = 18. Palette 8 would give 130,
    // past the table, and the colour is left alone.
    int fg, bg, half_fg, half_bg;  // CLUT entries expected, -1 unchanged
  } cases[] = {
      {"RDF", {0x81}, 1, -1, -1, -1},
      {"COL foreground", {0x90, 0x4A}, 10, -1, -1, -1},
      {"COL background", {0x90, 0x52}, -1, 2, -1, -1},
      {"COL half-tone foreground", {0x90, 0x63}, -1, -1, 3, -1},
      {"COL half-tone background", {0x90, 0x74}, -1, -1, -1, 4},
      {"COL below 0x48 does nothing", {0x90, 0x45}, -1, -1, -1, -1},
      {"palette 1 then GRF", {0x90, 0x20, 0x41, 0x82}, 18, -1, -1, -1},
      {"palette 8 is outside the table", {0x90, 0x20, 0x48, 0x82}, -1, -1, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The palette outlives a walk, so it is put back for each row; otherwise palette 1 could leak
    // into the rows after it.
    ctx.palette = 0;
    // 0x1234 is a marker: a field still holding it was not written by the control.
    ctx.fg_color = ctx.bg_color = ctx.half_fg_color = ctx.half_bg_color = 0x1234;
    ASSERT_EQ(walk(c.code), 0);
    EXPECT_EQ(ctx.fg_color, c.fg < 0 ? 0x1234 : CCPARS_CLUT[c.fg]);
    EXPECT_EQ(ctx.bg_color, c.bg < 0 ? 0x1234 : CCPARS_CLUT[c.bg]);
    EXPECT_EQ(ctx.half_fg_color, c.half_fg < 0 ? 0x1234 : CCPARS_CLUT[c.half_fg]);
    EXPECT_EQ(ctx.half_bg_color, c.half_bg < 0 ? 0x1234 : CCPARS_CLUT[c.half_bg]);
  }
}

TEST_F(CodeTest, PolarityInversionSavesSwapsAndRestores) {
  ctx.fg_color = 1, ctx.bg_color = 2, ctx.half_fg_color = 3, ctx.half_bg_color = 4;
  ASSERT_EQ(walk({0x93, 0x41}), 0);
  EXPECT_EQ(ctx.fg_color, 2);
  EXPECT_EQ(ctx.bg_color, 1);
  EXPECT_EQ(ctx.half_fg_color, 4);
  EXPECT_EQ(ctx.half_bg_color, 3);
  // A second save would store the already swapped colours, and the restore below would then give
  // foreground 2 instead of 1.
  ASSERT_EQ(walk({0x93, 0x41}), 0);  // saved once only
  ASSERT_EQ(walk({0x93, 0x40}), 0);
  EXPECT_EQ(ctx.fg_color, 1);
  EXPECT_EQ(ctx.half_bg_color, 4);
}

TEST_F(CodeTest, RepeatToTheEndOfTheLine) {
  // Cell 40 wide (36 + 4) on a 960-pixel line from x = 200.
  ctx.act_x = 200;
  ASSERT_EQ(walk({0x98, 0x40}), 0);
  // RPC with 0x40 only sets a mode bit; the count is worked out by the next forward move, from x
  // before that move. From 200 it is 760 / 40 = 19, where 240 would give 18. The bit is then
  // cleared so that the count is taken once.
  CCPARS_Cursor_Forward(&ctx, 0, 1, 0);
  EXPECT_EQ(ctx.repeat_count, (960 - 200) / 40);
  EXPECT_EQ(ctx.mode & SUBTITLE_MODE_REPEAT_TO_END, 0);
  // Any other parameter is the count itself in its low bits: 0x43 means 3.
  ASSERT_EQ(walk({0x98, 0x43}), 0);
  EXPECT_EQ(ctx.repeat_count, 3);
}

TEST_F(CodeTest, CsiSequences) {
  // A second argument of 1 walks the bytes as a management body: the sizes land in the mngr_
  // fields, which CCPARS_Parse_Pos_Init later copies to the page.
  ASSERT_EQ(walk({0x9B, '9', ' ', 'S'}, 1), 0);  // SWF 9 in management
  EXPECT_EQ(ctx.mngr_sdf_w, 720);
  EXPECT_EQ(ctx.mngr_sdf_h, 480);
  ASSERT_EQ(walk({0x9B, '6', '2', '0', ';', '4', '8', '0', ' ', 'V'}, 1), 0);
  EXPECT_EQ(ctx.mngr_sdf_w, 620);
  ASSERT_EQ(walk({0x9B, '3', '0', ';', '3', '2', ' ', 'W'}, 1), 0);
  EXPECT_EQ(ctx.mngr_font_w, 30);
  EXPECT_EQ(ctx.mngr_font_h, 32);
  ASSERT_EQ(walk({0x9B, '1', '7', '0', ';', '3', '0', ' ', '_'}, 1), 0);
  EXPECT_EQ(ctx.mngr_start_x, 170);
  // These spacings stay in force: the vspace of 7 is part of the SDP result further down.
  ASSERT_EQ(walk({0x9B, '5', ' ', 'X', 0x9B, '7', ' ', 'Y'}), 0);
  EXPECT_EQ(ctx.hspace, 5);
  EXPECT_EQ(ctx.vspace, 7);
  ASSERT_EQ(walk({0x9B, '1', '0', '0', ';', '2', '0', '0', ' ', 'a'}), 0);
  EXPECT_EQ(ctx.act_x, 100);
  EXPECT_EQ(ctx.act_y, 200);
  // Statement SDP: origin and the active position one cell down.
  ASSERT_EQ(walk({0x9B, '1', '0', ';', '2', '0', ' ', '_'}), 0);
  EXPECT_EQ(ctx.start_x, 10);
  // Origin 20, plus the font height 36, plus the line spacing 7: y is 63, because in horizontal
  // writing the position is the lower edge of the cell.
  EXPECT_EQ(ctx.act_y, 20 + 36 + 7);
  // Five parameters: the count is five, so the two-parameter ACPS refuses it.
  ASSERT_EQ(walk({0x9B, '1', ';', '2', ';', '3', ';', '4', ';', '5', ' ', 'a'}), 0);
  // Still the 10 left by SDP; neither 1 nor any later parameter was taken as x.
  EXPECT_EQ(ctx.act_x, 10);
  // Digits saturate instead of overflowing.
  ASSERT_EQ(
      walk({0x9B, '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', ';', '3', ' ', 'a'}),
      0);
  // Twelve nines would overflow 32 bits. The value stops at 65535, and the parameter after it is
  // still read correctly.
  EXPECT_EQ(ctx.act_x, 65535);
  EXPECT_EQ(ctx.act_y, 3);
  // A sequence cut by the end of the unit does nothing.
  ASSERT_EQ(walk({0x9B, '4', ';', '4'}), 0);
  EXPECT_EQ(ctx.act_y, 3);
  // RCS: the raster colour and the renderer's fill.
  rec = Recorder{};
  ASSERT_EQ(walk({0x9B, '1', '2', ' ', 'n'}), 0);
  EXPECT_EQ(ctx.raster_color, CCPARS_CLUT[12]);
  EXPECT_EQ(rec.requests.back().request, 9);
}

TEST_F(CodeTest, SwfVerticalOnFullSeg) {
  ASSERT_EQ(walk({0x9B, '8', ' ', 'S'}), 0);
  // The two low bits hold the writing direction, 1 for horizontal and 2 for vertical.
  EXPECT_EQ(ctx.mode & 3, SUBTITLE_MODE_VERTICAL);
  EXPECT_EQ(ctx.swf_w, 960);
  EXPECT_EQ(ctx.swf_h, 540);
  EXPECT_EQ(ctx.area_w, 960);
  EXPECT_EQ(ctx.hspace, 12);
  EXPECT_EQ(ctx.vspace, 24);
  // Vertical home: the right edge of the area, half a column in.
  EXPECT_EQ(ctx.act_x, 960 - (36 + 24) / 2);
  EXPECT_EQ(ctx.act_y, 0);
}

TEST_F(CodeTest, SizeChangeMovesTheBaseline) {
  ctx.act_y = 100;
  ASSERT_EQ(walk({0x9B, '2', '4', ';', '2', '4', ' ', 'W'}), 0);
  // The position marks the cell's lower edge, so a font 12 lower (36 to 24) moves it from 100 to
  // 88 and the top of the cell stays where it was.
  EXPECT_EQ(ctx.act_y, 100 - 12);
  EXPECT_EQ(ctx.font_w, 24);
}

TEST_F(CodeTest, TimeControls) {
  ctx.pts = 1000;
  ASSERT_EQ(walk({0x9D, 0x20, 0x45, 0x41}), 0);
  // Request 0 comes first, as for any first code; the time control then issues 6 before 7.
  ASSERT_GE(rec.requests.size(), 3u);
  EXPECT_EQ(rec.requests[1].request, 6);
  EXPECT_EQ(rec.requests[2].request, 7);
  EXPECT_EQ(rec.requests[2].arg, 0);
  // 0x45 carries 5 in its low six bits, in tenths of a second. The amount is the wait alone, 500
  // ms, without pts added.
  EXPECT_EQ(rec.requests[2].amount, 500);
  EXPECT_EQ(rec.drawn.size(), 1u);
  // A refused page emission abandons the unit.
  rec = Recorder{};
  // Has to follow the reset of rec, which would put the default answer back.
  rec.answer = 0;
  EXPECT_EQ(walk({0x9D, 0x20, 0x45, 0x41}), -1);
  EXPECT_TRUE(rec.drawn.empty());
}

TEST_F(CodeTest, TimeSkipsStayInsideTheUnit) {
  CCPARS_Char ch{};
  struct Case {
    Bytes code;
    size_t consumed;
  } cases[] = {
      {{0x9D, 0x29, '1', ';', '2', ' ', 0x41, 0x42, 0x43}, 8},
      {{0x9D, 0x29, '1', ';', '2'}, 5},   // no blank: up to the end only
      {{0x9D, 0x29, '1', ' ', 0x41}, 5},  // one of the two bytes after the blank
      {{0x9D, 0x28, 0x41, 0x42}, 3},
      {{0x9D}, 1},
      {{0x1C, 0x41}, 2},
      {{0x95, 0x40, 0x20, 0x21, 0x95, 0x4F, 0x41}, 6},
  };
  for (const auto& c : cases) {
    const uint8_t* end = c.code.data() + c.code.size();
    // Called directly rather than through walk(), to see exactly where reading resumes. In the
    // first row 2 + 3 + 1 + 2 = 8 bytes go, leaving 0x43; a truncated sequence must stop at end
    // and never step past it.
    const uint8_t* next = CCPARS_Ctrl_Code(&ctx, 0, bp, c.code.data(), end, &ch);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(static_cast<size_t>(next - c.code.data()), c.consumed) << std::hex << int(c.code[0]);
    EXPECT_LE(next, end);
  }
  EXPECT_EQ(CCPARS_Ctrl_Code(&ctx, 0, nullptr, cases[0].code.data(), cases[0].code.data() + 1, &ch),
            nullptr);
}

TEST_F(CodeTest, ControlsOutsideTheirTypesAreConsumedAlone) {
  init(1);
  CCPARS_Char ch{};
  const Bytes col = {0x90, 0x41, 0x42};
  const uint8_t* next = CCPARS_Ctrl_Code(&ctx, 0, bp, col.data(), col.data() + col.size(), &ch);
  // Only the control byte goes. Its parameter is not skipped and will be read as an ordinary code,
  // unlike on full-seg, where COL takes both.
  EXPECT_EQ(next, col.data() + 1);
  ctx.act_x = 17;
  ASSERT_EQ(walk({0x09}), 0);  // APF is a full-seg control
  EXPECT_EQ(ctx.act_x, 17);
}

TEST_F(CodeTest, MacrosDesignateTheDefaultSets) {
  struct Case {
    uint8_t macro;
    int g0, g1, g2;
  } cases[] = {
      {0x60, 1, 2, 5}, {0x63, 7, 9, 10}, {0x6A, 25, 26, 27}, {0x6E, 6, 5, 2}, {0x6F, 2, 7, 13}};
  for (const auto& c : cases) {
    // Type 1 starts with G3 = 13, GL = G3 and GR = G0, so the 28, 0 and 2 expected below can only
    // come from the macro.
    CCPARS_Set_Default_GSet(0, 1);
    ASSERT_EQ(CCPARS_Macro_Process(&ctx, c.macro), 0);
    const CCPARS_GSet* g = CCPARS_Get_GSet(0);
    EXPECT_EQ(g->g[0], c.g0);
    EXPECT_EQ(g->g[1], c.g1);
    EXPECT_EQ(g->g[2], c.g2);
    EXPECT_EQ(g->g[3], 28);
    EXPECT_EQ(g->gl, 0);
    EXPECT_EQ(g->gr, 2);
  }
  CCPARS_Set_Default_GSet(0, 3);
  // 0x5F is below the lowest macro in the table, 0x60, yet returns 0; -1 is the answer to a null
  // context.
  ASSERT_EQ(CCPARS_Macro_Process(&ctx, 0x5F), 0);
  EXPECT_EQ(CCPARS_Get_GSet(0)->g[3], 28);
  EXPECT_EQ(CCPARS_Macro_Process(nullptr, 0x60), -1);
  // A macro character through GL = G3 (type 3 puts the macro set there).
  ASSERT_EQ(walk({0x1B, 0x6F, 0x61}), 0);  // LS3, then macro 0x61
  EXPECT_EQ(CCPARS_Get_GSet(0)->g[1], 6);
  // LS3 had set GL to 3; running the macro puts it back to G0, so the codes after a macro no
  // longer select macros.
  EXPECT_EQ(CCPARS_Get_GSet(0)->gl, 0);
}

struct Move {
  const char* name;
  uint16_t mode;
  int x, y;
  void (*fn)(subtitle_ctx*, int, int, int);
  // need_init moves to the start of the line or page before counting: "down from the top" goes to
  // y = 60 first, then three lines down to 240. ex, ey and eline are the expected position and
  // line counter.
  int count, need_init;
  int ex, ey, eline;
};

TEST_F(CodeTest, CursorMovementTable) {
  // Area 960 x 540 at (0, 0); horizontal cell 40 x 60, vertical cell 60 x 40.
  const Move moves[] = {
      {"forward", 0x1, 0, 60, CCPARS_Cursor_Forward, 2, 0, 80, 60, 0},
      {"forward wraps", 0x1, 920, 60, CCPARS_Cursor_Forward, 1, 0, 0, 120, 1},
      {"forward wraps to the first line", 0x1, 920, 540, CCPARS_Cursor_Forward, 1, 0, 0, 60, 1},
      {"forward from the line start", 0x1, 500, 60, CCPARS_Cursor_Forward, 1, 1, 40, 60, 0},
      {"backward", 0x1, 80, 60, CCPARS_Cursor_Backward, 1, 0, 40, 60, 0},
      {"backward wraps", 0x1, 0, 120, CCPARS_Cursor_Backward, 1, 0, 920, 60, -1},
      {"down", 0x1, 40, 60, CCPARS_Cursor_Down, 2, 0, 40, 180, 2},
      {"down from the top", 0x1, 400, 300, CCPARS_Cursor_Down, 3, 1, 0, 240, 3},
      {"down wraps", 0x1, 0, 540, CCPARS_Cursor_Down, 1, 0, 0, 60, 1},
      {"up", 0x1, 0, 120, CCPARS_Cursor_Up, 1, 0, 0, 60, -1},
      {"up wraps", 0x1, 0, 60, CCPARS_Cursor_Up, 1, 0, 0, 540, -1},
      {"vertical forward", 0x2, 900, 0, CCPARS_Cursor_Forward, 1, 0, 900, 40, 0},
      {"vertical forward wraps", 0x2, 900, 500, CCPARS_Cursor_Forward, 1, 0, 840, 0, 1},
      {"vertical down", 0x2, 900, 100, CCPARS_Cursor_Down, 1, 0, 840, 100, 1},
      {"vertical up at the right edge", 0x2, 930, 100, CCPARS_Cursor_Up, 1, 0, 30, 100, -1},
      {"no writing bit", 0x0, 10, 10, CCPARS_Cursor_Forward, 1, 0, 10, 10, 0},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.name);
    ctx.mode = m.mode;
    // The full geometry is set again for each row, as the moves work on the shared ctx.
    ctx.font_w = ctx.font_h = 36;
    ctx.hspace = 4;
    ctx.vspace = 24;
    ctx.start_x = ctx.start_y = 0;
    ctx.area_w = 960;
    ctx.area_h = 540;
    ctx.act_x = m.x;
    ctx.act_y = m.y;
    ctx.line = 0;
    m.fn(&ctx, 0, m.count, m.need_init);
    EXPECT_EQ(ctx.act_x, m.ex);
    EXPECT_EQ(ctx.act_y, m.ey);
    EXPECT_EQ(ctx.line, m.eline);
  }
}

TEST_F(CodeTest, NewLineChecksTheNextCell) {
  ctx.act_x = 880;
  ctx.act_y = 60;
  // With the last argument 1 the line breaks only if another cell does not fit: 880 + 40 = 920
  // stays, while 921 + 40 = 961 is one pixel over.
  CCPARS_Cursor_CRLF(&ctx, 0, 1, 1);
  EXPECT_EQ(ctx.act_x, 880);  // 880 + 40 still fits
  ctx.act_x = 921;
  CCPARS_Cursor_CRLF(&ctx, 0, 1, 1);
  EXPECT_EQ(ctx.act_x, 0);
  EXPECT_EQ(ctx.act_y, 120);
  // x is 0 here and a cell would fit easily, but APR breaks the line all the same.
  ASSERT_EQ(walk({0x0D}), 0);  // APR: unconditional
  EXPECT_EQ(ctx.act_y, 180);
  EXPECT_EQ(ctx.line, 2);
}

TEST_F(CodeTest, OneSegRefusesVerticalMoves) {
  init(1);
  ctx.mode = SUBTITLE_MODE_VERTICAL;
  ctx.act_x = 5;
  ctx.act_y = 5;
  CCPARS_Cursor_Forward(&ctx, 0, 1, 0);
  CCPARS_Cursor_Down(&ctx, 0, 1, 0);
  EXPECT_EQ(ctx.act_x, 5);
  EXPECT_EQ(ctx.act_y, 5);
}

TEST_F(CodeTest, PositionInitialisation) {
  ctx.mngr_font_w = 30;
  ctx.mngr_font_h = 32;
  ctx.mngr_sdf_w = 620;
  ctx.mngr_sdf_h = 480;
  ctx.mngr_start_x = 170;
  ctx.mngr_start_y = 30;
  ctx.char_count = 9;
  // The third argument picks what is reset: 2 loads the management values into the page, 1 puts
  // the management values themselves back to defaults, and 8 is checked only for clearing the
  // character count.
  CCPARS_Parse_Pos_Init(&ctx, 0, 2, 0);
  EXPECT_EQ(ctx.font_w, 30);
  EXPECT_EQ(ctx.font_h, 32);
  EXPECT_EQ(ctx.hspace, 4);
  EXPECT_EQ(ctx.area_w, 620);
  EXPECT_EQ(ctx.start_x, 170);
  EXPECT_EQ(ctx.act_x, 170);
  // Origin 30, font height 32 and the default line spacing 24 give 86.
  EXPECT_EQ(ctx.act_y, 30 + 32 + 24);
  EXPECT_EQ(ctx.fg_color, CCPARS_CLUT[7]);
  EXPECT_EQ(ctx.half_bg_color, CCPARS_CLUT[30]);
  EXPECT_EQ(ctx.page_state, 2);
  EXPECT_EQ(ctx.char_count, 0);
  CCPARS_Parse_Pos_Init(&ctx, 0, 1, 0);  // management group type change
  EXPECT_EQ(ctx.mngr_sdf_w, 960);
  EXPECT_EQ(ctx.mngr_font_w, 0);
  EXPECT_EQ(ctx.start_x, 0);
  ctx.char_count = 4;
  CCPARS_Parse_Pos_Init(&ctx, 0, 8, 0);
  EXPECT_EQ(ctx.char_count, 0);
  // Page defaults by display format.
  const int formats[][4] = {
      {1, 1, 4, 24}, {2, 2, 12, 24}, {3, 1, 4, 16}, {4, 2, 8, 24}, {0, 1, 4, 24}};
  for (const auto& f : formats) {
    ctx.disp_format = f[0];
    // Sets the size, flash and other attribute bits but neither direction bit, so the result shows
    // that the format alone decides the mode and that the attributes are cleared.
    ctx.mode = 0x1FC;
    CCPARS_Parse_Default_Init(&ctx);
    EXPECT_EQ(ctx.mode, f[1]) << f[0];
    EXPECT_EQ(ctx.def_hspace, f[2]) << f[0];
    EXPECT_EQ(ctx.def_vspace, f[3]) << f[0];
  }
  init(2);  // one-seg keeps its own defaults
  ctx.mode = 0x21;
  CCPARS_Parse_Default_Init(&ctx);
  // Both the direction bit and the middle-size bit 0x0020 survive, where the full-seg formats
  // above reset the whole word.
  EXPECT_EQ(ctx.mode, 0x21);
}

}  // namespace
