// The UI state record: the user interface's view of the service (what it last
// told, what was last asked for), its accessors, and the handlers of every
// notification and reply. One record per process; linked into both programs.
//
// Locking: single 32-bit fields are read and written whole (relaxed atomic
// accesses). The multi-word groups that a handler writes at once (service
// time, scan progress with the found-service list, EWS message, channel info,
// parental status, present event) are written under one state lock and read
// whole through the snapshot getters, which take it too.
//
// Log lines: the client handlers print the lines of the state module (the
// logo line of 128, the channel line of 135, the found lines of 119, the
// region and channel-name lines); the user interface's GUI-event hook prints
// its own lines (132, 133, 134, 136 to 140, 142) and posts the GUI events.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "client/kvo_ui_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_UI_LOGO_BUFFER_SIZE 10368  // 72 x 36 pixels, 4 bytes each
#define KVO_UI_NAME_SIZE 256

typedef struct PresentEventInfo {
  int32_t is_updated;
  int32_t epg_service_id;
  int32_t start_mjd;
  int32_t start_hour;
  int32_t start_minute;
  int32_t duration_hours;
  int32_t duration_minutes;
  char event_name[KVO_UI_NAME_SIZE];  // NUL-terminated (at most 255 bytes)
} PresentEventInfo;

typedef struct ScannedFrequencyInfo {
  int32_t index;
  int32_t min_index;
  int32_t max_index;
  char text[4][32];  // 1, 2: channel being scanned; 3, 4: first channel of the range
} ScannedFrequencyInfo;

// The event chosen in the EPG list (channel number, service number,
// three-digit number, branch id, event id, remote id) and the EPG list
// screen's pointer to the channel name, which the record does not own.
typedef struct SelectedEpgEvent {
  int32_t words[6];
  void* channel_name;
} SelectedEpgEvent;

typedef struct UiStateBlock {
  int32_t state;
  int32_t service_alive;
  int32_t country_code;
  int32_t region_id;
  int32_t wide_area_class;
  int32_t scan_band_code;
  int32_t search_progress;
  int32_t fullseg_found_count;
  int32_t oneseg_found_count;
  int32_t fullseg_list_count;
  int32_t oneseg_list_count;
  int32_t current_list_type;
  int32_t fullseg_list_index;
  int32_t oneseg_list_index;
  int32_t channel_db_index;
  int32_t seg_partner_missing;
  int32_t remote_id;
  int32_t channel_number;
  int32_t three_digit_no;
  int32_t service_no;
  int32_t branch_id;
  int32_t service_id;
  int32_t video_pid;
  char channel_name[KVO_UI_NAME_SIZE];
  SelectedEpgEvent selected_epg_event;
  int32_t ews_tuner_flag;
  int32_t ews_message[6];
  int32_t handover_status;
  int32_t handover_progress_channel;
  int32_t handover_found_channel;  // the three-digit number a handover looks for
  int32_t db_updated_on_handover;
  int32_t db_index_on_handover;
  int32_t db_updated_on_air;
  int32_t db_index_on_air;
  int32_t epg_need_request;
  PresentEventInfo present;
  int32_t logo_updated;
  int32_t logo_info[7];  // found, network id, download id, logo id, type, width, height
  uint8_t* logo_buffer;  // KVO_UI_LOGO_BUFFER_SIZE bytes, owned by the record
  int32_t resolution_list_index;
  int32_t pending_resolution_index;
  int32_t prev_output_width;
  int32_t prev_output_height;
  int32_t found_service_count;
  int32_t audio_track_total;
  int32_t aux_value;
  ScannedFrequencyInfo scanned;
  int32_t channel_info[4];  // subtitle, video resolution class, video aspect, audio channel type
  FoundServiceEntry found[KVO_FOUND_SERVICE_MAX];
  ServiceTimeInfo service_time;
  int32_t parental_status[3];
  int32_t signal_valid;
  int32_t signal_level;
  int32_t signal_strength;
  int32_t dual_channel_state;
  uint8_t signal_info_block[84];
} UiStateBlock;

