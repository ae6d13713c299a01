// Channel list (269).
#include "framework/ui/browser/kvo_gui_vidirizoz_chlist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/db/db_query.h"
#include "client/db/kvo_ui_db.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_list.h"
#include "framework/ui/browser/list_view.h"
#include "framework/ui/browser/screen_db.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"

using namespace kvo::ui;

namespace kvo::ui {

// Keeps the text up to the first byte that is not valid UTF-8, which g_utf8_validate leaves in
// `end`. A character cut by the length limit goes whole: the bytes 41 C3 with `bytes` 2 give "A".
// A null text gives an empty string, and an embedded zero byte ends the result.
std::string utf8_valid_prefix(const char* text, size_t bytes) {
  if (!text) return {};
  const gchar* end = nullptr;
  g_utf8_validate(text, static_cast<gssize>(bytes), &end);
  return std::string(text, static_cast<size_t>(end - text));
}

}  // namespace kvo::ui

namespace {

constexpr int32_t kLogoW = 72, kLogoH = 36;
// One logo of the largest size at four bytes a pixel: 72 * 36 * 4 = 10368. row_logo allocates both
// of its buffers at this size and rejects a logo that needs more.
constexpr size_t kLogoBytes = 10368;
constexpr const char* kTabN = "/kvo_gtk/share/img/isdbt_main_setting_sub_tab_n.png";
constexpr const char* kTabF = "/kvo_gtk/share/img/isdbt_main_setting_sub_tab_f.png";

// Stages of the process function, kept in g_sub between its calls. After the window is destroyed
// g_sub is 0, which the next call takes as kCreate.
enum : int32_t { kCreate = 1, kEvents = 2, kWait = 3, kIdle = 4, kDestroy = 5 };

ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_chlist");
  return f;
}

// State shared by the signal handlers, the fill and search functions and the process stages. Two
// kinds of index live here and must not be mixed: cursor_row and shown_rows count rows of the
// view, selected_index and db_rows count rows of the query, which also include the programmes
// folded into the row before them.
struct Record {
  GtkWidget* scrolled = nullptr;
  GtkWidget* view = nullptr;
  int32_t db_index = 0;
  int32_t seg_mode = 0;
  // 0 for the full-seg list, 1 for the one-seg list; also the index of the focused tab.
  int32_t list_type = 0;
  int32_t cursor_row = -1;
  int32_t selected_index = -1;
  int32_t db_rows = 0;
  int32_t shown_rows = 0;
  int32_t audio_index = 0;
  int32_t dual_mono = 0;
  int32_t screen_mode = 0;
  // Set when a row has been chosen and cleared when the wait for the tune ends; between the two,
  // event_process drops the keys.
  int32_t activated = 0;
} g_rec;
int32_t g_sub = kCreate;

// Images: background, icon, remote number, database icon, full-seg tab, one-seg tab.
kvo_gui_image_item_t g_images[4];
kvo_gui_image_item_t g_tabs[2];
kvo_gui_txt_item_t g_title[1];
kvo_gui_txt_item_t g_tab_labels[2];
kvo_gui_txt_item_t g_channel[2];  // three-digit number, name

// The stored branch is one higher than the one shown, and 0 means no branch: 11 with branch 0
// gives "011", 11 with branch 2 gives "011-1".
std::string three_digit_text(int32_t t, int32_t branch) {
  char buf[32];
  if (branch != 0)
    std::snprintf(buf, sizeof buf, "%03d-%1d", t, branch - 1);
  else
    std::snprintf(buf, sizeof buf, "%03d", t);
  return buf;
}

// Destroy notifier of the logo pixbuf, called by GdkPixbuf when its last reference goes; it
// matches the g_malloc0 of the block in row_logo.
void free_logo(guchar* pixels, gpointer) { g_free(pixels); }

// The logo reader's pixels with their first and third bytes exchanged (RGBA).
// (The utilities' function of this job sits in an object that also defines a
// main-window function of the same name as the main window's own, so it
// cannot be linked beside it.)
void swap_rgb(int32_t width, int32_t height, const uint8_t* in, uint8_t* out) {
  // The product is taken in size_t, so it is not limited to the range of int32_t. The two buffers
  // must be different ones: in place, byte 0 would be overwritten before it is read for byte 2.
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < n; ++i) {
    out[4 * i] = in[4 * i + 2];
    out[4 * i + 1] = in[4 * i + 1];
    out[4 * i + 2] = in[4 * i];
    out[4 * i + 3] = in[4 * i + 3];
  }
}

