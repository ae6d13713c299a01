/*
 * Keeps command messages in a mutex-guarded linked list and passes those for other destinations to
 * a replaceable transport. Each entry is a small node pointing to its message; count, not the
 * pointers, decides whether the list is empty. A queued message belongs to the list until a pop
 * hands it to the caller, who then frees it. Who frees a refused message differs between the
 * functions, so check this before changing a caller.
 */
#include "common/kvo_msglist.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "common/kvo_memory.h"

namespace {

// Atomic, so the transport can be set while other threads post. While it is null, posted messages
// are dropped.
std::atomic<KvoMsgTransportSend> g_transport{nullptr};

// Locks a list's mutex for a scope.
class ListLock {
 public:
  // Unlocks on each return path. The mutex has default attributes, so a function holding this lock
  // must not call another that takes it.
  explicit ListLock(MessageList* list) : list_(list) { pthread_mutex_lock(&list_->mutex); }
  ~ListLock() { pthread_mutex_unlock(&list_->mutex); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  MessageList* list_;
};

// Ignores the flag that KVO_Msg_Free looks at: a refused message loses its payload even when flag
// is not 1.
void free_payload_and_message(CommandMessage* message) {
  if (message->size > 0 && message->payload) KVO_free(message->payload);
  KVO_free(message);
}

MessageListNode* new_node(CommandMessage* message) {
  auto* node = static_cast<MessageListNode*>(KVO_malloc(sizeof(MessageListNode)));
  if (!node) return nullptr;
  node->message = message;
  node->next = nullptr;
  return node;
}

}  // namespace

extern "C" void KVO_MsgList_SetTransport(KvoMsgTransportSend send) { g_transport.store(send); }

// Sets no field. The caller must fill in flag, size and payload, because these decide what is
// freed later.
extern "C" CommandMessage* KVO_Msg_Alloc(void) {
  return static_cast<CommandMessage*>(KVO_malloc(sizeof(CommandMessage)));
}

// Only flag 1 lets the payload go with the message; otherwise it stays for its owner to free.
extern "C" void KVO_Msg_Free(CommandMessage* message) {
  if (!message) return;
  if (message->flag == 1 && message->size > 0 && message->payload) KVO_free(message->payload);
  KVO_free(message);
}

extern "C" void KVO_MsgList_Init(MessageList* list, int32_t type) {
  pthread_mutex_init(&list->mutex, nullptr);
  list->count = 0;
  list->type = type;
  list->head = nullptr;
  list->tail = nullptr;
}

// Each pop locks on its own, so messages appended meanwhile are removed too; it ends when a pop
// finds nothing.
extern "C" void KVO_MsgList_Clear(MessageList* list) {
  while (CommandMessage* m = KVO_MsgList_Pop(list)) KVO_Msg_Free(m);
}

extern "C" int32_t KVO_MsgList_GetCount(MessageList* list) {
  // A snapshot, read without the mutex.
  return __atomic_load_n(&list->count, __ATOMIC_RELAXED);
}

// Returns the message's position, 0 for the first. When the list is full or no node can be had,
// the message is freed, so the caller must not touch it after that -1.
extern "C" int32_t KVO_MsgList_Append(MessageList* list, CommandMessage* message) {
  if (!list || !message) return -1;
  ListLock lock(list);
  if (list->count >= KVO_MSGLIST_MAX) {
    std::printf(" -------------Message Over---------[0x%lx - operand %d]--------- \n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(list)), message->code);
    std::fflush(stdout);
    free_payload_and_message(message);
    return -1;
  }
  MessageListNode* node = new_node(message);
  if (!node) {
    free_payload_and_message(message);
    return -1;
  }
  int32_t before = list->count;
  if (before <= 0) {
    list->head = list->tail = node;
  } else {
    list->tail->next = node;
    list->tail = node;
  }
  // An atomic store, to match the count reader that takes no lock.
  __atomic_store_n(&list->count, before + 1, __ATOMIC_RELAXED);
  return before;
}

// Destination 1 queues locally, 2 and 3 go to the transport, and others are refused with the
// message untouched. The transport route returns -1 even after a send, as there is no list
// position to report.
extern "C" int32_t KVO_MsgList_Post(int32_t destination, MessageList* list,
                                    CommandMessage* message) {
  if (destination == 1) return KVO_MsgList_Append(list, message);
  if (destination != 2 && destination != 3) return -1;
  if (!message) return -1;
  if (list) pthread_mutex_lock(&list->mutex);  // serialises the senders only
  if (KvoMsgTransportSend send = g_transport.load()) {
    // The message is freed below, so the transport must be done with the pointer when it returns.
    send(message, message->size, message->callback ? 1 : 0);
  } else {
    std::printf("[KVO_MsgList_Post] no transport, command %d dropped\n", message->code);
    std::fflush(stdout);
  }
  if (list) pthread_mutex_unlock(&list->mutex);
  if (message->payload) KVO_free(message->payload);
  KVO_free(message);
  return -1;
}

// Unlike an append, a refusal leaves the message with the caller, who can retry or free it.
extern "C" int32_t KVO_MsgList_PushFront(MessageList* list, CommandMessage* message) {
  if (!list || !message) return -1;
  ListLock lock(list);
  if (list->count >= KVO_MSGLIST_MAX) return -1;
  MessageListNode* node = new_node(message);
  if (!node) return -1;
  int32_t before = list->count;
  node->next = before > 0 ? list->head : nullptr;
  list->head = node;
  if (before <= 0) list->tail = node;
  __atomic_store_n(&list->count, before + 1, __ATOMIC_RELAXED);
  return before;
}

// A duplicate has the same code and sender_id as a queued message; the new one is freed and the
// queued one stays.
extern "C" int32_t KVO_MsgList_AppendUnique(MessageList* list, CommandMessage* message) {
  if (!list || !message) return -1;
  {
    ListLock lock(list);
    for (MessageListNode* n = list->count > 0 ? list->head : nullptr; n; n = n->next) {
      if (n->message && n->message->code == message->code &&
          n->message->sender_id == message->sender_id) {
        free_payload_and_message(message);
        return -1;
      }
    }
  }
  // The lock's scope has ended by now because the append takes the mutex itself.
  return KVO_MsgList_Append(list, message);
}

extern "C" CommandMessage* KVO_MsgList_Pop(MessageList* list) {
  if (!list) return nullptr;
  ListLock lock(list);
  if (list->count <= 0 || !list->head) return nullptr;
  MessageListNode* node = list->head;
  CommandMessage* message = node->message;
  if (node->next) {
    list->head = node->next;
    __atomic_store_n(&list->count, list->count - 1, __ATOMIC_RELAXED);
  } else {
    // Clears tail as well, which would otherwise point to the node freed below.
    list->head = list->tail = nullptr;
    __atomic_store_n(&list->count, 0, __ATOMIC_RELAXED);
  }
  KVO_free(node);
  return message;
}
