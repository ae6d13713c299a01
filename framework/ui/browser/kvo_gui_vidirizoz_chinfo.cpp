// Channel banner (259).
#include "framework/ui/browser/kvo_gui_vidirizoz_chinfo.h"

#include <cstdio>
#include <cstring>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_chlist.h"
#include "framework/ui/browser/screen_db.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"

using namespace kvo::ui;

namespace kvo::ui {

// Share of the event that has passed, 0 to 100. A clock hour below the start hour is taken as past
// midnight: start 23:30, length 1:00 and clock 00:15 give -1395 + 1440 = 45 minutes, or 75
// percent. A duration hour of 255 stands for an unknown length and gives 0, as does a zero length.
int32_t chinfo_percent(int32_t start_h, int32_t start_m, int32_t dur_h, int32_t dur_m, int32_t h,
                       int32_t m) {
  if (dur_h == 255) return 0;
  const uint32_t d = static_cast<uint32_t>(dur_h * 60 + dur_m);
  if (d == 0) return 0;
  // Unsigned: a clock within the start hour but before the start minute
  // wraps to a large elapsed time and a full bar.
  uint32_t e;
  if (h == start_h)
    e = static_cast<uint32_t>(m - start_m);
  else if (h > start_h)
    e = static_cast<uint32_t>((h - start_h) * 60 + m - start_m);
  else
    e = static_cast<uint32_t>((h - start_h) * 60 + m - start_m + 1440);
  return static_cast<int32_t>(100u * (e < d ? e : d) / d);
}

// Carries once from minutes to hours and once past midnight, which is enough for minutes below 60
// and a sum of hours below 48: 22:50 plus 1:30 becomes 24:20 and then "00:20".
std::string chinfo_end_time(int32_t start_h, int32_t start_m, int32_t dur_h, int32_t dur_m) {
  if (dur_h == 255) return "--:--";
  int32_t mm = start_m + dur_m, hh = start_h + dur_h;
  if (mm > 59) {
    mm -= 60;
    hh += 1;
  }
  if (hh > 23) hh -= 24;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d", hh, mm);
  return buf;
}

// Leaves the restart flag alone, so a pending showing of the whole name still comes first in the
// next step.
void TitleScroll::start(const std::string& name) {
  name_ = name;
  pos_ = 0;
}

// Gives the text for the next scroll position and sets keep to false when the scroll must pause.
// With restart clear, "ABCDEF" gives "BCDEF", "CDEF" and then "DEF", whose 3 bytes end the run and
// set restart. After the pause the first step shows the whole name once, pauses again, and the
// following run moves on.
std::string TitleScroll::step(bool* keep) {
  const size_t len = name_.size();
  if (pos_ == 0 && restart) {
    restart = false;
    *keep = false;
    return name_;
  }
  if (len < 4 || pos_ + 3 >= len) {
    pos_ = 0;
  } else {
    // Skips UTF-8 continuation bytes, so the tail starts at a whole character.
    size_t next = pos_ + 1;  // one whole character on
    while (next < len && (static_cast<unsigned char>(name_[next]) & 0xC0) == 0x80) ++next;
    pos_ = next + 1 >= len ? 0 : next;
  }
  std::string tail = name_.substr(pos_);
  *keep = tail.size() > 3;
  if (!*keep) restart = true;
  return tail;
}

}  // namespace kvo::ui

namespace {

constexpr int32_t kBarW = 560, kBarH = 18;
// In milliseconds: how long the banner stays open, how long a tune is waited for, the pause before
// scrolling, and the time between scroll steps.
constexpr guint kCloseMs = 16000, kWaitMs = 4000, kScrollDelayMs = 1500, kScrollMs = 500;

ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_chinfo");
  return f;
}

enum : int32_t { kCreate = 1, kEvents = 2, kWait = 3, kDestroy = 4 };
// Where the next process call resumes. It becomes 0 when the screen is left, which process treats
// like kCreate.
int32_t g_sub = kCreate;

struct Record {
  GdkPixbuf* filled = nullptr;
  GdkPixbuf* empty = nullptr;
  GdkPixbuf* bar = nullptr;
  int32_t name_len = 0;
  int32_t drawn = 0;
  // Four zeros mean that no event time is known, and progress_update then draws nothing.
  int32_t start_h = 0, start_m = 0, dur_h = 0, dur_m = 0;
  int32_t db_index = 0;
  int32_t logo_shown = 0;
  // Values last drawn, kept to skip needless redraws. -1 forces the next one.
  int32_t last_level = -1, last_percent = -1, last_minute = -1;
} g_rec;

