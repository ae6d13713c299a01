// The GUI command API: the operations that need no channel database.
#include <cstdio>
#include <cstring>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_cmd_process.h"
#include "client/kvo_gui_api.h"
#include "client/ui_state_internal.h"
#include "common/kvo_memory.h"
#include "avout/output/kvo_display_output.h"

using namespace kvo::ui;

namespace {

// Turns user interface actions into commands for the service and keeps the shared UI state in step
// with them. Functions without a destination parameter send to kTransport, while the "_Dest" forms
// send to the destination they are given. Where an operation affects g_state, the state is
// normally changed first and the command sent afterwards, so the screens do not show old results
// while the command runs; deleting all databases works the other way round. Most "_Dest" forms
// only forward, but those for Scan, Set and Set2 also change the state. The return value is
// generally that of the command function.
constexpr int32_t kTransport = KVO_CMD_DEST_TRANSPORT;

// The format must take a string and then an int, in that order. The flush pushes the line out even
// when stdout is buffered, before the command that follows is sent.
void log_value(const char* format, const char* name, int32_t value) {
  std::printf(format, name, value);
  std::fflush(stdout);
}

void log_name(const char* name) {
  std::printf("[%s] \n", name);
  std::fflush(stdout);
}

// Step 1 of a scan: the search results and the present event start again.
// The full form also clears the scanned-frequency texts, the auxiliary
// value, the channel info and the audio track total.
void reset_search(bool full, int32_t scanned_index) {
  // Both kinds of search put the state at 5 and withdraw a pending EPG request before any old
  // result is cleared.
  store(g_state.state, 5);
  store(g_state.epg_need_request, 0);
  // Held to the end of the function, so other code that takes the lock sees either the old results
  // or the cleared ones, not a mixture.
  StateLock lock;
  // Must come before the index is set, because the index is part of the cleared structure. For a
  // search on channel 27 the memset leaves 0 and the next line then stores 27.
  if (full) std::memset(&g_state.scanned, 0, sizeof g_state.scanned);
  // Set in both forms: the area scans pass -1, a single-channel search passes its channel.
  g_state.scanned.index = scanned_index;
  g_state.search_progress = 0;
  g_state.fullseg_found_count = 0;
  g_state.oneseg_found_count = 0;
  std::memset(&g_state.present, 0, sizeof g_state.present);
  std::memset(g_state.found, 0, sizeof g_state.found);
  if (full) {
    g_state.aux_value = 0;
    // These words are reset to -1 rather than 0, unlike the rest of the state cleared here.
    for (int32_t& w : g_state.channel_info) w = -1;
    g_state.audio_track_total = 0;
  }
}

// Band choice 0 → 2, 1 → 3, 2 → 15; other choices keep the stored code.
int32_t band_code(int32_t choice) {
  switch (choice) {
    case 0: return store(g_state.scan_band_code, 2);
    case 1: return store(g_state.scan_band_code, 3);
    case 2: return store(g_state.scan_band_code, 15);
    // An unknown choice reuses the last code: after choice 1, choice 7 sends 3 again. After
    // KVO_PVL_VIDIRIZOZ_GUI_DeleteAllDB has zeroed the state, it sends 0 until a known choice is
    // made.
    default: return load(g_state.scan_band_code);
  }
}

}  // namespace

