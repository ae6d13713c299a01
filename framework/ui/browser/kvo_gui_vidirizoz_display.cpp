// Display setting (284): the picture aspect (Full, 16:9, 4:3), the way to the
// display size screen (285) and, with an HDMI output, to the resolution list
// (286). An aspect chosen with Return is sent at once; OK stores it, CANCEL
// sends the aspect of the entry again.
#include <cstdio>

#include "avout/output/kvo_display_output.h"
#include "client/kvo_gui_api.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_display_screens.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "platform/platform_root.h"

using namespace kvo::ui;

namespace {

// Lets the user pick the picture aspect and leads on to the size and resolution screens. The draw
// reads the stored settings and the output mode into g_rec, builds the seven entries and decides
// from the mode whether the resolution row is usable, greyed or hidden. Key events first go to the
// focus tables, which depend on the same mode; Return is then handled by on_return according to
// the focused entry. A picked aspect lives in g_rec and on the output until OK stores it, so the
// cancel path has to send the old one again.
constexpr uint32_t kEntries = 7;
constexpr const char* kRadioOff = "/kvo_gtk/share/img/isdbt_radio_n.png";
constexpr const char* kRadioOn = "/kvo_gtk/share/img/isdbt_radio_f.png";

ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_display");
  return f;
}

// aspect_at_entry is what cancel sends back and what OK compares with; selected_aspect follows the
// radio entries and can differ from it until OK. output_mode stays 0 from init until the draw
// reads it.
struct Record {
  int32_t aspect_at_entry = 0;
  int32_t resolution_index = 0;
  int32_t selected_aspect = 0;
  int32_t output_mode = 0;
} g_rec;

kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_title[1];
kvo_gui_txt_item_t g_row_labels[3];
// Entries 0 to 2 are the aspect radios, 3 opens the size screen, 4 the resolution list, 5 is OK
// and 6 CANCEL. The step tables, on_return and the draw all depend on this order.
kvo_gui_menu_item_t g_entries[kEntries];

// The modes in neither function, 0 and those above 5, leave the resolution row visible but greyed.
bool resolution_usable(int32_t mode) { return mode == 1 || mode == 4; }
bool resolution_hidden(int32_t mode) { return mode == 2 || mode == 3 || mode == 5; }

// Focus steps per focused entry (negative: back). Up and Down with the
// resolution row (modes 1 and 4) and without it (every other mode: the row is
// hidden in 2, 3 and 5, greyed and skipped in 0 and above 5).
constexpr int8_t kLeft[kEntries] = {-5, -1, -1, 0, 0, -6, -1};
// Read the targets modulo 7: from entry 2 a step of 5 gives 7, so entry 0, and from 6 a step of 6
// gives 12, so entry 5. The radios thus form one ring and OK and CANCEL another, while 3 and 4 are
// alone in their rows and stay put.
constexpr int8_t kRight[kEntries] = {1, 1, 5, 0, 0, 1, 6};
constexpr int8_t kUpWith[kEntries] = {-2, -3, -4, -3, -1, -1, -2};
// Differs from kUpWith where entry 4 would be the target: from 5 a step of -2 and from 6 a step of
// -3 both reach entry 3.
constexpr int8_t kUpWithout[kEntries] = {-2, -3, -4, -3, 0, -2, -3};
constexpr int8_t kDownWith[kEntries] = {3, 2, 1, 1, 1, 2, 1};
// From entry 3 the step is 2, past the resolution row to OK at 5.
constexpr int8_t kDownWithout[kEntries] = {3, 2, 1, 2, 0, 2, 1};
constexpr FocusKey kKeysWith[] = {
    {kKeyLeft, kLeft}, {kKeyRight, kRight}, {kKeyUp, kUpWith}, {kKeyDown, kDownWith}};
constexpr FocusKey kKeysWithout[] = {
    {kKeyLeft, kLeft}, {kKeyRight, kRight}, {kKeyUp, kUpWithout}, {kKeyDown, kDownWithout}};

// A radio entry's picture: the chosen or the plain one (caller holds the lock).
void set_radio(int32_t entry, bool chosen) {
  kvo_gui_menu_item_t& it = g_entries[entry];
  // Entries 3 to 6 are made without a picture, and before the build no entry has an image widget
  // to update.
  if (!it.image || !GTK_IS_IMAGE(it.image)) return;
  // The item holds its own reference to the old picture, which would leak if the pointer were just
  // overwritten. The image widget takes a separate reference to the new one below.
  kvo_gui_unref_pixbuf(&it.normal_pixbuf);
  it.normal_pixbuf = kvo_gui_load_png(chosen ? kRadioOn : kRadioOff);
  gtk_image_set_from_pixbuf(GTK_IMAGE(it.image), it.normal_pixbuf);
}

