// Main menus: screen 265 (six picture buttons) and 264 (seven, with the
// full-seg/one-seg change), one module with one record.
#include <cstdio>
#include <string>

#include "framework/ui/browser/kvo_gui_vidirizoz_screens.h"
#include "framework/ui/browser/screen_access.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"

using namespace kvo::ui;

namespace {

// These counts size the item arrays and the row tables and are passed to the menu helpers, so a
// new button needs the count, its row, the focus steps and the entry focus changed together.
constexpr uint32_t kSix = 6;
constexpr uint32_t kSeven = 7;
// Kind and alignment go unchanged to build_menus, menu_set_focus and menu_focus_key, so drawing
// and moving the focus treat the buttons alike.
constexpr int32_t kKind = 2;
constexpr int32_t kAlign = 0;

// Both menus run on this one frame, made at the first call. Its window, substate and timer belong
// to whichever menu is being stepped, so one menu has to be destroyed before the other is drawn.
ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_mainmenu");
  return f;
}

// Filled by draw, read by events for the focus and the action, and released by the matching
// destroy function.
kvo_gui_menu_item_t g_six[kSix];
kvo_gui_menu_item_t g_seven[kSeven];

// For example, picture(3, true, true) gives "/kvo_gtk/share/img/isdbt_main_setting_03_f_six.png",
// and picture(3, false, false) gives the same name ending in "_03_n.png".
std::string picture(int32_t n, bool focus, bool six) {
  char path[KVO_GUI_PATH_SIZE];
  std::snprintf(path, sizeof path, "/kvo_gtk/share/img/isdbt_main_setting_%02d_%c%s.png", n,
                focus ? 'f' : 'n', six ? "_six" : "");
  // The result is a string of its own, so the local buffer does not leave the function.
  return path;
}

// Three columns by two rows. The row order is the focus index that kEntryFocus and the step tables
// rely on. Picture number 2 and text 17 are left out, as they belong to the full-seg/one-seg
// button.
void fill_six() {
  struct Row {
    int32_t text, lx, ly, px, py, n;
    kvo_gui_menu_action_t action;
  };
  static const Row rows[kSix] = {
      {16, 120, 192, 110, 80, 1, kvo_gui_vidirizoz_mainmenu_receiving_action},
      {18, 329, 192, 319, 80, 3, kvo_gui_vidirizoz_mainmenu_scan_action},
      {19, 538, 192, 528, 80, 4, kvo_gui_vidirizoz_mainmenu_list_action},
      {20, 120, 372, 110, 260, 5, kvo_gui_vidirizoz_mainmenu_signalchange_action},
      {21, 329, 372, 319, 260, 6, kvo_gui_vidirizoz_mainmenu_information_action},
      {22, 538, 372, 528, 260, 7, kvo_gui_vidirizoz_mainmenu_setting_action},
  };
  for (uint32_t i = 0; i < kSix; ++i) {
    const Row& r = rows[i];
    // The label lies inside the picture: it starts 10 pixels in, so that 145 is centred in 165.
    // The strings behind c_str() live until the end of this assignment.
    g_six[i] =
        make_menu(r.text, {r.lx, r.ly, 145, 35}, {r.px, r.py, 165, 159}, 20,
                  picture(r.n, false, true).c_str(), picture(r.n, true, true).c_str(), r.action);
  }
}

