// Channel scan (261).
#include "framework/ui/browser/kvo_gui_vidirizoz_scan.h"

#include <cstdio>
#include <cstdlib>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_areacode.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_list.h"
#include "framework/ui/browser/list_view.h"
#include "framework/ui/browser/player_internal.h"
#include "framework/ui/browser/scan_progress.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_freq.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"
#include "tuner/channel_plan/channel_plan.h"

using namespace kvo::ui;

namespace {

// Scans a list of channels one at a time and shows progress, signal and the services found.
// build_and_start() draws the page and start_walk() requests the first channel; the answer arrives
// as an event, and next_channel() requests the following one until the list ends or a stop is
// asked for. scan_end() then turns the page into a result page and resets the stored channel
// choice. Event code, main-loop timers and drawing share g_rec, and widgets are touched under the
// GDK lock. A guard timer stands in for an answer that does not come.
constexpr guint kAnimationMs = 1000;
constexpr guint kGuardMs = 20000;
constexpr const char* kFullBar = "/kvo_gtk/share/img/isdbt_signal_progressbar_02.png";
constexpr const char* kEmptyBar = "/kvo_gtk/share/img/isdbt_signal_progressbar_01.png";
// The picture of each animation frame.
constexpr const char* kAnimation[3] = {"/kvo_gtk/share/img/isdbt_scan_ani_02.png",
                                       "/kvo_gtk/share/img/isdbt_scan_ani_03.png",
                                       "/kvo_gtk/share/img/isdbt_scan_ani_01.png"};

// Scan states.
enum : int32_t {
  // A scan goes through kIdle, kStarted, kScanning and, after a stop, kStopRequested; kCompleted
  // or kStopped lasts just for the title in scan_end() before kFinished. The order of the numbers
  // matters: build_and_start() starts a walk for values below kStarted.
  kIdle = 0,
  kFinished = 1,
  kStarted = 2,
  kStopRequested = 3,
  kScanning = 4,
  kCompleted = 5,
  kStopped = 6
};
// What the scan walks.
enum class Walk { kNone, kBand, kArea };

ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_scan");
  return f;
}

// Fields starting with last_ hold what was drawn last, so that unchanged values are not drawn
// again; -1 makes the next value count as new.
struct Record {
  GtkWidget* scrolled = nullptr;
  GtkWidget* view = nullptr;
  GtkWidget* progress_image = nullptr;
  GtkWidget* signal_image = nullptr;
  GdkPixbuf* progress_pixbuf = nullptr;  // over progress_buffer
  GdkPixbuf* signal_pixbuf = nullptr;    // over signal_buffer
  ScanBarPixels full, empty;
  uint8_t* progress_buffer = nullptr;
  uint8_t* signal_buffer = nullptr;
  GtkAdjustment* vadjustment = nullptr;  // the scrolled window's own
  int32_t scan_state = kIdle;
  int32_t channel_count = 0;
  int32_t current_channel = 0;
  int32_t scanned_count = 0;
  // -1 before a window is up, 1 while the scanning page shows, 0 on the result page; it decides
  // what the keys do.
  int32_t phase = -1;
  // Index into kAnimation; -1 ends the animation at its next tick.
  int32_t anim_frame = -1;
  int32_t last_channel = -1, last_fullseg = -1, last_oneseg = -1;
  int32_t fullseg_count = 0, oneseg_count = 0;
  int32_t db_index = 0, country = 0, prefecture = 0, scan_type = 0;
  double last_scroll = -1.0;
  // 1 from the end of the page's building until scan_end(); scan events that arrive while it is 0
  // are ignored.
  int32_t window_built = 0;
  int32_t last_percent = -1, last_signal = -1;
  // kBand steps to the next index, kArea looks channels up by their position, and kNone means that
  // no scan runs, so next_channel() requests nothing.
  Walk walk = Walk::kNone;
};
Record g_rec;
// Makes next_channel() end the walk after the channel in progress.
int32_t g_stop_requested = 0;
// Set when a leaving key stops the scan: scan_end() then returns the screen to go back to instead
// of staying on the result page.
int32_t g_leave_after_stop = 0;

kvo_gui_image_item_t g_background[1];
kvo_gui_image_item_t g_animation[1];
kvo_gui_txt_item_t g_title[1];
kvo_gui_menu_item_t g_boxes[2];  // channel, frequency
kvo_gui_txt_item_t g_cancel[1];
kvo_gui_txt_item_t g_segment_labels[2];
kvo_gui_txt_item_t g_channel_labels[2];
kvo_gui_txt_item_t g_progress_labels[2];  // "Progress", percent
kvo_gui_txt_item_t g_signal_labels[2];    // "Signal", percent
kvo_gui_menu_item_t g_counts[2];          // full-seg, one-seg
kvo_gui_txt_item_t g_ok[1];

// A nonzero result of the action keeps this timer going, while the guard timer's false makes that
// one a one-shot.
kvo::ui::GuiTimer& animation_timer() {
  static kvo::ui::GuiTimer t(
      [] { return kvo_gui_vidirizoz_scan_animation_timer_action(nullptr) != 0; });
  return t;
}

