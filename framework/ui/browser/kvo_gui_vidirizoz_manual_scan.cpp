// Manual scan (260).
#include "framework/ui/browser/kvo_gui_vidirizoz_manual_scan.h"

#include <cstdio>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_areacode.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_list.h"
#include "framework/ui/browser/list_view.h"
#include "framework/ui/browser/player_internal.h"
#include "framework/ui/browser/scan_progress.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"

using namespace kvo::ui;

namespace {

// Longest wait for the confirmation that playback has stopped; create starts it.
constexpr guint kStopGuardMs = 2000;
constexpr guint kDotsMs = 500;
// A channel the service does not finish within this time counts as done.
constexpr guint kChannelGuardMs = 20000;

ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_manual_scan");
  return f;
}

// State shared by the signal handlers, the event handler and the draw and destroy functions. alloc
// resets all of it, and draw sets the counters, indexes and widgets again.
struct Record {
  GtkWidget* scrolled = nullptr;
  GtkWidget* view = nullptr;
  // Runs 0, 1, 2, 3 and is added to text row 45 to pick the status text.
  int32_t dots_phase = 0;
  // Taken when the window is drawn, so channel_done updates the count of the database that was
  // current then.
  int32_t db_index = 0;
  // Area index from the settings; a scan turns it into a region id.
  int32_t prefecture = 0;
  int32_t row_count = 0;
  // -1 means no row, and Return then does nothing.
  int32_t selected_row = -1;
};
Record g_rec;

kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_title[1];
// channel, lock, quality, status, service
kvo_gui_txt_item_t g_texts[5];
// Positions in g_texts. They must match the order in which the draw function fills the array, and
// its size of 5.
enum { kChannel = 0, kLock, kQuality, kStatus, kService };

const char* ui_text(int32_t row) {
  return get_isdbt_text_data(KVO_ISDBT_Setting_GetLanguage(), row);
}

void set_text(GtkWidget* label, const char* text) {
  // A null text clears the label.
  if (label && GTK_IS_LABEL(label)) gtk_label_set_text(GTK_LABEL(label), text ? text : "");
}

std::string label_text(GtkWidget* label) {
  // GTK owns the label's text, so it is copied into a string that outlives a later change.
  return label && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : std::string();
}

// Declared ahead because the timer below calls it.
bool dots_tick();

kvo::ui::GuiTimer& dots_timer() {
  static kvo::ui::GuiTimer t([] { return dots_tick(); });
  return t;
}

// Stands in for a lost completion: it sends the event that marks a finished channel, so both ways
// end in channel_done.
kvo::ui::GuiTimer& channel_guard() {
  static kvo::ui::GuiTimer t([] {
    std::printf("[%s] the channel was not done within %u ms: taken as done\n",
                "kvo_gui_vidirizoz_manual_scan_guard_timer_action", kChannelGuardMs);
    kvo_gui_event_send(KVO_GUI_EVENT_PVL_SEARCHINGSINGLEDONE);
    return false;
  });
  return t;
}

void dots_start() {
  // Any running timer is dropped first, so a second scan does not leave two of them advancing the
  // phase.
  dots_timer().remove();
  dots_timer().start(kDotsMs);
  // The caller has already shown the text of the present phase, so the first tick must show the
  // next one.
  g_rec.dots_phase = g_rec.dots_phase >= 3 ? 0 : g_rec.dots_phase + 1;
}

// "Scanning", "Scanning.", "Scanning..", "Scanning..." in turn on the main loop.
bool dots_tick() {
  gdk_threads_enter();
  GtkWidget* label = g_texts[kStatus].label;
  if (label && GTK_IS_LABEL(label)) {
    // Keeps the label at one size while the text grows and shrinks; a font size of 20 asks for 200
    // by 23 pixels.
    gtk_widget_set_size_request(label, 200, g_texts[kStatus].font_size + 3);
    // Phase 0 to 3 gives text rows 45 to 48. The phase must stay in that range or an unrelated
    // text would appear.
    set_text(label, ui_text(45 + g_rec.dots_phase));
  }
  g_rec.dots_phase = g_rec.dots_phase >= 3 ? 0 : g_rec.dots_phase + 1;
  gdk_threads_leave();
  return true;
}

}  // namespace

