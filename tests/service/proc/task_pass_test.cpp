// The task thread's passes on a scripted clock: each signal cycle is six
// passes, and the signal readings come from a script, so nothing sleeps.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "service/managers/kvo_demux_manager.h"
#include "service/proc/kvo_pvl_proc.h"
#include "tests/service/proc/proc_fixture.h"

using namespace proctest;

namespace {

// One answer of the signal query: the strength of both layers and the call's result. The tests use
// a strength of -1 for a layer that is absent and a result of 9 for a time-out; the default 0 is a
// good reading.
struct Reading {
  int one_seg;
  int full_seg;
  int result = 0;
};

// Everything the passes read from outside, plus counts of what they did to the tuner. The two
// queues are consumed one entry per call, so a test lists one entry per signal cycle. The scripted
// functions are plain function pointers without a context argument, which is why the script is a
// global.
struct Script {
  std::deque<Reading> readings;
  // Answers once the readings queue is empty. The default of 30 lies above both switch limits (10
  // and 25), so a playing full-seg service stays where it is.
  Reading steady{30, 30};
  int in_db = 1;
  // Indexed by the argument of the power call: [0] counts switching off, [1] switching on. One
  // tuner restart therefore shows as 1 and 1.
  int power_calls[2] = {};
  int tunes = 0;
  ServiceTimeInfo time{};
  int time_result = 0;
  std::deque<int> emergency;  // the broadcast's emergency flag per reading; -1 a failed read
};
Script g_script;

// Takes the next queued reading, or the steady one when the queue is empty. The strengths are
// filled in even when the result reports a failure.
int scripted_signal(TunerSignalQuery* q) {
  Reading r = g_script.steady;
  if (!g_script.readings.empty()) {
    r = g_script.readings.front();
    g_script.readings.pop_front();
  }
  q->one_seg_strength = r.one_seg;
  q->full_seg_strength = r.full_seg;
  return r.result;
}
int scripted_emergency(int32_t* out) {
  int flag = 0;
  if (!g_script.emergency.empty()) {
    flag = g_script.emergency.front();
    g_script.emergency.pop_front();
  }
  *out = flag < 0 ? 1 : flag;  // a failed read's word is not to be trusted
  return flag < 0 ? 1 : 0;
}
int scripted_power(int on) {
  ++g_script.power_calls[on != 0 ? 1 : 0];
  return 0;
}
int scripted_tune(int) {
  ++g_script.tunes;
  return 0;
}
int scripted_in_db() { return g_script.in_db; }
int scripted_time(ServiceTimeInfo* t) {
  *t = g_script.time;
  return g_script.time_result;
}
// The arrays are static because the caller receives pointers to them that must outlive this call.
// Their third bytes, 3 and 6, and the remote id 3 are what the handover test looks for in the
// posted record.
int scripted_broadcaster(int, int, int* remote, uint8_t** terrestrial, uint8_t** affiliation) {
  static uint8_t terr[64] = {1, 2, 3};
  static uint8_t aff[1028] = {4, 5, 6};
  *remote = 3;
  *terrestrial = terr;
  *affiliation = aff;
  return 0;
}

class TaskPass : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script is reset here and not in start(), so a test that calls start() again keeps its
    // steady reading and counters.
    g_script = Script{};
    install_recorder();
    start(ProcOptions{});
  }
  void TearDown() override {
    KVOPvLProc_DeInitForTest();
    KVOPvLProc_SetOptions(ProcOptions{});
    KVOPvLProc_SetNotify(nullptr);
  }
  // Brings the process layer up in play on the full-seg service (record 0). A test may call it
  // again for other options or another country; country 1 is Brazil. It captures stdout itself,
  // and gtest allows one capture at a time, so call it outside a capture.
  void start(const ProcOptions& options, int country = 0) {
    KVOPvLProc_SetOptions(options);
    testing::internal::CaptureStdout();
    KVOPvLProc_InitForTest(country, PROC_STATE_READY);
    play_without_set(two_service_record(0));
    kvo_manager_demux_set_flags(country == 1 ? 0xD0000008u : 0xE0000008u);
    // Starts the pass counters afresh, so weak checks or time-outs counted in an earlier case
    // don't carry over into the next one.
    kvo_pvl_proc_task_start(&local_);
    testing::internal::GetCapturedStdout();
    // Filled by position, so the order must match the struct. Power and tune have the same
    // signature: swapping them would still compile, and the restart tests would count the wrong
    // calls.
    io_ = ProcTaskIo{scripted_signal, scripted_emergency, scripted_power,      scripted_tune,
                     scripted_in_db,  scripted_time,      scripted_broadcaster};
  }
  // Runs n signal cycles (six passes each).
  void cycles(int n) {
    testing::internal::CaptureStdout();
    // The counters live in local_, so cycles(11) followed by cycles(1) counts like cycles(12).
    // This lets a test look at the state just before and just after a limit.
    for (int i = 0; i < n * 6; ++i) kvo_pvl_proc_task_pass(&local_, io_);
    testing::internal::GetCapturedStdout();
  }
  // The layer being played, from a copy of the process state: 0 is full-seg, 1 is one-seg.
  int shown() {
    ProcState s{};
    KVOPvLProc_GetCurrentInfo(&s);
    return s.shown;
  }
  ProcTaskLocal local_;
  ProcTaskIo io_{};
};

