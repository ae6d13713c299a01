// Ring queue, counting semaphore and thread scheduling of the component framework.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/omx/omx_queue.h"
#include "pipeline/omx/omx_thread_utils.h"
#include "pipeline/omx/omx_tsem.h"

namespace {

// Turns a number into a queue element. The tests only compare these pointers and never follow
// them. Numbering starts at 1 because item(0) would be null, which the queue refuses.
void* item(intptr_t n) { return reinterpret_cast<void*>(n); }

// ---------------------------------------------------------------------------
// queue_t
// ---------------------------------------------------------------------------

TEST(OmxQueue, FixedRingTakes126AndRefusesThe127th) {
  queue_t q{};
  ASSERT_EQ(queue_init(&q), 0);
  for (intptr_t i = 1; i <= 126; ++i) EXPECT_EQ(queue(&q, item(i)), 1) << i;
  testing::internal::CaptureStdout();
  // A refused element returns 0 and prints a message, so standard output is captured around the
  // call. The count checked next shows that the refusal changed nothing.
  EXPECT_EQ(queue(&q, item(127)), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("queue full"), std::string::npos);
  EXPECT_EQ(queue_get_count(&q), 126);
  EXPECT_EQ(queue_try(&q, item(127)), 0);
  // First in, first out, across the wrap of the ring.
  for (intptr_t i = 1; i <= 126; ++i) ASSERT_EQ(dequeue(&q), item(i));
  // With the first 126 this makes 186 elements through a ring that holds 126, so slots have to be
  // reused.
  for (intptr_t i = 1; i <= 60; ++i) ASSERT_EQ(queue(&q, item(i)), 1);
  for (intptr_t i = 1; i <= 60; ++i) ASSERT_EQ(dequeue(&q), item(i));
  queue_deinit(&q);
}

// Two slots of the given capacity are not usable: capacity 3 holds one element and capacity 50
// holds 48. Once full, both the normal insert and the front insert are refused, and the stored
// order is untouched.
TEST(OmxQueue, ExtendedRingHoldsCapacityMinusTwo) {
  for (int capacity : {3, 4, 10, 32, 50}) {
    SCOPED_TRACE(capacity);
    queue_t q{};
    ASSERT_EQ(queue_init_ex(&q, capacity), 0);
    for (int i = 0; i < capacity - 2; ++i) ASSERT_EQ(queue_ex(&q, item(i + 1)), 1) << i;
    EXPECT_EQ(queue_ex(&q, item(999)), 0);
    EXPECT_EQ(queue_insert_front(&q, item(999)), 0);
    EXPECT_EQ(queue_get_count(&q), capacity - 2);
    for (int i = 0; i < capacity - 2; ++i) ASSERT_EQ(dequeue(&q), item(i + 1));
    // The extended release gets the same capacity as the extended init.
    queue_deinit_ex(&q, capacity);
  }
}

// Each row calls one insert function on a fresh, empty ring and expects 0 with nothing stored. The
// fixed flag chooses the kind of ring, since the extended inserts are refused on a fixed one even
// with a valid element.
TEST(OmxQueue, RefusalsAndEmptyReads) {
  struct Case {
    const char* what;
    int (*op)(queue_t*, void*);
    bool fixed;
    void* element;
  };
  const Case cases[] = {
      {"queue_ex on a fixed ring", queue_ex, true, item(1)},
      {"insert_front on a fixed ring", queue_insert_front, true, item(1)},
      {"null element, queue", queue, true, nullptr},
      {"null element, queue_ex", queue_ex, false, nullptr},
      {"null element, insert_front", queue_insert_front, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    queue_t q{};
    ASSERT_EQ(c.fixed ? queue_init(&q) : queue_init_ex(&q, 8), 0);
    // Captured only to keep any refusal message out of the test output; the text is not checked.
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.op(&q, c.element), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(queue_get_count(&q), 0);
    queue_deinit(&q);
  }
  queue_t q{};
  ASSERT_EQ(queue_init(&q), 0);
  testing::internal::CaptureStdout();
  // Reading an empty queue gives null and a message instead of blocking, so a consumer has to
  // check the count or the result itself.
  EXPECT_EQ(dequeue(&q), nullptr);
  EXPECT_EQ(queue_getdata(&q), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[dequeue] first data NULL!!!"),
            std::string::npos);
  EXPECT_EQ(queue_get_nth(&q, 0), nullptr);
  queue_deinit(&q);
}

// A front insert into a non-empty queue leaves the first element in place and lands second: 1, 2,
// 3 with 9 inserted becomes 1, 9, 2, 3.
TEST(OmxQueue, InsertFrontGoesBehindTheFirstAndGetNthReads) {
  queue_t q{};
  ASSERT_EQ(queue_init_ex(&q, 10), 0);
  ASSERT_EQ(queue_insert_front(&q, item(1)), 1);  // empty: becomes the first
  ASSERT_EQ(queue_ex(&q, item(2)), 1);
  ASSERT_EQ(queue_ex(&q, item(3)), 1);
  ASSERT_EQ(queue_insert_front(&q, item(9)), 1);
  const std::vector<void*> expected = {item(1), item(9), item(2), item(3)};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(queue_get_nth(&q, i), expected[i]) << i;
  EXPECT_EQ(queue_get_nth(&q, 4), nullptr);
  // This read does not remove the element, as the dequeue loop after it still receives item(1)
  // first.
  EXPECT_EQ(queue_getdata(&q), item(1));
  for (void* e : expected) EXPECT_EQ(dequeue(&q), e);
  queue_deinit_ex(&q, 10);
}

// Two producers share a ring with room for 62 elements, so both are likely to meet a full ring.
// The consumer checks that each producer's numbers arrive without gap, repeat or swap; the order
// between the two producers is left open.
TEST(OmxQueue, ConcurrentProducersAndOneConsumerLoseNothing) {
  queue_t q{};
  ASSERT_EQ(queue_init_ex(&q, 64), 0);
  constexpr int kPerProducer = 2000;
  std::atomic<int> stored{0};
  auto producer = [&](intptr_t base) {
    for (int i = 0; i < kPerProducer;) {
      // i moves on only after a successful insert, so a refused number is offered again and not
      // skipped.
      if (queue_ex(&q, item(base + i))) {
        ++i;
        ++stored;
      } else {
        std::this_thread::yield();
      }
    }
  };
  // The ranges 1 to 2000 and 100001 to 102000 do not overlap, so a value alone tells which
  // producer sent it.
  std::thread a(producer, 1), b(producer, 100001);
  int taken = 0;
  intptr_t last_a = 0, last_b = 100000;
  while (taken < 2 * kPerProducer) {
    // An empty dequeue would return null, which reads as value 0 and breaks the sequence check.
    // Count and dequeue can be separate steps because only this thread removes elements.
    if (queue_get_count(&q) == 0) {
      std::this_thread::yield();
      continue;
    }
    auto v = reinterpret_cast<intptr_t>(dequeue(&q));
    if (v < 100001) {
      EXPECT_EQ(v, last_a + 1);
      last_a = v;
    } else {
      EXPECT_EQ(v, last_b + 1);
      last_b = v;
    }
    ++taken;
  }
  a.join();
  b.join();
  EXPECT_EQ(stored.load(), 2 * kPerProducer);
  queue_deinit_ex(&q, 64);
}

// ---------------------------------------------------------------------------
// tsem_t
// ---------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A timed down returns 1 when it takes a unit and 0 when time runs out. The count after it shows
// which happened: 2 becomes 1 on success, while a timeout leaves 0 at 0.
TEST(OmxTsem, TimedDownsTakeOrTimeOut) {
  struct Case {
    const char* what;
    int32_t start;
    bool in_ms;
    uint32_t amount;
    int result;
    int32_t left;
    // Lower bounds sit 10 ms under the nominal wait, such as 990 for 1 s, and upper bounds leave
    // room for a busy machine. Rows that need no wait must finish within 200 ms.
    long min_ms;
    long max_ms;
  };
  const Case cases[] = {
      {"1 s, nobody raises", 0, false, 1, 0, 0, 990, 1900},
      {"1 s, count 2", 2, false, 1, 1, 1, 0, 200},
      {"1500 ms, nobody raises", 0, true, 1500, 0, 0, 1490, 2400},
      {"1500 ms, count 1", 1, true, 1500, 1, 0, 0, 200},
      {"0 ms, count 0", 0, true, 0, 0, 0, 0, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tsem_t s;
    ASSERT_EQ(tsem_init(&s, c.start), 0);
    auto t0 = Clock::now();
    int r = c.in_ms ? tsem_down_timewait_ms(&s, c.amount) : tsem_down_timewait(&s, c.amount);
    long ms = elapsed_ms(t0);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(s.semval.load(), c.left);
    EXPECT_GE(ms, c.min_ms);
    EXPECT_LE(ms, c.max_ms);
    tsem_deinit(&s);
  }
}

// The raise comes after about 50 ms and the wait could last 5 s, so a limit of 3 s separates a
// real wake-up from a timeout. If the raise comes first, the count keeps it and the down succeeds
// at once.
TEST(OmxTsem, UpFromAnotherThreadWakesATimedWaiterEarly) {
  tsem_t s;
  ASSERT_EQ(tsem_init(&s, 0), 0);
  auto t0 = Clock::now();
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tsem_up(&s);
  });
  EXPECT_EQ(tsem_down_timewait(&s, 5), 1);
  EXPECT_LT(elapsed_ms(t0), 3000);
  // The raising thread uses the semaphore, so it must have ended before the semaphore is released.
  raiser.join();
  EXPECT_EQ(s.semval.load(), 0);
  tsem_deinit(&s);
}

// The count goes 0, refused trydown, 3 after three ups, 2 after a down, 1 after a trydown. A
// signal leaves it at 1 and a reset clears it to 0.
TEST(OmxTsem, CountingOperations) {
  tsem_t s;
  ASSERT_EQ(tsem_init(&s, 0), 0);
  EXPECT_EQ(tsem_trydown(&s), 0);
  tsem_up(&s);
  tsem_up(&s);
  tsem_up(&s);
  EXPECT_EQ(s.semval.load(), 3);
  tsem_down(&s);
  EXPECT_EQ(tsem_trydown(&s), 1);
  EXPECT_EQ(s.semval.load(), 1);
  tsem_signal(&s);  // count unchanged
  EXPECT_EQ(s.semval.load(), 1);
  tsem_reset(&s);
  EXPECT_EQ(s.semval.load(), 0);
  // A plain wait on the condition ends with a signal and ignores the count.
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    tsem_wait(&s);
    woke = true;
  });
  // A signal sent before the other thread waits is lost, because it leaves no trace in the count.
  // It is therefore repeated until the waiter reports that it woke.
  while (!woke) {
    tsem_signal(&s);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waiter.join();
  EXPECT_EQ(s.semval.load(), 0);
  tsem_deinit(&s);
}

