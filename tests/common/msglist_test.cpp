/*
 * Tests a bounded message queue and the rules for who frees a message. Messages are built by make,
 * enter through Append, AppendUnique, PushFront or Post, and belong to the caller again once
 * popped. A result of -1 does not settle ownership: a full Append, a duplicate and a post to the
 * transport free the message, while a full PushFront and an unknown destination leave it to the
 * caller. The fixture compares the count of outstanding blocks, so a leak in any test fails it.
 */
#include "common/kvo_msglist.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/kvo_memory.h"
#include "tests/common/capture.h"

namespace {

using kvo::test::count_of;
using kvo::test::StdoutCapture;

// flag 1 makes the message own its payload, so KVO_Msg_Free releases both. The size is in bytes: 5
// words give 20. With no words the payload is null.
CommandMessage* make(int32_t sender, int32_t code, int words = 2, KvoCommandCallback cb = nullptr) {
  CommandMessage* m = KVO_Msg_Alloc();
  m->sender_id = sender;
  m->code = code;
  m->msg_class = 1;
  m->flag = 1;
  m->size = words * 4;
  m->payload = words ? static_cast<int32_t*>(KVO_calloc(words, 4)) : nullptr;
  m->callback = cb;
  return m;
}

class MessageListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KVO_MsgList_Init(&list_, 2);
    // Taken after Init, so that only blocks the test itself adds are compared.
    baseline_ = KVO_mem_outstanding();
  }
  void TearDown() override {
    // Clearing comes before the comparison because several tests end with messages still queued.
    KVO_MsgList_Clear(&list_);
    KVO_MsgList_SetTransport(nullptr);
    // Every node, message and payload went back.
    EXPECT_EQ(KVO_mem_outstanding(), baseline_);
  }
  MessageList list_;
  size_t baseline_ = 0;
};

TEST_F(MessageListTest, FifoOrderPositionsAndFreshChainAfterEmptying) {
  EXPECT_EQ(KVO_MsgList_Append(&list_, make(7, 10)), 0);
  EXPECT_EQ(KVO_MsgList_Append(&list_, make(7, 11)), 1);
  EXPECT_EQ(KVO_MsgList_Post(1, &list_, make(7, 12)), 2);
  EXPECT_EQ(KVO_MsgList_GetCount(&list_), 3);
  for (int code : {10, 11, 12}) {
    CommandMessage* m = KVO_MsgList_Pop(&list_);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->code, code);
    KVO_Msg_Free(m);
  }
  EXPECT_EQ(KVO_MsgList_GetCount(&list_), 0);
  EXPECT_EQ(list_.head, nullptr);
  EXPECT_EQ(list_.tail, nullptr);
  EXPECT_EQ(KVO_MsgList_Pop(&list_), nullptr);

  // The position starts at 0 again, and head and tail must both point to the new node.
  EXPECT_EQ(KVO_MsgList_Append(&list_, make(7, 13)), 0);
  EXPECT_EQ(list_.head, list_.tail);
  CommandMessage* m = KVO_MsgList_Pop(&list_);
  EXPECT_EQ(m->code, 13);
  KVO_Msg_Free(m);
}

