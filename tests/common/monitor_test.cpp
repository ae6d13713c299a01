/*
 * Tests the process-monitoring protocol at two levels. The MonitorFrame tests run encode and
 * decode on plain byte vectors. The ProcessMonitor tests start the kvo-monitord tool as a child
 * process, drive the client functions or a raw socket, and read back what the daemon logged. The
 * client keeps its state between calls, so a program registers first, then starts, sends and
 * stops, and a reset comes before registering as another program. The daemon logs asynchronously,
 * so tests poll the log for an expected number of frames.
 */
#include "common/kvo_monitoring.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/monitor_frame.h"
#include "platform/platform_root.h"
#include "tests/common/capture.h"
#include "tests/support/platform_root.h"

namespace {

namespace monitor = kvo::monitor;
using kvo::test::StdoutCapture;
using Bytes = std::vector<uint8_t>;

std::string hex(const Bytes& b) { return monitor::hex(b); }

// A frame is a two-byte tag, the command, the payload length, the payload and a checksum, which is
// the low byte of the sum of everything before it. For the last case AC+12+03+02+76+69 is 0x1A2,
// so the frame ends in A2.
TEST(MonitorFrame, EncodesByteExact) {
  const uint8_t zero = 0, five = 5;
  const uint8_t pid[] = {0x04, 0x03, 0x02, 0x01};
  struct Case {
    uint16_t tag;
    uint8_t command;
    Bytes payload;
    std::string frame;
  } cases[] = {
      {monitor::kServiceTag, monitor::kHeartbeat, {}, "AB 12 05 00 C2"},
      {monitor::kUiTag, monitor::kHeartbeat, {}, "AC 12 05 00 C3"},
      {monitor::kServiceTag, monitor::kStart, {}, "AB 12 00 00 BD"},
      {monitor::kServiceTag, monitor::kStop, {}, "AB 12 01 00 BE"},
      {monitor::kServiceTag, monitor::kSleep, {}, "AB 12 07 00 C4"},
      {monitor::kServiceTag, monitor::kRegisterBegin, {zero}, "AB 12 06 01 00 C4"},
      {monitor::kServiceTag, monitor::kRegisterMagic, {five}, "AB 12 02 01 05 C5"},
      {monitor::kServiceTag, monitor::kProcessId, Bytes(pid, pid + 4),
       "AB 12 04 04 04 03 02 01 CF"},
      {monitor::kUiTag, monitor::kCommandLine, {'v', 'i'}, "AC 12 03 02 76 69 A2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(monitor::encode(c.tag, c.command, c.payload)), c.frame);
    monitor::Decoded d = monitor::decode(monitor::encode(c.tag, c.command, c.payload));
    EXPECT_EQ(d.error, monitor::FrameError::kNone) << c.frame;
  }
}

// A payload longer than a frame carries is cut to 255 bytes on purpose; the
// length byte never wraps.
TEST(MonitorFrame, LongPayloadIsCutTo255) {
  Bytes text(300, 'x');
  Bytes frame = monitor::encode(monitor::kServiceTag, monitor::kCommandLine, text);
  // Four header bytes, 255 payload bytes and one checksum byte.
  ASSERT_EQ(frame.size(), 260u);
  EXPECT_EQ(frame[3], 0xFF);
  monitor::Decoded d = monitor::decode(frame);
  EXPECT_EQ(d.error, monitor::FrameError::kNone);
  EXPECT_EQ(d.payload.size(), 255u);
}

// Each bad frame has one fault: the wrong tag and the wrong command carry matching checksums, so
// the checksum test cannot hide them. size is how far the decoder got, which lets a caller step to
// the next frame: the last case holds six bytes and reports 5. A truncated frame reports all the
// bytes it was given.
TEST(MonitorFrame, DecodeChecksEveryField) {
  struct Case {
    Bytes bytes;
    monitor::FrameError error;
    size_t size;
  } cases[] = {
      {{0xAB, 0x12, 0x05, 0x00, 0xC2}, monitor::FrameError::kNone, 5},
      {{0xAD, 0x12, 0x05, 0x00, 0xC4}, monitor::FrameError::kTag, 5},
      {{0xAB, 0x12, 0x08, 0x00, 0xC5}, monitor::FrameError::kCommand, 5},
      {{0xAB, 0x12, 0x05, 0x00, 0xC3}, monitor::FrameError::kChecksum, 5},
      {{0xAB, 0x12, 0x03, 0x05, 0x41}, monitor::FrameError::kTruncated, 5},
      {{0xAB, 0x12}, monitor::FrameError::kTruncated, 2},
      {{0xAB, 0x12, 0x05, 0x00, 0xC2, 0xAB},
       monitor::FrameError::kNone,
       5},  // a second frame follows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    monitor::Decoded d = monitor::decode(c.bytes);
    EXPECT_EQ(d.error, c.error);
    EXPECT_EQ(d.size, c.size);
  }
}

// Runs the daemon stand-in on the test's own platform root.
class ProcessMonitor : public ::testing::Test {
 protected:
  // Client state lives in the process, so a registration from an earlier test must be cleared
  // before this one starts.
  void SetUp() override {
    kvo_monitoring_reset();
    log_ = kvo::test::prepare_path("/tmp/monitord.log");
    out_ = kvo::test::prepare_path("/tmp/monitord.out");
  }
  void TearDown() override {
    kvo_monitoring_reset();
    stop_daemon();
  }

  // Starts the daemon with the test's root as its whole environment, and returns once its marker
  // file exists. The strings are built before the fork, so the child only opens, redirects and
  // executes.
  void start_daemon() {
    const std::string tool = std::string(KVO_BINARY_DIR) + "/tools/kvo-monitord";
    const std::string env = "KVO_PLATFORM_ROOT=" + kvo::test::root();
    pid_t parent = getpid();
    daemon_ = fork();
    ASSERT_GE(daemon_, 0);
    if (daemon_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test
      // The death signal covers only a parent that dies after prctl was called. If the parent was
      // already gone by then, the parent id has changed and the child leaves by itself.
      if (getppid() != parent) _exit(1);
      int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("--log"), log_.data(),
                      nullptr};
      char* envp[] = {const_cast<char*>(env.c_str()), nullptr};
      execve(tool.c_str(), argv, envp);
      // _exit keeps a failed exec from running the test program's own exit handlers in the child.
      _exit(127);
    }
    // The marker file is the sign that the daemon is up; the wait is at most 100 * 20 ms, or 2
    // seconds.
    const std::string active = kvo::platform::path("/tmp/kvo_monitoring_active");
    for (int i = 0; i < 100 && access(active.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(access(active.c_str(), F_OK), 0) << "the daemon did not start";
  }

  // Does nothing when no daemon runs, so TearDown can call it for every test. A process killed
  // outright by SIGTERM does not count as WIFEXITED, so the daemon has to catch the signal, remove
  // its marker file and return 0.
  void stop_daemon() {
    if (daemon_ <= 0) return;
    kill(daemon_, SIGTERM);
    int status = 0;
    waitpid(daemon_, &status, 0);
    daemon_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(access(kvo::platform::path("/tmp/kvo_monitoring_active").c_str(), F_OK), 0);
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> r;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) r.push_back(line);
    return r;
  }
  // The frames recorded so far, as hex.
  std::vector<std::string> frames() const {
    std::vector<std::string> r;
    for (const std::string& line : lines()) {
      // Matches only at the start of the line, so "bad frame" lines are left out. In "frame AB 12
      // 05 00 C2 |" the bar's space is at 20, and 20 - 6 gives the 14 characters of hex.
      if (line.rfind("frame ", 0) == 0) r.push_back(line.substr(6, line.find(" |") - 6));
    }
    return r;
  }
  // Rereads the log for up to 250 * 20 ms, or 5 seconds, and then returns whatever is there. The
  // result can be shorter or longer than n, so callers check the size before indexing.
  std::vector<std::string> wait_for_frames(size_t n) const {
    for (int i = 0; i < 250 && frames().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return frames();
  }

  pid_t daemon_ = -1;
  std::string log_;
  std::string out_;
};

TEST_F(ProcessMonitor, RegistrationFramesAreByteExact) {
  start_daemon();
  StdoutCapture out;
  // Index 0 sends with the service tag. The process id 0x01020304 prints as 16909060 and travels
  // lowest byte first, and the command line's 18 characters give the length byte 0x12.
  EXPECT_EQ(kvo_monitoring_register("pelmora -monitor 1", 0, 0x01020304), 1);
  EXPECT_EQ(out.take(), "monitoring client 0> pid 16909060 start success!!\n");
  EXPECT_EQ(wait_for_frames(4),
            (std::vector<std::string>{
                "AB 12 06 01 00 C4",
                "AB 12 02 01 05 C5",
                "AB 12 03 12 70 65 6C 6D 6F 72 61 20 2D 6D 6F 6E 69 74 6F 72 20 31 68",
                "AB 12 04 04 04 03 02 01 CF",
            }));
  // Stop without start sends nothing.
  kvo_monitoring_stop();
  // There is no event to wait for when nothing should arrive, so a stray frame gets 300 ms to show
  // up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(frames().size(), 4u);
}

TEST_F(ProcessMonitor, LongCommandLineIsCutTo255Bytes) {
  start_daemon();
  std::string text(300, 'x');
  StdoutCapture out;
  ASSERT_EQ(kvo_monitoring_register(text.c_str(), 1, 42), 1);
  out.take();
  std::vector<std::string> f = wait_for_frames(4);
  ASSERT_EQ(f.size(), 4u);
  // Index 1 sends with the UI tag. The command line is the third of the four registration frames,
  // hence f[2].
  Bytes expected = monitor::encode(monitor::kUiTag, monitor::kCommandLine, Bytes(255, 'x'));
  EXPECT_EQ(f[2], hex(expected));
  EXPECT_EQ(f[2].substr(0, 11), "AC 12 03 FF");
  for (const std::string& line : lines())
    EXPECT_EQ(line.find("bad frame"), std::string::npos) << line;
}

TEST_F(ProcessMonitor, StartHeartbeatStopForBothPrograms) {
  start_daemon();
  struct Case {
    int index;
    std::string start, heartbeat, stop;
  } cases[] = {{0, "AB 12 00 00 BD", "AB 12 05 00 C2", "AB 12 01 00 BE"},
               {1, "AC 12 00 00 BE", "AC 12 05 00 C3", "AC 12 01 00 BF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // The log keeps growing across both rounds, so positions count from here: four registration
    // frames at +0 to +3, the start at +4, the first heartbeat at +5, and the stop after them.
    size_t before = frames().size();
    StdoutCapture out;
    ASSERT_EQ(kvo_monitoring_register("prog", c.index, 7), 1);
    ASSERT_EQ(kvo_monitoring_start(), 1);
    std::vector<std::string> f = wait_for_frames(before + 6);  // the first heartbeat goes at once
    kvo_monitoring_stop();
    f = wait_for_frames(before + 7);
    std::string text = out.take();
    EXPECT_NE(text.find("monitoring client " + std::to_string(c.index) +
                        "> monitoring start success!!\n"),
              std::string::npos);
    ASSERT_GE(f.size(), before + 7);
    EXPECT_EQ(f[before + 4], c.start);
    EXPECT_EQ(f[before + 5], c.heartbeat);
    EXPECT_EQ(f.back(), c.stop);  // no heartbeat after the stop
    kvo_monitoring_reset();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(frames().back(), "AC 12 01 00 BF");
}

// Frames sent from several threads while the heartbeat runs all arrive whole.
TEST_F(ProcessMonitor, ConcurrentSendersDoNotShareAFrame) {
  start_daemon();
  StdoutCapture out;
  ASSERT_EQ(kvo_monitoring_register("pelmora", 0, 1), 1);
  ASSERT_EQ(kvo_monitoring_start(), 1);
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t) {
    senders.emplace_back([] {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(kvo_monitoring_sleep(), 1);
    });
  }
  for (auto& t : senders) t.join();
  kvo_monitoring_stop();
  out.take();
  // Four registration frames, the start, 3 * 4 sleeps, one heartbeat and the stop make 19. Sleeps
  // and heartbeats may interleave in any order, so only their count and the final stop are
  // checked.
  std::vector<std::string> f = wait_for_frames(4 + 1 + 12 + 1 + 1);
  int sleeps = 0;
  for (const std::string& frame : f) sleeps += frame == "AB 12 07 00 C4";
  EXPECT_EQ(sleeps, 12);
  EXPECT_EQ(f.back(), "AB 12 01 00 BE");
  for (const std::string& line : lines())
    EXPECT_EQ(line.find("bad frame"), std::string::npos) << line;
}

// Bypasses the client, which builds its own frames, so that malformed bytes reach the daemon. Each
// call uses its own connection.
void send_raw(const Bytes& bytes) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = kvo::platform::path("/tmp/kvo_monitoring");
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

TEST_F(ProcessMonitor, DaemonReportsBadFramesAndCarriesOn) {
  start_daemon();
  struct Case {
    Bytes bytes;
    std::string line;
  } cases[] = {
      {{0xAB, 0x12, 0x05, 0x00, 0xC3},
       "bad frame (checksum mismatch (0xC3, expected 0xC2)) AB 12 05 00 C3"},
      {{0xAD, 0x12, 0x05, 0x00, 0xC4}, "bad frame (unknown client tag) AD 12 05 00 C4"},
      {{0xAB, 0x12, 0x09, 0x00, 0xC6}, "bad frame (unknown command) AB 12 09 00 C6"},
      {{0xAB, 0x12, 0x03, 0x09, 0x41, 0x42},
       "bad frame (length beyond the bytes received) AB 12 03 09 41 42"},
  };
  for (const Case& c : cases) send_raw(c.bytes);
  // The valid frame goes last as a marker: frames() ignores bad ones, so waiting for one frame
  // means waiting for this one, and the lines for the bad frames are looked up after it.
  send_raw(monitor::encode(monitor::kUiTag, monitor::kHeartbeat));
  ASSERT_EQ(wait_for_frames(1), std::vector<std::string>{"AC 12 05 00 C3"});
  std::vector<std::string> recorded = lines();
  for (const Case& c : cases) {
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), c.line), recorded.end()) << c.line;
  }
}

TEST_F(ProcessMonitor, WithoutTheDaemon) {
  StdoutCapture out;
  EXPECT_EQ(kvo_monitoring_register("pelmora", 0, 1), 0);
  EXPECT_EQ(kvo_monitoring_start(), 0);
  EXPECT_EQ(kvo_monitoring_sleep(), 0);
  kvo_monitoring_stop();
  EXPECT_EQ(out.take(),
            "monitoring client 0> server check fail!!\n"
            "monitoring client 0> server check fail!!\n"
            "monitoring client 0> server check fail!!\n");
  // 8 is the command number that decode also rejects as unknown.
  EXPECT_EQ(kvo_monitoring_send(8, nullptr, 0), -1);

  // Marked active but nobody listening: five attempts, then the frame is dropped.
  kvo::test::write_file("/tmp/kvo_monitoring_active", "");
  StdoutCapture out2;
  EXPECT_EQ(kvo_monitoring_send(monitor::kHeartbeat, nullptr, 0), -1);
  EXPECT_EQ(
      kvo::test::count_of(out2.take(), "monitoring client 0> monitoring client connect fail..\n"),
      5);
}

}  // namespace