kvo::ui::GuiTimer& guard_timer() {
  static kvo::ui::GuiTimer t([] {
    kvo_gui_vidirizoz_scan_guard_timer_action(nullptr);
    return false;
  });
  return t;
}

const char* ui_text(int32_t row) {
  return get_isdbt_text_data(KVO_ISDBT_Setting_GetLanguage(), row);
}

void set_text(GtkWidget* label, const char* text) {
  if (label && GTK_IS_LABEL(label)) gtk_label_set_text(GTK_LABEL(label), text ? text : "");
}

std::string label_text(GtkWidget* label) {
  return label && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : std::string();
}

bool scanning_state(int32_t s) { return s == kStarted || s == kScanning; }
// kStopRequested counts here but not in scanning_state(), so the last step after a stop is still
// drawn while the channel and signal displays stand still.
bool progress_state(int32_t s) { return s == kStarted || s == kScanning || s == kStopRequested; }

// Menu items whose label is set at run time (caller holds the GDK lock).
void build_boxes(GtkWidget* fixed, kvo_gui_menu_item_t* items, uint32_t count) {
  build_menus(fixed, items, count, 2, 0);
  for (uint32_t i = 0; i < count; ++i) {
    // Blanks the text that make_menu gave the item; the draw functions fill in the values.
    set_text(items[i].label, "");
    if (items[i].label) gtk_misc_set_alignment(GTK_MISC(items[i].label), 0.5f, 0.5f);
  }
}

// A bar image over a work buffer, created on its first drawing (caller holds
// the GDK lock). Without the bar pictures nothing is drawn.
void draw_bar(uint8_t* buffer, GdkPixbuf*& pixbuf, GtkWidget*& image, int32_t x, int32_t y,
              int32_t percent) {
  if (!buffer || !scan_bar_draw(buffer, g_rec.full, g_rec.empty, percent)) return;
  // The pixbuf uses the buffer's memory without copying it, and no free function is given. Drawing
  // into the buffer thus changes the pixbuf, and the buffer has to outlive it.
  if (!pixbuf)
    pixbuf = gdk_pixbuf_new_from_data(buffer, GDK_COLORSPACE_RGB, TRUE, 8, kScanBarWidth,
                                      kScanBarHeight, kScanBarStride, nullptr, nullptr);
  GtkWidget* fixed = frame().fixed();
  if (!pixbuf || !fixed) return;
  if (!image) {
    image = gtk_image_new_from_pixbuf(pixbuf);
    gtk_fixed_put(GTK_FIXED(fixed), image, x, y);
  } else {
    gtk_image_set_from_pixbuf(GTK_IMAGE(image), pixbuf);
    gtk_widget_queue_draw(image);
  }
  gtk_widget_show(image);
}

// Appends to the rows already there and does not look for duplicates. An entry with an empty name,
// or with a service type that has no marker, is left out. The caller holds the GDK lock.
void append_found_rows() {
  GtkTreeModel* model = g_rec.view ? gtk_tree_view_get_model(GTK_TREE_VIEW(g_rec.view)) : nullptr;
  if (!model) return;
  int32_t n = KVO_UI_ISDBT_Get_FoundServiceCount();
  if (n > KVO_FOUND_SERVICE_MAX) n = KVO_FOUND_SERVICE_MAX;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t remote = KVO_UI_ISDBT_Get_FoundService_RemoteID(i);
    const int32_t three_digit = KVO_UI_ISDBT_Get_FoundService_ThreeDigitNo(i);
    const int32_t type = KVO_UI_ISDBT_Get_FoundService_ServiceType(i);
    const int32_t service_id = KVO_UI_ISDBT_Get_FoundService_ServiceID(i);
    const int32_t name_length = KVO_UI_ISDBT_Get_SearchedServiceNameLen(i);
    const char* marker = scan_found_marker(type);
    if (name_length <= 0 || !marker) continue;
    const char* name = KVO_UI_ISDBT_Get_FoundService_Name(i);
    // Padded text for display, 11 as 011; column 5 keeps the plain number.
    gchar* number = g_strdup_printf("%03d", three_digit);
    GtkTreeIter iter;
    gtk_list_store_append(GTK_LIST_STORE(model), &iter);
    gtk_list_store_set(GTK_LIST_STORE(model), &iter, 0, marker, 1, number, 2, name ? name : "", 3,
                       remote, 4, type, 5, three_digit, 6, scan_service_number(service_id), -1);
    g_free(number);
  }
}