extern "C" {

// Withdraws both "database updated" marks and the channel info along with the playback state, so
// nothing from the stopped channel is acted on later. The "_Dest" form does none of this; its
// caller has to look after the state.
int32_t KVO_PVL_VIDIRIZOZ_GUI_PlayStop(void) {
  store(g_state.db_updated_on_air, 0);
  store(g_state.state, 3);
  KVO_UI_ISDBT_Reset_ChannelInfo();
  store(g_state.db_updated_on_handover, 0);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PlayStop(kTransport);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_PlayStop_Dest(int32_t dest) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PlayStop(dest);
}

int32_t KVO_PVL_VIDIRIZOZ_GUI_Scan(int32_t scan_type, int32_t country, int32_t area_index,
                                   int32_t band_choice) {
  reset_search(true, -1);
  // The command takes the area index shifted by 10, so index 0 goes out as 10 and index 3 as 13.
  // Callers pass the unshifted index.
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Scan(kTransport, scan_type, country, area_index + 10,
                                            band_code(band_choice));
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_Scan_Dest(int32_t dest, int32_t scan_type, int32_t country,
                                        int32_t area_index, int32_t band_choice) {
  // The short reset keeps the scanned-frequency texts, the auxiliary value, the channel info and
  // the audio track total, but still clears the found services, the counts and the present event.
  reset_search(false, -1);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Scan(dest, scan_type, country, area_index + 10,
                                            band_code(band_choice));
}

int32_t KVO_PVL_VIDIRIZOZ_GUI_Set_Dest(int32_t dest, int32_t channel, int32_t three_digit,
                                       int32_t audio_index, int32_t dual_mono, int32_t spare) {
  // Selecting a channel puts the state at 1 even in this "_Dest" form, whatever the destination is
  // and before the command's result is known.
  store(g_state.state, 1);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Set(dest, channel, three_digit, audio_index, dual_mono,
                                           spare);
}
// Same as KVO_PVL_VIDIRIZOZ_GUI_Set_Dest, except that the service is chosen by its service id
// instead of the three-digit number.
int32_t KVO_PVL_VIDIRIZOZ_GUI_Set2_Dest(int32_t dest, int32_t channel, int32_t service_id,
                                        int32_t audio_index, int32_t dual_mono, int32_t spare) {
  store(g_state.state, 1);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Set2(dest, channel, service_id, audio_index, dual_mono,
                                            spare);
}

int32_t KVO_PVL_VIDIRIZOZ_GUI_Exit(void) {
  // The state is 0 from here on, even if the exit command fails.
  store(g_state.state, 0);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Exit(kTransport);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_Exit_Dest(int32_t dest) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Exit(dest);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_ScanStop(void) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanStop(kTransport);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_ScanStop_Dest(int32_t dest) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanStop(dest);
}

// Lighter than KVO_PVL_VIDIRIZOZ_GUI_SearchSingle: found services, counts and the present event
// stay as they were, and tune_only is fixed at 0.
int32_t KVO_PVL_VIDIRIZOZ_GUI_ScanSingle(int32_t channel, int32_t clear_db) {
  store(g_state.state, 5);
  store(g_state.epg_need_request, 0);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanSingle(kTransport, channel, 0, clear_db);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SearchSingle(int32_t channel, int32_t tune_only, int32_t clear_db) {
  // Full reset with the channel as scanned index, so results of an earlier scan are not mixed with
  // those of this one.
  reset_search(true, channel);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanSingle(kTransport, channel, tune_only, clear_db);
}
// Forwards only. A caller that wants the old results cleared must do it separately.
int32_t KVO_PVL_VIDIRIZOZ_GUI_ScanSingle_Dest(int32_t dest, int32_t channel, int32_t tune_only,
                                              int32_t clear_db) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanSingle(dest, channel, tune_only, clear_db);
}

int32_t KVO_PVL_VIDIRIZOZ_GUI_Preset_Dest(int32_t dest, int32_t area_code) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Preset(dest, area_code);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_Show_Dest(int32_t dest) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Show(dest);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_Info_Dest(int32_t dest) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Info(dest);
}

int32_t KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate(int32_t day_offset, int32_t channel, int32_t service_id,
                                        int32_t flags) {
  {
    // The lock lives in its own block so that it is released before the command is sent.
    StateLock lock;
    PresentEventInfo& p = g_state.present;
    // Clears just the name and the times, the fields that KVO_UI_ISDBT_Set_CurrentEPGInfo fills
    // again from the EPG database; the other fields of the present event are kept. Until then the
    // screen has no old title to show.
    std::memset(p.event_name, 0, sizeof p.event_name);
    p.start_mjd = p.start_hour = p.start_minute = p.duration_hours = p.duration_minutes = 0;
  }
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_EPGUpdate(kTransport, day_offset, channel, service_id,
                                                 flags);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate_Dest(int32_t dest, int32_t day_offset, int32_t channel,
                                             int32_t service_id, int32_t flags) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_EPGUpdate(dest, day_offset, channel, service_id, flags);
}

int32_t KVO_PVL_VIDIRIZOZ_GUI_HandOver(int32_t on) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HandOver(kTransport, on);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_HandOver_Dest(int32_t dest, int32_t on) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HandOver(dest, on);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_HandOverStop(void) {
  // The mark is cleared before the state becomes 9, so an update reported during the handover is
  // not left pending after the stop.
  store(g_state.db_updated_on_handover, 0);
  store(g_state.state, 9);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HandOverStop(kTransport);
}

int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE(int32_t on, int32_t subtitle_lang,
                                          int32_t superimpose_lang) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE(kTransport, on, subtitle_lang, superimpose_lang);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Dest(int32_t dest, int32_t on, int32_t subtitle_lang,
                                               int32_t superimpose_lang) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE(dest, on, subtitle_lang, superimpose_lang);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display(int32_t on) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_Display(kTransport, on);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display_Dest(int32_t dest, int32_t on) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_Display(dest, on);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Subtitle(int32_t lang) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_Subtitle(kTransport, lang);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Subtitle_Dest(int32_t dest, int32_t lang) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_Subtitle(dest, lang);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_SuperImpose(int32_t lang) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_SuperImpose(kTransport, lang);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_SuperImpose_Dest(int32_t dest, int32_t lang) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_SuperImpose(dest, lang);
}

