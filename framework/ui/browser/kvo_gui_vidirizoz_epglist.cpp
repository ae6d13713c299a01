// EPG list (262).
#include "framework/ui/browser/kvo_gui_vidirizoz_epglist.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/db/db_query.h"
#include "client/db/kvo_ui_db.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_chlist.h"
#include "framework/ui/browser/screen_db.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_list.h"
#include "framework/ui/browser/list_view.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"

using namespace kvo::ui;

namespace kvo::ui {

// Shows a channel's programme guide for a chosen day and turns keys and service events into a
// redraw, a new guide request or a change of screen. On entry, process builds the window behind a
// frozen picture and sends a request; the answer arrives as an event, and refresh then fills the
// list from the database and reveals the window. The state lives in g_rec: pending marks an
// unanswered request and holds back the day and channel keys, while a guard timer leads back to
// the player if no answer comes. Coming back from the detail screen keeps the channel, day and
// cursor mark, so the list can be put back as it stood. Widgets are touched under the GDK lock,
// and key blocking has to be lifted again on each path that set it.
const EpgChannel* epglist_step_channel(const std::vector<EpgChannel>& list, const EpgChannel& shown,
                                       int step) {
  if (list.empty()) return nullptr;
  for (size_t i = 0; i < list.size(); ++i) {
    const EpgChannel& c = list[i];
    if (c.channel == shown.channel && c.service_id == shown.service_id &&
        c.service_no == shown.service_no && c.three_digit == shown.three_digit &&
        c.branch == shown.branch) {
      const size_t n = list.size();
      return &list[step > 0 ? (i + 1) % n : (i + n - 1) % n];
    }
  }
  return step > 0 ? &list.front() : &list.back();
}

// Reaching row 0 forgets the scroll direction, because the list then stands at its top. Otherwise
// the cursor first climbs inside the view, and once it is on the view's top row the view itself
// moves, recorded as -1. With visible 2, three Up moves that do not reach row 0 give visible 1,
// then 0, then scroll -1.
void epglist_mark_up(EpgViewMark& mark, int32_t from, int32_t row) {
  if (row == 0) {
    mark.scroll = 0;
  } else if (row > 0 && row < from) {
    // On the top row of the view already, the view scrolls up with the cursor.
    if (mark.visible > 0)
      --mark.visible;
    else
      mark.scroll = -1;
  }
}

// The counterpart of epglist_mark_up. With in_view 6, visible grows from 0 to 5, and a further
// move down leaves it at 5 and sets scroll to 1. A key press that moved nothing leaves the mark as
// it was.
void epglist_mark_down(EpgViewMark& mark, int32_t from, int32_t row, int32_t in_view) {
  if (from < 0 || row <= from) return;  // at the end of the list, or no list
  // The last row too: the view scrolls down to show it as to show any other.
  if (mark.visible < in_view - 1)
    ++mark.visible;
  else
    mark.scroll = 1;
}

// Returns cursor positions which, played in order against a view that starts at row 0, scroll it
// until row stands visible rows below the top. epglist_view_top does that replay, so the two must
// agree on how a view scrolls.
std::vector<int32_t> epglist_restore_rows(const EpgViewMark& mark, int32_t row, int32_t count,
                                          int32_t in_view) {
  if (count <= 0) return {};
  // A row the view would have shown past the end of the list (the list can
  // also have lost rows since) is the last one.
  const auto in_list = [count](int32_t r) { return std::clamp(r, 0, count - 1); };
  const int32_t s = in_list(row), v = mark.visible, bottom = in_view - 1;
  // With in_view 6, row 10 and visible 2 this gives {13, 10}: showing row 13 brings row 8 to the
  // top, and row 10 is then the third row shown.
  if (mark.scroll == 1 && v < bottom) return {in_list(s + bottom - v), s};  // row s - v on top
  if (mark.scroll == -1 && v > 0) {
    // Past the view first, so that the row for the top is reached scrolling up.
    return {in_list(s + in_view - v), in_list(s - v), s};
  }
  // The cursor stood on the view's top row. For row 4 and in_view 6 the steps are {10, 4}: the top
  // goes to 5, then back up to 4.
  if (mark.scroll == -1) return {in_list(s + in_view), s};
  return {s};  // at the bottom of the view (scrolled down), or the list from its top
}

int32_t epglist_view_top(std::span<const int32_t> rows, int32_t count, int32_t in_view) {
  int32_t top = 0;
  for (const int32_t r : rows) {
    // Rows outside the list are passed over, so the result stays within the list, and an empty
    // list gives 0.
    if (r < 0 || r >= count) continue;
    if (r < top)
      top = r;
    else if (r > top + in_view - 1)
      top = r - (in_view - 1);
  }
  return top;
}

}  // namespace kvo::ui

namespace {

constexpr guint kGuardMs = 7000, kHighlightMs = 300;
constexpr int32_t kKpAdd = 0xffab, kKpSubtract = 0xffad;
constexpr size_t kNodeName = 1024, kRecordName = 256;

// A function-local static, so the frame is built on first use and the same one serves the whole
// screen.
ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_epglist");
  return f;
}

