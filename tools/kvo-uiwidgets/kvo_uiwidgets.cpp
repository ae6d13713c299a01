// kvo-uiwidgets [--root DIR] SPEC OUT.png: builds widget tables as a screen does
// in an 800x480 window, waits for the first draw and writes the window as PNG.
// kvo-uiwidgets --text LANG ROW: prints that row of the UI text table.
//
// SPEC, one item per line ('#' starts a comment, "-" is an empty path):
//   lang N
//   text INDEX X Y X2 Y2 WIDTH HEIGHT FONT FOCUSED
//   menu INDEX LX LY LX2 LY2 LW LH IX IY IX2 IY2 IW IH FONT FOCUSED NORMAL FOCUS
//   image X Y X2 Y2 WIDTH HEIGHT FOCUSED NORMAL FOCUS [raw]
//   list INDEX X Y W H FW FH X2 Y2 W2 H2 FW2 FH2 FONT FONT2 FOCUSED NORMAL FOCUS NORMAL2 FOCUS2
//   mode N                  display mode (0: the list items' first geometry)
//   style KIND ALIGN        restyle of the text, menu and list tables
//   focus next|prev|N       a focus move on the menu table (else the text table)
// Then, in order, once the window is drawn (the pop-up over it):
//   popup INDEX [ROW|"TEXT"]   shows an item of the pop-up's built-in table
//   popup-close
//   wait MS
//   shot FILE               writes the whole screen as PNG
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"
#include "framework/ui/kvo_gui_gdk_lock.h"
#include "framework/ui/kvo_gui_list.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_popup.h"
#include "framework/ui/kvo_gui_widget.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"
#include "platform/platform_root.h"

