// vistrel with two probe screens instead of the real ones, for the rig tests.
// Screen 258 and 259 each build a small widget table behind a copied and panned
// framebuffer page; every event is logged. Keys on 258: 'c' changes to 259
// (259: 'c' back to 258), 'b' blocks keys for 1 s, 'w' waits for the redraw-end
// marker with keys blocked, 'n' sends the marker with nobody waiting, 'p'
// shows the pop-up's item 1 and 'q' closes it.
#include <gtk/gtk.h>

#include <cstdio>

#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_popup.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_gui_widget.h"
#include "platform/standins.h"

namespace {

GtkWidget* g_fixed = nullptr;
kvo_gui_txt_item_t g_texts[1];
int32_t g_built = 0;  // screen whose window exists
bool g_marker_armed = false;

void build(int32_t screen) {
  kvo_gui_fb_freeze(480, 0);
  gdk_threads_enter();
  if (g_fixed) {
    kvo_gui_destroy_widget_txt_all(g_texts, 1);
    gtk_widget_destroy(g_fixed);
  }
  g_texts[0] = kvo_gui_txt_item_t{};
  g_texts[0].text_index = screen == 258 ? 26 : 27;
  g_texts[0].x = 100;
  g_texts[0].y = 100;
  g_texts[0].width = 200;
  g_texts[0].height = 60;
  g_texts[0].font_size = 30;
  g_texts[0].changed = 1;
  g_fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(kvo_gui_get_main_window()), g_fixed);
  kvo_gui_create_label_txt_all(g_texts, 1);
  kvo_gui_create_eventbox_txt_all(g_texts, 1, 1);
  kvo_gui_put_widget_txt_all(g_fixed, g_texts, 1);
  kvo_gui_draw_widget_all_list_txt(g_texts, 1, 3, 0);
  gtk_widget_show_all(g_fixed);
  kvo_gui_set_screen_fixed(g_fixed);
  gdk_threads_leave();
  kvo_gui_fb_freeze(0, 0);
  g_built = screen;
  std::printf("[probe] ready screen %d\n", screen);
}

gboolean unblock(gpointer) {
  kvo_gui_set_key_block(0);
  std::printf("[probe] unblocked\n");
  return FALSE;
}

gboolean on_expose(GtkWidget* w, GdkEventExpose*, gpointer) {
  if (g_marker_armed) {
    g_marker_armed = false;
    kvo_gui_set_redraw_wait(1);
    kvo_gui_emit_key_event(w, GTK_REMOTE_DRAW_END);
  }
  return FALSE;
}

int32_t step(int32_t screen, int32_t event) {
  if (g_built != screen) build(screen);
  if (event == 0) return KVO_GUI_SCREEN_STAY;
  std::printf("[probe] event 0x%x screen %d\n", event, screen);
  switch (event) {
    case 'c': return screen == 258 ? 259 : 258;
    case 'b':
      kvo_gui_set_key_block(1);
      std::printf("[probe] blocked\n");
      g_timeout_add(1000, unblock, nullptr);
      break;
    case 'w': {
      kvo_gui_set_key_block(1);
      gdk_threads_enter();
      g_marker_armed = true;
      gtk_widget_queue_draw(kvo_gui_get_main_window());
      gdk_threads_leave();
      const int r = kvo_gui_redraw_wait();  // without the GDK lock
      std::printf("[probe] redraw wait %d\n", r);
      kvo_gui_set_key_block(0);
      break;
    }
    case 'p':
      kvo_gui_popup_show_index(1);
      std::printf("[probe] popup shown\n");
      break;
    case 'q':
      kvo_gui_popup_close();
      std::printf("[probe] popup closed\n");
      break;
    case 'n':
      gdk_threads_enter();
      kvo_gui_emit_key_event(kvo_gui_get_main_window(), GTK_REMOTE_DRAW_END);
      gdk_threads_leave();
      std::printf("[probe] marker sent without waiter\n");
      break;
    default: break;
  }
  return KVO_GUI_SCREEN_STAY;
}

int probe_init() {
  gdk_threads_enter();
  g_signal_connect(kvo_gui_get_main_window(), "expose-event", G_CALLBACK(on_expose), nullptr);
  gdk_threads_leave();
  return 0;
}

const kvo_gui_screen_module_t kProbes[] = {
    {258, [](int32_t e) { return step(258, e); }, probe_init, nullptr},
    {259, [](int32_t e) { return step(259, e); }, nullptr, nullptr},
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  kvo::platform::install_standins();
  kvo_gui_set_screen_modules(kProbes, 2);
  return kvo_gui_main(argc, argv);
}
