// vistrel with probe screens beside kvo-fakesvc over the real transport, under
// the rig (X server, network and IPC namespaces): notifications reach the
// current screen as their events in order, broken datagrams are dropped with a
// line, and a burst past the event queue's bound leaves the program running.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/display/ui_panel.h"
#include "tests/common/capture.h"
#include "tests/support/platform_root.h"
#include "tests/support/spawn.h"

namespace {

using namespace std::chrono_literals;

const std::string kBin = KVO_BINARY_DIR;

using kvo::test::count_of;
using kvo::test::file_text;

class LinkRig : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under kvo-ui-run)";
    kvo::platform::display::use_ui_panel_geometry();
    const std::string root = kvo::test::root();
    setenv("KVO_PLATFORM_ROOT", root.c_str(), 1);
    svc_log_ = root + "/fakesvc.log";
    probe_log_ = root + "/probe.log";
    svc_ =
        kvo::test::spawn_logged({kBin + "/tools/kvo-fakesvc", "--root", root}, svc_log_, &control_);
    ASSERT_GT(svc_, 0);
    ASSERT_TRUE(wait_for(svc_log_, " ready")) << file_text(svc_log_);
    probe_ = kvo::test::spawn_logged({kBin + "/tests/framework/ui/link/link_probe"}, probe_log_,
                                     nullptr);
    ASSERT_GT(probe_, 0);
    ASSERT_TRUE(wait_for(probe_log_, "[probe] ready")) << file_text(probe_log_);
    // The monitor has told the service the output size: the transport is up.
    ASSERT_TRUE(wait_for(svc_log_, " cmd 183 ")) << file_text(svc_log_);
  }
  void TearDown() override {
    if (control_ >= 0) close(control_);
    for (pid_t p : {probe_, svc_})
      if (p > 0) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
      }
  }
  void say(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(write(control_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  bool wait_for(const std::string& file, const std::string& text, int times = 1,
                std::chrono::milliseconds limit = 8000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (count_of(file_text(file), text) >= times) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::string probe() const { return file_text(probe_log_); }
  // The "[probe] event" lines, in order.
  std::vector<std::string> events() const {
    std::vector<std::string> e;
    std::istringstream in(probe());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("[probe] event ", 0) == 0) e.push_back(line.substr(14));
    return e;
  }
  // Until the dispatcher has made `screen` current.
  void reach(const std::string& screen) {
    ASSERT_TRUE(wait_for(probe_log_, "[probe] to screen " + screen)) << probe();
    std::this_thread::sleep_for(100ms);
  }

  pid_t svc_ = -1, probe_ = -1;
  int control_ = -1;
  std::string svc_log_, probe_log_;
};

TEST_F(LinkRig, NotificationsReachTheCurrentScreenInOrder) {
  say("notify 141 1");
  say("notify 117 1");  // not while the player is shown
  say("notify 125 1 4 70");
  say("notify 121 0");
  reach("261");
  say("notify 117 1");
  say("progress 30 20 1 0 1:27:11:1:1024:A");
  say("notify 141 1");  // the player's only
  say("notify 122 0");
  reach("258");
  say("notify 116 1");
  ASSERT_TRUE(wait_for(probe_log_, "[probe] event 0xd0ba")) << probe();
  EXPECT_EQ(events(),
            (std::vector<std::string>{"0xd0c6 screen 258", "0xd0c7 screen 258", "0xd0c0 screen 258",
                                      "0xd0bb screen 261", "0xd0bd screen 261", "0xd0c1 screen 261",
                                      "0xd0ba screen 258"}));
}

TEST_F(LinkRig, BrokenDatagramsAreDroppedWithALine) {
  say("raw 0102");
  say("raw " + std::string(2200, 'a'));  // 1100 bytes
  // A header with fragment count 0, and one whose fragment outruns the datagram.
  say("raw 00000000 01000000 00000000 07000000 74000000 04000000 04000000 03000000 01000000");
  say("raw 00000000 01000000 01000000 07000000 74000000 40000000 40000000 03000000 01000000");
  // A whole datagram whose payload is shorter than its code's.
  say("raw 00000000 01000000 01000000 07000000 7d000000 04000000 04000000 03000000 01000000");
  say("notify 116 1");
  ASSERT_TRUE(wait_for(probe_log_, "[probe] event 0xd0ba")) << probe();
  // The receiver tells its first drop as it comes and counts the three after
  // it within the second in one line, which names the last of them; the
  // whole datagram with a short payload is the dispatcher's to drop.
  ASSERT_TRUE(wait_for(probe_log_, "[kvo_ipc_ui_recv_thread] 3 more datagrams dropped within"))
      << probe();
  const std::string log = probe();
  EXPECT_EQ(count_of(log, "[kvo_ipc_ui_recv_thread] datagram dropped: 2 bytes"), 1) << log;
  EXPECT_EQ(count_of(log, "the last: [kvo_ipc_ui_recv_thread] datagram dropped: fragment longer"),
            1)
      << log;
  EXPECT_EQ(count_of(log, "[kvo_ipc_ui_dispatch] notification 125 dropped: 4 bytes, 12 expected"),
            1)
      << log;
  EXPECT_EQ(events(), std::vector<std::string>{"0xd0ba screen 258"});
}

TEST_F(LinkRig, BurstPastTheQueueLeavesTheProgramRunning) {
  say("burst 1200 141 1");
  ASSERT_TRUE(wait_for(probe_log_, "-------------Event Over------------------"))
      << probe().substr(0, 4000);
  // The receive thread goes on (its handler's line), and so does the event thread.
  say("notify 135 77");
  EXPECT_TRUE(wait_for(probe_log_, "ChannelNo(77)"));
  const int seen = static_cast<int>(events().size());
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(static_cast<int>(events().size()), seen);
  EXPECT_EQ(waitpid(probe_, nullptr, WNOHANG), 0);
}

}  // namespace