namespace {

// Turns a text spec into widget tables, builds them in a borderless 800x480 window and saves that
// window as PNG. main parses the spec into a Run, takes the GDK lock, creates and places the
// widgets, applies the focus moves and enters the GTK loop. The first map-event starts a detached
// thread that plays the pop-up, wait and shot actions in spec order, writes the picture, sets the
// exit status and quits the loop. Both threads share the Run on main's stack, which lasts because
// main returns only after the loop has ended.
struct Action {
  explicit Action(std::string k) : kind(std::move(k)) {}
  std::string kind;  // popup, popup-close, wait, shot
  int index = 0, row = 0, ms = 0;
  bool has_text = false;
  std::string text;  // pop-up text, or the shot's file
};

// parse fills the tables completely before a widget is built. After that, main and apply_focus
// work on raw pointers from data(), so no row may be added later: a vector that grows would move
// its rows.
struct Spec {
  int lang = -1;
  int mode = 0;
  std::vector<kvo_gui_list_item_t> lists;
  std::vector<Action> actions;
  std::vector<kvo_gui_txt_item_t> texts;
  std::vector<kvo_gui_menu_item_t> menus;
  std::vector<kvo_gui_image_item_t> images;
  bool raw_images = false;
  int kind = 3, align = 0;
  std::vector<std::string> focus;
};

// Fields are split at blanks, so an empty path could not be written as such in a spec line.
std::string path_arg(const std::string& s) { return s == "-" ? std::string() : s; }

// Reads the spec line by line and stops at the first bad one, naming its number on stderr. Rows
// read before it stay in spec, so a caller that gets false has to give up the whole Spec, as main
// does.
bool parse(const char* file, Spec* spec) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "kvo-uiwidgets: cannot read %s\n", file);
    return false;
  }
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    // The cut comes before the line is split, so a '#' inside a quoted pop-up text or a file name
    // ends the line too.
    if (auto h = line.find('#'); h != std::string::npos) line.erase(h);
    std::istringstream s(line);
    std::string word;
    if (!(s >> word)) continue;
    // Stays false for a word that no branch knows, which makes a misspelt item an error instead of
    // a skipped line.
    bool ok = false;
    std::string extra;
    if (word == "lang") {
      ok = static_cast<bool>(s >> spec->lang);
    } else if (word == "text") {
      kvo_gui_txt_item_t t{};
      ok = static_cast<bool>(s >> t.text_index >> t.x >> t.y >> t.x2 >> t.y2 >> t.width >>
                             t.height >> t.font_size >> t.focused);
      t.changed = 1;
      if (ok) spec->texts.push_back(t);
    } else if (word == "menu") {
      kvo_gui_menu_item_t m{};
      std::string np, fp;
      ok = static_cast<bool>(s >> m.text_index >> m.label_x >> m.label_y >> m.label_x2 >>
                             m.label_y2 >> m.label_width >> m.label_height >> m.image_x >>
                             m.image_y >> m.image_x2 >> m.image_y2 >> m.image_width >>
                             m.image_height >> m.font_size >> m.focused >> np >> fp);
      // The paths are set only after all the fields were read, and a nonzero result from
      // kvo_gui_set_path makes the line bad, so a refused path stops the run before a window is
      // opened.
      ok = ok && kvo_gui_set_path(m.normal_path, path_arg(np).c_str()) == 0 &&
           kvo_gui_set_path(m.focus_path, path_arg(fp).c_str()) == 0;
      m.changed = 1;
      if (ok) spec->menus.push_back(m);
    } else if (word == "image") {
      kvo_gui_image_item_t im{};
      std::string np, fp;
      ok = static_cast<bool>(s >> im.x >> im.y >> im.x2 >> im.y2 >> im.width >> im.height >>
                             im.focused >> np >> fp);
      ok = ok && kvo_gui_set_path(im.normal_path, path_arg(np).c_str()) == 0 &&
           kvo_gui_set_path(im.focus_path, path_arg(fp).c_str()) == 0;
      // With no further word this read fails and leaves the stream failed, so the check for
      // trailing words below finds nothing. Any word other than raw makes the line bad.
      if (s >> extra) {
        ok = ok && extra == "raw";
        // The flag holds for the whole table: a single image line with raw makes main load every
        // image row through the raw-data call.
        spec->raw_images = true;
      }
      im.changed = 1;
      if (ok) spec->images.push_back(im);
    } else if (word == "list") {
      kvo_gui_list_item_t l{};
      std::string p[4];
      ok = static_cast<bool>(s >> l.text_index >> l.x >> l.y >> l.width >> l.height >>
                             l.focus_width >> l.focus_height >> l.x2 >> l.y2 >> l.width2 >>
                             l.height2 >> l.focus_width2 >> l.focus_height2 >> l.font_size >>
                             l.font_size2 >> l.focused >> p[0] >> p[1] >> p[2] >> p[3]);
      ok = ok && kvo_gui_set_path(l.normal_path, path_arg(p[0]).c_str()) == 0 &&
           kvo_gui_set_path(l.focus_path, path_arg(p[1]).c_str()) == 0 &&
           kvo_gui_set_path(l.normal_path2, path_arg(p[2]).c_str()) == 0 &&
           kvo_gui_set_path(l.focus_path2, path_arg(p[3]).c_str()) == 0;
      l.changed = 1;
      if (ok) spec->lists.push_back(l);
    } else if (word == "mode") {
      ok = static_cast<bool>(s >> spec->mode);
    } else if (word == "popup") {
      Action a("popup");
      // The index has to lie in 0 to KVO_GUI_POPUP_ITEMS - 1, because run_actions hands it on
      // without another check.
      ok = static_cast<bool>(s >> a.index) && a.index >= 0 && a.index < KVO_GUI_POPUP_ITEMS;
      std::string rest;
      std::getline(s, rest);
      // If nothing but blanks follows the index, find_first_not_of gives npos and the erase
      // empties the string; the action then keeps row 0 and no text.
      rest.erase(0, rest.find_first_not_of(' '));
      while (!rest.empty() && rest.back() == ' ') rest.pop_back();
      if (ok && !rest.empty()) {
        // The size check keeps a single quote from counting as both ends. After the index, "No
        // signal" in quotes gives a text without its quotes, 12 gives row 12, and 1x is neither,
        // so the line is bad.
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
          a.has_text = true;
          a.text = rest.substr(1, rest.size() - 2);
        } else {
          ok = rest.find_first_not_of("0123456789") == std::string::npos;
          if (ok) a.row = std::atoi(rest.c_str());
        }
      }
      if (ok) spec->actions.push_back(a);
    } else if (word == "popup-close") {
      spec->actions.push_back(Action("popup-close"));
      ok = true;
    } else if (word == "wait") {
      Action a("wait");
      ok = static_cast<bool>(s >> a.ms) && a.ms >= 0 && a.ms <= 60000;
      if (ok) spec->actions.push_back(a);
    } else if (word == "shot") {
      Action a("shot");
      ok = static_cast<bool>(s >> a.text);
      if (ok) spec->actions.push_back(a);
    } else if (word == "style") {
      ok = static_cast<bool>(s >> spec->kind >> spec->align);
    } else if (word == "focus") {
      std::string f;
      // Only digits pass, so a signed number is refused. Whether the number fits a table is not
      // looked at here, since the menu and text lines may still follow.
      ok = static_cast<bool>(s >> f) &&
           (f == "next" || f == "prev" ||
            (!f.empty() && f.find_first_not_of("0123456789") == std::string::npos));
      if (ok) spec->focus.push_back(f);
    }
    // The image and popup branches have already used up their optional words, so a word still left
    // was not expected: "mode 1 2" fails instead of losing the 2.
    if (ok && s >> extra) ok = false;  // trailing words
    if (!ok) {
      std::fprintf(stderr, "kvo-uiwidgets: %s:%d: bad line: %s\n", file, n, line.c_str());
      return false;
    }
  }
  return true;
}

