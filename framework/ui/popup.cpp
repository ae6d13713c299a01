// The pop-up window.
#include "framework/ui/kvo_gui_popup.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>

#include "framework/ui/gui_timer.h"
#include "framework/ui/kvo_gui_main.h"

namespace {

pthread_mutex_t g_popup_lock = PTHREAD_MUTEX_INITIALIZER;
GtkWidget* g_window = nullptr;  // guarded by the GDK lock
GtkWidget* g_fixed = nullptr;
std::atomic<int> g_shown{0};
std::atomic<kvo_gui_menu_item_t*> g_table{nullptr};
std::atomic<int32_t> g_table_item{-1};

kvo_gui_menu_item_t make_item(int32_t text, int32_t lx, int32_t ly, int32_t lw, int32_t lh,
                              int32_t ix, int32_t iy, int32_t iw, int32_t ih, int32_t font,
                              const char* picture) {
  kvo_gui_menu_item_t m{};
  m.text_index = text;
  m.label_x = lx;
  m.label_y = ly;
  m.label_width = lw;
  m.label_height = lh;
  m.image_x = ix;
  m.image_y = iy;
  m.image_width = iw;
  m.image_height = ih;
  m.font_size = font;
  m.changed = 1;
  kvo_gui_set_path(m.normal_path, picture);
  kvo_gui_set_path(m.focus_path, picture);
  return m;
}

kvo_gui_menu_item_t g_builtin[KVO_GUI_POPUP_ITEMS] = {
    make_item(0, 50, 154, 72, 48, 0, 0, 0, 0, 40, "/kvo_gtk/share/img/key_img.png"),
    // The notices' text band (the label's grey box) lies inside the panel,
    // its edges left in sight, rather than across the screen's width.
    make_item(3, 136, 300, 528, 40, 134, 109, 532, 263, 20,
              "/kvo_gtk/share/img/isdbt_popup_no_signal.png"),
    make_item(2, 136, 300, 528, 40, 134, 109, 532, 263, 20,
              "/kvo_gtk/share/img/isdbt_popup_no_channel.png"),
};

kvo::ui::GuiTimer& auto_hide_timer() {
  static kvo::ui::GuiTimer t([] {
    kvo_gui_popup_timeout();
    return false;
  });
  return t;
}

void create_window() {
  g_window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(g_window), 0, 0);
  GdkColor black{};
  gdk_color_parse("black", &black);
  gtk_widget_modify_bg(g_window, GTK_STATE_NORMAL, &black);
  gtk_window_set_resizable(GTK_WINDOW(g_window), FALSE);
  gtk_window_set_title(GTK_WINDOW(g_window), "Popup Window");
  g_signal_connect(g_window, "key-press-event", G_CALLBACK(kvo_gui_event_key_callback), nullptr);
  gtk_window_resize(GTK_WINDOW(g_window), 800, 480);
  // Not resizable means the size of what it holds: the whole screen is asked for.
  gtk_widget_set_size_request(g_window, 800, 480);
  g_fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(g_window), g_fixed);
}

}  // namespace

extern "C" {

void kvo_gui_popup_lock_init(void) { pthread_mutex_init(&g_popup_lock, nullptr); }
void kvo_gui_popup_lock_deinit(void) { pthread_mutex_destroy(&g_popup_lock); }

kvo_gui_menu_item_t* kvo_gui_popup_get_table(void) { return g_builtin; }
int kvo_gui_popup_shown(void) { return g_shown; }

GtkWidget* kvo_gui_popup_window(void) { return g_window; }

int kvo_gui_popup_exists(void) {
  gdk_threads_enter();
  const int exists = g_window != nullptr;
  gdk_threads_leave();
  return exists;
}

int kvo_gui_popup_show(kvo_gui_menu_item_t* table, int32_t index, int32_t text_row,
                       const char* text) {
  if (!table) return 1;
  pthread_mutex_lock(&g_popup_lock);
  kvo_gui_popup_timeout();
  // An item still shown (one without auto-hide) goes first: one notice at a time.
  kvo_gui_popup_hide();
  gdk_threads_enter();
  if (!g_window) create_window();
  g_table = table;
  g_table_item = index;
  kvo_gui_load_pixbuf_menu_by_index(table, index);
  kvo_gui_create_widget_menu_by_index(table, index);
  if (text) {
    kvo_gui_create_label_menu_by_index_with_text(table, index, text);
  } else {
    if (text_row != 0) table[index].text_index = text_row;
    kvo_gui_create_label_menu_by_index(table, index);
  }
  kvo_gui_create_eventbox_menu_by_index(table, index, 1);
  kvo_gui_put_widget_menu_by_index(g_fixed, table, index);
  kvo_gui_draw_txt_widget_all_list_menu_by_index(table, index, 7, 0);
  gtk_widget_show_all(g_window);
  // Flag and timer change under the GDK lock, as hide reads them.
  if (index == 0) auto_hide_timer().start(KVO_GUI_POPUP_AUTO_HIDE_MS);
  g_shown = 1;
  gdk_threads_leave();
  pthread_mutex_unlock(&g_popup_lock);
  return 1;
}

int kvo_gui_popup_show_index(int32_t index) {
  return kvo_gui_popup_show(g_builtin, index, 0, nullptr);
}
int kvo_gui_popup_show_value(int32_t index, int32_t text_row) {
  return kvo_gui_popup_show(g_builtin, index, text_row, nullptr);
}

void kvo_gui_popup_close(void) { kvo_gui_popup_hide(); }

void kvo_gui_popup_timeout(void) {
  if (!auto_hide_timer().running()) return;
  auto_hide_timer().remove();
  kvo_gui_popup_hide();
}

void kvo_gui_popup_hide(void) {
  gdk_threads_enter();  // recursive: callers holding it already may come here
  if (!g_window || !g_shown) {
    gdk_threads_leave();
    return;
  }
  auto_hide_timer().remove();
  if (kvo_gui_menu_item_t* table = g_table.exchange(nullptr)) {
    // The widgets of the table that was shown (not necessarily the built-in one).
    const int32_t item = g_table_item.exchange(-1);
    if (item >= 0) kvo_gui_destroy_widget_menu_all(table + item, 1);
  }
  g_shown = 0;
  gtk_widget_hide(g_fixed);
  // The window goes too: left mapped and black it would cover the main window.
  gtk_widget_hide(g_window);
  gdk_threads_leave();
}

}  // extern "C"
