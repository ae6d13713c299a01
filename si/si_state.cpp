/*
 * Keeps the module's SI state in file-local globals: the current stream record, the last accepted
 * descriptor values, and single words for text country, service, TOT hour and areas.
 * ISDBT_TSPARSE_SetDescInfo copies a record into the store by kind, and ISDBT_TSPARSE_GetDescInfo
 * copies it out again. The emergency list is the exception: it is handed out by pointer, so its
 * nodes live only until the next emergency update or ISDBT_TSPARSE_ResetDescInfo. Only the text
 * country is atomic; nothing else here is locked. The stream record and the store are reset by
 * separate calls, and neither call touches the single words.
 */
#include "si/si_state.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "si/si_tables.h"

namespace {

// Starts all zero, which is not the unset state: the 0xFFFF and 255 marks exist only after
// ISDBT_TSPARSE_ResetSIState has run once.
ISDBT_SI_STATE g_state{};

struct Store {
  bool copy_set = false;
  ISDBT_DESC_COPY_CONTROL copy{kDescSourceNone, 0, 0, 0, 0};
  bool service_list_set = false;
  ISDBT_DESC_SERVICE_LIST service_list{};
  // 255 means no rating. A stored rating can never equal it, because its low nibble would be 15
  // and ISDBT_TSPARSE_SetDescInfo accepts only 2 to 6.
  uint8_t rating_pmt = 255;
  uint8_t rating_eit = 255;
  ISDBT_EWS_NODE* ews = nullptr;
  uint16_t ews_program = 0;
  bool terrestrial_set = false;
  ISDBT_DESC_TERRESTRIAL terrestrial{};
  bool broadcaster_set = false;
  ISDBT_DESC_EXT_BROADCASTER broadcaster{};
  bool logo_set = false;
  ISDBT_DESC_LOGO logo{kDescSourceNone, 0, 0, 0, 0};
} g_store;

// Set by the command and caption threads, read by the section decoder thread.
std::atomic<int> g_text_country{8};
uint16_t g_current_service = 0;
int g_tot_hour = 0;

void free_ews() {
  while (g_store.ews) {
    ISDBT_EWS_NODE* next = g_store.ews->next;
    std::free(g_store.ews);
    g_store.ews = next;
  }
}

// Replaces the whole list; a null descriptor just clears it. The tree of services and areas
// becomes one node per pair: services with 3 and 2 areas give 5 nodes, and a service without areas
// gives none.
int set_emergency(const ISDBT_DESC_EMERGENCY* e) {
  free_ews();
  g_store.ews_program = e->program_number;
  if (!e->descriptor) return 1;
  ISDBT_EWS_NODE** tail = &g_store.ews;
  for (const ISDBT_SI_EMERGENCY_SERVICE* s = e->descriptor->services; s; s = s->next) {
    for (const ISDBT_SI_EMERGENCY_AREA* a = s->areas; a; a = a->next) {
      auto* n = static_cast<ISDBT_EWS_NODE*>(std::calloc(1, sizeof(ISDBT_EWS_NODE)));
      if (!n) {
        // Drops the nodes built so far, so readers get no list rather than one with areas missing.
        free_ews();
        return 1;
      }
      n->service_id = s->service_id;
      n->start_end_flag = s->start_end_flag;
      n->signal_level = s->signal_level;
      n->area_code = a->area_code;
      *tail = n;
      tail = &n->next;
    }
  }
  return 1;
}

}  // namespace

ISDBT_SI_STATE* ISDBT_TSPARSE_GetSIState() { return &g_state; }

void ISDBT_TSPARSE_ResetSIState() {
  int channel = g_state.channel_number;
  int country = g_state.country_code;
  // Overwrites the whole record in place, so pointers from ISDBT_TSPARSE_GetSIState stay valid but
  // see the new values; hence the two fields to keep are saved first.
  g_state = ISDBT_SI_STATE{};
  g_state.channel_number = channel;
  g_state.country_code = country;
  // A PID has 13 bits, at most 0x1FFF, so 0xFFFF cannot match a real one. Likewise 255 is outside
  // the 5-bit version range of 0 to 31.
  g_state.pcr_pid = 0xFFFF;
  g_state.video_pid = 0xFFFF;
  g_state.pat_version = 255;
  g_state.sdt_version = 255;
  g_state.eit_present_following_flag = 1;
  g_state.eit_schedule_flag = 1;
  g_state.logo_id = 0xFFFF;
  for (auto& a : g_state.audio) a.pid = 0xFFFF;
}

