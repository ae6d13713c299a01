// The EPG list root and its doubly linked event list.
#include <cstdio>
#include <cstdlib>

#include "si/si_helpers.h"

// The one shared root. It is null until ISDBT_EPG_CreateEventList_h succeeds and null again after
// the list is freed.
pEpgList_h* g_pEventList = nullptr;

namespace {

// An event owns its name and text, so both must come from malloc or calloc and must not be shared
// between events. Null strings are fine for free. The event is not unlinked here; the callers
// repair the links.
void free_event(pEpgList_h* root, ISDBT_EPG_EVENT* e) {
  (void)root;
  std::free(e->name);
  std::free(e->text);
  std::free(e);
}

// Frees every event of the list (all of them, however long the list is).
void free_all_events(pEpgList_h* root) {
  ISDBT_EPG_EVENT* e = root->head;
  while (e) {
    // The successor is read before the node is freed, since the node's memory is gone afterwards.
    ISDBT_EPG_EVENT* next = e->next;
    free_event(root, e);
    e = next;
  }
  root->head = nullptr;
}

}  // namespace

// Creates the root once and hands the same one out on later calls. The calloc leaves head,
// counters, names and flags zero, which is the valid empty list. Returns null when the allocation
// fails, and a later call tries again.
pEpgList_h* ISDBT_EPG_CreateEventList_h() {
  if (g_pEventList) return g_pEventList;
  g_pEventList = static_cast<pEpgList_h*>(std::calloc(1, sizeof(pEpgList_h)));
  if (g_pEventList)
    std::printf("[ISDBT_EPG_CreateEventList_h] allocate mem to EPG root [0x%p]\n",
                static_cast<void*>(g_pEventList));
  return g_pEventList;
}

pEpgList_h* ISDBT_EPG_GetEventList_h() { return g_pEventList; }

void ISDBT_EPG_FreeGlobalEventList() {
  if (!g_pEventList) return;
  std::printf("[EPG] mem free g_pEventList [0x%p]\n", static_cast<void*>(g_pEventList));
  ISDBT_EPG_FreeEventList_h(g_pEventList);
  g_pEventList = nullptr;
}

// Appends an event at the tail. The result is 1 when the list has taken the event over, and 0 for
// a null argument or an event ID already in the list; after 0 the event is not linked and still
// belongs to the caller.
int ISDBT_EPG_AddEvent(pEpgList_h* root, ISDBT_EPG_EVENT* ev) {
  if (!root || !ev) return 0;
  if (ev->next) {  // a stale successor is released first
    ISDBT_EPG_EVENT* s = ev->next;
    ev->next = nullptr;
    // The comparison keeps an event that points to itself from being freed just before it is
    // added.
    if (s != ev) free_event(root, s);
  }
  if (!root->head) {
    ev->index = 0;
    ev->prev = nullptr;
    root->head = ev;
    root->event_count = 1;
    std::printf("[EPG] Start Event(index:%d, ID:0x%04x, version:0x%x)\n", ev->index, ev->event_id,
                root->version);
    return 1;
  }
  ISDBT_EPG_EVENT* tail = nullptr;
  // One walk does three jobs: it looks for a duplicate ID, finds the tail and renews the prev
  // links that ISDBT_EPG_FreeLastEvent relies on.
  for (ISDBT_EPG_EVENT* e = root->head; e; e = e->next) {
    e->prev = tail;
    if (e->event_id == ev->event_id) {
      std::printf("[EPG:%d] Same Event ID is detected in EPG DB!! - event id:0x%x\n", __LINE__,
                  ev->event_id);
      return 0;
    }
    tail = e;
  }
  tail->next = ev;
  ev->prev = tail;
  // The index is kept in 8 bits, so the event after index 255 gets 0 again.
  ev->index = static_cast<uint8_t>(tail->index + 1);
  ++root->event_count;
  std::printf("[EPG] Add Event(index:%d, ID:0x%04x, version:0x%x)\n", ev->index, ev->event_id,
              root->version);
  return 1;
}

// Empties the list but keeps the root with its names and flags for reuse. The result is 0 in both
// cases and tells nothing about success.
int ISDBT_EPG_DeleteAllEvent(pEpgList_h* root) {
  if (!root) {
    std::printf("[ISDBT_EPG_DeleteAllEvent] EPG DB is not created yet !!");
    return 0;
  }
  free_all_events(root);
  root->event_count = 0;
  return 0;
}