// The station logo of a row as a pixbuf over a copy of its pixels (null when
// none): the ids from a services row of the station that names a logo (its
// one-seg service names none), the best type the station sends, at that
// type's size.
GdkPixbuf* row_logo(sqlite3* db, int32_t channel, int32_t remote) {
  sqlite3_stmt* s = nullptr;
  // `enType=192` is 0 or 1 in SQLite, so rows of the other types sort before those of type 192,
  // and within them the lowest service ID comes first. Only that first row is read.
  if (sqlite3_prepare_v2(
          db,
          "SELECT usOrig_Net_ID, DWNL_ID, LOGO_ID FROM services WHERE uiCurrentChannelNumber=? "
          "AND remocon_ID=? AND usOrig_Net_ID>=0 AND DWNL_ID>=0 AND LOGO_ID>=0 "
          "ORDER BY enType=192, usServiceID",
          -1, &s, nullptr) != SQLITE_OK) {
    // After a failed prepare the statement is null, for which sqlite3_finalize does nothing.
    sqlite3_finalize(s);
    return nullptr;
  }
  sqlite3_bind_int(s, 1, channel);
  sqlite3_bind_int(s, 2, remote);
  GdkPixbuf* pb = nullptr;
  if (sqlite3_step(s) == SQLITE_ROW) {
    const int32_t net = sqlite3_column_int(s, 0), dl = sqlite3_column_int(s, 1),
                  logo = sqlite3_column_int(s, 2);
    int32_t type = 0, w = 0, h = 0;
    auto* buffer = static_cast<uint8_t*>(g_malloc0(kLogoBytes));
    // The order of the tests matters: the type and size must be known before the pixels are asked
    // for, and the size must fit the buffer before anything is written to it. 72 by 36 fits
    // exactly. The same limit keeps swap_rgb inside its output block.
    if (kvo_isdbt_logodb_get_type(net, dl, logo, &type, &w, &h) == 0 && w > 0 && h > 0 &&
        static_cast<size_t>(w) * h * 4 <= kLogoBytes &&
        kvo_isdbt_logodb_get_chicon(buffer, net, dl, logo, type) == 0) {
      // The pixbuf does not copy its data, so it gets a block of its own that lives as long as it
      // does, while `buffer` is freed here in either case.
      auto* block = static_cast<guchar*>(g_malloc0(kLogoBytes));
      swap_rgb(w, h, buffer, block);
      pb = gdk_pixbuf_new_from_data(block, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4, free_logo,
                                    nullptr);
      // Without a pixbuf there is no notifier to free the block, so it is freed by hand.
      if (!pb) g_free(block);
    }
    g_free(buffer);
  }
  sqlite3_finalize(s);
  return pb;
}

int32_t row_int(GtkTreeModel* m, GtkTreeIter* it, int col) {
  gint v = 0;
  gtk_tree_model_get(m, it, col, &v, -1);
  return v;
}

// The view must exist. Setting the cursor makes GTK emit cursor-changed, so on_cursor_changed runs
// inside this call. GTK does not take over the path, which is freed here.
void put_cursor(int32_t row) {
  GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(g_rec.view), path, nullptr, FALSE);
  gtk_tree_path_free(path);
}

// Puts the index in two places, the settings of the database in use (auto for db_index 1, home for
// the others) and the running UI state, so that the two agree. The caller calls
// KVO_ISDBT_Setting_Write afterwards.
void store_list_index(int32_t list_type, int32_t i) {
  const bool oneseg = list_type == 1;
  if (g_rec.db_index == 1) {
    if (oneseg)
      KVO_ISDBT_Setting_SetAutoOnesegIndex(i);
    else
      KVO_ISDBT_Setting_SetAutoFullsegIndex(i);
  } else {
    if (oneseg)
      KVO_ISDBT_Setting_SetHomeOnesegIndex(i);
    else
      KVO_ISDBT_Setting_SetHomeFullsegIndex(i);
  }
  if (oneseg)
    KVO_UI_ISDBT_Set_OneSegListIndex(i);
  else
    KVO_UI_ISDBT_Set_FullSegListIndex(i);
}

