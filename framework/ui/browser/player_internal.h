// The player module's record and what its files share: the life cycle
// (kvo_gui_vidirizoz_player.cpp) and the banner, mini bar and overlays
// (player_banner.cpp).
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "common/kvo_sem.h"
#include "framework/ui/gui_timer.h"
#include "framework/ui/kvo_gui_widget.h"

namespace kvo::ui::player {

// A picture at a fixed place; the widget exists once created.
struct Pic {
  int32_t x, y, w, h;
  GtkWidget* widget = nullptr;
};

// One placement of an overlay (in the banner, or in the plain container or
// mini bar).
struct Overlay {
  GtkWidget* image = nullptr;
  kvo_gui_txt_item_t items[3] = {};  // labels: item label first, then texts
  uint32_t count = 0;
  void destroy();
  bool exists() const { return image != nullptr || count != 0; }
};

struct Record {
  GtkWidget* main_window = nullptr;
  GtkWidget* screen = nullptr;
  GtkWidget* banner = nullptr;
  GtkWidget* minibar = nullptr;
  GtkWidget* plain = nullptr;

  int32_t search_step = -1;
  int32_t remote_key_code = 0;
  int32_t handover_shown = 0, ews_bar_shown = 0, ews_title_shown = 0;
  int32_t banner_shown = 0, minibar_shown = 0, notice_shown = 0;

  int32_t info_display = 0, area_index = 13, db_index = 0, seg_mode = 0, start_list_type = 0;
  int32_t volume = 0, mute = 0;
  int32_t signal_drawn = -1, logo_channel = -1, remote_drawn = -1, minute_drawn = -1,
          logo_drawn = 0;
  int32_t caption_drawn = -1, video_drawn = -1, audio_drawn = -1;
  int32_t audio_sel = 0, dual_mono = 0, caption_lang = 2, screen_mode = 0, superimpose_lang = 2;
  int32_t station_search = 1;

  Semaphore* destroy_sem = nullptr;
  Semaphore* expose_sem = nullptr;
  std::atomic<int32_t> expose_wait{0};
};

// Banner widgets.
struct Banner {
  Pic background{0, 0, 800, 100}, logo{5, 5, 72, 36}, number{82, 5, 40, 40},
      homecar{520, 5, 40, 40}, segment{560, 5, 40, 40}, caption{540, 55, 40, 40},
      video{580, 55, 40, 40}, audio{620, 55, 40, 40}, volume_icon{660, 55, 50, 40},
      signal{750, 55, 44, 36};
  // channel number, name, date and time, programme
  kvo_gui_txt_item_t texts[4];
  kvo_gui_txt_item_t volume_value[1];
  Overlay ews_bar, ews_title, handover, notice;
};

struct MiniBar {
  Pic background{600, 0, 200, 100}, number{600, 5, 40, 40}, homecar{640, 5, 40, 40},
      segment{680, 5, 40, 40}, logo{603, 55, 72, 36}, signal{753, 55, 44, 36};
  kvo_gui_txt_item_t texts[2];  // clock, channel number
};

struct Timers {
  GuiTimer start, reserved, banner, tune_wait, stop_wait, notice, leave, animation, remote_key;
  Timers();
  void stop_all();
};

// The player module's record under its module name.
using kvo_gui_vidirizoz_player_t = Record;

// Module state.
Record& rec();
Banner& banner();
MiniBar& minibar();
Overlay& side_ews_bar();
Overlay& side_ews_title();
Overlay& side_handover();
Timers& timers();
bool allocated();

extern int32_t g_substate;
extern int32_t g_pending_leave;
extern int32_t g_nochannel_state;
extern int32_t g_nosignal_state;
extern uint32_t g_bad_signal_count;

// Pictures.
std::string img(const char* name);
void pic_set(Pic& p, GtkWidget* fixed, const std::string& system_path);
void pic_set_pixbuf(Pic& p, GtkWidget* fixed, GdkPixbuf* pixbuf);
void pic_destroy(Pic& p);
void pic_hide(Pic& p);

// Banner and overlays (caller holds nothing unless said).
void draw_overlays();
void draw_banner();
void draw_status_icons();    // takes the GDK lock
void destroy_all_widgets();  // under the GDK lock
void show_ews_bar();
void set_ews_texts();
void hide_ews_bar();
void show_ews_title();
void hide_ews_title();
void show_handover();
void hide_handover();
void draw_handover_channel();
void show_not_registered();
void reshow_overlays();
void banner_refresh(bool minibar_variant, bool read_back);
void read_channel_info();
void draw_signal_icon();
void redraw_channel_icons();
void redraw_logo(bool banner_shown, bool minibar_shown);
void redraw_programme();
uint32_t bad_signal_count();
void draw_datetime();
void draw_minibar_clock();
void update_minibar();
int draw_logo(int32_t channel);
int draw_minibar_logo(int32_t channel);
bool banner_timeout_action();
bool notice_timeout_action();
bool animation_timeout_action();

}  // namespace kvo::ui::player
