// The drawings of the user interface's pictures: panels, bars, buttons and
// icons in one palette (dark blue panels, white marks, an amber focus).
#include "tools/kvo-uiassets/drawings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/kvo-uiassets/asset_colour.h"

namespace kvo::uiassets {
namespace {

// Components run from 0 to 1 as cairo takes them; a colour written with three values is opaque.
struct Colour {
  double r, g, b, a = 1.0;
};

constexpr Colour kPanelTop{0.16, 0.24, 0.38};
constexpr Colour kPanelBottom{0.07, 0.11, 0.20};
constexpr Colour kEdge{0.55, 0.68, 0.86};
constexpr Colour kMark{0.95, 0.96, 0.98};
constexpr Colour kDim{0.55, 0.60, 0.68};
constexpr Colour kAccent{0.18, 0.50, 0.85};
constexpr Colour kFocus{0.96, 0.66, 0.16};
constexpr Colour kAlert{0.85, 0.18, 0.16};
constexpr Colour kGood{0.30, 0.78, 0.36};

constexpr double kPi = 3.14159265358979323846;

// Replaces the context's current source, including a gradient left behind by vertical_fill.
void set(cairo_t* cr, const Colour& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Works on a copy, so the palette entry passed in keeps its own alpha.
Colour with_alpha(Colour c, double a) {
  c.a = a;
  return c;
}

// Only builds the path; the caller fills or strokes it.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  // A radius above half the shorter side would make the corner arcs overlap: a 100 x 20 box asked
  // for 16 gets 10.
  r = std::min({r, w / 2, h / 2});
  // Without a new sub-path cairo would draw a line from the current point to the first arc.
  cairo_new_sub_path(cr);
  // Angles grow clockwise on screen because y points down, so -kPi / 2 is the top. cairo joins
  // each arc to the one before with a straight line, which makes the sides.
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// Fills the current path and keeps it, so that the caller can stroke the same outline next. y0 and
// y1 place the two colours and do not limit the filled area.
void vertical_fill(cairo_t* cr, double y0, double y1, const Colour& top, const Colour& bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgba(p, 0, top.r, top.g, top.b, top.a);
  cairo_pattern_add_color_stop_rgba(p, 1, bottom.r, bottom.g, bottom.b, bottom.a);
  cairo_set_source(cr, p);
  cairo_fill_preserve(cr);
  // The context holds its own reference to the pattern, so only the local one is dropped here.
  cairo_pattern_destroy(p);
}

// Text centred on (cx, cy), its size in pixels.
void text(cairo_t* cr, const char* s, double cx, double cy, double size, const Colour& c) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s, &e);
  // The bearings are the distance from the pen position to the inked box. With width 20, x bearing
  // 2 and cx 50 the pen starts at 38 and the ink runs from 40 to 60.
  cairo_move_to(cr, cx - e.width / 2 - e.x_bearing, cy - e.height / 2 - e.y_bearing);
  set(cr, c);
  cairo_show_text(cr, s);
}

// A panel: rounded, shaded from top to bottom, with a light edge.
// Pictures of a window of their own (the pop-up's) fill their box: a window
// shows its own background through transparent corners.
void panel(cairo_t* cr, int w, int h, bool square = false) {
  // The radius shrinks with low panels: a height of 40 gives 10 rather than 16.
  const double r = square ? 0.0 : std::min(16.0, h / 4.0);
  // The 2-pixel edge is centred on the path, so an inset of 1 keeps all of it inside the picture.
  rounded(cr, 1, 1, w - 2, h - 2, r);
  vertical_fill(cr, 0, h, with_alpha(kPanelTop, 0.96), with_alpha(kPanelBottom, 0.96));
  cairo_set_line_width(cr, 2);
  set(cr, kEdge);
  cairo_stroke(cr);
}

// A flat badge: rounded box with a short text.
void badge(cairo_t* cr, int w, int h, const char* s, const Colour& fill, const Colour& ink) {
  // The badge covers the middle 60 percent of the height and leaves the rest transparent.
  rounded(cr, 2, h * 0.2, w - 4, h * 0.6, 5);
  set(cr, fill);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1.5);
  set(cr, kMark);
  cairo_stroke(cr);
  // Takes the smaller of a height limit and a width limit that counts 0.62 of the font size per
  // letter. "A-F" on 30 x 30 gives min(12.6, 22 / 1.86) = 11.8. The lower bound of 1 avoids
  // dividing by zero for an empty text.
  const double size =
      std::min(h * 0.42, (w - 8) / (0.62 * std::max<size_t>(1, std::char_traits<char>::length(s))));
  text(cr, s, w / 2.0, h / 2.0, size, ink);
}

// ----------------------------------------------------------------- icons
// Each icon fills the square of side s centred on (cx, cy).