// Starts the scan of the chosen channel. It does not take the GDK lock itself, because it runs
// inside a signal emission, and on_return already holds the lock when it emits one. Each way out
// releases the key block that on_return set.
void kvo_gui_vidirizoz_manual_scan_row_activated_callback(GtkTreeView* view, GtkTreePath* path,
                                                          GtkTreeViewColumn*, gpointer) {
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter iter;
  if (!model || !path || !gtk_tree_model_get_iter(model, &iter, path)) {
    kvo_gui_set_key_block(0);
    return;
  }
  gint plan_index = 0;
  // Column 2 holds the channel table index written by fill_store. It is read from the row because
  // sorting moves rows while this number stays with its channel.
  gtk_tree_model_get(model, &iter, 2, &plan_index, -1);
  const gint* indices = gtk_tree_path_get_indices(path);
  g_rec.selected_row = indices ? indices[0] : 0;
  const int32_t state = KVO_UI_ISDBT_Get_State();
  // A scan starts only after playback has stopped (4) or after an earlier channel is done (6). In
  // other states the row is noted as selected and nothing else happens.
  if (state == 4 || state == 6) {
    player::g_nochannel_state = 0;
    KVO_UI_ISDBT_Set_AreaPrefecture_RegionID(
        kvo_gui_vidirizoz_areacode_get_region_id(g_rec.prefecture));
    // The results of the previous channel are cleared before the scan request, so that the
    // progress display counts only what this scan finds.
    KVO_UI_ISDBT_Clear_ScannedFrequencyInfos();
    KVO_UI_ISDBT_Set_ScannedFrequencyIndex(plan_index);
    KVO_UI_ISDBT_Set_SearchProgress(0);
    KVO_UI_ISDBT_Set_SearchFullSegCount(0);
    KVO_UI_ISDBT_Set_SearchOneSegCount(0);
    KVO_UI_ISDBT_Clear_CurrentPresentInfo();
    KVO_UI_ISDBT_Clear_FoundServiceList();
    KVO_PVL_VIDIRIZOZ_GUI_ScanSingle(plan_index, 1);
    std::printf("[%s] scanning plan entry %d\n",
                "kvo_gui_vidirizoz_manual_scan_row_activated_callback", plan_index);
    // One lost completion must not hold the user on the screen for good.
    channel_guard().remove();
    // Each scan gets the full 20 seconds, because the guard of an earlier one has just been
    // removed.
    channel_guard().start(kChannelGuardMs);
    const char* name = KVO_UI_ISDBT_Get_ChannelTableName(g_rec.selected_row);
    gchar* text =
        name ? g_strdup_printf("%s %s", ui_text(111), name) : g_strdup_printf("%s", ui_text(111));
    set_text(g_texts[kChannel].label, text);
    g_free(text);
    set_text(g_texts[kStatus].label, ui_text(45));
    set_text(g_texts[kService].label, "");
    // Row 45 is already on screen as phase 0; dots_start moves on to phase 1, so the first tick
    // shows row 46.
    g_rec.dots_phase = 0;
    dots_start();
  }
  kvo_gui_set_key_block(0);
}

void kvo_gui_vidirizoz_manual_scan_cursor_changed_callback(GtkTreeView* view, gpointer) {
  // Keeps selected_row in step when the tree view moves its cursor by itself.
  list_view_cursor_row(view, &g_rec.selected_row);
}

// Offered for a selection's "changed" signal; nothing connects it.
void kvo_gui_vidirizoz_manual_scan_selection_changed_callback(GtkTreeSelection* selection,
                                                              gpointer) {
  if (g_rec.view) list_view_selection_row(selection, &g_rec.selected_row);
}