// Keeps the last found service in sight (caller holds the GDK lock).
void scroll_to_end() {
  if (!g_rec.scrolled) return;
  if (!g_rec.vadjustment)
    g_rec.vadjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(g_rec.scrolled));
  GtkAdjustment* a = g_rec.vadjustment;
  if (!a) return;
  // The highest scroll value that still fills the page: content 500 high in a page of 225 gives
  // 275. If the content fits, or the end has not moved, the position is left alone.
  const double end = a->upper - a->page_size;
  if (a->upper > a->page_size && end != g_rec.last_scroll) {
    gtk_adjustment_set_value(a, end);
    gtk_scrolled_window_set_vadjustment(GTK_SCROLLED_WINDOW(g_rec.scrolled), a);
    gtk_adjustment_value_changed(a);
    g_rec.last_scroll = end;
  }
}

// Asks for a stop and returns without waiting for it; the page changes when an answer leads
// through next_channel() to scan_end(). The guard timer keeps running, so the stop is carried
// through even if the current channel sends no answer.
void stop_scan() {
  gdk_threads_enter();
  // A tick already waiting for the lock then finds -1 and ends the timer itself.
  g_rec.anim_frame = -1;
  gdk_threads_leave();
  kvo_gui_vidirizoz_scan_anim_timer_stop();
  gdk_threads_enter();
  set_text(g_title[0].label, ui_text(43));
  gdk_threads_leave();
  std::printf("[%s] %s\n", "kvo_gui_vidirizoz_scan_stop", ui_text(43));
  // Noted before the request goes out, so that the answer already finds the stop flag set.
  g_stop_requested = 1;
  g_rec.scan_state = kStopRequested;
  KVO_PVL_VIDIRIZOZ_GUI_ScanStop();
}

// The first channel of the walk: a band range of the plan when entered from
// the player or the scan menu, otherwise the stored prefecture's channels
// (the area-code screens have just chosen or shown it).
void start_walk() {
  Record& r = g_rec;
  const int32_t prev = kvo_gui_get_prev_screen();
  KVO_UI_ISDBT_Set_AreaPrefecture_RegionID(kvo_gui_vidirizoz_areacode_get_region_id(r.prefecture));
  if (prev == KVO_GUI_SCREEN_PLAYER || prev == KVO_GUI_SCREEN_SCAN_MENU) {
    const int32_t flags = r.scan_type == 0 ? 2 : r.scan_type == 1 ? 3 : r.scan_type == 2 ? 15 : 0;
    // lowest starts at the last index and highest at the first, the usual neutral start when
    // looking for a minimum and a maximum.
    int32_t lowest = GetLastChannelIndex();
    int32_t highest = GetFirstChannelIndex();
    // The walk uses the count and the lowest index and steps by one, so the range has to be
    // unbroken: 50 channels from index 13 end at 62.
    r.channel_count = kvo_isdbt_freq_get_band_range(flags, &lowest, &highest);
    r.current_channel = lowest;
    r.walk = Walk::kBand;
    std::printf("[%s] band scan, type %d: %d channels from %d\n",
                "kvo_gui_vidirizoz_scan_draw_window", r.scan_type, r.channel_count,
                r.current_channel);
  } else {
    r.channel_count = GetTotalChannelInfobyAreaCode(static_cast<uint32_t>(r.prefecture));
    r.current_channel = GetChannelInfobyAreaCode(static_cast<uint32_t>(r.prefecture), 0);
    r.walk = Walk::kArea;
    std::printf("[%s] area scan of prefecture %d: %d channels\n",
                "kvo_gui_vidirizoz_scan_draw_window", r.prefecture, r.channel_count);
  }
  // What an earlier scan left is cleared before the first request, so old results cannot mix with
  // the new ones.
  KVO_UI_ISDBT_Clear_ScannedFrequencyInfos();
  KVO_UI_ISDBT_Set_ScannedFrequencyIndex(r.current_channel);
  KVO_UI_ISDBT_Set_SearchProgress(0);
  KVO_UI_ISDBT_Set_SearchFullSegCount(0);
  KVO_UI_ISDBT_Set_SearchOneSegCount(0);
  KVO_UI_ISDBT_Clear_CurrentPresentInfo();
  KVO_UI_ISDBT_Clear_FoundServiceList();
  r.scanned_count = 0;
  if (r.channel_count <= 0) {
    // Nothing to scan: no request, and the scan ends at once.
    r.channel_count = 0;
    return;
  }
  // The second argument is 1 for the first channel of a walk and 0 for those that follow.
  KVO_PVL_VIDIRIZOZ_GUI_ScanSingle(r.current_channel, 1);
  kvo_gui_vidirizoz_scan_guard_timer_start();
}

