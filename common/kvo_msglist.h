// Command messages and the bounded FIFO lists that carry them between the
// console, the command posters and the dispatcher.
#pragma once

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Completion callback of a command: (payload or null, payload size, flag).
typedef void (*KvoCommandCallback)(void* payload, int32_t size, int32_t flag);

// One command, as posted locally or over the transport.
typedef struct CommandMessage {
  int32_t sender_id;            // module id of the creator; 7 once the command module is up
  int32_t code;                 // command code
  int32_t msg_class;            // 1 command, 2 response, 3 indication
  int32_t flag;                 // 1: the message owns its payload
  int32_t size;                 // payload size in bytes, 0 for none
  int32_t* payload;             // 32-bit words; most commands keep one spare word for the result
  KvoCommandCallback callback;  // null for none
} CommandMessage;

typedef struct MessageListNode {
  CommandMessage* message;
  struct MessageListNode* next;
} MessageListNode;

typedef struct MessageList {
  pthread_mutex_t mutex;
  int32_t count;
  int32_t type;  // the list's tag (2 command list, 3 response list)
  MessageListNode* head;
  MessageListNode* tail;
} MessageList;

// A list holds at most this many messages.
#define KVO_MSGLIST_MAX 1000

// An empty, unlocked list with a tag, for static lists.
#define KVO_MSGLIST_INITIALIZER(tag) \
  { PTHREAD_MUTEX_INITIALIZER, 0, (tag), 0, 0 }

// Sends a message over the transport for destinations 2 and 3 (the transport's
// UI-side send: message, payload size, has-callback 1/0). The transport
// registers it when it opens; without one, such posts are reported and dropped.
typedef int (*KvoMsgTransportSend)(CommandMessage* message, int32_t size, int32_t has_callback);
void KVO_MsgList_SetTransport(KvoMsgTransportSend send);

// Allocates one message (contents uninitialised; the caller fills every field).
CommandMessage* KVO_Msg_Alloc(void);
// Frees the payload (flag 1 and size above 0), then the message.
void KVO_Msg_Free(CommandMessage* message);

// (Re)initialises a list: fresh mutex, empty, tag. Does not free old contents.
void KVO_MsgList_Init(MessageList* list, int32_t type);
// Pops and frees every queued message.
void KVO_MsgList_Clear(MessageList* list);

int32_t KVO_MsgList_GetCount(MessageList* list);
// Result: the message's position (count before), or -1 when full (the message
// and its payload are then freed, with the "Message Over" line).
int32_t KVO_MsgList_Append(MessageList* list, CommandMessage* message);
// Destination 1: append; 2 or 3: hand to the transport and free (-1); other: -1.
int32_t KVO_MsgList_Post(int32_t destination, MessageList* list, CommandMessage* message);
// Inserts at the head; -1 when full (the message is then left to the caller).
int32_t KVO_MsgList_PushFront(MessageList* list, CommandMessage* message);
// Appends unless a message with the same sender id and code is queued; then the
// new message is freed and the result is -1.
int32_t KVO_MsgList_AppendUnique(MessageList* list, CommandMessage* message);
// Removes and returns the head message, or null.
CommandMessage* KVO_MsgList_Pop(MessageList* list);

#ifdef __cplusplus
}
#endif
