// kvo-screen: a picture of the running system's screen, or of one plane.
//
//   kvo-screen [--root DIR] [--plane screen|video|caption|graphics] OUT.png
//   kvo-screen [--root DIR] --composite OUT.png
//   kvo-screen [--root DIR] --window
//
// The display stand-in of the process that shows video or captions under the
// platform root composes the plane when asked; --window shows the screen live
// in a window (for a person; it asks ten times a second).
//
// --composite is the whole screen a viewer sees: the screen plane (the video
// as the display places it, the captions over it) scaled to the size of the
// user interface's X screen ($DISPLAY), and the user interface over it (its
// black is where the planes below show through). Without a display that shows
// video the planes are black. Prints the size and the share of (near-)black
// pixels: "OUT: composite 800x480 over the 1920x1080 screen plane, 12.3% black".
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/devices/display/plane_files.h"
#include "platform/platform_root.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"
#include "platform/png_writer.h"

namespace {

using kvo::platform::display::Picture;
using kvo::platform::display::Plane;

constexpr const char* kHelp =
    "usage: kvo-screen [--root DIR] [--plane screen|video|caption|graphics] OUT.png\n"
    "       kvo-screen [--root DIR] --composite OUT.png\n"
    "       kvo-screen [--root DIR] --window\n"
    "A picture of the running system's screen, or of one plane: the display stand-in\n"
    "of the process that shows video or captions under the platform root composes\n"
    "the plane when asked.\n"
    "  --root DIR    the platform root (an existing folder; default: KVO_PLATFORM_ROOT)\n"
    "  --plane NAME  the plane: screen (default), video, caption or graphics\n"
    "  --composite   the whole screen a viewer sees: the screen plane scaled to the\n"
    "                user interface's X screen ($DISPLAY) and the user interface over\n"
    "                it; prints the size and the share of black pixels\n"
    "  --window      shows the screen live in a window\n"
    "example: kvo-screen --root build/run-root --plane video video.png\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-screen", what); }

struct Window {
  GtkWidget* image = nullptr;
  std::string last_error;
};

gboolean refresh(gpointer data) {
  auto* w = static_cast<Window*>(data);
  Picture p;
  std::string error;
  if (!kvo::platform::display::request_plane(Plane::kScreen, p, 80, &error) || p.width <= 0) {
    if (error != w->last_error) std::fprintf(stderr, "kvo-screen: %s\n", error.c_str());
    w->last_error = error;
    return TRUE;
  }
  w->last_error.clear();
  GdkPixbuf* full = gdk_pixbuf_new_from_data(p.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, p.width,
                                             p.height, p.width * 4, nullptr, nullptr);
  int width = p.width, height = p.height;
  while (width > 1280) {  // fit a PC's screen
    width /= 2;
    height /= 2;
  }
  GdkPixbuf* shown = gdk_pixbuf_scale_simple(full, width, height, GDK_INTERP_BILINEAR);
  gtk_image_set_from_pixbuf(GTK_IMAGE(w->image), shown);
  g_object_unref(shown);
  g_object_unref(full);
  return TRUE;
}

int run_window(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "kvo-screen: no display for a window\n");
    return 1;
  }
  Window w;
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(top), "kvo-screen");
  w.image = gtk_image_new();
  gtk_container_add(GTK_CONTAINER(top), w.image);
  g_signal_connect(top, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  refresh(&w);
  g_timeout_add(100, refresh, &w);
  gtk_widget_show_all(top);
  gtk_main();
  return 0;
}

