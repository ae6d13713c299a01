// The service process layer: the engine the command handlers drive. A message
// thread runs sets (play a service), scans, one-channel scans and handover
// searches from a queue; a task thread watches the signal every 300 ms, reports
// the bars, recovers from tuner time-outs, switches between the full-seg (main)
// and one-seg (sub) service and starts the handover search.
//
// What the layer needs of the process core (the audio track table, the
// three-digit number, the set handler, the channel list print) and the
// stand-alone option come through a table the core registers, so the layer
// runs and is tested without the program.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>

#include "client/kvo_ui_types.h"
#include "tuner/component/omx_orv700_component.h"

// ---- Records ------------------------------------------------------------------
enum : int32_t {
  PROC_STATE_NONE = 0,
  PROC_STATE_READY = 1,
  PROC_STATE_PLAYING = 2,
  PROC_STATE_SCANNING = 3,
  PROC_STATE_HANDOVER = 4,
};

struct ProcState {
  int32_t country;
  int32_t channel;
  int32_t main_audio_count, sub_audio_count;
  int32_t main_audio_pids[4], sub_audio_pids[4], main_audio_types[4], sub_audio_types[4];
  int32_t main_video_pid, sub_video_pid, main_video_type, sub_video_type;
  int32_t main_pcr_pid, sub_pcr_pid;
  int32_t main_caption_pid, main_superimpose_pid, sub_caption_pid, sub_superimpose_pid;
  int32_t main_service_id, sub_service_id, main_pmt_pid, sub_pmt_pid;
  int32_t main_service_type, sub_service_type;
  int32_t network_id;
  int32_t track, audio_mode;
  int32_t caption_view[4];
  int32_t main_audio_pid_used, main_audio_type_used, sub_audio_pid_used, sub_audio_type_used;
  int32_t dual_mode;   // 1 main only, 2 main and sub
  int32_t shown;       // 0 main, 1 sub
  int32_t last_tuned;  // -1 none
  // The shown service, copied from main or sub.
  int32_t audio_pid, video_pid, audio_type, video_type, pcr_pid, caption_pid, superimpose_pid,
      service_id, service_type, pmt_pid;
  int32_t main_audio_entry, sub_audio_entry;
  int32_t auto_switch;
  int32_t handover_allowed, handover_running, handover_stop;
  int32_t service_alive;
  int32_t tuner_on;
  int32_t str_f_to_1, str_1_to_f, cnt_f_to_1, cnt_1_to_f;
  int32_t caption_display, caption_lang, superimpose_lang;
  int32_t gui_status_set, gui_status;
  int32_t state;
  int32_t set_info_latch, need_reset;
  int32_t msg_run, task_run;
  int32_t signal_log_open;
};

// A set request. The audio lists travel by value: the message thread reads its
// own copy, whatever the poster writes next.
struct ProcSetRecord {
  int32_t force;
  int32_t channel;
  int32_t main_audio_count;
  int32_t main_audio_pids[4];
  int32_t main_audio_types[4];
  int32_t main_video_pid, main_video_type;
  int32_t sub_audio_count;
  int32_t sub_audio_pids[4];
  int32_t sub_audio_types[4];
  int32_t sub_video_pid, sub_video_type;
  int32_t main_pcr_pid, sub_pcr_pid;
  int32_t main_caption_pid, main_superimpose_pid, main_service_id, main_pmt_pid;
  int32_t sub_caption_pid, sub_superimpose_pid, sub_service_id, sub_pmt_pid;
  int32_t main_service_type, sub_service_type;
  int32_t network_id;
  int32_t track, audio_mode;
  int32_t show_index;
  int32_t caption_view[4];
};

// A handover request; the two information blocks are copied.
struct ProcHandoverRecord {
  int32_t country;
  int32_t three_digit;
  int32_t service_type;
  int32_t remote_id;
  uint8_t terrestrial[64];
  uint8_t affiliation[1030];
};

enum : int32_t {
  PROC_MSG_SET = 0,
  PROC_MSG_SCAN = 1,
  PROC_MSG_SCAN_ONE = 2,
  PROC_MSG_HANDOVER = 3,
  PROC_MSG_UPDATE_SET = 4,   // the core re-applies the current channel
  PROC_MSG_WAITING_SET = 5,  // a set taken during a search, looked up at its turn
};

// A set command taken while a scan or handover search ran or was queued: the
// core looks it up in the channel list stored when its turn comes.
struct ProcWaitingSet {
  int32_t by_service_id;  // 0 by three-digit number, 1 by service id
  int32_t words[6];       // the command's words
};

struct ProcMessage {
  int32_t type;
  void* payload;  // malloc'd; freed with the message
};

constexpr int kProcQueueCapacity = 100;