// Runs for a touch on the row and for the signal that the Return key emits. That key sets the key
// block first, so the block is released on each way out of this handler.
void on_row_activated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn*, gpointer) {
  GtkTreeModel* m = gtk_tree_view_get_model(view);
  GtkTreeIter it;
  if (!m || !path || !gtk_tree_model_get_iter(m, &it, path)) {
    kvo_gui_set_key_block(0);
    return;
  }
  // Columns as filled by fill_store: 4 remote number, 5 three-digit number, 8 channel, 9 index in
  // the query.
  const int32_t r = row_int(m, &it, 4), t = row_int(m, &it, 5), ch = row_int(m, &it, 8),
                i = row_int(m, &it, 9);
  const int32_t p = gtk_tree_path_get_indices(path)[0];
  if (ch == KVO_UI_ISDBT_Get_ChannelNumber() && t == KVO_UI_ISDBT_Get_ThreeDigitNo()) {
    kvo_gui_set_key_block(0);  // already playing
    return;
  }
  g_rec.selected_index = i;
  g_rec.cursor_row = p;
  // Read before the tune: audio and dual mono are handed to it, and the screen mode is set again
  // after it.
  const int32_t screen_mode = KVO_ISDBT_Setting_GetScreenMode();
  const int32_t audio = KVO_ISDBT_Setting_GetField00();
  const int32_t dual = KVO_ISDBT_Setting_GetField04();
  KVO_UI_ISDBT_Set_CurrentListType(g_rec.list_type);
  store_list_index(g_rec.list_type, i);
  // A segment mode of 1 or 2 that does not fit the chosen list is turned to the one that does: 1
  // with the one-seg list becomes 2, 2 with the full-seg list becomes 1. Other modes stay as they
  // are.
  if ((g_rec.seg_mode == 1 && g_rec.list_type == 1) ||
      (g_rec.seg_mode == 2 && g_rec.list_type == 0)) {
    KVO_ISDBT_Setting_SetSegMode(g_rec.list_type == 1 ? 2 : 1);
    KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel(0);
    KVO_ISDBT_Setting_Write();
  }
  KVO_PVL_VIDIRIZOZ_GUI_Set_byChInfo(i, r, ch, t, audio, dual);
  if (g_rec.db_index == 0 || g_rec.db_index == 1) {
    const int32_t t1 = KVO_UI_ISDBT_Get_ThreeDigitNo();
    int32_t j = 0;
    // The other list's index is moved along to the same station, so that changing over finds its
    // partner. From full-seg with remote 4 and number 42, 4 * 10 + 2 + 600 = 642 is looked up
    // first, then 641, the station's first one-seg number. From one-seg 642 it is 42, then 41.
    // When both lookups fail the index is 0.
    if (KVO_UI_ISDBT_Get_CurrentListType() == 0) {
      if (kvo_isdbt_db_get_dbIndex_onesegIndex(&j, ch, r * 10 + t1 % 10 + 600, 1) != 0 &&
          kvo_isdbt_db_get_dbIndex_onesegIndex(&j, ch, r * 10 + 601, 1) != 0)
        j = 0;
      store_list_index(1, j);
    } else {
      if (kvo_isdbt_db_get_dbIndex_onesegIndex(&j, ch, r * 10 + t1 % 10, 0) != 0 &&
          kvo_isdbt_db_get_dbIndex_onesegIndex(&j, ch, r * 10 + 1, 0) != 0)
        j = 0;
      store_list_index(0, j);
    }
  }
  KVO_ISDBT_Setting_Write();
  KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(screen_mode);
  g_rec.activated = 1;
  // Hands over to the process function: event_process answers this event with kTuneRequested,
  // which starts the wait stage.
  kvo_gui_event_send(KVO_GUI_EVENT_CHLIST_ROW_ACTIVATED);
  kvo_gui_set_key_block(0);
}

void on_cursor_changed(GtkTreeView* view, gpointer) {
  list_view_cursor_row(view, &g_rec.cursor_row);
}

// Up (-1) or Down (+1) with the wrap between the first and the last row.
void move(int32_t direction) {
  // The wrap uses shown_rows, since folded programmes have no row in the view to move to.
  list_view_move(g_rec.view, &g_rec.cursor_row, g_rec.shown_rows, direction,
                 kvo_gui_vidirizoz_chlist_cursor_set);
}

// Redraw of the list behind a frozen picture: `change` runs under the lock.
template <typename F>
void redraw_list(F change) {
  // The freeze comes before the list is touched, so the half-filled list is not seen. `change`
  // runs with the GDK lock held and must not take it again; end_window gives it back.
  kvo_gui_fb_freeze(480, 0);
  gdk_threads_enter();
  change();
  if (frame().fixed()) gtk_widget_queue_draw(frame().fixed());
  frame().end_window();  // releases the lock, waits for the expose, unfreezes
}

void change_tab(int32_t t) {
  // Order of the change: tab pictures, tab labels, list type, rows, then the cursor. The fill must
  // come after list_type is set, and the cursor after the fill, because filling clears the store.
  redraw_list([t] {
    g_tabs[0].focused = t == 0;
    g_tabs[1].focused = t == 1;
    for (int32_t i = 0; i < 2; ++i) {
      g_tabs[i].changed = 1;
      kvo_gui_image_show_by_index(g_tabs, i);
    }
    if (t == 0)
      kvo_gui_txt_focus_prev(g_tab_labels, 2);
    else
      kvo_gui_txt_focus_next(g_tab_labels, 2);
    kvo_gui_draw_widget_all_list_txt(g_tab_labels, 2, 2, 0);
    // The list type follows the label focus and changes only when the focus really arrived at the
    // wanted tab.
    if (kvo_gui_txt_get_focus_index(g_tab_labels, 2) == t) g_rec.list_type = t;
    gtk_widget_hide(g_rec.scrolled);
    kvo_gui_vidirizoz_chlist_fill_store(g_rec.db_index, g_rec.list_type);
    gtk_widget_show(g_rec.scrolled);
    if (g_rec.db_rows > 0) {
      int32_t i = g_rec.list_type == 0 ? KVO_UI_ISDBT_Get_FullSegListIndex()
                                       : KVO_UI_ISDBT_Get_OneSegListIndex();
      // The stored index may come from a longer list than the one just read. With 5 rows, index 7
      // is replaced by 0, in the UI state as well.
      if (i >= g_rec.db_rows || i < 0) {
        i = 0;
        if (g_rec.list_type == 0)
          KVO_UI_ISDBT_Set_FullSegListIndex(0);
        else
          KVO_UI_ISDBT_Set_OneSegListIndex(0);
      }
      g_rec.selected_index = i;
      // The playing programme belongs to the other list here, so its partner is looked for, not
      // the programme itself.
      if (kvo_gui_vidirizoz_chlist_find_partner_row(g_rec.list_type) == 1)
        gtk_widget_grab_focus(g_rec.view);
    } else if (t == 1) {
      // No row to stand on: with -1 the Return key does nothing.
      g_rec.cursor_row = -1;
    }
  });
}

