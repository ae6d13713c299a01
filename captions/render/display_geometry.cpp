// Caption display geometry: page plane size, scale from page to plane, the
// caption window on the LCD, HDMI, composite and component outputs, and the
// LCD controller that shows it.
#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kvo_extend_display.h"
#include "captions/render/subtitle_display.h"
#include "captions/text/ccpars_conv.h"
#include "platform/device_seam.h"

namespace {

// Works out where captions appear on the current output and how the page is scaled to fit.
// subtitle_system_init classifies the service, subtitle_system_get_sys_info reads the output
// settings, subtitle_display_init fills the page defaults, and subtitle_system_get_disp_info then
// derives controller, window and ratios. That order matters, since each step reads what the
// earlier ones stored in the caller's context. The per-output functions differ in their arithmetic
// but store their result through set_window.
subtitle_system_info g_info{};

bool one_seg(const subtitle_sys_ctx* s) { return s->isdbt_type == 1 || s->isdbt_type == 2; }
bool small_format(const subtitle_sys_ctx* s) { return s->disp_mode == 3 || s->disp_mode == 4; }
// The full-seg reference page is 960 x 540, or 720 x 480 for display modes 3 and 4. These sizes
// are the divisors of the full-seg ratios.
int page_w(const subtitle_sys_ctx* s) { return small_format(s) ? 720 : 960; }
int page_h(const subtitle_sys_ctx* s) { return small_format(s) ? 480 : 540; }

// The part of an output height hidden by the view (letterbox).
int letterbox(const subtitle_sys_ctx* s, int height) {
  // Applies only to arch 4 with stb off. The raw_h test also guards the division below.
  if (s->arch != 4 || s->stb != 0 || s->raw_h <= 0) return 0;
  // Scales the hidden share of the raw height to the given height: raw 600, view 552 and height
  // 540 give 540 * 48 / 600 = 43. The product is formed in long long so that it cannot overflow an
  // int.
  return static_cast<int>(static_cast<long long>(height) * (s->raw_h - s->view_h) / s->raw_h);
}

int hdmi_res(const subtitle_sys_ctx* s) { return s->hdmi_res; }

void print_window(const char* fn, const subtitle_sys_ctx* s, int diff) {
  std::printf("[%s] disp(%d,%d,%d,%d), sub(%d,%d), ratio(%f,%f), m(0x%X), diff:%d\n", fn, s->disp_x,
              s->disp_y, s->disp_w, s->disp_h, s->plane_w, s->plane_h, s->ratio_x, s->ratio_y,
              s->plane_mode, diff);
}

// Window, plane mode and ratios are stored together, so that they describe the same output.
void set_window(subtitle_sys_ctx* s, int x, int y, int w, int h, int mode, double rx, double ry) {
  s->disp_x = x;
  s->disp_y = y;
  s->disp_w = w;
  s->disp_h = h;
  s->plane_mode = mode;
  s->ratio_x = rx;
  s->ratio_y = ry;
}

// The full-seg window of an output R x F of HDMI or component.
void large_fullseg(subtitle_sys_ctx* s, int R, int F, int mode, bool component) {
  const int CW = page_w(s), CH = page_h(s);
  const int L = letterbox(s, CH);
  // Twice the page width: 720 doubles to 1440 and 960 to 1920. An output at least this wide keeps
  // the page at its own size.
  const int O = small_format(s) ? 1440 : 1920;
  int x = 0, y = 0, w, h;
  if (R < O) {
    // Component output is halved whatever its width: 1280 x 720 without letterbox gives a 640 x
    // 360 window.
    if (component) {
      w = R / 2;
      h = (F - L) / 2;
    } else {
      h = F - L;
      // An output narrower than the page gets an unhalved window and plane mode 0. On 720 x 576
      // the 960-wide page gives 720 x 576 with ratios 0.75 and about 1.07.
      if (R < CW) {
        w = R;
        mode = 0;
      } else {
        w = R / 2;
        h /= 2;
      }
    }
  } else {
    w = CW;
    h = CH - L;
    // When the width is not a multiple of the doubled page, the doubled page is centred. The small
    // format on 1920 x 1080 covers 1440 x 960, so x is 240 and y is (1080 + 120 - 1080) / 2 = 60.
    if (R % O != 0) {
      x = (R - O) / 2;
      y = (F + (small_format(s) ? 120 : 0) - 1080) / 2;
    }
  }
  set_window(s, x, y, w, h, mode, static_cast<double>(w) / CW, static_cast<double>(h) / CH);
}

}  // namespace

