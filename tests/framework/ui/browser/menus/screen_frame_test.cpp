// The screen module frame without a display: the step function's sub-states
// over scripted module operations, the set-done check and its EPG request on
// the wire (port 136 in a private network), the partner numbers.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "client/ipc/datagram.h"
#include "client/kvo_ipc_ui.h"
#include "client/kvo_ui_state.h"
#include "common/kvo_memory.h"
#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/client/ipc/netutil.h"
#include "tests/support/netns.h"
#include "tests/support/platform_root.h"

namespace {

using kvo::ui::ScreenFrame;
using kvo::ui::ScreenOps;

// Scripted module: what event processing and the set-done check return, and
// what the frame called.
struct Script {
  // Taken from the front, one for each call of events(); once it is empty, events() returns 2,
  // which keeps the screen.
  std::deque<int32_t> event_results;
  // Holds the calls in order, so a test can compare the whole sequence; tests clear it to look at
  // one step alone.
  std::vector<std::string> calls;
  ScreenFrame* frame = nullptr;
};
// The module operations are plain functions without a context argument, so they reach the running
// test's script through this pointer, which SetUp sets.
Script* g_script = nullptr;

int draw() {
  g_script->calls.push_back("draw");
  return 0;
}
// The frame acts on the result: 2 stays in event processing, 3 goes on to the set-done check with
// the same event, and a screen number such as 274 leaves for that screen.
int32_t events(int32_t e) {
  g_script->calls.push_back("events " + std::to_string(e));
  if (g_script->event_results.empty()) return 2;
  const int32_t r = g_script->event_results.front();
  g_script->event_results.pop_front();
  return r;
}
int32_t check(int32_t e) {
  g_script->calls.push_back("check " + std::to_string(e));
  return g_script->frame->setdone_check(e);
}
// Differs from check() only in the true argument, which asks the frame to leave once the check
// ends.
int32_t check_leaving(int32_t e) {
  g_script->calls.push_back("check " + std::to_string(e));
  return g_script->frame->setdone_check(e, true);
}
int destroy() {
  g_script->calls.push_back("destroy");
  return 0;
}

class ScreenFrameTest : public ::testing::Test {
 protected:
  // The private network comes first, so that the socket on port 136 and the IPC connection are
  // both made inside it. The receiving socket is open before the client, so no request can be sent
  // ahead of it.
  void SetUp() override {
    ASSERT_TRUE(kvo::test::enter_private_network());
    peer_ = kvo::test::udp_socket(136);
    ASSERT_GE(peer_, 0);
    testing::internal::CaptureStdout();
    KVO_ISDBT_Setting_Init();
    kvo_gui_event_queue_init();
    ASSERT_EQ(kvo_ipc_ui_open(), 0);
    testing::internal::GetCapturedStdout();
    frame_.alloc();
    script_.frame = &frame_;
    g_script = &script_;
  }
  // The event queue and the key block are shared by the whole process, so what a test leaves in
  // them would reach the next one. Popped events belong to the caller and are freed with KVO_free.
  void TearDown() override {
    frame_.deinit();
    testing::internal::CaptureStdout();
    kvo_ipc_ui_close();
    testing::internal::GetCapturedStdout();
    while (void* p = kvo_gui_event_queue_pop(kvo_gui_event_queue_get())) KVO_free(p);
    kvo_gui_set_key_block(0);
    if (peer_ >= 0) close(peer_);
  }
  // Collects message numbers until the line is quiet: wait_ms for the first datagram, then 50 ms
  // for each further one. An empty result thus means that nothing came within wait_ms.
  std::vector<int32_t> sent_codes(int wait_ms = 300) {
    std::vector<int32_t> out;
    while (auto d = kvo::test::recv_datagram(peer_, wait_ms)) {
      wait_ms = 50;
      out.push_back(kvo::ipc::decode_header(d->data()).message_id);
      last_words_.clear();
      // The words after the first 32 bytes, for the latest datagram only. One of 48 bytes gives
      // four words, at 32, 36, 40 and 44; an incomplete word at the end is dropped.
      for (size_t at = 32; at + 4 <= d->size(); at += 4)
        last_words_.push_back(static_cast<int32_t>(kvo::test::word_at(*d, at)));
    }
    return out;
  }

