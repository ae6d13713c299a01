// List items: focus, pictures, labels, event boxes, boxes, placing, moving,
// hiding, restyles, colours and destroy.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "framework/ui/kvo_gui_list.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "framework/ui/kvo_ui_text.h"

namespace {

// Builds, places, restyles and destroys the items of a GTK list held in a caller's array. Pictures
// are loaded first, then image and label widgets are created, wrapped in event boxes, optionally
// packed in a vertical box, and put on a GtkFixed. The focus functions mostly just set the focused
// and changed flags; the redraw functions later turn those flags into pictures, sizes and palette
// colours. Each item carries two geometries with their own paths and font sizes, and the display
// mode picks one whenever a layout is taken.
struct Layout {
  int32_t x, y, w, h, fw, fh, font;
  char* normal;
  char* focus;
};

// The two path members point at the item's own text rather than a copy, so writing through them
// changes the item; kvo_gui_change_image_list_by_index depends on that. The mode is read on each
// call, so a mode switch takes effect at the next placing, move or redraw.
Layout layout_of(kvo_gui_list_item_t& it) {
  if (kvo_gui_get_display_mode() == 0)
    return {it.x,         it.y,           it.width,     it.height, it.focus_width, it.focus_height,
            it.font_size, it.normal_path, it.focus_path};
  return {it.x2,         it.y2,           it.width2,
          it.height2,    it.focus_width2, it.focus_height2,
          it.font_size2, it.normal_path2, it.focus_path2};
}

// The picture of the current state with its size by layout; the size is
// requested only when the first geometry gives one for that state.
void set_state_picture(kvo_gui_list_item_t& it, bool load) {
  Layout l = layout_of(it);
  GdkPixbuf** pb = it.focused ? &it.focus_pixbuf : &it.normal_pixbuf;
  // A picture that is already loaded is kept. Callers that pass false for load rely on the
  // pictures having been loaded beforehand.
  if (!*pb && load) {
    const char* path = it.focused ? l.focus : l.normal;
    if (path[0]) *pb = kvo_gui_load_png(path);
  }
  if (it.focused ? (it.focus_width && it.focus_height) : (it.width && it.height))
    gtk_widget_set_size_request(it.image, it.focused ? l.fw : l.w, it.focused ? l.fh : l.h);
  // Without a pixbuf for this state the widget keeps the picture it showed before.
  if (*pb) gtk_image_set_from_pixbuf(GTK_IMAGE(it.image), *pb);
}

bool has_image(const kvo_gui_list_item_t& it) { return it.image && GTK_IS_IMAGE(it.image); }
bool has_label(const kvo_gui_list_item_t& it) { return it.label && GTK_IS_LABEL(it.label); }

GtkWidget* new_label(const char* text, const kvo_gui_list_item_t& it, const Layout& l) {
  GtkWidget* label = gtk_label_new(text);
  // The first geometry's font size decides whether a font is set at all, while the size used comes
  // from the current layout. An item with font_size 0 therefore keeps the default font in both
  // modes.
  if (it.font_size != 0) kvo_gui_set_label_font(label, l.font);
  return label;
}

// Colours of one label and its event box; the box's size first for kinds 5
// and 6 where the restyle asks for it.
void colour_label(kvo_gui_list_item_t& it, kvo_gui_list_restyle_t restyle, int32_t kind) {
  int32_t fg = -1, bg = -1;
  kvo_gui_list_style_colors(restyle, kind, it.focused, &fg, &bg);
  // A negative palette number means "leave the colour alone": a focused label of kind 5 under
  // KVO_LIST_RESTYLE_ALL gets -1, so only its background changes. The background goes on the event
  // box because a GtkLabel has no window of its own to paint.
  if (fg >= 0) kvo_gui_set_widget_fg_color(it.label, fg);
  if (it.label_event_box && bg >= 0) kvo_gui_set_widget_bg_color(it.label_event_box, bg);
}

// The box takes the unfocused width and height of the layout even when the item is focused.
void size_label_box(kvo_gui_list_item_t& it) {
  Layout l = layout_of(it);
  if (it.label_event_box) gtk_widget_set_size_request(it.label_event_box, l.w, l.h);
}

// The child must not have a parent yet. The new box takes it over, so from here on the box is what
// gets packed or placed.
GtkWidget* wrap(GtkWidget* child, GCallback callback, bool visible_window) {
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), child);
  // The handler receives the child as its user data; the event box itself arrives as the signal's
  // first argument.
  if (callback) g_signal_connect(box, "button_press_event", callback, child);
  // An event box without a visible window still receives clicks but paints no background, so what
  // lies behind the child shows through.
  if (!visible_window) gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
  return box;
}