void antenna(cairo_t* cr, double cx, double cy, double s, int waves, const Colour& c) {
  set(cr, c);
  cairo_set_line_width(cr, s * 0.06);
  // The round cap stays set on the context after the icon, as line width and colour do; later
  // strokes inherit it.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const double top = cy - s * 0.15, base = cy + s * 0.45;
  // The mast and the two slanted legs are one path, stroked together.
  cairo_move_to(cr, cx, top);
  cairo_line_to(cr, cx, base);
  cairo_move_to(cr, cx - s * 0.22, base);
  cairo_line_to(cr, cx, top + s * 0.2);
  cairo_line_to(cr, cx + s * 0.22, base);
  cairo_stroke(cr);
  cairo_arc(cr, cx, top, s * 0.06, 0, 2 * kPi);
  cairo_fill(cr);
  for (int k = 1; k <= waves; ++k) {
    // Radii grow evenly: for s = 100 they are 23, 34 and 45. With waves at 0 nothing is drawn
    // here.
    const double r = s * (0.12 + 0.11 * k);
    // The arcs run from -144 to -99 degrees and from -81 to -36, which leaves a gap straight above
    // the tip.
    cairo_arc(cr, cx, top, r, -kPi * 0.80, -kPi * 0.55);
    cairo_stroke(cr);
    cairo_arc(cr, cx, top, r, -kPi * 0.45, -kPi * 0.20);
    cairo_stroke(cr);
  }
}

void magnifier(cairo_t* cr, double cx, double cy, double s, const Colour& c) {
  set(cr, c);
  cairo_set_line_width(cr, s * 0.08);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_arc(cr, cx - s * 0.08, cy - s * 0.08, s * 0.25, 0, 2 * kPi);
  cairo_stroke(cr);
  // The handle starts 0.27 s from the lens centre, just outside its radius of 0.25 s, so it
  // touches the ring without entering the glass.
  cairo_move_to(cr, cx + s * 0.11, cy + s * 0.11);
  cairo_line_to(cr, cx + s * 0.38, cy + s * 0.38);
  cairo_stroke(cr);
}

void list_lines(cairo_t* cr, double cx, double cy, double s, const Colour& c) {
  set(cr, c);
  for (int k = 0; k < 4; ++k) {
    // Rows lie 0.22 s apart. The line is thinner than its bullet and set 0.02 s lower, which
    // centres the two on each other.
    const double y = cy - s * 0.33 + k * s * 0.22;
    cairo_rectangle(cr, cx - s * 0.38, y, s * 0.12, s * 0.12);
    cairo_rectangle(cr, cx - s * 0.18, y + s * 0.02, s * 0.56, s * 0.08);
  }
  cairo_fill(cr);
}

void swap_arrows(cairo_t* cr, double cx, double cy, double s, const Colour& c) {
  set(cr, c);
  cairo_set_line_width(cr, s * 0.07);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // One drawing serves both arrows: dir 1 gives the upper one pointing right, and -1 mirrors it
  // into the lower one pointing left.
  for (int dir : {1, -1}) {
    const double y = cy - dir * s * 0.16;
    cairo_move_to(cr, cx - dir * s * 0.36, y);
    cairo_line_to(cr, cx + dir * s * 0.36, y);
    cairo_move_to(cr, cx + dir * s * 0.20, y - s * 0.14);
    cairo_line_to(cr, cx + dir * s * 0.36, y);
    cairo_line_to(cr, cx + dir * s * 0.20, y + s * 0.14);
    cairo_stroke(cr);
  }
}

void info(cairo_t* cr, double cx, double cy, double s, const Colour& c) {
  set(cr, c);
  cairo_set_line_width(cr, s * 0.07);
  cairo_arc(cr, cx, cy, s * 0.40, 0, 2 * kPi);
  cairo_stroke(cr);
  // The letter is set slightly below the centre of the ring.
  text(cr, "i", cx, cy + s * 0.02, s * 0.55, c);
}

void gear(cairo_t* cr, double cx, double cy, double s, const Colour& c) {
  set(cr, c);
  const int teeth = 8;
  // Sixteen steps of 22.5 degrees alternate between the outer and inner radius, which makes eight
  // teeth. The line to a0 forms the flank and the line to a1 the top or the gap.
  for (int k = 0; k < teeth * 2; ++k) {
    const double a0 = k * kPi / teeth, a1 = (k + 1) * kPi / teeth;
    const double r = (k % 2 == 0) ? s * 0.42 : s * 0.32;
    if (k == 0) cairo_move_to(cr, cx + r * std::cos(a0), cy + r * std::sin(a0));
    cairo_line_to(cr, cx + r * std::cos(a0), cy + r * std::sin(a0));
    cairo_line_to(cr, cx + r * std::cos(a1), cy + r * std::sin(a1));
  }
  cairo_close_path(cr);
  cairo_new_sub_path(cr);
  // The hole runs against the direction of the outline. Under cairo's default winding rule the two
  // cancel there; an arc in the same direction would be filled like the rest.
  cairo_arc_negative(cr, cx, cy, s * 0.14, 2 * kPi, 0);
  cairo_fill(cr);
}

