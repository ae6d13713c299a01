// Tree-view list helpers of the list screens.
#include "framework/ui/browser/kvo_gui_vidirizoz_list.h"

#include <initializer_list>

#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"

namespace {

// Column title from a UI text row in the current language.
gchar* text_title(int32_t row) {
  // The caller owns the returned copy and frees it with g_free, as append_text_titled does. Going
  // through "%s" keeps a percent sign in the text from being read as a format.
  return g_strdup_printf("%s", get_isdbt_text_data(KVO_ISDBT_Setting_GetLanguage(), row));
}

// Layout of one text column, turned into renderer properties by append_text. The tables below fill
// it by position, so a field added or moved here shifts the meaning of every initialiser. For
// example, {0, 530, "16", true, ...} is model column 0, 530 pixels wide, font "16", height 40.
struct TextColumn {
  int32_t model_column;
  int32_t width;
  const char* font;
  bool height_40;  // "height" 40 (else 25 where `height_25`)
  bool height_25;
  bool yalign_half;  // "yalign" 0.5
  double xalign;     // < 0: unset
  bool ellipsize_end;
  bool one_row;  // fixed height from the font, one row
};

// A column header of its own: dark blue text, not the theme's black, which
// the screen's composition takes for "nothing drawn here" and shows the
// video through.
void set_header_label(GtkTreeViewColumn* col, const gchar* title) {
  // Without a title the column keeps the header GTK makes itself.
  if (!title || !*title) return;
  GtkWidget* label = gtk_label_new(title);
  const GdkColor ink = {0, 0x1400, 0x2400, 0x4400};
  // GTK keeps a text colour per widget state, so the ink is set for each of the five. With only
  // the normal state set, the header would fall back to the theme's colour when pressed or
  // hovered.
  for (GtkStateType state : {GTK_STATE_NORMAL, GTK_STATE_ACTIVE, GTK_STATE_PRELIGHT,
                             GTK_STATE_SELECTED, GTK_STATE_INSENSITIVE})
    gtk_widget_modify_fg(label, state, &ink);
  // The column does not show a header widget by itself, so it must be shown here or the header
  // stays blank.
  gtk_widget_show(label);
  gtk_tree_view_column_set_widget(col, label);
}

// Builds the renderer from the options that are set, ties its "text" to the model column, and
// appends the column at the right end of the view. The order of calls is therefore the order of
// columns on screen.
void append_text(GtkTreeView* view, const gchar* title, const TextColumn& c) {
  GtkCellRenderer* r = gtk_cell_renderer_text_new();
  if (c.height_40) g_object_set(r, "height", 40, nullptr);
  // Applied after the 40, so if both flags were set the height would be 25.
  if (c.height_25) g_object_set(r, "height", 25, nullptr);
  g_object_set(r, "font", c.font, nullptr);
  if (c.yalign_half) g_object_set(r, "yalign", 0.5, nullptr);
  if (c.ellipsize_end)
    g_object_set(r, "ellipsize-set", TRUE, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
  // 0.0 is a real value (left aligned), which is why "unset" is a negative number and the test is
  // >= 0.
  if (c.xalign >= 0) g_object_set(r, "xalign", c.xalign, nullptr);
  // The height then comes from the font and takes the place of a pixel height set above, so the
  // font has to be set on the renderer as well.
  if (c.one_row) gtk_cell_renderer_text_set_fixed_height_from_font(GTK_CELL_RENDERER_TEXT(r), 1);
  GtkTreeViewColumn* col =
      gtk_tree_view_column_new_with_attributes(title, r, "text", c.model_column, nullptr);
  // Makes the header clickable. A click sorts on this model column with the compare function the
  // store holds for it, so the sort functions set in the store constructors are reached through
  // this number.
  gtk_tree_view_column_set_sort_column_id(col, c.model_column);
  // Fixed sizing keeps the width from following the contents; without it the width set next would
  // not hold.
  gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(col, c.width);
  set_header_label(col, title);
  gtk_tree_view_append_column(view, col);
}

void append_text_titled(GtkTreeView* view, int32_t title_row, const TextColumn& c) {
  gchar* title = text_title(title_row);
  append_text(view, title, c);
  // The column and its header label hold their own copies of the title, so it can go once the
  // column is built.
  g_free(title);
}

// Picture counterpart of append_text. It sets no sort column, so its header does not sort, and the
// title stays in the header GTK makes.
void append_pixbuf(GtkTreeView* view, const gchar* title, int32_t model_column, int32_t width,
                   int32_t cell_w, int32_t cell_h) {
  GtkCellRenderer* r = gtk_cell_renderer_pixbuf_new();
  // With "follow-state" off the picture keeps its own colours when its row is selected.
  g_object_set(r, "follow-state", FALSE, "xalign", 0.5, "yalign", 0.5, nullptr);
  gtk_cell_renderer_set_fixed_size(r, cell_w, cell_h);
  GtkTreeViewColumn* col =
      gtk_tree_view_column_new_with_attributes(title, r, "pixbuf", model_column, nullptr);
  gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(col, width);
  gtk_tree_view_append_column(view, col);
}

// Null-aware UTF-8 comparison of one string column of two rows.
gint compare_column(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b, gint column) {
  gchar* sa = nullptr;
  gchar* sb = nullptr;
  // gtk_tree_model_get returns copies of string cells, so both must be freed below. A cell that
  // was never set comes back as null.
  gtk_tree_model_get(model, a, column, &sa, -1);
  gtk_tree_model_get(model, b, column, &sb, -1);
  gint r;
  // Nulls are sorted out first because g_utf8_collate needs two strings. Two nulls are equal, and
  // a null goes before any text, an empty one included.
  if (!sa && !sb)
    r = 0;
  else if (!sa)
    r = -1;
  else if (!sb)
    r = 1;
  else
    r = g_utf8_collate(sa, sb);
  g_free(sa);
  g_free(sb);
  return r;
}

// Every pair of rows equal: the rows keep the order of insertion. (The
// utilities' function of this behaviour lives in an object that also defines
// a main-window function, so it is not linked in from here.)
gint keep_order(GtkTreeModel*, GtkTreeIter*, GtkTreeIter*, gpointer) { return 0; }

// Common layout of the narrow number columns: model column 0, 40 wide, centred, one row high. The
// three-digit column starts from a copy and changes only the model column and the width.
constexpr TextColumn kChlistText = {0, 40, "15", true, false, true, 0.5, false, true};

}  // namespace

extern "C" {

GtkTreeModel* kvo_gui_vidirizoz_list_resolution_store_new(void) {
  return GTK_TREE_MODEL(gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_INT));
}

// Shows model column 0 only; the integer in column 1 stays in the store as data of the row.
void kvo_gui_vidirizoz_list_resolution_column_setup(GtkTreeView* view) {
  append_text_titled(view, 75, {0, 530, "16", true, false, true, -1, false, false});
}

GtkTreeModel* kvo_gui_vidirizoz_list_manual_scan_store_new(void) {
  GtkListStore* s = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
  // This says how column 1 compares and does not sort by itself. The last argument tells the
  // function which column to read.
  gtk_tree_sortable_set_sort_func(GTK_TREE_SORTABLE(s), 1, kvo_gui_vidirizoz_manual_scan_sort_func,
                                  GINT_TO_POINTER(1), nullptr);
  return GTK_TREE_MODEL(s);
}

void kvo_gui_vidirizoz_list_manual_scan_column_setup(GtkTreeView* view) {
  append_text_titled(view, 121, {0, 80, "16", true, false, true, 0.1, false, false});
  append_text_titled(view, 122, {1, 180, "16", true, false, true, 0.1, false, false});
}

GtkTreeModel* kvo_gui_vidirizoz_list_epg_store_new(void) {
  GtkListStore* s = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
  // The default function must be in place before the next call, since GTK refuses to select the
  // default order of a store that has none.
  gtk_tree_sortable_set_default_sort_func(GTK_TREE_SORTABLE(s), keep_order, nullptr, nullptr);
  gtk_tree_sortable_set_sort_column_id(
      GTK_TREE_SORTABLE(s), GTK_TREE_SORTABLE_DEFAULT_SORT_COLUMN_ID, GTK_SORT_ASCENDING);
  return GTK_TREE_MODEL(s);
}

void kvo_gui_vidirizoz_list_epg_column_setup(GtkTreeView* view) {
  // Neither height flag is set, so the row height follows the font. The two widths add up to 500.
  append_text_titled(view, 123, {0, 140, "14", false, false, false, -1, false, false});
  append_text_titled(view, 124, {1, 360, "14", false, false, false, 0.0, true, false});
}

GtkTreeModel* kvo_gui_vidirizoz_list_scan_result_store_new(void) {
  return GTK_TREE_MODEL(gtk_list_store_new(7, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                           G_TYPE_INT, G_TYPE_INT, G_TYPE_INT, G_TYPE_INT));
}

void kvo_gui_vidirizoz_list_scan_result_column_setup(GtkTreeView* view) {
  // Three of the seven store columns are shown, 30 + 50 + 220 = 300 pixels wide; the four integers
  // are kept for each row without a column.
  append_text(view, "ServieType", {0, 30, "15", false, true, true, 0.5, false, true});
  append_text(view, "THREEDIGIT #", {1, 50, "15", false, true, true, 0.5, false, true});
  append_text(view, "Ch Name", {2, 220, "15", false, true, true, 0.0, true, true});
}

GtkTreeModel* kvo_gui_vidirizoz_list_chlist_store_new(void) {
  GtkListStore* s =
      gtk_list_store_new(10, G_TYPE_STRING, G_TYPE_STRING, GDK_TYPE_PIXBUF, G_TYPE_STRING,
                         G_TYPE_INT, G_TYPE_INT, G_TYPE_INT, G_TYPE_INT, G_TYPE_INT, G_TYPE_INT);
  gtk_tree_sortable_set_sort_func(GTK_TREE_SORTABLE(s), 0, kvo_gui_vidirizoz_chlist_sort_func,
                                  GINT_TO_POINTER(0), nullptr);
  gtk_tree_sortable_set_sort_func(GTK_TREE_SORTABLE(s), 1, kvo_gui_vidirizoz_chlist_sort_func,
                                  GINT_TO_POINTER(1), nullptr);
  return GTK_TREE_MODEL(s);
}

void kvo_gui_vidirizoz_list_chlist_column_setup(GtkTreeView* view) {
  append_text(view, "RMT #", kChlistText);
  // A copy, because kChlistText is constant and shared with the picture variant of this list.
  TextColumn number = kChlistText;
  number.model_column = 1;
  number.width = 65;
  append_text(view, "3Digit No.", number);
  append_pixbuf(view, "logo", 2, 82, 82, 40);
  append_text(view, "Ch Name", {3, 240, "15", true, false, true, 0.0, true, true});
}

GtkTreeModel* kvo_gui_vidirizoz_list_chlist_image_store_new(void) {
  // Same ten columns as the text variant, except that column 0 holds a picture. The other column
  // numbers stay the same, so name and logo are still 3 and 2. Column 0 gets no compare function
  // here, as compare_column reads strings.
  GtkListStore* s =
      gtk_list_store_new(10, GDK_TYPE_PIXBUF, G_TYPE_STRING, GDK_TYPE_PIXBUF, G_TYPE_STRING,
                         G_TYPE_INT, G_TYPE_INT, G_TYPE_INT, G_TYPE_INT, G_TYPE_INT, G_TYPE_INT);
  gtk_tree_sortable_set_sort_func(GTK_TREE_SORTABLE(s), 1, kvo_gui_vidirizoz_chlist_sort_func,
                                  GINT_TO_POINTER(1), nullptr);
  return GTK_TREE_MODEL(s);
}

void kvo_gui_vidirizoz_list_chlist_image_column_setup(GtkTreeView* view) {
  append_pixbuf(view, "RMT #", 0, 45, 40, 40);
  TextColumn number = kChlistText;
  number.model_column = 1;
  number.width = 65;
  append_text(view, "3Digit No.", number);
  append_pixbuf(view, "logo", 2, 82, 82, 40);
  append_text(view, "Ch Name", {3, 240, "15", true, false, true, 0.0, true, true});
}

gint kvo_gui_vidirizoz_manual_scan_sort_func(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b,
                                             gpointer data) {
  // The pointer carries a small integer packed with GINT_TO_POINTER and is never followed.
  const int which = GPOINTER_TO_INT(data);
  if (which == 0 || which == 1) return compare_column(model, a, b, which);
  g_return_val_if_reached(0);
}

gint kvo_gui_vidirizoz_chlist_sort_func(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b,
                                        gpointer data) {
  // Here the value is a selector and not a column number: 0 reads model column 0, but 1 reads
  // model column 3.
  const int which = GPOINTER_TO_INT(data);
  if (which == 0) return compare_column(model, a, b, 0);
  if (which == 1) return compare_column(model, a, b, 3);
  // Logs a critical message and returns 0, so the two rows count as equal.
  g_return_val_if_reached(0);
}

}  // extern "C"
