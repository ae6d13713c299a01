// EPG detail (263).
#include "framework/ui/browser/kvo_gui_vidirizoz_epglist_detail.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/db/db_query.h"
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

using namespace kvo::ui;

namespace {

// Shows one programme's details on the EPG detail screen: heading, clock, date, time range and a
// scrolling text. The process function drives it: on first entry it fetches the selected event
// into g_rec and draws the window, and later calls pass events to event_process until that names
// another screen. Drawing looks the event up in the EPG database, fills the labels from the row
// and composes the body text from an EpgDetail. Window, labels and timer are file-wide state, so
// one instance exists at a time, and init or alloc must come before process.
const char* const kGenres[12] = {"News",
                                 "Sports",
                                 "Information/Tabloid Show",
                                 "Drama",
                                 "Music",
                                 "Variety Show",
                                 "Movie",
                                 "Animation/Special effects",
                                 "Documentary/Literacy",
                                 "Play/Performance",
                                 "Hobby/Education",
                                 "Welfare"};
// Indexed by mode - 1: mode 1 is "mono", 3 is "stereo" and 4 to 10 all read "multi".
const char* const kAudioModes[10] = {"mono",  "dual mono", "stereo", "multi", "multi",
                                     "multi", "multi",     "multi",  "multi", "multi"};

// Text cut to `limit` - 1 bytes at most, at a character boundary.
std::string bounded(const std::string& s, size_t limit) {
  // A limit of 0 would wrap round and cut nothing, so callers must pass at least 1.
  return utf8_valid_prefix(s.data(), std::min(s.size(), limit - 1));
}

}  // namespace

namespace kvo::ui {

// Adds the duration to the start and drops seconds, carrying at most one minute from them. For
// 22:50:30 plus 1:20:40 the seconds sum to 70, so 21 minutes are added: 71 becomes 11 with an hour
// carried, and hour 24 wraps to 0, giving "22:50 ~ 00:11".
std::string epg_time_range(int32_t h, int32_t m, int32_t s, int32_t dh, int32_t dm, int32_t ds) {
  if (h == 255 && m == 255) return "--:-- ~";
  dh = std::min(dh, 24);
  dm = std::min(dm, 60);
  ds = std::min(ds, 60);
  if (s + ds > 59) dm += 1;
  int32_t em = m + dm;
  if (em > 59) {
    em -= 60;
    dh += 1;
  }
  int32_t eh = h + dh;
  if (eh > 23) eh -= 24;
  char buf[48];
  // A zero duration and one of exactly 24 hours both end on the start's hour and minute, and then
  // no end is shown.
  if (eh == h && em == m)
    std::snprintf(buf, sizeof buf, "%02d:%02d ~", h, m);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d ~ %02d:%02d", h, m, eh, em);
  return buf;
}

// The bounds check keeps the index inside the 12 names, so values such as 12 to 15 leave the genre
// line blank.
const char* epg_genre_name(int32_t genre) { return genre >= 0 && genre < 12 ? kGenres[genre] : ""; }
const char* epg_audio_mode_name(int32_t mode) {
  return mode >= 1 && mode <= 10 ? kAudioModes[mode - 1] : kAudioModes[0];
}

// Builds headed sections first and the genre, audio and video summary last, skipping an empty name
// or extended text. Each text is capped before joining. With all three at their caps the sections
// alone take 2583 bytes, so the default limit of 2560 cuts from the end, where the summary sits.
std::string epg_compose_detail(const EpgDetail& d, size_t limit) {
  std::string out = "[Content]\n";
  if (!d.name.empty()) out += bounded(d.name, 512) + "\n";
  out += d.text.empty() ? "\n\n" : bounded(d.text, 1024) + "\n\n";
  if (!d.extended.empty()) out += "[Content2]\n" + bounded(d.extended, 1024) + "\n\n";
  char summary[256];
  const char* video = kvo_gui_vidirizoz_epglist_detail_video_format_name2(d.video);
  // A language code of 0 means none given. If only the second is set, the two-language form is
  // still used and the first reads "etc".
  if (d.lang1 == 0 && d.lang2 == 0)
    std::snprintf(summary, sizeof summary, "Genre : %s\nAudio : %s\nVideo : %s",
                  epg_genre_name(d.genre), epg_audio_mode_name(d.audio_mode), video);
  else if (d.lang2 != 0)
    std::snprintf(summary, sizeof summary, "Genre : %s\nAudio : %s, %s + %s\nVideo : %s",
                  epg_genre_name(d.genre), epg_audio_mode_name(d.audio_mode),
                  kvo_gui_vidirizoz_epglist_detail_lang_name(d.lang1),
                  kvo_gui_vidirizoz_epglist_detail_lang_name(d.lang2), video);
  else
    std::snprintf(summary, sizeof summary, "Genre : %s\nAudio : %s, %s\nVideo : %s",
                  epg_genre_name(d.genre), epg_audio_mode_name(d.audio_mode),
                  kvo_gui_vidirizoz_epglist_detail_lang_name(d.lang1), video);
  out += summary;
  return bounded(out, limit);
}

}  // namespace kvo::ui