TitleScroll g_scroll;

// Images: title bar, logo, remote number, database icon, caption, video, audio, bar, signal.
enum { kTitleBar, kLogo, kRemote, kDbIcon, kCaption, kVideo, kAudio, kBar, kSignal, kImages };
kvo_gui_image_item_t g_img[kImages];
// Labels: physical channel, three-digit number, name, date, clock, on-air caption, event name, start, end.
enum { kPhys, kNumber, kName, kDate, kClock, kOnAir, kEvent, kStart, kEnd, kLabels };
kvo_gui_txt_item_t g_lbl[kLabels];

// Templates for g_img. An entry is copied from here whenever its widget is rebuilt or removed,
// which also resets its widget and picture fields. Entries without a path get their picture later.
const kvo_gui_image_item_t kImageBoxes[kImages] = {
    make_image({0, 330, 800, 150}, "/kvo_gtk/share/img/isdbt_chinfo_titlebar.png"),
    make_image({5, 335, 72, 40}, "/kvo_gtk/share/img/ISDBT_chinfo_chicon.png"),
    make_image({82, 335, 40, 40}, nullptr),
    make_image({530, 335, 40, 40}, nullptr),
    make_image({680, 385, 40, 40}, nullptr),
    make_image({720, 385, 40, 40}, nullptr),
    make_image({760, 385, 40, 40}, nullptr),
    make_image({85, 445, kBarW, kBarH}, nullptr),
    make_image({750, 435, 44, 36}, "/kvo_gtk/share/img/isdbt_signal_0.png"),
};

void set_label(int32_t i, const std::string& text) {
  if (g_lbl[i].label) gtk_label_set_text(GTK_LABEL(g_lbl[i].label), text.c_str());
}

// (Re)builds image `i` with `path` (none: the widget is removed).
void set_image(int32_t i, const char* path) {
  kvo_gui_destroy_widget_image_all(&g_img[i], 1);
  kvo_gui_release_pixbuf_image_all(&g_img[i], 1);
  g_img[i] = kImageBoxes[i];
  if (!path || !frame().fixed()) return;
  kvo_gui_set_path(g_img[i].normal_path, path);
  kvo_gui_set_path(g_img[i].focus_path, path);
  build_images(frame().fixed(), &g_img[i], 1);
  if (g_img[i].event_box) gtk_widget_show_all(g_img[i].event_box);
}

// Sends an event and does not tear the window down itself, so the banner is destroyed by process
// on its normal way out.
GuiTimer& close_timer() {
  static GuiTimer t([] {
    kvo_gui_event_send(KVO_GUI_EVENT_GO_PLAYER);
    return false;
  });
  return t;
}

void scroll_stop();
void scroll_delay_start();

// Moves the event name one character on per tick. When step asks for a pause, this timer ends and
// the delay timer takes over, which in turn starts this one again; the two alternate until
// something removes them.
GuiTimer& scroll_timer() {
  static GuiTimer t([] {
    gdk_threads_enter();
    bool keep = false;
    const std::string text = g_scroll.step(&keep);
    if (frame().fixed() && g_lbl[kEvent].label) {
      gtk_widget_set_size_request(g_lbl[kEvent].label, 580, 23);
      gtk_label_set_text(GTK_LABEL(g_lbl[kEvent].label), text.c_str());
    }
    gdk_threads_leave();
    if (!keep) scroll_delay_start();
    return keep;
  });
  return t;
}

GuiTimer& scroll_delay_timer() {
  static GuiTimer t([] {
    // Scroll start over a copy of the name shown now.
    scroll_timer().remove();
    const char* n = KVO_UI_ISDBT_Get_CurrentPresentInfo_EventName();
    // The copy keeps a scroll run on one text even if the current event's name changes meanwhile.
    // At most 256 bytes are read.
    g_scroll.start(n ? utf8_valid_prefix(n, strnlen(n, 256)) : std::string());
    scroll_timer().start(kScrollMs);
    return false;
  });
  return t;
}

void scroll_stop() { scroll_timer().remove(); }
// Removes a pending delay first, so repeated calls restart the pause and do not stack up.
void scroll_delay_start() {
  scroll_delay_timer().remove();
  scroll_delay_timer().start(kScrollDelayMs);
}

