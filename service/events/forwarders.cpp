// Engine-event forwarders.
#include <pthread.h>

#include <atomic>
#include <cstdio>

#include "service/events/kvo_pvl_event.h"
#include "service/events/senders.h"
#include "si/parental_rating.h"

namespace {

// Held through the whole of KVOPvLEvent_ParentalStatusUpdate, so that two threads reporting at
// once cannot send an older state after a newer one. The other forwarders here do not take it.
pthread_mutex_t g_event_mutex = PTHREAD_MUTEX_INITIALIZER;
// Atomic because the setter and the thread that reports the parental status may differ. Null until
// the wiring installs a getter.
std::atomic<int (*)(void)> g_parental_lock_getter{nullptr};

// The line argument is a fixed number chosen by the caller, not the place of the call, so the
// printed text stays the same when code moves.
void log_value(const char* name, int line, int32_t value) {
  std::printf("%s::%d::[%d] \n", name, line, value);
  std::fflush(stdout);
}

}  // namespace

using kvo::events::send_bytes;
using kvo::events::send_words;

extern "C" {

// A null getter is accepted: the parental status then reports lock state 0.
void KVOPvLEvent_SetParentalLockGetter(int (*getter)(void)) {
  g_parental_lock_getter.store(getter);
}

int KVOPvLEvent_Init(void) {
  std::printf("%s::%d \n", "KVOPvLEvent_Init", 61);
  std::fflush(stdout);
  // The event mutex is static: it exists before the first forwarder can run.
  return 0;
}

// The getter stays installed, so a parental status update after this call still reads the lock
// state through it.
int KVOPvLEvent_DeInit(void) {
  std::printf("%s::%d \n", "KVOPvLEvent_DeInit", 68);
  std::fflush(stdout);
  return 0;
}

// The value goes out as a one-word payload under number 116. The return is 0 however the send
// went, so a caller learns nothing about delivery from it.
int KVOPvLEvent_SearchingDone(int32_t value) {
  log_value("KVOPvLEvent_SearchingDone", 147, value);
  send_words(116, {value});
  return 0;
}

int KVOPvLEvent_SearchingSingleDone(int32_t value) {
  log_value("KVOPvLEvent_SearchingSingleDone", 154, value);
  send_words(117, {value});
  return 0;
}

int KVOPvLEvent_SearchingMinMaxFrequencyInfoIndex(int32_t first, int32_t last) {
  std::printf("%s::%d::MIN[%d] MAX[%d] \n", "KVOPvLEvent_SearchingMinMaxFrequencyInfoIndex", 75,
              first, last);
  std::fflush(stdout);
  send_words(118, {first, last});
  return 0;
}

// Sends nothing under a number of its own: the channel goes on as search progress with 100 as the
// first argument, and that call's result is returned. A null pointer counts as channel 0.
int KVOPvLEvent_ChannelUpdate(const int32_t* channel) {
  const int32_t ch = channel ? *channel : 0;
  log_value("KVOPvLEvent_ChannelUpdate", 201, ch);
  return KVOPvLEvent_SearchingProgress(100, ch);
}

int KVOPvLEvent_SetDone(int32_t value) {
  log_value("KVOPvLEvent_SetDone", 161, value);
  send_words(120, {value});
  return 0;
}

int KVOPvLEvent_StopPlayDone(int32_t value) {
  log_value("KVOPvLEvent_StopPlayDone", 175, value);
  send_words(121, {value});
  return 0;
}

int KVOPvLEvent_StopHandOverDone(int32_t value) {
  log_value("KVOPvLEvent_StopHandOverDone", 182, value);
  send_words(122, {value});
  return 0;
}

int KVOPvLEvent_Send_DeleteAllDBDone(int32_t value) {
  send_words(123, {value});
  return 0;
}

int KVOPvLEvent_Send_DeleteChannelDBDone(int32_t value) {
  send_words(124, {value});
  return 0;
}

int KVOPvLEvent_SignalStatusUpdate(int32_t valid, int32_t level, int32_t strength) {
  send_words(125, {valid, level, strength});
  return 0;
}

int KVOPvLEvent_EpgUpdateDone(int32_t value) {
  log_value("KVOPvLEvent_EpgUpdateDone", 168, value);
  send_words(126, {value});
  return 0;
}

// Only the first two words vary; the last two are always 0 and 1.
int KVOPvLEvent_EPGUpdate(int32_t channel, int32_t service_id) {
  send_words(127, {channel, service_id, 0, 1});
  return 0;
}

int KVOPvLEvent_LogoImageUpdate(int32_t value) {
  send_words(128, {value});
  return 0;
}

// Null sends nothing and still returns 0, so the caller cannot tell it from a sent time.
int KVOPvLEvent_ServiceTimeUpdate(const ServiceTimeInfo* t) {
  if (!t) return 0;
  send_words(130, {t->mjd, t->year, t->month, t->day, t->hour, t->minute, t->second});
  return 0;
}

int KVOPvLEvent_ParentalStatusUpdate(void) {
  pthread_mutex_lock(&g_event_mutex);
  int (*getter)(void) = g_parental_lock_getter.load();
  // The getter runs with the mutex held and must not come back into this function: the mutex is
  // not recursive, and the thread would block on itself.
  const int32_t lock_state = getter ? getter() : 0;
  send_words(131, {lock_state, ISDBT_AccessCtrl_GetAgeRate(), ISDBT_AccessCtrl_GetCurRate()});
  pthread_mutex_unlock(&g_event_mutex);
  return 0;
}

int KVOPvLEvent_Change_DualChannel(int32_t state) {
  std::printf("[%s:%d] state(%d) \n", "KVOPvLEvent_Change_DualChannel", 332, state);
  std::fflush(stdout);
  send_words(132, {state});
  return 0;
}

// Exactly 1 means on; 2 or -1 is logged as OFF and sent as 0.
int KVOPvLEvent_EWS_TunerFlag_Update(int32_t value) {
  const bool on = value == 1;
  std::printf(on ? "[%s] ON \n" : "[%s] OFF \n", "KVOPvLEvent_EWS_TunerFlag_Update");
  std::fflush(stdout);
  send_words(133, {on ? 1 : 0});
  return 0;
}

// Any non-zero value means on and is sent as 1, so (5, 13) sends {1, 13}. The channel is sent when
// off too, although the OFF line does not print it: (0, 13) sends {0, 13}.
int KVOPvLEvent_HandOverStatusUpdate(int32_t on, int32_t last_channel) {
  if (on != 0) {
    std::printf("[%s] ON last_channel(%03d) \n", "KVOPvLEvent_HandOverStatusUpdate", last_channel);
  } else {
    std::printf("[%s] OFF \n", "KVOPvLEvent_HandOverStatusUpdate");
  }
  std::fflush(stdout);
  send_words(134, {on != 0 ? 1 : 0, last_channel});
  return 0;
}

int KVOPvLEvent_HandOverProgress(int32_t channel) {
  send_words(135, {channel});
  return 0;
}

int KVOPvLEvent_HandOverFoundChannel(int32_t channel, int32_t three_digit) {
  send_words(136, {channel, three_digit});
  return 0;
}

int KVOPvLEvent_ChannelDBUpdated_OnHandOver(int32_t db_index) {
  send_words(137, {db_index});
  return 0;
}

int KVOPvLEvent_ChannelDBUpdated_OnAirPlay(int32_t db_index) {
  send_words(138, {db_index});
  return 0;
}

int KVOPvLEvent_ChannelInfoUpdate(int32_t subtitle, int32_t video_res, int32_t video_aspect,
                                  int32_t audio_ch_type) {
  send_words(139, {subtitle, video_res, video_aspect, audio_ch_type});
  return 0;
}

int KVOPvLEvent_ChannelAudioTotalChanged(int32_t total) {
  send_words(140, {total});
  return 0;
}

int KVOPvLEvent_ServiceAlive(int32_t value) {
  send_words(141, {value});
  return 0;
}

// Status 1 with values 10, 11, 3, 4 sends {1, 1, 10, 11, 3, 4}, while the log shows the first two
// in hex as 0xA-0xB. A status other than 0 or 1 is logged and sends nothing.
int KVOPvLEvent_EWS_Message_Update(const KvoEwsRecord* r) {
  if (!r) return 0;
  if (r->status == 1) {
    std::printf("[%s] START => 0x%X-0x%X-%d-%d \n", "KVOPvLEvent_EWS_Message_Update",
                static_cast<unsigned>(r->values[0]), static_cast<unsigned>(r->values[1]),
                r->values[2], r->values[3]);
    std::fflush(stdout);
    send_words(142, {1, 1, r->values[0], r->values[1], r->values[2], r->values[3]});
  } else if (r->status == 0) {
    std::printf("[%s] STOP \n", "KVOPvLEvent_EWS_Message_Update");
    std::fflush(stdout);
    // A stop keeps the six-word length of a start and drops whatever values the record holds.
    send_words(142, {0, 0, 0, 0, 0, 0});
  } else {
    std::printf("[%s] Not Valid Data \n", "KVOPvLEvent_EWS_Message_Update");
    std::fflush(stdout);
  }
  return 0;
}

// The block is taken by value, so the send reads this call's own copy.
int KVOPvLEvent_InfoBlockUpdate(KvoInfoBlock block) {
  send_bytes(143, block.bytes, sizeof block.bytes);
  return 0;
}

// Leaves only a log line; no message is sent.
int KVOPvLEvent_SubtitleUpdate(int32_t size, long pts) {
  std::printf("[%s] size(%d) iPTS(%ld) \n", "KVOPvLEvent_SubtitleUpdate", size, pts);
  std::fflush(stdout);
  return 0;
}

int KVOPvLEvent_Parental_Lock_Update(int32_t value) {
  log_value("KVOPvLEvent_Parental_Lock_Update", 227, value);
  return 0;
}

int KVOPvLEvent_FirstFrameDisplayed(int32_t value) {
  log_value("KVOPvLEvent_FirstFrameDisplayed", 194, value);
  return 0;
}

// The pointer is never read, so null is accepted.
int KVOPvLEvent_DemuxEvent(void*) { return 0; }
int KVOPvLEvent_SpareEvent(void*) { return 0; }

}  // extern "C"