// The record itself (for the database readers and tests; screens use the accessors).
UiStateBlock* KVO_UI_ISDBT_GetStateBlock(void);

// The GUI-event hook: called by every notification and reply handler after its
// stores, with the code, the kind (3 notification, 2 reply), the payload and
// its length in bytes. The user interface installs it; the service has none.
typedef void (*KvoGuiEventHook)(int32_t code, int32_t kind, const int32_t* payload, int32_t length);
void KVO_UI_ISDBT_SetGuiEventHook(KvoGuiEventHook hook);

// Lifecycle.
void KVO_UI_ISDBT_Init(void);
void KVO_UI_ISDBT_Deinit(void);
void KVO_UI_ISDBT_Free_LogoImage(void);
void KVO_UI_ISDBT_Reset_LogoImage(void);
void KVO_UI_ISDBT_Clear_FoundServiceList(void);
void KVO_UI_ISDBT_Clear_CurrentPresentInfo(void);
void KVO_UI_ISDBT_Clear_ScannedFrequencyInfos(void);
void KVO_UI_ISDBT_Reset_ChannelInfo(void);

// Accessors: getters return the field, setters store and return their argument.
int32_t KVO_UI_ISDBT_Get_State(void);
int32_t KVO_UI_ISDBT_Set_State(int32_t value);
int32_t KVO_UI_ISDBT_Get_CountryCode(void);
int32_t KVO_UI_ISDBT_Get_AreaPrefecture_RegionID(void);
// The user interface's region setter: store, log, wide area, then command 174
// to the service (destination 2).
int32_t KVO_UI_ISDBT_Set_AreaPrefecture_RegionID(int32_t region_id);
// Store, log and wide area only: the service's command-174 handler uses it.
int32_t KVO_UI_ISDBT_Store_AreaPrefecture_RegionID(int32_t region_id);
int32_t KVO_UI_ISDBT_Get_WideAreaID(void);
int32_t KVO_UI_ISDBT_Set_WideArea_fromPrefectureID(int32_t region_id);
int32_t KVO_UI_ISDBT_Get_ScanBandType(void);
int32_t KVO_UI_ISDBT_Set_ScanBandType(int32_t choice);
int32_t KVO_UI_ISDBT_Get_SearchProgress(void);
int32_t KVO_UI_ISDBT_Set_SearchProgress(int32_t value);
int32_t KVO_UI_ISDBT_Get_SearchFullSegCount(void);
int32_t KVO_UI_ISDBT_Set_SearchFullSegCount(int32_t value);
int32_t KVO_UI_ISDBT_Get_SearchOneSegCount(void);
int32_t KVO_UI_ISDBT_Set_SearchOneSegCount(int32_t value);
int32_t KVO_UI_ISDBT_Get_CurrentListType(void);
int32_t KVO_UI_ISDBT_Set_CurrentListType(int32_t value);
int32_t KVO_UI_ISDBT_Get_CurrentChannelCount(void);
// Stores both list counts (the database readers' counter fills them).
void KVO_UI_ISDBT_Store_ChannelCounts(int32_t fullseg, int32_t oneseg);
int32_t KVO_UI_ISDBT_Get_FullSegListIndex(void);
int32_t KVO_UI_ISDBT_Set_FullSegListIndex(int32_t value);
int32_t KVO_UI_ISDBT_Get_OneSegListIndex(void);
int32_t KVO_UI_ISDBT_Set_OneSegListIndex(int32_t value);
int32_t KVO_UI_ISDBT_Get_ChannelDBIndex(void);
int32_t KVO_UI_ISDBT_Set_ChannelDBIndex(int32_t value);
int32_t KVO_UI_ISDBT_Get_SegPartnerMissing(void);
int32_t KVO_UI_ISDBT_Set_SegPartnerMissing(int32_t value);
int32_t KVO_UI_ISDBT_Get_RemoteID(void);
int32_t KVO_UI_ISDBT_Set_RemoteID(int32_t value);
int32_t KVO_UI_ISDBT_Get_ChannelNumber(void);
int32_t KVO_UI_ISDBT_Set_ChannelNumber(int32_t value);
int32_t KVO_UI_ISDBT_Get_ThreeDigitNo(void);
int32_t KVO_UI_ISDBT_Set_ThreeDigitNo(int32_t value);
int32_t KVO_UI_ISDBT_Get_ServiceNo(void);
int32_t KVO_UI_ISDBT_Set_ServiceNo_fromServiceID(int32_t service_id);
int32_t KVO_UI_ISDBT_Get_BranchID(void);
int32_t KVO_UI_ISDBT_Set_BranchID(int32_t value);
int32_t KVO_UI_ISDBT_Get_ServiceID(void);
int32_t KVO_UI_ISDBT_Set_ServiceID(int32_t value);
int32_t KVO_UI_ISDBT_Get_VideoPID(void);
int32_t KVO_UI_ISDBT_Set_VideoPID(int32_t value);
char* KVO_UI_ISDBT_Get_CurrentChannelName(void);
void* KVO_UI_ISDBT_Get_SelectedEPGEvent(int32_t* channel, int32_t* service_no, int32_t* three_digit,
                                        int32_t* branch, int32_t* event_id, int32_t* remote_id);