// A stored aspect outside 0 to 2 matches no entry and leaves all three radios plain.
void show_radios() {
  for (int32_t i = 0; i < 3; ++i) set_radio(i, i == g_rec.selected_aspect);
}

// Gives the next screen, kStayInEvents, or -1, which handle turns into cancel().
int32_t on_return() {
  const int32_t focus = kvo_gui_menu_get_focus_index(g_entries, kEntries);
  switch (focus) {
    case 0:
    case 1:
    case 2:
      g_rec.selected_aspect = focus;
      kvo_gui_radio_index = focus;
      // set_radio needs the GDK lock held, and this event path has to take it itself.
      gdk_threads_enter();
      show_radios();
      gdk_threads_leave();
      // Goes to the output but not to the settings. With 0 stored and 2 picked, the output shows 2
      // while the setting stays 0 until OK.
      KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(g_rec.selected_aspect);
      return kStayInEvents;
    case 3: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_DISPLAY_POSITION;
    case 4: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_RESOLUTION;
    case 5:
      // An unchanged aspect is neither sent nor set again.
      if (g_rec.selected_aspect != g_rec.aspect_at_entry) {
        KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(g_rec.selected_aspect);
        KVO_ISDBT_Setting_SetScreenMode(g_rec.selected_aspect);
        KVO_ISDBT_Setting_Write();
      }
      KVO_ISDBT_Setting_Write();
      kvo_gui_set_key_block(1);
      return KVO_GUI_SCREEN_SETTING;
    case 6: return -1;  // as CANCEL
    default: return kStayInEvents;
  }
}

// Sends the entry aspect even if nothing was picked; the settings need no undoing, because picking
// a radio does not touch them.
int32_t cancel() {
  kvo_gui_set_key_block(1);
  KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(g_rec.aspect_at_entry);
  return KVO_GUI_SCREEN_SETTING;
}

