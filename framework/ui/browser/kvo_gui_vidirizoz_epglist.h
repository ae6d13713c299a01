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

#include <span>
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

// Where the cursor stands in the event list's view, kept across the Up and
// Down keys so that the view can be put back as it was when the screen comes
// back from an event's detail: the row of the view the cursor is on (0 at the
// top), and whether the view has followed the cursor down (1) or up (-1)
// since the cursor was last on the first row of the list (0). The view is
// made for kEpgRowsInView rows; `in_view` below is the count of whole rows
// it shows.
inline constexpr int32_t kEpgRowsInView = 6;
struct EpgViewMark {
  int32_t visible = 0;  // 0 to in_view - 1
  int32_t scroll = 0;   // -1, 0 or 1
};

// After Up moved the cursor from row `from` to row `row` (both -1 when there
// is none).
void epglist_mark_up(EpgViewMark& mark, int32_t from, int32_t row);
// After Down moved the cursor from row `from` to row `row`.
void epglist_mark_down(EpgViewMark& mark, int32_t from, int32_t row,
                       int32_t in_view = kEpgRowsInView);

// The rows the cursor is put on, in turn, to show `row` of a list of `count`
// rows where `mark` says it stood; `row` is the last of them. Every row is one
// of the list's (a row past the end stands for the last one); empty when the
// list is.
std::vector<int32_t> epglist_restore_rows(const EpgViewMark& mark, int32_t row, int32_t count,
                                          int32_t in_view = kEpgRowsInView);
// The top row of a view of `in_view` rows over a list of `count` rows,
// starting at the top of the list, once the cursor has been put on each of
// `rows` in turn, the view scrolling just enough to show each.
int32_t epglist_view_top(std::span<const int32_t> rows, int32_t count,
                         int32_t in_view = kEpgRowsInView);

GtkWidget* epglist_view();
const EpgViewMark& epglist_mark();
int32_t epglist_rows_in_view();  // as last measured by Up or Down
int32_t epglist_selected_row();
int32_t epglist_day();
int32_t epglist_pending();
int32_t epglist_rows();
const EpgChannel& epglist_shown();
GtkWidget* epglist_date_label();
ScreenFrame& epglist_frame();

}  // namespace kvo::ui
#endif
