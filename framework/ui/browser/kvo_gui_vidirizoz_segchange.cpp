// Full-seg/one-seg change (267): AUTO, Full-seg or 1-seg, live at once; OK
// stores the mode, CANCEL and the back keys restore the mode read at entry.
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_receiving.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"

using namespace kvo::ui;

namespace {

constexpr uint32_t kItems = 5;

// Built on the first call, so no other file's static initialisation can reach it too early. Each
// function of this screen works on this one object.
ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_segchange");
  return f;
}

// The mode CANCEL and the back keys go back to. It is read in alloc and again in draw_window, and
// is left alone while the user tries other modes.
int32_t g_mode_read = 0;
// The mode now in effect on screen, equal to the radio's item index: 0 is AUTO, 1 Full-seg, 2
// 1-seg. It reaches the settings only through OK.
int32_t g_mode = 0;

kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_title[1];
kvo_gui_menu_item_t g_items[kItems];

// Steps from the focused item, one entry per item, that fit the layout when the sum wraps at 5.
// Left from item 0 gives 0 - 3 = -3, which is item 2; down from item 4 gives 4 + 3 = 7, also item
// 2. Adding or moving an item means reworking the four tables.
constexpr int8_t kLeft[] = {-3, -1, -1, -4, -1};
constexpr int8_t kRight[] = {1, 1, 3, 1, 4};
constexpr int8_t kUp[] = {-2, -2, -3, -3, -2};
constexpr int8_t kDown[] = {3, 2, 2, 2, 3};
constexpr FocusKey kKeys[] = {
    {kKeyLeft, kLeft}, {kKeyRight, kRight}, {kKeyUp, kUp}, {kKeyDown, kDown}};

void reset_current_channel() {
  KVO_UI_ISDBT_Set_ThreeDigitNo(-1);
  KVO_UI_ISDBT_Set_BranchID(0);
  KVO_UI_ISDBT_Set_ServiceID(0);
  KVO_UI_ISDBT_Set_CurrentChannelName();
  KVO_UI_ISDBT_Set_EPGInfo_NeedRequested(0);
  KVO_UI_ISDBT_Clear_CurrentPresentInfo();
}

// State 3 means a stop has been asked for. The stop is finished only when
// KVO_GUI_EVENT_PVL_STOPPLAYDONE arrives, and handle() then moves the state to 4 and clears the
// channel.
void stop_without_partner() {
  KVO_UI_ISDBT_Set_CurrentListType(1);
  KVO_PVL_VIDIRIZOZ_GUI_PlayStop();
  KVO_UI_ISDBT_Set_State(3);
  KVO_UI_ISDBT_Set_SegPartnerMissing(1);
}

// Copies g_mode into the snapshot first, so that the selection works with the mode just chosen and
// not an older one. Callers must therefore set g_mode before calling. They take 1 as a tune under
// way and -1 as no partner channel.
int select_segment(int32_t to_fullseg) {
  frame().snapshot().seg_mode = g_mode;
  return seg_select(frame().snapshot(), to_fullseg, frame().switch_options);
}

int32_t choose(int32_t item) {
  // The GDK lock covers the radio pictures only and is released before the player is called.
  gdk_threads_enter();
  for (int32_t i = 0; i < 3; ++i) set_radio_picture(g_items[i], i == item);
  gdk_threads_leave();
  g_mode = item;
  kvo_gui_radio_index = item;
  int r = 0;
  // Choosing item 2 turns dual channel off and selects with to_fullseg 0; items 0 and 1 select
  // with 1, and only item 0 turns dual channel on. A result of 1 becomes kTuneRequested, which
  // starts the wait for the tune to finish.
  if (item == 2) {
    KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel(0);
    r = select_segment(0);
    if (r == -1) stop_without_partner();
  } else {
    KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel(item == 0 ? 1 : 0);
    r = select_segment(1);
  }
  return r == 1 ? kTuneRequested : kStayInEvents;
}

