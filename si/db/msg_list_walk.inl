// Walk of KVOISDBT_MsgList (included by msg_list.h).
#pragma once

#include <cstdio>

template <typename Visit>
int KVOISDBT_MsgList_Walk(KVOISDBT_MsgList* list, const char* who, int index, Visit visit) {
  if (!list) return 0;
  pthread_mutex_lock(&list->mutex);
  KVOISDBT_MsgNode* node = list->head;
  int32_t count = list->count;
  pthread_mutex_unlock(&list->mutex);
  if (count <= 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!node) {
      std::printf("[%s][%d] Error hKVOMsg is NULL", who, index);
      return -1;
    }
    pthread_mutex_lock(&list->mutex);
    void* record = node->record;
    KVOISDBT_MsgNode* next = node->next;
    pthread_mutex_unlock(&list->mutex);
    if (visit(record)) return 1;
    node = next;
  }
  return 0;
}