namespace {

// Up (-1) or Down (+1), wrapping between the first and the last row.
void move(int32_t direction) {
  // The helper gets the address of selected_row so that it can change it, and the function that
  // puts the cursor on the new row.
  list_view_move(g_rec.view, &g_rec.selected_row, g_rec.row_count, direction,
                 kvo_gui_vidirizoz_manual_scan_set_cursor);
}

int32_t on_return() {
  // The check comes before the key block, so this early return leaves no block behind.
  if (g_rec.selected_row < 0) return kStayInEvents;
  // Blocked until the row handler has run, so a repeated Return does not start a second scan.
  kvo_gui_set_key_block(1);
  gdk_threads_enter();
  GtkTreePath* path = nullptr;
  if (g_rec.view) gtk_tree_view_get_cursor(GTK_TREE_VIEW(g_rec.view), &path, nullptr);
  if (path) {
    // The emission is synchronous: the handler has finished with the path when the next line frees
    // it.
    g_signal_emit_by_name(g_rec.view, "row-activated", path, nullptr);  // frees the keys
    gtk_tree_path_free(path);
  } else {
    // With no cursor no handler runs, so the block must be released here.
    kvo_gui_set_key_block(0);
  }
  gdk_threads_leave();
  return kStayInEvents;
}

void show_progress() {
  g_rec.dots_phase = 0;
  // The dots stop before the counts are written, since the next tick would overwrite them. This
  // happens even when the window is not active.
  dots_timer().remove();
  if (!main_window_is_active()) return;
  gdk_threads_enter();
  const int32_t full = KVO_UI_ISDBT_Get_SearchFullSegCount();
  const int32_t one = KVO_UI_ISDBT_Get_SearchOneSegCount();
  // With one full-seg and two one-seg services the text is "Fseg(1) 1seg(2)". As long as both
  // counts are 0, text row 114 is shown.
  gchar* text = full != 0 || one != 0 ? g_strdup_printf("Fseg(%d) 1seg(%d)", full, one)
                                      : g_strdup(ui_text(114));
  set_text(g_texts[kStatus].label, text);
  g_free(text);
  // Three cases: with nothing found the label is cleared; with a name for the first service that
  // name is shown; with a service that has no name yet the label stays as it is.
  if (KVO_UI_ISDBT_Get_FoundServiceCount() <= 0) {
    set_text(g_texts[kService].label, "");
  } else if (KVO_UI_ISDBT_Get_SearchedServiceNameLen(0) > 0) {
    set_text(g_texts[kService].label, KVO_UI_ISDBT_Get_FoundService_Name(0));
    if (g_texts[kService].label) gtk_label_set_line_wrap(GTK_LABEL(g_texts[kService].label), FALSE);
  }
  gdk_threads_leave();
}

// Reached from the service's own event and from the guard's, so the guard is removed first;
// otherwise it could report the same channel a second time.
void channel_done() {
  channel_guard().remove();
  // State 6 lets the user scan another row or leave the screen.
  KVO_UI_ISDBT_Set_State(6);
  KVO_UI_ISDBT_Set_SearchFullSegCount(0);
  KVO_UI_ISDBT_Set_SearchOneSegCount(0);
  KVO_ISDBT_Setting_SetHomeFullsegIndex(0);
  KVO_ISDBT_Setting_SetHomeOnesegIndex(0);
  KVO_UI_ISDBT_Set_FullSegListIndex(0);
  KVO_UI_ISDBT_Set_OneSegListIndex(0);
  // Written after both home indexes are reset, so the stored settings hold the new values of both.
  KVO_ISDBT_Setting_Write();
  KVO_UI_ISDBT_Update_ChannelCount(g_rec.db_index);
  clear_current_channel();
  std::printf("[%s] channel done\n", "kvo_gui_vidirizoz_manual_scan_event_process");
  gdk_threads_enter();
  if (frame().fixed()) gtk_widget_show(frame().fixed());
  gdk_threads_leave();
}

// The steps here hang on the state: 3 is waiting for playback to stop, 4 is stopped, 5 is scanning
// and 6 is a channel done. An event that does not fit the state is dropped.
int32_t handle(int32_t event) {
  const int32_t state = KVO_UI_ISDBT_Get_State();
  switch (event) {
    case KVO_GUI_EVENT_PVL_STOPPLAYDONE:
      // Accepted in state 3 only, so a confirmation that comes after the guard has moved on does
      // not turn 6 back into 4.
      if (state == 3) {
        KVO_UI_ISDBT_Set_State(4);
        clear_current_channel();
      }
      return kStayInEvents;
    case KVO_GUI_EVENT_WAIT_TIMEOUT:
      // The stop was not confirmed in time: carry on as if it had been, and free the keys so the
      // user can choose a row.
      if (state == 3) {
        frame().timer_remove();
        KVO_UI_ISDBT_Set_State(4);
        kvo_gui_set_key_block(0);
      }
      return kStayInEvents;
    case KVO_GUI_EVENT_PVL_SEARCHPROGRESS: show_progress(); return kStayInEvents;
    case KVO_GUI_EVENT_PVL_SEARCHINGSINGLEDONE: channel_done(); return kStayInEvents;
    case KVO_GUI_EVENT_PVL_SIGNALSTATUS:
      // The figures of the channel being scanned. Outside a scan the service
      // measures nothing and reports zeros, which would wipe the scanned
      // channel's figures the moment its scan ends.
      if (state == 5 && main_window_is_active()) {
        gdk_threads_enter();
        gchar* lock = g_strdup_printf("%s %d", ui_text(112), KVO_UI_ISDBT_Get_SignalValid());
        // "%%" prints one percent sign, so a strength of 85 ends in "85%".
        gchar* quality =
            g_strdup_printf("%s %d%%", ui_text(113), KVO_UI_ISDBT_Get_SignalStrength());
        set_text(g_texts[kLock].label, lock);
        set_text(g_texts[kQuality].label, quality);
        g_free(lock);
        g_free(quality);
        if (frame().fixed()) gtk_widget_show(frame().fixed());
        gdk_threads_leave();
      }
      return kStayInEvents;
    case kKeyReturn: return on_return();
    case 'm':
    case kKeyEscape:
    case kKeyF4:
    case KVO_GUI_EVENT_GO_PLAYER:
      // Leaving is refused while playback is stopping or a scan runs. The two guard timers bound
      // that wait: 2 seconds for the stop and 20 for the channel.
      if (state == 6 || state == 4) {
        kvo_gui_set_key_block(1);
        return KVO_GUI_SCREEN_PLAYER;
      }
      return kStayInEvents;
    case kKeyUp: move(-1); return kStayInEvents;
    case kKeyDown: move(1); return kStayInEvents;
    default: return kStayInEvents;
  }
}

// Creation: playback stops (the 2 s guard stands in for a confirmation that
// does not come), then the window.
int create() {
  player::g_bad_signal_count = 0;
  KVO_PVL_VIDIRIZOZ_GUI_PlayStop();
  // A guard that already runs is kept, so its time is not extended.
  if (!frame().timer_running()) frame().timer_create(kStopGuardMs);
  // Set before the window is drawn; Return on a row starts no scan until the state has become 4.
  KVO_UI_ISDBT_Set_State(3);
  return kvo_gui_vidirizoz_manual_scan_draw_window();
}

// Fills the set-done slot of the table below; this screen has no such check and just stays.
int32_t no_setdone_check(int32_t) { return kStayInEvents; }

int destroy() { return kvo_gui_vidirizoz_manual_scan_destroy_window(); }

const ScreenOps kOps = {create, kvo_gui_vidirizoz_manual_scan_event_process, no_setdone_check,
                        destroy, KVO_GUI_SCREEN_STAY};

}  // namespace