// ---- Process core ------------------------------------------------------------
struct ProcCoreCallbacks {
  // Hands a service's audio list to the core's track table (index 0 main, 1 sub).
  int (*set_audio_tracks)(int index, int count, const int32_t* pids, const int32_t* types);
  // The three-digit number of what plays.
  int (*three_digit_number)();
  // The set handler: {channel, three-digit number, track, audio mode, 1, result}.
  int (*cmd_set)(int32_t words[6]);
  // Prints the channel list.
  int (*cmd_show)();
  // Re-applies the current channel from the database (a back-scan completed);
  // run on the message thread, never on the section decoder thread.
  int (*update_set)();
  // A scan, a scan of one channel or a handover search has ended (its marks
  // let go); run on the message thread.
  int (*search_ended)();
  // Looks a waiting set up (run on the message thread once the searches
  // before it have ended): 1 with `out` filled when it is to be played, 0
  // when it was refused (the core answered it) or dropped.
  int (*waiting_set)(const ProcWaitingSet* set, ProcSetRecord* out);
};
void KVOPvLProc_RegisterCore(const ProcCoreCallbacks* callbacks);

// The options the layer reads (values outside their bounds keep the defaults).
struct ProcOptions {
  int strength_f_to_1 = 0;  // 1..99
  int strength_1_to_f = 0;  // 1..99
  int count_f_to_1 = 0;     // 1..9
  int count_1_to_f = 0;     // 1..9
  int standalone = 0;       // > 0: the layer switches by itself
};
void KVOPvLProc_SetOptions(const ProcOptions& options);

// Notifications leave through one function (code, up to four words, or the
// time record for 130); tests record them instead of sending. Null restores
// the transport's senders.
typedef int (*ProcNotifyFn)(int code, const int32_t words[4], const ServiceTimeInfo* time);
void KVOPvLProc_SetNotify(ProcNotifyFn fn);

// ---- Start, end ----------------------------------------------------------------
// 0; 1 when the tuner does not open (the layer stays idle); -1 when its
// threads cannot be started (the layer cannot run: the start has failed).
int KVOPvLProc_Init(int country);
int KVOPvLProc_DeInit();
// Init without threads, managers or tuner (tests drive the passes themselves).
void KVOPvLProc_InitForTest(int country, int state);
void KVOPvLProc_DeInitForTest();
// Takes a set record into the state as "playing" without touching a device.
void KVOPvLProc_LoadForTest(const ProcSetRecord* record);

// ---- Posting and queue -----------------------------------------------------------
int KVOPvLProc_Set(const ProcSetRecord* record);
int KVOPvLProc_Scan(int type, int country, int area, uint32_t band_mask);
int KVOPvLProc_ScanOneChannel(int channel, int clear);
int KVOPvLProc_HandOver(int country, int three_digit, int service_type, int remote_id,
                        const uint8_t* terrestrial, const uint8_t* affiliation);
int KVOPvLProc_PostMessage(ProcMessage* message);  // 0, 1 refused (the message is freed)
ProcMessage* KVOPvLProc_PopMessage();
// The oldest message, waiting for one to be posted for at most `limit_ms`
// (null when none came).
ProcMessage* KVOPvLProc_WaitMessage(int limit_ms);
int KVOPvLProc_GetQueueCount();
void KVOPvLProc_FlushMessages();
void KVOPvLProc_FreeMessage(ProcMessage* message);
// Runs one message as the message thread does, and frees it.
void KVOPvLProc_RunMessage(ProcMessage* message);

// ---- Stops ---------------------------------------------------------------------
int KVOPvLProc_StopScan();
int KVOPvLProc_StopHandOver();
// 1 once a stop of the handover search came after the search began: its end
// then sets no channel. Asked under the core's process mutex, which every
// command that stops holds, right before the set.
int KVOPvLProc_HandOverStopped();
// Asks the message thread to have the core re-apply the current channel (the
// section decoder thread's back-scan end: it takes no core lock itself).
int KVOPvLProc_PostUpdateSet();
int KVOPvLProc_Stop();
int KVOPvLProc_StopPlay();
int KVOPvLProc_StopPipeline(int wait_sinks);
int KVOPvLProc_TuneOneChannel(int channel);

