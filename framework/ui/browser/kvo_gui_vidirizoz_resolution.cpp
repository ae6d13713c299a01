// Output resolution (286): the ten HDMI resolutions with the stored one
// marked; a chosen row is applied at once and the confirmation screen (287)
// keeps or undoes it.
#include <cstdio>

#include "avout/output/kvo_display_output.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_display_screens.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_list.h"
#include "framework/ui/browser/list_view.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_resolution.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"

using namespace kvo::ui;

namespace {

// Shows a list of output resolutions and switches the output when a row is activated. create()
// puts the cursor on the stored row, or on the pending one when the user comes back from the
// confirmation screen. The row_activated handler applies the row itself on the main loop, but
// leaves it in g_rec.activated_row for on_return() when it came from the Return key. Both ways end
// in apply_activated(), whose event makes handle() move to the confirmation. The GTK handlers and
// the event code share g_rec.
constexpr int32_t kRows = KVO_RESOLUTION_MENU_COUNT;

ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_resolution");
  return f;
}

// row_count is the number of rows filled in and bounds the cursor moves; selected_row follows the
// cursor, with -1 for none.
struct Record {
  GtkWidget* scrolled = nullptr;
  GtkWidget* view = nullptr;
  GtkTreeModel* store = nullptr;
  int32_t row_count = 0;
  int32_t selected_row = -1;
  // Set by a row activation emitted from the event thread: the apply runs
  // after the Return handler has let the GDK lock go.
  int32_t activated_row = -1;
} g_rec;

kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_title[1];

// Steps 3 to 5 of an activation: apply, move on to the confirmation, keys free.
void apply_activated(int32_t row) {
  // The event goes out before the keys are freed, so the move to the confirmation is already
  // requested when the next key is accepted.
  kvo_gui_vidirizoz_resolution_set_output(row);
  kvo_gui_event_send(KVO_GUI_EVENT_GO_PLAYER);
  kvo_gui_set_key_block(0);
}

}  // namespace

void kvo_gui_vidirizoz_resolution_row_activated(GtkTreeView* view, GtkTreePath* path,
                                                GtkTreeViewColumn*, gpointer) {
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter iter;
  if (!model || !path || !gtk_tree_model_get_iter(model, &iter, path)) {
    // on_return() blocks the keys before it emits the signal, so a path that yields no row has to
    // free them here.
    kvo_gui_set_key_block(0);
    return;
  }
  // The index array belongs to the path and must not be freed. The list is flat, so the first
  // entry is the row number.
  const gint* indices = gtk_tree_path_get_indices(path);
  const int32_t row = indices ? indices[0] : 0;
  g_rec.selected_row = row;
  KVO_UI_ISDBT_Set_ResolutionListIndex(row);
  // A null context stands for GLib's default one, so this asks whether the calling thread is
  // running the main loop.
  if (g_main_context_is_owner(nullptr)) {
    apply_activated(row);  // activated on the main loop (pointer)
  } else {
    g_rec.activated_row = row;  // the Return key: applied once the lock is free
  }
}

void kvo_gui_vidirizoz_resolution_cursor_changed(GtkTreeView* view, gpointer) {
  list_view_cursor_row(view, &g_rec.selected_row);
}

// Offered for a selection's "changed" signal; nothing connects it.
void kvo_gui_vidirizoz_resolution_selection_changed(GtkTreeSelection* selection, gpointer) {
  if (g_rec.view) list_view_selection_row(selection, &g_rec.selected_row);
}