void channel_labels_update() {
  if (KVO_UI_ISDBT_Get_CurrentChannelCount() <= 0) {
    set_label(kPhys, "");
    set_label(kNumber, "");
    set_label(kName, "");
    return;
  }
  char buf[64];
  const int32_t ch = KVO_UI_ISDBT_Get_ChannelNumber();
  if (ch >= 0) {
    const char* label = KVO_UI_ISDBT_Get_ChannelTableName(ch);
    std::snprintf(buf, sizeof buf, "%sch", label && *label ? label : " ");
    set_label(kPhys, buf);
  } else {
    set_label(kPhys, "");
  }
  const int32_t t = KVO_UI_ISDBT_Get_ThreeDigitNo(), b = KVO_UI_ISDBT_Get_BranchID();
  // The branch is shown one lower than stored, and 0 means no branch: number 11 gives "011" with
  // branch 0 and "011-1" with branch 2.
  if (t >= 0) {
    if (b == 0)
      std::snprintf(buf, sizeof buf, "%03d", t);
    else
      std::snprintf(buf, sizeof buf, "%03d-%d", t, b - 1);
    set_label(kNumber, buf);
  } else {
    set_label(kNumber, "");
  }
  const char* n = KVO_UI_ISDBT_Get_CurrentChannelName();
  set_label(kName, n ? utf8_valid_prefix(n, strnlen(n, 256)) : "");
}

// Redraws the bar when the percentage has changed. It works from the times in g_rec, so
// event_time_update has to run first when the event is new.
void progress_update() {
  if (g_rec.start_h == 0 && g_rec.start_m == 0 && g_rec.dur_h == 0 && g_rec.dur_m == 0) return;
  const int32_t p =
      chinfo_percent(g_rec.start_h, g_rec.start_m, g_rec.dur_h, g_rec.dur_m,
                     KVO_UI_ISDBT_Get_ServiceTime_Hour(), KVO_UI_ISDBT_Get_ServiceTime_Minute());
  if (p == g_rec.last_percent) return;
  if (!g_rec.filled || !g_rec.empty || !g_rec.bar) return;  // without the bar pictures no bar
  const int32_t n = chinfo_bar_columns(p);
  guchar* out = gdk_pixbuf_get_pixels(g_rec.bar);
  const int out_stride = gdk_pixbuf_get_rowstride(g_rec.bar);
  const guchar* f = gdk_pixbuf_get_pixels(g_rec.filled);
  const guchar* e = gdk_pixbuf_get_pixels(g_rec.empty);
  const int fs = gdk_pixbuf_get_rowstride(g_rec.filled), es = gdk_pixbuf_get_rowstride(g_rec.empty);
  // Builds each row from the first n pixels of the filled picture and the rest of the empty one,
  // at 4 bytes per pixel. The three pictures may have different strides, so each row start is
  // computed from its own. The count n must lie within 0 and kBarW.
  for (int y = 0; y < kBarH; ++y) {
    std::memcpy(out + y * out_stride, f + y * fs, static_cast<size_t>(n) * 4);
    std::memcpy(out + y * out_stride + n * 4, e + y * es + n * 4,
                static_cast<size_t>(kBarW - n) * 4);
  }
  // The widget is made on first use or after progress_hide; later changes just give it the new
  // pixels.
  if (!g_img[kBar].image) {
    g_img[kBar] = kImageBoxes[kBar];
    g_img[kBar].image = gtk_image_new();
    kvo_gui_create_eventbox_image_all(&g_img[kBar], 1, 0);
    kvo_gui_put_widget_image_all(frame().fixed(), &g_img[kBar], 1);
  }
  gtk_image_set_from_pixbuf(GTK_IMAGE(g_img[kBar].image), g_rec.bar);
  if (g_img[kBar].event_box) gtk_widget_show_all(g_img[kBar].event_box);
  // Recorded after drawing, so a call that left early for want of pictures does not count as
  // drawn.
  g_rec.last_percent = p;
}

void progress_hide() {
  // Removes the widget while the pixels stay in g_rec.bar, from which progress_update can build it
  // again.
  kvo_gui_destroy_widget_image_all(&g_img[kBar], 1);
  g_img[kBar] = kImageBoxes[kBar];
  g_rec.last_percent = 0;
}