// status starts at 1 and becomes 0 only in run_actions, after everything was saved, so a loop that
// ends in another way counts as a failure.
struct Run {
  Spec spec;
  GtkWidget* window = nullptr;
  const char* out = nullptr;
  int status = 1;
};

// Writes a window (or the whole screen) as PNG; the caller holds the GDK lock.
bool save_window(GdkWindow* w, const char* out) {
  // The picture is read back from the drawable, so waiting redraws are carried out and sent to the
  // X server first; otherwise they could be missing from the PNG.
  gdk_window_process_all_updates();
  gdk_flush();
  int width = 0, height = 0;
  gdk_drawable_get_size(w, &width, &height);
  // With no destination given, GDK allocates the pixbuf, and the reference is dropped below. If it
  // gives null, the save is skipped, error stays null and the message says "no picture".
  GdkPixbuf* pb = gdk_pixbuf_get_from_drawable(nullptr, w, nullptr, 0, 0, 0, 0, width, height);
  GError* error = nullptr;
  const bool ok = pb && gdk_pixbuf_save(pb, out, "png", &error, nullptr);
  if (!ok) {
    std::fprintf(stderr, "kvo-uiwidgets: cannot write %s: %s\n", out,
                 error ? error->message : "no picture");
    if (error) g_error_free(error);
  }
  if (pb) g_object_unref(pb);
  return ok;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The actions run on a thread of their own, as the event thread would, while
// the GTK main loop draws.
void run_actions(Run* run) {
  sleep_ms(200);  // the first draw of the mapped window
  bool ok = true;
  for (const Action& a : run->spec.actions) {
    if (a.kind == "popup") {
      // A quoted text is shown in place of a table row; a number, or row 0 when none was given,
      // goes through kvo_gui_popup_show_value.
      if (a.has_text)
        kvo_gui_popup_show(kvo_gui_popup_get_table(), a.index, 0, a.text.c_str());
      else
        kvo_gui_popup_show_value(a.index, a.row);
    } else if (a.kind == "popup-close") {
      kvo_gui_popup_close();
    } else if (a.kind == "wait") {
      sleep_ms(a.ms);
    } else if (a.kind == "shot") {
      // Gives the main loop time to draw what the action before changed. The sleep stands outside
      // the lock, since the main loop needs the lock to draw.
      sleep_ms(100);
      gdk_threads_enter();
      // The save stands in front of the &&, so the later shots are still taken after one has
      // failed; ok only carries the failure on to the exit status.
      ok = save_window(gdk_get_default_root_window(), a.text.c_str()) && ok;
      gdk_threads_leave();
    }
  }
  if (!run->spec.actions.empty()) sleep_ms(100);
  gdk_threads_enter();
  // The window is saved even if a shot failed, but status turns 0 only when all of them worked. It
  // is set before gtk_main_quit, so main reads the final value once its loop has returned.
  if (save_window(run->window->window, run->out) && ok) run->status = 0;
  gtk_main_quit();
  gdk_threads_leave();
}

// A window can be mapped more than once, and a second thread would play the actions again, hence
// the static flag. FALSE lets the event go on to other handlers.
gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  static bool once = false;
  if (!once) {
    once = true;
    std::thread(run_actions, static_cast<Run*>(data)).detach();
  }
  return FALSE;
}

