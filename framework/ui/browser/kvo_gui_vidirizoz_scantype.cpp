// Scan-type menu (268).
#include "framework/ui/browser/kvo_gui_vidirizoz_scantype.h"

#include <cstdio>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_player.h"
#include "framework/ui/browser/player_internal.h"
#include "framework/ui/browser/screen_tables.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"

using namespace kvo::ui;

namespace {

// The item order is fixed by handle(): 0 starts a scan, 1 and 2 are the database radios, 3 applies
// the chosen database without scanning, 4 goes back.
constexpr uint32_t kItems = 5;
constexpr const char* kRadioOff = "/kvo_gtk/share/img/isdbt_radio_n.png";
constexpr const char* kRadioOn = "/kvo_gtk/share/img/isdbt_radio_f.png";

ScreenFrame& frame() {
  static ScreenFrame f("kvo_gui_vidirizoz_scantype");
  return f;
}

// The entry pair holds the settings as read on opening, for the back keys to restore. A radio
// press changes only g_chosen_db, so a pick reaches the settings and the service only through item
// 0 or 3.
int32_t g_entry_db = 0, g_entry_scan = 0, g_chosen_db = 0, g_chosen_scan = 0;
kvo_gui_image_item_t g_background[1];
kvo_gui_menu_item_t g_title[1];
kvo_gui_txt_item_t g_captions[2];
kvo_gui_menu_item_t g_items[kItems];

// One entry per item, in g_items order, so adding or moving an item means editing all four tables.
// Read as steps, down from radio 1 gives 1 + 2 = 3, the button on the row below.
constexpr int8_t kUp[] = {-5, -1, -1, -2, -2};
constexpr int8_t kDown[] = {1, 2, 2, 2, 1};
constexpr int8_t kLeft[] = {0, -2, -1, -1, -1};
constexpr int8_t kRight[] = {0, 1, 2, 6, 1};
constexpr FocusKey kKeys[] = {
    {kKeyUp, kUp}, {kKeyDown, kDown}, {kKeyLeft, kLeft}, {kKeyRight, kRight}};

// A radio item's picture (caller holds the GDK lock).
void set_radio(int32_t item, bool chosen) {
  // Without a live image widget nothing is loaded. The item keeps its own reference to the new
  // pixbuf and GtkImage takes another, so dropping the item's old reference first does not pull
  // the picture from under the widget.
  kvo_gui_menu_item_t& it = g_items[item];
  if (!it.image || !GTK_IS_IMAGE(it.image)) return;
  kvo_gui_unref_pixbuf(&it.normal_pixbuf);
  it.normal_pixbuf = kvo_gui_load_png(chosen ? kRadioOn : kRadioOff);
  gtk_image_set_from_pixbuf(GTK_IMAGE(it.image), it.normal_pixbuf);
}

// A negative index leaves that list's saved value alone: (1, 4, -1) sets the auto full-seg index
// to 4 and keeps the one-seg one. Any d other than 1 goes to the home pair. Callers must still
// call KVO_ISDBT_Setting_Write() afterwards.
void store_indexes(int32_t d, int32_t full, int32_t one) {
  if (d == 1) {
    if (full >= 0) KVO_ISDBT_Setting_SetAutoFullsegIndex(full);
    if (one >= 0) KVO_ISDBT_Setting_SetAutoOnesegIndex(one);
  } else {
    if (full >= 0) KVO_ISDBT_Setting_SetHomeFullsegIndex(full);
    if (one >= 0) KVO_ISDBT_Setting_SetHomeOnesegIndex(one);
  }
}

// Returns the next screen, or kStayInEvents to remain here. Focus keys are used up before the
// switch, so the cases below see only what menu_focus_key() declined.
int32_t handle(int32_t event) {
  if (menu_focus_key(kKeys, event, g_items, kItems, 2, 3, false)) return kStayInEvents;
  switch (event) {
    case kKeyReturn:
      switch (kvo_gui_menu_get_focus_index(g_items, kItems)) {
        case 0:
          kvo_gui_radio_index = 0;
          // Settings, user interface state and service all get the same database before the
          // progress screen opens, and the write comes after both setters so that it covers the
          // scan type too.
          KVO_ISDBT_Setting_SetChDBIndex(g_chosen_db);
          KVO_UI_ISDBT_Set_ChannelDBIndex(g_chosen_db);
          KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex(g_chosen_db);
          KVO_ISDBT_Setting_SetScanType(g_chosen_scan);
          KVO_UI_ISDBT_Set_ScanBandType(g_chosen_scan);
          KVO_ISDBT_Setting_Write();
          kvo_gui_set_key_block(1);
          return KVO_GUI_SCREEN_SCAN_PROGRESS;
        case 1:
        case 2: {
          const int32_t item = kvo_gui_menu_get_focus_index(g_items, kItems);
          // set_radio() needs the GDK lock, which is taken here. Both radios are cleared before
          // one is lit, so the result does not depend on the earlier state. Item 1 stands for
          // database 0 and item 2 for database 1.
          gdk_threads_enter();
          set_radio(1, false);
          set_radio(2, false);
          g_chosen_db = item - 1;
          kvo_gui_radio_index = item;
          set_radio(item, true);
          gdk_threads_leave();
          return kStayInEvents;
        }
        case 3:
          // The result of the apply call is ignored: the main menu opens even when the chosen
          // database has no channels and playback was stopped.
          KVO_ISDBT_Setting_SetChDBIndex(g_chosen_db);
          KVO_UI_ISDBT_Set_ChannelDBIndex(g_chosen_db);
          KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex(g_chosen_db);
          KVO_ISDBT_Setting_Write();
          kvo_gui_vidirizoz_scantype_apply_channel_db();
          // Leaves without the restore of the back keys: the chosen database stays in use.
          kvo_gui_set_key_block(1);
          return KVO_GUI_SCREEN_MAINMENU;
        // Going back is sent as an Escape event, so the button shares the restore code of the back
        // keys below.
        case 4: kvo_gui_event_send(kKeyEscape); return kStayInEvents;
        default: return kStayInEvents;
      }
    case 'm':
    case kKeyEscape:
    case kKeyF4: {
      if (kvo_gui_radio_index == 0) kvo_gui_radio_index = 1;
      kvo_gui_set_key_block(1);
      // Only the two radio items of this screen are touched.
      if (kvo_gui_radio_index == 1 || kvo_gui_radio_index == 2) {
        gdk_threads_enter();
        set_radio(kvo_gui_radio_index, false);
        gdk_threads_leave();
      }
      // Only the user interface state and the service are put back. The stored settings need no
      // restore, because a radio press never writes them.
      KVO_UI_ISDBT_Set_ChannelDBIndex(g_entry_db);
      KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex(g_entry_db);
      KVO_UI_ISDBT_Set_ScanBandType(g_entry_scan);
      return KVO_GUI_SCREEN_MAINMENU;
    }
    case KVO_GUI_EVENT_GO_PLAYER: kvo_gui_set_key_block(1); return KVO_GUI_SCREEN_MAINMENU;
    case NOTIFY_CHANGE_DUAL_CHANNEL:
    case KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY: return frame().common_event(event);
    default: return kStayInEvents;
  }
}

int32_t check(int32_t event) { return frame().setdone_check(event); }

int destroy() {
  // The counts must match the array sizes declared above.
  frame().destroy([] {
    kvo_gui_destroy_widget_image_all(g_background, 1);
    kvo_gui_destroy_widget_menu_all(g_title, 1);
    kvo_gui_destroy_widget_txt_all(g_captions, 2);
    kvo_gui_destroy_widget_menu_all(g_items, kItems);
  });
  return 0;
}

// The frame reaches this screen through this table: kvo_gui_vidirizoz_scantype_process() hands it
// to step() with each event.
const ScreenOps kOps = {kvo_gui_vidirizoz_scantype_draw_window,
                        kvo_gui_vidirizoz_scantype_event_process, check, destroy,
                        KVO_GUI_SCREEN_STAY};

// Entry and chosen values start out equal, so leaving without a pick restores what was already
// set.
void read_values() {
  g_entry_db = g_chosen_db = KVO_ISDBT_Setting_GetChDBIndex();
  g_entry_scan = g_chosen_scan = KVO_ISDBT_Setting_GetScanType();
}

}  // namespace