// After a database change the list type stays, so the playing programme itself is looked for,
// unlike in change_tab.
void refresh_list() {
  redraw_list([] {
    gtk_widget_hide(g_rec.scrolled);
    kvo_gui_vidirizoz_chlist_fill_store(g_rec.db_index, g_rec.list_type);
    gtk_widget_show(g_rec.scrolled);
    if (kvo_gui_vidirizoz_chlist_find_current_row() == 1) gtk_widget_grab_focus(g_rec.view);
    gtk_widget_show_all(g_rec.scrolled);
  });
}

// The main menu is returned to when the list was opened from it; from anywhere else the way leads
// to the player.
int32_t leave_target() {
  return kvo_gui_get_prev_screen() == KVO_GUI_SCREEN_MAINMENU ? KVO_GUI_SCREEN_MAINMENU
                                                              : KVO_GUI_SCREEN_PLAYER;
}

// The on-air database change of the frame; true when it applied.
bool db_update() {
  // Tested before the frame handles the event, so the answer describes the state in which the
  // event arrived. The database index is then taken over from the frame's snapshot, because the
  // fill and the icon work with the one in the record.
  const bool applies = frame().fixed() &&
                       (KVO_UI_ISDBT_Get_State() == 1 || KVO_UI_ISDBT_Get_State() == 2) &&
                       KVO_UI_ISDBT_Get_ChannelDBUpdated_OnAirPlay() == 1;
  frame().common_event(KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY);
  if (applies) g_rec.db_index = frame().snapshot().db_index;
  return applies;
}

// Reached from the process function and from deinit. The timer goes first, so it does not fire for
// a window being taken down.
int destroy() {
  frame().timer_remove();
  g_rec.selected_index = -1;
  g_rec.shown_rows = 0;
  g_rec.cursor_row = -1;
  g_rec.db_rows = 0;
  frame().destroy([] {
    if (g_rec.view) {
      GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(g_rec.view));
      if (m) gtk_list_store_clear(GTK_LIST_STORE(m));
    }
    kvo_gui_destroy_widget_image_all(g_images, 4);
    kvo_gui_destroy_widget_image_all(g_tabs, 2);
    kvo_gui_destroy_widget_txt_all(g_title, 1);
    kvo_gui_destroy_widget_txt_all(g_tab_labels, 2);
    kvo_gui_destroy_widget_txt_all(g_channel, 2);
    // The view goes before the scrolled window that holds it. The pointers are then cleared, as
    // fill_store, cursor_set and the searches take a null view to mean that there is no window.
    if (g_rec.view) gtk_widget_destroy(g_rec.view);
    if (g_rec.scrolled) gtk_widget_destroy(g_rec.scrolled);
    g_rec.view = g_rec.scrolled = nullptr;
  });
  return 0;
}

}  // namespace

namespace kvo::ui {
GtkWidget* chlist_view() { return g_rec.view; }
int32_t chlist_list_type() { return g_rec.list_type; }
int32_t chlist_cursor_row() { return g_rec.cursor_row; }
int32_t chlist_shown_rows() { return g_rec.shown_rows; }
int32_t chlist_db_rows() { return g_rec.db_rows; }
ScreenFrame& chlist_frame() { return frame(); }
}  // namespace kvo::ui

