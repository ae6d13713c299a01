// The EPG list's view bookkeeping: where the cursor stands in the six rows in
// sight across Up and Down, and the cursor moves that put the view back after
// the detail screen. No display: a view that scrolls just enough to show its
// cursor, as the tree view does, stands in for the real one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "framework/ui/browser/kvo_gui_vidirizoz_epglist.h"

namespace {

using kvo::ui::EpgViewMark;
using Rows = std::vector<int32_t>;

std::string text(const EpgViewMark& m) {
  return "visible " + std::to_string(m.visible) + ", scroll " + std::to_string(m.scroll);
}

enum Key { kUp, kDown };

TEST(EpgListMarks, UpAndDown) {
  const struct {
    const char* what;
    EpgViewMark before;
    Key key;
    int32_t from, to;
    EpgViewMark after;
  } cases[] = {
      {"down from the first row", {0, 0}, kDown, 0, 1, {1, 0}},
      {"down inside the view", {3, 0}, kDown, 3, 4, {4, 0}},
      {"down onto the bottom row of the view", {4, 0}, kDown, 4, 5, {5, 0}},
      {"down past the bottom of the view", {5, 0}, kDown, 5, 6, {5, 1}},
      {"down past the bottom after scrolling up", {5, -1}, kDown, 12, 13, {5, 1}},
      {"down onto the last row inside the view", {3, 1}, kDown, 18, 19, {4, 1}},
      {"down at the end of the list", {5, 1}, kDown, 19, 19, {5, 1}},
      {"down in an empty list", {2, 1}, kDown, -1, -1, {2, 1}},
      {"up inside the view", {3, 1}, kUp, 9, 8, {2, 1}},
      {"up past the top of the view", {0, 1}, kUp, 7, 6, {0, -1}},
      {"up past the top again", {0, -1}, kUp, 6, 5, {0, -1}},
      {"up onto the first row keeps the visible row", {1, -1}, kUp, 1, 0, {1, 0}},
      {"up at the first row", {0, 1}, kUp, 0, 0, {0, 0}},
      {"up in an empty list", {2, 1}, kUp, -1, -1, {2, 1}},
  };
  for (const auto& c : cases) {
    EpgViewMark m = c.before;
    if (c.key == kUp)
      kvo::ui::epglist_mark_up(m, c.from, c.to);
    else
      kvo::ui::epglist_mark_down(m, c.from, c.to);
    EXPECT_EQ(text(m), text(c.after)) << c.what;
  }
}

// Each case of the restore: the rows the cursor is put on, and the view they
// bring from the top of the list (its top row; the chosen row then stands at
// chosen - top).
TEST(EpgListMarks, RestoreRows) {
  const struct {
    const char* what;
    EpgViewMark mark;
    int32_t chosen, count;
    Rows rows;
    int32_t top;
  } cases[] = {
      {"scrolled down, the cursor above the bottom", {3, 1}, 10, 20, {12, 10}, 7},
      {"scrolled down, the cursor on the top row", {0, 1}, 10, 20, {15, 10}, 10},
      {"scrolled down, the cursor on the bottom row", {5, 1}, 10, 20, {10}, 5},
      {"scrolled up, the cursor below the top", {2, -1}, 10, 20, {14, 8, 10}, 8},
      {"scrolled up, the cursor on the bottom row", {5, -1}, 10, 20, {11, 5, 10}, 5},
      {"scrolled up, the cursor inside the first page", {3, -1}, 4, 20, {7, 1, 4}, 1},
      {"scrolled up, the cursor on the top row", {0, -1}, 10, 20, {16, 10}, 10},
      {"not scrolled", {3, 0}, 3, 20, {3}, 0},
      // The rows below would lie past the end of the list: the last row
      // stands for them, and the view is the one that shows it.
      {"scrolled up at the end of the list", {0, -1}, 14, 20, {19, 14}, 14},
      {"scrolled up, below the top, at the end", {2, -1}, 16, 20, {19, 14, 16}, 14},
      {"scrolled down, above the bottom, at the end", {3, 1}, 18, 20, {19, 18}, 14},
      // The list came back shorter than it was.
      {"the chosen row gone", {5, 1}, 25, 20, {19}, 14},
      {"a list shorter than the view, scrolled down", {5, 1}, 3, 4, {3}, 0},
      {"a list shorter than the view, scrolled up", {1, -1}, 2, 4, {3, 1, 2}, 0},
      {"a list of one row", {0, -1}, 3, 1, {0, 0}, 0},
      {"an empty list", {5, 1}, 3, 0, {}, 0},
  };
  for (const auto& c : cases) {
    const Rows rows = kvo::ui::epglist_restore_rows(c.mark, c.chosen, c.count);
    EXPECT_EQ(rows, c.rows) << c.what;
    EXPECT_EQ(kvo::ui::epglist_view_top(rows, c.count), c.top) << c.what;
  }
  // A view of seven rows counts seven.
  const EpgViewMark down{3, 1}, up{2, -1};
  EXPECT_EQ(kvo::ui::epglist_restore_rows(down, 10, 20, 7), (Rows{13, 10}));
  EXPECT_EQ(kvo::ui::epglist_view_top(Rows{13, 10}, 20, 7), 7);
  EXPECT_EQ(kvo::ui::epglist_restore_rows(up, 10, 20, 7), (Rows{15, 8, 10}));
  EXPECT_EQ(kvo::ui::epglist_view_top(Rows{15, 8, 10}, 20, 7), 8);
}

// A view of `in_view` rows that scrolls just enough to show its cursor.
struct View {
  int32_t count, in_view = kvo::ui::kEpgRowsInView, cursor = 0, top = 0;
  void put(int32_t row) {
    cursor = row;
    if (row < top) top = row;
    if (row > top + in_view - 1) top = row - (in_view - 1);
  }
  void key(Key k) {
    if (count == 0) return;
    if (k == kUp && cursor > 0) put(cursor - 1);
    if (k == kDown && cursor < count - 1) put(cursor + 1);
  }
};

// Whatever way the keys went, the view comes back from the detail as it was:
// lists shorter than the view, just longer, and long ones; walks that reach
// both ends; views of the six rows the list is made for and of seven.
TEST(EpgListMarks, ViewComesBackAfterAnyWalk) {
  std::mt19937 rng(262);
  for (const int32_t in_view : {6, 7})
    for (const int32_t count : {1, 2, 5, 6, 7, 8, 9, 12, 20, 40}) {
      for (int walk = 0; walk < 40; ++walk) {
        View view{count, in_view};
        EpgViewMark mark;
        const int down_share = 30 + walk % 5 * 10;  // % of Down among the keys
        for (int step = 0; step < 60; ++step) {
          const Key k = static_cast<int>(rng() % 100) < down_share ? kDown : kUp;
          const int32_t from = view.cursor;
          view.key(k);
          if (k == kUp)
            kvo::ui::epglist_mark_up(mark, from, view.cursor);
          else
            kvo::ui::epglist_mark_down(mark, from, view.cursor, in_view);
          if (view.cursor == 0) continue;  // the list comes back at its top
          const Rows rows = kvo::ui::epglist_restore_rows(mark, view.cursor, count, in_view);
          ASSERT_FALSE(rows.empty());
          ASSERT_EQ(rows.back(), view.cursor);
          ASSERT_EQ(kvo::ui::epglist_view_top(rows, count, in_view), view.top)
              << in_view << " in view, " << count << " rows, walk " << walk << ", step " << step
              << ", cursor " << view.cursor << ", " << text(mark);
        }
      }
    }
}

// Seven rows: Down to the last row scrolls the view by one; one Up then leaves
// the cursor on the fifth row of the view, not at the bottom.
TEST(EpgListMarks, LastRowOfAListOneLongerThanTheView) {
  View view{7};
  EpgViewMark mark;
  for (int i = 0; i < 6; ++i) {
    const int32_t from = view.cursor;
    view.key(kDown);
    kvo::ui::epglist_mark_down(mark, from, view.cursor);
  }
  EXPECT_EQ(text(mark), text({5, 1}));
  view.key(kUp);
  kvo::ui::epglist_mark_up(mark, 6, 5);
  const Rows rows = kvo::ui::epglist_restore_rows(mark, 5, 7);
  EXPECT_EQ(rows, (Rows{6, 5}));
  EXPECT_EQ(kvo::ui::epglist_view_top(rows, 7), 1);
  EXPECT_EQ(view.top, 1);
}

}  // namespace
