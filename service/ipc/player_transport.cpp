// The service half of the transport.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "client/ipc/datagram.h"
#include "client/ipc/shm.h"
#include "client/kvo_cmd_process.h"
#include "common/kvo_memory.h"
#include "service/ipc/kvo_ipc_player.h"

namespace {

// The user interface's own port: commands from any other are dropped.
constexpr uint16_t kUserInterfacePort = 130;
// Commands dispatched in one receive step at most, so the console's commands
// are not held back by a long run of datagrams.
constexpr int kMaxCommandsPerStep = 64;
// The command socket's receive buffer (the kernel counts about 1 KiB for
// each small datagram; a system limit may grant less).
constexpr int kReceiveBufferBytes = 1 << 20;

struct PlayerContext {
  int sockets[7] = {-1, -1, -1, -1, -1, -1, -1};
  sockaddr_in targets[7]{};
  int recv_socket = -1;
  std::atomic<int> loop{0};
  kvo::ipc::SharedBlock shm;
  kvo::ipc::Receiver receiver{"kvo_ipc_player_recv_message", kUserInterfacePort};
};

PlayerContext* g_ctx = nullptr;
std::atomic<KvoIpcPlayerDispatch> g_dispatch{nullptr};
// The block's id while it is open, for a removal from another thread.
std::atomic<int> g_shm_id{-1};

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
  if (no_bind) {
    // Sends leave from the bound command socket, so the user interface can
    // tell the service's datagrams (from port 136) from anyone else's; without
    // one, from a socket of 127.0.0.1 that takes nothing but its target's.
    const int s = g_ctx->recv_socket >= 0 ? g_ctx->recv_socket : kvo::ipc::open_send_socket(port);
    if (s < 0) return -1;
    g_ctx->sockets[slot] = s;
    g_ctx->targets[slot] = kvo::ipc::loopback_address(port);
    return s;
  }
  const int s = kvo::ipc::open_udp_socket(port);
  if (s == -2) {
    std::printf("[%s] bind failed\n", "kvo_ipc_player_socket_open");
    std::fflush(stdout);
  }
  if (s < 0) return -1;
  // Room for a second of datagrams while the main loop runs a command: a
  // flood of junk on the port does not push real commands out of the queue.
  int room = kReceiveBufferBytes;
  if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  std::printf("port %d\n", port);
  std::printf("player Make Binding ok~~~~~~~~~~~~~~\n");
  std::fflush(stdout);
  g_ctx->recv_socket = s;
  g_ctx->sockets[slot] = s;
  g_ctx->targets[slot] = kvo::ipc::loopback_address(port);
  return s;
}

extern "C" int kvo_ipc_pvl_vidirizoz_player_open(void) {
  if (!g_ctx) g_ctx = new PlayerContext;
  // The bound socket first: the two send slots share it.
  kvo_ipc_player_socket_open(136, 3, 0);
  kvo_ipc_player_socket_open(130, 0, 1);
  kvo_ipc_player_socket_open(131, 1, 1);
  return kvo_ipc_player_shm_open();
}

extern "C" void kvo_ipc_pvl_vidirizoz_player_close(void) {
  if (!g_ctx) return;
  int closed[3] = {-1, -1, -1};
  int n = 0;
  for (int slot : {0, 3, 1}) {
    const int s = g_ctx->sockets[slot];
    if (s >= 0 && std::find(closed, closed + n, s) == closed + n) {
      close(s);
      closed[n++] = s;
    }
  }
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
  kvo::ipc::Message m;
  if (g_ctx && socket_fd == g_ctx->recv_socket)
    m = g_ctx->receiver.receive(socket_fd, 200);
  else
    m = kvo::ipc::receive_message(socket_fd, 200, "kvo_ipc_player_recv_message");
  if (total) *total = m.total;
  if (!m.payload) return nullptr;
  if (message_id) *message_id = m.message_id;
  if (kind) *kind = m.kind;
  return reinterpret_cast<int32_t*>(m.payload);
}