// The screen plane under the user interface's X screen, written to `out`.
int run_composite(int argc, char** argv, const std::string& out) {
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "kvo-screen: no X display for the user interface\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  int w = 0, h = 0;
  gdk_drawable_get_size(root, &w, &h);
  GdkPixbuf* ui = gdk_pixbuf_get_from_drawable(nullptr, root, nullptr, 0, 0, 0, 0, w, h);
  if (!ui) {
    std::fprintf(stderr, "kvo-screen: cannot read the X screen\n");
    return 1;
  }
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  Picture p;
  std::string error;
  std::string plane_size = "no screen plane (";
  if (kvo::platform::display::request_plane(Plane::kScreen, p, 2000, &error) && p.width > 0 &&
      p.height > 0) {
    GdkPixbuf* full = gdk_pixbuf_new_from_data(p.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, p.width,
                                               p.height, p.width * 4, nullptr, nullptr);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, w, h, GDK_INTERP_BILINEAR);
    const int stride = gdk_pixbuf_get_rowstride(scaled);
    const guchar* px = gdk_pixbuf_get_pixels(scaled);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          rgba[(static_cast<size_t>(y) * w + x) * 4 + c] = px[y * stride + x * 4 + c];
    g_object_unref(scaled);
    g_object_unref(full);
    plane_size =
        "the " + std::to_string(p.width) + "x" + std::to_string(p.height) + " screen plane";
  } else {
    plane_size += error + ")";
  }
  // The user interface over the planes: its black shows what is below.
  const int ui_stride = gdk_pixbuf_get_rowstride(ui), ui_channels = gdk_pixbuf_get_n_channels(ui);
  const guchar* ui_px = gdk_pixbuf_get_pixels(ui);
  size_t black = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* g = ui_px + y * ui_stride + x * ui_channels;
      uint8_t* o = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      if (g[0] > 8 || g[1] > 8 || g[2] > 8) std::copy(g, g + 3, o);
      if (o[0] <= 16 && o[1] <= 16 && o[2] <= 16) ++black;
    }
  }
  g_object_unref(ui);
  if (!kvo::platform::write_png(out, rgba.data(), w, h, 4, static_cast<size_t>(w) * 4)) {
    std::fprintf(stderr, "kvo-screen: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: composite %dx%d over %s, %.1f%% black\n", out.c_str(), w, h, plane_size.c_str(),
              100.0 * static_cast<double>(black) / (static_cast<double>(w) * h));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options(
          "kvo-screen", argc, argv, kHelp,
          {{"--root", 1}, {"--plane", 1}, {"--window", 0}, {"--composite", 0}}))
    return *done;
  std::string plane_name = "screen", out;
  bool window = false, composite = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) {
      if (!kvo::tools::use_root("kvo-screen", argv[++i])) return 1;
    } else if (a == "--plane" && i + 1 < argc) {
      plane_name = argv[++i];
    } else if (a == "--window") {
      window = true;
    } else if (a == "--composite") {
      composite = true;
    } else if (!a.empty() && a[0] != '-' && out.empty()) {
      out = a;
    } else {
      return usage(a[0] == '-' ? a + " needs a value" : "unexpected argument " + a);
    }
  }
  if (window) return out.empty() ? run_window(argc, argv) : usage("--window takes no output file");
  if (out.empty()) return usage("no output file given");
  if (composite) return run_composite(argc, argv, out);
  Plane plane;
  if (plane_name == "screen")
    plane = Plane::kScreen;
  else if (plane_name == "video")
    plane = Plane::kVideo;
  else if (plane_name == "caption")
    plane = Plane::kCaption;
  else if (plane_name == "graphics")
    plane = Plane::kGraphics;
  else
    return usage("--plane " + plane_name + " is not screen, video, caption or graphics");

  Picture p;
  std::string error;
  if (!kvo::platform::display::request_plane(plane, p, 2000, &error)) {
    std::fprintf(stderr, "kvo-screen: %s\n", error.c_str());
    return 1;
  }
  if (p.width <= 0 || p.height <= 0) {
    std::fprintf(stderr, "kvo-screen: the %s plane shows nothing\n", plane_name.c_str());
    return 1;
  }
  if (!kvo::platform::write_png(out, p.rgba.data(), p.width, p.height, 4,
                                static_cast<size_t>(p.width) * 4)) {
    std::fprintf(stderr, "kvo-screen: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %s plane %dx%d\n", out.c_str(), plane_name.c_str(), p.width, p.height);
  return 0;
}