extern "C" {

// Resets the record without destroying widgets, so it must not run while the window stands.
int kvo_gui_vidirizoz_chlist_init(void) {
  g_sub = kCreate;
  g_rec = Record{};
  frame().switch_options.start_timer = [] { frame().timer_create(); };
  return frame().alloc();
}

void kvo_gui_vidirizoz_chlist_deinit(void) {
  frame().deinit([] { destroy(); });
}

// Runs the stages until one has to wait for the next event, then returns KVO_GUI_SCREEN_STAY with
// the stage in g_sub. A choice goes: Return key, on_row_activated, its event, kTuneRequested, wait
// stage, 5, destroy, player. Another screen number from event_process leads straight to destroy
// and is returned.
int32_t kvo_gui_vidirizoz_chlist_process(int32_t event) {
  int32_t s = g_sub == 0 ? kCreate : g_sub;
  int32_t result = KVO_GUI_SCREEN_STAY;
  if (s == kCreate) {
    kvo_gui_set_key_block(1);
    kvo_gui_vidirizoz_chlist_draw_window();
    if (g_rec.db_rows > 0) {
      g_rec.selected_index = g_rec.list_type == 0 ? KVO_UI_ISDBT_Get_FullSegListIndex()
                                                  : KVO_UI_ISDBT_Get_OneSegListIndex();
      gdk_threads_enter();
      if (kvo_gui_vidirizoz_chlist_find_current_row() == 1) gtk_widget_grab_focus(g_rec.view);
      gdk_threads_leave();
    }
    kvo_gui_set_key_block(0);
    // The event that opened the screen is used up and must not act as a key in the list.
    event = 0;
    s = kEvents;
  }
  for (;;) {
    if (s == kEvents) {
      const int32_t r = kvo_gui_vidirizoz_chlist_event_process(event);
      if (r == kStayInEvents) {
        g_sub = kEvents;
        return KVO_GUI_SCREEN_STAY;
      }
      if (r == kTuneRequested) {
        // The timer bounds the wait: if the tune does not report that it is done, the timeout ends
        // the stage. The event is cleared so that the wait stage does not see the one that started
        // it.
        frame().timer_create();
        s = kWait;
        event = 0;
        continue;
      }
      result = r;
      s = kDestroy;
    } else if (s == kWait) {
      const int32_t r = kvo_gui_vidirizoz_chlist_wait_event_process(event);
      if (r == kTuneRequested) {
        g_sub = kWait;
        return KVO_GUI_SCREEN_STAY;
      }
      kvo_gui_set_key_block(0);
      // 5 is the wait function's answer that the wait is over, by success or by timeout; both lead
      // to the player.
      if (r == 5) {
        result = KVO_GUI_SCREEN_PLAYER;
        s = kDestroy;
      } else {
        s = kEvents;
        event = 0;
        continue;
      }
    } else if (s == kIdle) {
      if (event != KVO_GUI_EVENT_WAIT_TIMEOUT) return KVO_GUI_SCREEN_STAY;
      kvo_gui_set_key_block(0);
      kvo_gui_set_key_block(1);
      result = leave_target();
      s = kDestroy;
    }
    if (s == kDestroy) break;
  }
  destroy();
  kvo_gui_set_key_block(0);
  g_sub = 0;
  return result;
}

// The record is filled first, since the pictures, the focused tab and the rows depend on it.
// Everything between begin_window and end_window belongs to one build of the window.
int kvo_gui_vidirizoz_chlist_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  g_rec.db_index = KVO_ISDBT_Setting_GetChDBIndex();
  f.snapshot().db_index = g_rec.db_index;
  g_rec.seg_mode = KVO_ISDBT_Setting_GetSegMode();
  // Anything but 1 opens the full-seg list.
  g_rec.list_type = KVO_UI_ISDBT_Get_CurrentListType() == 1 ? 1 : 0;
  g_rec.audio_index = KVO_ISDBT_Setting_GetField00();
  g_rec.dual_mono = KVO_ISDBT_Setting_GetField04();
  g_rec.screen_mode = KVO_ISDBT_Setting_GetScreenMode();
  g_rec.cursor_row = g_rec.selected_index = -1;
  g_rec.db_rows = g_rec.shown_rows = 0;

  g_images[0] =
      make_image({134, 67, 532, 160}, "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_11.png");
  g_images[1] =
      make_image({160, 75, 50, 50}, "/kvo_gtk/share/img/isdbt_main_setting_sub_04_icon.png");
  g_images[2] = make_image({144, 131, 40, 40}, nullptr);
  const int32_t remote = KVO_UI_ISDBT_Get_RemoteID();
  // Only 1 to 12 have a number picture: 5 gives isdbt_number_05.png. For other numbers the entry
  // has no path and its widget is not built below.
  if (remote >= 1 && remote <= 12) {
    char path[KVO_GUI_PATH_SIZE];
    std::snprintf(path, sizeof path, "/kvo_gtk/share/img/isdbt_number_%02d.png", remote);
    g_images[2] = make_image({144, 131, 40, 40}, path);
  }
  g_images[3] =
      make_image({616, 131, 40, 40}, g_rec.db_index != 0 ? "/kvo_gtk/share/img/isdbt_car.png"
                                                         : "/kvo_gtk/share/img/isdbt_home.png");
  for (int32_t i = 0; i < 2; ++i) {
    // The tabs touch: the left one starts at 142 and is 258 wide, so the right one starts at 400.
    g_tabs[i] = make_image({i == 0 ? 142 : 400, 175, 258, 45}, kTabN);
    kvo_gui_set_path(g_tabs[i].focus_path, kTabF);
    g_tabs[i].focused = i == g_rec.list_type;
  }
  g_title[0] = make_txt(19, {230, 82, 300, 40}, 35);
  g_tab_labels[0] = make_txt(31, {145, 177, 250, 40}, 25);
  g_tab_labels[1] = make_txt(30, {405, 177, 250, 40}, 25);
  kvo_gui_txt_set_focus_index(g_tab_labels, 2, g_rec.list_type);
  g_channel[0] = make_txt(0, {194, 131, 80, 40}, 25);
  g_channel[1] = make_txt(0, {284, 131, 322, 40}, 25);

  build_images(f.fixed(), g_images, 2);
  build_txts(f.fixed(), g_title, 1, 2, 3);
  // Both pictures of each tab, the focused one shown.
  kvo_gui_load_pixbuf_image_all(g_tabs, 2);
  for (auto& t : g_tabs) {
    // The flag is turned for loading the second picture and turned back, so the selected tab still
    // has the focus when the widgets are made.
    t.focused = !t.focused;
    kvo_gui_load_pixbuf_image_all(&t, 1);
    t.focused = !t.focused;
  }
  kvo_gui_create_widget_image_all(g_tabs, 2);
  kvo_gui_create_eventbox_image_all(g_tabs, 2, 0);
  kvo_gui_put_widget_image_all(f.fixed(), g_tabs, 2);
  build_txts(f.fixed(), g_tab_labels, 2, 2, 0);
  if (remote >= 1 && remote <= 12) build_images(f.fixed(), &g_images[2], 1);
  // The channel labels are made empty and filled by the update below.
  for (auto& c : g_channel) {
    c.label = gtk_label_new("");
    kvo_gui_set_label_font(c.label, c.font_size);
  }
  kvo_gui_create_eventbox_txt_all(g_channel, 2, 0);
  kvo_gui_put_widget_txt_all(f.fixed(), g_channel, 2);
  kvo_gui_draw_widget_all_list_txt(g_channel, 2, 2, 3);
  build_images(f.fixed(), &g_images[3], 1);
  // Both updates need the widgets made above; without them they return or skip the label without
  // effect.
  kvo_gui_vidirizoz_chlist_channel_labels_update();
  kvo_gui_vidirizoz_chlist_dbicon_update();

  g_rec.view = list_view_new(kvo_gui_vidirizoz_list_chlist_store_new(),
                             {.width = 520,
                              .height = 180,
                              .headers = false,
                              .indentation = 5,
                              .redraw_on_allocate = false,
                              .keep_font_size = true},
                             kvo_gui_vidirizoz_list_chlist_column_setup, &g_rec.scrolled);
  g_signal_connect(g_rec.view, "cursor-changed", G_CALLBACK(on_cursor_changed), nullptr);
  // GObject treats the underscore and the hyphen in signal names alike, so this is the
  // "row-activated" that the Return key emits.
  g_signal_connect(g_rec.view, "row_activated", G_CALLBACK(on_row_activated), nullptr);
  gtk_fixed_put(GTK_FIXED(f.fixed()), g_rec.scrolled, 140, 222);
  kvo_gui_vidirizoz_chlist_fill_store(g_rec.db_index, g_rec.list_type);
  f.end_window();
  return 0;
}

