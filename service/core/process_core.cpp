// The process core: options, process state, start-up and shutdown of the
// engine, the two dispatchers, the display-path switch and the main/sub
// pairing. The handlers are in handlers.cpp.
#include "service/core/process_core.h"
#include "service/core/shutdown_watchdog.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "avout/output/kvo_display_output.h"
#include "avout/output/kvo_volume.h"
#include "captions/decoder/subtitle_decoder.h"
#include "captions/render/subtitle_display.h"
#include "client/cmd_table.h"
#include "client/kvo_cmd_process.h"
#include "platform/device_seam.h"
#include "platform/kvo_extend_display.h"
#include "service/core/handlers_internal.h"
#include "service/events/kvo_pvl_event.h"
#include "service/ipc/kvo_ipc_player.h"
#include "service/managers/kvo_demux_manager.h"
#include "service/proc/kvo_pvl_proc.h"

namespace {

// Filled by kvo_service_parse_options and handed out by reference. KVO_PVL_VIDIRIZOZ_PROCESS_Init
// may overwrite vout with what the display device reports, so after start-up it can differ from
// the command line.
ServiceOptions g_options;
ProcessState g_ps{};
// The process mutex: one command at a time. Recursive, so that the handover
// search's end can check for a stop and run the set handler in one hold.
pthread_mutex_t g_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// The track table (main and sub audio lists) and the three-digit number of
// what plays: written by the command handlers and by the section decoder
// thread's PMT changes, read by the task thread. Held for no call.
std::mutex g_tracks_mutex;

// Called from Init, because Deinit destroys the mutex and a later start needs a new one. The
// recursive type must be set here too: with a default mutex, core_cmd_set would block on itself as
// soon as the set handler locks again.
void init_process_mutex() {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&g_mutex, &a);
  pthread_mutexattr_destroy(&a);
}

}  // namespace

ServiceOptions& kvo_service_options() { return g_options; }
ProcessState& kvo_process_state() { return g_ps; }

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------
void kvo_service_parse_options(int argc, char** argv) {
  // One row per option word. A value above cap is replaced by cap_value, which need not be the cap
  // itself: "-vout 7" stores 2, but "-country 5" stores 0. There is no lower bound, and echo must
  // hold exactly one %d.
  struct Option {
    const char* word;
    int32_t* field;
    int32_t cap;        // values above become ...
    int32_t cap_value;  // ... this (no cap when cap is INT32_MAX)
    const char* echo;
  };
  ServiceOptions& o = g_options;
  const Option table[] = {
      {"-vout", &o.vout, 2, 2, "#### Init_Video_Output_Path(%d) \n"},
      {"-country", &o.country, 1, 0, "#### Init_CountryCode(%d) \n"},
      {"-monitor", &o.monitor, 1, 1, "#### Init_ProcessMonitoring(%d) \n"},
      {"-uartconsole", &o.uart_console, 1, 1, "#### Init_Support_UART_Console(%d) \n"},
      {"-standalone", &o.standalone, 1, 1, "#### Init_stand_alone_processing(%d) \n"},
      {"-notskipsameprog", &o.not_skip_same_prog, 1, 1, "#### Init_Not_Skip_Same_program(%d) \n"},
      {"-notdualdec", &o.not_dual_dec, 1, 1, "#### Init_Disable_DualDecode(%d) \n"},
      {"-mutegpioport", &o.mute_gpio_port, INT32_MAX, 0, "#### Init_Mute_GPIO_Port(%d) \n"},
      {"-mutegpiopol", &o.mute_gpio_pol, 1, 1, "#### Init_Mute_GPIO_Polarity(%d) \n"},
      {"-strengthFto1", &o.strength_f_to_1, 50, 50, "#### Init_StrengthFullToOne(%d) \n"},
      {"-strength1toF", &o.strength_1_to_f, 50, 50, "#### Init_StrengthOneToFull(%d) \n"},
      {"-countFto1", &o.count_f_to_1, 10, 10, "#### Init_CountSecFullToOne(%d) \n"},
      {"-count1toF", &o.count_1_to_f, 10, 10, "#### Init_CountSecOneToFull(%d) \n"},
  };
  int i = 1;
  while (i < argc) {
    const Option* hit = nullptr;
    // An option word that is the last argument has no value after it, so it does not match and is
    // skipped like an unknown word.
    for (const Option& opt : table)
      if (std::strcmp(argv[i], opt.word) == 0 && i + 1 < argc) {
        hit = &opt;
        break;
      }
    if (hit == nullptr) {
      ++i;
      continue;
    }
    // Text that is not a number yields 0 from strtol, and that 0 is stored like a given value.
    int32_t v = static_cast<int32_t>(std::strtol(argv[i + 1], nullptr, 10));
    if (hit->cap != INT32_MAX && v > hit->cap) v = hit->cap_value;
    *hit->field = v;
    // The echo shows the value as stored, after the cap.
    printf(hit->echo, v);
    // Steps over the value as well, so it is never taken for an option word. When a word is
    // repeated, the last one wins.
    i += 2;
  }
  printf("##########################################################################\n");
  printf("\n\n");
}