// Each side does 5000 steps, so the count must end at 0. A lost up would leave the consumer
// blocked and the join would never return.
TEST(OmxTsem, ManyUpsAndDownsBalance) {
  tsem_t s;
  ASSERT_EQ(tsem_init(&s, 0), 0);
  constexpr int kN = 5000;
  std::thread consumer([&] {
    for (int i = 0; i < kN; ++i) tsem_down(&s);
  });
  std::thread producer([&] {
    for (int i = 0; i < kN; ++i) tsem_up(&s);
  });
  producer.join();
  consumer.join();
  EXPECT_EQ(s.semval.load(), 0);
  tsem_deinit(&s);
}

// ---------------------------------------------------------------------------
// Thread scheduling by name
// ---------------------------------------------------------------------------

struct CapturedAttr {
  // False means that the thread was requested with null attributes. The other fields then keep -1,
  // which marks them as not read.
  bool had_attr = false;
  int inherit = -1;
  int policy = -1;
  int priority = -1;
  int scope = -1;
};
// Overwritten on each creation, so after a retry it describes the last attempt only. It is written
// on the thread that asks for the new thread.
CapturedAttr g_captured;
int g_refuse_explicit = 0;  // error returned for threads with explicit scheduling

// Stands in for pthread_create. It records the requested attributes, can refuse explicit
// scheduling with a chosen error, and otherwise starts the thread with default attributes, so the
// tests need no right to real-time scheduling.
int capturing_create(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  g_captured = CapturedAttr{};
  if (attr != nullptr) {
    g_captured.had_attr = true;
    pthread_attr_getinheritsched(attr, &g_captured.inherit);
    pthread_attr_getschedpolicy(attr, &g_captured.policy);
    sched_param p{};
    pthread_attr_getschedparam(attr, &p);
    g_captured.priority = p.sched_priority;
    pthread_attr_getscope(attr, &g_captured.scope);
    // Returns before any thread exists, so the thread id is not set on this path.
    if (g_refuse_explicit != 0 && g_captured.inherit == PTHREAD_EXPLICIT_SCHED)
      return g_refuse_explicit;
  }
  return pthread_create(t, nullptr, fn, arg);
}