// Four buttons above and three below, 165 pixels apart (80, 245, 410, 575). The font is a field
// here because the first two labels use 15 and the others 16.
void fill_seven() {
  struct Row {
    int32_t text, lx, ly, px, py, n, font;
    kvo_gui_menu_action_t action;
  };
  static const Row rows[kSeven] = {
      {16, 80, 192, 80, 90, 1, 15, kvo_gui_vidirizoz_mainmenu_receiving_action},
      {17, 245, 192, 245, 90, 2, 15, kvo_gui_vidirizoz_mainmenu_segchange_action},
      {18, 410, 192, 410, 90, 3, 16, kvo_gui_vidirizoz_mainmenu_scan_action},
      {19, 575, 192, 575, 90, 4, 16, kvo_gui_vidirizoz_mainmenu_list_action},
      {20, 80, 352, 80, 250, 5, 16, kvo_gui_vidirizoz_mainmenu_signalchange_action},
      {21, 245, 352, 245, 250, 6, 16, kvo_gui_vidirizoz_mainmenu_information_action},
      {22, 410, 352, 410, 250, 7, 16, kvo_gui_vidirizoz_mainmenu_setting_action},
  };
  for (uint32_t i = 0; i < kSeven; ++i) {
    const Row& r = rows[i];
    g_seven[i] =
        make_menu(r.text, {r.lx, r.ly, 145, 35}, {r.px, r.py, 145, 140}, r.font,
                  picture(r.n, false, false).c_str(), picture(r.n, true, false).c_str(), r.action);
  }
}

// Entry focus by the previous screen: {previous, focus on 265, focus on 264}.
struct EntryFocus {
  // The item index of the same button differs between the menus: from the second button on, 264 is
  // one ahead of 265. A return from the scan menu, for example, focuses item 1 on 265 and item 2
  // on 264.
  int32_t prev, six, seven;
};
constexpr EntryFocus kEntryFocus[] = {
    {KVO_GUI_SCREEN_RECEIVING, 0, 0},   {KVO_GUI_SCREEN_FULLSEG_ONESEG_CHANGE, 0, 1},
    {KVO_GUI_SCREEN_SCAN_MENU, 1, 2},   {KVO_GUI_SCREEN_SCAN_PROGRESS, 1, 2},
    {KVO_GUI_SCREEN_CHLIST, 2, 3},      {KVO_GUI_SCREEN_SIGNAL_CHANGE, 3, 4},
    {KVO_GUI_SCREEN_INFORMATION, 4, 5}, {KVO_GUI_SCREEN_SETTING, 5, 6},
};

int32_t entry_focus(bool six) {
  // The first match wins; a previous screen that is not in the table puts the focus on the first
  // button.
  const int32_t prev = kvo_gui_get_prev_screen();
  for (const EntryFocus& e : kEntryFocus)
    if (e.prev == prev) return six ? e.six : e.seven;
  return 0;
}

// Focus steps (negative: back).
constexpr int8_t kSixLeft[] = {-1, -1, -1, -1, -1, -1};
// Left and right walk through all six buttons in index order, so right from 2 goes to 3, the start
// of the lower row.
constexpr int8_t kSixRight[] = {1, 1, 1, 1, 1, 1};
// Taken modulo six, -3 and +3 reach the same place: the other button of the column.
constexpr int8_t kSixUp[] = {-3, -3, -3, -3, -3, -3};
constexpr int8_t kSixDown[] = {3, 3, 3, 3, 3, 3};
constexpr FocusKey kSixKeys[] = {
    {kKeyLeft, kSixLeft}, {kKeyRight, kSixRight}, {kKeyUp, kSixUp}, {kKeyDown, kSixDown}};
// The steps are meant modulo seven and keep the focus within its row (0 to 3, or 4 to 6). Left
// from 0 is -4, which is 3; left from 4 is -5, giving -1, which is 6.
constexpr int8_t kSevenLeft[] = {-4, -1, -1, -1, -5, -1, -1};
// The row ends jump back: 3 + 4 = 7 is 0, and 6 + 5 = 11 is 4.
constexpr int8_t kSevenRight[] = {1, 1, 1, 4, 1, 1, 5};
// Up from 0 gives -3, which is 4, the button below. Button 3 has none below it and gives -1, which
// is 6.
constexpr int8_t kSevenUp[] = {-3, -3, -3, -4, -4, -4, -4};
// Down from 3 gives 6, the last of the lower row; down from 6 gives 9, which is 2.
constexpr int8_t kSevenDown[] = {4, 4, 4, 3, 3, 3, 3};
constexpr FocusKey kSevenKeys[] = {
    {kKeyLeft, kSevenLeft}, {kKeyRight, kSevenRight}, {kKeyUp, kSevenUp}, {kKeyDown, kSevenDown}};