void make_event_boxes(kvo_gui_list_item_t& it, bool label_clickable) {
  if (it.image) it.image_event_box = wrap(it.image, it.button_callback, true);
  if (it.label)
    it.label_event_box = wrap(it.label, label_clickable ? it.button_callback : nullptr, true);
}

// Puts the outermost widget, since a widget already inside a container cannot be added to the
// fixed as well. With a vertical box only that box is put; otherwise image and label go separately
// to the same x and y, the label second.
void put_item(GtkWidget* fixed, kvo_gui_list_item_t& it) {
  if (!fixed) return;
  Layout l = layout_of(it);
  if (it.box) {
    gtk_fixed_put(GTK_FIXED(fixed), it.box, l.x, l.y);
    return;
  }
  if (GtkWidget* w = it.image_event_box ? it.image_event_box : it.image)
    gtk_fixed_put(GTK_FIXED(fixed), w, l.x, l.y);
  if (GtkWidget* w = it.label_event_box ? it.label_event_box : it.label)
    gtk_fixed_put(GTK_FIXED(fixed), w, l.x, l.y);
}

// Picks the widget by the same outermost-first order as put_item, because gtk_fixed_move works
// only on a direct child of the fixed. Items without an image are skipped.
void move_item(GtkWidget* fixed, kvo_gui_list_item_t& it) {
  if (!fixed || !it.image) return;
  Layout l = layout_of(it);
  GtkWidget* w = it.box ? it.box : it.image_event_box ? it.image_event_box : it.image;
  gtk_fixed_move(GTK_FIXED(fixed), w, l.x, l.y);
}

// Calls f with each item and its index; a null array counts as empty, which spares the callers
// their own check.
template <typename F>
void each(kvo_gui_list_item_t* items, uint32_t count, F f) {
  for (uint32_t i = 0; items && i < count; ++i) f(items[i], i);
}

int32_t first_focused(kvo_gui_list_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i)
    if (items[i].focused) return static_cast<int32_t>(i);
  return -1;
}

// Moves the focus one step with wrap-around: with 4 items, forward from 3 gives 0 and backward
// from 0 gives 3. Nothing happens when no item is focused. The old item is cleared before the new
// one is set, so in a list of one, where both are the same item, the focus survives.
void move_focus(kvo_gui_list_item_t* items, uint32_t count, bool forward) {
  const int32_t cur = first_focused(items, count);
  if (cur < 0) return;
  const uint32_t c = static_cast<uint32_t>(cur);
  const uint32_t to = forward ? (c + 1 == count ? 0 : c + 1) : (c == 0 ? count - 1 : c - 1);
  items[c].focused = 0;
  items[c].changed = 1;
  items[to].focused = 1;
  items[to].changed = 1;
}

}  // namespace