// The strengths lie on both sides of the steps at 90, 70, 50, 30 and 10; a strength equal to a
// step already earns the higher bar, so 70 gives 4 and 69 gives 3.
TEST(SignalBars, FromTheCurrentStrength) {
  const struct {
    int strength, bars;
  } cases[] = {{100, 5}, {90, 5}, {89, 4}, {70, 4}, {69, 3}, {50, 3},
               {30, 2},  {29, 1}, {10, 1}, {9, 0},  {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(kvo_pvl_proc_signal_bars(c.strength), c.bars) << c.strength;
}

TEST_F(TaskPass, BarsUseTheFullSegLayerForAFullSegServiceAndZeroForNoSignal) {
  // The layers differ on purpose: in the second reading the one-seg strength 95 would give 5 bars,
  // but the full-seg strength 5 gives 0. The first word is still 1 there, since a weak signal is
  // not the same as none.
  g_script.readings = {{40, 90}, {95, 5}, {0, 0}};
  cycles(3);
  const auto bars = notes_of(take_notes(), 125);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0].words, (std::array<int32_t, 4>{1, 5, 90, 0}));
  EXPECT_EQ(bars[1].words, (std::array<int32_t, 4>{1, 0, 5, 0}));
  EXPECT_EQ(bars[2].words, (std::array<int32_t, 4>{0, 0, 0, 0}));
}

TEST_F(TaskPass, TwoTimeOutsAreToleratedTheThirdRestartsTheTunerOnceAndPostsAForcedSet) {
  // Four time-outs, but the good reading in the middle clears the count, so there are at most two
  // in a row. The next test step adds the third.
  g_script.readings = {{0, 0, 9}, {0, 0, 9}, {30, 30}, {0, 0, 9}, {0, 0, 9}};
  cycles(5);
  EXPECT_EQ(g_script.power_calls[0], 0);
  EXPECT_EQ(KVOPvLProc_GetQueueCount(), 0);
  // Empties the recorder, so that the notes checked below come from the restarting cycle alone.
  take_notes();
  g_script.readings = {{0, 0, 9}};
  cycles(1);
  EXPECT_EQ(g_script.power_calls[0], 1);
  EXPECT_EQ(g_script.power_calls[1], 1);
  EXPECT_EQ(g_script.tunes, 1);
  const auto bars = notes_of(take_notes(), 125);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].words[0], -1);
  ASSERT_EQ(KVOPvLProc_GetQueueCount(), 1);
  ProcMessage* m = KVOPvLProc_PopMessage();
  ASSERT_EQ(m->type, PROC_MSG_SET);
  // The record belongs to the message, so its fields are read before KVOPvLProc_FreeMessage. Apart
  // from the force flag, the values are those of the service that was playing.
  const auto* r = static_cast<const ProcSetRecord*>(m->payload);
  EXPECT_EQ(r->force, 1);
  EXPECT_EQ(r->channel, 27);
  EXPECT_EQ(r->main_service_id, 100);
  EXPECT_EQ(r->sub_pmt_pid, 0x1FC8);
  KVOPvLProc_FreeMessage(m);
  // The count starts again: two more time-outs restart nothing.
  g_script.readings = {{0, 0, 9}, {0, 0, 9}};
  cycles(2);
  EXPECT_EQ(g_script.power_calls[0], 1);
}