struct Record {
  GtkWidget* scrolled = nullptr;
  GtkWidget* view = nullptr;
  int32_t count = 0;
  // The channel on display. On a fresh entry its service_id is not given by the getters and is
  // looked up in g_channels.
  EpgChannel shown;
  int32_t selected_event = 0;
  int32_t day = 0;
  // Set when an answer brought no rows; it stops Right from asking for a further day until Left or
  // a non-empty answer clears it.
  int32_t no_more_days = 0;
  // Date of the last row put in the list, shown as the list's date; 0 when there is none.
  int32_t last_mjd = 0;
  // Non-zero while a guide request is unanswered: 1 for the request made on entry, 2 for one made
  // by a key. The code here tests it for zero alone.
  int32_t pending = 0;
  // A dual channel change that arrived during a pending request; refresh carries it out once the
  // answer has been drawn.
  int32_t deferred = 0;
  EpgViewMark mark;
  int32_t in_view = kEpgRowsInView;  // whole rows the view shows, measured by Up and Down
  // Kept up to date by on_selection_changed, so moving the cursor changes it as a side effect; -1
  // before any row was selected.
  int32_t selected_row = -1;
  int32_t rows = 0;
  int32_t clock_h = -1, clock_m = -1;
  // 0 from the building of the window until it is first shown. It tells refresh whether to end the
  // window or just leave the lock.
  int32_t drawn = 0;
  int32_t frozen = 0;  // the window is built behind the frozen picture, not yet shown
} g_rec;
std::vector<EpgChannel> g_channels;
// Stage of the screen: 1 after init, 2 while it stays up, 0 after it was left. Both 0 and 1 make
// the next process call build the window.
int32_t g_sub = 1;

// Images: background, icon, logo, remote number, database icon; arrows: day -, day +, channel -, channel +.
enum { kBg, kIcon, kLogo, kRemote, kDbIcon, kImages };
kvo_gui_image_item_t g_img[kImages];
kvo_gui_image_item_t g_arrows[4];
// Texts: title, number, name, clock, date.
enum { kTitle, kNumber, kName, kClock, kDate, kTexts };
kvo_gui_txt_item_t g_txt[kTexts];
// The arrow now drawn lit, or null. There is room for one, so a second must not be lit before the
// timer has put out the first.
kvo_gui_image_item_t* g_lit = nullptr;

void set_text(int32_t i, const std::string& t) {
  if (g_txt[i].label) gtk_label_set_text(GTK_LABEL(g_txt[i].label), t.c_str());
}

// Limits the wait for an answer. On expiry it sends the event that makes event_process return the
// player screen, and lifts the key block that the missing answer would have lifted.
GuiTimer& guard_timer() {
  static GuiTimer t([] {
    kvo_gui_event_send(KVO_GUI_EVENT_WAIT_TIMEOUT);
    kvo_gui_set_key_block(0);
    return false;
  });
  return t;
}

GuiTimer& highlight_timer() {
  static GuiTimer t([] {
    gdk_threads_enter();
    if (g_lit && frame().fixed() && g_lit->image) {
      g_lit->focused = 0;
      g_lit->changed = 1;
      kvo_gui_image_show_by_index(g_lit, 0);
    }
    g_lit = nullptr;
    gdk_threads_leave();
    // With a request still open the keys stay blocked, and refresh lifts the block. When no
    // request was made, as for Left on day 0, this is the place that frees the keys again.
    if (g_rec.pending == 0) kvo_gui_set_key_block(0);
    return false;
  });
  return t;
}

// Shows the focused picture of one arrow for kHighlightMs. Since list_keys refuses keys while this
// timer runs, it also sets the pace of repeated day and channel changes.
void light(int32_t arrow) {
  if (highlight_timer().running()) return;
  gdk_threads_enter();
  g_lit = &g_arrows[arrow];
  if (g_lit->image) {
    g_lit->focused = 1;
    g_lit->changed = 1;
    kvo_gui_image_show_by_index(g_lit, 0);
  }
  gdk_threads_leave();
  highlight_timer().start(kHighlightMs);
}

// Asks for the guide data and returns at once. The answer comes back as
// KVO_GUI_EVENT_PVL_EPGUPDATEDONE, where refresh clears pending and stops the guard timer.
void request(int32_t day, int32_t channel, int32_t service_id, int32_t pending) {
  KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate(day, channel, service_id, 3);
  g_rec.pending = pending;
  guard_timer().start(kGuardMs);
}

// A branch is stored one higher than it is shown, with 0 for none: 11 with branch 2 gives "011-1",
// and 11 with branch 0 gives "011".
std::string number_text(int32_t t, int32_t b) {
  char buf[32];
  if (b != 0)
    std::snprintf(buf, sizeof buf, "%03d-%d", t, b - 1);
  else
    std::snprintf(buf, sizeof buf, "%03d", t);
  return buf;
}

