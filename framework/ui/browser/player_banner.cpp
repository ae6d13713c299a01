// The player's banner, mini bar, plain container and overlays.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_areacode.h"
#include "framework/ui/browser/player_internal.h"
#include "framework/ui/browser/screen_db.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"

namespace kvo::ui::player {

namespace {

constexpr int32_t kEmptyText = 1;  // the empty row of the text table

// These two hold the widgets inside the banner and the mini bar, while the containers themselves
// (r.banner, r.minibar) live in the Record. Container and contents have to be created and torn
// down together, or a pointer here outlives its widget.
Banner g_banner;
MiniBar g_minibar;
// Overlays drawn outside the banner, on the plain container or the mini bar (side_container picks
// which). The banner has its own copies in g_banner, so code that hides or rewrites an overlay
// handles both.
Overlay g_side_ews_bar, g_side_ews_title, g_side_handover;

// draw_banner arms expose_wait. The first expose after that swaps it back to 0 and posts the
// semaphore once; later exposes find 0 and post nothing, so no stray count is left for the next
// wait. FALSE lets the other handlers see the event.
gboolean on_expose(GtkWidget*, GdkEventExpose*, gpointer) {
  Record& r = rec();
  if (r.expose_wait.exchange(0) == 1) kvo_pvl_sem_up(r.expose_sem);
  return FALSE;
}

void on_destroy(GtkObject*, gpointer) { kvo_pvl_sem_up(rec().destroy_sem); }

// Under the GDK lock.
void create_screen_locked() {
  Record& r = rec();
  GtkWidget* fixed = gtk_fixed_new();
  kvo_gui_set_screen_fixed(fixed);
  // Callers come here with r.screen empty. With an old screen still set, the new fixed would be
  // registered but not used, and the old one would get its signal handlers a second time.
  if (!r.screen) r.screen = kvo_gui_get_screen_fixed();
  if (!r.main_window) r.main_window = kvo_gui_get_main_window();
  if (r.main_window) gtk_container_add(GTK_CONTAINER(r.main_window), r.screen);
  g_signal_connect(r.screen, "destroy", G_CALLBACK(on_destroy), nullptr);
  g_signal_connect_after(r.screen, "expose-event", G_CALLBACK(on_expose), nullptr);
}

// Under the GDK lock.
void destroy_screen_locked() {
  Record& r = rec();
  if (!r.screen) return;
  GtkWidget* screen = r.screen;
  // The Record forgets the screen before the destroy handlers run. The local copy is used
  // afterwards only as a value to compare, not to reach the widget.
  r.screen = nullptr;
  gtk_object_destroy(GTK_OBJECT(screen));
  // gtk_object_destroy runs on_destroy before it returns, so the count is already there and a wait
  // of 0 takes it. Leaving it would let the semaphore's count grow with each screen.
  kvo_pvl_sem_down_timewait(r.destroy_sem, 0);  // posted during the destroy call
  if (kvo_gui_get_screen_fixed() == screen) kvo_gui_set_screen_fixed(nullptr);
}

// Placed at 0,0, so the coordinates of pictures and texts inside a container are also screen
// coordinates.
GtkWidget* new_container(GtkWidget* parent) {
  GtkWidget* c = gtk_fixed_new();
  if (parent) gtk_fixed_put(GTK_FIXED(parent), c, 0, 0);
  return c;
}

void set_label(kvo_gui_txt_item_t& t, const std::string& text) {
  if (t.label) gtk_label_set_text(GTK_LABEL(t.label), text.c_str());
}

// Works on `count` consecutive items, so one item of a larger array can be passed by its address,
// as build_handover does for its second line.
void make_texts(GtkWidget* fixed, kvo_gui_txt_item_t* items, uint32_t count, int32_t kind,
                int32_t align) {
  kvo_gui_create_label_txt_all(items, count);
  kvo_gui_create_eventbox_txt_all(items, count, 0);
  kvo_gui_put_widget_txt_all(fixed, items, count);
  kvo_gui_draw_widget_all_list_txt(items, count, kind, align);
}

// Modes 1 and 2 have a fixed picture. Any other mode counts as automatic, and its picture follows
// the list in use: type 1 gives one-seg, the rest full-seg.
const char* segment_file(int32_t mode) {
  if (mode == 1) return "isdbt_fullseg_only.png";
  if (mode == 2) return "isdbt_oneseg_only.png";
  return KVO_UI_ISDBT_Get_CurrentListType() == 1 ? "isdbt_auto_oneseg.png"
                                                 : "isdbt_auto_fullseg.png";
}

const char* homecar_file(int32_t db) { return db != 0 ? "isdbt_car.png" : "isdbt_home.png"; }

// Gives the whole path, so the result goes to pic_set without img(). Remote 7 ends in
// "isdbt_number_07.png".
std::string number_file(int32_t remote) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%02d.png", "/kvo_gtk/share/img/isdbt_number_", remote);
  return name;
}

// A branch is shown one lower than stored: number 11 with branch 2 gives "011-1", and with branch
// 0 just "011". An empty list or a negative number gives "", which clears the label.
std::string channel_number_text() {
  if (KVO_UI_ISDBT_Get_CurrentChannelCount() < 1) return "";
  const int32_t t = KVO_UI_ISDBT_Get_ThreeDigitNo();
  if (t < 0) return "";
  const int32_t branch = KVO_UI_ISDBT_Get_BranchID();
  char text[32];
  if (branch != 0)
    std::snprintf(text, sizeof text, "%03d-%d", t, branch - 1);
  else
    std::snprintf(text, sizeof text, "%03d", t);
  return text;
}

// An invalid signal counts as level 0, so the icon drops to its lowest picture instead of keeping
// the last good level.
int32_t signal_level() {
  return KVO_UI_ISDBT_Get_SignalValid() != 0 ? KVO_UI_ISDBT_Get_SignalLevel() : 0;
}

// Signal icon: a new level within 0..5 changes the picture; others keep it.
void draw_signal(Pic& p, GtkWidget* fixed) {
  // signal_drawn is shared by the banner and the mini bar, so code that makes a fresh icon resets
  // it to -1; otherwise an unchanged level would return early and leave the starting picture. An
  // out-of-range level is recorded too: after 3, 7, 3 the picture stays at 3 during the 7 and is
  // set again at the last step.
  Record& r = rec();
  const int32_t level = signal_level();
  if (level == r.signal_drawn) return;
  r.signal_drawn = level;
  if (level < 0 || level > 5) return;
  char name[32];
  std::snprintf(name, sizeof name, "isdbt_signal_%d.png", level);
  pic_set(p, fixed, img(name));
}

bool stopped_state() {
  const int32_t s = KVO_UI_ISDBT_Get_State();
  return s == 3 || s == 4;
}

void draw_caption_icon() {
  Record& r = rec();
  // The value is recorded before the stopped check, so redraw_channel_icons compares with what was
  // last read, not with what was last drawn. A value other than 0 or 1 leaves the picture alone,
  // whereas the video and audio icons hide theirs.
  r.caption_drawn = KVO_UI_ISDBT_Get_ChannelInfo_Subtitle();
  if (stopped_state()) return;
  if (r.caption_drawn == 0 || r.caption_drawn == 1)
    pic_set(g_banner.caption, r.banner,
            img(r.caption_drawn ? "isdbt_caption_on.png" : "isdbt_caption_off.png"));
}

void draw_video_icon() {
  Record& r = rec();
  r.video_drawn = KVO_UI_ISDBT_Get_ChannelInfo_VideoRes();
  if (stopped_state()) return;
  if (r.video_drawn == 2 || r.video_drawn == 3)
    pic_set(g_banner.video, r.banner,
            img(r.video_drawn == 3 ? "isdbt_video_hd.png" : "isdbt_video_sd.png"));
  else
    pic_hide(g_banner.video);
}

void draw_audio_icon() {
  Record& r = rec();
  r.audio_drawn = KVO_UI_ISDBT_Get_ChannelInfo_AudioChType();
  if (stopped_state()) return;
  // Entry 0 only fills the place so that types 1 to 3 index the table directly. The range check
  // below keeps the null pointer from reaching img(), which builds a string from its argument.
  static const char* const kFiles[] = {nullptr, "isdbt_audio_m.png", "isdbt_audio_s.png",
                                       "isdbt_audio_d.png"};
  if (r.audio_drawn >= 1 && r.audio_drawn <= 3)
    pic_set(g_banner.audio, r.banner, img(kFiles[r.audio_drawn]));
  else
    pic_hide(g_banner.audio);
}

void draw_volume_locked() {
  Record& r = rec();
  const bool muted = r.mute == 1;
  pic_set(g_banner.volume_icon, r.banner,
          img(muted ? "isdbt_player_volume_off.png" : "isdbt_player_volume_on.png"));
  // Mute shows 0 but leaves r.volume as it is, so the former value comes back when the mute ends.
  const int32_t value = muted ? 0 : r.volume;
  kvo_gui_txt_item_t& t = g_banner.volume_value[0];
  set_label(t, std::to_string(value));
  // A value of 100 starts at the left edge of its 50-pixel box; other values are centred.
  if (t.label) gtk_misc_set_alignment(GTK_MISC(t.label), value == 100 ? 0.0f : 0.5f, 0.5f);
}

// Gives "" unless there are channels, the programme data is marked as updated or as to be
// requested, and the present event has a name. Callers write the result either way, so an outdated
// title is wiped. The text is row 120 in the current language, a colon, then the name.
std::string programme_text() {
  if (KVO_UI_ISDBT_Get_CurrentChannelCount() == 0) return "";
  if (KVO_UI_ISDBT_Get_CurrentEPGInfo_IsUpdated() != 1 &&
      KVO_UI_ISDBT_Get_EPGInfo_NeedRequested() != 1)
    return "";
  const char* name = KVO_UI_ISDBT_Get_CurrentPresentInfo_EventName();
  if (!name || KVO_UI_ISDBT_Get_CurrentPresentNameLen() < 1) return "";
  return std::string(get_isdbt_text_data(KVO_ISDBT_Setting_GetLanguage(), 120)) + ":" + name;
}

// Builds an overlay item: picture, label of a text row, optional extra texts.
void build_item(Overlay& o, GtkWidget* fixed, Box image, const char* file, Box label,
                int32_t text_row, int32_t font) {
  // Without a container nothing is built and o.count stays as it was.
  if (!fixed) return;
  Pic p{image.x, image.y, image.w, image.h};
  pic_set(p, fixed, img(file));
  // The local Pic is only a means of making the image. The overlay keeps the widget from here on,
  // and Overlay::destroy releases it.
  o.image = p.widget;
  o.items[0] = make_txt(text_row, label, font);
  o.count = 1;
  make_texts(fixed, o.items, 1, 7, 0);
}

// Where the side copy of an overlay goes: the plain container (display 1) or
// the shown mini bar (display 0); null for none.
GtkWidget* side_container() {
  Record& r = rec();
  if (r.info_display == 1) return r.plain;
  return r.minibar_shown ? r.minibar : nullptr;
}

void build_ews_bar(Overlay& o, GtkWidget* fixed) {
  // An existing bar is left as it is, so show_ews_bar can call this again without doubling the
  // widgets. The three rows start at y 165, 215 and 265, inside the picture (160 to 310), and stay
  // empty until set_ews_texts fills them.
  if (!fixed || o.exists()) return;
  Pic p{600, 160, 200, 150};
  pic_set(p, fixed, img("isdbt_player_title_ewsbar.png"));
  o.image = p.widget;
  for (int i = 0; i < 3; ++i) o.items[i] = make_txt(kEmptyText, {605, 165 + 50 * i, 195, 40}, 20);
  o.count = 3;
  make_texts(fixed, o.items, 3, 2, 3);
}

void build_handover(Overlay& o, GtkWidget* fixed) {
  if (!fixed || o.exists()) return;
  build_item(o, fixed, {134, 108, 532, 263}, "isdbt_player_handover_title.png", {134, 326, 532, 40},
             146, 20);
  // The second line holds the channel being tried and is filled by draw_handover_channel; the
  // first holds the search text that animation_timeout_action changes.
  o.items[1] = make_txt(kEmptyText, {134, 280, 532, 40}, 20);
  make_texts(fixed, &o.items[1], 1, 2, 0);
  // build_item left the count at 1. It has to cover the second text as well, since destroy and
  // draw_handover_channel go by it.
  o.count = 2;
}

// Only widgets are released here. The callers reset banner_shown, logo_drawn and the recorded
// values themselves, so that the next banner draws everything anew.
void destroy_banner_widgets_locked() {
  Record& r = rec();
  for (Pic* p : {&g_banner.background, &g_banner.logo, &g_banner.number, &g_banner.homecar,
                 &g_banner.segment, &g_banner.caption, &g_banner.video, &g_banner.audio,
                 &g_banner.volume_icon, &g_banner.signal})
    pic_destroy(*p);
  kvo_gui_destroy_widget_txt_all(g_banner.texts, 4);
  kvo_gui_destroy_widget_txt_all(g_banner.volume_value, 1);
  g_banner.ews_bar.destroy();
  g_banner.ews_title.destroy();
  g_banner.handover.destroy();
  // show_not_registered blocks the keys for as long as its notice is up. When the banner goes
  // first, the block has to be lifted here or the keys would stay blocked.
  if (g_banner.notice.exists()) {
    g_banner.notice.destroy();
    if (r.notice_shown) kvo_gui_set_key_block(0);  // the notice's time-out no longer runs
    r.notice_shown = 0;
  }
  kvo_gui_destroy_widget(&r.banner);
}

void destroy_minibar_widgets_locked() {
  Record& r = rec();
  for (Pic* p : {&g_minibar.background, &g_minibar.number, &g_minibar.homecar, &g_minibar.segment,
                 &g_minibar.logo, &g_minibar.signal})
    pic_destroy(*p);
  kvo_gui_destroy_widget_txt_all(g_minibar.texts, 2);
  kvo_gui_destroy_widget(&r.minibar);
}

// Runs before the container of the overlays is destroyed. A GTK container destroys its children
// with it, which would leave the pointers held here dangling.
void destroy_side_overlays_locked() {
  g_side_ews_bar.destroy();
  g_side_ews_title.destroy();
  g_side_handover.destroy();
}

void draw_minibar_segment_locked() {
  pic_set(g_minibar.segment, rec().minibar, img(segment_file(rec().seg_mode)));
}

}  // namespace