int ISDBT_TSPARSE_SetDescInfo(int kind, const void* data) {
  if (!data) return 0;
  switch (kind) {
    case kDescCopyControl: {
      auto* c = static_cast<const ISDBT_DESC_COPY_CONTROL*>(data);
      uint8_t stored = g_store.copy_set ? g_store.copy.source : kDescSourceNone;
      bool take = c->source == 0 || (c->source == 4 && (stored == 4 || stored == 2)) ||
                  (c->source == 2 && stored == 2);
      if (!take) return 0;
      g_store.copy = *c;
      g_store.copy_set = true;
      return 1;
    }
    case kDescServiceList: {
      auto* l = static_cast<const ISDBT_DESC_SERVICE_LIST*>(data);
      // The old array is released and the record emptied before the new allocation, so a failed
      // malloc leaves count 0 and no stale pointer.
      std::free(g_store.service_list.entries);
      g_store.service_list = ISDBT_DESC_SERVICE_LIST{l->flag, 0, nullptr};
      if (l->count && l->entries) {
        auto* copy = static_cast<ISDBT_DESC_SERVICE_ENTRY*>(
            std::malloc(sizeof(ISDBT_DESC_SERVICE_ENTRY) * l->count));
        if (!copy) return 0;
        std::memcpy(copy, l->entries, sizeof(ISDBT_DESC_SERVICE_ENTRY) * l->count);
        g_store.service_list.entries = copy;
        g_store.service_list.count = l->count;
      }
      g_store.service_list_set = true;
      return 1;
    }
    case kDescParentalRating: {
      auto* r = static_cast<const ISDBT_DESC_RATING*>(data);
      // The age code is the low nibble; the high nibble describes the content
      // and must not make a rated programme look unrated.
      uint8_t age = r->rating & 0x0F;
      // A refused rating leaves the earlier one in place. For example 0x23 has age code 3 and is
      // stored whole, while 0x21 has age code 1 and returns 0.
      if (age < 2 || age > 6) return 0;
      if (r->source == 0)
        g_store.rating_pmt = r->rating;
      else if (r->source == 4)
        g_store.rating_eit = r->rating;
      else
        return 0;
      return 1;
    }
    case kDescEmergency: return set_emergency(static_cast<const ISDBT_DESC_EMERGENCY*>(data));
    case kDescTerrestrial:
      g_store.terrestrial = *static_cast<const ISDBT_DESC_TERRESTRIAL*>(data);
      g_store.terrestrial.count = std::min<uint8_t>(g_store.terrestrial.count, 58);
      g_store.terrestrial_set = true;
      return 1;
    case kDescExtBroadcaster:
      g_store.broadcaster = *static_cast<const ISDBT_DESC_EXT_BROADCASTER*>(data);
      g_store.broadcaster_set = true;
      return 1;
    case kDescLogoTransmission:
      g_store.logo = *static_cast<const ISDBT_DESC_LOGO*>(data);
      g_store.logo_set = true;
      return 1;
    default: return 0;
  }
}

int ISDBT_TSPARSE_GetDescInfo(int kind, void* out) {
  if (!out) {
    std::printf(" ISDBT_PARSER][%d] Pointer of Desc Data is NULL!\n", 713);
    return 0;
  }
  switch (kind) {
    case kDescCopyControl:
      if (!g_store.copy_set) return 0;
      *static_cast<ISDBT_DESC_COPY_CONTROL*>(out) = g_store.copy;
      return 1;
    case kDescServiceList: {
      if (!g_store.service_list_set) return 0;
      auto* o = static_cast<ISDBT_DESC_SERVICE_LIST*>(out);
      *o = g_store.service_list;
      // Clears the pointer just copied from the store; were it left, the caller's free() would
      // release the store's own array.
      o->entries = nullptr;
      if (g_store.service_list.count) {
        size_t bytes = sizeof(ISDBT_DESC_SERVICE_ENTRY) * g_store.service_list.count;
        o->entries = static_cast<ISDBT_DESC_SERVICE_ENTRY*>(std::malloc(bytes));
        if (!o->entries) {
          std::printf(" ISDBT_PARSER][%d] Failed in alloc the memory of service list!\n", 768);
          o->count = 0;
          return 0;
        }
        std::memcpy(o->entries, g_store.service_list.entries, bytes);
      }
      return 1;
    }
    case kDescParentalRating: {
      auto* r = static_cast<ISDBT_DESC_RATING*>(out);
      // The PMT rating wins over the EIT one. With neither, the result is source 7 and rating 255,
      // still with return value 1.
      if (g_store.rating_pmt != 255)
        *r = {0, g_store.rating_pmt};
      else if (g_store.rating_eit != 255)
        *r = {4, g_store.rating_eit};
      else
        *r = {kDescSourceNone, 255};
      return 1;
    }
    // Here out is an ISDBT_EWS_NODE** and receives the store's own list, which the caller must not
    // free or keep past the next update.
    case kDescEmergency:
      *static_cast<ISDBT_EWS_NODE**>(out) = g_store.ews;
      return g_store.ews != nullptr;
    case kDescTerrestrial:
      if (!g_store.terrestrial_set || g_store.terrestrial.count == 0) return 0;
      *static_cast<ISDBT_DESC_TERRESTRIAL*>(out) = g_store.terrestrial;
      return 1;
    case kDescExtBroadcaster:
      if (!g_store.broadcaster_set || g_store.broadcaster.affiliation_count == 0) return 0;
      *static_cast<ISDBT_DESC_EXT_BROADCASTER*>(out) = g_store.broadcaster;
      return 1;
    case kDescLogoTransmission:
      if (!g_store.logo_set) return 0;
      *static_cast<ISDBT_DESC_LOGO*>(out) = g_store.logo;
      return 1;
    default: return 0;
  }
}

