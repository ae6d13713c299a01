// Audio and caption selection screens: signal change (270), multi audio (271),
// dual audio (272), caption language (273) and language (281). A choice is
// sent to the service at once; OK stores it; CANCEL and the back keys send the
// values read at entry again.
#include "framework/ui/browser/kvo_gui_vidirizoz_signalchange.h"

#include <vector>

#include "client/kvo_gui_api.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"

using namespace kvo::ui;

namespace {

// Runs five choice screens on one ScreenFrame, one settings record and one set of widget arrays,
// so a single screen can be up at a time. The process functions step the frame with per-screen
// operations that carry the screen number into draw() and events(). draw() loads the record from
// the settings and lays out the items that def() lists for that number. events() then moves the
// focus through the tables, sends audio and caption choices straight to the service, and ends in
// ok(), restore() or a plain exit.
ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_signalchange");
  return f;
}

// The _read members keep what the settings held when the window was drawn, while dual and caption
// follow the radios. ok() compares the pairs to find changes and restore() sends the _read values
// again.
struct Record {
  int32_t language = 0;
  int32_t dual_read = 0, caption_read = 2, audio_read = 0, superimpose_read = 2;
  int32_t dual = 0, caption = 2;
} g_r;

// Maps a radio position to the value the service takes: 0 gives 1, 1 gives 2, and the third
// position, like any other number, gives 0.
int32_t lang_index(int32_t choice) { return choice == 0 ? 1 : choice == 1 ? 2 : 0; }

struct Item {
  int32_t text, lx, ly, px, py, lw;  // px < 0: no picture
};

// Item order carries meaning: the choices come first, then OK, then CANCEL as the last two. Each
// direction table needs one entry per item, holding the index that gets the focus next.
struct ScreenDef {
  int32_t id;
  std::vector<Item> items;
  std::vector<int32_t> left, right, up, down;  // focus targets per item
};