// ---- shared pieces ----

void read_channel_info() {
  // Records the values without drawing. draw_status_icons afterwards draws the icons whose value
  // is not negative, so a value reset to -1 and not read again keeps its icon out until
  // redraw_channel_icons sees a difference.
  Record& r = rec();
  r.caption_drawn = KVO_UI_ISDBT_Get_ChannelInfo_Subtitle();
  r.video_drawn = KVO_UI_ISDBT_Get_ChannelInfo_VideoRes();
  r.audio_drawn = KVO_UI_ISDBT_Get_ChannelInfo_AudioChType();
}

void draw_signal_icon() {
  Record& r = rec();
  gdk_threads_enter();
  // The banner goes first and the mini bar is used only without a shown banner. A container whose
  // shown flag is still clear is being built and is left alone.
  if (r.banner && r.banner_shown) {
    draw_signal(g_banner.signal, r.banner);
    gtk_widget_show(r.banner);
  } else if (r.minibar && r.minibar_shown) {
    draw_signal(g_minibar.signal, r.minibar);
    gtk_widget_show(r.minibar);
  }
  gdk_threads_leave();
}

void redraw_channel_icons() {
  Record& r = rec();
  const int32_t caption = KVO_UI_ISDBT_Get_ChannelInfo_Subtitle();
  const int32_t video = KVO_UI_ISDBT_Get_ChannelInfo_VideoRes();
  const int32_t audio = KVO_UI_ISDBT_Get_ChannelInfo_AudioChType();
  gdk_threads_enter();
  if (r.banner && r.banner_shown) {
    if (caption != r.caption_drawn) {
      // The old icon is destroyed first because the draw function may draw nothing, as in a
      // stopped state or for a value without a picture. The icon of the former value would
      // otherwise stay.
      pic_destroy(g_banner.caption);
      draw_caption_icon();
    }
    if (video != r.video_drawn) {
      pic_destroy(g_banner.video);
      draw_video_icon();
    }
    if (audio != r.audio_drawn) {
      pic_destroy(g_banner.audio);
      draw_audio_icon();
    }
    gtk_widget_show(r.banner);
  }
  gdk_threads_leave();
}