// The station logo, its pixels copied out of the reader's reused buffer.
int show_logo(int32_t channel) {
  GdkPixbuf* logo = screen_db_logo_pixbuf(channel);
  if (!logo) {
    if (g_img[kLogo].event_box) gtk_widget_hide(g_img[kLogo].event_box);
    return -1;
  }
  // The widgets are made when the first logo turns up and are used again for the next channel; a
  // channel without a logo merely hides them.
  if (!g_img[kLogo].image) {
    g_img[kLogo].image = gtk_image_new();
    kvo_gui_create_eventbox_image_all(&g_img[kLogo], 1, 0);
    kvo_gui_put_widget_image_all(frame().fixed(), &g_img[kLogo], 1);
  }
  gtk_image_set_from_pixbuf(GTK_IMAGE(g_img[kLogo].image), logo);
  // The image widget holds its own reference to the pixbuf, so the one taken here has to be
  // dropped or each channel change would leak a logo.
  g_object_unref(logo);
  gtk_widget_show_all(g_img[kLogo].event_box);
  return 0;
}

void show_chinfo() {
  show_logo(g_rec.shown.channel);
  const int32_t r = g_rec.shown.remote;
  // The old picture's widget and pixbuf go before the item is overwritten, since the item holds
  // the pointers to them.
  kvo_gui_destroy_widget_image_all(&g_img[kRemote], 1);
  kvo_gui_release_pixbuf_image_all(&g_img[kRemote], 1);
  g_img[kRemote] = make_image({229, 109, 40, 40}, nullptr);
  // Numbers 1 to 12 have a picture, 5 being isdbt_number_05.png. For any other number the place
  // stays empty.
  if (r >= 1 && r <= 12) {
    char path[KVO_GUI_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s%02d.png", "/kvo_gtk/share/img/isdbt_number_", r);
    g_img[kRemote] = make_image({229, 109, 40, 40}, path);
    build_images(frame().fixed(), &g_img[kRemote], 1);
    gtk_widget_show_all(g_img[kRemote].event_box);
  }
  set_text(kNumber, number_text(g_rec.shown.three_digit, g_rec.shown.branch));
  set_text(kName, g_rec.shown.name);
  if (g_txt[kName].label)
    gtk_label_set_ellipsize(GTK_LABEL(g_txt[kName].label), PANGO_ELLIPSIZE_END);
}

// Month 4, day 7 is shown as "04.07". A date of 0 clears the label.
void show_date(int32_t mjd) {
  if (mjd == 0) {
    set_text(kDate, "");
    return;
  }
  int32_t y = 0;
  uint8_t mo = 0, d = 0;
  KVO_UI_ISDBT_MJDtoYMD(&y, &mo, &d, mjd);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d.%02d", mo, d);
  set_text(kDate, buf);
}

// Setting the cursor also selects the row, which runs on_selection_changed and overwrites
// g_rec.selected_row. A caller that needs the earlier row has to save it first.
void put_cursor(int32_t row) {
  GtkTreePath* p = gtk_tree_path_new_from_indices(row, -1);
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(g_rec.view), p, nullptr, FALSE);
  gtk_tree_path_free(p);
}

// The whole rows the view shows at a time (it is kept to whole rows), once
// it has its size; else the rows it is made for.
int32_t rows_in_view() {
  GtkTreeView* view = GTK_TREE_VIEW(g_rec.view);
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter first_row;
  GtkAdjustment* adj = gtk_tree_view_get_vadjustment(view);
  if (!model || !adj || !gtk_tree_model_get_iter_first(model, &first_row)) return kEpgRowsInView;
  GtkTreePath* first = gtk_tree_path_new_first();
  GdkRectangle area{};
  gtk_tree_view_get_background_area(view, first, nullptr, &area);
  gtk_tree_path_free(first);
  const double page = gtk_adjustment_get_page_size(adj);
  if (area.height <= 0 || page < area.height) return kEpgRowsInView;
  // The small addition keeps a quotient just under a whole number from losing a row: 5.995 counts
  // as 6, while 5.5 is still 5.
  return static_cast<int32_t>(page / area.height + 0.01);
}

// Back from the detail: the row that was chosen under the cursor, at the
// place of the view where it stood. The view is not shown yet and scrolls
// only once it has its size, so it is told its top row at once, the one that
// putting the cursor on each of the restore rows in turn would bring.
void restore_view(int32_t chosen) {
  const std::vector<int32_t> steps =
      epglist_restore_rows(g_rec.mark, chosen, g_rec.rows, g_rec.in_view);
  if (steps.empty()) return;
  // The cursor goes straight to the chosen row, the last step; the earlier steps serve to work out
  // the top row. For steps {13, 10} in a view of 6 the cursor goes on row 10 and row 8 is scrolled
  // to the top.
  put_cursor(steps.back());
  GtkTreePath* top =
      gtk_tree_path_new_from_indices(epglist_view_top(steps, g_rec.rows, g_rec.in_view), -1);
  gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(g_rec.view), top, nullptr, TRUE, 0.0F, 0.0F);
  gtk_tree_path_free(top);
}