void* KVO_UI_ISDBT_Set_SelectedEPGEvent(int32_t channel, int32_t service_no, int32_t three_digit,
                                        int32_t branch, int32_t event_id, int32_t remote_id,
                                        void* channel_name);
int32_t KVO_UI_ISDBT_Get_EPGInfo_NeedRequested(void);
int32_t KVO_UI_ISDBT_Set_EPGInfo_NeedRequested(int32_t value);
int32_t KVO_UI_ISDBT_Get_CurrentEPGInfo_IsUpdated(void);
int32_t KVO_UI_ISDBT_Set_CurrentEPGInfo_IsUpdated(int32_t value);
int32_t KVO_UI_ISDBT_Get_CurrentEPGInfo_ServiceID(void);
int32_t KVO_UI_ISDBT_Set_CurrentEPGInfo_ServiceID(int32_t value);
char* KVO_UI_ISDBT_Get_CurrentPresentInfo_EventName(void);
// The present event as one piece, under the state lock.
void KVO_UI_ISDBT_Get_PresentInfoSnapshot(PresentEventInfo* out);
void KVO_UI_ISDBT_Store_PresentInfo(const PresentEventInfo* info);
int32_t KVO_UI_ISDBT_Get_LogoImageUpdated(void);
int32_t KVO_UI_ISDBT_Set_LogoImageUpdated(int32_t value);
int32_t KVO_UI_ISDBT_Get_ResolutionListIndex(void);
int32_t KVO_UI_ISDBT_Set_ResolutionListIndex(int32_t value);
int32_t KVO_UI_ISDBT_Set_AppliedResolutionIndex(int32_t value);
int32_t KVO_UI_ISDBT_Get_PendingResolutionIndex(void);
int32_t KVO_UI_ISDBT_Set_PendingResolutionIndex(int32_t value);
void KVO_UI_ISDBT_Get_PrevOutputSize(int32_t* width, int32_t* height);
void KVO_UI_ISDBT_Set_PrevOutputSize(int32_t width, int32_t height);
void KVO_UI_ISDBT_Get_PreviousOutputSize(int32_t* width, int32_t* height);
void KVO_UI_ISDBT_Set_PreviousOutputSize(int32_t width, int32_t height);
int32_t KVO_UI_ISDBT_Get_FoundServiceCount(void);
int32_t KVO_UI_ISDBT_Set_FoundServiceCount(int32_t value);
// Entry i of the found-service list: 0 or an empty name outside 0..9.
int32_t KVO_UI_ISDBT_Get_FoundService_RemoteID(int32_t i);
int32_t KVO_UI_ISDBT_Get_FoundService_ThreeDigitNo(int32_t i);
int32_t KVO_UI_ISDBT_Get_FoundService_ServiceType(int32_t i);
int32_t KVO_UI_ISDBT_Get_FoundService_ServiceID(int32_t i);
const char* KVO_UI_ISDBT_Get_FoundService_Name(int32_t i);
int32_t KVO_UI_ISDBT_Get_SearchedServiceNameLen(int32_t i);
int32_t KVO_UI_ISDBT_Get_CurrentPresentNameLen(void);
int32_t KVO_UI_ISDBT_Get_ChannelAudioTotal(void);
int32_t KVO_UI_ISDBT_Get_AuxValue(void);
int32_t KVO_UI_ISDBT_Set_AuxValue(int32_t value);
int32_t KVO_UI_ISDBT_Get_ScannedFrequencyIndex(void);
int32_t KVO_UI_ISDBT_Set_ScannedFrequencyIndex(int32_t value);
const char* KVO_UI_ISDBT_Get_ScannedFrequencyText1(void);
const char* KVO_UI_ISDBT_Get_ScannedFrequencyText2(void);
const char* KVO_UI_ISDBT_Get_ScannedFrequencyText3(void);
const char* KVO_UI_ISDBT_Get_ScannedFrequencyText4(void);
int32_t KVO_UI_ISDBT_Get_ChannelInfo_Subtitle(void);
int32_t KVO_UI_ISDBT_Get_ChannelInfo_VideoRes(void);
int32_t KVO_UI_ISDBT_Get_ChannelInfo_AudioChType(void);
int32_t KVO_UI_ISDBT_Get_ParentalStatus1(void);
int32_t KVO_UI_ISDBT_Get_ParentalStatus2(void);
int32_t KVO_UI_ISDBT_Get_ParentalStatus3(void);
int32_t KVO_UI_ISDBT_Get_EWSTunerFlag(void);
int32_t KVO_UI_ISDBT_Get_EWSMessage_Status(void);
int32_t KVO_UI_ISDBT_Get_EWSMessage_Value1(void);
int32_t KVO_UI_ISDBT_Get_EWSMessage_Value2(void);
int32_t KVO_UI_ISDBT_Get_EWSMessage_Value3(void);
int32_t KVO_UI_ISDBT_Get_EWSMessage_Value4(void);
int32_t KVO_UI_ISDBT_Get_HandOverStatus(void);
int32_t KVO_UI_ISDBT_Get_HandOverProgressChannel(void);
int32_t KVO_UI_ISDBT_Get_HandOverFoundChannel(void);
int32_t KVO_UI_ISDBT_Get_ChannelDBUpdated_OnHandOver(void);
int32_t KVO_UI_ISDBT_Get_ChannelDBIndex_OnHandOver(void);
int32_t KVO_UI_ISDBT_Get_ChannelDBUpdated_OnAirPlay(void);
int32_t KVO_UI_ISDBT_Set_ChannelDBUpdated_OnAirPlay(int32_t value);
int32_t KVO_UI_ISDBT_Get_OnAirChannelDBIndex(void);
int32_t KVO_UI_ISDBT_Get_ServiceTime_MJD(void);
int32_t KVO_UI_ISDBT_Get_ServiceTime_Year(void);
int32_t KVO_UI_ISDBT_Get_ServiceTime_Month(void);
int32_t KVO_UI_ISDBT_Get_ServiceTime_Day(void);
int32_t KVO_UI_ISDBT_Get_ServiceTime_Hour(void);
int32_t KVO_UI_ISDBT_Get_ServiceTime_Minute(void);
int32_t KVO_UI_ISDBT_Get_ServiceTime_Second(void);
int32_t KVO_UI_ISDBT_Get_SignalValid(void);
int32_t KVO_UI_ISDBT_Get_SignalLevel(void);
int32_t KVO_UI_ISDBT_Get_SignalStrength(void);
int32_t KVO_UI_ISDBT_Get_DualChannelState(void);

