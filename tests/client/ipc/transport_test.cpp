// The two halves of the transport over loopback, in a private namespace.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "client/ipc/datagram.h"
#include "client/ipc/shm.h"
#include "client/kvo_cmd_process.h"
#include "client/kvo_ipc_ui.h"
#include "common/kvo_memory.h"
#include "service/ipc/kvo_ipc_player.h"
#include "tests/client/ipc/netutil.h"
#include "tests/support/netns.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One message as a callback saw it. Commands reach g_commands through record_command on the thread
// that steps the service; notifications and replies reach g_ui through record_ui on the receive
// thread, so g_ui is touched only under g_ui_mutex. Tests replace either half with a raw socket on
// its port to see or forge single datagrams.
struct Received {
  int32_t code, kind, length;
  Bytes bytes;
};

// What the service's dispatcher saw (main thread only).
std::vector<Received> g_commands;
// Copies the payload, so the record does not depend on the buffer after the return. The dispatcher
// is given no kind, so 0 is stored.
int record_command(int32_t code, int32_t* payload, int32_t length) {
  auto* p = reinterpret_cast<uint8_t*>(payload);
  g_commands.push_back({code, 0, length, Bytes(p, p + length)});
  return 1;
}

// What the user interface's receive thread dispatched.
std::mutex g_ui_mutex;
std::condition_variable g_ui_cv;
std::vector<Received> g_ui;
// Runs on the receive thread. The lock covers the append, and the notification wakes a test
// blocked in wait_ui.
void record_ui(int32_t code, int32_t* payload, int32_t kind, int32_t length) {
  auto* p = reinterpret_cast<uint8_t*>(payload);
  std::lock_guard lock(g_ui_mutex);
  g_ui.push_back({code, kind, length, Bytes(p, p + length)});
  g_ui_cv.notify_all();
}
const KvoIpcUiClient kRecordingClient = {record_ui, nullptr, nullptr};

// True once at least n messages are recorded, counting those that came before the call; false
// after ms milliseconds. The lock is released on return, so a caller must take g_ui_mutex again to
// read g_ui, and must not hold it while calling this.
bool wait_ui(size_t n, int ms = 3000) {
  std::unique_lock lock(g_ui_mutex);
  return g_ui_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return g_ui.size() >= n; });
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kvo::test::enter_private_network());
    g_commands.clear();
    std::lock_guard lock(g_ui_mutex);
    g_ui.clear();
  }
  // Both halves are closed while their callbacks are still set, and the process-wide callbacks are
  // cleared afterwards so that none carries over into the next case.
  void TearDown() override {
    kvo_ipc_ui_close();
    kvo_ipc_pvl_vidirizoz_player_close();
    kvo_ipc_ui_set_client(nullptr);
    kvo_ipc_pvl_vidirizoz_player_set_dispatch(nullptr);
  }
  // The recorder is set before the open, so a message that arrives at once is not missed.
  // GoogleTest allows one stdout capture at a time, so neither this nor open_service may be called
  // while a test is capturing.
  void open_ui() {
    kvo_ipc_ui_set_client(&kRecordingClient);
    testing::internal::CaptureStdout();
    ASSERT_EQ(kvo_ipc_ui_open(), 0);
    testing::internal::GetCapturedStdout();
  }
  void open_service() {
    kvo_ipc_pvl_vidirizoz_player_set_dispatch(record_command);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kvo_ipc_pvl_vidirizoz_player_open(), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("port 136\nplayer Make Binding ok~~~~~~~~~~~~~~"), std::string::npos);
  }
  // Sends `size` counting bytes as command 3 (passed by the UI half, no size rule).
  static void ui_send(size_t size, int32_t code = 3) {
    // Byte i holds 7 + i modulo 256, so byte 249 is 0 again; a lost, repeated or shifted fragment
    // shows up as a wrong value.
    Bytes payload(size);
    std::iota(payload.begin(), payload.end(), uint8_t{7});
    CommandMessage m{
        7,      code, 1, 1, static_cast<int32_t>(size), reinterpret_cast<int32_t*>(payload.data()),
        nullptr};
    kvo_ipc_ui_send_message(&m, static_cast<int32_t>(size), 0);
  }
};