void on_selection_changed(GtkTreeSelection* sel, gpointer) {
  GtkTreeModel* m = nullptr;
  GtkTreeIter it;
  // With nothing selected, as when the store is cleared, the last known row is kept.
  if (!gtk_tree_selection_get_selected(sel, &m, &it)) return;
  GtkTreePath* p = gtk_tree_model_get_path(m, &it);
  g_rec.selected_row = gtk_tree_path_get_indices(p)[0];
  gtk_tree_path_free(p);
}

// Hands the chosen event and its channel to the shared UI state, from which another screen can
// take them. The event id comes from column 2 of the store, filled by
// kvo_gui_vidirizoz_epglist_fill_store.
void on_row_activated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn*, gpointer) {
  GtkTreeModel* m = gtk_tree_view_get_model(view);
  GtkTreeIter it;
  if (!m || !gtk_tree_model_get_iter(m, &it, path)) return;
  gint id = 0;
  gtk_tree_model_get(m, &it, 2, &id, -1);
  g_rec.selected_row = gtk_tree_path_get_indices(path)[0];
  g_rec.selected_event = id;
  // Static, so the pointer passed on below stays valid after this handler returns. The name is cut
  // to 255 bytes to leave room for the final zero.
  static char name[kRecordName];
  std::snprintf(name, sizeof name, "%s",
                utf8_valid_prefix(g_rec.shown.name.c_str(),
                                  std::min(g_rec.shown.name.size(), kRecordName - 1))
                    .c_str());
  KVO_UI_ISDBT_Set_SelectedEPGEvent(g_rec.shown.channel, g_rec.shown.service_no,
                                    g_rec.shown.three_digit, g_rec.shown.branch, id,
                                    g_rec.shown.remote, name);
}

// The condition for the day and channel keys: there are channels, no arrow is lit and no request
// is open. It keeps a second request from starting before the first is answered.
bool list_keys() { return g_rec.count != 0 && !highlight_timer().running() && g_rec.pending == 0; }

// Blocks the keys and starts the switch. KVO_GUI_EVENT_PVL_SETDONE lifts the block and stops the
// guard timer; without it the timer leads to the player.
void dual_channel_change() {
  kvo_gui_set_key_block(1);
  SegSnapshot& snap = frame().snapshot();
  snap.db_index = KVO_ISDBT_Setting_GetChDBIndex();
  frame().auto_switch(1);
  guard_timer().start(kGuardMs);
}

// Runs when the guide data has arrived: refills the list, updates the date and channel details,
// and on the first answer reveals the window.
void refresh() {
  // Saved before the refill, because put_cursor(0) below sets selected_row to 0 and the row chosen
  // before the detail screen would be lost.
  const int32_t s = g_rec.selected_row;
  kvo_gui_set_key_block(1);
  guard_timer().remove();
  gdk_threads_enter();
  kvo_gui_vidirizoz_epglist_fill_store();
  if (g_rec.rows == 0) {
    g_rec.no_more_days = 1;
    show_date(0);
  } else {
    g_rec.no_more_days = 0;
    show_date(g_rec.last_mjd);
    put_cursor(0);
    if (!g_rec.drawn) gtk_widget_grab_focus(g_rec.view);
    // Applies to the first drawing after the detail screen alone; a later day or channel change
    // starts at the top. Row 0 needs no restoring, as the cursor has just been put there.
    if (!g_rec.drawn && kvo_gui_get_prev_screen() == KVO_GUI_SCREEN_EPGLIST_DETAIL && s > 0)
      restore_view(s);
  }
  show_chinfo();
  if (!g_rec.drawn) {
    g_rec.drawn = 1;
    g_rec.frozen = 0;
    frame().end_window();  // shows, leaves the lock, waits for the first drawing, unfreezes
  } else {
    gdk_threads_leave();
  }
  g_rec.pending = 0;
  kvo_gui_set_key_block(0);
  std::printf("%s:%d> epg done complete..\n", "kvo_gui_vidirizoz_epglist_event_process", 1911);
  // Last on purpose: dual_channel_change blocks the keys and starts the guard timer again, and the
  // unblocking above would undo that if it came later.
  if (g_rec.deferred) {
    g_rec.deferred = 0;
    dual_channel_change();
  }
}

// Starts the new channel on its first day and row. The labels still show the old channel until
// refresh runs.
void take_channel(const EpgChannel& c) {
  g_rec.shown = c;
  g_rec.selected_row = 0;
  g_rec.day = 0;
}

// Takes the window down but leaves the channel, day and mark in g_rec, which a return from the
// detail screen relies on.
int destroy() {
  // The timers stop first, so that neither can fire while the widgets and g_lit are being taken
  // away.
  highlight_timer().remove();
  guard_timer().remove();
  frame().destroy([] {
    if (g_rec.view) {
      GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(g_rec.view));
      if (m) gtk_list_store_clear(GTK_LIST_STORE(m));
    }
    kvo_gui_destroy_widget_image_all(g_img, kImages);
    kvo_gui_release_pixbuf_image_all(g_img, kImages);
    kvo_gui_destroy_widget_image_all(g_arrows, 4);
    kvo_gui_release_pixbuf_image_all(g_arrows, 4);
    kvo_gui_destroy_widget_txt_all(g_txt, kTexts);
    if (g_rec.view) gtk_widget_destroy(g_rec.view);
    if (g_rec.scrolled) gtk_widget_destroy(g_rec.scrolled);
    // Cleared so that later checks, such as the one in kvo_gui_vidirizoz_epglist_fill_store, see
    // that there is no list.
    g_rec.view = g_rec.scrolled = nullptr;
  });
  if (g_rec.frozen) kvo_gui_fb_freeze(0, 0);  // never shown: back to the live page
  g_rec.frozen = 0;
  g_lit = nullptr;
  return 0;
}

}  // namespace

