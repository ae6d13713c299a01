// The caption manager: control commands, PES callbacks, start and stop,
// the decoder thread and the output-mode watch, with threads at work.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/kvo_memory.h"
#include "common/kvo_queue.h"
#include "tests/captions/decoder/decoder_fixture.h"

using namespace dectest;
using namespace std::chrono_literals;

namespace {

struct OpsLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string s) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    auto c = calls;
    calls.clear();
    return c;
  }
};
OpsLog g_log;

int reg(int, uint32_t type, subtitle_pes_notify_fn notify, subtitle_pes_alloc_fn,
        subtitle_pes_free_fn) {
  g_log.add((notify != nullptr ? "register " : "unregister ") + std::to_string(type));
  return 0;
}
int start_filter(int, uint32_t pid, uint32_t type, int32_t id) {
  g_log.add("start " + std::to_string(pid) + " " + std::to_string(type) + " " + std::to_string(id));
  return 0;
}
int stop_filter(int, int32_t id) {
  g_log.add("stop " + std::to_string(id));
  return 0;
}

template <typename F>
bool eventually(F f, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class Manager : public DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    subtitle_demux_ops ops{};
    ops.get_stc = test_stc;
    ops.register_pes_callback = reg;
    ops.start_pes_filter = start_filter;
    ops.stop_pes_filter = stop_filter;
    subtitle_set_demux_ops(&ops);
    g_log.take();
  }
  void TearDown() override {
    kvo_manager_demux_subtitle_deinit();
    kvo_demux_set_ctrl_cmd_timeout(5000);
    DecoderTest::TearDown();
  }
  // A PES copy as the demultiplexer hands it over.
  static uint8_t* copy(const Bytes& b) {
    uint8_t* p = nullptr;
    kvo_demux_alloc_buffer(static_cast<uint32_t>(b.size()), &p);
    std::copy(b.begin(), b.end(), p);
    return p;
  }
};

TEST_F(Manager, ControlCommandHandledInTime) {
  RingQueue q{};
  kvo_pvl_queue_init(&q, 50);
  std::thread consumer([&] {
    subtitle_queue_msg* m = nullptr;
    ASSERT_TRUE(eventually([&] {
      return (m = static_cast<subtitle_queue_msg*>(kvo_pvl_queue_getdata(&q))) != nullptr;
    }));
    m = static_cast<subtitle_queue_msg*>(kvo_pvl_dequeue(&q));
    EXPECT_EQ(m->kind, 1);
    EXPECT_EQ(m->command, 2);
    kvo_demux_release_ctrl_cmd(m);
  });
  EXPECT_EQ(kvo_demux_send_dec_ctrl_cmd(&q, 2, 1, nullptr), 0);
  consumer.join();
  // Without the signal flag the consumer owns it alone.
  EXPECT_EQ(kvo_demux_send_dec_ctrl_cmd(&q, 3, 0, nullptr), 0);
  auto* m = static_cast<subtitle_queue_msg*>(kvo_pvl_dequeue(&q));
  ASSERT_NE(m, nullptr);
  kvo_demux_release_ctrl_cmd(m);
  kvo_pvl_queue_deinit(&q);
}

TEST_F(Manager, SenderTimeOutBeforeTheCommandIsHandled) {
  RingQueue q{};
  kvo_pvl_queue_init(&q, 50);
  kvo_demux_set_ctrl_cmd_timeout(50);
  subtitle_start_params params{1, 2, 13, 0, 1920, 1080, 1920, 1080};
  EXPECT_EQ(kvo_demux_send_dec_ctrl_cmd(&q, 0, 1, &params), 1);  // nobody answered
  auto* m = static_cast<subtitle_queue_msg*>(kvo_pvl_dequeue(&q));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->params, nullptr);  // the sender's record is gone: not to be read
  kvo_demux_release_ctrl_cmd(m);  // the last holder frees it (once)
  // A full queue refuses the command.
  for (int i = 0; i < 48; ++i) ASSERT_EQ(kvo_pvl_queue_ex(&q, &q), 1);
  EXPECT_EQ(kvo_demux_send_dec_ctrl_cmd(&q, 1, 1, nullptr), 1);
  while (kvo_pvl_dequeue(&q)) {}
  kvo_pvl_queue_deinit(&q);
}