void ISDBT_TSPARSE_ResetDescInfo() {
  // Both heap structures go first, since assigning a fresh Store would lose the pointers to them.
  std::free(g_store.service_list.entries);
  free_ews();
  g_store = Store{};
}

// Needed because ISDBT_TSPARSE_SetDescInfo cannot clear a rating: it refuses out-of-range values
// and keeps the old one.
void ISDBT_TSPARSE_ResetRatingBySource(int source) {
  if (source == 0)
    g_store.rating_pmt = 255;
  else if (source == 4)
    g_store.rating_eit = 255;
}

ISDBT_EWS_NODE* ISDBT_EWS_GetList() { return g_store.ews; }

// area_code 0 matches any area, so the first node of the service answers. Without a match the
// outputs stay untouched.
int ISDBT_EWS_GetServiceInfo(uint16_t service_id, uint16_t area_code, uint8_t* signal_level,
                             uint8_t* start_end_flag) {
  for (ISDBT_EWS_NODE* n = g_store.ews; n; n = n->next) {
    if (n->service_id != service_id) continue;
    if (area_code != 0 && n->area_code != area_code) continue;
    if (signal_level) *signal_level = n->signal_level;
    if (start_end_flag) *start_end_flag = n->start_end_flag;
    return 1;
  }
  return 0;
}

void ISDBT_TSPARSE_SetTextCountry(int code) { g_text_country = code; }
int ISDBT_TSPARSE_GetTextCountry() { return g_text_country; }
void ISDBT_TSPARSE_SetCurrentServiceID(uint32_t value) {
  // Values above 0xFFFF are ignored and the previous ID stays, where a plain cast would turn
  // 0x10005 into 5.
  if (value < 0x10000) g_current_service = static_cast<uint16_t>(value);
}
uint16_t ISDBT_TSPARSE_GetCurrentServiceID() { return g_current_service; }
void ISDBT_TSPARSE_SetTOTHour(int hour) { g_tot_hour = hour; }
int ISDBT_TSPARSE_GetTOTHour() { return g_tot_hour; }

namespace {
struct AreaWords {
  // Zero doubles as "not set" for home and ref_oneseg, so storing 0 clears them.
  uint16_t home = 0, fresh = 0, ref_oneseg = 0, last_oneseg = 0, word = 0;
  uint8_t changed = 0;
} g_area;
}  // namespace

void ISDBT_TSPARSE_SetHomeAreaCode(uint16_t v) { g_area.home = v; }
uint16_t ISDBT_TSPARSE_GetHomeAreaCode() { return g_area.home; }
int ISDBT_TSPARSE_IsHomeAreaCodeSet() { return g_area.home != 0; }
void ISDBT_TSPARSE_SetNewAreaCode(uint16_t v) { g_area.fresh = v; }
uint16_t ISDBT_TSPARSE_GetNewAreaCode() { return g_area.fresh; }
void ISDBT_TSPARSE_SetAreaChanged(uint8_t v) { g_area.changed = v; }
uint8_t ISDBT_TSPARSE_GetAreaChanged() { return g_area.changed; }
void ISDBT_TSPARSE_SetRefOneSegServiceID(uint16_t v) { g_area.ref_oneseg = v; }
uint16_t ISDBT_TSPARSE_GetRefOneSegServiceID() { return g_area.ref_oneseg; }
int ISDBT_TSPARSE_IsRefOneSegServiceIDSet() { return g_area.ref_oneseg != 0; }
void ISDBT_TSPARSE_SetLastOneSegServiceID(uint16_t v) { g_area.last_oneseg = v; }
uint16_t ISDBT_TSPARSE_GetLastOneSegServiceID() { return g_area.last_oneseg; }
void ISDBT_TSPARSE_SetAreaWord(uint16_t v) { g_area.word = v; }
uint16_t ISDBT_TSPARSE_GetAreaWord() { return g_area.word; }
