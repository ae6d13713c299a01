// The command handlers: each runs under the process mutex, logs, works and
// writes its result word (command_dispatch.cpp maps the codes to them).
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "avout/output/kvo_volume.h"
#include "captions/decoder/subtitle_decoder.h"
#include "captions/render/subtitle_display.h"
#include "client/kvo_ui_state.h"
#include "platform/device_seam.h"
#include "platform/kvo_extend_display.h"
#include "service/core/handlers.h"
#include "service/core/handlers_internal.h"
#include "service/core/process_core.h"
#include "service/core/shutdown_watchdog.h"
#include "service/events/kvo_pvl_event.h"
#include "service/managers/kvo_demux_manager.h"
#include "service/managers/kvo_tuner_manager.h"
#include "service/proc/kvo_pvl_proc.h"
#include "si/db/channel_db.h"
#include "si/db/epg_db.h"
#include "si/parental_rating.h"
#include "si/table_dispatcher.h"
#include "tuner/channel_plan/channel_plan.h"

namespace {

// Returns the one shared state by reference, so an assignment through it is seen by the other
// handlers at once; callers hold the process mutex while they use it.
ProcessState& ps() { return kvo_process_state(); }

// Holds the process mutex for the life of a local object, so early returns release it too. Helpers
// such as set_tail and pair_by_service_id do not lock: their caller already holds it. Copying is
// deleted because a second destructor would unlock twice.
struct Locked {
  Locked() { KVO_PVL_VIDIRIZOZ_PROCESS_Lock(); }
  ~Locked() { KVO_PVL_VIDIRIZOZ_PROCESS_Unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// The audio streams of one row, four at most. Slots at or past count keep 8191 as pid and 0 as
// type, and they travel along into the tracks and the set record.
struct AudioTable {
  int32_t count = 0;
  int32_t pids[4] = {8191, 8191, 8191, 8191};
  int32_t types[4] = {};
};

AudioTable audio_of(const KVOISDBT_ChannelRow& r) {
  AudioTable t;
  // The limit is applied while the number is still unsigned, so even a word with its top bit set
  // ends as 4 and not as a negative count. A total of 6 gives count 4 and fills the slots 0 to 3;
  // a total of 2 leaves the slots 2 and 3 at their defaults.
  const uint32_t total = r.word[kRowAudioTotal];
  t.count = static_cast<int32_t>(total > 4 ? 4 : total);
  for (int i = 0; i < t.count; ++i) {
    t.pids[i] = static_cast<int32_t>(r.word[kRowAudioPids + i]);
    t.types[i] = static_cast<int32_t>(r.word[kRowAudioTypes + i]);
  }
  return t;
}

// Reads one word of a row as a signed number, the form the set record and the %d prints take. The
// index is not checked, so pass one of the kRow constants.
int32_t w(const KVOISDBT_ChannelRow& r, int index) { return static_cast<int32_t>(r.word[index]); }

// The outcome of a pairing: main and sub rows with their audio tables.
struct Pair {
  // Both rows are always carried, also when one side was not found: the pairing code invalidates
  // them first and fills only what it has.
  KVOISDBT_ChannelRow main{};
  KVOISDBT_ChannelRow sub{};
  AudioTable main_audio, sub_audio;
  // 1 when the asked service ended on the sub side, 0 when it is the main one. It decides which
  // row set_tail treats as shown.
  int sub_playing = 0;
};

// Index 0 is the main service and index 1 the sub. A side without a service hands over count 0,
// which replaces the tracks left from the previous channel.
void store_tables(const Pair& p) {
  KVO_PVL_VIDIRIZOZ_PROCESS_SetAudioTracks(0, p.main_audio.count, p.main_audio.pids,
                                           p.main_audio.types);
  KVO_PVL_VIDIRIZOZ_PROCESS_SetAudioTracks(1, p.sub_audio.count, p.sub_audio.pids,
                                           p.sub_audio.types);
}

// True only for country 0, with service id and PMT both set and a video type other than 0 and 2.
// Type 1 gives true, type 2 or 0 gives false. pair_by_service_id then looks for no sub to such a
// row and does not take it as the main of a one-seg service.
bool japan_video_exception(const KVOISDBT_ChannelRow& r) {
  return ps().country == 0 && r.word[kRowServiceId] != 0 && r.word[kRowPmt] != 0 &&
         r.word[kRowVideoType] != 0 && r.word[kRowVideoType] != 2;
}

// Pairing by service id: R was found by (channel, service id).
Pair pair_by_service_id(const KVOISDBT_ChannelRow& r, int channel, int service_id) {
  // The pairing writes the service ids and three-digit numbers of both sides into the shared state
  // as it goes, and the next call reads them to recognise a pair it already knows. The stop, the
  // tables and the shown channel are left to the caller.
  ProcessState& s = ps();
  Pair p;
  // Invalidated first, because record_of reads both rows whatever was found: a side without a
  // partner must carry the invalid marks and not the zeros of a fresh row.
  KVO_PVL_VIDIRIZOZ_PROCESS_InvalidateChannelRow(&p.main);
  KVO_PVL_VIDIRIZOZ_PROCESS_InvalidateChannelRow(&p.sub);
  if (s.audio_track > 3) s.audio_track = 3;
  // Looks on the same channel only, since both services of a pair share it; true when the database
  // call returned 0.
  auto lookup = [&](int id, KVOISDBT_ChannelRow* out) {
    return kvo_db_get_channel_data_ForChannelandServiceID(out, channel, id) == 0;
  };
  // With dual decoding off, the asked service takes the main side whatever its type, and no
  // partner is looked for. With it on, only service type 1 goes this way, and other types fall
  // through to the one-seg part below.
  if (s.dual_decoding == 0 || w(r, kRowServiceType) == 1) {
    if (s.dual_decoding != 0 && !japan_video_exception(r)) {
      int partner = -1;
      bool found = false;
      KVOISDBT_ChannelRow row{};
      // The same main service is asked for again and its sub is remembered: that id is used
      // instead of a derived one. A remembered id of 0 means there was no partner, so the derived
      // ids are tried anew.
      if (channel == s.channel && service_id == s.main_service_id && s.sub_service_id != 0) {
        partner = s.sub_service_id;
        found = partner != service_id && lookup(partner, &row);
      } else {
        // Two derived ids are tried, which differ only in the last argument. An id equal to the
        // asked one counts as no partner, so a service is never paired with itself. After a
        // failure, partner holds the second id, which is the one the line below prints.
        partner = ISDBT_Get_PartialReceptionServiceID(w(r, kRowCountry), service_id, 1, 0);
        if (partner != service_id) found = lookup(partner, &row);
        if (!found) {
          partner = ISDBT_Get_PartialReceptionServiceID(w(r, kRowCountry), service_id, 1, 1);
          if (partner != service_id) found = lookup(partner, &row);
        }
      }
      if (found) {
        printf("[%s:%d] Success to find ChannelNo[%d], Sub-ServiceID[%d] \n",
               "KVO_PVL_VIDIRIZOZ_PROCESS_Pair", 1, channel, partner);
        p.sub = row;
        p.sub_audio = audio_of(row);
        s.sub_three_digit = w(row, kRowThreeDigit);
        s.sub_service_id = partner;
      } else {
        printf("[%s:%d] Failed to find ChannelNo[%d], Sub-ServiceID[%d] \n",
               "KVO_PVL_VIDIRIZOZ_PROCESS_Pair", 2, channel, partner);
        // Zero means no partner. Without it, the next set of this service would take the
        // remembered branch with the id of an earlier channel.
        s.sub_three_digit = 0;
        s.sub_service_id = 0;
      }
    } else {
      // No sub is wanted here, yet the old one still has to be forgotten, for the same reason as
      // after a failed search.
      s.sub_three_digit = 0;
      s.sub_service_id = 0;
    }
    p.main = r;
    p.main_audio = audio_of(r);
    s.main_service_id = service_id;
    s.main_three_digit = w(r, kRowThreeDigit);
    p.sub_playing = 0;
    return p;
  }
  // A one-seg service: look for its full-seg main.
  int candidate = -1;
  bool found = false;
  KVOISDBT_ChannelRow row{};
  // The mirror of the case above: the sub service is asked for again, and its remembered main is
  // looked up directly.
  if (channel == s.channel && service_id == s.sub_service_id && s.main_service_id != 0) {
    candidate = s.main_service_id;
    found = candidate != service_id && lookup(candidate, &row);
  } else {
    // The third argument is 0 here and 1 in the search for a sub: it selects the direction of the
    // derivation. Only one id is tried this way.
    candidate = ISDBT_Get_PartialReceptionServiceID(w(r, kRowCountry), service_id, 0, 0);
    found = candidate != service_id && lookup(candidate, &row);
  }
  if (!found) {
    printf("[%s:%d] Failed to find Main ChannelNo[%d], Main-ServiceID[%d] \n",
           "KVO_PVL_VIDIRIZOZ_PROCESS_Pair", 3, channel, candidate);
    // The set still goes on without a main: p.main stays invalidated and the one-seg service plays
    // alone.
    s.main_three_digit = 0;
    // A main that exists but has an excluded video type is handled like a missing one, only
    // without a line in the log.
    s.main_service_id = 0;
  } else if (japan_video_exception(row)) {
    s.main_three_digit = 0;
    s.main_service_id = 0;
  } else {
    p.main = row;
    p.main_audio = audio_of(row);
    s.main_three_digit = w(row, kRowThreeDigit);
    s.main_service_id = candidate;
  }
  // Whether or not a main was found, the asked service is the sub and is the one shown.
  p.sub = r;
  p.sub_audio = audio_of(r);
  s.sub_service_id = service_id;
  s.sub_three_digit = w(r, kRowThreeDigit);
  p.sub_playing = 1;
  return p;
}

// Flattens a pair into the record that the process layer takes. Both sides are filled whichever is
// shown, and show_index tells them apart. The network id comes from the main row, also when the
// sub is shown.
ProcSetRecord record_of(const Pair& p, int reset, int channel, int track, int dual_mono) {
  ProcSetRecord r{};
  r.force = reset;
  r.channel = channel;
  r.main_audio_count = p.main_audio.count;
  // The length is that of the record's array, so AudioTable must never have fewer slots than the
  // record; the same holds for the three copies like it.
  std::memcpy(r.main_audio_pids, p.main_audio.pids, sizeof r.main_audio_pids);
  std::memcpy(r.main_audio_types, p.main_audio.types, sizeof r.main_audio_types);
  r.main_video_pid = w(p.main, kRowVideo);
  r.main_video_type = w(p.main, kRowVideoType);
  r.sub_audio_count = p.sub_audio.count;
  std::memcpy(r.sub_audio_pids, p.sub_audio.pids, sizeof r.sub_audio_pids);
  std::memcpy(r.sub_audio_types, p.sub_audio.types, sizeof r.sub_audio_types);
  r.sub_video_pid = w(p.sub, kRowVideo);
  r.sub_video_type = w(p.sub, kRowVideoType);
  r.main_pcr_pid = w(p.main, kRowPcr);
  r.sub_pcr_pid = w(p.sub, kRowPcr);
  r.main_caption_pid = w(p.main, kRowSt);
  r.main_superimpose_pid = w(p.main, kRowSi);
  r.main_service_id = w(p.main, kRowServiceId);
  r.main_pmt_pid = w(p.main, kRowPmt);
  r.sub_caption_pid = w(p.sub, kRowSt);
  r.sub_superimpose_pid = w(p.sub, kRowSi);
  r.sub_service_id = w(p.sub, kRowServiceId);
  r.sub_pmt_pid = w(p.sub, kRowPmt);
  r.main_service_type = w(p.main, kRowServiceType);
  r.sub_service_type = w(p.sub, kRowServiceType);
  r.network_id = w(p.main, kRowNetwork);
  r.track = track;
  r.audio_mode = dual_mono;
  r.show_index = p.sub_playing;
  // The size is written twice, as two width and height pairs: a display of 1280 by 720 gives 1280,
  // 720, 1280, 720.
  r.caption_view[0] = r.caption_view[2] = ps().display_width;
  r.caption_view[1] = r.caption_view[3] = ps().display_height;
  return r;
}

// While a set that waited for a search is looked up on the message thread, the
// record it comes to is handed back to that thread here instead of posted.
ProcSetRecord* g_set_out = nullptr;

// The common end of both kinds of set. Payload words: 0 the channel, 2 the audio track, 3 the dual
// mono mode, 4 the reset flag, 5 the result. Callers have limited word 2 to at most 3 and done the
// pairing.
void set_tail(const Pair& p, int32_t* payload, int db_index) {
  ProcessState& s = ps();
  // The set comes from another channel list than the one last played from, for instance index 1
  // after 0, so what plays is stopped before anything of the new channel is stored.
  if (db_index != s.db_index) KVOPvLProc_Stop();
  store_tables(p);
  const ProcSetRecord r = record_of(p, payload[4], payload[0], payload[2], payload[3]);
  if (g_set_out != nullptr)
    *g_set_out = r;
  else
    KVOPvLProc_Set(&r);
  // Channel and service id in the state follow the row that is shown, since UpdateSet later looks
  // the service up by exactly these two. The network id is taken from the main row, as in the
  // record.
  const KVOISDBT_ChannelRow& shown = p.sub_playing ? p.sub : p.main;
  KVO_PVL_VIDIRIZOZ_PROCESS_SetShown(p.sub_playing);
  s.channel = w(shown, kRowChannel);
  s.service_id = w(shown, kRowServiceId);
  s.sub_playing = p.sub_playing;
  s.network_id = w(p.main, kRowNetwork);
  s.audio_track = payload[2];
  s.dual_mono = payload[3];
  // Remembered only now, after the comparison at the top has used the old value.
  s.db_index = db_index;
  // Besides the answer to the asker, this is how RunWaitingSet learns that a record was produced.
  payload[5] = 1;
}

// A set of a channel that is not in the list: nothing is stopped (what plays
// keeps playing, the channel state stays), the asker is told that nothing was
// set by notification 120 with 0, and the result word is 0.
void refuse_set(int32_t* payload) {
  KVOPvLEvent_SetDone(0);
  payload[5] = 0;
}

// A set of a channel outside the tuner's plan is refused before anything is
// stopped.
bool refuse_outside_plan(int32_t* payload, const char* who) {
  // Only word 0 is looked at, so this works alike for a set by service id and one by three-digit
  // number.
  if (!kvo_tuner_channel_outside_plan(payload[0])) return false;
  printf("[%s] ChannelNo[%d] is not in the channel plan: refused\n", who, payload[0]);
  refuse_set(payload);
  return true;
}

// The channel store for a set: one not open yet (start-up) or not opened
// before (a fault since put right) is opened now, and one whose file was
// removed, replaced or made read-only since is opened again.
void channel_store_for_set() {
  // No handle yet means the store was not opened, so the section path is waited for first. The
  // caller holds the process mutex during that wait.
  if (ISDBT_GetDB_Handle() == nullptr) kvo_manager_demux_wait_section_path(3000);
  // The set mutex is taken inside the process mutex, the same order as in SetDualChannel. Keep it
  // so everywhere: two threads taking the two in opposite order can block each other for good.
  pthread_mutex_lock(KVOPvLProc_SetMutex());
  kvo_db_open_channel_store();
  pthread_mutex_unlock(KVOPvLProc_SetMutex());
}

// A set asked for while a scan or handover search runs (or is queued) waits
// for its end and is looked up then, in the list it leaves: the list being
// written is not the one to choose from. The result word says it was taken;
// notification 120 follows the set. True when it waits.
bool set_waits(const char* fn, int by_service_id, int32_t* p) {
  if (!KVOPvLProc_SetMustWait()) return false;
  // This local hides the row reader of the same name inside the function.
  ProcWaitingSet w{};
  w.by_service_id = by_service_id;
  // The length is that of the waiting record, so the caller's payload must be at least as long.
  // RunWaitingSet copies six words back out.
  std::memcpy(w.words, p, sizeof w.words);
  if (KVOPvLProc_SetAfterSearch(&w) != 0) {
    printf("[%s] the set of ChannelNo[%d] cannot wait for the search: refused\n", fn, p[0]);
    refuse_set(p);
    // True here as well, although nothing waits: the caller has to stop in both cases, and word 5
    // tells a refused set (0) from a taken one (1).
    return true;
  }
  printf("[%s] a scan or handover search runs: the set of ChannelNo[%d] waits for its end\n", fn,
         p[0]);
  p[5] = 1;
  return true;
}

// The handover search ends before playback does. The channel state is left to the callers:
// PlayStop and HandOverStop send their notification first and then reset it, while Scan resets it
// before it starts.
void stop_and_reset() {
  KVOPvLProc_StopHandOver();
  KVOPvLProc_Stop();
}

}  // namespace

// ---- The simple handlers ----------------------------------------------------------------
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_LogSignalStatus(int32_t* p) {
  Locked l;
  printf("[%s:%d] fStart(%d) fStop(%d) fDebugToggle(%d)\n",
         "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_LogSignalStatus", 2105, p[0], p[1], p[2]);
  KVOPvLProc_LogSignalStatus(p[0], p[1], p[2]);
}
// Word 1 is the answer: 0 when the process layer returned a negative number, otherwise 1.
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetTunerPower(int32_t* p) {
  Locked l;
  printf("[%s:%d] onoff[%d] \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetTunerPower", 2091, p[0]);
  // Refused, with a line, while a scan or handover search runs.
  p[1] = KVOPvLProc_SetTunerPower(p[0]) < 0 ? 0 : 1;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_HookMallocInfo(int32_t* p) {
  Locked l;
  printf("[%s:%d] Mode(%d) p1(%d)p2(%d)p3(%d)p4(%d) \n",
         "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_HookMallocInfo", 2075, p[0], p[1], p[2], p[3], p[4]);
  p[5] = 0;
}
// The meaning of the result word differs between handlers: this one and others that set a plain
// value write 0 at their normal end, while the set, scan and caption handlers write 1 for done. Do
// not bring them to one value without changing those who read them.
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_NotifyGUIStatus(int32_t* p) {
  Locked l;
  printf("[%s:%d] menu mode(%d) \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_NotifyGUIStatus", 2061, p[0]);
  KVOPvLProc_SetGUIStatus(p[0]);
  p[1] = 0;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAreaPrefectureRegionID(int32_t* p) {
  Locked l;
  printf("[%s:%d] Set Area prefecture RegionID(%d) \n",
         "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAreaPrefectureRegionID", 1991, p[0]);
  // The region goes into the block shared with the UI. When there is no block nothing is stored,
  // and the answer is 0 in both cases.
  if (UiStateBlock* b = KVO_UI_ISDBT_GetStateBlock()) b->region_id = p[0];
  p[1] = 0;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAgeRateForParentalLock(int32_t* p) {
  Locked l;
  printf("[%s:%d] Set Age Ratea(%d) \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAgeRateForParentalLock",
         1976, p[0]);
  // The new age rate is in place before the status update goes out and the tables are reset, so
  // whatever reacts to either finds the new rate and not the old one.
  ISDBT_AccessCtrl_SetAgeRate(p[0]);
  KVOPvLEvent_ParentalStatusUpdate();
  ISDBT_TSPARSE_ResetTables();
  p[1] = 0;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetParentalLock(int32_t* p) {
  Locked l;
  printf("[%s:%d] Set Parental Lock(%d) \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetParentalLock", 1962,
         p[0]);
  // Set before the status update, as with the age rate, so that the update goes out with the new
  // lock in force.
  KVOPvLProc_SetParentalLock(p[0]);
  KVOPvLEvent_ParentalStatusUpdate();
  p[1] = 0;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_GetCountryCodeInfo(int32_t* p) {
  Locked l;
  printf("[%s:%d] \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_GetCountryCodeInfo", 1917);
  int32_t country = 0;
  // The tuner's own country wins; the one in the shared state stands in only when the query
  // returns non-zero. Word 0 is output here and is overwritten.
  if (KVOPvLProc_GetTunerCountry(&country) != 0) country = ps().country;
  p[0] = country;
  printf("[VIDIRIZOZ] GetCountryCodeInfo : [%d] \n", p[0]);
  p[1] = 1;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioMute(int32_t* p) {
  Locked l;
  // Any non-zero word counts as mute, so 5 is stored as 1. The volume in the state is not touched
  // and is still there when mute ends.
  ps().mute = p[0] != 0 ? 1 : 0;
  KVO_Set_Mute(ps().mute);
  printf("[%s] Audio Volume level(%d) Mute(%d) \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioMute",
         ps().volume, ps().mute);
  p[1] = 0;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioVolume(int32_t* p) {
  Locked l;
  // Values above 100 become 100, so 150 is stored, set and printed as 100.
  ps().volume = p[0] > 100 ? 100 : p[0];
  KVO_Set_Volume(ps().volume);
  printf("[%s] Audio Volume level(%d) Mute(%d) \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioVolume",
         ps().volume, ps().mute);
  p[1] = 0;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioMode(int32_t* p) {
  Locked l;
  // Kept in the state as well, because UpdateSet builds its record from there; without it, the
  // next refresh would bring the old mode back. A new set replaces it with its own word 3.
  ps().dual_mono = p[0];
  KVOPvLProc_SetAudioMode(p[0]);
  printf("[%s] Set Audio Mode(%d) \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioMode", p[0]);
  p[1] = 0;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetVideoDisplayConfig(int32_t* p) {
  Locked l;
  KVOPvLProc_SetDisplayResize(p[0], p[1], p[2]);
  p[3] = 1;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetScreenMode(int32_t* p) {
  Locked l;
  // The modes are 0 to 2, and anything else falls back to 2: both 7 and -1 give 2.
  KVOPvLProc_SetScreenMode(p[0] >= 0 && p[0] <= 2 ? p[0] : 2);
  p[1] = 1;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetChannelDBIndex(int32_t* p) {
  Locked l;
  printf("[VIDIRIZOZ] Set Channel DB Index[%d] \n", p[0]);
  // Indexes above 1 select list 1. The index of the list last played from is left alone in the
  // state, so the next set sees the change in set_tail and stops playback first.
  SetDB_ChannelDBIndex(p[0] > 1 ? 1 : p[0]);
  p[1] = 1;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_GetSignalStrength(int32_t* p) {
  Locked l;
  // Cleared before the query, so fields it does not fill read as 0. Word 0 carries only the
  // one-seg strength back; the full-seg strength is just printed.
  TunerSignalQuery q{};
  KVOPvLProc_GetSignalInfo(&q);
  printf("[VIDIRIZOZ] Tuner Signal Strength [%d][%d][%d][%d] \n", q.one_seg_strength,
         q.full_seg_strength, 0, q.info_size);
  p[0] = q.one_seg_strength;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetDualChannel(int32_t* p) {
  Locked l;
  printf("[%s:%d] index[%d] \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetDualChannel", 1553, p[0]);
  // The switch must not run inside a set of the message thread.
  pthread_mutex_lock(KVOPvLProc_SetMutex());
  KVOPvLProc_SetDualChannel(p[0]);
  pthread_mutex_unlock(KVOPvLProc_SetMutex());
  p[1] = 1;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_EnableDualChannel(int32_t* p) {
  Locked l;
  printf("[%s:%d] enable(%d) \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_EnableDualChannel", 1540, p[0]);
  KVOPvLProc_EnableDualChannel(p[0]);
  p[1] = 1;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_HandOver(int32_t* p) {
  Locked l;
  printf("[%s:%d] onoff[%d] \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_HandOver", 1418, p[0]);
  KVOPvLProc_SetHandOver(p[0]);
  p[1] = 1;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Preset(int32_t* p) {
  Locked l;
  printf("[%s:%d] AreaCode[%d] \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Preset", 1219, p[0]);
  KVOPvLProc_SetPreset(p[0]);
  p[1] = 1;
}
// Ends the scan only: no notification is sent from here and the channel state stays, unlike
// PlayStop and HandOverStop.
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_ScanStop(int32_t*) {
  Locked l;
  printf("[%s:%d] \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_ScanStop", 1206);
  KVOPvLProc_StopScan();
}
// Word 0 is the channel, word 1 chooses tune (non-zero) or scan (0), word 2 is used by the scan
// alone, and word 3 is the answer. A refusal is told twice, by notification and by word 3.
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_ScanSingle(int32_t* p) {
  Locked l;
  const char* fn = "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_ScanSingle";
  printf("[%s:%d] CH[%d] %s\n", fn, 1190, p[0], p[1] ? "TUNE" : "SCAN");
  if (!kvo_tuner_channel_in_plan(p[0])) {
    // Refused before anything is stopped: what plays keeps playing.
    printf("[%s] CH[%d] is not in the channel plan: refused\n", fn, p[0]);
    // A refused tune of one channel is answered like a refused scan of it.
    KVOPvLEvent_SearchingSingleDone(0);
    p[3] = 0;
    return;
  }
  if (p[1] != 0)
    KVOPvLProc_TuneOneChannel(p[0]);
  else
    KVOPvLProc_ScanOneChannel(p[0], p[2]);
  p[3] = 1;
}

// ---- Captions -------------------------------------------------------------------------------
static void subtitle_apply() {
  // Hands over all three caption settings from the state. Callers must therefore store their new
  // value before the call, and a handler that changes one setting keeps the other two.
  KVOPvLProc_SetSubtitle(ps().caption_display, ps().caption_lang, ps().superimpose_lang);
}
// Sets all three caption values at once. The display and the decoder are told directly, then the
// state is written, and only then does subtitle_apply pass it to the process layer.
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE(int32_t* p) {
  Locked l;
  printf("[%s:%d] onoff[%d] stindex[%d] siindex[%d] \n",
         "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE", 1433, p[0], p[1], p[2]);
  subtitle_display_enable(p[0]);
  if (p[0] == 0) subtitle_display_remove_page(-1);  // off: the page on screen goes too
  subtitle_demux_select_subtitle_lang(p[1]);
  subtitle_demux_select_superimpose_lang(p[2]);
  ps().caption_display = p[0];
  ps().caption_lang = p[1];
  ps().superimpose_lang = p[2];
  subtitle_apply();
  p[3] = 1;
}
// Changes the on and off switch alone; the two language choices stay in the state and are sent
// along again.
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE_Display(int32_t* p) {
  Locked l;
  printf("[%s:%d] onoff[%d] \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE_Display", 1456, p[0]);
  subtitle_display_enable(p[0]);
  if (p[0] == 0) subtitle_display_remove_page(-1);  // off: the page on screen goes too
  ps().caption_display = p[0];
  subtitle_apply();
  p[1] = 1;
}
// Changes the caption language alone and leaves the display switch as it is; the superimpose
// handler below does the same for its own language.
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE_Subtitle(int32_t* p) {
  Locked l;
  printf("[%s:%d] subtitle index[%d] \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE_Subtitle",
         1475, p[0]);
  subtitle_demux_select_subtitle_lang(p[0]);
  ps().caption_lang = p[0];
  subtitle_apply();
  p[1] = 1;
}
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE_SuperImpose(int32_t* p) {
  Locked l;
  printf("[%s:%d] supoerimpose index[%d] \n",
         "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetSUBTITLE_SuperImpose", 1494, p[0]);
  subtitle_demux_select_superimpose_lang(p[0]);
  ps().superimpose_lang = p[0];
  subtitle_apply();
  p[1] = 1;
}

// ---- Stops, scan, EPG, time, info --------------------------------------------------------------
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_HandOverStop() {
  Locked l;
  printf("[%s:%d] \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_HandOverStop", 1523);
  stop_and_reset();
  KVOPvLEvent_StopHandOverDone(0);
  KVO_PVL_VIDIRIZOZ_PROCESS_ResetChannelState();
}

// Words 0 to 3 are the day offset, channel, service and request flag, and word 4 is the answer.
// Each way out writes word 4 and sends the matching notification, so an asker waiting for either
// one is served.
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_EPGUpdate(int32_t* p) {
  Locked l;
  if (!KVO_PVL_VIDIRIZOZ_PROCESS_HasChannel()) {
    printf("[ISDBT] !!!!!! No Service Channel !!!!!!!!!! \n");
    p[4] = 0;
    KVOPvLEvent_EpgUpdateDone(0);
    return;
  }
  int channel = p[1], service = p[2];
  // Both zero means the service now playing. With only one of them zero, such as channel 20 and
  // service 0, the pair is passed on as given.
  if (channel == 0 && service == 0) {
    channel = ps().channel;
    service = ps().service_id;
  }
  printf("[%s:%d] DayOffset[%d] iChannelNo[%d] iServiceID[%d] fReqFlag[%X] \n",
         "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_EPGUpdate", 1398, p[0], channel, service, p[3]);
  if (KVOPvLProc_UpdateEPG(p[0], channel, service, p[3]) != 0) {
    printf("[%s] the programme guide could not be updated\n",
           "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_EPGUpdate");
    p[4] = 0;
    KVOPvLEvent_EpgUpdateDone(0);
    return;
  }
  p[4] = 1;
  KVOPvLEvent_EpgUpdateDone(1);
}

// Reads the broadcast time into 7 words; 1 when it is a valid time.
static int read_time(int32_t* t) {
  // The buffer must hold eight words although the time takes seven: the last one is cleared too,
  // and GetServiceTimeInfo uses it for its answer.
  std::memset(t, 0, 8 * sizeof(int32_t));
  if (!KVO_PVL_VIDIRIZOZ_PROCESS_HasChannel()) return 0;
  kvo_db_get_pvl_base_time(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6]);
  // Each field is checked against its own range, so hour 24 or second 60 is refused, as is year 0.
  // Word 0 is not part of the check.
  const bool ok = t[1] > 0 && t[1] <= 3000 && t[2] > 0 && t[2] <= 12 && t[3] > 0 && t[3] <= 31 &&
                  t[4] >= 0 && t[4] < 24 && t[5] >= 0 && t[5] < 60 && t[6] >= 0 && t[6] < 60;
  // One bad field clears them all, so callers never show a half valid time.
  if (!ok) std::memset(t, 0, 8 * sizeof(int32_t));
  return ok ? 1 : 0;
}

void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_GetServiceTimeInfo(int32_t* p) {
  Locked l;
  printf("[%s:%d] \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_GetServiceTimeInfo", 1334);
  // read_time clears all eight words and returns before word 7 is assigned, so the answer is not
  // wiped again.
  p[7] = read_time(p);
}

static const char* const kEqualsLine =
    "===================================================================================";

void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Info(int32_t*) {
  Locked l;
  printf("[%s:%d] \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Info", 1304);
  int32_t t[8];
  // The result is not needed here: without a channel or a valid time the words are zero, and the
  // date line prints zeros.
  read_time(t);
  printf("\n\n%s\n", kEqualsLine);
  printf("                              CURRENT CHANNEL INFO                                 \n");
  printf("%s\n", kEqualsLine);
  printf("[DATE] %4d/%2d/%2d %2d:%2d:%2d \n", t[1], t[2], t[3], t[4], t[5], t[6]);
  printf("%s\n\n\n", kEqualsLine);
}

namespace {

// Deletes asked for while a scan or handover search ran: each runs at the
// search's end (the scan owns the list it writes until then). Read and
// written under the process mutex, which a delete holds from its look at the
// search to its mark and the search's end takes before it reads the marks:
// a search that ends in between finds the mark, never misses it.
struct WaitingDeletes {
  // Counts and not flags, because each asker gets a notification of its own, even though the
  // delete runs once.
  int channel_db[2] = {};  // how many asked for each list
  int all = 0;
  bool any() const { return all > 0 || channel_db[0] > 0 || channel_db[1] > 0; }
};
WaitingDeletes g_waiting;
// A test's pause between a delete's look at the search and its mark.
void (*g_delete_pause)() = nullptr;

// Deleting works on the selected list, so the list is switched, emptied and the former choice put
// back. SetDB_Basic_Handle follows each change of index to make the handle match it. Leaving out
// the second pair would let later lookups read the list just emptied.
void delete_channel_db(int index) {
  const int keep = GetDB_ChannelDBIndex();
  SetDB_ChannelDBIndex(index);
  SetDB_Basic_Handle();
  DeleteDB_Table();
  SetDB_ChannelDBIndex(keep);
  SetDB_Basic_Handle();
}

// Both lists are emptied under one saved index, which is restored once at the end; the programme
// guide is deleted after that.
void delete_all_db() {
  const int keep = GetDB_ChannelDBIndex();
  for (int index : {0, 1}) {
    SetDB_ChannelDBIndex(index);
    SetDB_Basic_Handle();
    DeleteDB_Table();
  }
  SetDB_ChannelDBIndex(keep);
  SetDB_Basic_Handle();
  DeleteDB_EPG_Table();
}

// Runs `work` unless a search runs: true when it ran or waits for the
// search's end (`wait` marks it), false, with a line, when it was refused.
bool delete_or_wait(const char* fn, const char* what, const std::function<void()>& work,
                    const std::function<void()>& wait) {
  // The result has three cases here: 1 means the work ran, 0 that a search holds the list, and
  // anything else that the tuner is not free. Only 0 leads to a mark.
  const int ran = KVOPvLProc_UnlessSearching(work);
  if (ran == 1) return true;
  if (ran == 0) {
    if (g_delete_pause != nullptr) g_delete_pause();
    wait();
    printf("[%s] a scan or handover search runs: the delete of %s waits for its end\n", fn, what);
    return true;
  }
  printf("[%s] the tuner is not free: the delete of %s is refused\n", fn, what);
  return false;
}

}  // namespace

// Word 1 is 0 on every path; the outcome is told by the notification, which may come much later
// when the delete waits.
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_DeleteChannelDB(int32_t* p) {
  Locked l;
  const char* fn = "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_DeleteChannelDB";
  printf("[%s:%d] delete ch db index(%d) \n", fn, 2038, p[0]);
  p[1] = 0;
  // An index such as 2 is refused and not limited to 1 as in SetChannelDBIndex: a limit here would
  // delete a list nobody asked for.
  if (p[0] != 0 && p[0] != 1) {
    printf("[%s] ch db index %d is neither 0 (HOME) nor 1 (AUTO): nothing is deleted\n", fn, p[0]);
    KVOPvLEvent_Send_DeleteChannelDBDone(0);
    return;
  }
  const int index = p[0];
  const std::string what = "ch db " + std::to_string(index);
  // Tells a delete that waits from one that ran, as delete_or_wait returns true for both. It can
  // be captured by reference because the mark is made before that call returns. Ran gives
  // notification 1, refused gives 0, and waiting sends none yet.
  bool waits = false;
  const bool taken = delete_or_wait(
      fn, what.c_str(), [index] { delete_channel_db(index); },
      [&] {
        waits = true;
        ++g_waiting.channel_db[index];
      });
  // A delete that waits is answered when it has run.
  if (!waits) KVOPvLEvent_Send_DeleteChannelDBDone(taken ? 1 : 0);
}

void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_DeleteAllDB(int32_t* p) {
  Locked l;
  const char* fn = "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_DeleteAllDB";
  printf("[%s:%d] \n", fn, 2007);
  // There is no input, so the first word is already the result word.
  p[0] = 0;
  bool waits = false;
  const bool taken = delete_or_wait(fn, "every database", delete_all_db, [&] {
    waits = true;
    ++g_waiting.all;
  });
  if (!waits) KVOPvLEvent_Send_DeleteAllDBDone(taken ? 1 : 0);
}

void KVO_PVL_VIDIRIZOZ_PROCESS_SetDeletePauseForTest(void (*pause)()) { g_delete_pause = pause; }

// Runs the deletes marked while a search held the list, then answers those who asked. With no
// marks it leaves at once.
int KVO_PVL_VIDIRIZOZ_PROCESS_SearchEnded() {
  Locked l;
  if (!g_waiting.any()) return 0;
  const char* fn = "KVO_PVL_VIDIRIZOZ_PROCESS_SearchEnded";
  // A copy, because the marks are cleared before the notifications are sent and the counts are
  // still needed for them.
  const WaitingDeletes waiting = g_waiting;
  const int ran = KVOPvLProc_UnlessSearching([&] {
    if (waiting.all > 0) {
      printf("[%s] the search has ended: every database is deleted\n", fn);
      delete_all_db();
    }
    for (int index : {0, 1}) {
      // Deleting everything has already emptied both lists. Otherwise a list is deleted once
      // however often it was asked for: a count of 3 gives one delete and three notifications.
      if (waiting.channel_db[index] == 0 || waiting.all > 0) continue;
      printf("[%s] the search has ended: ch db %d is deleted\n", fn, index);
      delete_channel_db(index);
    }
  });
  // Another search taken meanwhile: they wait for its end.
  if (ran == 0) return 0;
  // Reached when the deletes ran and also when they were refused, so refused ones are not tried
  // again. When another search was in the way, the return above has left the marks in place.
  g_waiting = WaitingDeletes{};
  if (ran < 0) printf("[%s] the tuner is not free: the deletes that waited are refused\n", fn);
  // Each asker hears of its delete.
  for (int n = 0; n < waiting.all; ++n) KVOPvLEvent_Send_DeleteAllDBDone(ran == 1 ? 1 : 0);
  for (int index : {0, 1})
    for (int n = 0; n < waiting.channel_db[index]; ++n)
      KVOPvLEvent_Send_DeleteChannelDBDone(ran == 1 ? 1 : 0);
  return 0;
}

// Fills the visible screen with zeros through a shared mapping of the framebuffer. Failures are
// only logged, as there is no result word, and the device is closed on each path that opened it.
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_ClearFB() {
  Locked l;
  printf("[%s:%d] \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_ClearFB", 1935);
  const int fd = kvo_dev_open("/dev/fb0", O_RDWR);
  if (fd < 0) {
    printf("Unable to open fb device %s\n", "/dev/fb0");
    return;
  }
  fb_var_screeninfo info{};
  if (kvo_dev_ioctl(fd, FBIOGET_VSCREENINFO, &info) == 0) {
    // The cast makes the product run in size_t. A screen of 1280 by 720 at 32 bits gives 1280 *
    // 720 * 4 = 3686400 bytes. Fewer than 8 bits per pixel gives 0, and the mapping is then not
    // tried but treated as failed.
    const size_t bytes = static_cast<size_t>(info.xres) * info.yres * (info.bits_per_pixel / 8);
    void* map = bytes > 0 ? kvo_dev_mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                          : MAP_FAILED;
    if (map == MAP_FAILED || map == nullptr) {
      printf("[%s] framebuffer mapping failed\n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_ClearFB");
    } else {
      std::memset(map, 0, bytes);
      kvo_dev_munmap(map, bytes);
    }
  } else {
    printf("[%s] screen information unreadable\n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_ClearFB");
  }
  kvo_dev_close(fd);
}

// Word 1 becomes 1 only when the track really changes. No channel, an index outside 0 to 3 and the
// track already playing all leave it at 0.
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioTrack(int32_t* p) {
  Locked l;
  p[1] = 0;
  if (!KVO_PVL_VIDIRIZOZ_PROCESS_HasChannel()) return;
  const char* fn = "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetAudioTrack";
  if (p[0] >= 4 || p[0] < 0) {
    printf("[%s] AudioTrack Count(%d) \n", fn, ps().audio_track_count);
  } else if (p[0] == ps().audio_track) {
    printf("[%s] AudioTrack Count(%d) Current index(%d) \n", fn, ps().audio_track_count, p[0]);
  } else {
    // The state gets the index too, as UpdateSet passes it on in its record and the check above
    // compares against it.
    KVOPvLProc_ChangeAudioTrack(p[0]);
    ps().audio_track = p[0];
    p[1] = 1;
    printf("[%s] AudioTrack Count(%d) Change index(%d) \n", fn, ps().audio_track_count, p[0]);
  }
}

void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetVideoOutputPath(int32_t* p) {
  Locked l;
  // The numbers 1 and 2 trade places on the way to the display path, and everything else becomes
  // 0. The line printed below shows the number as it was asked for.
  const int kind = p[0] == 1 ? 2 : (p[0] == 2 ? 1 : 0);
  KVO_PVL_VIDIRIZOZ_PROCESS_SetDisplayPath(kind);
  KVOPvLProc_Stop();
  // The pause comes between the stop and the new display setting. The process mutex is held
  // through it, so other commands wait that second as well.
  sleep(1);
  // Mode and size are read from the state at this point, after the path was set, so a change made
  // by that call is what gets applied.
  KVOPvLProc_SetDisplay(ps().output_mode, ps().display_width, ps().display_height);
  printf("[VIDIRIZOZ] Set Video Output Path[%d] Width[%d]Height[%d] \n", p[0], ps().display_width,
         ps().display_height);
  p[1] = 1;
}

void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_SetResolution(int32_t* p) {
  Locked l;
  // Width and height both 0 means no size was given: the two HDMI properties keep their values.
  // Otherwise they are written before the display is set. The output path and the size go to the
  // state in both cases, the zeros included.
  if (p[1] == 0 && p[2] == 0) {
    KVOPvLProc_SetDisplay(p[0], 0, 0);
  } else {
    prop_set("persist.sys.hdmi_resolution", p[3]);
    prop_set("persist.sys.hdmi_detected_res", p[4]);
    KVOPvLProc_SetDisplay(p[0], p[1], p[2]);
  }
  KVO_PVL_VIDIRIZOZ_PROCESS_SetOutputPath(p[0]);
  KVO_PVL_VIDIRIZOZ_PROCESS_SetDisplaySize(p[1], p[2]);
  p[5] = 1;
}

// ---- Stops, scan, sets and the channel list ------------------------------------------------
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_PlayStop() {
  Locked l;
  printf("[%s:%d] \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_PlayStop", 1509);
  stop_and_reset();
  KVOPvLEvent_StopPlayDone(0);
  KVO_PVL_VIDIRIZOZ_PROCESS_ResetChannelState();
}

// Playback and handover end and the channel state is reset before the scan is asked for. Word 4
// says that the request was made, not what the scan found.
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Scan(int32_t* p) {
  Locked l;
  printf("[%s:%d] Scan Type[%d] CountryCode[%d] AreaCode[%d] [%d]\n",
         "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Scan", 1172, p[0], p[1], p[2], p[3]);
  stop_and_reset();
  KVO_PVL_VIDIRIZOZ_PROCESS_ResetChannelState();
  KVOPvLProc_Scan(p[0], p[1], p[2], static_cast<uint32_t>(p[3]));
  p[4] = 1;
}

// The watchdog is armed before the mutex is asked for, so a handler that holds it too long falls
// under the bound as well. Each step is named just before it starts; a new step that can block
// needs its own name, or the wrong one gets reported.
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Exit() {
  // The end is watched from here on: it finishes within the bound or the
  // process ends with a line naming the step that did not return.
  kvo_shutdown_watchdog_arm();
  Locked l;
  // A running scan or handover search ends first: the program's end waits
  // for the message thread, which would otherwise finish the whole search.
  kvo_shutdown_watchdog_step("KVOPvLProc_StopHandOver");
  KVOPvLProc_StopHandOver();
  kvo_shutdown_watchdog_step("KVOPvLProc_StopScan");
  KVOPvLProc_StopScan();
  // A set that waited for the search would play after the end was asked for.
  if (const int n = KVOPvLProc_DropQueuedSets(); n > 0)
    printf("[%s] the service ends: %d waiting set(s) dropped\n",
           "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Exit", n);
  kvo_shutdown_watchdog_step("KVOPvLProc_Stop");
  KVOPvLProc_Stop();
  kvo_shutdown_watchdog_step("the end of the service");
  // Cleared last and still under the mutex. RunWaitingSet checks the first flag under the same
  // mutex and drops its set once the end has come.
  ps().running = ps().running2 = 0;
}

namespace {

void set_by_service_id(int32_t* p) {
  // The store is opened before the index and the row are read, as both the lookup here and the
  // search for a partner depend on it.
  channel_store_for_set();
  const int db_index = GetDB_ChannelDBIndex();
  printf("[%s:%d] ChannelNo[%d], ServiceID[%d] audioTrackidx [%d] DBIndex[%d] ReSet[%d] \n",
         "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set2", 902, p[0], p[1], p[2], db_index, p[4]);
  KVOISDBT_ChannelRow row{};
  if (kvo_db_get_channel_data_ForChannelandServiceID(&row, p[0], p[1]) != 0) {
    printf("[%s:%d] Failed to find ChannelNo[%d], ServiceID[%d] \n",
           "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set2", 906, p[0], p[1]);
    // Reached before the shared state is written, so the channel that plays and its pairing stay
    // as they were.
    refuse_set(p);
    return;
  }
  printf("[%s:%d] uiServiceType(%d) \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set2", 922,
         w(row, kRowServiceType));
  // Limited in the payload itself, because set_tail reads the track from there: 5 becomes 3, the
  // last slot of the audio table.
  if (p[2] > 3) p[2] = 3;
  ps().audio_track = p[2];
  const Pair pair = pair_by_service_id(row, p[0], p[1]);
  set_tail(pair, p, db_index);
}

// The same work as set_by_service_id, with the partner worked out from the three-digit number and
// the remote key instead of the service id.
void set_by_three_digit(int32_t* p) {
  channel_store_for_set();
  const int db_index = GetDB_ChannelDBIndex();
  const char* fn = "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set";
  printf("[%s:%d] ChannelNo[%d], ThreeDigitNo[%d] DBIndex[%d] ReSet[%d] \n", fn, 681, p[0], p[1],
         db_index, p[4]);
  KVOISDBT_ChannelRow r{};
  if (kvo_db_get_channel_data_ForChannelandDigitNo(&r, p[0], p[1]) != 0) {
    printf("[%s:%d] Failed to find ChannelNo[%d], ThreeDigitNo[%d] \n", fn, 685, p[0], p[1]);
    refuse_set(p);
    return;
  }
  ProcessState& s = ps();
  Pair pair;
  KVO_PVL_VIDIRIZOZ_PROCESS_InvalidateChannelRow(&pair.main);
  KVO_PVL_VIDIRIZOZ_PROCESS_InvalidateChannelRow(&pair.sub);
  if (p[2] > 3) p[2] = 3;
  const int bits = kvo_manager_demux_get_service_type_bits(w(r, kRowServiceId));
  // No partner is looked for with dual decoding off or with type bits 1 or 2; the service goes to
  // the main side alone.
  if (s.dual_decoding == 0 || bits == 1 || bits == 2) {
    pair.main = r;
    pair.main_audio = audio_of(r);
    s.main_three_digit = p[1];
    s.sub_three_digit = 0;
    pair.sub_playing = 0;
  } else if (w(r, kRowServiceType) == 1) {
    KVOISDBT_ChannelRow row{};
    int candidate = -1;
    bool found = false;
    // The same main number is asked for again on the same channel, so the remembered sub number is
    // used.
    if (p[0] == s.channel && p[1] == s.main_three_digit && s.sub_three_digit != 0) {
      candidate = s.sub_three_digit;
      found = kvo_db_get_channel_data_ForChannelandDigitNo(&row, p[0], candidate) == 0;
    } else {
      // The sub number is 600 plus ten times the remote key plus the last digit of the asked
      // number. Remote key 5 and number 52 give 50 + 600 + 2 = 652; if that is not in the list,
      // 651 is tried as the first of its group.
      candidate = w(r, kRowRemote) * 10 + 600 + p[1] % 10;
      found = kvo_db_get_channel_data_ForChannelandDigitNo(&row, p[0], candidate) == 0;
      if (!found) {
        candidate = w(r, kRowRemote) * 10 + 601;
        found = kvo_db_get_channel_data_ForChannelandDigitNo(&row, p[0], candidate) == 0;
      }
    }
    if (found) {
      s.sub_three_digit = candidate;
      pair.sub = row;
      pair.sub_audio = audio_of(row);
    } else {
      printf("[%s:%d] Failed to find ChannelNo[%d], ThreeDigitNo[%d] \n", fn, 769, p[0], candidate);
      // Zero makes the next set work the number out again. The sub row stays invalidated and the
      // main plays alone.
      s.sub_three_digit = 0;
    }
    pair.main = r;
    pair.main_audio = audio_of(r);
    s.main_three_digit = p[1];
    pair.sub_playing = 0;
  } else {
    KVOISDBT_ChannelRow row{};
    int candidate = -1;
    bool found = false;
    if (p[0] == s.channel && p[1] == s.sub_three_digit && s.main_three_digit != 0) {
      candidate = s.main_three_digit;
    } else {
      // The way back from sub to main: number 652 with remote key 5 gives 2 + 50 = 52. There is no
      // second try here, unlike in the other direction.
      candidate = p[1] % 10 + w(r, kRowRemote) * 10;
    }
    found = kvo_db_get_channel_data_ForChannelandDigitNo(&row, p[0], candidate) == 0;
    if (found) {
      s.main_three_digit = candidate;
      pair.main = row;
      pair.main_audio = audio_of(row);
    } else {
      printf("[%s:%d] Failed to find Main ChannelNo[%d], ThreeDigitNo[%d] \n", fn, 814, p[0],
             candidate);
      // The sub is still set and shown; only its main side stays invalidated.
      s.main_three_digit = 0;
    }
    pair.sub = r;
    pair.sub_audio = audio_of(r);
    s.sub_three_digit = p[1];
    pair.sub_playing = 1;
  }
  set_tail(pair, p, db_index);
}

// Looks a set up by its service id (Set2) or its three-digit number (Set).
void look_up_set(int by_service_id, int32_t* p) {
  if (by_service_id != 0)
    set_by_service_id(p);
  else
    set_by_three_digit(p);
}

// Both set commands: one outside the plan is refused, a handover search
// stops, a scan is waited for; otherwise the set is looked up now.
void take_set(const char* fn, int by_service_id, int32_t* p) {
  Locked l;
  // The order matters: the plan is checked first, so a refused set does not even end a handover
  // search. That search is told to stop before set_waits asks whether one is in the way. All of it
  // runs under one lock, so no other command comes between the check and the lookup.
  if (refuse_outside_plan(p, fn)) return;
  KVOPvLProc_StopHandOver();
  if (set_waits(fn, by_service_id, p)) return;
  look_up_set(by_service_id, p);
}

}  // namespace

// Word 1 is a service id here.
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set2(int32_t* p) {
  take_set("KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set2", 1, p);
}

// Word 1 is a three-digit number here.
void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set(int32_t* p) {
  take_set("KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Set", 0, p);
}

// Looks up a set that waited for a search. Returns 1 when out holds the record to play, and 0 when
// the set was dropped or its channel is not in the list; out is not written then.
int KVO_PVL_VIDIRIZOZ_PROCESS_RunWaitingSet(const ProcWaitingSet* w, ProcSetRecord* out) {
  Locked l;
  const char* fn = "KVO_PVL_VIDIRIZOZ_PROCESS_RunWaitingSet";
  int32_t p[6];
  std::memcpy(p, w->words, sizeof p);
  // The result word is cleared because it decides the return value, and the saved words may carry
  // anything there.
  p[5] = 0;
  if (ps().running != 1) {
    printf("[%s] the service ends: the set of ChannelNo[%d] that waited is dropped\n", fn, p[0]);
    return 0;
  }
  printf("[%s] the search has ended: the set of ChannelNo[%d] is looked up\n", fn, p[0]);
  // Points to the caller's record only during the lookup, so set_tail fills it instead of posting.
  // Set and cleared under the process mutex: a command on another thread never sees it, and no
  // later set can write into a record that is gone.
  g_set_out = out;
  look_up_set(w->by_service_id, p);
  g_set_out = nullptr;
  return p[5] == 1 ? 1 : 0;
}

void KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Show() {
  Locked l;
  printf("[%s:%d] \n", "KVO_PVL_VIDIRIZOZ_PROCESS_Cmd_Show", 1235);
  int count = kvo_db_get_channel_totalcount_ForALL();
  // At most 50 rows are read and listed; a negative count from the database is treated as an empty
  // list.
  if (count > 50) count = 50;
  if (count < 0) count = 0;
  // One row is allocated even for an empty list, though neither the read nor the loop touches it
  // then.
  std::vector<KVOISDBT_ChannelRow> rows(static_cast<size_t>(count > 0 ? count : 1));
  if (count > 0) kvo_db_get_channel_alldata_ForALL(rows.data(), count);
  const std::string dashes(83, '-');
  printf("\n\n%s\n", kEqualsLine);
  printf("%s          CHANNEL LIST [ Total Scanned Channels (%03d) ]                 \n",
         GetDB_ChannelDBIndex() == 1 ? " [AUTO DB]" : " [HOME DB]", count);
  printf("%s\n", kEqualsLine);
  // The channel as the plan labels it ("27"), with the plan index the
  // database keeps beside it (26).
  printf(" Ch  Plan 3D  RmT Re A Audio Video A   V   St    Si    PMT   Ser   Ser Channel  \n");
  printf(" No  Idx  Num ID  ID T PID   PID   Typ Typ PID   PID   PID   ID    Typ Name     \n");
  printf("%s\n", dashes.c_str());
  if (count == 0) printf(" No Service Channel \n");
  for (int i = 0; i < count; ++i) {
    const KVOISDBT_ChannelRow& r = rows[static_cast<size_t>(i)];
    // One byte longer than the size passed on, and zeroed, so the name ends properly even when all
    // 256 bytes are filled.
    char name[257] = {};
    kvo_db_get_channel_name_ForChannelandDigitNo(name, 256, w(r, kRowChannel),
                                                 w(r, kRowThreeDigit));
    const char* label = GetChannelLabel(static_cast<uint32_t>(w(r, kRowChannel)));
    printf(" %-3s %-4d %-3d %-3d %-2d %-1d %-5d %-5d %-3d %-3d %-5d %-5d %-5d %-5d %-3d %s\n",
           label != nullptr && label[0] != '\0' ? label : "-", w(r, kRowChannel),
           w(r, kRowThreeDigit), w(r, kRowRemote), w(r, kRowRegion), w(r, kRowAudioTotal),
           w(r, kRowAudio), w(r, kRowVideo), w(r, kRowAudioType), w(r, kRowVideoType), w(r, kRowSt),
           w(r, kRowSi), w(r, kRowPmt), w(r, kRowServiceId), w(r, kRowServiceType), name);
  }
  printf("%s\n\n\n", kEqualsLine);
}

int KVO_PVL_VIDIRIZOZ_PROCESS_UpdateSet() {
  // Runs on the process layer's message thread (asked for by the section
  // decoder thread) and writes what the handlers write.
  Locked l;
  // A refresh makes sense only for something that plays; in other states nothing is looked up or
  // changed.
  if (KVOPvLProc_GetState() != PROC_STATE_PLAYING) return 0;
  ProcessState& s = ps();
  const int db_index = GetDB_ChannelDBIndex();
  printf("[%s:%d] ChannelNo[%d], ServiceID[%d] audioTrackidx[%d] DBIndex[%d] \n",
         "KVO_PVL_VIDIRIZOZ_PROCESS_UpdateSet", 405, s.channel, s.service_id, s.audio_track,
         db_index);
  KVOISDBT_ChannelRow row{};
  if (kvo_db_get_channel_data_ForChannelandServiceID(&row, s.channel, s.service_id) != 0) {
    printf("[%s:%d] Failed to find ChannelNo[%d], ServiceID[%d] \n",
           "KVO_PVL_VIDIRIZOZ_PROCESS_UpdateSet", 410, s.channel, s.service_id);
    // The service is no longer in the list: what plays goes on with its old record and the state
    // is unchanged.
    return 0;
  }
  printf("[%s:%d] uiServiceType(%d) \n", "KVO_PVL_VIDIRIZOZ_PROCESS_UpdateSet", 414,
         w(row, kRowServiceType));
  // A refresh must not switch what is on screen, so the shown side is saved here and put over the
  // one the pairing works out. The record and the state below both use the saved one.
  const int sub_playing = s.sub_playing;
  Pair pair = pair_by_service_id(row, s.channel, s.service_id);
  store_tables(pair);
  pair.sub_playing = sub_playing;
  // The reset flag is 0, and track and mode come from the state, so the refresh keeps the user's
  // choices. Unlike a set, nothing is stopped and no notification is sent from here.
  const ProcSetRecord r = record_of(pair, 0, w(row, kRowChannel), s.audio_track, s.dual_mono);
  KVOPvLProc_UpdateSet(&r);
  const KVOISDBT_ChannelRow& shown = sub_playing ? pair.sub : pair.main;
  s.channel = w(shown, kRowChannel);
  s.service_id = w(shown, kRowServiceId);
  KVO_PVL_VIDIRIZOZ_PROCESS_SetShown(sub_playing);
  s.db_index = db_index;
  s.network_id = w(pair.main, kRowNetwork);
  return 0;
}
