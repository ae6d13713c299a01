// The process layer's task thread (signal cycle, bars, time-out recovery,
// full-seg/one-seg switching, handover trigger, repeated notifications), the
// switch itself, the handover procedure and the in-play updates that the
// section decoder thread applies.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "captions/decoder/subtitle_decoder.h"
#include "captions/render/subtitle_display.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "service/managers/kvo_demux_manager.h"
#include "service/managers/kvo_tuner_manager.h"
#include "service/proc/proc_internal.h"
#include "service/proc/signal_log.h"
#include "si/db/channel_db.h"
#include "si/db/epg_db.h"
#include "si/si_state.h"

using namespace kvo_proc;

namespace {

// The reading result that signal_cycle treats as a time-out. Other results, failures included, go
// on as a normal reading with whatever the query holds.
constexpr int kTimeout = 9;
// Bytes of the affiliation block the channel database hands out.
constexpr size_t kAffiliationBytes = 1028;

// Gives 0 when the core has set no callback, so the handover can still be started without a
// number.
int three_digit() { return g_core.three_digit_number != nullptr ? g_core.three_digit_number() : 0; }

// The clock's reader reports no failure of its own: a time not yet received
// reads as zeros and fails the range check.
int real_base_time(ServiceTimeInfo* t) {
  kvo_db_get_pvl_base_time(&t->mjd, &t->year, &t->month, &t->day, &t->hour, &t->minute, &t->second);
  return 0;
}

int real_signal(TunerSignalQuery* q) { return KVOPvLProc_GetSignalInfo(q); }

}  // namespace

// Each limit belongs to the higher step: 69 gives 3 bars and 70 gives 4. Below 10 there are no
// bars, which is the same range (9 or less) that handover_trigger counts as too weak.
int kvo_pvl_proc_signal_bars(int strength) {
  if (strength >= 90) return 5;
  if (strength >= 70) return 4;
  if (strength >= 50) return 3;
  if (strength >= 30) return 2;
  if (strength >= 10) return 1;
  return 0;
}

// The pass calls the tuner and the databases named here through this table and checks each entry
// for null before using it, so a caller may pass its own table with entries left out.
ProcTaskIo kvo_pvl_proc_task_real_io() {
  ProcTaskIo io{};
  io.get_signal = real_signal;
  io.emergency_flag = kvo_tuner_get_emergency_flag;
  io.tuner_power = KVOPvLProc_SetTunerPower;
  io.tune = kvo_tuner_select_channel;
  io.is_service_in_db = KVOPvLProc_IsServiceInDB;
  io.base_time = real_base_time;
  io.broadcaster_info = kvo_db_get_channel_broadcasterinfo;
  return io;
}

// Must run before the first pass, because a zeroed record has limits of 0. The limits count signal
// cycles, not passes: a setting of 5 gives 5 * 1000 / 250 = 20 cycles in a row. They are worked
// out once here, so a later change of the settings in g_state does not reach a running thread.
void kvo_pvl_proc_task_start(ProcTaskLocal* l) {
  *l = ProcTaskLocal{};
  l->limit_f_to_1 = g_state.cnt_f_to_1 * 1000 / 250;
  l->limit_1_to_f = g_state.cnt_1_to_f * 1000 / 250;
}