namespace {

void dispatch_command(const kvo::ipc::Message& m) {
  // A payload shorter than its command's would let a handler read or fill
  // words past the buffer.
  const int32_t expected = kvo_cmd_payload_size(m.message_id);
  if (expected > m.total) {
    g_ctx->receiver.drop("[%s] command %d dropped: payload of %d bytes, %d expected",
                         "kvo_ipc_pvl_vidirizoz_player_proc", m.message_id, m.total, expected);
  } else if (KvoIpcPlayerDispatch dispatch = g_dispatch.load()) {
    dispatch(m.message_id, reinterpret_cast<int32_t*>(m.payload), m.total);
  }
  KVO_free(m.payload);
}

}  // namespace

namespace {

// Dispatches `first` (when whole) and then every command already waiting, up
// to the step's bound; nothing after an exit (the program's end follows it).
void dispatch_waiting(kvo::ipc::Message first) {
  for (int n = 0; first.payload;) {
    const bool is_exit = first.message_id == KVO_CMD_EXIT;
    dispatch_command(first);
    if (is_exit || ++n >= kMaxCommandsPerStep) break;
    first = g_ctx->receiver.receive(g_ctx->recv_socket, 0, false);
  }
}

}  // namespace

extern "C" int kvo_ipc_pvl_vidirizoz_player_proc(void) {
  if (!g_ctx) return 1;
  // The first command is awaited as long as ever; then every command already
  // waiting is taken in the same step (up to a bound).
  dispatch_waiting(g_ctx->receiver.receive(g_ctx->recv_socket, 200));
  return 1;
}

extern "C" void kvo_ipc_player_drop(const char* line) {
  if (g_ctx) {
    g_ctx->receiver.drop("%s", line);
    return;
  }
  // No transport open (the dispatcher driven directly): a log of its own,
  // with the same limit of a line a second.
  static kvo::ipc::DropLog unattached("kvo_ipc_pvl_vidirizoz_player_dispatch");
  const auto now = kvo::ipc::DropLog::Clock::now();
  unattached.tick(now);
  unattached.drop(now, "%s", line);
}

extern "C" int kvo_ipc_player_proc_waiting(int wait_for_rest) {
  if (!g_ctx) return 1;
  dispatch_waiting(g_ctx->receiver.receive(g_ctx->recv_socket, 0, wait_for_rest != 0));
  return 1;
}

extern "C" int kvo_ipc_player_wait_input(int ms) { return kvo_ipc_player_wait_input_or(ms, -1); }

extern "C" int kvo_ipc_player_wait_input_or(int ms, int other_fd) {
  const int sock = g_ctx ? g_ctx->recv_socket : -1;
  pollfd p[2] = {{sock, POLLIN, 0}, {other_fd, POLLIN, 0}};
  if (sock < 0 && other_fd < 0) {
    usleep(static_cast<useconds_t>(ms) * 1000);
    return 0;
  }
  // A negative descriptor is left out by poll.
  if (poll(p, 2, ms) <= 0) return 0;
  if (p[0].revents & POLLIN) return 1;
  return (p[1].revents & POLLIN) ? 2 : 0;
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
  const int rc = g_ctx->shm.open("IPC UI Shared memory create Fail!", "IPC UI Shamt Failed~~~");
  g_shm_id.store(g_ctx->shm.id());
  return rc;
}

extern "C" int kvo_ipc_player_shm_close(void) {
  if (!g_ctx) return -1;
  g_shm_id.store(-1);
  return g_ctx->shm.close(true, "IPC UI shmdt Failed~~~", "IPC UI shmctl Failed~~~");
}

extern "C" void kvo_ipc_player_shm_remove_now(void) {
  const int id = g_shm_id.exchange(-1);
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

extern "C" int kvo_ipc_player_shm_write(int32_t first, int32_t second, const void* data,
                                        int32_t length) {
  if (!g_ctx || length < 0) return -1;
  return g_ctx->shm.write(first, second, data, static_cast<size_t>(length)) == 0 ? 0 : -1;
}

extern "C" uint8_t* kvo_ipc_player_shm_read(void) { return g_ctx ? g_ctx->shm.read() : nullptr; }
