// Shared steps of the resolution cases: from 284 to a tried 1280x720 on 287.
#pragma once

#include "tests/framework/ui/browser/display/display_fixture.h"

namespace kvo::test {

// The row texts of the resolution list.
inline std::vector<std::string> resolution_rows() {
  std::vector<std::string> out;
  GtkWidget* view = kvo::ui::resolution_view();
  if (!view) return out;
  // The lock is taken only after the early return, so no path leaves it held.
  gdk_threads_enter();
  GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok;
       ok = gtk_tree_model_iter_next(m, &it)) {
    gchar* s = nullptr;
    gtk_tree_model_get(m, &it, 0, &s, -1);
    // A null text still adds an entry, so the index in the result stays the row number that
    // marked_row() returns.
    out.push_back(s ? s : "");
    g_free(s);
  }
  gdk_threads_leave();
  return out;
}

inline int32_t cursor_row() {
  GtkWidget* view = kvo::ui::resolution_view();
  // -2 means there is no list, -1 a list without a cursor.
  if (!view) return -2;
  gdk_threads_enter();
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(view), &path, nullptr);
  // The indices belong to the path, so the row is read before the path is freed.
  const int32_t row = path ? gtk_tree_path_get_indices(path)[0] : -1;
  if (path) gtk_tree_path_free(path);
  gdk_threads_leave();
  return row;
}

// The row whose text carries the mark.
inline int32_t marked_row() {
  // resolution_rows() takes the GDK lock itself, so call this without holding it.
  const auto rows = resolution_rows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].rfind("    [*]  -  ", 0) == 0) return static_cast<int32_t>(i);
  // Also the result when no list exists, as there are no rows then.
  return -1;
}

inline void expect_resolution_command(const SentCommand& c, std::vector<int32_t> first3) {
  // Guards the begin() + 3 below. A failure leaves only this helper; the calling test goes on.
  ASSERT_GE(c.words.size(), 3u) << describe(c);
  EXPECT_EQ(std::vector<int32_t>(c.words.begin(), c.words.begin() + 3), first3) << describe(c);
}

}  // namespace kvo::test