namespace {

void reset_switch(ProcTaskLocal* l) { l->count_1_to_f = l->count_f_to_1 = 0; }

// Standalone, the switch is made here. Otherwise only message 132 goes out and the shown service
// stays as it is until someone calls the switch. The message's value is the reverse of the index:
// index 1 sends 0 and index 0 sends 1.
void do_switch(int index, int count, int s2) {
  printf(index == 1 ? "[PVL_PROC] count_change_FullToOne = %d , strength(%d) \n"
                    : "[PVL_PROC] count_change_OneToFull = %d , strength(%d) \n",
         count, s2);
  if (g_options.standalone > 0) {
    // The caller already holds the mutex through signal_cycle; taking it again works only because
    // it is recursive.
    SetLock lock;
    KVOPvLProc_SetDualChannel(index);
  } else {
    notify(132, index == 1 ? 0 : 1);
  }
}

// Counts signal cycles in a row that speak for leaving the shown service, and switches when a
// limit is reached. One cycle that fails the conditions clears both counts, so a short dip or peak
// does not switch. Both directions judge the full-seg strength s2, each against its own threshold.
void switching(ProcTaskLocal* l, int s2) {
  const ProcState& s = g_state;
  if (s.state != PROC_STATE_PLAYING || s.auto_switch == 0) return reset_switch(l);
  // A PMT PID that differs from the last cycle's means the service has just changed. Counting
  // starts afresh then, so readings taken on the old service do not count towards a switch away
  // from the new one.
  if (s.service_id == 0 || s.service_id >= 0xFFFF || l->one_seg_layer == 0 ||
      s.pmt_pid != l->previous_pmt)
    return reset_switch(l);
  if (is_1seg_pmt(s.pmt_pid)) {
    // The service to return to must have a usable PMT PID and service id: 0 and the top values
    // 0x1FFF and 0xFFFF are outside the ranges.
    if (s2 > s.str_1_to_f && in_range(s.main_pmt_pid, 1, 0x1FFE) &&
        in_range(s.main_service_id, 1, 0xFFFE)) {
      l->count_1_to_f = std::min(l->count_1_to_f + 1, l->limit_1_to_f);
    } else {
      return reset_switch(l);
    }
  } else {
    // A PMT PID of 0 counts like a weak signal here, whatever the strength, provided the sub
    // service has usable ids.
    if ((s2 < s.str_f_to_1 || s.pmt_pid == 0) && in_range(s.sub_service_id, 1, 0xFFFE) &&
        in_range(s.sub_pmt_pid, 1, 0x1FFE)) {
      if (l->count_f_to_1 < l->limit_f_to_1) ++l->count_f_to_1;
    } else {
      return reset_switch(l);
    }
  }
  // The count is cleared before the switch is made or asked for. If message 132 is not acted on,
  // it is sent again only after another full run of cycles.
  if (l->count_f_to_1 >= l->limit_f_to_1) {
    const int n = l->count_f_to_1;
    l->count_f_to_1 = 0;
    do_switch(1, n, s2);
  } else if (l->count_1_to_f >= l->limit_1_to_f) {
    const int n = l->count_1_to_f;
    l->count_1_to_f = 0;
    do_switch(0, n, s2);
  }
}

// Starts a handover after 40 weak cycles in a row. With a cycle every 6 passes of at least 50 ms,
// that is 12 seconds or more. Any condition that fails in between, such as a strength of 10 or a
// changed PMT PID, puts the count back to 0.
void handover_trigger(ProcTaskLocal* l, int current, const ProcTaskIo& io) {
  ProcState& s = g_state;
  const bool counts = s.state == PROC_STATE_PLAYING && s.country == 0 && s.service_id != 0 &&
                      s.pmt_pid != 0 && current <= 9 && s.pmt_pid == l->previous_pmt &&
                      s.gui_status == 0 && s.handover_allowed != 0 && s.handover_running == 0;
  if (!counts) {
    l->handover = 0;
    return;
  }
  ++l->handover;
  printf("[PVL_PROC] count_handover = %d \n", l->handover);
  if (l->handover < 40 || s.handover_allowed == 0 || s.handover_running != 0) return;
  // Set before the request goes out, so that the following cycles stop counting and do not ask for
  // a second search. The search clears it when it ends.
  s.handover_running = 1;
  int remote = 0;
  uint8_t* terrestrial = nullptr;
  uint8_t* affiliation = nullptr;
  if (io.broadcaster_info != nullptr)
    io.broadcaster_info(s.channel, s.service_id, &remote, &terrestrial, &affiliation);
  // The buffers are zeroed first: a block the database does not hand out is passed on as zeros,
  // and the last two bytes of aff stay 0 because only 1028 of its 1030 bytes are copied.
  uint8_t terr[64] = {};
  uint8_t aff[1030] = {};
  if (terrestrial != nullptr) std::memcpy(terr, terrestrial, sizeof terr);
  if (affiliation != nullptr) std::memcpy(aff, affiliation, kAffiliationBytes);
  KVOPvLProc_HandOver(s.country, three_digit(), s.service_type, remote, terr, aff);
  l->handover = 0;
}

// Returns false when the reading timed out (the pass ends). Runs with
// ProcSetMutex held, let go while the tuner is read or restarted.
bool signal_cycle(ProcTaskLocal* l, const ProcTaskIo& io, SetLock& lock) {
  ProcState& s = g_state;
  TunerSignalQuery q{};
  // Detailed signal information is asked for only in these demuxer modes. In other modes l->info
  // keeps its earlier content, which is still what the signal log is given below.
  if ((kvo_manager_demux_get_mode() & 0x9) != 0) {
    q.info = &l->info;
    q.info_size = static_cast<int32_t>(sizeof l->info);
  }
  lock.unlock();
  const int rc = io.get_signal != nullptr ? io.get_signal(&q) : 0;
  lock.lock();
  // A one-seg strength of -1 means there is no one-seg reading. The full-seg strength then stands
  // in for it, and one_seg_layer = 0 keeps switching() from counting.
  int s1 = q.one_seg_strength == -1 ? q.full_seg_strength : q.one_seg_strength;
  int s2 = q.full_seg_strength;
  l->one_seg_layer = q.one_seg_strength != -1 ? 1 : 0;
  // Taken after the mutex is held again, so the PMT PID is the present one and not the one from
  // before the reading.
  int current = is_1seg_pmt(s.pmt_pid) ? s1 : s2;

  if (s.state == PROC_STATE_PLAYING) {
    const bool missing =
        (io.is_service_in_db != nullptr && io.is_service_in_db() == 0) || s.pmt_pid == 0;
    // After 20 cycles in a row without a database entry or PMT PID, the strengths are forced to 0.
    // The user interface is then told there is no signal even if the tuner reports a strong one. A
    // single good cycle ends this.
    l->missing = missing ? l->missing + 1 : 0;
    if (l->missing >= 20) s1 = s2 = current = 0;
  } else {
    l->missing = 0;
  }

  if (rc == kTimeout) {
    printf("[%s] PvL_ERR_TIMEOUT count(%d) status(%d) \n", "kvo_pvl_proc_thread_task", l->timeouts,
           s.state);
    // Time-outs in other states end the pass without being counted, but they do not clear the
    // count either; only a completed reading or the recovery below does.
    if (s.state != PROC_STATE_PLAYING && s.state != PROC_STATE_SCANNING) return false;
    // The first two time-outs only end the pass; the third reports -1 with message 125 and tries a
    // tuner restart.
    if (++l->timeouts >= 3) {
      notify(125, -1, 0, 0);
      // The state and the set record are taken together before the mutex is let go, so the tune
      // and the set after the restart describe the same moment.
      const bool playing = s.state == PROC_STATE_PLAYING;
      const ProcSetRecord r = record_of_state(1);
      lock.unlock();
      // A scan or handover search owns the tuner: it tunes again by itself,
      // and the restart would close the tuner under it.
      TunerOwner owner(TunerOwner::Wait::unless_search);
      if (!owner.held()) {
        printf("[%s] a scan or handover search runs: no tuner restart\n",
               "kvo_pvl_proc_thread_task");
      } else {
        if (io.tuner_power != nullptr) {
          io.tuner_power(0);
          io.tuner_power(1);
        }
        if (playing && io.tune != nullptr) io.tune(r.channel);
        owner.release();
        if (playing) KVOPvLProc_Set(&r);
      }
      lock.lock();
      // Cleared even when a search kept the tuner from being restarted, so the next attempt comes
      // after three more time-outs and not on each one.
      l->timeouts = 0;
      reset_switch(l);
      l->handover = 0;
    }
    return false;
  }

  // The first value of message 125 tells the cases apart: 0 for no signal, 1 with bars and
  // strength, -1 for repeated time-outs. A strength of 55 is sent as 1, 3, 55.
  if (s1 == 0 && s2 == 0)
    notify(125, 0, 0, 0);
  else
    notify(125, 1, kvo_pvl_proc_signal_bars(current), current);

  if (kvo_manager_demux_get_state() == KVO_DEMUX_STATE_PLAY &&
      kvo_manager_demux_get_section_gate() != 0 && io.emergency_flag != nullptr) {
    // The TMCC emergency alarm flag of the tuned broadcast (not the lock:
    // every locked channel would raise the warning).
    int32_t word = 0;
    const bool read = io.emergency_flag(&word) == 0;
    // g_emergency_tuner remembers what was last reported, so message 133 goes out only when the
    // flag changes and not on each cycle. A failed read changes nothing.
    if (read && word != 0 && g_emergency_tuner == 0) {
      g_emergency_tuner = 1;
      kvo_demux_ews_flag_on();
      notify(133, 1);
    } else if (read && word == 0 && g_emergency_tuner != 0) {
      g_emergency_tuner = 0;
      notify(133, 0);
      // The warning's message ends with the flag: the user interface is not
      // left holding the window's start values.
      kvo_demux_ews_flag_off();
    }
  }

  switching(l, s2);
  handover_trigger(l, current, io);
  const int strengths[2] = {q.one_seg_strength, q.full_seg_strength};
  log_signal_write(&l->info, strengths);
  l->timeouts = 0;
  // Must come after switching() and handover_trigger(), which compare the PMT PID with the one
  // from the previous cycle. Set earlier, the comparison would never find a change.
  l->previous_pmt = s.pmt_pid;
  return true;
}

// A message goes out in every case. When nothing is playing or a field is out of range, it carries
// zeros in place of a half-valid time.
void time_update(const ProcTaskIo& io) {
  ServiceTimeInfo t{};
  bool ok = g_state.state == PROC_STATE_PLAYING && io.base_time != nullptr && io.base_time(&t) == 0;
  ok = ok && in_range(t.year, 1, 3000) && in_range(t.month, 1, 12) && in_range(t.day, 1, 31) &&
       in_range(t.hour, 0, 23) && in_range(t.minute, 0, 59) && in_range(t.second, 0, 59);
  if (!ok) t = ServiceTimeInfo{};
  notify_time(t);
}

}  // namespace