extern "C" {

// Gives the palette numbers for one label from restyle, kind and focus. Cases that assign nothing
// keep text 0 and background 1, and either output pointer may be null. For example,
// KVO_LIST_RESTYLE_ALL with kind 4 gives 7 and 1 when focused, and with kind 7 gives 0 and 8 when
// unfocused.
void kvo_gui_list_style_colors(kvo_gui_list_restyle_t restyle, int32_t kind, int32_t focused,
                               int32_t* fg, int32_t* bg) {
  int32_t f = 0, b = 1;
  auto in = [kind](std::initializer_list<int32_t> kinds) {
    for (int32_t k : kinds)
      if (k == kind) return true;
    return false;
  };
  switch (restyle) {
    case KVO_LIST_RESTYLE_ALL:
      if (focused) {
        f = in({1, 2, 3}) ? 2 : kind == 4 ? 7 : in({7, 8}) ? 1 : -1;
        b = in({5, 6, 7}) ? 2 : kind == 8 ? 9 : 1;
      } else {
        b = in({5, 6, 8}) ? 4 : kind == 7 ? 8 : 1;
      }
      break;
    // Differs from the previous case in the plain background, which is 2 when focused and 3 when
    // unfocused instead of 1, and in focused kinds 3 and 4, whose text becomes 0.
    case KVO_LIST_RESTYLE_ALL_LIST:
      if (focused) {
        f = in({1, 2}) ? 2 : in({3, 4}) ? 0 : in({7, 8}) ? 1 : -1;
        b = kind == 8 ? 9 : 2;
      } else {
        b = in({5, 6, 8}) ? 4 : kind == 7 ? 8 : 3;
      }
      break;
    case KVO_LIST_RESTYLE_LEFTALIGN:
      kvo_gui_style_colors(kind, focused, &f, &b);
      if (!focused) f = 0;  // an unfocused list label is always palette 0
      break;
    // Focused kind 1 is absent from the text choices here, so it yields -1 and keeps its text
    // colour, while kind 5 yields -1 with background 3.
    case KVO_LIST_RESTYLE_WIDGET:
      if (focused) {
        f = in({2, 3}) ? 2 : kind == 4 ? 5 : in({7, 8}) ? 1 : -1;
        b = kind == 5 ? 3 : kind == 7 ? 2 : kind == 8 ? 9 : 1;
      } else {
        b = in({5, 8}) ? 4 : kind == 7 ? 8 : 1;
      }
      break;
    // The background is 1 whatever the kind or focus; only the text colour reacts to focus.
    case KVO_LIST_RESTYLE_LABEL_BY_INDEX:
      if (focused) f = in({1, 2, 3}) ? 2 : kind == 4 ? 5 : in({7, 8}) ? 1 : -1;
      b = 1;
      break;
    case KVO_LIST_RESTYLE_LABEL_CHANGED:
      if (focused) {
        f = in({1, 2}) ? 2 : in({3, 4}) ? 0 : in({7, 8}) ? 8 : -1;
        b = kind == 5 ? 3 : kind == 8 ? 9 : 2;
      } else {
        b = kind == 5 ? 4 : in({7, 8}) ? 8 : 3;
      }
      break;
    // Matches the previous case except for kinds 7 and 8: focused text is 1 instead of 8, and an
    // unfocused kind 8 gets background 4 instead of 8.
    case KVO_LIST_RESTYLE_LABEL_JUSTIFY:
      if (focused) {
        f = in({1, 2}) ? 2 : in({3, 4}) ? 0 : in({7, 8}) ? 1 : -1;
        b = kind == 5 ? 3 : kind == 8 ? 9 : 2;
      } else {
        b = in({5, 8}) ? 4 : kind == 7 ? 8 : 3;
      }
      break;
  }
  if (fg) *fg = f;
  if (bg) *bg = b;
}

int32_t kvo_gui_list_get_focus_index(kvo_gui_list_item_t* items, uint32_t count) {
  return first_focused(items, count);
}

// Marks every item changed, so the next changed-only redraw visits the whole list. An index
// outside the list, such as -1, leaves no item focused.
void kvo_gui_list_set_focus_index(kvo_gui_list_item_t* items, uint32_t count, int32_t index) {
  each(items, count, [](kvo_gui_list_item_t& it, uint32_t) {
    it.focused = 0;
    it.changed = 1;
  });
  if (items && index >= 0 && static_cast<uint32_t>(index) < count) items[index].focused = 1;
}
void kvo_gui_list_focus_prev(kvo_gui_list_item_t* items, uint32_t count) {
  move_focus(items, count, false);
}
void kvo_gui_list_focus_next(kvo_gui_list_item_t* items, uint32_t count) {
  move_focus(items, count, true);
}
// The changed flags stay as they were, so a changed-only redraw does not notice this by itself.
void kvo_gui_list_clear_focus_all(kvo_gui_list_item_t* items, uint32_t count) {
  each(items, count, [](kvo_gui_list_item_t& it, uint32_t) { it.focused = 0; });
}
// Does not take the focus from another item, so clear it first if only one may have it. No count
// is passed: the index must lie within the array.
void kvo_gui_list_mark_focus_by_index(kvo_gui_list_item_t* items, int32_t index) {
  if (!items) return;
  items[index].focused = 1;
  items[index].changed = 1;
}
void kvo_gui_list_focus_first(kvo_gui_list_item_t* items, uint32_t count) {
  each(items, count, [](kvo_gui_list_item_t& it, uint32_t i) { it.focused = i == 0 ? 1 : 0; });
}
// Unlike the other focus functions, this one updates the picture at once; label colours wait for a
// redraw.
void kvo_gui_list_drop_focus(kvo_gui_list_item_t* items, uint32_t count) {
  const int32_t i = first_focused(items, count);
  if (i < 0) return;
  items[i].focused = 0;
  items[i].changed = 1;
  kvo_gui_list_show_image_by_index(items, i);
}

// Loads only the picture of each item's present focus state, dropping the old one first. Once the
// focus moves, the other state's picture has to be loaded too.
void kvo_gui_load_pixbuf_list_all(kvo_gui_list_item_t* items, uint32_t count) {
  each(items, count, [](kvo_gui_list_item_t& it, uint32_t) {
    // The first geometry's path decides whether the item has a picture, even when the second
    // geometry's path is then loaded.
    if (!(it.focused ? it.focus_path : it.normal_path)[0]) return;
    Layout l = layout_of(it);
    GdkPixbuf** pb = it.focused ? &it.focus_pixbuf : &it.normal_pixbuf;
    kvo_gui_unref_pixbuf(pb);
    *pb = kvo_gui_load_png(it.focused ? l.focus : l.normal);
  });
}

// Reloads both states' pictures of one item. An empty normal path ends the work early, so the
// focus picture is not reloaded either.
void kvo_gui_load_pixbuf_list_by_index(kvo_gui_list_item_t* items, int32_t index) {
  if (!items) return;
  kvo_gui_list_item_t& it = items[index];
  Layout l = layout_of(it);
  if (!it.normal_path[0]) return;
  kvo_gui_unref_pixbuf(&it.normal_pixbuf);
  it.normal_pixbuf = kvo_gui_load_png(l.normal);
  if (!it.focus_path[0]) return;
  kvo_gui_unref_pixbuf(&it.focus_pixbuf);
  it.focus_pixbuf = kvo_gui_load_png(l.focus);
}

// Replaces paths in the current layout only; the other mode keeps its own. A null path leaves that
// picture alone. The two are handled independently, so if one is refused the result is -1 but the
// other is still applied.
int kvo_gui_change_image_list_by_index(kvo_gui_list_item_t* items, int32_t index,
                                       const char* normal_path, const char* focus_path) {
  if (!items) return -1;
  kvo_gui_list_item_t& it = items[index];
  Layout l = layout_of(it);
  int result = 0;
  struct Change {
    const char* path;
    char* field;
    GdkPixbuf** pixbuf;
  } changes[] = {{normal_path, l.normal, &it.normal_pixbuf},
                 {focus_path, l.focus, &it.focus_pixbuf}};
  for (Change& c : changes) {
    if (!c.path) continue;
    // The limit counts the closing NUL, so a path of exactly KVO_GUI_PATH_SIZE characters is
    // already too long.
    if (std::strlen(c.path) >= KVO_GUI_PATH_SIZE) {
      std::printf("%s> path longer than %d bytes refused: %s\n",
                  "kvo_gui_change_image_list_by_index", KVO_GUI_PATH_SIZE - 1, c.path);
      result = -1;
      continue;
    }
    kvo_gui_set_path(c.field, c.path);
    kvo_gui_unref_pixbuf(c.pixbuf);
    // The widget is emptied here and the new pixbuf is only stored; a later show or redraw puts it
    // on screen.
    if (it.image) gtk_image_clear(GTK_IMAGE(it.image));
    *c.pixbuf = kvo_gui_load_png(c.field);
  }
  return result;
}

// Needs the pixbuf of the current state to be loaded already; without one no image widget is
// created.
void kvo_gui_create_widget_list_by_index(kvo_gui_list_item_t* items, int32_t index) {
  if (!items) return;
  kvo_gui_list_item_t& it = items[index];
  GdkPixbuf* pb = it.focused ? it.focus_pixbuf : it.normal_pixbuf;
  if (pb) it.image = gtk_image_new_from_pixbuf(pb);
}
void kvo_gui_create_widget_list_all(kvo_gui_list_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i)
    kvo_gui_create_widget_list_by_index(items, static_cast<int32_t>(i));
}