int build_and_start() {
  Record& r = g_rec;
  // Timers of an earlier run are removed before the fields they read are reset.
  animation_timer().remove();
  guard_timer().remove();
  r.channel_count = r.current_channel = r.scanned_count = 0;
  r.fullseg_count = r.oneseg_count = 0;
  r.anim_frame = r.last_fullseg = r.last_oneseg = -1;
  // These settings are read once here, so the scan and its end work with the same channel list,
  // area and type throughout.
  r.db_index = KVO_ISDBT_Setting_GetChDBIndex();
  r.prefecture = KVO_ISDBT_Setting_GetAreaIndex();
  r.scan_type = KVO_ISDBT_Setting_GetScanType();
  r.country = KVO_UI_ISDBT_Get_CountryCode();
  r.scan_state = kIdle;
  r.window_built = 0;
  r.last_signal = -1;
  r.last_scroll = -1.0;
  r.last_channel = -1;
  r.last_percent = -1;
  r.walk = Walk::kNone;
  // Destroying the window frees both buffers, so a new page allocates them again.
  if (!r.signal_buffer) r.signal_buffer = static_cast<uint8_t*>(std::calloc(1, kScanBarBytes));
  if (!r.progress_buffer) r.progress_buffer = static_cast<uint8_t*>(std::calloc(1, kScanBarBytes));
  scan_bar_load(kFullBar, r.full);
  scan_bar_load(kEmptyBar, r.empty);

  ScreenFrame& f = frame();
  // The GDK lock is held from here to end_window(), as the building functions below need it.
  f.begin_window();
  GtkWidget* fixed = f.fixed();
  g_background[0] =
      make_image({96, 66, 608, 348}, "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_20.png");
  g_title[0] = make_txt(45, {110, 80, 240, 40}, 18);
  g_boxes[0] = make_menu(45, {145, 281, 55, 28}, {145, 281, 55, 28}, 22,
                         "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_17.png",
                         "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_17.png");
  g_boxes[1] = make_menu(45, {214, 281, 112, 28}, {214, 281, 112, 28}, 22,
                         "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_21.png",
                         "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_21.png");
  g_animation[0] = make_image({110, 137, 128, 123}, kAnimation[2]);
  g_cancel[0] = make_txt(27, {493, 370, 100, 22}, 18);
  g_cancel[0].focused = 1;
  g_segment_labels[0] = make_txt(117, {240, 170, 80, 28}, 22);
  g_segment_labels[1] = make_txt(118, {240, 210, 80, 28}, 22);
  g_channel_labels[0] = make_txt(115, {110, 281, 35, 28}, 22);
  g_channel_labels[1] = make_txt(116, {330, 281, 55, 28}, 22);
  g_progress_labels[0] = make_txt(44, {355, 80, 100, 35}, 18);
  g_progress_labels[1] = make_txt(44, {625, 80, 70, 41}, 22);
  g_signal_labels[0] = make_txt(119, {110, 315, 70, 28}, 18);
  g_signal_labels[1] = make_txt(119, {325, 315, 55, 28}, 18);
  g_counts[0] = make_menu(45, {323, 170, 55, 28}, {323, 170, 55, 28}, 22,
                          "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_17.png",
                          "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_17.png");
  g_counts[1] = make_menu(45, {323, 210, 55, 28}, {323, 210, 55, 28}, 22,
                          "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_17.png",
                          "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_17.png");
  build_images(fixed, g_background, 1);
  build_txts(fixed, g_title, 1, 7, 3);
  build_boxes(fixed, g_boxes, 2);
  build_images(fixed, g_animation, 1);
  build_txts(fixed, g_cancel, 1, 2, 3);
  build_txts(fixed, g_segment_labels, 2, 2, 2);
  build_txts(fixed, g_channel_labels, 2, 2, 3);
  build_txts(fixed, g_progress_labels, 2, 2, 0);
  set_text(g_progress_labels[1].label, "0%");
  build_txts(fixed, g_signal_labels, 2, 2, 3);
  set_text(g_signal_labels[1].label, "");
  build_boxes(fixed, g_counts, 2);

  r.view = list_view_new(
      kvo_gui_vidirizoz_list_scan_result_store_new(),
      {.width = 310, .height = 225, .headers = false, .indentation = 5, .base_colour = 1},
      kvo_gui_vidirizoz_list_scan_result_column_setup, &r.scrolled);
  gtk_fixed_put(GTK_FIXED(fixed), r.scrolled, 384, 124);
  f.end_window();

  g_leave_after_stop = 0;
  player::g_bad_signal_count = 0;
  if (r.scan_state < kStarted) {
    player::g_nochannel_state = 0;
    // The state has to change before the walk and the drawing, because the draw functions show
    // nothing in kIdle.
    r.scan_state = kStarted;
    r.anim_frame = 0;
    start_walk();
  }
  kvo_gui_vidirizoz_scan_anim_timer_start();
  gdk_threads_enter();
  kvo_gui_vidirizoz_scan_draw_frequency();
  kvo_gui_vidirizoz_scan_draw_progress();
  kvo_gui_vidirizoz_scan_draw_counts();
  kvo_gui_vidirizoz_scan_draw_signal();
  r.phase = 1;
  r.window_built = 1;
  r.scan_state = kScanning;
  gdk_threads_leave();
  // start_walk() made no request for an empty list, so no answer will come. The event is sent
  // after window_built is 1, because handle() drops it before that.
  if (r.channel_count == 0) kvo_gui_event_send(KVO_GUI_EVENT_PVL_SEARCHINGDONE);
  kvo_gui_set_key_block(0);
  return 0;
}