void redraw_logo(bool, bool) {
  Record& r = rec();
  const int32_t c = KVO_UI_ISDBT_Get_ChannelNumber();
  gdk_threads_enter();
  if (r.banner && r.banner_shown) {
    // draw_logo records the channel even when it has no logo, so a failed channel is not looked up
    // again on each call until logo_channel is reset or the channel changes.
    if (c >= 0 && r.logo_drawn == 0 && c != r.logo_channel && draw_logo(c) == 0) r.logo_drawn = 1;
    gtk_widget_show(r.banner);
  } else if (r.minibar && r.minibar_shown) {
    // draw_minibar_logo does not record the channel, so on the mini bar a missing logo is looked
    // up again on the next call.
    if (c >= 0 && r.logo_drawn == 0 && c != r.logo_channel && draw_minibar_logo(c) == 0)
      r.logo_drawn = 1;
    gtk_widget_show(r.minibar);
  }
  gdk_threads_leave();
}

void redraw_programme() {
  Record& r = rec();
  const int32_t s = KVO_UI_ISDBT_Get_State();
  const std::string text = programme_text();
  gdk_threads_enter();
  // In states 3 to 6 the label keeps the text it has.
  if (r.screen && (s <= 2 || s >= 7) && r.banner && r.banner_shown)
    set_label(g_banner.texts[3], text);
  gdk_threads_leave();
}