void* nothing(void* arg) { return arg; }

// Installs the recording creator for each test and puts the earlier one back afterwards, so other
// tests in the same program are not affected. The refusal is reset too, since it is a global that
// one test sets.
class OmxThreadSched : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = omx_set_thread_creator(capturing_create);
    g_refuse_explicit = 0;
  }
  void TearDown() override { omx_set_thread_creator(previous_); }
  omx_thread_create_fn previous_ = nullptr;
};

// Result 1 comes with an attribute object holding the policy and priority of the name's row, or of
// the fallback row for an unknown name. Result 0 means the thread is to be created with default
// attributes.
TEST_F(OmxThreadSched, ComponentTableByName) {
  struct Case {
    const char* name;
    int result;
    int policy;
    int priority;
  };
  const Case cases[] = {
      {"OMX.kvo.pvl.vidirizoz.demux", 1, SCHED_RR, 20},
      {"OMX.kvo.pvl.alsasink", 1, SCHED_RR, 19},
      {"OMX.kvo.pvl.audio.decoder", 1, SCHED_RR, 18},
      {"OMX.kvo.pvl.fbdevsink", 1, SCHED_RR, 17},
      {"OMX.kvo.pvl.video.decoder", 1, SCHED_RR, 16},
      {"OMX.kvo.broadcast.dvbt", 1, SCHED_RR, 1},
      {"not.in.the.table", 1, SCHED_RR, 5},
      {"default", 1, SCHED_RR, 5},  // row 0 is not searched but is the fallback
      {"OMX.kvo.broadcast.orv700.i2c.sts", 0, 0, 0},
      {"OMX.kvo.broadcast.orv700.cspi.sts", 0, 0, 0},
      {"OMX.kvo.broadcast.tsdemux", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pthread_attr_t attr;
    int r = omx_thread_sched_attr(c.name, &attr);
    ASSERT_EQ(r, c.result);
    // With result 0 the attribute object is neither read nor destroyed.
    if (r == 0) continue;
    int inherit = -1, policy = -1, scope = -1;
    sched_param p{};
    pthread_attr_getinheritsched(&attr, &inherit);
    pthread_attr_getschedpolicy(&attr, &policy);
    pthread_attr_getschedparam(&attr, &p);
    pthread_attr_getscope(&attr, &scope);
    EXPECT_EQ(inherit, PTHREAD_EXPLICIT_SCHED);
    EXPECT_EQ(scope, PTHREAD_SCOPE_SYSTEM);
    EXPECT_EQ(policy, c.policy);
    EXPECT_EQ(p.sched_priority, c.priority);
    pthread_attr_destroy(&attr);
  }
}

TEST_F(OmxThreadSched, TablesHaveTheirRows) {
  int rows = 0;
  while (omx_thread_sched_table[rows].name != nullptr) ++rows;
  // A null name ends the table, so 30 rows make index 29 the last real one.
  EXPECT_EQ(rows, 30);
  EXPECT_STREQ(omx_thread_sched_table[0].name, "default");
  EXPECT_STREQ(omx_thread_sched_table[29].name, "OMX.kvo.pvl.video.decoder");
  rows = 0;
  while (omx_util_sched_table[rows].name != nullptr) ++rows;
  EXPECT_EQ(rows, 2);
}

// Without a name the level decides, mostly as the highest round-robin priority minus the level:
// with a maximum of 99, level 23 gives 76. Levels 31 and 42 give the normal policy with priority
// 0, and 50 is treated like 29. With a name, the table decides: level 3 is ignored and 42 is
// subtracted.
TEST_F(OmxThreadSched, UtilThreadCreateByNameOrLevel) {
  const int rr_max = sched_get_priority_max(SCHED_RR);
  struct Case {
    const char* name;
    int level;
    int policy;
    int priority;
  };
  const Case cases[] = {
      {nullptr, 23, SCHED_RR, rr_max - 23},
      {nullptr, 30, SCHED_RR, rr_max - 30},
      {nullptr, 31, SCHED_OTHER, 0},
      {nullptr, 42, SCHED_OTHER, 0},
      {nullptr, 50, SCHED_RR, rr_max - 29},
      {"OMX.kvo.broadcast.isdbt", 3, SCHED_RR, rr_max - 42},
      {"default", 3, SCHED_RR, rr_max - 42},
      {"kvo_demux_sender_audio_main", 23, SCHED_RR, rr_max - 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " level " + std::to_string(c.level));
    pthread_t t;
    ASSERT_EQ(omx_util_thread_create(&t, nothing, c.name, c.level, nullptr), 0);
    // Starts as a non-null value, so the null seen after the join must have come from the thread,
    // which returns its null argument.
    void* result = reinterpret_cast<void*>(1);
    EXPECT_EQ(omx_util_thread_join(t, &result), 0);
    EXPECT_EQ(result, nullptr);
    ASSERT_TRUE(g_captured.had_attr);
    EXPECT_EQ(g_captured.inherit, PTHREAD_INHERIT_SCHED);  // runs with the creator's scheduling
    EXPECT_EQ(g_captured.scope, PTHREAD_SCOPE_SYSTEM);
    // Policy and priority are still stored in the attributes, though under inherited scheduling
    // the system does not apply them.
    EXPECT_EQ(g_captured.policy, c.policy);
    EXPECT_EQ(g_captured.priority, c.priority);
  }
}

TEST_F(OmxThreadSched, ComponentThreadFallsBackWhenRealTimeIsRefused) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "thread-sanitizer builds never ask for a real-time policy";
#endif
  // Makes the recording creator refuse the first, real-time attempt, as a system would for a
  // process without the right to it.
  g_refuse_explicit = EPERM;
  testing::internal::CaptureStderr();
  pthread_t t;
  EXPECT_EQ(omx_component_thread_create(&t, "OMX.kvo.pvl.alsasink", nothing, nullptr), 0);
  pthread_join(t, nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("real-time scheduling refused"),
            std::string::npos);
  EXPECT_FALSE(g_captured.had_attr);  // the second try used default attributes

  // A component whose row says "default attributes" never asks for more.
  g_refuse_explicit = 0;
  // Nothing is refused now, so null attributes here cannot be the result of a fallback: they were
  // the first and only request.
  ASSERT_EQ(omx_component_thread_create(&t, "OMX.kvo.broadcast.orv700.i2c.sts", nothing, nullptr),
            0);
  pthread_join(t, nullptr);
  EXPECT_FALSE(g_captured.had_attr);
}

}  // namespace