void clock_update() {
  const int32_t mjd = KVO_UI_ISDBT_Get_ServiceTime_MJD(), y = KVO_UI_ISDBT_Get_ServiceTime_Year(),
                mo = KVO_UI_ISDBT_Get_ServiceTime_Month(), d = KVO_UI_ISDBT_Get_ServiceTime_Day(),
                h = KVO_UI_ISDBT_Get_ServiceTime_Hour(), mi = KVO_UI_ISDBT_Get_ServiceTime_Minute();
  // The minute decides whether anything is redrawn, so repeated time updates within one minute
  // stop here, before the progress bar too.
  if (mi == g_rec.last_minute) return;
  g_rec.last_minute = mi;
  // All fields zero means that no service time has been received, so the labels are blanked and no
  // zero date is shown.
  if (!mjd && !y && !mo && !d && !h && !mi) {
    set_label(kDate, "");
    set_label(kClock, "");
  } else {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d.%02d.%02d", y, mo, d);
    set_label(kDate, buf);
    std::snprintf(buf, sizeof buf, "%02d:%02d", h, mi);
    set_label(kClock, buf);
  }
  progress_update();
}

// Refreshes the event times in g_rec and the start and end labels. A zero duration blanks both
// labels.
void event_time_update() {
  if (!frame().fixed()) return;
  kvo_isdbt_epgdb_get_CurrEPGInfo_TimeInfo_current(&g_rec.start_h, &g_rec.start_m, &g_rec.dur_h,
                                                   &g_rec.dur_m);
  if (g_rec.dur_h == 0 && g_rec.dur_m == 0) {
    set_label(kStart, "");
    set_label(kEnd, "");
    return;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d", g_rec.start_h, g_rec.start_m);
  set_label(kStart, buf);
  set_label(kEnd, chinfo_end_time(g_rec.start_h, g_rec.start_m, g_rec.dur_h, g_rec.dur_m));
}

void event_name_update() {
  if (!frame().fixed()) return;
  const int32_t len = KVO_UI_ISDBT_Get_CurrentPresentNameLen();
  const char* name = KVO_UI_ISDBT_Get_CurrentPresentInfo_EventName();
  if ((KVO_UI_ISDBT_Get_CurrentEPGInfo_IsUpdated() == 1 ||
       KVO_UI_ISDBT_Get_EPGInfo_NeedRequested() == 1) &&
      KVO_UI_ISDBT_Get_CurrentChannelCount() > 0 && name && len > 0) {
    set_label(kOnAir, std::string(get_isdbt_text_data(KVO_ISDBT_Setting_GetLanguage(), 120)) + ":");
    set_label(kEvent, utf8_valid_prefix(name, static_cast<size_t>(len)));
    // Length in bytes, which callers compare with TitleScroll::kScrollOver to decide whether the
    // name has to scroll.
    g_rec.name_len = len;
  } else {
    set_label(kOnAir, "");
    set_label(kEvent, "");
  }
}

// An index other than 0 or 1 leaves the present icon in place.
void dbicon_update() {
  if (g_rec.db_index == 0)
    set_image(kDbIcon, "/kvo_gtk/share/img/isdbt_home.png");
  else if (g_rec.db_index == 1)
    set_image(kDbIcon, "/kvo_gtk/share/img/isdbt_car.png");
}

void signal_icon_update() {
  // Without a valid signal the level counts as 0, so a stale reading is not shown.
  const int32_t level = KVO_UI_ISDBT_Get_SignalValid() != 0 ? KVO_UI_ISDBT_Get_SignalLevel() : 0;
  if (level == g_rec.last_level) return;
  g_rec.last_level = level;
  // A level outside 0 to 5 has no picture and leaves the icon as it is.
  if (level < 0 || level > 5) return;
  char path[KVO_GUI_PATH_SIZE];
  std::snprintf(path, sizeof path, "/kvo_gtk/share/img/isdbt_signal_%d.png", level);
  set_image(kSignal, path);
}

void av_icons_update() {
  const int32_t state = KVO_UI_ISDBT_Get_State();
  if (state == 3 || state == 4) return;
  set_image(kCaption, KVO_UI_ISDBT_Get_ChannelInfo_Subtitle() != 0
                          ? "/kvo_gtk/share/img/isdbt_caption_on.png"
                          : "/kvo_gtk/share/img/isdbt_caption_off.png");
  // Values 0 and 1 remove the icon, while a value not listed keeps the present one; the audio
  // switch below likewise keeps it. Callers that need a clean start clear the icons first.
  switch (KVO_UI_ISDBT_Get_ChannelInfo_VideoRes()) {
    case 0:
    case 1: set_image(kVideo, nullptr); break;
    case 2: set_image(kVideo, "/kvo_gtk/share/img/isdbt_video_sd.png"); break;
    case 3: set_image(kVideo, "/kvo_gtk/share/img/isdbt_video_hd.png"); break;
    default: break;
  }
  switch (KVO_UI_ISDBT_Get_ChannelInfo_AudioChType()) {
    case 0: set_image(kAudio, nullptr); break;
    case 1: set_image(kAudio, "/kvo_gtk/share/img/isdbt_audio_m.png"); break;
    case 2: set_image(kAudio, "/kvo_gtk/share/img/isdbt_audio_s.png"); break;
    case 3: set_image(kAudio, "/kvo_gtk/share/img/isdbt_audio_d.png"); break;
    default: break;
  }
}

// The station logo over the raw base picture; the pixels are copied out of
// the reader's buffer, which its next call reuses. 0, or -1 without a logo.
int logo_load(int32_t channel) {
  GdkPixbuf* logo = screen_db_logo_pixbuf(channel);
  if (!logo) return -1;
  kvo_gui_destroy_widget_image_all(&g_img[kLogo], 1);
  kvo_gui_release_pixbuf_image_all(&g_img[kLogo], 1);
  g_img[kLogo] = kImageBoxes[kLogo];
  kvo_gui_create_widget_pixbuf_image_for_rawdata(&g_img[kLogo], 1);
  // Without a base picture there is nothing to place the logo in, so the reference is dropped
  // before leaving. The old logo is already gone by then.
  if (!g_img[kLogo].normal_pixbuf) {
    g_object_unref(logo);
    return -1;
  }
  kvo_gui_create_widget_image_all(&g_img[kLogo], 1);
  kvo_gui_create_eventbox_image_all(&g_img[kLogo], 1, 0);
  gtk_image_set_from_pixbuf(GTK_IMAGE(g_img[kLogo].image), logo);
  // The image widget holds its own reference, so this one can be released.
  g_object_unref(logo);
  kvo_gui_put_widget_image_all(frame().fixed(), &g_img[kLogo], 1);
  gtk_widget_show_all(g_img[kLogo].event_box);
  // Stops later logo events from loading the logo again until a switch or a new window clears the
  // flag.
  g_rec.logo_shown = 1;
  return 0;
}

void remote_update() {
  const int32_t r = KVO_UI_ISDBT_Get_RemoteID();
  // Pictures are used for 1 to 12, with two digits in the name: 7 loads isdbt_number_07.png. Other
  // values remove the icon.
  if (r >= 1 && r <= 12) {
    char path[KVO_GUI_PATH_SIZE];
    std::snprintf(path, sizeof path, "/kvo_gtk/share/img/isdbt_number_%02d.png", r);
    set_image(kRemote, path);
  } else {
    set_image(kRemote, nullptr);
  }
}

// After a segment switch: everything of the service drawn again.
void redraw_after_switch() {
  gdk_threads_enter();
  g_rec.last_percent = -1;
  set_image(kCaption, nullptr);
  set_image(kAudio, nullptr);
  set_image(kVideo, nullptr);
  kvo_gui_destroy_widget_image_all(&g_img[kLogo], 1);
  kvo_gui_release_pixbuf_image_all(&g_img[kLogo], 1);
  g_img[kLogo] = kImageBoxes[kLogo];
  g_rec.logo_shown = 0;
  if (KVO_UI_ISDBT_Get_ChannelNumber() >= 0) logo_load(KVO_UI_ISDBT_Get_ChannelNumber());
  remote_update();
  signal_icon_update();
  channel_labels_update();
  progress_hide();
  set_label(kStart, "");
  set_label(kEnd, "");
  set_label(kEvent, "");
  gdk_threads_leave();
  scroll_delay_timer().remove();
  scroll_stop();
  // Forgets the old name's length and makes the next scroll begin with the whole name.
  g_rec.name_len = 0;
  g_scroll.restart = true;
  close_timer().remove();
  // The banner gets its full display time again after a switch.
  close_timer().start(kCloseMs);
}

// True once update_all has filled the window. Handlers check it so that events arriving earlier do
// not touch unfinished widgets.
bool window_drawn() { return frame().fixed() && g_rec.drawn == 1; }

int32_t db_update_event() {
  // The index goes into the snapshot before the common handler runs and is read back afterwards,
  // so a change made there reaches g_rec.
  frame().snapshot().db_index = g_rec.db_index;
  frame().common_event(KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY);
  g_rec.db_index = frame().snapshot().db_index;
  return kStayInEvents;
}

// Clears the three icons first because av_icons_update can return early or meet a value it does
// not know, and the old icons would then remain.
void channel_info_event() {
  gdk_threads_enter();
  set_image(kCaption, nullptr);
  set_image(kAudio, nullptr);
  set_image(kVideo, nullptr);
  av_icons_update();
  gdk_threads_leave();
}

// Stops the timers before the widgets go, because their callbacks write to the labels or start one
// another. The bar pictures belong to g_rec and are released here as well.
void destroy() {
  close_timer().remove();
  frame().timer_remove();
  scroll_delay_timer().remove();
  scroll_stop();
  g_rec.name_len = 0;
  g_scroll.restart = true;
  frame().destroy([] {
    g_rec.logo_shown = 0;
    g_rec.drawn = 0;
    kvo_gui_destroy_widget_image_all(g_img, kImages);
    kvo_gui_release_pixbuf_image_all(g_img, kImages);
    kvo_gui_destroy_widget_txt_all(g_lbl, kLabels);
    kvo_gui_unref_pixbuf(&g_rec.filled);
    kvo_gui_unref_pixbuf(&g_rec.empty);
    kvo_gui_unref_pixbuf(&g_rec.bar);
  });
  g_rec.last_percent = g_rec.last_level = -1;
}

}  // namespace