Banner& banner() { return g_banner; }
MiniBar& minibar() { return g_minibar; }
Overlay& side_ews_bar() { return g_side_ews_bar; }
Overlay& side_ews_title() { return g_side_ews_title; }
Overlay& side_handover() { return g_side_handover; }

// `count` says how many items were built. Setting it to 0 makes a repeated destroy release no
// texts and makes the text loops over both copies skip this overlay.
void Overlay::destroy() {
  kvo_gui_destroy_widget(&image);
  kvo_gui_destroy_widget_txt_all(items, count);
  count = 0;
}

std::string img(const char* name) { return std::string("/kvo_gtk/share/img/") + name; }

// Position, size and container matter only when the widget is first made; later calls just swap
// the picture. The show call is needed then as well, since pic_hide keeps the widget but makes it
// invisible.
void pic_set_pixbuf(Pic& p, GtkWidget* fixed, GdkPixbuf* pixbuf) {
  if (p.widget) {
    gtk_image_set_from_pixbuf(GTK_IMAGE(p.widget), pixbuf);
    gtk_widget_show(p.widget);
    return;
  }
  if (!fixed) return;
  p.widget = gtk_image_new_from_pixbuf(pixbuf);
  gtk_widget_set_size_request(p.widget, p.w, p.h);
  gtk_fixed_put(GTK_FIXED(fixed), p.widget, p.x, p.y);
  gtk_widget_show(p.widget);
}

void pic_set(Pic& p, GtkWidget* fixed, const std::string& system_path) {
  GdkPixbuf* pb = kvo_gui_load_png(system_path.c_str());
  pic_set_pixbuf(p, fixed, pb);  // a missing file leaves the image without a picture
  // The image holds its own reference to the pixbuf, so the one from loading is given back here.
  if (pb) g_object_unref(pb);
}

void pic_destroy(Pic& p) { kvo_gui_destroy_widget(&p.widget); }
void pic_hide(Pic& p) {
  if (p.widget) gtk_widget_hide(p.widget);
}

// ---- logo ----

namespace {

// Returns a new pixbuf that the caller must unref, or null when there is no logo. The pixel buffer
// is static and shared by all calls, so two must not overlap; the callers here hold the GDK lock.
GdkPixbuf* logo_pixbuf(int32_t channel) {
  static uint8_t pixels[kLogoBufferSize];
  int32_t w = 0, h = 0;
  if (screen_db_logo(channel, &w, &h, pixels) <= 0) return nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  if (!pb) return nullptr;
  guchar* dst = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  // Copied row by row because the pixbuf's rows may be padded, while the source rows follow each
  // other directly. For a width of 64, row 2 is read from byte 512 and written at 2 * stride.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(dst + y * stride, pixels + y * w * 4, static_cast<size_t>(w) * 4);
  return pb;
}

}  // namespace

int draw_logo(int32_t channel) {
  Record& r = rec();
  r.logo_channel = channel;
  GdkPixbuf* pb = logo_pixbuf(channel);
  if (!pb) {
    // Hides the logo of the previous channel, which would otherwise stand beside the new channel's
    // name.
    pic_hide(g_banner.logo);
    return -1;
  }
  pic_set_pixbuf(g_banner.logo, r.banner, pb);
  g_object_unref(pb);
  if (r.banner) gtk_widget_show(r.banner);
  return 0;
}

int draw_minibar_logo(int32_t channel) {
  GdkPixbuf* pb = logo_pixbuf(channel);
  if (!pb) {
    pic_hide(g_minibar.logo);
    return -1;
  }
  pic_set_pixbuf(g_minibar.logo, rec().minibar, pb);
  g_object_unref(pb);
  return 0;
}

// ---- banner ----

