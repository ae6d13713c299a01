// EPG detail (263): one event chosen in the EPG list, read from the EPG
// database: name, date, time range and the description text.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int kvo_gui_vidirizoz_epglist_detail_init(void);
int kvo_gui_vidirizoz_epglist_detail_alloc(void);
int kvo_gui_vidirizoz_epglist_detail_destroy_window(void);
void kvo_gui_vidirizoz_epglist_detail_deinit(void);
int32_t kvo_gui_vidirizoz_epglist_detail_process(int32_t event);
int kvo_gui_vidirizoz_epglist_detail_draw_window(void);
int32_t kvo_gui_vidirizoz_epglist_detail_event_process(int32_t event);
void kvo_gui_vidirizoz_epglist_detail_scroll(int32_t direction);
int kvo_gui_vidirizoz_epglist_detail_fullsegoneseg_change_action(int32_t reason);
const char* kvo_gui_vidirizoz_epglist_detail_lang_name(int32_t code);
const char* kvo_gui_vidirizoz_epglist_detail_video_format_name2(int32_t value);

#ifdef __cplusplus
}

#include <gtk/gtk.h>

#include <string>

#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/kvo_gui_widget.h"

// Loads the channel's logo into the image item and boxes it: 0, or -1 when the
// channel has no logo (the item is then not to be placed).
extern "C" int kvo_gui_vidirizoz_epglist_detail_set_logo(int32_t channel,
                                                         kvo_gui_image_item_t* item);

namespace kvo::ui {

// "HH:MM ~ HH:MM", "HH:MM ~" (no duration) or "--:-- ~" (start not given).
std::string epg_time_range(int32_t h, int32_t m, int32_t s, int32_t dh, int32_t dm, int32_t ds);
// Genre name (0 to 11; "" for any other value), audio mode name.
const char* epg_genre_name(int32_t genre);
const char* epg_audio_mode_name(int32_t mode);

struct EpgDetail {
  std::string name, text, extended;
  int32_t genre = 0, audio_mode = 1, lang1 = 0, lang2 = 0, video = 0;
};
// The detail text, at most `limit` - 1 bytes, cut at a character boundary.
std::string epg_compose_detail(const EpgDetail& d, size_t limit = 2560);

GtkWidget* epg_detail_text_view();
GtkWidget* epg_detail_label(int32_t index);  // number, name, clock, event name, date, time
ScreenFrame& epg_detail_frame();

}  // namespace kvo::ui
#endif