// CANCEL and the back keys.
int32_t restore(bool back_key) {
  gdk_threads_enter();
  // The index is a global that the setting screen writes too, so it is checked against the three
  // radios before it is used on g_items.
  if (kvo_gui_radio_index >= 0 && kvo_gui_radio_index <= 2)
    set_radio_picture(g_items[kvo_gui_radio_index], false);
  gdk_threads_leave();
  int32_t result = KVO_GUI_SCREEN_SETTING;
  // Must come before select_segment, which hands g_mode on in the snapshot.
  g_mode = g_mode_read;
  if (g_mode_read == 2) {
    const int r = select_segment(0);
    if (r == 1) {
      result = kTuneRequested;
    } else if (r == -1) {
      stop_without_partner();
      // The stop has only been requested, so the screen stays open; the stop-done event sees
      // leave_requested and then returns the setting screen.
      frame().leave_requested = 1;
      result = kStayInEvents;
    }
  } else if (select_segment(1) == 1) {
    result = kTuneRequested;
  }
  KVO_ISDBT_Setting_SetSegMode(g_mode_read);
  KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel(g_mode_read == 0 ? 1 : 0);
  if (back_key) {
    // Focus may be on any item when a back key is pressed, so this flag tells check() to leave
    // once the tune ends. CANCEL needs no flag for that, because its focus index 4 says the same.
    frame().leave_requested = 1;
    // The caller blocked the keys before coming here; a wait for a tune runs with them released.
    if (result == kTuneRequested) kvo_gui_set_key_block(0);
  }
  return result;
}

