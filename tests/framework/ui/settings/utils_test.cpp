/*
 * Exercises the helpers behind the user interface: decimal text, a table of slots, a doubly linked
 * integer list, pixel format conversion and the message lists. In the stateful tests each
 * expectation builds on what the calls before it left behind, so the statements can't be reordered
 * freely. Leaks are caught by reading KVO_mem_outstanding before a sequence and comparing it
 * afterwards. Callbacks are passed as plain function pointers, which is why their results land in
 * globals or static locals.
 */
#include "framework/ui/kvo_ui_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/kvo_memory.h"

namespace {

TEST(UiUtils, DecimalText) {
  struct {
    int value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {305, "305"}, {2147483647, "2147483647"}};
  for (auto c : cases) {
    char buf[16];
    // The filler makes a missing terminator visible: without one, "7" would read back as "7xxx..."
    // and the text comparison would fail.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(kvo_int_to_dec_text(c.value, buf), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(buf, c.text);
  }
}

TEST(UiUtils, SlotTable) {
  ASSERT_EQ(kvo_slot_table_alloc(), -1) << "no table yet";
  ASSERT_EQ(kvo_slot_table_init(), 0);
  for (int i = 0; i < KVO_SLOT_COUNT; ++i) {
    ASSERT_EQ(kvo_slot_table_alloc(), i);
    EXPECT_EQ(kvo_slot_table_get(i)->index, i);
  }
  EXPECT_EQ(kvo_slot_table_alloc(), -1);
  EXPECT_EQ(kvo_slot_table_free(5), 0);
  EXPECT_EQ(kvo_slot_table_get(5)->used, 0);
  EXPECT_EQ(kvo_slot_table_get(5)->index, 5);
  // The table was full before slot 5 was freed, so 5 is the one index that can come back.
  EXPECT_EQ(kvo_slot_table_alloc(), 5);
  EXPECT_EQ(kvo_slot_table_free(128), -1);
  EXPECT_EQ(kvo_slot_table_free(-1), -1);
  const size_t before = KVO_mem_outstanding();
  kvo_slot_table_deinit();
  // The whole table counts as a single outstanding block, however many slots it holds.
  EXPECT_EQ(KVO_mem_outstanding(), before - 1);
  kvo_slot_table_deinit();  // twice is harmless
}

std::vector<int> g_destroyed;

// Reads the list forwards through next and backwards through prev, so a node linked in one
// direction only is noticed even when the forward order looks right.
std::vector<int> values(const kvo_int_list_t& l) {
  std::vector<int> v;
  for (auto* n = l.head; n; n = n->next) v.push_back(n->value);
  std::vector<int> back;
  for (auto* n = l.tail; n; n = n->prev) back.insert(back.begin(), n->value);
  EXPECT_EQ(v, back) << "links disagree";
  EXPECT_EQ(static_cast<int>(v.size()), l.count);
  return v;
}

TEST(UiUtils, IntegerList) {
  const size_t blocks = KVO_mem_outstanding();
  kvo_int_list_t l;
  kvo_int_list_init(&l, [](int v) { g_destroyed.push_back(v); });
  int out = -1;
  EXPECT_EQ(kvo_int_list_remove(&l, nullptr, &out), -1);
  EXPECT_EQ(kvo_int_list_insert_after(&l, nullptr, 2), 0);   // the only node
  EXPECT_EQ(kvo_int_list_insert_after(&l, nullptr, 9), -1);  // a node is needed now
  EXPECT_EQ(kvo_int_list_insert_before(&l, nullptr, 9), -1);
  EXPECT_EQ(kvo_int_list_insert_before(&l, l.head, 1), 0);
  EXPECT_EQ(kvo_int_list_insert_after(&l, l.tail, 4), 0);
  EXPECT_EQ(kvo_int_list_insert_after(&l, l.head->next, 3), 0);
  EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3, 4}));
  // Removal hands the value back through out and does not run the destroy callback, which is why
  // g_destroyed ends up with 1 and 3 but not 2 or 4.
  EXPECT_EQ(kvo_int_list_remove(&l, l.head->next, &out), 0);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(kvo_int_list_remove(&l, l.tail, &out), 0);
  EXPECT_EQ(out, 4);
  EXPECT_EQ(values(l), (std::vector<int>{1, 3}));
  kvo_int_list_destroy(&l);
  EXPECT_EQ(g_destroyed, (std::vector<int>{1, 3}));
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(l.head, nullptr);
  EXPECT_EQ(KVO_mem_outstanding(), blocks);
}

