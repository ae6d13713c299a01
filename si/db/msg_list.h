// A bounded first-in first-out list of record pointers, the container of the
// in-memory channel, service and EPG event records. The list's mutex guards
// its links and count only; records are examined by the caller outside it.
#pragma once

#include <pthread.h>

#include <cstdint>

struct KVOISDBT_MsgNode {
  void* record;
  KVOISDBT_MsgNode* next;
};

struct KVOISDBT_MsgList {
  int32_t count;
  uint32_t capacity;
  KVOISDBT_MsgNode* head;
  KVOISDBT_MsgNode* tail;
  pthread_mutex_t mutex;
};

KVOISDBT_MsgList* KVOISDBT_MsgList_Create(uint32_t capacity);
// Frees the list and its nodes (not the records: pop them first).
void KVOISDBT_MsgList_Destroy(KVOISDBT_MsgList* list);
// false when the list is full or missing (the record stays the caller's).
bool KVOISDBT_MsgList_Append(KVOISDBT_MsgList* list, void* record);
// The head record, unlinked; null when empty.
void* KVOISDBT_MsgList_Pop(KVOISDBT_MsgList* list);
int32_t KVOISDBT_MsgList_Count(KVOISDBT_MsgList* list);

// Walks the list from its head: calls visit(record) for up to count nodes
// until it returns true. A chain shorter than the count prints
// "[%s][%d] Error hKVOMsg is NULL" with who and index and returns -1; 1 when
// visit matched, 0 otherwise.
template <typename Visit>
int KVOISDBT_MsgList_Walk(KVOISDBT_MsgList* list, const char* who, int index, Visit visit);

#include "si/db/msg_list_walk.inl"
