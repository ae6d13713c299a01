// kvo-ipc and kvo-netns, run as child processes inside the case's private
// namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "client/ipc/datagram.h"
#include "service/events/kvo_pvl_event.h"
#include "service/ipc/kvo_ipc_player.h"
#include "tests/client/ipc/netutil.h"
#include "tests/support/netns.h"
#include "tests/support/platform_root.h"

namespace {

// Forks the built tools as real child processes and checks what they print, how they exit and
// which datagrams they exchange with the player half, which lives in this process. A test spawns a
// child, drives the player half when the exchange needs it, drains the child's pipe with read_all
// and reaps it with wait_exit. The dispatcher and the player's sockets belong to the whole
// process, so the fixture resets them after each case.
const std::string kTools = std::string(KVO_BINARY_DIR) + "/tools/";

// A child running `args`, its standard output readable through `out`.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

// execv searches no PATH, so args[0] must be a full path. The caller closes `out` through read_all
// and reaps the pid itself.
Child spawn(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent; 127 follows the
    // shell's code for a command that could not be run.
    _exit(127);
  }
  // While the parent held this write end, read_all would wait forever for end of file.
  close(fds[1]);
  return {pid, fdopen(fds[0], "r")};
}

std::string read_all(FILE* f) {
  std::string s;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) s += buf;
  fclose(f);
  return s;
}

int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class IpcToolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kvo::test::enter_private_network()); }
  void TearDown() override {
    kvo_ipc_pvl_vidirizoz_player_close();
    kvo_ipc_pvl_vidirizoz_player_set_dispatch(nullptr);
  }
};

TEST_F(IpcToolTest, ListenPrintsOneLinePerMessage) {
  Child c = spawn({kTools + "kvo-ipc", "listen", "--count", "2", "--seconds", "5", "--words"});
  // Until the child has bound port 130 (0x0082 in this namespace's socket table).
  for (int i = 0; i < 500; ++i) {
    std::ifstream table("/proc/net/udp");
    const std::string text((std::istreambuf_iterator<char>(table)), {});
    // The kernel prints local ports as four hex digits, and a datagram sent before the bind would
    // be lost.
    if (text.find(":0082 ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kvo_ipc_pvl_vidirizoz_player_open();
  KVOPvLEvent_SetDone(1);
  KVOPvLEvent_SearchingProgress(50, 27);
  // 860 bytes are 215 words: the five written out here plus the 210 zeros appended below.
  EXPECT_EQ(
      read_all(c.out),
      "kind=3 code=120 len=4 words=1 1\n"
      "kind=3 code=119 len=860 words=215 50 27 0 0 0" +
          [] {
            std::string zeros;
            for (int i = 0; i < 210; ++i) zeros += " 0";
            return zeros;
          }() +
          "\n");
  EXPECT_EQ(wait_exit(c.pid), 0);
}

TEST_F(IpcToolTest, SendWaitsForTheReply) {
  kvo_ipc_pvl_vidirizoz_player_set_dispatch([](int32_t code, int32_t* payload, int32_t length) {
    if (code == 170 && length == 8 && payload[0] == 0) {
      payload[0] = 1;
      IPC_Send_Message(6, payload, 8, 170, kvo_ipc_pvl_vidirizoz_player_get_socket(0), 0, 2);
    }
    return 1;
  });
  kvo_ipc_pvl_vidirizoz_player_open();
  Child c = spawn({kTools + "kvo-ipc", "send", "170", "--reply", "--words"});
  int status = 0;
  // The player half answers only while it is stepped here, so a blocking wait would hang both
  // sides. This waitpid also reaps the child, hence no wait_exit afterwards.
  for (int i = 0; i < 100 && waitpid(c.pid, &status, WNOHANG) == 0; ++i)
    kvo_ipc_pvl_vidirizoz_player_proc();
  EXPECT_EQ(read_all(c.out), "kind=2 code=170 len=8 words=2 1 0\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A command the user-interface half does not pass: refused, nothing sent.
  Child refused = spawn({kTools + "kvo-ipc", "send", "148", "--reply"});
  EXPECT_EQ(read_all(refused.out), "");
  EXPECT_EQ(wait_exit(refused.pid), 1);
}

TEST_F(IpcToolTest, RawSendsFilesAsDatagrams) {
  // Static because the dispatcher is a lambda without captures.
  static std::vector<int32_t> seen;
  kvo_ipc_pvl_vidirizoz_player_set_dispatch([](int32_t code, int32_t* payload, int32_t) {
    seen.push_back(code);
    seen.push_back(payload[0]);
    return 1;
  });
  kvo_ipc_pvl_vidirizoz_player_open();
  uint8_t d[36] = {};
  kvo::ipc::Header h;
  h.index = h.count = 1;
  h.route = 7;
  h.message_id = 7;
  h.fragment_length = h.total_length = 4;
  kvo::ipc::encode_header(h, d);
  // The payload starts after the 32 header bytes; on a little-endian machine this byte makes the
  // first word 42.
  d[32] = 42;
  const std::string good = kvo::test::root() + "/good.bin", bad = kvo::test::root() + "/bad.bin";
  std::ofstream(good, std::ios::binary).write(reinterpret_cast<char*>(d), 36);
  std::ofstream(bad, std::ios::binary).write(reinterpret_cast<char*>(d), 20);
  Child c = spawn({kTools + "kvo-ipc", "raw", bad, good});
  EXPECT_EQ(wait_exit(c.pid), 0);
  read_all(c.out);
  for (int i = 0; i < 3; ++i) kvo_ipc_pvl_vidirizoz_player_proc();
  // The datagram shorter than its header is dropped; the whole one arrives.
  EXPECT_EQ(seen, (std::vector<int32_t>{7, 42}));
}

TEST(NetnsToolTest, RunsACommandInItsOwnNamespaces) {
  // Two runs at once can both bind port 136.
  auto run = [] {
    return spawn({kTools + "kvo-netns", "--", "/bin/sh", "-c",
                  "exec " + kTools + "kvo-ipc listen --seconds 0.5"});
  };
  Child a = run(), b = run();
  read_all(a.out);
  read_all(b.out);
  EXPECT_EQ(wait_exit(a.pid), 0);
  EXPECT_EQ(wait_exit(b.pid), 0);
  // The two runs above show that kvo-netns itself starts, so this 127 comes from the missing
  // program.
  Child missing = spawn({kTools + "kvo-netns", "--", "/nonexistent/program"});
  read_all(missing.out);
  EXPECT_EQ(wait_exit(missing.pid), 127);
}

}  // namespace
