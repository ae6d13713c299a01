// Receiving setting (266): station search and channel-information display,
// each ON/OFF; the station search follows a choice at once, OK stores both.
#include "framework/ui/browser/kvo_gui_vidirizoz_receiving.h"

#include "client/kvo_gui_api.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"

using namespace kvo::ui;

namespace {

// Runs a settings page of six focusable items: two ON/OFF pairs (0-1 and 2-3), then OK (4) and
// Cancel (5). Drawing reads the two stored values into g_o, Return changes the working copies
// there, and OK writes both to the settings. The first pair also takes effect while the page is
// open, so cancel() hands over the value that was read from the settings again. The exported
// functions at the end lend the one ScreenFrame and kOps to the common step logic.
constexpr uint32_t kItems = 6;

ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_receiving");
  return f;
}

// search_read stays as it was stored, for cancel() to go back to; search and info follow the
// user's choices until OK. 0 means that the first item of a pair is chosen, nonzero the second.
struct Options {
  int32_t search_read = 1, search = 1, info_read = 0, info = 0;
} g_o;

kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_title[1];
kvo_gui_txt_item_t g_rows[2];
kvo_gui_menu_item_t g_items[kItems];

// The items form two columns and three rows, so left and right move by one index and up and down
// by two: from item 1, down leads to 3 and then to 5.
constexpr int8_t kLeft[] = {-1, -1, -1, -1, -1, -1};
constexpr int8_t kRight[] = {1, 1, 1, 1, 1, 1};
constexpr int8_t kUp[] = {-2, -2, -2, -2, -2, -2};
constexpr int8_t kDown[] = {2, 2, 2, 2, 2, 2};
constexpr FocusKey kKeys[] = {
    {kKeyLeft, kLeft}, {kKeyRight, kRight}, {kKeyUp, kUp}, {kKeyDown, kDown}};

void read_options() {
  g_o.search_read = g_o.search = KVO_ISDBT_Setting_GetField38();
  g_o.info_read = g_o.info = KVO_ISDBT_Setting_GetField3C();
}

// first is the index of the pair's left item. The two tests are opposites, so one radio picture is
// on and the other off, even for a stored value other than 0 or 1.
void show_row(int32_t first, int32_t value) {
  set_radio_picture(g_items[first], value == 0);
  set_radio_picture(g_items[first + 1], value != 0);
}

// Takes the mark off the last chosen radio item and hands over the stored station search,
// inverted: a stored 0 goes out as 1. The information row needs no such step, because a choice
// there changes nothing but g_o and the marks until OK.
int32_t cancel() {
  gdk_threads_enter();
  // The index is a global from outside this screen, so it is checked against the four radio items
  // before it serves as a subscript.
  if (kvo_gui_radio_index >= 0 && kvo_gui_radio_index <= 3)
    set_radio_picture(g_items[kvo_gui_radio_index], false);
  gdk_threads_leave();
  KVO_PVL_VIDIRIZOZ_GUI_HandOver(g_o.search_read == 0 ? 1 : 0);
  return KVO_GUI_SCREEN_MAINMENU;
}

