/*
 * Keeps a singly linked queue: Append links at the tail and Pop unlinks at the head, each under
 * the mutex. Destroy takes no lock, so no other thread may still be using the list.
 */
#include "si/db/msg_list.h"

#include <new>

KVOISDBT_MsgList* KVOISDBT_MsgList_Create(uint32_t capacity) {
  auto* list = new (std::nothrow) KVOISDBT_MsgList{};
  if (!list) return nullptr;
  list->capacity = capacity;
  pthread_mutex_init(&list->mutex, nullptr);
  return list;
}

void KVOISDBT_MsgList_Destroy(KVOISDBT_MsgList* list) {
  if (!list) return;
  while (list->head) {
    KVOISDBT_MsgNode* next = list->head->next;
    delete list->head;
    list->head = next;
  }
  pthread_mutex_destroy(&list->mutex);
  delete list;
}

bool KVOISDBT_MsgList_Append(KVOISDBT_MsgList* list, void* record) {
  if (!list) return false;
  pthread_mutex_lock(&list->mutex);
  // A negative count cast to unsigned would look full, hence the sign test. Capacity 0 refuses the
  // first record.
  if (list->count >= 0 && static_cast<uint32_t>(list->count) >= list->capacity) {
    pthread_mutex_unlock(&list->mutex);
    return false;
  }
  auto* node = new (std::nothrow) KVOISDBT_MsgNode{record, nullptr};
  if (!node) {
    pthread_mutex_unlock(&list->mutex);
    return false;
  }
  if (list->tail)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
  ++list->count;
  pthread_mutex_unlock(&list->mutex);
  return true;
}

void* KVOISDBT_MsgList_Pop(KVOISDBT_MsgList* list) {
  if (!list) return nullptr;
  pthread_mutex_lock(&list->mutex);
  KVOISDBT_MsgNode* node = list->head;
  if (!node) {
    pthread_mutex_unlock(&list->mutex);
    return nullptr;
  }
  list->head = node->next;
  // Taking the last node must clear tail too, or the next Append would write through a deleted
  // node.
  if (!list->head) {
    list->tail = nullptr;
    list->count = 0;
  } else {
    --list->count;
  }
  pthread_mutex_unlock(&list->mutex);
  // Once unlinked, the node can't be reached from the list, so this needs no lock.
  void* record = node->record;
  delete node;
  return record;
}

int32_t KVOISDBT_MsgList_Count(KVOISDBT_MsgList* list) {
  if (!list) return 0;
  pthread_mutex_lock(&list->mutex);
  // A snapshot: other threads may change the count after the unlock.
  int32_t n = list->count;
  pthread_mutex_unlock(&list->mutex);
  return n;
}
