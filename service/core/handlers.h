// The command handlers, one per command code. Each holds the process mutex
// for its whole run, prints its log line, does its work and writes its result
// word into the payload (words as the command's poster fills them). Codes
// without a payload have handlers without arguments.
#pragma once

#include <cstdint>

#include "service/proc/kvo_pvl_proc.h"

void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_PlayStop();                             // 7
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Scan(int32_t* p);                       // 16
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set(int32_t* p);                        // 49
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set2(int32_t* p);                       // 50
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Exit();                                 // 65
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_ScanStop(int32_t* p);                   // 144
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_ScanSingle(int32_t* p);                 // 145
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Preset(int32_t* p);                     // 146
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Show();                                 // 147
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Info(int32_t* p);                       // 148
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_EPGUpdate(int32_t* p);                  // 149
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_HandOver(int32_t* p);                   // 150
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_HandOverStop();                         // 151
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE(int32_t* p);                // 152
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE_Display(int32_t* p);        // 153
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE_Subtitle(int32_t* p);       // 154
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE_SuperImpose(int32_t* p);    // 155
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_EnableDualChannel(int32_t* p);          // 156
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetDualChannel(int32_t* p);             // 157
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_GetSignalStrength(int32_t* p);          // 158
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetChannelDBIndex(int32_t* p);          // 159
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetVideoOutputPath(int32_t* p);         // 160
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetScreenMode(int32_t* p);              // 161
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioTrack(int32_t* p);              // 162
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioMode(int32_t* p);               // 163
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioVolume(int32_t* p);             // 164
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioMute(int32_t* p);               // 166
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_GetServiceTimeInfo(int32_t* p);         // 168
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_GetCountryCodeInfo(int32_t* p);         // 170
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_ClearFB();                              // 171
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetParentalLock(int32_t* p);            // 172
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAgeRateForParentalLock(int32_t* p);  // 173
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAreaPrefectureRegionID(int32_t* p);  // 174
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_DeleteAllDB(int32_t* p);                // 175
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_DeleteChannelDB(int32_t* p);            // 176
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_NotifyGUIStatus(int32_t* p);            // 177
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_HookMallocInfo(int32_t* p);             // 178
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_LogSignalStatus(int32_t* p);            // 179
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetVideoDisplayConfig(int32_t* p);      // 182
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetResolution(int32_t* p);              // 183
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetTunerPower(int32_t* p);              // 184

// Runs the deletes that waited for a scan's or handover search's end (the
// process layer calls it on its message thread once the search has ended).
int KVO_PVL_VIDIRIZOZ_PROCESS_SearchEnded();
// Looks up a set that waited for a search, on the message thread once the
// search has ended: 1 with `out` to be played, 0 when it was refused (120
// with 0 sent) or dropped because the service ends.
int KVO_PVL_VIDIRIZOZ_PROCESS_RunWaitingSet(const ProcWaitingSet* set, ProcSetRecord* out);
// Tests: a call made by a delete between its look at a running search and
// its mark that it waits (null: none).
void KVO_PVL_VIDIRIZOZ_PROCESS_SetDeletePauseForTest(void (*pause)());
