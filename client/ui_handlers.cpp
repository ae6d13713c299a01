// The handlers of every notification and reply, and the user interface's
// dispatcher that the transport's receive thread calls.
#include <cstdio>
#include <cstring>

#include "client/kvo_cmd_process.h"
#include "common/kvo_log_repeat.h"
#include "client/kvo_ui_db_hooks.h"
#include "client/kvo_ui_state.h"
#include "client/kvo_ui_types.h"
#include "client/ui_state_internal.h"
#include "tuner/channel_plan/channel_plan.h"

using namespace kvo::ui;

namespace {

// A flood of one notification (or of bad ones) prints at most this many of
// its lines a second, then the count of the others.
constexpr unsigned kLinesASecond = 50;
// Each limiter counts one source of lines, so a flood of search progress can't use up the
// allowance of the logo or handover lines. The dropped and unknown limiters are shared by all
// codes that the dispatcher turns away.
KvoLogRepeat g_progress_lines("[KVO_PVL_VIDIRIZOZ_UI_SearchProgress]", kLinesASecond);
KvoLogRepeat g_logo_lines("[UI_NotifyLogoImageUpdated]", kLinesASecond);
KvoLogRepeat g_handover_progress_lines("[KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERProgressMessage]",
                                       kLinesASecond);
KvoLogRepeat g_dropped_lines("[kvo_ipc_ui_dispatch] dropped", kLinesASecond);
KvoLogRepeat g_unknown_lines("[kvo_ipc_ui_dispatch] unknown", kLinesASecond);

// The format must take a string and two integers, in that order, because the arguments are passed
// on as they are. The flush makes the line appear at once even when stdout is a pipe or a file.
void say(const char* format, const char* name, int line, int32_t value) {
  std::printf(format, name, line, value);
  std::fflush(stdout);
}

// The label and "%3d.%3d" frequency text of plan entry i into two 32-byte
// slots; both stay empty outside the plan.
void plan_texts(int32_t i, char* label, char* frequency) {
  // Clearing comes before the lookup, so that the early return leaves two empty strings and not
  // the text of the channel shown before.
  std::memset(label, 0, 32);
  std::memset(frequency, 0, 32);
  // The table follows the country code stored at this moment. No lock is taken here: both callers
  // already hold the state lock, which can't be taken twice, and the code is read as a single
  // word.
  const CountryChannelTable* t = ChannelPlanCountryTable(load(g_state.country_code));
  if (!t || i < 0 || i >= t->entry_count) return;
  copy_text(label, 32, t->entries[i].label);
  const int32_t khz = t->entries[i].frequency;
  // The frequency is split at the thousands: 557143 gives 557 and 143, printed as "557.143".
  std::snprintf(frequency, 32, "%3d.%3d", khz / 1000, khz % 1000);
}

// Last step of each notification handler. The hook gets the payload as it arrived, with the size
// that belongs to the code, since handlers aren't told the received length. Call it after the
// state is stored, so that a hook reading the getters finds the new values, and outside any
// StateLock scope, because a hook that calls a locking getter would otherwise block on its own
// thread.
int32_t finish(int32_t code, const int32_t* payload) {
  call_hook(code, 3, payload, kvo_notify_payload_size(code));
  return 0;
}

}  // namespace