namespace kvo::ui {
GtkWidget* chinfo_bar_image() { return g_img[kBar].image; }
// Gives null for an index outside the label range.
GtkWidget* chinfo_label(int32_t i) { return i >= 0 && i < kLabels ? g_lbl[i].label : nullptr; }
int32_t chinfo_last_percent() { return g_rec.last_percent; }
ScreenFrame& chinfo_frame() { return frame(); }
}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_chinfo_init(void) {
  g_sub = kCreate;
  // Overwrites the picture pointers without releasing them, so this must not run while a window is
  // up.
  g_rec = Record{};
  g_scroll = TitleScroll{};
  // Lets the frame start the same tune timeout during a switch that process uses for its wait
  // state.
  frame().switch_options.start_timer = [] { frame().timer_create(kWaitMs); };
  return frame().alloc();
}

void kvo_gui_vidirizoz_chinfo_deinit(void) {
  close_timer().remove();
  scroll_delay_timer().remove();
  scroll_stop();
  frame().deinit(destroy);
}

// Drives the banner as a state machine: create the window, handle events, and wait while a tune is
// running. Handler results choose the path: kStayInEvents returns to the caller in the event
// state, kTuneRequested enters the wait, and another value is the next screen, for which the
// window is destroyed first. From the wait handler the same two values mean that the wait is over
// or goes on.
int32_t kvo_gui_vidirizoz_chinfo_process(int32_t event) {
  int32_t s = g_sub == 0 ? kCreate : g_sub;
  int32_t result = KVO_GUI_SCREEN_STAY;
  if (s == kCreate) {
    kvo_gui_set_key_block(1);
    kvo_gui_vidirizoz_chinfo_draw_window();
    kvo_gui_set_key_block(0);
    // The event that opened the screen is dropped, so it is not also taken as input to the new
    // window.
    event = 0;
    s = kEvents;
  }
  for (;;) {
    if (s == kEvents) {
      const int32_t r = kvo_gui_vidirizoz_chinfo_event_process(event);
      if (r == kStayInEvents) {
        g_sub = kEvents;
        return KVO_GUI_SCREEN_STAY;
      }
      if (r == kTuneRequested) {
        frame().timer_create(kWaitMs);
        s = kWait;
        // The same event then goes to the wait handler. The dual-channel event matches none of its
        // cases, so the call returns with g_sub at kWait.
        continue;
      }
      result = r;
      break;
    }
    const int32_t r = kvo_gui_vidirizoz_chinfo_wait_event_process(event);
    if (r == kTuneRequested) {
      g_sub = kWait;
      return KVO_GUI_SCREEN_STAY;
    }
    kvo_gui_set_key_block(0);
    s = kEvents;
    // Cleared so that the event that ended the wait is not handled a second time.
    event = 0;
  }
  destroy();
  // Undoes the block set by the handler that left the screen, which holds keys back during the
  // teardown.
  kvo_gui_set_key_block(0);
  g_sub = 0;
  return result;
}

