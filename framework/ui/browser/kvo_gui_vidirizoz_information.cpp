// Information menu (274): System Info Display, GPL License Display, CANCEL.
#include "framework/ui/browser/kvo_gui_vidirizoz_screens.h"
#include "framework/ui/browser/screen_access.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"

using namespace kvo::ui;

namespace {

// Runs a three-entry menu that opens the system information screen, opens the licence screen or
// goes back to the main menu. The shared ScreenFrame steps through the draw, event, check and
// destroy functions listed in kOps, so the exported process function only forwards to it. Up and
// Down move the focus, and Return posts an event for the focused entry, which comes back through
// the same handler and makes it leave. Init must run first, as it sets the substate from which the
// window is created.
constexpr uint32_t kEntries = 3;

ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_information");
  return f;
}

kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_title[1];
kvo_gui_txt_item_t g_entries[kEntries];

// One step per entry, indexed by the focused entry, so both tables need kEntries values.
constexpr int8_t kUp[] = {-1, -1, -1};
constexpr int8_t kDown[] = {1, 1, 1};
constexpr FocusKey kKeys[] = {{kKeyUp, kUp}, {kKeyDown, kDown}};

// Focus keys are consumed first; what remains either stays here or returns the id of the screen to
// go to.
int32_t handle(int32_t event) {
  if (txt_focus_key(kKeys, event, g_entries, kEntries, 2, 3)) return kStayInEvents;
  switch (event) {
    case kKeyReturn: {
      // Same order as the entries made in draw_window: 0 is system info, 1 the licence, 2 cancel.
      // Reordering one means reordering the other.
      static const int32_t kPosts[kEntries] = {KVO_GUI_SCREEN_SYSTEM_INFO, KVO_GUI_SCREEN_LICENSE,
                                               KVO_GUI_EVENT_GO_PLAYER};
      const int32_t i = kvo_gui_txt_get_focus_index(g_entries, kEntries);
      // The index is checked before use, so nothing is posted when it names no entry.
      if (i >= 0 && static_cast<uint32_t>(i) < kEntries) kvo_gui_event_send(kPosts[i]);
      return kStayInEvents;
    }
    case KVO_GUI_SCREEN_SYSTEM_INFO:
    // For these two the event value is itself the target screen's id, so it is returned unchanged.
    case KVO_GUI_SCREEN_LICENSE: kvo_gui_set_key_block(1); return event;
    case KVO_GUI_EVENT_GO_PLAYER:
    case 'm':
    case kKeyEscape:
    case kKeyF4: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_MAINMENU;
    case NOTIFY_CHANGE_DUAL_CHANNEL:
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

int32_t check(int32_t event) { return frame().setdone_check(event); }

int destroy() {
  frame().destroy([] {
    destroy_titled_window(g_background[0], g_title[0]);
    kvo_gui_destroy_widget_txt_all(g_entries, kEntries);
  });
  return 0;
}

// These functions are what step() works with; the draw and event entries are the exported ones, so
// direct callers and the frame run the same code.
const ScreenOps kOps = {kvo_gui_vidirizoz_information_draw_window,
                        kvo_gui_vidirizoz_information_event_process, check, destroy,
                        KVO_GUI_SCREEN_STAY};

}  // namespace

namespace kvo::ui {
std::span<kvo_gui_txt_item_t> information_entries() { return {g_entries, kEntries}; }
ScreenFrame& information_frame() { return frame(); }
}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_information_init(void) {
  frame().set_substate(kSubCreate);
  return frame().alloc();
}
void kvo_gui_vidirizoz_information_deinit(void) { frame().deinit(); }
int32_t kvo_gui_vidirizoz_information_process(int32_t event) { return frame().step(kOps, event); }

int kvo_gui_vidirizoz_information_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  g_entries[0] = make_txt(61, {180, 228, 400, 22}, 18);
  g_entries[1] = make_txt(62, {180, 276, 400, 22}, 18);
  g_entries[2] = make_txt(27, {493, 328, 100, 22}, 18);
  build_titled_window(f.fixed(), g_background[0], g_title[0],
                      {{134, 108, 532, 263},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_01.png",
                       21,
                       {220, 126, 410, 30},
                       {160, 116, 50, 50},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_06_icon.png"});
  const int32_t prev = kvo_gui_get_prev_screen();
  // Coming back from the licence screen puts the focus on its entry, index 1; any other arrival
  // starts at index 0. It is set before build_txts creates the labels.
  kvo_gui_txt_set_focus_index(g_entries, kEntries, prev == KVO_GUI_SCREEN_LICENSE ? 1 : 0);
  build_txts(f.fixed(), g_entries, kEntries, 2, 3);
  f.end_window();
  return 0;
}

int32_t kvo_gui_vidirizoz_information_event_process(int32_t event) { return handle(event); }
int kvo_gui_vidirizoz_information_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

}  // extern "C"
