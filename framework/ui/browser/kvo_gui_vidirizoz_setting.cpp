// Setting screen (280): language radios, entries to the display setting,
// full-seg/one-seg change and factory initialisation, the volume on the
// Full/1Seg row, OK and CANCEL.
#include <cstdio>
#include <string>

#include "client/kvo_gui_api.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_setting.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"

using namespace kvo::ui;

namespace {

constexpr uint32_t kItems = 7;
constexpr uint32_t kCaptions = 4;

ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_setting");
  return f;
}

// The entry_ values are those read when the screen opened; the other two follow the user. OK
// compares the pairs to see what has changed.
struct Values {
  int32_t entry_language = 0, entry_volume = 0, language = 0, volume = 0;
} g_v;

kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_title[1];
kvo_gui_txt_item_t g_captions[kCaptions];
kvo_gui_menu_item_t g_items[kItems];

// Steps that fit the layout when the sum wraps at 7. Up from item 1 gives 1 - 3 = -2, which is
// item 5 (OK); down from item 6 gives 7, which is item 0. Zeros keep left and right still on items
// 2 to 4, which stand alone in their rows.
constexpr int8_t kUp[] = {-1, -3, -1, -1, -1, -1, -2};
constexpr int8_t kDown[] = {2, 1, 1, 1, 1, 3, 1};
constexpr int8_t kLeft[] = {-6, -1, 0, 0, 0, -6, -1};
constexpr int8_t kRight[] = {1, 6, 0, 0, 0, 1, 6};
constexpr FocusKey kKeys[] = {
    {kKeyUp, kUp}, {kKeyDown, kDown}, {kKeyLeft, kLeft}, {kKeyRight, kRight}};

void read_values() {
  g_v.entry_language = g_v.language = KVO_ISDBT_Setting_GetLanguage();
  g_v.entry_volume = g_v.volume = KVO_ISDBT_Setting_GetVolume();
}

// The radio picture of item i (caller holds the GDK lock).
void set_radio(int32_t i, bool chosen) { set_radio_picture(g_items[i], chosen); }

// Does not take the GDK lock itself; volume_step and relabel hold it around the call. An item
// whose label has not been built is skipped.
void set_item_label(int32_t i, const std::string& text) {
  if (g_items[i].label) gtk_label_set_text(GTK_LABEL(g_items[i].label), text.c_str());
}

const char* ok_text(int32_t language) { return language == 0 ? "OK" : "決定"; }

// Only OK stores the language, so there is none to undo here: the next opening reads the stored
// one again.
int32_t cancel() {
  gdk_threads_enter();
  if (kvo_gui_radio_index == 0 || kvo_gui_radio_index == 1) set_radio(kvo_gui_radio_index, false);
  gdk_threads_leave();
  return KVO_GUI_SCREEN_MAINMENU;
}

void volume_step(int32_t delta) {
  const int32_t v = g_v.volume + delta;
  // A step that would leave 0 to 100 is dropped, not cut to the limit: from 98, +5 would be 103
  // and the volume stays 98.
  if (v >= 0 && v <= 100) {
    g_v.volume = v;
    KVO_PVL_VIDIRIZOZ_GUI_SetAudioVolume(v);
  }
  // Stored at each step, without waiting for OK.
  KVO_ISDBT_Setting_SetVolume(g_v.volume);
  KVO_ISDBT_Setting_Write();
  gdk_threads_enter();
  set_item_label(3, std::to_string(g_v.volume));
  gdk_threads_leave();
}

