#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/kvo_memory.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_screen.h"
#include "tests/common/capture.h"

namespace {

std::mutex g_seen_mutex;
std::vector<int32_t> g_seen;  // non-zero events the probe screen received
std::atomic<int> g_zero_calls{0};
std::atomic<int> g_inits{0};
std::atomic<int> g_idle{0};  // what the probe's idle check answers

int32_t probe_step(int32_t event) {
  if (event == 0) {
    ++g_zero_calls;
  } else {
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    g_seen.push_back(event);
  }
  return KVO_GUI_SCREEN_STAY;
}

const kvo_gui_screen_module_t kProbe[] = {
    {KVO_GUI_SCREEN_PLAYER, probe_step, [] { return ++g_inits; }, nullptr}};

std::vector<int32_t> seen() {
  std::lock_guard<std::mutex> lock(g_seen_mutex);
  return g_seen;
}

int probe_idle() { return g_idle.load(); }

// Context switches so far of this process's thread called `name`, -1 when
// there is none: a thread asleep on a condition makes none.
long switches_of(const std::string& name) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  long found = -1;
  while (dirent* e = readdir(dir)) {
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm != name) continue;
    std::ifstream status(task + "/status");
    found = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        found += std::stol(line.substr(line.find(':') + 1));
    }
  }
  closedir(dir);
  return found;
}

template <typename Pred>
bool eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool seen_has(int32_t code) {
  const auto v = seen();
  return std::find(v.begin(), v.end(), code) != v.end();
}

class EventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvo_gui_event_queue_init();
    kvo_gui_set_screen_modules(kProbe, 1);
  }
  void TearDown() override {
    while (void* p = kvo_gui_event_queue_pop(kvo_gui_event_queue_get())) KVO_free(p);
    kvo_gui_event_queue_deinit();
  }
};

TEST_F(EventTest, FullQueueDropsTheNewEventAndKeepsOrder) {
  kvo_gui_event_queue_t* q = kvo_gui_event_queue_get();
  const size_t blocks = KVO_mem_outstanding();
  for (int32_t i = 0; i < KVO_GUI_EVENT_QUEUE_MAX; ++i)
    ASSERT_EQ(kvo_gui_event_send(0xD000 + i), i);
  kvo::test::StdoutCapture out;
  EXPECT_EQ(kvo_gui_event_send(0xAAAA), -1);
  EXPECT_EQ(out.take(), "-------------Event Over------------------ \n");
  EXPECT_EQ(kvo_gui_event_queue_count(q), KVO_GUI_EVENT_QUEUE_MAX);
  for (int32_t i = 0; i < KVO_GUI_EVENT_QUEUE_MAX; ++i) {
    void* p = kvo_gui_event_queue_pop(q);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*static_cast<int32_t*>(p), 0xD000 + i);
    KVO_free(p);
  }
  EXPECT_EQ(kvo_gui_event_queue_pop(q), nullptr);
  EXPECT_EQ(kvo_gui_event_queue_count(q), 0);
  EXPECT_EQ(KVO_mem_outstanding(), blocks) << "the dropped payload is freed";
}

TEST_F(EventTest, ThreeProducersEachKeepTheirOrder) {
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p)
    producers.emplace_back([p] {
      for (int i = 0; i < 300; ++i) kvo_gui_event_send((p << 16) | i);
    });
  for (auto& t : producers) t.join();
  int next[3] = {0, 0, 0};
  int total = 0;
  while (void* payload = kvo_gui_event_queue_pop(kvo_gui_event_queue_get())) {
    const int32_t v = *static_cast<int32_t*>(payload);
    KVO_free(payload);
    const int p = v >> 16;
    ASSERT_LT(p, 3);
    EXPECT_EQ(v & 0xFFFF, next[p]++) << "producer " << p;
    ++total;
  }
  EXPECT_EQ(total, 900);
}

TEST_F(EventTest, ThreadDeliversInOrderAndTicksWithZero) {
  ASSERT_EQ(kvo_gui_event_init(), 0);
  for (int32_t code : {0xD0BE, 0xFF52, 0xD011}) kvo_gui_event_send(code);
  for (int i = 0; i < 200 && seen().size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int zeros_before = g_zero_calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kvo_gui_event_thread_stop();
  EXPECT_EQ(seen(), (std::vector<int32_t>{0xD0BE, 0xFF52, 0xD011}));
  EXPECT_EQ(g_inits, 1);
  // About one call every 20 ms with nothing queued.
  EXPECT_GE(g_zero_calls - zeros_before, 4);
  EXPECT_LE(g_zero_calls - zeros_before, 12);
  EXPECT_EQ(kvo_gui_event_thread_running(), 0);
}

TEST_F(EventTest, StopFreesQueuedEventsUndelivered) {
  ASSERT_EQ(kvo_gui_event_init(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const size_t blocks = KVO_mem_outstanding();
  // Far more than the thread takes in the time the stop needs.
  for (int i = 0; i < 500; ++i) kvo_gui_event_send(0xE000 + i);
  kvo_gui_event_thread_stop();  // returns once the thread has ended
  const size_t delivered = seen().size();
  EXPECT_LT(delivered, 500u);
  EXPECT_EQ(kvo_gui_event_queue_count(kvo_gui_event_queue_get()), 0);
  EXPECT_EQ(KVO_mem_outstanding(), blocks - 1)
      << "every queued payload freed (the stop semaphore too)";
  const size_t after = seen().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(seen().size(), after) << "nothing runs after the stop";
  kvo_gui_event_thread_stop();  // a second stop is harmless
}

// A screen whose idle check says it has nothing to do is not called with 0:
// the thread sleeps (no context switch at all) until an event is queued,
// delivers it at once, and calls the screen with 0 again as soon as the check
// says there is work. A stop ends the sleeping thread.
TEST_F(EventTest, IdleScreenSleepsUntilAnEvent) {
  {
    std::lock_guard<std::mutex> lock(g_seen_mutex);
    g_seen.clear();
  }
  g_idle = 1;
  g_zero_calls = 0;
  kvo_gui_screen_set_idle_check(KVO_GUI_SCREEN_PLAYER, probe_idle);
  ASSERT_EQ(kvo_gui_event_init(), 0);
  // One call with 0 before the thread first looks at the check.
  ASSERT_TRUE(eventually([] { return g_zero_calls > 0; }));
  ASSERT_TRUE(eventually([] { return switches_of("gui-event") >= 0; })) << "no thread gui-event";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into its wait
  const int zeros = g_zero_calls;
  const long switches = switches_of("gui-event");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(g_zero_calls, zeros) << "an idle screen was called with 0";
  EXPECT_LE(switches_of("gui-event") - switches, 1) << "the idle thread kept waking";

  kvo_gui_event_send(0xD0BE);
  EXPECT_TRUE(eventually([] { return seen_has(0xD0BE); })) << "the event was not delivered";

  g_idle = 0;  // work to do: read on the next turn, after this event
  kvo_gui_event_send(0xD011);
  EXPECT_TRUE(eventually([&] { return g_zero_calls > zeros + 2; })) << "no call with 0";

  g_idle = 1;
  kvo_gui_event_send(0xFF52);
  EXPECT_TRUE(eventually([] { return seen_has(0xFF52); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kvo_gui_event_thread_stop();  // returns only once the thread has ended
  EXPECT_EQ(kvo_gui_event_thread_running(), 0);
  g_idle = 0;
}

}  // namespace
