// The transport's receive thread delivers scan progress and service time
// while another thread reads the snapshots (also run under the thread sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "client/ipc/datagram.h"
#include "client/kvo_ipc_ui.h"
#include "client/kvo_ui_state.h"
#include "tests/client/ipc/netutil.h"
#include "tests/support/netns.h"

namespace {

// The callback overwrites out on each call, so the result is complete only when the payload goes
// out as a single datagram.
std::vector<uint8_t> notification(int32_t code, const void* payload, size_t size) {
  std::vector<uint8_t> out;
  kvo::ipc::send_fragments(6, payload, size, code, 3, [&](std::span<const uint8_t> d) {
    out.assign(d.begin(), d.end());
    return 0;
  });
  return out;
}

// Global because the hook is a lambda without captures, and atomic because the hook runs on the
// receive thread while the test thread polls the count.
std::atomic<int> g_delivered{0};

TEST(UiThreadsTest, SnapshotsAreNeverHalfWritten) {
  ASSERT_TRUE(kvo::test::enter_private_network());
  testing::internal::CaptureStdout();
  ASSERT_EQ(kvo_ipc_ui_open(), 0);
  KVO_UI_ISDBT_SetGuiEventHook([](int32_t, int32_t, const int32_t*, int32_t) { ++g_delivered; });
  const int s = kvo::test::udp_socket(136);  // the service's port
  std::atomic<bool> stop{false};
  // A plain int is enough: the reader thread alone writes it, and the test reads it after join().
  int torn = 0;
  std::thread reader([&] {
    while (!stop) {
      ServiceTimeInfo t;
      KVO_UI_ISDBT_Get_ServiceTimeSnapshot(&t);
      // Every time sent has all seven words equal.
      if (t.mjd != t.year || t.year != t.second) ++torn;
      KvoScanProgressSnapshot p;
      KVO_UI_ISDBT_Get_ScanProgressSnapshot(&p);
      // A snapshot that mixed two rounds would show, for example, progress 12 with a serviceID of
      // 11.
      for (int i = 0; i < p.found_count; ++i)
        if (p.found[i].serviceID != p.progress) ++torn;
    }
  });
  const int rounds = 200;
  for (int i = 1; i <= rounds; ++i) {
    const int32_t time[7] = {i, i, i, i, i, i, i};
    kvo::test::send_to(s, 130, notification(130, time, sizeof time));
    SearchProgressPayload p{};
    p.progress = i;
    // Cycles through 1 to 10 entries (i = 19 gives 10, i = 20 gives 1), so found_count keeps
    // changing under the reader.
    p.count = 1 + i % 10;
    for (int e = 0; e < p.count; ++e) p.entries[e].serviceID = i;
    kvo::test::send_to(s, 130, notification(119, &p, sizeof p));
    if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Waits at most 3 s for the 400 notifications. UDP may drop some, so the final check asks for
  // more than zero.
  for (int i = 0; i < 300 && g_delivered < 2 * rounds; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(g_delivered.load(), 0);
  KVO_UI_ISDBT_SetGuiEventHook(nullptr);
  kvo_ipc_ui_close();
  testing::internal::GetCapturedStdout();
  close(s);
}

}  // namespace
