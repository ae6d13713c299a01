// The GUI command API: what the user interface's screens (plain forms, to the
// service over the transport) and the service's serial console (explicit
// destination forms, destination 1) call to make the service do something.
// Each operation updates the UI state where the request changes what the user
// interface expects, and posts one command; the result is the poster's.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The plain forms reach the service only while kvo_ipc_ui_open has its transport set. Destinations
// 2 and 3 give -1 even when the message was sent, so a plain form's result does not tell success
// from failure.
int32_t KVO_PVL_VIDIRIZOZ_GUI_PlayStop(void);
// With dest 1 the result is the number of commands queued before this one: 0 on an empty list, 3
// when three were waiting, -1 when the list is full. A destination other than 1, 2 or 3 posts
// nothing.
int32_t KVO_PVL_VIDIRIZOZ_GUI_PlayStop_Dest(int32_t dest);
// Takes an area index and a band choice, where the Scan poster takes an area code and a band code;
// do not mix the two sets of values.
int32_t KVO_PVL_VIDIRIZOZ_GUI_Scan(int32_t scan_type, int32_t country, int32_t area_index,
                                   int32_t band_choice);
int32_t KVO_PVL_VIDIRIZOZ_GUI_Scan_Dest(int32_t dest, int32_t scan_type, int32_t country,
                                        int32_t area_index, int32_t band_choice);
// Has no plain form of the same name; the Set_by forms below are the ones that take no
// destination.
int32_t KVO_PVL_VIDIRIZOZ_GUI_Set_Dest(int32_t dest, int32_t channel, int32_t three_digit,
                                       int32_t audio_index, int32_t dual_mono, int32_t spare);
// Differs from Set_Dest in its third argument, a service id in place of three_digit, and has its
// own command, 50 instead of 49. Both are int32_t, so the compiler does not catch a mix-up.
int32_t KVO_PVL_VIDIRIZOZ_GUI_Set2_Dest(int32_t dest, int32_t channel, int32_t service_id,
                                        int32_t audio_index, int32_t dual_mono, int32_t spare);
int32_t KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(int32_t n, int32_t audio_index, int32_t dual_mono);
// Here list_index and remote_id come before the channel, so the argument order does not match
// Set_Dest.
int32_t KVO_PVL_VIDIRIZOZ_GUI_Set_byChInfo(int32_t list_index, int32_t remote_id, int32_t channel,
                                           int32_t three_digit, int32_t audio_index,
                                           int32_t dual_mono);
// exact comes last, after the two audio arguments that end the other Set_by forms.
int32_t KVO_PVL_VIDIRIZOZ_GUI_Set_byRemoteNum(int32_t remote_id, int32_t audio_index,
                                              int32_t dual_mono, int32_t exact);
