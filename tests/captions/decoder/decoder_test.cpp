// The caption decoder and the drawing by character set: pages from PES, on
// the stand-in planes, with a settable stream clock.
#include "captions/parser/caption_stream_reader.h"
#include "tests/captions/decoder/decoder_fixture.h"
#include "tests/captions/png_test_util.h"

using namespace dectest;
using namespace captest;

namespace {

class Decoder : public DecoderTest {
 protected:
  // Points into the decoder's live state, so tests can set fields before calling the drawing code
  // and read back what it changed.
  subtitle_ctx* ctx(int type = 0) { return &subtitle_demux_get_sys_ctx()->ctx[type]; }
};

// The PNG of a bitmap unit: 4 x 2 palette indexes 1 and 2, CLUT-style.
Bytes palette_png() {
  using namespace pngtest;
  // Each row starts with a PNG filter byte 0, followed by four indexes: 1 1 2 2 above 2 2 1 1.
  const Bytes raw = {0, 1, 1, 2, 2, 0, 2, 2, 1, 1};
  // The three palette entries are all zero, because the bitmap test expects colours looked up by
  // index in CCPARS_CLUT, not taken from the file.
  return make_png(4, 2, 8, 3, 0, {{"PLTE", Bytes(9, 0)}}, zlib_stored(raw));
}

TEST_F(Decoder, TextReachesTheRendererAsUnicode) {
  REQUIRE_FONT();
  // The same character arrives in different codings: 字 is 3B 7A for type 3 and BB FA, the same
  // pair with the high bits set, for type 1. In the first case 0x0E switches from two-byte kanji
  // to single-byte letters, and 0x5C is a yen sign there but a backslash for type 4.
  struct Case {
    int isdbt_type;
    Bytes body;
    std::u32string text;
  } cases[] = {
      {3, {0x0C, 0x3B, 0x7A, 0xA1, 0x0E, 0x41, 0x5C, 0x7E}, U"字ぁ\uFF21\uFFE5\uFFE3"},
      {4, {0x0C, 0x41, 0x5C, 0xE1}, U"A\\á"},
      {1, {0x0C, 0xBB, 0xFA, 0xA3, 0xC1}, U"字\uFF21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.isdbt_type);
    start(c.isdbt_type);
    // start() leaves the record alone, so without this the text of the previous case would be
    // compared as well.
    g_drawn.clear();
    const char* lang = c.isdbt_type == 2 || c.isdbt_type == 4 ? "por" : "jpn";
    ASSERT_EQ(dec(page(c.body, lang), 2000), 0);
    EXPECT_EQ(drawn(), c.text);
    EXPECT_EQ(queued(), 1);
    EXPECT_EQ(head().pts, 2000);
    subtitle_demux_exit();
    // TearDown closes the decoder only while started_ is set; clearing it here prevents a second
    // exit after the last case.
    started_ = false;
  }
}

// The first page draws the comma 21 22 as U+3001. The second selects writing format 8, where the
// same code becomes the vertical form U+FE11, then format 7, which brings U+3001 back.
TEST_F(Decoder, VerticalFormsOnlyInVerticalWriting) {
  REQUIRE_FONT();
  start(3);
  ASSERT_EQ(dec(page({0x0C, 0x21, 0x22}), 2000), 0);
  ASSERT_EQ(
      dec(page({0x0C, 0x9B, '8', 0x20, 'S', 0x21, 0x22, 0x9B, '7', 0x20, 'S', 0x21, 0x22}), 3000),
      0);
  EXPECT_EQ(drawn(), U"\u3001\uFE11\u3001");
}

TEST_F(Decoder, AccentAndLetterShareOneCell) {
  REQUIRE_FONT();
  start(3);
  ASSERT_EQ(dec(page({0x0C, 0x21, 0x30}), 2000), 0);  // the accent alone draws nothing
  EXPECT_TRUE(g_drawn.empty());
  ASSERT_EQ(dec(page({0x0C, 0x21, 0x30, 0x23, 0x41, 0x23, 0x42}), 3000), 0);
  ASSERT_EQ(g_drawn.size(), 2u);
  // The accent 21 30 is held until the next character: A is drawn with U+FF3E as its nonspacing
  // mark, and B has 0 because one letter uses the accent up.
  EXPECT_EQ(g_drawn[0].code, 0xFF21u);
  EXPECT_EQ(g_drawn[0].nonspacing, 0xFF3Eu);
  EXPECT_EQ(g_drawn[1].nonspacing, 0u);
}

TEST_F(Decoder, RepeatStopsAtTheOneSegLineLimit) {
  REQUIRE_FONT();
  start(1);
  open_pages();
  subtitle_ctx* c = ctx();
  // The character function is called directly here, so the test has to supply the plane it draws
  // on.
  c->plane = subtitle_memory_get_handle();
  ASSERT_GE(c->plane, 0);
  const uint8_t kanji[2] = {0x3B, 0x7A};
  struct Case {
    int line, repeat, draws;
  } cases[] = {{0, 3, 3}, {3, 3, 1}};
  for (const auto& k : cases) {
    g_drawn.clear();
    c->line = k.line;
    c->act_x = c->start_x;
    c->repeat_count = k.repeat;
    subtitle_charset_kanji(c, kanji);
    EXPECT_EQ(static_cast<int>(g_drawn.size()), k.draws) << k.line;
    EXPECT_EQ(c->repeat_count, 1);
  }
}

TEST_F(Decoder, DrcsAtRatioOneIsDrawnUnscaledElseScaled) {
  REQUIRE_FONT();
  struct Seen {
    int calls = 0;
    bool exact = true;
  } seen;
  subtitle_set_drcs_observer(
      [](void* user, const subtitle_ctx* c, const uint16_t* px, int x, int y,
         const CCPARS_DRCS_Font* f) {
        auto* s = static_cast<Seen*>(user);
        ++s->calls;
        for (uint32_t j = 0; j < f->height; ++j)
          for (uint32_t i = 0; i < f->width; ++i) {
            // Pattern bits run on from row to row without padding, highest bit first. At width 36,
            // pixel (0, 1) is bit 36: byte 4, shifted right by 3.
            const uint32_t bit = j * f->width + i;
            const bool on = (f->pattern[bit / 8] >> (7 - bit % 8)) & 1;
            const uint16_t v = px[(y + j) * c->disp_w + x + i];
            if (v != (on ? c->fg_color : c->bg_color)) s->exact = false;
          }
      },
      &seen);
  // A 36 x 36 one-bit pattern: a diagonal.
  Bytes drcs = {1, 0x41, 0x21, 1, 0x00, 0, 36, 36};
  Bytes pattern(36 * 36 / 8, 0);
  // Diagonal pixel i is bit 37 * i; for i = 1 that is bit 37, so byte 4 gets the mask 0x04.
  for (int i = 0; i < 36; ++i) pattern[(i * 36 + i) / 8] |= 0x80 >> ((i * 36 + i) % 8);
  drcs.insert(drcs.end(), pattern.begin(), pattern.end());
  // GL = G0 kanji on type 3: designate DRCS-1 into G0 first.
  const Bytes body = {0x0C, 0x1B, 0x28, 0x20, 0x41, 0x21};
  for (int output : {1, 0}) {  // HDMI 1080 (ratio 1.0), then the LCD (ratio 0.83)
    prop_set("persist.sys.output_mode", output);
    start(3);
    // The scaled pass expects no observer calls, so the count from the first pass must not carry
    // over.
    seen = Seen{};
    g_drawn.clear();
    ASSERT_EQ(dec(pes({group(0x00, management({language()})),
                       group(0x01, statement(cat({unit(0x30, drcs), unit(0x20, body)})))}),
                  2000),
              0);
    EXPECT_EQ(g_drawn.size(), 1u);  // drawn once, as a pattern
    if (output == 1) {
      EXPECT_EQ(seen.calls, 1);
      EXPECT_TRUE(seen.exact);
    } else {
      EXPECT_EQ(seen.calls, 0);  // scaled: through the scaled path
    }
    subtitle_demux_exit();
    started_ = false;
  }
}

TEST_F(Decoder, BitmapsOnlyAtRatioOne) {
  REQUIRE_FONT();
  const Bytes png = palette_png();
  // The position is two big-endian 16-bit values: 0x0190 is 400 and 0x012C is 300.
  Bytes bitmap = {0x01, 0x90, 0x01, 0x2C, 0};  // at (400, 300)
  bitmap.insert(bitmap.end(), png.begin(), png.end());
  for (int output : {1, 0}) {
    prop_set("persist.sys.output_mode", output);
    start(3);
    ASSERT_EQ(dec(page({0x0C, 0x3B, 0x7A}, "jpn", 8, unit(0x35, bitmap)), 2000), 0);
    ASSERT_EQ(queued(), 1);
    const subtitle_page p = head();
    const uint16_t* px = subtitle_memory_get_vaddr(p.plane);
    const int w = subtitle_memory_get_width();
    if (output == 1) {
      EXPECT_EQ(px[300 * w + 401], CCPARS_CLUT[1]);  // index 1 at (1, 0) of the bitmap
      EXPECT_EQ(px[301 * w + 400], CCPARS_CLUT[2]);
    } else {
      EXPECT_EQ(px[300 * w + 401], 0);  // "scale fail": the page keeps its characters only
    }
    // Holds in both passes: a refused bitmap must not take the page's text with it.
    EXPECT_GT(ctx()->char_count, 0);
    subtitle_demux_exit();
    started_ = false;
  }
}

TEST_F(Decoder, RendererRequests) {
  REQUIRE_FONT();
  start(3);
  open_pages();
  subtitle_ctx* c = ctx();
  // Request 7 moves the page time: argument 0 adds the value and argument 1 subtracts it, stopping
  // at 0. So 100 + 50 gives 150, 150 - 500 gives 0 and 900 - 400 gives 500.
  c->pts = 100;
  ISDBTCap_ControlCharDisp(c, 0, 7, 0, 50, nullptr);
  EXPECT_EQ(c->pts, 150);
  ISDBTCap_ControlCharDisp(c, 0, 7, 1, 500, nullptr);
  EXPECT_EQ(c->pts, 0);
  c->pts = 900;
  ISDBTCap_ControlCharDisp(c, 0, 7, 1, 400, nullptr);
  EXPECT_EQ(c->pts, 500);
  // CAN with argument 1: the band of the line, from the area's left edge.
  c->plane = subtitle_memory_get_handle();
  uint16_t* px = subtitle_memory_get_vaddr(c->plane);
  const int w = c->disp_w;
  for (int i = 0; i < w * c->disp_h; ++i) px[i] = 0x1234;
  c->bg_color = 0x0F0F;
  c->start_x = 100;
  c->area_w = 200;
  // The cursor stands at x 180, but the band must start at start_x: columns 100 to 299 and rows 60
  // to 95 are filled, and the pixels checked just outside keep 0x1234.
  c->act_x = 180;
  c->act_y = 60;
  ISDBTCap_ControlCharDisp(c, 0, 8, 1, 0, nullptr);
  EXPECT_EQ(px[59 * w + 150], 0x1234);  // the row above stays
  EXPECT_EQ(px[60 * w + 100], 0x0F0F);
  EXPECT_EQ(px[95 * w + 299], 0x0F0F);
  EXPECT_EQ(px[96 * w + 150], 0x1234);
  EXPECT_EQ(px[70 * w + 99], 0x1234);
  EXPECT_EQ(px[70 * w + 300], 0x1234);
  // Boxes from the stream are clipped to the page plane.
  ISDBTCap_FillBox(c, px, -50, -50, w + 50, c->disp_h + 50, 0x0AAA);
  EXPECT_EQ(px[0], 0x0AAA);
  EXPECT_EQ(px[w * c->disp_h - 1], 0x0AAA);
  // The test took this plane itself, so it returns it and sets the field to -1; otherwise the
  // context would still name a plane that is back in the pool.
  subtitle_memory_put_handle(c->plane);
  c->plane = -1;
}

TEST_F(Decoder, PesSizeLimit) {
  REQUIRE_FONT();
  start(3);
  // An empty page measures the wrapping around the body. Each body byte adds one byte to the PES,
  // and the final 1 subtracted below pays for the leading 0x0C.
  const Bytes head_part = page({});
  // Fill the statement with NUL codes up to a PES of exactly 32768 bytes.
  const int fill = 32768 - static_cast<int>(head_part.size()) - 1;
  Bytes body = {0x0C};
  body.insert(body.end(), fill, 0x00);
  Bytes big = page(body);
  ASSERT_EQ(big.size(), 32768u);
  EXPECT_EQ(dec(big, 2000), 0);
  body.push_back(0x00);
  Bytes bigger = page(body);
  ASSERT_EQ(bigger.size(), 32769u);
  EXPECT_EQ(dec(bigger, 5000), -1);
  // Only the page of 32768 bytes is queued; the one that is a byte longer is refused whole, not
  // cut to fit.
  EXPECT_EQ(queued(), 1);
}

TEST_F(Decoder, LanguageSelection) {
  REQUIRE_FONT();
  start(3);
  // With language 0 selected the statement is refused. With 2 selected, a statement in data group
  // 1 is refused and one in group 2 is accepted.
  subtitle_demux_select_subtitle_lang(0);
  EXPECT_EQ(dec(page({0x0C, 0x3B, 0x7A}), 2000), -1);
  subtitle_demux_select_subtitle_lang(2);
  EXPECT_EQ(dec(page({0x0C, 0x3B, 0x7A}), 3000), -1);
  EXPECT_EQ(dec(page({0x0C, 0x3B, 0x7A}, "eng", 8, {}, 2), 4000), 0);
  subtitle_demux_select_subtitle_lang(9);  // refused: language 2 stays
  EXPECT_EQ(CCPARS_Get_LangIndex(0), 2);
  // One character over all three calls: the refused statements must not have drawn anything.
  EXPECT_TRUE(drawn().size() == 1);
  // The language table changes only with the number of languages.
  EXPECT_EQ(CCPARS_Get_LangCount(0), 1);
  // The three letters are packed one per byte: 'j' 0x6A, 'p' 0x70, 'n' 0x6E. The later "eng" page
  // also listed one language, so "jpn" stays.
  EXPECT_EQ(CCPARS_Get_LangTable(0)[0].ISO_639_language_code, 0x6A706Eu);
}

TEST_F(Decoder, DataGroupChecksPerType) {
  REQUIRE_FONT();
  const Bytes drcs = {1, 0x41, 0x21, 1, 0x00, 0, 8, 1, 0xFF};
  // Two rules are crossed here. A DRCS unit makes the page fail for types 2 and 4 but not for 1
  // and 3. The one-seg types 1 and 2 also refuse a foreign language code, while type 3 accepts
  // "eng".
  struct Case {
    int isdbt_type;
    const char* lang;
    bool drcs_unit;
    int result;
  } cases[] = {
      {3, "jpn", true, 0},   {1, "jpn", true, 0},   {4, "por", true, -1}, {2, "por", true, -1},
      {1, "eng", false, -1}, {2, "jpn", false, -1}, {2, "por", false, 0}, {3, "eng", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.isdbt_type << " " << c.lang << " " << c.drcs_unit);
    start(c.isdbt_type);
    const Bytes body = {0x0C, 0x21, 0x7A};
    EXPECT_EQ(dec(page(body, c.lang, 8, c.drcs_unit ? unit(0x30, drcs) : Bytes{}), 2000), c.result);
    subtitle_demux_exit();
    started_ = false;
  }
}

TEST_F(Decoder, ComposeNeedsNewContentOrTime) {
  REQUIRE_FONT();
  start(3);
  const Bytes spaces = {0x0C, 0x20, 0x20};  // characters on the page, but nothing new drawn
  EXPECT_EQ(dec(page(spaces), 1000), 0);
  EXPECT_EQ(dec(page(spaces), 1300), -1);
  // The gap counts from the last accepted page: 1500 is 500 after 1000. Had the refused page at
  // 1300 moved the reference, the gap would be 200, shorter than the 300 just refused.
  EXPECT_EQ(dec(page(spaces), 1500), 0);
  EXPECT_EQ(dec(page(spaces), 1400), 0);              // time went back
  EXPECT_EQ(dec(page({0x0C, 0x3B, 0x7A}), 1450), 0);  // something new
  // A page that drew nothing but holds a plane (a copy of the last one).
  EXPECT_EQ(dec(page({0x00}), 1460), 0);
  // Six pages were decoded and the one at 1300 was refused, which leaves five.
  EXPECT_EQ(queued(), 5);
}

TEST_F(Decoder, BitmapPairWithoutFlashPlaneIsStillQueued) {
  REQUIRE_FONT();
  start(3);
  open_pages();
  subtitle_ctx* c = ctx();
  const int w = subtitle_memory_get_width();
  const int A = subtitle_memory_get_handle(), B1 = subtitle_memory_get_handle(),
            B2 = subtitle_memory_get_handle();
  // Each plane gets ink in a different nibble, so a composed pixel shows which planes went into
  // it: 0x000F with 0x00F0 gives 0x00FF.
  subtitle_memory_get_vaddr(A)[0] = 0x000F;
  subtitle_memory_get_vaddr(B1)[0] = 0x00F0;
  subtitle_memory_get_vaddr(B2)[1] = 0x0F00;
  c->bitmap_count = 2;
  // The two bitmaps end up in different phases: the first is merged with the text into the page
  // plane, the second with the text into the flash plane.
  c->bitmap_plane[0] = B1;
  c->bitmap_plane[1] = B2;
  c->prev_plane = A;
  subtitle_demux_compose_page(c, A, 700, 0);
  ASSERT_EQ(queued(), 1);
  const subtitle_page p = head();
  ASSERT_GE(p.plane, 0);
  ASSERT_GE(p.flash_plane, 0);
  EXPECT_EQ(subtitle_memory_get_vaddr(p.plane)[0], 0x00FF);
  EXPECT_EQ(subtitle_memory_get_vaddr(p.flash_plane)[0], 0x000F);
  EXPECT_EQ(subtitle_memory_get_vaddr(p.flash_plane)[1], 0x0F00);
  EXPECT_EQ(c->prev_plane, -1);  // A went back to the pool
  EXPECT_EQ(c->bitmap_count, 0);
  (void)w;
}

TEST_F(Decoder, FlashingTextGetsAFlashPlane) {
  REQUIRE_FONT();
  start(3);
  ASSERT_EQ(dec(page({0x0C, 0x3B, 0x7A, 0x91, 0x40, 0x3B, 0x7A}), 2000), 0);
  const subtitle_page p = head();
  ASSERT_GE(p.flash_plane, 0);
  EXPECT_EQ(subtitle_queue_pos_count(0), 1);
  // The flashing character is erased in the flash plane only.
  const int n = subtitle_memory_get_width() * subtitle_memory_get_height();
  const uint16_t* a = subtitle_memory_get_vaddr(p.plane);
  const uint16_t* f = subtitle_memory_get_vaddr(p.flash_plane);
  // Counts the pixels that differ between the planes. The bound is loose because the amount of ink
  // depends on the font's glyph.
  int differ = 0;
  for (int i = 0; i < n; ++i) differ += a[i] != f[i];
  EXPECT_GT(differ, 20);
}

TEST_F(Decoder, DisabledDisplayDecodesNothing) {
  start(3);
  // Must follow start(), which enables the display. The decode still returns 0, so only the empty
  // queue and draw record show that the page was skipped.
  subtitle_display_enable(0);
  EXPECT_EQ(dec(page({0x0C, 0x3B, 0x7A}), 2000), 0);
  EXPECT_EQ(queued(), 0);
  EXPECT_TRUE(g_drawn.empty());
}

TEST_F(Decoder, ClearTimer) {
  start(4);
  g_stc_ms = 10000;
  EXPECT_EQ(subtitle_demux_check_clear_timer(), 0);
  subtitle_demux_start_clear_timer();
  g_stc_ms = 12000;
  EXPECT_EQ(subtitle_demux_check_clear_timer(), 0);
  // The timer started at 10000 and fires only once more than 2000 ms have passed: 12000 is still
  // too early, 12001 is not.
  g_stc_ms = 12001;
  EXPECT_EQ(subtitle_demux_check_clear_timer(), 1);
  EXPECT_EQ(subtitle_demux_check_clear_timer(), 0);  // once
  subtitle_demux_start_clear_timer();
  // A clock behind the start time counts as expired; otherwise the clear would wait until the
  // clock caught up again.
  g_stc_ms = 5000;  // the clock went back
  EXPECT_EQ(subtitle_demux_check_clear_timer(), 1);
}

TEST_F(Decoder, InitFailsForABadSegmentCount) {
  EXPECT_EQ(subtitle_demux_init(12, 0, 1920, 1080, 1920, 1080), -1);
  // Called by hand because started_ was never set, so TearDown will not close the decoder after
  // the failed init.
  subtitle_demux_exit();
}

// The caption dumps beside the test data: every DRCS character drawn at
// HDMI 1080 (ratio 1.0) shows exactly its pattern, and statements make pages.
TEST_F(Decoder, CaptionDumpsDrawTheirDrcsPatternsExactly) {
  REQUIRE_FONT();
  const std::string dir = kvo::test::testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "test data absent";
  struct Seen {
    int calls = 0, wrong = 0;
  } seen;
  subtitle_set_drcs_observer(
      [](void* user, const subtitle_ctx* c, const uint16_t* px, int x, int y,
         const CCPARS_DRCS_Font* f) {
        auto* s = static_cast<Seen*>(user);
        ++s->calls;
        const int bits = CCPARS_DRCS_Bits(f->mode);
        for (uint32_t j = 0; j < f->height; ++j)
          for (uint32_t i = 0; i < f->width; ++i) {
            int v = 0;
            for (int k = 0; k < bits; ++k) {
              // Pixels of several bits are packed without row padding, highest bit first. With 2
              // bits and width 36, pixel (1, 1) starts at bit 74: byte 9, shifts 5 and 4.
              const uint32_t bit = (j * f->width + i) * bits + k;
              v = (v << 1) | ((f->pattern[bit / 8] >> (7 - bit % 8)) & 1);
            }
            // Value 1 depends on the depth: it is the full foreground in a one-bit pattern but
            // half_bg_color in a two-bit one, so the depth is tested before the middle shades.
            const uint16_t want = v == 0                ? c->bg_color
                                  : bits == 1 || v == 3 ? c->fg_color
                                  : v == 2              ? c->half_fg_color
                                                        : c->half_bg_color;
            if (px[(y + j) * c->disp_w + x + i] != want) ++s->wrong;
          }
      },
      &seen);
  for (const char* name : {"aibou", "chibi_maruko_chan", "detective_conan_846", "dragonball-61",
                           "pokemon-2023", "toriko_subs"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> file;
    ASSERT_TRUE(kvo::captions::read_file(dir + "/captions/" + name + ".es", &file));
    start(3);
    int pages = 0;
    int64_t t = 1000;
    for (const auto& p : kvo::captions::split_caption_es(file)) {
      // A refused PES is not a failure here; only the number of accepted ones is checked for each
      // dump.
      if (dec(p.data, t) == 0) ++pages;
      // Times are made up, one second apart, which is beyond the 500 ms gap that
      // ComposeNeedsNewContentOrTime shows to be enough for a page without new content.
      t += 1000;
      // Pages are taken as they come, so the pool never runs dry.
      subtitle_page pg;
      while (subtitle_queue_get(0, &pg) == 0) {
        subtitle_memory_put_handle(pg.plane);
        // A page taken from the queue brings its planes along, so both go back to the pool; a
        // negative flash_plane means there is none.
        if (pg.flash_plane >= 0) subtitle_memory_put_handle(pg.flash_plane);
      }
    }
    EXPECT_GT(pages, 10);
    subtitle_demux_exit();
    started_ = false;
  }
  // Totals over all the dumps. Without this minimum, zero wrong pixels would also pass if the
  // observer had never been called.
  EXPECT_GT(seen.calls, 50);
  EXPECT_EQ(seen.wrong, 0);
}

}  // namespace
