// The command module: sender id, the two message lists and message creation.
#include <atomic>
#include <cstdio>
#include <initializer_list>

#include "client/kvo_cmd_process.h"
#include "common/kvo_memory.h"
#include "common/kvo_sem.h"

namespace {

// The numbers 2 and 3 here are the ones InitLists passes again for the same lists, so a change to
// one place must be made in the other too.
MessageList g_command_list = KVO_MSGLIST_INITIALIZER(2);
MessageList g_response_list = KVO_MSGLIST_INITIALIZER(3);
std::atomic<int32_t> g_sender_id{0};
std::atomic<KvoCommandQueuedHook> g_command_queued{nullptr};
// Made by Init and released by Deinit. The pointer is plain, unlike the atomics above, so the two
// must not run at the same time.
Semaphore* g_module_sem = nullptr;

// The sender id is copied in when the message is made, so a later change of the id does not reach
// messages that already exist. The payload pointer is stored as given, without copying the words
// behind it. Null comes back when no message could be allocated.
CommandMessage* make_message(int32_t code, int32_t msg_class, int32_t flag, int32_t size,
                             int32_t* payload, KvoCommandCallback callback) {
  CommandMessage* m = KVO_Msg_Alloc();
  if (!m) return nullptr;
  m->sender_id = g_sender_id.load();
  m->code = code;
  m->msg_class = msg_class;
  m->flag = flag;
  m->size = size;
  m->payload = payload;
  m->callback = callback;
  return m;
}

}  // namespace

extern "C" int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Init(void) {
  g_sender_id.store(0);
  // A repeated Init keeps the semaphore it already has and only sets the sender id back to 0.
  if (!g_module_sem) {
    g_module_sem = static_cast<Semaphore*>(KVO_malloc(sizeof(Semaphore)));
    if (!g_module_sem) return -1;
    return kvo_pvl_sem_init(g_module_sem, 0);
  }
  return 0;
}

// The argument does not choose the id: KVO_CMD_MODULE_ID is stored whatever is passed, and the
// argument is only handed back.
extern "C" int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetModuleID(int32_t value) {
  g_sender_id.store(KVO_CMD_MODULE_ID);
  return value;
}

extern "C" int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetModuleID(void) { return g_sender_id.load(); }

extern "C" int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Deinit(void) {
  g_sender_id.store(0);
  if (g_module_sem) {
    kvo_pvl_sem_deinit(g_module_sem);
    KVO_free(g_module_sem);
    g_module_sem = nullptr;
  }
  return 0;
}

extern "C" void KVO_PVL_VIDIRIZOZ_CMD_PROCESS_InitLists(void) {
  KVO_MsgList_Init(&g_command_list, 2);
  KVO_MsgList_Init(&g_response_list, 3);
}

extern "C" CommandMessage* KVO_PVL_VIDIRIZOZ_CMD_PROCESS_NewMessage(int32_t code, int32_t msg_class,
                                                                    int32_t flag, int32_t size,
                                                                    int32_t* payload,
                                                                    KvoCommandCallback callback) {
  return make_message(code, msg_class, flag, size, payload, callback);
}

extern "C" CommandMessage* KVO_PVL_VIDIRIZOZ_CMD_PROCESS_CreateMessage(
    int32_t code, int32_t msg_class, int32_t flag, int32_t size, int32_t* payload,
    KvoCommandCallback callback) {
  return make_message(code, msg_class, flag, size, payload, callback);
}

extern "C" int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCommandCount(void) {
  return KVO_MsgList_GetCount(&g_command_list);
}
extern "C" int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetResponseCount(void) {
  return KVO_MsgList_GetCount(&g_response_list);
}
extern "C" CommandMessage* KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PopCommand(void) {
  return KVO_MsgList_Pop(&g_command_list);
}
extern "C" CommandMessage* KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PopResponse(void) {
  return KVO_MsgList_Pop(&g_response_list);
}
extern "C" MessageList* KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCommandList(void) {
  return &g_command_list;
}
extern "C" MessageList* KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetResponseList(void) {
  return &g_response_list;
}

extern "C" void KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetCommandQueued(KvoCommandQueuedHook hook) {
  g_command_queued.store(hook);
}

// Destinations 1, 2 and 3 all go to the command list, but only 1 runs the queued hook. The result
// is that of the list's post, or -1 for a null message or another destination.
extern "C" int32_t KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PostMessage(int32_t destination,
                                                             CommandMessage* message) {
  if (!message) return -1;
  if (destination == 1) {
    const int32_t position = KVO_MsgList_Post(destination, &g_command_list, message);
    // The hook is loaded once into a local, so a SetCommandQueued(nullptr) from another thread
    // cannot slip in between the test and the call.
    if (position >= 0)
      if (KvoCommandQueuedHook queued = g_command_queued.load()) queued();
    return position;
  }
  if (destination == 2 || destination == 3)
    return KVO_MsgList_Post(destination, &g_command_list, message);
  // The message is freed although the call fails, so the caller must not use or free it after a -1
  // for an unknown destination.
  KVO_Msg_Free(message);
  return -1;
}