namespace kvo::ui {

// Copies the record and the label texts under the GDK lock, so the result can be read later
// without it. Labels that do not exist give empty strings.
ManualScanView manual_scan_view() {
  ManualScanView v;
  gdk_threads_enter();
  v.row_count = g_rec.row_count;
  v.selected_row = g_rec.selected_row;
  v.channel = label_text(g_texts[kChannel].label);
  v.lock = label_text(g_texts[kLock].label);
  v.quality = label_text(g_texts[kQuality].label);
  v.status = label_text(g_texts[kStatus].label);
  v.service = label_text(g_texts[kService].label);
  gdk_threads_leave();
  v.guard_running = channel_guard().running();
  return v;
}

// Null while no window is drawn.
GtkWidget* manual_scan_tree_view() { return g_rec.view; }

}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_manual_scan_init(void) {
  frame().set_substate(kSubCreate);
  return kvo_gui_vidirizoz_manual_scan_alloc();
}

int kvo_gui_vidirizoz_manual_scan_alloc(void) {
  // Forgets the widget pointers without destroying the widgets, so a drawn window has to go
  // through destroy_window first.
  g_rec = Record{};
  const int rc = frame().alloc();
  // Set again after the frame's alloc, so the screen starts with creation even if alloc is called
  // without init.
  frame().set_substate(kSubCreate);
  return rc;
}

