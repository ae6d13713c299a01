// EPG list (262): the programme guide of one channel for one day, read from
// the EPG database once the service has answered the screen's request.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int kvo_gui_vidirizoz_epglist_init(void);
void kvo_gui_vidirizoz_epglist_deinit(void);
int32_t kvo_gui_vidirizoz_epglist_process(int32_t event);
int kvo_gui_vidirizoz_epglist_draw_window(void);
int32_t kvo_gui_vidirizoz_epglist_event_process(int32_t event);
void kvo_gui_vidirizoz_epglist_chinfo_create(void);
void kvo_gui_vidirizoz_epglist_fill_store(void);
int kvo_gui_vidirizoz_epglist_fullsegoneseg_change_action(int32_t reason);

#ifdef __cplusplus
}

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "framework/ui/browser/screen_frame.h"

namespace kvo::ui {

// One service of the channel list the plus and minus keys walk.
struct EpgChannel {
  int32_t id = 0, channel = 0, remote = 0, service_no = 0, three_digit = 0, branch = 0,
          service_id = 0;
  std::string name;  // valid UTF-8, at most 1023 bytes
};

// The channel after (step +1) or before (-1) the one shown, wrapping; a
// channel shown that is not in the list gives the first (+1) or the last (-1).
const EpgChannel* epglist_step_channel(const std::vector<EpgChannel>& list, const EpgChannel& shown,
                                       int step);

GtkWidget* epglist_view();
int32_t epglist_day();
int32_t epglist_pending();
int32_t epglist_rows();
const EpgChannel& epglist_shown();
GtkWidget* epglist_date_label();
ScreenFrame& epglist_frame();

}  // namespace kvo::ui
#endif
