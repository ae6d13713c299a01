// Area-code setting (276).
#include "framework/ui/browser/kvo_gui_vidirizoz_setting_areacode.h"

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

// Shows two nine-row lists side by side, wide areas and the prefectures of the focused one, and
// lets the keys pick a prefecture as the receiver's area. A single ScreenFrame drives it: the
// process function steps the frame through the functions in kOps, which draw, handle events, check
// for set-done and destroy. g_column tells handle() which list the keys act on, and
// WideAreaPrefectureGrid ties a list position to a prefecture row. confirm() puts the choice into
// the settings, and the previous screen decides what follows.
constexpr uint32_t kSlots = 9;

// Built on the first call and shared from then on, so the substate and switch options set at init
// are the ones that later steps see.
ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_setting_areacode");
  return f;
}

// List the keys act on: 0 for the wide areas, 1 for the prefectures. Drawing the window sets it to
// 1, so the screen opens on the stored prefecture.
int32_t g_column = 0;
// Area index from the settings, read at init and again on each draw, where it is turned into the
// two list positions to focus.
int32_t g_stored = 0;
int32_t g_chosen = 0;
kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_title[1];
kvo_gui_txt_item_t g_headers[2];
kvo_gui_txt_item_t g_wide[kSlots];
kvo_gui_txt_item_t g_pref[kSlots];

// Redraws a single row. The range test lets callers pass a focus index unchecked: a negative one,
// from a list without focus, is dropped instead of indexing before the array.
void restyle(kvo_gui_txt_item_t* items, int32_t i) {
  if (i >= 0 && i < static_cast<int32_t>(kSlots))
    kvo_gui_draw_txt_widget_all_list_text_by_index(items, i, 2, 0);
}

// Decides both ways out: after a scan screen, confirming starts the scan progress screen and the
// back keys return to the scan menu. From elsewhere both leave this screen open.
bool from_scan() {
  const int32_t prev = kvo_gui_get_prev_screen();
  return prev == KVO_GUI_SCREEN_SCAN_MENU || prev == KVO_GUI_SCREEN_SCAN_PROGRESS;
}

// Turns the two focus positions into one prefecture row, stores that row as the area index and
// passes on its region ID.
int32_t confirm() {
  const int32_t area = kvo_gui_txt_get_focus_index(g_wide, kSlots);
  const int32_t slot = kvo_gui_txt_get_focus_index(g_pref, kSlots);
  std::printf("%d area : %d, city : %d \n", 300, area, slot);
  const int32_t row = kvo_gui_vidirizoz_areacode_get_prefecture_index2(area, slot);
  // A negative row means the position holds no prefecture, so nothing is stored and the screen
  // waits for another key.
  if (row < 0) return kStayInEvents;
  std::printf("%d prefecturelist_idx : %d, city str : %s \n", 304, row,
              kvo_gui_vidirizoz_areacode_get_prefecture_name(0, row));
  g_chosen = row;
  KVO_ISDBT_Setting_SetAreaIndex(row);
  std::printf("%d >>>%d \n", 308, row);
  KVO_UI_ISDBT_Set_AreaPrefecture_RegionID(kvo_gui_vidirizoz_areacode_get_region_id(row));
  // Writing follows the setters; called before them it would miss the new area index.
  KVO_ISDBT_Setting_Write();
  return from_scan() ? KVO_GUI_SCREEN_SCAN_PROGRESS : kStayInEvents;
}

