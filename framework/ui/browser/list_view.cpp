// The screens' tree-view lists.
#include "framework/ui/browser/list_view.h"

#include "framework/ui/browser/screen_frame.h"
#include "framework/ui/kvo_gui_widget.h"

namespace kvo::ui {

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