// Handles the answer for one channel, whether real or sent by the guard timer. On entry
// scanned_count is the number of channels finished before this one.
void next_channel() {
  Record& r = g_rec;
  KVO_UI_ISDBT_Set_State(7);
  guard_timer().remove();
  gdk_threads_enter();
  scroll_to_end();
  gdk_threads_leave();
  if (r.walk == Walk::kNone) return;
  // With 50 channels the test first holds at scanned_count 49, when the last one answers; the
  // count then becomes 50 and progress is drawn for 50 of 50.
  if (r.scanned_count >= r.channel_count - 1 || g_stop_requested) {
    ++r.scanned_count;
    gdk_threads_enter();
    kvo_gui_vidirizoz_scan_draw_progress();
    gdk_threads_leave();
    kvo_gui_event_send(KVO_GUI_EVENT_PVL_SEARCHINGDONE);
    return;
  }
  // Counted before the lookup: GetChannelInfobyAreaCode takes the position in the area's list, and
  // start_walk() has already used position 0.
  ++r.scanned_count;
  if (r.walk == Walk::kBand)
    ++r.current_channel;
  else
    r.current_channel =
        GetChannelInfobyAreaCode(static_cast<uint32_t>(r.prefecture), r.scanned_count);
  KVO_PVL_VIDIRIZOZ_GUI_ScanSingle(r.current_channel, 0);
  gdk_threads_enter();
  kvo_gui_vidirizoz_scan_draw_progress();
  kvo_gui_vidirizoz_scan_draw_frequency();
  gdk_threads_leave();
  kvo_gui_vidirizoz_scan_guard_timer_start();
}

// The screen a stop key returns to, by the screen the scan was entered from.
int32_t leave_target(int32_t prev) {
  switch (prev) {
    case KVO_GUI_SCREEN_SCAN_MENU:
    // The current-area screen leads back to the scan menu, not to itself.
    case KVO_GUI_SCREEN_CUR_AREACODE: return KVO_GUI_SCREEN_SCAN_MENU;
    case KVO_GUI_SCREEN_AREACODE_SETTING: return KVO_GUI_SCREEN_AREACODE_SETTING;
    case KVO_GUI_SCREEN_PLAYER: return KVO_GUI_SCREEN_PLAYER;
    case KVO_GUI_SCREEN_MAINMENU: return KVO_GUI_SCREEN_MAINMENU;
    default: return kStayInEvents;
  }
}

// Closes a scan that ran through or was stopped. The outcome survives in the title alone, since
// the state moves on to kFinished within this call. The result page is built and the settings are
// written even when the screen is about to be left.
int32_t scan_end() {
  Record& r = g_rec;
  kvo_gui_set_key_block(1);
  r.anim_frame = -1;
  r.scanned_count = 0;
  // Both timers go before the lock is taken, since the animation tick takes the same lock.
  kvo_gui_vidirizoz_scan_anim_timer_stop();
  guard_timer().remove();
  gdk_threads_enter();
  const char* title = "";
  if (r.scan_state == kStarted || r.scan_state == kScanning) {
    r.scan_state = kCompleted;
    title = ui_text(49);
  } else if (r.scan_state == kStopRequested) {
    r.scan_state = kStopped;
    title = ui_text(50);
  }
  set_text(g_title[0].label, title);
  // The result page.
  kvo_gui_destroy_widget_txt_all(g_channel_labels, 2);
  kvo_gui_destroy_widget_menu_all(g_boxes, 2);
  kvo_gui_destroy_widget_txt_all(g_signal_labels, 2);
  kvo_gui_destroy_widget(&r.signal_image);
  // From here on handle() ignores late scan events, which would otherwise draw for widgets
  // destroyed above.
  r.window_built = 0;
  GtkWidget* fixed = frame().fixed();
  g_ok[0] = make_txt(26, {275, 370, 100, 22}, 18);
  g_ok[0].focused = 1;
  if (fixed) build_txts(fixed, g_ok, 1, 2, 3);
  kvo_gui_destroy_widget_txt_all(g_cancel, 1);
  r.phase = 0;
  if (fixed) gtk_widget_show_all(fixed);
  gdk_threads_leave();
  std::printf("[%s] %s\n", "kvo_gui_vidirizoz_scan_event_process", title);

  r.scan_state = kFinished;
  g_stop_requested = 0;
  r.last_channel = -1;
  r.channel_count = 0;
  r.walk = Walk::kNone;
  KVO_UI_ISDBT_Set_State(6);
  // These clear the shared values, not the page: the labels keep their totals, as draw_counts does
  // nothing in kFinished.
  KVO_UI_ISDBT_Set_SearchProgress(0);
  KVO_UI_ISDBT_Set_SearchFullSegCount(0);
  KVO_UI_ISDBT_Set_SearchOneSegCount(0);
  KVO_UI_ISDBT_Update_ChannelCount(r.db_index);
  // Positions in the old list mean nothing after a scan, so the choices for the scanned list go
  // back to 0. With a db_index other than 0 or 1 neither pair of settings is touched.
  if (r.db_index == 1) {
    KVO_ISDBT_Setting_SetAutoFullsegIndex(0);
    KVO_ISDBT_Setting_SetAutoOnesegIndex(0);
  } else if (r.db_index == 0) {
    KVO_ISDBT_Setting_SetHomeFullsegIndex(0);
    KVO_ISDBT_Setting_SetHomeOnesegIndex(0);
  }
  KVO_UI_ISDBT_Set_FullSegListIndex(0);
  KVO_UI_ISDBT_Set_OneSegListIndex(0);
  clear_current_channel();
  KVO_ISDBT_Setting_Write();
  kvo_gui_set_key_block(0);
  if (g_leave_after_stop) return leave_target(kvo_gui_get_prev_screen());
  return kStayInEvents;
}