// Uses only pixbufs already loaded. If the current state has none, the old picture stays and the
// widget is still shown.
void kvo_gui_list_show_image_by_index(kvo_gui_list_item_t* items, int32_t index) {
  if (!items) return;
  kvo_gui_list_item_t& it = items[index];
  if (!it.image) return;
  GdkPixbuf* pb = it.focused ? it.focus_pixbuf : it.normal_pixbuf;
  if (pb) gtk_image_set_from_pixbuf(GTK_IMAGE(it.image), pb);
  gtk_widget_show(it.image);
}

// Text index 0 means "no label", so row 0 of the text table cannot be used by an item. The
// language is read once, at creation, so a later language change does not reach this label by
// itself.
void kvo_gui_create_label_list_by_index(kvo_gui_list_item_t* items, int32_t index) {
  if (!items || items[index].text_index == 0) return;
  kvo_gui_list_item_t& it = items[index];
  it.label = new_label(get_isdbt_text_data(KVO_ISDBT_Setting_GetLanguage(), it.text_index), it,
                       layout_of(it));
}
void kvo_gui_create_label_list_all(kvo_gui_list_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i)
    kvo_gui_create_label_list_by_index(items, static_cast<int32_t>(i));
}
// The item's text index still decides whether there is a label, although the words come from the
// caller; a null text gives an empty label.
void kvo_gui_create_label_list_by_index_with_text(kvo_gui_list_item_t* items, int32_t index,
                                                  const char* text) {
  if (!items || items[index].text_index == 0) return;
  kvo_gui_list_item_t& it = items[index];
  it.label = new_label(text ? text : "", it, layout_of(it));
}

