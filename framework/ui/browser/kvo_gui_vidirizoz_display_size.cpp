// Display size and position (285): the picture moved with the arrow keys
// (Move mode) or resized with Up and Down (Size mode), live on the output;
// Return stores size and position, Escape puts the stored ones back.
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

using namespace kvo::ui;

namespace kvo::ui {

// Keeps a working copy of the picture's percentage, position and reductions in g_win and sends
// each accepted change to the output. A key event goes through handle to one of the DisplayWindow
// steps, which tells whether anything changed, and changed() then calls apply. The reductions
// derive from the percentage and the output size, so calc_margin has to run after either changes
// and before apply. Return writes the working copy to the settings, while the cancelling exits
// load the stored values over it and apply those.
int32_t display_align4(int32_t v) {
  const int32_t r = v % 4;
  return r == 3 ? v - r + 4 : v - r;
}

namespace {
// Rounds toward zero, as the remainder has the sign of v: 7 gives 4 and -5 gives -4.
int32_t align_down4(int32_t v) { return v - v % 4; }
}  // namespace

// enlarge and shrink compare the old reductions with the new, so these must already be right
// before the first resize.
void DisplayWindow::calc_margin() {
  h_reduction = display_reduction(width, percent);
  v_reduction = display_reduction(height, percent);
}

// The product is taken in 64 bits so that it can't overflow. The division cuts the fraction off,
// so the room comes out rounded up: 1920 at 94 % leaves 1920 - 1804 = 116.
int32_t DisplayWindow::h_room() const {
  return width - static_cast<int32_t>(static_cast<int64_t>(width) * percent / 100);
}
int32_t DisplayWindow::v_room() const {
  return height - static_cast<int32_t>(static_cast<int64_t>(height) * percent / 100);
}

// Right stops while a whole step still fits in the room, so the picture
// never passes the output's right edge.
bool DisplayWindow::right() {
  if (x + 4 > h_room()) return false;
  x += 4;
  return true;
}

// A position of 1 to 3 (only a settings file can hold one) ends at 0.
bool DisplayWindow::left() {
  if (x <= 0) return false;
  x = x - 4 < 0 ? 0 : x - 4;
  return true;
}

// Unlike right(), this takes a shorter last step to reach the edge exactly: with a room of 65, y
// goes from 64 to 65 and is then no multiple of 4.
bool DisplayWindow::down() {
  const int32_t room = v_room();
  if (y >= room) return false;
  y = y + 4 > room ? room : y + 4;
  return true;
}

bool DisplayWindow::up() {
  if (y <= 0) return false;
  y = y - 4 < 0 ? 0 : y - 4;
  return true;
}

// Goes up to 100 %: 99 can still grow, 100 is refused.
bool DisplayWindow::enlarge() {
  if (percent > 99) return false;
  const int32_t old_h = h_reduction, old_v = v_reduction;
  ++percent;
  calc_margin();
  if (h_reduction == 0) {
    x = kDisplayXFallback;
  } else {
    // The picture grows by what the reduction loses, and moving it back by half of that keeps its
    // centre roughly in place. If the reduction falls from 116 to 96, the step is 10 and x goes
    // from 24 to 14, aligned to 12.
    const int32_t step = (old_h - h_reduction) / 2;
    x = display_align4(x - step);
    if (x < 0) x = kDisplayXFallback;
    if (x > h_reduction) x = align_down4(x - step);
  }
  if (v_reduction == 0) {
    y = kDisplayYFallback;
  } else {
    const int32_t step = (old_v - v_reduction) / 2;
    y = display_align4(y - step);
    if (y < 0) y = kDisplayYFallback;
    if (y > v_reduction) y = align_down4(y - step);
  }
  return true;
}

// Goes down to 85 %: 86 can still shrink, 85 is refused.
bool DisplayWindow::shrink() {
  if (percent < 86) return false;
  const int32_t old_h = h_reduction, old_v = v_reduction;
  --percent;
  calc_margin();
  if (h_reduction == 0) {
    x = kDisplayXFallback;
  } else {
    // The reverse of the move in enlarge, but aligning loses the remainder, so the two do not
    // cancel out exactly. With the reduction back from 96 to 116, x goes from 12 to 22, aligned to
    // 20 and not the earlier 24.
    x = display_align4(x + (h_reduction - old_h) / 2);
    if (x < 0) x = kDisplayXFallback;
  }
  if (v_reduction == 0) {
    y = kDisplayYFallback;
  } else {
    y = display_align4(y + (v_reduction - old_v) / 2);
    if (y < 0) y = kDisplayYFallback;
  }
  return true;
}

void DisplayWindow::reset() {
  percent = 94;
  x = kDisplayXFallback;
  y = kDisplayYFallback;
  calc_margin();
}

}  // namespace kvo::ui

namespace {

constexpr int32_t kModeMove = 0;
constexpr int32_t kModeSize = 1;

ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_display_size");
  return f;
}

DisplayWindow g_win;
int32_t g_output_type = 0;
int32_t g_mode = kModeMove;  // kept from one visit to the next

kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_title[1];
kvo_gui_txt_item_t g_legend[5];

// The output gets the reductions and the UI state the percentage, so both must belong together
// when this is called. Nothing is stored here.
void apply() {
  kvo_gui_display_set_resize(g_output_type, g_win.h_reduction, g_win.v_reduction, g_win.x, g_win.y);
  KVO_UI_ISDBT_Set_VideoWindow(g_win.percent, g_win.x, g_win.y);
}