int32_t handle(int32_t event) {
  // Movement keys end here, so the focus read below is the item that the remaining keys act on.
  if (menu_focus_key(kKeys, event, g_items, kItems, 2, 3, false)) return kStayInEvents;
  const int32_t focus = kvo_gui_menu_get_focus_index(g_items, kItems);
  switch (event) {
    case kKeyReturn:
      if (focus == 0 || focus == 1) {
        gdk_threads_enter();
        set_radio(0, false);
        set_radio(1, false);
        g_v.language = focus;
        kvo_gui_radio_index = focus;
        set_radio(focus, true);
        gdk_threads_leave();
        // Called after the lock is released, because relabel takes the GDK lock itself and GDK's
        // default lock is not recursive; calling it inside would hang.
        kvo_gui_vidirizoz_setting_relabel();
      } else if (focus >= 2 && focus <= 4) {
        static const int32_t kTargets[] = {KVO_GUI_SCREEN_DISPLAY_SETTING,
                                           KVO_GUI_SCREEN_FULLSEG_ONESEG_CHANGE,
                                           KVO_GUI_SCREEN_FACTORY_INIT};
        kvo_gui_set_key_block(1);
        // Sends the screen number as an event: focus 3 picks entry 1, the full-seg/one-seg change.
        // When that number arrives in this switch it is returned as the next screen, so the
        // entries must keep the order of items 2 to 4.
        kvo_gui_event_send(kTargets[focus - 2]);
      } else if (focus == 5) {
        if (g_v.language != g_v.entry_language) KVO_ISDBT_Setting_SetLanguage(g_v.language);
        if (g_v.volume != g_v.entry_volume) KVO_ISDBT_Setting_SetVolume(g_v.volume);
        KVO_ISDBT_Setting_Write();
        kvo_gui_event_send(KVO_GUI_EVENT_GO_PLAYER);
      } else if (focus == 6) {
        return cancel();
      }
      return kStayInEvents;
    case KVO_GUI_SCREEN_DISPLAY_SETTING:
    case KVO_GUI_SCREEN_FULLSEG_ONESEG_CHANGE:
    case KVO_GUI_SCREEN_FACTORY_INIT: kvo_gui_set_key_block(1); return event;
    // Leads to the main menu, just as the full-seg/one-seg change answers the same event by
    // returning to this screen.
    case KVO_GUI_EVENT_GO_PLAYER: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_MAINMENU;
    case 'm':
    case kKeyEscape:
    case kKeyF4: kvo_gui_set_key_block(1); return cancel();
    case '-':
      // The volume keys act only while the focus is on the Full/1Seg row, item 3.
      if (focus == 3) volume_step(-5);
      return kStayInEvents;
    case '=':
      if (focus == 3) volume_step(5);
      return kStayInEvents;
    case NOTIFY_CHANGE_DUAL_CHANNEL:
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

int32_t check(int32_t event) { return frame().setdone_check(event); }

int destroy() {
  frame().destroy([] {
    destroy_titled_window(g_background[0], g_title[0]);
    kvo_gui_destroy_widget_txt_all(g_captions, kCaptions);
    kvo_gui_destroy_widget_menu_all(g_items, kItems);
  });
  return 0;
}

// The check and destroy steps are this file's own functions, as the screen exports no such
// entries. The set-done check is called without a leave condition.
const ScreenOps kOps = {kvo_gui_vidirizoz_setting_draw_window,
                        kvo_gui_vidirizoz_setting_event_process, check, destroy,
                        KVO_GUI_SCREEN_STAY};

}  // namespace

namespace kvo::ui {
std::span<kvo_gui_menu_item_t> setting_items() { return {g_items, kItems}; }
kvo_gui_menu_item_t* setting_title() { return g_title; }
std::span<kvo_gui_txt_item_t> setting_captions() { return {g_captions, kCaptions}; }
}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_setting_init(void) {
  frame().set_substate(kSubCreate);
  read_values();
  return frame().alloc();
}
void kvo_gui_vidirizoz_setting_deinit(void) { frame().deinit(); }
int32_t kvo_gui_vidirizoz_setting_process(int32_t event) { return frame().step(kOps, event); }

int kvo_gui_vidirizoz_setting_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  // Repeats the read made in init, because the screen is drawn again after a visit to one of its
  // sub-screens and the entry_ values must belong to this opening.
  read_values();
  const int32_t caption_rows[kCaptions] = {66, 69, 101, 102};
  // Matches the y values of the items beside them: 160 for the two radios, then 207, 255 and 303
  // for items 2 to 4. Move both together.
  const int32_t caption_y[kCaptions] = {160, 207, 255, 303};
  for (uint32_t i = 0; i < kCaptions; ++i)
    g_captions[i] = make_txt(caption_rows[i], {145, caption_y[i], 250, 22}, 18);
  // Item 0 is drawn to the right of item 1 (x 572 against 437), although it comes first in the
  // array and stands for language 0.
  g_items[0] =
      make_menu(67, {572, 160, 208, 22}, {550, 160, 22, 22}, 18, kRadioPictureOff, kRadioPictureOn);
  g_items[1] =
      make_menu(68, {437, 160, 208, 22}, {415, 160, 22, 22}, 18, kRadioPictureOff, kRadioPictureOn);
  g_items[2] = make_menu(26, {415, 207, 208, 22}, {0, 0, 0, 0}, 18, nullptr, nullptr);
  g_items[3] = make_menu(26, {415, 255, 208, 22}, {0, 0, 0, 0}, 18, nullptr, nullptr);
  g_items[4] = make_menu(26, {415, 303, 208, 22}, {0, 0, 0, 0}, 18, nullptr, nullptr);
  g_items[5] = make_menu(26, {275, 352, 100, 22}, {0, 0, 0, 0}, 18, nullptr, nullptr);
  g_items[6] = make_menu(27, {493, 352, 100, 22}, {0, 0, 0, 0}, 18, nullptr, nullptr);
  build_titled_window(f.fixed(), g_background[0], g_title[0],
                      {{134, 85, 532, 310},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_05.png",
                       22,
                       {220, 103, 400, 30},
                       {160, 93, 50, 50},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_07_icon.png"});
  build_txts(f.fixed(), g_captions, kCaptions, 7, 3);
  build_menus(f.fixed(), g_items, kItems, 2, 3);
  set_radio(0, false);
  set_radio(1, false);
  // Any stored language other than 1 shows as radio 0.
  set_radio(g_v.language == 1 ? 1 : 0, true);
  // Item 3 does not keep its table text: it shows the OK word until a volume step replaces that
  // with the number.
  set_item_label(3, ok_text(g_v.language));
  const int32_t prev = kvo_gui_get_prev_screen();
  // Coming back from the display setting or the factory initialisation puts the focus on the row
  // that led there, 2 or 4; otherwise it goes to the radio of the current language.
  const int32_t focus = prev == KVO_GUI_SCREEN_DISPLAY_SETTING ? 2
                        : prev == KVO_GUI_SCREEN_FACTORY_INIT  ? 4
                                                               : (g_v.language == 1 ? 1 : 0);
  kvo_gui_menu_set_focus_index(g_items, kItems, focus);
  kvo_gui_draw_txt_widget_all_list_menu_by_index(g_items, focus, 2, 3);
  f.end_window();
  return 0;
}

// Changes the texts of the existing widgets to the language just chosen, stored or not, so the
// window need not be rebuilt. The caller must not hold the GDK lock.
void kvo_gui_vidirizoz_setting_relabel(void) {
  const int32_t l = g_v.language;
  // Each temporary string lasts to the end of its statement, and GTK copies the text, so passing
  // c_str() on is enough.
  auto text = [l](int32_t i) { return std::string(get_isdbt_text_data(l, i)); };
  gdk_threads_enter();
  if (g_title[0].label) gtk_label_set_text(GTK_LABEL(g_title[0].label), text(22).c_str());
  for (auto& c : g_captions)
    if (c.text_index != 0 && c.label)
      gtk_label_set_text(GTK_LABEL(c.label), text(c.text_index).c_str());
  // Item 3 is left out because its label is not simply its table text; the line below sets it,
  // which also replaces a volume number shown there.
  for (int32_t i : {0, 1, 2, 4, 5, 6}) set_item_label(i, text(g_items[i].text_index));
  set_item_label(3, ok_text(l));
  gdk_threads_leave();
}

int32_t kvo_gui_vidirizoz_setting_event_process(int32_t event) { return handle(event); }
int kvo_gui_vidirizoz_setting_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

}  // extern "C"
