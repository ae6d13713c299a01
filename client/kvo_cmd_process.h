// The command module: sender id, the command and response lists, message
// creation, the posting rule by destination, and one poster per command code.
//
// Destination 1 appends to the local command list (the service's console);
// 2 and 3 hand the message to the transport (the user interface). Every poster
// allocates a zeroed payload, fills it from its arguments in order (the spare
// result word and the words no handler reads stay 0) and posts it.
#pragma once

#include <stdint.h>

#include "common/kvo_msglist.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_CMD_MODULE_ID 7
#define KVO_CMD_CLASS_COMMAND 1
#define KVO_CMD_CLASS_RESPONSE 2
#define KVO_CMD_CLASS_INDICATION 3
#define KVO_CMD_DEST_LOCAL 1
#define KVO_CMD_DEST_TRANSPORT 2
// The indication that reports a command's bad operand.
#define KVO_CMD_IND_OPERAND_ERROR 66

// Command codes (client/cmd_table.h holds what belongs to each).
enum {
  KVO_CMD_PLAYSTOP = 7,
  KVO_CMD_SCAN = 16,
  KVO_CMD_SET = 49,
  KVO_CMD_SET2 = 50,
  KVO_CMD_EXIT = 65,
  KVO_CMD_SCANSTOP = 144,
  KVO_CMD_SCANSINGLE = 145,
  KVO_CMD_PRESET = 146,
  KVO_CMD_SHOW = 147,
  KVO_CMD_INFO = 148,
  KVO_CMD_EPGUPDATE = 149,
  KVO_CMD_HANDOVER = 150,
  KVO_CMD_HANDOVERSTOP = 151,
  KVO_CMD_SETSUBTITLE = 152,
  KVO_CMD_SETSUBTITLE_DISPLAY = 153,
  KVO_CMD_SETSUBTITLE_SUBTITLE = 154,
  KVO_CMD_SETSUBTITLE_SUPERIMPOSE = 155,
  KVO_CMD_ENABLEDUALCHANNEL = 156,
  KVO_CMD_SETDUALCHANNEL = 157,
  KVO_CMD_GETSIGNALSTRENGTH = 158,
  KVO_CMD_SETCHANNELDBINDEX = 159,
  KVO_CMD_SETVIDEOOUTPUTPATH = 160,
  KVO_CMD_SETSCREENMODE = 161,
  KVO_CMD_SETAUDIOTRACK = 162,
  KVO_CMD_SETAUDIOMODE = 163,
  KVO_CMD_SETAUDIOVOLUME = 164,
  KVO_CMD_SETAUDIOMUTE = 166,
  KVO_CMD_GETSERVICETIMEINFO = 168,
  KVO_CMD_GETCOUNTRYCODEINFO = 170,
  KVO_CMD_CLEARFB = 171,
  KVO_CMD_SETPARENTALLOCK = 172,
  KVO_CMD_SETAGERATE = 173,
  KVO_CMD_SETAREAPREFECTUREREGIONID = 174,
  KVO_CMD_DELETEALLDB = 175,
  KVO_CMD_DELETECHANNELDB = 176,
  KVO_CMD_NOTIFYGUISTATUS = 177,
  KVO_CMD_HOOKMALLOCINFO = 178,
  KVO_CMD_LOGSIGNALSTATUS = 179,
  KVO_CMD_SETVIDEODISPLAYCONFIG = 182,
  KVO_CMD_SETRESOLUTION = 183,
  KVO_CMD_SETTUNERPOWER = 184,
};

// The payload size in bytes that the poster of a code sends, or -1 for a code
// that has no poster. Receivers use it to refuse short payloads.
int32_t kvo_cmd_payload_size(int32_t code);

// Module lifecycle.
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Init(void);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetModuleID(int32_t value);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetModuleID(void);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Deinit(void);
// Re-initialises both lists (mutex, empty, tag); their old contents are not freed.
void KVO_PVL_VIDIRIZOZ_CMD_PROCESS_InitLists(void);