void monitor(cairo_t* cr, double cx, double cy, double s, const Colour& c) {
  set(cr, c);
  cairo_set_line_width(cr, s * 0.07);
  rounded(cr, cx - s * 0.42, cy - s * 0.32, s * 0.84, s * 0.52, s * 0.05);
  cairo_stroke(cr);
  // The neck starts at the lower edge of the screen, and the foot starts where the neck ends.
  cairo_rectangle(cr, cx - s * 0.05, cy + s * 0.20, s * 0.10, s * 0.12);
  cairo_rectangle(cr, cx - s * 0.22, cy + s * 0.32, s * 0.44, s * 0.07);
  cairo_fill(cr);
}

void segments(cairo_t* cr, double cx, double cy, double s, const Colour& c) {
  // Thirteen segments with the middle one apart: full-seg and one-seg.
  set(cr, c);
  for (int k = 0; k < 13; ++k) {
    const double x = cx - s * 0.42 + k * s * 0.065;
    // Index 6 is the middle of 0 to 12. All bars stand on the same base line, and only the height
    // differs.
    const double h = k == 6 ? s * 0.62 : s * 0.40;
    cairo_rectangle(cr, x, cy + s * 0.25 - h, s * 0.045, h);
  }
  cairo_fill(cr);
}

void epg_grid(cairo_t* cr, double cx, double cy, double s, const Colour& c) {
  set(cr, c);
  cairo_set_line_width(cr, s * 0.06);
  rounded(cr, cx - s * 0.40, cy - s * 0.34, s * 0.80, s * 0.70, s * 0.06);
  cairo_stroke(cr);
  // A solid band across the top of the frame stands for the header row.
  cairo_rectangle(cr, cx - s * 0.40, cy - s * 0.34, s * 0.80, s * 0.14);
  cairo_fill(cr);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      cairo_rectangle(cr, cx - s * 0.30 + col * s * 0.21, cy - s * 0.12 + row * s * 0.15, s * 0.16,
                      s * 0.10);
  cairo_fill(cr);
}

