// Licence viewer (279): the licence text in a scrolled text view.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "framework/ui/browser/kvo_gui_vidirizoz_screens.h"
#include "framework/ui/browser/licence_text.h"
#include "framework/ui/browser/screen_access.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "platform/platform_root.h"

using namespace kvo::ui;

namespace {

constexpr const char* kLicencePath = "/kvo_gtk/etc/gpl.txt";
constexpr int kViewX = 140;
constexpr int kViewY = 167;
constexpr int kViewWidth = 519;
constexpr int kLeftMargin = 15;
constexpr int kRightMargin = 10;
constexpr int kMaxDownMoves = 51;
// Up ends at the top; this bound only keeps a view that never reports its
// top from holding the event thread.
constexpr int kMaxUpMoves = 1000;

ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_license");
  return f;
}

kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_title[1];
kvo_gui_txt_item_t g_cancel[1];
GtkWidget* g_scrolled = nullptr;
GtkWidget* g_view = nullptr;
GtkTextBuffer* g_buffer = nullptr;

void append_text(const char* text, size_t length) {
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_mark(g_buffer, &at, gtk_text_buffer_get_insert(g_buffer));
  gtk_text_buffer_insert(g_buffer, &at, text, static_cast<gint>(length));
}

// The width a line of text has in the view: the scrolled window's, less its
// scroll bar and the view's margins.
int text_width() {
  GtkRequisition bar{};
  gtk_widget_size_request(gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(g_scrolled)),
                          &bar);
  gint spacing = 0;
  gtk_widget_style_get(g_scrolled, "scrollbar-spacing", &spacing, nullptr);
  return kViewWidth - bar.width - spacing - kLeftMargin - kRightMargin;
}

// Whether a line of the file shows on one line of the view, in its font.
bool fits_view(std::string_view line, int width) {
  const std::string text(line);
  PangoLayout* layout = gtk_widget_create_pango_layout(g_view, text.c_str());
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return w <= width;
}

void build_view(GtkWidget* fixed) {
  g_scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  g_view = gtk_text_view_new();
  g_buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_view));
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(g_view), kLeftMargin);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(g_view), kRightMargin);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(g_view), GTK_WRAP_WORD_CHAR);
  gtk_text_buffer_set_text(g_buffer, "", -1);
  GtkStyle* style = gtk_widget_get_style(g_view);
  PangoFontDescription* font = pango_font_description_copy(style->font_desc);
  pango_font_description_set_absolute_size(font, 15 * PANGO_SCALE);
  gtk_widget_modify_font(g_view, font);
  pango_font_description_free(font);
  GdkColor text, base;
  kvo_gui_get_color(0, &text);
  kvo_gui_get_color(8, &base);
  gtk_widget_modify_text(g_view, GTK_STATE_NORMAL, &text);
  gtk_widget_modify_base(g_view, GTK_STATE_NORMAL, &base);
  gtk_widget_set_size_request(g_scrolled, kViewWidth, 143);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(g_scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_ALWAYS);
  gtk_container_add(GTK_CONTAINER(g_scrolled), g_view);
  gtk_fixed_put(GTK_FIXED(fixed), g_scrolled, kViewX, kViewY);
  // The file's paragraphs were wrapped for a wider page: their line breaks
  // go, and the view wraps them at word boundaries within its own width
  // (measured in the view's font, which it has once it is in the window).
  gtk_widget_ensure_style(g_view);
  std::string file;
  if (read_licence_text(kvo::platform::path(kLicencePath),
                        [&file](const char* piece, size_t n) { file.append(piece, n); })) {
    const int width = text_width();
    const std::string shown =
        join_wrapped_lines(file, [width](std::string_view line) { return fits_view(line, width); });
    append_text(shown.data(), shown.size());
  } else {
    const std::string missing = missing_licence_text();
    append_text(missing.data(), missing.size());
  }
  // Appending at the cursor leaves it at the end of the text, where Down has
  // nowhere to go: the cursor starts on the first line, with the view.
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(g_buffer, &start);
  gtk_text_buffer_place_cursor(g_buffer, &start);
}

