// The UI state record and its accessors.
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "client/kvo_cmd_process.h"
#include "client/db/kvo_ui_db.h"
#include "client/kvo_ui_db_hooks.h"
#include "client/kvo_ui_state.h"
#include "client/ui_state_internal.h"
#include "common/kvo_log_repeat.h"
#include "common/kvo_memory.h"
#include "tuner/channel_plan/channel_plan.h"

namespace kvo::ui {

// The one record behind all getters and setters, written by the notification handlers and by the
// user interface. Single words go through load and store, which are atomic but give no order
// between words. Groups such as the present event, the found list or the service time are copied
// under StateLock. Some getters hand out addresses inside the record; their text can change while
// it is being read, and the snapshot functions give a steady copy.
UiStateBlock g_state;
// A default mutex, not a recursive one: code that holds it must not call another function that
// takes StateLock.
pthread_mutex_t g_state_lock = PTHREAD_MUTEX_INITIALIZER;
// Null until a hook is set; events before that change the state but are reported to nobody.
std::atomic<KvoGuiEventHook> g_hook{nullptr};

// The pointer is loaded once, so the hook that was tested is the one called, even if another
// thread replaces it in between.
void call_hook(int32_t code, int32_t kind, const int32_t* payload, int32_t length) {
  if (KvoGuiEventHook hook = g_hook.load()) hook(code, kind, payload, length);
}

void copy_text(char* dest, size_t capacity, const char* src) {
  std::memset(dest, 0, capacity);
  // The zero fill provides the terminator: a 32-byte slot takes at most 31 characters. The
  // capacity must be at least 1, because it is unsigned and 0 - 1 would wrap.
  if (src) std::strncpy(dest, src, capacity - 1);
}

}  // namespace kvo::ui

using namespace kvo::ui;

namespace {

// A found-service entry, or null outside 0..9.
const FoundServiceEntry* found_entry(int32_t i) {
  // The bound is the size of the array, not the number of services found, so an index past the
  // found count yields an old or zeroed entry. The pointer leads into the shared record; hold the
  // lock while reading through it.
  return (i >= 0 && i < KVO_FOUND_SERVICE_MAX) ? &g_state.found[i] : nullptr;
}

// The member pointer lets the four number getters share one locked read. An index outside the
// array gives 0, which looks the same as a stored 0.
int32_t found_word(int32_t i, int32_t FoundServiceEntry::*field) {
  StateLock lock;
  const FoundServiceEntry* e = found_entry(i);
  return e ? e->*field : 0;
}

// Looked up anew on each call, so a changed country code takes effect at once.
const CountryChannelTable* plan() { return ChannelPlanCountryTable(load(g_state.country_code)); }

}  // namespace