int kvo_gui_vidirizoz_chinfo_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  g_rec.filled = kvo_gui_load_png("/kvo_gtk/share/img/isdbt_chinfo_progressbar_02.png");
  g_rec.empty = kvo_gui_load_png("/kvo_gtk/share/img/isdbt_chinfo_progressbar_01.png");
  // progress_update copies raw rows of kBarW pixels at 4 bytes each, so a smaller picture or one
  // without alpha would be read out of bounds. If either picture fails, both are dropped and the
  // banner has no bar.
  auto fits = [](GdkPixbuf* p) {
    return p && gdk_pixbuf_get_width(p) >= kBarW && gdk_pixbuf_get_height(p) >= kBarH &&
           gdk_pixbuf_get_n_channels(p) == 4;
  };
  if (!fits(g_rec.filled) || !fits(g_rec.empty)) {
    kvo_gui_unref_pixbuf(&g_rec.filled);
    kvo_gui_unref_pixbuf(&g_rec.empty);
  }
  g_rec.bar = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kBarW, kBarH);
  // gdk_pixbuf_new leaves the pixels uninitialised; 0 makes them transparent.
  if (g_rec.bar) gdk_pixbuf_fill(g_rec.bar, 0);
  g_rec.logo_shown = 0;
  // Makes the first update draw the signal, clock and bar whatever their values are.
  g_rec.last_level = g_rec.last_minute = g_rec.last_percent = -1;
  g_rec.start_h = g_rec.start_m = g_rec.dur_h = g_rec.dur_m = 0;
  g_rec.db_index = KVO_ISDBT_Setting_GetChDBIndex();
  g_rec.name_len = 0;
  g_scroll = TitleScroll{};
  // Must come before the first image is built, since logo_load and set_image work on these
  // entries.
  for (int32_t i = 0; i < kImages; ++i) g_img[i] = kImageBoxes[i];
  build_images(f.fixed(), &g_img[kTitleBar], 1);
  if (KVO_UI_ISDBT_Get_ChannelNumber() >= 0 && !g_rec.logo_shown)
    logo_load(KVO_UI_ISDBT_Get_ChannelNumber());
  remote_update();
  dbicon_update();
  build_images(f.fixed(), &g_img[kSignal], 1);
  const Box boxes[kLabels] = {{132, 335, 70, 40},  {212, 335, 80, 40}, {302, 335, 228, 40},
                              {570, 335, 150, 40}, {720, 335, 80, 40}, {0, 385, 98, 40},
                              {98, 385, 580, 40},  {5, 435, 75, 40},   {652, 435, 75, 40}};
  const int32_t fonts[kLabels] = {25, 25, 25, 25, 25, 20, 20, 25, 25};
  for (int32_t i = 0; i < kLabels; ++i) g_lbl[i] = make_txt(1, boxes[i], fonts[i]);
  build_txts(f.fixed(), g_lbl, kLabels, 2, 3);
  // Needs the frame's container and the labels, so it comes after both have been built.
  kvo_gui_vidirizoz_chinfo_update_all();
  f.end_window();
  close_timer().remove();
  close_timer().start(kCloseMs);
  return 0;
}