void draw_banner() {
  Record& r = rec();
  gdk_threads_enter();
  // The view that the banner replaces goes completely, with its overlays and the screen. Clearing
  // the shown flags lets reshow_overlays build the overlays again on the banner.
  if (r.info_display == 1 && r.plain) {
    destroy_side_overlays_locked();
    r.ews_bar_shown = r.ews_title_shown = r.handover_shown = 0;
    kvo_gui_destroy_widget(&r.plain);
    destroy_screen_locked();
  } else if (r.info_display == 0 && r.minibar) {
    destroy_side_overlays_locked();
    r.ews_bar_shown = r.ews_title_shown = r.handover_shown = 0;
    destroy_minibar_widgets_locked();
    destroy_screen_locked();
    r.minibar_shown = 0;
    r.logo_drawn = 0;
    r.minute_drawn = -1;
  }
  if (!r.screen) create_screen_locked();
  if (!r.banner) r.banner = new_container(r.screen);
  pic_set(g_banner.background, r.banner, img("isdbt_player_titlebar.png"));
  g_banner.volume_value[0] = make_txt(kEmptyText, {700, 55, 50, 40}, 25);
  make_texts(r.banner, g_banner.volume_value, 1, 2, 0);
  pic_set(g_banner.volume_icon, r.banner,
          img(KVO_ISDBT_Setting_GetMute() != 0 ? "isdbt_player_volume_off.png"
                                               : "isdbt_player_volume_on.png"));
  pic_set(g_banner.homecar, r.banner, img(homecar_file(KVO_ISDBT_Setting_GetChDBIndex())));
  pic_set(g_banner.signal, r.banner, img("isdbt_signal_0.png"));
  // A fresh banner shows no level yet, whatever the mini bar showed before.
  r.signal_drawn = -1;
  g_banner.texts[0] = make_txt(kEmptyText, {122, 5, 80, 40}, 25);
  g_banner.texts[1] = make_txt(kEmptyText, {202, 5, 318, 40}, 25);
  g_banner.texts[2] = make_txt(kEmptyText, {600, 5, 200, 40}, 25);
  g_banner.texts[3] = make_txt(kEmptyText, {5, 55, 495, 40}, 20);
  make_texts(r.banner, g_banner.texts, 4, 2, 3);
  if (g_banner.texts[3].label)
    gtk_label_set_ellipsize(GTK_LABEL(g_banner.texts[3].label), PANGO_ELLIPSIZE_END);
  if (r.main_window) gtk_widget_show_all(r.main_window);
  // Armed while the GDK lock is held and waited for after it is released: the main loop needs that
  // lock to dispatch the expose event, so waiting inside it could not succeed.
  r.expose_wait = 1;
  gdk_threads_leave();
  if (!wait_without_gdk_lock(r.expose_sem, kExposeWaitMs)) {
    // The wait ran out, and the exchange settles who was first. Reading 1 withdraws the request,
    // so a late expose posts nothing. Reading 0 means on_expose has already claimed it and its
    // post is on the way; the short second wait takes that post so that it does not satisfy the
    // next banner's wait.
    if (r.expose_wait.exchange(0) == 1)
      std::printf("[%s] the banner was not drawn within %u ms: going on\n",
                  "kvo_gui_vidirizoz_player_draw_banner", kExposeWaitMs);
    else
      kvo_pvl_sem_down_timewait(r.expose_sem, 100);
  }
  // Removed before it is started, so the time-out counts in full from the latest drawing.
  timers().banner.remove();
  timers().banner.start(7000);
}

// Fills in the banner made by draw_banner, and does nothing without one. Pictures and texts are
// set first, and banner_shown last.
void draw_status_icons() {
  Record& r = rec();
  gdk_threads_enter();
  if (!r.banner) {
    gdk_threads_leave();
    return;
  }
  draw_volume_locked();
  const int32_t c = KVO_UI_ISDBT_Get_ChannelNumber();
  const bool listed = KVO_UI_ISDBT_Get_CurrentChannelCount() > 0;
  if (c >= 0 && listed && r.logo_drawn == 0 && c != r.logo_channel && draw_logo(c) == 0)
    r.logo_drawn = 1;
  const int32_t remote = KVO_UI_ISDBT_Get_RemoteID();
  if (listed && remote >= 1 && remote <= 12 && remote != r.remote_drawn) {
    pic_set(g_banner.number, r.banner, number_file(remote));
    r.remote_drawn = remote;
  } else if (!listed || remote < 1 || remote > 12) {
    pic_hide(g_banner.number);
    r.remote_drawn = -1;
  } else {
    r.remote_drawn = -1;
  }
  if (listed) {
    // A negative value means that it has not been read since the last reset, so there is nothing
    // to draw yet.
    if (r.caption_drawn >= 0) draw_caption_icon();
    if (r.audio_drawn >= 0) draw_audio_icon();
    if (r.video_drawn >= 0) draw_video_icon();
    pic_set(g_banner.segment, r.banner, img(segment_file(r.seg_mode)));
    set_label(g_banner.texts[0], channel_number_text());
    const char* name = KVO_UI_ISDBT_Get_CurrentChannelName();
    set_label(g_banner.texts[1], KVO_UI_ISDBT_Get_CurrentChannelCount() < 1 || !name ? "" : name);
  }
  set_label(g_banner.texts[3], programme_text());
  pic_set(g_banner.homecar, r.banner, img(homecar_file(r.db_index)));
  draw_signal(g_banner.signal, r.banner);
  gtk_widget_show_all(r.banner);
  // Hidden pictures stay hidden.
  if (!listed || remote < 1 || remote > 12) pic_hide(g_banner.number);
  // From here on the redraw functions and the overlays treat the banner as ready; until now they
  // passed it over.
  r.banner_shown = 1;
  gdk_threads_leave();
}

// The order matters: draw_status_icons sets banner_shown, and the overlays are built on the banner
// only when that flag is set.
void draw_overlays() {
  draw_banner();
  draw_status_icons();
  reshow_overlays();
}

