// Factory initialisation (288): the question, OK and CANCEL; OK stops play,
// and the stop-done resets the settings and asks the service to delete its
// databases; the player opens after the deletion is reported or 5 s.
#include <cstdio>

#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_set_init_confirm.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/gui_timer.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"

using namespace kvo::ui;

namespace {

constexpr uint32_t kButtons = 2;  // OK, CANCEL

ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_set_init_confirm");
  return f;
}

// The callback only posts an event and returns false to end the timer. The real work is then done
// in process(), in the same place that handles the service's own deletion report.
GuiTimer& deletion_timer() {
  static GuiTimer t([] {
    kvo_gui_event_send(KVO_GUI_EVENT_WAIT_TIMEOUT);
    return false;
  });
  return t;
}

// Tells a stop requested by OK from a stop-done with another cause; without it any stop-done
// arriving here would wipe the settings. It is cleared in init and on each drawing.
int32_t g_ok_chosen = 0;
kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_question[1];
kvo_gui_txt_item_t g_buttons[kButtons];

// With two buttons, one step with wrap-around reaches the other in both directions (0 to 1, 1 to 2
// which is 0), so both keys share the table.
constexpr int8_t kMove[] = {1, 1};
constexpr FocusKey kKeys[] = {{kKeyLeft, kMove}, {kKeyRight, kMove}};

// Runs only after play has stopped. The deletion is requested last, and its end is reported later
// by KVO_GUI_EVENT_PVL_DELETEALLDBDONE, so returning from here does not mean the databases are
// gone.
void factory_reset() {
  KVO_UI_ISDBT_Set_State(4);
  KVO_ISDBT_Setting_FactoryReset();
  // The database index is held both in the UI state and in the service, so the two calls belong
  // together.
  KVO_UI_ISDBT_Set_ChannelDBIndex(0);
  KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex(0);
  KVO_UI_ISDBT_Set_CurrentListType(0);
  KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel(1);
  KVO_PVL_VIDIRIZOZ_GUI_SetAudioVolume(50);
  KVO_PVL_VIDIRIZOZ_GUI_DeleteAllDB();
}

int destroy() {
  // Removed before the window goes, so a late timeout is not posted to the screen that follows.
  deletion_timer().remove();
  frame().destroy([] {
    kvo_gui_destroy_widget_image_all(g_background, 1);
    kvo_gui_destroy_widget_menu_all(g_question, 1);
    kvo_gui_destroy_widget_txt_all(g_buttons, kButtons);
  });
  return 0;
}

}  // namespace

namespace kvo::ui {
std::span<kvo_gui_txt_item_t> set_init_confirm_items() { return {g_buttons, kButtons}; }
int32_t set_init_confirm_substate() { return frame().substate(); }
}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_set_init_confirm_init(void) {
  frame().set_substate(kSubCreate);
  g_ok_chosen = 0;
  return frame().alloc();
}
void kvo_gui_vidirizoz_set_init_confirm_deinit(void) {
  deletion_timer().remove();
  frame().deinit();
}

// An Enter pressed right after opening falls on CANCEL, index 1, and returns to the setting screen
// with nothing changed.
int kvo_gui_vidirizoz_set_init_confirm_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  g_ok_chosen = 0;
  g_background[0] =
      make_image({134, 131, 532, 159}, "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_13.png");
  g_question[0] = make_menu(103, {155, 143, 500, 30}, {0, 0, 0, 0}, 22, nullptr, nullptr);
  g_buttons[0] = make_txt(26, {224, 226, 208, 22}, 18);
  g_buttons[1] = make_txt(27, {513, 226, 208, 22}, 18);
  build_images(f.fixed(), g_background, 1);
  build_menus(f.fixed(), g_question, 1, 7, 3);
  kvo_gui_txt_set_focus_index(g_buttons, kButtons, 1);  // CANCEL, whatever it was before
  build_txts(f.fixed(), g_buttons, kButtons, 2, 3);
  f.end_window();
  return 0;
}

