// The table of screen modules: each screen adds its row here, in the order
// player, channel banner, manual scan, channel scan, channel list, EPG list,
// EPG detail, main menus, receiving setting, full-seg/one-seg change, signal
// change with the audio and caption screens, factory initialisation,
// information, area-code setting, current area code, system information,
// licence viewer, setting, scan menu, display setting, display size and
// position, resolution, output-change confirmation.
#include "framework/ui/browser/kvo_gui_screen_modules.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_player.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_chinfo.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_chlist.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_curareacode.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_display_screens.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_epglist.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_epglist_detail.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_manual_scan.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_receiving.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_scan.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_scantype.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_screens.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_setting_areacode.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_set_init_confirm.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_setting.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_signalchange.h"

namespace {

// {id, step, init, deinit}; the end marker row is not a module.
const kvo_gui_screen_module_t kModules[] = {
    {KVO_GUI_SCREEN_PLAYER, kvo_gui_vidirizoz_player_process, kvo_gui_vidirizoz_player_init,
     kvo_gui_vidirizoz_player_deinit},
    {KVO_GUI_SCREEN_CHINFO, kvo_gui_vidirizoz_chinfo_process, kvo_gui_vidirizoz_chinfo_init,
     kvo_gui_vidirizoz_chinfo_deinit},
    {KVO_GUI_SCREEN_MANUAL_SCAN, kvo_gui_vidirizoz_manual_scan_process,
     kvo_gui_vidirizoz_manual_scan_init, kvo_gui_vidirizoz_manual_scan_deinit},
    {KVO_GUI_SCREEN_SCAN_PROGRESS, kvo_gui_vidirizoz_scan_process, kvo_gui_vidirizoz_scan_init,
     kvo_gui_vidirizoz_scan_deinit},
    {KVO_GUI_SCREEN_CHLIST, kvo_gui_vidirizoz_chlist_process, kvo_gui_vidirizoz_chlist_init,
     kvo_gui_vidirizoz_chlist_deinit},
    {KVO_GUI_SCREEN_EPGLIST, kvo_gui_vidirizoz_epglist_process, kvo_gui_vidirizoz_epglist_init,
     kvo_gui_vidirizoz_epglist_deinit},
    {KVO_GUI_SCREEN_EPGLIST_DETAIL, kvo_gui_vidirizoz_epglist_detail_process,
     kvo_gui_vidirizoz_epglist_detail_init, kvo_gui_vidirizoz_epglist_detail_deinit},
    {KVO_GUI_SCREEN_MAINMENU, kvo_gui_vidirizoz_mainmenu_process, kvo_gui_vidirizoz_mainmenu_init,
     kvo_gui_vidirizoz_mainmenu_deinit},
    {KVO_GUI_SCREEN_MAINMENU_FULL, kvo_gui_vidirizoz_mainmenu_segchange_process, nullptr, nullptr},
    {KVO_GUI_SCREEN_RECEIVING, kvo_gui_vidirizoz_receiving_process,
     kvo_gui_vidirizoz_receiving_init, kvo_gui_vidirizoz_receiving_deinit},
    {KVO_GUI_SCREEN_FULLSEG_ONESEG_CHANGE, kvo_gui_vidirizoz_segchange_process,
     kvo_gui_vidirizoz_segchange_init, kvo_gui_vidirizoz_segchange_deinit},
    {KVO_GUI_SCREEN_SIGNAL_CHANGE, kvo_gui_vidirizoz_signalchange_process,
     kvo_gui_vidirizoz_signalchange_init, kvo_gui_vidirizoz_signalchange_deinit},
    {KVO_GUI_SCREEN_MULTI_AUDIO, kvo_gui_vidirizoz_multiaudio_process, nullptr, nullptr},
    {KVO_GUI_SCREEN_DUAL_AUDIO, kvo_gui_vidirizoz_dualaudio_process, nullptr, nullptr},
    {KVO_GUI_SCREEN_CAPTION_LANG, kvo_gui_vidirizoz_caption_process, nullptr, nullptr},
    {KVO_GUI_SCREEN_LANGUAGE, kvo_gui_vidirizoz_language_process, nullptr, nullptr},
    {KVO_GUI_SCREEN_FACTORY_INIT, kvo_gui_vidirizoz_set_init_confirm_process,
     kvo_gui_vidirizoz_set_init_confirm_init, kvo_gui_vidirizoz_set_init_confirm_deinit},
    {KVO_GUI_SCREEN_INFORMATION, kvo_gui_vidirizoz_information_process,
     kvo_gui_vidirizoz_information_init, kvo_gui_vidirizoz_information_deinit},
    {KVO_GUI_SCREEN_SYSTEM_INFO, kvo_gui_vidirizoz_sysinfo_process, kvo_gui_vidirizoz_sysinfo_init,
     kvo_gui_vidirizoz_sysinfo_deinit},
    {KVO_GUI_SCREEN_LICENSE, kvo_gui_vidirizoz_license_process, kvo_gui_vidirizoz_license_init,
     kvo_gui_vidirizoz_license_deinit},
    {KVO_GUI_SCREEN_SETTING, kvo_gui_vidirizoz_setting_process, kvo_gui_vidirizoz_setting_init,
     kvo_gui_vidirizoz_setting_deinit},
    {KVO_GUI_SCREEN_SCAN_MENU, kvo_gui_vidirizoz_scantype_process, kvo_gui_vidirizoz_scantype_init,
     kvo_gui_vidirizoz_scantype_deinit},
    {KVO_GUI_SCREEN_AREACODE_SETTING, kvo_gui_vidirizoz_setting_areacode_process,
     kvo_gui_vidirizoz_setting_areacode_init, kvo_gui_vidirizoz_setting_areacode_deinit},
    {KVO_GUI_SCREEN_CUR_AREACODE, kvo_gui_vidirizoz_curareacode_process,
     kvo_gui_vidirizoz_curareacode_init, kvo_gui_vidirizoz_curareacode_deinit},
    {KVO_GUI_SCREEN_DISPLAY_SETTING, kvo_gui_vidirizoz_display_process,
     kvo_gui_vidirizoz_display_init, kvo_gui_vidirizoz_display_deinit},
    {KVO_GUI_SCREEN_DISPLAY_POSITION, kvo_gui_vidirizoz_display_size_process,
     kvo_gui_vidirizoz_display_size_init, kvo_gui_vidirizoz_display_size_deinit},
    {KVO_GUI_SCREEN_RESOLUTION, kvo_gui_vidirizoz_resolution_process,
     kvo_gui_vidirizoz_resolution_init, kvo_gui_vidirizoz_resolution_deinit},
    {KVO_GUI_SCREEN_OUTPUT_CONFIRM, kvo_gui_vidirizoz_output_confirm_process,
     kvo_gui_vidirizoz_output_confirm_init, kvo_gui_vidirizoz_output_confirm_deinit},
    {0, nullptr, nullptr, nullptr},
};

}  // namespace