// A scan, a scan of one channel or a handover search taken by the message
// thread owns the tuner and tunes again by itself: three time-outs then tell
// the user interface (125 with -1) but neither restart the tuner, nor tune,
// nor post a set; the count starts again.
TEST_F(TaskPass, ThreeTimeOutsDuringASearchRestartNothing) {
  const uint8_t lists[1100] = {};
  const struct {
    const char* what;
    int state;
    void (*post)(const uint8_t*);
  } cases[] = {
      {"scan", PROC_STATE_SCANNING, [](const uint8_t*) { KVOPvLProc_Scan(0, 0, 0, 2); }},
      {"scan of one channel", PROC_STATE_SCANNING,
       [](const uint8_t*) { KVOPvLProc_ScanOneChannel(27, 0); }},
      {"handover search taken while playing", PROC_STATE_PLAYING,
       [](const uint8_t* l) { KVOPvLProc_HandOver(0, 27, 1, 3, l, l + 64); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_script = Script{};
    testing::internal::CaptureStdout();
    KVOPvLProc_InitForTest(0, PROC_STATE_READY);
    play_without_set(two_service_record(0));
    kvo_pvl_proc_task_start(&local_);
    c.post(lists);
    // Taken to run: from here on the search owns the tuner.
    ProcMessage* taken = KVOPvLProc_PopMessage();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(taken, nullptr);
    // The message is popped but not run, so the state is set by hand. In the handover case it
    // stays PLAYING, the same state in which the test above expects a restart; the state alone
    // therefore cannot tell the pass that a search owns the tuner.
    KVOPvLProc_SetState(c.state);
    take_notes();
    g_script.readings = {{0, 0, 9}, {0, 0, 9}, {0, 0, 9}};
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3 * 6; ++i) kvo_pvl_proc_task_pass(&local_, io_);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("a scan or handover search runs: no tuner restart"), std::string::npos)
        << out;
    EXPECT_EQ(g_script.power_calls[0], 0);
    EXPECT_EQ(g_script.power_calls[1], 0);
    EXPECT_EQ(g_script.tunes, 0);
    EXPECT_EQ(KVOPvLProc_GetQueueCount(), 0) << "no set posted";
    const auto bars = notes_of(take_notes(), 125);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].words[0], -1);
    // The count starts again: two more time-outs say nothing.
    g_script.readings = {{0, 0, 9}, {0, 0, 9}};
    cycles(2);
    EXPECT_TRUE(notes_of(take_notes(), 125).empty());
    KVOPvLProc_FreeMessage(taken);
  }
}

TEST_F(TaskPass, TimeOutsOutsidePlayAndScanRestartNothing) {
  KVOPvLProc_SetState(PROC_STATE_READY);
  g_script.steady = {0, 0, 9};
  // Six time-outs in a row would reach the limit of three twice if they were counted in this
  // state.
  cycles(6);
  EXPECT_EQ(g_script.power_calls[0], 0);
  EXPECT_TRUE(notes_of(take_notes(), 125).empty());
}

// Full-seg strengths per cycle after a warm-up cycle; the cycle (1-based) at
// which the switch to one-seg happens, or 0 for none.
struct SwitchCase {
  const char* name;
  std::vector<int> full_seg;
  int switch_at;
};

