// kvo-gtk-minimal: the smallest GTK 2 program that shows a window of the user
// interface's size, the yardstick for vistrel's first frame (ui-first-frame.sh).
#include <gtk/gtk.h>

#include "tools/toolargs/tool_args.h"

namespace {

// Opens one empty 800x480 top-level window and runs the GTK main loop until that window is
// destroyed, so that the time to its first frame is little more than the toolkit's own cost.
constexpr const char* kHelp =
    "usage: kvo-gtk-minimal\n"
    "The smallest GTK 2 program that shows a window of the user interface's size\n"
    "(800x480) until it is closed: the yardstick for vistrel's first frame\n"
    "(ui-first-frame.sh times both with kvo-firstmap).\n"
    "  (no option; GTK's own, such as --display DISPLAY, are taken)\n"
    "example: kvo-ui-run -- build/tools/kvo-firstmap -- build/tools/kvo-gtk-minimal\n";

}  // namespace

int main(int argc, char** argv) {
  // The GTK options are listed so that the check lets them through; gtk_init then reads them from
  // the same argv and takes them out.
  if (const auto status = kvo::tools::check_options("kvo-gtk-minimal", argc, argv, kHelp,
                                                    {{"--display", 1},
                                                     {"--screen", 1},
                                                     {"--sync"},
                                                     {"--name", 1},
                                                     {"--class", 1},
                                                     {"--gtk-module", 1},
                                                     {"--g-fatal-warnings"}}))
    return *status;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 480);
  // Closing a window destroys it by default; without this handler gtk_main would go on running
  // with no window left.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