// Where the view stands: the top of the text in sight, and the offsets of
// the display lines under its top and bottom edges (a line cut by an edge
// counts as under it).
struct ViewPlace {
  int top = 0;
  int top_line = 0;
  int bottom_line = 0;
};

int display_line_at(GtkTextView* view, int y) {
  GtkTextIter at;
  gtk_text_view_get_iter_at_location(view, &at, 0, y);
  gtk_text_view_backward_display_line_start(view, &at);
  return gtk_text_iter_get_offset(&at);
}

ViewPlace view_place() {
  GtkTextView* view = GTK_TEXT_VIEW(g_view);
  GdkRectangle seen;
  gtk_text_view_get_visible_rect(view, &seen);
  return {seen.y, display_line_at(view, seen.y),
          display_line_at(view, seen.y + std::max(seen.height, 1) - 1)};
}

int32_t handle(int32_t event) {
  switch (event) {
    case kKeyUp: kvo_gui_vidirizoz_license_scroll(0); return kStayInEvents;
    case kKeyDown: kvo_gui_vidirizoz_license_scroll(1); return kStayInEvents;
    case kKeyReturn: kvo_gui_event_send(KVO_GUI_EVENT_GO_PLAYER); return kStayInEvents;
    case KVO_GUI_EVENT_GO_PLAYER:
    case 'm':
    case kKeyEscape:
    case kKeyF4: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_INFORMATION;
    case NOTIFY_CHANGE_DUAL_CHANNEL:
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

int32_t check(int32_t event) { return frame().setdone_check(event); }

int destroy() {
  frame().timer_remove();
  frame().destroy([] {
    g_buffer = nullptr;
    kvo_gui_destroy_widget(&g_view);
    kvo_gui_destroy_widget(&g_scrolled);
    destroy_titled_window(g_background[0], g_title[0]);
    kvo_gui_destroy_widget_txt_all(g_cancel, 1);
  });
  return 0;
}

const ScreenOps kOps = {kvo_gui_vidirizoz_license_draw_window,
                        kvo_gui_vidirizoz_license_event_process, check, destroy,
                        KVO_GUI_SCREEN_STAY};

}  // namespace

namespace kvo::ui {
GtkWidget* license_view() { return g_view; }
ScreenFrame& license_frame() { return frame(); }
}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_license_init(void) {
  frame().set_substate(kSubCreate);
  return frame().alloc();
}
void kvo_gui_vidirizoz_license_deinit(void) { frame().deinit(); }
int32_t kvo_gui_vidirizoz_license_process(int32_t event) { return frame().step(kOps, event); }

int kvo_gui_vidirizoz_license_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  g_cancel[0] = make_txt(27, {384, 328, 100, 22}, 18);
  build_titled_window(f.fixed(), g_background[0], g_title[0],
                      {{134, 108, 532, 263},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_07.png",
                       62,
                       {220, 126, 410, 30},
                       {160, 116, 50, 50},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_06_icon.png"});
  kvo_gui_txt_set_focus_index(g_cancel, 1, 0);
  build_txts(f.fixed(), g_cancel, 1, 2, 3);
  build_view(f.fixed());
  f.end_window();
  return 0;
}

int32_t kvo_gui_vidirizoz_license_event_process(int32_t event) { return handle(event); }
int kvo_gui_vidirizoz_license_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

int kvo_gui_vidirizoz_license_scroll(int32_t direction) {
  int moves = 0;
  gdk_threads_enter();
  if (g_view) {
    // The cursor walks until a new line comes into sight. The view follows
    // the cursor only as far as it must: a line cut by the edge is first
    // pulled in whole, which moves the view a few pixels and shows nothing
    // new, so the walk goes on to the next line.
    const ViewPlace noted = view_place();
    const int limit = direction == 0 ? kMaxUpMoves : kMaxDownMoves;
    while (moves < limit) {
      g_signal_emit_by_name(g_view, "move-cursor", GTK_MOVEMENT_DISPLAY_LINES,
                            direction == 0 ? -1 : 1, FALSE);
      ++moves;
      const ViewPlace now = view_place();
      if (direction == 0 ? (now.top_line < noted.top_line || now.top <= 0)
                         : now.bottom_line > noted.bottom_line)
        break;
    }
  }
  gdk_threads_leave();
  return moves;
}

}  // extern "C"
