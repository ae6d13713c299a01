// The service's dispatch: one handler bound to every code of the command
// table. Whether a code runs from the local list, from the transport or from
// both is the table's; a code of the table without a handler here, or a
// handler for a code the table lacks, does not compile. Whichever door a
// command came through, its values are checked against the table of values
// before its handler runs.
#include <cstdint>

#include "client/cmd_table.h"
#include "client/kvo_cmd_process.h"
#include "service/core/command_values.h"
#include "service/core/handlers.h"
#include "service/core/handlers_internal.h"
#include "service/core/process_core.h"

namespace {

// Codes whose handler takes no payload.
template <void (*F)()>
void without_payload(int32_t*) {
  F();
}

struct Binding {
  int32_t code;
  void (*handler)(int32_t*);
};

// clang-format off
constexpr Binding kBindings[] = {
    {KVO_CMD_PLAYSTOP,                  without_payload<KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_PlayStop>},
    {KVO_CMD_SCAN,                      KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Scan},
    {KVO_CMD_SET,                       KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set},
    {KVO_CMD_SET2,                      KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set2},
    {KVO_CMD_EXIT,                      without_payload<KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Exit>},
    {KVO_CMD_SCANSTOP,                  KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_ScanStop},
    {KVO_CMD_SCANSINGLE,                KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_ScanSingle},
    {KVO_CMD_PRESET,                    KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Preset},
    {KVO_CMD_SHOW,                      without_payload<KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Show>},
    {KVO_CMD_INFO,                      KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Info},
    {KVO_CMD_EPGUPDATE,                 KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_EPGUpdate},
    {KVO_CMD_HANDOVER,                  KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_HandOver},
    {KVO_CMD_HANDOVERSTOP,              without_payload<KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_HandOverStop>},
    {KVO_CMD_SETSUBTITLE,               KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE},
    {KVO_CMD_SETSUBTITLE_DISPLAY,       KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE_Display},
    {KVO_CMD_SETSUBTITLE_SUBTITLE,      KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE_Subtitle},
    {KVO_CMD_SETSUBTITLE_SUPERIMPOSE,   KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE_SuperImpose},
    {KVO_CMD_ENABLEDUALCHANNEL,         KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_EnableDualChannel},
    {KVO_CMD_SETDUALCHANNEL,            KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetDualChannel},
    {KVO_CMD_GETSIGNALSTRENGTH,         KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_GetSignalStrength},
    {KVO_CMD_SETCHANNELDBINDEX,         KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetChannelDBIndex},
    {KVO_CMD_SETVIDEOOUTPUTPATH,        KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetVideoOutputPath},
    {KVO_CMD_SETSCREENMODE,             KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetScreenMode},
    {KVO_CMD_SETAUDIOTRACK,             KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioTrack},
    {KVO_CMD_SETAUDIOMODE,              KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioMode},
    {KVO_CMD_SETAUDIOVOLUME,            KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioVolume},
    {KVO_CMD_SETAUDIOMUTE,              KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioMute},
    {KVO_CMD_GETSERVICETIMEINFO,        KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_GetServiceTimeInfo},
    {KVO_CMD_GETCOUNTRYCODEINFO,        KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_GetCountryCodeInfo},
    {KVO_CMD_CLEARFB,                   without_payload<KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_ClearFB>},
    {KVO_CMD_SETPARENTALLOCK,           KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetParentalLock},
    {KVO_CMD_SETAGERATE,                KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAgeRateForParentalLock},
    {KVO_CMD_SETAREAPREFECTUREREGIONID, KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAreaPrefectureRegionID},
    {KVO_CMD_DELETEALLDB,               KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_DeleteAllDB},
    {KVO_CMD_DELETECHANNELDB,           KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_DeleteChannelDB},
    {KVO_CMD_NOTIFYGUISTATUS,           KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_NotifyGUIStatus},
    {KVO_CMD_HOOKMALLOCINFO,            KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_HookMallocInfo},
    {KVO_CMD_LOGSIGNALSTATUS,           KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_LogSignalStatus},
    {KVO_CMD_SETVIDEODISPLAYCONFIG,     KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetVideoDisplayConfig},
    {KVO_CMD_SETRESOLUTION,             KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetResolution},
    {KVO_CMD_SETTUNERPOWER,             KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetTunerPower},
};
// clang-format on

constexpr int bindings_of(int32_t code) {
  int n = 0;
  for (const Binding& b : kBindings)
    if (b.code == code) ++n;
  return n;
}

constexpr bool every_command_bound_once() {
  for (const kvo::cmd::Command& c : kvo::cmd::kCommands)
    if (bindings_of(c.code) != 1) return false;
  return true;
}

constexpr bool every_binding_a_command() {
  for (const Binding& b : kBindings)
    if (kvo::cmd::index_of(b.code) < 0) return false;
  return true;
}

static_assert(every_command_bound_once(),
              "a code of the command table has no handler, or more than one");
static_assert(every_binding_a_command(), "a handler is bound to a code the command table lacks");

const Binding* binding_of(int32_t code) {
  for (const Binding& b : kBindings)
    if (b.code == code) return &b;
  return nullptr;
}

// Handlers of codes without payload still get a word to write into.
int32_t g_scratch[8];

// 1 the handler ran, -1 a value was out of range (refused with its line and
// answer, nothing ran), 0 the code has no handler through this door.
int run(int32_t code, int32_t* payload, bool (*route)(kvo::cmd::Via), const char* door) {
  const kvo::cmd::Command* c = kvo::cmd::find(code);
  const Binding* b = binding_of(code);
  if (c == nullptr || b == nullptr || b->handler == nullptr || !route(c->via)) return 0;
  int32_t* words = payload != nullptr ? payload : g_scratch;
  if (!kvo::cmd::take_values(code, words, door)) return -1;
  b->handler(words);
  return 1;
}

}  // namespace

int kvo_process_run_local(int32_t code, int32_t* payload) {
  return run(code, payload, kvo::cmd::runs_local, "KVO_PVL_VIDIRIZOZ_PROCESS_ProcMessage");
}

int kvo_process_run_transport(int32_t code, int32_t* payload) {
  return run(code, payload, kvo::cmd::runs_over_transport, "kvo_ipc_pvl_vidirizoz_player_dispatch");
}

int kvo_process_routes(int32_t code) {
  const kvo::cmd::Command* c = kvo::cmd::find(code);
  if (c == nullptr || binding_of(code) == nullptr) return 0;
  return (kvo::cmd::runs_local(c->via) ? 1 : 0) | (kvo::cmd::runs_over_transport(c->via) ? 2 : 0);
}
