// Current area code (277).
#include "framework/ui/browser/kvo_gui_vidirizoz_curareacode.h"

#include <cstdio>

#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_areacode.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"

using namespace kvo::ui;

namespace {

// Shows the stored prefecture and asks with two buttons whether to scan it. The frame is stepped
// with the kOps table: the window is drawn first, events then go to handle, and what handle
// returns is either kStayInEvents or the number of the next screen. The area index and the widget
// items are file-level state, filled by the draw and given up in destroy. init has to come before
// the first process call, as it sets the create substate and allocates the frame.
ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_curareacode");
  return f;
}

int32_t g_area = 0;
kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_title[1];
kvo_gui_txt_item_t g_area_text[1];
kvo_gui_txt_item_t g_buttons[2];

constexpr int8_t kPrev[] = {-1, -1};
constexpr int8_t kNext[] = {1, 1};
constexpr FocusKey kKeys[] = {{kKeyLeft, kPrev}, {kKeyRight, kNext}};

}  // namespace

// Works from the cached g_area and does not read the setting, so g_area must be up to date before
// the call.
void kvo_gui_vidirizoz_curareacode_update_areacode_info(void) {
  std::printf("%s %d > %d\n", "kvo_gui_vidirizoz_curareacode_update_areacode_info", 110, g_area);
  const char* name =
      kvo_gui_vidirizoz_areacode_get_prefecture_name(KVO_ISDBT_Setting_GetLanguage(), g_area);
  // Without a built label there is nothing to fill. An area with no name gives an empty text,
  // since GTK wants a string here and not null.
  if (g_area_text[0].label) gtk_label_set_text(GTK_LABEL(g_area_text[0].label), name ? name : "");
}

namespace {

int32_t handle(int32_t event) {
  // A key used up for moving the focus ends here and never reaches the switch.
  if (txt_focus_key(kKeys, event, g_buttons, 2, 2, 3)) return kStayInEvents;
  switch (event) {
    case 'm':
    case kKeyEscape:
    case kKeyF4: return KVO_GUI_SCREEN_SCAN_MENU;
    case KVO_GUI_EVENT_GO_PLAYER: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_SCAN_PROGRESS;
    case kKeyReturn: {
      const int32_t f = kvo_gui_txt_get_focus_index(g_buttons, 2);
      if (f == 0) return KVO_GUI_SCREEN_SCAN_PROGRESS;
      if (f == 1) return KVO_GUI_SCREEN_SCAN_MENU;
      // Return does nothing when neither button has the focus.
      return kStayInEvents;
    }
    case NOTIFY_CHANGE_DUAL_CHANNEL: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

// The frame's set-done check, without the on-air database change.
int32_t check(int32_t event) {
  // Answered before setdone_check is called, so the frame's own reaction to this event does not
  // run on this screen.
  if (event == KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY) return kTuneRequested;
  return frame().setdone_check(event);
}

int destroy() {
  frame().destroy([] {
    kvo_gui_destroy_widget_image_all(g_background, 1);
    kvo_gui_destroy_widget_menu_all(g_title, 1);
    kvo_gui_destroy_widget_txt_all(g_area_text, 1);
    kvo_gui_destroy_widget_txt_all(g_buttons, 2);
  });
  return 0;
}

const ScreenOps kOps = {kvo_gui_vidirizoz_curareacode_draw_window,
                        kvo_gui_vidirizoz_curareacode_event_process, check, destroy,
                        KVO_GUI_SCREEN_STAY};

}  // namespace

namespace kvo::ui {
GtkWidget* curareacode_area_label() { return g_area_text[0].label; }
std::span<kvo_gui_txt_item_t> curareacode_buttons() { return {g_buttons, 2}; }
ScreenFrame& curareacode_frame() { return frame(); }
}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_curareacode_init(void) {
  frame().set_substate(kSubCreate);
  g_area = KVO_ISDBT_Setting_GetAreaIndex();
  return frame().alloc();
}

void kvo_gui_vidirizoz_curareacode_deinit(void) { frame().deinit(); }

int32_t kvo_gui_vidirizoz_curareacode_process(int32_t event) { return frame().step(kOps, event); }

int kvo_gui_vidirizoz_curareacode_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  // Read again although init did so, so that the label shows the setting as it stands when the
  // window is built.
  g_area = KVO_ISDBT_Setting_GetAreaIndex();
  g_background[0] =
      make_image({134, 131, 532, 218}, "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_02.png");
  g_title[0] = make_menu(133, {220, 149, 310, 30}, {160, 139, 50, 50}, 24,
                         "/kvo_gtk/share/img/isdbt_main_setting_sub_02_icon.png",
                         "/kvo_gtk/share/img/isdbt_main_setting_sub_02_icon.png");
  g_area_text[0] = make_txt(1, {160, 226, 480, 22}, 18);
  // The order counts: handle takes index 0 as OK and index 1 as CANCEL.
  g_buttons[0] = make_txt(26, {275, 306, 100, 22}, 18);
  g_buttons[1] = make_txt(27, {493, 306, 100, 22}, 18);
  build_images(f.fixed(), g_background, 1);
  build_menus(f.fixed(), g_title, 1, 7, 3);
  build_txts(f.fixed(), g_area_text, 1, 2, 0);
  // Has to follow build_txts for the area text: the name is written into that label, replacing
  // text 1.
  kvo_gui_vidirizoz_curareacode_update_areacode_info();
  // Set before the buttons are built, so they are drawn with OK focused.
  kvo_gui_txt_set_focus_index(g_buttons, 2, 0);
  build_txts(f.fixed(), g_buttons, 2, 2, 3);
  f.end_window();
  return 0;
}

int32_t kvo_gui_vidirizoz_curareacode_event_process(int32_t event) { return handle(event); }

int kvo_gui_vidirizoz_curareacode_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

}  // extern "C"
