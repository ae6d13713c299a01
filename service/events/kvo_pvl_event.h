// Engine-event forwarders: each logs, shapes its values and sends one
// notification (kind 3) to the user interface on port 130 through the
// service half of the transport. They return 0 whether or not the send worked.
#pragma once

#include <stdint.h>

#include "client/kvo_ui_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Emergency-warning record handed to notification 142's forwarder: the status
// (1 start, 0 stop) and four values (two codes, two numbers).
typedef struct KvoEwsRecord {
  int32_t status;
  int32_t values[4];
} KvoEwsRecord;

// The 84-byte block of notification 143.
typedef struct KvoInfoBlock {
  uint8_t bytes[84];
} KvoInfoBlock;

// Words of one channel-database row (KVOISDBT_ChannelRow of
// si/db/channel_db.h, whose enum names the words).
#define KVO_CHANNEL_ROW_WORDS 304

// The channel-database reads of the scan progress: the counts and rows that
// skip a service repeating the video PID and type of the row before it, and
// those that keep them. The channel database's own readers unless a table is
// set (tests set their own; null restores the database's).
typedef struct KvoEventChannelReaders {
  int (*totalcount_by_svc_type)(int32_t oneseg_flag);
  int (*totalcount_by_channel)(int32_t channel);
  int (*alldata_by_channel)(uint32_t* rows, int32_t count, int32_t channel);
  int (*skip_totalcount_by_svc_type)(int32_t oneseg_flag);
  int (*skip_totalcount_by_channel)(int32_t channel);
  int (*skip_alldata_by_channel)(uint32_t* rows, int32_t count, int32_t channel);
  int (*channel_name)(char* out, int32_t limit, int32_t channel, int32_t three_digit);
} KvoEventChannelReaders;

void KVOPvLEvent_SetChannelReaders(const KvoEventChannelReaders* readers);
// The "-notskipsameprog" option: 1 keeps repeated services in the scan progress.
void KVOPvLEvent_SetNotSkipSameProg(int32_t value);
// The demux manager's parental lock state for notification 131 (0 until set).
void KVOPvLEvent_SetParentalLockGetter(int (*getter)(void));

int KVOPvLEvent_Init(void);
int KVOPvLEvent_DeInit(void);

int KVOPvLEvent_SearchingDone(int32_t value);
int KVOPvLEvent_SearchingSingleDone(int32_t value);
int KVOPvLEvent_SearchingMinMaxFrequencyInfoIndex(int32_t first, int32_t last);
int KVOPvLEvent_SearchingProgress(int32_t progress, int32_t channel);
int KVOPvLEvent_ChannelUpdate(const int32_t* channel);
int KVOPvLEvent_SetDone(int32_t value);
int KVOPvLEvent_StopPlayDone(int32_t value);
int KVOPvLEvent_StopHandOverDone(int32_t value);
// Senders the command handlers call directly (123 and 124).
int KVOPvLEvent_Send_DeleteAllDBDone(int32_t value);
int KVOPvLEvent_Send_DeleteChannelDBDone(int32_t value);
int KVOPvLEvent_SignalStatusUpdate(int32_t valid, int32_t level, int32_t strength);
int KVOPvLEvent_EpgUpdateDone(int32_t value);
int KVOPvLEvent_EPGUpdate(int32_t channel, int32_t service_id);
int KVOPvLEvent_LogoImageUpdate(int32_t value);
int KVOPvLEvent_ServiceTimeUpdate(const ServiceTimeInfo* time);
int KVOPvLEvent_ParentalStatusUpdate(void);
int KVOPvLEvent_Change_DualChannel(int32_t state);
int KVOPvLEvent_EWS_TunerFlag_Update(int32_t value);
int KVOPvLEvent_HandOverStatusUpdate(int32_t on, int32_t last_channel);
int KVOPvLEvent_HandOverProgress(int32_t channel);
int KVOPvLEvent_HandOverFoundChannel(int32_t channel, int32_t three_digit);
int KVOPvLEvent_ChannelDBUpdated_OnHandOver(int32_t db_index);
int KVOPvLEvent_ChannelDBUpdated_OnAirPlay(int32_t db_index);
int KVOPvLEvent_ChannelInfoUpdate(int32_t subtitle, int32_t video_res, int32_t video_aspect,
                                  int32_t audio_ch_type);
int KVOPvLEvent_ChannelAudioTotalChanged(int32_t total);
int KVOPvLEvent_ServiceAlive(int32_t value);
int KVOPvLEvent_EWS_Message_Update(const KvoEwsRecord* record);
int KVOPvLEvent_InfoBlockUpdate(KvoInfoBlock block);

// Forwarders that only log.
int KVOPvLEvent_SubtitleUpdate(int32_t size, long pts);
int KVOPvLEvent_Parental_Lock_Update(int32_t value);
int KVOPvLEvent_FirstFrameDisplayed(int32_t value);
// Hooks for the demux manager's event 0 and a spare one: they do nothing.
int KVOPvLEvent_DemuxEvent(void* data);
int KVOPvLEvent_SpareEvent(void* data);

#ifdef __cplusplus
}
#endif
