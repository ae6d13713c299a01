// The tree-view lists of the screens (channel list, EPG list, channel and
// manual scans, resolution): the list widget in the screens' style, the
// cursor row, and the Up/Down moves that wrap between the last and the first
// row.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace kvo::ui {

// How one screen's list looks.
struct ListViewLook {
  int32_t width = 0, height = 0;   // of the scrolled window around the list
  bool headers = true;             // column headers shown
  int32_t indentation = 0;         // level indentation (0: GTK's own)
  int32_t base_colour = 8;         // colour index of the rows' background
  bool redraw_on_allocate = true;  // false: no redraw of the whole list on a resize
  bool single_selection =
      false;  // the selection mode set at once (otherwise by the cursor handler)
  bool keep_font_size =
      false;  // the font family on the style's own font, rather than the family alone
};

// A scrolled window holding a tree view over `store` (the view takes the
// caller's reference), in the screens' list style, its columns set up by
// `columns`, rows of fixed height. The view; the scrolled window in `scrolled`.
GtkWidget* list_view_new(GtkTreeModel* store, const ListViewLook& look,
                         void (*columns)(GtkTreeView*), GtkWidget** scrolled);

// Keeps a list of fixed-height rows to whole rows: once the view has its
// size, the scrolled window around it (`scrolled`, from list_view_new) gives
// up the part of a row left over below the last whole row, and the view
// scrolls by whole rows, so that no row is cut by the column header.
void list_view_whole_rows(GtkWidget* view, GtkWidget* scrolled);

// The row of the selected line (single selection) in `row`; false, `row`
// untouched, when no line is selected.
bool list_view_cursor_row(GtkTreeView* view, int32_t* row);
// The row of the selected line of a selection in `row`; false, `row`
// untouched, when no line is selected.
bool list_view_selection_row(GtkTreeSelection* selection, int32_t* row);

// Puts the cursor on `row`: 1 when the list has that row, else 0.
int list_view_set_cursor(GtkWidget* view, int32_t row);

// Up (-1) or Down (+1) in a list of `count` rows while the main window is
// active, under the GDK lock: from the first or the last row the cursor wraps
// (`row` changes, then `set_cursor` puts the cursor there); elsewhere the view
// moves its cursor one line.
void list_view_move(GtkWidget* view, int32_t* row, int32_t count, int32_t direction,
                    int (*set_cursor)());

}  // namespace kvo::ui