void house(cairo_t* cr, double cx, double cy, double s, const Colour& c) {
  set(cr, c);
  // One outline runs clockwise from the roof's peak; the step inwards at 0.07 s on both sides
  // leaves the doorway open.
  cairo_move_to(cr, cx, cy - s * 0.38);
  cairo_line_to(cr, cx + s * 0.40, cy);
  cairo_line_to(cr, cx + s * 0.28, cy);
  cairo_line_to(cr, cx + s * 0.28, cy + s * 0.36);
  cairo_line_to(cr, cx + s * 0.07, cy + s * 0.36);
  cairo_line_to(cr, cx + s * 0.07, cy + s * 0.12);
  cairo_line_to(cr, cx - s * 0.07, cy + s * 0.12);
  cairo_line_to(cr, cx - s * 0.07, cy + s * 0.36);
  cairo_line_to(cr, cx - s * 0.28, cy + s * 0.36);
  cairo_line_to(cr, cx - s * 0.28, cy);
  cairo_line_to(cr, cx - s * 0.40, cy);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void car(cairo_t* cr, double cx, double cy, double s, const Colour& c) {
  set(cr, c);
  rounded(cr, cx - s * 0.42, cy - s * 0.02, s * 0.84, s * 0.24, s * 0.07);
  cairo_fill(cr);
  // The cabin reaches down to cy, 0.02 s below the top of the body, so the two shapes overlap
  // without a seam.
  cairo_move_to(cr, cx - s * 0.28, cy);
  cairo_line_to(cr, cx - s * 0.18, cy - s * 0.22);
  cairo_line_to(cr, cx + s * 0.18, cy - s * 0.22);
  cairo_line_to(cr, cx + s * 0.28, cy);
  cairo_close_path(cr);
  cairo_fill(cr);
  for (int side : {-1, 1}) {
    // The wheels are centred near the lower edge of the body and stick out below it.
    cairo_arc(cr, cx + side * s * 0.24, cy + s * 0.24, s * 0.10, 0, 2 * kPi);
    cairo_fill(cr);
  }
}

void speaker(cairo_t* cr, double cx, double cy, double s, const Colour& c) {
  set(cr, c);
  // The shape ends just left of cx, which leaves the right side free for the sound waves or the
  // cross that draw_picture adds.
  cairo_move_to(cr, cx - s * 0.40, cy - s * 0.12);
  cairo_line_to(cr, cx - s * 0.24, cy - s * 0.12);
  cairo_line_to(cr, cx - s * 0.02, cy - s * 0.34);
  cairo_line_to(cr, cx - s * 0.02, cy + s * 0.34);
  cairo_line_to(cr, cx - s * 0.24, cy + s * 0.12);
  cairo_line_to(cr, cx - s * 0.40, cy + s * 0.12);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void arrow(cairo_t* cr, double cx, double cy, double s, double angle, const Colour& c) {
  // The triangle is built pointing right around the origin, then moved and turned. Save and
  // restore keep that transformation away from later drawing.
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_rotate(cr, angle);
  set(cr, c);
  cairo_move_to(cr, s * 0.22, 0);
  cairo_line_to(cr, -s * 0.14, -s * 0.24);
  cairo_line_to(cr, -s * 0.14, s * 0.24);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The icon of a menu entry or a title (its number in the picture names).
void menu_icon(cairo_t* cr, int number, double cx, double cy, double s, const Colour& c) {
  // Numbers outside 1 to 7, including the 0 that number_after gives when it finds no digits, get
  // the monitor.
  switch (number) {
    case 1: antenna(cr, cx, cy, s, 2, c); break;
    case 2: segments(cr, cx, cy, s, c); break;
    case 3: magnifier(cr, cx, cy, s, c); break;
    case 4: list_lines(cr, cx, cy, s, c); break;
    case 5: swap_arrows(cr, cx, cy, s, c); break;
    case 6: info(cr, cx, cy, s, c); break;
    case 7: gear(cr, cx, cy, s, c); break;
    default: monitor(cr, cx, cy, s, c); break;
  }
}

// ------------------------------------------------------------- pictures

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Reads the digits at a position and stops at the first other character: "isdbt_signal_3" at 13
// gives 3. A name that ends there gives 0.
int number_after(const std::string& s, size_t at) {
  return at < s.size() ? std::atoi(s.c_str() + at) : 0;
}

void radio(cairo_t* cr, int w, int h, bool chosen) {
  const double s = std::min(w, h), cx = w / 2.0, cy = h / 2.0;
  cairo_arc(cr, cx, cy, s * 0.42, 0, 2 * kPi);
  set(cr, with_alpha(kPanelBottom, 0.9));
  cairo_fill_preserve(cr);
  // The minimum of 1.5 keeps the ring visible in very small pictures.
  cairo_set_line_width(cr, std::max(1.5, s * 0.09));
  set(cr, chosen ? kFocus : kDim);
  cairo_stroke(cr);
  if (chosen) {
    // The inner dot is drawn only for the chosen state; otherwise the ring alone is shown.
    cairo_arc(cr, cx, cy, s * 0.22, 0, 2 * kPi);
    set(cr, kFocus);
    cairo_fill(cr);
  }
}

void button(cairo_t* cr, int w, int h, bool focus) {
  // The radius follows the height, so wide and narrow buttons have the same look.
  rounded(cr, 1, 1, w - 2, h - 2, h / 3.0);
  vertical_fill(cr, 0, h, focus ? kFocus : kAccent,
                focus ? Colour{0.80, 0.45, 0.08} : Colour{0.10, 0.30, 0.58});
  cairo_set_line_width(cr, 2);
  set(cr, kMark);
  cairo_stroke(cr);
}

void screen_background(cairo_t* cr, int w, int h) {
  cairo_rectangle(cr, 0, 0, w, h);
  // A light spot of radius 10 above the centre fades outwards. At 800 x 480 the outer radius is
  // 560 while the corners are about 466 away, so the fade covers the whole picture.
  cairo_pattern_t* p =
      cairo_pattern_create_radial(w * 0.5, h * 0.35, 10, w * 0.5, h * 0.5, w * 0.7);
  cairo_pattern_add_color_stop_rgb(p, 0, 0.14, 0.24, 0.42);
  cairo_pattern_add_color_stop_rgb(p, 1, 0.03, 0.05, 0.10);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

// The display size and position screen: the picture being adjusted must stay
// in sight, so the screen is transparent (black) but for the panel behind the
// title and the legend, with the keys drawn beside their words: the four
// arrows beside "Move", up and down beside "Size", frames for OK and CANCEL.
// Positions are those of the screen's texts on the 800 x 480 panel.
void display_size_background(cairo_t* cr, int w, int h) {
  cairo_save(cr);
  // Everything below is written in 800 x 480 coordinates; a picture 400 wide puts x = 150 at 75.
  // Line widths scale along with it.
  cairo_scale(cr, w / 800.0, h / 480.0);
  // No background is painted first, so the area outside this panel keeps what the surface held.
  // The box ends at 86 + 286 = 372, where the gradient ends as well.
  rounded(cr, 150, 86, 500, 286, 16);
  vertical_fill(cr, 86, 372, kPanelTop, kPanelBottom);
  cairo_set_line_width(cr, 2);
  set(cr, kEdge);
  cairo_stroke(cr);
  // Move: the four arrows around a dot, left of the word.
  const double mx = 222, my = 230, a = 30;
  // The steps of 90 degrees go right, down, left and up. The same angle places and turns each
  // arrow, so all four point away from the dot.
  for (int k = 0; k < 4; ++k)
    arrow(cr, mx + a * 0.62 * std::cos(k * kPi / 2), my + a * 0.62 * std::sin(k * kPi / 2), a,
          k * kPi / 2, kFocus);
  cairo_arc(cr, mx, my, 3, 0, 2 * kPi);
  set(cr, kMark);
  cairo_fill(cr);
  // Size: up (larger) and down (smaller), left of the word.
  arrow(cr, 430, 172, 26, -kPi / 2, kFocus);
  arrow(cr, 430, 192, 26, kPi / 2, kFocus);
  // Reset: a key cap left of "Reset: Menu".
  rounded(cr, 394, 260, 20, 20, 4);
  cairo_set_line_width(cr, 2);
  set(cr, kFocus);
  cairo_stroke(cr);
  // OK and CANCEL as buttons.
  for (double x : {220.0, 420.0}) {
    // The two boxes span x 221 to 379 and 421 to 579. Their edges use the line width of 2 set for
    // the key cap.
    rounded(cr, x + 1, 329, 158, 30, 8);
    set(cr, with_alpha(kAccent, 0.55));
    cairo_fill_preserve(cr);
    set(cr, kEdge);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

// The frame the station logo is drawn over.
void logo_frame(cairo_t* cr, int w, int h) {
  // A 1-pixel line centred half a pixel inside covers whole pixels, so the straight sides stay
  // sharp.
  rounded(cr, 0.5, 0.5, w - 1, h - 1, 3);
  set(cr, Colour{0.05, 0.07, 0.12, 0.85});
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  set(cr, kDim);
  cairo_stroke(cr);
}

void menu_tile(cairo_t* cr, int w, int h, int number, bool focus) {
  // The inset of 3 leaves room for the 4-pixel focus edge, which reaches 2 pixels outside the
  // path.
  rounded(cr, 3, 3, w - 6, h - 6, 14);
  vertical_fill(cr, 0, h, focus ? Colour{0.26, 0.42, 0.66} : kPanelTop,
                focus ? Colour{0.12, 0.22, 0.40} : kPanelBottom);
  cairo_set_line_width(cr, focus ? 4 : 2);
  set(cr, focus ? kFocus : with_alpha(kEdge, 0.7));
  cairo_stroke(cr);
  // The entry's label sits in the lowest 45 pixels.
  const double s = std::min(w * 0.55, (h - 50) * 0.85);
  // The icon is centred in the space above the label, 4 pixels lower than its exact middle. A
  // height of 150 limits it to 85 pixels and puts its centre at 56.5.
  menu_icon(cr, number, w / 2.0, (h - 45) / 2.0 + 4, s, focus ? kMark : Colour{0.82, 0.87, 0.94});
}

void title_icon(cairo_t* cr, int w, int h, int number) {
  const double s = std::min(w, h);
  // In a picture taller than wide the disc moves to the top: 40 x 80 gives a centre at 22, while
  // 40 x 40 gives 20.
  const double cx = w / 2.0, cy = std::min(h / 2.0, s / 2.0 + 2);
  cairo_arc(cr, cx, cy, s * 0.47, 0, 2 * kPi);
  set(cr, kAccent);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1.5);
  set(cr, kMark);
  cairo_stroke(cr);
  // At 0.62 of the shorter side the icon stays within the disc, whose diameter is 0.94 of it.
  menu_icon(cr, number, cx, cy, s * 0.62, kMark);
}

void bar(cairo_t* cr, int w, int h, const Colour& top, const Colour& bottom) {
  cairo_rectangle(cr, 0, 0, w, h);
  vertical_fill(cr, 0, h, top, bottom);
  // vertical_fill keeps the rectangle as the path. Dropping it leaves only the bottom line to be
  // stroked, not all four sides.
  cairo_new_path(cr);
  cairo_set_line_width(cr, 1);
  set(cr, with_alpha(kEdge, 0.6));
  // Half a pixel up is the middle of the last row, so the line fills that row exactly.
  cairo_move_to(cr, 0, h - 0.5);
  cairo_line_to(cr, w, h - 0.5);
  cairo_stroke(cr);
}

void box(cairo_t* cr, int w, int h, const Colour& edge) {
  // The radius is a third of the height, at most 10, so low fields keep some straight edge at the
  // sides.
  rounded(cr, 1, 1, w - 2, h - 2, std::min(10.0, h / 3.0));
  vertical_fill(cr, 0, h, with_alpha(kPanelTop, 0.88), with_alpha(kPanelBottom, 0.88));
  cairo_set_line_width(cr, 2);
  set(cr, edge);
  cairo_stroke(cr);
}

void progress(cairo_t* cr, int w, int h, bool filled) {
  // The radius is cut to half the inner height by rounded, which gives fully round ends.
  rounded(cr, 0.5, 0.5, w - 1, h - 1, h / 2.0);
  if (filled)
    vertical_fill(cr, 0, h, Colour{0.45, 0.80, 1.0}, Colour{0.10, 0.45, 0.85});
  else
    vertical_fill(cr, 0, h, Colour{0.10, 0.13, 0.20}, Colour{0.20, 0.24, 0.32});
  cairo_set_line_width(cr, 1);
  set(cr, kDim);
  cairo_stroke(cr);
}

void signal_bars(cairo_t* cr, int w, int h, int level) {
  const int bars = 5;
  // Five bars and six equal gaps use the full width: for w = 100 the gaps are 4 and the bars 15.2.
  const double gap = w * 0.04, bw = (w - gap * (bars + 1)) / bars;
  // Bars below level are lit, in green, or in red when only one is. Level 0 leaves all five dim,
  // and levels above 5 look like 5.
  for (int k = 0; k < bars; ++k) {
    // Heights climb from 25 to 85 percent of the picture.
    const double bh = h * (0.25 + 0.15 * k);
    const double x = gap + k * (bw + gap);
    cairo_rectangle(cr, x, h - 2 - bh, bw, bh);
    set(cr, k < level ? (level <= 1 ? kAlert : kGood) : with_alpha(kDim, 0.5));
    cairo_fill_preserve(cr);
    set(cr, Colour{0, 0, 0, 0.5});
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
}

void numbered_circle(cairo_t* cr, int w, int h, int number) {
  const double s = std::min(w, h);
  cairo_arc(cr, w / 2.0, h / 2.0, s * 0.45, 0, 2 * kPi);
  set(cr, kMark);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 2);
  set(cr, kAccent);
  cairo_stroke(cr);
  char digits[8];
  // snprintf cuts a number too long for the buffer instead of writing past its end.
  std::snprintf(digits, sizeof digits, "%d", number);
  // Two digits need a smaller size to fit inside the circle.
  text(cr, digits, w / 2.0, h / 2.0, number >= 10 ? s * 0.45 : s * 0.55, kPanelBottom);
}

void tab(cairo_t* cr, int w, int h, bool focus) {
  cairo_new_path(cr);
  const double r = 10;
  // The path is left open at the bottom: the fill closes it by itself, but the stroke draws no
  // lower edge.
  cairo_move_to(cr, 1, h);
  cairo_line_to(cr, 1, r + 1);
  cairo_arc(cr, r + 1, r + 1, r, kPi, 3 * kPi / 2);
  cairo_line_to(cr, w - r - 1, 1);
  cairo_arc(cr, w - r - 1, r + 1, r, 3 * kPi / 2, 2 * kPi);
  cairo_line_to(cr, w - 1, h);
  // The focused tab's label is drawn in the focus text colour (teal): the tab
  // stays dark under it and shows its focus by an amber edge and underline.
  vertical_fill(cr, 0, h, focus ? Colour{0.17, 0.27, 0.47} : kPanelTop,
                focus ? Colour{0.06, 0.10, 0.20} : kPanelBottom);
  cairo_set_line_width(cr, focus ? 3 : 2);
  set(cr, focus ? kFocus : kEdge);
  cairo_stroke(cr);
  if (focus) {
    // The underline is 5 pixels high and stops 1 pixel above the bottom.
    cairo_rectangle(cr, 4, h - 6, w - 8, 5);
    set(cr, kFocus);
    cairo_fill(cr);
  }
}

void fallback(cairo_t* cr, const std::string& path, int w, int h) {
  // The colour is computed from the path, so an unlisted picture looks the same on each run, and
  // its focus form comes out brighter.
  const Rgb c = fill_colour(path);
  rounded(cr, 1, 1, w - 2, h - 2, std::min(w, h) / 6.0);
  set(cr, Colour{c.r / 255.0, c.g / 255.0, c.b / 255.0});
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 2);
  set(cr, kEdge);
  cairo_stroke(cr);
}

}  // namespace

// Picks a drawing by name, and the first match returns. Exact names and longer prefixes therefore
// stand before the shorter prefixes that would also match them. The helpers leave line width, cap
// and source changed on the context, so each branch sets what it needs.
void draw_picture(cairo_t* cr, const std::string& path, int w, int h) {
  // The state suffix is gone from name, so "isdbt_radio_n.png" and "isdbt_radio_f.png" meet the
  // same test and differ only in focus.
  const std::string name = base_name(path);
  // The second test catches names with the focus mark in the middle, where the suffix check does
  // not see it.
  const bool focus = is_focus_picture(path) || name.find("_f_six") != std::string::npos;
  const double cx = w / 2.0, cy = h / 2.0, s = std::min(w, h);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);

  if (name == "isdbt_radio") return radio(cr, w, h, focus);
  if (name == "isdbt_menu_button") return button(cr, w, h, focus);
  if (name == "isdbt_bg_menu") return screen_background(cr, w, h);
  // Must come before the "sub_bg_" prefix below, which would draw this picture as a plain panel.
  if (name == "isdbt_main_setting_sub_bg_18") return display_size_background(cr, w, h);
  if (name == "isdbt_logo_blank" || name == "ISDBT_chinfo_chicon") return logo_frame(cr, w, h);
  if (name == "key_img") {
    rounded(cr, 2, 2, w - 4, h - 4, 8);
    vertical_fill(cr, 0, h, Colour{0.92, 0.94, 0.97}, Colour{0.62, 0.66, 0.74});
    cairo_set_line_width(cr, 2);
    set(cr, kPanelBottom);
    cairo_stroke(cr);
    return;
  }
  if (name == "isdbt_popup_no_signal" || name == "isdbt_popup_no_channel") {
    panel(cr, w, h, true);
    // The icon takes 45 percent of the height up to 110 pixels: a height of 200 gives 90.
    const double is = std::min(110.0, h * 0.45);
    if (name == "isdbt_popup_no_signal") {
      antenna(cr, cx, h * 0.38, is, 3, kMark);
      set(cr, kAlert);
      cairo_set_line_width(cr, is * 0.08);
      // A red slash runs from upper left to lower right over the finished antenna, so it has to be
      // drawn last.
      cairo_move_to(cr, cx - is * 0.45, h * 0.38 - is * 0.45);
      cairo_line_to(cr, cx + is * 0.45, h * 0.38 + is * 0.45);
      cairo_stroke(cr);
    } else {
      monitor(cr, cx, h * 0.38, is, kMark);
      // The question mark sits a little above the icon's centre, in the middle of the screen part
      // and not of the whole monitor.
      text(cr, "?", cx, h * 0.36, is * 0.35, kFocus);
    }
    return;
  }
  if (starts(name, "isdbt_main_setting_sub_bg_")) {
    // The same name prefix covers text fields and full panels, and the height tells them apart.
    // Only the small fields show focus.
    if (h <= 40) return box(cr, w, h, focus ? kFocus : kEdge);  // small fields
    return panel(cr, w, h);
  }
  if (starts(name, "isdbt_main_setting_sub_tab")) return tab(cr, w, h, focus);
  // Takes the number that follows the prefix, so "isdbt_main_setting_sub_3_icon" draws icon 3.
  if (starts(name, "isdbt_main_setting_sub_") && name.size() > 7 &&
      name.compare(name.size() - 5, 5, "_icon") == 0)
    return title_icon(
        cr, w, h, number_after(name, std::char_traits<char>::length("isdbt_main_setting_sub_")));
  // Also matches every "sub_" name, so it has to stay behind the three tests above.
  if (starts(name, "isdbt_main_setting_"))
    return menu_tile(
        cr, w, h, number_after(name, std::char_traits<char>::length("isdbt_main_setting_")), focus);
  if (name == "isdbt_player_titlebar" || name == "isdbt_chinfo_titlebar")
    return bar(cr, w, h, Colour{0.06, 0.10, 0.18, 0.92}, Colour{0.10, 0.18, 0.32, 0.80});
  if (name == "isdbt_player_title_minibar") return box(cr, w, h, kEdge);
  if (name == "isdbt_player_title_ewsbar") return box(cr, w, h, kAlert);
  if (name == "isdbt_player_title_ewsbar_title") {
    // Filled without an outline, unlike the bar of the same name without "_title".
    rounded(cr, 1, 1, w - 2, h - 2, 8);
    vertical_fill(cr, 0, h, Colour{0.90, 0.25, 0.20}, Colour{0.60, 0.08, 0.06});
    return;
  }
  if (name == "isdbt_player_handover_title") {
    panel(cr, w, h);
    antenna(cr, cx, h * 0.36, std::min(110.0, h * 0.45), 3, kMark);
    return;
  }
  if (name == "isdbt_player_normtpopup") return box(cr, w, h, kFocus);
  if (name == "isdbt_home") return house(cr, cx, cy, s, kMark);
  if (name == "isdbt_car") return car(cr, cx, cy, s, kMark);
  if (name == "isdbt_auto_fullseg") return badge(cr, w, h, "A-F", kAccent, kMark);
  if (name == "isdbt_auto_oneseg") return badge(cr, w, h, "A-1", kAccent, kMark);
  if (name == "isdbt_fullseg_only") return badge(cr, w, h, "F", Colour{0.15, 0.45, 0.25}, kMark);
  if (name == "isdbt_oneseg_only") return badge(cr, w, h, "1", Colour{0.55, 0.35, 0.10}, kMark);
  if (name == "isdbt_video_sd") return badge(cr, w, h, "SD", kPanelTop, kMark);
  if (name == "isdbt_video_hd") return badge(cr, w, h, "HD", Colour{0.10, 0.40, 0.75}, kMark);
  if (name == "isdbt_audio_m") return badge(cr, w, h, "M", kPanelTop, kMark);
  if (name == "isdbt_audio_s") return badge(cr, w, h, "ST", kPanelTop, kMark);
  if (name == "isdbt_audio_d") return badge(cr, w, h, "D", kPanelTop, kMark);
  if (name == "isdbt_caption_on") return badge(cr, w, h, "CC", kMark, kPanelBottom);
  if (name == "isdbt_caption_off") {
    badge(cr, w, h, "CC", with_alpha(kPanelBottom, 0.8), kDim);
    set(cr, kAlert);
    cairo_set_line_width(cr, 2.5);
    // The slash joins opposite corners of the badge, whose band lies between 0.2 and 0.8 of the
    // height.
    cairo_move_to(cr, 4, h * 0.8);
    cairo_line_to(cr, w - 4, h * 0.2);
    cairo_stroke(cr);
    return;
  }
  if (name == "isdbt_player_volume_on" || name == "isdbt_player_volume_off") {
    // The speaker is placed left of the middle so that the waves or the cross fit beside it.
    const double ss = h * 0.9, sx = w * 0.38;
    speaker(cr, sx, cy, ss, kMark);
    cairo_set_line_width(cr, ss * 0.07);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (name == "isdbt_player_volume_on") {
      set(cr, kMark);
      for (int k = 1; k <= 3; ++k) {
        // Quarter circles open to the right at 0.21, 0.34 and 0.47 of the icon size.
        cairo_arc(cr, sx, cy, ss * (0.08 + 0.13 * k), -kPi / 4, kPi / 4);
        cairo_stroke(cr);
      }
    } else {
      set(cr, kAlert);
      // The cross takes the place of the waves, so the two pictures keep the same layout.
      const double x0 = sx + ss * 0.14, x1 = sx + ss * 0.46;
      cairo_move_to(cr, x0, cy - ss * 0.16);
      cairo_line_to(cr, x1, cy + ss * 0.16);
      cairo_move_to(cr, x0, cy + ss * 0.16);
      cairo_line_to(cr, x1, cy - ss * 0.16);
      cairo_stroke(cr);
    }
    return;
  }
  // Has to precede the "isdbt_signal_" test, which would take these for bars. A final 2 selects
  // the filled part, and other endings the empty track.
  if (starts(name, "isdbt_signal_progressbar_") || starts(name, "isdbt_chinfo_progressbar_"))
    return progress(cr, w, h, name.back() == '2');
  if (starts(name, "isdbt_signal_")) return signal_bars(cr, w, h, number_after(name, 13));
  if (starts(name, "isdbt_number_")) return numbered_circle(cr, w, h, number_after(name, 13));
  if (starts(name, "isdbt_epg_date_") || starts(name, "isdbt_epg_ch_")) {
    cairo_arc(cr, cx, cy, s * 0.46, 0, 2 * kPi);
    set(cr, focus ? kFocus : kAccent);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1.5);
    set(cr, kMark);
    cairo_stroke(cr);
    // A name ending in 1 points left, and others point right. The small shift goes towards the tip
    // and brings the triangle's centre of area to within 0.01 s of the disc's centre.
    arrow(cr, cx + (name.back() == '1' ? -1 : 1) * s * 0.03, cy, s, name.back() == '1' ? kPi : 0,
          kMark);
    return;
  }
  if (name == "isdbt_epg_sub_icon") {
    cairo_arc(cr, cx, cy, s * 0.47, 0, 2 * kPi);
    set(cr, kAccent);
    cairo_fill(cr);
    // The grid is reduced to 0.62 so that its corners stay on the disc.
    return epg_grid(cr, cx, cy, s * 0.62, kMark);
  }
  if (starts(name, "isdbt_scan_ani_")) {
    // The number in the name is the count of wave pairs, so successive pictures show the signal
    // spreading.
    antenna(cr, cx, cy + s * 0.08, s * 0.9, number_after(name, 15), kMark);
    return;
  }
  // Reached by names that no test above matched, so each path still yields a picture.
  fallback(cr, path, w, h);
}

}  // namespace kvo::uiassets