namespace kvo::ui {
// These accessors expose the live state. The references returned for the mark and the shown
// channel change with the next key or entry, so copy them if the values must last.
GtkWidget* epglist_view() { return g_rec.view; }
const EpgViewMark& epglist_mark() { return g_rec.mark; }
int32_t epglist_rows_in_view() { return g_rec.in_view; }
int32_t epglist_selected_row() { return g_rec.selected_row; }
int32_t epglist_day() { return g_rec.day; }
int32_t epglist_pending() { return g_rec.pending; }
int32_t epglist_rows() { return g_rec.rows; }
const EpgChannel& epglist_shown() { return g_rec.shown; }
GtkWidget* epglist_date_label() { return g_txt[kDate].label; }
ScreenFrame& epglist_frame() { return frame(); }
}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_epglist_init(void) {
  g_sub = 1;
  g_rec = Record{};
  g_channels.clear();
  frame().switch_options.start_timer = nullptr;  // this screen's copy starts no timer
  return frame().alloc();
}

void kvo_gui_vidirizoz_epglist_deinit(void) {
  guard_timer().remove();
  highlight_timer().remove();
  frame().deinit([] { destroy(); });
  g_channels.clear();
}

// Entry point for events. The first call after init or after leaving builds the window, and later
// calls just dispatch. It returns KVO_GUI_SCREEN_STAY, or the number of the next screen once the
// window is gone.
int32_t kvo_gui_vidirizoz_epglist_process(int32_t event) {
  if (g_sub == 0 || g_sub == 1) {
    kvo_gui_set_key_block(1);
    // Coming from any screen but the detail, the state starts afresh from the current channel.
    // From the detail it is kept, and the same day is requested again.
    if (kvo_gui_get_prev_screen() != KVO_GUI_SCREEN_EPGLIST_DETAIL) {
      g_rec.count = KVO_UI_ISDBT_Get_CurrentChannelCount();
      g_rec.shown = EpgChannel{};
      g_rec.shown.channel = KVO_UI_ISDBT_Get_ChannelNumber();
      g_rec.shown.three_digit = KVO_UI_ISDBT_Get_ThreeDigitNo();
      g_rec.shown.branch = KVO_UI_ISDBT_Get_BranchID();
      g_rec.shown.remote = KVO_UI_ISDBT_Get_RemoteID();
      g_rec.shown.service_no = KVO_UI_ISDBT_Get_ServiceNo();
      const char* n = KVO_UI_ISDBT_Get_CurrentChannelName();
      g_rec.shown.name = n ? utf8_valid_prefix(n, strnlen(n, kRecordName - 1)) : "";
      g_rec.day = g_rec.no_more_days = g_rec.last_mjd = g_rec.selected_event = 0;
      g_rec.selected_row = -1;
      g_rec.mark = EpgViewMark{};
      g_rec.in_view = kEpgRowsInView;
      g_rec.deferred = 0;
      g_channels.clear();
      kvo_gui_vidirizoz_epglist_chinfo_create();
      // The service id is needed for the request. If no entry matches, it stays 0.
      for (const EpgChannel& c : g_channels) {
        if (c.channel == g_rec.shown.channel && c.service_no == g_rec.shown.service_no &&
            c.three_digit == g_rec.shown.three_digit && c.branch == g_rec.shown.branch) {
          g_rec.shown.service_id = c.service_id;
          break;
        }
      }
    }
    kvo_gui_vidirizoz_epglist_draw_window();  // leaves the picture frozen
    kvo_gui_set_key_block(0);
    if (g_rec.count > 0) {
      request(g_rec.day, g_rec.shown.channel, g_rec.shown.service_id, 1);
    } else {
      // Without channels no request is sent and no answer will come, so the window is shown here.
      // end_window leaves the lock, which is why it is taken first.
      gdk_threads_enter();
      g_rec.drawn = 1;
      g_rec.frozen = 0;
      frame().end_window();
    }
    // The event that opened the screen must not act as a key on it as well; 0 falls to the default
    // case.
    event = 0;
  }
  const int32_t r = kvo_gui_vidirizoz_epglist_event_process(event);
  if (r == kStayInEvents) {
    g_sub = 2;
    return KVO_GUI_SCREEN_STAY;
  }
  destroy();
  kvo_gui_set_key_block(0);
  // The detail screen returns to this list, so the channels are kept for the plus and minus keys;
  // a fresh entry reads them again.
  if (r != KVO_GUI_SCREEN_EPGLIST_DETAIL) g_channels.clear();
  g_sub = 0;
  return r;
}