int32_t handle(int32_t event) {
  // Uses the mode read at the last draw, so the keys match the row as it is shown even if the
  // output has changed since.
  const bool with = resolution_usable(g_rec.output_mode);
  if (menu_focus_key(
          with ? std::span<const FocusKey>(kKeysWith) : std::span<const FocusKey>(kKeysWithout),
          event, g_entries, kEntries, 2, 3, false))
    return kStayInEvents;
  switch (event) {
    case kKeyReturn: {
      const int32_t r = on_return();
      return r == -1 ? cancel() : r;
    }
    case 'm':
    case kKeyEscape:
    case kKeyF4: return cancel();
    case KVO_GUI_EVENT_GO_PLAYER: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_MAINMENU;
    case NOTIFY_CHANGE_DUAL_CHANNEL:
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

int32_t check(int32_t event) { return frame().setdone_check(event); }

int destroy() {
  frame().destroy([] {
    destroy_titled_window(g_background[0], g_title[0]);
    kvo_gui_destroy_widget_txt_all(g_row_labels, 3);
    kvo_gui_destroy_widget_menu_all(g_entries, kEntries);
  });
  return 0;
}

const ScreenOps kOps = {kvo_gui_vidirizoz_display_draw_window,
                        kvo_gui_vidirizoz_display_event_process, check, destroy,
                        KVO_GUI_SCREEN_STAY};

}  // namespace

namespace kvo::ui {
std::span<kvo_gui_menu_item_t> display_entries() { return {g_entries, kEntries}; }
int32_t display_output_mode() { return g_rec.output_mode; }
int32_t display_selected_aspect() { return g_rec.selected_aspect; }
ScreenFrame& display_frame() { return frame(); }
}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_display_init(void) {
  frame().set_substate(kSubCreate);
  g_rec = Record{};
  g_rec.aspect_at_entry = g_rec.selected_aspect = KVO_ISDBT_Setting_GetScreenMode();
  g_rec.resolution_index = KVO_ISDBT_Setting_GetResolutionIndex();
  return frame().alloc();
}

void kvo_gui_vidirizoz_display_deinit(void) { frame().deinit(); }

int32_t kvo_gui_vidirizoz_display_process(int32_t event) { return frame().step(kOps, event); }

int kvo_gui_vidirizoz_display_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  g_rec.aspect_at_entry = KVO_ISDBT_Setting_GetScreenMode();
  g_rec.resolution_index = KVO_ISDBT_Setting_GetResolutionIndex();
  g_rec.selected_aspect = g_rec.aspect_at_entry;
  // Needed before the entries are made, as the text of entry 4 depends on it.
  g_rec.output_mode = kvo_display_extend_device_get_dispoutput_mode();
  const bool usable = resolution_usable(g_rec.output_mode);

  g_row_labels[0] = make_txt(70, {145, 183, 200, 22}, 18);
  g_row_labels[1] = make_txt(71, {145, 230, 200, 22}, 18);
  g_row_labels[2] = make_txt(75, {145, 277, 200, 22}, 18);
  g_entries[0] = make_menu(76, {372, 183, 88, 22}, {350, 183, 22, 22}, 18, kRadioOff, kRadioOff);
  g_entries[1] = make_menu(77, {482, 183, 88, 22}, {460, 183, 22, 22}, 18, kRadioOff, kRadioOff);
  g_entries[2] = make_menu(78, {592, 183, 88, 22}, {570, 183, 22, 22}, 18, kRadioOff, kRadioOff);
  g_entries[3] = make_menu(26, {350, 230, 310, 22}, {0, 0, 0, 0}, 18, nullptr, nullptr);
  // Index 3 on a usable output gives text 83. An index outside 0 to 9, or any output mode but 1
  // and 4, gives text 79.
  const int32_t res_text = usable && g_rec.resolution_index >= 0 && g_rec.resolution_index < 10
                               ? 80 + g_rec.resolution_index
                               : 79;
  g_entries[4] = make_menu(res_text, {350, 277, 310, 22}, {0, 0, 0, 0}, 18, nullptr, nullptr);
  g_entries[5] = make_menu(26, {275, 332, 100, 22}, {0, 0, 0, 0}, 18, nullptr, nullptr);
  g_entries[6] = make_menu(27, {493, 332, 100, 22}, {0, 0, 0, 0}, 18, nullptr, nullptr);

  build_titled_window(f.fixed(), g_background[0], g_title[0],
                      {{134, 108, 532, 263},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_01.png",
                       69,
                       {220, 126, 310, 30},
                       {160, 116, 50, 50},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_07_icon.png"});
  build_txts(f.fixed(), g_row_labels, 3, 7, 3);
  build_menus(f.fixed(), g_entries, kEntries, 2, 3);
  // The radios were all built with the plain picture; this marks the chosen one.
  show_radios();

  // Coming back from a screen opened here puts the focus on the entry that led there; otherwise it
  // starts on the stored aspect, or on entry 0 if that is not a radio index.
  const int32_t prev = kvo_gui_get_prev_screen();
  int32_t focus = g_rec.selected_aspect;
  if (prev == KVO_GUI_SCREEN_RESOLUTION || prev == KVO_GUI_SCREEN_OUTPUT_CONFIRM)
    focus = 4;
  else if (prev == KVO_GUI_SCREEN_DISPLAY_POSITION)
    focus = 3;
  else if (focus < 0 || focus > 2)
    focus = 0;
  menu_set_focus(g_entries, kEntries, focus, 2, 3, false);

  // Has to come before the hiding below, because showing the whole window afterwards would bring
  // the row back.
  if (f.main_window()) gtk_widget_show_all(f.main_window());
  if (!usable) {
    kvo_gui_draw_txt_widget_all_list_text_by_index(g_row_labels, 2, 9, 3);
    kvo_gui_draw_txt_widget_all_list_menu_by_index(g_entries, 4, 9, 3);
    if (resolution_hidden(g_rec.output_mode)) {
      // Kept hidden through the frame's show-all that follows.
      if (g_row_labels[2].label) gtk_widget_set_no_show_all(g_row_labels[2].label, TRUE);
      if (g_entries[4].label) gtk_widget_set_no_show_all(g_entries[4].label, TRUE);
      kvo_gui_txt_hide_by_index(g_row_labels, 2);
      kvo_gui_menu_hide_label_by_index(g_entries, 4);
    }
  }
  f.end_window();
  return 0;
}

int32_t kvo_gui_vidirizoz_display_event_process(int32_t event) { return handle(event); }

int kvo_gui_vidirizoz_display_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

}  // extern "C"
