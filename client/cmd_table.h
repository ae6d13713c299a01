// The command table: every command code the two programs exchange, once.
//
// Per command: its code (the name of kvo_cmd_process.h), its poster's name
// (the part after KVO_PVL_VIDIRIZOZ_CMD_PROCESS_), the payload its poster
// sends in 32-bit words, and through which of the service's dispatchers it
// runs. The posters take their payload size from here, the user interface's
// half of the transport its accepted codes, and the service's dispatch binds
// one handler to every code of the table (checked when the service compiles).
//
// To add a command: its code in kvo_cmd_process.h, a row here, its poster,
// and its handler bound in the service's dispatch table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "client/kvo_cmd_process.h"

namespace kvo::cmd {

// Through which of the service's dispatchers a code runs: the local command
// list (the serial console) and/or the transport (the user interface).
enum class Via : uint8_t {
  kLocal = 1,
  kTransport = 2,
  kBoth = 3,
};

constexpr bool runs_local(Via v) { return (static_cast<uint8_t>(v) & 1) != 0; }
constexpr bool runs_over_transport(Via v) { return (static_cast<uint8_t>(v) & 2) != 0; }

struct Command {
  int32_t code;
  std::string_view name;  // the poster's name without its prefix
  int32_t words;          // payload words the poster sends (0: no payload)
  Via via;
  // The service answers with a reply datagram carrying the filled payload.
  bool replies = false;
  // The user interface's half of the transport refuses it although the
  // service would run it from the transport.
  bool ui_refuses = false;