void kvo_gui_set_label_text_list_tokens(kvo_gui_list_item_t* items, const char* text,
                                        const char* delimiters) {
  if (!items || !text || !delimiters) return;
  char buffer[128] = {0};
  // Works on a copy because strtok_r writes into its input. Text beyond 127 bytes is cut off, and
  // the zeroed buffer guarantees the closing NUL.
  std::strncpy(buffer, text, sizeof buffer - 1);
  char* save = nullptr;
  int32_t i = 0;
  // The n-th piece goes to the n-th item, and a piece whose item has no label is dropped. Runs of
  // delimiters count as one: "a,,b" split at commas puts "a" in item 0 and "b" in item 1.
  for (char* piece = strtok_r(buffer, delimiters, &save); piece;
       piece = strtok_r(nullptr, delimiters, &save), ++i)
    if (items[i].label) gtk_label_set_text(GTK_LABEL(items[i].label), piece);
}

// Only the picture gets the item's button callback here; the label's box is for background and
// size. The clickable variant connects both.
void kvo_gui_create_eventbox_list_by_index(kvo_gui_list_item_t* items, int32_t index) {
  if (items) make_event_boxes(items[index], false);
}
void kvo_gui_create_eventbox_list_all(kvo_gui_list_item_t* items, uint32_t count) {
  each(items, count, [](kvo_gui_list_item_t& it, uint32_t) { make_event_boxes(it, false); });
}
void kvo_gui_create_eventbox_list_all_clickable(kvo_gui_list_item_t* items, uint32_t count) {
  each(items, count, [](kvo_gui_list_item_t& it, uint32_t) { make_event_boxes(it, true); });
}
void kvo_gui_create_eventbox_list_label_all(kvo_gui_list_item_t* items, uint32_t count) {
  each(items, count, [](kvo_gui_list_item_t& it, uint32_t) {
    if (it.label) it.label_event_box = wrap(it.label, nullptr, true);
  });
}
// The picture's box has no visible window, so the fixed's background shows around it, while the
// label's box needs one to carry the colour.
void kvo_gui_create_eventbox_list_all_with_bg(kvo_gui_list_item_t* items, uint32_t count,
                                              int32_t colour) {
  each(items, count, [colour](kvo_gui_list_item_t& it, uint32_t) {
    if (it.image) it.image_event_box = wrap(it.image, it.button_callback, false);
    if (it.label) {
      it.label_event_box = wrap(it.label, nullptr, true);
      kvo_gui_set_widget_bg_color(it.label_event_box, colour);
    }
  });
}

