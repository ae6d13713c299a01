// The user-interface half of the transport.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "client/cmd_table.h"
#include "client/ipc/datagram.h"
#include "client/ipc/shm.h"
#include "client/kvo_cmd_process.h"
#include "client/kvo_ipc_ui.h"
#include "client/kvo_ui_state.h"
#include "common/kvo_memory.h"
#include "common/kvo_sem.h"
#include "common/kvo_thread.h"

namespace {

using kvo::ipc::Message;

// The service's own port: notifications and replies from any other are dropped.
constexpr uint16_t kServicePort = 136;

// The state of the open transport, shared by the calling threads and the receive thread.
// kvo_ipc_ui_open makes it and kvo_ipc_ui_close deletes it once the thread has been joined.
struct UiContext {
  Semaphore sem;
  pthread_t thread{};
  bool thread_started = false;
  std::atomic<int> run{0};
  int recv_socket = -1;  // port 130
  int data_socket = -1;  // port 131
  // Slots 2..6: ports 132..136. Commands to 136 leave from the port-130
  // socket, the user interface's own port, which the service checks.
  int send_sockets[7] = {-1, -1, -1, -1, -1, -1, -1};
  sockaddr_in targets[7]{};  // slot i: port 130 + i
  kvo::ipc::SharedBlock shm;
  kvo::ipc::Receiver receiver{"kvo_ipc_ui_recv_thread", kServicePort};
};

// Test tools that stand in for the user interface share its ports.
std::atomic<bool> g_shared_ports{false};

UiContext* g_ctx = nullptr;
// The client library's own dispatcher and UI state.
const KvoIpcUiClient kLibraryClient = {kvo_ipc_ui_dispatch, KVO_UI_ISDBT_Init, KVO_UI_ISDBT_Deinit};
std::atomic<const KvoIpcUiClient*> g_client{&kLibraryClient};

void say(const char* line) {
  std::printf("%s", line);
  std::fflush(stdout);
}

// Receives until run is no longer 1. A receive that brings no payload goes straight back to the
// test of run.
void* kvo_ipc_ui_recv_thread(void* arg) {
  auto* ctx = static_cast<UiContext*>(arg);
  std::printf("[%s] TID(%d) \n", "kvo_ipc_ui_recv_thread", static_cast<int>(syscall(SYS_gettid)));
  std::fflush(stdout);
  while (ctx->run.load() == 1) {
    Message m = ctx->receiver.receive(ctx->recv_socket, 1000);
    if (!m.payload) continue;
    if (m.route == kvo::ipc::kRouteCode) {
      const KvoIpcUiClient* client = g_client.load();
      if (client && client->dispatch)
        client->dispatch(m.message_id, reinterpret_cast<int32_t*>(m.payload), m.kind, m.total);
    }
    // The payload is freed as soon as dispatch returns, so a dispatcher must copy what it wants to
    // keep. Messages of other routes are freed here too, undispatched.
    KVO_free(m.payload);
  }
  kvo_pvl_sem_up(&ctx->sem);
  std::printf("%s %d thread off\n", "kvo_ipc_ui_recv_thread", 853);
  std::fflush(stdout);
  return nullptr;
}

}  // namespace

// Stores the pointer, not a copy, so the client must outlive its use. kvo_ipc_ui_open runs
// state_init of the client set at that moment; one set later gets messages without that call.
extern "C" void kvo_ipc_ui_set_client(const KvoIpcUiClient* client) {
  g_client.store(client ? client : &kLibraryClient);
}

// The codes the user interface sends: the command table's.
extern "C" int kvo_ipc_ui_code_accepted(int32_t code) { return kvo::cmd::ui_sends(code) ? 1 : 0; }

// Read when a receiving socket is opened, so set it before kvo_ipc_ui_open; sockets already open
// stay as they are.
extern "C" void kvo_ipc_ui_share_ports(int shared) { g_shared_ports.store(shared != 0); }

extern "C" int kvo_ipc_ui_recv_socket_open(uint16_t port, int second) {
  if (!g_ctx) return -1;
  const int s = g_shared_ports.load() ? kvo::ipc::open_shared_udp_socket(port)
                                      : kvo::ipc::open_udp_socket(port);
  if (s == -2) std::printf("[%s]bind failed\n", "kvo_ipc_ui_recv_socket_open");
  std::fflush(stdout);
  if (s < 0) return -1;
  const int slot = second ? 1 : 0;
  (second ? g_ctx->data_socket : g_ctx->recv_socket) = s;
  g_ctx->targets[slot] = kvo::ipc::loopback_address(port);
  return s;
}

