// The channel-database look-ups the screens make, in one place.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdint.h>

namespace kvo::ui {

// Position of (channel, three-digit number) in the one-seg (oneseg 1) or
// full-seg list of the database in use: 0 found, -1 not.
int screen_db_list_position(int32_t* position, int32_t channel, int32_t three_digit,
                            int32_t oneseg);
// Re-reads both list counts of database `db_index` into the UI state.
void screen_db_update_channel_count(int32_t db_index);

// Row n of the current list: video PID, channel and three-digit number (0 read, -1 not).
int screen_db_row(int32_t n, int32_t* video_pid, int32_t* channel, int32_t* three_digit);
// Lowest three-digit number among the services of `channel` on `video_pid`.
int screen_db_min_three_digit(int32_t* three_digit, int32_t video_pid, int32_t channel);
// Row, channel and remote id of a three-digit number in the current list.
int screen_db_find_three_digit(int32_t* position, int32_t* channel, int32_t* remote,
                               int32_t three_digit);
// Row and remote id of a three-digit number on a channel in the current list.
int screen_db_find_three_digit_on(int32_t* position, int32_t* remote, int32_t three_digit,
                                  int32_t channel);

// Channel-plan index of UHF channel number `number` in the plan of the
// channel-plan record's country (0 when not in the plan).
int32_t screen_channel_plan_index(int32_t number);

// The station logo of `channel` as width x height RGBA pixels, copied into
// `out` (at most kLogoBufferSize bytes): its byte count, or 0 when there is no
// logo or its size is 0 or less or beyond the reader's buffer.
inline constexpr int32_t kLogoBufferSize = 10368;
int32_t screen_db_logo(int32_t channel, int32_t* width, int32_t* height, uint8_t* out);
// The station logo of `channel` as a new RGBA pixbuf (the caller drops its
// reference), or nullptr without a logo or with one of no or too large a size.
GdkPixbuf* screen_db_logo_pixbuf(int32_t channel);

}  // namespace kvo::ui