// Leaves the reductions as they were; the caller has to run calc_margin afterwards.
void load_stored() {
  g_win.percent = KVO_ISDBT_Setting_GetDisplaySize();
  g_win.x = KVO_ISDBT_Setting_GetDisplayPosX();
  g_win.y = KVO_ISDBT_Setting_GetDisplayPosY();
}

// A step refused at a limit causes no call to the output.
int32_t changed(bool moved) {
  if (moved) apply();
  return kStayInEvents;
}

int32_t handle(int32_t event) {
  switch (event) {
    // Left and Right move the picture in both modes; the mode changes the meaning of Up and Down
    // alone.
    case kKeyRight: return changed(g_win.right());
    case kKeyLeft: return changed(g_win.left());
    case kKeyDown: return changed(g_mode == kModeMove ? g_win.down() : g_win.shrink());
    case kKeyUp: return changed(g_mode == kModeMove ? g_win.up() : g_win.enlarge());
    case 0xffab:  // KP_Add
    case 'o': return changed(g_win.enlarge());
    case 0xffad:  // KP_Subtract
    case 'l': return changed(g_win.shrink());
    case 0xffbf:  // F2
    case 'b': g_mode = g_mode == kModeMove ? kModeSize : kModeMove; return kStayInEvents;
    // F4 does not leave this screen, as it does in the display setting. The defaults show at once
    // but are stored only with Return.
    case kKeyF4:
      g_win.reset();
      apply();
      return kStayInEvents;
    case kKeyReturn:
      KVO_ISDBT_Setting_SetDisplaySize(g_win.percent);
      KVO_ISDBT_Setting_SetDisplayPosX(g_win.x);
      KVO_ISDBT_Setting_SetDisplayPosY(g_win.y);
      KVO_ISDBT_Setting_Write();
      kvo_gui_set_key_block(1);
      return KVO_GUI_SCREEN_DISPLAY_SETTING;
    case kKeyEscape:
    case 'm':
    case KVO_GUI_EVENT_GO_PLAYER:
      // The order matters: the stored percentage first, then its reductions, then the output,
      // which would otherwise get the reductions of the abandoned size.
      load_stored();
      kvo_gui_vidirizoz_display_size_calc_margin(&g_win);
      apply();
      kvo_gui_set_key_block(1);
      return KVO_GUI_SCREEN_DISPLAY_SETTING;
    case NOTIFY_CHANGE_DUAL_CHANNEL:
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

int32_t check(int32_t event) { return frame().setdone_check(event); }

int destroy() {
  frame().destroy([] {
    destroy_titled_window(g_background[0], g_title[0]);
    kvo_gui_destroy_widget_txt_all(g_legend, 5);
  });
  return 0;
}

// The creation step: the window, then the output's type and size and the
// reductions; the display itself is not changed here.
int create() {
  // Comes first because it loads the stored percentage, which the calc_margin call at the end
  // needs.
  kvo_gui_vidirizoz_display_size_draw_window();
  const int32_t mode = KVO_ExtendDisplay_GetOutputMode();
  // Zero and negative modes are passed on unchanged; positive ones are translated to an output
  // type.
  g_output_type = mode <= 0 ? mode : display_output_type(mode);
  // If no size is filled in, both stay 0, the room is 0 too, and right() and down() refuse to
  // move.
  int w = 0, h = 0;
  KVO_ExtendDisplay_GetResolution(&w, &h);
  g_win.width = w;
  g_win.height = h;
  kvo_gui_vidirizoz_display_size_calc_margin(&g_win);
  return 0;
}

const ScreenOps kOps = {create, kvo_gui_vidirizoz_display_size_event_process, check, destroy,
                        KVO_GUI_SCREEN_STAY};

}  // namespace

namespace kvo::ui {
DisplayWindow display_size_window() { return g_win; }
int32_t display_size_mode() { return g_mode; }
ScreenFrame& display_size_frame() { return frame(); }
}  // namespace kvo::ui

extern "C" {

void kvo_gui_vidirizoz_display_size_calc_margin(DisplayWindow* record) {
  if (record) record->calc_margin();
}

int kvo_gui_vidirizoz_display_size_init(void) {
  frame().set_substate(kSubCreate);
  // Clears the output size as well, which create() fills in again; g_mode is left alone.
  g_win = DisplayWindow{};
  g_output_type = 0;
  return frame().alloc();
}

void kvo_gui_vidirizoz_display_size_deinit(void) { frame().deinit(); }

int32_t kvo_gui_vidirizoz_display_size_process(int32_t event) { return frame().step(kOps, event); }

int kvo_gui_vidirizoz_display_size_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  load_stored();
  g_legend[0] = make_txt(72, {262, 220, 78, 20}, 18);
  g_legend[1] = make_txt(73, {456, 170, 86, 22}, 18);
  g_legend[2] = make_txt(74, {420, 259, 160, 22}, 18);
  // OK and CANCEL are plain legend texts here: no focus is set, and Return and Escape act directly
  // in handle.
  g_legend[3] = make_txt(26, {220, 328, 160, 32}, 18);
  g_legend[4] = make_txt(27, {420, 328, 160, 32}, 18);
  build_titled_window(f.fixed(), g_background[0], g_title[0],
                      {{0, 0, 800, 480},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_18.png",
                       71,
                       {220, 106, 310, 30},
                       {160, 96, 50, 50},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_07_icon.png"});
  build_txts(f.fixed(), g_legend, 5, 7, 0);
  f.end_window();
  return 0;
}

int32_t kvo_gui_vidirizoz_display_size_event_process(int32_t event) { return handle(event); }

int kvo_gui_vidirizoz_display_size_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

}  // extern "C"