int32_t handle(int32_t event) {
  if (menu_focus_key(kKeys, event, g_items, kItems, 2, 3, false)) return kStayInEvents;
  switch (event) {
    case kKeyReturn: {
      const int32_t f = kvo_gui_menu_get_focus_index(g_items, kItems);
      if (f >= 0 && f <= 2) return choose(f);
      if (f == 3) {
        // In state 3 or 4 play is stopping or stopped, so no channel is left to carry on with. The
        // partner is marked missing and the remembered channel is cleared before the player opens.
        const int32_t s = KVO_UI_ISDBT_Get_State();
        if (s == 3 || s == 4) {
          if (g_mode == 2) KVO_UI_ISDBT_Set_CurrentListType(1);
          KVO_UI_ISDBT_Set_SegPartnerMissing(1);
          reset_current_channel();
        }
        KVO_ISDBT_Setting_SetSegMode(g_mode);
        KVO_ISDBT_Setting_Write();
        kvo_gui_event_send(KVO_GUI_EVENT_GO_PLAYER);
        return kStayInEvents;
      }
      if (f == 4) return restore(false);
      return kStayInEvents;
    }
    case 'm':
    case kKeyEscape:
    case kKeyF4: kvo_gui_set_key_block(1); return restore(true);
    // Normally stays on the screen so another mode can be tried; it leaves only when restore() had
    // asked for that while the stop was pending.
    case KVO_GUI_EVENT_PVL_STOPPLAYDONE:
      KVO_UI_ISDBT_Set_State(4);
      if (g_mode_read == 2) {
        KVO_UI_ISDBT_Set_CurrentListType(1);
        KVO_UI_ISDBT_Set_SegPartnerMissing(1);
      }
      reset_current_channel();
      return frame().leave_requested ? KVO_GUI_SCREEN_SETTING : kStayInEvents;
    case KVO_GUI_EVENT_GO_PLAYER: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_SETTING;
    case NOTIFY_CHANGE_DUAL_CHANNEL:
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

int32_t check(int32_t event) {
  // After a tune begun by a radio the focus is still on items 0 to 2, so the screen remains; after
  // CANCEL it is on item 4 and the screen closes.
  const bool leave = kvo_gui_menu_get_focus_index(g_items, kItems) == 4 || frame().leave_requested;
  return frame().setdone_check(event, leave);
}

int destroy() {
  frame().destroy([] {
    destroy_titled_window(g_background[0], g_title[0]);
    kvo_gui_destroy_widget_menu_all(g_items, kItems);
  });
  return 0;
}

const ScreenOps kOps = {kvo_gui_vidirizoz_segchange_draw_window,
                        kvo_gui_vidirizoz_segchange_event_process,
                        kvo_gui_vidirizoz_segchange_setdone_check_event_process,
                        kvo_gui_vidirizoz_segchange_destroy_window, KVO_GUI_SCREEN_SETTING};

}  // namespace

namespace kvo::ui {
// Views the static array, so the span stays valid, but the items are filled in only by
// draw_window.
std::span<kvo_gui_menu_item_t> segchange_items() { return {g_items, kItems}; }
}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_segchange_init(void) {
  frame().set_substate(kSubCreate);
  return kvo_gui_vidirizoz_segchange_alloc();
}
int kvo_gui_vidirizoz_segchange_alloc(void) {
  frame().callbacks = {kvo_gui_vidirizoz_segchange_expose_callback,
                       kvo_gui_vidirizoz_segchange_destroy_callback,
                       kvo_gui_vidirizoz_segchange_setdone_check_timer_callback};
  g_mode_read = g_mode = KVO_ISDBT_Setting_GetSegMode();
  return frame().alloc();
}
void kvo_gui_vidirizoz_segchange_deinit(void) { frame().deinit(); }
int32_t kvo_gui_vidirizoz_segchange_process(int32_t event) { return frame().step(kOps, event); }

int kvo_gui_vidirizoz_segchange_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  // Read again on each opening, so a mode tried earlier but not stored is dropped and CANCEL
  // returns to the value of this opening.
  g_mode_read = g_mode = KVO_ISDBT_Setting_GetSegMode();
  KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel(g_mode == 0 ? 1 : 0);
  g_items[0] =
      make_menu(29, {224, 226, 125, 22}, {202, 226, 22, 22}, 18, kRadioPictureOff, kRadioPictureOn);
  // Text rows 31 and 30 are in swapped order here: the item index is what counts as the mode, not
  // the text number.
  g_items[1] =
      make_menu(31, {373, 226, 125, 22}, {351, 226, 22, 22}, 18, kRadioPictureOff, kRadioPictureOn);
  g_items[2] =
      make_menu(30, {511, 226, 125, 22}, {491, 226, 22, 22}, 18, kRadioPictureOff, kRadioPictureOn);
  g_items[3] = make_menu(26, {275, 306, 100, 22}, {0, 0, 0, 0}, 18, nullptr, nullptr);
  g_items[4] = make_menu(27, {493, 306, 100, 22}, {0, 0, 0, 0}, 18, nullptr, nullptr);
  build_titled_window(f.fixed(), g_background[0], g_title[0],
                      {{134, 131, 532, 218},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_02.png",
                       28,
                       {220, 149, 310, 30},
                       {160, 139, 50, 50},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_02_icon.png"});
  build_menus(f.fixed(), g_items, kItems, 2, 3);
  for (int32_t i = 0; i < 3; ++i) set_radio_picture(g_items[i], i == g_mode);
  // A stored mode outside 0 to 2 puts the focus on item 0, while the loop above leaves all three
  // radios off.
  menu_set_focus(g_items, kItems, g_mode >= 0 && g_mode <= 2 ? g_mode : 0, 2, 3, false);
  f.end_window();
  return 0;
}

int32_t kvo_gui_vidirizoz_segchange_event_process(int32_t event) { return handle(event); }
int32_t kvo_gui_vidirizoz_segchange_setdone_check_event_process(int32_t event) {
  return check(event);
}
int kvo_gui_vidirizoz_segchange_destroy_window(void) { return destroy(); }
void kvo_gui_vidirizoz_segchange_setdone_check_timer_create(void) { frame().timer_create(); }
void kvo_gui_vidirizoz_segchange_setdone_check_timer_remove(void) { frame().timer_remove(); }
gboolean kvo_gui_vidirizoz_segchange_setdone_check_timer_callback(gpointer) {
  // The frame is told first; the FALSE that follows makes GLib drop the timeout, so it fires once.
  frame().timer_expired();
  return FALSE;
}
gboolean kvo_gui_vidirizoz_segchange_expose_callback(GtkWidget*, GdkEventExpose*, gpointer) {
  return frame().expose_signal();
}
void kvo_gui_vidirizoz_segchange_destroy_callback(GtkObject*, gpointer) {
  frame().destroy_signal();
}
int kvo_gui_vidirizoz_segchange_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}
// Works on the current g_mode, so a direct call changes the segment without touching the radios or
// the stored setting.
int kvo_gui_vidirizoz_segchange_fullsegoneseg_select(int32_t to_fullseg) {
  return select_segment(to_fullseg);
}

}  // extern "C"