void kvo_gui_vidirizoz_manual_scan_deinit(void) {
  // Both timers go before the frame, because their callbacks use the labels or send events for
  // this screen.
  dots_timer().remove();
  channel_guard().remove();
  frame().deinit();
}

int32_t kvo_gui_vidirizoz_manual_scan_process(int32_t event) { return frame().step(kOps, event); }

int32_t kvo_gui_vidirizoz_manual_scan_event_process(int32_t event) { return handle(event); }

// Rebuilds the rows from the channel table and counts them anew, so a repeated call does not
// double them. Without a view or a model it leaves everything as it was.
void kvo_gui_vidirizoz_manual_scan_fill_store(void) {
  GtkTreeModel* model = g_rec.view ? gtk_tree_view_get_model(GTK_TREE_VIEW(g_rec.view)) : nullptr;
  if (!model) return;
  GtkListStore* store = GTK_LIST_STORE(model);
  gtk_list_store_clear(store);
  g_rec.row_count = 0;
  const int32_t n = KVO_UI_ISDBT_Get_ChannelTableCount();
  for (int32_t i = 0; i < n; ++i) {
    const char* label = KVO_UI_ISDBT_Get_ChannelTableName(i);
    const std::string mhz = scan_frequency_text(KVO_UI_ISDBT_Get_ChannelTableFrequency(i));
    GtkTreeIter iter;
    gtk_list_store_append(store, &iter);
    // The store copies the strings, so the local text may end with the loop pass. Column 2 gets
    // the table index, for example 2 for the third channel, and -1 ends the list of values.
    gtk_list_store_set(store, &iter, 0, label ? label : "", 1, mhz.c_str(), 2, i, -1);
    ++g_rec.row_count;
  }
}

int kvo_gui_vidirizoz_manual_scan_set_cursor(void) {
  return list_view_set_cursor(g_rec.view, g_rec.selected_row);
}

