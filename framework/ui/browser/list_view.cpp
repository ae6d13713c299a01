// The screens' tree-view lists.
#include "framework/ui/browser/list_view.h"

#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/kvo_gui_widget.h"

#include <cmath>

namespace kvo::ui {

namespace {

// The height of one row (all rows alike); 0 while the view has not measured it.
int row_height(GtkTreeView* view) {
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter iter;
  if (!model || !gtk_tree_model_get_iter_first(model, &iter)) return 0;
  GtkTreePath* path = gtk_tree_path_new_first();
  GdkRectangle area{};
  gtk_tree_view_get_background_area(view, path, nullptr, &area);
  gtk_tree_path_free(path);
  return area.height;
}

// The scrolled window around `view` loses the part of a row below the last
// whole row in sight.
void fit_whole_rows(GtkTreeView* view) {
  auto* scrolled = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), "kvo-whole-rows"));
  GtkAdjustment* adj = gtk_tree_view_get_vadjustment(view);
  const int row = row_height(view);
  if (!scrolled || !adj || row <= 0) return;
  const int page = static_cast<int>(std::lround(gtk_adjustment_get_page_size(adj)));
  if (page <= row || page % row == 0) return;
  // From the size it has now (the page is of that size), not the one asked
  // for: a second call before the new size arrives asks for the same.
  GtkAllocation now;
  gtk_widget_get_allocation(scrolled, &now);
  gint width = -1, height = -1;
  gtk_widget_get_size_request(scrolled, &width, &height);
  const int fitted = now.height - page % row;
  if (fitted > 0 && fitted != height) gtk_widget_set_size_request(scrolled, width, fitted);
}

// A view scrolled part of a row down goes on to the next whole row, which
// keeps the row it was scrolled to in sight; at the end of the list it stays.
void snap_to_whole_rows(GtkAdjustment* adj, gpointer view) {
  const int row = row_height(GTK_TREE_VIEW(view));
  if (row <= 0) return;
  const double value = gtk_adjustment_get_value(adj);
  const double whole = std::ceil(value / row - 0.01) * row;
  const double end = gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj);
  if (whole - value >= 0.5 && whole <= end + 0.01) gtk_adjustment_set_value(adj, whole);
}

void on_view_allocated(GtkWidget* view, GtkAllocation*, gpointer) {
  fit_whole_rows(GTK_TREE_VIEW(view));
  snap_to_whole_rows(gtk_tree_view_get_vadjustment(GTK_TREE_VIEW(view)), view);
}

void on_rows_changed(GtkAdjustment* adj, gpointer view) {
  fit_whole_rows(GTK_TREE_VIEW(view));
  snap_to_whole_rows(adj, view);
}

// The header buttons' shadow ends in a black line at their bottom and right
// edges: black is the colour through which the picture under the user
// interface shows, so those lines are drawn again in the shadow's dark grey.
gboolean on_header_exposed(GtkWidget* button, GdkEventExpose* event, gpointer) {
  const GtkAllocation& a = button->allocation;
  if (a.width <= 0 || a.height <= 0) return FALSE;
  GdkGC* gc = button->style->dark_gc[gtk_widget_get_state(button)];
  gdk_gc_set_clip_rectangle(gc, &event->area);
  const int right = a.x + a.width - 1, bottom = a.y + a.height - 1;
  gdk_draw_line(event->window, gc, a.x, bottom, right, bottom);
  gdk_draw_line(event->window, gc, right, a.y, right, bottom);
  gdk_gc_set_clip_rectangle(gc, nullptr);
  return FALSE;
}

void no_black_header_edges(GtkTreeView* view) {
  GList* columns = gtk_tree_view_get_columns(view);
  for (GList* c = columns; c; c = c->next) {
    GtkWidget* button = GTK_TREE_VIEW_COLUMN(c->data)->button;
    if (button)
      g_signal_connect_after(button, "expose-event", G_CALLBACK(on_header_exposed), nullptr);
  }
  g_list_free(columns);
}

}  // namespace