// A message filled from the arguments, the sender id taken from the module;
// null when memory is exhausted.
CommandMessage* KVO_PVL_VIDIRIZOZ_CMD_PROCESS_NewMessage(int32_t code, int32_t msg_class,
                                                         int32_t flag, int32_t size,
                                                         int32_t* payload,
                                                         KvoCommandCallback callback);
// The second creation function: the same arguments, the same effect.
CommandMessage* KVO_PVL_VIDIRIZOZ_CMD_PROCESS_CreateMessage(int32_t code, int32_t msg_class,
                                                            int32_t flag, int32_t size,
                                                            int32_t* payload,
                                                            KvoCommandCallback callback);

int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCommandCount(void);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetResponseCount(void);
CommandMessage* KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PopCommand(void);
CommandMessage* KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PopResponse(void);
MessageList* KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCommandList(void);
MessageList* KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetResponseList(void);

// The posting rule: 1 appends to the command list (the count before, or -1 when
// full); 2 and 3 hand the message to the transport and free it (-1); any other
// destination posts nothing (-1; the message is freed).
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PostMessage(int32_t destination, CommandMessage* message);

// Called after every command queued on the command list (destination 1), from
// the posting thread: the service's main loop is woken by it instead of
// looking at the list on a timer. Null (the start) for none.
typedef void (*KvoCommandQueuedHook)(void);
void KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetCommandQueued(KvoCommandQueuedHook hook);

// Posters: destination first, then the payload values.
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PlayStop(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Scan(int32_t dest, int32_t scan_type, int32_t country,
                                           int32_t area_code, int32_t band_code);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Set(int32_t dest, int32_t channel, int32_t three_digit,
                                          int32_t audio_index, int32_t dual_mono, int32_t reset);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Set2(int32_t dest, int32_t channel, int32_t service_id,
                                           int32_t audio_index, int32_t dual_mono, int32_t reset);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Exit(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanStop(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ScanSingle(int32_t dest, int32_t channel, int32_t tune_only,
                                                 int32_t clear_db);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Preset(int32_t dest, int32_t area_code);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Show(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Info(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_EPGUpdate(int32_t dest, int32_t day_offset, int32_t channel,
                                                int32_t service_id, int32_t flags);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HandOver(int32_t dest, int32_t on);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HandOverStop(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE(int32_t dest, int32_t on, int32_t subtitle_lang,
                                                  int32_t superimpose_lang);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_Display(int32_t dest, int32_t on);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_Subtitle(int32_t dest, int32_t lang);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetSUBTITLE_SuperImpose(int32_t dest, int32_t lang);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_EnableDualChannel(int32_t dest, int32_t enable);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetDualChannel(int32_t dest, int32_t sub);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetSignalStrength(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetChannelDBIndex(int32_t dest, int32_t index);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetVideoOutputPath(int32_t dest, int32_t path);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetScreenMode(int32_t dest, int32_t mode);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioTrack(int32_t dest, int32_t track);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioMode(int32_t dest, int32_t mode);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioVolume(int32_t dest, int32_t volume);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAudioMute(int32_t dest, int32_t mute);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetServiceTimeInfo(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCountryCodeInfo(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_ClearFB(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetParentalLock(int32_t dest, int32_t on);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAgeRateForParentalLock(int32_t dest, int32_t age_rate);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetAreaPrefectureRegionID(int32_t dest, int32_t region_id);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_DeleteAllDB(int32_t dest);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_DeleteChannelDB(int32_t dest, int32_t db_index);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_NotifyGUIStatus(int32_t dest, int32_t menu_mode);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_HookMallocInfo(int32_t dest, int32_t mode, int32_t v1,
                                                     int32_t v2, int32_t v3, int32_t v4);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_LogSignalStatus(int32_t dest, int32_t start, int32_t stop,
                                                      int32_t debug);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetVideoDisplayConfig(int32_t dest, int32_t v1, int32_t v2,
                                                            int32_t v3);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetResolution(int32_t dest, int32_t output, int32_t width,
                                                    int32_t height, int32_t hdmi_index,
                                                    int32_t detected);
int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetTunerPower(int32_t dest, int32_t on);

#ifdef __cplusplus
}
#endif
