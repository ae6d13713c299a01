// The order in which the local command list is taken: first in, first out,
// except that an exit goes ahead of everything queued.
#include <pthread.h>

#include <cstdio>

#include "client/kvo_cmd_process.h"
#include "service/core/process_core.h"

namespace {

// Whether an exit waits anywhere in the list.
bool exit_queued(MessageList* list) {
  bool found = false;
  pthread_mutex_lock(&list->mutex);
  for (const MessageListNode* n = list->head; n != nullptr && !found; n = n->next)
    found = n->message != nullptr && n->message->code == KVO_CMD_EXIT;
  pthread_mutex_unlock(&list->mutex);
  return found;
}

}  // namespace

CommandMessage* kvo_process_next_command() {
  MessageList* list = KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCommandList();
  if (KVO_MsgList_GetCount(list) == 0) return nullptr;
  if (!exit_queued(list)) return KVO_MsgList_Pop(list);
  // Commands are only appended: the exit found stays ahead of any added
  // meanwhile.
  int dropped = 0;
  CommandMessage* m = KVO_MsgList_Pop(list);
  for (; m != nullptr && m->code != KVO_CMD_EXIT; m = KVO_MsgList_Pop(list)) {
    KVO_Msg_Free(m);
    ++dropped;
  }
  if (dropped > 0)
    printf("[%s] %d queued command(s) dropped: the exit goes first\n", "kvo_process_next_command",
           dropped);
  return m;
}
