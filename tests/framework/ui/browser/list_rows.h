// What a viewer sees of the screens' tree-view lists: whether they show whole
// rows only, and whether the picture under the user interface shows through
// between a list's column header and its rows.
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <string>

namespace kvo::test {

// "" when `view` shows whole rows only: its top edge on a row's top, just
// under the column header, and its height whole rows; else what is cut.
inline std::string list_rows_cut(GtkWidget* view) {
  if (!view) return "no list";
  gdk_threads_enter();
  GtkTreePath* first = gtk_tree_path_new_first();
  GdkRectangle area{};
  gtk_tree_view_get_background_area(GTK_TREE_VIEW(view), first, nullptr, &area);
  gtk_tree_path_free(first);
  GtkAdjustment* adj = gtk_tree_view_get_vadjustment(GTK_TREE_VIEW(view));
  const int value = static_cast<int>(gtk_adjustment_get_value(adj));
  const int page = static_cast<int>(gtk_adjustment_get_page_size(adj));
  gdk_threads_leave();
  const int row = area.height;
  if (row <= 0) return "no row height";
  std::string cut;
  if (value % row != 0) cut += "top row cut by " + std::to_string(value % row) + " px; ";
  if (page < row || page % row != 0)
    cut += "page " + std::to_string(page) + " for rows of " + std::to_string(row);
  return cut;
}

// The lines of the main window's picture `shot` from the top of the list
// `view` (its column header) to the top of its rows that are mostly black,
// the colour through which the picture under the user interface shows: ""
// when there is none, else their y.
inline std::string list_see_through_lines(GdkPixbuf* shot, GtkWidget* view) {
  if (!shot || !view) return "no picture or no list";
  gdk_threads_enter();
  int bin_x = 0, bin_y = 0, left = 0, top = 0, rows_top = 0;
  gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(view), 0, 0, &bin_x, &bin_y);
  GtkWidget* window = gtk_widget_get_toplevel(view);
  gtk_widget_translate_coordinates(view, window, 0, 0, &left, &top);
  gtk_widget_translate_coordinates(view, window, 0, bin_y, nullptr, &rows_top);
  GtkAllocation size;
  gtk_widget_get_allocation(view, &size);
  gdk_threads_leave();
  const int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  std::string lines;
  for (int y = std::max(top, 0); y <= rows_top + 1 && y < height; ++y) {
    int black = 0, seen = 0;
    for (int x = std::max(left, 0); x < std::min(left + size.width, width); ++x, ++seen) {
      const guchar* p = pixels + static_cast<size_t>(y) * stride + x * channels;
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) ++black;
    }
    if (seen > 0 && black * 2 > seen) lines += std::to_string(y) + " ";
  }
  return lines;
}

}  // namespace kvo::test