extern "C" {

UiStateBlock* KVO_UI_ISDBT_GetStateBlock(void) { return &g_state; }

// Passing null switches the reporting off.
void KVO_UI_ISDBT_SetGuiEventHook(KvoGuiEventHook hook) { g_hook.store(hook); }

// Puts the record into its starting state and can be called again, which throws away everything
// stored, the logo included.
void KVO_UI_ISDBT_Init(void) {
  {
    StateLock lock;
    // The buffer has to be freed before the memset, which would wipe the only pointer to it. On
    // the first call the static record is all zeros, so there is nothing to free.
    if (g_state.logo_buffer) KVO_free(g_state.logo_buffer);
    std::memset(&g_state, 0, sizeof g_state);
    // These two start at -1, so they must be set after the memset. A computed service number is at
    // least 1 and can't be confused with it.
    g_state.three_digit_no = -1;
    g_state.service_no = -1;
  }
  kvo_isdbt_logodb_init();
  // The selects and the present event read the channel and EPG databases.
  if (!KVO_UI_ISDBT_GetDbReaders()) KVO_UI_ISDBT_InstallDbReaders();
}

// The logo goes first, for the memset would lose its pointer. Afterwards the words are 0, the
// three-digit and service numbers too, and not the -1 that Init gives them.
void KVO_UI_ISDBT_Deinit(void) {
  KVO_UI_ISDBT_Free_LogoImage();
  StateLock lock;
  std::memset(&g_state, 0, sizeof g_state);
}

void KVO_UI_ISDBT_Free_LogoImage(void) {
  if (g_state.logo_buffer) {
    KVO_free(g_state.logo_buffer);
    // Clearing the pointer makes a second call harmless and keeps Init from freeing the same
    // buffer again.
    g_state.logo_buffer = nullptr;
  }
}

void KVO_UI_ISDBT_Reset_LogoImage(void) {
  std::memset(g_state.logo_info, 0, sizeof g_state.logo_info);
  // The buffer is blanked but stays allocated for the next logo. It must have been allocated with
  // at least KVO_UI_LOGO_BUFFER_SIZE bytes.
  if (g_state.logo_buffer) std::memset(g_state.logo_buffer, 0, KVO_UI_LOGO_BUFFER_SIZE);
}

// Empties the entries only; found_service_count keeps its value until the next progress report or
// its setter.
void KVO_UI_ISDBT_Clear_FoundServiceList(void) {
  StateLock lock;
  std::memset(g_state.found, 0, sizeof g_state.found);
}

// Clears the whole group, so the updated flag and the service ID drop to 0 along with the event
// name.
void KVO_UI_ISDBT_Clear_CurrentPresentInfo(void) {
  std::printf("%s %d \n", "KVO_UI_ISDBT_Clear_CurrentPresentInfo", 1187);
  std::fflush(stdout);
  StateLock lock;
  std::memset(&g_state.present, 0, sizeof g_state.present);
}

void KVO_UI_ISDBT_Clear_ScannedFrequencyInfos(void) {
  std::printf("%s %d \n", "KVO_UI_ISDBT_Clear_ScannedFrequencyInfos", 1199);
  std::fflush(stdout);
  StateLock lock;
  // The scan bounds become 0 and 0 as well. No channel satisfies 0 <= c < 0, so progress reports
  // leave the scanned index and texts alone until notification 118 brings new bounds.
  std::memset(&g_state.scanned, 0, sizeof g_state.scanned);
}

void KVO_UI_ISDBT_Reset_ChannelInfo(void) {
  StateLock lock;
  // Every word becomes -1, so a real 0 from notification 139 can be told from no information.
  for (int32_t& w : g_state.channel_info) w = -1;
}

// Makes a getter and setter pair for one word of the record. The setter returns the value it
// stored, and neither takes the lock.
#define KVO_UI_WORD(Name, field)                                        \
  int32_t KVO_UI_ISDBT_Get_##Name(void) { return load(g_state.field); } \
  int32_t KVO_UI_ISDBT_Set_##Name(int32_t value) { return store(g_state.field, value); }

KVO_UI_WORD(State, state)
KVO_UI_WORD(SearchProgress, search_progress)
KVO_UI_WORD(SearchFullSegCount, fullseg_found_count)
KVO_UI_WORD(SearchOneSegCount, oneseg_found_count)
KVO_UI_WORD(CurrentListType, current_list_type)
KVO_UI_WORD(FullSegListIndex, fullseg_list_index)
KVO_UI_WORD(OneSegListIndex, oneseg_list_index)
KVO_UI_WORD(ChannelDBIndex, channel_db_index)
KVO_UI_WORD(SegPartnerMissing, seg_partner_missing)
KVO_UI_WORD(RemoteID, remote_id)
KVO_UI_WORD(ChannelNumber, channel_number)
KVO_UI_WORD(ThreeDigitNo, three_digit_no)
KVO_UI_WORD(BranchID, branch_id)
KVO_UI_WORD(ServiceID, service_id)
KVO_UI_WORD(VideoPID, video_pid)
KVO_UI_WORD(LogoImageUpdated, logo_updated)
KVO_UI_WORD(ResolutionListIndex, resolution_list_index)
KVO_UI_WORD(PendingResolutionIndex, pending_resolution_index)
KVO_UI_WORD(FoundServiceCount, found_service_count)
KVO_UI_WORD(AuxValue, aux_value)
KVO_UI_WORD(ChannelDBUpdated_OnAirPlay, db_updated_on_air)
#undef KVO_UI_WORD

int32_t KVO_UI_ISDBT_Get_CountryCode(void) { return load(g_state.country_code); }
// Region, wide area and scan band have no plain setter, because each is stored by a function below
// that also derives or translates a value.
int32_t KVO_UI_ISDBT_Get_AreaPrefecture_RegionID(void) { return load(g_state.region_id); }
int32_t KVO_UI_ISDBT_Get_WideAreaID(void) { return load(g_state.wide_area_class); }
int32_t KVO_UI_ISDBT_Get_ScanBandType(void) { return load(g_state.scan_band_code); }
int32_t KVO_UI_ISDBT_Get_ServiceNo(void) { return load(g_state.service_no); }
int32_t KVO_UI_ISDBT_Get_ChannelAudioTotal(void) { return load(g_state.audio_track_total); }
int32_t KVO_UI_ISDBT_Get_ScannedFrequencyIndex(void) { return load(g_state.scanned.index); }
int32_t KVO_UI_ISDBT_Set_ScannedFrequencyIndex(int32_t value) {
  return store(g_state.scanned.index, value);
}
int32_t KVO_UI_ISDBT_Get_EWSTunerFlag(void) { return load(g_state.ews_tuner_flag); }
int32_t KVO_UI_ISDBT_Get_HandOverStatus(void) { return load(g_state.handover_status); }
int32_t KVO_UI_ISDBT_Get_HandOverProgressChannel(void) {
  return load(g_state.handover_progress_channel);
}
int32_t KVO_UI_ISDBT_Get_HandOverFoundChannel(void) { return load(g_state.handover_found_channel); }
int32_t KVO_UI_ISDBT_Get_ChannelDBUpdated_OnHandOver(void) {
  return load(g_state.db_updated_on_handover);
}
int32_t KVO_UI_ISDBT_Get_ChannelDBIndex_OnHandOver(void) {
  return load(g_state.db_index_on_handover);
}
int32_t KVO_UI_ISDBT_Get_OnAirChannelDBIndex(void) { return load(g_state.db_index_on_air); }
int32_t KVO_UI_ISDBT_Get_SignalValid(void) { return load(g_state.signal_valid); }
int32_t KVO_UI_ISDBT_Get_SignalLevel(void) { return load(g_state.signal_level); }
int32_t KVO_UI_ISDBT_Get_SignalStrength(void) { return load(g_state.signal_strength); }
int32_t KVO_UI_ISDBT_Get_DualChannelState(void) { return load(g_state.dual_channel_state); }

// Writes the same word as KVO_UI_ISDBT_Set_ResolutionListIndex.
int32_t KVO_UI_ISDBT_Set_AppliedResolutionIndex(int32_t value) {
  return store(g_state.resolution_list_index, value);
}

int32_t KVO_UI_ISDBT_Get_CurrentChannelCount(void) {
  // List type 0 selects the fullseg count, and any other value the oneseg count.
  return load(g_state.current_list_type) != 0 ? load(g_state.oneseg_list_count)
                                              : load(g_state.fullseg_list_count);
}

void KVO_UI_ISDBT_Store_ChannelCounts(int32_t fullseg, int32_t oneseg) {
  // Negative counts, such as an error code from a query, are stored as 0, so list code can use
  // them as a length.
  store(g_state.fullseg_list_count, fullseg < 1 ? 0 : fullseg);
  store(g_state.oneseg_list_count, oneseg < 1 ? 0 : oneseg);
}

int32_t KVO_UI_ISDBT_Set_ServiceNo_fromServiceID(int32_t service_id) {
  const auto sid = static_cast<uint32_t>(service_id);
  // The low three bits plus 1 give the units and the next two bits the tens. Service ID 1033 has 1
  // in both places and gives 1 + 10 + 1 = 12; 1024 gives 1, and the highest result is 7 + 30 + 1 =
  // 38. Working on the unsigned value keeps the shift well defined for negative input.
  return store(g_state.service_no, static_cast<int32_t>((sid & 7) + ((sid >> 3) & 3) * 10 + 1));
}

// Translates a menu choice of 0, 1 or 2 into the stored band code 2, 3 or 21. Another choice
// leaves the code as it was. The choice comes back, not the code, so read the result with
// KVO_UI_ISDBT_Get_ScanBandType.
int32_t KVO_UI_ISDBT_Set_ScanBandType(int32_t choice) {
  switch (choice) {
    case 0: store(g_state.scan_band_code, 2); break;
    case 1: store(g_state.scan_band_code, 3); break;
    case 2: store(g_state.scan_band_code, 21); break;
    default: break;
  }
  return choice;
}

// Maps an ID to its wide area class. IDs in none of the ranges give 0, which is stored too and so
// replaces an earlier class: 23 gives 1, 30 gives 0, 47 gives 5.
int32_t KVO_UI_ISDBT_Set_WideArea_fromPrefectureID(int32_t id) {
  int32_t cls = 0;
  if (id >= 10 && id <= 16)
    cls = 4;
  else if (id >= 23 && id <= 29)
    cls = 1;
  else if (id == 33 || id == 38 || id == 39)
    cls = 3;
  else if (id >= 40 && id <= 45)
    cls = 2;
  else if (id == 47 || id == 52)
    cls = 5;
  else if (id == 48 || id == 49)
    cls = 6;
  store(g_state.wide_area_class, cls);
  std::printf("%s %d > widearea_id = %d > %d\n", "KVO_UI_ISDBT_Set_WideArea_fromPrefectureID", 1560,
              id, cls);
  std::fflush(stdout);
  return cls;
}

// Stores the region and then derives the wide area from it, so the two words always change
// together when the region is set here.
int32_t KVO_UI_ISDBT_Store_AreaPrefecture_RegionID(int32_t region_id) {
  store(g_state.region_id, region_id);
  std::printf("%s %d > region_id = %d > %d\n", "KVO_UI_ISDBT_Set_AreaPrefecture_RegionID", 1573,
              region_id, region_id);
  std::fflush(stdout);
  KVO_UI_ISDBT_Set_WideArea_fromPrefectureID(load(g_state.region_id));
  return region_id;
}

// Points into the record itself: the caller must not free it, and no lock protects the text while
// it is read.
char* KVO_UI_ISDBT_Get_CurrentChannelName(void) { return g_state.channel_name; }

// Fills the six outputs from one locked read; null outputs are skipped. The order of outs must
// match the order in which Set_SelectedEPGEvent fills words.
void* KVO_UI_ISDBT_Get_SelectedEPGEvent(int32_t* channel, int32_t* service_no, int32_t* three_digit,
                                        int32_t* branch, int32_t* event_id, int32_t* remote_id) {
  StateLock lock;
  const SelectedEpgEvent& e = g_state.selected_epg_event;
  int32_t* outs[6] = {channel, service_no, three_digit, branch, event_id, remote_id};
  for (int i = 0; i < 6; ++i)
    if (outs[i]) *outs[i] = e.words[i];
  return e.channel_name;
}

// Only the pointer to the channel name is kept, not the text, so the caller must keep the name
// alive as long as the selection may be read.
void* KVO_UI_ISDBT_Set_SelectedEPGEvent(int32_t channel, int32_t service_no, int32_t three_digit,
                                        int32_t branch, int32_t event_id, int32_t remote_id,
                                        void* channel_name) {
  StateLock lock;
  g_state.selected_epg_event = {{channel, service_no, three_digit, branch, event_id, remote_id},
                                channel_name};
  return channel_name;
}

int32_t KVO_UI_ISDBT_Get_EPGInfo_NeedRequested(void) { return load(g_state.epg_need_request); }
int32_t KVO_UI_ISDBT_Set_EPGInfo_NeedRequested(int32_t value) {
  std::printf("%s %d %d \n", "KVO_UI_ISDBT_Set_EPGInfo_NeedRequested", 1378, value);
  std::fflush(stdout);
  return store(g_state.epg_need_request, value);
}
int32_t KVO_UI_ISDBT_Get_CurrentEPGInfo_IsUpdated(void) { return load(g_state.present.is_updated); }
// Notification 127 sets these on every EPG update: a flood of it prints at
// most 50 lines a second each, then the count.
int32_t KVO_UI_ISDBT_Set_CurrentEPGInfo_IsUpdated(int32_t value) {
  // A static local, so all callers share one limiter and it is built on the first call.
  static KvoLogRepeat repeats("KVO_UI_ISDBT_Set_CurrentEPGInfo_IsUpdated", 50);
  repeats.print("%s %d %d \n", "KVO_UI_ISDBT_Set_CurrentEPGInfo_IsUpdated", 1398, value);
  std::fflush(stdout);
  return store(g_state.present.is_updated, value);
}
int32_t KVO_UI_ISDBT_Get_CurrentEPGInfo_ServiceID(void) {
  return load(g_state.present.epg_service_id);
}
int32_t KVO_UI_ISDBT_Set_CurrentEPGInfo_ServiceID(int32_t value) {
  static KvoLogRepeat repeats("KVO_UI_ISDBT_Set_CurrentEPGInfo_ServiceID", 50);
  repeats.print("%s %d %d \n", "KVO_UI_ISDBT_Set_CurrentEPGInfo_ServiceID", 1411, value);
  std::fflush(stdout);
  return store(g_state.present.epg_service_id, value);
}
char* KVO_UI_ISDBT_Get_CurrentPresentInfo_EventName(void) { return g_state.present.event_name; }

void KVO_UI_ISDBT_Get_PresentInfoSnapshot(PresentEventInfo* out) {
  if (!out) return;
  StateLock lock;
  *out = g_state.present;
}

// Replaces the whole group, the updated flag included, with the caller's values.
void KVO_UI_ISDBT_Store_PresentInfo(const PresentEventInfo* info) {
  if (!info) return;
  StateLock lock;
  g_state.present = *info;
  // The caller's name may fill the array without a terminator, so the last byte is forced to zero
  // before the lock is released; readers of the event name can then treat it as a string.
  g_state.present.event_name[KVO_UI_NAME_SIZE - 1] = '\0';
}

int32_t KVO_UI_ISDBT_Get_CurrentPresentNameLen(void) {
  StateLock lock;
  return static_cast<int32_t>(strnlen(g_state.present.event_name, KVO_UI_NAME_SIZE - 1));
}

// Either pointer may be null when only the other size is wanted.
void KVO_UI_ISDBT_Get_PrevOutputSize(int32_t* width, int32_t* height) {
  if (width) *width = load(g_state.prev_output_width);
  if (height) *height = load(g_state.prev_output_height);
}
void KVO_UI_ISDBT_Set_PrevOutputSize(int32_t width, int32_t height) {
  store(g_state.prev_output_width, width);
  store(g_state.prev_output_height, height);
}
void KVO_UI_ISDBT_Get_PreviousOutputSize(int32_t* width, int32_t* height) {
  KVO_UI_ISDBT_Get_PrevOutputSize(width, height);
}
void KVO_UI_ISDBT_Set_PreviousOutputSize(int32_t width, int32_t height) {
  KVO_UI_ISDBT_Set_PrevOutputSize(width, height);
}

int32_t KVO_UI_ISDBT_Get_FoundService_RemoteID(int32_t i) {
  return found_word(i, &FoundServiceEntry::remoconID);
}
int32_t KVO_UI_ISDBT_Get_FoundService_ThreeDigitNo(int32_t i) {
  return found_word(i, &FoundServiceEntry::threedigitNumber);
}
int32_t KVO_UI_ISDBT_Get_FoundService_ServiceType(int32_t i) {
  return found_word(i, &FoundServiceEntry::serviceType);
}
int32_t KVO_UI_ISDBT_Get_FoundService_ServiceID(int32_t i) {
  return found_word(i, &FoundServiceEntry::serviceID);
}
const char* KVO_UI_ISDBT_Get_FoundService_Name(int32_t i) {
  const FoundServiceEntry* e = found_entry(i);
  // Outside the array the result is an empty string and never null, so it can be printed directly.
  // Otherwise it points into the live list, which the next progress report overwrites.
  return e ? e->name : "";
}
int32_t KVO_UI_ISDBT_Get_SearchedServiceNameLen(int32_t i) {
  StateLock lock;
  const FoundServiceEntry* e = found_entry(i);
  return e ? static_cast<int32_t>(strnlen(e->name, sizeof e->name)) : 0;
}

// Texts 1 and 2 are the label and frequency of the channel scanned next, texts 3 and 4 those of
// the scan's lower bound.
const char* KVO_UI_ISDBT_Get_ScannedFrequencyText1(void) { return g_state.scanned.text[0]; }
const char* KVO_UI_ISDBT_Get_ScannedFrequencyText2(void) { return g_state.scanned.text[1]; }
const char* KVO_UI_ISDBT_Get_ScannedFrequencyText3(void) { return g_state.scanned.text[2]; }
const char* KVO_UI_ISDBT_Get_ScannedFrequencyText4(void) { return g_state.scanned.text[3]; }

// For words that the handlers fill with memcpy as part of a group: those writes aren't atomic, so
// even a single word is read under the lock. Two getters in a row may still see two different
// updates; use a snapshot when the values belong together.
#define KVO_UI_LOCKED(Name, expr)         \
  int32_t KVO_UI_ISDBT_Get_##Name(void) { \
    StateLock lock;                       \
    return expr;                          \
  }