TEST_F(TransportTest, PayloadsTravelInTheirFragments) {
  open_ui();
  // Takes the service's place on port 136, so the fragments can be read one by one before any
  // reassembly.
  const int raw = kvo::test::udp_socket(136);
  ASSERT_GE(raw, 0);
  // A fragment carries at most 992 payload bytes: 993 needs a second one, 1984 = 2 x 992 exactly
  // fills two, and an empty message still sends one datagram.
  const struct {
    size_t size;
    uint32_t count;
  } rows[] = {{0, 1}, {4, 1}, {860, 1}, {992, 1}, {993, 2}, {1984, 2}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.size);
    ui_send(r.size);
    for (uint32_t i = 1; i <= r.count; ++i) {
      auto d = kvo::test::recv_datagram(raw, 2000);
      ASSERT_TRUE(d);
      const auto h = kvo::ipc::decode_header(d->data());
      EXPECT_EQ(h.index, i);
      EXPECT_EQ(h.count, r.count);
      // Each fragment carries the length of the whole message, not its own share, and its index
      // counts from 1.
      EXPECT_EQ(h.total_length, r.size);
      EXPECT_EQ(h.route, 7u);
      EXPECT_EQ(h.kind, 0);
      EXPECT_EQ(h.message_id, 3);
    }
    // A short wait shows that no fragment follows the expected count.
    EXPECT_FALSE(kvo::test::recv_datagram(raw, 50));
  }
  close(raw);
}

TEST_F(TransportTest, PayloadsArriveWholeAtTheService) {
  open_ui();
  open_service();
  for (size_t size : {0, 4, 860, 992, 993, 1984}) {
    SCOPED_TRACE(size);
    // Each size expects exactly one record, so the one from the previous size has to go first.
    g_commands.clear();
    ui_send(size);
    kvo_ipc_pvl_vidirizoz_player_proc();
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(g_commands[0].code, 3);
    ASSERT_EQ(g_commands[0].length, static_cast<int32_t>(size));
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(g_commands[0].bytes[i], uint8_t(7 + i)) << i;
  }
}

TEST_F(TransportTest, PostingRulesOnTheWire) {
  open_ui();
  const int raw = kvo::test::udp_socket(136);
  ASSERT_GE(raw, 0);
  // 148 runs in the service but the user-interface half does not pass it.
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Info(2);
  EXPECT_FALSE(kvo::test::recv_datagram(raw, 100));
  // Before the module id is set, nothing goes out.
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Init();
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Set2(2, 27, 0x400, 0, 0, 0);
  EXPECT_FALSE(kvo::test::recv_datagram(raw, 100));
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetModuleID(0);
  const size_t outstanding = KVO_mem_outstanding();
  // The return value is -1 even though the command goes out, as the datagram read below shows; it
  // does not signal a failed send.
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Set2(2, 27, 0x400, 1, 2, 0), -1);
  EXPECT_EQ(KVO_mem_outstanding(), outstanding);  // freed after the send
  auto d = kvo::test::recv_datagram(raw, 2000);
  ASSERT_TRUE(d);
  // 32 header bytes plus six words of payload: the five arguments after the destination, then the
  // result word.
  ASSERT_EQ(d->size(), 32u + 24u);
  const uint32_t expect[6] = {27, 0x400, 1, 2, 0, 0};  // the result word is zero
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kvo::test::word_at(*d, 32 + 4 * i), expect[i]) << i;
  EXPECT_EQ(kvo::ipc::decode_header(d->data()).message_id, 50);
  close(raw);
}