namespace {

// How long a channel switch may take before guard_timer gives up waiting for it.
constexpr guint kGuardMs = 7000;

ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_epglist_detail");
  return f;
}

// The selected event's keys, as filled by process, and the widgets draw_window makes. A null view
// means there is no text to scroll.
struct Record {
  GtkWidget* scrolled = nullptr;
  GtkWidget* view = nullptr;
  // -1 matches no real hour or minute, so it marks a clock not yet drawn.
  int32_t clock_h = -1, clock_m = -1;
  int32_t channel = 0, service_no = 0, three_digit = 0, branch = 0, event_id = 0, remote = 0;
  std::string channel_name;
} g_rec;
// 0 or 1 makes the next process call draw the window; 2 means it is up and events go straight to
// event_process.
int32_t g_sub = 1;

// Order matters: draw_window builds the first two entries as one run, and kImages is the array
// size.
enum { kBg, kIcon, kLogo, kRemote, kDbIcon, kImages };
kvo_gui_image_item_t g_img[kImages];
// The boxes in draw_window follow this order, and epg_detail_label relies on kTitle being first.
enum { kTitle, kNumber, kName, kClock, kEventName, kDate, kTime, kTexts };
kvo_gui_txt_item_t g_txt[kTexts];

void set_text(int32_t i, const std::string& t) {
  if (g_txt[i].label) gtk_label_set_text(GTK_LABEL(g_txt[i].label), t.c_str());
}

// Ends a channel switch that never reports completion: event_process turns the posted timeout into
// a return to the EPG list. Keys are released here because the switch blocked them.
GuiTimer& guard_timer() {
  static GuiTimer t([] {
    kvo_gui_event_send(KVO_GUI_EVENT_WAIT_TIMEOUT);
    kvo_gui_set_key_block(0);
    return false;
  });
  return t;
}

// The item is placed only if set_logo succeeded, since otherwise it holds no image.
void show_logo() {
  if (kvo_gui_vidirizoz_epglist_detail_set_logo(g_rec.channel, &g_img[kLogo]) == 0)
    kvo_gui_put_widget_image_all(frame().fixed(), &g_img[kLogo], 1);
}