// Packs event boxes, not bare widgets, so the event boxes must be created first; an image or label
// without one is left out. Once the box exists, placing and moving handle the item as a single
// widget.
void kvo_gui_create_vbox_list_by_index(kvo_gui_list_item_t* items, int32_t index) {
  if (!items) return;
  kvo_gui_list_item_t& it = items[index];
  it.box = gtk_vbox_new(FALSE, 2);
  if (it.image_event_box) gtk_box_pack_start(GTK_BOX(it.box), it.image_event_box, TRUE, TRUE, 0);
  if (it.label_event_box) gtk_box_pack_start(GTK_BOX(it.box), it.label_event_box, TRUE, TRUE, 0);
}
void kvo_gui_create_vbox_list_all(kvo_gui_list_item_t* items, uint32_t count) {
  for (uint32_t i = 0; items && i < count; ++i)
    kvo_gui_create_vbox_list_by_index(items, static_cast<int32_t>(i));
}

void kvo_gui_put_widget_list_by_index(GtkWidget* fixed, kvo_gui_list_item_t* items, int32_t index) {
  if (items) put_item(fixed, items[index]);
}
void kvo_gui_put_widget_list_all(GtkWidget* fixed, kvo_gui_list_item_t* items, uint32_t count) {
  each(items, count, [fixed](kvo_gui_list_item_t& it, uint32_t) { put_item(fixed, it); });
}
void kvo_gui_move_widget_list_all(GtkWidget* fixed, kvo_gui_list_item_t* items, uint32_t count) {
  each(items, count, [fixed](kvo_gui_list_item_t& it, uint32_t) { move_item(fixed, it); });
}
// Reads the changed flag without clearing it. Call it before the redraw, which resets the flag.
void kvo_gui_move_widget_list_changed(GtkWidget* fixed, kvo_gui_list_item_t* items,
                                      uint32_t count) {
  each(items, count, [fixed](kvo_gui_list_item_t& it, uint32_t) {
    if (it.changed) move_item(fixed, it);
  });
}

// Hides the label alone; its event box, if shown, keeps its place and background.
void kvo_gui_list_hide_label_all(kvo_gui_list_item_t* items, uint32_t count) {
  each(items, count, [](kvo_gui_list_item_t& it, uint32_t) {
    if (it.label) gtk_widget_hide(it.label);
  });
}
void kvo_gui_list_hide_label_by_index(kvo_gui_list_item_t* items, int32_t index) {
  if (items && items[index].label) gtk_widget_hide(items[index].label);
}
void kvo_gui_list_hide_image_by_index(kvo_gui_list_item_t* items, int32_t index) {
  if (items && items[index].image) gtk_widget_hide(items[index].image);
}