TEST(UiUtils, PixelConverters) {
  const uint8_t bgra[8] = {1, 2, 3, 4, 10, 20, 30, 40};
  uint8_t swapped[8];
  kvo_gui_swap_rgb_bytes(2, 1, bgra, swapped);
  EXPECT_EQ(std::vector<uint8_t>(swapped, swapped + 8),
            (std::vector<uint8_t>{3, 2, 1, 4, 30, 20, 10, 40}));
  uint8_t rgb[6];
  kvo_gui_bgra_to_rgb(bgra, rgb, 2, 1);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 6), (std::vector<uint8_t>{3, 2, 1, 30, 20, 10}));
  uint8_t rows[12] = {0};
  // Row 1 of a picture two pixels wide starts at byte 1 * 2 * 3 = 6, so the first six bytes must
  // stay zero.
  kvo_gui_bgra_to_rgb_at_row(bgra, rows, 2, 1, 1);
  EXPECT_EQ(std::vector<uint8_t>(rows, rows + 12),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 3, 2, 1, 30, 20, 10}));
  // Channels are shifted up with the low bits left zero: full red 31 becomes 31 * 8 = 248, full
  // green 63 becomes 63 * 4 = 252, and blue 1 becomes 8.
  const uint16_t rgb565[3] = {0xFFFF, 0xF800, 0x07E0 | 0x0001};
  uint8_t out[9];
  kvo_gui_rgb565_to_rgb888(rgb565, out, 3, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 9),
            (std::vector<uint8_t>{248, 252, 248, 248, 0, 0, 0, 252, 8}));
}

TEST(UiUtils, MessageListsAndSendAndFree) {
  kvo_ui_msg_list_init();
  EXPECT_EQ(kvo_ui_msg_list_get_requests()->type, 2);
  EXPECT_EQ(kvo_ui_msg_list_get_replies()->type, 3);
  EXPECT_EQ(kvo_cmd_msg_get_list(), kvo_ui_msg_list_get_requests());
  static int sent_code = 0, sent_callback = -1;
  KVO_MsgList_SetTransport([](CommandMessage* m, int32_t, int32_t has_callback) {
    sent_code = m->code;
    sent_callback = has_callback;
    return 0;
  });
  const size_t blocks = KVO_mem_outstanding();
  CommandMessage* m = KVO_Msg_Alloc();
  *m = CommandMessage{7, 50, 1, 1, 8, static_cast<int32_t*>(KVO_calloc(2, 4)), nullptr};
  // -1 although the send succeeded; message and payload are gone.
  EXPECT_EQ(kvo_cmd_msg_send_and_free(kvo_cmd_msg_get_list(), m), -1);
  EXPECT_EQ(sent_code, 50);
  EXPECT_EQ(sent_callback, 0);
  EXPECT_EQ(KVO_mem_outstanding(), blocks);
  EXPECT_EQ(KVO_MsgList_GetCount(kvo_cmd_msg_get_list()), 0);
  // The transport is shared by the whole program, so it is cleared before the next test runs.
  KVO_MsgList_SetTransport(nullptr);
}

TEST(UiUtils, DefaultSortKeepsOrder) {
  EXPECT_EQ(kvo_gui_list_default_sort_func(nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