// The default count of 2 means 2 x 4 = 8 checks in a row below 10. In the second case four weak
// checks are lost at the 12, and eight more lead to cycle 4 + 1 + 8 = 13. A strength of exactly 10
// is not weak.
TEST_F(TaskPass, FullSegToOneSegNeedsEightConsecutiveWeakChecks) {
  const SwitchCase cases[] = {
      {"eight weak", {5, 5, 5, 5, 5, 5, 5, 5}, 8},
      {"one check at 12 restarts the count", {5, 5, 5, 5, 12, 5, 5, 5, 5, 5, 5, 5, 5}, 13},
      {"between the thresholds nothing", std::vector<int>(20, 10), 0},
      {"at 25 nothing", std::vector<int>(20, 25), 0},
  };
  for (const SwitchCase& c : cases) {
    start(ProcOptions{.standalone = 1});
    cycles(1);  // warm-up: the previous PMT becomes the shown one
    int switched = 0;
    for (size_t i = 0; i < c.full_seg.size() && switched == 0; ++i) {
      // One reading for one cycle, with the one-seg layer present at 30; without that layer no
      // switch would follow.
      g_script.readings = {{30, c.full_seg[i]}};
      cycles(1);
      if (shown() == 1) switched = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(switched, c.switch_at) << c.name;
  }
}

// The default count of 3 means 3 x 4 = 12 checks. The warm-up cycle reads 30, which is above 25
// too, but doesn't count: after 11 further checks one-seg is still shown, and the twelfth
// switches.
TEST_F(TaskPass, OneSegBackToFullSegNeedsTwelveChecksAboveTwentyFive) {
  start(ProcOptions{.standalone = 1});
  play_without_set(two_service_record(1));
  cycles(1);
  g_script.steady = {30, 26};
  cycles(11);
  EXPECT_EQ(shown(), 1);
  cycles(1);
  EXPECT_EQ(shown(), 0);
}

// The limits are the same 8 and 12 checks, but reaching them sends note 132 and leaves the shown
// service alone. Its first word names the advised layer: 0 when full-seg is weak, 1 when full-seg
// is good again.
TEST_F(TaskPass, WithoutStandAloneOnlyAdvisesTheUserInterface) {
  cycles(1);
  take_notes();
  g_script.steady = {30, 5};
  cycles(8);
  EXPECT_EQ(shown(), 0);
  auto advice = notes_of(take_notes(), 132);
  ASSERT_EQ(advice.size(), 1u);
  EXPECT_EQ(advice[0].words[0], 0);
  play_without_set(two_service_record(1));
  cycles(1);
  g_script.steady = {30, 40};
  cycles(12);
  advice = notes_of(take_notes(), 132);
  ASSERT_EQ(advice.size(), 1u);
  EXPECT_EQ(advice[0].words[0], 1);
  EXPECT_EQ(shown(), 1);
}

TEST_F(TaskPass, NoSwitchWithoutAOneSegLayerOrWithSwitchingOff) {
  start(ProcOptions{.standalone = 1});
  cycles(1);
  // Full-seg is weak for 12 checks, four more than a switch needs, so it is the missing one-seg
  // layer that prevents it. The second half brings that layer back and turns switching off
  // instead.
  g_script.steady = {-1, 5};
  cycles(12);
  EXPECT_EQ(shown(), 0);
  KVOPvLProc_EnableDualChannel(0);
  g_script.steady = {30, 5};
  cycles(12);
  EXPECT_EQ(shown(), 0);
}

// A count of 0 or 10 and a strength of 100 fall back to the defaults and are not clamped to the
// nearest legal value. The limit for leaving full-seg is also held down to the one for returning,
// so 40 and 30 become 30 and 30.
TEST_F(TaskPass, OptionBounds) {
  struct {
    ProcOptions options;
    int str_f_to_1, str_1_to_f, cnt_f_to_1, cnt_1_to_f;
  } cases[] = {
      {{}, 10, 25, 2, 3},
      {{.strength_f_to_1 = 40, .strength_1_to_f = 30}, 30, 30, 2, 3},
      {{.count_f_to_1 = 10, .count_1_to_f = 0}, 10, 25, 2, 3},
      {{.strength_f_to_1 = 100, .strength_1_to_f = 99, .count_f_to_1 = 9, .count_1_to_f = 1},
       10,
       99,
       9,
       1},
  };
  for (const auto& c : cases) {
    start(c.options);
    ProcState s{};
    KVOPvLProc_GetCurrentInfo(&s);
    EXPECT_EQ(s.str_f_to_1, c.str_f_to_1);
    EXPECT_EQ(s.str_1_to_f, c.str_1_to_f);
    EXPECT_EQ(s.cnt_f_to_1, c.cnt_f_to_1);
    EXPECT_EQ(s.cnt_1_to_f, c.cnt_1_to_f);
  }
  // The check limits follow the counts: count 1 → 4 checks.
  start(ProcOptions{.count_f_to_1 = 1, .standalone = 1});
  cycles(1);
  g_script.steady = {30, 5};
  cycles(3);
  EXPECT_EQ(shown(), 0);
  cycles(1);
  EXPECT_EQ(shown(), 1);
}

// A check is bad here with no one-seg layer and full-seg at 9. Checks 1 to 39 post nothing and the
// 40th posts a search with the current broadcaster's data. Handover has to be allowed first.
TEST_F(TaskPass, HandoverAfterFortyBadChecks) {
  KVOPvLProc_SetHandOver(1);
  cycles(1);
  g_script.steady = {-1, 9};
  cycles(39);
  EXPECT_EQ(KVOPvLProc_GetQueueCount(), 0);
  cycles(1);
  ASSERT_EQ(KVOPvLProc_GetQueueCount(), 1);
  ProcMessage* m = KVOPvLProc_PopMessage();
  ASSERT_EQ(m->type, PROC_MSG_HANDOVER);
  const auto* r = static_cast<const ProcHandoverRecord*>(m->payload);
  EXPECT_EQ(r->country, 0);
  EXPECT_EQ(r->service_type, 1);
  EXPECT_EQ(r->remote_id, 3);
  EXPECT_EQ(r->terrestrial[2], 3);
  EXPECT_EQ(r->affiliation[2], 6);
  KVOPvLProc_FreeMessage(m);
  ProcState s{};
  KVOPvLProc_GetCurrentInfo(&s);
  // The message was popped and freed without being run, so the flag doesn't depend on running it.
  // It is what keeps the next 45 bad checks from posting a second search.
  EXPECT_EQ(s.handover_running, 1);
  // While it runs, nothing more is posted.
  cycles(45);
  EXPECT_EQ(KVOPvLProc_GetQueueCount(), 0);
}

TEST_F(TaskPass, HandoverCountingStopsForAGuiStatusDisallowedOrBrazil) {
  struct {
    const char* name;
    int country;
    int gui_status;
    int allowed;
  } cases[] = {{"menu shown", 0, 3, 1}, {"not allowed", 0, 0, 0}, {"Brazil", 1, 0, 1}};
  for (const auto& c : cases) {
    start(ProcOptions{}, c.country);
    KVOPvLProc_SetHandOver(c.allowed);
    KVOPvLProc_SetGUIStatus(c.gui_status);
    cycles(1);
    g_script.steady = {-1, 0};
    // Twenty checks more than the 40 that would post a search.
    cycles(60);
    EXPECT_EQ(KVOPvLProc_GetQueueCount(), 0) << c.name;
    // Clears the queue, so a message posted by a failing case isn't counted against the next one.
    KVOPvLProc_FlushMessages();
  }
}

// The signal stays at 60 throughout. For 19 checks a service missing from the database still
// reports its real bars, the 20th reports zeros, and one check with the service back restores
// them.
TEST_F(TaskPass, AMissingServiceReadsZeroFromTheTwentiethCheck) {
  g_script.in_db = 0;
  g_script.steady = {60, 60};
  cycles(19);
  auto bars = notes_of(take_notes(), 125);
  ASSERT_EQ(bars.size(), 19u);
  EXPECT_EQ(bars.back().words[0], 1);
  cycles(1);
  bars = notes_of(take_notes(), 125);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].words, (std::array<int32_t, 4>{0, 0, 0, 0}));
  g_script.in_db = 1;
  cycles(1);
  EXPECT_EQ(notes_of(take_notes(), 125)[0].words[0], 1);
}