// Builds the widgets under the lock and returns with the lock released but the picture still
// frozen. The window appears when end_window is called, from refresh or, without channels, from
// process.
int kvo_gui_vidirizoz_epglist_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();  // freezes, takes the lock
  g_rec.frozen = 1;
  g_rec.drawn = 0;
  g_img[kBg] =
      make_image({134, 45, 532, 160}, "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_14.png");
  g_img[kIcon] = make_image({160, 53, 50, 50}, "/kvo_gtk/share/img/isdbt_epg_sub_icon.png");
  g_img[kLogo] = make_image({149, 110, 72, 36}, nullptr);
  g_img[kRemote] = make_image({229, 109, 40, 40}, nullptr);
  g_img[kDbIcon] = make_image({369, 156, 40, 40}, KVO_ISDBT_Setting_GetChDBIndex() == 0
                                                      ? "/kvo_gtk/share/img/isdbt_home.png"
                                                      : "/kvo_gtk/share/img/isdbt_car.png");
  // Just the background and the icon, the first two items. The logo and remote number depend on
  // the channel and are built by show_chinfo.
  build_images(f.fixed(), g_img, 2);
  build_images(f.fixed(), &g_img[kDbIcon], 1);
  g_txt[kTitle] = make_txt(106, {230, 60, 300, 40}, 35);
  g_txt[kNumber] = make_txt(1, {274, 109, 80, 40}, 25);
  g_txt[kName] = make_txt(1, {354, 109, 226, 40}, 25);
  g_txt[kClock] = make_txt(1, {580, 109, 80, 40}, 25);
  g_txt[kDate] = make_txt(1, {205, 155, 74, 40}, 25);
  build_txts(f.fixed(), g_txt, kTexts, 2, 3);
  // Kept so that a service time event rewrites the clock label only when the text has changed.
  g_rec.clock_h = KVO_UI_ISDBT_Get_ServiceTime_Hour();
  g_rec.clock_m = KVO_UI_ISDBT_Get_ServiceTime_Minute();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", g_rec.clock_h, g_rec.clock_m);
  set_text(kClock, buf);
  const char* const arrows[4][2] = {
      {"/kvo_gtk/share/img/isdbt_epg_date_01_n.png", "/kvo_gtk/share/img/isdbt_epg_date_01_f.png"},
      {"/kvo_gtk/share/img/isdbt_epg_date_02_n.png", "/kvo_gtk/share/img/isdbt_epg_date_02_f.png"},
      {"/kvo_gtk/share/img/isdbt_epg_ch_01_n.png", "/kvo_gtk/share/img/isdbt_epg_ch_01_f.png"},
      {"/kvo_gtk/share/img/isdbt_epg_ch_02_n.png", "/kvo_gtk/share/img/isdbt_epg_ch_02_f.png"}};
  const int32_t ax[4] = {172, 278, 497, 579};
  for (int32_t i = 0; i < 4; ++i) {
    g_arrows[i] = make_image({ax[i], 158, 34, 34}, arrows[i][0]);
    kvo_gui_set_path(g_arrows[i].focus_path, arrows[i][1]);
    // The focus mark is set just for the load and cleared before the arrows are built; from then
    // on light and the highlight timer change it.
    g_arrows[i].focused = 1;
    kvo_gui_load_pixbuf_image_all(&g_arrows[i], 1);
    g_arrows[i].focused = 0;
  }
  build_images(f.fixed(), g_arrows, 4);

  g_rec.view = list_view_new(kvo_gui_vidirizoz_list_epg_store_new(),
                             {.width = 520, .height = 230, .single_selection = true},
                             kvo_gui_vidirizoz_list_epg_column_setup, &g_rec.scrolled);
  GtkTreeView* view = GTK_TREE_VIEW(g_rec.view);
  g_signal_connect(gtk_tree_view_get_selection(view), "changed", G_CALLBACK(on_selection_changed),
                   nullptr);
  // GLib treats "_" and "-" in signal names alike, so this is the signal the Return key emits as
  // "row-activated".
  g_signal_connect(g_rec.view, "row_activated", G_CALLBACK(on_row_activated), nullptr);
  gtk_fixed_put(GTK_FIXED(f.fixed()), g_rec.scrolled, 140, 200);
  // No row cut under the column header: the view scrolls by whole rows, the
  // rows the cursor's place is counted in.
  list_view_whole_rows(g_rec.view, g_rec.scrolled);
  gdk_threads_leave();  // shown by the first answer
  return 0;
}

