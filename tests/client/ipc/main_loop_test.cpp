// The service's main loop (console step, then the transport's receive step)
// against a stream of queries from the user interface: each is answered as it
// comes, also while another local socket floods the command port with junk.
// The limits are generous time-outs (the `timing` label), not speed goals:
// tests/client/ipc/transport_bench.cpp measures the speed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/ipc/datagram.h"
#include "client/kvo_cmd_process.h"
#include "client/kvo_ipc_ui.h"
#include "service/core/process_core.h"
#include "service/ipc/kvo_ipc_player.h"
#include "tests/client/ipc/query_answers.h"
#include "tests/client/ipc/netutil.h"
#include "tests/support/netns.h"

namespace {

using namespace std::chrono_literals;

using namespace query_answers;

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kvo::test::enter_private_network());
    g_replies = 0;
    testing::internal::CaptureStdout();
    rig_.emplace();
  }
  void TearDown() override {
    rig_.reset();
    log_ += testing::internal::GetCapturedStdout();
  }
  // Sends `n` queries one after the other, each after the last one's answer;
  // the number answered before `limit` ran out.
  int ask(int n, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int i = 0; i < n; ++i) {
      KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCountryCodeInfo(2);
      std::unique_lock lock(g_mutex);
      if (!g_cv.wait_until(lock, end, [&] { return g_replies > i; })) return g_replies;
    }
    return n;
  }

  std::optional<LoopRig> rig_;
  std::string log_;
};

TEST_F(MainLoopTest, QueriesAreAnsweredAsTheyCome) {
  // Ten a second (one per pass) would need 20 s.
  EXPECT_EQ(ask(200, 10s), 200);
}

TEST_F(MainLoopTest, JunkFromAnotherSocketDoesNotStopQueries) {
  const int junk = kvo::test::udp_socket(0);
  ASSERT_GE(junk, 0);
  std::atomic<bool> flooding{true};
  std::atomic<int> sent{0};
  const auto start = std::chrono::steady_clock::now();
  std::thread flood([&] {
    // About 1,000 a second: well-formed exit commands and bytes of nothing.
    const std::vector<uint8_t> exit_command = [] {
      std::vector<uint8_t> d(32, 0);
      kvo::ipc::Header h;
      h.index = h.count = 1;
      h.route = 7;
      h.message_id = 65;
      kvo::ipc::encode_header(h, d.data());
      return d;
    }();
    const std::vector<uint8_t> noise(40, 0x5A);
    while (flooding) {
      kvo::test::send_to(junk, 136, (sent++ & 1) ? noise : exit_command);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::this_thread::sleep_for(300ms);  // the flood is on before the first query
  const int answered = ask(20, 10s);
  flooding = false;
  flood.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rig_->stop();
  log_ = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();  // for TearDown
  EXPECT_EQ(answered, 20);
  EXPECT_GT(sent.load(), 100);
  // The drops are counted, at most one line a second plus the count's line.
  const size_t lines = count_of(log_, "dropped");
  EXPECT_GE(lines, 1u) << log_;
  EXPECT_LE(lines, static_cast<size_t>(2 * (seconds + 2))) << log_;
  EXPECT_EQ(log_.find("[kvo_ipc_player_recv_message] datagram dropped:"), std::string::npos)
      << log_;
  close(junk);
}

}  // namespace