// Neighbouring query rows with the same video PID and channel show one picture and are folded into
// the first. Rows with PIDs 273, 273, 289 on one channel give two view rows, whose column 9 holds
// 0 and 2, with db_rows 3 and shown_rows 2. If the database does not open or the query fails, the
// list stays empty with both counts 0.
void kvo_gui_vidirizoz_chlist_fill_store(int32_t, int32_t list_type) {
  if (!g_rec.view) return;
  GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(g_rec.view)));
  gtk_list_store_clear(store);
  g_rec.db_rows = g_rec.shown_rows = 0;
  // Service type in the table: 1 for the full-seg list, 192 for the one-seg list.
  const int32_t type = list_type == 0 ? 1 : (list_type == 1 ? 192 : 0);
  kvo::ui::db::Query q(kvo::ui::db::channel_path(), "kvo_gui_vidirizoz_chlist_fill_store",
                       __LINE__);
  if (!q.opened()) return;
  const std::string sql =
      std::string(
          "SELECT remoconID, channelNumber, threedigitNumber, branchID, channelName, "
          "videoPID, serviceID FROM channels WHERE serviceType=? AND ") +
      kvo::ui::db::kValidService + " " + kvo::ui::db::kListOrder;
  if (!q.prepare(sql.c_str(), {type})) return;
  const bool keep_all = kvo_gui_get_option_notskipsameprog() == 1;
  const int32_t lang = KVO_ISDBT_Setting_GetLanguage();
  int32_t prev_pid = -1, prev_channel = -1;
  while (q.step(__LINE__) == SQLITE_ROW) {
    sqlite3_stmt* s = q.stmt();
    const int32_t r = q.col(0), ch = q.col(1), t = q.col(2), b = q.col(3), v = q.col(5),
                  sid = q.col(6);
    const int name_bytes = sqlite3_column_bytes(s, 4);
    const auto* name_text = reinterpret_cast<const char*>(sqlite3_column_text(s, 4));
    const bool same = v == prev_pid && ch == prev_channel;
    if (!same) {
      // GTK text must be valid UTF-8, so a damaged name is cut at its first bad byte.
      const std::string name =
          name_bytes > 0 ? utf8_valid_prefix(name_text, static_cast<size_t>(name_bytes)) : "";
      const std::string number = three_digit_text(t, b);
      // Remote numbers 1 to 12 use the texts 4 to 15 of the language; for others the cell stays
      // empty.
      const char* remote_text = r >= 1 && r <= 12 ? get_isdbt_text_data(lang, r + 3) : nullptr;
      GdkPixbuf* logo = row_logo(q.db(), ch, r);
      GtkTreeIter it;
      gtk_list_store_append(store, &it);
      gtk_list_store_set(store, &it, 0, remote_text, 1, number.c_str(), 2, logo, 3,
                         name_bytes > 0 ? name.c_str() : nullptr, 4, r, 5, t, 6, b, 7,
                         kvo::ui::db::service_number(sid), 8, ch, 9, g_rec.db_rows, -1);
      // The store holds its own reference to the logo.
      if (logo) g_object_unref(logo);
      ++g_rec.shown_rows;
    }
    // With the option set, the previous PID is kept at -1, so programmes sharing a picture keep
    // their own rows.
    prev_pid = keep_all ? -1 : v;
    prev_channel = ch;
    // Counts folded rows too, so that column 9 stays the position in the query, which is what the
    // settings store.
    ++g_rec.db_rows;
  }
}