int32_t KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel(int32_t enable) {
  log_value("[%s] enable = %d \n", "KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel", enable);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_EnableDualChannel(kTransport, enable);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel_Dest(int32_t dest, int32_t enable) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_EnableDualChannel(dest, enable);
}
// Exists only with a destination; the form without one covers just enabling, in
// KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel.
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetDualChannel_Dest(int32_t dest, int32_t sub) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetDualChannel(dest, sub);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_GetSignalStrength_Dest(int32_t dest) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetSignalStrength(dest);
}
// Only sends the index to the service. The index in the UI state, which the channel readers use to
// pick their file, is not changed here.
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex(int32_t index) {
  log_value("[%s] index = %d \n", "KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex", index);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetChannelDBIndex(kTransport, index);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex_Dest(int32_t dest, int32_t index) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetChannelDBIndex(dest, index);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetVideoOutputPath_Dest(int32_t dest, int32_t path) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetVideoOutputPath(dest, path);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(int32_t choice) {
  // Choice 1 gives mode 0, choice 2 gives mode 1, and every other value, including 0 and negative
  // ones, gives mode 2. The "_Dest" form does not translate: it expects the mode, so choice 1 here
  // equals mode 0 there.
  const int32_t mode = choice == 1 ? 0 : choice == 2 ? 1 : 2;
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetScreenMode(kTransport, mode);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode_Dest(int32_t dest, int32_t mode) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetScreenMode(dest, mode);
}
// Sends the choice only; storing it for the channel is the separate job of
// kvo_isdbt_db_set_currentchannelAudioTrackIdx.
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack(int32_t index) {
  log_value("[%s] audio track index = %d \n", "KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack", index);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioTrack(kTransport, index);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack_Dest(int32_t dest, int32_t index) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioTrack(dest, index);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioMode(int32_t mode) {
  log_value("[%s] audio mode = %d \n", "KVO_PVL_VIDIRIZOZ_GUI_SetAudioMode", mode);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioMode(kTransport, mode);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioMode_Dest(int32_t dest, int32_t mode) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioMode(dest, mode);
}
// The volume is passed on as given, without a range check or clamp at this level.
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioVolume(int32_t volume) {
  log_value("[%s] audio volume = %d \n", "KVO_PVL_VIDIRIZOZ_GUI_SetAudioVolume", volume);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioVolume(kTransport, volume);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioVolume_Dest(int32_t dest, int32_t volume) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioVolume(dest, volume);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioMute(int32_t mute) {
  log_value("[%s] audio mute = %d \n", "KVO_PVL_VIDIRIZOZ_GUI_SetAudioMute", mute);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioMute(kTransport, mute);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioMute_Dest(int32_t dest, int32_t mute) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioMute(dest, mute);
}

// The argument is ignored. A null pointer is passed for the second parameter, so the caller gets
// nothing but the return value.
int32_t KVO_PVL_VIDIRIZOZ_GUI_GetServiceTimeInfo(int32_t) {
  return KVO_PVL_VIDIRIZOZ_UI_GetServiceTimeInfo(kTransport, nullptr);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_GetCountryCodeInfo(int32_t) {
  return KVO_PVL_VIDIRIZOZ_UI_GetCountryCodeInfo(kTransport, nullptr);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_ClearFB_Dest(int32_t dest) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ClearFB(dest);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetParentalLock(int32_t lock) {
  log_value("[%s] lock = %d \n", "KVO_PVL_VIDIRIZOZ_GUI_SetParentalLock", lock);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetParentalLock(kTransport, lock);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetParentalLock_Dest(int32_t dest, int32_t lock) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetParentalLock(dest, lock);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAgeRateForParentalLock(int32_t age_rate) {
  log_value("[%s] age rating = %d \n", "KVO_PVL_VIDIRIZOZ_GUI_SetAgeRateForParentalLock", age_rate);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAgeRateForParentalLock(kTransport, age_rate);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAgeRateForParentalLock_Dest(int32_t dest, int32_t age_rate) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAgeRateForParentalLock(dest, age_rate);
}
// Takes a destination although its name has no "_Dest" suffix, and it leaves the UI state alone;
// KVO_UI_ISDBT_Set_AreaPrefecture_RegionID does both steps.
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAreaPrefectureRegionID(int32_t dest, int32_t region_id) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAreaPrefectureRegionID(dest, region_id);
}

int32_t KVO_UI_ISDBT_Set_AreaPrefecture_RegionID(int32_t region_id) {
  KVO_UI_ISDBT_Store_AreaPrefecture_RegionID(region_id);
  // The command's result is dropped and the region id is returned instead, so a caller cannot
  // learn from the return value that sending failed.
  KVO_PVL_VIDIRIZOZ_GUI_SetAreaPrefectureRegionID(kTransport, region_id);
  return region_id;
}

int32_t KVO_PVL_VIDIRIZOZ_GUI_DeleteAllDB(void) {
  log_name("KVO_PVL_VIDIRIZOZ_GUI_DeleteAllDB");
  // The result is kept for the return value only. The local clean-up below runs even when the
  // command reports an error.
  const int32_t rc = KVO_PVL_VIDIRIZOZ_CMD_PROCESS_DeleteAllDB(kTransport);
  // Comes before the wipe, because afterwards the state no longer holds anything to find the logo
  // image by.
  KVO_UI_ISDBT_Free_LogoImage();
  {
    StateLock lock;
    // Resets everything in one go: found services, counts, the stored band code, both update marks
    // and the state value, which becomes 0 as after an exit.
    std::memset(&g_state, 0, sizeof g_state);
    // The screens read a three-digit number of -1 as "no channel"; 0 would be one.
    g_state.three_digit_no = -1;
  }
  // Allocates only when the state's logo pointer is null, so it has to follow the free and the
  // wipe. It runs after the lock is released, and its failure does not change the result returned
  // here.
  kvo_isdbt_logodb_init();
  return rc;
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_DeleteAllDB_Dest(int32_t dest) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_DeleteAllDB(dest);
}
// Unlike deleting everything, this leaves the UI state as it is, including found services and the
// logo buffer.
int32_t KVO_PVL_VIDIRIZOZ_GUI_DeleteChannelDB(int32_t db_index) {
  log_name("KVO_PVL_VIDIRIZOZ_GUI_DeleteChannelDB");
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_DeleteChannelDB(kTransport, db_index);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_DeleteChannelDB_Dest(int32_t dest, int32_t db_index) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_DeleteChannelDB(dest, db_index);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_NotifyGUIStatus(int32_t menu_mode) {
  log_name("KVO_PVL_VIDIRIZOZ_GUI_NotifyGUIStatus");
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_NotifyGUIStatus(kTransport, menu_mode);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_NotifyGUIStatus_Dest(int32_t dest, int32_t menu_mode) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_NotifyGUIStatus(dest, menu_mode);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_HookMallocInfo_Dest(int32_t dest, int32_t mode, int32_t v1,
                                                  int32_t v2, int32_t v3, int32_t v4) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HookMallocInfo(dest, mode, v1, v2, v3, v4);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_LogSignalStatus_Dest(int32_t dest, int32_t start, int32_t stop,
                                                   int32_t debug) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_LogSignalStatus(dest, start, stop, debug);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetVideoDisplayConfig_Dest(int32_t dest, int32_t v1, int32_t v2,
                                                         int32_t v3) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetVideoDisplayConfig(dest, v1, v2, v3);
}

int32_t KVO_PVL_VIDIRIZOZ_GUI_SetResolution(int32_t width, int32_t height, int32_t value1,
                                            int32_t value2) {
  const int32_t mode = kvo_display_extend_device_get_dispoutput_mode();
  // Modes 2 and 5 are sent as kind 2 and logged as composite; any other mode is sent as kind 1 and
  // logged as hdmi.
  const int32_t kind = (mode == 2 || mode == 5) ? 2 : 1;
  std::printf("[%s] %s resolution = (%d x %d) %d %d\n", "KVO_PVL_VIDIRIZOZ_GUI_SetResolution",
              kind == 2 ? "composite" : "hdmi", width, height, value1, value2);
  std::fflush(stdout);
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetResolution(kTransport, kind, width, height, value1,
                                                     value2);
}
// The caller names the output kind itself, in the place where KVO_PVL_VIDIRIZOZ_GUI_SetResolution
// derives it from the current display mode.
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetResolution_Dest(int32_t dest, int32_t output, int32_t width,
                                                 int32_t height, int32_t value1, int32_t value2) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetResolution(dest, output, width, height, value1, value2);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetTunerPower(int32_t on) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetTunerPower(kTransport, on);
}
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetTunerPower_Dest(int32_t dest, int32_t on) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetTunerPower(dest, on);
}

// Stores one search result at position i, replacing what was there. The found counts are not
// raised here, and reset_search empties the whole table before a new search.
void KVO_UI_ISDBT_Set_FoundService(int32_t i, int32_t remote_id, int32_t channel,
                                   int32_t service_type, int32_t service_id, int32_t three_digit,
                                   const char* name) {
  // Rejects bad positions before the lock is taken: the valid range is 0 to KVO_FOUND_SERVICE_MAX
  // - 1, and anything else is dropped silently.
  if (i < 0 || i >= KVO_FOUND_SERVICE_MAX) return;
  StateLock lock;
  FoundServiceEntry& e = g_state.found[i];
  e.remoconID = remote_id;
  e.channelNumber = channel;
  e.serviceType = service_type;
  e.serviceID = service_id;
  e.threedigitNumber = three_digit;
  // A null name keeps the name already stored at this position, while the numbers above are
  // replaced in any case.
  if (name) copy_text(e.name, sizeof e.name, name);
}

}  // extern "C"