// ---------------------------------------------------------------------------
// Small operations
// ---------------------------------------------------------------------------
void KVO_PVL_VIDIRIZOZ_PROCESS_Lock() { pthread_mutex_lock(&g_mutex); }
void KVO_PVL_VIDIRIZOZ_PROCESS_Unlock() { pthread_mutex_unlock(&g_mutex); }

// Puts the channel fields back to "nothing set". The marker differs by field: channel, service_id,
// db_index and audio_track_count use -1, the others 0. HasChannel tests channel against -1, so it
// answers 0 after this.
int KVO_PVL_VIDIRIZOZ_PROCESS_ResetChannelState() {
  g_ps.db_index = -1;
  g_ps.sub_service_id = 0;
  g_ps.channel = -1;
  g_ps.service_id = -1;
  g_ps.audio_track_count = -1;
  g_ps.main_three_digit = g_ps.sub_three_digit = 0;
  g_ps.main_service_id = 0;
  return 1;
}

// Copies the main or sub side's number and track count into the fields that describe what plays.
// They are copies: SetAudioTracks changes just the per-side counts, so audio_track_count follows a
// new list once this runs again. Both are copied under one lock so that they come from the same
// side.
void KVO_PVL_VIDIRIZOZ_PROCESS_SetShown(int sub_playing) {
  std::lock_guard<std::mutex> lock(g_tracks_mutex);
  g_ps.three_digit = sub_playing ? g_ps.sub_three_digit : g_ps.main_three_digit;
  g_ps.audio_track_count = sub_playing ? g_ps.sub_audio_count : g_ps.main_audio_count;
}

int KVO_PVL_VIDIRIZOZ_PROCESS_GetThreeDigit() {
  std::lock_guard<std::mutex> lock(g_tracks_mutex);
  return g_ps.three_digit;
}

int KVO_PVL_VIDIRIZOZ_PROCESS_HasChannel() { return g_ps.channel != -1 ? 1 : 0; }

// Overwrites the row's stream and service words with 0xFFFF in place and leaves its other words as
// they were. It returns the pointer it was given, and a null row passes straight through.
KVOISDBT_ChannelRow* KVO_PVL_VIDIRIZOZ_PROCESS_InvalidateChannelRow(KVOISDBT_ChannelRow* row) {
  if (row == nullptr) return row;
  for (int w : {kRowPmt, kRowAudio, kRowVideo, kRowAudioType, kRowVideoType, kRowPcr, kRowSt,
                kRowSi, kRowServiceId})
    row->word[w] = 0xFFFF;
  return row;
}