extern "C" {

int subtitle_property_int(const char* name) {
  char value[KVO_PROPERTY_VALUE_MAX] = {};
  property_get(name, value, "");
  // strtol gives 0 for text that does not start with a number, so callers cannot tell an
  // unreadable setting from a real 0.
  return static_cast<int>(std::strtol(value, nullptr, 10));
}

// Hands out the one shared record, not a copy.
subtitle_system_info* subtitle_system_get_info_record(void) { return &g_info; }
// The STC source index is written on the service's message thread and read
// on the caption threads: every access to it is atomic.
void subtitle_system_clear_info_record(void) {
  std::atomic_ref<int32_t>(g_info.stc_index).store(0);
  std::memset(g_info.unused, 0, sizeof g_info.unused);
}

// Accepts 1 or 13 segments with country 0 or 1, numbered as types 1 to 4. Any other pair fails
// with isdbt_type 0, after the sizes and modes have already been stored and with arch left
// unchanged.
int subtitle_system_init(subtitle_sys_ctx* s, int segments, int country, int z1, int z2, int z3,
                         int raw_w, int raw_h, int view_w, int view_h) {
  static const char* fn = "subtitle_system_init";
  if (!s) {
    std::printf("[%s] Null pointer exception.\n", fn);
    return -1;
  }
  s->reserved[0] = z1;
  s->reserved[1] = z2;
  s->reserved[2] = z3;
  // -1 matches no known output, so the ratio and window functions reject the context until
  // subtitle_system_get_sys_info has run. A disp_mode of -1 counts as the normal page format.
  s->output_mode = -1;
  s->disp_mode = -1;
  s->disp_opened = 0;
  s->raw_w = raw_w;
  s->raw_h = raw_h;
  s->view_w = view_w;
  s->view_h = view_h;
  int type = 0;
  if (segments == 1 && country == 0)
    type = 1;
  else if (segments == 1 && country == 1)
    type = 2;
  else if (segments == 13 && country == 0)
    type = 3;
  else if (segments == 13 && country == 1)
    type = 4;
  if (!type) {
    std::printf("[%s] unknow isdbt_type\n", "subtitle_system_get_isdbt_type");
    std::printf("[%s] unknown seg type (%d)\n", fn, 0);
    s->isdbt_type = 0;
    return -1;
  }
  s->isdbt_type = type;
  std::printf("[%s] raw[%dx%d], view[%dx%d], isdbt_type:%d\n", fn, raw_w, raw_h, view_w, view_h,
              type);
  s->arch = 4;
  return 0;
}

void subtitle_system_get_output_mode(int* output_mode, int* hdmi_mode, int* hdmi_res,
                                     int* composite_mode, int* component_mode) {
  int res = subtitle_property_int("persist.sys.hdmi_resolution");
  // 125 is not a resolution of its own here; it defers to the detected one.
  if (res == 125) res = subtitle_property_int("persist.sys.hdmi_detected_res");
  // Null pointers are skipped, so a caller may ask for just some of the values.
  if (output_mode) *output_mode = subtitle_property_int("persist.sys.output_mode");
  if (hdmi_mode) *hdmi_mode = subtitle_property_int("persist.sys.hdmi_mode");
  if (hdmi_res) *hdmi_res = res;
  if (composite_mode) *composite_mode = subtitle_property_int("persist.sys.composite_mode");
  if (component_mode) *component_mode = subtitle_property_int("persist.sys.component_mode");
}

// Rereads the settings on each call. Run it before subtitle_display_init, whose one-seg page size
// depends on the output mode, and again after an output change.
void subtitle_system_get_sys_info(subtitle_sys_ctx* s) {
  if (!s) return;
  s->stb = subtitle_property_int("kvo.display.output.stb");
  subtitle_system_get_output_mode(&s->output_mode, &s->hdmi_mode, &s->hdmi_res, &s->composite_mode,
                                  &s->component_mode);
  std::printf("[%s] arch:%d, isdbt:%d, stb:%d, mode(%d-%d(%d)/%d/%d), disp:%d(%d)\n",
              "subtitle_system_get_sys_info", s->arch, s->isdbt_type, s->stb, s->output_mode,
              s->hdmi_mode, s->hdmi_res, s->composite_mode, s->component_mode, s->disp_mode,
              s->disp_opened);
}

// Yields a common scale and a further factor per axis, which subtitle_display_init multiplies into
// the one-seg base sizes.
int subtitle_display_get_ratio_info(const subtitle_sys_ctx* s, double* scale, double* rx,
                                    double* ry) {
  static const char* fn = "subtitle_display_get_ratio_info";
  // The zeros are written out on failure too, so a caller must check the result before using them.
  double v[3] = {0, 0, 0};
  bool ok = true;
  switch (s->output_mode) {
    case 0: v[0] = 1.5, v[1] = 1.0, v[2] = 1.0; break;
    case 1:
      switch (hdmi_res(s)) {
        // The codes are grouped as in subtitle_system_get_hdmi_info: 1920 x 1080 here, then 1280 x
        // 720, 720 x 576, 720 x 480 and 640 x 480. A code added in one switch belongs in the other
        // as well.
        case 0:
        case 1:
        case 2:
        case 3:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14: v[0] = 2.0, v[1] = 1.0, v[2] = 1.0; break;
        case 4:
        case 5:
        case 17:
        case 18: v[0] = 2.0, v[1] = 0.67, v[2] = 0.67; break;
        case 6:
        case 19:
        case 20: v[0] = 4.0, v[1] = 0.38, v[2] = 0.53; break;
        case 7: v[0] = 4.0, v[1] = 0.38, v[2] = 0.44; break;
        case 8:
        case 21:
        case 22: v[0] = 4.0, v[1] = 0.33, v[2] = 0.44; break;
        default:
          std::printf("[%s] Invalid hdmi_res found (%d)\n", fn, hdmi_res(s));
          ok = false;
          break;
      }
      break;
    case 2:
      // The same factors as HDMI at 720 x 480 and 720 x 576. The vertical one follows the line
      // count, as 0.53 / 0.44 is close to 576 / 480.
      if (s->composite_mode == 0)
        v[0] = 4.0, v[1] = 0.38, v[2] = 0.44;
      else if (s->composite_mode == 1)
        v[0] = 4.0, v[1] = 0.38, v[2] = 0.53;
      else {
        std::printf("[%s] Invalid composite_mode found (%d)\n", fn, s->composite_mode);
        ok = false;
      }
      break;
    case 3:
      if (s->component_mode == 0)
        v[0] = 2.0, v[1] = 0.67, v[2] = 0.67;
      else if (s->component_mode == 1)
        v[0] = 2.0, v[1] = 1.0, v[2] = 1.0;
      else {
        std::printf("[%s] Invalid component_mode found (%d)\n", fn, s->component_mode);
        ok = false;
      }
      break;
    default:
      std::printf("[%s] Unknow output_mode(%d)\n", fn, s->output_mode);
      ok = false;
      break;
  }
  if (scale) *scale = v[0];
  if (rx) *rx = v[1];
  if (ry) *ry = v[2];
  return ok ? 0 : -1;
}

// Sets one of the two caption contexts to its defaults. It relies on the isdbt_type stored by
// subtitle_system_init. With an unknown type it fails after writing just the type fields.
int subtitle_display_init(int type, subtitle_sys_ctx* s) {
  if (!s || type < 0 || type > 1) return -1;
  subtitle_ctx* c = &s->ctx[type];
  c->isdbt_type = s->isdbt_type;
  c->type = type;
  if (s->isdbt_type == 1 || s->isdbt_type == 2) {
    double sc = 1.0, rx = 1.0, ry = 1.0;
    // Without a usable output mode the page keeps its base size of 320 x 60.
    if (subtitle_display_get_ratio_info(s, &sc, &rx, &ry) != 0) sc = rx = ry = 1.0;
    // Results are truncated: HDMI at 1280 x 720 has scale 2 and factors 0.67, giving a page of 428
    // x 80 and a font of 24 x 24.
    c->disp_w = c->area_w = static_cast<int>(320 * sc * rx);
    c->disp_h = c->area_h = static_cast<int>(60 * sc * ry);
    c->def_font_w = c->font_w = static_cast<int>(18 * sc * rx);
    c->def_font_h = c->font_h = static_cast<int>(18 * sc * ry);
    // Spacing grows with the square of the scale: 1.5 gives 2.25, stored as 2, and 2.0 with factor
    // 0.67 gives 2.68, also stored as 2.
    c->def_hspace = c->hspace = static_cast<int>(sc * sc * rx);
    c->def_vspace = c->vspace = static_cast<int>(sc * sc * ry);
    c->fg_color = c->half_fg_color = CCPARS_CLUT[7];
    c->bg_color = c->half_bg_color = CCPARS_CLUT[0];
    c->raster_color = CCPARS_CLUT[8];
    c->default_color = CCPARS_CLUT[8];  // transparent
    c->page_state = s->isdbt_type == 1 ? 2 : 1;
    c->mode = s->isdbt_type == 1 ? 0x01 : 0x21;
    // One-seg patterns are based on a 16 x 18 cell. Using the already truncated font size keeps
    // them in step with the glyphs; a 24 x 24 font gives 1.5 and 1.33.
    c->drcs_ratio_x = c->font_w / 16.0;
    c->drcs_ratio_y = c->font_h / 18.0;
  } else if (s->isdbt_type == 3 || s->isdbt_type == 4) {
    // Full-seg layout does not depend on the output; fitting is left to the ratios computed later.
    // Characters of 36 plus spacing of 4 and 24 make 40 x 60 cells, so a page holds 24 columns and
    // 9 rows.
    c->disp_w = c->area_w = 960;
    c->disp_h = c->area_h = 540;
    c->def_font_w = c->font_w = 36;
    c->def_font_h = c->font_h = 36;
    c->def_hspace = c->hspace = 4;
    c->def_vspace = c->vspace = 24;
    c->fg_color = c->half_fg_color = CCPARS_CLUT[7];
    c->bg_color = c->half_bg_color = c->raster_color = c->default_color = CCPARS_CLUT[8];
    c->page_state = 1;
    c->mode = s->isdbt_type == 3 ? 0x01 : 0x21;
    c->drcs_ratio_x = c->drcs_ratio_y = 1.0;
  } else {
    std::printf("[%s] unknown dtv type(%d)\n", "subtitle_display_init", s->isdbt_type);
    return -1;
  }
  c->repeat_count = 1;
  c->act_x = c->act_y = c->start_x = c->start_y = c->line = 0;
  c->palette = 0;
  c->char_count = c->flash_seen = c->nonspacing_char = 0;
  return 0;
}

int subtitle_system_get_lcd_info(subtitle_sys_ctx* s) {
  static const char* fn = "subtitle_system_get_lcd_info";
  // Stays in force if the overlay device cannot be opened, the request fails or either reported
  // dimension is 0.
  int W = 800, H = 480;
  int fd = kvo_dev_open("/dev/overlay", O_RDWR);
  if (fd < 0) {
    std::printf("[%s] can't open '%s'\n", fn, "/dev/overlay");
  } else {
    uint32_t info[8] = {};
    if (kvo_dev_ioctl(fd, 0x14, info) < 0 || info[2] == 0 || info[3] == 0) {
      std::printf("[%s] overlay_get_info error\n", fn);
    } else {
      W = static_cast<int>(info[2]);
      H = static_cast<int>(info[3]);
      std::printf("[%s] overlay size =%d,%d\n", fn, W, H);
    }
    kvo_dev_close(fd);
  }
  const int PW = s->plane_w, PH = s->plane_h;
  if (one_seg(s)) {
    // Rows hidden by the view, in raw pixels. Unlike letterbox(), this is not scaled to the panel
    // height.
    const int D = (s->arch == 4 && s->stb == 0) ? s->raw_h - s->view_h : 0;
    // Aims at 320/PW of the panel width and 60/PH of a third of its height. The tests on PW and PH
    // avoid a division by zero.
    int w = PW > 0 ? W * 320 / PW : PW, h = PH > 0 ? (H / 3) * 60 / PH : PH;
    // The window may not exceed the plane, and both dimensions fall back together. On 800 x 480
    // with a 480 x 90 plane the sizes come to 533 x 106, so 480 x 90 is used, placed at (160,
    // 380).
    if (PW < w || PH < h) {
      w = PW;
      h = PH;
    }
    set_window(s, (W - w) / 2, H - D - 10 - h, w, h, 0, PW > 0 ? double(w) / PW : 1.0,
               PH > 0 ? double(h) / PH : 1.0);
    print_window(fn, s, D);
  } else {
    const int CW = page_w(s), CH = page_h(s);
    const int L = letterbox(s, CH);
    // The letterbox comes off the panel height before the ratio is taken. An 800 x 480 panel
    // without letterbox starts at (0, 0) with ratios of about 0.83 and 0.89.
    const int H2 = H - L;
    const int x = W < CW ? 0 : (W - CW) / 2, y = W < CW ? 0 : (H2 - CH) / 2;
    set_window(s, x, y, W, H2, 0, double(W) / CW, double(H2) / CH);
    print_window(fn, s, L);
  }
  return 0;
}

// Maps the resolution code to an output size and places the window on it. An unknown code returns
// -1 with the window fields unchanged.
int subtitle_system_get_hdmi_info(subtitle_sys_ctx* s) {
  static const char* fn = "subtitle_system_get_hdmi_info";
  int R, F;
  bool large;
  switch (hdmi_res(s)) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14: R = 1920, F = 1080, large = true; break;
    case 4:
    case 5:
    case 17:
    case 18: R = 1280, F = 720, large = true; break;
    case 6:
    case 19:
    case 20: R = 720, F = 576, large = false; break;
    case 7: R = 720, F = 480, large = false; break;
    case 8:
    case 21:
    case 22: R = 640, F = 480, large = false; break;
    default: std::printf("[%s] Invalid hdmi_res found (%d)\n", fn, hdmi_res(s)); return -1;
  }
  // Arch 1 is laid out for 800 x 480 whatever the code says, but an unknown code has already been
  // rejected above.
  if (s->arch == 1) R = 800, F = 480;
  const int r = hdmi_res(s);
  // Used for the log line alone; scanning does not affect the window.
  const char scan = (r == 2 || r == 3 || r == 10 || r == 12 || r == 20 || r == 22) ? 'i' : 'p';
  std::printf("[%s] mode:%d, sub:%dx%d, res:%dx%d%c, raw:%dx%d, view:%dx%d\n", fn, s->output_mode,
              s->plane_w, s->plane_h, R, F, scan, s->raw_w, s->raw_h, s->view_w, s->view_h);
  const int large_mode = s->arch == 4 ? 17 : 153;
  const int PW = s->plane_w, PH = s->plane_h;
  if (one_seg(s)) {
    const int L = letterbox(s, F);
    // On large outputs the plane counts twice in each direction, so placement uses doubled sizes.
    // A 640 x 120 plane on 1920 x 1080 without letterbox lands at (320, 820), leaving 20 lines
    // below it.
    if (large)
      set_window(s, (R - 2 * PW) / 2, F - 2 * PH - L - 20, PW, PH, large_mode, 1.0, 1.0);
    else
      set_window(s, (R - PW) / 2, F - PH - L - 20, PW, PH, 0, 1.0, 1.0);
    print_window(fn, s, L);
  } else {
    large_fullseg(s, R, F, large_mode, false);
    // large_fullseg takes its letterbox from the page height, so the log does the same.
    print_window(fn, s, letterbox(s, page_h(s)));
  }
  return 0;
}

