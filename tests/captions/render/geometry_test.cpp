// Display geometry: page plane, ratios, the caption window per output, and
// the LCD controller.
#include <cmath>

#include "platform/kvo_extend_display.h"
#include "tests/captions/render/render_fixture.h"

using namespace rendertest;

namespace {

// Checks how the output settings, broadcast type and screen size turn into the caption page, its
// window, the scaling ratios and the LCD controller. A test stores an Output with set_output, then
// compute runs the caption set-up calls in the decoder's order and leaves the result in sys for
// the checks. Properties and settings stay in force between calls within a test, whereas compute
// clears sys each time. In the order of the fields, mode 0 is the LCD, 1 HDMI, 2 composite and 3
// component, and each of the last three reads its own resolution field.
struct Output {
  int mode, hdmi_res, composite, component;
};

class GeometryTest : public DisplayTest {
 protected:
  void set_output(const Output& o, int lcd_number = 0) {
    prop_set("persist.sys.output_mode", o.mode);
    prop_set("persist.sys.hdmi_resolution", o.hdmi_res);
    prop_set("persist.sys.composite_mode", o.composite);
    prop_set("persist.sys.component_mode", o.component);
    // Loads before saving so that only the LCD number changes and the other display settings
    // survive.
    auto s = kvo::platform::display::load_settings();
    s.lcd_number = lcd_number;
    kvo::platform::display::save_settings(s);
  }
  // The order of the caption decoder: system init, sys info, both types, window.
  int compute(int segments, int country, int raw_h = 1080, int view_h = 1080) {
    // Clears the results of the previous case; otherwise a call that leaves a field alone would
    // let an old value pass. InvalidOutputSettings counts on this when it expects a width of 0.
    sys = subtitle_sys_ctx{};
    if (subtitle_system_init(&sys, segments, country, 0, 0, 0, 1920, raw_h, 1920, view_h) != 0)
      return -1;
    subtitle_system_get_sys_info(&sys);
    if (subtitle_display_init(0, &sys) != 0 || subtitle_display_init(1, &sys) != 0) return -1;
    return subtitle_system_get_disp_info(&sys);
  }
  subtitle_sys_ctx sys{};
};

TEST_F(GeometryTest, BroadcastTypeFromSegmentsAndCountry) {
  const int table[][3] = {{1, 0, 1}, {1, 1, 2}, {13, 0, 3}, {13, 1, 4}};
  for (auto [seg, country, type] : table) {
    subtitle_sys_ctx s{};
    ASSERT_EQ(subtitle_system_init(&s, seg, country, 0, 0, 0, 1920, 1080, 1920, 1080), 0);
    EXPECT_EQ(s.isdbt_type, type);
    EXPECT_EQ(s.arch, 4);
    EXPECT_EQ(s.disp_mode, -1);
    EXPECT_EQ(s.output_mode, -1);
  }
  subtitle_sys_ctx s{};
  // Starts from a valid type to show that a refused segment count resets it to 0, not merely
  // leaves it unset.
  s.isdbt_type = 3;
  EXPECT_EQ(subtitle_system_init(&s, 12, 0, 0, 0, 0, 1920, 1080, 1920, 1080), -1);
  EXPECT_EQ(s.isdbt_type, 0);
  EXPECT_EQ(subtitle_system_init(nullptr, 13, 0, 0, 0, 0, 0, 0, 0, 0), -1);
}

// plane_w and plane_h are the page the captions are drawn on; x, y, w and h are the window that
// shows it. rx and ry are the expected page-to-output ratios.
struct WindowCase {
  const char* name;
  Output out;
  int segments, country;
  int plane_w, plane_h, font, hspace;
  int x, y, w, h, mode;
  double rx, ry;
  int lcdc;
};

TEST_F(GeometryTest, WindowsPerOutput) {
  // In the rows with mode 17 the window size is half the output's: one-seg at 1080 expects x =
  // (1920 - 2 * 640) / 2 = 320 and y = 1080 - 2 * 120 - 20 = 820. Full-seg pages stay at 960 x 540
  // and the ratios carry the scaling, as 640 / 960 at 720 lines. Composite 576 keeps a 960 x 540
  // window as well, yet its ratios come from 720 x 576.
  const WindowCase cases[] = {
      {"one-seg HDMI 1080",
       {1, 0, 0, 0},
       1,
       0,
       640,
       120,
       36,
       4,
       320,
       820,
       640,
       120,
       17,
       1.0,
       1.0,
       1},
      {"one-seg LCD", {0, 0, 0, 0}, 1, 0, 480, 90, 27, 2, 160, 380, 480, 90, 0, 1.0, 1.0, 0},
      {"one-seg HDMI 576", {1, 6, 0, 0}, 1, 0, 486, 127, 27, 6, 117, 429, 486, 127, 0, 1.0, 1.0, 1},
      {"one-seg composite 480",
       {2, 0, 0, 0},
       1,
       1,
       486,
       105,
       27,
       6,
       117,
       355,
       486,
       105,
       0,
       1.0,
       1.0,
       0},
      {"one-seg component 1080",
       {3, 0, 0, 1},
       1,
       0,
       640,
       120,
       36,
       4,
       320,
       820,
       640,
       120,
       17,
       1.0,
       1.0,
       1},
      {"full-seg HDMI 1080", {1, 0, 0, 0}, 13, 0, 960, 540, 36, 4, 0, 0, 960, 540, 17, 1.0, 1.0, 1},
      {"full-seg HDMI 720",
       {1, 4, 0, 0},
       13,
       0,
       960,
       540,
       36,
       4,
       0,
       0,
       640,
       360,
       17,
       640 / 960.0,
       360 / 540.0,
       1},
      {"full-seg HDMI 480",
       {1, 8, 0, 0},
       13,
       1,
       960,
       540,
       36,
       4,
       0,
       0,
       640,
       480,
       0,
       640 / 960.0,
       480 / 540.0,
       1},
      {"full-seg LCD",
       {0, 0, 0, 0},
       13,
       0,
       960,
       540,
       36,
       4,
       0,
       0,
       800,
       480,
       0,
       800 / 960.0,
       480 / 540.0,
       0},
      {"full-seg composite 576",
       {2, 0, 1, 0},
       13,
       0,
       960,
       540,
       36,
       4,
       0,
       0,
       960,
       540,
       0,
       720 / 960.0,
       576 / 540.0,
       0},
      {"full-seg component 720",
       {3, 0, 0, 0},
       13,
       0,
       960,
       540,
       36,
       4,
       0,
       0,
       640,
       360,
       17,
       640 / 960.0,
       360 / 540.0,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_output(c.out);
    ASSERT_EQ(compute(c.segments, c.country), 0);
    const subtitle_ctx& ctx = sys.ctx[0];
    EXPECT_EQ(ctx.disp_w, c.plane_w);
    EXPECT_EQ(ctx.disp_h, c.plane_h);
    EXPECT_EQ(ctx.font_w, c.font);
    EXPECT_EQ(ctx.hspace, c.hspace);
    EXPECT_EQ(sys.plane_w, c.plane_w);
    EXPECT_EQ(sys.disp_x, c.x);
    EXPECT_EQ(sys.disp_y, c.y);
    EXPECT_EQ(sys.disp_w, c.w);
    EXPECT_EQ(sys.disp_h, c.h);
    EXPECT_EQ(sys.plane_mode, c.mode);
    EXPECT_NEAR(sys.ratio_x, c.rx, 1e-9);
    EXPECT_NEAR(sys.ratio_y, c.ry, 1e-9);
    // The second context gets the same ratio, so both caption types scale alike.
    EXPECT_NEAR(sys.ctx[1].ratio_x, c.rx, 1e-9);
    EXPECT_EQ(sys.lcdc, c.lcdc);
  }
}

TEST_F(GeometryTest, OneSegPageDefaults) {
  set_output({1, 0, 0, 0});
  ASSERT_EQ(compute(1, 1), 0);
  const subtitle_ctx& c = sys.ctx[1];
  EXPECT_EQ(c.type, 1);
  EXPECT_EQ(c.isdbt_type, 2);
  EXPECT_EQ(c.mode, 0x21);
  EXPECT_EQ(c.page_state, 1);
  EXPECT_EQ(c.fg_color, CCPARS_CLUT[7]);
  EXPECT_EQ(c.bg_color, CCPARS_CLUT[0]);
  EXPECT_EQ(c.default_color, 0);
  // One-seg patterns are scaled up to the 36-pixel font from a base of 16 x 18, giving 2.25 and
  // 2.0. Full-seg, checked below, draws them at 1.0.
  EXPECT_DOUBLE_EQ(c.drcs_ratio_x, 36 / 16.0);
  EXPECT_DOUBLE_EQ(c.drcs_ratio_y, 36 / 18.0);
  set_output({1, 0, 0, 0});
  ASSERT_EQ(compute(13, 0), 0);
  EXPECT_EQ(sys.ctx[0].mode, 0x01);
  EXPECT_EQ(sys.ctx[0].vspace, 24);
  EXPECT_EQ(sys.ctx[0].default_color, CCPARS_CLUT[8]);
  EXPECT_DOUBLE_EQ(sys.ctx[0].drcs_ratio_x, 1.0);
}

TEST_F(GeometryTest, DetectedResolutionStandsInFor125) {
  set_output({1, 125, 0, 0});
  prop_set("persist.sys.hdmi_detected_res", 4);
  ASSERT_EQ(compute(1, 0), 0);
  EXPECT_EQ(sys.hdmi_res, 4);
  // The products are cut, not rounded: 320 * 2.0 * 0.67 is 428.8 and becomes 428, and 18 * 2.0 *
  // 0.67 becomes 24.
  EXPECT_EQ(sys.ctx[0].disp_w, static_cast<int>(320 * 2.0 * 0.67));
  EXPECT_EQ(sys.ctx[0].font_w, static_cast<int>(18 * 2.0 * 0.67));
  // This query has to resolve 125 to the detected value as well, without being given sys.
  int out, mode, res, comp, compo;
  subtitle_system_get_output_mode(&out, &mode, &res, &comp, &compo);
  EXPECT_EQ(res, 4);
}

TEST_F(GeometryTest, LetterboxMovesOneSegWindowUp) {
  set_output({1, 0, 0, 0});
  ASSERT_EQ(compute(1, 0, 1080, 810), 0);
  // 240 is twice the window height of 120, 270 is the strip between the raw height of 1080 and the
  // view height of 810, and 20 is the bottom margin.
  EXPECT_EQ(sys.disp_y, 1080 - 240 - 270 - 20);
  prop_set("kvo.display.output.stb", 1);  // no letterbox on a set-top box
  ASSERT_EQ(compute(1, 0, 1080, 810), 0);
  EXPECT_EQ(sys.disp_y, 820);
  EXPECT_EQ(sys.lcdc, 1);
}

TEST_F(GeometryTest, InvalidOutputSettings) {
  set_output({1, 30, 0, 0});
  ASSERT_EQ(compute(13, 0), 0);  // the window is left as it was; output still opens
  // Only the zero that compute put there remains, since an unknown HDMI resolution sets no window
  // although the call succeeds. The ratio query reports the same setting as an error.
  EXPECT_EQ(sys.disp_w, 0);
  double s, rx, ry;
  EXPECT_EQ(subtitle_display_get_ratio_info(&sys, &s, &rx, &ry), -1);
  EXPECT_EQ(s, 0.0);
  set_output({7, 0, 0, 0});
  // An unknown output mode, unlike an unknown resolution, makes the whole sequence fail.
  EXPECT_EQ(compute(13, 0), -1);
  set_output({2, 0, 5, 0});
  EXPECT_EQ(compute(1, 0), 0);
  EXPECT_EQ(sys.ctx[0].disp_w, 320);  // one-seg falls back to scale 1
}

TEST_F(GeometryTest, LcdControllerChoice) {
  struct Case {
    // For arch 4 the LCD output returns the LCD number itself, and HDMI without the flag returns
    // the other controller: LCD 0 gives 1 and LCD 1 gives 0. Composite follows the flag, and
    // unknown outputs or arch values give -1.
    int arch, output, flag, lcd, want;
  } cases[] = {
      {1, 0, 0, 0, 1}, {1, 1, 0, 0, 1}, {2, 1, 0, 0, 0},  {3, 2, 0, 0, 1},  {4, 0, 0, 1, 1},
      {4, 0, 0, 0, 0}, {4, 1, 0, 0, 1}, {4, 1, 0, 1, 0},  {4, 1, 1, 1, 1},  {4, 2, 1, 0, 1},
      {4, 2, 0, 0, 0}, {4, 3, 0, 0, 1}, {4, 5, 0, 0, -1}, {9, 0, 0, 0, -1},
  };
  for (const auto& c : cases) {
    // The LCD number is not an argument of the function; it is read from the saved display
    // settings, so each case stores it first.
    set_output({c.output, 0, 0, 0}, c.lcd);
    EXPECT_EQ(subtitle_system_get_act_lcdc_num(c.arch, c.output, c.flag), c.want)
        << c.arch << " " << c.output << " " << c.flag << " " << c.lcd;
  }
}

TEST_F(GeometryTest, InfoRecordHoldsTheStcSource) {
  // Pins the record's layout size, so adding or resizing a field shows up here.
  EXPECT_EQ(sizeof(subtitle_system_info), 120u);
  // Writes through the returned pointer and reads through a fresh call, so the getter must hand
  // out the one shared record that the clear call resets.
  subtitle_system_get_info_record()->stc_index = 1;
  subtitle_system_clear_info_record();
  EXPECT_EQ(subtitle_system_get_info_record()->stc_index, 0);
}

}  // namespace