// Fills the whole window from the current state. It does nothing without a window, and the event
// part is skipped unless event data has been updated or requested.
void kvo_gui_vidirizoz_chinfo_update_all(void) {
  if (!frame().fixed()) return;
  const int32_t count = KVO_UI_ISDBT_Get_CurrentChannelCount();
  dbicon_update();
  signal_icon_update();
  channel_labels_update();
  if (KVO_UI_ISDBT_Get_CurrentEPGInfo_IsUpdated() == 1 ||
      KVO_UI_ISDBT_Get_EPGInfo_NeedRequested() == 1) {
    // Comes before clock_update, which draws the progress bar from the times read here.
    event_time_update();
    event_name_update();
    if (g_rec.name_len > static_cast<int32_t>(TitleScroll::kScrollOver)) scroll_delay_start();
  }
  clock_update();
  if (count > 0) av_icons_update();
  // From here on, window_drawn lets event handlers update the window.
  g_rec.drawn = 1;
}

// Handles one event while the banner is up. It returns kStayInEvents, kTuneRequested after a
// switch that has to be waited for, or the screen to go to. Handlers take the GDK lock around
// widget changes and start timers after releasing it.
int32_t kvo_gui_vidirizoz_chinfo_event_process(int32_t event) {
  switch (event) {
    case 'm':
    case kKeyEscape:
    case kKeyF4:
    // Keys stay blocked until process has destroyed the window.
    case KVO_GUI_EVENT_GO_PLAYER: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_PLAYER;
    case KVO_GUI_EVENT_PVL_EPGUPDATEDONE:
      if (window_drawn()) {
        gdk_threads_enter();
        // The times are read before progress_update so that the bar matches the new event.
        event_time_update();
        event_name_update();
        progress_update();
        gdk_threads_leave();
        if (g_rec.name_len > static_cast<int32_t>(TitleScroll::kScrollOver)) scroll_delay_start();
      }
      return kStayInEvents;
    case KVO_GUI_EVENT_PVL_SIGNALSTATUS:
      if (frame().fixed()) {
        gdk_threads_enter();
        signal_icon_update();
        gdk_threads_leave();
      }
      return kStayInEvents;
    case KVO_GUI_EVENT_PVL_SERVICETIMEUPDATE:
      if (window_drawn()) {
        gdk_threads_enter();
        clock_update();
        gdk_threads_leave();
      }
      return kStayInEvents;
    case NOTIFY_CHANGE_DUAL_CHANNEL: {
      if (!window_drawn()) return kStayInEvents;
      kvo_gui_set_key_block(1);
      // Keeps the banner from closing during the switch; redraw_after_switch starts the timer
      // again.
      close_timer().remove();
      SegSnapshot& snap = frame().snapshot();
      // The snapshot must hold the present settings before auto_switch runs on the frame it
      // belongs to.
      snap.db_index = g_rec.db_index;
      snap.audio_index = KVO_ISDBT_Setting_GetField00();
      snap.dual_mono = KVO_ISDBT_Setting_GetField04();
      snap.screen_mode = KVO_ISDBT_Setting_GetScreenMode();
      const int r = frame().auto_switch(1);
      // A result of 1 means a tune is under way: keys stay blocked until the wait ends, and the
      // flag makes the wait handler ask for event data then. With another result, keys are
      // released at once.
      if (r == 1)
        KVO_UI_ISDBT_Set_EPGInfo_NeedRequested(1);
      else
        kvo_gui_set_key_block(0);
      redraw_after_switch();
      return r == 1 ? kTuneRequested : kStayInEvents;
    }
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return db_update_event();
    case KVO_GUI_EVENT_PVL_CHANNELINFOUPDATED:
      if (window_drawn()) channel_info_event();
      return kStayInEvents;
    case KVO_GUI_EVENT_PVL_EPGUPDATED:
      // Draws nothing itself: it asks for the event data, and the labels change when
      // KVO_GUI_EVENT_PVL_EPGUPDATEDONE arrives.
      g_rec.name_len = 0;
      g_scroll.restart = true;
      KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate(0, KVO_UI_ISDBT_Get_ChannelNumber(),
                                      KVO_UI_ISDBT_Get_ServiceID(), 1);
      return kStayInEvents;
    case KVO_GUI_EVENT_PVL_LOGOUPDATED:
      // Loads a logo that arrives late, unless one is already shown or no channel is set.
      if (window_drawn() && !g_rec.logo_shown && KVO_UI_ISDBT_Get_ChannelNumber() >= 0) {
        gdk_threads_enter();
        logo_load(KVO_UI_ISDBT_Get_ChannelNumber());
        gdk_threads_leave();
      }
      return kStayInEvents;
    default: return kStayInEvents;
  }
}

