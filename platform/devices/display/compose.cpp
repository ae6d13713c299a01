// Composition of the screen and of single planes, on demand.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/devices/display/device_internal.h"

namespace kvo::platform::display {
namespace {

// Bicubic kernel (B = 0, C = 0.6).
double cubic(double x) {
  constexpr double B = 0.0, C = 0.6;
  x = std::fabs(x);
  if (x < 1.0)
    return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6.0;
  if (x < 2.0)
    return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x +
            (8 * B + 24 * C)) /
           6.0;
  return 0.0;
}

struct Taps {
  std::vector<int> first;      // first source index per output sample
  std::vector<int> count;      // taps per output sample
  std::vector<float> weights;  // count[i] weights per output sample, in order
  std::vector<size_t> offset;  // where sample i's weights start
};

// Filter taps mapping [origin, origin + length) of a source axis onto `out`
// samples; taps outside that range repeat its edge samples.
Taps make_taps(double origin, double length, int out) {
  Taps t;
  double scale = length / out;
  double support = scale > 1.0 ? 2.0 * scale : 2.0;
  double stretch = scale > 1.0 ? scale : 1.0;
  for (int i = 0; i < out; ++i) {
    double centre = origin + (i + 0.5) * scale - 0.5;
    int lo = static_cast<int>(std::floor(centre - support)) + 1;
    int hi = static_cast<int>(std::floor(centre + support));
    t.first.push_back(lo);
    t.offset.push_back(t.weights.size());
    double sum = 0;
    for (int k = lo; k <= hi; ++k) sum += cubic((k - centre) / stretch);
    for (int k = lo; k <= hi; ++k)
      t.weights.push_back(static_cast<float>(cubic((k - centre) / stretch) / sum));
    t.count.push_back(hi - lo + 1);
  }
  return t;
}

// Scales a rectangle of an 8-bit plane (its edges repeated) to out_w x out_h.
std::vector<float> scale_plane(const uint8_t* src, int src_w, int src_h, int stride, double x0,
                               double y0, double w, double h, int out_w, int out_h) {
  Taps tx = make_taps(x0, w, out_w);
  Taps ty = make_taps(y0, h, out_h);
  const int col_lo = std::clamp(static_cast<int>(std::floor(x0)), 0, src_w - 1);
  const int col_hi = std::clamp(static_cast<int>(std::ceil(x0 + w)) - 1, col_lo, src_w - 1);
  int row_lo = std::clamp(static_cast<int>(std::floor(y0)), 0, src_h - 1);
  int row_hi = std::clamp(static_cast<int>(std::ceil(y0 + h)) - 1, row_lo, src_h - 1);
  int rows = row_hi - row_lo + 1;
  std::vector<float> mid(static_cast<size_t>(rows) * out_w);
  for (int r = 0; r < rows; ++r) {
    const uint8_t* line = src + static_cast<size_t>(row_lo + r) * stride;
    for (int i = 0; i < out_w; ++i) {
      const float* wt = &tx.weights[tx.offset[i]];
      float acc = 0;
      for (int k = 0; k < tx.count[i]; ++k)
        acc += wt[k] * line[std::clamp(tx.first[i] + k, col_lo, col_hi)];
      mid[static_cast<size_t>(r) * out_w + i] = acc;
    }
  }
  std::vector<float> out(static_cast<size_t>(out_w) * out_h);
  for (int j = 0; j < out_h; ++j) {
    const float* wt = &ty.weights[ty.offset[j]];
    float* o = &out[static_cast<size_t>(j) * out_w];
    for (int k = 0; k < ty.count[j]; ++k) {
      int row = std::clamp(ty.first[j] + k, row_lo, row_hi) - row_lo;
      const float* m = &mid[static_cast<size_t>(row) * out_w];
      for (int i = 0; i < out_w; ++i) o[i] += wt[k] * m[i];
    }
  }
  return out;
}

uint8_t clamp8(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

void fill(Picture& p, const uint8_t rgb[3]) {
  for (size_t i = 0; i < p.rgba.size(); i += 4) {
    p.rgba[i] = rgb[0];
    p.rgba[i + 1] = rgb[1];
    p.rgba[i + 2] = rgb[2];
    p.rgba[i + 3] = 255;
  }
}

bool all_zero(const uint8_t* p, uint64_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Where the planes go on the output: the output of `width` x `height` shrunk
// to `w` x `h` at (x, y), as fb0 request 0x44 last asked (the whole output
// when it asked for nothing, or for reductions an output that shrank since
// cannot take). A plane's position maps to x + position * w / width; what
// falls off the output's edge is cut (a position may pass the room the
// reductions leave by a few pixels).
struct Placement {
  int width = 0, height = 0;
  int x = 0, y = 0, w = 0, h = 0;

  int map_x(int v) const {
    return x + static_cast<int>(std::lround(static_cast<double>(v) * w / width));
  }
  int map_y(int v) const {
    return y + static_cast<int>(std::lround(static_cast<double>(v) * h / height));
  }
  bool whole() const { return x == 0 && y == 0 && w == width && h == height; }
};

Placement placement(const Settings& st, const Picture& p) {
  Placement pl{p.width, p.height, 0, 0, p.width, p.height};
  const int w = p.width - st.picture_h_reduction, h = p.height - st.picture_v_reduction;
  if (w <= 0 || h <= 0 || w > p.width || h > p.height || st.picture_x < 0 || st.picture_y < 0 ||
      st.picture_x >= p.width || st.picture_y >= p.height)
    return pl;
  pl.x = st.picture_x;
  pl.y = st.picture_y;
  pl.w = w;
  pl.h = h;
  return pl;
}

// The shown video frame into its destination rectangle, as placed. A frame
// whose three planes hold nothing but zeros is a buffer nobody decoded into
// (in video range it would come out bright green): the plane is empty and
// stays black.
void draw_video(State& s, Picture& p, const Placement& pl) {
  if (!s.shown) return;
  const uint32_t* w = s.shown->words;
  const int fw = static_cast<int>(w[2]), fh = static_cast<int>(w[3]);
  const int cw = (fw + 1) / 2, ch = (fh + 1) / 2;
  const uint8_t* y = s.physical(w[8], uint64_t(fw) * fh);
  const uint8_t* cb = s.physical(w[9], uint64_t(cw) * ch);
  const uint8_t* cr = s.physical(w[10], uint64_t(cw) * ch);
  if (!y || !cb || !cr) return;
  if (all_zero(cb, uint64_t(cw) * ch) && all_zero(cr, uint64_t(cw) * ch) &&
      all_zero(y, uint64_t(fw) * fh))
    return;
  const int rect_w = static_cast<int>(w[4]), rect_h = static_cast<int>(w[5]);
  const int rect_x = static_cast<int>(w[6]), rect_y = static_cast<int>(w[7]);
  if (rect_x + rect_w > p.width || rect_y + rect_h > p.height)
    return;  // the output shrank since the push
  const int dx = pl.map_x(rect_x), dy = pl.map_y(rect_y);
  const int dw = pl.map_x(rect_x + rect_w) - dx, dh = pl.map_y(rect_y + rect_h) - dy;
  if (dw <= 0 || dh <= 0) return;
  const double top = w[13], bottom = w[14], left = w[15], right = w[16];
  std::vector<float> ys = scale_plane(y, fw, fh, fw, left, top, right - left, bottom - top, dw, dh);
  std::vector<float> us = scale_plane(cb, cw, ch, cw, left / 2, top / 2, (right - left) / 2,
                                      (bottom - top) / 2, dw, dh);
  std::vector<float> vs = scale_plane(cr, cw, ch, cw, left / 2, top / 2, (right - left) / 2,
                                      (bottom - top) / 2, dw, dh);
  const int shown_w = std::min(dw, p.width - dx), shown_h = std::min(dh, p.height - dy);
  for (int j = 0; j < shown_h; ++j) {
    uint8_t* out = &p.rgba[(static_cast<size_t>(dy + j) * p.width + dx) * 4];
    for (int i = 0; i < shown_w; ++i) {
      size_t k = static_cast<size_t>(j) * dw + i;
      float yy = 1.164383f * (ys[k] - 16.0f), u = us[k] - 128.0f, v = vs[k] - 128.0f;
      out[0] = clamp8(yy + 1.596027f * v);
      out[1] = clamp8(yy - 0.391762f * u - 0.812968f * v);
      out[2] = clamp8(yy + 2.017232f * u);
      out[3] = 255;
      out += 4;
    }
  }
}

const uint16_t* caption_pixels(State& s) {
  if (!s.ccfb_configured || !s.ccfb_shown) return nullptr;
  uint64_t bytes = uint64_t{s.ccfb_record[7]} * s.ccfb_record[8] * 2;
  return reinterpret_cast<const uint16_t*>(s.physical(s.ccfb_shown, bytes));
}

// The caption plane over what is there, in its window as placed (each output
// pixel takes the plane's pixel under its centre).
void draw_caption(State& s, Picture& p, const Placement& pl) {
  if (!s.ccfb_enabled) return;
  const uint16_t* plane = caption_pixels(s);
  if (!plane) return;
  const uint32_t* r = s.ccfb_record;
  const int x0 = static_cast<int>(r[2]), y0 = static_cast<int>(r[3]);
  const int fx = (r[6] & 0x01) ? 2 : 1, fy = (r[6] & 0x10) ? 2 : 1;
  const int pw = static_cast<int>(r[7]), ph = static_cast<int>(r[8]);
  const int ww = std::min<int>(static_cast<int>(r[4]), pw),
            wh = std::min<int>(static_cast<int>(r[5]), ph);
  const int left = pl.map_x(x0), right = std::min(pl.map_x(x0 + ww * fx), p.width);
  const int top = pl.map_y(y0), bottom = std::min(pl.map_y(y0 + wh * fy), p.height);
  const double sx = static_cast<double>(pl.width) / pl.w,
               sy = static_cast<double>(pl.height) / pl.h;
  for (int oy = top; oy < bottom; ++oy) {
    const int j = std::clamp(static_cast<int>((oy - pl.y + 0.5) * sy) - y0, 0, wh * fy - 1);
    const uint16_t* line = plane + static_cast<size_t>(j / fy) * pw;
    for (int ox = left; ox < right; ++ox) {
      const int i = std::clamp(static_cast<int>((ox - pl.x + 0.5) * sx) - x0, 0, ww * fx - 1);
      uint16_t px = line[i / fx];
      int a = px >> 12;
      if (a == 0) continue;
      uint8_t* out = &p.rgba[(static_cast<size_t>(oy) * p.width + ox) * 4];
      const int c[3] = {((px >> 8) & 15) * 17, ((px >> 4) & 15) * 17, (px & 15) * 17};
      for (int k = 0; k < 3; ++k)
        out[k] = static_cast<uint8_t>((c[k] * a + out[k] * (15 - a)) / 15);
    }
  }
}

// The background colour over the placed picture's rectangle, black around it.
void fill_placed(Picture& p, const Placement& pl, const uint8_t rgb[3]) {
  static const uint8_t black[3] = {0, 0, 0};
  fill(p, pl.whole() ? rgb : black);
  if (pl.whole()) return;
  const int right = std::min(pl.x + pl.w, p.width), bottom = std::min(pl.y + pl.h, p.height);
  for (int j = pl.y; j < bottom; ++j) {
    uint8_t* out = &p.rgba[(static_cast<size_t>(j) * p.width + pl.x) * 4];
    for (int i = pl.x; i < right; ++i, out += 4) std::memcpy(out, rgb, 3);
  }
}

std::atomic<uint64_t> g_compositions{0};

}  // namespace

uint64_t compositions() { return g_compositions.load(std::memory_order_relaxed); }

Picture compose_locked(Plane plane) {
  g_compositions.fetch_add(1, std::memory_order_relaxed);
  State& s = device_state();
  Picture p;
  switch (plane) {
    case Plane::kScreen:
    case Plane::kVideo: {
      p.width = s.settings.width;
      p.height = s.settings.height;
      p.rgba.assign(static_cast<size_t>(p.width) * p.height * 4, 0);
      // The video plane alone keeps its size; the screen is the output as
      // the display shows it, the planes placed as fb0 request 0x44 asked.
      static const uint8_t black[3] = {0, 0, 0};
      const Placement pl = plane == Plane::kScreen
                               ? placement(s.settings, p)
                               : Placement{p.width, p.height, 0, 0, p.width, p.height};
      fill_placed(p, pl, plane == Plane::kScreen ? s.background : black);
      draw_video(s, p, pl);
      if (plane == Plane::kScreen) draw_caption(s, p, pl);
      break;
    }
    case Plane::kCaption: {
      const uint16_t* px = caption_pixels(s);
      if (!px) break;
      p.width = static_cast<int>(s.ccfb_record[7]);
      p.height = static_cast<int>(s.ccfb_record[8]);
      p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
      for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i) {
        uint16_t v = px[i];
        p.rgba[i * 4] = static_cast<uint8_t>(((v >> 8) & 15) * 17);
        p.rgba[i * 4 + 1] = static_cast<uint8_t>(((v >> 4) & 15) * 17);
        p.rgba[i * 4 + 2] = static_cast<uint8_t>((v & 15) * 17);
        p.rgba[i * 4 + 3] = static_cast<uint8_t>((v >> 12) * 17);
      }
      break;
    }
    case Plane::kGraphics: {
      const uint32_t line = s.var.xres_virtual * 4;
      const uint8_t* fb =
          s.physical(s.fb_base + uint64_t{s.var.yoffset} * line, uint64_t{line} * s.var.yres);
      if (!fb) break;
      p.width = static_cast<int>(s.var.xres);
      p.height = static_cast<int>(s.var.yres);
      p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
      for (int j = 0; j < p.height; ++j) {
        const uint8_t* in = fb + static_cast<size_t>(j) * line;
        uint8_t* out = &p.rgba[static_cast<size_t>(j) * p.width * 4];
        for (int i = 0; i < p.width; ++i, in += 4, out += 4) {
          out[0] = in[2];  // memory holds B, G, R, A
          out[1] = in[1];
          out[2] = in[0];
          out[3] = 255;
        }
      }
      break;
    }
  }
  return p;
}

}  // namespace kvo::platform::display