int32_t handle(int32_t event) {
  if (menu_focus_key(kKeys, event, g_items, kItems, 2, 3, false)) return kStayInEvents;
  switch (event) {
    case kKeyReturn: {
      const int32_t f = kvo_gui_menu_get_focus_index(g_items, kItems);
      if (f == 0 || f == 1) {
        g_o.search = f;
        gdk_threads_enter();
        show_row(0, g_o.search);
        gdk_threads_leave();
        KVO_PVL_VIDIRIZOZ_GUI_HandOver(f == 0 ? 1 : 0);
        kvo_gui_radio_index = f;
      } else if (f == 2 || f == 3) {
        g_o.info = f - 2;
        gdk_threads_enter();
        show_row(2, g_o.info);
        gdk_threads_leave();
        kvo_gui_radio_index = f;
      } else if (f == 4) {
        // Both values are set before the single write. The page is then left through an event that
        // comes back to handle(), where KVO_GUI_EVENT_GO_PLAYER leads to the main menu despite its
        // name.
        KVO_ISDBT_Setting_SetField38(g_o.search);
        KVO_ISDBT_Setting_SetField3C(g_o.info);
        KVO_ISDBT_Setting_Write();
        kvo_gui_event_send(KVO_GUI_EVENT_GO_PLAYER);
      } else if (f == 5) {
        return cancel();
      }
      return kStayInEvents;
    }
    case 'm':
    case kKeyEscape:
    case kKeyF4: {
      kvo_gui_set_key_block(1);
      const int32_t r = cancel();
      // check() can tell the Cancel item by its focus index 5, but these keys work with the focus
      // anywhere, so the leave is recorded in the frame.
      frame().leave_requested = 1;
      return r;
    }
    case KVO_GUI_EVENT_GO_PLAYER: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_MAINMENU;
    case NOTIFY_CHANGE_DUAL_CHANNEL:
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

int32_t check(int32_t event) {
  return frame().setdone_check(event, kvo_gui_menu_get_focus_index(g_items, kItems) == 5);
}

int destroy() {
  frame().destroy([] {
    destroy_titled_window(g_background[0], g_title[0]);
    kvo_gui_destroy_widget_txt_all(g_rows, 2);
    kvo_gui_destroy_widget_menu_all(g_items, kItems);
  });
  return 0;
}

const ScreenOps kOps = {kvo_gui_vidirizoz_receiving_draw_window,
                        kvo_gui_vidirizoz_receiving_event_process,
                        kvo_gui_vidirizoz_receiving_setdone_check_event_process,
                        kvo_gui_vidirizoz_receiving_destroy_window, KVO_GUI_SCREEN_MAINMENU};

}  // namespace

namespace kvo::ui {
// A view of the static array, not a copy: a redraw changes the items seen through it.
std::span<kvo_gui_menu_item_t> receiving_items() { return {g_items, kItems}; }
}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_receiving_init(void) {
  frame().set_substate(kSubCreate);
  return kvo_gui_vidirizoz_receiving_alloc();
}
int kvo_gui_vidirizoz_receiving_alloc(void) {
  frame().callbacks = {kvo_gui_vidirizoz_receiving_expose_callback,
                       kvo_gui_vidirizoz_receiving_destroy_callback,
                       kvo_gui_vidirizoz_receiving_setdone_check_timer_callback};
  read_options();
  return frame().alloc();
}
void kvo_gui_vidirizoz_receiving_deinit(void) { frame().deinit(); }
int32_t kvo_gui_vidirizoz_receiving_process(int32_t event) { return frame().step(kOps, event); }

int kvo_gui_vidirizoz_receiving_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  read_options();
  g_rows[0] = make_txt(126, {145, 183, 280, 54}, 18);
  g_rows[1] = make_txt(23, {145, 230, 280, 54}, 18);
  // The radio picture is 22 wide and ends where its label starts: 430 + 22 = 452 in the left
  // column, 544 + 22 = 566 in the right. The second row repeats this 47 lower.
  g_items[0] =
      make_menu(24, {452, 183, 250, 54}, {430, 183, 22, 54}, 18, kRadioPictureOff, kRadioPictureOn);
  g_items[1] =
      make_menu(25, {566, 183, 250, 54}, {544, 183, 22, 54}, 18, kRadioPictureOff, kRadioPictureOn);
  g_items[2] =
      make_menu(24, {452, 230, 250, 54}, {430, 230, 22, 54}, 18, kRadioPictureOff, kRadioPictureOn);
  g_items[3] =
      make_menu(25, {566, 230, 250, 54}, {544, 230, 22, 54}, 18, kRadioPictureOff, kRadioPictureOn);
  g_items[4] = make_menu(26, {275, 302, 100, 22}, {0, 0, 0, 0}, 18, nullptr, nullptr);
  g_items[5] = make_menu(27, {493, 302, 100, 22}, {0, 0, 0, 0}, 18, nullptr, nullptr);
  build_titled_window(f.fixed(), g_background[0], g_title[0],
                      {{134, 108, 532, 263},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_03.png",
                       16,
                       {220, 126, 310, 62},
                       {160, 116, 50, 82},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_01_icon.png"});
  build_txts(f.fixed(), g_rows, 2, 7, 3);
  build_menus(f.fixed(), g_items, kItems, 2, 3);
  // The marks come after make_menu and build_menus, since assigning fresh items would replace
  // marks set earlier.
  show_row(0, g_o.search);
  show_row(2, g_o.info);
  menu_set_focus(g_items, kItems, g_o.search == 0 ? 0 : 1, 2, 3, false);
  f.end_window();
  return 0;
}

int32_t kvo_gui_vidirizoz_receiving_event_process(int32_t event) { return handle(event); }
int32_t kvo_gui_vidirizoz_receiving_setdone_check_event_process(int32_t event) {
  return check(event);
}
int kvo_gui_vidirizoz_receiving_destroy_window(void) { return destroy(); }
void kvo_gui_vidirizoz_receiving_setdone_check_timer_create(void) { frame().timer_create(); }
void kvo_gui_vidirizoz_receiving_setdone_check_timer_remove(void) { frame().timer_remove(); }
gboolean kvo_gui_vidirizoz_receiving_setdone_check_timer_callback(gpointer) {
  frame().timer_expired();
  // FALSE makes GLib drop the source, so one timer_create gives one expiry.
  return FALSE;
}
gboolean kvo_gui_vidirizoz_receiving_expose_callback(GtkWidget*, GdkEventExpose*, gpointer) {
  return frame().expose_signal();
}
void kvo_gui_vidirizoz_receiving_destroy_callback(GtkObject*, gpointer) {
  frame().destroy_signal();
}
int kvo_gui_vidirizoz_receiving_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}
int kvo_gui_vidirizoz_receiving_fullsegoneseg_select(int32_t to_fullseg) {
  return seg_select(frame().snapshot(), to_fullseg, frame().switch_options);
}

}  // extern "C"