int subtitle_system_get_composite_info(subtitle_sys_ctx* s) {
  static const char* fn = "subtitle_system_get_composite_info";
  int F;
  if (s->composite_mode == 0)
    F = 480;
  else if (s->composite_mode == 1)
    F = 576;
  else {
    std::printf("[%s] Invalid composite_mode found (%d)\n", fn, s->composite_mode);
    return -1;
  }
  // Taken from the output's line count, in full-seg too, where HDMI and component use the page
  // height.
  const int L = letterbox(s, F);
  if (one_seg(s)) {
    set_window(s, (720 - s->plane_w) / 2, F - s->plane_h - L - 20, s->plane_w, s->plane_h, 0, 1.0,
               1.0);
  } else {
    const int CW = page_w(s), CH = page_h(s);
    // The window keeps the page size here and only the ratios carry the squeeze: 480 lines without
    // letterbox give 0.75 and about 0.89.
    set_window(s, 0, 0, CW, CH, 0, 720.0 / CW, double(F - L) / CH);
  }
  print_window(fn, s, L);
  return 0;
}

int subtitle_system_get_component_info(subtitle_sys_ctx* s) {
  static const char* fn = "subtitle_system_get_component_info";
  int R, F;
  if (s->component_mode == 0)
    R = 1280, F = 720;
  else if (s->component_mode == 1)
    R = 1920, F = 1080;
  else {
    std::printf("[%s] Invalid component_mode found (%d)\n", fn, s->component_mode);
    return -1;
  }
  const int mode = s->arch == 4 ? 17 : 153;
  if (one_seg(s)) {
    const int L = s->arch == 4 ? letterbox(s, F) : 0;
    set_window(s, (R - 2 * s->plane_w) / 2, F - 2 * s->plane_h - 20 - L, s->plane_w, s->plane_h,
               mode, 1.0, 1.0);
    print_window(fn, s, L);
  } else {
    // The last argument forces the halved window for 1280 x 720.
    large_fullseg(s, R, F, mode, true);
    print_window(fn, s, letterbox(s, page_h(s)));
  }
  return 0;
}