TEST_F(TransportTest, RepliesComeBackAsKindTwo) {
  open_ui();
  kvo_ipc_pvl_vidirizoz_player_set_dispatch([](int32_t code, int32_t* payload, int32_t) {
    if (code == 168) {
      // Fills the eight words with 60000 to 60007. The check on byte offset 28 reads the last of
      // them, so it also shows that the reply came back whole.
      for (int i = 0; i < 8; ++i) payload[i] = 60000 + i;
      IPC_Send_Message(6, payload, 32, 168, kvo_ipc_pvl_vidirizoz_player_get_socket(0), 0, 2);
    } else if (code == 170) {
      payload[0] = 1;
      IPC_Send_Message(6, payload, 8, 170, kvo_ipc_pvl_vidirizoz_player_get_socket(0), 0, 2);
    }
    return 1;
  });
  testing::internal::CaptureStdout();
  kvo_ipc_pvl_vidirizoz_player_open();
  testing::internal::GetCapturedStdout();
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetServiceTimeInfo(2);
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCountryCodeInfo(2);
  // Each round gives the receive thread 1 ms and then steps the service, which answers on this
  // thread. The loop ends early once both replies are recorded.
  for (int i = 0; i < 10 && !wait_ui(2, 1); ++i) kvo_ipc_pvl_vidirizoz_player_proc();
  ASSERT_TRUE(wait_ui(2));
  std::lock_guard lock(g_ui_mutex);
  EXPECT_EQ(g_ui[0].code, 168);
  EXPECT_EQ(g_ui[0].kind, 2);
  EXPECT_EQ(g_ui[0].length, 32);
  EXPECT_EQ(kvo::test::word_at(g_ui[0].bytes, 28), 60007u);
  EXPECT_EQ(g_ui[1].code, 170);
  EXPECT_EQ(g_ui[1].kind, 2);
  EXPECT_EQ(g_ui[1].length, 8);
  EXPECT_EQ(kvo::test::word_at(g_ui[1].bytes, 0), 1u);
}

// The datagrams of one message (kind 0: a command, 3: a notification).
std::vector<Bytes> message(int32_t code, size_t size, int32_t kind = 0) {
  std::vector<Bytes> out;
  Bytes payload(size);
  std::iota(payload.begin(), payload.end(), uint8_t{1});
  // The sink collects the datagrams instead of sending them, so a test can drop, reorder or
  // interleave fragments. The bytes are copied out of the span for that.
  kvo::ipc::send_fragments(6, payload.data(), size, code, kind, [&](std::span<const uint8_t> d) {
    out.emplace_back(d.begin(), d.end());
    return 0;
  });
  return out;
}

// A failed ASSERT leaves only this helper; the calling test is marked failed but goes on.
void send_all(int s, uint16_t port, const std::vector<Bytes>& datagrams) {
  for (const Bytes& d : datagrams) ASSERT_TRUE(kvo::test::send_to(s, port, d));
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Commands come from the user interface's own address and port only.
TEST_F(TransportTest, ServiceTakesCommandsFromTheUserInterfacePortOnly) {
  open_service();
  const struct {
    const char* address;
    uint16_t port;
    bool dispatched;
  } rows[] = {
      {"127.0.0.1", 0, false},   {"127.0.0.1", 131, false}, {"127.0.0.2", 0, false},
      {"127.0.0.2", 130, false}, {"127.0.0.1", 130, true},
  };
  testing::internal::CaptureStdout();
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.address) + ":" + std::to_string(r.port));
    const int s = kvo::test::udp_socket(r.port, r.address);
    ASSERT_GE(s, 0);
    g_commands.clear();
    send_all(s, 136, message(50, 24));
    kvo_ipc_pvl_vidirizoz_player_proc();
    if (r.dispatched) {
      ASSERT_EQ(g_commands.size(), 1u);
      EXPECT_EQ(g_commands[0].code, 50);
    } else {
      EXPECT_TRUE(g_commands.empty());
    }
    close(s);
  }
  // Nobody else can hold the service's own port.
  EXPECT_LT(kvo::test::udp_socket(136), 0);
  // The first drop is printed (those within the second after it are counted).
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[kvo_ipc_player_recv_message] datagram from 127.0.0.1:"), std::string::npos)
      << log;
  EXPECT_NE(log.find("dropped: not from port 130"), std::string::npos) << log;
}