  constexpr int32_t bytes() const { return words * 4; }
  constexpr bool ui_sends() const { return runs_over_transport(via) && !ui_refuses; }
};

// clang-format off
inline constexpr Command kCommands[] = {
    {KVO_CMD_PLAYSTOP,                  "PlayStop",                   1, Via::kBoth},
    {KVO_CMD_SCAN,                      "Scan",                       5, Via::kBoth},
    {KVO_CMD_SET,                       "Set",                        6, Via::kBoth},
    {KVO_CMD_SET2,                      "Set2",                       6, Via::kBoth},
    {KVO_CMD_EXIT,                      "Exit",                       1, Via::kBoth},
    {KVO_CMD_SCANSTOP,                  "ScanStop",                   1, Via::kBoth},
    {KVO_CMD_SCANSINGLE,                "ScanSingle",                 4, Via::kBoth},
    {KVO_CMD_PRESET,                    "Preset",                     2, Via::kLocal},
    {KVO_CMD_SHOW,                      "Show",                       0, Via::kLocal},
    {KVO_CMD_INFO,                      "Info",                       1, Via::kBoth, false, true},
    {KVO_CMD_EPGUPDATE,                 "EPGUpdate",                  5, Via::kBoth},
    {KVO_CMD_HANDOVER,                  "HandOver",                   2, Via::kBoth},
    {KVO_CMD_HANDOVERSTOP,              "HandOverStop",               1, Via::kBoth},
    {KVO_CMD_SETSUBTITLE,               "SetSUBTITLE",                4, Via::kBoth},
    {KVO_CMD_SETSUBTITLE_DISPLAY,       "SetSUBTITLE_Display",        2, Via::kBoth},
    {KVO_CMD_SETSUBTITLE_SUBTITLE,      "SetSUBTITLE_Subtitle",       2, Via::kBoth},
    {KVO_CMD_SETSUBTITLE_SUPERIMPOSE,   "SetSUBTITLE_SuperImpose",    2, Via::kBoth},
    {KVO_CMD_ENABLEDUALCHANNEL,         "EnableDualChannel",          2, Via::kBoth},
    {KVO_CMD_SETDUALCHANNEL,            "SetDualChannel",             2, Via::kLocal},
    {KVO_CMD_GETSIGNALSTRENGTH,         "GetSignalStrength",          1, Via::kLocal},
    {KVO_CMD_SETCHANNELDBINDEX,         "SetChannelDBIndex",          2, Via::kBoth},
    {KVO_CMD_SETVIDEOOUTPUTPATH,        "SetVideoOutputPath",         2, Via::kLocal},
    {KVO_CMD_SETSCREENMODE,             "SetScreenMode",              2, Via::kBoth},
    {KVO_CMD_SETAUDIOTRACK,             "SetAudioTrack",              2, Via::kBoth},
    {KVO_CMD_SETAUDIOMODE,              "SetAudioMode",               2, Via::kBoth},
    {KVO_CMD_SETAUDIOVOLUME,            "SetAudioVolume",             2, Via::kBoth},
    {KVO_CMD_SETAUDIOMUTE,              "SetAudioMute",               2, Via::kBoth},
    {KVO_CMD_GETSERVICETIMEINFO,        "GetServiceTimeInfo",         8, Via::kTransport, true},
    {KVO_CMD_GETCOUNTRYCODEINFO,        "GetCountryCodeInfo",         2, Via::kBoth, true},
    {KVO_CMD_CLEARFB,                   "ClearFB",                    1, Via::kLocal},
    {KVO_CMD_SETPARENTALLOCK,           "SetParentalLock",            2, Via::kBoth},
    {KVO_CMD_SETAGERATE,                "SetAgeRateForParentalLock",  2, Via::kBoth},
    {KVO_CMD_SETAREAPREFECTUREREGIONID, "SetAreaPrefectureRegionID",  2, Via::kBoth},
    {KVO_CMD_DELETEALLDB,               "DeleteAllDB",                1, Via::kBoth},
    {KVO_CMD_DELETECHANNELDB,           "DeleteChannelDB",            2, Via::kBoth},
    {KVO_CMD_NOTIFYGUISTATUS,           "NotifyGUIStatus",            2, Via::kBoth},
    {KVO_CMD_HOOKMALLOCINFO,            "HookMallocInfo",             6, Via::kLocal},
    {KVO_CMD_LOGSIGNALSTATUS,           "LogSignalStatus",            3, Via::kLocal},
    {KVO_CMD_SETVIDEODISPLAYCONFIG,     "SetVideoDisplayConfig",      4, Via::kTransport},
    {KVO_CMD_SETRESOLUTION,             "SetResolution",              6, Via::kTransport},
    {KVO_CMD_SETTUNERPOWER,             "SetTunerPower",              2, Via::kBoth},
};
// clang-format on

// Codes the user interface's half of the transport passes though no command
// of the table posts them (the service drops them as unknown).
inline constexpr int32_t kUiSendsUnlisted[] = {3};

// The index of a code's row, or -1. The compile-time checks use the index:
// an address compared with null is no constant expression where the
// sanitizers instrument the build.
constexpr int index_of(int32_t code) {
  for (size_t i = 0; i < std::size(kCommands); ++i)
    if (kCommands[i].code == code) return static_cast<int>(i);
  return -1;
}

// The row of a code, or null.
constexpr const Command* find(int32_t code) {
  const int i = index_of(code);
  return i >= 0 ? &kCommands[i] : nullptr;
}

// The payload bytes a code's poster sends, or -1 for a code without a row.
constexpr int32_t payload_bytes(int32_t code) {
  const int i = index_of(code);
  return i >= 0 ? kCommands[i].bytes() : -1;
}

// Whether the user interface's half of the transport passes a code.
constexpr bool ui_sends(int32_t code) {
  for (int32_t u : kUiSendsUnlisted)
    if (u == code) return true;
  const int i = index_of(code);
  return i >= 0 && kCommands[i].ui_sends();
}

namespace detail {
constexpr bool codes_and_names_unique() {
  for (const Command& a : kCommands) {
    int same = 0;
    for (const Command& b : kCommands)
      if (a.code == b.code || a.name == b.name) ++same;
    if (same != 1) return false;
  }
  for (int32_t u : kUiSendsUnlisted)
    if (index_of(u) >= 0) return false;
  return true;
}
constexpr bool rows_sound() {
  for (const Command& c : kCommands)
    if (c.words < 0 || c.name.empty() || (c.replies && !runs_over_transport(c.via))) return false;
  return true;
}
}  // namespace detail

static_assert(detail::codes_and_names_unique(), "a command code or name appears twice");
static_assert(detail::rows_sound(), "a command row is malformed");

}  // namespace kvo::cmd