namespace {

// Up (-1) or Down (+1) with the wrap between the first and the last row.
void move(int32_t direction) {
  list_view_move(g_rec.view, &g_rec.selected_row, g_rec.row_count, direction,
                 kvo_gui_vidirizoz_resolution_set_cursor);
}

int32_t on_return() {
  if (g_rec.selected_row == -1 || g_rec.selected_row == KVO_ISDBT_Setting_GetResolutionIndex())
    return kStayInEvents;
  kvo_gui_set_key_block(1);
  // Clearing this first keeps a row from an earlier activation from being applied if the handler
  // records none.
  g_rec.activated_row = -1;
  gdk_threads_enter();
  if (g_rec.view) {
    GtkTreePath* path = nullptr;
    gtk_tree_view_get_cursor(GTK_TREE_VIEW(g_rec.view), &path, nullptr);
    if (path) {
      // The signal runs its handler before returning, while this thread holds the GDK lock. The
      // handler therefore just records the row, and the switch, which sleeps for 2.1 s, follows
      // below with the lock released so that drawing can go on.
      g_signal_emit_by_name(g_rec.view, "row-activated", path, nullptr);
      gtk_tree_path_free(path);
    } else {
      kvo_gui_set_key_block(0);
    }
  } else {
    kvo_gui_set_key_block(0);
  }
  gdk_threads_leave();
  if (g_rec.activated_row >= 0) {
    const int32_t row = g_rec.activated_row;
    g_rec.activated_row = -1;
    apply_activated(row);
  }
  // create() puts the cursor here after an undone change. With 2 stored and Return on row 5,
  // output 5 is applied and 5 is kept as pending; if 2 is still stored on the way back, create()
  // applies 2 and selects row 5.
  KVO_UI_ISDBT_Set_PendingResolutionIndex(g_rec.selected_row);
  return kStayInEvents;
}

int32_t handle(int32_t event) {
  switch (event) {
    case 'm':
    case kKeyEscape:
    case kKeyF4: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_DISPLAY_SETTING;
    case KVO_GUI_EVENT_GO_PLAYER: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_OUTPUT_CONFIRM;
    case kKeyReturn: return on_return();
    case kKeyUp: move(-1); return kStayInEvents;
    case kKeyDown: move(1); return kStayInEvents;
    case NOTIFY_CHANGE_DUAL_CHANNEL:
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

int32_t check(int32_t event) { return frame().setdone_check(event); }

int destroy() {
  g_rec.selected_row = -1;
  frame().destroy([] {
    destroy_titled_window(g_background[0], g_title[0]);
    if (g_rec.view) gtk_widget_destroy(g_rec.view);
    if (g_rec.scrolled) gtk_widget_destroy(g_rec.scrolled);
    g_rec.view = nullptr;
    g_rec.scrolled = nullptr;
    g_rec.store = nullptr;  // owned by the view
  });
  return 0;
}

// The creation step: the stored resolution back when the change was not
// kept, the window, the output size of the moment.
int create() {
  g_rec.selected_row = KVO_ISDBT_Setting_GetResolutionIndex();
  g_rec.row_count = 0;
  if (kvo_gui_get_prev_screen() == KVO_GUI_SCREEN_OUTPUT_CONFIRM) {
    // selected_row still holds the stored index here. The display area is computed from the
    // output's current size, so it has to follow the switch; the pending row replaces selected_row
    // afterwards.
    kvo_gui_vidirizoz_resolution_set_output(g_rec.selected_row);
    kvo_gui_vidirizoz_resolution_set_display_area();
    g_rec.selected_row = KVO_UI_ISDBT_Get_PendingResolutionIndex();
  }
  kvo_gui_vidirizoz_resolution_draw_window();
  int w = 0, h = 0;
  // Read after a possible switch back, so the size remembered is the one the next choice starts
  // from.
  KVO_ExtendDisplay_GetResolution(&w, &h);
  KVO_UI_ISDBT_Set_PrevOutputSize(w, h);
  return 0;
}

const ScreenOps kOps = {create, kvo_gui_vidirizoz_resolution_event_process, check, destroy,
                        KVO_GUI_SCREEN_STAY};

}  // namespace

namespace kvo::ui {
GtkWidget* resolution_view() { return g_rec.view; }
int32_t resolution_selected_row() { return g_rec.selected_row; }
ScreenFrame& resolution_frame() { return frame(); }
}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_resolution_init(void) {
  frame().set_substate(kSubCreate);
  // This forgets the widget pointers without destroying anything, so it belongs where no window is
  // up.
  g_rec = Record{};
  return frame().alloc();
}

void kvo_gui_vidirizoz_resolution_deinit(void) { frame().deinit(); }

int32_t kvo_gui_vidirizoz_resolution_process(int32_t event) { return frame().step(kOps, event); }

void kvo_gui_vidirizoz_resolution_fill_store(void) {
  if (!g_rec.store) return;
  GtkListStore* store = GTK_LIST_STORE(g_rec.store);
  gtk_list_store_clear(store);
  g_rec.row_count = 0;
  const int32_t lang = KVO_ISDBT_Setting_GetLanguage();
  const int32_t stored = KVO_ISDBT_Setting_GetResolutionIndex();
  for (int32_t i = 0; i < kRows; ++i) {
    gchar* text = g_strdup_printf("%s%s", i == stored ? "    [*]  -  " : "    [ ]  -  ",
                                  get_isdbt_text_data(lang, 80 + i));
    GtkTreeIter iter;
    gtk_list_store_append(store, &iter);
    // Column 0 is the shown text and column 1 the resolution index. The store copies the string,
    // so it can be freed right after.
    gtk_list_store_set(store, &iter, 0, text, 1, i, -1);
    g_free(text);
    ++g_rec.row_count;
  }
}

int kvo_gui_vidirizoz_resolution_set_cursor(void) {
  return list_view_set_cursor(g_rec.view, g_rec.selected_row);
}

int kvo_gui_vidirizoz_resolution_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  build_titled_window(f.fixed(), g_background[0], g_title[0],
                      {{134, 67, 532, 346},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_16.png",
                       75,
                       {220, 85, 300, 40},
                       {160, 75, 50, 50},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_07_icon.png"});

  g_rec.store = kvo_gui_vidirizoz_list_resolution_store_new();
  g_rec.view =
      list_view_new(g_rec.store, {.width = 522, .height = 280, .redraw_on_allocate = false},
                    kvo_gui_vidirizoz_list_resolution_column_setup, &g_rec.scrolled);
  gtk_fixed_put(GTK_FIXED(f.fixed()), g_rec.scrolled, 140, 125);
  list_view_whole_rows(g_rec.view, g_rec.scrolled);
  g_signal_connect(g_rec.view, "cursor-changed",
                   G_CALLBACK(kvo_gui_vidirizoz_resolution_cursor_changed), nullptr);
  // GLib treats "_" and "-" in signal names alike, so the "row-activated" that on_return() emits
  // reaches this handler.
  g_signal_connect(g_rec.view, "row_activated",
                   G_CALLBACK(kvo_gui_vidirizoz_resolution_row_activated), nullptr);

  // The cursor row is remembered across the fill (the cursor handler follows it).
  const int32_t selected = g_rec.selected_row;
  kvo_gui_vidirizoz_resolution_fill_store();
  g_rec.selected_row = selected;
  if (g_rec.row_count > 0 && kvo_gui_vidirizoz_resolution_set_cursor() == 1)
    gtk_widget_grab_focus(g_rec.view);
  f.end_window();
  return 0;
}

int32_t kvo_gui_vidirizoz_resolution_event_process(int32_t event) { return handle(event); }

int kvo_gui_vidirizoz_resolution_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

}  // extern "C"