// Returns kStayInEvents, kTuneRequested or the number of the screen to go to; the process function
// tells them apart.
int32_t kvo_gui_vidirizoz_chlist_event_process(int32_t event) {
  // Once a row is chosen, only events from 0xD000 to 0xD0F0 pass, so a second key cannot start
  // another tune or close the list.
  if (g_rec.activated && (event < 0xD000 || event > 0xD0F0)) return kStayInEvents;
  switch (event) {
    case 'm':
    case kKeyEscape:
    case kKeyF4:
    case KVO_GUI_EVENT_GO_PLAYER: kvo_gui_set_key_block(1); return leave_target();
    case kKeyUp: move(-1); return kStayInEvents;
    case kKeyDown: move(1); return kStayInEvents;
    case kKeyLeft:
      if (g_rec.list_type == 1) change_tab(0);
      return kStayInEvents;
    case kKeyRight:
      if (g_rec.list_type == 0) change_tab(1);
      return kStayInEvents;
    case kKeyReturn:
      if (g_rec.cursor_row != -1) {
        kvo_gui_set_key_block(1);
        // The handler runs inside the emit, on this thread, and expects the lock as it would have
        // it from GTK's own loop. The path is a copy made by get_cursor and is freed here.
        gdk_threads_enter();
        GtkTreePath* path = nullptr;
        if (g_rec.view) gtk_tree_view_get_cursor(GTK_TREE_VIEW(g_rec.view), &path, nullptr);
        if (path) {
          g_signal_emit_by_name(g_rec.view, "row-activated", path, nullptr);
          gtk_tree_path_free(path);
        } else {
          // No handler runs without a path, so the key block is released here instead.
          kvo_gui_set_key_block(0);
        }
        gdk_threads_leave();
      }
      return kStayInEvents;
    case KVO_GUI_EVENT_CHLIST_ROW_ACTIVATED: return kTuneRequested;
    case NOTIFY_CHANGE_DUAL_CHANNEL:
      // The frame works on its snapshot, so the values taken when the window was drawn are copied
      // there first.
      frame().snapshot().db_index = g_rec.db_index;
      frame().snapshot().audio_index = g_rec.audio_index;
      frame().snapshot().dual_mono = g_rec.dual_mono;
      frame().snapshot().screen_mode = g_rec.screen_mode;
      return frame().common_event(event);
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY:
      if (db_update()) refresh_list();
      return kStayInEvents;
    default: return kStayInEvents;
  }
}

// kTuneRequested means wait on, 5 means the wait is over. Both endings clear `activated` and stop
// the timer.
int32_t kvo_gui_vidirizoz_chlist_wait_event_process(int32_t event) {
  switch (event) {
    case KVO_GUI_EVENT_PVL_SETDONE:
      g_rec.activated = 0;
      frame().timer_remove();
      return 5;
    case KVO_GUI_EVENT_WAIT_TIMEOUT:
      g_rec.activated = 0;
      kvo_gui_set_key_block(0);
      frame().timer_remove();
      // After a timeout, programme information still marked as needed is requested for the channel
      // now set.
      if (KVO_UI_ISDBT_Get_EPGInfo_NeedRequested() == 1)
        KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate(0, KVO_UI_ISDBT_Get_ChannelNumber(),
                                        KVO_UI_ISDBT_Get_ServiceID(), 1);
      return 5;
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY:
      if (db_update()) {
        // The rows are refilled without looking for the playing one, since the screen closes when
        // the wait ends.
        gdk_threads_enter();
        gtk_widget_hide(g_rec.scrolled);
        kvo_gui_vidirizoz_chlist_fill_store(g_rec.db_index, g_rec.list_type);
        gtk_widget_show(g_rec.scrolled);
        gdk_threads_leave();
      }
      return kTuneRequested;
    default: return kTuneRequested;
  }
}