// Reads the event and fills the labels and the text; false without a row.
bool read_event(EpgDetail* d, int32_t* mjd) {
  kvo::ui::db::Query q("/dev/shm/ISDBTEPG.db", "kvo_gui_vidirizoz_epglist_detail_draw_window",
                       1132);
  if (!q.opened()) {
    std::printf("%s:%d> %d access fail..\n", "kvo_gui_vidirizoz_epglist_detail_draw_window", 1132,
                g_rec.channel);
    return false;
  }
  // EPG_PF is asked first and the first matching row wins; EPG_Schedule is read only if that gave
  // nothing.
  for (const char* table : {"EPG_PF", "EPG_Schedule"}) {
    // A table name cannot be a bound parameter, so it is joined in from the fixed list, while
    // channel and event id are bound. The column numbers used below follow this SELECT's order, so
    // a new column belongs at the end.
    const std::string sql =
        std::string(
            "SELECT Start_HH, Start_MM, Start_SS, Duration_HH, Duration_MM, Duration_SS, iLen_EvtName, "
            "EvtName, iLen_EvtText, EvtText, iLen_EvtText_extn, EvtText_extn, Genre, AudioMode, AudioLang1, "
            "AudioLang2, VideoMode, Start_MJD FROM ") +
        table + " WHERE uiCurrentChannelNumber=? AND EventId=?";
    if (!q.prepare(sql.c_str(), {g_rec.channel, g_rec.event_id})) continue;
    const int rc = sqlite3_step(q.stmt());
    if (rc != SQLITE_ROW) {
      // SQLITE_DONE just means no such event in this table, so only other codes are logged. Either
      // way the next table is tried.
      if (rc != SQLITE_DONE)
        std::printf("%s:%d> err:%d\n", "kvo_gui_vidirizoz_epglist_detail_draw_window", 1253, rc);
      continue;
    }
    sqlite3_stmt* s = q.stmt();
    set_text(kTime, epg_time_range(q.col(0), q.col(1), q.col(2), q.col(3), q.col(4), q.col(5)));
    // Copies a column out while the statement still owns its bytes, cut to limit - 1 at a
    // character boundary. A NULL or empty column gives an empty string.
    auto text_of = [s](int col, size_t limit) {
      const int bytes = sqlite3_column_bytes(s, col);
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
      return t && bytes > 0 ? utf8_valid_prefix(t, std::min(static_cast<size_t>(bytes), limit - 1))
                            : std::string();
    };
    d->name = text_of(7, 512);
    if (!d->name.empty()) {
      set_text(kEventName, d->name);
      gtk_misc_set_alignment(GTK_MISC(g_txt[kEventName].label), 0.0f, 0.5f);
      gtk_label_set_ellipsize(GTK_LABEL(g_txt[kEventName].label), PANGO_ELLIPSIZE_END);
    }
    d->text = text_of(9, 1024);
    d->extended = text_of(11, 1024);
    d->genre = std::min(q.col(12), 15);
    const int32_t mode = q.col(13);
    // Anything outside 1 to 10 is stored as mode 1, the same fallback epg_audio_mode_name uses.
    d->audio_mode = mode >= 1 && mode <= 10 ? mode : 1;
    d->lang1 = q.col(14);
    d->lang2 = q.col(15);
    d->video = q.col(16);
    *mjd = q.col(17);
    return true;
  }
  return false;
}

// The timer goes first so that it cannot post a timeout once the window is gone. The view is
// destroyed before the scrolled window holding it, because destroying the container would take the
// view along and leave g_rec.view dangling.
int destroy() {
  guard_timer().remove();
  frame().destroy([] {
    if (g_rec.view) gtk_widget_destroy(g_rec.view);
    if (g_rec.scrolled) gtk_widget_destroy(g_rec.scrolled);
    g_rec.view = g_rec.scrolled = nullptr;
    kvo_gui_destroy_widget_image_all(g_img, kImages);
    kvo_gui_release_pixbuf_image_all(g_img, kImages);
    kvo_gui_destroy_widget_txt_all(g_txt, kTexts);
  });
  return 0;
}

}  // namespace

namespace kvo::ui {
GtkWidget* epg_detail_text_view() { return g_rec.view; }
// Skips the title: index 0 is the number and 5 the time. Other indexes give null.
GtkWidget* epg_detail_label(int32_t i) {
  return i >= 0 && i < kTexts - 1 ? g_txt[i + 1].label : nullptr;
}
ScreenFrame& epg_detail_frame() { return frame(); }
}  // namespace kvo::ui