TEST_F(TransportTest, ServiceRefusesShortCommands) {
  open_service();
  const int ui = kvo::test::udp_socket(130);
  ASSERT_GE(ui, 0);
  testing::internal::CaptureStdout();
  // message() builds a well-formed datagram, so it is the command's size rule that refuses it, not
  // the header check.
  send_all(ui, 136, message(50, 8));  // command 50 carries 24 bytes
  kvo_ipc_pvl_vidirizoz_player_proc();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(g_commands.empty());
  EXPECT_NE(log.find("command 50 dropped: payload of 8 bytes, 24 expected"), std::string::npos);
  // The same socket then sends the full 24 bytes, which shows that a refused command does not
  // block its sender.
  send_all(ui, 136, message(50, 24));
  kvo_ipc_pvl_vidirizoz_player_proc();
  ASSERT_EQ(g_commands.size(), 1u);
  EXPECT_EQ(g_commands[0].length, 24);
  close(ui);
}

// A flood from another local socket costs one line a second at most, and what
// the user interface sends still arrives.
TEST_F(TransportTest, ForeignFloodIsCountedNotLogged) {
  open_service();
  const int ui = kvo::test::udp_socket(130);
  const int junk = kvo::test::udp_socket(0);
  ASSERT_GE(ui, 0);
  ASSERT_GE(junk, 0);
  testing::internal::CaptureStdout();
  // The two rounds send 200 foreign datagrams: one is printed and 99 + 100 = 199 are left for the
  // count line.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100; ++i) send_all(junk, 136, message(65, 0));
    send_all(ui, 136, message(7, 4));
    kvo_ipc_pvl_vidirizoz_player_proc();
    // Sleeps past the one-second window, so reading the second round is what brings out the count
    // line.
    if (round == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(g_commands.size(), 2u);
  EXPECT_EQ(g_commands[0].code, 7);
  EXPECT_EQ(g_commands[1].code, 7);
  // The first drop as it came; the 199 after it in one count line, once a
  // second had passed and the second round was read (with the last one's text).
  EXPECT_EQ(count_of(log, "dropped: not from port 130"), 2u) << log;
  EXPECT_EQ(count_of(log, "] 199 more datagrams dropped within "), 1u) << log;
  EXPECT_EQ(count_of(log, "\n"), 2u) << log;
  close(ui);
  close(junk);
}

// Notifications and replies come from the service's own port only.
TEST_F(TransportTest, UserInterfaceTakesNotificationsFromTheServicePortOnly) {
  open_ui();
  const int service = kvo::test::udp_socket(136);
  const int other = kvo::test::udp_socket(0);
  const int near = kvo::test::udp_socket(135);
  ASSERT_GE(service, 0);
  ASSERT_GE(other, 0);
  ASSERT_GE(near, 0);
  // 142: an emergency warning, the notification a forger would like most.
  send_all(other, 130, message(142, 24, 3));
  send_all(near, 130, message(142, 24, 3));
  send_all(service, 130, message(120, 4, 3));
  ASSERT_TRUE(wait_ui(1));
  // That nothing arrives cannot be waited for, so a wrongly accepted message gets 100 ms to show
  // up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(g_ui_mutex);
  ASSERT_EQ(g_ui.size(), 1u);
  EXPECT_EQ(g_ui[0].code, 120);
  close(service);
  close(other);
  close(near);
}

// Every UDP socket of both halves is bound to 127.0.0.1, and none but the
// receive sockets takes datagrams from anyone but its own target.
TEST_F(TransportTest, EverySocketIsLocal) {
  open_ui();
  open_service();
  const int prober = kvo::test::udp_socket(0);
  ASSERT_GE(prober, 0);
  int checked = 0;
  // The sockets are private to the two halves, so they are found by trying each descriptor;
  // getsockopt fails on those that are closed or not sockets.
  for (int fd = 0; fd < 1024; ++fd) {
    if (fd == prober) continue;
    int type = 0, domain = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_DGRAM) continue;
    len = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_INET) continue;
    sockaddr_in self{};
    len = sizeof self;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len), 0);
    const uint16_t port = ntohs(self.sin_port);
    SCOPED_TRACE(port);
    ++checked;
    EXPECT_EQ(self.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_NE(port, 0);
    // 130, 131 and 136 are receive sockets, which may queue a stranger's datagram. Port 0 has
    // already failed the check above and cannot be sent to.
    if (port == 130 || port == 131 || port == 136 || port == 0) continue;
    // A send socket: what another local socket sends it is never queued.
    ASSERT_TRUE(kvo::test::send_to(prober, port, Bytes(36, 0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Bytes buf(64);
    // With MSG_DONTWAIT a negative result means that nothing was queued. A connected UDP socket
    // behaves this way, as the kernel delivers to it only what its peer sends.
    EXPECT_LT(recv(fd, buf.data(), buf.size(), MSG_DONTWAIT), 0);
  }
  EXPECT_GE(checked, 7);  // 130, 131, 136 and the send sockets for 132 to 135
  close(prober);
}

// A message whose last fragment never came does not take the next one with
// it, in either half.
TEST_F(TransportTest, ServiceStartsOverAtANewFirstFragment) {
  open_service();
  const int ui = kvo::test::udp_socket(130);
  ASSERT_GE(ui, 0);
  testing::internal::CaptureStdout();
  // 1500 bytes split into 992 + 508, and only the first of the two fragments is sent.
  send_all(ui, 136, {message(3, 1500)[0]});  // its second fragment is lost
  send_all(ui, 136, message(50, 24));
  kvo_ipc_pvl_vidirizoz_player_proc();
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(g_commands.size(), 1u);
  EXPECT_EQ(g_commands[0].code, 50);
  EXPECT_EQ(g_commands[0].length, 24);
  EXPECT_NE(log.find("message 3 abandoned after 1 of 2 fragments: a new message started"),
            std::string::npos)
      << log;
  close(ui);
}

TEST_F(TransportTest, UserInterfaceStartsOverAtANewFirstFragment) {
  open_ui();
  const int service = kvo::test::udp_socket(136);
  ASSERT_GE(service, 0);
  send_all(service, 130, {message(119, 1500, 3)[0]});
  send_all(service, 130, message(120, 4, 3));
  // This has the same code as the abandoned message, so a leftover first fragment would show up in
  // its length or in the number of messages.
  send_all(service, 130, message(119, 1500, 3));  // a whole long one after it
  ASSERT_TRUE(wait_ui(2));
  std::lock_guard lock(g_ui_mutex);
  EXPECT_EQ(g_ui[0].code, 120);
  EXPECT_EQ(g_ui[1].code, 119);
  EXPECT_EQ(g_ui[1].length, 1500);
  close(service);
}

// Each sender has its own message in progress: fragments of two senders may
// interleave (a receiver that takes any local port, as the tools' do).
TEST_F(TransportTest, SendersInterleaveTheirFragments) {
  const int in = kvo::test::udp_socket(140);
  const int a = kvo::test::udp_socket(0);
  const int b = kvo::test::udp_socket(0);
  ASSERT_GE(in, 0);
  const auto from_a = message(3, 1500), from_b = message(4, 1900);
  // The fragments arrive as a1, b1, a2, b2. Sender a's message is therefore complete first, which
  // fixes the order expected in `got`.
  for (size_t i = 0; i < 2; ++i) {
    send_all(a, 140, {from_a[i]});
    send_all(b, 140, {from_b[i]});
  }
  kvo::ipc::Receiver r("test", 0);
  std::vector<std::pair<int32_t, int32_t>> got;
  for (int i = 0; i < 2; ++i) {
    kvo::ipc::Message m = r.receive(in, 1000);
    ASSERT_NE(m.payload, nullptr);
    got.emplace_back(m.message_id, m.total);
    for (int32_t k = 0; k < m.total; ++k) ASSERT_EQ(m.payload[k], uint8_t(1 + k)) << k;
    // receive() hands the payload over to the caller, who must release it with KVO_free.
    KVO_free(m.payload);
  }
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{3, 1500}, {4, 1900}}));
  // Nothing half-assembled may stay behind once both messages have been handed out.
  EXPECT_EQ(r.in_progress(), 0u);
  close(in);
  close(a);
  close(b);
}