extern "C" int kvo_ipc_ui_send_socket_open(uint16_t port, int slot) {
  if (!g_ctx || slot < 2 || slot > 6) return -1;
  // Commands carry the user interface's own port (130); the other targets get
  // a socket of 127.0.0.1 that takes nothing but its target's datagrams.
  const int s = port == kServicePort ? g_ctx->recv_socket : kvo::ipc::open_send_socket(port);
  // For port 136 this is a second copy of recv_socket's descriptor, not a new socket, so
  // kvo_ipc_ui_close must not close it twice.
  g_ctx->send_sockets[slot] = s;
  g_ctx->targets[slot] = kvo::ipc::loopback_address(port);
  return s;
}

extern "C" int kvo_ipc_thread_attr_init(int priority, pthread_attr_t* attr) {
  pthread_attr_init(attr);
  // Without explicit scheduling a new thread inherits its creator's policy and priority, and the
  // SCHED_RR settings below have no effect.
  pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setscope(attr, PTHREAD_SCOPE_SYSTEM);
  pthread_attr_setschedpolicy(attr, SCHED_RR);
  sched_param p{};
  p.sched_priority = priority;
  pthread_attr_setschedparam(attr, &p);
  return 0;
}

extern "C" int kvo_ipc_ui_open(void) {
  if (g_ctx) return 0;
  g_ctx = new UiContext;
  kvo_pvl_sem_init(&g_ctx->sem, 0);
  // Must come before the loop: slot 6 is port 130 + 6 = 136 and takes the descriptor that this
  // call stores in recv_socket.
  kvo_ipc_ui_recv_socket_open(130, 0);
  kvo_ipc_ui_recv_socket_open(131, 1);
  for (int slot = 2; slot <= 6; ++slot)
    kvo_ipc_ui_send_socket_open(static_cast<uint16_t>(130 + slot), slot);
  // Set before the thread starts, as its loop ends at once when run is not 1.
  g_ctx->run.store(1);
  // SCHED_RR 5; the helper falls back to inherited scheduling when refused.
  if (kvo_pvl_thread_create_sched(&g_ctx->thread, kvo_ipc_ui_recv_thread, g_ctx, SCHED_RR, 5) !=
      0) {
    say("Thread Create Fail!!!!");
    g_ctx->run.store(0);
    return -1;
  }
  g_ctx->thread_started = true;
  kvo_ipc_ui_shm_open();
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetModuleID(KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Init());
  // From here on, commands posted to destination 2 or 3 leave through kvo_ipc_ui_send_message.
  KVO_MsgList_SetTransport(kvo_ipc_ui_send_message);
  const KvoIpcUiClient* client = g_client.load();
  if (client && client->state_init) client->state_init();
  return 0;
}

extern "C" void kvo_ipc_ui_close(void) {
  if (!g_ctx) return;
  // The thread ends first, so no socket closes under its poll.
  g_ctx->run.store(0);
  if (g_ctx->thread_started) {
    pthread_join(g_ctx->thread, nullptr);
    // The thread raises the semaphore before it ends, so after the join this does not block.
    kvo_pvl_sem_down(&g_ctx->sem);
  }
  // Unhooked before the sockets close, so that a later post is not sent on a closed descriptor.
  KVO_MsgList_SetTransport(nullptr);
  if (g_ctx->recv_socket >= 0) close(g_ctx->recv_socket);
  if (g_ctx->data_socket >= 0) close(g_ctx->data_socket);
  // Slot 6 shares the port-130 descriptor closed above. Closing that number again could hit an
  // unrelated file that had been given it since.
  for (int s : g_ctx->send_sockets)
    if (s >= 0 && s != g_ctx->recv_socket && s != g_ctx->data_socket) close(s);
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Deinit();
  const KvoIpcUiClient* client = g_client.load();
  if (client && client->state_deinit) client->state_deinit();
  kvo_ipc_ui_shm_close();
  kvo_pvl_sem_deinit(&g_ctx->sem);
  delete g_ctx;
  g_ctx = nullptr;
}

// Only asks the thread to end; joining it and freeing the context are left to kvo_ipc_ui_close.
// Returns the context, or null when there is none.
extern "C" void* kvo_ipc_ui_stop_thread(void) {
  if (g_ctx) g_ctx->run.store(0);
  return g_ctx;
}

// The transport hook for posted messages. It refuses a message not stamped with KVO_CMD_MODULE_ID
// (7) and sends the rest from slot 6's socket, so the service sees port 130 as the sender. The
// message is not freed here.
extern "C" int kvo_ipc_ui_send_message(CommandMessage* message, int32_t size,
                                       int32_t has_callback) {
  if (!message || !g_ctx) return -1;
  if (message->sender_id != KVO_CMD_MODULE_ID) return -1;
  return kvo_ipc_ui_send_command(kvo::ipc::kRouteType, message->payload, size, message->code,
                                 g_ctx->send_sockets[6], has_callback ? 1 : 0);
}