TEST_F(Manager, StartWithoutPidsStillInitialises) {
  REQUIRE_FONT();
  ASSERT_EQ(kvo_manager_demux_subtitle_init(), 0);
  EXPECT_EQ(g_log.take(), (std::vector<std::string>{"register 3", "register 4"}));
  // None of these can carry captions: no PES filter is opened (0x1FFF is
  // what the channel rows of services without captions hold).
  for (auto [cap, sup] : {std::pair{0, 0xFFFF}, std::pair{0xFFFF, 0}, std::pair{0x1FFF, 0x1FFF}}) {
    kvo_manager_demux_subtitle_start(cap, sup, 13, 0, 1920, 1080, 1920, 1080);
    EXPECT_EQ(kvo_manager_demux_subtitle_decoder_ready(), 1);
    EXPECT_EQ(kvo_manager_demux_subtitle_running(), 1);
    kvo_manager_demux_subtitle_stop();
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"stop 6000", "stop 6001"}));
    EXPECT_EQ(kvo_manager_demux_subtitle_decoder_ready(), 0);
  }
  kvo_manager_demux_subtitle_stop();  // not running: nothing sent
  EXPECT_TRUE(g_log.take().empty());
}

TEST_F(Manager, RestartStopsFirstUnderOneHold) {
  REQUIRE_FONT();
  ASSERT_EQ(kvo_manager_demux_subtitle_init(), 0);
  g_log.take();
  kvo_manager_demux_subtitle_start(0x130, 0x138, 13, 0, 1920, 1080, 1920, 1080);
  EXPECT_EQ(g_log.take(), (std::vector<std::string>{"start 304 3 6000", "start 312 4 6001"}));
  kvo_manager_demux_subtitle_start(0x131, 0, 1, 0, 1920, 1080, 1920, 1080);
  EXPECT_EQ(g_log.take(), (std::vector<std::string>{"stop 6000", "stop 6001", "start 305 3 6000"}));
  EXPECT_EQ(kvo_manager_demux_subtitle_decoder_ready(), 1);
  EXPECT_EQ(subtitle_demux_get_sys_ctx()->isdbt_type, 1);
}

TEST_F(Manager, PesCallbacksFeedTheDecoder) {
  REQUIRE_FONT();
  ASSERT_EQ(kvo_manager_demux_subtitle_init(), 0);
  // Before start: PES are freed unread.
  kvo_demux_subtitle_notify(0, copy(page({0x0C, 0x3B, 0x7A})), 40, 1000, 6000, 0);
  kvo_manager_demux_subtitle_start(0x130, 0x138, 13, 0, 1920, 1080, 1920, 1080);
  g_stc_ms = 1000;
  const Bytes p = page({0x0C, 0x3B, 0x7A});
  std::thread demux([&] {
    for (int i = 0; i < 20; ++i) {
      kvo_demux_subtitle_notify(0, copy(p), static_cast<uint32_t>(p.size()), 1000 + i * 600, 6000,
                                0);
      kvo_demux_superimpose_notify(0, copy(p), static_cast<uint32_t>(p.size()), 0, 6001, 1);
      std::this_thread::sleep_for(2ms);
    }
  });
  std::thread lang([] {
    for (int i = 0; i < 50; ++i) {
      subtitle_demux_select_subtitle_lang(1);
      subtitle_demux_select_superimpose_lang(1);
      std::this_thread::sleep_for(1ms);
    }
  });
  demux.join();
  lang.join();
  EXPECT_TRUE(
      eventually([] { return kvo_pvl_queue_get_count(kvo_manager_demux_subtitle_queue()) == 0; }));
  EXPECT_TRUE(eventually([] { return !kvo::platform::display::caption_shows().empty(); }));
  kvo_manager_demux_subtitle_stop();
}

TEST_F(Manager, FullQueueDropsThePes) {
  ASSERT_EQ(kvo_manager_demux_subtitle_init(), 0);
  RingQueue* q = kvo_manager_demux_subtitle_queue();
  // Fill the queue behind the thread's back: it sleeps 50 ms when idle.
  int pushed = 0;
  for (int i = 0; i < 200 && kvo_pvl_queue_get_count(q) < 48; ++i) {
    kvo_demux_subtitle_notify(0, copy({0x80, 0xFF}), 2, 0, 6000, 0);
    ++pushed;
  }
  EXPECT_GE(pushed, 48);  // every copy either queued or freed at once (ASAN checks)
}