// ---- Accessors and small operations -------------------------------------------------
int KVOPvLProc_GetState();
void KVOPvLProc_SetState(int state);
void KVOPvLProc_SetServiceAlive(int value);
void KVOPvLProc_GetCurrentInfo(ProcState* out);
void KVOPvLProc_GetCurrentPIDs(int* audio, int* video, int* caption, int* superimpose);
void KVOPvLProc_EnableDualChannel(int flag);
void KVOPvLProc_GetServiceType(int service_id, int* out);
void KVOPvLProc_SetHandOver(int flag);
void KVOPvLProc_SetSubtitle(int on, int caption_lang, int superimpose_lang);
void KVOPvLProc_SetGUIStatus(int mode);
int KVOPvLProc_LogSignalStatus(int open, int close, int debug);
// 1 switched on, the close's result when switched off, the argument when
// nothing changed; -1, with a line, while a scan or handover search runs.
int KVOPvLProc_SetTunerPower(int on);
// Runs `work` as the tuner's and channel list's owner: 1 when it ran, 0 when a
// scan or handover search runs (it did not run; the search's end tells the
// core), -1 when the tuner was not free in time.
int KVOPvLProc_UnlessSearching(const std::function<void()>& work);
// True when a set asked for now must wait: a scan or handover search runs or
// is queued, and the caller is not the message thread (whose own search ends
// with a set).
bool KVOPvLProc_SetMustWait();
// Queues a set that waits for the searches before it (a set that waited
// before it is dropped: the newest is played). 0, 1 when it was refused.
int KVOPvLProc_SetAfterSearch(const ProcWaitingSet* set);
// Drops the sets still queued (the service's end); how many.
int KVOPvLProc_DropQueuedSets();
int KVOPvLProc_SendChannelInfo(int keep);
int KVOPvLProc_UpdateAudioInfo(int channel_class);
int KVOPvLProc_UpdateVideoInfo(int resolution_class, int aspect);
int KVOPvLProc_SetParentalLock(int on);
int KVOPvLProc_SetDisplay(int mode, int width, int height);
int KVOPvLProc_SetDisplayResize(int a, int b, int c);
int KVOPvLProc_SetScreenMode(int mode);
int KVOPvLProc_SetDecoderOption();
int KVOPvLProc_SetAudioMode(int mode);
int KVOPvLProc_UpdateEPG(int a, int b, int c, int flags);
int KVOPvLProc_SetPreset(int area);
int KVOPvLProc_SetSIOption(int option);
int KVOPvLProc_IsServiceInDB();
int KVOPvLProc_GetSignalInfo(TunerSignalQuery* query);
int KVOPvLProc_Capture(const char* path);
int KVOPvLProc_RecordStart(const char* path);
int KVOPvLProc_RecordStop();
int KVOPvLProc_SetParentalFound(int flag);
int KVOPvLProc_GetParentalFound();
int KVOPvLProc_GetTunerCountry(int32_t* out);
int KVOPvLProc_Nop1();
int KVOPvLProc_Nop2();
// The channel information values (caption present, resolution class, aspect, audio class).
void KVOPvLProc_GetChannelInfo(int out[4]);

// The locks: process mutex (the core's), then the tuner's owner (one set,
// scan, scan of one channel, handover search, tune of one channel or tuner
// restart at a time), then ProcSetMutex, then ProcApiMutex; the tuner's chip
// lock is taken inside all of them and holds none.
// ProcSetMutex (recursive) guards every word of the state record: the message,
// task, command and section decoder threads all read and write it. It is the
// demux manager's section lock too: the section decoder thread holds it
// around each section's handling, so that thread never takes the process
// mutex (what needs it is posted to the message thread).
pthread_mutex_t* KVOPvLProc_SetMutex();
pthread_mutex_t* KVOPvLProc_ApiMutex();

// ---- Switch, handover, in-play updates ------------------------------------------------
int KVOPvLProc_SetDualChannel(int index);  // 1 switched, 0 refused
int kvo_pvl_proc_handover(const ProcHandoverRecord* record);
int KVOPvLProc_PMTChanged(int audio_count, const uint16_t* audio_pids, const uint8_t* audio_types,
                          uint16_t video_pid, uint8_t video_type, uint16_t caption_pid,
                          uint16_t superimpose_pid);
int KVOPvLProc_CheckPCRChg();
int KVOPvLProc_UpdateSet(const ProcSetRecord* values);
int KVOPvLProc_ChangeAudioTrack(int track);
int64_t kvo_pvl_proc_gettime_ms();

// ---- Task thread ------------------------------------------------------------------------
// What one pass reads and does beyond the state record; the thread uses the
// real ones, tests script them.
struct ProcTaskIo {
  int (*get_signal)(TunerSignalQuery* query);  // 0, or 9 for a time-out
  int (*emergency_flag)(int32_t* out);         // the broadcast's emergency alarm flag: 1 on
  int (*tuner_power)(int on);
  int (*tune)(int channel);  // with lock wait
  int (*is_service_in_db)();
  int (*base_time)(ServiceTimeInfo* out);  // 0 when read
  int (*broadcaster_info)(int channel, int service_id, int* remote_id, uint8_t** terrestrial,
                          uint8_t** affiliation);
};
// The thread's own counters.
struct ProcTaskLocal {
  int limit_f_to_1 = 0, limit_1_to_f = 0;
  int tick_signal = 0, tick_alive = 0, tick_time = 0, tick_parental = 0;
  int timeouts = 0;
  int missing = 0;
  int count_1_to_f = 0, count_f_to_1 = 0;
  int handover = 0;
  int previous_pmt = 0xFFFF;
  int one_seg_layer = 0;
  TunerSignalInfo info{};
};
void kvo_pvl_proc_task_start(ProcTaskLocal* local);
// One 50 ms pass (after its sleep).
void kvo_pvl_proc_task_pass(ProcTaskLocal* local, const ProcTaskIo& io);
ProcTaskIo kvo_pvl_proc_task_real_io();
void* kvo_pvl_proc_thread_task(void* arg);
int kvo_pvl_proc_signal_bars(int strength);