int32_t handle(int32_t event) {
  Record& r = g_rec;
  switch (event) {
    case KVO_GUI_EVENT_PVL_SEARCHPROGRESS:
      if (r.window_built) {
        gdk_threads_enter();
        append_found_rows();
        kvo_gui_vidirizoz_scan_draw_counts();
        kvo_gui_vidirizoz_scan_draw_progress();
        gdk_threads_leave();
      }
      return kStayInEvents;
    case KVO_GUI_EVENT_PVL_SIGNALSTATUS:
      if (r.window_built) {
        gdk_threads_enter();
        kvo_gui_vidirizoz_scan_draw_signal();
        gdk_threads_leave();
      }
      return kStayInEvents;
    case KVO_GUI_EVENT_PVL_SEARCHINGSINGLEDONE:
      if (r.window_built) next_channel();
      return kStayInEvents;
    case KVO_GUI_EVENT_PVL_SEARCHINGDONE: return r.window_built ? scan_end() : kStayInEvents;
    case 'm':
    case kKeyEscape:
    case kKeyF4:
      if (r.phase == 1) {
        kvo_gui_set_key_block(1);  // free again once the scan end is handled
        // A key pressed while a stop is already pending does not ask for it again.
        if (r.window_built && r.scan_state == kScanning) {
          stop_scan();
          g_leave_after_stop = 1;
        }
        return kStayInEvents;
      }
      if (r.phase == 0) {
        kvo_gui_set_key_block(1);
        return r.window_built == 0 ? KVO_GUI_SCREEN_PLAYER : kStayInEvents;
      }
      return kStayInEvents;
    case kKeyReturn:
      if (r.phase == 1) {
        // Return stops without setting g_leave_after_stop, so the result page appears; on that
        // page Return stands for OK and goes to the player.
        if (r.window_built && r.scan_state == kScanning) stop_scan();
        return kStayInEvents;
      }
      if (r.phase == 0) {
        kvo_gui_set_key_block(1);
        return KVO_GUI_SCREEN_PLAYER;
      }
      return kStayInEvents;
    default: return kStayInEvents;
  }
}

// This screen makes no such check, but kOps needs a function in that place.
int32_t no_setdone_check(int32_t) { return kStayInEvents; }

int destroy() { return kvo_gui_vidirizoz_scan_destroy_window(); }

const ScreenOps kOps = {build_and_start, kvo_gui_vidirizoz_scan_event_process, no_setdone_check,
                        destroy, KVO_GUI_SCREEN_STAY};

}  // namespace

namespace kvo::ui {

// Labels are read under the GDK lock and copied into strings, so the result stays valid after the
// widgets are gone. A label that does not exist gives an empty string.
ScanView scan_view() {
  ScanView v;
  gdk_threads_enter();
  v.scan_state = g_rec.scan_state;
  v.phase = g_rec.phase;
  v.channel_count = g_rec.channel_count;
  v.current_channel = g_rec.current_channel;
  v.scanned_count = g_rec.scanned_count;
  v.window_built = g_rec.window_built;
  v.anim_frame = g_rec.anim_frame;
  v.title = label_text(g_title[0].label);
  v.percent = label_text(g_progress_labels[1].label);
  v.signal_percent = label_text(g_signal_labels[1].label);
  v.channel = label_text(g_boxes[0].label);
  v.frequency = label_text(g_boxes[1].label);
  v.fullseg = label_text(g_counts[0].label);
  v.oneseg = label_text(g_counts[1].label);
  v.ok_shown = g_ok[0].label != nullptr;
  v.cancel_shown = g_cancel[0].label != nullptr;
  gdk_threads_leave();
  v.guard_running = guard_timer().running();
  return v;
}

std::vector<ScanFoundRow> scan_found_rows() {
  std::vector<ScanFoundRow> rows;
  gdk_threads_enter();
  GtkTreeModel* model = g_rec.view ? gtk_tree_view_get_model(GTK_TREE_VIEW(g_rec.view)) : nullptr;
  GtkTreeIter iter;
  for (bool ok = model && gtk_tree_model_get_iter_first(model, &iter); ok;
       ok = gtk_tree_model_iter_next(model, &iter)) {
    gchar *marker = nullptr, *number = nullptr, *name = nullptr;
    ScanFoundRow row;
    // The column order is the one append_found_rows() fills. The three strings are fresh copies
    // and are freed below.
    gtk_tree_model_get(model, &iter, 0, &marker, 1, &number, 2, &name, 3, &row.remote, 4, &row.type,
                       5, &row.three_digit, 6, &row.service_no, -1);
    row.marker = marker ? marker : "";
    row.number = number ? number : "";
    row.name = name ? name : "";
    g_free(marker);
    g_free(number);
    g_free(name);
    rows.push_back(row);
  }
  gdk_threads_leave();
  return rows;
}

std::vector<uint8_t> scan_progress_pixels() {
  // Empty until a bar has been drawn: last_percent is -1 after a reset, and the image is created
  // on the first drawing.
  if (!g_rec.progress_buffer || g_rec.last_percent < 0 || !g_rec.progress_image) return {};
  return std::vector<uint8_t>(g_rec.progress_buffer, g_rec.progress_buffer + kScanBarBytes);
}

}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_scan_init(void) {
  frame().set_substate(kSubCreate);
  return kvo_gui_vidirizoz_scan_alloc();
}