namespace kvo::ui {
// The span points at the static array itself, so it shows later redraws and radio changes rather
// than a snapshot.
std::span<kvo_gui_menu_item_t> scantype_items() { return {g_items, kItems}; }
int32_t scantype_chosen_db() { return g_chosen_db; }
ScreenFrame& scantype_frame() { return frame(); }
}  // namespace kvo::ui

extern "C" {

int kvo_gui_vidirizoz_scantype_init(void) {
  frame().set_substate(kSubCreate);
  read_values();
  return frame().alloc();
}

void kvo_gui_vidirizoz_scantype_deinit(void) { frame().deinit(); }

int32_t kvo_gui_vidirizoz_scantype_process(int32_t event) { return frame().step(kOps, event); }

int kvo_gui_vidirizoz_scantype_draw_window(void) {
  ScreenFrame& f = frame();
  f.begin_window();
  // Reading again on every draw discards a pick that was not applied before the window was built.
  read_values();
  g_background[0] =
      make_image({134, 114, 532, 252}, "/kvo_gtk/share/img/isdbt_main_setting_sub_bg_03.png");
  g_title[0] = make_menu(32, {220, 132, 310, 60}, {160, 122, 50, 80}, 24,
                         "/kvo_gtk/share/img/isdbt_main_setting_sub_03_icon.png",
                         "/kvo_gtk/share/img/isdbt_main_setting_sub_03_icon.png");
  g_captions[0] = make_txt(38, {145, 189, 210, 42}, 18);
  g_captions[1] = make_txt(33, {145, 253, 140, 22}, 18);
  g_items[0] = make_menu(26, {380, 189, 500, 42}, {0, 0, 0, 0}, 18, nullptr, nullptr);
  // Both radios are built with the off picture; the set_radio() calls after build_menus() light
  // the chosen one, since they need the image widgets to exist.
  g_items[1] = make_menu(36, {402, 253, 140, 22}, {380, 253, 22, 22}, 18, kRadioOff, kRadioOff);
  g_items[2] = make_menu(37, {542, 253, 140, 22}, {520, 253, 22, 22}, 18, kRadioOff, kRadioOff);
  g_items[3] = make_menu(26, {275, 302, 100, 22}, {0, 0, 0, 0}, 18, nullptr, nullptr);
  g_items[4] = make_menu(27, {493, 302, 100, 22}, {0, 0, 0, 0}, 18, nullptr, nullptr);
  build_images(f.fixed(), g_background, 1);
  build_menus(f.fixed(), g_title, 1, 7, 3);
  build_txts(f.fixed(), g_captions, 2, 7, 3);
  build_menus(f.fixed(), g_items, kItems, 2, 3);
  // With a stored database other than 0 or 1, both radios stay off.
  if (g_chosen_db == 0 || g_chosen_db == 1) {
    set_radio(1, g_chosen_db == 0);
    set_radio(2, g_chosen_db == 1);
  }
  // Coming from the area code screen, focus starts on the first radio instead of the scan item.
  menu_set_focus(g_items, kItems,
                 kvo_gui_get_prev_screen() == KVO_GUI_SCREEN_AREACODE_SETTING ? 1 : 0, 2, 3, false);
  f.end_window();
  return 0;
}

int32_t kvo_gui_vidirizoz_scantype_event_process(int32_t event) { return handle(event); }

// Switches to g_chosen_db and tunes to its saved channel. Returns 1 after tuning, or 0 when the
// database is empty.
int kvo_gui_vidirizoz_scantype_apply_channel_db(void) {
  const int32_t d = g_chosen_db;
  KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex(d);
  KVO_UI_ISDBT_Set_ChannelDBIndex(d);
  KVO_ISDBT_Setting_SetChDBIndex(d);
  // The count is refreshed for the new database before it is read below; otherwise the empty check
  // and the index limit could use the previous database's count.
  KVO_UI_ISDBT_Update_ChannelCount(d);
  const int32_t list = KVO_UI_ISDBT_Get_CurrentListType();
  if (d == 0) KVO_UI_ISDBT_Set_CurrentEPGInfo_IsUpdated(0);
  const int32_t count = KVO_UI_ISDBT_Get_CurrentChannelCount();
  if (count <= 0) {
    // With nothing to tune, playback stops and both saved indexes of this database go back to 0,
    // so no old position remains for a later channel list.
    KVO_PVL_VIDIRIZOZ_GUI_PlayStop();
    KVO_ISDBT_Setting_SetChDBIndex(d);
    store_indexes(d, 0, 0);
    KVO_ISDBT_Setting_Write();
    KVO_UI_ISDBT_Set_State(3);
    return 0;
  }
  if (player::g_nochannel_state == 1) player::g_nochannel_state = 0;
  int32_t i;
  // Each database keeps separate full-seg and one-seg positions, so the saved index depends on
  // both the list type in use and d.
  if (list == 0)
    i = d == 1 ? KVO_ISDBT_Setting_GetAutoFullsegIndex() : KVO_ISDBT_Setting_GetHomeFullsegIndex();
  else
    i = d == 1 ? KVO_ISDBT_Setting_GetAutoOnesegIndex() : KVO_ISDBT_Setting_GetHomeOnesegIndex();
  // The saved index may come from a longer list: with 12 channels valid indexes are 0 to 11, so a
  // saved 12 falls back to 0, as does a negative one.
  if (i >= count || i < 0) i = 0;
  if (list == 0) {
    // The -1 protects the saved position of the list that is not in use.
    store_indexes(d, i, -1);
    KVO_UI_ISDBT_Set_FullSegListIndex(i);
  } else {
    store_indexes(d, -1, i);
    KVO_UI_ISDBT_Set_OneSegListIndex(i);
  }
  KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(i, KVO_ISDBT_Setting_GetField00(),
                                    KVO_ISDBT_Setting_GetField04());
  kvo_gui_vidirizoz_player_save_channel_setting();
  kvo_gui_vidirizoz_player_tune_wait_timer_create();
  KVO_ISDBT_Setting_Write();
  const int32_t state = KVO_UI_ISDBT_Get_State();
  if (state == 1 || state == 2) {
    // Caption language 2 passes 0 for the subtitle display; every other value passes 1.
    KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display(KVO_ISDBT_Setting_GetCaptionLang() == 2 ? 0 : 1);
    KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(KVO_ISDBT_Setting_GetScreenMode());
  }
  return 1;
}

int kvo_gui_vidirizoz_scantype_fullsegoneseg_change_action(int32_t reason) {
  return frame().auto_switch(reason);
}

}  // extern "C"