// Every command already waiting is taken in one step of the main loop.
TEST_F(TransportTest, ServiceTakesEveryWaitingCommandInOneStep) {
  open_service();
  const int ui = kvo::test::udp_socket(130);
  ASSERT_GE(ui, 0);
  for (int i = 0; i < 40; ++i) send_all(ui, 136, message(7, 4));
  kvo_ipc_pvl_vidirizoz_player_proc();
  EXPECT_EQ(g_commands.size(), 40u);
  close(ui);
}

TEST_F(TransportTest, UserInterfaceDispatchesRouteSevenOnly) {
  open_ui();
  const int s = kvo::test::udp_socket(136);
  // Route 4 goes first and the payload byte repeats the route, so the single recorded message
  // tells which of the two was dispatched.
  for (uint32_t route : {4u, 7u}) {
    Bytes d(36, 0);
    kvo::ipc::Header h;
    h.index = 1;
    h.count = 1;
    h.route = route;
    h.message_id = 120;
    h.fragment_length = 4;
    h.total_length = 4;
    h.kind = 3;
    kvo::ipc::encode_header(h, d.data());
    d[32] = static_cast<uint8_t>(route);
    kvo::test::send_to(s, 130, d);
  }
  ASSERT_TRUE(wait_ui(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(g_ui_mutex);
  ASSERT_EQ(g_ui.size(), 1u);
  EXPECT_EQ(g_ui[0].bytes[0], 7);
  EXPECT_EQ(g_ui[0].kind, 3);
  close(s);
}

// Both programs attach one block: key 0x00000dad, 1048588 bytes, mode 600.
TEST_F(TransportTest, SharedMemoryBlockIsSharedAndPrivate) {
  // The two pipes keep both processes in step: the child reports that it has published, then stays
  // attached until the parent has read the segment table.
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  // The fork comes before either half is opened, so the child holds only the service half and the
  // parent only the user interface half.
  const pid_t child = fork();
  if (child == 0) {
    kvo_ipc_pvl_vidirizoz_player_open();
    const char text[] = "from the service";
    // sizeof includes the terminating zero, which the string comparison in the parent relies on.
    kvo_ipc_player_shm_write(11, 22, text, sizeof text);
    char c = 'w';
    if (write(to_parent[1], &c, 1) != 1) _exit(2);
    if (read(to_child[0], &c, 1) != 1) _exit(3);
    kvo_ipc_pvl_vidirizoz_player_close();
    // _exit keeps the child from returning into GoogleTest and running the remaining cases a
    // second time.
    _exit(0);
  }
  open_ui();
  char c;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  FILE* ipcs = popen("ipcs -m", "r");
  ASSERT_NE(ipcs, nullptr);
  std::string table;
  char line[512];
  while (fgets(line, sizeof line, ipcs)) table += line;
  pclose(ipcs);
  const size_t at = table.find("0x00000dad");
  ASSERT_NE(at, std::string::npos) << table;
  const std::string row = table.substr(at, table.find('\n', at) - at);
  EXPECT_NE(row.find(" 600 "), std::string::npos) << row;
  EXPECT_NE(row.find(" 1048588 "), std::string::npos) << row;
  EXPECT_NE(row.find(" 2 "), std::string::npos) << row;  // attached by both
  const uint8_t* data = kvo_ipc_ui_shm_read();
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(data), "from the service");
  int32_t header[3];
  // Three 32-bit words, 12 bytes, lie directly before the data: the two values given to the write,
  // then a word that is zero once the block has been read.
  std::memcpy(header, data - 12, sizeof header);
  EXPECT_EQ(header[0], 11);
  EXPECT_EQ(header[1], 22);
  EXPECT_EQ(header[2], 0);                    // taken by the read
  EXPECT_EQ(kvo_ipc_ui_shm_read(), nullptr);  // nothing published since
  // Lets the child detach and exit; before this byte it is blocked in its read, and waitpid below
  // would not return.
  c = 'q';
  ASSERT_EQ(write(to_child[1], &c, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(TransportTest, SharedMemoryWritesAreBounded) {
  open_service();
  // One byte more than the data area holds. The full length is refused with -1, and one byte less,
  // an exact fit, is accepted.
  std::vector<uint8_t> big(kvo::ipc::kShmDataSize + 1, 1);
  EXPECT_EQ(kvo_ipc_player_shm_write(1, 2, big.data(), static_cast<int32_t>(big.size())), -1);
  EXPECT_EQ(kvo_ipc_player_shm_write(1, 2, big.data(), static_cast<int32_t>(big.size() - 1)), 0);
}

}  // namespace