extern "C" {

// The unnamed first parameter is there to fit the dispatcher's Handler type; the dispatcher passes
// 3 in it.
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifySearchingDone(int32_t, const int32_t* payload) {
  store(g_state.state, 6);
  return finish(116, payload);
}

// Unlike notification 116, this one leaves the state word as it is and only tells the hook.
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifySearchingSingleDone(int32_t, const int32_t* payload) {
  return finish(117, payload);
}

// Payload words 0 and 1 are the plan indexes that bound the scan. SearchProgress later compares
// each reported channel with them, so they have to be in place before progress can move the
// scanned index.
int32_t KVO_PVL_VIDIRIZOZ_UI_SearchMinMaxFrequencyInfoIndex(int32_t, const int32_t* payload) {
  {
    StateLock lock;
    g_state.scanned.min_index = payload[0];
    g_state.scanned.max_index = payload[1];
    // Slots 2 and 3 hold the label and frequency of the lower bound; slots 0 and 1 are left to
    // SearchProgress.
    plan_texts(payload[0], g_state.scanned.text[2], g_state.scanned.text[3]);
  }
  return finish(118, payload);
}

// Takes over one progress report: the counters, the channel to show next and the list of found
// services all change under one lock, so a snapshot never mixes two reports. The hook runs after
// the lock is released.
int32_t KVO_PVL_VIDIRIZOZ_UI_SearchProgress(int32_t, const int32_t* payload) {
  const auto* p = reinterpret_cast<const SearchProgressPayload*>(payload);
  // This is 0 when the country has no plan, and then no channel passes the range test below.
  const int32_t plan_count = KVO_UI_ISDBT_Get_ChannelTableCount();
  int32_t n = p->count;
  // The dispatcher already rejects larger counts, but this function is exported and can be called
  // directly, so the copy loop gets its own bound against writing past the found array.
  if (n > KVO_FOUND_SERVICE_MAX) n = KVO_FOUND_SERVICE_MAX;
  {
    StateLock lock;
    g_state.search_progress = p->progress;
    g_state.fullseg_found_count = p->fullseg_total;
    g_state.oneseg_found_count = p->oneseg_total;
    const int32_t c = p->channel;
    // The text shown is that of the channel after the reported one. With bounds 13 and 20, a
    // report for 19 moves the index to 20, while a report for 20 fails the test and leaves it
    // there, so the index never passes max_index. If c + 1 is already outside the plan, plan_texts
    // leaves both texts empty.
    if (c >= 0 && c < plan_count && g_state.scanned.min_index <= c &&
        c < g_state.scanned.max_index) {
      g_state.scanned.index = c + 1;
      plan_texts(c + 1, g_state.scanned.text[0], g_state.scanned.text[1]);
    }
    g_state.found_service_count = n;
    // Only the first n entries are rewritten; those behind them keep what an earlier report left,
    // so readers have to go by found_service_count. A count below 1 wipes the whole list instead.
    if (n >= 1) {
      for (int32_t i = 0; i < n; ++i) {
        const FoundServiceEntry& in = p->entries[i];
        FoundServiceEntry& e = g_state.found[i];
        e.remoconID = in.remoconID;
        e.channelNumber = in.channelNumber;
        e.threedigitNumber = in.threedigitNumber;
        e.serviceType = in.serviceType;
        e.serviceID = in.serviceID;
        std::memset(e.name, 0, sizeof e.name);
        // Copying one byte less than the array leaves the last zero of the memset in place, so the
        // stored name is terminated even if the incoming one fills its field.
        if (in.name[0] != '\0') std::memcpy(e.name, in.name, sizeof e.name - 1);
      }
    } else {
      std::memset(g_state.found, 0, sizeof g_state.found);
    }
    // One allowance covers the whole list, so a list is printed complete or not at all.
    if (n > 0 && g_progress_lines.allow()) {
      for (int32_t i = 0; i < n; ++i) {
        const FoundServiceEntry& e = g_state.found[i];
        std::printf("[%s] Found[%d] [%d]- RMT(%d)NO(%d)Type(%d)ID(%d) %s \n",
                    "KVO_PVL_VIDIRIZOZ_UI_SearchProgress", n, i, e.remoconID, e.threedigitNumber,
                    e.serviceType, e.serviceID, e.name);
      }
    }
    std::fflush(stdout);
  }
  return finish(119, payload);
}

int32_t KVO_PVL_VIDIRIZOZ_UI_NotifySetDone(int32_t, const int32_t* payload) {
  store(g_state.state, 2);
  return finish(120, payload);
}

// Besides the new state, both database flags are lowered, so an update announced during the
// playback just stopped isn't taken for a new one. The stored database indexes stay.
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyStopPlayDone(int32_t, const int32_t* payload) {
  store(g_state.state, 4);
  store(g_state.db_updated_on_air, 0);
  store(g_state.db_updated_on_handover, 0);
  return finish(121, payload);
}

// The found channel goes back to 0, so the result of the stopped handover doesn't linger for the
// next one.
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyStopHandOverDone(int32_t, const int32_t* payload) {
  store(g_state.state, 10);
  store(g_state.handover_found_channel, 0);
  return finish(122, payload);
}

// Changes no state here; the hook is the only receiver of this event.
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyDeleteAllDBDone(int32_t, const int32_t* payload) {
  return finish(123, payload);
}

int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyDeleteChannelDBDone(int32_t, const int32_t* payload) {
  return finish(124, payload);
}

// Three separate word stores without the lock, matching the getters, which read each of these
// words on its own.
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifySignalStatus(int32_t, const int32_t* payload) {
  store(g_state.signal_valid, payload[0]);
  store(g_state.signal_level, payload[1]);
  store(g_state.signal_strength, payload[2]);
  return finish(125, payload);
}

int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyEpgUpdateDone(int32_t, const int32_t* payload) {
  const KvoUiDbReaders* r = KVO_UI_ISDBT_GetDbReaders();
  // The present event is refreshed before the hook runs, so a hook that reads it gets the new
  // data. Before the readers are installed the refresh is skipped and the hook is still called.
  if (r && r->set_current_epg_info) r->set_current_epg_info();
  return finish(126, payload);
}

int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyEPGUpdated(int32_t, const int32_t* payload) {
  KVO_UI_ISDBT_Set_CurrentEPGInfo_IsUpdated(1);
  return finish(127, payload);
}

int32_t UI_NotifyLogoImageUpdated(int32_t, const int32_t* payload) {
  // Only the printing is limited; the flag and the hook follow every notification.
  if (g_logo_lines.allow()) {
    std::printf("[UI_NotifyLogoImageUpdated] iType %d Cmd->type %d\n", payload[0], payload[0]);
    std::fflush(stdout);
  }
  // The flag only goes from 0 to 1, so any other nonzero value set through
  // KVO_UI_ISDBT_Set_LogoImageUpdated is kept.
  if (load(g_state.logo_updated) == 0) store(g_state.logo_updated, 1);
  return finish(128, payload);
}

int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyServiceTimeInfo(int32_t, const int32_t* payload) {
  {
    // The time spans several words, and the lock keeps a reader from pairing, say, the old hour
    // with the new minute.
    StateLock lock;
    std::memcpy(&g_state.service_time, payload, sizeof g_state.service_time);
  }
  return finish(130, payload);
}

int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyParentalStatus(int32_t, const int32_t* payload) {
  {
    StateLock lock;
    std::memcpy(g_state.parental_status, payload, sizeof g_state.parental_status);
  }
  return finish(131, payload);
}

int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyChangeDualChannel(int32_t, const int32_t* payload) {
  store(g_state.dual_channel_state, payload[0]);
  return finish(132, payload);
}

int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyEWSTunerFlag(int32_t, const int32_t* payload) {
  store(g_state.ews_tuner_flag, payload[0]);
  return finish(133, payload);
}

int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERMessage(int32_t, const int32_t* payload) {
  store(g_state.handover_status, payload[0]);
  // A status of 0 carries no channel: payload {1, 25} stores status 1 and channel 25, while {0,
  // 25} stores only the status and keeps the channel found before.
  if (payload[0] != 0) store(g_state.handover_found_channel, payload[1]);
  return finish(134, payload);
}

int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERProgressMessage(int32_t, const int32_t* payload) {
  if (g_handover_progress_lines.allow())
    say("[%s:%d] ChannelNo(%d)\n", "KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERProgressMessage", 748,
        payload[0]);
  store(g_state.handover_progress_channel, payload[0]);
  return finish(135, payload);
}

// One notification updates both the channel being tried and the channel found, whereas 135 moves
// only the first.
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERFoundChannel(int32_t, const int32_t* payload) {
  store(g_state.handover_progress_channel, payload[0]);
  store(g_state.handover_found_channel, payload[1]);
  return finish(136, payload);
}

// The flag stays raised until notification 121 lowers it.
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyChannelDBUpdated_OnHandOver(int32_t, const int32_t* payload) {
  store(g_state.db_updated_on_handover, 1);
  store(g_state.db_index_on_handover, payload[0]);
  return finish(137, payload);
}

int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyChannelDBUpdated_OnAirPlay(int32_t, const int32_t* payload) {
  store(g_state.db_updated_on_air, 1);
  store(g_state.db_index_on_air, payload[0]);
  return finish(138, payload);
}

// Overwrites all the words at once, including the -1 that KVO_UI_ISDBT_Reset_ChannelInfo puts
// there.
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyChannelInfoUpdated(int32_t, const int32_t* payload) {
  {
    StateLock lock;
    std::memcpy(g_state.channel_info, payload, sizeof g_state.channel_info);
  }
  return finish(139, payload);
}

int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyChannelAudioTotalChanged(int32_t, const int32_t* payload) {
  store(g_state.audio_track_total, payload[0]);
  return finish(140, payload);
}

int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyServiceAlive(int32_t, const int32_t* payload) {
  store(g_state.service_alive, payload[0]);
  return finish(141, payload);
}

int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyEWSMessage(int32_t, const int32_t* payload) {
  {
    StateLock lock;
    std::memcpy(g_state.ews_message, payload, sizeof g_state.ews_message);
  }
  return finish(142, payload);
}

// The block is stored as raw bytes; KVO_UI_ISDBT_FormatSignalInfo later reads a TunerSignalInfo
// out of it from byte 12.
int32_t KVO_PVL_VIDIRIZOZ_UI_NotifyInfoBlock(int32_t, const int32_t* payload) {
  {
    StateLock lock;
    std::memcpy(g_state.signal_info_block, payload, sizeof g_state.signal_info_block);
  }
  return finish(143, payload);
}

// One entry point for both directions: dest 1 or 2 sends the request, and dest 3, passed by the
// dispatcher, delivers the reply. Any other dest, or a reply without payload, returns -1 and
// changes nothing.
int32_t KVO_PVL_VIDIRIZOZ_UI_GetServiceTimeInfo(int32_t dest, const int32_t* payload) {
  if (dest == 1 || dest == 2) return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetServiceTimeInfo(dest);
  if (dest != 3 || !payload) return -1;
  {
    StateLock lock;
    std::memcpy(&g_state.service_time, payload, sizeof g_state.service_time);
  }
  call_hook(168, 2, payload, 32);
  return 0;
}

int32_t KVO_PVL_VIDIRIZOZ_UI_GetCountryCodeInfo(int32_t dest, const int32_t* payload) {
  if (dest == 1 || dest == 2) return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCountryCodeInfo(dest);
  if (dest != 3 || !payload) return -1;
  // From here on every channel plan lookup uses the new country, so plan indexes kept from before
  // may name other channels.
  store(g_state.country_code, payload[0]);
  call_hook(170, 2, payload, 8);
  return 0;
}

// The buffer must hold 147 bytes; longer text is cut and still terminated. The result is 0 with or
// without a buffer, so it tells nothing about success.
int32_t KVO_UI_ISDBT_FormatSignalInfo(char* buffer) {
  if (!buffer) return 0;
  TunerSignalInfo info;
  {
    StateLock lock;
    // The record is copied out under the lock and formatted after it, which keeps the lock short.
    // memcpy also spares the byte block from needing the alignment of TunerSignalInfo.
    std::memcpy(&info, g_state.signal_info_block + 12, sizeof info);
  }
  std::snprintf(buffer, 147,
                "%dkHz tmcc[%d] RSSI[%d] BBLGAIN[%d] RFLGAIN[%d] SNR[%d] VBER[%d] TSPER[%d]",
                info.frequency, info.tmcc_lock, info.rssi, info.bb_loop_gain, info.rf_loop_gain,
                info.snr, info.vber[1], info.tsper[1]);
  return 0;
}

// Entry point for whatever the service sends: kind 2 is a reply, kind 3 a notification, and other
// kinds are ignored. Lengths are checked here because the handlers read payload words without
// knowing how many arrived. Handlers and hook run on the calling thread, so a slow hook holds up
// the next message.
void kvo_ipc_ui_dispatch(int32_t code, int32_t* payload, int32_t kind, int32_t length) {
  if (!payload) return;
  using Handler = int32_t (*)(int32_t, const int32_t*);
  if (kind == 2) {
    // Only codes 168 and 170 have a reply handler; any other reply code gives -1 and is dropped
    // without a line in the log.
    const int32_t need = code == 168 ? 28 : code == 170 ? 4 : -1;
    if (need < 0) return;
    if (length < need) {
      g_dropped_lines.print("[%s] reply %d dropped: %d bytes, %d expected\n", "kvo_ipc_ui_dispatch",
                            code, length, need);
      std::fflush(stdout);
      return;
    }
    (code == 168 ? KVO_PVL_VIDIRIZOZ_UI_GetServiceTimeInfo
                 : KVO_PVL_VIDIRIZOZ_UI_GetCountryCodeInfo)(3, payload);
    return;
  }
  if (kind != 3) return;
  Handler handler = nullptr;
  // Picking the handler first keeps unknown codes, 129 among them, away from the size check and
  // gives them their own message. A new notification needs a case here and a size in
  // kvo_notify_payload_size.
  switch (code) {
    case 116: handler = KVO_PVL_VIDIRIZOZ_UI_NotifySearchingDone; break;
    case 117: handler = KVO_PVL_VIDIRIZOZ_UI_NotifySearchingSingleDone; break;
    case 118: handler = KVO_PVL_VIDIRIZOZ_UI_SearchMinMaxFrequencyInfoIndex; break;
    case 119: handler = KVO_PVL_VIDIRIZOZ_UI_SearchProgress; break;
    case 120: handler = KVO_PVL_VIDIRIZOZ_UI_NotifySetDone; break;
    case 121: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyStopPlayDone; break;
    case 122: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyStopHandOverDone; break;
    case 123: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyDeleteAllDBDone; break;
    case 124: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyDeleteChannelDBDone; break;
    case 125: handler = KVO_PVL_VIDIRIZOZ_UI_NotifySignalStatus; break;
    case 126: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyEpgUpdateDone; break;
    case 127: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyEPGUpdated; break;
    case 128: handler = UI_NotifyLogoImageUpdated; break;
    case 130: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyServiceTimeInfo; break;
    case 131: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyParentalStatus; break;
    case 132: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyChangeDualChannel; break;
    case 133: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyEWSTunerFlag; break;
    case 134: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERMessage; break;
    case 135: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERProgressMessage; break;
    case 136: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyHANDOVERFoundChannel; break;
    case 137: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyChannelDBUpdated_OnHandOver; break;
    case 138: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyChannelDBUpdated_OnAirPlay; break;
    case 139: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyChannelInfoUpdated; break;
    case 140: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyChannelAudioTotalChanged; break;
    case 141: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyServiceAlive; break;
    case 142: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyEWSMessage; break;
    case 143: handler = KVO_PVL_VIDIRIZOZ_UI_NotifyInfoBlock; break;
    default:
      g_unknown_lines.print("[%s] notification %d dropped: not a notification of the service\n",
                            "kvo_ipc_ui_dispatch", code);
      std::fflush(stdout);
      return;
  }
  const int32_t need = kvo_notify_payload_size(code);
  if (length < need) {
    g_dropped_lines.print("[%s] notification %d dropped: %d bytes, %d expected\n",
                          "kvo_ipc_ui_dispatch", code, length, need);
    std::fflush(stdout);
    return;
  }
  // Word 4 is the found count and may be read only after the length check. SearchProgress would
  // clamp a large count for the state, but the hook receives the payload unchanged, so a bad count
  // has to stop here.
  if (code == 119 && (payload[4] < 0 || payload[4] > KVO_FOUND_SERVICE_MAX)) {
    g_dropped_lines.print("[%s] notification 119 dropped: found count %d outside 0..10\n",
                          "kvo_ipc_ui_dispatch", payload[4]);
    std::fflush(stdout);
    return;
  }
  handler(3, payload);
}

}  // extern "C"
