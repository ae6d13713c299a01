// kvo-uiassets [--flat] OUTDIR MANIFEST: writes the user interface's pictures.
//
// Each manifest line names a picture: system path, width, height, "png" or
// "raw" ('#' starts a comment). The picture is written under OUTDIR (the
// platform root), drawn from its name (drawings.cpp) at the manifest's size;
// raw pictures are width x height x 4 bytes RGBA without a header.
//
// --flat writes test pictures instead: each one solid colour derived from its
// name (asset_colour.h) with a 1-pixel border, so that a screenshot tells
// which picture lies where.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/toolargs/tool_args.h"
#include "tools/kvo-uiassets/asset_colour.h"
#include "tools/kvo-uiassets/drawings.h"

namespace {

// Makes each folder above the last '/' of `path`, outermost first, because mkdir makes one level
// at a time. For "out/a/b.png" it makes "out", then "out/a"; the part after the last '/' is left
// to the caller as the file name. Starting at 1 keeps a leading '/' from giving an empty prefix.
bool make_parents(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    // A folder that exists already is no failure: pictures share folders, and OUTDIR may be there
    // from before.
    if (::mkdir(path.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::vector<uint8_t> flat_pixels(const std::string& name, int w, int h) {
  const auto fill = kvo::uiassets::fill_colour(name);
  const auto edge = kvo::uiassets::border_colour(name);
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // A picture only 1 or 2 pixels wide or high is all border and shows no fill.
      const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      const auto c = border ? edge : fill;
      uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
      q[0] = c.r;
      q[1] = c.g;
      q[2] = c.b;
      q[3] = 255;
    }
  }
  return p;
}

// The picture drawn, as straight (not premultiplied) RGBA rows.
std::vector<uint8_t> drawn_pixels(const std::string& name, int w, int h) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  kvo::uiassets::draw_picture(cr, name, w, h);
  cairo_destroy(cr);
  // Cairo may hold back drawing, so the surface is flushed before its memory is read directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Cairo chooses the row length, which may exceed w * 4; source rows are found by stride, while
  // the result is packed without gaps.
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t v;
      // An ARGB32 pixel is one 32-bit word in the machine's own byte order with alpha on top, so
      // taking it whole and shifting works on either byte order.
      std::memcpy(&v, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
      const uint32_t a = v >> 24;
      uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
      for (int c = 0; c < 3; ++c) {
        // The shift is 16, 8, 0 for c = 0, 1, 2: red, green, blue.
        const uint32_t premultiplied = (v >> (16 - 8 * c)) & 0xFF;
        // Undoes the premultiplication, with a / 2 added to round to nearest: 64 at alpha 128
        // gives (16320 + 64) / 128 = 128. Alpha 0 has no colour to recover and would divide by
        // zero.
        q[c] = static_cast<uint8_t>(
            a == 0 ? 0 : std::min<uint32_t>(255, (premultiplied * 255 + a / 2) / a));
      }
      q[3] = static_cast<uint8_t>(a);
    }
  }
  // The pixel data belongs to the surface, so this must follow the copying.
  cairo_surface_destroy(surface);
  return p;
}

constexpr const char* kHelp =
    "usage: kvo-uiassets [--flat] OUTDIR MANIFEST\n"
    "Writes the user interface's pictures under OUTDIR (a platform root), each drawn\n"
    "from its name at the size its manifest line gives: system path, width, height,\n"
    "\"png\" or \"raw\" (RGBA without a header); '#' starts a comment.\n"
    "  --flat  test pictures instead: each one solid colour derived from its name,\n"
    "          with a 1-pixel border\n"
    "example: kvo-uiassets build/run-root build/tools/ui-pictures.manifest\n";

}  // namespace

int main(int argc, char** argv) {
  if (const auto done =
          kvo::tools::check_options("kvo-uiassets", argc, argv, kHelp, {{"--flat", 0}}))
    return *done;
  // The option counts only as the first of exactly three arguments.
  const bool flat = argc == 4 && std::strcmp(argv[1], "--flat") == 0;
  if (argc != 3 && !flat)
    return kvo::tools::bad_argument("kvo-uiassets", "an output folder and a manifest are needed");
  // After the shift, argv[1] and argv[2] are OUTDIR and MANIFEST in both modes.
  if (flat) ++argv;
  const std::string out = argv[1];
  std::ifstream manifest(argv[2]);
  if (!manifest) {
    std::fprintf(stderr, "kvo-uiassets: cannot read %s\n", argv[2]);
    return 1;
  }
  int line_no = 0, written = 0;
  for (std::string line; std::getline(manifest, line);) {
    ++line_no;
    // The cut is made at the first '#' anywhere, so a path cannot contain one.
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string path, kind;
    int w = 0, h = 0;
    if (!(in >> path)) continue;
    // The path needs its leading '/' because it is appended to OUTDIR as it stands. The 4096 limit
    // keeps a picture's buffer to 64 MiB at most.
    if (!(in >> w >> h >> kind) || w <= 0 || h <= 0 || w > 4096 || h > 4096 || path[0] != '/' ||
        (kind != "png" && kind != "raw")) {
      std::fprintf(stderr, "kvo-uiassets: %s:%d: bad line\n", argv[2], line_no);
      return 1;
    }
    const std::string target = out + path;
    if (!make_parents(target)) {
      std::fprintf(stderr, "kvo-uiassets: cannot make the folder of %s\n", target.c_str());
      return 1;
    }
    std::vector<uint8_t> p = flat ? flat_pixels(path, w, h) : drawn_pixels(path, w, h);
    if (kind == "raw") {
      std::ofstream f(target, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
      // This catches a failed open too, since the stream is then already in a failed state.
      if (!f) {
        std::fprintf(stderr, "kvo-uiassets: cannot write %s\n", target.c_str());
        return 1;
      }
    } else {
      // The pixbuf borrows p's memory without copying or freeing it, so p must outlive it.
      GdkPixbuf* pb = gdk_pixbuf_new_from_data(p.data(), GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4,
                                               nullptr, nullptr);
      GError* error = nullptr;
      const bool ok = pb && gdk_pixbuf_save(pb, target.c_str(), "png", &error, nullptr);
      if (pb) g_object_unref(pb);
      if (!ok) {
        // `error` stays null when no pixbuf was made, hence the empty fallback text.
        std::fprintf(stderr, "kvo-uiassets: cannot write %s: %s\n", target.c_str(),
                     error ? error->message : "");
        if (error) g_error_free(error);
        return 1;
      }
    }
    ++written;
  }
  std::printf("kvo-uiassets: %d pictures under %s\n", written, out.c_str());
  return 0;
}