// Word 2 of the channel info and word 2 of the EWS message have no getter of their own and are
// reached through the snapshots.
KVO_UI_LOCKED(ChannelInfo_Subtitle, g_state.channel_info[0])
KVO_UI_LOCKED(ChannelInfo_VideoRes, g_state.channel_info[1])
KVO_UI_LOCKED(ChannelInfo_AudioChType, g_state.channel_info[3])
KVO_UI_LOCKED(ParentalStatus1, g_state.parental_status[0])
KVO_UI_LOCKED(ParentalStatus2, g_state.parental_status[1])
KVO_UI_LOCKED(ParentalStatus3, g_state.parental_status[2])
KVO_UI_LOCKED(EWSMessage_Status, g_state.ews_message[0])
KVO_UI_LOCKED(EWSMessage_Value1, g_state.ews_message[1])
KVO_UI_LOCKED(EWSMessage_Value2, g_state.ews_message[3])
KVO_UI_LOCKED(EWSMessage_Value3, g_state.ews_message[4])
KVO_UI_LOCKED(EWSMessage_Value4, g_state.ews_message[5])
KVO_UI_LOCKED(ServiceTime_MJD, g_state.service_time.mjd)
KVO_UI_LOCKED(ServiceTime_Year, g_state.service_time.year)
KVO_UI_LOCKED(ServiceTime_Month, g_state.service_time.month)
KVO_UI_LOCKED(ServiceTime_Day, g_state.service_time.day)
KVO_UI_LOCKED(ServiceTime_Hour, g_state.service_time.hour)
KVO_UI_LOCKED(ServiceTime_Minute, g_state.service_time.minute)
KVO_UI_LOCKED(ServiceTime_Second, g_state.service_time.second)
#undef KVO_UI_LOCKED