// Appends the channels of the selected database to g_channels, so the caller clears the list
// first. If the database cannot be opened or queried, the list stays empty and plus and minus find
// no channel.
void kvo_gui_vidirizoz_epglist_chinfo_create(void) {
  const int32_t db = KVO_ISDBT_Setting_GetChDBIndex();
  kvo::ui::db::Query q(kvo::ui::db::kChannelPaths[db == 1 ? 1 : 0],
                       "kvo_gui_vidirizoz_epglist_chinfo_create", __LINE__);
  if (!q.opened()) return;
  const std::string sql =
      std::string(
          "SELECT _id, channelNumber, remoconID, threedigitNumber, branchID, serviceID, "
          "channelName, serviceType, videoPID FROM channels WHERE ") +
      kvo::ui::db::kValidService + " " + kvo::ui::db::kListOrder;
  if (!q.prepare(sql.c_str())) return;
  int32_t last_pid = 0;
  int rc;
  while ((rc = sqlite3_step(q.stmt())) == SQLITE_ROW) {
    EpgChannel c;
    c.id = q.col(0);
    c.channel = q.col(1);
    c.remote = q.col(2);
    c.three_digit = q.col(3);
    c.branch = q.col(4);
    c.service_id = q.col(5);
    // Bits 3 and 4 give the tens, and the low three bits plus one the units: service id 1033 has 1
    // in both, which gives 1 * 10 + 1 + 1 = 12.
    c.service_no = ((c.service_id >> 3) & 3) * 10 + (c.service_id & 7) + 1;
    std::printf("%s %d >>>>>>>>%d %d \n", "kvo_gui_vidirizoz_epglist_chinfo_create", 1296,
                c.service_id, c.service_no);
    const int bytes = sqlite3_column_bytes(q.stmt(), 6);
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(q.stmt(), 6));
    if (name && bytes > 0)
      c.name = utf8_valid_prefix(name, std::min<size_t>(static_cast<size_t>(bytes), kNodeName - 1));
    const int32_t type = q.col(7), pid = q.col(8);
    // Of accepted rows in sequence with the same video PID the first is kept: PIDs 273, 273, 274
    // give two channels. Rows of other service types do not touch last_pid, so they do not break
    // such a run.
    if ((type == 1 || type == 192) && pid != last_pid) {
      g_channels.push_back(c);
      last_pid = pid;
    }
  }
  if (rc != SQLITE_DONE)
    std::printf("[%s:%d] err:%d\n", "kvo_gui_vidirizoz_epglist_chinfo_create", 1316, rc);
}

// Rebuilds the list from the EPG database for the shown channel. The caller holds the GDK lock,
// and rows and last_mjd are set here for refresh. If the database does not open, the old list and
// its count are both left alone.
void kvo_gui_vidirizoz_epglist_fill_store(void) {
  if (!g_rec.view) return;
  kvo::ui::db::Query q("/dev/shm/ISDBTEPG.db", "kvo_gui_vidirizoz_epglist_fill_store", 1347);
  if (!q.opened()) return;
  GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(g_rec.view)));
  gtk_list_store_clear(store);
  g_rec.rows = 0;
  g_rec.last_mjd = 0;
  const std::string on_air =
      std::string("* ") + get_isdbt_text_data(KVO_ISDBT_Setting_GetLanguage(), 120) + " *";
  // Day 0 reads EPG_PF first and then EPG_Schedule; other days read the schedule alone. If one
  // query cannot be prepared, the loop goes on to the next table.
  for (int pass = g_rec.day == 0 ? 1 : 2; pass <= 2; ++pass) {
    const char* sql =
        pass == 1
            ? "SELECT EventId, ucSection, Start_MJD, Start_HH, Start_MM, Start_SS, iLen_EvtName, "
              "EvtName FROM EPG_PF WHERE uiCurrentChannelNumber=?"
            : "SELECT EventId, ucSection, Start_MJD, Start_HH, Start_MM, Start_SS, iLen_EvtName, "
              "EvtName FROM EPG_Schedule WHERE uiCurrentChannelNumber=?";
    if (!q.prepare(sql, {g_rec.shown.channel})) continue;
    int rc;
    while ((rc = sqlite3_step(q.stmt())) == SQLITE_ROW) {
      std::string time;
      const int32_t hh = q.col(3), mm = q.col(4), ss = q.col(5);
      // Section 0 of EPG_PF is marked with the on-air text in place of a start time.
      if (pass == 1 && q.col(1) == 0) {
        time = on_air;
      } else if (hh == 255 && mm == 255) {
        time = "--:--:--";
      } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hh, mm, ss);
        time = buf;
      }
      const int bytes = sqlite3_column_bytes(q.stmt(), 7);
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(q.stmt(), 7));
      const std::string n =
          name && bytes > 0 ? utf8_valid_prefix(name, static_cast<size_t>(bytes)) : "";
      GtkTreeIter it;
      gtk_list_store_append(store, &it);
      // Column 2 carries the event id, which on_row_activated reads back to identify the chosen
      // event.
      gtk_list_store_set(store, &it, 0, time.c_str(), 1, n.c_str(), 2, q.col(0), -1);
      ++g_rec.rows;
      g_rec.last_mjd = q.col(2);
    }
    if (rc != SQLITE_DONE)
      std::printf("[%s:%d] err:%d\n", "kvo_gui_vidirizoz_epglist_fill_store", 1430, rc);
  }
}