extern "C" {

// The code packs three letters into its low 24 bits, first letter highest: 0x6A706E splits into
// 'j', 'p', 'n' and gives "JPN". The match is case-sensitive, and unlisted codes, 0 included, give
// "etc".
const char* kvo_gui_vidirizoz_epglist_detail_lang_name(int32_t code) {
  static const struct {
    const char* code;
    const char* name;
  } kLangs[] = {{"bra", "BRA"}, {"deu", "DEU"}, {"eng", "ENG"}, {"fra", "FRA"}, {"ita", "ITA"},
                {"jpn", "JPN"}, {"kor", "KOR"}, {"rus", "RUS"}, {"spa", "SPA"}, {"zho", "ZHO"}};
  // No terminator is stored, so the comparison must be memcmp over exactly three bytes.
  const char c[3] = {static_cast<char>((code >> 16) & 0xFF), static_cast<char>((code >> 8) & 0xFF),
                     static_cast<char>(code & 0xFF)};
  for (const auto& l : kLangs)
    if (std::memcmp(l.code, c, 3) == 0) return l.name;
  return "etc";
}

// Searches the table for an exact match; an unlisted value gives "", which leaves the video line
// blank.
const char* kvo_gui_vidirizoz_epglist_detail_video_format_name2(int32_t value) {
  static const struct {
    int32_t value;
    const char* name;
  } kFormats[] = {
      {0x01, "480i, 4:3"},   {0x02, "480i, 16:9"},    {0x03, "480i, 16:9"}, {0x04, "480i, > 16:9"},
      {0xA1, "480p, 4:3"},   {0xA2, "480p, 16:9"},    {0xA3, "480p, 16:9"}, {0xA4, "480p, >16:9"},
      {0xD1, "240p, 4:3"},   {0xD2, "240p, 16:9"},    {0xB1, "1080i, 4:3"}, {0xB2, "1080i, 16:9"},
      {0xB3, "1080i, 16:9"}, {0xB4, "1080i, > 16:9"}, {0xC1, "720p, 4:3"},  {0xC2, "720p, 16:9"},
      {0xC3, "720p, 16:9"},  {0xC4, "720p, > 16:9"},  {0xD3, "240p, 16:9"}, {0xD4, "240p, > 16:9"}};
  for (const auto& f : kFormats)
    if (f.value == value) return f.name;
  return "";
}

int kvo_gui_vidirizoz_epglist_detail_init(void) {
  g_sub = 1;
  return kvo_gui_vidirizoz_epglist_detail_alloc();
}

// Resets the record without destroying widgets, so an open window must be destroyed first or its
// pointers are lost. Unlike init it leaves g_sub alone.
int kvo_gui_vidirizoz_epglist_detail_alloc(void) {
  g_rec = Record{};
  frame().switch_options.start_timer = nullptr;
  return frame().alloc();
}

int kvo_gui_vidirizoz_epglist_detail_destroy_window(void) { return destroy(); }

int kvo_gui_vidirizoz_epglist_detail_set_logo(int32_t channel, kvo_gui_image_item_t* item) {
  if (!item) return -1;
  GdkPixbuf* logo = screen_db_logo_pixbuf(channel);
  if (!logo) return -1;
  item->image = gtk_image_new_from_pixbuf(logo);
  // The GtkImage holds its own reference to the pixbuf, so this one is dropped; keeping it would
  // leak a logo on each draw.
  g_object_unref(logo);
  if (!item->image) return -1;
  kvo_gui_create_eventbox_image_all(item, 1, 0);
  return 0;
}

void kvo_gui_vidirizoz_epglist_detail_deinit(void) {
  guard_timer().remove();
  frame().deinit([] { destroy(); });
}

// Returns KVO_GUI_SCREEN_STAY while the screen remains, otherwise the next screen's id after
// tearing the window down. Setting g_sub to 0 on the way out makes a later entry fetch the
// selection and draw again.
int32_t kvo_gui_vidirizoz_epglist_detail_process(int32_t event) {
  if (g_sub == 0 || g_sub == 1) {
    kvo_gui_set_key_block(1);
    const char* name = static_cast<const char*>(
        KVO_UI_ISDBT_Get_SelectedEPGEvent(&g_rec.channel, &g_rec.service_no, &g_rec.three_digit,
                                          &g_rec.branch, &g_rec.event_id, &g_rec.remote));
    // Reads at most 256 bytes even if no terminator turns up, and keeps whole characters only. A
    // null name becomes empty.
    g_rec.channel_name = name ? utf8_valid_prefix(name, strnlen(name, 256)) : "";
    kvo_gui_vidirizoz_epglist_detail_draw_window();
    kvo_gui_set_key_block(0);
    // The event that opened the screen is dropped so that it does not also act on the new window.
    event = 0;
  }
  const int32_t r = kvo_gui_vidirizoz_epglist_detail_event_process(event);
  if (r == kStayInEvents) {
    g_sub = 2;
    return KVO_GUI_SCREEN_STAY;
  }
  kvo_gui_vidirizoz_epglist_detail_destroy_window();
  // event_process blocks the keys before it asks to leave; they are released only after the window
  // is gone.
  kvo_gui_set_key_block(0);
  g_sub = 0;
  return r;
}

int kvo_gui_vidirizoz_epglist_detail_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  g_img[kBg] =
      make_image({134, 45, 532, 190}, "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_12.png");
  g_img[kIcon] = make_image({160, 53, 50, 50}, "/kvo_gtk/share/img/isdbt_epg_sub_icon.png");
  // These two entries only reserve position and size for now: show_logo fills the first, and the
  // second gets a picture only for a remote key from 1 to 12.
  g_img[kLogo] = make_image({149, 110, 72, 36}, nullptr);
  g_img[kRemote] = make_image({229, 109, 40, 40}, nullptr);
  g_img[kDbIcon] = make_image({574, 191, 40, 40}, KVO_ISDBT_Setting_GetChDBIndex() == 0
                                                      ? "/kvo_gtk/share/img/isdbt_home.png"
                                                      : "/kvo_gtk/share/img/isdbt_car.png");
  build_images(f.fixed(), g_img, 2);
  const kvo::ui::Box boxes[kTexts] = {{230, 60, 450, 40}, {274, 109, 80, 40},  {354, 109, 226, 40},
                                      {580, 109, 80, 40}, {164, 155, 490, 40}, {164, 191, 100, 40},
                                      {294, 191, 200, 40}};
  for (int32_t i = 0; i < kTexts; ++i)
    g_txt[i] = make_txt(i == kTitle ? 107 : 1, boxes[i], i == kTitle ? 35 : 25);
  build_txts(f.fixed(), g_txt, kTexts, 2, 3);
  show_logo();
  if (g_rec.remote >= 1 && g_rec.remote <= 12) {
    char path[KVO_GUI_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s%02d.png", "/kvo_gtk/share/img/isdbt_number_",
                  g_rec.remote);
    g_img[kRemote] = make_image({229, 109, 40, 40}, path);
    build_images(f.fixed(), &g_img[kRemote], 1);
  }
  build_images(f.fixed(), &g_img[kDbIcon], 1);
  char buf[32];
  // The branch is stored one higher than shown, with 0 for none: number 11 with branch 2 reads
  // "011-1", and with branch 0 just "011".
  if (g_rec.branch != 0)
    std::snprintf(buf, sizeof buf, "%03d-%d", g_rec.three_digit, g_rec.branch - 1);
  else
    std::snprintf(buf, sizeof buf, "%03d", g_rec.three_digit);
  set_text(kNumber, buf);
  set_text(kName, g_rec.channel_name);
  if (g_txt[kName].label)
    gtk_label_set_ellipsize(GTK_LABEL(g_txt[kName].label), PANGO_ELLIPSIZE_END);
  // The time drawn is kept so that later service time updates can tell whether the clock has
  // changed.
  g_rec.clock_h = KVO_UI_ISDBT_Get_ServiceTime_Hour();
  g_rec.clock_m = KVO_UI_ISDBT_Get_ServiceTime_Minute();
  std::snprintf(buf, sizeof buf, "%02d:%02d", g_rec.clock_h, g_rec.clock_m);
  set_text(kClock, buf);

  EpgDetail d;
  int32_t mjd = 0;
  // Event id 0 skips the database. Without a row the window still appears, with an empty text view
  // and no date or time filled in.
  const bool found = g_rec.event_id != 0 && read_event(&d, &mjd);
  if (found && mjd != 0) {
    int32_t y = 0;
    uint8_t mo = 0, day = 0;
    KVO_UI_ISDBT_MJDtoYMD(&y, &mo, &day, mjd);
    std::snprintf(buf, sizeof buf, "%02d.%02d", mo, day);
    set_text(kDate, buf);
  }
  g_rec.scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(g_rec.scrolled), GTK_SHADOW_ETCHED_IN);
  // The text cannot scroll sideways, so the word and character wrapping set below is what keeps
  // long lines visible.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(g_rec.scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_ALWAYS);
  gtk_widget_set_size_request(g_rec.scrolled, 520, 200);
  g_rec.view = gtk_text_view_new();
  GtkTextView* tv = GTK_TEXT_VIEW(g_rec.view);
  gtk_text_view_set_wrap_mode(tv, GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(tv, 10);
  gtk_text_view_set_right_margin(tv, 10);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_absolute_size(font, 20 * PANGO_SCALE);
  gtk_widget_modify_font(g_rec.view, font);
  pango_font_description_free(font);
  GdkColor base, text;
  kvo_gui_get_color(8, &base);
  kvo_gui_get_color(0, &text);
  gtk_widget_modify_base(g_rec.view, GTK_STATE_NORMAL, &base);
  gtk_widget_modify_text(g_rec.view, GTK_STATE_NORMAL, &text);
  GtkTextBuffer* b = gtk_text_view_get_buffer(tv);
  gtk_text_buffer_set_text(b, "", -1);
  if (found) {
    const std::string composed = epg_compose_detail(d);
    gtk_text_buffer_insert_at_cursor(b, composed.c_str(), static_cast<gint>(composed.size()));
  }
  gtk_container_add(GTK_CONTAINER(g_rec.scrolled), g_rec.view);
  gtk_fixed_put(GTK_FIXED(f.fixed()), g_rec.scrolled, 140, 230);
  g_signal_emit_by_name(g_rec.view, "move-cursor", GTK_MOVEMENT_PAGES, 0, FALSE);
  f.end_window();
  return 0;
}