int kvo_gui_vidirizoz_manual_scan_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  GtkWidget* fixed = f.fixed();
  g_rec.row_count = 0;
  g_rec.dots_phase = 0;
  // No row is selected until the list is filled; the handlers connected below may change this
  // value while the view is being set up.
  g_rec.selected_row = -1;
  g_rec.db_index = KVO_UI_ISDBT_Get_ChannelDBIndex();
  g_rec.prefecture = KVO_ISDBT_Setting_GetAreaIndex();
  g_background[0] =
      make_image({134, 67, 532, 346}, "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_16.png");
  g_title[0] = make_menu(110, {220, 85, 300, 40}, {160, 75, 50, 50}, 30,
                         "/kvo_gtk/share/img/isdbt_main_setting_sub_04_icon.png",
                         "/kvo_gtk/share/img/isdbt_main_setting_sub_04_icon.png");
  g_texts[kChannel] = make_txt(111, {433, 150, 200, 30}, 20);
  g_texts[kLock] = make_txt(112, {433, 190, 200, 30}, 20);
  g_texts[kQuality] = make_txt(113, {433, 230, 200, 30}, 20);
  g_texts[kStatus] = make_txt(45, {433, 270, 200, 30}, 20);
  g_texts[kService] = make_txt(45, {433, 310, 200, 30}, 20);
  build_images(fixed, g_background, 1);
  build_menus(fixed, g_title, 1, 7, 3);
  build_txts(fixed, g_texts, 5, 2, 3);
  // Both labels were built with text row 45 ("Scanning") and are emptied, because no scan is
  // running yet.
  set_text(g_texts[kStatus].label, "");
  set_text(g_texts[kService].label, "");

  // Returns the tree view and hands back its scrolled container through the last argument; the
  // container is what goes into the window.
  g_rec.view =
      list_view_new(kvo_gui_vidirizoz_list_manual_scan_store_new(), {.width = 260, .height = 280},
                    kvo_gui_vidirizoz_list_manual_scan_column_setup, &g_rec.scrolled);
  gtk_fixed_put(GTK_FIXED(fixed), g_rec.scrolled, 140, 125);
  list_view_whole_rows(g_rec.view, g_rec.scrolled);
  g_signal_connect(g_rec.view, "cursor-changed",
                   G_CALLBACK(kvo_gui_vidirizoz_manual_scan_cursor_changed_callback), nullptr);
  // GObject treats "_" and "-" in signal names alike, so this is the "row-activated" that
  // on_return emits.
  g_signal_connect(g_rec.view, "row_activated",
                   G_CALLBACK(kvo_gui_vidirizoz_manual_scan_row_activated_callback), nullptr);
  kvo_gui_vidirizoz_manual_scan_fill_store();
  g_rec.selected_row = 0;
  // The focus goes to the list only if there is a row and the cursor could be put on it, which
  // set_cursor reports with 1.
  if (g_rec.row_count > 0 && kvo_gui_vidirizoz_manual_scan_set_cursor() == 1)
    gtk_widget_grab_focus(g_rec.view);
  // Set once more, because placing the cursor can run the cursor-changed handler, which writes
  // this field.
  g_rec.selected_row = 0;
  f.end_window();
  std::printf("[%s] %d channels\n", "kvo_gui_vidirizoz_manual_scan_draw_window", g_rec.row_count);
  return 0;
}

int kvo_gui_vidirizoz_manual_scan_destroy_window(void) {
  // The timers stop first, so no tick reaches for a label that is being destroyed.
  dots_timer().remove();
  channel_guard().remove();
  g_rec.dots_phase = 0;
  g_rec.selected_row = -1;
  g_rec.row_count = 0;
  frame().destroy([] {
    if (g_rec.view) {
      // The rows are cleared while the view still exists, since the model is reached through it.
      GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(g_rec.view));
      if (model) gtk_list_store_clear(GTK_LIST_STORE(model));
    }
    kvo_gui_destroy_widget_image_all(g_background, 1);
    kvo_gui_destroy_widget_menu_all(g_title, 1);
    kvo_gui_destroy_widget_txt_all(g_texts, 5);
    // The view lies inside the scrolled container, so it goes first. Passing the address lets the
    // helper reset the pointer.
    kvo_gui_destroy_widget(&g_rec.view);
    kvo_gui_destroy_widget(&g_rec.scrolled);
  });
  std::printf("[%s] left\n", "kvo_gui_vidirizoz_manual_scan_destroy_window");
  return 0;
}

}  // extern "C"
