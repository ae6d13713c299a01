/*
 * Exercises a bounded first-in, first-out queue of pointers: its limits, its order across the
 * ring's wrap, its messages for null and empty use, and its use by two threads. Small integers
 * cast to pointers stand for elements, so order can be checked without allocating anything. A test
 * initialises a queue, works on it and deinitialises it, which frees the nodes but not the
 * elements. A full queue refuses an element with 0, and the caller decides whether to retry.
 */
#include "common/kvo_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/kvo_memory.h"
#include "tests/common/capture.h"

namespace {

using kvo::test::StdoutCapture;

// The value must not be 0, because that would be the null element the queue refuses. The tests
// therefore number elements from 1.
void* item(uintptr_t v) { return reinterpret_cast<void*>(v); }
uintptr_t value(void* p) { return reinterpret_cast<uintptr_t>(p); }

// Reads by index and so leaves the queue unchanged, which lets a test look at the order and still
// dequeue afterwards.
std::vector<uintptr_t> contents(RingQueue* q) {
  std::vector<uintptr_t> r;
  for (int32_t i = 0; i < kvo_pvl_queue_get_count(q); ++i)
    r.push_back(value(kvo_pvl_queue_get_by_index(q, i)));
  return r;
}

// A queue of capacity n takes n - 2 elements; the next one is refused.
TEST(RingQueue, HoldsCapacityMinusTwo) {
  struct Case {
    int32_t capacity, holds;
  } cases[] = {{50, 48}, {1000, 998}, {KVO_PVL_QUEUE_DEFAULT_CAPACITY, 158}, {3, 1}, {2, 0},
               {0, 0},   {-5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    // The allocation count is taken before init and compared after deinit, so a leaked node shows
    // up even for capacities that hold nothing.
    size_t before = KVO_mem_outstanding();
    RingQueue q;
    kvo_pvl_queue_init(&q, c.capacity);
    // The maximum is plain subtraction with no floor at zero: capacity -5 reports -7, though the
    // queue holds 0.
    EXPECT_EQ(kvo_pvl_queue_get_max_count(&q), c.capacity - 2);
    for (int32_t i = 0; i < c.holds; ++i) ASSERT_EQ(kvo_pvl_queue_ex(&q, item(i + 1)), 1);
    EXPECT_EQ(kvo_pvl_queue_ex(&q, item(999)), 0);
    kvo_pvl_queue(&q, item(999));  // refused silently
    EXPECT_EQ(kvo_pvl_queue_get_count(&q), c.holds);
    kvo_pvl_queue_deinit(&q);
    EXPECT_EQ(KVO_mem_outstanding(), before);  // every node freed
  }
}

TEST(RingQueue, FifoAcrossManyTurnsOfTheRing) {
  RingQueue q;
  kvo_pvl_queue_init(&q, 5);  // holds 3
  uintptr_t next_in = 1, next_out = 1;
  for (int round = 0; round < 40; ++round) {
    while (kvo_pvl_queue_ex(&q, item(next_in)) == 1) ++next_in;
    EXPECT_EQ(value(kvo_pvl_queue_getdata(&q)), next_out);  // peek leaves it
    // The takes cycle through 1, 2 and 3 while the queue is refilled to 3 each round. The start
    // thus moves by varying steps, and every third round empties the queue.
    int take = 1 + round % 3;
    for (int i = 0; i < take; ++i) EXPECT_EQ(value(kvo_pvl_dequeue(&q)), next_out++);
  }
  kvo_pvl_queue_deinit(&q);
}

TEST(RingQueue, NullElementsAndEmptyReadsAreReported) {
  RingQueue q;
  kvo_pvl_queue_init(&q, 10);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* line;
  } cases[] = {
      {"ex", [&] { EXPECT_EQ(kvo_pvl_queue_ex(&q, nullptr), 0); },
       "[kvo_pvl_queue_ex] data NULL!!! by (0x"},
      {"plain", [&] { kvo_pvl_queue(&q, nullptr); }, "[kvo_pvl_queue] data NULL!!! by (0x"},
      {"dequeue", [&] { EXPECT_EQ(kvo_pvl_dequeue(&q), nullptr); },
       "[kvo_pvl_dequeue] first data NULL!!! by (0x"},
      {"getdata", [&] { EXPECT_EQ(kvo_pvl_queue_getdata(&q), nullptr); },
       "[kvo_pvl_queue_getdata] first data NULL!!! by (0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StdoutCapture out;
    c.call();
    std::string text = out.take();
    // Searching backwards from position 0 makes this a prefix test. The digits after "(0x" are not
    // compared.
    EXPECT_EQ(text.rfind(c.line, 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 3), ") \n");
  }
  EXPECT_EQ(kvo_pvl_queue_get_count(&q), 0);
  kvo_pvl_queue_deinit(&q);
}

TEST(RingQueue, InsertSecondKeepsTheFirstFirst) {
  RingQueue q;
  kvo_pvl_queue_init(&q, 6);  // holds 4
  // Move the ring's start so the shifting crosses the ring's end.
  for (uintptr_t v : {90, 91, 92}) kvo_pvl_queue_ex(&q, item(v));
  // Three dequeues empty the queue again but leave its start three places further on.
  for (int i = 0; i < 3; ++i) kvo_pvl_dequeue(&q);

  EXPECT_EQ(kvo_pvl_queue_insert_second(&q, item(1)), 1);  // empty: becomes the first
  EXPECT_EQ(contents(&q), (std::vector<uintptr_t>{1}));
  kvo_pvl_queue_ex(&q, item(2));
  kvo_pvl_queue_ex(&q, item(3));
  // With 1, 2, 3 queued, 9 goes in behind 1, and 2 and 3 each move back one place.
  EXPECT_EQ(kvo_pvl_queue_insert_second(&q, item(9)), 1);
  EXPECT_EQ(contents(&q), (std::vector<uintptr_t>{1, 9, 2, 3}));
  EXPECT_EQ(kvo_pvl_queue_insert_second(&q, item(8)), 0);  // full
  for (uintptr_t v : {1, 9, 2, 3}) EXPECT_EQ(value(kvo_pvl_dequeue(&q)), v);
  kvo_pvl_queue_deinit(&q);
}

TEST(RingQueue, ElementByIndex) {
  RingQueue q;
  kvo_pvl_queue_init(&q, 10);
  for (uintptr_t v : {5, 6, 7}) kvo_pvl_queue_ex(&q, item(v));
  EXPECT_EQ(value(kvo_pvl_queue_get_by_index(&q, 0)), 5u);
  EXPECT_EQ(value(kvo_pvl_queue_get_by_index(&q, 2)), 7u);
  // Index 3 equals the count, so it is the first one past the end. It gives nullptr, as a negative
  // index does.
  EXPECT_EQ(kvo_pvl_queue_get_by_index(&q, 3), nullptr);
  EXPECT_EQ(kvo_pvl_queue_get_by_index(&q, -1), nullptr);
  kvo_pvl_queue_deinit(&q);  // queued elements are the caller's: nothing to free
}

TEST(RingQueue, ProducerAndConsumerThreads) {
  RingQueue q;
  kvo_pvl_queue_init(&q, 50);
  constexpr uintptr_t kItems = 20000;
  std::thread producer([&] {
    for (uintptr_t v = 1; v <= kItems;) {
      // The number advances only when the element was accepted. A refused one is offered again, so
      // the consumer sees no gap.
      if (kvo_pvl_queue_ex(&q, item(v)))
        ++v;
      else
        std::this_thread::yield();
    }
  });
  uintptr_t expected = 1;
  while (expected <= kItems) {
    // Dequeuing from an empty queue returns nullptr and prints a message, so the count is checked
    // first. This is the sole consumer, so a non-zero count cannot drop before the dequeue below.
    if (kvo_pvl_queue_get_count(&q) == 0) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(value(kvo_pvl_dequeue(&q)), expected++);
  }
  producer.join();
  kvo_pvl_queue_deinit(&q);
}

}  // namespace
