// Output resolution and confirmation screens: a resolution tried, kept with
// OK or given up with CANCEL (each apply takes its 2.1 s).
#include "framework/ui/browser/kvo_gui_vidirizoz_resolution.h"
#include "tests/framework/ui/browser/display/resolution_flow.h"
#include "tests/framework/ui/browser/list_rows.h"

#include <string>

namespace kvo::test {
namespace {

class ResolutionScreens : public DisplayScreens {
 protected:
  // From 284 (stored index 1, 1920x1080) to 287 after choosing row 5.
  void try_720p() {
    h_.turn();
    h_.key(kDown);
    h_.key(kDown);
    auto e = kvo::ui::display_entries();
    ASSERT_EQ(kvo_gui_menu_get_focus_index(e.data(), 7), 4);
    h_.key(kReturn);
    ASSERT_EQ(h_.screen(), 286);
    h_.turn();  // builds 286
    EXPECT_EQ(marked_row(), 1);
    EXPECT_EQ(cursor_row(), 1);
    EXPECT_EQ(kvo::ui::resolution_selected_row(), 1);
    const auto rows = resolution_rows();
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[5], "    [ ]  -  " + text(85));
    // Return on the stored row sends nothing.
    h_.commands(0);
    h_.key(kReturn);
    EXPECT_TRUE(h_.commands(100).empty());
    EXPECT_EQ(h_.screen(), 286);
    ASSERT_TRUE(h_.run_until([] {
      GtkWidget* w = kvo_gui_get_main_window();
      gdk_threads_enter();
      const bool active = gtk_window_is_active(GTK_WINDOW(w));
      gdk_threads_leave();
      return active;
    })) << "the main window never became active";
    for (int i = 0; i < 4; ++i) h_.key(kDown);
    ASSERT_EQ(cursor_row(), 5);
    resizes();
    h_.key(kReturn);  // 2.1 s
    const auto sent = only(h_.commands(), 183);
    ASSERT_EQ(sent.size(), 2u);
    expect_resolution_command(sent[0], {1, 0, 0});
    EXPECT_EQ(std::vector<int32_t>(sent[0].words.begin(), sent[0].words.begin() + 5),
              (std::vector<int32_t>{1, 0, 0, 0, 0}));
    expect_resolution_command(sent[1], {1, 1280, 720});
    EXPECT_EQ(KVO_ExtendDisplay_GetHdmiResolution(), kvo_gui_resolution_index_to_mode(5));
    EXPECT_EQ(KVO_UI_ISDBT_Get_PendingResolutionIndex(), 5);
    EXPECT_EQ(KVO_UI_ISDBT_Get_ResolutionListIndex(), 5) << "the row applied";
    EXPECT_EQ(kvo_gui_get_key_block(), 0);
    ASSERT_TRUE(h_.run_until([this] { return h_.screen() == 287; }));
    h_.turn();  // builds 287
    const auto r = resizes();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (std::vector<uint32_t>{3, 8, 0, 77, 45}));
    EXPECT_EQ(label(kvo::ui::output_confirm_countdown_label()), text(91));
    auto b = kvo::ui::output_confirm_buttons();
    EXPECT_EQ(kvo_gui_txt_get_focus_index(b.data(), 2), 1) << "CANCEL focused";
  }
};

// The rows the list shows, first and last; {-1, -1} while it shows none.
std::pair<int32_t, int32_t> visible_rows() {
  GtkWidget* view = kvo::ui::resolution_view();
  if (!view) return {-1, -1};
  gdk_threads_enter();
  GtkTreePath *first = nullptr, *last = nullptr;
  std::pair<int32_t, int32_t> out{-1, -1};
  if (gtk_tree_view_get_visible_range(GTK_TREE_VIEW(view), &first, &last)) {
    out = {gtk_tree_path_get_indices(first)[0], gtk_tree_path_get_indices(last)[0]};
    gtk_tree_path_free(first);
    gtk_tree_path_free(last);
  }
  gdk_threads_leave();
  return out;
}

bool row_shown(int32_t row) {
  const auto [first, last] = visible_rows();
  return first >= 0 && first <= row && row <= last;
}

std::string rows_cut() { return list_rows_cut(kvo::ui::resolution_view()); }