  ScreenFrame frame_{"frame_test"};
  Script script_;
  // The last value is the screen to leave for after the set-done check; 255 means none.
  ScreenOps ops_{draw, events, check, destroy, 255};
  int peer_ = -1;
  std::vector<int32_t> last_words_;
};

using Calls = std::vector<std::string>;

TEST_F(ScreenFrameTest, FirstCallBuildsAndPassesEventZero) {
  // The key 0xff54 only triggers the build, and the module gets event 0 in its place. The second
  // step passes the key on, as 65364 in decimal.
  EXPECT_EQ(frame_.step(ops_, 0xff54), 255);
  EXPECT_EQ(script_.calls, (Calls{"draw", "events 0"}));
  EXPECT_EQ(frame_.substate(), kvo::ui::kSubEvents);
  EXPECT_EQ(kvo_gui_get_key_block(), 0);
  script_.calls.clear();
  EXPECT_EQ(frame_.step(ops_, 0xff54), 255);
  EXPECT_EQ(script_.calls, (Calls{"events 65364"}));
}

TEST_F(ScreenFrameTest, LeavingDestroysAndTheNextEntryBuildsAgain) {
  frame_.step(ops_, 0);
  // Set after the first step, because the build's own event 0 would otherwise use up the result.
  script_.event_results = {274};
  kvo_gui_set_key_block(1);  // a handler blocks keys before it leaves
  EXPECT_EQ(frame_.step(ops_, 0xff0d), 274);
  EXPECT_EQ(frame_.substate(), kvo::ui::kSubNone);
  EXPECT_EQ(kvo_gui_get_key_block(), 0);
  EXPECT_EQ(script_.calls.back(), "destroy");
  script_.calls.clear();
  // Leaving went back to kSubNone, so this key is replaced by event 0 just as on a first entry.
  EXPECT_EQ(frame_.step(ops_, 0xff52), 255);
  EXPECT_EQ(script_.calls, (Calls{"draw", "events 0"}));
}

// A tune request: set-done check until SETDONE, then event processing once
// more with event 0; event 0 meanwhile changes nothing; one EPG request.
TEST_F(ScreenFrameTest, SetDoneCheckEndsOnSetDoneWithOneEpgRequest) {
  frame_.step(ops_, 0);
  KVO_UI_ISDBT_Set_State(1);
  KVO_UI_ISDBT_Set_ChannelNumber(27);
  KVO_UI_ISDBT_Set_ServiceID(0x5C38);
  KVO_UI_ISDBT_Set_EPGInfo_NeedRequested(1);
  script_.event_results = {3};
  kvo_gui_set_key_block(1);
  script_.calls.clear();
  EXPECT_EQ(frame_.step(ops_, 0xD0CA), 255);
  // 0xD0CA is 53450: the event that starts the check also goes through it within the same step.
  EXPECT_EQ(script_.calls, (Calls{"events 53450", "check 53450"}));
  EXPECT_EQ(frame_.substate(), kvo::ui::kSubSetDone);
  EXPECT_TRUE(frame_.timer_running());
  EXPECT_EQ(kvo_gui_get_key_block(), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(frame_.step(ops_, 0), 255);
  EXPECT_EQ(frame_.substate(), kvo::ui::kSubSetDone);
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 1);
  EXPECT_TRUE(sent_codes(100).empty());
  script_.calls.clear();
  EXPECT_EQ(frame_.step(ops_, KVO_GUI_EVENT_PVL_SETDONE), 255);
  // The check ends and events(0) runs in the same step; the script is empty by then, so it returns
  // 2 and the frame stays in event processing.
  EXPECT_EQ(script_.calls, (Calls{"check 53438", "events 0"}));
  EXPECT_EQ(frame_.substate(), kvo::ui::kSubEvents);
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 2);
  EXPECT_FALSE(frame_.timer_running());
  EXPECT_EQ(kvo_gui_get_key_block(), 0);
  EXPECT_EQ(sent_codes(), (std::vector<int32_t>{149}));
  ASSERT_GE(last_words_.size(), 4u);
  // The second and third words are the channel number and service ID set above, so the request is
  // built from the current UI state.
  EXPECT_EQ(std::vector<int32_t>(last_words_.begin(), last_words_.begin() + 4),
            (std::vector<int32_t>{0, 27, 0x5C38, 1}));
}