// The flag must agree with the items and the count, since it picks the fill function and the
// column of kEntryFocus. The window comes first because its container is the parent of the
// buttons, and the items are filled before they are built.
int draw(kvo_gui_menu_item_t* items, uint32_t count, bool six) {
  ScreenFrame& f = frame();
  f.begin_window();
  kvo_gui_vidirizoz_mainmenu_load_settings();
  if (six)
    fill_six();
  else
    fill_seven();
  build_menus(f.fixed(), items, count, kKind, kAlign);
  // Comes after build_menus, because the focus is put on buttons that must already exist.
  menu_set_focus(items, count, entry_focus(six), kKind, kAlign, true);
  f.end_window();
  return 0;
}

int32_t events(int32_t event, kvo_gui_menu_item_t* items, uint32_t count,
               std::span<const FocusKey> keys) {
  // Arrow keys are tried first; a key that moved the focus is used up and the switch does not see
  // it.
  if (menu_focus_key(keys, event, items, count, kKind, kAlign, true)) return kStayInEvents;
  switch (event) {
    case kKeyReturn: {
      const int32_t i = kvo_gui_menu_get_focus_index(items, count);
      // The test for a negative index has to come before the cast, which would turn -1 into a huge
      // number. The action's return value is the next screen and goes back to the caller as it is.
      if (i >= 0 && static_cast<uint32_t>(i) < count && items[i].action) return items[i].action();
      return kStayInEvents;
    }
    case 'm':
    case 'r':
    case kKeyEscape:
    case kKeyF4:
    // Keys are blocked before the change to the player, so further presses do not act on a menu
    // that is being left.
    case KVO_GUI_EVENT_GO_PLAYER: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_PLAYER;
    case NOTIFY_CHANGE_DUAL_CHANNEL:
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

// The functions the frame works with for this screen: draw, events, set-done check, destroy. The
// two tables share the set-done check and differ in the other three, which is how one frame serves
// both menus.
const ScreenOps kSixOps = {kvo_gui_vidirizoz_mainmenu_draw_window,
                           kvo_gui_vidirizoz_mainmenu_event_process,
                           kvo_gui_vidirizoz_mainmenu_setdone_check_event_process,
                           kvo_gui_vidirizoz_mainmenu_destroy_window, KVO_GUI_SCREEN_STAY};
const ScreenOps kSevenOps = {kvo_gui_vidirizoz_mainmenu_segchange_draw_window,
                             kvo_gui_vidirizoz_mainmenu_segchange_event_process,
                             kvo_gui_vidirizoz_mainmenu_setdone_check_event_process,
                             kvo_gui_vidirizoz_mainmenu_segchange_destroy_window,
                             KVO_GUI_SCREEN_STAY};

}  // namespace

namespace kvo::ui {
std::span<kvo_gui_menu_item_t> mainmenu_items(int32_t screen) {
  // Any screen number other than the full menu gets the six items.
  if (screen == KVO_GUI_SCREEN_MAINMENU_FULL) return {g_seven, kSeven};
  return {g_six, kSix};
}
ScreenFrame& mainmenu_frame() { return frame(); }
}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_mainmenu_init(void) {
  frame().set_substate(kSubCreate);
  return kvo_gui_vidirizoz_mainmenu_alloc();
}
int kvo_gui_vidirizoz_mainmenu_alloc(void) {
  // Set before the frame's alloc, and set here and not in init, so that a direct call of alloc has
  // them too.
  frame().callbacks = {kvo_gui_vidirizoz_mainmenu_expose_callback,
                       kvo_gui_vidirizoz_mainmenu_destroy_callback,
                       kvo_gui_vidirizoz_mainmenu_setdone_check_timer_callback};
  return frame().alloc();
}
void kvo_gui_vidirizoz_mainmenu_deinit(void) { frame().deinit(); }

int32_t kvo_gui_vidirizoz_mainmenu_process(int32_t event) { return frame().step(kSixOps, event); }
int32_t kvo_gui_vidirizoz_mainmenu_segchange_process(int32_t event) {
  return frame().step(kSevenOps, event);
}

int kvo_gui_vidirizoz_mainmenu_draw_window(void) { return draw(g_six, kSix, true); }
int kvo_gui_vidirizoz_mainmenu_segchange_draw_window(void) { return draw(g_seven, kSeven, false); }

int32_t kvo_gui_vidirizoz_mainmenu_event_process(int32_t event) {
  return events(event, g_six, kSix, kSixKeys);
}
int32_t kvo_gui_vidirizoz_mainmenu_segchange_event_process(int32_t event) {
  return events(event, g_seven, kSeven, kSevenKeys);
}
int32_t kvo_gui_vidirizoz_mainmenu_setdone_check_event_process(int32_t event) {
  return frame().setdone_check(event);
}

int kvo_gui_vidirizoz_mainmenu_destroy_window(void) {
  // Releases the six items only, so it must be paired with the six-button draw function; the other
  // menu has its own.
  frame().destroy([] { kvo_gui_destroy_widget_menu_all(g_six, kSix); });
  return 0;
}
int kvo_gui_vidirizoz_mainmenu_segchange_destroy_window(void) {
  frame().destroy([] { kvo_gui_destroy_widget_menu_all(g_seven, kSeven); });
  return 0;
}

void kvo_gui_vidirizoz_mainmenu_setdone_check_timer_create(void) { frame().timer_create(); }
void kvo_gui_vidirizoz_mainmenu_setdone_check_timer_remove(void) { frame().timer_remove(); }
gboolean kvo_gui_vidirizoz_mainmenu_setdone_check_timer_callback(gpointer) {
  frame().timer_expired();
  // FALSE makes GLib drop the source, so the timer fires once for each time it is created.
  return FALSE;
}
gboolean kvo_gui_vidirizoz_mainmenu_expose_callback(GtkWidget*, GdkEventExpose*, gpointer) {
  return frame().expose_signal();
}
void kvo_gui_vidirizoz_mainmenu_destroy_callback(GtkObject*, gpointer) { frame().destroy_signal(); }

void kvo_gui_vidirizoz_mainmenu_load_settings(void) { frame().snapshot().load(); }

int kvo_gui_vidirizoz_mainmenu_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

// The actions do nothing but name the next screen. They run from events on Return, and what they
// return leaves the menu.
int32_t kvo_gui_vidirizoz_mainmenu_receiving_action(void) { return KVO_GUI_SCREEN_RECEIVING; }
int32_t kvo_gui_vidirizoz_mainmenu_segchange_action(void) {
  return KVO_GUI_SCREEN_FULLSEG_ONESEG_CHANGE;
}
int32_t kvo_gui_vidirizoz_mainmenu_scan_action(void) { return KVO_GUI_SCREEN_SCAN_MENU; }
int32_t kvo_gui_vidirizoz_mainmenu_list_action(void) { return KVO_GUI_SCREEN_CHLIST; }
int32_t kvo_gui_vidirizoz_mainmenu_signalchange_action(void) {
  return KVO_GUI_SCREEN_SIGNAL_CHANGE;
}
int32_t kvo_gui_vidirizoz_mainmenu_information_action(void) { return KVO_GUI_SCREEN_INFORMATION; }
int32_t kvo_gui_vidirizoz_mainmenu_setting_action(void) { return KVO_GUI_SCREEN_SETTING; }

}  // extern "C"
