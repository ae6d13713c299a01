// kvo-uiwidgets [--root DIR] SPEC OUT.png: builds widget tables as a screen does
// in an 800x480 window, waits for the first draw and writes the window as PNG.
// kvo-uiwidgets --text LANG ROW: prints that row of the UI text table.
//
// SPEC, one item per line ('#' starts a comment, "-" is an empty path):
//   lang N
//   text INDEX X Y X2 Y2 WIDTH HEIGHT FONT FOCUSED
//   menu INDEX LX LY LX2 LY2 LW LH IX IY IX2 IY2 IW IH FONT FOCUSED NORMAL FOCUS
//   image X Y X2 Y2 WIDTH HEIGHT FOCUSED NORMAL FOCUS [raw]
//   style KIND ALIGN        restyle of the text and menu tables
//   focus next|prev|N       a focus move on the menu table (else the text table)
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/ui/kvo_gui_widget.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"
#include "platform/platform_root.h"

namespace {

struct Spec {
  int lang = -1;
  std::vector<kvo_gui_txt_item_t> texts;
  std::vector<kvo_gui_menu_item_t> menus;
  std::vector<kvo_gui_image_item_t> images;
  bool raw_images = false;
  int kind = 3, align = 0;
  std::vector<std::string> focus;
};

std::string path_arg(const std::string& s) { return s == "-" ? std::string() : s; }

bool parse(const char* file, Spec* spec) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "kvo-uiwidgets: cannot read %s\n", file);
    return false;
  }
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (auto h = line.find('#'); h != std::string::npos) line.erase(h);
    std::istringstream s(line);
    std::string word;
    if (!(s >> word)) continue;
    bool ok = false;
    std::string extra;
    if (word == "lang") {
      ok = static_cast<bool>(s >> spec->lang);
    } else if (word == "text") {
      kvo_gui_txt_item_t t{};
      ok = static_cast<bool>(s >> t.text_index >> t.x >> t.y >> t.x2 >> t.y2 >> t.width >> t.height >> t.font_size >>
                             t.focused);
      t.changed = 1;
      if (ok) spec->texts.push_back(t);
    } else if (word == "menu") {
      kvo_gui_menu_item_t m{};
      std::string np, fp;
      ok = static_cast<bool>(s >> m.text_index >> m.label_x >> m.label_y >> m.label_x2 >> m.label_y2 >>
                             m.label_width >> m.label_height >> m.image_x >> m.image_y >> m.image_x2 >> m.image_y2 >>
                             m.image_width >> m.image_height >> m.font_size >> m.focused >> np >> fp);
      ok = ok && kvo_gui_set_path(m.normal_path, path_arg(np).c_str()) == 0 &&
           kvo_gui_set_path(m.focus_path, path_arg(fp).c_str()) == 0;
      m.changed = 1;
      if (ok) spec->menus.push_back(m);
    } else if (word == "image") {
      kvo_gui_image_item_t im{};
      std::string np, fp;
      ok = static_cast<bool>(s >> im.x >> im.y >> im.x2 >> im.y2 >> im.width >> im.height >> im.focused >> np >> fp);
      ok = ok && kvo_gui_set_path(im.normal_path, path_arg(np).c_str()) == 0 &&
           kvo_gui_set_path(im.focus_path, path_arg(fp).c_str()) == 0;
      if (s >> extra) {
        ok = ok && extra == "raw";
        spec->raw_images = true;
      }
      im.changed = 1;
      if (ok) spec->images.push_back(im);
    } else if (word == "style") {
      ok = static_cast<bool>(s >> spec->kind >> spec->align);
    } else if (word == "focus") {
      std::string f;
      ok = static_cast<bool>(s >> f) &&
           (f == "next" || f == "prev" || (!f.empty() && f.find_first_not_of("0123456789") == std::string::npos));
      if (ok) spec->focus.push_back(f);
    }
    if (ok && s >> extra) ok = false;  // trailing words
    if (!ok) {
      std::fprintf(stderr, "kvo-uiwidgets: %s:%d: bad line: %s\n", file, n, line.c_str());
      return false;
    }
  }
  return true;
}

struct Run {
  Spec spec;
  GtkWidget* window = nullptr;
  const char* out = nullptr;
  int status = 1;
};

gboolean capture(gpointer data) {
  auto* run = static_cast<Run*>(data);
  GdkWindow* w = run->window->window;
  gdk_window_process_all_updates();
  gdk_flush();
  int width = 0, height = 0;
  gdk_drawable_get_size(w, &width, &height);
  GdkPixbuf* pb = gdk_pixbuf_get_from_drawable(nullptr, w, nullptr, 0, 0, 0, 0, width, height);
  GError* error = nullptr;
  if (pb && gdk_pixbuf_save(pb, run->out, "png", &error, nullptr)) {
    run->status = 0;
  } else {
    std::fprintf(stderr, "kvo-uiwidgets: cannot write %s: %s\n", run->out, error ? error->message : "no picture");
    if (error) g_error_free(error);
  }
  if (pb) g_object_unref(pb);
  gtk_main_quit();
  return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  static bool once = false;
  if (!once) {
    once = true;
    g_timeout_add(200, capture, data);  // after the first draw of the mapped window
  }
  return FALSE;
}