// Moves the text cursor line by line, up for 0 and down otherwise, until the view itself shifts.
// It takes the GDK lock, which is not recursive, so the caller must not already hold it.
void kvo_gui_vidirizoz_epglist_detail_scroll(int32_t direction) {
  gdk_threads_enter();
  if (g_rec.view && gtk_widget_get_window(g_rec.view)) {
    GtkTextView* tv = GTK_TEXT_VIEW(g_rec.view);
    // Converts one fixed widget point to buffer coordinates, so the result grows as the view
    // scrolls down and serves as the scroll position.
    auto y_now = [tv] {
      gint bx = 0, by = 0;
      gtk_text_view_window_to_buffer_coords(tv, GTK_TEXT_WINDOW_WIDGET, 140, 230, &bx, &by);
      return by;
    };
    const gint y0 = y_now();
    // The bound ends the walk when the view can move no further, as at the end of the text. Going
    // down from y0 = 270, a move that leaves y at 270 continues and one that gives 290 stops.
    // Going up, reaching 230 also stops, as that is the fixed point's own y with nothing scrolled.
    for (int i = 0; i < 101; ++i) {
      g_signal_emit_by_name(g_rec.view, "move-cursor", GTK_MOVEMENT_DISPLAY_LINES,
                            direction == 0 ? -1 : 1, FALSE);
      const gint y1 = y_now();
      if (direction == 0 ? (y1 < y0 || y1 <= 230) : y1 > y0) break;
    }
  }
  gdk_threads_leave();
}