// Handles events while a tune is running. A finished tune and a timeout end the wait in the same
// way, except that the finished one also sets the state to 2. Keys and other events fall to the
// default and are ignored.
int32_t kvo_gui_vidirizoz_chinfo_wait_event_process(int32_t event) {
  switch (event) {
    case KVO_GUI_EVENT_PVL_SETDONE: KVO_UI_ISDBT_Set_State(2); [[fallthrough]];
    case KVO_GUI_EVENT_WAIT_TIMEOUT:
      frame().timer_remove();
      // Event data is requested after the wait, so the channel and service ids are read once the
      // tune has ended or timed out.
      if (KVO_UI_ISDBT_Get_EPGInfo_NeedRequested() == 1)
        KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate(0, KVO_UI_ISDBT_Get_ChannelNumber(),
                                        KVO_UI_ISDBT_Get_ServiceID(), 1);
      kvo_gui_set_key_block(0);
      return kStayInEvents;
    // The helper's result is dropped on purpose, as returning it would end the wait early.
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: db_update_event(); return kTuneRequested;
    case KVO_GUI_EVENT_PVL_CHANNELINFOUPDATED:
      if (window_drawn()) channel_info_event();
      return kTuneRequested;
    default: return kTuneRequested;
  }
}

int kvo_gui_vidirizoz_chinfo_fullsegoneseg_change_action(int32_t reason) {
  // Passes the reason straight on. Unlike the dual-channel event, it neither fills the snapshot
  // nor redraws the banner here.
  return frame().auto_switch(reason);
}

}  // extern "C"