// Plays the focus moves in spec order: note the focused row, move, then redraw the old and the new
// row. The menu table takes all the moves if it has rows; the text table gets them only when there
// is no menu, and with neither they do nothing.
void apply_focus(Spec& s) {
  auto* menus = s.menus.data();
  auto* texts = s.texts.data();
  const auto mc = static_cast<uint32_t>(s.menus.size()), tc = static_cast<uint32_t>(s.texts.size());
  for (const std::string& f : s.focus) {
    const int32_t old =
        mc ? kvo_gui_menu_get_focus_index(menus, mc) : kvo_gui_txt_get_focus_index(texts, tc);
    if (mc) {
      if (f == "next")
        kvo_gui_menu_focus_next(menus, mc);
      else if (f == "prev")
        kvo_gui_menu_focus_prev(menus, mc);
      else
        kvo_gui_menu_set_focus_index(menus, mc, std::atoi(f.c_str()));
      const int32_t now = kvo_gui_menu_get_focus_index(menus, mc);
      // The old row is redrawn to lose its focused look and the new one to gain it: "next" from
      // row 0 to row 1 redraws 0, then 1. A negative index is skipped, as it names no row.
      if (old >= 0) kvo_gui_draw_txt_widget_all_list_menu_by_index(menus, old, s.kind, s.align);
      if (now >= 0) kvo_gui_draw_txt_widget_all_list_menu_by_index(menus, now, s.kind, s.align);
      kvo_gui_redraw_widget_for_file(menus, mc);
    } else if (tc) {
      if (f == "next")
        kvo_gui_txt_focus_next(texts, tc);
      else if (f == "prev")
        kvo_gui_txt_focus_prev(texts, tc);
      else
        kvo_gui_txt_set_focus_index(texts, tc, std::atoi(f.c_str()));
      const int32_t now = kvo_gui_txt_get_focus_index(texts, tc);
      if (old >= 0) kvo_gui_draw_txt_widget_all_list_text_by_index(texts, old, s.kind, s.align);
      if (now >= 0) kvo_gui_draw_txt_widget_all_list_text_by_index(texts, now, s.kind, s.align);
    }
  }
}

