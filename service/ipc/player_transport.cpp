// The service half of the transport.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "client/ipc/datagram.h"
#include "client/ipc/shm.h"
#include "client/kvo_cmd_process.h"
#include "common/kvo_memory.h"
#include "service/ipc/kvo_ipc_player.h"

namespace {

struct PlayerContext {
  int sockets[7] = {-1, -1, -1, -1, -1, -1, -1};
  sockaddr_in targets[7]{};
  int recv_socket = -1;
  std::atomic<int> loop{0};
  kvo::ipc::SharedBlock shm;
};

PlayerContext* g_ctx = nullptr;
std::atomic<KvoIpcPlayerDispatch> g_dispatch{nullptr};

void say(const char* line) {
  std::printf("%s", line);
  std::fflush(stdout);
}

}  // namespace

extern "C" void kvo_ipc_pvl_vidirizoz_player_set_dispatch(KvoIpcPlayerDispatch dispatch) {
  g_dispatch.store(dispatch);
}

extern "C" int kvo_ipc_player_socket_open(uint16_t port, int slot, int no_bind) {
  if (!g_ctx || slot < 0 || slot > 6) return -1;
  const int s = kvo::ipc::open_udp_socket(no_bind ? 0 : port);
  if (s == -2) {
    std::printf("[%s] bind failed\n", "kvo_ipc_player_socket_open");
    std::fflush(stdout);
  }
  if (s < 0) return -1;
  if (!no_bind) {
    std::printf("port %d\n", port);
    std::printf("player Make Binding ok~~~~~~~~~~~~~~\n");
    std::fflush(stdout);
    g_ctx->recv_socket = s;
  }
  g_ctx->sockets[slot] = s;
  g_ctx->targets[slot] = kvo::ipc::loopback_address(port);
  return s;
}

extern "C" int kvo_ipc_pvl_vidirizoz_player_open(void) {
  if (!g_ctx) g_ctx = new PlayerContext;
  kvo_ipc_player_socket_open(130, 0, 1);
  kvo_ipc_player_socket_open(136, 3, 0);
  kvo_ipc_player_socket_open(131, 1, 1);
  return kvo_ipc_player_shm_open();
}

extern "C" void kvo_ipc_pvl_vidirizoz_player_close(void) {
  if (!g_ctx) return;
  for (int slot : {0, 3, 1})
    if (g_ctx->sockets[slot] >= 0) close(g_ctx->sockets[slot]);
  kvo_ipc_player_shm_close();
  delete g_ctx;
  g_ctx = nullptr;
}

extern "C" int kvo_ipc_pvl_vidirizoz_player_get_socket(int slot) {
  if (slot != 0 && slot != 1 && slot != 3) {
    say("kvo_ipc_pvl_vidirizoz_player_get_socket  ERROR\n");
    return 0;
  }
  return g_ctx ? g_ctx->sockets[slot] : -1;
}

extern "C" int32_t* kvo_ipc_player_recv_message(int socket_fd, int32_t* total, int32_t* message_id,
                                                int32_t* kind) {
  kvo::ipc::Message m = kvo::ipc::receive_message(socket_fd, 200, "kvo_ipc_player_recv_message");
  if (total) *total = m.total;
  if (!m.payload) return nullptr;
  if (message_id) *message_id = m.message_id;
  if (kind) *kind = m.kind;
  return reinterpret_cast<int32_t*>(m.payload);
}

extern "C" int kvo_ipc_pvl_vidirizoz_player_proc(void) {
  if (!g_ctx) return 1;
  int32_t total = 0, code = 0, kind = 0;
  int32_t* payload = kvo_ipc_player_recv_message(g_ctx->recv_socket, &total, &code, &kind);
  if (!payload) return 1;
  // A payload shorter than its command's would let a handler read or fill
  // words past the buffer.
  const int32_t expected = kvo_cmd_payload_size(code);
  if (expected > total) {
    std::printf("[%s] command %d dropped: payload of %d bytes, %d expected\n",
                "kvo_ipc_pvl_vidirizoz_player_proc", code, total, expected);
    std::fflush(stdout);
  } else if (KvoIpcPlayerDispatch dispatch = g_dispatch.load()) {
    dispatch(code, payload, total);
  }
  KVO_free(payload);
  return 1;
}

extern "C" void kvo_ipc_pvl_vidirizoz_player_proc_loop(void) {
  if (!g_ctx) return;
  g_ctx->loop.store(1);
  while (g_ctx->loop.load() == 1) kvo_ipc_pvl_vidirizoz_player_proc();
  say("pthread_join ipc thread\n");
}

extern "C" void kvo_ipc_pvl_vidirizoz_player_stop_loop(void) {
  if (g_ctx) g_ctx->loop.store(0);
}

extern "C" int IPC_Send_Message(int32_t route_type, const void* payload, int32_t total,
                                int32_t message_id, int socket_fd, int target, int32_t kind) {
  return kvo::ipc::send_message(route_type, payload, total, message_id, kind, "IPC_Send_Message",
                                [&](std::span<const uint8_t> d) {
                                  return kvo_ipc_player_sendto(
                                      d.data(), static_cast<int32_t>(d.size()), target, socket_fd);
                                });
}

extern "C" int kvo_ipc_player_send_packet(int32_t route_type, const void* fragment,
                                          int32_t fragment_length, int32_t message_id,
                                          int32_t index, int32_t count, int32_t total,
                                          int socket_fd, int target, int32_t kind) {
  return kvo::ipc::send_fragment(route_type, fragment, fragment_length, message_id, index, count,
                                 total, kind, [&](std::span<const uint8_t> d) {
                                   return kvo_ipc_player_sendto(
                                       d.data(), static_cast<int32_t>(d.size()), target, socket_fd);
                                 });
}

extern "C" int kvo_ipc_player_sendto(const void* datagram, int32_t length, int target,
                                     int socket_fd) {
  if (!g_ctx || (target != 0 && target != 1)) return 0;
  return kvo::ipc::send_datagram(
      socket_fd, g_ctx->targets[target],
      std::span<const uint8_t>(static_cast<const uint8_t*>(datagram), static_cast<size_t>(length)));
}

extern "C" int kvo_ipc_player_shm_open(void) {
  if (!g_ctx) return -1;
  return g_ctx->shm.open("IPC UI Shared memory create Fail!", "IPC UI Shamt Failed~~~");
}

extern "C" int kvo_ipc_player_shm_close(void) {
  if (!g_ctx) return -1;
  return g_ctx->shm.close(true, "IPC UI shmdt Failed~~~", "IPC UI shmctl Failed~~~");
}

extern "C" int kvo_ipc_player_shm_write(int32_t first, int32_t second, const void* data,
                                        int32_t length) {
  if (!g_ctx || length < 0) return -1;
  return g_ctx->shm.write(first, second, data, static_cast<size_t>(length)) == 0 ? 0 : -1;
}

extern "C" uint8_t* kvo_ipc_player_shm_read(void) { return g_ctx ? g_ctx->shm.read() : nullptr; }