void KVO_UI_ISDBT_Get_ServiceTimeSnapshot(ServiceTimeInfo* out) {
  if (!out) return;
  StateLock lock;
  *out = g_state.service_time;
}

// Takes counters, list and scanned texts in one locked copy, so found_count fits the list. All
// array entries are copied, and only the first found_count belong to the latest report.
void KVO_UI_ISDBT_Get_ScanProgressSnapshot(KvoScanProgressSnapshot* out) {
  if (!out) return;
  StateLock lock;
  out->progress = g_state.search_progress;
  out->fullseg_found = g_state.fullseg_found_count;
  out->oneseg_found = g_state.oneseg_found_count;
  out->found_count = g_state.found_service_count;
  std::memcpy(out->found, g_state.found, sizeof out->found);
  out->scanned = g_state.scanned;
}

// The array size in the parameter isn't checked by the compiler: out must point to at least six
// words and must not be null.
void KVO_UI_ISDBT_Get_EWSMessageSnapshot(int32_t out[6]) {
  StateLock lock;
  std::memcpy(out, g_state.ews_message, sizeof g_state.ews_message);
}

void KVO_UI_ISDBT_Get_ChannelInfoSnapshot(int32_t out[4]) {
  StateLock lock;
  std::memcpy(out, g_state.channel_info, sizeof g_state.channel_info);
}