constexpr const char* kHelp =
    "usage: kvo-uiwidgets [--root DIR] SPEC OUT.png\n"
    "       kvo-uiwidgets [--root DIR] --text LANG ROW\n"
    "Builds widget tables as a screen does in an 800x480 window ($DISPLAY), waits for\n"
    "the first draw and writes the window as PNG. SPEC holds one item a line ('#'\n"
    "starts a comment): lang, text, menu, image, list, mode, style, focus; then, once\n"
    "drawn, popup, popup-close, wait MS, shot FILE (see kvo_uiwidgets.cpp).\n"
    "  --root DIR       the platform root (an existing folder; default:\n"
    "                   KVO_PLATFORM_ROOT)\n"
    "  --text LANG ROW  prints that row of the user interface's text table\n"
    "example: kvo-uiwidgets --text 0 12\n";

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options("kvo-uiwidgets", argc, argv, kHelp,
                                                  {{"--root", 1}, {"--text", 2}}))
    return *done;
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
    if (!kvo::tools::use_root("kvo-uiwidgets", argv[i + 1])) return 1;
    i += 2;
  }
  // This form returns before GTK is started, so it opens no window and needs no spec.
  if (argc - i == 3 && std::strcmp(argv[i], "--text") == 0) {
    std::printf("%s\n", get_isdbt_text_data(std::atoi(argv[i + 1]), std::atoi(argv[i + 2])));
    return 0;
  }
  if (argc - i != 2)
    return kvo::tools::bad_argument("kvo-uiwidgets", "a spec and an output file are needed");
  Run run;
  run.out = argv[i + 1];
  // Parsed ahead of the GTK start, so mistakes in a spec are reported even where there is no
  // display.
  if (!parse(argv[i], &run.spec)) return 1;
  // Unlike gtk_init, this call returns when the display cannot be opened, which leaves the message
  // and the exit status to this program.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "kvo-uiwidgets: no display\n");
    return 1;
  }
  kvo_gui_gdk_threads_init();
  kvo_gui_popup_lock_init();
  // main holds the lock from here to its end, except inside gtk_main, which gives it up while the
  // loop runs and takes it again before returning. That is how run_actions gets its turn, and why
  // the destroy calls at the end are still covered.
  gdk_threads_enter();
  KVO_ISDBT_Setting_Init();
  // Mode and language are set before the tables are built, so the first draw already follows them.
  // A negative lang keeps the language that the settings start with.
  kvo_gui_set_display_mode(run.spec.mode);
  if (run.spec.lang >= 0) KVO_ISDBT_Setting_SetLanguage(run.spec.lang);

  run.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(run.window), 800, 480);
  // Without a frame and at the screen's corner, the window's coordinates equal those of the root
  // window, so a shot of the whole screen can be compared with OUT.png.
  gtk_window_set_decorated(GTK_WINDOW(run.window), FALSE);
  gtk_window_move(GTK_WINDOW(run.window), 0, 0);
  kvo_gui_set_widget_bg_color(run.window, 1);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(run.window), fixed);

  Spec& s = run.spec;
  auto* images = s.images.data();
  auto* menus = s.menus.data();
  auto* texts = s.texts.data();
  const auto ic = static_cast<uint32_t>(s.images.size()),
             mc = static_cast<uint32_t>(s.menus.size()), tc = static_cast<uint32_t>(s.texts.size());
  // The screens' build order: pictures, images, labels, event boxes, placing, restyle.
  if (s.raw_images)
    kvo_gui_create_widget_pixbuf_image_for_rawdata(images, ic);
  else
    kvo_gui_load_pixbuf_image_all(images, ic);
  kvo_gui_create_widget_image_all(images, ic);
  kvo_gui_create_eventbox_image_all(images, ic, 1);
  kvo_gui_put_widget_image_all(fixed, images, ic);

  // The calls get little more than the table and its count, so what one step makes reaches the
  // next through the rows themselves; a step moved ahead would find its widgets not yet made.
  kvo_gui_load_pixbuf_menu_all(menus, mc);
  kvo_gui_create_widget_menu_all(menus, mc);
  kvo_gui_create_label_menu_all(menus, mc);
  kvo_gui_create_eventbox_menu_all(menus, mc, 1);
  kvo_gui_put_widget_menu_all(fixed, menus, mc);
  kvo_gui_draw_widget_all_list_menu_txt(menus, mc, s.kind, s.align);

  auto* lists = s.lists.data();
  const auto lc = static_cast<uint32_t>(s.lists.size());
  kvo_gui_load_pixbuf_list_all(lists, lc);
  kvo_gui_create_widget_list_all(lists, lc);
  kvo_gui_create_label_list_all(lists, lc);
  kvo_gui_create_eventbox_list_all(lists, lc);
  kvo_gui_put_widget_list_all(fixed, lists, lc);
  // The list call takes no alignment, so the ALIGN of a style line acts on the menus and texts
  // only.
  redraw_widget_all_list(lists, lc, s.kind);

  kvo_gui_create_label_txt_all(texts, tc);
  kvo_gui_create_eventbox_txt_all(texts, tc, 1);
  kvo_gui_put_widget_txt_all(fixed, texts, tc);
  kvo_gui_draw_widget_all_list_txt(texts, tc, s.kind, s.align);
  // Comes after all the tables are built and styled, because the moves redraw single rows in
  // place.
  apply_focus(s);

  gtk_widget_add_events(run.window, GDK_STRUCTURE_MASK);
  // Has to be connected before the window is shown: if the map-event went by unseen, no thread
  // would start to save the picture and quit the loop.
  g_signal_connect(run.window, "map-event", G_CALLBACK(on_map), &run);
  gtk_widget_show_all(run.window);
  g_timeout_add(
      10000,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "kvo-uiwidgets: the window was not drawn within 10 s\n");
        std::exit(1);
      },
      nullptr);
  gtk_main();

  // A spec need not end with popup-close, so a pop-up may still be open here.
  kvo_gui_popup_hide();
  kvo_gui_destroy_widget_list_all(lists, lc);
  kvo_gui_destroy_widget_txt_all(texts, tc);
  kvo_gui_destroy_widget_menu_all(menus, mc);
  kvo_gui_destroy_widget_image_all(images, ic);
  gdk_threads_leave();
  return run.status;
}