TEST_F(MessageListTest, MessageOverAtTheThousandAndFirst) {
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(KVO_MsgList_Append(&list_, make(7, 49)), i);
  StdoutCapture out;
  EXPECT_EQ(KVO_MsgList_Append(&list_, make(7, 50, 6)), -1);  // freed, payload too
  std::string text = out.take();
  char expected[128];
  std::snprintf(expected, sizeof expected,
                " -------------Message Over---------[0x%lx - operand %d]--------- \n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&list_)), 50);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(KVO_MsgList_GetCount(&list_), 1000);

  // Pushing to the front of a full list refuses and leaves the message to us.
  CommandMessage* kept = make(7, 51);
  EXPECT_EQ(KVO_MsgList_PushFront(&list_, kept), -1);
  KVO_Msg_Free(kept);
}

TEST_F(MessageListTest, PushFrontGoesAheadAndStartsAnEmptyList) {
  EXPECT_EQ(KVO_MsgList_PushFront(&list_, make(7, 2)), 0);
  EXPECT_EQ(list_.head, list_.tail);
  EXPECT_EQ(KVO_MsgList_Append(&list_, make(7, 3)), 1);
  // The result is the count before the insertion, not the place: this message goes to the front,
  // yet 2 is returned.
  EXPECT_EQ(KVO_MsgList_PushFront(&list_, make(7, 1)), 2);
  for (int code : {1, 2, 3}) {
    CommandMessage* m = KVO_MsgList_Pop(&list_);
    EXPECT_EQ(m->code, code);
    KVO_Msg_Free(m);
  }
}

TEST_F(MessageListTest, AppendUniqueBySenderAndCode) {
  EXPECT_EQ(KVO_MsgList_AppendUnique(&list_, make(7, 149)), 0);
  EXPECT_EQ(KVO_MsgList_AppendUnique(&list_, make(7, 149, 5)), -1);  // freed
  EXPECT_EQ(KVO_MsgList_AppendUnique(&list_, make(3, 149)), 1);      // other sender
  EXPECT_EQ(KVO_MsgList_AppendUnique(&list_, make(7, 150)), 2);      // other code
  EXPECT_EQ(KVO_MsgList_GetCount(&list_), 3);
}

// Holds copies of the values, since Post frees the message after the transport returns.
struct Sent {
  int32_t code, size, has_callback;
};
std::vector<Sent> g_sent;
int record_send(CommandMessage* m, int32_t size, int32_t has_callback) {
  g_sent.push_back({m->code, size, has_callback});
  return 0;
}
void some_callback(void*, int32_t, int32_t) {}

TEST_F(MessageListTest, PostByDestination) {
  g_sent.clear();
  KVO_MsgList_SetTransport(record_send);
  EXPECT_EQ(KVO_MsgList_Post(2, &list_, make(7, 16, 5)), -1);
  EXPECT_EQ(KVO_MsgList_Post(3, &list_, make(7, 50, 6, some_callback)), -1);
  // An unowned payload travels too and is freed whatever the size says.
  CommandMessage* zero = make(7, 147, 1);
  // make left flag at 1, so the one-word payload is owned and must be released although the size
  // now says 0.
  zero->size = 0;
  EXPECT_EQ(KVO_MsgList_Post(2, &list_, zero), -1);
  ASSERT_EQ(g_sent.size(), 3u);
  EXPECT_EQ(g_sent[0].code, 16);
  EXPECT_EQ(g_sent[0].size, 20);
  EXPECT_EQ(g_sent[0].has_callback, 0);
  EXPECT_EQ(g_sent[1].has_callback, 1);
  EXPECT_EQ(KVO_MsgList_GetCount(&list_), 0);  // the list itself is not touched

  for (int destination : {0, 4, -1}) {
    CommandMessage* m = make(7, 7);
    EXPECT_EQ(KVO_MsgList_Post(destination, &list_, m), -1);
    KVO_Msg_Free(m);  // nothing was done with it
  }
  EXPECT_EQ(g_sent.size(), 3u);

  // Without a transport the post is reported, and the message still freed.
  KVO_MsgList_SetTransport(nullptr);
  StdoutCapture out;
  EXPECT_EQ(KVO_MsgList_Post(2, &list_, make(7, 65)), -1);
  EXPECT_NE(out.take().find("no transport"), std::string::npos);
}

TEST_F(MessageListTest, MessageFreeOnlyFreesOwnedPayloads) {
  CommandMessage* m = make(7, 1, 2);
  // Saved first because m is gone after the free. KVO_free returns 1 only for a live block, which
  // shows the payload was left alone.
  int32_t* payload = m->payload;
  m->flag = 0;
  KVO_Msg_Free(m);
  EXPECT_EQ(KVO_free(payload), 1);  // still ours
}

TEST_F(MessageListTest, ConcurrentPostersAndOneConsumer) {
  // The 800 messages stay below both the posters' 900 mark and the list's limit of 1000. With a
  // larger kEach the mark would matter: four posters that all see 899 reach 903 at most, so no
  // Append is refused. A refused message would be freed, and the consumer would wait for it
  // forever.
  constexpr int kPosters = 4, kEach = 200;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([this, p] {
      for (int i = 0; i < kEach; ++i) {
        while (KVO_MsgList_GetCount(&list_) >= 900) std::this_thread::yield();
        KVO_MsgList_Append(&list_, make(p, i));
      }
    });
  }
  std::vector<int> next(kPosters, 0);
  int received = 0;
  while (received < kPosters * kEach) {
    CommandMessage* m = KVO_MsgList_Pop(&list_);
    // Null only means the list is empty for now; the loop ends by the number received.
    if (!m) {
      std::this_thread::yield();
      continue;
    }
    EXPECT_EQ(m->code, next[m->sender_id]++);  // each poster's order is kept
    KVO_Msg_Free(m);
    ++received;
  }
  for (auto& t : posters) t.join();
}

}  // namespace