void list_view_whole_rows(GtkWidget* view, GtkWidget* scrolled) {
  if (!view || !scrolled) return;
  g_object_set_data(G_OBJECT(view), "kvo-whole-rows", scrolled);
  g_signal_connect_after(view, "size-allocate", G_CALLBACK(on_view_allocated), nullptr);
  GtkAdjustment* adj = gtk_tree_view_get_vadjustment(GTK_TREE_VIEW(view));
  g_signal_connect_object(adj, "changed", G_CALLBACK(on_rows_changed), view, G_CONNECT_AFTER);
  g_signal_connect_object(adj, "value-changed", G_CALLBACK(snap_to_whole_rows), view,
                          G_CONNECT_AFTER);
}

GtkWidget* list_view_new(GtkTreeModel* store, const ListViewLook& look,
                         void (*columns)(GtkTreeView*), GtkWidget** scrolled) {
  GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(sw), GTK_SHADOW_ETCHED_IN);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_size_request(sw, look.width, look.height);
  GtkWidget* w = gtk_tree_view_new_with_model(store);
  g_object_unref(store);  // the view holds it
  GtkTreeView* view = GTK_TREE_VIEW(w);
  if (!look.redraw_on_allocate) gtk_widget_set_redraw_on_allocate(w, FALSE);
  gtk_tree_view_set_rules_hint(view, FALSE);
  gtk_tree_view_set_headers_visible(view, look.headers ? TRUE : FALSE);
  gtk_tree_view_set_headers_clickable(view, FALSE);
  if (look.indentation > 0) gtk_tree_view_set_level_indentation(view, look.indentation);
  if (look.single_selection)
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(view), GTK_SELECTION_SINGLE);
  GdkColor base, text;
  kvo_gui_get_color(look.base_colour, &base);
  kvo_gui_get_color(0, &text);
  gtk_widget_modify_base(w, GTK_STATE_NORMAL, &base);
  gtk_widget_modify_text(w, GTK_STATE_NORMAL, &text);
  PangoFontDescription* font;
  if (look.keep_font_size) {
    font = pango_font_description_copy(w->style->font_desc);
    pango_font_description_set_family(font, KVO_GUI_LABEL_FONT_FAMILY);
  } else {
    font = pango_font_description_from_string(KVO_GUI_LABEL_FONT_FAMILY);
  }
  gtk_widget_modify_font(w, font);
  pango_font_description_free(font);
  gtk_container_add(GTK_CONTAINER(sw), w);
  if (columns) columns(view);
  if (look.headers) no_black_header_edges(view);
  gtk_tree_view_set_fixed_height_mode(view, TRUE);
  *scrolled = sw;
  return w;
}

bool list_view_cursor_row(GtkTreeView* view, int32_t* row) {
  GtkTreeSelection* sel = gtk_tree_view_get_selection(view);
  gtk_tree_selection_set_mode(sel, GTK_SELECTION_SINGLE);
  return list_view_selection_row(sel, row);
}

bool list_view_selection_row(GtkTreeSelection* selection, int32_t* row) {
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  if (!selection || !gtk_tree_selection_get_selected(selection, &model, &iter)) return false;
  GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
  const gint* indices = gtk_tree_path_get_indices(path);
  const bool found = indices != nullptr;
  if (found) *row = indices[0];
  gtk_tree_path_free(path);
  return found;
}

int list_view_set_cursor(GtkWidget* view, int32_t row) {
  if (!view) return 0;
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
  GtkTreeIter iter;
  if (!model || row < 0 || !gtk_tree_model_iter_nth_child(model, &iter, nullptr, row)) return 0;
  GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), path, nullptr, FALSE);
  // A view not yet shown does not follow its cursor: the row is scrolled to
  // once the view has its size.
  gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view), path, nullptr, FALSE, 0, 0);
  gtk_tree_path_free(path);
  return 1;
}

void list_view_move(GtkWidget* view, int32_t* row, int32_t count, int32_t direction,
                    int (*set_cursor)()) {
  gdk_threads_enter();
  if (view && main_window_is_active() && count > 0) {
    const int32_t edge = direction < 0 ? 0 : count - 1;
    if (*row == edge) {
      *row = direction < 0 ? count - 1 : 0;
      if (set_cursor() == 1) gtk_widget_grab_focus(view);
    } else {
      gtk_widget_grab_focus(view);
      gboolean handled = FALSE;
      g_signal_emit_by_name(view, "move-cursor", GTK_MOVEMENT_DISPLAY_LINES, direction, &handled);
    }
  }
  gdk_threads_leave();
}

}  // namespace kvo::ui
