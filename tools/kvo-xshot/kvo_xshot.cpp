// kvo-xshot OUT.png: writes the whole X screen ($DISPLAY) as PNG.
#include <gtk/gtk.h>

#include <cstdio>

#include "tools/toolargs/tool_args.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-xshot OUT.png\n"
    "Writes the whole X screen ($DISPLAY) as a PNG picture, as the user interface's\n"
    "test rig (kvo-ui-run) takes its screenshots. It takes no options.\n"
    "  OUT.png  the picture written\n"
    "example: kvo-ui-run -- sh -c 'vistrel & sleep 5; kvo-xshot shot.png'\n";

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options("kvo-xshot", argc, argv, kHelp, {})) return *done;
  if (argc != 2) return kvo::tools::bad_argument("kvo-xshot", "one output file is needed");
  const char* out = argv[1];
  // Unlike gdk_init, this returns false when no display opens, so the tool can print its own
  // message and exit with 1.
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "kvo-xshot: no X display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  int w = 0, h = 0;
  gdk_drawable_get_size(root, &w, &h);
  // The null first argument makes GDK allocate a new pixbuf, which this function owns and releases
  // after saving. The zeros and w, h select the whole root window.
  GdkPixbuf* pb = gdk_pixbuf_get_from_drawable(nullptr, root, nullptr, 0, 0, 0, 0, w, h);
  GError* error = nullptr;
  // A null pb skips the save and leaves error null, hence the "no picture" fallback in the
  // message.
  if (!pb || !gdk_pixbuf_save(pb, out, "png", &error, nullptr)) {
    std::fprintf(stderr, "kvo-xshot: cannot write %s: %s\n", out,
                 error ? error->message : "no picture");
    return 1;
  }
  g_object_unref(pb);
  return 0;
}