// Redraws every item whatever its changed flag, from pixbufs already loaded, and clears the flag
// even for items without an image.
void redraw_widget_image(kvo_gui_list_item_t* items, uint32_t count, int32_t) {
  each(items, count, [](kvo_gui_list_item_t& it, uint32_t i) {
    if (!has_image(it)) {
      std::printf("%d : %s %d Why Here? \n", static_cast<int>(i), "redraw_widget_image", __LINE__);
    } else {
      set_state_picture(it, false);
      gtk_widget_show(it.image);
    }
    it.changed = 0;
  });
}

void redraw_widget_all(kvo_gui_list_item_t* items, uint32_t count, int32_t kind) {
  each(items, count, [kind](kvo_gui_list_item_t& it, uint32_t i) {
    if (!has_image(it) && !has_label(it))
      std::printf("%d : %s %d Why Here? \n", static_cast<int>(i), "redraw_widget_all", __LINE__);
    if (has_image(it)) {
      set_state_picture(it, false);
      gtk_widget_show(it.image);
    }
    if (has_label(it)) {
      // For kinds 5 and 6 the label's box is also brought to the layout's size; other kinds keep
      // the size they have.
      if (kind == 5 || kind == 6) size_label_box(it);
      colour_label(it, KVO_LIST_RESTYLE_ALL, kind);
      gtk_widget_show(it.label);
    }
    it.changed = 0;
  });
}

void redraw_widget_all_list(kvo_gui_list_item_t* items, uint32_t count, int32_t kind) {
  each(items, count, [kind](kvo_gui_list_item_t& it, uint32_t) {
    if (!has_image(it) && !has_label(it))
      std::printf("%s %d Why Here? \n", "redraw_widget_all_list", __LINE__);
    if (has_image(it)) {
      // Clearing first means that an item without a pixbuf for its state shows nothing, where
      // redraw_widget_all would keep the former picture.
      gtk_image_clear(GTK_IMAGE(it.image));
      set_state_picture(it, false);
      gtk_widget_show(it.image);
    }
    if (has_label(it)) {
      if (kind == 5 || kind == 6) size_label_box(it);
      colour_label(it, KVO_LIST_RESTYLE_ALL_LIST, kind);
      // Here the box is sized for every kind, not only 5 and 6.
      size_label_box(it);
      gtk_label_set_justify(GTK_LABEL(it.label), GTK_JUSTIFY_CENTER);
      gtk_widget_show(it.label);
    }
    it.changed = 0;
  });
}

void redraw_widget_all_list_leftalign(kvo_gui_list_item_t* items, uint32_t count, int32_t kind) {
  each(items, count, [kind](kvo_gui_list_item_t& it, uint32_t) {
    if (!has_label(it)) {
      std::printf("%s %d Why Here? \n", "redraw_widget_all_list_leftalign", __LINE__);
    } else {
      if (kind == 5 || kind == 6) size_label_box(it);
      colour_label(it, KVO_LIST_RESTYLE_LEFTALIGN, kind);
      size_label_box(it);
      // Alignment 0.0 and 0.5 sets the text flush left and centred vertically within the label's
      // space.
      gtk_misc_set_alignment(GTK_MISC(it.label), 0.0f, 0.5f);
      gtk_widget_show(it.label);
    }
    it.changed = 0;
  });
}

// Handles only changed items and loads a missing picture on demand, so it can follow a focus move
// without a separate load. It does not show the widgets itself.
void redraw_widget(kvo_gui_list_item_t* items, uint32_t count, int32_t kind) {
  each(items, count, [kind](kvo_gui_list_item_t& it, uint32_t) {
    if (!it.changed) return;
    if (!has_image(it) && !has_label(it)) {
      std::printf("%s %d Why Here? \n", "redraw_widget", __LINE__);
      return;
    }
    if (has_image(it)) set_state_picture(it, true);
    if (has_label(it)) {
      colour_label(it, KVO_LIST_RESTYLE_WIDGET, kind);
      it.changed = 0;
    }
  });
}