// Returns kStayInEvents to remain, or the EPG list's id to leave. Leaving blocks the keys, and
// process unblocks them after teardown.
int32_t kvo_gui_vidirizoz_epglist_detail_event_process(int32_t event) {
  switch (event) {
    case 'm':
    case kKeyEscape:
    case kKeyF4:
    case KVO_GUI_EVENT_GO_PLAYER:
    case KVO_GUI_EVENT_WAIT_TIMEOUT: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_EPGLIST;
    // Completes the switch begun by NOTIFY_CHANGE_DUAL_CHANNEL: the timer is stopped before it can
    // force an exit, and the keys work again.
    case KVO_GUI_EVENT_PVL_SETDONE:
      KVO_UI_ISDBT_Set_State(2);
      guard_timer().remove();
      kvo_gui_set_key_block(0);
      return kStayInEvents;
    case KVO_GUI_EVENT_PVL_SERVICETIMEUPDATE:
      // The label is touched only while the window exists and is active, and only when the text
      // differs from the time last drawn.
      if (frame().fixed() && main_window_is_active()) {
        const std::string clock = clock_text_if_changed(g_rec.clock_h, g_rec.clock_m);
        if (!clock.empty()) {
          gdk_threads_enter();
          set_text(kClock, clock);
          gdk_threads_leave();
        }
      }
      return kStayInEvents;
    // Keys stay blocked from here until either PVL_SETDONE arrives or the guard timer fires after
    // 7 seconds.
    case NOTIFY_CHANGE_DUAL_CHANNEL:
      kvo_gui_set_key_block(1);
      frame().snapshot().db_index = KVO_ISDBT_Setting_GetChDBIndex();
      frame().auto_switch(1);
      guard_timer().start(kGuardMs);
      return kStayInEvents;
    case kKeyUp: kvo_gui_vidirizoz_epglist_detail_scroll(0); return kStayInEvents;
    case kKeyDown: kvo_gui_vidirizoz_epglist_detail_scroll(1); return kStayInEvents;
    default: return kStayInEvents;
  }
}

int kvo_gui_vidirizoz_epglist_detail_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

}  // extern "C"