// Brings back the overlays whose flag was cleared with their container and whose status still
// reads 1. The functions called take the GDK lock themselves, so it must not be held here.
void reshow_overlays() {
  Record& r = rec();
  if (!r.ews_bar_shown && KVO_UI_ISDBT_Get_EWSMessage_Status() == 1) {
    show_ews_bar();
    // Follows show_ews_bar because the new rows are empty and the texts are written only once
    // ews_bar_shown is set.
    set_ews_texts();
  }
  if (!r.ews_title_shown && KVO_UI_ISDBT_Get_EWSTunerFlag() == 1) show_ews_title();
  if (!r.handover_shown && KVO_UI_ISDBT_Get_HandOverStatus() == 1) show_handover();
}

void draw_datetime() {
  Record& r = rec();
  ServiceTimeInfo t{};
  KVO_UI_ISDBT_Get_ServiceTimeSnapshot(&t);
  gdk_threads_enter();
  // minute_drawn keeps the label from being rewritten on each call, and resetting it to -1 forces
  // the next write. It is shared with the mini bar's clock, so a change of view resets it.
  if (r.banner && g_banner.texts[2].label && t.minute != r.minute_drawn) {
    r.minute_drawn = t.minute;
    char text[40] = "";
    // A time with all fields 0 has not been received and leaves the label empty. 5 March 2024,
    // 9:07 is shown as "24.03.05 09:07".
    if (t.mjd || t.year || t.month || t.day || t.hour || t.minute)
      std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d", t.year - 2000, t.month, t.day,
                    t.hour, t.minute);
    set_label(g_banner.texts[2], text);
  }
  gdk_threads_leave();
}

void draw_minibar_clock() {
  Record& r = rec();
  ServiceTimeInfo t{};
  KVO_UI_ISDBT_Get_ServiceTimeSnapshot(&t);
  gdk_threads_enter();
  if (r.minibar && r.minibar_shown && g_minibar.texts[0].label && t.minute != r.minute_drawn) {
    r.minute_drawn = t.minute;
    char text[16] = "";
    // The day number lets midnight appear as "00:00", while a time that is zero throughout stays
    // blank.
    if (t.mjd || t.hour || t.minute)
      std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
    set_label(g_minibar.texts[0], text);
  }
  gdk_threads_leave();
}

// ---- after the banner ----

void update_minibar() {
  // Takes no lock of its own: banner_timeout_action calls it with the GDK lock held.
  Record& r = rec();
  if (!r.minibar) return;
  const int32_t c = KVO_UI_ISDBT_Get_ChannelNumber();
  const bool listed = KVO_UI_ISDBT_Get_CurrentChannelCount() > 0;
  if (c >= 0 && listed && r.logo_drawn == 0 && draw_minibar_logo(c) == 0) r.logo_drawn = 1;
  const int32_t remote = KVO_UI_ISDBT_Get_RemoteID();
  const bool number = listed && remote >= 1 && remote <= 12;
  if (number) pic_set(g_minibar.number, r.minibar, number_file(remote));
  if (listed) {
    draw_minibar_segment_locked();
    set_label(g_minibar.texts[1], channel_number_text());
  }
  pic_set(g_minibar.homecar, r.minibar, img(homecar_file(r.db_index)));
  draw_signal(g_minibar.signal, r.minibar);
  gtk_widget_show_all(r.minibar);
  // gtk_widget_show_all also shows a hidden number picture, so it is hidden again afterwards.
  if (!number) pic_hide(g_minibar.number);
  r.minibar_shown = 1;
}

// Replaces the banner by the idle view: time-outs stopped, old widgets and screen destroyed, then
// a new screen with an empty container (display 1) or the mini bar. Returns false so that the
// time-out does not repeat.
bool banner_timeout_action() {
  Record& r = rec();
  Timers& t = timers();
  t.start.remove();
  t.banner.remove();
  t.notice.remove();
  t.animation.remove();
  r.search_step = -1;
  gdk_threads_enter();
  if (allocated()) {
    if (r.banner) {
      r.audio_drawn = r.caption_drawn = r.video_drawn = r.remote_drawn = r.minute_drawn =
          r.logo_channel = -1;
      r.banner_shown = 0;
      r.logo_drawn = 0;
      destroy_banner_widgets_locked();
      r.ews_bar_shown = r.ews_title_shown = r.handover_shown = 0;
    }
    destroy_side_overlays_locked();
    kvo_gui_destroy_widget(&r.plain);
    if (r.minibar) destroy_minibar_widgets_locked();
    r.minibar_shown = 0;
    destroy_screen_locked();
    // The level drawn on the old view says nothing about the new icon, which starts from the level
    // 0 picture.
    r.signal_drawn = -1;
    create_screen_locked();
    if (r.info_display == 1) {
      r.plain = new_container(r.screen);
    } else {
      r.minibar = new_container(r.screen);
      pic_set(g_minibar.background, r.minibar, img("isdbt_player_title_minibar.png"));
      pic_set(g_minibar.homecar, r.minibar, img(homecar_file(KVO_ISDBT_Setting_GetChDBIndex())));
      pic_set(g_minibar.signal, r.minibar, img("isdbt_signal_0.png"));
      g_minibar.texts[0] = make_txt(kEmptyText, {720, 5, 80, 40}, 25);
      g_minibar.texts[1] = make_txt(kEmptyText, {675, 55, 78, 40}, 25);
      make_texts(r.minibar, g_minibar.texts, 2, 2, 0);
      r.signal_drawn = -1;
      update_minibar();
    }
    if (r.main_window) gtk_widget_show_all(r.main_window);
    // Showing the whole window also showed the number picture that update_minibar had hidden, so
    // the same test is made once more.
    if (r.minibar) {
      const bool number = KVO_UI_ISDBT_Get_CurrentChannelCount() > 0 &&
                          KVO_UI_ISDBT_Get_RemoteID() >= 1 && KVO_UI_ISDBT_Get_RemoteID() <= 12;
      if (!number) pic_hide(g_minibar.number);
    }
  }
  gdk_threads_leave();
  // Called after the lock is released, since the show functions enter it again and GDK's default
  // lock is not recursive.
  if (allocated()) reshow_overlays();
  return false;
}