extern "C" int kvo_ipc_ui_send_command(int32_t route_type, const void* payload, int32_t size,
                                       int32_t code, int socket_fd, int32_t kind) {
  // Codes are checked on this path only; IPC_UI_Make_Send_Message passes on whatever code it gets.
  if (!kvo_ipc_ui_code_accepted(code)) return -1;
  return IPC_UI_Make_Send_Message(route_type, payload, size, code, socket_fd, kind);
}

extern "C" int IPC_UI_Make_Send_Message(int32_t route_type, const void* payload, int32_t size,
                                        int32_t code, int socket_fd, int32_t kind) {
  // The route type doubles as the target slot: 6 picks targets[6], port 136. Anything outside 2 to
  // 6 becomes -1, which kvo_ipc_ui_sendto refuses.
  const int slot = (route_type >= 2 && route_type <= 6) ? route_type : -1;
  return kvo::ipc::send_message(route_type, payload, size, code, kind, "IPC_UI_Make_Send_Message",
                                [&](std::span<const uint8_t> d) {
                                  return kvo_ipc_ui_sendto(d.data(), static_cast<int32_t>(d.size()),
                                                           slot, socket_fd);
                                });
}

// Sends one fragment that the caller has already cut and numbered, where IPC_UI_Make_Send_Message
// takes the whole payload. No command code is passed or checked.
extern "C" int kvo_ipc_ui_send_packet(int32_t route_type, const void* fragment,
                                      int32_t fragment_length, int32_t message_id, int32_t index,
                                      int32_t count, int32_t total, int socket_fd, int32_t kind) {
  const int slot = (route_type >= 2 && route_type <= 6) ? route_type : -1;
  return kvo::ipc::send_fragment(route_type, fragment, fragment_length, message_id, index, count,
                                 total, kind, [&](std::span<const uint8_t> d) {
                                   return kvo_ipc_ui_sendto(
                                       d.data(), static_cast<int32_t>(d.size()), slot, socket_fd);
                                 });
}

extern "C" int kvo_ipc_ui_sendto(const void* datagram, int32_t length, int slot, int socket_fd) {
  if (!g_ctx || slot < 2 || slot > 6) {
    say("Invalid target !!!!!!\n");
    return -1;
  }
  return kvo::ipc::send_datagram(
      socket_fd, g_ctx->targets[slot],
      std::span<const uint8_t>(static_cast<const uint8_t*>(datagram), static_cast<size_t>(length)));
}

// On success the caller owns the returned payload and releases it with KVO_free. total is written
// even when nothing came; the other outputs are then left untouched.
extern "C" int32_t* kvo_ipc_ui_recv_message(int socket_fd, int32_t* total, int32_t* message_id,
                                            int32_t* kind, int32_t* route) {
  kvo::ipc::Receiver receiver("kvo_ipc_ui_recv_message", kServicePort);
  Message m = receiver.receive(socket_fd, 1000);
  if (total) *total = m.total;
  if (!m.payload) return nullptr;
  if (message_id) *message_id = m.message_id;
  if (kind) *kind = m.kind;
  if (route) *route = m.route;
  return reinterpret_cast<int32_t*>(m.payload);
}

extern "C" int32_t kvo_ipc_ui_recv_data(int socket_fd, void* buffer, int32_t capacity) {
  kvo::ipc::Receiver receiver("kvo_ipc_ui_recv_data", kServicePort);
  Message m = receiver.receive(socket_fd, 1000);
  if (!m.payload) return 0;
  int32_t n = 0;
  // All or nothing: a message of 120 bytes for a capacity of 100 is not cut but discarded, and the
  // result is 0, the same as when nothing came.
  if (buffer && capacity >= m.total) {
    std::memcpy(buffer, m.payload, static_cast<size_t>(m.total));
    n = m.total;
  }
  KVO_free(m.payload);
  return n;
}

extern "C" int kvo_ipc_ui_shm_open(void) {
  if (!g_ctx) return -1;
  const int rc = g_ctx->shm.open("IPC UI Shared memory create Fail!", "IPC UI Shamt Failed~~~");
  if (rc == 0) {
    std::printf("Memory attatched at %lx\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g_ctx->shm.address())));
    std::fflush(stdout);
  }
  return rc;
}

extern "C" int kvo_ipc_ui_shm_close(void) {
  if (!g_ctx) return -1;
  // The true also marks the block for removal. System V keeps it until the last process detaches,
  // so the other program's mapping stays usable.
  return g_ctx->shm.close(true, "IPC UI shmdt Failed~~~", "IPC UI shmctl Failed~~~");
}

// Returns a pointer into the block, not a copy: the next write goes over the same bytes, and
// kvo_ipc_ui_shm_close unmaps them.
extern "C" uint8_t* kvo_ipc_ui_shm_read(void) { return g_ctx ? g_ctx->shm.read() : nullptr; }
