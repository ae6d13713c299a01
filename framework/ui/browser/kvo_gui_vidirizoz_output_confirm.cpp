// Output-change confirmation (287): the display area moved to the new output,
// a ten-second countdown; OK stores the change (then 284), CANCEL, the back
// keys and the end of the countdown go back to 286, which undoes it.
#include <atomic>
#include <cstdio>

#include "avout/output/kvo_display_output.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/display_area.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_display_screens.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"

using namespace kvo::ui;

namespace {

// Asks whether a just-changed output should be kept, and falls back when no answer comes. Creation
// first works out and applies the picture area for the new output, then draws the window and
// starts two timers: one rewrites the countdown label each second, the other posts
// KVO_GUI_EVENT_GO_PLAYER after ten seconds. The callbacks do not switch screens themselves; the
// posted event passes through the same handler as the keys, which returns the next screen. The
// position worked out at creation waits in g_new_x and g_new_y and reaches the settings only
// through OK.
constexpr guint kRevertMs = 10000;
constexpr guint kCountdownMs = 1000;

ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_output_confirm");
  return f;
}

kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_question[1];
kvo_gui_txt_item_t g_countdown[1];
kvo_gui_txt_item_t g_buttons[2];  // OK, CANCEL

// Runs from 0 to 10 and wraps; a tick shows the value first and moves it on afterwards.
std::atomic<int32_t> g_counter{0};
int32_t g_new_x = 0;
int32_t g_new_y = 0;

// UI text of a countdown value: 92 + c for 0..7, 100 for 8 and 9, none else.
int32_t countdown_text(int32_t c) {
  // 0 gives row 92 and 7 gives row 99; 8 and 9 share row 100, and 10 gives -1, which the tick
  // turns into an empty label.
  if (c >= 0 && c <= 7) return 92 + c;
  if (c == 8 || c == 9) return 100;
  return -1;
}

void advance_counter() { g_counter = g_counter.load() == 10 ? 0 : g_counter.load() + 1; }

// Declared ahead because the timers below are built from these callbacks, while revert_tick itself
// reaches back to countdown_timer().
bool countdown_tick();
bool revert_tick();

GuiTimer& countdown_timer() {
  static GuiTimer t(countdown_tick);
  return t;
}
GuiTimer& revert_timer() {
  static GuiTimer t(revert_tick);
  return t;
}

void countdown_start() {
  countdown_timer().remove();
  countdown_timer().start(kCountdownMs);
  advance_counter();
}

// On the main loop: the label shows the current value, then the counter
// moves on for the next second.
bool countdown_tick() {
  gdk_threads_enter();
  if (frame().fixed() && g_countdown[0].label) {
    GtkWidget* label = g_countdown[0].label;
    gtk_widget_set_size_request(label, 510, g_countdown[0].font_size + 3);
    // The window opens with row 91; the first tick, after one second, shows row 92 for the value
    // 0, and the ninth shows row 100 for 8.
    const int32_t row = countdown_text(g_counter);
    gtk_label_set_text(GTK_LABEL(label),
                       row < 0 ? "" : get_isdbt_text_data(KVO_ISDBT_Setting_GetLanguage(), row));
  }
  gdk_threads_leave();
  advance_counter();
  return true;
}

// On the main loop: the countdown stops and the screen is told to go back;
// tried again ten seconds later while the event queue is full.
bool revert_tick() {
  countdown_timer().remove();
  // A negative result means the event was not queued. Returning true keeps this timer for another
  // period, false ends it.
  if (kvo_gui_event_send(KVO_GUI_EVENT_GO_PLAYER) >= 0) return false;
  std::printf("[%s] event queue full: trying again in %u ms\n",
              "kvo_gui_vidirizoz_output_confirm_revert_timer_action", kRevertMs);
  return true;
}

int32_t on_return() {
  // Index 0 is OK and 1 is CANCEL; with neither focused, Return leaves the screen as it is.
  const int32_t focus = kvo_gui_txt_get_focus_index(g_buttons, 2);
  if (focus == 0) {
    const int32_t pending = KVO_UI_ISDBT_Get_PendingResolutionIndex();
    // When the pending index is already the stored one, nothing is written, the new position
    // included.
    if (KVO_ISDBT_Setting_GetResolutionIndex() != pending) {
      KVO_ISDBT_Setting_SetResolutionIndex(pending);
      KVO_ISDBT_Setting_SetDisplayPosX(g_new_x);
      KVO_ISDBT_Setting_SetDisplayPosY(g_new_y);
      KVO_ISDBT_Setting_Write();
    }
    kvo_gui_set_key_block(1);
    return KVO_GUI_SCREEN_DISPLAY_SETTING;
  }
  if (focus == 1) {
    kvo_gui_set_key_block(1);
    return KVO_GUI_SCREEN_RESOLUTION;
  }
  return kStayInEvents;
}

constexpr int8_t kPrev[] = {-1, -1};
constexpr int8_t kNext[] = {1, 1};
constexpr FocusKey kKeys[] = {{kKeyLeft, kPrev}, {kKeyRight, kNext}};