void ISDBT_EPG_FreeEventList_h(pEpgList_h* root) {
  if (!root) {
    std::printf("[ISDBT_EPG_FreeEventList_h] Cannot find a pointer of EPG LIST Root !!");
    return;
  }
  free_all_events(root);
  std::free(root->service_name);
  std::free(root->ts_name);
  std::printf("[EPG version:0x%02x] mem free pEpgList_h\n", root->version);
  // Clears the shared pointer when it refers to this root, so the next create call allocates a new
  // one instead of returning freed memory.
  if (root == g_pEventList) g_pEventList = nullptr;
  std::free(root);
}

void ISDBT_EPG_FreeLastEvent(pEpgList_h* root) {
  if (!root || !root->head) return;
  ISDBT_EPG_EVENT* last = root->head;
  while (last->next) last = last->next;
  // A last node without a predecessor is the head, so the list becomes empty.
  if (last->prev)
    last->prev->next = nullptr;
  else
    root->head = nullptr;
  free_event(root, last);
  if (root->event_count) --root->event_count;
}

ISDBT_EPG_EVENT* ISDBT_EPG_GetFirstEvent(pEpgList_h* root) { return root ? root->head : nullptr; }
ISDBT_EPG_EVENT* ISDBT_EPG_GetNextEvent(ISDBT_EPG_EVENT* e) { return e ? e->next : nullptr; }

// Finds an event by its stored index, not by its position. As a miss gives the last event, a
// caller that needs an exact match must compare the index of the result; null comes only from a
// null root or an empty list.
ISDBT_EPG_EVENT* ISDBT_EPG_GetEventByIndex(pEpgList_h* root, int index) {
  if (!root) return nullptr;
  ISDBT_EPG_EVENT* e = root->head;
  ISDBT_EPG_EVENT* last = nullptr;
  for (; e; e = e->next) {
    last = e;
    if (e->index == index) return e;
  }
  return last;  // not found: the last node looked at
}

// Counts the nodes themselves instead of reading event_count.
int ISDBT_EPG_GetEventCount(pEpgList_h* root) {
  int n = 0;
  for (ISDBT_EPG_EVENT* e = root ? root->head : nullptr; e; e = e->next) ++n;
  return n;
}

int ISDBT_EPG_GetTOTFlag(pEpgList_h* root) { return root ? root->tot_received : 0; }
uint16_t ISDBT_EPG_GetNetworkID(pEpgList_h* root) { return root ? root->network_id : 0; }
uint16_t ISDBT_EPG_GetValue16(pEpgList_h* root) { return root ? root->value16 : 0; }

const char* ISDBT_EPG_GetServiceName(pEpgList_h* root, int* length) {
  // Names shorter than 3 bytes count as absent. In that case the length is left untouched, so look
  // at the pointer first.
  if (!root || root->service_name_length < 3) return nullptr;
  if (length) *length = root->service_name_length;
  return root->service_name;
}

const char* ISDBT_EPG_GetTSName(pEpgList_h* root, int* length) {
  if (!root || root->ts_name_length < 3) return nullptr;
  if (length) *length = root->ts_name_length;
  return root->ts_name;
}

const char* ISDBT_EPG_GetNetworkName(pEpgList_h* root, int* length) {
  if (!root) return nullptr;
  if (length) *length = root->network_name_length;
  return root->network_name;
}

const char* ISDBT_EPG_GetEventName(ISDBT_EPG_EVENT* e, int* length) {
  if (!e || e->name_length < 3) return nullptr;
  if (length) *length = e->name_length;
  return e->name;
}

const char* ISDBT_EPG_GetEventText(ISDBT_EPG_EVENT* e, int* length) {
  if (!e || e->text_length == 0) return nullptr;
  if (length) *length = e->text_length;
  return e->text;
}

// Maps the language letters, in either case, to a text code: "JPN" gives 8, "bra" and "por" give
// 9, and anything else or a null event gives 0.
int ISDBT_EPG_GetLanguageTextCode(const ISDBT_EPG_EVENT* e) {
  if (!e) return 0;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  char l[3] = {lower(e->lang[0]), lower(e->lang[1]), lower(e->lang[2])};
  auto is = [&](const char* s) { return l[0] == s[0] && l[1] == s[1] && l[2] == s[2]; };
  if (is("jpn")) return 8;
  if (is("bra") || is("por")) return 9;
  return 0;
}
