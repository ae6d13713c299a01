// kvo-fakesvc in a network namespace of the case's own: its datagrams byte
// for byte, its command log, the datagrams it refuses, its automatic answers,
// and the display-output monitor's first resolution reaching it through the
// user interface's half of the transport.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "client/ipc/datagram.h"
#include "client/kvo_ipc_ui.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/kvo_gui_display_output.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "platform/devices/display/display.h"
#include "tests/support/netns.h"
#include "tests/support/platform_root.h"
#include "tests/support/spawn.h"

namespace {

using namespace std::chrono_literals;

using kvo::test::file_text;

// Appends the low byte first whatever the host's byte order: 860 (0x35C) becomes 5C 03 00 00.
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A datagram written out by hand: header fields in order, then the payload words.
std::vector<uint8_t> datagram(uint32_t index, uint32_t count, int32_t code, uint32_t fragment,
                              uint32_t total, int32_t kind, const std::vector<uint32_t>& words) {
  // Four zero bytes and seven words make a 32-byte header, so payload word i starts at byte 32 + 4
  // * i. The fragment and total lengths are taken as given and not derived from the words, which
  // lets the cases below build headers that contradict their payload.
  std::vector<uint8_t> b = {0, 0, 0, 0};
  for (uint32_t v : {index, count, 7u, static_cast<uint32_t>(code), fragment, total,
                     static_cast<uint32_t>(kind)})
    put32(b, v);
  for (uint32_t w : words) put32(b, w);
  return b;
}

// Plays the user interface to a kvo-fakesvc child process: ui_ receives on port 130, send_ carries
// commands to port 136, control_ feeds the tool its control lines and log_ names the file its
// output goes to. Each case calls start itself, because the arguments differ.
class FakeService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the sockets are opened: the ports are fixed numbers, and a socket stays in
    // the namespace it was created in.
    ASSERT_TRUE(kvo::test::enter_private_network());
    ui_ = kvo::ipc::open_udp_socket(130);
    ASSERT_GE(ui_, 0);
    send_ = kvo::ipc::open_udp_socket(0);
    ASSERT_GE(send_, 0);
  }
  void TearDown() override {
    stop();
    if (ui_ >= 0) close(ui_);
    if (send_ >= 0) close(send_);
  }
  // Returns once the tool has logged that it is ready. A datagram sent before its port is bound
  // would be lost, as UDP does not resend.
  void start(std::vector<std::string> args) {
    log_ = kvo::test::root() + "/fakesvc.log";
    args.insert(args.begin(), std::string(KVO_BINARY_DIR) + "/tools/kvo-fakesvc");
    pid_ = kvo::test::spawn_logged(args, log_, &control_);
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(wait_for(" ready")) << log();
  }
  // Asks the tool to quit, gives it up to 100 * 20 ms = 2 s, then kills it. Both members go back
  // to -1, so a second call does nothing.
  void stop() {
    if (control_ >= 0) {
      say("quit");
      close(control_);
      control_ = -1;
    }
    if (pid_ > 0) {
      for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(20ms);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  void say(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(write(control_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  std::string log() const { return file_text(log_); }
  // Rereads the whole log every 10 ms, so text logged before the call matches as well. Search for
  // something no earlier step of the case has printed.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // One datagram that arrives on port 130 within 3 s (empty when none). It
  // comes from the service's port, the only one the user interface takes.
  std::vector<uint8_t> next_datagram() {
    pollfd p{ui_, POLLIN, 0};
    if (poll(&p, 1, 3000) != 1) return {};
    // Larger than the biggest datagram used here, 32 + 992 = 1024 bytes, so nothing is cut off.
    std::vector<uint8_t> b(2048);
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t n =
        recvfrom(ui_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    EXPECT_EQ(ntohs(from.sin_port), 136);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
  }
  // Sends from send_, whose port is not 130. The answers still arrive on ui_, so the tool
  // addresses port 130 and not the sender.
  void to_service(const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(136);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(
        sendto(send_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(bytes.size()));
  }

  // -1 means not open, which lets TearDown run after a SetUp that stopped halfway.
  int ui_ = -1, send_ = -1, control_ = -1;
  pid_t pid_ = -1;
  std::string log_;
};

TEST_F(FakeService, NotificationsAndRepliesAreByteExact) {
  start({});
  say("notify 125 1 5 80");
  EXPECT_EQ(next_datagram(), datagram(1, 1, 125, 12, 12, 3, {1, 5, 80}));
  say("notify 120");  // padded to the code's size
  EXPECT_EQ(next_datagram(), datagram(1, 1, 120, 4, 4, 3, {0}));
  say("reply 170 1");  // padded to the request's size
  EXPECT_EQ(next_datagram(), datagram(1, 1, 170, 8, 8, 2, {1, 0}));
  say("raw 01020304");
  EXPECT_EQ(next_datagram(), (std::vector<uint8_t>{1, 2, 3, 4}));
  // Scan progress: 860 bytes in one datagram, entries at 20 + 84 i.
  say("progress 50 13 2 1 1:27:11:1:1024:NHK 2:27:611:192:1409:ONE");
  const std::vector<uint8_t> d = next_datagram();
  ASSERT_EQ(d.size(), 32u + 860u);
  // The control line gives the first four words; the fifth, 2, is the number of entries that
  // followed. Only this prefix is compared byte for byte.
  const std::vector<uint8_t> head =
      datagram(1, 1, 119, 860, 860, 3, {50, 13, 2, 1, 2, 1, 27, 11, 1, 1024});
  EXPECT_TRUE(std::equal(head.begin(), head.end(), d.begin()));
  // An entry is five words and then a 64-byte name, 84 bytes in all. The names therefore start at
  // 20 + 20 = 40 and 20 + 84 + 20 = 124 in the payload.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[32 + 40])), "NHK");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[32 + 20 + 84 + 20])), "ONE");
  say("bogus 1");
  EXPECT_TRUE(wait_for("bad control line: bogus 1"));
}

TEST_F(FakeService, LogsCommandsAndRefusesBrokenDatagrams) {
  start({});
  to_service(datagram(1, 1, 183, 24, 24, 0, {2, 720, 480, 0, 0, 0}));
  EXPECT_TRUE(wait_for(" cmd 183 kind=0 words=2,720,480,0,0,0\n")) << log();
  // Two fragments of one command.
  std::vector<uint8_t> first = datagram(1, 2, 16, 992, 1000, 1, {});
  // The header announces 992 of 1000 bytes but was built without words, so the payload is filled
  // with zeros here. Setting its first byte to 9 makes the first logged word 9, and the second
  // fragment brings the missing 8 bytes.
  first.resize(32 + 992, 0);
  first[32] = 9;
  to_service(first);
  to_service(datagram(2, 2, 16, 8, 1000, 1, {0, 5}));
  EXPECT_TRUE(wait_for(" cmd 16 kind=1 words=9,")) << log();
  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Bad> bad = {
      {"shorter than a header", {1, 2, 3}},
      {"count 0", datagram(1, 0, 7, 4, 4, 0, {0})},
      {"fragment longer than 992", datagram(1, 1, 7, 993, 993, 0, {0})},
      {"fragment longer than the datagram", datagram(1, 1, 7, 40, 40, 0, {0})},
      {"total past the fragments", datagram(1, 1, 7, 4, 5000, 0, {0})},
  };
  for (const Bad& b : bad) to_service(b.bytes);
  // A valid command sent last marks the end: loopback keeps the order of one socket's datagrams,
  // so once this one is logged the refusals before it can be counted.
  to_service(datagram(1, 1, 7, 4, 4, 0, {0}));
  ASSERT_TRUE(wait_for(" cmd 7 kind=0 words=0\n")) << log();
  const std::string l = log();
  int refused = 0;
  for (size_t at = l.find(" bad datagram"); at != std::string::npos;
       at = l.find(" bad datagram", at + 1))
    ++refused;
  EXPECT_EQ(refused, static_cast<int>(bad.size())) << l;
}

TEST_F(FakeService, AnswersAsTheService) {
  // The country given here comes back as the first word of the answer to 170.
  start({"--auto", "--country", "1", "--silent", "7"});
  struct Row {
    int32_t code;
    std::vector<uint32_t> words;
    std::vector<std::vector<uint8_t>> answers;
  };
  const std::vector<Row> rows = {
      {50, {27, 1024, 0, 0, 0, 0}, {datagram(1, 1, 120, 4, 4, 3, {1})}},
      {151, {0}, {datagram(1, 1, 122, 4, 4, 3, {0})}},
      {170, {0, 0}, {datagram(1, 1, 170, 8, 8, 2, {1, 0})}},
      {176, {0, 0}, {datagram(1, 1, 124, 4, 4, 3, {1})}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    to_service(datagram(1, 1, r.code, static_cast<uint32_t>(r.words.size() * 4),
                        static_cast<uint32_t>(r.words.size() * 4), 0, r.words));
    // Takes each row's answers off the socket before the next command goes out, so a surplus
    // answer would be read in place of a later one and fail there.
    for (const auto& a : r.answers) EXPECT_EQ(next_datagram(), a);
  }
  // 145: progress 100 for the channel, then the single-scan end.
  to_service(datagram(1, 1, 145, 16, 16, 0, {20, 0, 0, 0}));
  const std::vector<uint8_t> progress = next_datagram();
  ASSERT_EQ(progress.size(), 32u + 860u);
  // Low bytes of the first two payload words: progress 100, then the channel 20 that the command
  // named. Both fit in one byte.
  EXPECT_EQ(progress[32], 100);
  EXPECT_EQ(progress[36], 20);
  EXPECT_EQ(next_datagram(), datagram(1, 1, 117, 4, 4, 3, {1}));
  // 7 is silenced.
  to_service(datagram(1, 1, 7, 4, 4, 0, {0}));
  // The command must be in the log before the silence is measured; otherwise the quiet 300 ms
  // could just mean it had not arrived yet.
  ASSERT_TRUE(wait_for(" cmd 7 kind=0"));
  pollfd p{ui_, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 300), 0);
}

TEST_F(FakeService, AliveNotificationsRepeat) {
  // Checks that the notification repeats, not how often: each one only has to arrive within the 3
  // s of next_datagram.
  start({"--alive", "100"});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(next_datagram(), datagram(1, 1, 141, 4, 4, 3, {1})) << i;
}

// The user interface's transport half and the display-output monitor in one
// process: composite in the kernel's mode file with "-vout" 2 tells the
// service 720 x 480 on the composite output.
TEST_F(FakeService, MonitorTellsTheServiceTheCompositeSize) {
  close(ui_);  // the transport binds 130 itself
  // Keeps TearDown from closing this descriptor number again, which the transport may own by then.
  ui_ = -1;
  kvo::platform::display::install();
  kvo::platform::display::Settings s = kvo::platform::display::load_settings();
  s.output_mode = 2;
  s.hdmi_hotplug = 0;
  ASSERT_TRUE(kvo::platform::display::save_settings(s));
  KVO_ISDBT_Setting_Init();
  // Started before the transport and the monitor, so the service is already listening when the
  // monitor sends its first size.
  start({"--auto", "--country", "1"});
  kvo_gui_event_queue_init();
  ASSERT_EQ(kvo_ipc_ui_open(), 0);
  const kvo_gui_options_t o = {2, 0, 0};
  kvo_gui_set_options(&o);
  ASSERT_EQ(kvo_gui_display_output_init(), 0);
  EXPECT_TRUE(wait_for(" cmd 183 kind=0 words=2,720,480,0,0,0\n")) << log();
  // The option was set to 2 above and reads 1 once the monitor has started.
  EXPECT_EQ(kvo_gui_get_option_vout(), 1);
  // The country reply reaches the state record through the same half.
  KVO_PVL_VIDIRIZOZ_UI_GetCountryCodeInfo(2, nullptr);
  // The reply arrives asynchronously, so the record is polled for up to 150 * 20 ms = 3 s.
  for (int i = 0; i < 150 && KVO_UI_ISDBT_Get_CountryCode() != 1; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(KVO_UI_ISDBT_Get_CountryCode(), 1);
  // The monitor and the transport stop first, so that neither is running when the queue is emptied
  // and torn down.
  kvo_gui_display_output_stop();
  kvo_ipc_ui_close();
  while (void* p = kvo_gui_event_queue_pop(kvo_gui_event_queue_get())) std::free(p);
  kvo_gui_event_queue_deinit();
  kvo::platform::display::uninstall();
}

}  // namespace
