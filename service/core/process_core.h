// The service program's process core: the record of what plays, the process
// mutex, the command dispatch (local list and transport), the command
// handlers, start-up and shutdown of the engine, the display-path switch and
// the main/sub pairing.
#pragma once

#include <cstdint>

#include "common/kvo_msglist.h"
#include "service/core/handlers.h"
#include "service/proc/kvo_pvl_proc.h"
#include "si/db/channel_db.h"

// The service options (written while the command line is read).
struct ServiceOptions {
  int32_t vout = 2;
  int32_t country = 0;
  int32_t monitor = 0;
  int32_t uart_console = 0;
  int32_t standalone = 0;
  int32_t not_skip_same_prog = 0;
  int32_t not_dual_dec = 0;
  int32_t mute_gpio_port = -1;
  int32_t mute_gpio_pol = 1;
  int32_t strength_f_to_1 = 0;
  int32_t strength_1_to_f = 0;
  int32_t count_f_to_1 = 0;
  int32_t count_1_to_f = 0;
};
ServiceOptions& kvo_service_options();
// Reads the options (argv[1..]) with their bounds and echo lines.
void kvo_service_parse_options(int argc, char** argv);

struct ProcessState {
  int32_t country;
  int32_t channel;
  int32_t three_digit;
  int32_t main_three_digit, sub_three_digit;
  int32_t service_id;
  int32_t main_service_id, sub_service_id;
  int32_t network_id;
  int32_t sub_playing;
  int32_t audio_track_count;
  int32_t audio_track;
  int32_t dual_mono;
  int32_t main_audio_count;
  int32_t main_audio_pids[4];
  int32_t main_audio_types[4];
  int32_t sub_audio_count;
  int32_t sub_audio_pids[4];
  int32_t sub_audio_types[4];
  int32_t caption_display, caption_lang, superimpose_lang;
  int32_t db_index;
  int32_t volume;
  int32_t mute;
  int32_t dual_decoding;
  int32_t display_height, display_width;
  int32_t output_path;
  int32_t output_mode;
  int32_t running;
  int32_t running2;
};
ProcessState& kvo_process_state();

int KVO_PVL_VIDIRIZOZ_PROCESS_Init(int country);
int KVO_PVL_VIDIRIZOZ_PROCESS_Deinit();
// Runs the next command of the local list (kvo_process_next_command) and
// returns the running flag; returns at once when the list is empty.
int KVO_PVL_VIDIRIZOZ_PROCESS_ProcMessage();
// The next command of the local list, or null: an exit queued anywhere comes
// first (the program ends after it, so the commands ahead of it are dropped,
// with one line; those behind it stay queued).
CommandMessage* kvo_process_next_command();
int kvo_ipc_pvl_vidirizoz_player_dispatch(int32_t code, int32_t* payload, int32_t length);
// Runs a code's handler after the local table: 1 it ran, 0 the code has none,
// -1 a value was out of range (refused with its line; no handler ran).
int kvo_process_run_local(int32_t code, int32_t* payload);
void KVO_PVL_VIDIRIZOZ_PROCESS_Lock();
void KVO_PVL_VIDIRIZOZ_PROCESS_Unlock();
int KVO_PVL_VIDIRIZOZ_PROCESS_ResetChannelState();
int KVO_PVL_VIDIRIZOZ_PROCESS_HasChannel();
KVOISDBT_ChannelRow* KVO_PVL_VIDIRIZOZ_PROCESS_InvalidateChannelRow(KVOISDBT_ChannelRow* row);
void KVO_PVL_VIDIRIZOZ_PROCESS_SetDisplaySize(int width, int height);
void KVO_PVL_VIDIRIZOZ_PROCESS_GetDisplaySize(int* width, int* height);
int KVO_PVL_VIDIRIZOZ_PROCESS_SetOutputPath(int path);
int KVO_PVL_VIDIRIZOZ_PROCESS_GetOutputPath();
// The track table and the three-digit number have a lock of their own: the
// section decoder thread's PMT changes write the table, the task thread reads
// the number, the command handlers do both.
int KVO_PVL_VIDIRIZOZ_PROCESS_SetAudioTracks(int index, int count, const int32_t* pids,
                                             const int32_t* types);
// The shown service's three-digit number and track count from main or sub.
void KVO_PVL_VIDIRIZOZ_PROCESS_SetShown(int sub_playing);
int KVO_PVL_VIDIRIZOZ_PROCESS_GetThreeDigit();
void KVO_PVL_VIDIRIZOZ_PROCESS_GetLCDDisplaySize(int* width, int* height);
int KVO_PVL_VIDIRIZOZ_PROCESS_IsPlaying();
int KVO_PVL_VIDIRIZOZ_PROCESS_SetDisplayPath(int kind);
int KVO_PVL_VIDIRIZOZ_PROCESS_UpdateSet();

// The core's callbacks the process layer calls (track table, three-digit
// number, set at a handover's end, channel list, re-apply after a back-scan).
ProcCoreCallbacks kvo_process_core_callbacks();

// The wiring of the engine: component constructors, hooks, callback tables.
void kvo_service_wire_engine();

// The payload size of a code below which a transport command is dropped.
int32_t kvo_process_min_payload(int32_t code);