int kvo_gui_vidirizoz_scan_alloc(void) {
  // Forgets widgets and buffers without freeing them, so it must not run while a window is up.
  g_rec = Record{};
  g_stop_requested = 0;
  g_leave_after_stop = 0;
  const int rc = frame().alloc();
  frame().set_substate(kSubCreate);
  return rc;
}

void kvo_gui_vidirizoz_scan_deinit(void) {
  animation_timer().remove();
  guard_timer().remove();
  // The window first: its bar images draw from the work buffers.
  frame().deinit([] { destroy(); });
  // Destroying the window may already have freed these and set them to null, which free() accepts.
  std::free(g_rec.progress_buffer);
  std::free(g_rec.signal_buffer);
  g_rec.progress_buffer = g_rec.signal_buffer = nullptr;
}

int32_t kvo_gui_vidirizoz_scan_process(int32_t event) { return frame().step(kOps, event); }

int32_t kvo_gui_vidirizoz_scan_event_process(int32_t event) { return handle(event); }

int kvo_gui_vidirizoz_scan_destroy_window(void) {
  Record& r = g_rec;
  animation_timer().remove();
  guard_timer().remove();
  r.last_signal = -1;
  r.last_scroll = -1.0;
  r.oneseg_count = r.channel_count = r.current_channel = r.scanned_count = 0;
  r.last_channel = r.anim_frame = r.last_fullseg = r.last_oneseg = -1;
  r.fullseg_count = 0;
  r.last_percent = -1;
  r.walk = Walk::kNone;
  frame().destroy([&r] {
    if (r.view) {
      GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(r.view));
      if (model) gtk_list_store_clear(GTK_LIST_STORE(model));
    }
    kvo_gui_destroy_widget_image_all(g_background, 1);
    kvo_gui_destroy_widget_image_all(g_animation, 1);
    kvo_gui_destroy_widget_txt_all(g_title, 1);
    kvo_gui_destroy_widget_menu_all(g_boxes, 2);
    kvo_gui_destroy_widget_txt_all(g_cancel, 1);
    kvo_gui_destroy_widget_txt_all(g_segment_labels, 2);
    kvo_gui_destroy_widget_txt_all(g_channel_labels, 2);
    kvo_gui_destroy_widget_txt_all(g_progress_labels, 2);
    kvo_gui_destroy_widget_txt_all(g_signal_labels, 2);
    kvo_gui_destroy_widget_menu_all(g_counts, 2);
    kvo_gui_destroy_widget_txt_all(g_ok, 1);
    // The images first: they hold the pixbufs over the work buffers.
    kvo_gui_destroy_widget(&r.progress_image);
    kvo_gui_destroy_widget(&r.signal_image);
    kvo_gui_unref_pixbuf(&r.progress_pixbuf);
    kvo_gui_unref_pixbuf(&r.signal_pixbuf);
    std::free(r.progress_buffer);
    std::free(r.signal_buffer);
    r.progress_buffer = r.signal_buffer = nullptr;
    r.full.loaded = r.empty.loaded = false;
    r.vadjustment = nullptr;  // belongs to the scrolled window
    kvo_gui_destroy_widget(&r.view);
    kvo_gui_destroy_widget(&r.scrolled);
  });
  return 0;
}

void kvo_gui_vidirizoz_scan_draw_frequency(void) {
  Record& r = g_rec;
  // The second test covers a walk without channels (0 of 0) and one that is finished, where no
  // channel is current.
  if (!scanning_state(r.scan_state) || r.scanned_count >= r.channel_count) return;
  if (r.current_channel != r.last_channel) {
    const char* name = kvo_isdbt_freq_get_channel_name(r.current_channel);
    set_text(g_boxes[0].label, name ? name : "");
    const std::string mhz =
        scan_frequency_text(kvo_isdbt_freq_get_channel_frequency(r.current_channel));
    set_text(g_boxes[1].label, mhz.c_str());
    for (auto& b : g_boxes)
      if (b.label) gtk_misc_set_alignment(GTK_MISC(b.label), 0.5f, 0.5f);
    r.last_channel = r.current_channel;
  }
  for (auto& b : g_boxes)
    if (b.label) gtk_widget_show(b.label);
}