// Hands out the address of the one table in this file, not a copy, so the pointer stays valid for
// the whole run and the rows are read-only. A caller can walk it by the count below or until it
// meets the end marker, whose id is 0 and whose function pointers are null. Five rows (the full
// main menu, multi audio, dual audio, caption language and language) carry a step function but
// null init and deinit, so test those two pointers before calling through them.
extern "C" const kvo_gui_screen_module_t* kvo_gui_screen_modules(void) { return kModules; }
// The count has to be worked out in this file, where kModules is still an array: on the pointer
// returned above, sizeof would give the size of a pointer, not of the table. The result follows
// the table by itself, so a new row needs no number changed here. Valid indexes run from 0 to
// count - 1. An index is only a position in the list; nothing here ties it to the screen id, so a
// screen has to be looked up by the id in its row.
extern "C" int32_t kvo_gui_screen_module_count(void) {
  // The - 1 takes off the end marker: the table has 29 rows now, so the result is 28 and
  // kModules[28] is the marker itself. This holds only while exactly one marker stands in last
  // place. Without it the last real screen would drop out of the count, and a row added after it
  // would be missed by a walk that stops at the marker. The cast comes before the subtraction, so
  // the arithmetic is signed.
  return static_cast<int32_t>(sizeof kModules / sizeof kModules[0]) - 1;
}