void apply_focus(Spec& s) {
  auto* menus = s.menus.data();
  auto* texts = s.texts.data();
  const auto mc = static_cast<uint32_t>(s.menus.size()), tc = static_cast<uint32_t>(s.texts.size());
  for (const std::string& f : s.focus) {
    const int32_t old = mc ? kvo_gui_menu_get_focus_index(menus, mc) : kvo_gui_txt_get_focus_index(texts, tc);
    if (mc) {
      if (f == "next") kvo_gui_menu_focus_next(menus, mc);
      else if (f == "prev") kvo_gui_menu_focus_prev(menus, mc);
      else kvo_gui_menu_set_focus_index(menus, mc, std::atoi(f.c_str()));
      const int32_t now = kvo_gui_menu_get_focus_index(menus, mc);
      if (old >= 0) kvo_gui_draw_txt_widget_all_list_menu_by_index(menus, old, s.kind, s.align);
      if (now >= 0) kvo_gui_draw_txt_widget_all_list_menu_by_index(menus, now, s.kind, s.align);
      kvo_gui_redraw_widget_for_file(menus, mc);
    } else if (tc) {
      if (f == "next") kvo_gui_txt_focus_next(texts, tc);
      else if (f == "prev") kvo_gui_txt_focus_prev(texts, tc);
      else kvo_gui_txt_set_focus_index(texts, tc, std::atoi(f.c_str()));
      const int32_t now = kvo_gui_txt_get_focus_index(texts, tc);
      if (old >= 0) kvo_gui_draw_txt_widget_all_list_text_by_index(texts, old, s.kind, s.align);
      if (now >= 0) kvo_gui_draw_txt_widget_all_list_text_by_index(texts, now, s.kind, s.align);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
    kvo::platform::set_root(argv[i + 1]);
    i += 2;
  }
  if (argc - i == 3 && std::strcmp(argv[i], "--text") == 0) {
    std::printf("%s\n", get_isdbt_text_data(std::atoi(argv[i + 1]), std::atoi(argv[i + 2])));
    return 0;
  }
  if (argc - i != 2) {
    std::fprintf(stderr, "usage: kvo-uiwidgets [--root DIR] SPEC OUT.png | --text LANG ROW\n");
    return 2;
  }
  Run run;
  run.out = argv[i + 1];
  if (!parse(argv[i], &run.spec)) return 1;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "kvo-uiwidgets: no display\n");
    return 1;
  }
  KVO_ISDBT_Setting_Init();
  if (run.spec.lang >= 0) KVO_ISDBT_Setting_SetLanguage(run.spec.lang);

  run.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(run.window), 800, 480);
  gtk_window_set_decorated(GTK_WINDOW(run.window), FALSE);
  gtk_window_move(GTK_WINDOW(run.window), 0, 0);
  kvo_gui_set_widget_bg_color(run.window, 1);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(run.window), fixed);

  Spec& s = run.spec;
  auto* images = s.images.data();
  auto* menus = s.menus.data();
  auto* texts = s.texts.data();
  const auto ic = static_cast<uint32_t>(s.images.size()), mc = static_cast<uint32_t>(s.menus.size()),
             tc = static_cast<uint32_t>(s.texts.size());
  // The screens' build order: pictures, images, labels, event boxes, placing, restyle.
  if (s.raw_images)
    kvo_gui_create_widget_pixbuf_image_for_rawdata(images, ic);
  else
    kvo_gui_load_pixbuf_image_all(images, ic);
  kvo_gui_create_widget_image_all(images, ic);
  kvo_gui_create_eventbox_image_all(images, ic, 1);
  kvo_gui_put_widget_image_all(fixed, images, ic);

  kvo_gui_load_pixbuf_menu_all(menus, mc);
  kvo_gui_create_widget_menu_all(menus, mc);
  kvo_gui_create_label_menu_all(menus, mc);
  kvo_gui_create_eventbox_menu_all(menus, mc, 1);
  kvo_gui_put_widget_menu_all(fixed, menus, mc);
  kvo_gui_draw_widget_all_list_menu_txt(menus, mc, s.kind, s.align);

  kvo_gui_create_label_txt_all(texts, tc);
  kvo_gui_create_eventbox_txt_all(texts, tc, 1);
  kvo_gui_put_widget_txt_all(fixed, texts, tc);
  kvo_gui_draw_widget_all_list_txt(texts, tc, s.kind, s.align);
  apply_focus(s);

  gtk_widget_add_events(run.window, GDK_STRUCTURE_MASK);
  g_signal_connect(run.window, "map-event", G_CALLBACK(on_map), &run);
  gtk_widget_show_all(run.window);
  g_timeout_add(10000, [](gpointer) -> gboolean {
    std::fprintf(stderr, "kvo-uiwidgets: the window was not drawn within 10 s\n");
    std::exit(1);
  }, nullptr);
  gtk_main();

  kvo_gui_destroy_widget_txt_all(texts, tc);
  kvo_gui_destroy_widget_menu_all(menus, mc);
  kvo_gui_destroy_widget_image_all(images, ic);
  return run.status;
}