void kvo_gui_vidirizoz_scan_draw_progress(void) {
  Record& r = g_rec;
  const int32_t p = scan_percent(r.scanned_count, r.channel_count);
  // A first value of 0 still differs from the -1 set at the start, so the bar appears before a
  // channel is done.
  if (!progress_state(r.scan_state) || p == r.last_percent) return;
  draw_bar(r.progress_buffer, r.progress_pixbuf, r.progress_image, 460, 90, p);
  gchar* text = g_strdup_printf("%3d%%", p);
  set_text(g_progress_labels[1].label, text);
  g_free(text);
  r.last_percent = p;
}

void kvo_gui_vidirizoz_scan_draw_counts(void) {
  Record& r = g_rec;
  if (!progress_state(r.scan_state)) return;
  r.fullseg_count = KVO_UI_ISDBT_Get_SearchFullSegCount();
  r.oneseg_count = KVO_UI_ISDBT_Get_SearchOneSegCount();
  if (r.fullseg_count != r.last_fullseg) {
    gchar* text = g_strdup_printf("%03d", r.fullseg_count);
    set_text(g_counts[0].label, text);
    g_free(text);
    r.last_fullseg = r.fullseg_count;
  }
  if (r.oneseg_count != r.last_oneseg) {
    gchar* text = g_strdup_printf("%03d", r.oneseg_count);
    set_text(g_counts[1].label, text);
    g_free(text);
    r.last_oneseg = r.oneseg_count;
  }
}

void kvo_gui_vidirizoz_scan_draw_signal(void) {
  Record& r = g_rec;
  if (!scanning_state(r.scan_state) || KVO_UI_ISDBT_Get_SearchProgress() < 0) {
    // A strength of 0 then counts as already shown and is not drawn next time.
    r.last_signal = 0;
    return;
  }
  const int32_t s = KVO_UI_ISDBT_Get_SignalStrength();
  if (s == r.last_signal) return;
  gchar* text = g_strdup_printf("%3d%%", s);
  set_text(g_signal_labels[1].label, text);
  g_free(text);
  draw_bar(r.signal_buffer, r.signal_pixbuf, r.signal_image, 165, 322, s);
  r.last_signal = s;
}

void kvo_gui_vidirizoz_scan_anim_timer_start(void) {
  animation_timer().remove();
  animation_timer().start(kAnimationMs);
  // The start moves the frame on as well: build_and_start()'s 0 becomes 1, so the first tick shows
  // kAnimation[1] after the kAnimation[2] drawn with the page. From -1 it becomes 0.
  g_rec.anim_frame = g_rec.anim_frame == 2 ? 0 : g_rec.anim_frame + 1;
}

void kvo_gui_vidirizoz_scan_anim_timer_stop(void) { animation_timer().remove(); }

// One animation tick on the main loop: the picture of the frame, then the
// next frame while the scan runs. Nonzero keeps the timer.
int kvo_gui_vidirizoz_scan_animation_timer_action(void*) {
  gdk_threads_enter();
  kvo_gui_image_item_t& it = g_animation[0];
  const int32_t f = g_rec.anim_frame;
  if (it.image && GTK_IS_IMAGE(it.image) && f >= 0 && f <= 2) {
    // The image widget holds its own reference to the picture, so the item's references can go
    // before the next one is loaded.
    kvo_gui_unref_pixbuf(&it.normal_pixbuf);
    kvo_gui_unref_pixbuf(&it.focus_pixbuf);
    it.normal_pixbuf = kvo_gui_load_png(kAnimation[f]);
    gtk_image_set_from_pixbuf(GTK_IMAGE(it.image), it.normal_pixbuf);
  }
  // A stop request or a frame of -1 ends the timer here, without a call to remove it.
  const bool again = scanning_state(g_rec.scan_state) && f >= 0;
  if (again) g_rec.anim_frame = f == 2 ? 0 : f + 1;
  gdk_threads_leave();
  return again ? 1 : 0;
}

void kvo_gui_vidirizoz_scan_guard_timer_start(void) {
  // Starting afresh gives the full 20 s to the channel just requested.
  guard_timer().remove();
  guard_timer().start(kGuardMs);
}

// Sends the event that a finished channel would bring, so next_channel() goes on as usual. With 50
// channels that give no answer, the walk still ends after about 1000 s.
int kvo_gui_vidirizoz_scan_guard_timer_action(void*) {
  std::printf("[%s] channel %d not done within %u ms: going on\n",
              "kvo_gui_vidirizoz_scan_guard_timer_action", g_rec.current_channel, kGuardMs);
  kvo_gui_event_send(KVO_GUI_EVENT_PVL_SEARCHINGSINGLEDONE);
  return 0;
}

}  // extern "C"