// Applies the same controller rules as subtitle_system_get_disp_info, with flag in the place of
// stb. Change both together.
int subtitle_system_get_act_lcdc_num(int arch, int output_mode, int flag) {
  if (output_mode < 0 || output_mode > 3) return -1;
  switch (arch) {
    case 1: return 1;
    case 2:
    case 3: return output_mode == 1 ? 0 : 1;
    case 4: {
      if (output_mode == 0) {
        int n = subtitle_display_get_lcdnum();
        return n < 0 ? 1 : n;
      }
      if (output_mode == 1) {
        if (flag) return 1;
        int n = subtitle_display_get_lcdnum();
        // HDMI takes the controller the LCD is not using, 1 for 0 and 0 for 1. A failed query or
        // another number gives 0.
        return (n == 0 || n == 1) ? 1 - n : 0;
      }
      if (output_mode == 2) return flag;
      return 1;
    }
    default:
      std::printf("[%s] unknown arch type (%d)\n", "subtitle_system_get_act_lcdc_num", arch);
      return -1;
  }
}

// Brings the window up to date for the current output and copies the ratios to both contexts. An
// unknown arch returns before that copy.
int subtitle_system_get_disp_info(subtitle_sys_ctx* s) {
  static const char* fn = "subtitle_system_get_disp_info";
  if (!s) return -1;
  // The plane takes its size from the first context, so subtitle_display_init must have filled
  // that one beforehand.
  s->plane_w = s->ctx[0].disp_w;
  s->plane_h = s->ctx[0].disp_h;
  auto copy_ratios = [s] {
    for (auto& c : s->ctx) {
      c.ratio_x = s->ratio_x;
      c.ratio_y = s->ratio_y;
    }
  };
  if (s->arch == 4) {
    switch (s->output_mode) {
      case 0: {
        int n = subtitle_display_get_lcdnum();
        // If the LCD's controller cannot be read, 1 is assumed.
        s->lcdc = n < 0 ? 1 : n;
        subtitle_system_get_lcd_info(s);
        break;
      }
      case 1: {
        if (s->stb) {
          s->lcdc = 1;
        } else {
          int n = subtitle_display_get_lcdnum();
          s->lcdc = (n == 0 || n == 1) ? 1 - n : 0;
        }
        subtitle_system_get_hdmi_info(s);
        break;
      }
      case 2:
        s->lcdc = s->stb ? 1 : 0;
        subtitle_system_get_composite_info(s);
        break;
      case 3:
        s->lcdc = 1;
        subtitle_system_get_component_info(s);
        break;
      // An unknown output mode still passes the context's existing ratios on before failing.
      default: copy_ratios(); return -1;
    }
  } else if (s->arch >= 1 && s->arch <= 3) {
    // These arches use fixed controllers: 0 for HDMI on arch 2 and 3, otherwise 1.
    s->lcdc = (s->arch != 1 && s->output_mode == 1) ? 0 : 1;
    switch (s->output_mode) {
      case 0: subtitle_system_get_lcd_info(s); break;
      case 1: subtitle_system_get_hdmi_info(s); break;
      case 2: subtitle_system_get_composite_info(s); break;
      case 3: subtitle_system_get_component_info(s); break;
      default: copy_ratios(); return -1;
    }
  } else {
    std::printf("[%s] unknown arch type (%d)\n", fn, s->arch);
    return -1;
  }
  copy_ratios();
  std::printf("[%s] lcdc:%d, disp[%d:%d:%d:%d:0x%X], sub_buf[%d,%d], ratio(%f,%f)\n", fn, s->lcdc,
              s->disp_x, s->disp_y, s->disp_w, s->disp_h, s->plane_mode, s->plane_w, s->plane_h,
              s->ratio_x, s->ratio_y);
  return 0;
}

}  // extern "C"