void KVO_UI_ISDBT_Get_ParentalStatusSnapshot(int32_t out[3]) {
  StateLock lock;
  std::memcpy(out, g_state.parental_status, sizeof g_state.parental_status);
}

void KVO_UI_ISDBT_Get_SignalInfoBlock(uint8_t out[84]) {
  StateLock lock;
  std::memcpy(out, g_state.signal_info_block, sizeof g_state.signal_info_block);
}

int32_t KVO_UI_ISDBT_Get_ChannelTableCount(void) {
  const CountryChannelTable* t = plan();
  return t ? t->entry_count : 0;
}

const char* KVO_UI_ISDBT_Get_ChannelTableName(int32_t i) {
  const CountryChannelTable* t = plan();
  // The country can change between asking for the count and asking for an entry, so the index is
  // checked against the table in force now.
  if (!t || i < 0 || i >= t->entry_count) return nullptr;
  return t->entries[i].label;
}

// An index outside the plan, or a country without one, gives 0, where the name getter gives null.
int32_t KVO_UI_ISDBT_Get_ChannelTableFrequency(int32_t i) {
  const CountryChannelTable* t = plan();
  if (!t || i < 0 || i >= t->entry_count) return 0;
  return t->entries[i].frequency;
}

int32_t KVO_UI_ISDBT_Set_VideoWindow(int32_t size_percent, int32_t, int32_t) {
  return size_percent;
}

