// The transport's receive thread stores and posts while the event thread
// reads the UI state: multi-word values are never seen half written; the
// display monitor's thread sets the output option while the event thread
// reads the options (also run under the thread sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "client/kvo_ui_state.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_gui_service_link.h"
#include "tests/common/capture.h"

namespace {

// One thread plays the transport and the other the event loop. Torn reads are only counted inside
// the thread and asserted after both joins.
TEST(HookRace, ReceiverWritesWhileEventThreadReads) {
  kvo_gui_event_queue_init();
  KVO_UI_ISDBT_Init();
  kvo_gui_service_link_init();
  kvo_gui_screen_set_current(KVO_GUI_SCREEN_PLAYER, KVO_GUI_SCREEN_STAY);
  kvo::test::StdoutCapture quiet;
  constexpr int kRounds = 400;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> events{0};

  std::thread receiver([&] {
    for (int i = 1; i <= kRounds; ++i) {
      // Every word of these three messages holds the round number, so a copy mixed from two rounds
      // shows up as unequal words. The last argument of each dispatch is the payload size in
      // bytes, for example 7 words of 4 bytes for the 28 of message 130.
      std::vector<int32_t> time(7, i), ews(6, i), info(4, i), signal = {1, i % 6, i};
      kvo_ipc_ui_dispatch(130, time.data(), 3, 28);
      kvo_ipc_ui_dispatch(142, ews.data(), 3, 24);
      kvo_ipc_ui_dispatch(139, info.data(), 3, 16);
      kvo_ipc_ui_dispatch(125, signal.data(), 3, 12);
      kvo_ipc_ui_dispatch(141, signal.data(), 3, 4);
      // The current screen changes between rounds while the other thread reads it, so that value
      // is contended too.
      kvo_gui_screen_set_current(i % 2 ? KVO_GUI_SCREEN_PLAYER : KVO_GUI_SCREEN_CHINFO,
                                 KVO_GUI_SCREEN_STAY);
    }
    done = true;
  });
  std::thread event_thread([&] {
    // The flag is set after the last dispatch, so testing it together with the queue count drains
    // what is still waiting before the loop ends.
    while (!done || kvo_gui_event_queue_count(kvo_gui_event_queue_get()) > 0) {
      if (void* p = kvo_gui_event_queue_pop(kvo_gui_event_queue_get())) {
        ++events;
        // A popped event is a heap block that now belongs to the caller.
        std::free(p);
      }
      ServiceTimeInfo t;
      KVO_UI_ISDBT_Get_ServiceTimeSnapshot(&t);
      // The fields compared come from a single message, so they must agree in any whole snapshot,
      // including one taken before the first message arrives.
      if (t.mjd != t.second || t.year != t.minute) ++torn;
      int32_t ews[6], info[4];
      KVO_UI_ISDBT_Get_EWSMessageSnapshot(ews);
      KVO_UI_ISDBT_Get_ChannelInfoSnapshot(info);
      if (ews[0] != ews[5] || info[0] != info[3]) ++torn;
      (void)KVO_UI_ISDBT_Get_SignalLevel();
      (void)kvo_gui_get_cur_screen();
    }
  });
  receiver.join();
  event_thread.join();
  (void)quiet.take();
  EXPECT_EQ(torn.load(), 0);
  // Without at least one event popped, the run would prove nothing about posting during reads.
  EXPECT_GT(events.load(), 0);
  // The last round's value must remain once the receiver has ended, here 400.
  EXPECT_EQ(KVO_UI_ISDBT_Get_ServiceTime_MJD(), kRounds);
  // The hook goes first, so nothing can post into the queue once it is taken down.
  KVO_UI_ISDBT_SetGuiEventHook(nullptr);
  KVO_UI_ISDBT_Deinit();
  kvo_gui_event_queue_deinit();
}

TEST(OptionsRace, MonitorSetsTheOutputWhileTheEventThreadReads) {
  const kvo_gui_options_t start = {2, 0, 1};
  kvo_gui_set_options(&start);
  std::atomic<bool> done{false};
  std::thread monitor([&] {
    for (int i = 0; i < 2000; ++i) {
      // The whole structure is copied, changed in one field and stored again. That loses no update
      // because this thread is the only writer while the loop runs.
      kvo_gui_options_t o = *kvo_gui_get_options();
      o.vout = i % 3;
      kvo_gui_set_options(&o);
    }
    done = true;
  });
  int wrong = 0;
  while (!done) {
    // The writer cycles the output through 0, 1 and 2 and carries the other two options along
    // unchanged, so any other reading means a half-written or lost value.
    const int32_t vout = kvo_gui_get_option_vout();
    if (vout < 0 || vout > 2 || kvo_gui_get_option_notskipsameprog() != 1 ||
        kvo_gui_get_option_monitor() != 0)
      ++wrong;
  }
  monitor.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(kvo_gui_get_option_vout(), 1999 % 3);
}

}  // namespace