// Targets for one step back with wrap-around; back(4) is {3, 0, 1, 2}. Adding n before the modulo
// keeps item 0 from giving -1.
std::vector<int32_t> back(int32_t n) {
  std::vector<int32_t> v(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = (i + n - 1) % n;
  return v;
}
std::vector<int32_t> fwd(int32_t n) {
  std::vector<int32_t> v(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = (i + 1) % n;
  return v;
}

// Built once and kept, so the returned reference stays valid. In 281, item 0 lies to the right of
// item 1 (x 441 against 231), which is why Up and Down pair item 0 with CANCEL and item 1 with OK.
// An unknown number yields the 270 layout.
const ScreenDef& def(int32_t id) {
  static const ScreenDef defs[] = {
      {270,
       {{55, 297, 208, 275, 208, 208},
        {56, 431, 208, 409, 208, 208},
        {57, 564, 208, 542, 208, 208},
        {59, 297, 256, 275, 256, 208},
        {60, 431, 256, 409, 256, 208},
        {25, 564, 256, 542, 256, 208},
        {26, 275, 302, -1, 0, 100},
        {27, 493, 302, -1, 0, 100}},
       back(8),
       fwd(8),
       {6, 7, 0, 0, 1, 2, 3, 5},
       {3, 4, 3, 6, 7, 7, 7, 1}},
      {271,
       {{52, 297, 233, 275, 233, 208},
        {53, 504, 233, 482, 233, 208},
        {26, 275, 277, -1, 0, 100},
        {27, 482, 277, -1, 0, 100}},
       back(4),
       fwd(4),
       {2, 3, 0, 1},
       {2, 3, 1, 2}},
      {272,
       {{55, 231, 233, 209, 233, 208},
        {56, 398, 233, 376, 233, 208},
        {57, 564, 233, 542, 233, 208},
        {26, 275, 277, -1, 0, 100},
        {27, 493, 277, -1, 0, 100}},
       back(5),
       fwd(5),
       {3, 4, 0, 0, 2},
       {3, 4, 4, 0, 1}},
      {273,
       {{59, 297, 233, 275, 233, 208},
        {60, 431, 233, 409, 233, 208},
        {25, 564, 233, 542, 233, 208},
        {26, 275, 277, -1, 0, 100},
        {27, 493, 277, -1, 0, 100}},
       back(5),
       fwd(5),
       {3, 4, 0, 0, 2},
       {3, 4, 4, 0, 1}},
      {281,
       {{67, 441, 233, 419, 233, 208},
        {68, 231, 233, 209, 233, 208},
        {26, 275, 277, -1, 0, 100},
        {27, 493, 277, -1, 0, 100}},
       {1, 0, 3, 2},
       {1, 0, 3, 2},
       {3, 2, 1, 0},
       {3, 2, 1, 0}},
  };
  for (const ScreenDef& d : defs)
    if (d.id == id) return d;
  return defs[0];
}

// Set by draw() and back to 0 after destroy(), so that code touching g_items can tell whose items
// they are.
int32_t g_shown = 0;  // the screen whose window exists
kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_title_menu[1];
kvo_gui_txt_item_t g_title[1];
kvo_gui_txt_item_t g_rows[3];
// Sized for the largest layout, the eight items of 270. A longer item list in def() would overrun
// it, because draw() fills it without a bound check.
kvo_gui_menu_item_t g_items[8];
uint32_t g_count = 0;

int32_t prev_screen() { return kvo_gui_get_prev_screen(); }
// Index of OK, which is also the number of choices: with the five items of 272 it is 3, leaving
// choices 0 to 2 and CANCEL at 4.
int32_t ok_index() { return static_cast<int32_t>(g_count) - 2; }

// Switches on one radio of a group of three neighbours and the other two off. It takes the GDK
// lock itself, so call it without holding the lock.
void choose_in_row(int32_t first, int32_t chosen) {
  gdk_threads_enter();
  for (int32_t i = first; i < first + 3; ++i) set_radio_picture(g_items[i], i == chosen);
  gdk_threads_leave();
}

// Makes dual choice k audible at once, but leaves the settings alone until ok(). The parameter
// first is the item index where the radio group starts.
void dual_choice(int32_t first, int32_t k) {
  choose_in_row(first, first + k);
  g_r.dual = k;
  kvo_gui_radio_index = first + k;
  KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack(k);
  KVO_PVL_VIDIRIZOZ_GUI_SetAudioMode(k);
  KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack(k);
}

// The group starts at item 3 on screen 270 and at 0 on 273. On 270, item 4 is therefore c = 1, the
// radio index becomes 4 and the service gets lang_index(1) = 2.
void caption_choice(int32_t first, int32_t c) {
  choose_in_row(first, first + c);
  g_r.caption = c;
  kvo_gui_radio_index = first + c;
  KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Subtitle(lang_index(c));
}

// Undoes a preview by sending the values read at draw time. The settings need no undoing, as
// choices reach them through ok() alone.
void restore(int32_t screen) {
  gdk_threads_enter();
  // The radio index outlives a window, as draw() does not reset it. A 5 left by screen 270 is past
  // the choices of 272, where OK is item 3, and must not touch OK or CANCEL.
  if (kvo_gui_radio_index >= 0 && kvo_gui_radio_index < ok_index() &&
      g_items[kvo_gui_radio_index].image)
    set_radio_picture(g_items[kvo_gui_radio_index], false);
  gdk_threads_leave();
  if (screen == 272) {
    KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack(g_r.dual_read);
    KVO_PVL_VIDIRIZOZ_GUI_SetAudioMode(g_r.dual_read);
  } else if (screen == 271 || screen == 273) {
    // These two screens take the track from its own stored field, whereas 270 and 272 use the dual
    // value for track and mode alike.
    KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack(g_r.audio_read);
    KVO_PVL_VIDIRIZOZ_GUI_SetAudioMode(g_r.dual_read);
  } else if (screen == 270) {
    // The caption language goes out here and again with the others below:
    // the service takes the same value twice.
    KVO_PVL_VIDIRIZOZ_GUI_SetAudioMode(g_r.dual_read);
    KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Subtitle(lang_index(g_r.caption_read));
    KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack(g_r.dual_read);
  }
  KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Subtitle(lang_index(g_r.caption_read));
  KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_SuperImpose(lang_index(g_r.superimpose_read));
}

// Stores the choices that differ from the values read, then writes the settings even if none did.
// Screen 281 names the player as next screen directly; the others stay and leave through the
// GO_PLAYER case of events().
int32_t ok(int32_t screen) {
  if ((screen == 272 || screen == 270) && g_r.dual != g_r.dual_read) {
    KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack(g_r.dual);
    KVO_ISDBT_Setting_SetField04(g_r.dual);
    // The same dual value goes into both fields, so the next load reads it back as dual_read and
    // as audio_read.
    KVO_ISDBT_Setting_SetField00(g_r.dual);
    KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack(g_r.dual);
  }
  if ((screen == 273 || screen == 270) && g_r.caption != g_r.caption_read)
    KVO_ISDBT_Setting_SetCaptionLang(g_r.caption);
  if (screen == 281) KVO_ISDBT_Setting_SetLanguage(g_r.language);
  KVO_ISDBT_Setting_Write();
  kvo_gui_event_send(KVO_GUI_EVENT_GO_PLAYER);
  return screen == 281 ? KVO_GUI_SCREEN_PLAYER : kStayInEvents;
}

// Tells the back keys where to return. For 272 and 281 the channel information screen counts as
// the player too; for the others it leads to the main menu.
bool from_player(int32_t screen) {
  const int32_t p = prev_screen();
  if (screen == 272 || screen == 281)
    return p == KVO_GUI_SCREEN_PLAYER || p == KVO_GUI_SCREEN_CHINFO;
  return p == KVO_GUI_SCREEN_PLAYER;
}

// Looks up the target by the focused item and redraws just the old and the new one. Without a
// focus, or with an index past the table, nothing moves.
void move_focus(const std::vector<int32_t>& targets) {
  gdk_threads_enter();
  const int32_t f = kvo_gui_menu_get_focus_index(g_items, g_count);
  if (f >= 0 && static_cast<size_t>(f) < targets.size()) {
    kvo_gui_menu_set_focus_index(g_items, g_count, targets[static_cast<size_t>(f)]);
    kvo_gui_draw_txt_widget_all_list_menu_by_index(g_items, f, 2, 3);
    kvo_gui_draw_txt_widget_all_list_menu_by_index(g_items, targets[static_cast<size_t>(f)], 2, 3);
  }
  gdk_threads_leave();
}

int32_t events(int32_t screen, int32_t event) {
  const ScreenDef& d = def(screen);
  switch (event) {
    case kKeyLeft: move_focus(d.left); return kStayInEvents;
    case kKeyRight: move_focus(d.right); return kStayInEvents;
    case kKeyUp: move_focus(d.up); return kStayInEvents;
    case kKeyDown: move_focus(d.down); return kStayInEvents;
    case kKeyReturn: {
      const int32_t f = kvo_gui_menu_get_focus_index(g_items, g_count);
      if (f < 0) return kStayInEvents;
      if (f == ok_index()) return ok(screen);
      if (f == ok_index() + 1) {
        // The language choice has changed only the record and the pictures so far, so cancelling
        // has nothing to send back.
        if (screen == 281) return KVO_GUI_SCREEN_PLAYER;
        restore(screen);
        return screen == 270 ? KVO_GUI_SCREEN_MAINMENU : KVO_GUI_SCREEN_PLAYER;
      }
      if (screen == 272) dual_choice(0, f);
      if (screen == 273) caption_choice(0, f);
      if (screen == 270) {
        // Screen 270 holds two radio groups in one item list: 0 to 2 are the dual choices and 3 to
        // 5 the captions, so item 5 becomes caption choice 2.
        if (f < 3)
          dual_choice(0, f);
        else
          caption_choice(3, f - 3);
      }
      if (screen == 281) {
        gdk_threads_enter();
        set_radio_picture(g_items[0], f == 0);
        set_radio_picture(g_items[1], f == 1);
        gdk_threads_leave();
        // Kept in the record alone; ok() stores it when the user confirms.
        g_r.language = f == 0 ? 0 : 1;
        kvo_gui_radio_index = f;
      }
      return kStayInEvents;
    }
    case 'm':
    case kKeyEscape:
    case kKeyF4:
      if (screen != 281) {
        kvo_gui_set_key_block(1);
        restore(screen);
      }
      return from_player(screen) ? KVO_GUI_SCREEN_PLAYER : KVO_GUI_SCREEN_MAINMENU;
    case KVO_GUI_EVENT_GO_PLAYER:
      kvo_gui_set_key_block(1);
      return prev_screen() == KVO_GUI_SCREEN_PLAYER ? KVO_GUI_SCREEN_PLAYER
                                                    : KVO_GUI_SCREEN_MAINMENU;
    case NOTIFY_CHANGE_DUAL_CHANNEL:
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

int draw(int32_t screen) {
  ScreenFrame& f = frame();
  f.begin_window();
  // Must precede the radio and focus code below, which reads the record. It also discards choices
  // left unconfirmed by an earlier window.
  kvo_gui_vidirizoz_signalchange_load_settings();
  g_shown = screen;
  const ScreenDef& d = def(screen);
  g_count = static_cast<uint32_t>(d.items.size());
  for (uint32_t i = 0; i < g_count; ++i) {
    const Item& it = d.items[i];
    // Items without a picture position, OK and CANCEL, get an empty box and null pictures and so
    // stay plain text.
    const bool radio = it.px >= 0;
    g_items[i] = make_menu(it.text, {it.lx, it.ly, it.lw, 22},
                           radio ? Box{it.px, it.py, 22, 22} : Box{0, 0, 0, 0}, 18,
                           radio ? kRadioPictureOff : nullptr, radio ? kRadioPictureOn : nullptr);
  }
  if (screen == 270) {
    g_background[0] =
        make_image({134, 85, 532, 310}, "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_03.png");
    g_title_menu[0] = make_menu(20, {220, 103, 400, 115}, {160, 93, 50, 135}, 24,
                                "/kvo_gtk/share/img/isdbt_main_setting_sub_05_icon.png",
                                "/kvo_gtk/share/img/isdbt_main_setting_sub_05_icon.png");
    g_rows[0] = make_txt(54, {145, 208, 250, 22}, 18);
    g_rows[1] = make_txt(58, {145, 256, 250, 22}, 18);
    // build_txts below takes all three rows, so the unused one is reset to an empty box.
    g_rows[2] = make_txt(0, {0, 0, 0, 0}, 18);
  } else {
    static const int32_t kTitles[] = {51, 54, 58};
    g_background[0] =
        make_image({134, 85, 532, 310}, "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_11.png");
    // The table covers 271 to 273 alone, for example 272 - 271 = 1 picks 54. Screen 281 would
    // index far past its end and is handled first.
    g_title[0] = make_txt(screen == 281 ? 66 : kTitles[screen - 271], {147, 177, 235, 34}, 23);
  }
  build_images(f.fixed(), g_background, 1);
  if (screen == 270) {
    build_menus(f.fixed(), g_title_menu, 1, 7, 3);
    build_txts(f.fixed(), g_rows, 3, 7, 3);
  } else {
    build_txts(f.fixed(), g_title, 1, 7, 3);
  }
  build_menus(f.fixed(), g_items, g_count, 2, 3);
  int32_t focus = 0;
  if (screen == 272) {
    for (int32_t i = 0; i < 3; ++i) set_radio_picture(g_items[i], i == g_r.dual);
    focus = g_r.dual;
  } else if (screen == 273) {
    for (int32_t i = 0; i < 3; ++i) set_radio_picture(g_items[i], i == g_r.caption);
    focus = g_r.caption;
  } else if (screen == 270) {
    for (int32_t i = 0; i < 3; ++i) set_radio_picture(g_items[i], i == g_r.dual);
    for (int32_t i = 0; i < 3; ++i) set_radio_picture(g_items[3 + i], i == g_r.caption);
    focus = g_r.dual;
  } else if (screen == 281) {
    set_radio_picture(g_items[0], g_r.language == 0);
    set_radio_picture(g_items[1], g_r.language != 0);
    focus = g_r.language == 0 ? 0 : 1;
  } else {
    focus = g_r.audio_read == 1 ? 1 : 0;
  }
  // A stored value that matches no choice must not put the focus on OK or CANCEL: on 272 a stored
  // 3 would be OK, so the focus goes to item 0.
  if (focus < 0 || focus >= ok_index()) focus = 0;
  menu_set_focus(g_items, g_count, focus, 2, 3, false);
  f.end_window();
  return 0;
}

// Clears the arrays of all five screens whichever one was up, so the destroy calls must cope with
// items that this window did not build.
int destroy() {
  frame().destroy([] {
    kvo_gui_destroy_widget_image_all(g_background, 1);
    kvo_gui_destroy_widget_menu_all(g_title_menu, 1);
    kvo_gui_destroy_widget_txt_all(g_title, 1);
    kvo_gui_destroy_widget_txt_all(g_rows, 3);
    kvo_gui_destroy_widget_menu_all(g_items, 8);
  });
  g_shown = 0;
  return 0;
}

int32_t check(int32_t event) { return frame().setdone_check(event); }

// ScreenOps functions receive no screen number, so each use makes small wrappers that fix it, plus
// the table joining them to the shared check() and destroy().
#define KVO_SCREEN_OPS(name, id)                             \
  int draw_##name() { return draw(id); }                     \
  int32_t events_##name(int32_t e) { return events(id, e); } \
  const ScreenOps k##name##Ops = {draw_##name, events_##name, check, destroy, KVO_GUI_SCREEN_STAY};

KVO_SCREEN_OPS(Signal, 270)
KVO_SCREEN_OPS(Multi, 271)
KVO_SCREEN_OPS(Dual, 272)
KVO_SCREEN_OPS(Caption, 273)
KVO_SCREEN_OPS(Language, 281)

}  // namespace

namespace kvo::ui {
// The argument is ignored: the span covers the items of the screen drawn last.
std::span<kvo_gui_menu_item_t> signalchange_items(int32_t) { return {g_items, g_count}; }
}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_signalchange_init(void) {
  frame().set_substate(kSubCreate);
  return kvo_gui_vidirizoz_signalchange_alloc();
}
// Puts the record back to its defaults; the real values arrive with the first draw.
int kvo_gui_vidirizoz_signalchange_alloc(void) {
  g_r = Record{};
  return frame().alloc();
}
void kvo_gui_vidirizoz_signalchange_deinit(void) { frame().deinit(); }

// This and the next four step the same frame with different tables. The caller has to keep to the
// function of the screen that is up, since the widgets are shared.
int32_t kvo_gui_vidirizoz_signalchange_process(int32_t event) {
  return frame().step(kSignalOps, event);
}
int32_t kvo_gui_vidirizoz_multiaudio_process(int32_t event) {
  return frame().step(kMultiOps, event);
}
int32_t kvo_gui_vidirizoz_dualaudio_process(int32_t event) { return frame().step(kDualOps, event); }
int32_t kvo_gui_vidirizoz_caption_process(int32_t event) {
  return frame().step(kCaptionOps, event);
}
int32_t kvo_gui_vidirizoz_language_process(int32_t event) {
  return frame().step(kLanguageOps, event);
}

// Sets each working value equal to its _read partner, so ok() sees a change only after a radio was
// used. The language has no partner and is stored on every OK of 281.
void kvo_gui_vidirizoz_signalchange_load_settings(void) {
  g_r.language = KVO_ISDBT_Setting_GetLanguage();
  g_r.dual_read = g_r.dual = KVO_ISDBT_Setting_GetField04();
  g_r.caption_read = g_r.caption = KVO_ISDBT_Setting_GetCaptionLang();
  g_r.audio_read = KVO_ISDBT_Setting_GetField00();
  g_r.superimpose_read = KVO_ISDBT_Setting_GetField0C();
}

void kvo_gui_vidirizoz_signalchange_set_radio(int32_t dual_audio_screen) {
  if (g_shown != (dual_audio_screen ? 272 : 270)) return;
  const int32_t stored = KVO_ISDBT_Setting_GetField04();
  gdk_threads_enter();
  for (int32_t i = 0; i < 3; ++i) set_radio_picture(g_items[i], i == stored);
  if (g_r.dual != 0)
    for (int32_t i = 0; i < stored; ++i) kvo_gui_menu_focus_prev(g_items, g_count);
  gdk_threads_leave();
}

int kvo_gui_vidirizoz_signalchange_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

}  // extern "C"