// Snapshots of the multi-word groups, taken under the state lock.
typedef struct KvoScanProgressSnapshot {
  int32_t progress;
  int32_t fullseg_found;
  int32_t oneseg_found;
  int32_t found_count;
  FoundServiceEntry found[KVO_FOUND_SERVICE_MAX];
  ScannedFrequencyInfo scanned;
} KvoScanProgressSnapshot;
void KVO_UI_ISDBT_Get_ServiceTimeSnapshot(ServiceTimeInfo* out);
void KVO_UI_ISDBT_Get_ScanProgressSnapshot(KvoScanProgressSnapshot* out);
void KVO_UI_ISDBT_Get_EWSMessageSnapshot(int32_t out[6]);
void KVO_UI_ISDBT_Get_ChannelInfoSnapshot(int32_t out[4]);
void KVO_UI_ISDBT_Get_ParentalStatusSnapshot(int32_t out[3]);
void KVO_UI_ISDBT_Get_SignalInfoBlock(uint8_t out[84]);

// Channel plan of the record's country.
int32_t KVO_UI_ISDBT_Get_ChannelTableCount(void);
const char* KVO_UI_ISDBT_Get_ChannelTableName(int32_t i);
int32_t KVO_UI_ISDBT_Get_ChannelTableFrequency(int32_t i);