int32_t KVO_PVL_VIDIRIZOZ_GUI_Exit(void);
int32_t KVO_PVL_VIDIRIZOZ_GUI_Exit_Dest(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_GUI_ScanStop(void);
int32_t KVO_PVL_VIDIRIZOZ_GUI_ScanStop_Dest(int32_t dest);
// Has no tune_only argument; SearchSingle below takes it, in the same order as ScanSingle_Dest.
int32_t KVO_PVL_VIDIRIZOZ_GUI_ScanSingle(int32_t channel, int32_t clear_db);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SearchSingle(int32_t channel, int32_t tune_only, int32_t clear_db);
int32_t KVO_PVL_VIDIRIZOZ_GUI_ScanSingle_Dest(int32_t dest, int32_t channel, int32_t tune_only,
                                              int32_t clear_db);
int32_t KVO_PVL_VIDIRIZOZ_GUI_Preset_Dest(int32_t dest, int32_t area_code);
int32_t KVO_PVL_VIDIRIZOZ_GUI_Show_Dest(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_GUI_Info_Dest(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate(int32_t day_offset, int32_t channel, int32_t service_id,
                                        int32_t flags);
int32_t KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate_Dest(int32_t dest, int32_t day_offset, int32_t channel,
                                             int32_t service_id, int32_t flags);
int32_t KVO_PVL_VIDIRIZOZ_GUI_HandOver(int32_t on);
int32_t KVO_PVL_VIDIRIZOZ_GUI_HandOver_Dest(int32_t dest, int32_t on);
// A separate command (151) from HandOver (150), with no explicit destination form in this header.
int32_t KVO_PVL_VIDIRIZOZ_GUI_HandOverStop(void);
// Carries the switch and both languages in one command (152); the three pairs below change one
// value each, with commands 153, 154 and 155.
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE(int32_t on, int32_t subtitle_lang,
                                          int32_t superimpose_lang);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Dest(int32_t dest, int32_t on, int32_t subtitle_lang,
                                               int32_t superimpose_lang);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display(int32_t on);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Display_Dest(int32_t dest, int32_t on);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Subtitle(int32_t lang);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Subtitle_Dest(int32_t dest, int32_t lang);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_SuperImpose(int32_t lang);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_SuperImpose_Dest(int32_t dest, int32_t lang);
int32_t KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel(int32_t enable);
int32_t KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel_Dest(int32_t dest, int32_t enable);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetDualChannel_Dest(int32_t dest, int32_t sub);
// The strength is not the return value, which is the poster's as elsewhere: a queue count or -1.
int32_t KVO_PVL_VIDIRIZOZ_GUI_GetSignalStrength_Dest(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex(int32_t index);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex_Dest(int32_t dest, int32_t index);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetVideoOutputPath_Dest(int32_t dest, int32_t path);
// The argument is a choice here but a mode in the _Dest form, so do not assume that the same
// number means the same in both.
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode(int32_t choice);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode_Dest(int32_t dest, int32_t mode);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack(int32_t index);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack_Dest(int32_t dest, int32_t index);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioMode(int32_t mode);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioMode_Dest(int32_t dest, int32_t mode);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioVolume(int32_t volume);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioVolume_Dest(int32_t dest, int32_t volume);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioMute(int32_t mute);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioMute_Dest(int32_t dest, int32_t mute);
// The user interface passes 0; the argument is not used.
int32_t KVO_PVL_VIDIRIZOZ_GUI_GetServiceTimeInfo(int32_t unused);
// Like GetServiceTimeInfo, returns the poster's result and not the information asked for.
int32_t KVO_PVL_VIDIRIZOZ_GUI_GetCountryCodeInfo(int32_t unused);
int32_t KVO_PVL_VIDIRIZOZ_GUI_ClearFB_Dest(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetParentalLock(int32_t lock);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetParentalLock_Dest(int32_t dest, int32_t lock);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAgeRateForParentalLock(int32_t age_rate);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAgeRateForParentalLock_Dest(int32_t dest, int32_t age_rate);
// Takes a destination although its name lacks _Dest, and has no plain form: the first argument is
// not the region.
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAreaPrefectureRegionID(int32_t dest, int32_t region_id);
int32_t KVO_PVL_VIDIRIZOZ_GUI_DeleteAllDB(void);
int32_t KVO_PVL_VIDIRIZOZ_GUI_DeleteAllDB_Dest(int32_t dest);
// Has its own command (176) with one database index; DeleteAllDB uses 175 and takes none.
int32_t KVO_PVL_VIDIRIZOZ_GUI_DeleteChannelDB(int32_t db_index);
int32_t KVO_PVL_VIDIRIZOZ_GUI_DeleteChannelDB_Dest(int32_t dest, int32_t db_index);
int32_t KVO_PVL_VIDIRIZOZ_GUI_NotifyGUIStatus(int32_t menu_mode);
int32_t KVO_PVL_VIDIRIZOZ_GUI_NotifyGUIStatus_Dest(int32_t dest, int32_t menu_mode);
int32_t KVO_PVL_VIDIRIZOZ_GUI_HookMallocInfo_Dest(int32_t dest, int32_t mode, int32_t v1,
                                                  int32_t v2, int32_t v3, int32_t v4);
int32_t KVO_PVL_VIDIRIZOZ_GUI_LogSignalStatus_Dest(int32_t dest, int32_t start, int32_t stop,
                                                   int32_t debug);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetVideoDisplayConfig_Dest(int32_t dest, int32_t v1, int32_t v2,
                                                         int32_t v3);
// Takes no output argument, which the _Dest form wants before the width. value1 and value2 stand
// where the SetResolution poster has hdmi_index and detected.
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetResolution(int32_t width, int32_t height, int32_t value1,
                                            int32_t value2);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetResolution_Dest(int32_t dest, int32_t output, int32_t width,
                                                 int32_t height, int32_t value1, int32_t value2);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetTunerPower(int32_t on);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetTunerPower_Dest(int32_t dest, int32_t on);

// Refreshes the current channel name from the channel database (empty when the
// current list has no services).
void KVO_UI_ISDBT_Set_CurrentChannelName(void);
// Writes found-service entry i (0..9; others are ignored); the name, when
// given, is copied terminated (at most 63 bytes).
void KVO_UI_ISDBT_Set_FoundService(int32_t i, int32_t remote_id, int32_t channel,
                                   int32_t service_type, int32_t service_id, int32_t three_digit,
                                   const char* name);

#ifdef __cplusplus
}
#endif