int32_t kvo_gui_vidirizoz_set_init_confirm_event_process(int32_t event) {
  if (txt_focus_key(kKeys, event, g_buttons, kButtons, 2, 3)) return kStayInEvents;
  switch (event) {
    case kKeyReturn: {
      const int32_t focus = kvo_gui_txt_get_focus_index(g_buttons, kButtons);
      if (focus == 0) {
        // OK resets nothing yet. It notes the choice and asks for the stop; the reset waits for
        // KVO_GUI_EVENT_PVL_STOPPLAYDONE.
        g_ok_chosen = 1;
        KVO_PVL_VIDIRIZOZ_GUI_PlayStop();
        KVO_UI_ISDBT_Set_State(3);
      } else if (focus == 1) {
        kvo_gui_set_key_block(1);
        return KVO_GUI_SCREEN_SETTING;
      }
      return kStayInEvents;
    }
    case 'm':
    case kKeyEscape:
    case kKeyF4:
    case KVO_GUI_EVENT_GO_PLAYER: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_SETTING;
    case KVO_GUI_EVENT_PVL_STOPPLAYDONE:
      if (!g_ok_chosen) return kStayInEvents;
      factory_reset();
      return kLeave;
    case NOTIFY_CHANGE_DUAL_CHANNEL: {
      const int32_t s = KVO_UI_ISDBT_Get_State();
      // Only states 1 and 2 let a channel switch through. In state 3, after OK, it is ignored, so
      // no new tune starts between the stop and the reset.
      if (s != 1 && s != 2) return kStayInEvents;
      return frame().common_event(event);
    }
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

// Returns 4 to go on waiting and 5 when finished. The report and the timeout end the wait alike,
// so a service that never answers cannot hold the screen.
int32_t kvo_gui_vidirizoz_set_init_confirm_deletedone_check_event_process(int32_t event) {
  if (event == KVO_GUI_EVENT_PVL_DELETEALLDBDONE)
    std::printf("%s %d KVO_GUI_EVENT_PVL_DELETEALLDBDONE\n",
                "kvo_gui_vidirizoz_set_init_confirm_deletedone_check_event_process", __LINE__);
  else if (event == KVO_GUI_EVENT_WAIT_TIMEOUT)
    std::printf("%s %d KVO_GUI_EVENT_WAIT_TIMEOUT\n",
                "kvo_gui_vidirizoz_set_init_confirm_deletedone_check_event_process", __LINE__);
  else
    return 4;
  KVO_UI_ISDBT_Set_State(0);
  deletion_timer().remove();
  kvo_gui_set_key_block(0);
  return 5;
}

// Loops through the substates until one has to wait: 1 draws, 2 handles events, 3 waits for a
// tune, 4 waits for the deletion, 5 closes. After OK, the stop-done gives kLeave, the 5000 ms
// timer starts and substate 4 returns STAY; the deletion report then leads through 5 to the
// player.
int32_t kvo_gui_vidirizoz_set_init_confirm_process(int32_t event) {
  ScreenFrame& f = frame();
  int32_t s = f.substate() == kSubNone ? kSubCreate : f.substate();
  int32_t result = KVO_GUI_SCREEN_STAY;
  for (;;) {
    int32_t r = 0;
    switch (s) {
      case 1:
        kvo_gui_set_key_block(1);
        kvo_gui_vidirizoz_set_init_confirm_draw_window();
        kvo_gui_set_key_block(0);
        // The event that opened the screen is used up here, so it is not also taken as a key press
        // on the new buttons.
        event = 0;
        [[fallthrough]];
      case 2:
        r = kvo_gui_vidirizoz_set_init_confirm_event_process(event);
        // Cleared because the loop may go straight on to substate 3 or 4, which must not see an
        // event already handled.
        event = 0;
        if (r == kStayInEvents) {
          f.set_substate(2);
          return KVO_GUI_SCREEN_STAY;
        }
        if (r == kTuneRequested) {
          f.timer_create();
          s = 3;
        } else if (r == kLeave) {
          deletion_timer().start(5000);
          s = 4;
        } else {
          result = r;
          s = 5;
        }
        continue;
      case 3:
        r = f.setdone_check(event);
        if (r == kTuneRequested) {
          f.set_substate(3);
          return KVO_GUI_SCREEN_STAY;
        }
        kvo_gui_set_key_block(0);
        event = 0;
        s = 2;
        continue;
      case 4:
        r = kvo_gui_vidirizoz_set_init_confirm_deletedone_check_event_process(event);
        if (r == 4) {
          f.set_substate(4);
          return KVO_GUI_SCREEN_STAY;
        }
        kvo_gui_set_key_block(0);
        result = KVO_GUI_SCREEN_PLAYER;
        s = 5;
        continue;
      // Resetting the substate to kSubNone makes the next call start again at the drawing step.
      default:
        destroy();
        kvo_gui_set_key_block(0);
        f.set_substate(kSubNone);
        return result;
    }
  }
}

int kvo_gui_vidirizoz_set_init_confirm_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

}  // extern "C"