// Puts the view's cursor on cursor_row; list_view_move is given it as its callback. Gives 0 and
// changes nothing without a view, for a negative row or for one past the end.
int kvo_gui_vidirizoz_chlist_cursor_set(void) {
  if (!g_rec.view || g_rec.cursor_row < 0) return 0;
  GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(g_rec.view));
  GtkTreeIter it;
  if (!m || !gtk_tree_model_iter_nth_child(m, &it, nullptr, g_rec.cursor_row)) return 0;
  put_cursor(g_rec.cursor_row);
  return 1;
}

// Channel and three-digit number must both match. When the playing programme is folded into
// another row it has no row of its own; the result is then 0 and cursor_row keeps its value.
int kvo_gui_vidirizoz_chlist_find_current_row(void) {
  if (!g_rec.view) return 0;
  GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(g_rec.view));
  GtkTreeIter it;
  int32_t row = 0;
  for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok;
       ok = gtk_tree_model_iter_next(m, &it), ++row) {
    if (row_int(m, &it, 8) == KVO_UI_ISDBT_Get_ChannelNumber() &&
        row_int(m, &it, 5) == KVO_UI_ISDBT_Get_ThreeDigitNo()) {
      g_rec.cursor_row = row;
      put_cursor(row);
      return 1;
    }
  }
  return 0;
}

int kvo_gui_vidirizoz_chlist_find_partner_row(int32_t list_type) {
  if (!g_rec.view) return 0;
  const int32_t ch = KVO_UI_ISDBT_Get_ChannelNumber(), t = KVO_UI_ISDBT_Get_ThreeDigitNo(),
                r = KVO_UI_ISDBT_Get_RemoteID();
  // Number expected in the other list: remote 4 and playing 42 give 642 for one-seg, and playing
  // 642 gives 42 for full-seg.
  const int32_t key = r * 10 + t % 10 + (list_type == 1 ? 600 : 0);
  GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(g_rec.view));
  GtkTreeIter it;
  int32_t row = 0, found = 0;
  for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok;
       ok = gtk_tree_model_iter_next(m, &it), ++row) {
    const int32_t rt = row_int(m, &it, 5);
    // Dividing by 10 compares the station and leaves out the programme digit, so 641 also matches
    // the key 642.
    if (row_int(m, &it, 8) == ch && rt / 10 == key / 10) {
      g_rec.cursor_row = row;
      put_cursor(row);
      found = 1;
      // In the one-seg list the first row of the station is enough. In the full-seg list the
      // search goes on after 41 until the exact number 42 turns up.
      if (g_rec.list_type != 0 || rt == key) break;
    } else {
      g_rec.cursor_row = -1;
    }
  }
  return found;
}

void kvo_gui_vidirizoz_chlist_channel_labels_update(void) {
  std::string number, name;
  // Without a current channel both texts stay empty, which clears what the labels showed before; a
  // negative number clears the number alone.
  if (KVO_UI_ISDBT_Get_CurrentChannelCount() >= 1) {
    const int32_t t = KVO_UI_ISDBT_Get_ThreeDigitNo();
    if (t >= 0) {
      const int32_t b = KVO_UI_ISDBT_Get_BranchID();
      char buf[32];
      if (b == 0)
        std::snprintf(buf, sizeof buf, "%03d", t);
      else
        std::snprintf(buf, sizeof buf, "%03d-%d", t, b - 1);
      number = buf;
    }
    const char* n = KVO_UI_ISDBT_Get_CurrentChannelName();
    // At most 256 bytes are looked at, and a character cut at that limit is dropped.
    if (n) name = utf8_valid_prefix(n, strnlen(n, 256));
  }
  if (g_channel[0].label) gtk_label_set_text(GTK_LABEL(g_channel[0].label), number.c_str());
  if (g_channel[1].label) gtk_label_set_text(GTK_LABEL(g_channel[1].label), name.c_str());
}

void kvo_gui_vidirizoz_chlist_dbicon_update(void) {
  kvo_gui_image_item_t& icon = g_images[3];
  if (!icon.image || !GTK_IS_IMAGE(icon.image)) return;
  kvo_gui_unref_pixbuf(&icon.normal_pixbuf);
  // The image widget has its own reference to the old picture, so it goes on showing it when the
  // new one does not load.
  icon.normal_pixbuf = kvo_gui_load_png(g_rec.db_index != 0 ? "/kvo_gtk/share/img/isdbt_car.png"
                                                            : "/kvo_gtk/share/img/isdbt_home.png");
  if (icon.normal_pixbuf) gtk_image_set_from_pixbuf(GTK_IMAGE(icon.image), icon.normal_pixbuf);
}

int kvo_gui_vidirizoz_chlist_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

}  // extern "C"
