// The service's receive step against malformed input: it returns within the
// first wait plus the rest-of-message limit, dispatches nothing, leaks
// nothing and says why it dropped each. Real-time waits: this program carries the `timing` label.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/ipc/datagram.h"
#include "common/kvo_memory.h"
#include "service/ipc/kvo_ipc_player.h"
#include "tests/client/ipc/datagram_builder.h"
#include "tests/client/ipc/netutil.h"
#include "tests/support/netns.h"

namespace {

using kvo::test::datagram;
using Bytes = std::vector<uint8_t>;
int g_dispatched = 0;

TEST(ReceiveLimitsTest, MalformedInputIsDroppedInTime) {
  ASSERT_TRUE(kvo::test::enter_private_network());
  kvo_ipc_pvl_vidirizoz_player_set_dispatch([](int32_t, int32_t*, int32_t) {
    ++g_dispatched;
    return 1;
  });
  testing::internal::CaptureStdout();
  kvo_ipc_pvl_vidirizoz_player_open();
  testing::internal::GetCapturedStdout();
  const int s = kvo::test::udp_socket(130);  // the user interface's port
  const struct {
    const char* what;
    std::vector<Bytes> seq;
    const char* line;
  } rows[] = {
      {"shorter than a header", {Bytes(20, 1)}, "shorter than its header"},
      {"count 0", {datagram(1, 0, 4, 4)}, "fragment count out of range"},
      {"count above 64", {datagram(1, 65, 4, 4)}, "fragment count out of range"},
      {"fragment over 992", {datagram(1, 2, 993, 1000, 3, 992)}, "longer than 992"},
      {"fragment over what was received",
       {datagram(1, 1, 100, 100, 3, 10)},
       "longer than the datagram"},
      {"total over count x 992", {datagram(1, 1, 4, 993)}, "total beyond the fragment count"},
      {"later id", {datagram(1, 2, 992, 993, 3), datagram(2, 2, 1, 993, 9)}, "does not continue"},
      {"later count", {datagram(1, 2, 992, 993), datagram(2, 3, 1, 993)}, "does not continue"},
      {"later total", {datagram(1, 2, 992, 993), datagram(2, 2, 1, 992)}, "does not continue"},
      {"later index", {datagram(1, 3, 992, 1985), datagram(3, 3, 1, 1985)}, "does not continue"},
      {"missing last fragment", {datagram(1, 2, 992, 993)}, "did not come within 1000 ms"},
      // Its first drop is the abandoned message 3; the drops after it in the
      // same second are counted.
      {"interleaved",
       {datagram(1, 2, 992, 993, 3), datagram(1, 2, 992, 993, 4), datagram(2, 2, 1, 993, 3),
        datagram(2, 2, 1, 993, 4)},
       "message 3 abandoned after 1 of 2 fragments"},
      {"oversized datagram", {Bytes(1500, 0)}, "longer than 1024"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Drops are logged one line a second at most: after a quiet second the
    // row's first drop is printed as it comes (a second one in the row ends
    // up as the last of a count line).
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const size_t outstanding = KVO_mem_outstanding();
    for (const Bytes& d : r.seq) kvo::test::send_to(s, 136, d);
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    kvo_ipc_pvl_vidirizoz_player_proc();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_LT(ms, 1200 + 300);
    EXPECT_NE(log.find(r.line), std::string::npos) << log;
    EXPECT_EQ(g_dispatched, 0);
    EXPECT_EQ(KVO_mem_outstanding(), outstanding);
    // Whatever the row left queued is read away before the next one.
    testing::internal::CaptureStdout();
    while (kvo::test::recv_datagram(kvo_ipc_pvl_vidirizoz_player_get_socket(3), 0)) {}
    testing::internal::GetCapturedStdout();
  }
  // Nothing at all: the step returns after its 200 ms first wait.
  const auto start = std::chrono::steady_clock::now();
  kvo_ipc_pvl_vidirizoz_player_proc();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  EXPECT_GE(ms, 190);
  EXPECT_LT(ms, 600);
  close(s);
  kvo_ipc_pvl_vidirizoz_player_close();
}

}  // namespace