// Note 133 is sent when the flag changes, not per reading: 0, 1, 1, 1, 0, 0 gives 1 and 0. The
// cases share local_ without a restart, so each list ends with 0 to leave the flag clear for the
// next.
TEST_F(TaskPass, EmergencyFlagFollowsTheBroadcastsAlarmWhilePlayingWithTheGateOpen) {
  kvo_manager_demux_set_state(KVO_DEMUX_STATE_PLAY);
  kvo_manager_demux_set_section_gate(1);
  g_script.steady = {100, 100};  // no switching: only the flag changes
  const struct {
    const char* name;
    std::deque<int> readings;   // one per signal cycle
    std::vector<int32_t> sent;  // the 133 words, in order
  } cases[] = {
      {"ordinary play", {0, 0, 0}, {}},
      {"a window", {0, 1, 1, 1, 0, 0}, {1, 0}},
      {"a failed read keeps the flag", {1, -1, 1, -1, 0}, {1, 0}},
      {"two windows", {1, 0, 1, 0}, {1, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    g_script.emergency = c.readings;
    cycles(static_cast<int>(c.readings.size()));
    std::vector<int32_t> sent;
    for (const Note& n : notes_of(take_notes(), 133)) sent.push_back(n.words[0]);
    EXPECT_EQ(sent, c.sent) << c.name;
  }
  // Outside play, or with the section gate closed, the flag is not read.
  kvo_manager_demux_set_section_gate(0);
  g_script.emergency = {1, 1};
  cycles(2);
  EXPECT_TRUE(notes_of(take_notes(), 133).empty());
  // Both entries are still queued, which shows that the read itself was skipped and not just its
  // note.
  EXPECT_EQ(g_script.emergency.size(), 2u);
}

TEST_F(TaskPass, AliveTimeAndParentalRepeats) {
  KVOPvLProc_SetServiceAlive(7);
  g_script.time = {60000, 2026, 12, 14, 21, 5, 9};
  testing::internal::CaptureStdout();
  // 66 is a multiple of both periods: note 141 comes every 6 passes (11 times) and the time note
  // 130 every 11 passes (6 times). The passes are run directly because 11 is no whole number of
  // signal cycles.
  for (int i = 0; i < 66; ++i) kvo_pvl_proc_task_pass(&local_, io_);
  testing::internal::GetCapturedStdout();
  const auto notes = take_notes();
  EXPECT_EQ(notes_of(notes, 141).size(), 11u);
  const auto times = notes_of(notes, 130);
  ASSERT_EQ(times.size(), 6u);
  EXPECT_EQ(times[0].words, (std::array<int32_t, 4>{2026, 12, 14, 21}));
  EXPECT_TRUE(notes_of(notes, 131).empty());
  // A time out of range is sent as zeros.
  g_script.time.minute = 60;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 11; ++i) kvo_pvl_proc_task_pass(&local_, io_);
  testing::internal::GetCapturedStdout();
  const auto zeros = notes_of(take_notes(), 130);
  ASSERT_EQ(zeros.size(), 1u);
  EXPECT_EQ(zeros[0].words, (std::array<int32_t, 4>{0, 0, 0, 0}));
  // Brazil with a rating found repeats 131 every 21 passes.
  start(ProcOptions{}, 1);
  KVOPvLProc_SetParentalFound(1);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 42; ++i) kvo_pvl_proc_task_pass(&local_, io_);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(notes_of(take_notes(), 131).size(), 2u);
}

}  // namespace
