// The user interface's readers of the service's databases: the channel
// database of the UI state's channel DB index (HOME or AUTO), the logo
// database and the EPG database, plus the one column the user interface
// writes (UsrOpt1, the chosen audio track). Each call opens the file, runs
// one statement with bound values, and finalizes and closes on every path.
// Texts copied into fixed buffers keep a terminator and are cut at a UTF-8
// character boundary. Results: 0 found, -1 not (or an error), unless noted.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_UI_DETAIL_SIZE 1024

// Channel database.
int kvo_isdbt_db_get_logoinfo(int32_t* network_id, int32_t* download_id, int32_t* logo_id,
                              int32_t channel);
int kvo_isdbt_db_get_currentchannelAudioTrackIdx_byIndex(int32_t* track, int32_t service_id,
                                                         int32_t video_pid, int32_t channel,
                                                         int32_t remote);
int kvo_isdbt_db_get_channelTotalAudioTrack_byCHInfo(int32_t* total, int32_t service_id,
                                                     int32_t video_pid, int32_t remote,
                                                     int32_t channel);
int kvo_isdbt_db_get_channelServiceID_byCHInfo(int32_t* service_id, int32_t* video_pid,
                                               int32_t three_digit, int32_t branch, int32_t remote,
                                               int32_t channel);
int kvo_isdbt_db_get_channelServiceID_isfirst(int32_t* service_type, int32_t* service_id,
                                              int32_t* video_pid, int32_t* three_digit,
                                              int32_t* branch, int32_t remote, int32_t channel,
                                              int32_t service_no);
int kvo_isdbt_db_get_channelServiceID_iscorrect(int32_t* service_type, int32_t* service_id,
                                                int32_t* video_pid, int32_t* three_digit,
                                                int32_t* branch, int32_t remote, int32_t channel,
                                                int32_t service_no);
int kvo_isdbt_db_get_channelThreeDigitNo_byIndex(int32_t* three_digit, int32_t* branch,
                                                 int32_t* remote, int32_t n);
int kvo_isdbt_db_get_channeNo_byIndex(int32_t* channel, int32_t n);
int kvo_isdbt_db_get_channelThreeDigitNo_byRmtNum(int32_t* three_digit, int32_t remote,
                                                  int32_t oneseg);
int kvo_isdbt_db_get_channeNo_byRmtNum(int32_t* channel, int32_t remote, int32_t oneseg);
int kvo_isdbt_db_get_fourthdigit_bychinfo(int32_t channel, int32_t three_digit, int32_t remote,
                                          int32_t* branch);
int kvo_isdbt_db_get_rmtnumber_byChInfo(int32_t* remote, int32_t oneseg, int32_t channel,
                                        int32_t three_digit);
int kvo_isdbt_db_get_dbIndex_byChInfo(int32_t* position, int32_t* branch, int32_t channel,
                                      int32_t three_digit);
int kvo_isdbt_db_get_videoPIDChannelNumber_byDBindex(int32_t* video_pid, int32_t* channel,
                                                     int32_t* three_digit, int32_t n);
int kvo_isdbt_db_get_minThreedigitNumber_ByVideoPID(int32_t* three_digit, int32_t video_pid,
                                                    int32_t channel);
int kvo_isdbt_db_get_ChInfo_bythreedigitnumberChNo(int32_t* position, int32_t* remote,
                                                   int32_t three_digit, int32_t channel);
int kvo_isdbt_db_get_ChInfo_bythreedigitnumber(int32_t* position, int32_t* channel, int32_t* remote,
                                               int32_t three_digit);
int kvo_isdbt_db_get_dbIndex_onesegIndex(int32_t* position, int32_t channel, int32_t three_digit,
                                         int32_t oneseg);
// dest: 256 bytes.
int kvo_isdbt_db_get_channel_name(char* dest, int32_t channel, int32_t three_digit);
// The count of one list in the database of the given index (0 HOME, 1 AUTO);
// -1 when the file cannot be opened; 0 on errors and after 100 busy tries
// 50 ms apart.
int kvo_isdbt_db_get_channel_count2_byServiceType(int32_t db_index, int32_t oneseg);
int kvo_isdbt_db_set_currentchannelAudioTrackIdx(int32_t track, int32_t service_id,
                                                 int32_t video_pid, int32_t channel,
                                                 int32_t remote);

// UI-state helpers.
void KVO_UI_ISDBT_Update_ChannelCount(int32_t db_index);

// Logo database.
int kvo_isdbt_logodb_init(void);
int kvo_isdbt_logodb_get_type(int32_t network_id, int32_t download_id, int32_t logo_id,
                              int32_t* type, int32_t* width, int32_t* height);
// dest: 10368 bytes (or null).
int kvo_isdbt_logodb_get_chicon(uint8_t* dest, int32_t network_id, int32_t download_id,
                                int32_t logo_id, int32_t type);
// The channel's logo in the UI state's logo buffer (bytes per pixel: the
// stored word with its first and third bytes exchanged); null when none.
uint8_t* kvo_isdbt_logodb_get_img(int32_t* width, int32_t* height, int32_t channel);

// EPG database (the present event is section 0 of EPG_PF). dest: 256 bytes.
int kvo_isdbt_epgdb_get_CurrEPGInfo(char* dest, int32_t channel);
int kvo_isdbt_epgdb_get_CurrEPGInfo_current(char* dest);
int kvo_isdbt_epgdb_get_CurrentEPGEvnetTimeInfo(int32_t service_id, int32_t channel);
int KVO_UI_ISDBT_Set_CurrentEPGInfo(void);
int kvo_isdbt_epgdb_get_CurrEPGInfo_withTimeInfo(char* dest, int32_t* start_hour,
                                                 int32_t* start_minute, int32_t* duration_hours,
                                                 int32_t* duration_minutes, int32_t channel);
int kvo_isdbt_epgdb_get_CurrEPGInfo_withTimeInfo_current(char* dest, int32_t* start_hour,
                                                         int32_t* start_minute,
                                                         int32_t* duration_hours,
                                                         int32_t* duration_minutes);
int kvo_isdbt_epgdb_get_CurrEPGInfo_TimeInfo(int32_t* start_hour, int32_t* start_minute,
                                             int32_t* duration_hours, int32_t* duration_minutes,
                                             int32_t channel);
int kvo_isdbt_epgdb_get_CurrEPGInfo_TimeInfo_current(int32_t* start_hour, int32_t* start_minute,
                                                     int32_t* duration_hours,
                                                     int32_t* duration_minutes);
// dest: KVO_UI_DETAIL_SIZE bytes.
int kvo_isdbt_epgdb_get_detailinfo(char* dest, int32_t channel, int32_t event_id);
int kvo_isdbt_epgdb_get_detailinfo_current(int32_t event_id, char* dest);

// Puts these readers in the UI state's reader table.
void KVO_UI_ISDBT_InstallDbReaders(void);

#ifdef __cplusplus
}
#endif