// ---- destroy ----

void destroy_all_widgets() {
  // The caller must hold the GDK lock. Overlays go before their container and the screen goes
  // last; the recorded values return to their starting state so that the next drawing skips
  // nothing.
  Record& r = rec();
  if (r.plain) {
    destroy_side_overlays_locked();
    kvo_gui_destroy_widget(&r.plain);
  }
  if (r.minibar) {
    destroy_side_overlays_locked();
    r.minibar_shown = 0;
    r.minute_drawn = -1;
    r.logo_drawn = 0;
    destroy_minibar_widgets_locked();
  }
  if (r.banner) {
    r.audio_drawn = r.caption_drawn = r.video_drawn = r.remote_drawn = r.signal_drawn =
        r.logo_channel = -1;
    r.banner_shown = 0;
    r.logo_drawn = 0;
    destroy_banner_widgets_locked();
  }
  r.ews_bar_shown = r.ews_title_shown = r.handover_shown = 0;
  destroy_screen_locked();
}

// ---- overlays ----

void show_ews_bar() {
  Record& r = rec();
  const bool was = r.ews_bar_shown != 0;
  kvo_gui_fb_freeze(480, 0);
  gdk_threads_enter();
  if (r.banner && r.banner_shown) build_ews_bar(g_banner.ews_bar, r.banner);
  // On the plain container the bar is built only when it was not shown before. On the mini bar a
  // repeated call is caught by build_ews_bar, which keeps an existing bar.
  if (r.info_display == 1 ? (r.plain && !was) : (r.minibar && r.minibar_shown))
    build_ews_bar(g_side_ews_bar, side_container());
  r.ews_bar_shown = 1;
  if (r.main_window) gtk_widget_show_all(r.main_window);
  gdk_threads_leave();
  kvo_gui_fb_freeze(0, 0);
}

void set_ews_texts() {
  Record& r = rec();
  const int32_t lang = KVO_ISDBT_Setting_GetLanguage();
  const int32_t area = KVO_UI_ISDBT_Get_EWSMessage_Value2();
  // In the order of the rows: the area name (empty for area 0), then one of two texts for each of
  // the two message values. They are gathered before the GDK lock is taken.
  const std::string lines[3] = {
      area != 0 ? kvo_gui_vidirizoz_areacode_get_areacode_name(lang, area) : "",
      get_isdbt_text_data(lang, KVO_UI_ISDBT_Get_EWSMessage_Value4() != 0 ? 143 : 142),
      get_isdbt_text_data(lang, KVO_UI_ISDBT_Get_EWSMessage_Value3() != 0 ? 144 : 145),
  };
  gdk_threads_enter();
  if (r.ews_bar_shown)
    for (Overlay* o : {&g_banner.ews_bar, &g_side_ews_bar})
      for (uint32_t i = 0; i < o->count && i < 3; ++i) set_label(o->items[i], lines[i]);
  gdk_threads_leave();
}

void hide_ews_bar() {
  Record& r = rec();
  gdk_threads_enter();
  g_banner.ews_bar.destroy();
  g_side_ews_bar.destroy();
  r.ews_bar_shown = 0;
  gdk_threads_leave();
}

void show_ews_title() {
  Record& r = rec();
  const bool was = r.ews_title_shown != 0;
  kvo_gui_fb_freeze(480, 0);
  gdk_threads_enter();
  // build_item does not check for an existing item, so the test is made here; a second build would
  // lose the pointers to the first widgets.
  if (r.banner && r.banner_shown && !g_banner.ews_title.exists())
    build_item(g_banner.ews_title, r.banner, {600, 110, 200, 50},
               "isdbt_player_title_ewsbar_title.png", {600, 110, 195, 40}, 141, 20);
  if ((r.info_display == 1 ? (r.plain && !was) : (r.minibar && r.minibar_shown)) &&
      !g_side_ews_title.exists())
    build_item(g_side_ews_title, side_container(), {600, 110, 200, 50},
               "isdbt_player_title_ewsbar_title.png", {600, 110, 195, 40}, 141, 20);
  r.ews_title_shown = 1;
  if (r.main_window) gtk_widget_show_all(r.main_window);
  gdk_threads_leave();
  kvo_gui_fb_freeze(0, 0);
}

void hide_ews_title() {
  gdk_threads_enter();
  g_banner.ews_title.destroy();
  g_side_ews_title.destroy();
  rec().ews_title_shown = 0;
  gdk_threads_leave();
}