// Returns kStayInEvents or the next screen's number. The cases that leave block the keys first,
// and process unblocks them after the window is destroyed.
int32_t kvo_gui_vidirizoz_epglist_event_process(int32_t event) {
  switch (event) {
    case 'm':
    case kKeyEscape:
    case kKeyF4:
    case KVO_GUI_EVENT_GO_PLAYER:
    case KVO_GUI_EVENT_WAIT_TIMEOUT: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_PLAYER;
    case KVO_GUI_EVENT_PVL_SETDONE:
      KVO_UI_ISDBT_Set_State(2);
      guard_timer().remove();
      kvo_gui_set_key_block(0);
      g_rec.deferred = 0;
      return kStayInEvents;
    case KVO_GUI_EVENT_PVL_EPGUPDATEDONE:
      // An answer can arrive when the window is gone; without a frame there is nothing to fill.
      if (frame().fixed()) refresh();
      return kStayInEvents;
    case KVO_GUI_EVENT_PVL_SERVICETIMEUPDATE:
      if (frame().fixed() && main_window_is_active()) {
        const std::string clock = clock_text_if_changed(g_rec.clock_h, g_rec.clock_m);
        if (!clock.empty()) {
          gdk_threads_enter();
          set_text(kClock, clock);
          gdk_threads_leave();
        }
      }
      return kStayInEvents;
    case NOTIFY_CHANGE_DUAL_CHANNEL:
      // A repeated event is ignored while one is waiting. During a request the switch waits for
      // refresh, so that the two do not share the guard timer.
      if (!g_rec.deferred) {
        if (g_rec.pending)
          g_rec.deferred = 1;
        else
          dual_channel_change();
      }
      return kStayInEvents;
    case kKeyReturn: {
      if (g_rec.count == 0 || g_rec.selected_row < 0 || g_rec.rows <= 0) return kStayInEvents;
      gdk_threads_enter();
      GtkTreePath* path = nullptr;
      gtk_tree_view_get_cursor(GTK_TREE_VIEW(g_rec.view), &path, nullptr);
      if (path) {
        // The emission is synchronous, so on_row_activated has stored the chosen event by the time
        // the detail screen is returned.
        g_signal_emit_by_name(g_rec.view, "row-activated", path, nullptr);
        gtk_tree_path_free(path);
      }
      gdk_threads_leave();
      kvo_gui_set_key_block(1);
      return KVO_GUI_SCREEN_EPGLIST_DETAIL;
    }
    case kKeyUp:
    case kKeyDown:
      if (g_rec.count != 0 && g_rec.view && main_window_is_active()) {
        kvo_gui_set_key_block(1);
        gdk_threads_enter();
        gtk_widget_grab_focus(g_rec.view);
        // Taken before the move, because the signal below updates selected_row before it returns
        // and the mark needs both rows.
        const int32_t from = g_rec.selected_row;
        g_rec.in_view = rows_in_view();
        gboolean handled = FALSE;
        g_signal_emit_by_name(g_rec.view, "move-cursor", GTK_MOVEMENT_DISPLAY_LINES,
                              event == kKeyUp ? -1 : 1, &handled);
        // The selection handler has taken the row the cursor moved to.
        if (event == kKeyUp)
          epglist_mark_up(g_rec.mark, from, g_rec.selected_row);
        else
          epglist_mark_down(g_rec.mark, from, g_rec.selected_row, g_rec.in_view);
        gdk_threads_leave();
        kvo_gui_set_key_block(0);
      }
      return kStayInEvents;
    case kKeyLeft:
      if (list_keys()) {
        kvo_gui_set_key_block(1);
        // Going back a day makes a later day worth asking for again, even after an empty one.
        g_rec.no_more_days = 0;
        if (g_rec.day > 0) {
          --g_rec.day;
          request(g_rec.day, g_rec.shown.channel, g_rec.shown.service_id, 2);
        }
        // The arrow is lit on day 0 too, where no request is sent. Its timer then lifts the key
        // block set above.
        light(0);
      }
      return kStayInEvents;
    case kKeyRight:
      if (list_keys()) {
        kvo_gui_set_key_block(1);
        // Day 5 can still step to 6, so the day runs from 0 to 6. An empty day ends the walk
        // earlier.
        if (!g_rec.no_more_days && g_rec.day <= 5) {
          ++g_rec.day;
          request(g_rec.day, g_rec.shown.channel, g_rec.shown.service_id, 2);
        }
        light(1);
      }
      return kStayInEvents;
    case kKpAdd:
    case kKpSubtract:
      if (list_keys()) {
        kvo_gui_set_key_block(1);
        const EpgChannel* c =
            epglist_step_channel(g_channels, g_rec.shown, event == kKpAdd ? 1 : -1);
        if (c) {
          KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate(0, c->channel, c->service_id, 3);
          g_rec.pending = 2;
          guard_timer().start(kGuardMs);
          // The shown channel changes before the answer arrives, since refresh reads the guide and
          // labels for g_rec.shown. The entry is copied, so it does not depend on g_channels
          // afterwards.
          take_channel(*c);
        }
        g_rec.day = 0;
        light(event == kKpAdd ? 3 : 2);
      }
      return kStayInEvents;
    default: return kStayInEvents;
  }
}

int kvo_gui_vidirizoz_epglist_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

}  // extern "C"