TEST_F(ScreenFrameTest, TimeOutEndsTheCheckWithoutEpgRequestWhenNotNeeded) {
  frame_.step(ops_, 0);
  KVO_UI_ISDBT_Set_State(1);
  KVO_UI_ISDBT_Set_EPGInfo_NeedRequested(0);
  script_.event_results = {3};
  frame_.step(ops_, 0xD0CA);
  EXPECT_EQ(frame_.step(ops_, KVO_GUI_EVENT_WAIT_TIMEOUT), 255);
  EXPECT_EQ(frame_.substate(), kvo::ui::kSubEvents);
  EXPECT_EQ(KVO_UI_ISDBT_Get_State(), 1);  // only SETDONE sets state 2
  EXPECT_TRUE(sent_codes(200).empty());
}

TEST_F(ScreenFrameTest, CheckWithALeaveTargetLeaves) {
  ScreenOps leaving{draw, events, check_leaving, destroy, 280};
  frame_.step(leaving, 0);
  script_.event_results = {3};
  frame_.step(leaving, 0xD0CA);
  script_.calls.clear();
  EXPECT_EQ(frame_.step(leaving, KVO_GUI_EVENT_PVL_SETDONE), 280);
  // With a target, the frame destroys the screen right after the check, without the further
  // events(0) call.
  EXPECT_EQ(script_.calls, (Calls{"check 53438", "destroy"}));
  EXPECT_EQ(frame_.substate(), kvo::ui::kSubNone);
}

// A module without a leave target keeps 255 when its check returns 4.
TEST_F(ScreenFrameTest, CheckLeavingWithoutTargetStays) {
  ScreenOps no_target{draw, events, check_leaving, destroy, 255};
  frame_.step(no_target, 0);
  script_.event_results = {3};
  frame_.step(no_target, 0xD0CA);
  EXPECT_EQ(frame_.step(no_target, KVO_GUI_EVENT_WAIT_TIMEOUT), 255);
  // The return value stays 255, but the sub-state shows that the screen was left, unlike a check
  // that ends in kSubEvents.
  EXPECT_EQ(frame_.substate(), kvo::ui::kSubNone);
}

TEST_F(ScreenFrameTest, OnAirDatabaseChangeOnlyWhenShownAndFlagged) {
  // No window: nothing changes.
  KVO_UI_ISDBT_Set_State(2);
  KVO_UI_ISDBT_Set_ChannelDBIndex(0);
  // 2 marks the event as handled even though nothing changed; the key below gives -1, as
  // common_event doesn't take it.
  EXPECT_EQ(frame_.common_event(KVO_GUI_EVENT_PVL_CHANNELDBUPDATED_ONAIRPLAY), 2);
  EXPECT_EQ(KVO_UI_ISDBT_Get_ChannelDBIndex(), 0);
  EXPECT_EQ(frame_.common_event(0xff54), -1);
}

TEST(PartnerNumbers, OneSegAndFullSegNumbers) {
  // The full-seg numbers fit remote * 10 plus the last digit of the three-digit number, and the
  // fallback always ends in 1; one-seg adds 600. Remote 4 with 42 gives 42 and 41, and 642 and
  // 641. With a three-digit number of 0, remote 3 gives 30 and 630.
  const struct {
    int32_t remote, three_digit, oneseg, oneseg_fallback, fullseg, fullseg_fallback;
  } rows[] = {
      {4, 42, 642, 641, 42, 41},
      {1, 11, 611, 611, 11, 11},
      {12, 123, 723, 721, 123, 121},
      {3, 0, 630, 631, 30, 31},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(kvo::ui::oneseg_partner_number(r.remote, r.three_digit), r.oneseg)
        << r.remote << " " << r.three_digit;
    EXPECT_EQ(kvo::ui::oneseg_fallback_number(r.remote), r.oneseg_fallback);
    EXPECT_EQ(kvo::ui::fullseg_partner_number(r.remote, r.three_digit), r.fullseg);
    EXPECT_EQ(kvo::ui::fullseg_fallback_number(r.remote), r.fullseg_fallback);
  }
}

}  // namespace