// Helpers.
int32_t KVO_UI_ISDBT_Set_VideoWindow(int32_t size_percent, int32_t x, int32_t y);
void KVO_UI_ISDBT_MJDtoYMD(int32_t* year, uint8_t* month, uint8_t* day, int32_t mjd);
// Writes at most 147 bytes (terminator included); 0, also for a null buffer.
int32_t KVO_UI_ISDBT_FormatSignalInfo(char* buffer);
int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack_DBModified(int32_t index);

// Notification handlers (route value 3 on the notification path, payload words).
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifySearchingDone(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifySearchingSingleDone(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_SearchMinMaxFrequencyInfoIndex(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_SearchProgress(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifySetDone(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyStopPlayDone(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyStopHandOverDone(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyDeleteAllDBDone(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyDeleteChannelDBDone(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifySignalStatus(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyEpgUpdateDone(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyEPGUpdated(int32_t route, const int32_t* payload);
int32_t UI_NotifyLogoImageUpdated(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyServiceTimeInfo(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyParentalStatus(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyChangeDualChannel(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyEWSTunerFlag(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERMessage(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERProgressMessage(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERFoundChannel(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyChannelDBUpdated_OnHandOver(int32_t route,
                                                               const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyChannelDBUpdated_OnAirPlay(int32_t route,
                                                              const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyChannelInfoUpdated(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyChannelAudioTotalChanged(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyServiceAlive(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyEWSMessage(int32_t route, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyInfoBlock(int32_t route, const int32_t* payload);
// Requests with a reply: destination 1 or 2 posts the request; 3 stores the reply.
int32_t KVO_PVL_VIDIRIZOZ_UI_GetServiceTimeInfo(int32_t dest, const int32_t* payload);
int32_t KVO_PVL_VIDIRIZOZ_UI_GetCountryCodeInfo(int32_t dest, const int32_t* payload);

// The user interface's dispatcher: one message of the transport (code, payload
// of `length` bytes, kind 2 reply or 3 notification). A payload shorter than
// its code's, and a scan progress whose count is outside 0..10, are dropped
// with a log line; other kinds and unknown codes are ignored.
void kvo_ipc_ui_dispatch(int32_t code, int32_t* payload, int32_t kind, int32_t length);

#ifdef __cplusplus
}
#endif
