// kvo-screen: a picture of the running system's screen, or of one plane.
//
//   kvo-screen [--root DIR] [--plane screen|video|caption|graphics] OUT.png
//   kvo-screen [--root DIR] --window
//
// The display stand-in of the process that shows video or captions under the
// platform root composes the plane when asked; --window shows the screen live
// in a window (for a person; it asks ten times a second).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/devices/display/plane_files.h"
#include "platform/platform_root.h"
#include "platform/png_writer.h"

namespace {

using kvo::platform::display::Picture;
using kvo::platform::display::Plane;

int usage() {
  std::fprintf(stderr,
               "usage: kvo-screen [--root DIR] [--plane screen|video|caption|graphics] OUT.png\n"
               "       kvo-screen [--root DIR] --window\n");
  return 2;
}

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
  GdkPixbuf* full = gdk_pixbuf_new_from_data(p.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, p.width, p.height,
                                             p.width * 4, nullptr, nullptr);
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

}  // namespace

int main(int argc, char** argv) {
  std::string plane_name = "screen", out;
  bool window = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) {
      if (!kvo::platform::set_root(argv[++i])) {
        std::fprintf(stderr, "kvo-screen: cannot use %s as the platform root\n", argv[i]);
        return 1;
      }
    } else if (a == "--plane" && i + 1 < argc) {
      plane_name = argv[++i];
    } else if (a == "--window") {
      window = true;
    } else if (!a.empty() && a[0] != '-' && out.empty()) {
      out = a;
    } else {
      return usage();
    }
  }
  if (window) return out.empty() ? run_window(argc, argv) : usage();
  if (out.empty()) return usage();
  Plane plane;
  if (plane_name == "screen") plane = Plane::kScreen;
  else if (plane_name == "video") plane = Plane::kVideo;
  else if (plane_name == "caption") plane = Plane::kCaption;
  else if (plane_name == "graphics") plane = Plane::kGraphics;
  else return usage();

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
  if (!kvo::platform::write_png(out, p.rgba.data(), p.width, p.height, 4, static_cast<size_t>(p.width) * 4)) {
    std::fprintf(stderr, "kvo-screen: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %s plane %dx%d\n", out.c_str(), plane_name.c_str(), p.width, p.height);
  return 0;
}
