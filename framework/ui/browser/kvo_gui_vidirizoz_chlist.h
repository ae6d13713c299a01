// Channel list (269): the full-seg or the one-seg services of the channel
// database in use under two tabs; Return tunes the row under the cursor and
// the list closes to the player when the set is done (or 5 s later).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int kvo_gui_vidirizoz_chlist_init(void);
void kvo_gui_vidirizoz_chlist_deinit(void);
int32_t kvo_gui_vidirizoz_chlist_process(int32_t event);
int kvo_gui_vidirizoz_chlist_draw_window(void);
void kvo_gui_vidirizoz_chlist_fill_store(int32_t db_index, int32_t list_type);
int32_t kvo_gui_vidirizoz_chlist_event_process(int32_t event);
int32_t kvo_gui_vidirizoz_chlist_wait_event_process(int32_t event);
int kvo_gui_vidirizoz_chlist_cursor_set(void);
int kvo_gui_vidirizoz_chlist_find_current_row(void);
int kvo_gui_vidirizoz_chlist_find_partner_row(int32_t list_type);
void kvo_gui_vidirizoz_chlist_channel_labels_update(void);
void kvo_gui_vidirizoz_chlist_dbicon_update(void);
int kvo_gui_vidirizoz_chlist_fullsegoneseg_change_action(int32_t reason);

#ifdef __cplusplus
}

#include <gtk/gtk.h>

#include <string>

#include "framework/ui/browser/screen_frame.h"

namespace kvo::ui {

// The longest prefix of `bytes` bytes of text that is valid UTF-8 (the
// toolkit drops a text with a cut character whole).
std::string utf8_valid_prefix(const char* text, size_t bytes);

GtkWidget* chlist_view();
int32_t chlist_list_type();
int32_t chlist_cursor_row();
int32_t chlist_shown_rows();
int32_t chlist_db_rows();
ScreenFrame& chlist_frame();

}  // namespace kvo::ui
#endif