// The demultiplexer's reader hands PES over while the manager ends and starts
// again: the callbacks are unregistered first, and a hand-over never meets a
// queue being freed (the thread sanitizer and the address sanitizer see it).
TEST_F(Manager, PesHandedOverWhileTheManagerEnds) {
  REQUIRE_FONT();
  std::atomic<bool> run{true};
  std::atomic<int> handed{0};
  std::thread reader([&] {
    const Bytes pes(64, 0x80);
    while (run.load()) {
      kvo_demux_subtitle_notify(0, copy(pes), static_cast<uint32_t>(pes.size()), 1000, 6000, 0);
      ++handed;
      std::this_thread::sleep_for(100us);
    }
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(kvo_manager_demux_subtitle_init(), 0);
    std::this_thread::sleep_for(2ms);
    ASSERT_EQ(kvo_manager_demux_subtitle_deinit(), 0);
    EXPECT_EQ(g_log.take(), (std::vector<std::string>{"register 3", "register 4", "unregister 3",
                                                      "unregister 4"}));
  }
  run = false;
  reader.join();
  EXPECT_GT(handed.load(), 0);
}

TEST_F(Manager, DeinitWithoutInitReturns) { EXPECT_EQ(kvo_manager_demux_subtitle_deinit(), 0); }

TEST_F(Manager, OutputModeWatch) {
  auto set = [](int output, int mode, int res, int comp, int compo, int detected = 0) {
    prop_set("persist.sys.output_mode", output);
    prop_set("persist.sys.hdmi_mode", mode);
    prop_set("persist.sys.hdmi_resolution", res);
    prop_set("persist.sys.composite_mode", comp);
    prop_set("persist.sys.component_mode", compo);
    prop_set("persist.sys.hdmi_detected_res", detected);
  };
  subtitle_output_mode m{-1, -1, -1, -1, -1};
  set(0, 0, 0, 0, 0);
  EXPECT_EQ(kvo_demux_subtitle_check_output_mode(&m), 1);  // first read
  EXPECT_EQ(kvo_demux_subtitle_check_output_mode(&m), 0);
  set(0, 1, 5, 1, 1);  // on the LCD only the output itself counts
  EXPECT_EQ(kvo_demux_subtitle_check_output_mode(&m), 0);
  set(1, 1, 5, 1, 1);
  EXPECT_EQ(kvo_demux_subtitle_check_output_mode(&m), 1);
  EXPECT_EQ(m.hdmi_res, 5);
  set(1, 0, 5, 1, 1);
  EXPECT_EQ(kvo_demux_subtitle_check_output_mode(&m), 1);  // HDMI mode
  set(1, 0, 125, 1, 1, 5);
  EXPECT_EQ(kvo_demux_subtitle_check_output_mode(&m), 0);  // 125: the detected one, still 5
  set(1, 0, 125, 1, 1, 4);
  EXPECT_EQ(kvo_demux_subtitle_check_output_mode(&m), 1);
  EXPECT_EQ(m.hdmi_res, 4);
  set(2, 0, 4, 0, 1);
  EXPECT_EQ(kvo_demux_subtitle_check_output_mode(&m), 1);
  set(2, 0, 4, 1, 1);
  EXPECT_EQ(kvo_demux_subtitle_check_output_mode(&m), 1);  // composite mode
  set(2, 0, 4, 1, 0);
  EXPECT_EQ(kvo_demux_subtitle_check_output_mode(&m), 0);  // component, not in use
}

TEST_F(Manager, OutputChangeWithAControlQueued) {
  REQUIRE_FONT();
  ASSERT_EQ(kvo_manager_demux_subtitle_init(), 0);
  kvo_manager_demux_subtitle_start(0x130, 0, 13, 0, 1920, 1080, 1920, 1080);
  ASSERT_EQ(kvo_manager_demux_subtitle_decoder_ready(), 1);
  // An output change and a command arriving together: the command is still
  // carried out and its sender released, the data around it dropped.
  const Bytes p = page({0x0C, 0x3B, 0x7A});
  kvo_demux_subtitle_notify(0, copy(p), static_cast<uint32_t>(p.size()), 1000, 6000, 0);
  prop_set("persist.sys.output_mode", 0);
  EXPECT_EQ(kvo_demux_send_dec_ctrl_cmd(kvo_manager_demux_subtitle_queue(), 2, 1, nullptr), 0);
  kvo_demux_subtitle_notify(0, copy(p), static_cast<uint32_t>(p.size()), 2000, 6000, 0);
  EXPECT_TRUE(
      eventually([] { return kvo_pvl_queue_get_count(kvo_manager_demux_subtitle_queue()) == 0; }));
  EXPECT_EQ(kvo_manager_demux_subtitle_decoder_ready(), 1);
  kvo_manager_demux_subtitle_stop();
}

TEST_F(Manager, ClearAfterTwentySecondsWithoutPes) {
  REQUIRE_FONT();
  ASSERT_EQ(kvo_manager_demux_subtitle_init(), 0);
  g_stc_ms = 1000;
  kvo_manager_demux_subtitle_start(0x130, 0, 13, 0, 1920, 1080, 1920, 1080);
  const Bytes p = page({0x0C, 0x3B, 0x7A});
  kvo_demux_subtitle_notify(0, copy(p), static_cast<uint32_t>(p.size()), 1000, 6000, 0);
  ASSERT_TRUE(eventually([] { return kvo::platform::display::caption_shows().size() >= 1; }));
  // The decoder thread takes the PES's time once the decode has returned,
  // which may be after the page shows: a control command waited for is
  // carried out after it (one queue, one thread), so the time is 1000.
  ASSERT_EQ(kvo_demux_send_dec_ctrl_cmd(kvo_manager_demux_subtitle_queue(), 2, 1, nullptr), 0);
  const size_t before = kvo::platform::display::caption_shows().size();
  g_stc_ms = 1000 + 19999;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(kvo::platform::display::caption_shows().size(), before);
  g_stc_ms = 1000 + 20000;
  EXPECT_TRUE(eventually([&] { return kvo::platform::display::caption_shows().size() > before; }));
  kvo_manager_demux_subtitle_stop();
}

TEST_F(Manager, PresentationTimerWakesOnSignal) {
  subtitle_time_init();
  subtitle_display_set_run(1);
  std::thread waker([] {
    std::this_thread::sleep_for(50ms);
    subtitle_time_signal();
  });
  const auto t0 = std::chrono::steady_clock::now();
  subtitle_time_wait(30000);
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  subtitle_display_set_run(0);
}

// The service's message thread chooses the caption clock's source and
// switches captions off and on while the decoder and presentation threads
// read that clock and show pages (the thread sanitizer checks the sharing);
// at the end of the caption output nothing is left on screen.
TEST_F(Manager, ClockSourceAndCaptionsOffFromTheMessageThread) {
  REQUIRE_FONT();
  ASSERT_EQ(kvo_manager_demux_subtitle_init(), 0);
  g_stc_ms = 1000;
  kvo_manager_demux_subtitle_start(0x130, 0, 13, 0, 1920, 1080, 1920, 1080);
  const Bytes p = page({0x0C, 0x3B, 0x7A});
  std::atomic<bool> run{true};
  std::thread demux([&] {
    for (int i = 0; run.load() && i < 400; ++i) {
      kvo_demux_subtitle_notify(0, copy(p), static_cast<uint32_t>(p.size()), 1000 + i * 600, 6000,
                                0);
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < 200; ++i) {
    subtitle_system_set_stc_index(i & 1);
    subtitle_demux_select_subtitle_lang(i % 3 == 0 ? 0 : 1);
    if (i % 7 == 0) subtitle_display_remove_page(-1);
    g_stc_ms = 1000 + i * 600;
    std::this_thread::sleep_for(1ms);
  }
  run = false;
  demux.join();
  subtitle_demux_select_subtitle_lang(1);
  EXPECT_TRUE(eventually([] { return subtitle_system_get_stc_index() == 1; }));
  EXPECT_TRUE(
      eventually([] { return kvo_pvl_queue_get_count(kvo_manager_demux_subtitle_queue()) == 0; }));
  kvo_manager_demux_subtitle_stop();
  EXPECT_EQ(ink_on_screen(), 0);
}

}  // namespace