int32_t handle(int32_t event) {
  switch (event) {
    case 'm':
    case kKeyEscape:
    case kKeyF4:
    case KVO_GUI_EVENT_GO_PLAYER:
      // From the prefecture list, a back key is one step to the left and not an exit. Keys are
      // blocked just while the list loses its focus and is redrawn.
      if (g_column == 1) {
        kvo_gui_set_key_block(1);
        gdk_threads_enter();
        g_column = 0;
        kvo_gui_txt_clear_focus_all(g_pref, kSlots);
        kvo_gui_draw_widget_all_list_txt(g_pref, kSlots, 2, 0);
        gdk_threads_leave();
        kvo_gui_set_key_block(0);
        return kStayInEvents;
      }
      // Here the key block stays on, because the screen is being left.
      if (from_scan()) {
        kvo_gui_set_key_block(1);
        return KVO_GUI_SCREEN_SCAN_MENU;
      }
      return kStayInEvents;
    case kKeyReturn:
      // In the left list, Return moves into the prefectures and starts at slot 0; a second Return
      // then confirms.
      if (g_column == 0) {
        gdk_threads_enter();
        g_column = 1;
        kvo_gui_txt_set_focus_index(g_pref, kSlots, 0);
        kvo_gui_draw_widget_all_list_txt(g_pref, kSlots, 2, 0);
        gdk_threads_leave();
        return kStayInEvents;
      }
      return confirm();
    case kKeyUp:
    case kKeyDown: {
      const bool up = event == kKeyUp;
      gdk_threads_enter();
      if (g_column == 0) {
        const int32_t old = kvo_gui_txt_get_focus_index(g_wide, kSlots);
        // Adding kSlots - 1 is one step back modulo 9: Up from 0 gives (0 + 8) % 9 = 8, and Down
        // from 8 gives 9 % 9 = 0. A missing focus counts as row 0.
        const int32_t next = ((old < 0 ? 0 : old) + (up ? kSlots - 1 : 1)) % kSlots;
        kvo_gui_vidirizoz_setting_areacode_draw_prefecture_labels(next);
        kvo_gui_txt_clear_focus_all(g_pref, kSlots);
        kvo_gui_draw_widget_all_list_txt(g_pref, kSlots, 2, 0);
        // These helpers move the real focus. They have to land on the row computed as next, or the
        // right list would show the prefectures of another area.
        if (up)
          kvo_gui_txt_focus_prev(g_wide, kSlots);
        else
          kvo_gui_txt_focus_next(g_wide, kSlots);
        restyle(g_wide, old);
        restyle(g_wide, kvo_gui_txt_get_focus_index(g_wide, kSlots));
      } else {
        const int32_t area = kvo_gui_txt_get_focus_index(g_wide, kSlots);
        // Used as the highest slot the focus can reach, itself included: with 4, Up from 0 goes to
        // 4 and Down from 4 goes to 0. Slots beyond it are skipped.
        const int32_t last = kvo_gui_vidirizoz_areacode_get_prefecture_count(area);
        const int32_t old = kvo_gui_txt_get_focus_index(g_pref, kSlots);
        int32_t next = old;
        if (up)
          next = old <= 0 ? last : old - 1;
        else
          next = old >= last ? 0 : old + 1;
        kvo_gui_txt_set_focus_index(g_pref, kSlots, next);
        restyle(g_pref, old);
        restyle(g_pref, next);
      }
      gdk_threads_leave();
      return kStayInEvents;
    }
    case NOTIFY_CHANGE_DUAL_CHANNEL:
      std::printf("%s %d NOTIFY_CHANGE_DUAL_CHANNEL\n",
                  "kvo_gui_vidirizoz_setting_areacode_event_process", 360);
      return frame().common_event(event);
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

int32_t check(int32_t event) {
  return kvo_gui_vidirizoz_setting_areacode_setdone_check_event_process(event);
}

// The counts must match the array sizes used when building, so a widget added to the window needs
// its line here too.
int destroy() {
  frame().destroy([] {
    kvo_gui_destroy_widget_image_all(g_background, 1);
    kvo_gui_destroy_widget_menu_all(g_title, 1);
    kvo_gui_destroy_widget_txt_all(g_headers, 2);
    kvo_gui_destroy_widget_txt_all(g_wide, kSlots);
    kvo_gui_destroy_widget_txt_all(g_pref, kSlots);
  });
  return 0;
}

const ScreenOps kOps = {kvo_gui_vidirizoz_setting_areacode_draw_window,
                        kvo_gui_vidirizoz_setting_areacode_event_process, check, destroy,
                        KVO_GUI_SCREEN_STAY};

}  // namespace

namespace kvo::ui {
// The spans view the live static arrays, so they show the items as the last draw or destroy left
// them.
std::span<kvo_gui_txt_item_t> setting_areacode_wide_areas() { return {g_wide, kSlots}; }
std::span<kvo_gui_txt_item_t> setting_areacode_prefectures() { return {g_pref, kSlots}; }
int32_t setting_areacode_column() { return g_column; }
ScreenFrame& setting_areacode_frame() { return frame(); }
}  // namespace kvo::ui

extern "C" {

// The substate is set before alloc() so that the next step starts by creating the window. The
// timer hook routes the frame's timer start through this screen's own logging function.
int kvo_gui_vidirizoz_setting_areacode_init(void) {
  frame().set_substate(kSubCreate);
  g_stored = g_chosen = KVO_ISDBT_Setting_GetAreaIndex();
  frame().switch_options.start_timer = [] {
    kvo_gui_vidirizoz_setting_areacode_setdone_check_timer_create();
  };
  frame().switch_options.log = true;
  return frame().alloc();
}

void kvo_gui_vidirizoz_setting_areacode_deinit(void) { frame().deinit(); }

int32_t kvo_gui_vidirizoz_setting_areacode_process(int32_t event) {
  return frame().step(kOps, event);
}

// Refills the right list for one wide area without moving any focus. It takes no GDK lock itself;
// the Up and Down handler calls it inside its own enter and leave pair.
void kvo_gui_vidirizoz_setting_areacode_draw_prefecture_labels(int32_t area) {
  const int32_t lang = KVO_ISDBT_Setting_GetLanguage();
  for (uint32_t k = 0; k < kSlots; ++k) {
    if (!g_pref[k].label) continue;
    // An area outside the grid gives row -1, like an unused grid cell, and the label is then
    // emptied so that no name from the previous area remains.
    const int32_t row =
        area >= 0 && area < KVO_AREA_WIDE_COUNT ? WideAreaPrefectureGrid[area][k] : -1;
    gtk_label_set_text(GTK_LABEL(g_pref[k].label),
                       row < 0 ? "" : kvo_gui_vidirizoz_areacode_get_prefecture_name(lang, row));
  }
}

int kvo_gui_vidirizoz_setting_areacode_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  g_background[0] =
      make_image({134, 67, 532, 346}, "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_08.png");
  g_title[0] = make_menu(130, {220, 85, 450, 30}, {160, 75, 50, 50}, 24,
                         "/kvo_gtk/share/img/isdbt_main_setting_sub_01_icon.png",
                         "/kvo_gtk/share/img/isdbt_main_setting_sub_01_icon.png");
  g_headers[0] = make_txt(131, {150, 132, 234, 30}, 24);
  g_headers[1] = make_txt(132, {416, 132, 234, 30}, 24);
  for (uint32_t k = 0; k < kSlots; ++k) {
    // Both lists share a pitch of 25: k = 0 gives y = 178 and k = 8 gives 378, so the last row
    // ends at 400, above the background's lower edge at 67 + 346 = 413. The common text is a
    // filler that the label calls below replace.
    g_wide[k] = make_txt(1, {150, static_cast<int32_t>(178 + 25 * k), 234, 22}, 18);
    g_pref[k] = make_txt(1, {416, static_cast<int32_t>(178 + 25 * k), 234, 22}, 18);
  }
  build_images(f.fixed(), g_background, 1);
  build_menus(f.fixed(), g_title, 1, 7, 3);
  build_txts(f.fixed(), g_headers, 2, 1, 0);
  build_txts(f.fixed(), g_wide, kSlots, 2, 0);
  build_txts(f.fixed(), g_pref, kSlots, 2, 0);
  g_stored = g_chosen = KVO_ISDBT_Setting_GetAreaIndex();
  int32_t area = 0, slot = 0;
  kvo_gui_vidirizoz_areacode_get_area_slot(g_stored, &area, &slot);
  std::printf("%d : %d, %d \n", g_stored, area, slot);
  // An index without a place in the grid falls back to the first area and slot, so both lists
  // still open with a focused row.
  if (area < 0) area = 0;
  if (slot < 0) slot = 0;
  const int32_t lang = KVO_ISDBT_Setting_GetLanguage();
  for (uint32_t k = 0; k < kSlots; ++k)
    gtk_label_set_text(GTK_LABEL(g_wide[k].label),
                       kvo_gui_vidirizoz_areacode_get_widearea_name(lang, static_cast<int32_t>(k)));
  kvo_gui_txt_set_focus_index(g_wide, kSlots, area);
  kvo_gui_draw_widget_all_list_txt(g_wide, kSlots, 2, 0);
  // Needs the labels made by build_txts above, since it skips rows without one.
  kvo_gui_vidirizoz_setting_areacode_draw_prefecture_labels(area);
  kvo_gui_txt_set_focus_index(g_pref, kSlots, slot);
  kvo_gui_draw_widget_all_list_txt(g_pref, kSlots, 2, 0);
  g_column = 1;
  std::printf("%d area : %d, city : %d \n", 250, area, slot);
  f.end_window();
  return 0;
}

int32_t kvo_gui_vidirizoz_setting_areacode_event_process(int32_t event) { return handle(event); }

// The tests here affect the log alone; whatever the event, the result comes from the frame's own
// check.
int32_t kvo_gui_vidirizoz_setting_areacode_setdone_check_event_process(int32_t event) {
  const char* self = "kvo_gui_vidirizoz_setting_areacode_setdone_check_event_process";
  if (event == KVO_GUI_EVENT_PVL_SETDONE)
    std::printf("%s %d KVO_GUI_EVENT_PVL_SETDONE\n", self, 400);
  if (event == KVO_GUI_EVENT_WAIT_TIMEOUT)
    std::printf("%s %d KVO_GUI_EVENT_WAIT_TIMEOUT\n", self, 404);
  if ((event == KVO_GUI_EVENT_PVL_SETDONE || event == KVO_GUI_EVENT_WAIT_TIMEOUT) &&
      KVO_UI_ISDBT_Get_EPGInfo_NeedRequested() == 1)
    std::printf("%s %d %d %d\n", self, 410, KVO_UI_ISDBT_Get_ChannelNumber(),
                KVO_UI_ISDBT_Get_ServiceID());
  return frame().setdone_check(event);
}

void kvo_gui_vidirizoz_setting_areacode_setdone_check_timer_create(void) {
  std::printf("%s %d \n", "kvo_gui_vidirizoz_setting_areacode_setdone_check_timer_create", 420);
  frame().timer_create();
}

int kvo_gui_vidirizoz_setting_areacode_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

}  // extern "C"
