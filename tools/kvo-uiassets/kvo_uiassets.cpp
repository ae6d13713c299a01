// kvo-uiassets OUTDIR MANIFEST: writes the user interface's pictures.
//
// Each manifest line names a picture: system path, width, height, "png" or
// "raw" ('#' starts a comment). The picture is written under OUTDIR (the
// platform root): a solid colour derived from its name with a 1-pixel border;
// raw pictures are width x height x 4 bytes RGBA without a header.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/kvo-uiassets/asset_colour.h"

namespace {

bool make_parents(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    if (::mkdir(path.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::vector<uint8_t> pixels(const std::string& name, int w, int h) {
  const auto fill = kvo::uiassets::fill_colour(name);
  const auto edge = kvo::uiassets::border_colour(name);
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kvo-uiassets OUTDIR MANIFEST\n");
    return 2;
  }
  const std::string out = argv[1];
  std::ifstream manifest(argv[2]);
  if (!manifest) {
    std::fprintf(stderr, "kvo-uiassets: cannot read %s\n", argv[2]);
    return 1;
  }
  int line_no = 0, written = 0;
  for (std::string line; std::getline(manifest, line);) {
    ++line_no;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string path, kind;
    int w = 0, h = 0;
    if (!(in >> path)) continue;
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
    std::vector<uint8_t> p = pixels(path, w, h);
    if (kind == "raw") {
      std::ofstream f(target, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
      if (!f) {
        std::fprintf(stderr, "kvo-uiassets: cannot write %s\n", target.c_str());
        return 1;
      }
    } else {
      GdkPixbuf* pb = gdk_pixbuf_new_from_data(p.data(), GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4, nullptr, nullptr);
      GError* error = nullptr;
      const bool ok = pb && gdk_pixbuf_save(pb, target.c_str(), "png", &error, nullptr);
      if (pb) g_object_unref(pb);
      if (!ok) {
        std::fprintf(stderr, "kvo-uiassets: cannot write %s: %s\n", target.c_str(), error ? error->message : "");
        if (error) g_error_free(error);
        return 1;
      }
    }
    ++written;
  }
  std::printf("kvo-uiassets: %d pictures under %s\n", written, out.c_str());
  return 0;
}