// The list opens on the stored row, in sight with the cursor on it, whatever
// the row, and shows whole rows only; the first Down moves a cursor the
// viewer sees.
TEST_F(ResolutionScreens, OpensWithTheStoredRowInSight) {
  DISPLAY_START(286, 284, 1, 8);
  for (int32_t stored : {8, 9, 0, 5}) {
    SCOPED_TRACE(stored);
    if (stored != 8) {
      h_.key(kEscape);
      ASSERT_EQ(h_.screen(), 284);
      KVO_ISDBT_Setting_SetResolutionIndex(stored);
      enter(286, 284);
    } else {
      h_.turn();
    }
    ASSERT_TRUE(h_.run_until([] { return visible_rows().first >= 0; }))
        << "the list never showed a row";
    h_.run_for(100);
    EXPECT_EQ(marked_row(), stored);
    EXPECT_EQ(cursor_row(), stored);
    EXPECT_TRUE(row_shown(stored)) << visible_rows().first << ".." << visible_rows().second;
    EXPECT_EQ(rows_cut(), "");
    GdkPixbuf* shot = h_.screenshot();
    EXPECT_EQ(list_see_through_lines(shot, kvo::ui::resolution_view()), "") << "row " << stored;
    if (shot) g_object_unref(shot);
  }
  ASSERT_TRUE(h_.run_until([] {
    GtkWidget* w = kvo_gui_get_main_window();
    gdk_threads_enter();
    const bool active = gtk_window_is_active(GTK_WINDOW(w));
    gdk_threads_leave();
    return active;
  })) << "the main window never became active";
  // Back on row 8, Down twice: row 9, then the wrap to row 0, each in sight.
  h_.key(kEscape);
  KVO_ISDBT_Setting_SetResolutionIndex(8);
  enter(286, 284);
  h_.key(kDown);
  h_.run_for(100);
  EXPECT_EQ(cursor_row(), 9);
  EXPECT_TRUE(row_shown(9));
  EXPECT_EQ(rows_cut(), "");
  h_.key(kDown);
  h_.run_for(100);
  EXPECT_EQ(cursor_row(), 0);
  EXPECT_TRUE(row_shown(0));
  EXPECT_EQ(rows_cut(), "");
  // Down through the list row by row, then Up back: whole rows all the way.
  for (int32_t row = 1; row <= 9; ++row) {
    h_.key(kDown);
    h_.run_for(50);
    EXPECT_TRUE(row_shown(row)) << row;
    EXPECT_EQ(rows_cut(), "") << "down to row " << row;
  }
  for (int32_t row = 8; row >= 0; --row) {
    h_.key(kUp);
    h_.run_for(50);
    EXPECT_TRUE(row_shown(row)) << row;
    EXPECT_EQ(rows_cut(), "") << "up to row " << row;
  }
}

// The selection handler that nothing connects stores the selected row too.
TEST_F(ResolutionScreens, SelectionHandlerStoresTheSelectedRow) {
  DISPLAY_START(286, 284, 1, 8);
  h_.turn();
  ASSERT_TRUE(h_.run_until([] { return visible_rows().first >= 0; }));
  GtkWidget* view = kvo::ui::resolution_view();
  ASSERT_NE(view, nullptr);
  gdk_threads_enter();
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
  GtkTreePath* path = gtk_tree_path_new_from_indices(3, -1);
  gtk_tree_selection_select_path(selection, path);
  gtk_tree_path_free(path);
  kvo_gui_vidirizoz_resolution_selection_changed(selection, nullptr);
  gdk_threads_leave();
  EXPECT_EQ(kvo::ui::resolution_selected_row(), 3);
}

TEST_F(ResolutionScreens, ChangeKeptWithOk) {
  DISPLAY_START(284, 280, 1, 1);
  try_720p();
  if (HasFatalFailure()) return;
  // The countdown moves on after a second.
  EXPECT_TRUE(h_.run_until(
      [this] { return label(kvo::ui::output_confirm_countdown_label()) == text(92); }, 2500));
  const std::string before = file();
  h_.key(kLeft);
  h_.key(kReturn);
  EXPECT_EQ(h_.screen(), 284);
  const std::string after = file();
  EXPECT_EQ(word_at(after, 80), 5);
  EXPECT_EQ(word_at(after, 608), 8);
  EXPECT_EQ(word_at(after, 612), 0);
  EXPECT_NE(after, before);
  h_.turn();  // builds 284
  auto e = kvo::ui::display_entries();
  EXPECT_EQ(kvo_gui_menu_get_focus_index(e.data(), 7), 4);
  EXPECT_EQ(label(e[4].label), text(85));
  EXPECT_TRUE(only(h_.commands(100), 183).empty()) << "nothing applied again";
  EXPECT_TRUE(resizes().empty());
}

TEST_F(ResolutionScreens, CancelPutsTheStoredResolutionBack) {
  DISPLAY_START(284, 280, 1, 1);
  try_720p();
  if (HasFatalFailure()) return;
  const std::string before = file();
  h_.key(kReturn);  // CANCEL is focused
  EXPECT_EQ(h_.screen(), 286);
  h_.turn();  // rebuilds 286: the stored resolution again (2.1 s)
  const auto sent = only(h_.commands(), 183);
  ASSERT_EQ(sent.size(), 2u);
  expect_resolution_command(sent[0], {1, 0, 0});
  EXPECT_EQ(std::vector<int32_t>(sent[0].words.begin(), sent[0].words.begin() + 5),
            (std::vector<int32_t>{1, 0, 0, 0, 0}));
  expect_resolution_command(sent[1], {1, 1920, 1080});
  const auto r = resizes();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (std::vector<uint32_t>{3, 24, 0, 117, 65}));
  EXPECT_EQ(cursor_row(), 5) << "the row that was tried";
  EXPECT_EQ(marked_row(), 1) << "the stored row";
  EXPECT_EQ(file(), before);
  // Escape leads back to the display setting with the resolution entry focused.
  h_.key(kEscape);
  EXPECT_EQ(h_.screen(), 284);
}

}  // namespace
}  // namespace kvo::test