// Recolours the label whether or not the item is marked changed; its size and picture are not
// touched.
void kvo_gui_redraw_list_label_by_index(kvo_gui_list_item_t* items, int32_t index, int32_t kind) {
  if (!items) return;
  kvo_gui_list_item_t& it = items[index];
  if (!has_label(it)) {
    std::printf("%s %d Why Here? \n", "kvo_gui_redraw_list_label_by_index", __LINE__);
    return;
  }
  colour_label(it, KVO_LIST_RESTYLE_LABEL_BY_INDEX, kind);
  gtk_widget_show(it.label);
  it.changed = 0;
}

// Acts only on a changed item. If the label is missing, the flag stays set.
void kvo_gui_redraw_list_label_changed_by_index(kvo_gui_list_item_t* items, int32_t index,
                                                int32_t kind) {
  if (!items || !items[index].changed) return;
  kvo_gui_list_item_t& it = items[index];
  if (!has_label(it)) {
    std::printf("%s %d Why Here? \n", "kvo_gui_redraw_list_label_changed_by_index", __LINE__);
    return;
  }
  colour_label(it, KVO_LIST_RESTYLE_LABEL_CHANGED, kind);
  size_label_box(it);
  gtk_misc_set_alignment(GTK_MISC(it.label), 0.0f, 0.5f);
  gtk_widget_show(it.label);
  it.changed = 0;
}

void kvo_gui_redraw_list_label_justify_by_index(kvo_gui_list_item_t* items, int32_t index,
                                                int32_t kind) {
  if (!items || !items[index].changed) return;
  kvo_gui_list_item_t& it = items[index];
  if (!has_label(it)) {
    std::printf("%s %d Why Here? \n", "kvo_gui_redraw_list_label_justify_by_index", __LINE__);
    return;
  }
  colour_label(it, KVO_LIST_RESTYLE_LABEL_JUSTIFY, kind);
  size_label_box(it);
  gtk_label_set_justify(GTK_LABEL(it.label), GTK_JUSTIFY_CENTER);
  gtk_widget_show(it.label);
  it.changed = 0;
}

// Unchanged items are skipped by the per-index function itself.
void kvo_gui_redraw_list_label_justify_changed(kvo_gui_list_item_t* items, uint32_t count,
                                               int32_t kind) {
  for (uint32_t i = 0; items && i < count; ++i)
    kvo_gui_redraw_list_label_justify_by_index(items, static_cast<int32_t>(i), kind);
}

void kvo_gui_set_list_label_fg_all(kvo_gui_list_item_t* items, uint32_t count, int32_t colour) {
  each(items, count, [colour](kvo_gui_list_item_t& it, uint32_t) {
    if (it.label) kvo_gui_set_widget_fg_color(it.label, colour);
  });
}
// Focused items keep their colour, so this can be used without disturbing the highlight.
void kvo_gui_set_list_unfocused_fg(kvo_gui_list_item_t* items, uint32_t count, int32_t colour) {
  each(items, count, [colour](kvo_gui_list_item_t& it, uint32_t) {
    if (!it.label || it.focused) return;
    kvo_gui_set_widget_fg_color(it.label, colour);
    gtk_widget_show(it.label);
  });
}

// Goes from the inside out: destroying a GTK container also destroys its children, so starting
// with the box would leave the later calls holding widgets already gone. The item array stays with
// the caller.
void kvo_gui_destroy_widget_list_all(kvo_gui_list_item_t* items, uint32_t count) {
  each(items, count, [](kvo_gui_list_item_t& it, uint32_t) {
    kvo_gui_destroy_widget(&it.label);
    kvo_gui_destroy_widget(&it.label_event_box);
    kvo_gui_destroy_widget(&it.image);
    kvo_gui_destroy_widget(&it.image_event_box);
    kvo_gui_destroy_widget(&it.box);
    kvo_gui_unref_pixbuf(&it.normal_pixbuf);
    kvo_gui_unref_pixbuf(&it.focus_pixbuf);
    kvo_gui_free_raw(&it.normal_raw);
    kvo_gui_free_raw(&it.focus_raw);
  });
}

}  // extern "C"