int32_t handle(int32_t event) {
  // Focus keys are consumed here, so the switch sees only the events that did not move the focus.
  if (txt_focus_key(kKeys, event, g_buttons, 2, 2, 0)) return kStayInEvents;
  switch (event) {
    case 'm':
    case kKeyEscape:
    case kKeyF4:
    case KVO_GUI_EVENT_GO_PLAYER: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_RESOLUTION;
    case kKeyReturn: return on_return();
    case NOTIFY_CHANGE_DUAL_CHANNEL: {
      const int32_t state = KVO_UI_ISDBT_Get_State();
      if (state == 1 || state == 2) return frame().common_event(event);
      return kStayInEvents;
    }
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

int32_t check(int32_t event) { return frame().setdone_check(event); }

int destroy() {
  // The timers go before the widgets, so that no tick is left to work on a label being torn down.
  revert_timer().remove();
  frame().timer_remove();
  countdown_timer().remove();
  frame().destroy([] {
    kvo_gui_destroy_widget_image_all(g_background, 1);
    kvo_gui_destroy_widget_menu_all(g_question, 1);
    kvo_gui_destroy_widget_txt_all(g_countdown, 1);
    kvo_gui_destroy_widget_txt_all(g_buttons, 2);
  });
  return 0;
}

int create() {
  // Must run before OK can be pressed, since on_return stores the position computed here.
  kvo_gui_vidirizoz_output_confirm_set_display_area();
  return kvo_gui_vidirizoz_output_confirm_draw_window();
}

const ScreenOps kOps = {create, kvo_gui_vidirizoz_output_confirm_event_process, check, destroy,
                        KVO_GUI_SCREEN_STAY};

}  // namespace

namespace kvo::ui {
GtkWidget* output_confirm_countdown_label() { return g_countdown[0].label; }
std::span<kvo_gui_txt_item_t> output_confirm_buttons() { return {g_buttons, 2}; }
int32_t output_confirm_new_x() { return g_new_x; }
int32_t output_confirm_new_y() { return g_new_y; }
ScreenFrame& output_confirm_frame() { return frame(); }
}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_output_confirm_init(void) {
  frame().set_substate(kSubCreate);
  g_counter = 0;
  g_new_x = g_new_y = 0;
  return frame().alloc();
}

void kvo_gui_vidirizoz_output_confirm_deinit(void) {
  // Repeated from destroy(), so the timers also end when the screen is released with its window
  // still open.
  revert_timer().remove();
  countdown_timer().remove();
  frame().deinit();
}

int32_t kvo_gui_vidirizoz_output_confirm_process(int32_t event) {
  return frame().step(kOps, event);
}

void kvo_gui_vidirizoz_output_confirm_set_display_area(void) {
  const int32_t p = KVO_ISDBT_Setting_GetDisplaySize();
  const int32_t x = KVO_ISDBT_Setting_GetDisplayPosX();
  const int32_t y = KVO_ISDBT_Setting_GetDisplayPosY();
  const int32_t mode = KVO_ExtendDisplay_GetOutputMode();
  // Zero and negative modes are passed on unchanged; only positive ones are translated to an
  // output type.
  const int32_t type = mode <= 0 ? mode : display_output_type(mode);
  int w = 0, h = 0;
  KVO_ExtendDisplay_GetResolution(&w, &h);
  const int32_t h_red = display_reduction(w, p);
  const int32_t v_red = display_reduction(h, p);
  int32_t old_w = 0, old_h = 0;
  KVO_UI_ISDBT_Get_PrevOutputSize(&old_w, &old_h);
  // The stored position belongs to the previous output's size, so each axis is rescaled from its
  // old extent to the new one, with its own reduction and fallback.
  g_new_x = display_rescale_position(x, w, old_w, h_red, kDisplayXFallback);
  g_new_y = display_rescale_position(y, h, old_h, v_red, kDisplayYFallback);
  kvo_gui_display_set_resize(type, h_red, v_red, g_new_x, g_new_y);
  KVO_UI_ISDBT_Set_VideoWindow(p, g_new_x, g_new_y);
}

int kvo_gui_vidirizoz_output_confirm_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  g_background[0] =
      make_image({134, 160, 532, 160}, "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_11.png");
  g_question[0] = make_menu(90, {146, 178, 520, 30}, {0, 0, 0, 0}, 22, nullptr, nullptr);
  g_countdown[0] = make_txt(91, {145, 231, 510, 22}, 18);
  g_buttons[0] = make_txt(26, {134, 277, 266, 22}, 18);
  g_buttons[1] = make_txt(27, {400, 277, 266, 22}, 18);
  build_images(f.fixed(), g_background, 1);
  build_menus(f.fixed(), g_question, 1, 7, 3);
  build_txts(f.fixed(), g_countdown, 1, 2, 3);
  // CANCEL focused, whatever was before.
  kvo_gui_txt_set_focus_index(g_buttons, 2, 1);
  build_txts(f.fixed(), g_buttons, 2, 2, 0);
  f.end_window();
  revert_timer().remove();
  revert_timer().start(kRevertMs);
  countdown_start();
  // countdown_start() has just moved the counter to 1; without this reset the first tick would
  // show row 93 instead of 92.
  g_counter = 0;
  return 0;
}

int32_t kvo_gui_vidirizoz_output_confirm_event_process(int32_t event) { return handle(event); }

int kvo_gui_vidirizoz_output_confirm_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

}  // extern "C"