// Turns a Modified Julian Date into a calendar date with the usual formula, scaled to whole
// numbers so that no floating point is needed. The input must be at least 15079, which is 1 March
// 1900; below that the unsigned subtraction wraps. Null outputs are skipped.
void KVO_UI_ISDBT_MJDtoYMD(int32_t* year, uint8_t* month, uint8_t* day, int32_t mjd) {
  const auto m = static_cast<uint32_t>(mjd);
  // For 60000: (6000000 - 1507820) / 36525 gives y1 = 122, and taking off the 44560 days of those
  // years leaves r = 15440.
  const uint32_t y1 = (m * 100 - 1507820) / 36525;
  const uint32_t r = m - (y1 * 3652500) / 10000;
  // Continuing with r = 15440: 4839000 / 306001 gives m1 = 15, whose 459 days leave d = 15440 -
  // 459 - 14956 = 25.
  const uint32_t m1 = (r * 10000 - 149561000) / 306001;
  const uint32_t d = (10000 * (r - (m1 * 306001) / 10000) - 149560000) / 10000;
  // The formula counts months from March, so January and February come out as 14 and 15 of the
  // year before. For m1 = 15, k is 1, which gives year 122 + 1 + 1900 = 2023 and month 15 - 1 - 12
  // = 2: 25 February 2023.
  const uint32_t k = (m1 == 14 || m1 == 15) ? 1 : 0;
  if (year) *year = static_cast<int32_t>(y1 + k + 1900);
  if (month) *month = static_cast<uint8_t>(m1 - 1 - 12 * k);
  if (day) *day = static_cast<uint8_t>(d);
}

int32_t KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack_DBModified(int32_t index) {
  std::printf("[%s] audio track index = %d \n", "KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack_DBModified",
              index);
  std::fflush(stdout);
  return 0;
}

}  // extern "C"
