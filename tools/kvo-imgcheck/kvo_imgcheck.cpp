// kvo-imgcheck SHOT.png EXPECT: checks a screenshot against expectations, one
// a line ('#' starts a comment); prints each failure and exits 1 when any fails.
//
//   rect X Y W H #RRGGBB TOL         every pixel of the box within TOL per channel
//   ink X Y W H #RRGGBB MIN [TOL]    at least MIN pixels of the box differ from the
//                                    colour by more than TOL (default 24): glyphs
//   noink X Y W H #RRGGBB [TOL]      no pixel of the box differs by more than TOL
//   region X Y W H REF.png TOL       the box equals REF.png (W x H) within TOL
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/toolargs/tool_args.h"

namespace {

struct Image {
  GdkPixbuf* pb = nullptr;
  ~Image() {
    if (pb) g_object_unref(pb);
  }
  int width() const { return gdk_pixbuf_get_width(pb); }
  int height() const { return gdk_pixbuf_get_height(pb); }
  const guchar* at(int x, int y) const {
    return gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) +
           x * gdk_pixbuf_get_n_channels(pb);
  }
};

bool load(const std::string& path, Image* img) {
  GError* error = nullptr;
  img->pb = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!img->pb) {
    std::printf("cannot read %s: %s\n", path.c_str(), error ? error->message : "");
    if (error) g_error_free(error);
    return false;
  }
  return true;
}

bool colour(const std::string& s, int rgb[3]) {
  if (s.size() != 7 || s[0] != '#') return false;
  const long v = std::strtol(s.c_str() + 1, nullptr, 16);
  rgb[0] = (v >> 16) & 0xFF;
  rgb[1] = (v >> 8) & 0xFF;
  rgb[2] = v & 0xFF;
  return true;
}

int diff(const guchar* p, const int rgb[3]) {
  int d = 0;
  for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(p[c] - rgb[c]));
  return d;
}

}  // namespace

constexpr const char* kHelp =
    "usage: kvo-imgcheck SHOT.png EXPECT\n"
    "Checks a screenshot against the expectations of a file, one a line ('#' starts a\n"
    "comment); prints each failure and ends with status 1 when any fails. It takes no\n"
    "options. Expectations:\n"
    "  rect X Y W H #RRGGBB TOL       every pixel of the box within TOL per channel\n"
    "  ink X Y W H #RRGGBB MIN [TOL]  at least MIN pixels of the box differ from the\n"
    "                                 colour by more than TOL (default 24): glyphs\n"
    "  noink X Y W H #RRGGBB [TOL]    no pixel of the box differs by more than TOL\n"
    "  region X Y W H REF.png TOL     the box equals REF.png (W x H) within TOL\n"
    "example: kvo-imgcheck shot.png player.expect\n";

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options("kvo-imgcheck", argc, argv, kHelp, {}))
    return *done;
  if (argc != 3)
    return kvo::tools::bad_argument("kvo-imgcheck",
                                    "a screenshot and an expectation file are needed");
  Image shot;
  if (!load(argv[1], &shot)) return 1;
  std::ifstream in(argv[2]);
  if (!in) {
    std::printf("cannot read %s\n", argv[2]);
    return 1;
  }
  int failures = 0, n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    // A comment starts with '#' at the line's start or after a blank and a '#'
    // that is not a colour (a colour is '#' and six hex digits in a check line).
    if (!line.empty() && line[0] == '#') continue;
    if (auto c = line.find(" #"); c != std::string::npos) {
      const std::string rest = line.substr(c + 1);
      const bool is_colour = rest.size() >= 7 &&
                             std::isxdigit(static_cast<unsigned char>(rest[1])) &&
                             (rest.size() == 7 || rest[7] == ' ');
      if (!is_colour) line.erase(c);
    }
    std::istringstream s(line);
    std::string kind;
    if (!(s >> kind) || kind[0] == '#') continue;
    int x, y, w, h;
    if (!(s >> x >> y >> w >> h) || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > shot.width() ||
        y + h > shot.height()) {
      std::printf("line %d: bad box\n", n);
      ++failures;
      continue;
    }
    std::string arg;
    s >> arg;
    if (kind == "rect" || kind == "ink" || kind == "noink") {
      int rgb[3];
      int tol = kind == "rect" ? 0 : 24, min = 1;
      if (!colour(arg, rgb)) {
        std::printf("line %d: bad colour %s\n", n, arg.c_str());
        ++failures;
        continue;
      }
      if (kind == "ink") s >> min;
      s >> tol;
      int off = 0, fx = -1, fy = -1;
      for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx)
          if (diff(shot.at(xx, yy), rgb) > tol) {
            if (fx < 0) fx = xx, fy = yy;
            ++off;
          }
      if (kind == "rect" && off > 0) {
        const guchar* p = shot.at(fx, fy);
        std::printf("line %d: rect %d,%d %dx%d: %d pixels off %s, first (%d,%d) is #%02x%02x%02x\n",
                    n, x, y, w, h, off, arg.c_str(), fx, fy, p[0], p[1], p[2]);
        ++failures;
      } else if (kind == "ink" && off < min) {
        std::printf("line %d: ink %d,%d %dx%d: %d glyph pixels, at least %d expected\n", n, x, y, w,
                    h, off, min);
        ++failures;
      } else if (kind == "noink" && off > 0) {
        std::printf("line %d: noink %d,%d %dx%d: %d pixels differ from %s\n", n, x, y, w, h, off,
                    arg.c_str());
        ++failures;
      }
    } else if (kind == "region") {
      Image ref;
      int tol = 0;
      s >> tol;
      if (!load(arg, &ref) || ref.width() != w || ref.height() != h) {
        std::printf("line %d: reference %s is not %dx%d\n", n, arg.c_str(), w, h);
        ++failures;
        continue;
      }
      int off = 0;
      for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
          const guchar* r = ref.at(xx, yy);
          const int rgb[3] = {r[0], r[1], r[2]};
          if (diff(shot.at(x + xx, y + yy), rgb) > tol) ++off;
        }
      if (off > 0) {
        std::printf("line %d: region %d,%d %dx%d: %d pixels differ from %s\n", n, x, y, w, h, off,
                    arg.c_str());
        ++failures;
      }
    } else {
      std::printf("line %d: unknown check %s\n", n, kind.c_str());
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