void KVO_PVL_VIDIRIZOZ_PROCESS_SetDisplaySize(int width, int height) {
  g_ps.display_width = width;
  g_ps.display_height = height;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_GetDisplaySize(int* width, int* height) {
  if (width) *width = g_ps.display_width;
  if (height) *height = g_ps.display_height;
}

// Stores the path unchanged but folds both composite paths into one mode and one result: path 3 is
// kept as output_path 3, with output_mode 2 and a return of 2. Path 1 gives mode 1, and other
// values give mode 0.
int KVO_PVL_VIDIRIZOZ_PROCESS_SetOutputPath(int path) {
  g_ps.output_path = path;
  g_ps.output_mode = path == 1 ? 1 : (path == 2 || path == 3) ? 2 : 0;
  return (path == 2 || path == 3) ? 2 : path;
}
int KVO_PVL_VIDIRIZOZ_PROCESS_GetOutputPath() { return g_ps.output_path; }

// Replaces the whole track list of one side, 0 for main and 1 for sub. The return is 0 for a wrong
// index as well as for success, so callers cannot tell the two apart by it.
int KVO_PVL_VIDIRIZOZ_PROCESS_SetAudioTracks(int index, int count, const int32_t* pids,
                                             const int32_t* types) {
  if (index != 0 && index != 1) {
    printf("[%s:%d] wrong index = %d \n", "KVO_PVL_VIDIRIZOZ_PROCESS_SetAudioTracks", 377, index);
    return 0;
  }
  // Held from the clearing to the last copy, so a reader that takes the same lock never sees a
  // half-filled list.
  std::lock_guard<std::mutex> lock(g_tracks_mutex);
  int32_t* p = index == 0 ? g_ps.main_audio_pids : g_ps.sub_audio_pids;
  int32_t* t = index == 0 ? g_ps.main_audio_types : g_ps.sub_audio_types;
  // A reference, so the clamped count below is written straight into the process state.
  int32_t& n = index == 0 ? g_ps.main_audio_count : g_ps.sub_audio_count;
  // All four slots are cleared first, so a shorter list leaves nothing of the previous one: after
  // four tracks, a new list of two ends with 8191 and type 0 in slots 2 and 3.
  for (int i = 0; i < 4; ++i) {
    p[i] = 8191;
    t[i] = 0;
  }
  // The arrays hold four entries, so the count is clamped before it bounds the copy: 6 becomes 4
  // and -1 becomes 0.
  n = count < 0 ? 0 : (count > 4 ? 4 : count);
  for (int i = 0; i < n && pids != nullptr && types != nullptr; ++i) {
    p[i] = pids[i];
    t[i] = types[i];
  }
  return 0;
}

void KVO_PVL_VIDIRIZOZ_PROCESS_GetLCDDisplaySize(int* width, int* height) {
  // These values stand when the overlay device cannot be opened or queried, so the caller gets a
  // usable size in either case.
  int w = 800, h = 480;
  const int fd = kvo_dev_open("/dev/overlay", O_RDWR);
  uint32_t info[6] = {};
  if (fd < 0 || kvo_dev_ioctl(fd, 20, info) < 0) {
    printf("[%s] overlay_get_info error\n", "KVO_PVL_VIDIRIZOZ_PROCESS_GetLCDDisplaySize");
  } else {
    w = static_cast<int>(info[2]);
    h = static_cast<int>(info[3]);
    printf("[%s] width=%d,height=%d\n", "KVO_PVL_VIDIRIZOZ_PROCESS_GetLCDDisplaySize", w, h);
  }
  // A device that opened but failed the query still has to be closed, hence the test here and not
  // in the success branch.
  if (fd >= 0) kvo_dev_close(fd);
  if (width) *width = w;
  if (height) *height = h;
}

int KVO_PVL_VIDIRIZOZ_PROCESS_IsPlaying() {
  return KVOPvLProc_GetState() == PROC_STATE_PLAYING ? 1 : 0;
}

// Switches the output first, then reads the size that belongs to it, and stores path and size
// last. Kinds 1, 2 and 3 are HDMI, composite NTSC and composite PAL; any other value selects the
// panel. The HDMI and composite kinds block the caller for 200 ms between the switch and the
// query, so the resolution is read after that wait.
int KVO_PVL_VIDIRIZOZ_PROCESS_SetDisplayPath(int kind) {
  int width = 0, height = 0, path = 0;
  switch (kind) {
    case 1:
      KVO_OutputCycle_SelectHdmi();
      usleep(200 * 1000);
      KVO_ExtendDisplay_IsHdmiConnected();
      KVO_ExtendDisplay_GetResolution(&width, &height);
      path = 1;
      break;
    case 2:
    case 3:
      if (kind == 2)
        KVO_OutputCycle_SelectCompositeNtsc();
      else
        KVO_OutputCycle_SelectCompositePal();
      usleep(200 * 1000);
      KVO_ExtendDisplay_GetResolution(&width, &height);
      path = kind;
      break;
    default:
      KVO_OutputCycle_SelectPanel();
      KVO_PVL_VIDIRIZOZ_PROCESS_GetLCDDisplaySize(&width, &height);
      path = 0;
      break;
  }
  KVO_PVL_VIDIRIZOZ_PROCESS_SetOutputPath(path);
  KVO_PVL_VIDIRIZOZ_PROCESS_SetDisplaySize(width, height);
  return 0;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown
// ---------------------------------------------------------------------------
namespace {

int core_three_digit() { return KVO_PVL_VIDIRIZOZ_PROCESS_GetThreeDigit(); }
// The handover search's end: no set when a stop came first (every stop
// command holds the process mutex, held here from the check to the set).
int core_cmd_set(int32_t words[6]) {
  // The set handler takes this mutex again on the same thread, so its own unlock does not let a
  // stop in; the unlock below does. The result is 0 whether the channel was set or not.
  KVO_PVL_VIDIRIZOZ_PROCESS_Lock();
  if (KVOPvLProc_HandOverStopped() != 0) {
    printf("[%s] handover stopped: channel %d not set\n", "KVO_PVL_VIDIRIZOZ_PROCESS_HandOverSet",
           words[0]);
  } else {
    KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set(words);
  }
  KVO_PVL_VIDIRIZOZ_PROCESS_Unlock();
  return 0;
}
int core_show() {
  KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Show();
  return 0;
}

// Called from Init when the service is not standalone and the output is composite (2, 0) or HDMI
// (1, 1). output_mode is the same number that Init stores in the process state.
void set_output_properties(int output_mode, int detected) {
  prop_set("kvo.display.output.stb", 1);
  prop_set("persist.sys.output_mode", output_mode);
  prop_set("persist.sys.hdmi_resolution", 0);
  prop_set("persist.sys.hdmi_detected_res", detected);
  prop_set("persist.sys.composite_mode", 0);
  prop_set("persist.sys.component_mode", 0);
}

}  // namespace

// Holds function pointers alone, so every call returns an equal table.
ProcCoreCallbacks kvo_process_core_callbacks() {
  ProcCoreCallbacks core{};
  core.set_audio_tracks = KVO_PVL_VIDIRIZOZ_PROCESS_SetAudioTracks;
  core.three_digit_number = core_three_digit;
  core.cmd_set = core_cmd_set;
  core.cmd_show = core_show;
  core.update_set = KVO_PVL_VIDIRIZOZ_PROCESS_UpdateSet;
  core.search_ended = KVO_PVL_VIDIRIZOZ_PROCESS_SearchEnded;
  core.waiting_set = KVO_PVL_VIDIRIZOZ_PROCESS_RunWaitingSet;
  return core;
}

namespace {

// False when the layer cannot run (its threads did not start).
bool start_process_layer(int country) {
  // Options and callbacks go in before KVOPvLProc_Init, because that call starts the layer's
  // threads, which may need both.
  ProcOptions po;
  po.strength_f_to_1 = g_options.strength_f_to_1;
  po.strength_1_to_f = g_options.strength_1_to_f;
  po.count_f_to_1 = g_options.count_f_to_1;
  po.count_1_to_f = g_options.count_1_to_f;
  po.standalone = g_options.standalone;
  KVOPvLProc_SetOptions(po);
  const ProcCoreCallbacks core = kvo_process_core_callbacks();
  KVOPvLProc_RegisterCore(&core);
  // A tuner that does not open leaves the layer idle: every set then answers
  // 120 with 0.
  const int rc = KVOPvLProc_Init(country);
  // Three outcomes: below 0 ends the start-up, 0 is success, and above 0 means no tuner but a
  // service that still runs and answers commands.
  if (rc < 0) {
    printf("[%s] the process layer's threads did not start: the service ends\n",
           "KVO_PVL_VIDIRIZOZ_PROCESS_Init");
    return false;
  }
  if (rc != 0)
    printf("[%s] the tuner did not open: sets will answer 0\n", "KVO_PVL_VIDIRIZOZ_PROCESS_Init");
  KVOPvLEvent_Init();
  // Passes on the mode and size from the process state, so Init has to settle the display before
  // it calls this function.
  KVOPvLProc_SetDisplay(g_ps.output_mode, g_ps.display_width, g_ps.display_height);
  return true;
}

}  // namespace

// Resets the state, settles the display, starts the process layer, then the captions and the
// command list. The order matters, since the layer is told the display size as it starts. Returns
// 0, or -1 when the layer's threads did not start; running then stays 0.
int KVO_PVL_VIDIRIZOZ_PROCESS_Init(int country) {
  g_ps = ProcessState{};
  g_ps.audio_track_count = -1;
  g_ps.volume = 50;
  g_ps.dual_decoding = g_options.not_dual_dec > 0 ? 0 : 1;
  g_ps.channel = -1;
  g_ps.service_id = -1;
  g_ps.db_index = -1;
  g_ps.country = country;
  init_process_mutex();
  KVO_Init_Mute_GPIO(g_options.mute_gpio_port, g_options.mute_gpio_pol);
  // A mode reported by the device overrides -vout: 1 or 4 forces 2, 2 or 5 forces 1, and other
  // modes leave the option alone.
  const int mode = kvo_display_extend_device_get_dispoutput_mode_init();
  if (mode == 1 || mode == 4) g_options.vout = 2;
  if (mode == 2 || mode == 5) g_options.vout = 1;
  // vout and the kind used by SetDisplayPath number the outputs differently: vout 0 is kind 0
  // (panel), 1 is kind 2 (composite NTSC), and the rest is kind 1 (HDMI). A device mode of 5 thus
  // gives vout 1 and kind 2.
  const int kind = g_options.vout == 0 ? 0 : (g_options.vout == 1 ? 2 : 1);
  // Standalone, the service switches the output itself. Otherwise composite and HDMI are just
  // recorded with a fixed size and published as properties, while the panel still goes through
  // SetDisplayPath to read its real size.
  if (g_options.standalone > 0) {
    KVO_OutputCycle_InitDefault();
    KVO_ExtendDisplay_SelectOutputDefault(kind);
    usleep(200 * 1000);
    KVO_PVL_VIDIRIZOZ_PROCESS_SetDisplayPath(kind);
  } else if (g_options.vout == 0) {
    KVO_PVL_VIDIRIZOZ_PROCESS_SetDisplayPath(0);
  } else if (g_options.vout == 1) {
    KVO_PVL_VIDIRIZOZ_PROCESS_SetDisplaySize(720, 480);
    g_ps.output_path = 2;
    g_ps.output_mode = 2;
    set_output_properties(2, 0);
  } else if (g_options.vout == 2) {
    KVO_PVL_VIDIRIZOZ_PROCESS_SetDisplaySize(1920, 1080);
    g_ps.output_path = 1;
    g_ps.output_mode = 1;
    set_output_properties(1, 1);
  }
  if (!start_process_layer(country)) return -1;
  subtitle_display_enable(1);
  subtitle_demux_select_subtitle_lang(1);
  subtitle_demux_select_superimpose_lang(1);
  // The caption settings live in three places, the caption modules, this state and the process
  // layer, and start-up sets them all to 1 so that they agree.
  g_ps.caption_display = g_ps.caption_lang = g_ps.superimpose_lang = 1;
  KVOPvLProc_SetSubtitle(1, 1, 1);
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Init();
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetModuleID(7);
  // Set near the end, once everything above has started: ProcMessage returns running to its caller
  // after each command.
  g_ps.running = g_ps.running2 = 1;
  KVOPvLProc_SetServiceAlive(1);
  return 0;
}

// Each watchdog step names the stage about to run, so it must come before that stage. The process
// mutex is destroyed after the layer, the events and the command list have ended, because
// destroying a mutex that is still held is undefined.
int KVO_PVL_VIDIRIZOZ_PROCESS_Deinit() {
  KVO_OutputCycle_Reset();
  kvo_shutdown_watchdog_step("KVOPvLProc_DeInit");
  KVOPvLProc_DeInit();
  kvo_shutdown_watchdog_step("KVOPvLEvent_DeInit");
  KVOPvLEvent_DeInit();
  kvo_shutdown_watchdog_step("the end of the service");
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Deinit();
  pthread_mutex_destroy(&g_mutex);
  g_ps.running = g_ps.running2 = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------
int KVO_PVL_VIDIRIZOZ_PROCESS_ProcMessage() {
  // Nothing from the console: the main loop waits next (for a datagram, a
  // console command or a stop signal, whichever comes first).
  CommandMessage* m = kvo_process_next_command();
  // An empty list is no reason to stop: the caller gets the running flag, as after a command.
  if (m == nullptr) return g_ps.running;
  // A payload shorter than the code's poster writes is never handed to a
  // handler (they read fixed words).
  const int32_t need = kvo_process_min_payload(m->code);
  if (need > 0 && (m->payload == nullptr || m->size < need)) {
    printf("[%s] command %d dropped: payload of %d bytes, %d expected\n",
           "KVO_PVL_VIDIRIZOZ_PROCESS_ProcMessage", m->code, m->size, need);
  } else {
    kvo_process_run_local(m->code, m->payload);
  }
  // Runs after the handler, so the poster sees the result words written into the payload, and
  // before the message is freed. It is called for a dropped command too, so a callback does not
  // prove that the handler ran. With a flag set or a size below 1 it gets a null payload.
  if (m->callback != nullptr) {
    if (m->flag != 0 || m->size < 1)
      m->callback(nullptr, m->size, m->flag);
    else
      m->callback(m->payload, m->size, 0);
  }
  // The message popped from the list belongs to this function, which frees it on both the handled
  // and the dropped path.
  KVO_Msg_Free(m);
  // Read again after the handler, so a change it made to the flag reaches the caller in this same
  // call.
  return g_ps.running;
}

// The transport's counterpart of ProcMessage, with the same length check. It returns 1 on every
// path, including drops, so the result says nothing about whether a handler ran.
int kvo_ipc_pvl_vidirizoz_player_dispatch(int32_t code, int32_t* payload, int32_t length) {
  const int32_t need = kvo_process_min_payload(code);
  if (need > 0 && (payload == nullptr || length < need)) {
    printf("[%s] command %d dropped: payload of %d bytes, %d expected\n",
           "kvo_ipc_pvl_vidirizoz_player_dispatch", code, length, need);
    return 1;
  }
  // Nonzero covers both 1 (ran) and -1 (a value out of range). A refused query is therefore still
  // answered, with the payload as it stands, and its sender is not left waiting for a reply.
  if (kvo_process_run_transport(code, payload) != 0) {
    // The queries answer with their filled payload.
    const kvo::cmd::Command* c = kvo::cmd::find(code);
    if (c != nullptr && c->replies) {
      // The reply reuses the request's buffer and code. Its size comes from the command table and
      // not from the received length, which may be longer.
      const int s = kvo_ipc_pvl_vidirizoz_player_get_socket(0);
      IPC_Send_Message(6, payload, c->bytes(), code, s, 0, 2);
    }
  } else {
    // A code without a handler, or one only the console may run: counted
    // with the transport's other drops.
    char line[128];
    std::snprintf(line, sizeof line, "[%s] command %d dropped: not a command of the transport",
                  "kvo_ipc_pvl_vidirizoz_player_dispatch", code);
    kvo_ipc_player_drop(line);
  }
  return 1;
}

int32_t kvo_process_min_payload(int32_t code) {
  // Zero or less from the table becomes 0, which both dispatchers read as "nothing to check", so
  // such a code passes even with a null payload.
  const int32_t n = kvo::cmd::payload_bytes(code);
  return n > 0 ? n : 0;
}