// One pass of the thread loop. Each job has its own tick count, so with passes 50 ms apart the
// signal and service-alive jobs run about every 300 ms, the time about every 550 ms and the
// parental message about every 1050 ms. The waits inside a signal cycle come on top.
void kvo_pvl_proc_task_pass(ProcTaskLocal* l, const ProcTaskIo& io) {
  SetLock lock;
  ++l->tick_signal;
  ++l->tick_alive;
  ++l->tick_time;
  ++l->tick_parental;
  if (l->tick_signal >= 6) {
    l->tick_signal = 0;
    // A time-out skips the other jobs for this pass only. Their ticks are not cleared, so a job
    // that was due runs in the next pass.
    if (!signal_cycle(l, io, lock)) return;
  }
  if (l->tick_alive >= 6) {
    l->tick_alive = 0;
    if (g_state.service_alive != 0) notify(141, g_state.service_alive);
  }
  if (l->tick_time >= 11) {
    l->tick_time = 0;
    time_update(io);
  }
  if (l->tick_parental >= 21) {
    l->tick_parental = 0;
    if (g_state.country == 1 && g_state.state == PROC_STATE_PLAYING && g_parental_found.load() != 0)
      notify(131);
  }
}

void* kvo_pvl_proc_thread_task(void*) {
  ProcTaskLocal local;
  kvo_pvl_proc_task_start(&local);
  printf("[%s] TID(%d) \n", "kvo_pvl_proc_thread_task", static_cast<int>(syscall(SYS_gettid)));
  const ProcTaskIo io = kvo_pvl_proc_task_real_io();
  while (g_task_run.load() == 1) {
    usleep(50 * 1000);
    // Checked again so that a stop asked for during the sleep does not start another pass, which
    // could wait on the tuner.
    if (g_task_run.load() != 1) break;
    kvo_pvl_proc_task_pass(&local, io);
  }
  // Written last, after the final pass: whoever waits for -1 can rely on no more passes using the
  // shared state.
  g_task_run = -1;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Switch
// ---------------------------------------------------------------------------
int KVOPvLProc_SetDualChannel(int index) {
  SetLock lock;
  ProcState& s = g_state;
  if (index < 0 || index > 1) {
    printf("[%s] Invalid parameter(%d) \n", "KVOPvLProc_SetDualChannel", index);
    return 0;
  }
  if (index == s.shown) {
    printf("[%s] Already current Index(%d) \n", "KVOPvLProc_SetDualChannel", index);
    return 0;
  }
  // Either a usable audio or a usable video PID is enough to count as a sub service. With audio
  // 8191 and video 0 the switch is refused.
  if (index == 1 && !in_range(s.sub_audio_pid_used, 3, 8190) &&
      !in_range(s.sub_video_pid, 3, 8190)) {
    printf("[%s] Not exist SUB \n", "KVOPvLProc_SetDualChannel");
    return 0;
  }
  // Captions stop while the old service is still the shown one, and start again at the end from
  // the new shown fields.
  kvo_manager_demux_subtitle_stop();
  printf("[%s] Change Index(%d) \n", "KVOPvLProc_SetDualChannel", index);
  s.shown = index;
  // Has to come before the calls below, which read service_type and service_id of the newly shown
  // service.
  copy_shown(index);
  KVO_PvL_VIDEO_SetOutputChannel(index);
  KVO_PvL_AUDIO_SetOutputChannel(index);
  kvo_manager_demux_change_output(index);
  kvo_manager_demux_set_tsif_read_packet(s.service_type == 1 || s.service_type == 0xC0 ? 512 : 1);
  kvo_manager_demux_set_current_serviceid(s.service_id);
  ISDBT_TSPARSE_SetCurrentServiceID(static_cast<uint32_t>(s.service_id));
  kvo_manager_demux_start_play(index, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, s.main_pmt_pid,
                               s.sub_pmt_pid, s.main_service_id, s.sub_service_id);
  start_captions();
  return 1;
}

// ---------------------------------------------------------------------------
// Handover
// ---------------------------------------------------------------------------
namespace {

// Either word ends the search: a stop request, or handover no longer being allowed.
bool handover_goes_on() {
  SetLock lock;
  return g_state.handover_stop == 0 && g_state.handover_allowed != 0;
}

// The end of a search: ready again.
void handover_ends() {
  SetLock lock;
  g_state.state = PROC_STATE_READY;
  g_state.handover_running = 0;
}

}  // namespace

// The search runs without ProcSetMutex (it tunes and waits for tables for
// seconds); the state words it reads and writes are taken under it.
int kvo_pvl_proc_handover(const ProcHandoverRecord* r) {
  ProcState& s = g_state;
  static const char* fn = "kvo_pvl_proc_handover";
  // The search owns the tuner until it has found its channel or ended (a set
  // of the channel found comes after, through the process core).
  TunerOwner owner(TunerOwner::Wait::always);
  // The tuner's owner is taken before ProcSetMutex, as in the time-out recovery. Waiting for the
  // tuner with the mutex held would block the code that needs the mutex to finish its own tuner
  // work.
  int old, network;
  {
    SetLock lock;
    if (s.state == PROC_STATE_NONE || r == nullptr) return 0;
    KVOPvLProc_Stop();
    s.state = PROC_STATE_HANDOVER;
    kvo_manager_demux_set_state(KVO_DEMUX_STATE_HANDOVER);
    // Clears a stop left from earlier, which would otherwise end this search before its first try.
    s.handover_stop = 0;
    // The loop runs without the mutex, so it works on these copies of the channel and network
    // being left.
    old = s.channel;
    network = s.network_id;
  }
  notify(134, 1, r->three_digit);
  kvo_manager_tuner_handover_load(old, network, r->terrestrial, r->affiliation);
  // There is no limit on the number of tries: the search goes on until a channel is found, the
  // message thread is asked to stop, or the handover is stopped or disallowed.
  while (g_msg_run.load() == 1 && handover_goes_on()) {
    int same = 0;
    const int found = kvo_manager_tuner_handover_find(old, r->country, &same);
    if (found < 0) {
      usleep(50 * 1000);
      continue;
    }
    // Only a move to another channel touches the database. Finding the old channel again keeps its
    // entries.
    if (found != old) {
      kvo_db_delete_channel(old, network);
      kvo_db_set_channel_branchID_ForRemoconID(r->remote_id);
    }
    int number = r->three_digit;
    KVOISDBT_ChannelRow row{};
    // A row means the found channel carries the wanted number, which is kept. Without one, the
    // first service of the same type gives the number: if 11 was wanted and the first service is
    // 21, the set goes to 21. If that fails too, the wanted number stays.
    if (kvo_db_get_channel_data_ForChannelandDigitNo(&row, found, number) != 0) {
      int first = 0;
      if (kvo_db_get_channel_ThreeDigitNo_ForChannelAndServiceTypeAndIndex(
              &first, found, r->service_type, 0) == 0) {
        number = first;
        printf("[%s] Find AFFILIATION channel(%d) threedigitno(%d) pre channel(%d) !!!\n", fn,
               found, number, old);
      } else {
        printf("[%s] Fail to find new Affilication \n", fn);
      }
    } else {
      printf("[%s] Find RELAY channel(%d) pre channel(%d) !!!\n", fn, found, old);
    }
    owner.release();
    notify(134, 0, 0);
    // Channel, number, track and audio mode for the set. Track and audio mode are filled in below,
    // under the mutex, so a change made during the search is included.
    int32_t words[6] = {found, number, 0, 0, 1, 0};
    bool gui = false;
    {
      SetLock lock;
      s.state = PROC_STATE_READY;
      s.handover_running = 0;
      // A stop that came while the channel was looked up: no set.
      if (s.handover_stop != 0) return 0;
      gui = s.gui_status_set != 0;
      words[2] = s.track;
      words[3] = s.audio_mode;
    }
    notify(136, found, number);
    notify(137, GetDB_ChannelDBIndex());
    // With this word set, the new channel is only reported by messages 136 and 137, and no set is
    // made here.
    if (gui) return 1;
    // The set handler takes the process mutex: called without ProcSetMutex.
    if (g_core.cmd_set != nullptr) g_core.cmd_set(words);
    return 1;
  }
  notify(134, 0, 0);
  handover_ends();
  return 0;
}

// ---------------------------------------------------------------------------
// In-play updates (section decoder thread)
// ---------------------------------------------------------------------------
int KVOPvLProc_ChangeAudioTrack(int track) {
  SetLock lock;
  ProcState& s = g_state;
  if (track < 0 || track > 3) return 0;
  s.track = track;
  // A service with fewer tracks falls back to its first. Track 2 with three main tracks and one
  // sub track gives main entry 2 and sub entry 0, while s.track still keeps 2.
  const int main_entry = s.main_audio_count > track ? track : 0;
  const int sub_entry = s.sub_audio_count > track ? track : 0;
  const int main_pid = s.main_audio_pids[main_entry];
  const int sub_pid = s.sub_audio_pids[sub_entry];
  s.main_audio_entry = main_entry;
  s.sub_audio_entry = sub_entry;
  // Nothing is restarted when both PIDs stay the same, which avoids a break in the sound.
  // KVOPvLProc_PMTChanged writes -1 into the PID in use to get past this test.
  if (main_pid != s.main_audio_pid_used || sub_pid != s.sub_audio_pid_used) {
    s.main_audio_pid_used = main_pid;
    s.main_audio_type_used = s.main_audio_types[main_entry];
    s.sub_audio_pid_used = sub_pid;
    s.sub_audio_type_used = s.sub_audio_types[sub_entry];
    // Both outputs are stopped before the demuxer changes PIDs, even if only one service differs.
    // They are then started with the shown one last.
    KVO_PvL_AUDIO_Stop(0);
    KVO_PvL_AUDIO_Stop(1);
    kvo_manager_demux_changeAudioPID(0, s.main_audio_pid_used, s.main_audio_type_used);
    kvo_manager_demux_changeAudioPID(1, s.sub_audio_pid_used, s.sub_audio_type_used);
    if (s.shown == 1) {
      KVO_PvL_AUDIO_Start(0, s.main_audio_type_used, 0);
      KVO_PvL_AUDIO_Start(1, s.sub_audio_type_used, 0);
    } else {
      KVO_PvL_AUDIO_Start(1, s.sub_audio_type_used, 0);
      KVO_PvL_AUDIO_Start(0, s.main_audio_type_used, 0);
    }
  }
  s.audio_pid = s.shown == 1 ? s.sub_audio_pid_used : s.main_audio_pid_used;
  s.audio_type = s.shown == 1 ? s.sub_audio_type_used : s.main_audio_type_used;
  return 0;
}

namespace {

// Compares position by position, so the same PIDs in another order count as a change. The arrays
// hold four entries; n must not be larger.
bool audio_pids_differ(int n, const int32_t* old_pids, const uint16_t* new_pids) {
  for (int i = 0; i < n; ++i)
    if (old_pids[i] != new_pids[i]) return true;
  return false;
}

}  // namespace

int KVOPvLProc_PMTChanged(int audio_count, const uint16_t* audio_pids, const uint8_t* audio_types,
                          uint16_t video_pid, uint8_t video_type, uint16_t caption_pid,
                          uint16_t superimpose_pid) {
  ProcState& s = g_state;
  // Locked by hand, so each return below has to unlock first. The mutex stays held across
  // KVOPvLProc_ChangeAudioTrack, which takes it again.
  pthread_mutex_lock(KVOPvLProc_SetMutex());
  // A handover search passes through other channels, whose tables must not change the record or
  // the database entries of the channel being left.
  if (s.state == PROC_STATE_HANDOVER) {
    pthread_mutex_unlock(KVOPvLProc_SetMutex());
    return 1;
  }
  // The service is not a parameter: it is read from the section parser's state, so the call must
  // come while that state still belongs to the PMT being reported.
  const int sid = ISDBT_TSPARSE_GetSIState()->program_number;
  const int n = std::clamp(audio_count, 0, 4);
  static const uint16_t kNoPids[4] = {0x1FFF, 0x1FFF, 0x1FFF, 0x1FFF};
  static const uint8_t kNoTypes[4] = {};
  if (audio_pids == nullptr) audio_pids = kNoPids;
  if (audio_types == nullptr) audio_types = kNoTypes;
  // The lower bound keeps an unset service id of 0 from matching. If main and sub have the same
  // id, main is taken.
  const bool is_main = in_range(s.main_service_id, 3, 0xFFFE) && sid == s.main_service_id;
  const bool is_sub = !is_main && in_range(s.sub_service_id, 3, 0xFFFE) && sid == s.sub_service_id;
  int result = 0;
  // A service of the channel that is not playing: its database row is compared and the changed
  // video, caption and superimpose PIDs are stored, while the demuxer and decoders are left alone.
  if (!is_main && !is_sub) {
    KVOISDBT_ChannelRow row{};
    if (kvo_db_get_channel_data_ForChannelandServiceID(&row, s.channel, sid) == 0) {
      const int stored = static_cast<int>(std::min<uint32_t>(row.word[kRowAudioTotal], 4));
      int32_t stored_pids[4];
      for (int i = 0; i < 4; ++i)
        stored_pids[i] = static_cast<int32_t>(row.word[kRowAudioPids + i]);
      if (n != 0) {
        if (n != stored)
          printf("[PMT-Change] ServiceID(%d) totalAudio(%d -> %d) \n", sid, stored, n);
        else if (audio_pids_differ(n, stored_pids, audio_pids))
          printf("[PMT-Change] ServiceID(%d) AudioPID(%d -> %d) \n", sid, stored_pids[0],
                 audio_pids[0]);
      }
      const int old_video = static_cast<int>(row.word[kRowVideo]);
      if (video_pid > 2 && video_pid != old_video) {
        printf("[PMT-Change] ServiceID(%d) VideoPID(%d -> %d) \n", sid, old_video, video_pid);
        ModifyDB_VideoPID_Channel_SQL(s.channel, s.country, sid, video_pid);
        notify(138, GetDB_ChannelDBIndex());
      }
      const int old_st = static_cast<int>(row.word[kRowSt]);
      const int old_si = static_cast<int>(row.word[kRowSi]);
      if (caption_pid > 2 && caption_pid != old_st) {
        printf("[PMT-Change] ServiceID(%d) StPID(%d -> %d) \n", sid, old_st, caption_pid);
        ModifyDB_StPID_Channel_SQL(s.channel, s.country, sid, caption_pid);
      }
      if (superimpose_pid > 2 && superimpose_pid != old_si) {
        printf("[PMT-Change] ServiceID(%d) SiPID(%d -> %d) \n", sid, old_si, superimpose_pid);
        ModifyDB_SiPID_Channel_SQL(s.channel, s.country, sid, superimpose_pid);
      }
    }
    pthread_mutex_unlock(KVOPvLProc_SetMutex());
    return 0;
  }
  const int index = is_main ? 0 : 1;
  // References into the main or sub half of the record, so the code below serves both and its
  // writes go straight into the state.
  int32_t& count = is_main ? s.main_audio_count : s.sub_audio_count;
  int32_t* pids = is_main ? s.main_audio_pids : s.sub_audio_pids;
  int32_t* types = is_main ? s.main_audio_types : s.sub_audio_types;
  int32_t& vpid = is_main ? s.main_video_pid : s.sub_video_pid;
  int32_t& vtype = is_main ? s.main_video_type : s.sub_video_type;
  int32_t& st = is_main ? s.main_caption_pid : s.sub_caption_pid;
  int32_t& si = is_main ? s.main_superimpose_pid : s.sub_superimpose_pid;
  const bool shown = s.shown == index;
  // No audio in the PMT (n of 0) counts as no change, so the known tracks stay. Going from two
  // tracks to one is a change even when the first PID is the same.
  const bool count_changed = n != 0 && n != count;
  const bool audio_changed = n != 0 && (count_changed || audio_pids_differ(n, pids, audio_pids));
  // PIDs 0 to 2 are ignored. 0x1FFF is above them and is applied like any other value.
  const bool video_changed = video_pid >= 3 && video_pid != vpid;
  const bool caption_changed = caption_pid >= 3 && caption_pid != st;
  const bool superimpose_changed = superimpose_pid > 2 && superimpose_pid != si;
  if (!audio_changed && !video_changed && !caption_changed && !superimpose_changed) {
    pthread_mutex_unlock(KVOPvLProc_SetMutex());
    return 0;
  }
  printf(is_main
             ? "[PMT-Change] ServiceID(%d) A1(%d,%d)V1(%d)S1(%d,%d) => A1(%d,%d)V1(%d)S1(%d,%d) \n"
             : "[PMT-Change] ServiceID(%d) A2(%d,%d)V2(%d)S2(%d,%d) => A2(%d,%d)V2(%d)S2(%d,%d) \n",
         sid, pids[0], pids[1], vpid, st, si, audio_pids[0], n > 1 ? audio_pids[1] : 0x1FFF,
         video_pid, caption_pid, superimpose_pid);
  if (audio_changed) {
    // Unused entries are filled with 0x1FFF and the whole array is copied, so going from two
    // tracks to one leaves no old PID in the second entry.
    int32_t new_pids[4] = {0x1FFF, 0x1FFF, 0x1FFF, 0x1FFF};
    int32_t new_types[4] = {};
    for (int i = 0; i < n; ++i) {
      new_pids[i] = audio_pids[i];
      new_types[i] = audio_types[i];
    }
    if (g_core.set_audio_tracks != nullptr) g_core.set_audio_tracks(index, n, new_pids, new_types);
    std::memcpy(pids, new_pids, sizeof new_pids);
    std::memcpy(types, new_types, sizeof new_types);
    count = n;
    if (count_changed && shown) notify(140, n);
    // Force the track to be re-applied: the entries in use no longer hold.
    (is_main ? s.main_audio_pid_used : s.sub_audio_pid_used) = -1;
    KVOPvLProc_ChangeAudioTrack(s.track);
    ModifyDB_AudioPID_Channel_SQL(s.channel, s.country, sid, new_pids[0]);
  }
  if (video_changed) {
    vpid = video_pid;
    vtype = video_type;
    if (shown) {
      s.video_pid = video_pid;
      s.video_type = video_type;
    }
    kvo_manager_demux_changeVideoPID(index, video_pid, video_type);
    ModifyDB_VideoPID_Channel_SQL(s.channel, s.country, sid, video_pid);
    notify(138, GetDB_ChannelDBIndex());
  }
  if (caption_changed || superimpose_changed) {
    if (caption_changed) st = caption_pid;
    if (superimpose_changed) si = superimpose_pid;
    // A change to a service that is not shown is only stored. For the shown one, the new PIDs must
    // be in the shown fields before the captions start again.
    if (shown) {
      s.caption_pid = st;
      s.superimpose_pid = si;
      kvo_manager_demux_subtitle_stop();
      start_captions();
    }
    if (caption_changed) ModifyDB_StPID_Channel_SQL(s.channel, s.country, sid, caption_pid);
    if (superimpose_changed) ModifyDB_SiPID_Channel_SQL(s.channel, s.country, sid, superimpose_pid);
  }
  result = 1;
  pthread_mutex_unlock(KVOPvLProc_SetMutex());
  return result;
}

int KVOPvLProc_CheckPCRChg() {
  ProcState& s = g_state;
  pthread_mutex_lock(KVOPvLProc_SetMutex());
  const ISDBT_SI_STATE* si = ISDBT_TSPARSE_GetSIState();
  const int pcr = si->pcr_pid;
  const int sid = si->program_number;
  static const char* fn = "KVOPvLProc_CheckPCRChg";
  int index = -1;
  // Only a difference sets the index. A playing service whose PCR PID is unchanged goes on to the
  // last branch, where its stored row is still compared.
  if (sid == s.main_service_id && pcr != s.main_pcr_pid) {
    printf("[%s:%d] ServiceID(%d) PCR changed(%d -> %d)\n", fn, __LINE__, sid, s.main_pcr_pid, pcr);
    index = 0;
  } else if (sid == s.sub_service_id && pcr != s.sub_pcr_pid) {
    printf("[%s:%d] ServiceID(%d) PCR changed(%d -> %d)\n", fn, __LINE__, sid, s.sub_pcr_pid, pcr);
    index = 1;
  }
  if (index >= 0) {
    kvo_manager_demux_stop_pcr(index);
    kvo_manager_demux_start_pcr(index, pcr);
    (index == 0 ? s.main_pcr_pid : s.sub_pcr_pid) = pcr;
    // Worked out again from the shown index, so a change to the hidden service leaves the shown
    // PCR PID as it was.
    s.pcr_pid = s.shown == 1 ? s.sub_pcr_pid : s.main_pcr_pid;
    ModifyDB_PcrPID_Service_SQL(s.channel, s.country, sid, pcr);
  } else {
    KVOISDBT_ChannelRow row{};
    if (kvo_db_get_channel_data_ForChannelandServiceID(&row, s.channel, sid) == 0 &&
        static_cast<int>(row.word[kRowPcr]) != pcr) {
      printf("[%s:%d] ServiceID(%d) PCR changed(%d -> %d)\n", fn, __LINE__, sid,
             static_cast<int>(row.word[kRowPcr]), pcr);
      ModifyDB_PcrPID_Service_SQL(s.channel, s.country, sid, pcr);
    }
  }
  pthread_mutex_unlock(KVOPvLProc_SetMutex());
  return 0;
}

// Takes over a whole set record without touching the demuxer or the decoders. Only the first call
// has an effect: the latch then turns later records away until it is cleared elsewhere.
int KVOPvLProc_UpdateSet(const ProcSetRecord* r) {
  ProcState& s = g_state;
  if (r == nullptr) return 0;
  pthread_mutex_lock(KVOPvLProc_SetMutex());
  if (s.set_info_latch != 0) {
    pthread_mutex_unlock(KVOPvLProc_SetMutex());
    return 0;
  }
  s.set_info_latch = 1;
  const int shown = s.shown;
  s.channel = r->channel;
  // The counts are limited to the four entries of the arrays, because the entry chosen below is
  // used as an index into them.
  s.main_audio_count = std::clamp(r->main_audio_count, 0, 4);
  s.sub_audio_count = std::clamp(r->sub_audio_count, 0, 4);
  std::memcpy(s.main_audio_pids, r->main_audio_pids, sizeof s.main_audio_pids);
  std::memcpy(s.main_audio_types, r->main_audio_types, sizeof s.main_audio_types);
  std::memcpy(s.sub_audio_pids, r->sub_audio_pids, sizeof s.sub_audio_pids);
  std::memcpy(s.sub_audio_types, r->sub_audio_types, sizeof s.sub_audio_types);
  s.main_video_pid = r->main_video_pid;
  s.main_video_type = r->main_video_type;
  s.sub_video_pid = r->sub_video_pid;
  s.sub_video_type = r->sub_video_type;
  s.main_pcr_pid = r->main_pcr_pid;
  s.sub_pcr_pid = r->sub_pcr_pid;
  s.main_caption_pid = r->main_caption_pid;
  s.main_superimpose_pid = r->main_superimpose_pid;
  s.main_service_id = r->main_service_id;
  s.main_pmt_pid = r->main_pmt_pid;
  s.sub_caption_pid = r->sub_caption_pid;
  s.sub_superimpose_pid = r->sub_superimpose_pid;
  s.sub_service_id = r->sub_service_id;
  s.sub_pmt_pid = r->sub_pmt_pid;
  s.main_service_type = r->main_service_type;
  s.sub_service_type = r->sub_service_type;
  s.network_id = r->network_id;
  s.track = r->track;
  s.audio_mode = r->audio_mode;
  // The same fallback as in KVOPvLProc_ChangeAudioTrack, with a negative track also giving entry
  // 0, since the record's track is not checked before it is stored.
  s.main_audio_entry = (s.track >= 0 && s.main_audio_count > s.track) ? s.track : 0;
  s.sub_audio_entry = (s.track >= 0 && s.sub_audio_count > s.track) ? s.track : 0;
  s.main_audio_pid_used = s.main_audio_pids[s.main_audio_entry];
  s.main_audio_type_used = s.main_audio_types[s.main_audio_entry];
  s.sub_audio_pid_used = s.sub_audio_pids[s.sub_audio_entry];
  s.sub_audio_type_used = s.sub_audio_types[s.sub_audio_entry];
  // 1 when the sub service has neither a usable audio nor a usable video PID, otherwise 2. Sub
  // audio 8191 with video 0 gives 1; a sub video PID of 500 alone gives 2.
  s.dual_mode =
      (!in_range(s.sub_audio_pid_used, 2, 8190) && !in_range(s.sub_video_pid, 2, 8190)) ? 1 : 2;
  // Comes after the main and sub fields are complete, as the shown fields are copied from them.
  // The shown index itself is kept.
  copy_shown(shown);
  static const char* fn = "KVOPvLProc_UpdateSet";
  printf("[%s] Ch[%d] ATrack[%d]AMode[%d]DualMode[%d]DualIndex[%d] \n", fn, s.channel, s.track,
         s.audio_mode, s.dual_mode, s.shown);
  printf("[%s] MAIN-SER[%d]A[%d]V[%d]PMT[%d]PCR[%d]St[%d]Si[%d] \n", fn, s.main_service_id,
         s.main_audio_pid_used, s.main_video_pid, s.main_pmt_pid, s.main_pcr_pid,
         s.main_caption_pid, s.main_superimpose_pid);
  printf("[%s] SUB -SER[%d]A[%d]V[%d]PMT[%d]PCR[%d]St[%d]Si[%d] \n", fn, s.sub_service_id,
         s.sub_audio_pid_used, s.sub_video_pid, s.sub_pmt_pid, s.sub_pcr_pid, s.sub_caption_pid,
         s.sub_superimpose_pid);
  s.need_reset = 1;
  pthread_mutex_unlock(KVOPvLProc_SetMutex());
  return 0;
}
