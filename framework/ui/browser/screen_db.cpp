// The channel-database look-ups of the screens, over the client's readers.
#include "framework/ui/browser/screen_db.h"

#include <cstdio>
#include <cstring>

#include "client/db/kvo_ui_db.h"

#include "framework/ui/kvo_gui_freq.h"
#include "tuner/channel_plan/channel_plan.h"

namespace kvo::ui {

int screen_db_list_position(int32_t* position, int32_t channel, int32_t three_digit,
                            int32_t oneseg) {
  return kvo_isdbt_db_get_dbIndex_onesegIndex(position, channel, three_digit, oneseg) == 0 ? 0 : -1;
}

void screen_db_update_channel_count(int32_t db_index) {
  KVO_UI_ISDBT_Update_ChannelCount(db_index);
}

int32_t screen_db_logo(int32_t channel, int32_t* width, int32_t* height, uint8_t* out) {
  *width = *height = 0;
  int32_t w = 0, h = 0;
  const uint8_t* pixels = kvo_isdbt_logodb_get_img(&w, &h, channel);
  // The reader's buffer is reused by its next call: the pixels are copied.
  if (!pixels || w <= 0 || h <= 0 || static_cast<int64_t>(w) * h * 4 > kLogoBufferSize) return 0;
  const int32_t bytes = w * h * 4;
  std::memcpy(out, pixels, static_cast<size_t>(bytes));
  *width = w;
  *height = h;
  return bytes;
}

GdkPixbuf* screen_db_logo_pixbuf(int32_t channel) {
  int32_t w = 0, h = 0;
  const uint8_t* px = kvo_isdbt_logodb_get_img(&w, &h, channel);
  if (!px || w <= 0 || h <= 0 || static_cast<int64_t>(w) * h * 4 > kLogoBufferSize) return nullptr;
  GdkPixbuf* logo = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  if (!logo) return nullptr;
  // Row by row: the pixbuf's rows may be padded; the reader's buffer is reused
  // by its next call.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(gdk_pixbuf_get_pixels(logo) + y * gdk_pixbuf_get_rowstride(logo), px + y * w * 4,
                static_cast<size_t>(w) * 4);
  return logo;
}

int screen_db_row(int32_t n, int32_t* video_pid, int32_t* channel, int32_t* three_digit) {
  return kvo_isdbt_db_get_videoPIDChannelNumber_byDBindex(video_pid, channel, three_digit, n) == 0
             ? 0
             : -1;
}

int screen_db_min_three_digit(int32_t* three_digit, int32_t video_pid, int32_t channel) {
  return kvo_isdbt_db_get_minThreedigitNumber_ByVideoPID(three_digit, video_pid, channel) == 0 ? 0
                                                                                               : -1;
}

int screen_db_find_three_digit(int32_t* position, int32_t* channel, int32_t* remote,
                               int32_t three_digit) {
  return kvo_isdbt_db_get_ChInfo_bythreedigitnumber(position, channel, remote, three_digit) == 0
             ? 0
             : -1;
}

int screen_db_find_three_digit_on(int32_t* position, int32_t* remote, int32_t three_digit,
                                  int32_t channel) {
  return kvo_isdbt_db_get_ChInfo_bythreedigitnumberChNo(position, remote, three_digit, channel) == 0
             ? 0
             : -1;
}

int32_t screen_channel_plan_index(int32_t number) {
  // The country of the channel-plan record (the user interface never sets it: 0, Japan).
  return kvo_isdbt_freq_find_channel_by_number(ChannelPlanGetState()->working.country_code, number);
}

}  // namespace kvo::ui
