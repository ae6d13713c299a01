// System information (278): the boot, kernel and application lines, each
// showing the receiver's model identification.
#include <cstdio>

#include "framework/ui/browser/kvo_gui_vidirizoz_screens.h"
#include "framework/ui/browser/screen_access.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"

using namespace kvo::ui;

namespace {

// Shows three fixed lines of receiver information with CANCEL as the one focused entry. The
// process function steps a shared ScreenFrame through kOps: the draw function builds labels and
// values and fills the values from the settings getters, and handle() waits for a key that leads
// back to the information screen. Nothing here changes a setting.
constexpr uint32_t kRows = 4;    // three row labels and CANCEL
constexpr uint32_t kValues = 3;  // boot loader, kernel, application

// One frame for the whole screen, created on first use; init, process, deinit and the accessor all
// reach the same object.
ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_sysinfo");
  return f;
}

kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_title[1];
kvo_gui_txt_item_t g_rows[kRows];
kvo_gui_txt_item_t g_values[kValues];

// Return does not leave by itself: it sends GO_PLAYER and stays, and that event then takes the
// same exit as the back keys. Keys are blocked on the way out.
int32_t handle(int32_t event) {
  switch (event) {
    case kKeyReturn: kvo_gui_event_send(KVO_GUI_EVENT_GO_PLAYER); return kStayInEvents;
    case KVO_GUI_EVENT_GO_PLAYER:
    case 'm':
    case kKeyEscape:
    case kKeyF4: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_INFORMATION;
    case NOTIFY_CHANGE_DUAL_CHANNEL:
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

int32_t check(int32_t event) { return frame().setdone_check(event); }

// Mirrors the draw function: the background and title from build_titled_window go through its
// counterpart, the two text arrays by their full counts.
int destroy() {
  frame().destroy([] {
    destroy_titled_window(g_background[0], g_title[0]);
    kvo_gui_destroy_widget_txt_all(g_rows, kRows);
    kvo_gui_destroy_widget_txt_all(g_values, kValues);
  });
  return 0;
}

const ScreenOps kOps = {kvo_gui_vidirizoz_sysinfo_draw_window,
                        kvo_gui_vidirizoz_sysinfo_event_process, check, destroy,
                        KVO_GUI_SCREEN_STAY};

}  // namespace

namespace kvo::ui {
std::span<kvo_gui_txt_item_t> sysinfo_values() { return {g_values, kValues}; }
ScreenFrame& sysinfo_frame() { return frame(); }
}  // namespace kvo::ui

extern "C" {

// Sets the create substate before allocating, so the first step builds the window; the result of
// alloc() is passed to the caller.
int kvo_gui_vidirizoz_sysinfo_init(void) {
  frame().set_substate(kSubCreate);
  return frame().alloc();
}
void kvo_gui_vidirizoz_sysinfo_deinit(void) { frame().deinit(); }
int32_t kvo_gui_vidirizoz_sysinfo_process(int32_t event) { return frame().step(kOps, event); }

int kvo_gui_vidirizoz_sysinfo_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  g_rows[0] = make_txt(63, {155, 180, 205, 22}, 18);
  g_rows[1] = make_txt(64, {155, 228, 205, 22}, 18);
  g_rows[2] = make_txt(65, {155, 276, 205, 22}, 18);
  g_rows[3] = make_txt(27, {493, 328, 100, 22}, 18);
  // The value items get their label from the row text, replaced below.
  g_values[0] = make_txt(63, {350, 180, 290, 22}, 18);
  // Value i uses the same y as row i (180, 228, 276), which keeps each text level with its label.
  // Moving one means moving both.
  g_values[1] = make_txt(64, {350, 228, 290, 22}, 18);
  g_values[2] = make_txt(65, {350, 276, 290, 22}, 18);
  build_titled_window(f.fixed(), g_background[0], g_title[0],
                      {{134, 108, 532, 263},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_01.png",
                       61,
                       {220, 126, 410, 30},
                       {160, 116, 50, 50},
                       "/kvo_gtk/share/img/isdbt_main_setting_sub_06_icon.png"});
  // Index 3 is CANCEL. handle() has no arrow-key cases, so the focus remains there while the
  // window is up.
  kvo_gui_txt_set_focus_index(g_rows, kRows, 3);
  build_txts(f.fixed(), g_rows, kRows, 2, 3);
  build_txts(f.fixed(), g_values, kValues, 2, 3);
  // Each line shows its getter's text; on this receiver all three give the
  // model identification.
  const char* texts[kValues] = {KVO_ISDBT_Setting_GetModelName(), KVO_ISDBT_Setting_GetModelName2(),
                                KVO_ISDBT_Setting_GetModelName3()};
  // Runs after build_txts because it needs the labels; a value without one is skipped.
  for (uint32_t i = 0; i < kValues; ++i) {
    if (!g_values[i].label) continue;
    char line[128];
    // A null text becomes an empty line. Texts over 127 characters are cut to fit, with the
    // terminator kept, and going through "%s" means a percent sign in the text is shown as it is.
    std::snprintf(line, sizeof line, "%s", texts[i] ? texts[i] : "");
    gtk_label_set_text(GTK_LABEL(g_values[i].label), line);
  }
  std::printf("[%s] %s / %s / %s\n", "kvo_gui_vidirizoz_sysinfo_draw_window",
              texts[0] ? texts[0] : "", texts[1] ? texts[1] : "", texts[2] ? texts[2] : "");
  f.end_window();
  return 0;
}

int32_t kvo_gui_vidirizoz_sysinfo_event_process(int32_t event) { return handle(event); }
int kvo_gui_vidirizoz_sysinfo_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

}  // extern "C"