void show_handover() {
  Record& r = rec();
  kvo_gui_fb_freeze(480, 0);
  gdk_threads_enter();
  // Only one copy is built, on the banner if it is shown and else on the side container. Calling
  // this while the overlay is up builds nothing and just restarts the animation from step 0.
  if (r.banner && r.banner_shown && !r.handover_shown)
    build_handover(g_banner.handover, r.banner);
  else if (!r.handover_shown && side_container())
    build_handover(g_side_handover, side_container());
  r.search_step = 0;
  r.handover_shown = 1;
  if (r.main_window) gtk_widget_show_all(r.main_window);
  gdk_threads_leave();
  kvo_gui_fb_freeze(0, 0);
  timers().animation.remove();
  timers().animation.start(1000);
}

void hide_handover() {
  Record& r = rec();
  timers().animation.remove();
  gdk_threads_enter();
  // A tick already waiting for the GDK lock then finds a negative step and ends its time-out
  // instead of writing to destroyed labels.
  r.search_step = -1;
  g_banner.handover.destroy();
  g_side_handover.destroy();
  r.handover_shown = 0;
  gdk_threads_leave();
}

bool animation_timeout_action() {
  Record& r = rec();
  gdk_threads_enter();
  const bool go = allocated() && r.handover_shown && r.search_step >= 0;
  if (go) {
    // Steps 0 to 3 show text rows 146 to 149 in turn; after step 3 the remainder brings the step
    // back to 0.
    const char* text = get_isdbt_text_data(KVO_ISDBT_Setting_GetLanguage(), 146 + r.search_step);
    for (Overlay* o : {&g_banner.handover, &g_side_handover})
      if (o->count > 0 && o->items[0].label) {
        gtk_widget_set_size_request(o->items[0].label, 532, 40);
        set_label(o->items[0], text);
      }
    r.search_step = (r.search_step + 1) % 4;
  }
  gdk_threads_leave();
  return go;  // the time-out goes on while the overlay is shown
}

void draw_handover_channel() {
  Record& r = rec();
  gdk_threads_enter();
  if (r.handover_shown && KVO_UI_ISDBT_Get_State() == 8) {
    const char* name =
        KVO_UI_ISDBT_Get_ChannelTableName(KVO_UI_ISDBT_Get_HandOverProgressChannel());
    // A channel named "27" gives "CH 27"; a null or empty name leaves plain "CH".
    const std::string text = name && name[0] ? std::string("CH ") + name : std::string("CH");
    for (Overlay* o : {&g_banner.handover, &g_side_handover})
      if (o->count > 1) set_label(o->items[1], text);
  }
  gdk_threads_leave();
}

void show_not_registered() {
  Record& r = rec();
  gdk_threads_enter();
  if (r.banner && r.banner_shown) {
    // A notice still on view is kept and its time-out started again. The key block set below is
    // lifted by notice_timeout_action, or with the banner if that is destroyed first.
    if (!g_banner.notice.exists())
      build_item(g_banner.notice, r.banner, {0, 110, 300, 50}, "isdbt_player_normtpopup.png",
                 {0, 110, 300, 50}, 109, 20);
    gtk_widget_show_all(r.banner);
    r.notice_shown = 1;
    timers().notice.remove();
    timers().notice.start(2000);
    kvo_gui_set_key_block(1);
  }
  gdk_threads_leave();
}

bool notice_timeout_action() {
  Record& r = rec();
  gdk_threads_enter();
  if (allocated() && r.notice_shown) {
    g_banner.notice.destroy();
    r.notice_shown = 0;
  }
  // Lifted even when the notice has already gone, so that the keys do not stay blocked.
  kvo_gui_set_key_block(0);
  gdk_threads_leave();
  return false;
}

void banner_refresh(bool minibar_variant, bool read_back) {
  Record& r = rec();
  gdk_threads_enter();
  // Only the test is made under the lock. The drawing functions called below take it themselves,
  // and draw_banner also waits for the main loop.
  const bool has_banner = r.banner != nullptr;
  gdk_threads_leave();
  if (!has_banner) {
    if (minibar_variant && r.info_display == 0) {
      gdk_threads_enter();
      if (r.minibar && r.minibar_shown) {
        // With the mini bar in view, only the segment picture and the channel number are renewed,
        // and no banner is opened.
        pic_destroy(g_minibar.segment);
        draw_minibar_segment_locked();
        set_label(g_minibar.texts[1], channel_number_text());
      }
      gdk_threads_leave();
    } else {
      draw_banner();
      // The values have to be read before draw_status_icons, which leaves out icons whose value is
      // negative.
      if (read_back) read_channel_info();
      draw_status_icons();
    }
  } else {
    gdk_threads_enter();
    timers().banner.remove();
    timers().banner.start(7000);
    // Number and logo are destroyed only when their channel data changed, so an unchanged picture
    // stays in place during the refresh.
    if (KVO_UI_ISDBT_Get_RemoteID() != r.remote_drawn) pic_destroy(g_banner.number);
    if (KVO_UI_ISDBT_Get_ChannelNumber() != r.logo_channel) {
      pic_destroy(g_banner.logo);
      r.logo_drawn = 0;
    }
    // Forgets the old channel's values. With `read_back` they are read at once; without it the
    // three icons stay away until redraw_channel_icons finds new values.
    r.caption_drawn = r.video_drawn = r.audio_drawn = -1;
    for (Pic* p : {&g_banner.caption, &g_banner.audio, &g_banner.video, &g_banner.segment})
      pic_destroy(*p);
    // Makes the next draw_datetime write the clock even within the same minute.
    r.minute_drawn = -1;
    gdk_threads_leave();
    if (read_back) read_channel_info();
    draw_status_icons();
  }
  reshow_overlays();
  gdk_threads_enter();
  if (r.banner) gtk_widget_show_all(r.banner);
  gdk_threads_leave();
}

}  // namespace kvo::ui::player
